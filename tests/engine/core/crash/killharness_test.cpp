// The kill harness: a writer process appends, modifies and deletes records with BLOBs in a table with
// an auto-increment primary key, a unique and a non-unique index and a full-text index, and is killed
// with SIGKILL at seeded random moments, round after round on the same table. Before each operation
// it tells the test what it is about to do and after it returns that it did, so the test knows
// exactly what the table must hold: every operation that returned, and the one in flight either whole
// or not at all. After each round the test opens the table and checks that, that every index walks in
// order with each record once and finds every record, that BLOBs and full-text words are intact, and
// that the next appends succeed and continue the auto-increment values.
//
// Some rounds keep the table open in two sessions of a second process while the writer works and
// dies; those sessions then write and must find the table whole. Some rounds write to an exclusive
// table with a small cache, whose blocks reach the file between flushes: after the kill it must hold
// exactly what its last completed flush wrote.
//
// ORVEX_KILL_SEED sets the seed (printed), ORVEX_KILL_ROUNDS the number of rounds.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "tests/engine/core/crash/crash_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace crashtest;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers make every operation several times slower.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// ---- Messages from the writer -------------------------------------------------------------------

enum : uint32_t { mkReady = 1, mkIntent, mkDone, mkFlushBegin, mkFlushDone, mkFailure };

// One message, written whole by one write (well under PIPE_BUF, so never torn).
struct TMessage {
  uint32_t Kind = 0;
  uint32_t Op = 0;
  int32_t ID = 0;
  int32_t Qty = 0;
  uint32_t MemoSeed = 0;
  int32_t MemoLength = 0;
  uint32_t DataSeed = 0;
  int32_t DataLength = 0;
  char Code[16] = {};
  char Name[16] = {};
  char Text[200] = {};  // the note, or a failure's text
};

void CopyText(char* dst, size_t size, const std::string& s) {
  std::memset(dst, 0, size);
  std::memcpy(dst, s.data(), std::min(s.size(), size - 1));
}

TMessage MessageOf(uint32_t kind, uint32_t op, const TRowValue& row) {
  TMessage m;
  m.Kind = kind;
  m.Op = op;
  m.ID = row.ID;
  m.Qty = row.Qty;
  m.MemoSeed = row.MemoSeed;
  m.MemoLength = row.MemoLength;
  m.DataSeed = row.DataSeed;
  m.DataLength = row.DataLength;
  CopyText(m.Code, sizeof m.Code, row.Code);
  CopyText(m.Name, sizeof m.Name, row.Name);
  CopyText(m.Text, sizeof m.Text, row.Note);
  return m;
}

TRowValue RowOf(const TMessage& m) {
  TRowValue row;
  row.ID = m.ID;
  row.Qty = m.Qty;
  row.MemoSeed = m.MemoSeed;
  row.MemoLength = m.MemoLength;
  row.DataSeed = m.DataSeed;
  row.DataLength = m.DataLength;
  row.Code = std::string(m.Code, strnlen(m.Code, sizeof m.Code));
  row.Name = std::string(m.Name, strnlen(m.Name, sizeof m.Name));
  row.Note = std::string(m.Text, strnlen(m.Text, sizeof m.Text));
  return row;
}

