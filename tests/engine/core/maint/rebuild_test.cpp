// Optimizing, copying and emptying tables.
#include <gtest/gtest.h>

#include <set>

#include "engine/core/expr/exprparser.h"
#include "engine/core/expr/exprverifier.h"
#include "tests/engine/core/expr_test_support.h"
#include "tests/engine/core/maint/maint_fixture.h"

namespace mainttest {
namespace {

// Adds to MaintTest the helpers these tests share: record identities read straight from the data
// file, the names a directory lists, and a cursor that is created but left unopened, which is the
// state OptimizeTable needs.
class RebuildTest : public MaintTest {
 public:
  // Record ID and hash of every record by its code, straight from the data file.
  std::map<std::string, std::pair<int32_t, std::vector<uint8_t>>> Identities(const std::string& name) {
    std::map<std::string, std::pair<int32_t, std::vector<uint8_t>>> ids;
    TDataCursor* c = Open(name);
    // Walks physical order and keys by code, so tables can be compared before and after slots
    // move. Bytes 9 to 24 of each raw record are its 16-byte hash, the range CalcRecordHash is
    // checked against in the computed-field test. Two records with one code would leave only the
    // later one in the map.
    for (const std::vector<uint8_t>& r : writetest::WriteTest::Walk(*c, kPhysicalOrderPos))
      ids[ReadRow(*c, r).Code] = {TDataCursor::GetRecordID(r.data()),
                                  std::vector<uint8_t>(r.begin() + 9, r.begin() + 25)};
    TDataCursor::Free(c);
    return ids;
  }
  // Copies the directory's TStringList into a vector so table lists can be compared with
  // EXPECT_EQ.
  std::vector<std::string> Names(TDataDirectory* directory) {
    rtl::TStringList list;
    directory->ListTableNames(list, false);
    std::vector<std::string> names;
    for (int i = 0; i < list.GetCount(); ++i) names.push_back(list[i]);
    return names;
  }
  // The cursor gets a table name and the exclusive flag but is never opened. OptimizeTable raises
  // TRELSA_TABLEOPEN on an open cursor and TRELSA_NEEDEXCLACCESS without exclusive access, as
  // OptimizeChecksItsCursor shows, so pass false to reach the second error.
  TDataCursor* Closed(const std::string& name, bool exclusive = true) {
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName(name);
    c->SetExclusive(exclusive);
    return c;
  }
};

TEST_F(RebuildTest, OptimizeWritesTheLiveRecordsInIndexOrderAndKeepsTheirIdentity) {
  CreatePeople("people");
  Fill("people", 40);
  // Four of the forty slots are deleted, leaving 36 live records for the optimize to report. Each
  // pass reopens the cursor, reads physical order until the physical record number equals the
  // slot, then deletes the record just read.
  for (int32_t slot : {3, 11, 12, 30}) {
    TDataCursor* c = Open("people");
    c->SetIndexPos(kPhysicalOrderPos);
    c->SetToBegin();
    std::vector<uint8_t> r(c->GetRecordSize());
    while (c->GetNextRecord(r.data()) == 0 && c->GetPhysicalRecordNumber() != slot) {
    }
    c->DeleteRecord(r.data(), true);
    TDataCursor::Free(c);
  }
  const std::map<std::string, TRow> before = Snapshot("people");
  const auto identities = Identities("people");
  TDataCursor* c = Closed("people");
  std::vector<uint16_t> progress;
  // The callback pushes each percentage into the vector passed as its data pointer; the test
  // checks only that some value came and that the last one is 100.
  c->SetProgressCallback(&progress, [](void* data, uint16_t percent) {
    static_cast<std::vector<uint16_t>*>(data)->push_back(percent);
  });
  // ByName sets the order the live records are written in. The second argument false keeps the old
  // files, which is why the .dbk, .ibk and .bbk files exist afterwards. The result is the live
  // count, 40 - 4 = 36.
  EXPECT_EQ(c->OptimizeTable("ByName", false, true), 36);
  EXPECT_FALSE(c->GetIsOpen());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  TDataCursor::Free(c);

  // The optimize may move records between slots but must not change any row, record ID or hash.
  EXPECT_EQ(Snapshot("people"), before);
  EXPECT_EQ(Identities("people"), identities);
  // No deleted slot is left, and the slots follow the index.
  c = Open("people");
  // Physical records used equals the live count, so no freed slot was carried over.
  EXPECT_EQ(c->GetPhysicalRecordsUsed(), 36);
  const auto physical = writetest::WriteTest::Walk(*c, kPhysicalOrderPos);
  // Position 2 is walked as the ByName order. Slot i holding the same bytes as the i-th record in
  // that order shows the data file was rewritten in index order.
  const auto byName = writetest::WriteTest::Walk(*c, 2);
  ASSERT_EQ(physical.size(), byName.size());
  for (size_t i = 0; i < physical.size(); ++i) EXPECT_EQ(physical[i], byName[i]) << "slot " << i + 1;
  TDataCursor::Free(c);
  CheckTrees("people");
  // Auto-increment values go on from where they were.
  c = Open("people");
  // IDs 1 to 40 were handed out before. Deleting slots and optimizing must not reset the counter,
  // so the appended row gets 41.
  AppendRow(*c, RowFor(99));
  TDataCursor::Free(c);
  EXPECT_EQ(Snapshot("people").at(RowFor(99).Code).ID, 41);
  for (const char* extension : {".dbk", ".ibk", ".bbk"}) EXPECT_TRUE(std::filesystem::exists(Path("people", extension)));
  // Only people is listed: backup files do not count as a table, and no working table is left
  // behind.
  EXPECT_EQ(Names(Directory), std::vector<std::string>{"people"});
  EXPECT_TRUE(Repair("people", true).Result);
}

// Optimize copies a table with a full-text index a run of blocks at a time, its BLOB chains block
// by block, and builds the full-text index from its sorted words: the same records, the same words
// each naming the same record, and searches finding the same records.
TEST_F(RebuildTest, OptimizeKeepsTheWordsOfAFullTextIndex) {
  CreatePeople("people");
  Fill("people", 90);
  {
    TDataCursor* c = Open("people");
    c->SetIndexPos(kPhysicalOrderPos);
    c->SetToBegin();
    std::vector<uint8_t> r(c->GetRecordSize());
    // Deletes every slot whose physical number is 3 modulo 7 (3, 10, ..., 87), which is 13 of the
    // 90, so the optimize has gaps to close.
    while (c->GetNextRecord(r.data()) == 0)
      if (c->GetPhysicalRecordNumber() % 7 == 3) c->DeleteRecord(r.data(), true);
    TDataCursor::Free(c);
  }
  // Every entry of the full-text index as its key and the code of the record it names; and the
  // codes of the records a few searches find.
  struct TWords {
    std::multiset<std::pair<std::vector<uint8_t>, std::string>> Entries;
    std::vector<std::set<std::string>> Found;
  };
  // Maps record numbers to codes through a physical walk, then reads the full-text index leaf by
  // leaf, so entries compare by record rather than by slot. An entry whose number maps to no live
  // record is kept as "(no record)", so a dangling entry shows up as a difference.
  auto words = [&] {
    TWords out;
    TDataCursor* c = Open("people", true);
    std::map<int32_t, std::string> codes;
    for (const std::vector<uint8_t>& r : writetest::WriteTest::Walk(*c, kPhysicalOrderPos))
      codes[TDataCursor::GetRecordNo(r.data())] = ReadRow(*c, r).Code;
    c->SelectIndexPos(kTextIndexPos);
    const int keySize = c->GetKeySize();
    int32_t number = c->GetRootPageNumber();
    // Descends from the root through the first child of each non-leaf page to the leftmost leaf.
    // The child number is read before PutPage releases the page, and the depth limit of 10 ends
    // the loop on a malformed tree.
    for (int depth = 0; number != 0 && depth < 10; ++depth) {
      TPage* page = nullptr;
      EXPECT_TRUE(c->GetPage(number, page));
      if (page == nullptr) break;
      const bool leaf = page->IsLeaf();
      const int32_t child = page->GetRecordNumber(1);
      c->PutPage(page);
      if (leaf) break;
      number = child;
    }
    // Follows right links along the leaf level; a right number of 0 ends the chain.
    while (number != 0) {
      TPage* page = nullptr;
      EXPECT_TRUE(c->GetPage(number, page));
      if (page == nullptr) break;
      for (int k = 1; k <= page->GetNumberOfKeys(); ++k)
        out.Entries.emplace(std::vector<uint8_t>(page->GetKey(k), page->GetKey(k) + keySize),
                            codes.count(page->GetRecordNumber(k)) ? codes[page->GetRecordNumber(k)] : "(no record)");
      number = page->GetRightNumber();
      c->PutPage(page);
    }
    // Runs two searches on Name and three on Memo, some with wildcards. The first and third must
    // find records before the optimize, so equal results afterwards are not just two empty sets.
    for (const auto& [field, text] : std::vector<std::pair<uint16_t, std::string>>{
             {fName, "number1*"}, {fName, "Person 4"}, {fMemo, "alpha"}, {fMemo, "text 2*"}, {fMemo, "missing"}}) {
      TDataBitmap bitmap;
      // Bits are numbered by physical slot from 1, so the bitmap is sized by the physical records
      // used and set bits map back to codes through the same table.
      bitmap.SetBitCount(c->GetPhysicalRecordsUsed());
      c->BuildTextSearchBitmap(bitmap, field, text, field == fName ? "Name" : "Memo");
      std::set<std::string> found;
      for (int32_t slot = 1; slot <= bitmap.GetBitCount(); ++slot)
        if (bitmap.BitSet(slot)) found.insert(codes.count(slot) ? codes[slot] : "(no record)");
      out.Found.push_back(found);
    }
    c->SelectIndexPos(kPhysicalOrderPos);
    TDataCursor::Free(c);
    return out;
  };
  const std::map<std::string, TRow> before = Snapshot("people");
  const auto identities = Identities("people");
  const TWords wordsBefore = words();
  // More than three entries per live record shows that the index holds real content for the
  // comparison.
  ASSERT_GT(wordsBefore.Entries.size(), before.size() * 3);
  ASSERT_FALSE(wordsBefore.Found[0].empty());
  ASSERT_FALSE(wordsBefore.Found[2].empty());
  TDataCursor* c = Closed("people");
  // An empty index name and true as the second argument, so no backups are kept; the result is the
  // live record count.
  EXPECT_EQ(c->OptimizeTable("", true, false), static_cast<int32_t>(before.size()));
  TDataCursor::Free(c);
  EXPECT_EQ(Snapshot("people"), before);
  EXPECT_EQ(Identities("people"), identities);
  const TWords wordsAfter = words();
  // Both sides are multisets, so entries with equal keys compare equal whatever order the rebuild
  // stored them in.
  EXPECT_TRUE(wordsAfter.Entries == wordsBefore.Entries) << "the words differ";
  EXPECT_EQ(wordsAfter.Found, wordsBefore.Found);
  CheckTrees("people");
  EXPECT_TRUE(Repair("people", true).Result);
  // Later writes keep the words in step.
  c = Open("people");
  // The append must update the rebuilt full-text index too, and the repair run afterwards must
  // still report success.
  AppendRow(*c, RowFor(500));
  TDataCursor::Free(c);
  EXPECT_TRUE(Repair("people", true).Result);
}

TEST_F(RebuildTest, OptimizeOfAnEmptyTableAndWithoutBackups) {
  CreatePeople("people");
  TDataCursor* c = Closed("people");
  // With no records the optimize returns 0, and with true as its second argument no .dbk, .ibk or
  // .bbk file appears.
  EXPECT_EQ(c->OptimizeTable("", true, false), 0);
  TDataCursor::Free(c);
  for (const char* extension : {".dbk", ".ibk", ".bbk"})
    EXPECT_FALSE(std::filesystem::exists(Path("people", extension)));
  EXPECT_EQ(Names(Directory), std::vector<std::string>{"people"});
  EXPECT_TRUE(Repair("people", true).Result);
}

TEST_F(RebuildTest, OptimizeInTheInMemoryDatabase) {
  TDataDirectory* memory = Session->OpenDataDirectory("Memory", "", false, false, false);
  CreatePeople("people", memory);
  TDataCursor* c = Open("people", false, memory);
  for (int i = 1; i <= 10; ++i) AppendRow(*c, RowFor(i));
  TDataCursor::Free(c);
  // Closed() always uses the default Directory, so the exclusive, unopened cursor on the memory
  // directory is built by hand.
  c = TDataCursor::Create(memory);
  c->SetTableName("people");
  c->SetExclusive(true);
  EXPECT_EQ(c->OptimizeTable("ByCode", false, false), 10);
  TDataCursor::Free(c);
  c = Open("people", false, memory);
  EXPECT_EQ(c->GetRecordCount(), 10);
  // The third record along index position 1 must carry RowFor(3)'s memo, so BLOB contents survive
  // an in-memory optimize.
  EXPECT_EQ(writetest::WriteTest::ReadBlob(*c, writetest::WriteTest::Walk(*c, 1)[2], fMemo), RowFor(3).Memo);
  TDataCursor::Free(c);
  EXPECT_EQ(Names(memory), std::vector<std::string>{"people"});
}

// Records an index does not reach would vanish with the old files: the optimize refuses, and the
// table stays as it was.
TEST_F(RebuildTest, OptimizeThroughAnIndexMissingARecordKeepsTheTable) {
  CreatePeople("people");
  Fill("people", 20);
  {
    // Removes the key of the seventh physical record from index position 2 only: the record stays
    // in the data file, but that index no longer reaches it. FlushBuffers writes the change out
    // before the cursor is freed.
    TDataCursor* c = Open("people", true);
    const auto records = writetest::WriteTest::Walk(*c, kPhysicalOrderPos);
    c->SelectIndexPos(2);
    std::vector<uint8_t> key(kKeyBufferSize);
    c->GetKeyValues(records[6].data(), key.data());
    c->DeleteKey(key.data());
    c->FlushBuffers(true, false, true, true, false);
    TDataCursor::Free(c);
  }
  // The files are captured so that the refused optimize can be shown to leave every one of them
  // byte for byte unchanged.
  const auto files = TableFiles("people");
  TDataCursor* c = Closed("people");
  // The optimize fails with TRELSA_INDEXCORRUPT and leaves the cursor closed.
  EXPECT_EQ(writetest::ErrorCode([&] { c->OptimizeTable("ByName", true, false); }), TRELSA_INDEXCORRUPT);
  EXPECT_FALSE(c->GetIsOpen());
  TDataCursor::Free(c);
  EXPECT_EQ(TableFiles("people"), files);
  EXPECT_EQ(Names(Directory), std::vector<std::string>{"people"});
}

TEST_F(RebuildTest, AFailedMoveOfTheNewTablePutsTheOldOneBack) {
  // Installs file kinds whose faults are driven through FileFaults(); SetTableFileKinds(nullptr)
  // removes them at the end.
  TFaultyKinds kinds;
  SetTableFileKinds(&kinds);
  // Runs once without and once with backups, on separate tables so the second run never sees the
  // first run's files.
  for (bool backups : {false, true}) {
    SCOPED_TRACE(backups ? "with backups" : "without backups");
    const std::string name = backups ? "kept" : "plain";
    CreatePeople(name);
    Fill(name, 15);
    const std::map<std::string, TRow> before = Snapshot(name);
    // The first rename moves the old files aside, the second would move the new table in.
    FileFaults().FailRename = 2;
    TDataCursor* c = Closed(name);
    // The argument is !backups, so the plain table runs with true and the kept table with false.
    // The injected rename failure surfaces as TRELSA_OSEACCES.
    EXPECT_EQ(writetest::ErrorCode([&] { c->OptimizeTable("", !backups, false); }), TRELSA_OSEACCES);
    TDataCursor::Free(c);
    // Faults are cleared before reading back, so Snapshot and Repair run with working renames.
    FileFaults().FailRename = 0;
    EXPECT_EQ(Snapshot(name), before);
    EXPECT_TRUE(Repair(name, true).Result);
  }
  // Sorted because the listing order is not relied on; only the two tables may appear.
  std::vector<std::string> names = Names(Directory);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "plain"}));
  SetTableFileKinds(nullptr);
}

