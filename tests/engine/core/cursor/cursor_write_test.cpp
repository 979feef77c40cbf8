// The record write path over real table files: appends with keys and counters, duplicates and
// validity errors that change nothing, modify and delete, rounds that fail half way and are undone,
// locking protocols, and two processes appending at once.
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "tests/engine/core/cursor_write_fixture.h"

using namespace trelsa;
using namespace writetest;

namespace {

TEST_F(WriteTest, AppendsNumberRecordsAndKeepEveryIndexAcrossAReopen) {
  Create("items");
  TDataCursor* c = Open("items");
  constexpr int kCount = 120;
  for (int i = 0; i < kCount; ++i) {
    std::vector<uint8_t> buffer = Record(*c, {0, "C" + std::to_string((i * 37) % 1000), "name" + std::to_string(i % 7), i, ""});
    c->AppendRecord(buffer.data(), true, true, false, false, false);
    // The caller's buffer learns the slot; the cursor stands on the new record.
    EXPECT_EQ(TDataCursor::GetRecordNo(buffer.data()), i + 1);
    EXPECT_EQ(IntOf(*c, c->GetCurrentRecord(), kID), i + 1);
    EXPECT_EQ(TDataCursor::GetRecordID(c->GetCurrentRecord().data()), i + 1);
  }
  auto check = [&](TDataCursor& cursor) {
    auto records = CheckIndexes(cursor, kCount);
    for (int i = 0; i < kCount; ++i) {
      EXPECT_EQ(IntOf(cursor, records[i], kID), i + 1);
      // The stored hash is the digest of the stored fields.
      TMD5Digest stored = TDataCursor::GetRecordHash(records[i].data());
      TMD5Digest computed = cursor.CalcRecordHash(records[i].data());
      EXPECT_EQ(std::memcmp(&stored, &computed, sizeof stored), 0);
    }
    EXPECT_EQ(cursor.GetLastAutoIncID(), kCount);
    EXPECT_EQ(cursor.GetLastRecordID(), kCount);
  };
  check(*c);
  CheckTrees(*c);
  EXPECT_EQ(Session->GetSessionLastAutoInc(), kCount);
  TDataCursor::Free(c);
  c = Open("items");
  check(*c);
  TDataCursor::Free(c);
}

TEST_F(WriteTest, ADuplicateKeyNamesItsIndexAndStoresNothing) {
  Create("items");
  TDataCursor* c = Open("items");
  Append(*c, {0, "A1", "first", 1, "one"});
  Append(*c, {0, "B2", "second", 2, "two"});
  struct TCase {
    TRow Row;
    std::string Index;
  } cases[] = {{{2, "Z9", "again", 3, "three"}, "Primary"}, {{0, "B2", "again", 3, "three"}, "ByCode"}};
  for (const TCase& t : cases) {
    std::vector<uint8_t> b = Record(*c, t.Row);
    try {
      c->AppendRecord(b.data(), true, true, false, false, false);
      ADD_FAILURE() << "no key violation for " << t.Index;
    } catch (const ETRELSAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), 9729);
      EXPECT_NE(std::string(e.what()).find("Duplicate key found in the index '" + t.Index + "' of the table '"),
                std::string::npos)
          << e.what();
    }
    CheckIndexes(*c, 2);
    EXPECT_EQ(c->GetLastAutoIncID(), 2);
    EXPECT_EQ(c->GetLastRecordID(), 2);
    EXPECT_FALSE(HasWord(*c, "THREE", 3));
  }
  // The next append takes the next numbers: nothing was used up.
  auto r = Append(*c, {0, "C3", "third", 3, ""});
  EXPECT_EQ(IntOf(*c, r, kID), 3);
  EXPECT_EQ(TDataCursor::GetRecordID(r.data()), 3);
  TDataCursor::Free(c);
}

// Every file of a table: its name, size and a digest of its bytes. Read by a child process: a close
// in this one would drop the locks that the engine holds on the files.
std::string TableFiles(const std::filesystem::path& folder, const std::string& table) {
  int channel[2];
  if (pipe(channel) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    std::string listing;
    std::map<std::string, std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().filename().string().rfind(table + ".", 0) == 0) files[entry.path().filename().string()] = entry.path();
    for (const auto& [name, path] : files) {
      std::ifstream in(path, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      listing += name + " " + std::to_string(bytes.size()) + " " + std::to_string(std::hash<std::string>{}(bytes)) + "\n";
    }
    const ssize_t written = write(channel[1], listing.data(), listing.size());
    _exit(written == static_cast<ssize_t>(listing.size()) ? 0 : 1);
  }
  close(channel[1]);
  std::string listing;
  char chunk[4096];
  for (ssize_t got; (got = read(channel[0], chunk, sizeof chunk)) > 0;) listing.append(chunk, static_cast<size_t>(got));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? listing : "child failed";
}

