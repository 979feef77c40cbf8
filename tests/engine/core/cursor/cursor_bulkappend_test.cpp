// The one-pass fill of an empty table against appends of the same rows: the same records, header
// values and order on every index, trees the verifier accepts and later writes work on, a key
// violation that leaves the table empty.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "engine/core/cursor/cursor_bulkappend.h"
#include "tests/engine/core/cursor_write_fixture.h"

using namespace trelsa;
using namespace writetest;

namespace {

struct TBulkRow {
  std::string Code;
  std::string Name;
  int32_t Qty = 0;
};

// Data files that count as full once they hold a given number of records (-1: never), as the
// engine's file-size limit makes them.
std::atomic<int32_t>& DataRecordLimit() {
  static std::atomic<int32_t> limit{-1};
  return limit;
}

class TLimitedDataFile : public TDataFile {
 public:
  explicit TLimitedDataFile(TDataTable& table) : TDataFile(&table) {
    TDataTable* owner = &table;
    SetVerifyDigest([owner](const TMD5Digest& digest) -> const TTableCipher* {
      owner->VerifyDigest(digest);
      return &owner->GetCipher();
    });
  }
  void CheckFileFull() override {
    const int32_t limit = DataRecordLimit().load();
    if (limit >= 0 && GetIOBlocksUsed() >= limit) RaiseTableError(TRELSA_TABLEFULL, TableName());
    TDataFile::CheckFileFull();
  }
};

class TLimitedKinds : public TFailingKinds {
 public:
  std::unique_ptr<TBufferedFile> NewDataFile(TDataTable& table) override {
    return std::make_unique<TLimitedDataFile>(table);
  }
};

// Positions of the fill table's indexes.
enum { kPrimary = 0, kByCode = 1, kByName = 2, kByQtyDown = 3, kByQtyNoStats = 4 };

class BulkAppendTest : public WriteTest {
 public:
  // rows: ID auto-increment (primary), Code string(12) unique with full key compression, Name
  // string(20) case-insensitive with duplicate-byte compression, Qty integer in a descending index
  // without compression and in an index that keeps no key statistics. Small pages give deep trees.
  void CreateRows(const std::string& name, int32_t pageSize = 1024, const std::string& password = "") {
    std::array<TIndexDefinition, kIndexPositions> indexes{};
    indexes[kPrimary] = Index("", {1}, true, false);
    indexes[kByCode] = Index("ByCode", {2}, true, false);
    indexes[kByCode].KeyCompressionType = icFull;
    indexes[kByName] = Index("ByName", {3}, false, true);
    indexes[kByName].KeyCompressionType = icDuplicateByte;
    indexes[kByQtyDown] = Index("ByQtyDown", {4}, false, false);
    indexes[kByQtyDown].KeyDescendingFields[0] = true;
    indexes[kByQtyDown].KeyDescending = true;
    indexes[kByQtyNoStats] = Index("ByQtyNoStats", {4}, false, false);
    indexes[kByQtyNoStats].NoKeyStatistics = true;
    indexes[kByQtyNoStats].KeyCompressionType = icTrailingByte;
    std::vector<TFieldDefinition> fields = {Field(1, "ID", ftInteger, 0, 29), Field(2, "Code", ftString, 12),
                                            Field(3, "Name", ftString, 20), Field(4, "Qty", ftInteger)};
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName(name);
    c->SetExclusive(true);
    c->CreateTable(0, 1, 0, !password.empty(), password, "bulk test", pageSize, 512, 100, nullptr, TCharSet(),
                   TCharSet(), false, fields, 4, indexes, false);
    TDataCursor::Free(c);
  }

  TDataCursor* OpenRows(const std::string& name) {
    TDataCursor* c = Open(name, true);
    c->SetSuppressTriggers(true);
    return c;
  }

  static std::vector<uint8_t> RowRecord(TDataCursor& c, const TBulkRow& row) {
    std::vector<uint8_t> b(c.GetRecordSize(), 0);
    auto text = [&](int pos, const std::string& s) {
      if (s.empty()) return;
      const TFieldDefinition* f = c.GetFieldDefinitionByPos(pos);
      b[f->Offset] = 1;
      std::memcpy(b.data() + f->Offset + 1, s.data(), std::min<size_t>(s.size(), f->DataSize - 1));
    };
    text(1, row.Code);
    text(2, row.Name);
    const TFieldDefinition* q = c.GetFieldDefinitionByPos(3);
    b[q->Offset] = 1;
    EncodeInt32(b.data() + q->Offset + 1, row.Qty);
    return b;
  }

  // The same rows by AppendRecord and by a fill, into two tables made alike.
  void FillBoth(TDataCursor& appended, TDataCursor& filled, const std::vector<TBulkRow>& rows) {
    for (const TBulkRow& row : rows) {
      std::vector<uint8_t> b = RowRecord(appended, row);
      appended.AppendRecord(b.data(), false, true, false, false, false);
    }
    ASSERT_TRUE(TBulkAppend::Applies(filled));
    TBulkAppend fill(filled, true, false, false);
    for (const TBulkRow& row : rows) {
      std::vector<uint8_t> b = RowRecord(filled, row);
      fill.Append(b.data());
      EXPECT_EQ(TDataCursor::GetRecordNo(b.data()), fill.GetRecordsAppended());
    }
    fill.Finish();
  }

