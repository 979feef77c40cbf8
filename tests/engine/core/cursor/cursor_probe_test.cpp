// Equal-key probes of the cursor: a list of values answered by one walk over the index, and one probe
// reused for value after value, against the records worked out from the rows as written, over an
// index of many small leaves.
#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <set>

#include "tests/engine/core/cursor_write_fixture.h"

using namespace trelsa;
using namespace writetest;

namespace {

enum : uint16_t { fID = 1, fQty = 2 };

using TValue = std::optional<int32_t>;

class CursorProbeTest : public WriteTest {
 public:
  // probe: ID auto-increment (primary), Qty integer with the non-unique index "ByQty"; pages of 1024
  // bytes, so that a few thousand keys fill dozens of leaves.
  TDataCursor* CreateAndOpen(const std::string& name) {
    std::array<TIndexDefinition, kIndexPositions> indexes{};
    indexes[0] = Index("", {fID}, true, false);
    indexes[1] = Index("ByQty", {fQty}, false, false);
    std::vector<TFieldDefinition> fields = {writetest::Field(fID, "ID", ftInteger, 0, 29),
                                            writetest::Field(fQty, "Qty", ftInteger)};
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName(name);
    c->SetExclusive(true);
    c->CreateTable(0, 1, 0, false, "", "probe test", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false, fields, 1,
                   indexes, false);
    TDataCursor::Free(c);
    return Open(name);
  }

  static void Add(TDataCursor& c, TValue qty) {
    std::vector<uint8_t> b(c.GetRecordSize(), 0);
    if (qty) {
      const TFieldDefinition* f = c.GetFieldDefinitionByPos(fQty - 1);
      b[f->Offset] = 1;
      EncodeInt32(b.data() + f->Offset + 1, *qty);
    }
    c.AppendRecord(b.data(), true, true, false, false, false);
  }

  // Deletes, in physical order, every record for which doomed(n, qty) holds (n counts from 1).
  template <class TDoomed>
  static void DeleteWhere(TDataCursor& c, TDoomed doomed) {
    std::vector<uint8_t> b(c.GetRecordSize());
    c.SetIndexPos(kPhysicalOrderPos);
    c.SetToBegin();
    const TFieldDefinition* f = c.GetFieldDefinitionByPos(fQty - 1);
    int n = 0;
    while (c.GetNextRecord(b.data()) == 0)
      if (doomed(++n, b[f->Offset] == 0 ? TValue() : TValue(DecodeInt32(b.data() + f->Offset + 1)))) {
        std::vector<uint8_t> current(c.GetCurrentRecord());
        c.DeleteRecord(current.data(), true);
      }
  }

  // Record number and Qty of every live record, in physical order.
  static std::vector<std::pair<int32_t, TValue>> Contents(TDataCursor& c) {
    std::vector<std::pair<int32_t, TValue>> out;
    c.SetIndexPos(kPhysicalOrderPos);
    std::vector<uint8_t> b(c.GetRecordSize());
    const TFieldDefinition* f = c.GetFieldDefinitionByPos(fQty - 1);
    c.SetToBegin();
    while (c.GetNextRecord(b.data()) == 0)
      out.push_back({c.GetPhysicalRecordNumber(),
                     b[f->Offset] == 0 ? TValue() : TValue(DecodeInt32(b.data() + f->Offset + 1))});
    return out;
  }

  static std::vector<int32_t> Expected(const std::vector<std::pair<int32_t, TValue>>& contents,
                                       const std::vector<TValue>& values) {
    std::vector<int32_t> out;
    for (const auto& [record, qty] : contents)
      if (std::find(values.begin(), values.end(), qty) != values.end()) out.push_back(record);
    return out;
  }

  static void SetConstant(TExpToken& t, int32_t v) {
    t.SetTokenType(etCONST);
    t.SetTokenOperator(eoCONST);
    t.SetDataType(ftInteger);
    t.SetDataSize(4);
    t.SetIsNull(false);
    std::memset(t.Value(), 0, static_cast<size_t>(t.ValueBufferSize()));
    std::memcpy(t.Value(), &v, 4);
  }