// Unique keys that land all over trees of several levels, among keys deleted before (whose copies
// can stay in the pages above and steer the descents), with refused duplicates in between: a
// refused append, whichever unique index refuses it and whatever the indexes before it passed,
// leaves every file of the shared table as it was and uses up no number; the keys that go in keep
// every tree ordered and counted, and each record is found through each unique index.
TEST_F(WriteTest, UniqueKeysLandAnywhereInDeepTreesAndRefusedOnesChangeNoFile) {
  Create("deep");
  TDataCursor* c = Open("deep");
  std::mt19937 random(1217);
  // Codes in another order than the IDs: 7919 times the ID modulo a prime is one to one.
  auto codeOf = [](int32_t id) { return "K" + std::to_string(static_cast<int64_t>(id) * 7919 % 100003); };
  auto row = [&](int32_t id) { return TRow{id, codeOf(id), "n" + std::to_string(id % 13), id % 1000, ""}; };
  constexpr int kCount = 900;
  std::vector<int32_t> ids(kCount);
  for (int i = 0; i < kCount; ++i) ids[static_cast<size_t>(i)] = 3 * i + 1;  // gaps for IDs never stored
  std::shuffle(ids.begin(), ids.end(), random);
  std::set<int32_t> live;
  for (int32_t id : ids) {
    Append(*c, row(id));
    live.insert(id);
  }
  // Every fifth record goes (in key order, so that first keys of leaves go too).
  std::vector<int32_t> deleted;
  int n = 0;
  for (int32_t id : std::vector<int32_t>(live.begin(), live.end())) {
    if (n++ % 5 != 0) continue;
    c->SetIndexPos(0);
    std::vector<uint8_t> key = Record(*c, {id, "", "", 0, ""});
    ASSERT_TRUE(c->Find(false, key.data(), 0, false, 0, nullptr)) << id;
    std::vector<uint8_t> current(c->GetCurrentRecord());
    c->DeleteRecord(current.data(), true);
    live.erase(id);
    deleted.push_back(id);
  }
  std::shuffle(deleted.begin(), deleted.end(), random);
  CheckTrees(*c);

  struct TRefusal {
    const char* Case;
    std::string Index;
  };
  int refused = 0;
  for (size_t i = 0; i < deleted.size(); ++i) {
    // A deleted record comes back with its own keys.
    Append(*c, row(deleted[i]));
    live.insert(deleted[i]);
    if (i % 8 != 0) continue;
    const int32_t taken = *std::next(live.begin(), static_cast<long>(random() % live.size()));
    const int32_t unused = 3 * static_cast<int32_t>(random() % kCount) + 2;
    const int32_t lastAutoInc = c->GetLastAutoIncID();
    const int32_t lastRecordID = c->GetLastRecordID();
    const std::string filesBefore = TableFiles(Temp.Path(), "deep");
    for (const auto& [refusal, duplicate] :
         {std::pair{TRefusal{"new ID, taken code", "ByCode"}, TRow{unused, codeOf(taken), "x", 1, ""}},
          std::pair{TRefusal{"numbered, taken code", "ByCode"}, TRow{0, codeOf(taken), "x", 1, ""}},
          std::pair{TRefusal{"taken ID, new code", "Primary"}, TRow{taken, "NEW", "x", 1, ""}}}) {
      SCOPED_TRACE(std::string(refusal.Case) + ", after append " + std::to_string(i));
      std::vector<uint8_t> b = Record(*c, duplicate);
      try {
        c->AppendRecord(b.data(), true, true, false, false, false);
        ADD_FAILURE() << "appended";
      } catch (const ETRELSAEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), 9729);
        EXPECT_NE(std::string(e.what()).find("index '" + refusal.Index + "'"), std::string::npos) << e.what();
      }
      ++refused;
    }
    EXPECT_EQ(c->GetLastAutoIncID(), lastAutoInc);
    EXPECT_EQ(c->GetLastRecordID(), lastRecordID);
    EXPECT_EQ(TableFiles(Temp.Path(), "deep"), filesBefore);
  }
  EXPECT_GT(refused, 60);

  auto findEach = [&](TDataCursor& cursor) {
    CheckIndexes(cursor, live.size());
    CheckTrees(cursor);
    for (int32_t id : live) {
      for (uint8_t index : {0, 1}) {
        cursor.SetIndexPos(index);
        std::vector<uint8_t> key = Record(cursor, index == 0 ? TRow{id, "", "", 0, ""} : TRow{0, codeOf(id), "", 0, ""});
        ASSERT_TRUE(cursor.Find(false, key.data(), 0, false, 0, nullptr)) << id << " through index " << int(index);
        EXPECT_EQ(IntOf(cursor, cursor.GetCurrentRecord(), kID), id);
      }
    }
  };
  findEach(*c);
  TDataCursor::Free(c);
  c = Open("deep");
  findEach(*c);
  TDataCursor::Free(c);
}

TEST_F(WriteTest, AutoIncrementAndRecordIDsAdvanceAndWrap) {
  Create("items", 2147483646);
  TDataCursor* c = Open("items");
  EXPECT_EQ(IntOf(*c, Append(*c, {0, "A", "", 1, ""}), kID), 2147483647);
  EXPECT_EQ(IntOf(*c, Append(*c, {0, "B", "", 1, ""}), kID), 1);
  // A value typed in is kept and raises the last value when larger.
  EXPECT_EQ(IntOf(*c, Append(*c, {100, "C", "", 1, ""}), kID), 100);
  EXPECT_EQ(IntOf(*c, Append(*c, {0, "D", "", 1, ""}), kID), 101);
  CheckIndexes(*c, 4);
  TDataCursor::Free(c);
  // Record IDs wrap the same way (in a table of its own, whose IDs stay distinct).
  Create("ids");
  c = Open("ids");
  c->GetDataTable()->SetLastRecordID(2147483646);
  c->FlushBuffers(true, false, true, false, false);
  for (int32_t expected : {2147483647, 1, 2})
    EXPECT_EQ(TDataCursor::GetRecordID(Append(*c, {0, "R" + std::to_string(expected), "", 1, ""}).data()), expected);
  CheckIndexes(*c, 3);
  TDataCursor::Free(c);
}