  // Both tables hold the same records, header values and order on every index, positions by
  // sequence number included, and the filled one's trees are sound.
  static void ExpectSame(TDataCursor& a, TDataCursor& b) {
    TDataTable& ta = *a.GetDataTable();
    TDataTable& tb = *b.GetDataTable();
    EXPECT_EQ(tb.GetRecordCount(), ta.GetRecordCount());
    EXPECT_EQ(tb.GetPhysicalRecordsUsed(), ta.GetPhysicalRecordsUsed());
    EXPECT_EQ(tb.GetLastRecordID(), ta.GetLastRecordID());
    EXPECT_EQ(tb.GetLastAutoIncID(), ta.GetLastAutoIncID());
    EXPECT_EQ(tb.GetNextFreeRecordNumber(), ta.GetNextFreeRecordNumber());
    std::vector<int> positions = {kPhysicalOrderPos};
    for (int p = 0; p <= a.GetIndexCount(); ++p) positions.push_back(p);
    for (int p : positions) {
      const auto ra = Walk(a, static_cast<uint8_t>(p));
      const auto rb = Walk(b, static_cast<uint8_t>(p));
      EXPECT_EQ(rb, ra) << "index " << p;
      if (p == kPhysicalOrderPos || p == kByQtyNoStats || ra.empty()) continue;
      // The n-th record of the order is the same in both, for a few n.
      const int64_t n = static_cast<int64_t>(ra.size());
      for (int64_t k : {int64_t{1}, n / 3 + 1, n / 2 + 1, n}) {
        for (TDataCursor* c : {&a, &b}) {
          c->SetToSequenceNumber(k);
          EXPECT_EQ(c->GetRecordNumber(), k) << "index " << p;
          std::vector<uint8_t> r(c->GetRecordSize());
          ASSERT_EQ(c->GetCurrentRecord(r.data(), false), 0);
          EXPECT_EQ(r, ra[static_cast<size_t>(k - 1)]) << "index " << p << " at " << k;
        }
      }
    }
    CheckTrees(b);
  }

  // The index's records from a soft seek on Probe to the end of a range up to Last.
  static std::vector<std::vector<uint8_t>> SeekAndRange(TDataCursor& c, uint8_t index, const std::vector<uint8_t>& probe,
                                                        const std::vector<uint8_t>& last) {
    c.SetIndexPos(index);
    std::vector<uint8_t> found(c.GetRecordSize());
    std::vector<std::vector<uint8_t>> out;
    if (c.Find(false, probe.data(), 1, true, 0, found.data())) out.push_back(found);
    c.SetRange(false, probe.data(), 1, last.data(), 1);
    c.SetToBegin();
    while (c.GetNextRecord(found.data()) == 0) out.push_back(found);
    c.ResetRange();
    return out;
  }

  // The records of a closed table as its data file holds them (past the header and definitions).
  std::string StoredRecords(const std::string& name) {
    const std::filesystem::path path = Temp.Path() / (name + Engine().GetDataExtension());
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_GE(bytes.size(), size_t{512}) << path;
    if (bytes.size() < 512) return {};
    const uint16_t fields = DecodeFixed16(reinterpret_cast<const uint8_t*>(bytes.data()) + 47);
    return bytes.substr(std::min(bytes.size(), size_t{512} + size_t{768} * fields));
  }

