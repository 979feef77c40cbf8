// The trelsa-server program as a child process: help and version, refusals of bad settings, an
// unusable store and a port in use (non-zero exit, one line), the commands on the store, serving
// the import application's administrator, and a clean stop on SIGTERM or SIGINT while clients
// write.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "engine/core/tables/datadirectory.h"
#include "engine/sql/statement.h"
#include "tests/engine/server/admin/admin_fixture.h"
#include "tests/support/child_process.h"

namespace {

using namespace admintest;

// The server program as a child, standard output and error read through pipes.
class TChild : public testsupport::TChildProcess {
 public:
  // Serve reads from the child right after constructing it, so constructing a TChild is what
  // starts the program; Args follow the program path given by TRELSA_SERVER_PROGRAM.
  explicit TChild(const std::vector<std::string>& Args) : TChildProcess(TRELSA_SERVER_PROGRAM, Args) {}
};

// Runs the program to its end; the exit code.
int RunProgram(const std::vector<std::string>& Args, std::string* Out = nullptr, std::string* Err = nullptr) {
  // Every run goes through a fresh child, so no state is carried between calls except what the
  // program writes to files.
  TChild child(Args);
  // Waits at most 60 seconds; output is taken only after the wait, so it holds everything the
  // program wrote.
  const int code = child.Wait(60000);
  if (Out != nullptr) *Out = child.OutText();
  if (Err != nullptr) *Err = child.ErrorText();
  return code;
}

// Reads the whole file as raw bytes; the tests compare such snapshots of the store before and
// after commands that must change nothing.
TBytes ReadBytes(const std::string& Name) {
  std::ifstream f(Name, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// One line ending in a newline.
bool OneLine(const std::string& Text) { return !Text.empty() && Text.find('\n') == Text.size() - 1; }

// Each test gets its own temporary directory; both ports are 0 in the fixture's settings, so the
// server takes free ports and reports them in its ready line.
class ProgramTest : public ::testing::Test {
 public:
  ProgramTest() {
    Config = Temp.File("server.conf");
    // The store is named "store" here, and the tests look for it as store.scf in the same
    // directory.
    Write("ServerEncryptionPassword = quvemb7395\n"
          "ServerMainAddress = 127.0.0.1\n"
          "ServerMainPort = 0\n"
          "ServerAdminAddress = 127.0.0.1\n"
          "ServerAdminPort = 0\n"
          "ServerConfigFileName = store\n");
    Store = Temp.File("store.scf");
  }
  // Overwrites the whole file; without a name it replaces the fixture's own settings, as the
  // port-in-use test does.
  void Write(const std::string& Text, const std::string& Name = "server.conf") {
    std::ofstream f(Temp.File(Name), std::ios::binary | std::ios::trunc);
    f << Text;
  }
  // A store command; the exit code.
  int Command(std::vector<std::string> Args, std::string* Out = nullptr, std::string* Err = nullptr) {
    // The config option goes in front of the caller's words, so every store command works on the
    // fixture's store; Args is a copy, so the caller's vector is left as it was.
    Args.insert(Args.begin(), {"--config", Config});
    return RunProgram(Args, Out, Err);
  }
  // Starts the server and reads its ports from its ready line.
  std::unique_ptr<TChild> Serve() {
    // Only the config is passed, with no command, so the program serves instead of running a store
    // command.
    auto child = std::make_unique<TChild>(std::vector<std::string>{"--config", Config});
    // The first line on standard output is the ready line; waiting for it up to 60 seconds is how
    // the test knows the server listens.
    const std::optional<std::string> ready = child->ReadLine(60000);
    // The child is still returned so that the caller keeps the process; the ports stay 0, which
    // callers check before using them.
    if (!ready) {
      ADD_FAILURE() << "no ready line; stderr: " << child->ErrorText();
      return child;
    }
    // %*s skips the version word and both %d must be filled. For example, "TRELSA database server
    // 4.35 ready: main port 40123, administration port 40124" sets MainPort to 40123 and AdminPort
    // to 40124, and sscanf returns 2.
    EXPECT_EQ(std::sscanf(ready->c_str(), "TRELSA database server %*s ready: main port %d, administration port %d",
                          &MainPort, &AdminPort),
              2)
        << *ready;
    return child;
  }

  // Declared first, so it is built before Config and Store and is destroyed after them.
  testsupport::TempDir Temp;
  std::string Config;
  std::string Store;
  // Stays 0 until Serve has parsed a ready line.
  int MainPort = 0;
  int AdminPort = 0;
};

// Both options exit 0 and write only to standard output.
TEST_F(ProgramTest, HelpAndVersion) {
  std::string out, err;
  EXPECT_EQ(RunProgram({"--help"}, &out, &err), 0);
  EXPECT_NE(out.find("Usage: trelsa-server [--config FILE]"), std::string::npos) << out;
  EXPECT_NE(out.find("ServerAdminPort"), std::string::npos);
  EXPECT_NE(out.find("rights set DATABASE PATTERN RIGHTS"), std::string::npos);
  EXPECT_EQ(err, "");
  EXPECT_EQ(RunProgram({"--version"}, &out, &err), 0);
  EXPECT_EQ(out, "trelsa-server 4.35 (build 1)\n");
  EXPECT_EQ(err, "");
}

TEST_F(ProgramTest, BadSettingsAreRefusedInOneLine) {
  struct TCase {
    const char* name;
    std::string text;
    std::string mentions;
  } cases[] = {
      {"an unknown key", "ServerAdminPort = 0\nAdminPrt = 22008\n", "line 2: unknown key 'AdminPrt'"},
      {"a line without '='", "ServerAdminPort 22008\n", "line 1: expected key = value"},
      {"a port out of range", "# comment\n\nServerMainPort = 70000\n", "line 3: ServerMainPort must be"},
      {"a port that is no number", "ServerAdminPort = 22o08\n", "'22o08'"},
      {"a flag that is no flag", "ServerEncryptedOnly = maybe\n", "ServerEncryptedOnly must be true or false"},
      {"a frame cap below a frame", "MaxFrameSize = 16\n", "MaxFrameSize must be"},
      {"a key given twice, in other case", "ServerMainPort = 0\n# comment\nservermainport = 0\n",
       "line 3: ServerMainPort is given twice, on line 1 and line 3"},
      {"a key given twice with the same value", "LogFile = a.log\nServerAdminPort = 0\nLogFile = a.log\n",
       "line 3: LogFile is given twice, on line 1 and line 3"},
  };
  // Each case writes bad.conf rather than server.conf, so the fixture's settings stay intact for
  // the next case.
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    Write(t.text, "bad.conf");
    std::string out, err;
    // Exit code 2 marks settings or usage the program refuses, while 1 marks a store or port it
    // cannot use.
    EXPECT_EQ(RunProgram({"--config", Temp.File("bad.conf")}, &out, &err), 2);
    EXPECT_TRUE(OneLine(err)) << err;
    // rfind with position 0 matches only at the start, so this is a starts-with test on the fixed
    // prefix.
    EXPECT_EQ(err.rfind("trelsa-server: bad settings: ", 0), 0u) << err;
    EXPECT_NE(err.find(t.mentions), std::string::npos) << err;
    EXPECT_EQ(out, "");
  }
  std::string err;
  // A missing settings file, an unknown option and a config option without its file name are
  // refused with the same code, each in one line.
  EXPECT_EQ(RunProgram({"--config", Temp.File("missing.conf")}, nullptr, &err), 2);
  EXPECT_TRUE(OneLine(err)) << err;
  EXPECT_EQ(RunProgram({"--frobnicate"}, nullptr, &err), 2);
  EXPECT_TRUE(OneLine(err)) << err;
  EXPECT_EQ(RunProgram({"--config"}, nullptr, &err), 2);
  EXPECT_TRUE(OneLine(err)) << err;
}

// A word the program does not know is named in the one line that refuses it.
TEST_F(ProgramTest, UnknownCommandsAndOptionsAreNamed) {
  struct TCase {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-V"}, "trelsa-server: unknown option -V; see --help\n"},
      {{"--frobnicate"}, "trelsa-server: unknown option --frobnicate; see --help\n"},
      {{"frob"}, "trelsa-server: unknown command 'frob'; see trelsa-server --help\n"},
      {{"--config", Config, "frob", "list"}, "trelsa-server: unknown command 'frob'; see trelsa-server --help\n"},
      {{"--config", Config, "-x"}, "trelsa-server: unknown option -x; see --help\n"},
      {{"--config", Config, "user"}, "trelsa-server: 'user' needs an action; see trelsa-server --help\n"},
      {{"--config", Config, "user", "frob"}, "trelsa-server: wrong use of 'user frob'; see trelsa-server --help\n"},
  };
  // Each case expects the exact line on standard error, not just a part of it.
  for (const TCase& t : cases) {
    // The last word is the one that is wrong in each case, so it labels the failure.
    SCOPED_TRACE(t.args.back());
    std::string out, err;
    EXPECT_EQ(RunProgram(t.args, &out, &err), 2);
    EXPECT_EQ(err, t.line);
    EXPECT_EQ(out, "");
  }
  // None of them made a store.
  EXPECT_FALSE(std::filesystem::exists(Store));
}

TEST_F(ProgramTest, AnUnusableStoreIsRefusedAndLeftAsItWas) {
  // A store command with a valid store makes the store file the rest of the test damages.
  ASSERT_EQ(Command({"user", "add", "ann", "pw"}), 0);
  TBytes bytes = ReadBytes(Store);
  ASSERT_GT(bytes.size(), 8u);
  // Changes one byte past the start of the file, which the size check above guarantees exists, so
  // the store can no longer be read as written.
  bytes[8] ^= 0x5a;
  {
    std::ofstream f(Store, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string out, err;
  // Serving and store commands alike refuse the damaged store with code 1.
  EXPECT_EQ(RunProgram({"--config", Config}, &out, &err), 1);
  EXPECT_TRUE(OneLine(err)) << err;
  EXPECT_EQ(err.rfind("trelsa-server: cannot use the store " + Store, 0), 0u) << err;
  EXPECT_EQ(out, "");
  EXPECT_EQ(Command({"user", "list"}, &out, &err), 1);
  EXPECT_TRUE(OneLine(err)) << err;
  // The refusals left the damaged file byte for byte as it was.
  EXPECT_EQ(ReadBytes(Store), bytes);
  // A file store.scb, if one was made, must not hold the damaged bytes.
  EXPECT_FALSE(std::filesystem::exists(Temp.File("store.scb")) &&
               ReadBytes(Temp.File("store.scb")) == bytes);
}

TEST_F(ProgramTest, APortInUseIsRefusedInOneLine) {
  // The listener keeps its free port for the whole test, so the server's bind to that same port
  // must fail.
  net::TListener taken = net::TListener::Listen("127.0.0.1", 0, 4);
  // Replaces the fixture's settings with a main port that is already taken.
  Write("ServerMainAddress = 127.0.0.1\nServerMainPort = " + std::to_string(taken.Port()) +
        "\nServerAdminAddress = 127.0.0.1\nServerAdminPort = 0\nServerConfigFileName = store\n");
  std::string out, err;
  EXPECT_EQ(RunProgram({"--config", Config}, &out, &err), 1);
  EXPECT_TRUE(OneLine(err)) << err;
  EXPECT_EQ(err.rfind("trelsa-server: cannot listen on the main port 127.0.0.1 " + std::to_string(taken.Port()), 0),
            0u)
      << err;
  EXPECT_EQ(out, "");
}

TEST_F(ProgramTest, StoreCommandsThenServeTheAdministrator) {
  const std::string dir = Temp.File("practice");
  std::string out, err;
  // The user gets administrator rights, and the server later accepts its login on the
  // administration port.
  ASSERT_EQ(Command({"user", "add", kAdminUser, kAdminPassword, "--admin", "--description", "Import"}), 0);
  ASSERT_EQ(Command({"user", "add", "clerk", "pw", "--max-connections", "3"}), 0);
  ASSERT_EQ(Command({"database", "add", "MAIN", dir, "--description", "OVX: Orvex Data"}), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  ASSERT_EQ(Command({"rights", "set", "MAIN", "*", "read"}), 0);
  ASSERT_EQ(Command({"rights", "set", "MAIN", "clerk", "read,insert,update"}), 0);
  // Setting rights again for the same user replaces the earlier ones, as the rights list below
  // shows.
  ASSERT_EQ(Command({"rights", "set", "MAIN", "clerk", "all"}), 0);

  EXPECT_EQ(Command({"user", "list"}, &out), 0);
  // Each line holds the name, kind, connection cap and description, separated by tabs; the store
  // already holds a default administrator, and an administrator added without --max-connections
  // shows a cap of 100.
  EXPECT_EQ(out, "Admin\tadministrator\t100\tDefault Administrator - For security reasons please remove after "
                 "establishing existing users and administrators\n"
                 "Admino\tadministrator\t100\tImport\n"
                 "clerk\tuser\t3\t\n");
  EXPECT_EQ(Command({"database", "list"}, &out), 0);
  EXPECT_EQ(out, "MAIN\t" + dir + "\tOVX: Orvex Data\n");
  EXPECT_EQ(Command({"rights", "list", "MAIN"}, &out), 0);
  EXPECT_EQ(out, "*\tread\nclerk\tall\n");

  // Refusals: one line each, nothing changed.
  const TBytes before = ReadBytes(Store);
  // Code 1 refuses a command that collides with what the store holds, such as a name differing
  // only in case, a taken or reserved database name, or an unknown database or user; code 2
  // refuses wrong use, such as an unknown right or command, a missing argument or a cap out of
  // range.
  struct TCase {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"user", "add", "CLERK", "x"}, 1},
      {{"user", "delete", "nobody"}, 1},
      {{"database", "add", "memory", dir}, 1},
      {{"database", "add", "MAIN", dir}, 1},
      {{"rights", "set", "NONE", "*", "read"}, 1},
      {{"rights", "set", "MAIN", "*", "read,fly"}, 2},
      {{"rights", "delete", "MAIN", "nobody"}, 1},
      {{"user", "add", "x"}, 2},
      {{"table", "list"}, 2},
      {{"user", "add", "x", "y", "--max-connections", "70000"}, 2},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.args[0] + " " + t.args[1]);
    EXPECT_EQ(Command(t.args, &out, &err), t.code);
    EXPECT_TRUE(OneLine(err)) << err;
  }
  // None of the refused commands touched the store.
  EXPECT_EQ(ReadBytes(Store), before);

  // The server serves the import application's administrator with what the commands stored.
  auto server = Serve();
  // Serve leaves AdminPort at 0 when no ready line came, and nothing below could then connect.
  ASSERT_NE(AdminPort, 0);
  {
    TAdminClient client(AdminPort);
    client.Open();
    rtl::TStringList names;
    client.S().GetRemoteDatabaseNames(names);
    ASSERT_EQ(names.Count(), 1);
    std::string description, directory;
    client.S().GetRemoteDatabase(names[0], description, directory);
    EXPECT_EQ(description, "OVX: Orvex Data");
    EXPECT_EQ(directory, dir);
    // A change made through the running server, checked after the stop by an offline command.
    client.S().AddRemoteUser("temp", "t", "", false, 1);
    client.S().Logout();
  }
  server->Signal(SIGINT);
  EXPECT_EQ(server->Wait(60000), 0) << server->ErrorText();
  EXPECT_NE(server->ErrorText().find("Shutting down on SIGINT"), std::string::npos);
  // The offline list shows the user added over the administration session, so the server wrote its
  // change to the store by the time it exited.
  EXPECT_EQ(Command({"user", "list"}, &out), 0);
  EXPECT_NE(out.find("temp\tuser\t1\t\n"), std::string::npos) << out;
}

TEST_F(ProgramTest, OfflineCommandsAreRefusedWhileTheServerHoldsTheStore) {
  const std::string dir = Temp.File("practice");
  ASSERT_EQ(Command({"user", "add", kAdminUser, kAdminPassword, "--admin"}), 0);
  ASSERT_EQ(Command({"database", "add", "MAIN", dir}), 0);
  auto server = Serve();
  ASSERT_NE(AdminPort, 0);
  // The snapshot is taken while the server holds the store; the refused commands must leave it
  // exactly so.
  const TBytes before = ReadBytes(Store);
  // Even a command that only reads the store, such as the user list, is refused while a server
  // runs.
  const std::vector<std::string> refused[] = {
      {"user", "add", "Eve", "PW", "--admin"},
      {"user", "password", kAdminUser, "other"},
      {"user", "list"},
      {"database", "add", "SECOND", Temp.File("second")},
      {"database", "delete", "MAIN"},
      {"rights", "set", "MAIN", "*", "read"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    std::string out, err;
    EXPECT_EQ(Command(args, &out, &err), 1);
    EXPECT_TRUE(OneLine(err)) << err;
    EXPECT_NE(err.find("the store " + Store + " is in use by a running server"), std::string::npos) << err;
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(ReadBytes(Store), before);
  // The refused database add did not make its directory either.
  EXPECT_FALSE(std::filesystem::exists(Temp.File("second")));
  // A second server on the same store does not start.
  std::string err;
  // A second server on the same settings exits with 1 instead of sharing the store.
  EXPECT_EQ(RunProgram({"--config", Config}, nullptr, &err), 1);
  EXPECT_TRUE(OneLine(err)) << err;
  EXPECT_NE(err.find("is in use by a running server"), std::string::npos) << err;

  // The running server's own changes are written, and once it stopped the commands work again.
  {
    TAdminClient client(AdminPort);
    client.Open();
    client.S().AddRemoteUser("temp", "t", "", false, 1);
    client.S().Logout();
  }
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(60000), 0) << server->ErrorText();
  // Once the server has exited with 0, the same command that was refused above succeeds.
  ASSERT_EQ(Command({"user", "add", "Eve", "PW", "--admin"}), 0);
  std::string out;
  EXPECT_EQ(Command({"user", "list"}, &out), 0);
  EXPECT_NE(out.find("temp\tuser"), std::string::npos) << out;
  EXPECT_NE(out.find("Eve\tadministrator"), std::string::npos) << out;
}

// Sends a request on a hand-built main-port connection and reads its reply; nothing when the
// connection ended first.
std::optional<servertest::TReply> Exchange(servertest::TMainClient& C, uint16_t Code, const TBody& Body) {
  // A send that throws means the server has closed the connection; that case yields nothing rather
  // than an error.
  try {
    C.Send(Code, Body);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Waits at most 30 seconds and returns whatever Read gives, so a reply missing at the end is
  // also nothing.
  return C.Read(30000);
}

// Runs one SQL statement on a hand-built connection; its result code, or nothing.
std::optional<uint16_t> Sql(servertest::TMainClient& C, int32_t Statement, const std::string& Text) {
  TBody prepare;
  // The statement number and the text with its length come first; the fields after them are fixed
  // values this helper always sends.
  prepare.I32(Statement).I32(static_cast<int32_t>(Text.size())).Str(Text).U8(0).I32(0).I32(1).I32(1);
  auto prepared = Exchange(C, REQUEST_PREPARESTMT, prepare);
  if (!prepared) return std::nullopt;
  // A prepare refused with a code returns that code without sending the execute.
  if (prepared->Code != 0) return prepared->Code;
  TBody execute;
  // The execute carries only the statement number and fixed values, since the statement has no
  // parameters.
  execute.I32(Statement).U16(0).U8(0).U8(0).U8(0).U8(0);
  auto executed = Exchange(C, REQUEST_EXECUTESTMT, execute);
  if (!executed) return std::nullopt;
  return executed->Code;
}

// The client is held through a pointer so that a TWriter can be returned from OpenWriter by moving
// it.
struct TWriter {
  std::unique_ptr<servertest::TMainClient> Client;
  // Stays 0 when creating the statement failed.
  int32_t Statement = 0;
};

TWriter OpenWriter(int Port, int Number) {
  TWriter w;
  w.Client = std::make_unique<servertest::TMainClient>(Port);
  // Each writer connects under a name and number of its own.
  EXPECT_NE(w.Client->Connect(43500, false, "WRITER" + std::to_string(Number), Number), 0);
  EXPECT_EQ(MainLogin(*w.Client, "clerk", "pw"), 0);
  // Writers run on threads of their own, where a helper's ERequestRefused must not be thrown.
  const int32_t directory = w.Client->TryOpenDatabase("MAIN");
  EXPECT_NE(directory, 0);
  auto created = Exchange(*w.Client, REQUEST_CREATESTMT, TBody().I32(directory));
  EXPECT_TRUE(created && created->Code == 0);
  // The new statement's number is the first value in the reply body.
  if (created) w.Statement = TItems(created->Body).I32();
  return w;
}

// Deletes the rows with those ids in a local session of the folder; the rows deleted.
int32_t DeleteLocally(const std::string& Dir, const std::vector<int32_t>& Ids) {
  // Runs after the server has exited, opening the folder directly through an engine instance of
  // its own.
  TEngineInstanceScope scope;
  RegisterDataSessionFactory(scope.Engine());
  scope.Engine().Initialize("trelsa.lck");
  auto* session = static_cast<TDataSession*>(scope.Engine().StartDataSession());
  TDataDirectory* d = session->OpenDataDirectory("Check", Dir, false, false, false);
  TQueryStatement* s = TQueryStatement::Create(d);
  std::string list;
  // Builds the comma list; ids 3 and 7 give "3,7", and a single id gives just that id.
  for (int32_t id : Ids) list += (list.empty() ? "" : ",") + std::to_string(id);
  s->PrepareStatement("DELETE FROM t WHERE id IN (" + list + ")");
  TDataCursor* result = nullptr;
  std::string plan;
  // The result cursor and plan are not used; only the count of deleted rows matters.
  s->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
  // The count equals the number of ids only if every acknowledged insert is in the table, because
  // a missing row lowers the count.
  const int32_t rows = s->GetRowsAffected();
  TQueryStatement::Free(s);
  scope.Engine().CloseDataSession(session);
  return rows;
}

void WritersAndStop(ProgramTest& T, int Signal) {
  const std::string dir = T.Temp.File("practice");
  ASSERT_EQ(T.Command({"user", "add", "clerk", "pw"}), 0);
  ASSERT_EQ(T.Command({"database", "add", "MAIN", dir}), 0);
  ASSERT_EQ(T.Command({"rights", "set", "MAIN", "clerk", "all"}), 0);
  auto server = T.Serve();
  ASSERT_NE(T.MainPort, 0);
  {
    // The setup writer is destroyed at the end of the block, before the real writers start.
    TWriter setup = OpenWriter(T.MainPort, 99);
    ASSERT_EQ(Sql(*setup.Client, setup.Statement, "CREATE TABLE t (id INTEGER, v VARCHAR(20), PRIMARY KEY (id))"),
              std::optional<uint16_t>(0));
  }
  constexpr int kWriters = 4;
  // Far more rows than a writer gets through before the stop, however fast the machine: every
  // writer is still at work when the server stops.
  constexpr int32_t kRowsAtMost = 1000000;
  std::vector<std::vector<int32_t>> acknowledged(kWriters);
  std::atomic<int> total{0};
  std::atomic<int> connected{0};
  std::atomic<int> stoppedByServer{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      TWriter writer = OpenWriter(T.MainPort, w);
      ++connected;
      for (int32_t i = 0; i < kRowsAtMost; ++i) {
        // Writer w uses ids from w times 10,000,000 upward, and i stays below 1,000,000, so ranges
        // never overlap; writer 3 starts at 30,000,000, which fits in int32_t.
        const int32_t id = w * 10 * kRowsAtMost + i;
        const auto code = Sql(*writer.Client, writer.Statement,
                              "INSERT INTO t VALUES (" + std::to_string(id) + ", 'row " + std::to_string(id) + "')");
        if (!code) {  // the server went away
          ++stoppedByServer;
          return;
        }
        // A refused insert is not acknowledged, so it is neither counted nor looked for
        // afterwards.
        if (*code == 0) {
          // Only thread w touches acknowledged[w], so the vectors need no lock; the shared
          // counters are atomic.
          acknowledged[w].push_back(id);
          ++total;
        }
      }
    });
  }
  // Stop while the writers are at it, every one of them connected (a writer still logging in when
  // the server stops would meet a closed connection in the middle of its login).
  ASSERT_TRUE(WaitUntil([&] { return total.load() >= 40 && connected.load() == kWriters; }, 60000));
  // The signal comes after at least 40 acknowledged rows, with all four writers logged in.
  server->Signal(Signal);
  // A writer ends only when the server goes away, since a million rows is out of reach, so every
  // join waits for the stop.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(server->Wait(60000), 0) << server->ErrorText();

  std::vector<int32_t> all;
  for (const auto& ids : acknowledged) all.insert(all.end(), ids.begin(), ids.end());
  // The stop came while the writers were still at work.
  ASSERT_FALSE(all.empty());
  // Every writer, not only some of them, saw the server go away in the middle of its work.
  EXPECT_EQ(stoppedByServer.load(), kWriters);
  EXPECT_EQ(server->ErrorText().find("Internal error"), std::string::npos) << server->ErrorText();
  // Each acknowledged row is found and deleted once, so the stop lost none of them.
  EXPECT_EQ(DeleteLocally(dir, all), static_cast<int32_t>(all.size()));
}

// The same scenario as the SIGINT test; only the signal differs.
TEST_F(ProgramTest, SigtermWhileClientsWriteKeepsEveryAcknowledgedRow) { WritersAndStop(*this, SIGTERM); }

TEST_F(ProgramTest, SigintStopsTheSameWay) { WritersAndStop(*this, SIGINT); }

}  // namespace