TEST_F(WriteTest, ValidityFailuresNameTheFieldAndStoreNothing) {
  Create("items");
  TDataCursor* c = Open("items");
  Append(*c, {0, "A", "", 5, ""});
  struct TCase {
    TRow Row;
    int Code;
    std::string Field;
  } cases[] = {{{0, "B", "", -1, ""}, 9730, "Qty"}, {{0, "B", "", 1001, ""}, 9731, "Qty"}, {{0, "", "", 1, ""}, 9732, "Code"}};
  for (const TCase& t : cases) {
    std::vector<uint8_t> b = Record(*c, t.Row);
    try {
      c->AppendRecord(b.data(), true, true, false, false, false);
      ADD_FAILURE() << "accepted a record for " << t.Code;
    } catch (const ETRELSAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), t.Code);
      EXPECT_NE(std::string(e.what()).find("'" + t.Field + "'"), std::string::npos) << e.what();
    }
  }
  // The limits themselves are allowed.
  Append(*c, {0, "L", "", 0, ""});
  Append(*c, {0, "H", "", 1000, ""});
  CheckIndexes(*c, 3);
  TDataCursor::Free(c);
}

TEST_F(WriteTest, ModifyInPlaceMovesKeysAndWordsAndDeleteFreesTheSlot) {
  Create("items");
  TDataCursor* c = Open("items");
  for (int i = 0; i < 20; ++i) Append(*c, {0, "K" + std::to_string(100 + i), "n", i, i == 5 ? "red apple" : ""});
  // Edit record 6 (ID 6): new code and note.
  std::vector<uint8_t> key = Record(*c, {6, "", "", 0, ""});
  ASSERT_TRUE(c->Find(false, key.data(), 0, false, 0, nullptr));
  std::vector<uint8_t> edit(c->GetCurrentRecord());
  ASSERT_EQ(c->GetCurrentRecord(edit.data(), true), 0);
  std::vector<uint8_t> changed = Record(*c, {6, "A000", "renamed", 7, "green apple"});
  TDataCursor::PutRecordID(TDataCursor::GetRecordID(edit.data()), changed.data());
  c->ModifyRecord(changed.data(), true, true, false);
  EXPECT_FALSE(c->RecordIsLocked());
  auto records = CheckIndexes(*c, 20);
  EXPECT_EQ(TextOf(*c, records[5], kCode), "A000");
  EXPECT_EQ(TDataCursor::GetRecordID(records[5].data()), 6);
  EXPECT_FALSE(HasWord(*c, "RED", 6));
  EXPECT_TRUE(HasWord(*c, "GREEN", 6));
  EXPECT_TRUE(HasWord(*c, "APPLE", 6));
  // In ByCode order the changed record now comes first.
  EXPECT_EQ(IntOf(*c, Walk(*c, 1).front(), kID), 6);

  // Delete it: keys and words go, the slot heads the free chain and is taken by the next append.
  c->SetIndexPos(0);
  ASSERT_TRUE(c->Find(false, key.data(), 0, false, 0, nullptr));
  std::vector<uint8_t> current(c->GetCurrentRecord());
  const int32_t slot = c->GetPhysicalRecordNumber();
  c->DeleteRecord(current.data(), true);
  CheckIndexes(*c, 19);
  EXPECT_FALSE(HasWord(*c, "APPLE", 6));
  EXPECT_FALSE(c->Find(false, key.data(), 0, false, 0, nullptr));
  std::vector<uint8_t> next = Record(*c, {0, "NEW", "", 1, ""});
  c->AppendRecord(next.data(), true, true, false, false, false);
  EXPECT_EQ(TDataCursor::GetRecordNo(next.data()), slot);
  CheckIndexes(*c, 20);
  TDataCursor::Free(c);
}

TEST_F(WriteTest, DeleteWithoutACurrentRecordOrWithAStaleCopyFails) {
  Create("items");
  TDataCursor* c = Open("items");
  std::vector<uint8_t> empty(c->GetRecordSize(), 0);
  EXPECT_EQ(ErrorCode([&] { c->DeleteRecord(empty.data(), true); }), 8709);
  Append(*c, {0, "A", "", 1, ""});
  std::vector<uint8_t> stale(c->GetCurrentRecord());
  stale[9] ^= 0xFF;  // another hash than the stored one
  EXPECT_EQ(ErrorCode([&] { c->DeleteRecord(stale.data(), true); }), 8708);
  EXPECT_FALSE(c->RecordIsLocked());
  CheckIndexes(*c, 1);
  TDataCursor::Free(c);
}

// ---- Rounds that fail after the table began to change ----

struct TRetry {
  int Calls = 0;
  uint8_t Answer = 0;
  static bool Callback(void* clientData, uint8_t, IEngineSession*, TDataDirectory*, TDataCursor*, int32_t, char*,
                       const std::exception&, uint8_t& response) {
    auto* self = static_cast<TRetry*>(clientData);
    ++self->Calls;
    response = self->Answer;
    FailIndexGrowth() = 0;  // the disk has room again for the repeated round
    return true;
  }
};