  // The table verifies clean once closed.
  bool Verifies(const std::string& name) {
    TDataCursor* v = TDataCursor::Create(Directory);
    v->SetTableName(name);
    v->SetExclusive(true);
    const bool valid = v->RepairTable(true, false, false, false, false, false);
    TDataCursor::Free(v);
    return valid;
  }
};

enum TArrival { kInOrder, kShuffled, kReversed };

std::vector<TBulkRow> MakeRows(size_t count, uint32_t seed, TArrival arrival) {
  std::vector<TBulkRow> rows;
  static const char* names[] = {"ann", "Ann", "BOB", "bob", "carl", "Dora", "eve", "", "Zed", "yann"};
  for (size_t i = 0; i < count; ++i) {
    char code[32];
    std::snprintf(code, sizeof code, "C%07zu", i);
    rows.push_back({code, names[(i * 7) % 10], static_cast<int32_t>((i * 37) % 101) - 50});
  }
  if (arrival == kShuffled) std::shuffle(rows.begin(), rows.end(), std::mt19937(seed));
  if (arrival == kReversed) std::reverse(rows.begin(), rows.end());
  return rows;
}

TEST_F(BulkAppendTest, AFillEqualsAppendsOfTheSameRows) {
  // Empty, one leaf, several leaves, several internal levels; codes in order, reversed and shuffled
  // (ties and case-only differences in the names, repeated and negative quantities on the
  // descending index).
  const struct {
    size_t Count;
    TArrival Arrival;
  } cases[] = {{0, kInOrder}, {1, kInOrder}, {37, kShuffled}, {400, kInOrder}, {400, kReversed}, {3000, kShuffled}};
  int table = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.Count << " rows, arrival " << k.Arrival);
    const std::string a = "a" + std::to_string(table), b = "b" + std::to_string(table);
    ++table;
    CreateRows(a);
    CreateRows(b);
    TDataCursor* ca = OpenRows(a);
    TDataCursor* cb = OpenRows(b);
    const auto rows = MakeRows(k.Count, 7 + static_cast<uint32_t>(k.Count), k.Arrival);
    FillBoth(*ca, *cb, rows);
    ExpectSame(*ca, *cb);
    if (k.Count > 0) {
      // Searches and ranges find the same records.
      TBulkRow lo{"C0000010", "bob", -10}, hi{"C0000300", "DORA", 20};
      const auto loA = RowRecord(*ca, lo), hiA = RowRecord(*ca, hi);
      for (uint8_t index : {uint8_t{kByCode}, uint8_t{kByName}}) {
        EXPECT_EQ(SeekAndRange(*cb, index, loA, hiA), SeekAndRange(*ca, index, loA, hiA)) << "index " << int(index);
      }
      const auto up = RowRecord(*ca, {"", "", 20}), down = RowRecord(*ca, {"", "", -10});
      EXPECT_EQ(SeekAndRange(*cb, kByQtyDown, up, down), SeekAndRange(*ca, kByQtyDown, up, down));
    }
    // Later writes through the cursor work on the built trees as on the appended ones.
    for (TDataCursor* c : {ca, cb}) {
      for (const TBulkRow& row : MakeRows(60, 99, kShuffled)) {
        TBulkRow more = row;
        more.Code = "D" + row.Code;
        std::vector<uint8_t> r = RowRecord(*c, more);
        c->AppendRecord(r.data(), true, true, false, false, false);
      }
      c->SetIndexPos(kByQtyDown);
      c->SetToBegin();
      std::vector<uint8_t> r(c->GetRecordSize());
      for (int i = 0; i < 40 && c->GetNextRecord(r.data()) == 0; ++i) {
        if (i % 3 == 0) {
          c->DeleteRecord(r.data(), true);
        } else if (i % 3 == 1) {
          ASSERT_EQ(c->GetCurrentRecord(r.data(), true), 0);
          EncodeInt32(r.data() + c->GetFieldDefinitionByPos(3)->Offset + 1, 1000 + i);
          c->ModifyRecord(r.data(), true, true, false);
        }
      }
    }
    ExpectSame(*ca, *cb);
    TDataCursor::Free(ca);
    TDataCursor::Free(cb);
    EXPECT_TRUE(Verifies(b));
  }
}

TEST_F(BulkAppendTest, ExactlyFullLeavesAndOneMore) {
  // A primary index of integers without compression: a leaf holds (page area) / (key + 4) keys.
  std::array<TIndexDefinition, kIndexPositions> indexes{};
  indexes[0] = Index("", {1}, true, false);
  std::vector<TFieldDefinition> fields = {Field(1, "N", ftInteger)};
  const int32_t pageSize = 1024;
  int table = 0;
  auto create = [&](const std::string& name) {
    TDataCursor* m = TDataCursor::Create(Directory);
    m->SetTableName(name);
    m->SetExclusive(true);
    m->CreateTable(0, 1, 0, false, "", "", pageSize, 512, 0, nullptr, TCharSet(), TCharSet(), false, fields, 0,
                   indexes, false);
    TDataCursor::Free(m);
  };
  create("probe");
  TDataCursor* probe = OpenRows("probe");
  probe->SetIndexPos(0);
  const int perLeaf = (pageSize - static_cast<int>(kPageHeaderSize)) / (probe->GetKeySize() + 4);
  TDataCursor::Free(probe);
  // One full leaf is the root; one key more makes two leaves under a root; a full second level.
  for (int count : {perLeaf, perLeaf + 1, perLeaf * 3, perLeaf * 3 + 1}) {
    SCOPED_TRACE(count);
    const std::string a = "n" + std::to_string(table), b = "m" + std::to_string(table);
    ++table;
    create(a);
    create(b);
    TDataCursor* ca = OpenRows(a);
    TDataCursor* cb = OpenRows(b);
    const int32_t pagesBefore = cb->GetDataTable()->GetPhysicalPagesUsed();
    {
      TBulkAppend fill(*cb, true, false, false);
      for (int i = 0; i < count; ++i)
        for (TDataCursor* c : {ca, cb}) {
          std::vector<uint8_t> r(c->GetRecordSize(), 0);
          const TFieldDefinition* f = c->GetFieldDefinitionByPos(0);
          r[f->Offset] = 1;
          EncodeInt32(r.data() + f->Offset + 1, (i * 7919) % 100003);
          if (c == ca)
            ca->AppendRecord(r.data(), false, true, false, false, false);
          else
            fill.Append(r.data());
        }
      fill.Finish();
    }
    cb->SetIndexPos(0);
    TPage* root = nullptr;
    ASSERT_TRUE(cb->GetPage(cb->GetRootPageNumber(), root));
    const int leaves = (count + perLeaf - 1) / perLeaf;
    if (leaves == 1) {
      EXPECT_EQ(root->GetPageType(), ptRootLeaf);
      EXPECT_EQ(root->GetNumberOfKeys(), count);
    } else {
      EXPECT_EQ(root->GetPageType(), ptRoot);
      EXPECT_EQ(root->GetNumberOfKeys(), leaves);
      EXPECT_EQ(root->GetLowerKeyCount(1), perLeaf);
      EXPECT_EQ(root->GetTotalLowerKeyCount(), count);
    }
    cb->PutPage(root);
    // The leaves and, above more than one, the root: no page more.
    EXPECT_EQ(cb->GetDataTable()->GetPhysicalPagesUsed() - pagesBefore, leaves == 1 ? 1 : leaves + 1);
    EXPECT_EQ(Walk(*cb, 0), Walk(*ca, 0));
    CheckTrees(*cb);
    TDataCursor::Free(ca);
    TDataCursor::Free(cb);
    EXPECT_TRUE(Verifies(b));
  }
}

