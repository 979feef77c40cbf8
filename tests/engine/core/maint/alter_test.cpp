// Changing a table's structure: definitions only, an index rebuild in place, or a full copy, with
// lost data reported through the data-lost callback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/engine/core/maint/maint_fixture.h"

namespace mainttest {
namespace {

// What the data-lost callback was told, and how it answers: Stop on call StopAt, StopAsking on
// call StopAskingAt (counting from 1; 0 never).
struct TLost {
  // Every call's cause and context, in call order; the entry is added before the answer is chosen,
  // so the call that stops is counted too.
  std::vector<std::pair<uint8_t, std::string>> Calls;
  int StopAt = 0;
  int StopAskingAt = 0;
  static void Callback(void* data, uint8_t cause, const std::string& context, bool& cont, bool& stopAsking) {
    auto* lost = static_cast<TLost*>(data);
    lost->Calls.emplace_back(cause, context);
    const int n = static_cast<int>(lost->Calls.size());
    // cont and stopAsking are only ever set here, never reset, so on any other call the engine's
    // own values go back unchanged.
    if (n == lost->StopAt) cont = false;
    if (n == lost->StopAskingAt) stopAsking = true;
  }
};

class AlterTest : public MaintTest {
 public:
  // A default TChange restates the people table's own definition (its fields, two indexes), so
  // each test edits only what it alters; LastAutoIncID -1 is what the first alter in
  // TheLastAutoIncrementValueIsKeptOrRaised passes to keep the table's value.
  struct TChange {
    std::vector<TFieldDefinition> Fields = MaintTest::PeopleFields();
    uint8_t IndexCount = 2;
    std::array<TIndexDefinition, kIndexPositions> Indexes = MaintTest::PeopleIndexes();
    bool SuppressBackups = false;
    int32_t LastAutoIncID = -1;
    TLost* Lost = nullptr;
    TDataDirectory* Directory = nullptr;
  };

  // The cursor is exclusive because AlterTable refuses a non-exclusive one (see
  // PreconditionsAndInvalidDefinitions); it is never opened, since an open cursor is refused as
  // well.
  void Alter(const std::string& name, const TChange& change) {
    TDataCursor* c = TDataCursor::Create(change.Directory ? change.Directory : Directory);
    c->SetTableName(name);
    c->SetExclusive(true);
    if (change.Lost != nullptr) c->SetDataLostCallback(change.Lost, &TLost::Callback);
    // Frees the cursor when Alter leaves, including when AlterTable throws its error.
    struct TFree {
      TDataCursor* C;
      ~TFree() { TDataCursor::Free(C); }
    } free{c};
    // Only the fields, index count, indexes, backup suppression and last auto-increment value
    // vary; the other arguments are the same for every test.
    c->AlterTable(0, 1, 2, false, "", "people", kPageSize, kBlockSize, change.LastAutoIncID, nullptr, TCharSet(),
                  TCharSet(), change.SuppressBackups, false, false, change.Fields, change.IndexCount, change.Indexes);
  }