TEST_F(WriteTest, AFailureMidInsertIsUndoneWithAndWithoutARetry) {
  for (uint8_t answer : {0, 2}) {
    SCOPED_TRACE(answer);
    const std::string name = "fail" + std::to_string(answer);
    Create(name, 0, 1024);
    TDataCursor* c = Open(name);
    TRetry retry{0, answer};
    Engine().SetErrorCallback(&retry, &TRetry::Callback);
    int stored = 0;
    // A tree of a few levels first, so that the failure comes in a split below the root, after the
    // descent has already counted the new key in the pages above.
    for (; stored < 300; ++stored)
      Append(*c, {0, "P" + std::to_string(stored), "name" + std::to_string(stored), 1, "word"});
    EXPECT_EQ(retry.Calls, 0);
    // Append until an index must grow, with growth failing: the round fails inside a key insert.
    FailIndexGrowth() = 1;
    bool failed = false;
    for (int i = 0; i < 2000 && !failed; ++i) {
      std::vector<uint8_t> b = Record(*c, {0, "C" + std::to_string(i), "name" + std::to_string(i), 1, "word"});
      try {
        c->AppendRecord(b.data(), true, true, false, false, false);
        ++stored;
        if (retry.Calls > 0) failed = true;
      } catch (const rtl::EDatabaseError&) {
        failed = true;
      }
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(retry.Calls, 1);
    FailIndexGrowth() = 0;
    auto records = CheckIndexes(*c, static_cast<size_t>(stored));
    CheckTrees(*c);
    // Numbers stay consecutive: the failed round used none.
    for (int i = 0; i < stored; ++i) EXPECT_EQ(IntOf(*c, records[i], kID), i + 1);
    // The table goes on, and the state written to disk is the same.
    Append(*c, {0, "LAST", "", 1, ""});
    TDataCursor::Free(c);
    c = Open(name);
    CheckIndexes(*c, static_cast<size_t>(stored + 1));
    CheckTrees(*c);
    EXPECT_EQ(c->GetDataTable()->GetPhysicalRecordsUsed(), stored + 1);
    TDataCursor::Free(c);
  }
}

// Modifies that fail half way, on trees of three levels: each modify moves a record to a new first
// code (the new key's descent counts it on the way down, then the first-key update rewrites those
// pages) and to a name that lands among the others; index growth fails, so a split fails the
// round, after earlier indexes of the round were already changed. Every page the round passed or
// rewrote gets its keys and lower-key counts back.
TEST_F(WriteTest, AFailedModifyRestoresEveryPageAndCountItPassed) {
  Create("deep", 0, 1024);
  TDataCursor* c = Open("deep");
  constexpr int kRecords = 2500;
  auto code = [](int i) {
    char text[12];
    std::snprintf(text, sizeof text, "M%06d", i);
    return std::string(text);
  };
  for (int i = 0; i < kRecords; ++i) Append(*c, {0, code(i), "n" + std::to_string(i % 50), 1, ""});
  CheckTrees(*c);
  FailIndexGrowth() = 1;
  int failures = 0;
  for (int i = 0; i < 400 && failures < 3; ++i) {
    std::vector<uint8_t> key = Record(*c, {kRecords - i, "", "", 0, ""});
    c->SetIndexPos(0);
    ASSERT_TRUE(c->Find(false, key.data(), 0, false, 0, nullptr));
    std::vector<uint8_t> edit(c->GetCurrentRecord());
    ASSERT_EQ(c->GetCurrentRecord(edit.data(), true), 0);
    char first[12];
    std::snprintf(first, sizeof first, "A%06d", 999999 - i);
    std::vector<uint8_t> changed = Record(*c, {kRecords - i, first, "n25x" + std::to_string(i), 2, ""});
    TDataCursor::PutRecordID(TDataCursor::GetRecordID(edit.data()), changed.data());
    try {
      c->ModifyRecord(changed.data(), true, true, false);
    } catch (const rtl::EDatabaseError&) {
      ++failures;
      c->CancelRecord();
      CheckTrees(*c);
    }
  }
  FailIndexGrowth() = 0;
  EXPECT_GT(failures, 0);
  CheckIndexes(*c, kRecords);
  CheckTrees(*c);
  TDataCursor::Free(c);
}

TEST_F(WriteTest, AMissingOldKeyFailsTheModifyAndLeavesEverythingAsItWas) {
  // ByName has lost the record's key: the modify replaces the ByCode key first, then finds the
  // ByName key missing (8965) with the record already rewritten in the cache.
  Create("items");
  TDataCursor* c = Open("items");
  Append(*c, {0, "A", "alpha", 1, "old words"});
  Append(*c, {0, "B", "beta", 1, ""});
  std::vector<uint8_t> key = Record(*c, {1, "", "", 0, ""});
  ASSERT_TRUE(c->Find(false, key.data(), 0, false, 0, nullptr));
  std::vector<uint8_t> before(c->GetCurrentRecord());
  c->SelectIndexPos(2);
  std::vector<uint8_t> nameKey(kKeyBufferSize);
  c->GetKeyValues(before.data(), nameKey.data());
  c->DeleteKey(nameKey.data());
  c->SelectIndexPos(0);
  c->FlushBuffers(true, false, true, true, false);
  std::vector<uint8_t> edit(before);
  ASSERT_EQ(c->GetCurrentRecord(edit.data(), true), 0);
  std::vector<uint8_t> changed = Record(*c, {1, "Z", "zeta", 2, "new words"});
  EXPECT_EQ(ErrorCode([&] { c->ModifyRecord(changed.data(), true, true, false); }), 8965);
  c->CancelRecord();
  c->FlushBuffers(true, false, true, true, false);
  TDataCursor::Free(c);
  c = Open("items");
  // The record, its ByCode key and its words are those from before the modify.
  auto byCode = Walk(*c, 1);
  ASSERT_EQ(byCode.size(), 2u);
  EXPECT_EQ(TextOf(*c, byCode[0], kCode), "A");
  EXPECT_EQ(std::memcmp(byCode[0].data() + kRecordHeaderSize, before.data() + kRecordHeaderSize,
                        c->GetRecordSize() - kRecordHeaderSize),
            0);
  EXPECT_TRUE(HasWord(*c, "OLD", 1));
  EXPECT_FALSE(HasWord(*c, "NEW", 1));
  EXPECT_EQ(Walk(*c, 2).size(), 1u);
  EXPECT_EQ(Walk(*c, 0).size(), 2u);
  TDataCursor::Free(c);
}

TEST_F(WriteTest, AnErrorCallbackAnswerOfOneAbortsSilently) {
  Create("items");
  TDataCursor* c = Open("items");
  Append(*c, {0, "A", "", 1, ""});
  TRetry retry{0, 1};
  Engine().SetErrorCallback(&retry, &TRetry::Callback);
  std::vector<uint8_t> b = Record(*c, {0, "A", "", 1, ""});
  EXPECT_THROW(c->AppendRecord(b.data(), true, true, false, false, false), rtl::EAbort);
  EXPECT_EQ(retry.Calls, 1);
  CheckIndexes(*c, 1);
  TDataCursor::Free(c);
}

TEST_F(WriteTest, AFailedRoundInAnExclusiveTableKeepsEarlierCachedRecords) {
  Create("items", 0, 1024);
  TDataCursor* c = Open("items", true);
  int stored = 0;
  FailIndexGrowth() = 0;
  for (int i = 0; i < 5; ++i, ++stored) Append(*c, {0, "E" + std::to_string(i), "x", 1, ""});
  FailIndexGrowth() = 1;
  bool failed = false;
  for (int i = 5; i < 400 && !failed; ++i) {
    try {
      Append(*c, {0, "E" + std::to_string(i), "x", 1, ""});
      ++stored;
    } catch (const rtl::EDatabaseError&) {
      failed = true;
    }
  }
  ASSERT_TRUE(failed);
  FailIndexGrowth() = 0;
  CheckIndexes(*c, static_cast<size_t>(stored));
  CheckTrees(*c);
  c->FlushBuffers(true, false, true, true, false);
  TDataCursor::Free(c);
  c = Open("items");
  CheckIndexes(*c, static_cast<size_t>(stored));
  TDataCursor::Free(c);
}

// One cursor appends, fails an append, and between appends replaces an index by one on another field
// and of another kind at the same position: each append builds, checks and orders its keys by the
// definitions standing at that append, also when the cursor stands on the replaced index.
TEST_F(WriteTest, AppendsFollowIndexesReplacedBetweenThemOnTheSameCursor) {
  Create("items");
  TDataCursor* c = Open("items", true);
  Append(*c, {0, "A1", "same", 10, ""});
  Append(*c, {0, "B2", "same", 20, ""});
  EXPECT_EQ(ErrorCode([&] { Append(*c, {0, "A1", "other", 30, ""}); }), 9729);

  // "ByName" (non-unique, text) gives way to a unique integer index at position 2.
  c->DeleteIndex("ByName");
  c->AddSecondaryIndex(Index("ByQty", {4}, true, false), false, false, false);
  ASSERT_EQ(c->GetIndexCount(), 2);
  ASSERT_EQ(c->GetDataTable()->GetIndexDefinition(2)->IndexName, "ByQty");
  c->SetIndexPos(2);
  Append(*c, {0, "C3", "same", 5, ""});
  EXPECT_EQ(IntOf(*c, c->GetCurrentRecord(), kQty), 5);
  EXPECT_EQ(ErrorCode([&] { Append(*c, {0, "D4", "x", 20, ""}); }), 9729);
  Append(*c, {0, "D4", "x", 15, ""});
  auto byQty = Walk(*c, 2);
  std::vector<int32_t> quantities;
  for (const auto& r : byQty) quantities.push_back(IntOf(*c, r, kQty));
  EXPECT_EQ(quantities, (std::vector<int32_t>{5, 10, 15, 20}));
  CheckIndexes(*c, 4);

  // And back to a non-unique text index: equal quantities are accepted again.
  c->SetIndexPos(2);
  c->DeleteIndex("ByQty");
  c->AddSecondaryIndex(Index("ByName", {3}, false, true), false, false, false);
  Append(*c, {0, "E5", "Alpha", 20, ""});
  Append(*c, {0, "F6", "alpha", 20, ""});
  auto byName = Walk(*c, 2);
  std::vector<std::string> names;
  for (const auto& r : byName) {
    std::string n = TextOf(*c, r, kName);
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    names.push_back(n);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "alpha", "same", "same", "same", "x"}));
  CheckIndexes(*c, 6);
  CheckTrees(*c);
  TDataCursor::Free(c);
  c = Open("items");
  CheckIndexes(*c, 6);
  TDataCursor::Free(c);
}

