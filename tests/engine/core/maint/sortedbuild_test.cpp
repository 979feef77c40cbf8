// Index builds from sorted keys against the same index built one insert at a time: the same keys
// naming the same records in the same order, the same counts below every internal entry, sound
// trees; in memory and through sorted runs merged from a temporary file; and the unique index whose
// keys repeat.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>

#include "engine/core/cursor/cursor_bulkappend.h"
#include "tests/engine/core/cursor_write_fixture.h"

using namespace trelsa;
using namespace writetest;

namespace {

enum : uint16_t { fID = 1, fCode = 2, fName = 3, fQty = 4, fMemo = 5 };

// One row's values before they reach a record buffer. An empty Name leaves the Name field as
// InitRecord set it. QtyBlank puts Qty with a null value pointer. An empty Memo leaves the memo
// unset.
struct TKeyRow {
  std::string Code;
  std::string Name;
  int32_t Qty = 0;
  bool QtyBlank = false;
  std::string Memo;
};

// One index of the table of the case, with the rows it is built over.
struct TBuildCase {
  const char* Label;
  // A factory rather than a value, so each test builds its own definition from the case.
  std::function<TIndexDefinition()> Definition;
  // How many rows MakeKeyRows generates. The "Rows >= 3000" checks single out the large case by
  // this count.
  size_t Rows;
  int32_t PageSize;
};

// Reads the whole file as bytes. A file that cannot be opened gives an empty range and so an empty
// vector.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Codes come from (i * 7919) % 1000003. Because 7919 shares no factor with 1000003, the codes are
// distinct for any count below 1000003, so unique indexes on Code never meet a repeat. For example
// i = 1 gives "K0007919" and i = 2 gives "K0015838". Names step through all eleven entries because
// 7 and 11 share no factor; i = 1 picks names[7], the empty one. Qty falls in -50..50; i = 1 gives
// 37 - 50 = -13.
std::vector<TKeyRow> MakeKeyRows(size_t count) {
  static const char* names[] = {"ann", "Ann", "BOB", "bob", "carl", "Dora", "eve", "", "Zed", "yann", "ANN"};
  std::vector<TKeyRow> rows;
  for (size_t i = 0; i < count; ++i) {
    char code[32];
    std::snprintf(code, sizeof code, "K%07zu", (i * 7919) % 1000003);
    // Qty is blank for i % 13 == 5, for example i = 5, 18 and 31. The Memo starts empty and is set
    // below only for i % 4 of 1 or 2.
    TKeyRow row{code, names[(i * 7) % 11], static_cast<int32_t>((i * 37) % 101) - 50, i % 13 == 5, ""};
    // Long shared prefixes make the compressed pages pack differently from plain ones.
    if (i % 3 == 0) row.Name = std::string("same prefix ") + names[i % 11];
    // Memos of several blocks, one block, none (blank) and an empty one.
    if (i % 4 == 1) row.Memo = std::string(40 + (i * 13) % 300, static_cast<char>('a' + i % 26));
    if (i % 4 == 2) row.Memo = "short " + std::to_string(i);
    rows.push_back(row);
  }
  // The fixed seed makes the order the same on every run, and it is not key order. Both tables of
  // a test fill from this same vector, so they hold the same records in the same slots.
  std::shuffle(rows.begin(), rows.end(), std::mt19937(17));
  return rows;
}

// With descending set, the index flag is set and so is the per-field flag of every key field.
// Compression 0 and the other defaults leave Index's definition as it was.
TIndexDefinition Def(const char* name, std::vector<uint16_t> fields, bool unique, bool caseInsensitive,
                     uint8_t compression = 0, bool descending = false, bool noStatistics = false) {
  TIndexDefinition d = Index(name, std::move(fields), unique, caseInsensitive);
  d.KeyCompressionType = compression;
  if (descending) {
    d.KeyDescending = true;
    for (int k = 0; k < d.KeyFieldCount; ++k) d.KeyDescendingFields[static_cast<size_t>(k)] = true;
  }
  d.NoKeyStatistics = noStatistics;
  return d;
}

// The parameter is a case and whether the sort memory budget is shrunk to force sorted runs. The
// budget is process-wide, so the constructor saves it and the destructor puts it back; otherwise a
// tiny budget would carry into later tests.
class SortedBuildTest : public WriteTest, public ::testing::WithParamInterface<std::tuple<TBuildCase, bool>> {
 public:
  SortedBuildTest() : FBudget(TSortedIndexBuild::GetMemoryBudget()) {}
  ~SortedBuildTest() override { TSortedIndexBuild::SetMemoryBudget(FBudget); }