TEST_F(RebuildTest, OptimizeChecksItsCursor) {
  CreatePeople("people");
  TDataCursor* c = Open("people", true);
  EXPECT_EQ(writetest::ErrorCode([&] { c->OptimizeTable("", true, false); }), TRELSA_TABLEOPEN);
  TDataCursor::Free(c);
  c = Closed("people", false);
  EXPECT_EQ(writetest::ErrorCode([&] { c->OptimizeTable("", true, false); }), TRELSA_NEEDEXCLACCESS);
  TDataCursor::Free(c);
}

TEST_F(RebuildTest, CopyWithAndWithoutIndexesAndData) {
  CreatePeople("people");
  Fill("people", 25);
  const std::map<std::string, TRow> before = Snapshot("people");
  const auto identities = Identities("people");
  testsupport::TempDir other;
  TDataCursor* c = Open("people");
  // The first argument names the destination directory, and an empty one means the source's own.
  // The third argument decides whether indexes are copied and the fifth whether records are:
  // "bare" gets records without indexes, "shape" gets indexes without records.
  c->CopyTable(other.Path().string(), "copy", true, false, true);
  // The source cursor stays open after the copy.
  EXPECT_TRUE(c->GetIsOpen());
  EXPECT_TRUE(c->IsEOF()) << "the source is left at the end of its order";
  c->CopyTable("", "bare", false, false, true);
  c->CopyTable("", "shape", true, false, false);
  TDataCursor::Free(c);

  // The copy in the other path is reached through a second directory, which is closed again before
  // the local copies are read.
  TDataDirectory* copies = Session->OpenDataDirectory("Copies", other.Path().string(), false, false, false);
  CheckTrees("copy", copies);
  TDataCursor* copy = Open("copy", false, copies);
  EXPECT_EQ(copy->GetIndexCount(), 2);
  EXPECT_EQ(writetest::WriteTest::Walk(*copy, 1).size(), 25u);
  TDataCursor::Free(copy);
  Session->CloseDataDirectory(copies, false);
  EXPECT_EQ(Snapshot("bare"), before);
  EXPECT_EQ(Identities("bare"), identities);
  c = Open("bare");
  EXPECT_EQ(c->GetIndexCount(), 0);
  // With no index copied, the table reports an automatic primary index.
  EXPECT_TRUE(c->GetAutoPrimaryIndex());
  // The next auto-increment value continues from the source's.
  AppendRow(*c, RowFor(300));
  TDataCursor::Free(c);
  EXPECT_EQ(Snapshot("bare").at(RowFor(300).Code).ID, 26);
  c = Open("shape");
  EXPECT_EQ(c->GetRecordCount(), 0);
  EXPECT_EQ(c->GetIndexCount(), 2);
  TDataCursor::Free(c);
  // Copying onto an existing table name raises TRELSA_TABLEEXISTS.
  EXPECT_EQ(writetest::ErrorCode([&] {
              TDataCursor* again = Open("people");
              again->CopyTable("", "bare", true, false, true);
            }),
            TRELSA_TABLEEXISTS);
}