TEST_F(WriteTest, AFailedRoundInATransactionKeepsTheTransactionsEarlierRecords) {
  Create("items", 0, 1024);
  TDataCursor* c = Open("items");
  Append(*c, {0, "BEFORE", "x", 1, ""});
  Directory->StartTransaction(false, nullptr);
  int stored = 1;
  for (int i = 0; i < 5; ++i, ++stored) Append(*c, {0, "T" + std::to_string(i), "x", 1, ""});
  FailIndexGrowth() = 1;
  bool failed = false;
  for (int i = 5; i < 400 && !failed; ++i) {
    try {
      Append(*c, {0, "T" + std::to_string(i), "x", 1, ""});
      ++stored;
    } catch (const rtl::EDatabaseError&) {
      failed = true;
    }
  }
  ASSERT_TRUE(failed);
  FailIndexGrowth() = 0;
  CheckIndexes(*c, static_cast<size_t>(stored));
  CheckTrees(*c);
  Directory->CommitTransaction(false, true, false);
  TDataCursor::Free(c);
  c = Open("items");
  CheckIndexes(*c, static_cast<size_t>(stored));
  TDataCursor::Free(c);
}

// The triggers' codes and record numbers around each write, and the old image they are handed.
struct TTriggerLog {
  std::vector<std::pair<int, int32_t>> Calls;
  static bool Callback(void* clientData, uint8_t triggerType, IEngineSession*, TDataDirectory*, TDataCursor*,
                       int32_t recordNumber, char*, char*) {
    static_cast<TTriggerLog*>(clientData)->Calls.emplace_back(triggerType, recordNumber);
    return true;
  }
};