  // The keys table, with Extra as its one secondary index when given (built by the inserts of the
  // appends that follow) or without one.
  void CreateKeys(const std::string& name, int32_t pageSize, const TIndexDefinition* extra) {
    // Position 0 always holds the unique primary index on ID, and position 1 holds Extra. The
    // count passed to CreateTable is 1 or 0, matching how many positions after 0 are filled.
    std::array<TIndexDefinition, kIndexPositions> indexes{};
    indexes[0] = Index("", {fID}, true, false);
    if (extra != nullptr) indexes[1] = *extra;
    std::vector<TFieldDefinition> fields = {Field(fID, "ID", ftInteger, 0, 29), Field(fCode, "Code", ftString, 12),
                                            Field(fName, "Name", ftString, 24), Field(fQty, "Qty", ftInteger),
                                            Field(fMemo, "Memo", ftBlob, 0, stMemo)};
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName(name);
    c->SetExclusive(true);
    c->CreateTable(0, 1, 0, false, "", "sorted build", pageSize, 64, 0, nullptr, TCharSet(), TCharSet(), false,
                   fields, extra != nullptr ? 1 : 0, indexes, false);
    TDataCursor::Free(c);
  }

  static void AppendKeyRow(TDataCursor& c, const TKeyRow& row) {
    // Text fields go through a zero-filled 32-byte buffer, so the value ends at its first zero.
    // Codes of 8 characters and names of up to 16 fit with room to spare.
    std::vector<uint8_t> b(c.GetRecordSize(), 0);
    c.InitRecord(b.data());
    std::vector<uint8_t> text(32, 0);
    std::memcpy(text.data(), row.Code.data(), row.Code.size());
    c.PutField(fCode, b.data(), text.data(), false, false);
    if (!row.Name.empty()) {
      text.assign(32, 0);
      std::memcpy(text.data(), row.Name.data(), row.Name.size());
      c.PutField(fName, b.data(), text.data(), false, false);
    }
    // A null value pointer is how a blank Qty is put.
    c.PutField(fQty, b.data(), row.QtyBlank ? nullptr : reinterpret_cast<const uint8_t*>(&row.Qty), false, false);
    if (!row.Memo.empty()) SetBlob(c, b, fMemo, row.Memo);
    // The memo set by SetBlob belongs to the buffer until the append has stored it; it is released
    // only afterwards.
    c.AppendRecord(b.data(), true, true, false, false, false);
    c.ReleaseRecordBlobs(b.data(), false);
  }

  void Fill(const std::string& name, const std::vector<TKeyRow>& rows) {
    TDataCursor* c = Open(name, true);
    for (const TKeyRow& row : rows) AppendKeyRow(*c, row);
    TDataCursor::Free(c);
  }

  // The leaf entries of the tree at a position, left to right: key bytes and the slot they name;
  // and the levels of the tree.
  struct TLeaves {
    std::vector<std::pair<std::vector<uint8_t>, int32_t>> Entries;
    int Levels = 0;
  };
  // First descends from the root along the record number of each internal page's first entry to
  // the leftmost leaf, counting one level per page. Then follows right links across every leaf,
  // copying keySize bytes per entry. A root page number of 0, as in an empty tree, gives no levels
  // and no entries.
  static TLeaves Leaves(TDataCursor& c, uint8_t position) {
    TLeaves out;
    c.ReadLockTable();
    c.SelectIndexPos(position);
    const int keySize = c.GetKeySize();
    int32_t number = c.GetRootPageNumber();
    while (number != 0) {
      TPage* page = nullptr;
      EXPECT_TRUE(c.GetPage(number, page));
      if (page == nullptr) break;
      ++out.Levels;
      const bool leaf = page->IsLeaf();
      // The child number is taken before PutPage, because the page is not touched after it is
      // handed back.
      const int32_t child = leaf ? 0 : page->GetRecordNumber(1);
      c.PutPage(page);
      if (leaf) break;
      number = child;
    }
    // The leaf walk ends where a page's right number is 0.
    while (number != 0) {
      TPage* page = nullptr;
      EXPECT_TRUE(c.GetPage(number, page));
      if (page == nullptr) break;
      for (int k = 1; k <= page->GetNumberOfKeys(); ++k)
        out.Entries.emplace_back(std::vector<uint8_t>(page->GetKey(k), page->GetKey(k) + keySize),
                                 page->GetRecordNumber(k));
      number = page->GetRightNumber();
      c.PutPage(page);
    }
    // Puts the cursor back on physical order before unlocking, so callers find it as Walk and the
    // record reads expect.
    c.SelectIndexPos(kPhysicalOrderPos);
    c.ReadUnlockTable();
    return out;
  }

  // Uses its own exclusive cursor, so every other cursor on the table must be freed first. Returns
  // what RepairTable returns with only its first flag set.
  bool Verifies(const std::string& name) {
    TDataCursor* v = TDataCursor::Create(Directory);
    v->SetTableName(name);
    v->SetExclusive(true);
    const bool valid = v->RepairTable(true, false, false, false, false, false);
    TDataCursor::Free(v);
    return valid;
  }