// A server user needs the create right on the destination: without it the rights callback's error
// stands and nothing is made.
TEST_F(RebuildTest, CopyOnAServerChecksTheCreateRight) {
  CreatePeople("people");
  Fill("people", 3);
  testsupport::TempDir other;
  // One TRights feeds all three callbacks: the path every directory name resolves to, the names
  // asked for, and the rights bits handed out.
  struct TRights {
    std::string Path;
    std::vector<std::string> Asked;
    int32_t Rights = 0;
  } rights{other.Path().string(), {}, 0};
  Session->SetGetPathCallback(&rights, [](void* data, const std::string& name, std::string& path) {
    auto* r = static_cast<TRights*>(data);
    r->Asked.push_back(name);
    path = r->Path;
  });
  Session->SetGetRightsCallback(&rights, [](void* data, const std::string&, int32_t& value) {
    value = static_cast<TRights*>(data)->Rights;
  });
  // Raises TRELSA_REMOTENOTAUTH when bit `right` is clear in the directory's server rights; while
  // Rights is 0, every check fails.
  Session->SetCheckRightsCallback(&rights, [](void* data, TDataDirectory* directory, uint8_t right) {
    if ((directory->GetServerRights() & (1 << right)) == 0) RaiseTableError(TRELSA_REMOTENOTAUTH, directory->GetName());
    (void)data;
  });
  // Server mode sends the destination through these callbacks; it is switched off again before the
  // checks at the end.
  Engine().SetIsServer(true);
  TDataCursor* c = Open("people");
  // Backslashes here and slashes below both reach the path callback as "Other", as Asked shows.
  // With no rights the copy fails and no copy.dat is made.
  EXPECT_EQ(writetest::ErrorCode([&] { c->CopyTable("\\Other\\", "copy", true, false, true); }), TRELSA_REMOTENOTAUTH);
  EXPECT_FALSE(std::filesystem::exists(other.File("copy.dat")));
  // Bit 4 is the bit this test grants as the create right; with it the same copy succeeds.
  rights.Rights = 1 << 4;
  c->CopyTable("/Other/", "copy", true, false, true);
  TDataCursor::Free(c);
  Engine().SetIsServer(false);
  EXPECT_EQ(rights.Asked, (std::vector<std::string>{"Other", "Other"}));
  EXPECT_TRUE(std::filesystem::exists(other.File("copy.dat")));
}