TEST_F(BulkAppendTest, ARepeatedUniqueKeyLeavesTheTableEmpty) {
  const size_t saved = TBulkAppend::GetKeyBudget();
  struct TRestore {
    size_t Budget;
    ~TRestore() { TBulkAppend::SetKeyBudget(Budget); }
  } restore{saved};
  // The repeat arrives in order (met as it comes), out of order (met when the tree is built), or
  // out of order in a later sorted run than its first (met when the runs are merged).
  for (int way = 0; way < 3; ++way) {
    const bool inOrder = way == 0;
    SCOPED_TRACE(way);
    TBulkAppend::SetKeyBudget(way == 2 ? 4000 : saved);
    const std::string name = "dup" + std::to_string(way);
    CreateRows(name);
    TDataCursor* c = OpenRows(name);
    std::vector<TBulkRow> rows = MakeRows(500, 3, inOrder ? kInOrder : kShuffled);
    rows.push_back(rows[inOrder ? rows.size() - 1 : 17]);
    if (inOrder) rows.push_back({"C9999999", "late", 1});
    const int code = ErrorCode([&] {
      TBulkAppend fill(*c, true, false, false);
      for (const TBulkRow& row : rows) {
        std::vector<uint8_t> r = RowRecord(*c, row);
        fill.Append(r.data());
      }
      fill.Finish();
    });
    EXPECT_EQ(code, TRELSA_KEYVIOL);
    EXPECT_EQ(c->GetDataTable()->GetRecordCount(), 0);
    EXPECT_EQ(c->GetDataTable()->GetPhysicalRecordsUsed(), 0);
    for (int p = 0; p <= c->GetIndexCount(); ++p) EXPECT_EQ(c->GetDataTable()->GetRootPageNumber(p), 0);
    // The emptied table takes a fill again.
    ASSERT_TRUE(TBulkAppend::Applies(*c));
    {
      TBulkAppend fill(*c, true, false, false);
      for (const TBulkRow& row : MakeRows(50, 4, kShuffled)) {
        std::vector<uint8_t> r = RowRecord(*c, row);
        fill.Append(r.data());
      }
      fill.Finish();
    }
    EXPECT_EQ(CheckIndexes(*c, 50).size(), 50u);
    CheckTrees(*c);
    TDataCursor::Free(c);
    EXPECT_TRUE(Verifies(name));
  }
}

TEST_F(BulkAppendTest, AFillLeftUnfinishedEmptiesTheTable) {
  CreateRows("left");
  TDataCursor* c = OpenRows("left");
  EXPECT_THROW(
      {
        TBulkAppend fill(*c, true, false, false);
        for (const TBulkRow& row : MakeRows(300, 5, kShuffled)) {
          std::vector<uint8_t> r = RowRecord(*c, row);
          fill.Append(r.data());
        }
        throw std::runtime_error("the caller failed");
      },
      std::runtime_error);
  EXPECT_EQ(c->GetDataTable()->GetRecordCount(), 0);
  EXPECT_EQ(c->GetDataTable()->GetPhysicalRecordsUsed(), 0);
  EXPECT_EQ(Walk(*c, 0).size(), 0u);
  TDataCursor::Free(c);
}