 private:
  size_t FBudget;
};

// Budgets small enough that a few hundred keys make several runs.
constexpr size_t kTinyBudget = 2048;

// "inserted" declares the index at creation, so each append inserts its key. "sorted" gets the
// same index afterwards through AddSecondaryIndex, which builds it from sorted keys. Both tables
// hold the same rows in the same slots, so their leaves can be compared byte for byte.
TEST_P(SortedBuildTest, TheSortedBuildEqualsTheInsertByInsertBuild) {
  const TBuildCase& test = std::get<0>(GetParam());
  if (std::get<1>(GetParam())) TSortedIndexBuild::SetMemoryBudget(kTinyBudget);
  const TIndexDefinition definition = test.Definition();
  const std::vector<TKeyRow> rows = MakeKeyRows(test.Rows);
  CreateKeys("inserted", test.PageSize, &definition);
  Fill("inserted", rows);
  CreateKeys("sorted", test.PageSize, nullptr);
  Fill("sorted", rows);
  std::vector<uint16_t> progress;
  {
    TDataCursor* c = Open("sorted", true);
    // The callback receives the vector through its data pointer and records every percent reported
    // during the build.
    c->SetProgressCallback(&progress, [](void* data, uint16_t percent) {
      static_cast<std::vector<uint16_t>*>(data)->push_back(percent);
    });
    c->AddSecondaryIndex(definition, false, false, false);
    TDataCursor::Free(c);
  }
  // An empty table may report no progress, so progress is checked only when there are rows. With
  // rows, the percents never go down and the last one is 100.
  if (!rows.empty()) {
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  }

  TDataCursor* a = Open("inserted", true);
  TDataCursor* b = Open("sorted", true);
  // The count leaves out position 0, so 1 means the added index is the only secondary one.
  ASSERT_EQ(b->GetIndexCount(), 1);
  EXPECT_EQ(b->GetDataTable()->GetIndexDefinition(1)->KeySize, a->GetDataTable()->GetIndexDefinition(1)->KeySize);
  const TLeaves inserted = Leaves(*a, 1);
  const TLeaves sorted = Leaves(*b, 1);
  EXPECT_EQ(sorted.Entries.size(), rows.size());
  // Compared with == inside EXPECT_TRUE, so a mismatch prints the short message instead of every
  // entry.
  EXPECT_TRUE(sorted.Entries == inserted.Entries) << "the leaves differ";
  // Only the 6000-row case reaches this check; on 1024-byte pages it must need three levels or
  // more.
  if (test.Rows >= 3000) {
    EXPECT_GE(sorted.Levels, 3) << "the case needs several levels";
  }
  // The same records in the same order, and the n-th record by its position (the counts below
  // each internal entry) is the same in both.
  const auto ra = Walk(*a, 1);
  EXPECT_EQ(Walk(*b, 1), ra);
  if (!definition.NoKeyStatistics) {
    const int64_t n = static_cast<int64_t>(ra.size());
    // Samples the first, a third, the middle and the last position; for n = 800 these are 1, 267,
    // 401 and 800. With n = 0 all of them fail the range check and are skipped. With n = 1 each is
    // 1.
    for (int64_t k : {int64_t{1}, n / 3 + 1, n / 2 + 1, n}) {
      if (k < 1 || k > n) continue;
      for (TDataCursor* c : {a, b}) {
        c->SetIndexPos(1);
        c->SetToSequenceNumber(k);
        // After moving by sequence number, GetRecordNumber is expected to report that position k.
        EXPECT_EQ(c->GetRecordNumber(), k);
        std::vector<uint8_t> r(c->GetRecordSize());
        ASSERT_EQ(c->GetCurrentRecord(r.data(), false), 0);
        EXPECT_EQ(r, ra[static_cast<size_t>(k - 1)]) << "at " << k;
      }
    }
  }
  CheckTrees(*b);
  // Later writes work on the built tree as on one made by inserts.
  AppendKeyRow(*b, {"ZZ-after", "after", 7, false, "memo after"});
  AppendKeyRow(*a, {"ZZ-after", "after", 7, false, "memo after"});
  EXPECT_EQ(Walk(*b, 1), Walk(*a, 1));
  CheckTrees(*b);
  TDataCursor::Free(a);
  TDataCursor::Free(b);
  // Run after both cursors are freed, since Verifies opens the table exclusively.
  EXPECT_TRUE(Verifies("sorted"));
}

// A forced rebuild of a table whose indexes were built insert by insert, with every fifth record
// deleted: the same leaves, the same records at the same positions, and the record slots as they
// were (the free chain, rebuilt in its old order, rewrites none).
TEST_P(SortedBuildTest, AForcedRebuildEqualsTheInsertByInsertBuild) {
  // Here both indexes were built by appends, and the rebuild then replaces them.
  const TBuildCase& test = std::get<0>(GetParam());
  if (std::get<1>(GetParam())) TSortedIndexBuild::SetMemoryBudget(kTinyBudget);
  const TIndexDefinition definition = test.Definition();
  CreateKeys("keys", test.PageSize, &definition);
  Fill("keys", MakeKeyRows(test.Rows));
  {
    TDataCursor* c = Open("keys", true);
    c->SetIndexPos(kPhysicalOrderPos);
    c->SetToBegin();
    std::vector<uint8_t> r(c->GetRecordSize());
    // Deletes the 3rd, 8th, 13th and so on record in physical order; 800 rows lose 160.
    for (int n = 0; c->GetNextRecord(r.data()) == 0; ++n)
      if (n % 5 == 2) c->DeleteRecord(r.data(), true);
    TDataCursor::Free(c);
  }
  // A snapshot of both indexes' leaves and orders, the records at the sampled positions, and the
  // bytes of the used record slots at the end of the data file.
  struct TImage {
    std::vector<TLeaves> Leaves;
    std::vector<std::vector<std::vector<uint8_t>>> Orders;
    std::vector<std::vector<uint8_t>> AtPositions;
    std::vector<uint8_t> Slots;
  };
  auto image = [&] {
    TImage out;
    TDataCursor* c = Open("keys", true);
    for (uint8_t p : {uint8_t(0), uint8_t(1)}) {
      out.Leaves.push_back(Leaves(*c, p));
      out.Orders.push_back(Walk(*c, p));
    }
    // The n-th record by its position reads the counts below each internal entry.
    const int64_t n = static_cast<int64_t>(out.Orders[1].size());
    if (!definition.NoKeyStatistics)
      for (int64_t k : {int64_t{1}, n / 3 + 1, n / 2 + 1, n}) {
        if (k < 1 || k > n) continue;
        c->SetIndexPos(1);
        c->SetToSequenceNumber(k);
        std::vector<uint8_t> r(c->GetRecordSize());
        EXPECT_EQ(c->GetCurrentRecord(r.data(), false), 0);
        out.AtPositions.push_back(r);
      }
    // Bytes covering every used slot: the used physical record count times the record size. For
    // the empty table this is 0, and Slots stays empty.
    const int64_t slots = int64_t{c->GetPhysicalRecordsUsed()} * c->GetDataTable()->GetRecordSize();
    TDataCursor::Free(c);
    const std::vector<uint8_t> file = ReadFileBytes(Temp.Path() / ("keys" + Engine().GetDataExtension()));
    EXPECT_GE(static_cast<int64_t>(file.size()), slots);
    // Takes the file's tail only when the file is long enough, so a short file fails the check
    // above rather than reading out of range.
    if (static_cast<int64_t>(file.size()) >= slots) out.Slots.assign(file.end() - slots, file.end());
    return out;
  };
  const TImage inserted = image();
  TDataCursor* c = TDataCursor::Create(Directory);
  c->SetTableName("keys");
  c->SetExclusive(true);
  // RepairTable with its fifth flag set performs the forced rebuild; the snapshot after it must
  // match the one before.
  EXPECT_TRUE(c->RepairTable(false, false, false, false, true, false));
  TDataCursor::Free(c);
  const TImage rebuilt = image();
  for (size_t p = 0; p < 2; ++p) {
    EXPECT_TRUE(rebuilt.Leaves[p].Entries == inserted.Leaves[p].Entries) << "the leaves of index " << p << " differ";
    EXPECT_EQ(rebuilt.Orders[p], inserted.Orders[p]) << "index " << p;
  }
  if (test.Rows >= 3000) {
    EXPECT_GE(rebuilt.Leaves[1].Levels, 3) << "the case needs several levels";
  }
  EXPECT_EQ(rebuilt.AtPositions, inserted.AtPositions);
  // Equal slot bytes, including those of deleted records, show the rebuild rewrote no slot.
  EXPECT_TRUE(rebuilt.Slots == inserted.Slots) << "the record slots changed";
  c = Open("keys", true);
  CheckTrees(*c);
  TDataCursor::Free(c);
  EXPECT_TRUE(Verifies("keys"));
}

// Each case gives a label, an index definition, a row count and a page size. The unique cases over
// Code, and over Name with Code, never repeat because the codes are distinct. EmptyTable and
// OneRecord cover the zero- and one-key builds.
const TBuildCase kBuildCases[] = {
    {"Unique", [] { return Def("ByCode", {fCode}, true, false); }, 800, 1024},
    {"NonUnique", [] { return Def("ByQty", {fQty}, false, false); }, 800, 1024},
    {"Descending", [] { return Def("ByQtyDown", {fQty, fName}, false, false, 0, true); }, 800, 1024},
    {"CaseInsensitive", [] { return Def("ByName", {fName}, false, true); }, 800, 1024},
    {"FullCompression", [] { return Def("ByNameFull", {fName, fCode}, true, false, icFull); }, 800, 1024},
    {"DuplicateByteCompression", [] { return Def("ByNameDup", {fName}, false, true, icDuplicateByte); }, 800, 1024},
    {"TrailingByteCompression", [] { return Def("ByNameTrail", {fName}, false, false, icTrailingByte); }, 800, 1024},
    {"NoKeyStatistics", [] { return Def("ByQtyNoStats", {fQty}, false, false, 0, false, true); }, 800, 1024},
    {"EmptyTable", [] { return Def("ByCode", {fCode}, true, false); }, 0, 1024},
    {"OneRecord", [] { return Def("ByName", {fName}, false, true); }, 1, 1024},
    {"SeveralLevels", [] { return Def("ByNameCode", {fName, fCode}, false, true); }, 6000, 1024},
};

// Every case in memory and in runs, but the large one in memory only: runs are merged alike
// whatever their number.
std::vector<std::tuple<TBuildCase, bool>> ForcedRebuildCases() {
  // The eleven cases give 21 instances: each in memory, and each except the 6000-row case in runs
  // too.
  std::vector<std::tuple<TBuildCase, bool>> cases;
  for (const TBuildCase& test : kBuildCases) {
    cases.emplace_back(test, false);
    if (test.Rows < 3000) cases.emplace_back(test, true);
  }
  return cases;
}

// Instance names join the label and the mode, for example "UniqueInRuns"; each label appears at
// most once per mode, so names do not clash.
INSTANTIATE_TEST_SUITE_P(Cases, SortedBuildTest, ::testing::ValuesIn(ForcedRebuildCases()),
                         [](const ::testing::TestParamInfo<std::tuple<TBuildCase, bool>>& info) {
                           return std::string(std::get<0>(info.param).Label) +
                                  (std::get<1>(info.param) ? "InRuns" : "InMemory");
                         });

// The automatic primary index a table gets when its own indexes go, and when its index file is
// lost, is built from sorted keys: the same leaves and positions as the one its appends built.
class SortedPrimaryTest : public SortedBuildTest {};

// "inserted" declares no index at all, so its appends build the automatic primary index. "sorted"
// starts with its own unique primary on Code. Deleting that index, and later losing the index
// file, must each produce an automatic primary index equal to the inserted one.
TEST_P(SortedPrimaryTest, TheAutomaticPrimaryIndexEqualsTheInsertByInsertOne) {
  if (std::get<1>(GetParam())) TSortedIndexBuild::SetMemoryBudget(kTinyBudget);
  const std::vector<TKeyRow> rows = MakeKeyRows(std::get<0>(GetParam()).Rows);
  auto make = [&](const std::string& name, bool ownPrimary) {
    std::array<TIndexDefinition, kIndexPositions> indexes{};
    // Without ownPrimary, every position stays default and the secondary count passed is 0.
    if (ownPrimary) indexes[0] = Index("", {fCode}, true, false);
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName(name);
    c->SetExclusive(true);
    c->CreateTable(0, 1, 0, false, "", "", 1024, 64, 0, nullptr, TCharSet(), TCharSet(), false,
                   {Field(fID, "ID", ftInteger, 0, 29), Field(fCode, "Code", ftString, 12), Field(fName, "Name", ftString, 24),
                    Field(fQty, "Qty", ftInteger), Field(fMemo, "Memo", ftBlob, 0, stMemo)},
                   0, indexes, false);
    TDataCursor::Free(c);
    Fill(name, rows);
    c = Open(name, true);
    c->SetIndexPos(kPhysicalOrderPos);
    c->SetToBegin();
    std::vector<uint8_t> r(c->GetRecordSize());
    // Both tables delete the same physical positions from the same rows, so their live records
    // match.
    for (int n = 0; c->GetNextRecord(r.data()) == 0; ++n)
      if (n % 5 == 2) c->DeleteRecord(r.data(), true);
    TDataCursor::Free(c);
  };
  auto primary = [&](const std::string& name) {
    TDataCursor* c = Open(name, true);
    EXPECT_TRUE(c->GetAutoPrimaryIndex());
    std::pair<TLeaves, std::vector<std::vector<uint8_t>>> out{Leaves(*c, 0), Walk(*c, 0)};
    // The record count must equal the entries walked, so deleted records are counted in neither.
    EXPECT_EQ(c->GetRecordCount(), static_cast<int64_t>(out.second.size()));
    const int64_t n = static_cast<int64_t>(out.second.size());
    for (int64_t k : {int64_t{1}, n / 2 + 1, n}) {
      if (k < 1 || k > n) continue;
      c->SetIndexPos(0);
      c->SetToSequenceNumber(k);
      std::vector<uint8_t> r(c->GetRecordSize());
      EXPECT_EQ(c->GetCurrentRecord(r.data(), false), 0);
      EXPECT_EQ(r, out.second[static_cast<size_t>(k - 1)]) << "at " << k;
    }
    CheckTrees(*c);
    TDataCursor::Free(c);
    EXPECT_TRUE(Verifies(name));
    return out;
  };
  make("inserted", false);
  make("sorted", true);
  const auto inserted = primary("inserted");
  {
    TDataCursor* c = Open("sorted", true);
    c->DeleteAllIndexes();
    TDataCursor::Free(c);
  }
  const auto afterDelete = primary("sorted");
  EXPECT_TRUE(afterDelete.first.Entries == inserted.first.Entries) << "the leaves differ";
  EXPECT_EQ(afterDelete.second, inserted.second);
  if (rows.size() >= 1000) {
    EXPECT_GE(afterDelete.first.Levels, 2) << "the case needs several levels";
  }
  // With the index file gone, the next Open inside primary must rebuild the automatic index for
  // its checks to pass.
  std::filesystem::remove(Temp.Path() / ("sorted" + Engine().GetIndexExtension()));
  const auto afterLoss = primary("sorted");
  EXPECT_TRUE(afterLoss.first.Entries == inserted.first.Entries) << "the leaves differ";
  EXPECT_EQ(afterLoss.second, inserted.second);
}

// Only the row counts matter here (the index is the automatic one): none, one, and pages enough for
// two levels of five-byte keys.
const TBuildCase kPrimaryCases[] = {
    {"EmptyTable", [] { return TIndexDefinition(); }, 0, 1024},
    {"OneRecord", [] { return TIndexDefinition(); }, 1, 1024},
    {"SeveralLevels", [] { return TIndexDefinition(); }, 1000, 1024},
};

// Unlike kBuildCases, every size here runs in both modes, six instances in all. Only Rows is read
// from each case.
INSTANTIATE_TEST_SUITE_P(Sizes, SortedPrimaryTest,
                         ::testing::Combine(::testing::ValuesIn(kPrimaryCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<TBuildCase, bool>>& info) {
                           return std::string(std::get<0>(info.param).Label) +
                                  (std::get<1>(info.param) ? "InRuns" : "InMemory");
                         });

// A unique index over repeated codes: slots 3, 5 and 6 repeat codes of slots 1 and 2.
class SortedUniqueTest : public SortedBuildTest {};

// The Name of each row records its append order, so NamesByID shows which records remained.
std::vector<TKeyRow> RepeatedCodes() {
  return {{"A", "first", 1, false, ""},  {"B", "second", 2, false, ""}, {"A", "third", 3, false, ""},
          {"C", "fourth", 4, false, ""}, {"B", "fifth", 5, false, ""},  {"A", "sixth", 6, false, ""}};
}

// Walks position 0, the primary index on ID, so names come in ID order. The zero-filled buffer
// ends each name, and the blank flag is ignored.
std::vector<std::string> NamesByID(TDataCursor& c) {
  std::vector<std::string> names;
  for (const std::vector<uint8_t>& r : WriteTest::Walk(c, 0)) {
    std::vector<uint8_t> value(32, 0);
    bool blank = false;
    c.GetField(fName, r.data(), value.data(), blank);
    names.emplace_back(reinterpret_cast<const char*>(value.data()));
  }
  return names;
}

TEST_P(SortedUniqueTest, LaterRecordsOfARepeatedKeyLeaveWhenTheBuildMayDropThem) {
  // A budget far below kTinyBudget, even for six short keys.
  if (std::get<1>(GetParam())) TSortedIndexBuild::SetMemoryBudget(32);
  CreateKeys("keys", 1024, nullptr);
  Fill("keys", RepeatedCodes());
  struct TAsked {
    std::vector<std::pair<uint8_t, std::string>> Questions;
  } asked;
  TDataCursor* c = Open("keys", true);
  // Each question is recorded with its cause and context. Setting cont to true lets the build go
  // on and drop the record; the last flag is left alone.
  c->SetDataLostCallback(&asked, [](void* data, uint8_t cause, const std::string& context, bool& cont, bool&) {
    static_cast<TAsked*>(data)->Questions.emplace_back(cause, context);
    cont = true;
  });
  c->AddSecondaryIndex(Def("ByCode", {fCode}, true, false), false, false, false);
  // One question per dropped record, each naming the index.
  EXPECT_EQ(asked.Questions, (std::vector<std::pair<uint8_t, std::string>>(3, {dlKeyViolation, "ByCode"})));
  // The dropped records leave the table itself, not only the new index: the primary walk keeps
  // only the first record of each code.
  EXPECT_EQ(NamesByID(*c), (std::vector<std::string>{"first", "second", "fourth"}));
  EXPECT_EQ(Walk(*c, 1).size(), 3u);
  CheckTrees(*c);
  TDataCursor::Free(c);
  EXPECT_TRUE(Verifies("keys"));
}

// The callback is asked once; stopping or raising must end the build there, leaving no index and
// the records as they were. The second build shows that nothing of the first one is left in its
// way.
TEST_P(SortedUniqueTest, AStoppedOrFailedBuildLeavesTheTableAsItWas) {
  if (std::get<1>(GetParam())) TSortedIndexBuild::SetMemoryBudget(32);
  for (const bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "the callback raises" : "the callback stops");
    const std::string name = raise ? "raised" : "stopped";
    CreateKeys(name, 1024, nullptr);
    Fill(name, RepeatedCodes());
    TDataCursor* c = Open(name, true);
    const auto before = Walk(*c, 0);
    int questions = 0;
    struct TAnswer {
      bool Raise;
      int* Questions;
    } answer{raise, &questions};
    c->SetDataLostCallback(&answer, [](void* data, uint8_t cause, const std::string&, bool& cont, bool&) {
      auto* a = static_cast<TAnswer*>(data);
      ++*a->Questions;
      EXPECT_EQ(cause, dlKeyViolation);
      // The raised error must come out of AddSecondaryIndex with its code. The cont = false that
      // follows applies only to the stop case.
      if (a->Raise) RaiseCursorError(TRELSA_KEYVIOL, "keys", "ByCode");
      cont = false;
    });
    if (raise) {
      try {
        c->AddSecondaryIndex(Def("ByCode", {fCode}, true, false), false, false, false);
        ADD_FAILURE() << "the callback's error was lost";
      } catch (const ETRELSAEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), TRELSA_KEYVIOL);
      }
    } else {
      c->AddSecondaryIndex(Def("ByCode", {fCode}, true, false), false, false, false);
    }
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(c->GetIndexCount(), 0);
    EXPECT_EQ(Walk(*c, 0), before);
    TDataCursor::Free(c);
    EXPECT_TRUE(Verifies(name));
    // The table takes the index once its keys no longer repeat.
    c = Open(name, true);
    c->AddSecondaryIndex(Def("ByName", {fName}, true, false), false, false, false);
    EXPECT_EQ(c->GetIndexCount(), 1);
    EXPECT_EQ(Walk(*c, 1).size(), before.size());
    TDataCursor::Free(c);
  }
}

