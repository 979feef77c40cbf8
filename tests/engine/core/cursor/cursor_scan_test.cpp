// Passes in physical order under a read hold, as a statement reads its tables: records met after
// another cursor of the session or another process changed, deleted or appended records are read as
// they are now, whether the pass had read them ahead or not; a pass over a table far larger than the
// cache and a pass backward read every record once.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/engine/core/cursor_write_fixture.h"

namespace {

using namespace writetest;

TRow ScanRow(int i) { return {0, "C" + std::to_string(100000 + i), "name" + std::to_string(i % 7), i % 1000, ""}; }

// The cursor's hold of its table's read lock, as a statement keeps it while it reads.
struct THold {
  TDataCursor& C;
  explicit THold(TDataCursor& c) : C(c) { C.ReadLockTable(); }
  ~THold() { C.ReadUnlockTable(); }
};

// Reads on in physical order up to count records (all when count is 0), from the start when
// asked: record ID to quantity.
std::map<int32_t, int32_t> ReadOn(TDataCursor& c, size_t count = 0, bool fromStart = false) {
  std::map<int32_t, int32_t> seen;
  std::vector<uint8_t> record(c.GetRecordSize());
  THold hold(c);
  if (fromStart) {
    c.SetIndexPos(kPhysicalOrderPos);
    c.SetToBegin();
  }
  while ((count == 0 || seen.size() < count) && c.GetNextRecord(record.data()) == 0) {
    const int32_t id = WriteTest::IntOf(c, record, kID);
    EXPECT_TRUE(seen.emplace(id, WriteTest::IntOf(c, record, kQty)).second) << "record ID " << id << " twice";
  }
  return seen;
}

// Changes record id's quantity, deletes record gone and appends one record through cursor c.
void ChangeDeleteAppend(TDataCursor& c, int32_t id, int32_t gone, int appended) {
  c.SetIndexPos(0);
  std::vector<uint8_t> key = WriteTest::Record(c, {id, "", "", 0, ""});
  ASSERT_TRUE(c.Find(false, key.data(), 0, false, 0, nullptr));
  std::vector<uint8_t> edit(c.GetCurrentRecord());
  ASSERT_EQ(c.GetCurrentRecord(edit.data(), true), 0);
  TRow changed = ScanRow(id);
  changed.ID = id;
  changed.Qty = 999;
  std::vector<uint8_t> record = WriteTest::Record(c, changed);
  TDataCursor::PutRecordID(TDataCursor::GetRecordID(edit.data()), record.data());
  c.ModifyRecord(record.data(), true, true, false);
  key = WriteTest::Record(c, {gone, "", "", 0, ""});
  ASSERT_TRUE(c.Find(false, key.data(), 0, false, 0, nullptr));
  std::vector<uint8_t> current(c.GetCurrentRecord());
  c.DeleteRecord(current.data(), true);
  WriteTest::Append(c, ScanRow(appended));
}

// What the rest of the pass must return: every record after the first `before` IDs, with the
// change, without the deleted one and with the appended one (its ID the next after `total`).
std::map<int32_t, int32_t> Expected(int total, size_t before, int32_t id, int32_t gone) {
  std::map<int32_t, int32_t> rest;
  for (int i = static_cast<int>(before) + 1; i <= total; ++i) rest[i] = ScanRow(i).Qty;
  rest[id] = 999;
  rest.erase(gone);
  rest[total + 1] = ScanRow(total + 1).Qty;
  return rest;
}

TEST_F(WriteTest, APassReadsWhatAnotherCursorOfTheSessionChangedMeanwhile) {
  // A cache far smaller than the table: the pass reads most records through its windows.
  Engine().SetMaxDataBufferCount(64);
  Create("items");
  constexpr int kRecords = 600;
  TDataCursor* writer = Open("items");
  for (int i = 1; i <= kRecords; ++i) Append(*writer, ScanRow(i));
  TDataCursor* reader = Open("items");
  // Records the pass has read ahead (just after where it stands) and records it has not (far
  // after) change meanwhile; the deleted slot is reused by the append, after the pass's position.
  for (auto [id, gone] : {std::pair{301, 302}, std::pair{550, 560}}) {
    SCOPED_TRACE(id);
    ASSERT_EQ(ReadOn(*reader, 300, true).size(), 300u);
    const int total = static_cast<int>(writer->GetDataTable()->GetRecordCount());
    const int32_t lastID = TDataCursor::GetRecordID(writer->GetCurrentRecord().data());
    ChangeDeleteAppend(*writer, id, gone, lastID + 1);
    std::map<int32_t, int32_t> rest = ReadOn(*reader);
    std::map<int32_t, int32_t> expected = Expected(lastID, 300, id, gone);
    // The first round's changes are in the table too.
    if (id != 301) {
      expected[301] = 999;
      expected.erase(302);
    }
    EXPECT_EQ(rest, expected);
    EXPECT_EQ(static_cast<int>(writer->GetDataTable()->GetRecordCount()), total);
  }
  TDataCursor::Free(reader);
  TDataCursor::Free(writer);
}

TEST(PassesBesideOtherProcesses, APassReadsWhatAnotherProcessChangedWhileItsHoldWasGivenBack) {
  testsupport::TempDir temp;
  constexpr int kRecords = 2000;
  constexpr size_t kPause = 300;
  {
    TOwnEngine engine(temp.Path().string());
    CreateItems(engine.Directory, "items");
    TDataCursor* c = OpenTable(engine.Directory, "items");
    for (int i = 1; i <= kRecords; ++i) WriteTest::Append(*c, ScanRow(i));
    TDataCursor::Free(c);
  }
  coretest::TPartner writer([&](coretest::TPartner& self) {
    TOwnEngine engine(temp.Path().string());
    TDataCursor* c = OpenTable(engine.Directory, "items");
    if (!self.Wait()) return 3;
    // Records just after the reader's position, which its pass has read ahead.
    ChangeDeleteAppend(*c, kPause + 1, kPause + 2, kRecords + 1);
    TDataCursor::Free(c);
    self.Signal();
    return 0;
  });
  std::map<int32_t, int32_t> first, rest;
  {
    TOwnEngine engine(temp.Path().string());
    TDataCursor* c = OpenTable(engine.Directory, "items");
    first = ReadOn(*c, kPause, true);
    writer.Signal();
    EXPECT_TRUE(writer.Wait());
    rest = ReadOn(*c);
    TDataCursor::Free(c);
  }
  EXPECT_EQ(writer.Join(), 0);
  EXPECT_EQ(first.size(), kPause);
  EXPECT_EQ(rest, Expected(kRecords, kPause, kPause + 1, kPause + 2));
}

TEST_F(WriteTest, PassesBothWaysOverMoreRecordsThanTheCacheHoldReadEachRecordOnce) {
  Engine().SetMaxDataBufferCount(64);
  Create("items");
  constexpr int kRecords = 3000;
  TDataCursor* c = Open("items", true);
  for (int i = 1; i <= kRecords; ++i) Append(*c, ScanRow(i));
  TDataCursor::Free(c);
  c = Open("items");
  const std::map<int32_t, int32_t> forward = ReadOn(*c, 0, true);
  ASSERT_EQ(forward.size(), static_cast<size_t>(kRecords));
  for (int i = 1; i <= kRecords; ++i) ASSERT_EQ(forward.at(i), ScanRow(i).Qty) << i;
  std::vector<uint8_t> record(c->GetRecordSize());
  std::vector<int32_t> backward;
  {
    THold hold(*c);
    c->SetToEnd();
    while (c->GetPriorRecord(record.data()) == 0) backward.push_back(IntOf(*c, record, kID));
  }
  ASSERT_EQ(backward.size(), static_cast<size_t>(kRecords));
  for (int i = 0; i < kRecords; ++i) ASSERT_EQ(backward[static_cast<size_t>(i)], kRecords - i);
  TDataCursor::Free(c);
}

}  // namespace