// The copy holds the source's read lock throughout: a writer of another session gives up.
TEST_F(RebuildTest, CopyKeepsWritersOutUntilItIsDone) {
  CreatePeople("people");
  Fill("people", 5);
  TDataSession& other = NewSession();
  // A second session opens the same files through its own directory, so its writer competes with
  // the copy for the table's locks.
  TDataDirectory* otherDirectory = other.OpenDataDirectory("Data", Temp.Path().string(), false, false, false);
  TDataCursor* writer = Open("people", false, otherDirectory);
  struct TWriterTry {
    TDataCursor* Writer;
    std::vector<int> Codes;
  } attempt{writer, {}};
  TDataCursor* c = Open("people");
  // The copy calls this while it runs. The first call tries one append through the other session
  // and stores its error code; later calls return at once.
  c->SetProgressCallback(&attempt, [](void* data, uint16_t) {
    auto* a = static_cast<TWriterTry*>(data);
    if (!a->Codes.empty()) return;
    a->Codes.push_back(writetest::ErrorCode([&] { MaintTest::AppendRow(*a->Writer, MaintTest::RowFor(90)); }));
  });
  c->CopyTable("", "copy", true, true, true);
  TDataCursor::Free(c);
  ASSERT_EQ(attempt.Codes.size(), 1u);
  // During the copy the writer gets TRELSA_WRITELOCK. Once the copy is done, the same writer
  // appends, so the copy holds five rows and the source six.
  EXPECT_EQ(attempt.Codes[0], TRELSA_WRITELOCK);
  AppendRow(*writer, RowFor(91));
  TDataCursor::Free(writer);
  EXPECT_EQ(Snapshot("copy").size(), 5u);
  EXPECT_EQ(Snapshot("people").size(), 6u);
}