// Only the Unique case is run, in both modes. Its label would be the same in both instances, so
// names use the mode alone.
INSTANTIATE_TEST_SUITE_P(Ways, SortedUniqueTest,
                         ::testing::Combine(::testing::Values(kBuildCases[0]), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<TBuildCase, bool>>& info) {
                           return std::string(std::get<1>(info.param) ? "InRuns" : "InMemory");
                         });

// Optimize writes the records a run of blocks at a time, copies their BLOB chains block by block
// and builds every index from sorted keys: the same live records with the same memos, in the order
// of the index named.
class SortedOptimizeTest : public SortedBuildTest {
 public:
  // Every live record by its ID: its bytes but for its slot and the block its memo starts at, and
  // its memo's value.
  static std::map<int32_t, std::pair<std::vector<uint8_t>, std::string>> Contents(TDataCursor& c) {
    // Each record's bytes are stored with its slot number and its memo's start block set to 0, so
    // records moved to other slots, or memos copied to other blocks, still compare equal. A zero
    // byte at the memo offset marks a record with no memo, shown as "(blank)".
    std::map<int32_t, std::pair<std::vector<uint8_t>, std::string>> rows;
    const size_t memo = c.GetFieldDefinition(fMemo)->Offset;
    for (std::vector<uint8_t> r : Walk(c, kPhysicalOrderPos)) {
      const std::string value = r[memo] != 0 ? ReadBlob(c, r, fMemo) : std::string("(blank)");
      TDataCursor::PutRecordNo(0, r.data());
      EncodeInt32(r.data() + memo + 1, 0);
      rows[TDataCursor::GetRecordID(r.data())] = {r, value};
    }
    return rows;
  }
};