TEST_F(WriteTest, TriggersRunBeforeAndAfterEachWrite) {
  Create("items");
  TDataCursor* c = Open("items");
  TTriggerLog log;
  Engine().SetTriggerCallback(&log, &TTriggerLog::Callback);
  Append(*c, {0, "A", "", 1, ""});
  std::vector<uint8_t> edit(c->GetCurrentRecord());
  ASSERT_EQ(c->GetCurrentRecord(edit.data(), true), 0);
  std::vector<uint8_t> changed = Record(*c, {1, "B", "", 2, ""});
  c->ModifyRecord(changed.data(), true, true, false);
  std::vector<uint8_t> current(c->GetCurrentRecord());
  c->DeleteRecord(current.data(), true);
  Engine().SetTriggerCallback(nullptr, nullptr);
  const std::vector<std::pair<int, int32_t>> expected = {{0, -1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}};
  EXPECT_EQ(log.Calls, expected);
  // Suppressed triggers are not run.
  Engine().SetTriggerCallback(&log, &TTriggerLog::Callback);
  c->SetSuppressTriggers(true);
  Append(*c, {0, "C", "", 1, ""});
  Engine().SetTriggerCallback(nullptr, nullptr);
  EXPECT_EQ(log.Calls.size(), expected.size());
  TDataCursor::Free(c);
}

// ---- Writes after moves that read no record ----

// Moves that leave the cursor on the second record of three without reading it; the cursor has read
// the first record just before.
struct TBareMove {
  const char* Name;
  uint8_t Order;
  std::function<void(TDataCursor&)> Move;
};

std::vector<TBareMove> BareMoves() {
  return {{"SkipRecords in index order", 0, [](TDataCursor& c) { c.SkipRecords(1); }},
          {"SkipRecords in physical order", kPhysicalOrderPos, [](TDataCursor& c) { c.SkipRecords(1); }},
          {"positioning by physical record number", kPhysicalOrderPos, [](TDataCursor& c) { c.SetToPhysicalRecord(2); }}};
}

// The first record of an order read; the cursor stays on it.
std::vector<uint8_t> ReadFirst(TDataCursor& c, uint8_t order) {
  c.SetIndexPos(order);
  c.SetToBegin();
  std::vector<uint8_t> record(c.GetRecordSize());
  EXPECT_EQ(c.GetNextRecord(record.data()), 0);
  return record;
}

// An edit begun after such a move edits the record moved to: that record is handed out, locked and
// written, with its own keys replaced, and no lock stays behind.
TEST_F(WriteTest, AnEditAfterAMoveThatReadNoRecordTakesTheRecordMovedTo) {
  for (const TBareMove& move : BareMoves()) {
    SCOPED_TRACE(move.Name);
    Create("moves");
    TDataCursor* c = Open("moves");
    for (const char* code : {"A", "B", "C"}) Append(*c, {0, code, code, 1, ""});
    ReadFirst(*c, move.Order);
    move.Move(*c);
    std::vector<uint8_t> edit(c->GetRecordSize());
    ASSERT_EQ(c->GetCurrentRecord(edit.data(), false), 0);
    EXPECT_EQ(TextOf(*c, edit, kCode), "B");
    ASSERT_EQ(c->GetCurrentRecord(edit.data(), true), 0);
    EXPECT_TRUE(c->GetDataTable()->RecordIsLocked(2));
    EXPECT_FALSE(c->GetDataTable()->RecordIsLocked(1));
    const TFieldDefinition* code = c->GetFieldDefinitionByPos(kCode);
    std::memcpy(edit.data() + code->Offset + 1, "B2", 3);
    c->ModifyRecord(edit.data(), true, true, false);
    for (int32_t n = 1; n <= 3; ++n) EXPECT_FALSE(c->GetDataTable()->RecordIsLocked(n)) << n;
    std::vector<std::string> codes;
    for (const auto& r : CheckIndexes(*c, 3)) codes.push_back(TextOf(*c, r, kCode));
    EXPECT_EQ(codes, (std::vector<std::string>{"A", "B2", "C"}));
    CheckTrees(*c);
    TDataCursor::Free(c);
    Directory->DeleteDataTable("moves");
  }
}