TEST_F(RebuildTest, EmptyKeepsTheFullTextParameters) {
  CreatePeople("people");
  Fill("people", 12);
  TDataCursor* c = Open("people", true);
  // Two stop words are saved through an exclusive cursor before the table is emptied.
  TTextIndexParams params = c->GetTextParams();
  params.StopWords = {"ALPHA", "PERSON"};
  c->SetTextIndexParams(params);
  TDataCursor::Free(c);
  c = Open("people", true);
  // EmptyTable leaves the cursor open, with no records, no used slots, and the position before the
  // first record.
  c->EmptyTable();
  EXPECT_TRUE(c->GetIsOpen());
  EXPECT_EQ(c->GetRecordCount(), 0);
  EXPECT_EQ(c->GetPhysicalRecordsUsed(), 0);
  EXPECT_TRUE(c->IsBOF());
  AppendRow(*c, RowFor(1));
  TDataCursor::Free(c);
  c = Open("people");
  // GetTextIndexParams is called before GetTextParams is read, and the stop words set before
  // emptying must come back.
  c->GetTextIndexParams();
  EXPECT_EQ(c->GetTextParams().StopWords, (std::vector<std::string>{"ALPHA", "PERSON"}));
  EXPECT_EQ(c->GetRecordCount(), 1);
  TDataCursor::Free(c);
  EXPECT_TRUE(Repair("people", true).Result);
  c = Open("people");
  // A shared cursor cannot empty the table.
  EXPECT_EQ(writetest::ErrorCode([&] { c->EmptyTable(); }), TRELSA_NEEDEXCLACCESS);
  TDataCursor::Free(c);
}