TEST_F(BulkAppendTest, AFailedBuildLeavesTheTableEmptyAndUsable) {
  CreateRows("full");
  TDataCursor* c = OpenRows("full");
  {
    TBulkAppend fill(*c, true, false, false);
    for (const TBulkRow& row : MakeRows(2000, 6, kShuffled)) {
      std::vector<uint8_t> r = RowRecord(*c, row);
      fill.Append(r.data());
    }
    // The index file cannot grow: the first new page of the trees fails (a full disk).
    FailIndexGrowth() = 1;
    EXPECT_THROW(fill.Finish(), std::exception);
    FailIndexGrowth() = 0;
  }
  EXPECT_EQ(c->GetDataTable()->GetRecordCount(), 0);
  EXPECT_EQ(c->GetDataTable()->GetPhysicalRecordsUsed(), 0);
  for (int p = 0; p <= c->GetIndexCount(); ++p) EXPECT_EQ(c->GetDataTable()->GetRootPageNumber(p), 0);
  EXPECT_EQ(Walk(*c, kByCode).size(), 0u);
  // Appends go on from the emptied table.
  for (const TBulkRow& row : MakeRows(30, 7, kShuffled)) {
    std::vector<uint8_t> r = RowRecord(*c, row);
    c->AppendRecord(r.data(), true, true, false, false, false);
  }
  EXPECT_EQ(CheckIndexes(*c, 30).size(), 30u);
  CheckTrees(*c);
  TDataCursor::Free(c);
  EXPECT_TRUE(Verifies("full"));
}

// Past the key budget the keys held go, sorted, to runs in a temporary file, merged when the trees
// are built: the same trees as appends build, whatever order the keys came in.
TEST_F(BulkAppendTest, PastTheKeyBudgetTheKeysGoToSortedRuns) {
  const size_t saved = TBulkAppend::GetKeyBudget();
  TBulkAppend::SetKeyBudget(4000);
  struct TRestore {
    size_t Budget;
    ~TRestore() { TBulkAppend::SetKeyBudget(Budget); }
  } restore{saved};
  for (TArrival arrival : {kShuffled, kReversed, kInOrder}) {
    SCOPED_TRACE(static_cast<int>(arrival));
    const std::string a = "ba" + std::to_string(arrival), b = "bb" + std::to_string(arrival);
    CreateRows(a);
    CreateRows(b);
    TDataCursor* ca = OpenRows(a);
    TDataCursor* cb = OpenRows(b);
    FillBoth(*ca, *cb, MakeRows(700, 11, arrival));
    ExpectSame(*ca, *cb);
    TDataCursor::Free(ca);
    TDataCursor::Free(cb);
    EXPECT_TRUE(Verifies(b));
  }
}

TEST_F(BulkAppendTest, OnlyAnEmptyExclusiveTableWithoutTriggersIsFilled) {
  CreateRows("t");
  TDataCursor* shared = Open("t", false);
  shared->SetSuppressTriggers(true);
  EXPECT_FALSE(TBulkAppend::Applies(*shared));
  TDataCursor::Free(shared);
  TDataCursor* c = Open("t", true);
  EXPECT_FALSE(TBulkAppend::Applies(*c));  // triggers would run
  c->SetSuppressTriggers(true);
  EXPECT_TRUE(TBulkAppend::Applies(*c));
  std::vector<uint8_t> r = RowRecord(*c, {"X", "x", 1});
  c->AppendRecord(r.data(), false, true, false, false, false);
  EXPECT_FALSE(TBulkAppend::Applies(*c));
  EXPECT_EQ(ErrorCode([&] { TBulkAppend fill(*c, true, false, false); }), TRELSA_NEEDEXCLACCESS);
  EXPECT_EQ(c->GetDataTable()->GetRecordCount(), 1);
  TDataCursor::Free(c);
}

// A table with a full-text index is filled too: its words, gathered and sorted apart, are the ones
// appends insert, each naming its record.
TEST_F(BulkAppendTest, AFullTextIndexHoldsTheWordsAppendsWouldHaveInserted) {
  Create("appended");
  Create("filled");
  std::vector<TRow> rows;
  for (int i = 0; i < 300; ++i)
    rows.push_back({0, "C" + std::to_string(i), "name " + std::to_string(i % 9),  i,
                    i % 6 == 0 ? std::string() : "note of row " + std::to_string(i) + " word" + std::to_string(i % 13)});
  TDataCursor* a = OpenRows("appended");
  TDataCursor* b = OpenRows("filled");
  for (const TRow& row : rows) {
    std::vector<uint8_t> r = Record(*a, row);
    a->AppendRecord(r.data(), false, true, false, false, false);
  }
  ASSERT_TRUE(TBulkAppend::Applies(*b));
  {
    TBulkAppend fill(*b, true, false, false);
    for (const TRow& row : rows) {
      std::vector<uint8_t> r = Record(*b, row);
      fill.Append(r.data());
    }
    fill.Finish();
  }
  // The leaf entries of the full-text index, left to right: key bytes and the slot named.
  auto leaves = [](TDataCursor& c) {
    std::vector<std::pair<std::vector<uint8_t>, int32_t>> entries;
    c.ReadLockTable();
    c.SelectIndexPos(kTextIndexPos);
    const int keySize = c.GetKeySize();
    int32_t number = c.GetRootPageNumber();
    for (int depth = 0; number != 0 && depth < 10; ++depth) {
      TPage* page = nullptr;
      EXPECT_TRUE(c.GetPage(number, page));
      if (page == nullptr) break;
      const bool leaf = page->IsLeaf();
      const int32_t child = page->GetRecordNumber(1);
      c.PutPage(page);
      if (leaf) break;
      number = child;
    }
    while (number != 0) {
      TPage* page = nullptr;
      EXPECT_TRUE(c.GetPage(number, page));
      if (page == nullptr) break;
      for (int k = 1; k <= page->GetNumberOfKeys(); ++k)
        entries.emplace_back(std::vector<uint8_t>(page->GetKey(k), page->GetKey(k) + keySize), page->GetRecordNumber(k));
      number = page->GetRightNumber();
      c.PutPage(page);
    }
    c.SelectIndexPos(kPhysicalOrderPos);
    c.ReadUnlockTable();
    return entries;
  };
  const auto words = leaves(*a);
  ASSERT_GT(words.size(), rows.size() * 3);
  EXPECT_TRUE(leaves(*b) == words) << "the words differ";
  CheckTrees(*b);
  TDataCursor::Free(a);
  TDataCursor::Free(b);
  EXPECT_TRUE(Verifies("filled"));
}