// A modify or delete after such a move, with the record read before it, is refused (8708) and
// changes nothing, exclusive cursors included, which compare no hashes; a cancel releases the lock
// the edit took.
TEST_F(WriteTest, AWriteAfterAMoveThatReadNoRecordIsRefusedAndChangesNothing) {
  for (bool exclusive : {false, true}) {
    for (bool modify : {true, false}) {
      for (const TBareMove& move : BareMoves()) {
        SCOPED_TRACE(std::string(move.Name) + (exclusive ? ", exclusive" : ", shared") +
                     (modify ? ", modify" : ", delete"));
        Create("moves");
        TDataCursor* c = Open("moves", exclusive);
        for (const char* code : {"A", "B", "C"}) Append(*c, {0, code, code, 1, ""});
        const auto before = Walk(*c, kPhysicalOrderPos);
        std::vector<uint8_t> first = ReadFirst(*c, move.Order);
        if (modify) {
          ASSERT_EQ(c->GetCurrentRecord(first.data(), true), 0);
        }
        move.Move(*c);
        if (modify) {
          const TFieldDefinition* name = c->GetFieldDefinitionByPos(kName);
          std::memcpy(first.data() + name->Offset + 1, "changed", 8);
          EXPECT_EQ(ErrorCode([&] { c->ModifyRecord(first.data(), true, true, false); }), 8708);
          c->CancelRecord();
        } else {
          EXPECT_EQ(ErrorCode([&] { c->DeleteRecord(first.data(), true); }), 8708);
        }
        for (int32_t n = 1; n <= 3; ++n) EXPECT_FALSE(c->GetDataTable()->RecordIsLocked(n)) << n;
        EXPECT_EQ(Walk(*c, kPhysicalOrderPos), before);
        CheckIndexes(*c, 3);
        CheckTrees(*c);
        TDataCursor::Free(c);
        Directory->DeleteDataTable("moves");
      }
    }
  }
}

// ---- Locking protocols ----

TEST_F(WriteTest, OptimisticModifyAfterAnotherCursorChangedTheRecordFailsAndKeepsTheEdit) {
  Create("items");
  Session->SetLockProtocol(lpOptimistic);
  TDataCursor* a = Open("items");
  TDataCursor* b = Open("items");
  Append(*a, {0, "A", "first", 1, ""});
  std::vector<uint8_t> key = Record(*a, {1, "", "", 0, ""});
  ASSERT_TRUE(a->Find(false, key.data(), 0, false, 0, nullptr));
  ASSERT_TRUE(b->Find(false, key.data(), 0, false, 0, nullptr));
  std::vector<uint8_t> editA(a->GetCurrentRecord()), editB(b->GetCurrentRecord());
  ASSERT_EQ(a->GetCurrentRecord(editA.data(), true), 0);
  ASSERT_EQ(b->GetCurrentRecord(editB.data(), true), 0);
  std::vector<uint8_t> byB = Record(*b, {1, "A", "by b", 2, ""});
  b->ModifyRecord(byB.data(), true, true, false);
  std::vector<uint8_t> byA = Record(*a, {1, "A", "by a", 3, ""});
  EXPECT_EQ(ErrorCode([&] { a->ModifyRecord(byA.data(), true, true, false); }), 8708);
  // The edit stays open: its old image is kept for a cancel or another post.
  EXPECT_EQ(a->GetLastRecord(), editA);
  a->CancelRecord();
  EXPECT_EQ(TextOf(*a, Walk(*a, 0).front(), kName), "by b");
  TDataCursor::Free(a);
  TDataCursor::Free(b);
}

TEST_F(WriteTest, PessimisticEditLocksTheRecordForOtherEditors) {
  Create("items");
  TDataCursor* a = Open("items");
  TDataCursor* b = Open("items");
  Append(*a, {0, "A", "first", 1, ""});
  std::vector<uint8_t> key = Record(*a, {1, "", "", 0, ""});
  ASSERT_TRUE(a->Find(false, key.data(), 0, false, 0, nullptr));
  ASSERT_TRUE(b->Find(false, key.data(), 0, false, 0, nullptr));
  std::vector<uint8_t> editA(a->GetCurrentRecord()), editB(b->GetCurrentRecord());
  ASSERT_EQ(a->GetCurrentRecord(editA.data(), true), 0);
  EXPECT_TRUE(a->RecordIsLocked());
  try {
    b->GetCurrentRecord(editB.data(), true);
    ADD_FAILURE() << "a second editor got the record";
  } catch (const ETRELSAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 10258);
    EXPECT_NE(std::string(e.what()).find("Cannot lock record in the table '"), std::string::npos) << e.what();
  }
  std::vector<uint8_t> changed = Record(*a, {1, "A", "by a", 2, ""});
  a->ModifyRecord(changed.data(), true, true, false);
  EXPECT_FALSE(a->RecordIsLocked());
  // Now the record is free, but B's copy is stale.
  EXPECT_EQ(ErrorCode([&] { b->GetCurrentRecord(editB.data(), true); }), 8708);
  TDataCursor::Free(a);
  TDataCursor::Free(b);
}