void Send(int fd, const TMessage& m) {
  if (::write(fd, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) ::_exit(3);
}

// Waits for the next message; false at the end of the pipe or after the time-out.
bool Receive(int fd, TMessage& m, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  return ::read(fd, &m, sizeof m) == static_cast<ssize_t>(sizeof m);
}

// ---- The writer process -------------------------------------------------------------------------

enum class TRoundKind { Shared, Observed, Exclusive };

// Runs in the forked writer: operations until it is killed. Never returns.
[[noreturn]] void RunWriter(const std::string& path, int round, uint32_t seed, bool exclusive, int fd) {
  int status = 0;
  try {
    THarnessEngine engine(path, exclusive);
    TCursorPtr c(OpenStock(engine.NewDirectory(), exclusive));
    std::vector<std::string> live = LiveCodes(*c);
    std::mt19937 random(seed);
    Send(fd, TMessage{mkReady});
    for (int k = 0; k < 100000; ++k) {
      const uint32_t pick = random() % 100;
      // The table grows to about 250 records and stays there.
      const bool small = live.size() < 250;
      const uint32_t op = live.empty() || pick < (small ? 50u : 20u) ? opAppend
                          : pick < (small ? 80u : 55u)             ? opModify
                                                                   : opDelete;
      TRowValue row;
      row.Qty = static_cast<int32_t>(random() % 1000);
      row.Name = "N" + std::to_string(random() % 17);
      row.Note = Vocabulary()[random() % Vocabulary().size()] + " " + Vocabulary()[random() % Vocabulary().size()];
      row.MemoSeed = static_cast<uint32_t>(random());
      row.MemoLength = static_cast<int32_t>(random() % 3) == 0 ? 0 : static_cast<int32_t>(random() % 1800);
      row.DataSeed = static_cast<uint32_t>(random());
      row.DataLength = static_cast<int32_t>(random() % 1300);
      size_t victim = live.empty() ? 0 : random() % live.size();
      if (op == opAppend) {
        row.Code = "R" + std::to_string(round) + "_" + std::to_string(k);
      } else {
        row.Code = live[victim];
      }
      Send(fd, MessageOf(mkIntent, op, row));
      if (op == opAppend) {
        row.ID = AppendRow(*c, row);
        live.push_back(row.Code);
      } else if (op == opModify) {
        ModifyRow(*c, row);
      } else {
        DeleteRow(*c, row.Code);
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(victim));
      }
      Send(fd, MessageOf(mkDone, op, row));
      if (exclusive && random() % 8 == 0) {
        Send(fd, TMessage{mkFlushBegin});
        c->FlushBuffers(true, false, true, true, true);
        Send(fd, TMessage{mkFlushDone});
      }
    }
  } catch (const std::exception& e) {
    TMessage m;
    m.Kind = mkFailure;
    CopyText(m.Text, sizeof m.Text, std::string("writer: ") + e.what());
    Send(fd, m);
    status = 2;
  }
  ::_exit(status);
}

// ---- The observer process -----------------------------------------------------------------------

// Runs in the forked observer: opens the table in two sessions and reads it through both, says so,
// and waits for the word (the writer works and dies meanwhile). Then each session appends the row
// it was given, after which each finds both rows through every index: the first session to take the
// table's lock finds the dead writer's flush unfinished and must put it right for both. Reports the
// two IDs (or the failure) and exits.
[[noreturn]] void RunObserver(const std::string& path, std::array<TRowValue, 2> rows, int commandFd, int fd) {
  int status = 0;
  try {
    THarnessEngine engine(path);
    std::array<TCursorPtr, 2> sessions = {TCursorPtr(OpenStock(engine.NewDirectory(), false)),
                                          TCursorPtr(OpenStock(engine.NewDirectory(), false))};
    (void)Walk(*sessions[0], kByName);
    (void)Walk(*sessions[1], kByCode);
    Send(fd, TMessage{mkReady});
    char go = 0;
    if (::read(commandFd, &go, 1) != 1) ::_exit(4);
    for (size_t i = 0; i < rows.size(); ++i) rows[i].ID = AppendRow(*sessions[i], rows[i]);
    for (TCursorPtr& c : sessions) {
      c->Refresh();
      for (const TRowValue& row : rows) {
        if (!FindByCode(*c, row.Code)) throw std::runtime_error(row.Code + " is not found by code");
        c->SetIndexPos(kByID);
        std::vector<uint8_t> key = RecordOf(*c, WithID(row.ID));
        if (!c->Find(false, key.data(), 1, false, 0, nullptr)) throw std::runtime_error(row.Code + " is not found by ID");
      }
    }
    for (const TRowValue& row : rows) Send(fd, MessageOf(mkDone, opAppend, row));
  } catch (const std::exception& e) {
    TMessage m;
    m.Kind = mkFailure;
    CopyText(m.Text, sizeof m.Text, std::string("observer: ") + e.what());
    Send(fd, m);
    status = 2;
  }
  ::_exit(status);
}

// ---- The test process ---------------------------------------------------------------------------