// ---- Computed fields ----

class ComputedFieldTest : public MaintTest {
 public:
  // A cursor on people that also presents Twice (Qty * 2 + 1) and Upper (UPPER(Name)).
  TDataCursor* OpenWithComputedFields(const std::string& name) {
    // Keeps the stored field definitions in their order, appends computed fields 7 and 8, and maps
    // the cursor onto the whole list.
    TDataCursor* c = Open(name);
    std::vector<TFieldDefinition> fields;
    for (uint16_t f = 1; f <= c->GetFieldCount(); ++f) fields.push_back(*c->GetFieldDefinition(f));
    fields.push_back(Computed(*c, 7, "Twice", ftInteger, 0, "Qty * 2 + 1"));
    fields.push_back(Computed(*c, 8, "Upper", ftString, 30, "UPPER(Name)"));
    c->SetFieldMapping(fields);
    return c;
  }

  TFieldDefinition Computed(TDataCursor& c, uint16_t number, const std::string& name, uint8_t type, uint16_t length,
                            const std::string& text) {
    // Parses the expression and verifies it against the cursor's own fields. The definition then
    // points at the tree, which Trees keeps.
    TExpressionParser parser(&c);
    exprtest::SetupFilter(parser);
    TExpToken* tree = exprtest::ParseWhole(parser, text, 0);
    Trees.emplace_back(tree);
    TExpressionVerifier verifier(&c);
    verifier.SetFieldCallback(&c, &TDataCursor::VerifyFilterField);
    verifier.VerifyExpression(tree, false, false);
    TFieldDefinition f = Field(number, name, type, length);
    f.ExpressionField = true;
    f.ExpressionTokens = tree;
    return f;
  }