TEST_F(WriteTest, PessimisticEditInAnotherProcessGetsTheLockErrorAfterItsRetries) {
  Create("items");
  {
    TDataCursor* a = Open("items");
    Append(*a, {0, "A", "first", 1, ""});
    TDataCursor::Free(a);
  }
  coretest::TPartner partner([this](coretest::TPartner& self) {
    TDataCursor* b = Open("items");
    std::vector<uint8_t> key = Record(*b, {1, "", "", 0, ""});
    if (!b->Find(false, key.data(), 0, false, 0, nullptr)) return 3;
    std::vector<uint8_t> edit(b->GetCurrentRecord());
    if (b->GetCurrentRecord(edit.data(), true) != 0) return 4;
    self.Signal();
    if (!self.Wait()) return 5;
    b->CancelRecord();
    TDataCursor::Free(b);
    self.Signal();
    return 0;
  });
  ASSERT_TRUE(partner.Wait());
  Session->SetLockRetries(3);
  Session->SetLockWait(1);
  TDataCursor* a = Open("items");
  std::vector<uint8_t> key = Record(*a, {1, "", "", 0, ""});
  ASSERT_TRUE(a->Find(false, key.data(), 0, false, 0, nullptr));
  std::vector<uint8_t> edit(a->GetCurrentRecord());
  EXPECT_EQ(ErrorCode([&] { a->GetCurrentRecord(edit.data(), true); }), 10258);
  partner.Signal();
  ASSERT_TRUE(partner.Wait());
  EXPECT_EQ(a->GetCurrentRecord(edit.data(), true), 0);
  a->CancelRecord();
  TDataCursor::Free(a);
  EXPECT_EQ(partner.Join(), 0);
}

// ---- Processes ----

// Each process has its own engine, made after the fork, so that the two hold their own lock file
// and table files and their locks exclude each other.
TEST(WriteProcesses, TwoProcessesAppendingAtOnceStoreEveryRecordOnce) {
  testsupport::TempDir temp;
  constexpr int kEach = 150;
  {
    TOwnEngine engine(temp.Path().string());
    CreateItems(engine.Directory, "items");
  }
  auto appendAll = [&](const std::string& prefix) {
    TOwnEngine engine(temp.Path().string());
    TDataCursor* c = OpenTable(engine.Directory, "items");
    for (int i = 0; i < kEach; ++i) {
      std::vector<uint8_t> b = WriteTest::Record(*c, {0, prefix + std::to_string(i), prefix, i % 1000, ""});
      c->AppendRecord(b.data(), true, true, false, false, false);
    }
    TDataCursor::Free(c);
  };
  coretest::TPartner partner([&](coretest::TPartner& self) {
    if (!self.Wait()) return 3;
    appendAll("B");
    return 0;
  });
  partner.Signal();
  appendAll("A");
  EXPECT_EQ(partner.Join(), 0);
  TOwnEngine engine(temp.Path().string());
  TDataCursor* c = OpenTable(engine.Directory, "items");
  auto records = WriteTest::CheckIndexes(*c, 2 * kEach);
  std::set<int32_t> ids;
  for (const auto& r : records) ids.insert(WriteTest::IntOf(*c, r, kID));
  EXPECT_EQ(ids.size(), static_cast<size_t>(2 * kEach));
  EXPECT_EQ(*ids.rbegin(), 2 * kEach);
  TDataCursor::Free(c);
}

// A process killed at a random moment while it appends: every record whose append returned (and
// so was flushed) is there afterwards, and the table opens and walks.
TEST_F(WriteTest, AKilledAppenderLosesNoFlushedRecord) {
  std::mt19937 random(20261212);
  for (int round = 0; round < 3; ++round) {
    const std::string name = "killed" + std::to_string(round);
    Create(name);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipeFds[0]);
      TDataCursor* c = Open(name);
      for (int i = 0; i < 100000; ++i) {
        Append(*c, {0, "K" + std::to_string(i), "n", 1, "word"});
        // Reports each record once its append returned.
        if (::write(pipeFds[1], &i, sizeof i) != sizeof i) ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    const int target = 5 + static_cast<int>(random() % 200);
    int last = -1, value = 0;
    while (last < target && ::read(pipeFds[0], &value, sizeof value) == sizeof value) last = value;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    while (::read(pipeFds[0], &value, sizeof value) == sizeof value) last = value;
    ::close(pipeFds[0]);
    ASSERT_GE(last, target);
    TDataCursor* c = Open(name);
    const int64_t count = c->GetDataTable()->GetRecordCount();
    EXPECT_GE(count, last + 1);
    EXPECT_LE(count, last + 2);  // at most the record being appended when the kill came
    std::set<std::string> codes;
    for (const auto& r : Walk(*c, kPhysicalOrderPos)) codes.insert(TextOf(*c, r, kCode));
    for (int i = 0; i <= last; ++i) EXPECT_EQ(codes.count("K" + std::to_string(i)), 1u) << i;
    // The index file is written before the data file: a kill between the two leaves a key of a
    // record that is not there, which a reader reports as a damaged index, never silently.
    bool damaged = false;
    for (int p = 0; p <= c->GetIndexCount() && !damaged; ++p) {
      try {
        const size_t n = Walk(*c, static_cast<uint8_t>(p)).size();
        EXPECT_EQ(n, static_cast<size_t>(count)) << "index " << p;
      } catch (const ETRELSAEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), 8965);
        damaged = true;
      }
    }
    TDataCursor::Free(c);
  }
}

}  // namespace