// A forked process and its pipes; one still running when the test leaves is killed and reaped.
class TChild {
 public:
  TChild() = default;
  template <class TBody>
  TChild(TBody body, bool withCommand) {
    int messages[2];
    int command[2] = {-1, -1};
    if (::pipe(messages) != 0 || (withCommand && ::pipe(command) != 0)) throw std::runtime_error("pipe");
    FPid = ::fork();
    if (FPid < 0) throw std::runtime_error("fork");
    if (FPid == 0) {
      ::close(messages[0]);
      if (withCommand) ::close(command[1]);
      body(messages[1], command[0]);
    }
    ::close(messages[1]);
    if (withCommand) ::close(command[0]);
    Fd = messages[0];
    CommandFd = command[1];
  }
  ~TChild() {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      Reap();
    }
    if (Fd >= 0) ::close(Fd);
    if (CommandFd >= 0) ::close(CommandFd);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  void Kill() { ::kill(FPid, SIGKILL); }
  // Waits for the process to end; its wait status.
  int Reap() {
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FPid = -1;
    return status;
  }

  int Fd = -1;         // its messages
  int CommandFd = -1;  // the word to go on (observer)

 private:
  pid_t FPid = -1;
};

class KillHarness : public ::testing::Test {
 protected:
  uint32_t Seed() const {
    if (const char* text = std::getenv("ORVEX_KILL_SEED")) return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    return static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
  }
  int Rounds() const {
    if (const char* text = std::getenv("ORVEX_KILL_ROUNDS")) return std::max(1, std::atoi(text));
    return kSanitized ? 60 : 300;
  }

  TStockChecker Checker;
};