  // Owns the parse trees. Field definitions hold raw pointers into them, so the trees must outlive
  // every cursor mapped with those definitions.
  std::vector<TExpTokenTree> Trees;
};

TEST_F(ComputedFieldTest, ComputedValuesFollowTheStoredFields) {
  CreatePeople("people");
  Fill("people", 5);
  TDataCursor* c = OpenWithComputedFields("people");
  EXPECT_TRUE(c->GetHasExpressionFields());
  EXPECT_EQ(c->GetFieldCount(), 8);
  // The cursor's record is longer than the data table's, leaving room for the computed values
  // after the stored bytes.
  EXPECT_GT(c->GetRecordSize(), static_cast<size_t>(c->GetDataTable()->GetRecordSize()));
  int32_t twice = 0;
  // 31 bytes: the 30-character Upper field plus its terminator.
  std::vector<uint8_t> text(31, 0);
  bool blank = true;
  for (const std::vector<uint8_t>& r : writetest::WriteTest::Walk(*c, 0)) {
    const TRow row = ReadRow(*c, r);
    c->GetField(7, r.data(), reinterpret_cast<uint8_t*>(&twice), blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(twice, row.Qty * 2 + 1);
    c->GetField(8, r.data(), text.data(), blank);
    std::string upper = row.Name;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data())), upper);
    // The record hash covers the stored record only.
    const TMD5Digest hash = c->CalcRecordHash(r.data());
    EXPECT_EQ(std::memcmp(&hash, r.data() + 9, 16), 0);
  }
  // Writing a stored field recomputes; a computed one is written only by the engine itself.
  std::vector<uint8_t> record = writetest::WriteTest::Walk(*c, 0)[0];
  const int32_t qty = 20;
  // Setting Qty to 20 recomputes Twice as 20 * 2 + 1 = 41.
  c->PutField(fQty, record.data(), reinterpret_cast<const uint8_t*>(&qty), false, false);
  c->GetField(7, record.data(), reinterpret_cast<uint8_t*>(&twice), blank);
  EXPECT_EQ(twice, 41);
  const int32_t forced = 5;
  // A direct write of 5 to the computed field is dropped, and it still reads 41.
  c->PutField(7, record.data(), reinterpret_cast<const uint8_t*>(&forced), false, false);
  c->GetField(7, record.data(), reinterpret_cast<uint8_t*>(&twice), blank);
  EXPECT_EQ(twice, 41);
  c->PutField(fQty, record.data(), nullptr, false, false);
  c->GetField(7, record.data(), reinterpret_cast<uint8_t*>(&twice), blank);
  EXPECT_TRUE(blank) << "arithmetic with NULL is NULL";
  // Field numbers end at 8, so field 9 raises TRELSA_OUTOFRANGE.
  EXPECT_EQ(writetest::ErrorCode([&] { c->GetField(9, record.data(), text.data(), blank); }), TRELSA_OUTOFRANGE);

  // The default mapping gives every field its origin and keeps the computed ones after the record.
  const uint16_t offset = c->GetFieldDefinition(7)->Offset;
  // The offset read before the call shows that the default mapping leaves the computed field where
  // it was.
  c->SetDefaultFieldMapping();
  EXPECT_EQ(c->GetFieldDefinition(fName)->FieldOrigin, "people.Name");
  EXPECT_EQ(c->GetFieldDefinition(fName)->FieldDatabaseOrigin, Directory->GetDirectory());
  EXPECT_EQ(c->GetFieldDefinition(7)->OriginFieldNum, 7);
  EXPECT_EQ(c->GetFieldDefinition(7)->Offset, offset);

  // A copy keeps the computed values as plain data.
  c->CopyTable("", "copy", false, false, true);
  TDataCursor::Free(c);
  TDataCursor* copy = Open("copy");
  ASSERT_EQ(copy->GetFieldCount(), 8);
  EXPECT_FALSE(copy->GetFieldDefinition(7)->ExpressionField);
  for (const std::vector<uint8_t>& r : writetest::WriteTest::Walk(*copy, 0)) {
    const TRow row = ReadRow(*copy, r);
    copy->GetField(7, r.data(), reinterpret_cast<uint8_t*>(&twice), blank);
    EXPECT_EQ(twice, row.Qty * 2 + 1);
  }
  TDataCursor::Free(copy);
}