TEST_F(BulkAppendTest, TheDataFileHoldsWhatAppendsWouldHaveWritten) {
  // Several runs of records and a part-filled last one, plain and enciphered: the same bytes on
  // disk as appends leave, the same records read back in every order and by position.
  Session->AddPassword("fill secret");
  std::map<std::string, std::string> stored;
  for (const std::string password : {"", "fill secret"}) {
    SCOPED_TRACE(password);
    const std::string a = "ra" + std::to_string(password.size()), b = "rb" + std::to_string(password.size());
    CreateRows(a, 1024, password);
    CreateRows(b, 1024, password);
    TDataCursor* ca = OpenRows(a);
    TDataCursor* cb = OpenRows(b);
    FillBoth(*ca, *cb, MakeRows(3000, 21, kShuffled));
    EXPECT_EQ(cb->GetDataTable()->GetEncrypted(), !password.empty());
    ExpectSame(*ca, *cb);
    TDataCursor::Free(ca);
    TDataCursor::Free(cb);
    stored[password] = StoredRecords(b);
    EXPECT_EQ(stored[password].size(), StoredRecords(a).size());
    EXPECT_TRUE(stored[password] == StoredRecords(a));
    EXPECT_TRUE(Verifies(b));
    // Opened again, from the file alone.
    ca = OpenRows(a);
    cb = OpenRows(b);
    EXPECT_EQ(Walk(*cb, kPhysicalOrderPos), Walk(*ca, kPhysicalOrderPos));
    EXPECT_EQ(Walk(*cb, kByName), Walk(*ca, kByName));
    TDataCursor::Free(ca);
    TDataCursor::Free(cb);
  }
  // The enciphered records are not the plain ones.
  EXPECT_EQ(stored[""].size(), stored["fill secret"].size());
  EXPECT_FALSE(stored[""] == stored["fill secret"]);
}

TEST_F(BulkAppendTest, AFullDataFileStopsTheFillWhereItStopsAppendsAndLeavesTheTableEmpty) {
  TLimitedKinds limited;
  SetTableFileKinds(&limited);
  struct TRestore {
    TFailingKinds& Kinds;
    ~TRestore() {
      DataRecordLimit() = -1;
      SetTableFileKinds(&Kinds);
    }
  } restore{Kinds};
  // Past the first run of records, and within it.
  for (int32_t limit : {1500, 7}) {
    SCOPED_TRACE(limit);
    const std::string a = "la" + std::to_string(limit), b = "lb" + std::to_string(limit);
    CreateRows(a);
    CreateRows(b);
    DataRecordLimit() = limit;
    TDataCursor* ca = OpenRows(a);
    TDataCursor* cb = OpenRows(b);
    const auto rows = MakeRows(2000, 31, kShuffled);
    int appended = 0;
    const int appendCode = ErrorCode([&] {
      for (const TBulkRow& row : rows) {
        std::vector<uint8_t> r = RowRecord(*ca, row);
        ca->AppendRecord(r.data(), false, true, false, false, false);
        ++appended;
      }
    });
    EXPECT_EQ(appendCode, TRELSA_TABLEFULL);
    EXPECT_EQ(appended, limit);
    int filled = 0;
    const int fillCode = ErrorCode([&] {
      TBulkAppend fill(*cb, true, false, false);
      for (const TBulkRow& row : rows) {
        std::vector<uint8_t> r = RowRecord(*cb, row);
        fill.Append(r.data());
        ++filled;
      }
      fill.Finish();
    });
    EXPECT_EQ(fillCode, TRELSA_TABLEFULL);
    EXPECT_EQ(filled, limit);
    EXPECT_EQ(cb->GetDataTable()->GetRecordCount(), 0);
    EXPECT_EQ(cb->GetDataTable()->GetPhysicalRecordsUsed(), 0);
    for (int p = 0; p <= cb->GetIndexCount(); ++p) EXPECT_EQ(cb->GetDataTable()->GetRootPageNumber(p), 0);
    EXPECT_EQ(Walk(*cb, kPhysicalOrderPos).size(), 0u);
    // Within the limit the emptied table takes a fill again.
    ASSERT_TRUE(TBulkAppend::Applies(*cb));
    {
      TBulkAppend fill(*cb, true, false, false);
      for (const TBulkRow& row : MakeRows(5, 32, kShuffled)) {
        std::vector<uint8_t> r = RowRecord(*cb, row);
        fill.Append(r.data());
      }
      fill.Finish();
    }
    EXPECT_EQ(CheckIndexes(*cb, 5).size(), 5u);
    TDataCursor::Free(ca);
    TDataCursor::Free(cb);
    DataRecordLimit() = -1;
    EXPECT_TRUE(Verifies(b));
  }
}