TEST_P(SortedOptimizeTest, OptimizeKeepsEveryLiveRecordAndItsIndexes) {
  // ByName is declared at creation, so it sits at position 1. ByCode is added afterwards through a
  // sorted build and sits at position 2.
  const TIndexDefinition byName = Def("ByName", {fName, fCode}, false, true, icDuplicateByte);
  CreateKeys("opt", 1024, &byName);
  Fill("opt", MakeKeyRows(2500));
  size_t deleted = 0;
  {
    TDataCursor* c = Open("opt", true);
    c->AddSecondaryIndex(Def("ByCode", {fCode}, true, false), false, false, false);
    // Every seventh record goes, leaving free slots through the file.
    c->SetIndexPos(kPhysicalOrderPos);
    c->SetToBegin();
    std::vector<uint8_t> r(c->GetRecordSize());
    int n = 0;
    // 2500 rows lose every seventh in physical order, 357 records, leaving 2143.
    while (c->GetNextRecord(r.data()) == 0)
      if (++n % 7 == 0) {
        c->DeleteRecord(r.data(), true);
        ++deleted;
      }
    TDataCursor::Free(c);
  }
  std::map<int32_t, std::pair<std::vector<uint8_t>, std::string>> before;
  std::vector<std::vector<std::vector<uint8_t>>> orders;
  {
    TDataCursor* c = Open("opt", true);
    before = Contents(*c);
    // Positions 0 through GetIndexCount cover the primary index and both secondary ones.
    for (int p = 0; p <= c->GetIndexCount(); ++p) orders.push_back(Walk(*c, static_cast<uint8_t>(p)));
    TDataCursor::Free(c);
  }
  ASSERT_GT(deleted, 300u);
  ASSERT_EQ(before.size(), 2500u - deleted);
  TDataCursor* c = TDataCursor::Create(Directory);
  c->SetTableName("opt");
  c->SetExclusive(true);
  // OptimizeTable is expected to return the number of live records it wrote.
  EXPECT_EQ(c->OptimizeTable("ByName", true, false), static_cast<int32_t>(before.size()));
  TDataCursor::Free(c);

  c = Open("opt", true);
  // After optimizing, used slots equal live records, so no free slots remain.
  EXPECT_EQ(c->GetPhysicalRecordsUsed(), static_cast<int32_t>(before.size()));
  const auto physical = Walk(*c, kPhysicalOrderPos);
  EXPECT_TRUE(Contents(*c) == before) << "the records changed";
  // Slots follow the index named; every index holds the same records in the same order.
  EXPECT_EQ(physical, Walk(*c, 1));
  for (int p = 0; p <= c->GetIndexCount(); ++p) {
    auto order = Walk(*c, static_cast<uint8_t>(p));
    ASSERT_EQ(order.size(), orders[static_cast<size_t>(p)].size());
    // Orders are compared by ID because every slot number changed.
    for (size_t i = 0; i < order.size(); ++i)
      EXPECT_EQ(TDataCursor::GetRecordID(order[i].data()),
                TDataCursor::GetRecordID(orders[static_cast<size_t>(p)][i].data()))
          << "index " << p << " at " << i;
  }
  CheckTrees(*c);
  // Numbering goes on after the highest value the table had.
  const int32_t lastID = c->GetDataTable()->GetLastAutoIncID();
  AppendKeyRow(*c, {"new-code", "new", 1, false, "new memo"});
  EXPECT_EQ(c->GetDataTable()->GetLastAutoIncID(), lastID + 1);
  TDataCursor::Free(c);
  EXPECT_TRUE(Verifies("opt"));
}