TEST_F(KillHarness, TablesSurviveAWriterKilledAtAnyMoment) {
  const uint32_t seed = Seed();
  const int rounds = Rounds();
  std::printf("kill harness: seed %u, %d rounds (ORVEX_KILL_SEED, ORVEX_KILL_ROUNDS)\n", seed, rounds);
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);
  testsupport::TempDir dir;
  const std::string path = dir.Path().string() + "/";
  {
    THarnessEngine engine(path);
    CreateStock(engine.NewDirectory());
  }

  TModel model;      // what the table holds: every operation that returned
  int32_t maxID = 0; // the largest auto-increment value handed out and kept
  int inFlightRounds = 0;  // rounds killed with an operation or flush in flight
  int rolledBack = 0;      // rounds that left a journal to play back
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    const TRoundKind kind = round % 6 == 5 ? TRoundKind::Exclusive
                            : round % 6 == 2 ? TRoundKind::Observed
                                             : TRoundKind::Shared;
    SCOPED_TRACE("round " + std::to_string(round) + " of seed " + std::to_string(seed));
    const uint32_t writerSeed = static_cast<uint32_t>(random());
    const bool exclusive = kind == TRoundKind::Exclusive;
    // A second process holds the table open in two sessions, read before the writer starts (nothing
    // reads beside the writer: that is the cursors' own test), while the writer works and dies.
    std::array<TRowValue, 2> observerRows;
    for (size_t i = 0; i < observerRows.size(); ++i) {
      TRowValue& row = observerRows[i];
      row.Code = "O" + std::to_string(round) + "_" + std::to_string(i);
      row.Name = "N3";
      row.Note = "EMBER RIVER";
      row.Qty = 5;
      row.MemoSeed = 77 + static_cast<uint32_t>(i);
      row.MemoLength = 1500;
      row.DataSeed = 78;
      row.DataLength = 900;
    }
    std::unique_ptr<TChild> observer;
    if (kind == TRoundKind::Observed) {
      observer = std::make_unique<TChild>(
          [&](int fd, int command) { RunObserver(path, observerRows, command, fd); }, true);
      TMessage ready;
      ASSERT_TRUE(Receive(observer->Fd, ready, 120000) && ready.Kind == mkReady) << "the observer did not start";
    }
    TChild writer([&](int fd, int) { RunWriter(path, round, writerSeed, exclusive, fd); }, false);

    // Let the writer run a random number of operations, then kill it a random moment later.
    const int target = static_cast<int>(random() % 40);
    // Up to about one operation's time: the kill lands anywhere in the next one.
    const auto delay = std::chrono::microseconds(random() % (kSanitized ? 10000 : 2500));
    TModel flushed = model;       // exclusive: what the last completed flush wrote
    TModel current = model;       // every operation that returned
    std::optional<TMessage> inFlight;
    bool flushInFlight = false;
    int done = 0;
    int32_t batchMaxID = 0;  // exclusive: appends since the last completed flush
    std::string failure;
    auto take = [&](const TMessage& m) {
      if (m.Kind == mkIntent) {
        inFlight = m;
      } else if (m.Kind == mkDone) {
        Apply(current, m.Op, RowOf(m));
        if (m.Op == opAppend) {
          int32_t& top = exclusive ? batchMaxID : maxID;
          top = std::max(top, m.ID);
        }
        inFlight.reset();
        ++done;
      } else if (m.Kind == mkFlushBegin) {
        flushInFlight = true;
      } else if (m.Kind == mkFlushDone) {
        flushed = current;
        flushInFlight = false;
        maxID = std::max(maxID, batchMaxID);
      } else if (m.Kind == mkFailure) {
        failure = m.Text;
      }
    };
    TMessage m;
    bool started = false;
    while (failure.empty() && (!started || done < target)) {
      if (!Receive(writer.Fd, m, 120000)) {
        failure = "the writer stopped without a word";
        break;
      }
      if (m.Kind == mkReady) started = true;
      take(m);
    }
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
    }
    writer.Kill();
    const int status = writer.Reap();
    while (Receive(writer.Fd, m, 0)) take(m);
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended before the kill: " << status;

    // The states the table may be in: the operation or flush in flight either whole or not at all.
    std::vector<TModel> candidates;
    if (exclusive) {
      candidates.push_back(flushed);
      if (flushInFlight) candidates.push_back(current);
    } else {
      candidates.push_back(current);
      if (inFlight) {
        TModel after = current;
        TRowValue row = RowOf(*inFlight);
        if (inFlight->Op == opAppend) {
          // Its ID is unknown until it is found.
          row.ID = -1;
        }
        Apply(after, inFlight->Op, row);
        candidates.push_back(after);
      }
    }
    if (inFlight || flushInFlight) ++inFlightRounds;
    if (JournalIsValid(path)) ++rolledBack;

    if (kind == TRoundKind::Observed) {
      // The second process writes first: it finds the writer's flush unfinished and must put it right.
      const char go = 1;
      ASSERT_EQ(::write(observer->CommandFd, &go, 1), 1);
      for (TRowValue& row : observerRows) {
        TMessage reply;
        ASSERT_TRUE(Receive(observer->Fd, reply, 120000)) << "the observer did not answer";
        ASSERT_EQ(reply.Kind, mkDone) << reply.Text;
        row.ID = reply.ID;
        for (TModel& candidate : candidates) candidate[row.Code] = row;
      }
      EXPECT_EQ(observer->Reap(), 0);
    }

    // Open and check.
    THarnessEngine fresh(path);
    TCursorPtr opened;
    try {
      opened.reset(OpenStock(fresh.NewDirectory(), false));
    } catch (const ETRELSAEngineError& e) {
      FAIL() << "the table does not open after the kill: " << e.ErrorCode() << " " << e.what();
    }
    TDataCursor* c = opened.get();
    TModel table;
    try {
      table = Checker.ReadTable(*c);
    } catch (const ETRELSAEngineError& e) {
      FAIL() << "the table cannot be read after the kill: " << e.ErrorCode() << " " << e.what();
    }
    bool matched = false;
    for (size_t i = 0; i < candidates.size() && !matched; ++i) {
      TModel& candidate = candidates[i];
      // An append in flight that made it in: take its ID from the table.
      for (auto& [code, row] : candidate)
        if (row.ID == -1 && table.count(code) != 0) row.ID = table[code].ID;
      if (Checker.Matches(table, candidate, nullptr)) {
        model = candidate;
        matched = true;
        // An exclusive flush in flight that completed keeps the values handed out before it.
        if (exclusive && i == 1) maxID = std::max(maxID, batchMaxID);
      }
    }
    if (!matched) {
      std::string differences;
      Checker.Matches(table, candidates.front(), &differences);
      FAIL() << "the table holds neither the state before the operation in flight nor the state after it;"
             << " against the operations that returned:\n"
             << differences;
    }
    for (const auto& [code, row] : model) maxID = std::max(maxID, row.ID);
    try {
      Checker.CheckIndexes(*c, model);
      Checker.AppendAfter(*c, model, maxID, "A" + std::to_string(round), random);
    } catch (const ETRELSAEngineError& e) {
      FAIL() << "engine error " << e.ErrorCode() << " while checking: " << e.what();
    }
  }
  std::printf("kill harness: %d rounds killed with an operation or flush in flight, %d left a journal to play"
              " back; %zu records\n",
              inFlightRounds, rolledBack, model.size());
  // Enough rounds always catch some writers in the middle of a flush: the rollback itself is tested.
  if (rounds >= 40) {
    EXPECT_GT(rolledBack, 0);
  }
}

}  // namespace