TEST_F(BulkAppendTest, KeysOfEveryFixedSizeTypeOrderAsAppendsOrderThem) {
  // One field of each number, date and time type, each with an index of its own, NULLs and
  // negative values among them; a hidden field outside every index. As the result of a query the
  // record hash leaves the hidden field out.
  struct TType {
    uint8_t Type;
    const char* Name;
  };
  const TType types[] = {{ftSmallInt, "S"}, {ftWord, "W"},  {ftBoolean, "B"},   {ftLargeInt, "L"}, {ftDate, "D"},
                         {ftTime, "T"},     {ftFloat, "F"}, {ftTimeStamp, "X"}, {ftInteger, "I"}};
  const int typeCount = static_cast<int>(std::size(types));
  std::vector<TFieldDefinition> fields;
  std::array<TIndexDefinition, kIndexPositions> indexes{};
  for (int i = 0; i < typeCount; ++i) {
    fields.push_back(Field(static_cast<uint16_t>(i + 1), types[i].Name, types[i].Type));
    indexes[i + 1] = Index(std::string("By") + types[i].Name, {static_cast<uint16_t>(i + 1)}, false, false);
  }
  fields.push_back(Field(static_cast<uint16_t>(typeCount + 1), "H", ftInteger));
  fields.back().Hidden = true;
  indexes[0] = Index("", {kRecordIDFieldNum}, true, false);
  auto create = [&](const std::string& name) {
    TDataCursor* m = TDataCursor::Create(Directory);
    m->SetTableName(name);
    m->SetExclusive(true);
    m->CreateTable(0, 1, 0, false, "", "", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false, fields,
                   static_cast<uint8_t>(typeCount), indexes, false);
    TDataCursor::Free(m);
  };
  auto record = [&](TDataCursor& c, int row) {
    std::vector<uint8_t> r(c.GetRecordSize(), 0);
    const int64_t v = static_cast<int64_t>((row * 7919) % 1013) - 506;
    for (int i = 0; i <= typeCount; ++i) {
      const TFieldDefinition* f = c.GetFieldDefinitionByPos(i);
      if ((row + i) % 7 == 0) continue;  // NULL
      r[f->Offset] = 1;
      uint8_t* value = r.data() + f->Offset + 1;
      switch (f->DataType) {
        case ftSmallInt:
          EncodeInt16(value, static_cast<int16_t>(v * 61));
          break;
        case ftWord:
          EncodeFixed16(value, static_cast<uint16_t>(v + 40000));
          break;
        case ftBoolean:
          EncodeFixed16(value, static_cast<uint16_t>(v & 1));
          break;
        case ftLargeInt:
          EncodeInt64(value, v * 9000000000123LL);
          break;
        case ftFloat:
        case ftTimeStamp:
          EncodeDouble(value, static_cast<double>(v) * 0.25);
          break;
        default:
          EncodeInt32(value, static_cast<int32_t>(v * 100003));
          break;
      }
    }
    return r;
  };
  for (bool resultSet : {false, true}) {
    SCOPED_TRACE(resultSet);
    const std::string a = resultSet ? "ka1" : "ka0", b = resultSet ? "kb1" : "kb0";
    create(a);
    create(b);
    TDataCursor* ca = OpenRows(a);
    TDataCursor* cb = OpenRows(b);
    ca->SetResultSet(resultSet);
    cb->SetResultSet(resultSet);
    {
      TBulkAppend fill(*cb, true, false, false);
      for (int row = 0; row < 1500; ++row) {
        std::vector<uint8_t> r = record(*ca, row);
        ca->AppendRecord(r.data(), false, true, false, false, false);
        r = record(*cb, row);
        fill.Append(r.data());
      }
      fill.Finish();
    }
    for (int p : {int{kPhysicalOrderPos}, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9})
      EXPECT_EQ(Walk(*cb, static_cast<uint8_t>(p)), Walk(*ca, static_cast<uint8_t>(p))) << "index " << p;
    CheckTrees(*cb);
    TDataCursor::Free(ca);
    TDataCursor::Free(cb);
    EXPECT_TRUE(StoredRecords(b) == StoredRecords(a));
    EXPECT_TRUE(Verifies(b));
  }
}