TEST_P(SortedOptimizeTest, AChainWithoutItsRecordsSignatureStopsOptimizeAndKeepsTheTable) {
  CreateKeys("damaged", 1024, nullptr);
  Fill("damaged", MakeKeyRows(40));
  // Start block of the first memo met in physical order. Row i = 1 has a memo, so one is found.
  int32_t block = 0;
  std::map<int32_t, std::pair<std::vector<uint8_t>, std::string>> before;
  {
    TDataCursor* c = Open("damaged", true);
    before = Contents(*c);
    const size_t memo = c->GetFieldDefinition(fMemo)->Offset;
    for (const std::vector<uint8_t>& r : Walk(*c, kPhysicalOrderPos))
      if (block == 0 && r[memo] != 0) block = DecodeInt32(r.data() + memo + 1);
    TDataCursor::Free(c);
  }
  ASSERT_GT(block, 0);
  // The first block's signature (block header bytes 10 to 13) no longer matches its record.
  const std::filesystem::path blob = Temp.Path() / ("damaged" + Engine().GetBlobExtension());
  std::vector<uint8_t> bytes;
  {
    std::ifstream in(blob, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Offset of bytes 10 to 13 in the block's header, on the layout this test assumes; for block 3
  // it is 512 + 128 + 10 = 650.
  const size_t at = 512 + static_cast<size_t>(block - 1) * 64 + 10;
  ASSERT_LT(at + 4, bytes.size());
  // XOR with a nonzero value always changes those four bytes, whatever they held.
  EncodeInt32(bytes.data() + at, DecodeInt32(bytes.data() + at) ^ 0x5A5A);
  {
    std::ofstream out(blob, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Directory entries before the optimize. The same count afterwards shows the failed copy left no
  // files behind.
  const auto files = std::distance(std::filesystem::directory_iterator(Temp.Path()), {});
  TDataCursor* c = TDataCursor::Create(Directory);
  c->SetTableName("damaged");
  c->SetExclusive(true);
  try {
    // Expected to throw TRELSA_MEMOCORRUPT instead of copying the chain.
    c->OptimizeTable("", true, false);
    ADD_FAILURE() << "the damaged chain was copied";
  } catch (const ETRELSAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), TRELSA_MEMOCORRUPT);
  }
  TDataCursor::Free(c);
  // The copy's files are gone and the table is as it was, its records still in their slots.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Temp.Path()), {}), files);
  c = Open("damaged", true);
  const size_t memo = c->GetFieldDefinition(fMemo)->Offset;
  std::map<int32_t, std::vector<uint8_t>> kept, was;
  // Memo values are left out of the comparison, because the damaged memo cannot be read back. Only
  // the normalized record bytes are compared.
  for (const auto& [id, row] : before) was[id] = row.first;
  for (std::vector<uint8_t> r : Walk(*c, kPhysicalOrderPos)) {
    TDataCursor::PutRecordNo(0, r.data());
    EncodeInt32(r.data() + memo + 1, 0);
    kept[TDataCursor::GetRecordID(r.data())] = r;
  }
  EXPECT_TRUE(kept == was);
  TDataCursor::Free(c);
}

// Only the Unique case in memory; these tests read nothing from the case. With no name generator,
// gtest numbers the single instance.
INSTANTIATE_TEST_SUITE_P(Blocks, SortedOptimizeTest, ::testing::Combine(::testing::Values(kBuildCases[0]),
                                                                     ::testing::Values(false)));

}  // namespace