  static std::vector<int32_t> ProbeList(TDataCursor& c, const std::vector<TValue>& values, bool& served) {
    TExpToken constant;
    std::vector<int32_t> records;
    served = c.FindEqualKeyRecords(fQty, values.size(),
                                   [&](size_t i, const TExpToken*& token) {
                                     token = nullptr;
                                     if (!values[i]) return true;
                                     SetConstant(constant, *values[i]);
                                     token = &constant;
                                     return true;
                                   },
                                   records);
    return records;
  }
};

// Qty 0..399 ten times each in scattered slots, a blank Qty in every 50th record, every 7th record
// deleted: a list's records come out in record order and each once, whatever the list's order,
// duplicates, NULLs and values the index does not hold.
TEST_F(CursorProbeTest, AListOfValuesFindsTheRecordsOfEachValueOnce) {
  TDataCursor* c = CreateAndOpen("listed");
  for (int i = 0; i < 4000; ++i) Add(*c, i % 50 == 49 ? TValue() : TValue((i * 37) % 400));
  DeleteWhere(*c, [](int n, const TValue&) { return n % 7 == 0; });
  const auto contents = Contents(*c);
  auto range = [](int from, int to, int step) {
    std::vector<TValue> v;
    for (int i = from; i <= to; i += step) v.push_back(i);
    return v;
  };
  std::vector<TValue> mixed = {312, 5, std::nullopt, 5, -8, 100000, 399, 0, 312, 211};
  std::vector<TValue> descending = range(0, 399, 1);
  std::reverse(descending.begin(), descending.end());
  struct TCase {
    const char* Name;
    std::vector<TValue> Values;
  } cases[] = {
      {"dense", range(100, 199, 1)},
      {"sparse, one value in several leaves", range(3, 399, 97)},
      {"every third value over all leaves", range(0, 399, 3)},
      {"unordered with duplicates, NULL and values outside", mixed},
      {"all values backwards", descending},
      {"only values outside", {-1, 400, 2000000000}},
      {"NULL alone", {std::nullopt}},
      {"one value", {250}},
      {"none", {}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    bool served = false;
    const std::vector<int32_t> got = ProbeList(*c, k.Values, served);
    EXPECT_TRUE(served);
    EXPECT_EQ(got, Expected(contents, k.Values));
    // The same as single probes of each value, put together.
    std::set<int32_t> single;
    for (const TValue& v : k.Values) {
      TExpToken constant;
      if (v) SetConstant(constant, *v);
      std::vector<int32_t> one;
      ASSERT_TRUE(c->FindEqualKeyRecords(fQty, v ? &constant : nullptr, one));
      EXPECT_TRUE(std::is_sorted(one.begin(), one.end()));
      single.insert(one.begin(), one.end());
    }
    EXPECT_EQ(got, std::vector<int32_t>(single.begin(), single.end()));
  }
  // The cursor stays in the order it had.
  EXPECT_EQ(c->GetIndexPos(), kPhysicalOrderPos);
  // A field the table does not have is not served.
  std::vector<int32_t> records = {1};
  EXPECT_FALSE(c->FindEqualKeyRecords(fID + 10, 1, [](size_t, const TExpToken*& t) { t = nullptr; return true; },
                                      records));
  EXPECT_TRUE(records.empty());
  TDataCursor::Free(c);
}

// One probe reused for value after value, as a join's rows probe: values in the same leaf as the
// probe before, in the next leaf and far apart all find their records, and records written or
// deleted between two probes are seen by the next one.
TEST_F(CursorProbeTest, AReusedProbeFollowsEveryValueAndTheWritesBetween) {
  TDataCursor* c = CreateAndOpen("reused");
  for (int i = 0; i < 3000; ++i) Add(*c, TValue((i * 13) % 600));
  TEqualKeyProbe probe;
  auto probeOf = [&](TValue v) {
    TExpToken constant;
    if (v) SetConstant(constant, *v);
    std::vector<int32_t> records;
    EXPECT_TRUE(c->FindEqualKeyRecords(probe, fQty, v ? &constant : nullptr, records));
    return records;
  };
  auto contents = Contents(*c);
  const std::vector<TValue> sequence = {10, 10, 11, 12, 20, 21, 580, 3, 599, std::nullopt, 300, 301, 1000, -1, 0};
  for (const TValue& v : sequence) {
    SCOPED_TRACE(v ? std::to_string(*v) : "NULL");
    EXPECT_EQ(probeOf(v), Expected(contents, {v}));
  }
  // Between two probes of 300: two more records of it, and every record of 301 gone.
  Add(*c, 300);
  Add(*c, 300);
  DeleteWhere(*c, [](int, const TValue& qty) { return qty == TValue(301); });
  contents = Contents(*c);
  const std::vector<int32_t> now300 = probeOf(300);
  EXPECT_EQ(now300, Expected(contents, {300}));
  EXPECT_EQ(now300.size(), 7u);
  EXPECT_TRUE(probeOf(301).empty());
  EXPECT_EQ(probeOf(302), Expected(contents, {302}));
  TDataCursor::Free(c);
}

// The first entry of every value of an index: values with one entry, with runs that fill several
// leaves, negative values, NULL and deleted records, in slots that do not follow the values' order.
TEST_F(CursorProbeTest, FirstRecordOfEachValueOfAnIndex) {
  TDataCursor* c = CreateAndOpen("firsts");
  std::vector<TValue> values;
  // Runs of one to five entries, runs over a leaf or two, and runs over many leaves (the last
  // value's among them), which the walk passes over from the root.
  auto runOf = [](int v) { return v == 0 || v == 14 || v == 39 ? 2000 : v % 7 == 0 ? 300 : 1 + (v * v) % 5; };
  for (int v = -3; v < 40; ++v)
    for (int k = 0; k < runOf(v); ++k) values.push_back(TValue(v));
  for (int k = 0; k < 20; ++k) values.push_back(std::nullopt);
  // Spread over the slots in another order than the values'.
  std::vector<TValue> order;
  for (size_t stride = 0; stride < 7; ++stride)
    for (size_t i = stride; i < values.size(); i += 7) order.push_back(values[i]);
  for (const TValue& v : order) Add(*c, v);
  // Every 11th record deleted, among them whole short runs' first entries.
  DeleteWhere(*c, [](int n, const TValue&) { return n % 11 == 0; });
  // Expected: per value in index order (NULL first), its smallest live record number.
  std::map<int64_t, int32_t> firsts;
  for (const auto& [record, qty] : Contents(*c)) {
    const int64_t key = qty ? int64_t{*qty} : INT64_MIN;
    if (!firsts.count(key)) firsts[key] = record;
  }
  std::vector<int32_t> expected;
  for (const auto& [key, record] : firsts) expected.push_back(record);
  c->SetIndexPos(1);
  std::vector<int32_t> records;
  ASSERT_TRUE(c->FirstRecordsOfKeyPrefixes(5, records));
  EXPECT_EQ(records, expected);
  // Prefixes that leave no key bytes after them, and physical order, are refused.
  EXPECT_FALSE(c->FirstRecordsOfKeyPrefixes(c->GetKeySize(), records));
  EXPECT_FALSE(c->FirstRecordsOfKeyPrefixes(0, records));
  c->SetIndexPos(kPhysicalOrderPos);
  EXPECT_FALSE(c->FirstRecordsOfKeyPrefixes(5, records));
  TDataCursor::Free(c);
}

// Slots read with the ones ahead of them in one transfer, and hints to load slots ahead, give what
// each slot holds: slots far apart, close together and at the end of the file, hints for numbers
// the file does not hold, and a record rewritten by another cursor between two reads of one span.
TEST_F(CursorProbeTest, SlotsReadAheadGiveEachSlotAndLaterWrites) {
  TDataCursor* c = CreateAndOpen("slots");
  for (int i = 0; i < 3000; ++i) Add(*c, TValue(i));
  // Opened again: the reads start from an empty cache.
  TDataCursor::Free(c);
  c = Open("slots");
  const TFieldDefinition* f = c->GetFieldDefinitionByPos(fQty - 1);
  auto qtyOf = [&](const std::vector<uint8_t>& b) { return DecodeInt32(b.data() + f->Offset + 1); };
  const std::vector<std::pair<int32_t, int32_t>> reads = {
      {1, 1}, {5, 40}, {6, 40}, {40, 40}, {41, 3000}, {900, 1000}, {2990, 3000}, {3000, 3000}, {2, 5000}};
  std::vector<uint8_t> b(c->GetRecordSize());
  for (int32_t hint : {0, -1, 3001, 1 << 30}) c->PrefetchRecordSlot(hint);
  for (const auto& [record, through] : reads) {
    SCOPED_TRACE(std::to_string(record) + " through " + std::to_string(through));
    c->PrefetchRecordSlot(record + 1);
    c->ReadRecordSlot(record, b.data(), false, through);
    EXPECT_EQ(qtyOf(b), record - 1);
    EXPECT_EQ(TDataCursor::GetRecordStatus(b.data()), 0);
  }
  // A span read, one of its records rewritten through another cursor, and the span read on.
  c->ReadRecordSlot(100, b.data(), false, 160);
  TDataCursor* other = Open("slots");
  other->SetIndexPos(kPhysicalOrderPos);
  other->SetToBegin();
  std::vector<uint8_t> edit(other->GetRecordSize());
  while (other->GetNextRecord(edit.data()) == 0 && other->GetPhysicalRecordNumber() != 130) {
  }
  ASSERT_EQ(other->GetPhysicalRecordNumber(), 130);
  ASSERT_EQ(other->GetCurrentRecord(edit.data(), true), 0);
  EncodeInt32(edit.data() + f->Offset + 1, 77777);
  other->ModifyRecord(edit.data(), true, true, false);
  TDataCursor::Free(other);
  c->ReadRecordSlot(120, b.data(), false, 160);
  EXPECT_EQ(qtyOf(b), 119);
  c->ReadRecordSlot(130, b.data(), false, 160);
  EXPECT_EQ(qtyOf(b), 77777);
  TDataCursor::Free(c);
}

}  // namespace