TEST_F(BulkAppendTest, StoredRecordHashesAreTheCursorsOwn) {
  // The hash each record is stored with is the cursor's own digest of it, whichever way the fill
  // makes it: over the whole record (a plain table), over the record without its hidden field (a
  // query's result: rows that differ there alone hash alike), or record by record for a result
  // whose DISTINCT index keys on the hash. Short names hash one block, long ones need a second for
  // the length; 1,100 records fill a run of blocks and end part way into the next, and the runs, as
  // the short fills, end part way into a group of lanes.
  enum TKind { kPlain, kHidden, kDistinct };
  const struct {
    TKind Kind;
    uint16_t NameLength;
    int Rows;
  } cases[] = {{kPlain, 20, 1},    {kPlain, 20, 9},    {kPlain, 90, 1100}, {kHidden, 20, 3},
               {kHidden, 20, 1100}, {kHidden, 90, 13}, {kDistinct, 20, 1100}, {kDistinct, 90, 7}};
  int table = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << k.Kind << ", name " << k.NameLength << ", " << k.Rows << " rows");
    const std::string name = "h" + std::to_string(table++);
    std::vector<TFieldDefinition> fields = {Field(1, "ID", ftInteger), Field(2, "H", ftInteger),
                                            Field(3, "Name", ftString, k.NameLength), Field(4, "Qty", ftInteger)};
    fields[1].Hidden = k.Kind != kPlain;
    std::array<TIndexDefinition, kIndexPositions> indexes{};
    indexes[0] = Index("", {kRecordIDFieldNum}, true, false);
    if (k.Kind == kDistinct) indexes[1] = Index("Distinct", {kRecordHashFieldNum}, false, false);
    {
      TDataCursor* m = TDataCursor::Create(Directory);
      m->SetTableName(name);
      m->SetExclusive(true);
      m->CreateTable(0, 1, 0, false, "", "", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false, fields,
                     k.Kind == kDistinct ? 1 : 0, indexes, false);
      TDataCursor::Free(m);
    }
    TDataCursor* c = OpenRows(name);
    c->SetResultSet(k.Kind != kPlain);
    auto record = [&](int row) {
      std::vector<uint8_t> r(c->GetRecordSize(), 0);
      auto put = [&](int pos, int32_t v) {
        const TFieldDefinition* f = c->GetFieldDefinitionByPos(pos);
        r[f->Offset] = 1;
        EncodeInt32(r.data() + f->Offset + 1, v);
      };
      put(0, row);
      put(1, row * 31);
      put(3, row % 3 == 0 ? 7 : row);
      const std::string text = "n" + std::to_string(row * 7919) + std::string(static_cast<size_t>(row % 100), 'x');
      const TFieldDefinition* f = c->GetFieldDefinitionByPos(2);
      r[f->Offset] = 1;
      std::memcpy(r.data() + f->Offset + 1, text.data(), std::min<size_t>(text.size(), f->DataSize - 1));
      // What the caller leaves in the hash's bytes is overwritten.
      std::fill(r.begin() + 9, r.begin() + 25, uint8_t{0xA5});
      return r;
    };
    {
      TBulkAppend fill(*c, true, false, false);
      for (int row = 0; row < k.Rows; ++row) {
        std::vector<uint8_t> r = record(row);
        fill.Append(r.data());
      }
      fill.Finish();
    }
    // The cursor stands on the last record, hash and all.
    std::vector<uint8_t> current(c->GetRecordSize());
    ASSERT_EQ(c->GetCurrentRecord(current.data(), false), 0);
    EXPECT_EQ(TDataCursor::GetRecordID(current.data()), k.Rows);
    EXPECT_EQ(MD5DigestToString(TDataCursor::GetRecordHash(current.data())),
              MD5DigestToString(c->CalcRecordHash(current.data())));
    const auto stored = Walk(*c, kPhysicalOrderPos);
    ASSERT_EQ(stored.size(), static_cast<size_t>(k.Rows));
    for (size_t i = 0; i < stored.size(); ++i) {
      EXPECT_EQ(MD5DigestToString(TDataCursor::GetRecordHash(stored[i].data())),
                MD5DigestToString(c->CalcRecordHash(stored[i].data())))
          << "record " << i;
    }
    if (k.Kind != kPlain && k.Rows > 1) {
      // Records 0 and 1 differ in their hidden field too; with it set alike they hash alike.
      std::vector<uint8_t> a = record(0), b = record(0);
      EncodeInt32(b.data() + c->GetFieldDefinitionByPos(1)->Offset + 1, 12345);
      EXPECT_EQ(MD5DigestToString(c->CalcRecordHash(a.data())), MD5DigestToString(c->CalcRecordHash(b.data())));
      EXPECT_EQ(MD5DigestToString(TDataCursor::GetRecordHash(stored[0].data())),
                MD5DigestToString(c->CalcRecordHash(a.data())));
    }
    // The DISTINCT index is in hash order (its keys made from the hashes as stored).
    CheckIndexes(*c, static_cast<size_t>(k.Rows));
    TDataCursor::Free(c);
    EXPECT_TRUE(Verifies(name));
  }
}

}  // namespace