  // True if any one of the three backup files exists, so a false result means none was left.
  bool HasBackups(const std::string& name) const {
    for (const char* extension : {".dbk", ".ibk", ".bbk"})
      if (std::filesystem::exists(Path(name, extension))) return true;
    return false;
  }
  // The records' bytes of the data file (after the header and definitions).
  std::vector<uint8_t> RecordBytes(const std::string& name) {
    const std::vector<uint8_t> bytes = ReadBytes(Path(name, ".dat"));
    // The offset assumes the people table's field count, so it only holds while the count is
    // unchanged; it is used only in the rename test. With six fields it is 512 + 768 * 6 = 5120.
    const size_t start = 512 + 768 * PeopleFields().size();
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
  }
};

TEST_F(AlterTest, RenamingAFieldRewritesOnlyDefinitions) {
  CreatePeople("people");
  Fill("people", 10);
  const std::vector<uint8_t> records = RecordBytes("people");
  TChange change;
  change.Fields[2].FieldName = "FullName";
  Alter("people", change);
  // Identical record bytes show the records were not copied or rewritten, only the definitions.
  EXPECT_EQ(RecordBytes("people"), records);
  EXPECT_FALSE(HasBackups("people"));
  TDataCursor* c = Open("people");
  EXPECT_EQ(c->GetFieldDefinition(fName)->FieldName, "FullName");
  TDataCursor::Free(c);
  // The altered table must still pass Repair.
  EXPECT_TRUE(Repair("people", true).Result);
}

TEST_F(AlterTest, WideningAFieldCopiesEveryRecordAndKeepsTheOldFilesAsBackups) {
  CreatePeople("people");
  Fill("people", 30);
  const std::map<std::string, TRow> before = Snapshot("people");
  TChange change;
  change.Fields[2].Length = 60;
  Alter("people", change);
  // A full copy keeps every row's values.
  EXPECT_EQ(Snapshot("people"), before);
  for (const char* extension : {".dbk", ".ibk", ".bbk"}) EXPECT_TRUE(std::filesystem::exists(Path("people", extension)));
  TDataCursor* c = Open("people");
  EXPECT_EQ(c->GetFieldDefinition(fName)->Length, 60);
  // The copy keeps record IDs: the last is still 30 after copying 30 rows.
  EXPECT_EQ(c->GetLastRecordID(), 30);
  TDataCursor::Free(c);
  CheckTrees("people");
  EXPECT_TRUE(Repair("people", true).Result);
}

// Text that does not fit is lost data: Continue keeps it cut; a number beyond the new range leaves
// the field at its default.
TEST_F(AlterTest, ValuesThatDoNotFitAreReportedAsConversions) {
  CreatePeople("people");
  TDataCursor* c = Open("people");
  // Odd rows fit the new definitions; even rows get a 28-character name and a Qty of 70002 or
  // 70004, past the 16-bit range.
  for (int i = 1; i <= 4; ++i) {
    TRow row = RowFor(i);
    row.Name = i % 2 ? "short" : "a name far longer than eight";
    row.Qty = i % 2 ? 100 : 70000 + i;
    AppendRow(*c, row);
  }
  TDataCursor::Free(c);
  TLost lost;
  TChange change;
  change.Lost = &lost;
  change.Fields[2].Length = 8;
  change.Fields[3].DataType = ftSmallInt;
  change.Fields[3].Default = "7";
  Alter("people", change);
  // Two rows (2 and 4) each lose data in two fields, Name before Qty, giving four calls; no
  // callback answer stops the copy.
  const std::vector<std::pair<uint8_t, std::string>> expected = {
      {dlFieldConversion, "Name"}, {dlFieldConversion, "Qty"}, {dlFieldConversion, "Name"}, {dlFieldConversion, "Qty"}};
  EXPECT_EQ(lost.Calls, expected);
  c = Open("people");
  // Zeroed again for each row so a shorter value read after a longer one still ends in a zero
  // byte.
  std::vector<uint8_t> value(16, 0);
  bool blank = true;
  int n = 0;
  for (const std::vector<uint8_t>& r : writetest::WriteTest::Walk(*c, 0)) {
    ++n;
    value.assign(16, 0);
    c->GetField(fName, r.data(), value.data(), blank);
    // A cut name keeps its first 8 characters: "a name far longer..." becomes "a name f".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.data())), n % 2 ? "short" : "a name f");
    c->GetField(fQty, r.data(), value.data(), blank);
    // The out-of-range Qty becomes the new default, 7; row n is taken as row i, so odd rows keep
    // 100.
    EXPECT_EQ(static_cast<int16_t>(DecodeFixed16(value.data())), n % 2 ? 100 : 7);
  }
  EXPECT_EQ(n, 4);
  TDataCursor::Free(c);
}

TEST_F(AlterTest, DroppingAFieldAsksPerRecordUntilStopAsking) {
  CreatePeople("people");
  Fill("people", 8);
  const std::map<std::string, TRow> before = Snapshot("people");
  TLost lost;
  // Every one of the 8 records loses its Qty, but after the third call the callback is not asked
  // again and the copy goes on.
  lost.StopAskingAt = 3;
  TChange change;
  change.Lost = &lost;
  change.Fields.erase(change.Fields.begin() + 3);  // Qty
  Alter("people", change);
  EXPECT_EQ(lost.Calls.size(), 3u);
  for (const auto& call : lost.Calls) EXPECT_EQ(call, std::make_pair(uint8_t{dlFieldDeletion}, std::string("Qty")));
  TDataCursor* c = Open("people");
  // Six fields less Qty leave five; Memo moves from position 5 to 4 and its FieldNum follows.
  ASSERT_EQ(c->GetFieldCount(), 5);
  EXPECT_EQ(c->GetFieldDefinition(4)->FieldName, "Memo");
  EXPECT_EQ(c->GetFieldDefinition(4)->FieldNum, 4);
  // The memos moved with their field.
  for (const std::vector<uint8_t>& r : writetest::WriteTest::Walk(*c, 1)) {
    std::vector<uint8_t> code(16, 0);
    bool blank = true;
    c->GetField(fCode, r.data(), code.data(), blank);
    // The record's Code is the key into the rows captured before the alter.
    const TRow& old = before.at(reinterpret_cast<const char*>(code.data()));
    // A zero byte at the memo's offset is taken as no memo and compared with an empty string.
    EXPECT_EQ(r[c->GetFieldDefinition(4)->Offset] != 0 ? writetest::WriteTest::ReadBlob(*c, r, 4) : std::string(),
              old.Memo);
  }
  TDataCursor::Free(c);
  CheckTrees("people");
  EXPECT_TRUE(Repair("people", true).Result);
}

TEST_F(AlterTest, AStopDuringTheCopyLeavesTheOldTableAndNoBackups) {
  CreatePeople("people");
  Fill("people", 8);
  const auto files = TableFiles("people");
  TLost lost;
  // Stop on the second per-record call aborts the copy midway.
  lost.StopAt = 2;
  TChange change;
  change.Lost = &lost;
  change.Fields.erase(change.Fields.begin() + 3);
  Alter("people", change);
  EXPECT_EQ(lost.Calls.size(), 2u);
  // Every file of the table keeps its old bytes.
  EXPECT_EQ(TableFiles("people"), files);
  EXPECT_FALSE(HasBackups("people"));
  size_t tables = 0;
  // Counting .dat files in the directory shows the new, unfinished table was removed.
  for (const auto& entry : std::filesystem::directory_iterator(Temp.Path()))
    tables += entry.path().extension() == ".dat" ? 1 : 0;
  EXPECT_EQ(tables, 1u) << "the new table is gone";
}

TEST_F(AlterTest, AUniqueIndexOverDuplicatesRemovesThemWhenContinued) {
  CreatePeople("people");
  TDataCursor* c = Open("people");
  for (int i = 1; i <= 12; ++i) {
    TRow row = RowFor(i);
    // Qty runs 1,2,3,4,0,1,2,3,4,0,1,2: five distinct values and seven duplicates.
    row.Qty = i % 5;
    AppendRow(*c, row);
  }
  TDataCursor::Free(c);
  TChange change;
  change.IndexCount = 3;
  change.Indexes[3] = writetest::Index("ByQty", {fQty}, true, false);
  // Stopped: the old index file comes back and no record leaves.
  TLost stop;
  // The first key violation stops the rebuild.
  stop.StopAt = 1;
  change.Lost = &stop;
  const auto files = TableFiles("people");
  Alter("people", change);
  EXPECT_EQ(stop.Calls, (std::vector<std::pair<uint8_t, std::string>>{{dlKeyViolation, "ByQty"}}));
  EXPECT_EQ(Snapshot("people").size(), 12u);
  c = Open("people");
  // The unique index was not added.
  EXPECT_EQ(c->GetIndexCount(), 2);
  TDataCursor::Free(c);
  EXPECT_TRUE(Repair("people", true).Result);

  TLost go;
  change.Lost = &go;
  Alter("people", change);
  // One call per duplicate: 12 records, 5 distinct values, 7 calls.
  EXPECT_EQ(go.Calls.size(), 7u);
  EXPECT_TRUE(std::filesystem::exists(Path("people", ".ibk"))) << "the index file's backup is kept";
  // The data file has no backup even though records left it.
  EXPECT_FALSE(std::filesystem::exists(Path("people", ".dbk")));
  const std::map<std::string, TRow> rows = Snapshot("people");
  ASSERT_EQ(rows.size(), 5u);
  // RowFor(1) to RowFor(5) carry Qty 1,2,3,4,0, the first record of each value.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(rows.count(RowFor(i).Code), 1u) << "the first record of each value stays";
  CheckTrees("people");
  EXPECT_TRUE(Repair("people", true).Result);
}

TEST_F(AlterTest, TheLastAutoIncrementValueIsKeptOrRaised) {
  CreatePeople("people");
  Fill("people", 5);
  TChange change;
  change.Fields[2].Length = 40;
  // LastAutoIncID -1 keeps the table's value, 5 after five filled rows.
  Alter("people", change);
  TDataCursor* c = Open("people");
  EXPECT_EQ(c->GetLastAutoIncID(), 5);
  TDataCursor::Free(c);
  change.Fields[2].Length = 50;
  change.LastAutoIncID = 100;
  change.SuppressBackups = true;
  // The .dbk left by the first alter is removed so its absence afterwards shows SuppressBackups
  // took effect.
  std::filesystem::remove(Path("people", ".dbk"));
  Alter("people", change);
  EXPECT_FALSE(std::filesystem::exists(Path("people", ".dbk")));
  c = Open("people");
  EXPECT_EQ(c->GetLastAutoIncID(), 100);
  AppendRow(*c, RowFor(6));
  TDataCursor::Free(c);
  // The next auto-increment value follows the raised one: 100 + 1.
  EXPECT_EQ(Snapshot("people").at(RowFor(6).Code).ID, 101);
}

TEST_F(AlterTest, ARebuildInAPrivateDirectoryOnAnotherFileSystem) {
  char pattern[] = "/dev/shm/orvex-alter-XXXXXX";
  // mkdtemp replaces the six X's and creates the directory; if it cannot, the test is skipped.
  if (::mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const std::string privateDir = pattern;
  // Removes the private directory when the test ends, also after a skip or a failed assertion.
  struct TRemove {
    std::string P;
    ~TRemove() {
      std::error_code error;
      std::filesystem::remove_all(P, error);
    }
  } remove{privateDir};
  struct stat a {}, b {};
  // Equal st_dev means both directories are on one file system, so the cross-device case would not
  // be exercised.
  if (::stat(privateDir.c_str(), &a) != 0 || ::stat(Temp.Path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system";
  Session->SetPrivateDirectory(privateDir);
  CreatePeople("people");
  Fill("people", 10);
  const std::map<std::string, TRow> before = Snapshot("people");
  TChange change;
  // A longer Code forces the full copy, which goes through the private directory.
  change.Fields[1].Length = 12;
  Alter("people", change);
  EXPECT_EQ(Snapshot("people"), before);
  for (const auto& entry : std::filesystem::directory_iterator(privateDir))
    EXPECT_EQ(entry.path().filename(), "trelsa.lck") << "only the directory's lock file stays there";
  EXPECT_TRUE(Repair("people", true).Result);
}

TEST_F(AlterTest, PreconditionsAndInvalidDefinitions) {
  CreatePeople("people");
  TDataCursor* c = Open("people", true);
  auto alter = [&](TDataCursor* cursor, std::vector<TFieldDefinition> fields) {
    cursor->AlterTable(0, 1, 2, false, "", "", kPageSize, kBlockSize, -1, nullptr, TCharSet(), TCharSet(), false,
                       false, false, std::move(fields), 2, PeopleIndexes());
  };
  // A cursor that has the table open cannot alter it.
  EXPECT_EQ(writetest::ErrorCode([&] { alter(c, PeopleFields()); }), TRELSA_TABLEOPEN);
  TDataCursor::Free(c);
  // Each following check fixes the previous cause, so each error comes from one precondition
  // alone.
  c = TDataCursor::Create(Directory);
  c->SetTableName("people");
  EXPECT_EQ(writetest::ErrorCode([&] { alter(c, PeopleFields()); }), TRELSA_NEEDEXCLACCESS);
  c->SetExclusive(true);
  c->SetReadOnly(true);
  EXPECT_EQ(writetest::ErrorCode([&] { alter(c, PeopleFields()); }), TRELSA_OSEACCES);
  c->SetReadOnly(false);
  // An index naming a field that is gone.
  std::vector<TFieldDefinition> fields = PeopleFields();
  // Dropping Name while the indexes still use it gives an invalid index description.
  fields.erase(fields.begin() + 2);
  EXPECT_EQ(writetest::ErrorCode([&] { alter(c, fields); }), TRELSA_INVALIDIDXDESC);
  TDataCursor::Free(c);
}

}  // namespace
}  // namespace mainttest