TEST_F(ComputedFieldTest, NoTableStoresAComputedField) {
  std::vector<TFieldDefinition> fields = PeopleFields();
  // The fourth people field is flagged as an expression, and CreateTable must reject it with
  // TRELSA_INVALIDFLDTYPE.
  fields[3].ExpressionField = true;
  TDataCursor* c = TDataCursor::Create(Directory);
  c->SetTableName("bad");
  c->SetExclusive(true);
  EXPECT_EQ(writetest::ErrorCode([&] {
              c->CreateTable(0, 0, 0, false, "", "", kPageSize, kBlockSize, 0, nullptr, TCharSet(), TCharSet(),
                             false, fields, 2, PeopleIndexes(), false);
            }),
            TRELSA_INVALIDFLDTYPE);
  TDataCursor::Free(c);
}

}  // namespace
}  // namespace mainttest

namespace mainttest {
namespace {

// A forced rebuild on an exclusive table writes index blocks to make room while the job has cut the
// index file back: the table's journal must keep old images only of bytes the file still holds.
TEST_F(RebuildTest, AForcedRebuildAfterDeletesOnAnExclusiveTable) {
  CreatePeople("people");
  TDataCursor* c = Open("people", true);
  // Appends 2000 rows through one exclusive cursor, then deletes every fifth physical slot: 400
  // records, leaving 1600.
  for (int i = 1; i <= 2000; ++i) AppendRow(*c, RowFor(i));
  std::vector<uint8_t> record(c->GetRecordSize(), 0);
  c->SetIndexPos(kPhysicalOrderPos);
  c->SetToBegin();
  for (int slot = 1; c->GetNextRecord(record.data()) == 0; ++slot)
    if (slot % 5 == 0) c->DeleteRecord(record.data(), false);
  c->FlushBuffers(true, false, true, true, true);
  TDataCursor::Free(c);
  const std::map<std::string, TRow> before = Snapshot("people");
  ASSERT_LT(before.size(), 2000u);  // some slots are free now
  // The forced rebuild runs first, then the plain repair check, and the rows must be unchanged.
  EXPECT_TRUE(Repair("people", false, false, true).Result);
  EXPECT_TRUE(Repair("people", true).Result);
  EXPECT_EQ(Snapshot("people"), before);
}

}  // namespace
}  // namespace mainttest
