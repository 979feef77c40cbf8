// Where a delete leaves the cursor, and what reads after deletes return: inside a transaction with
// a cache far smaller than the table (then rolled back), next to the ends and to a record a filter
// leaves out, and beside another process that changes records between the deletes; a delete
// or a key change whose old key an index lacks changes no index.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/engine/core/cursor_write_fixture.h"

namespace {

using namespace writetest;

constexpr uint16_t kBeginning = 8705;
constexpr uint16_t kEnd = 8706;

TRow DeleteRow(int i) { return {0, "C" + std::to_string(100000 + i), "name" + std::to_string(i % 5), i % 1000, ""}; }

int32_t CurrentID(TDataCursor& c) { return WriteTest::IntOf(c, c.GetCurrentRecord(), kID); }

// Deletes the cursor's current record as an application does: with the image it read.
void DeleteCurrent(TDataCursor& c) {
  std::vector<uint8_t> current(c.GetCurrentRecord());
  c.DeleteRecord(current.data(), true);
}

// The IDs from the start forward, or from the end backward.
std::vector<int32_t> IDs(TDataCursor& c, bool forward) {
  std::vector<int32_t> ids;
  std::vector<uint8_t> record(c.GetRecordSize());
  if (forward) {
    c.SetToBegin();
    while (c.GetNextRecord(record.data()) == 0) ids.push_back(WriteTest::IntOf(c, record, kID));
  } else {
    c.SetToEnd();
    while (c.GetPriorRecord(record.data()) == 0) ids.push_back(WriteTest::IntOf(c, record, kID));
  }
  return ids;
}

std::vector<int32_t> Reversed(std::vector<int32_t> ids) { return {ids.rbegin(), ids.rend()}; }

TEST_F(WriteTest, DeletesInATransactionLeaveTheCursorOnTheNextRecordAndRollBack) {
  // A cache far smaller than the table: reads after each delete meet blocks the transaction keeps
  // dirty and blocks read ahead before.
  Engine().SetMaxDataBufferCount(16);
  Create("items");
  constexpr int kRecords = 600;
  TDataCursor* c = Open("items");
  for (int i = 1; i <= kRecords; ++i) Append(*c, DeleteRow(i));
  std::vector<int32_t> all, kept;
  for (int i = 1; i <= kRecords; ++i) {
    all.push_back(i);
    if (i % 10 != 0) kept.push_back(i);
  }
  for (uint8_t order : {kPhysicalOrderPos, uint8_t{0}}) {
    SCOPED_TRACE(static_cast<int>(order));
    c->SetIndexPos(order);
    Directory->StartTransaction(false, nullptr);
    std::vector<uint8_t> record(c->GetRecordSize());
    c->SetToBegin();
    ASSERT_EQ(c->GetNextRecord(record.data()), 0);
    for (int32_t id = IntOf(*c, record, kID);;) {
      if (id % 10 != 0) {
        if (c->GetNextRecord(record.data()) != 0) break;
        id = IntOf(*c, record, kID);
        continue;
      }
      DeleteCurrent(*c);
      if (id == kRecords) {
        // The last record went: the cursor is at the end, the record before it the prior.
        EXPECT_EQ(c->GetNextRecord(record.data()), kEnd);
        ASSERT_EQ(c->GetPriorRecord(record.data()), 0);
        EXPECT_EQ(IntOf(*c, record, kID), kRecords - 1);
        break;
      }
      // On the record after the deleted one, not past it.
      ASSERT_EQ(CurrentID(*c), id + 1);
      id = CurrentID(*c);
    }
    EXPECT_EQ(IDs(*c, true), kept);
    EXPECT_EQ(IDs(*c, false), Reversed(kept));
    CheckIndexes(*c, kept.size());
    Directory->RollbackTransaction(false);
    EXPECT_EQ(IDs(*c, true), all);
    EXPECT_EQ(IDs(*c, false), Reversed(all));
    CheckIndexes(*c, all.size());
  }
  TDataCursor::Free(c);
  c = Open("items");
  CheckIndexes(*c, kRecords);
  TDataCursor::Free(c);
}

TEST_F(WriteTest, ADeleteNextToAnEndOrAFilteredOutRecordLeavesTheCursorWhereTheOrderGoesOn) {
  Create("items");
  TDataCursor* c = Open("items");
  // Qty is ten times the ID.
  for (int i = 1; i <= 6; ++i) Append(*c, {0, "C" + std::to_string(i), "n", i * 10, ""});
  struct TCase {
    const char* Filter;  // nullptr: none
    int32_t Deleted;
    int32_t Current;  // the record the cursor stands on
    uint16_t Next;    // the next move's code
    int32_t Prior;    // the prior move's record, 0: the beginning
  };
  const TCase cases[] = {
      {nullptr, 1, 2, 0, 0},                      // the first: on the second, nothing before it
      {nullptr, 6, 5, kEnd, 4},                   // the last: on the new last
      {nullptr, 3, 4, 0, 2},                      // inside: on the next
      {"Qty <> 40", 3, 5, 0, 2},                  // the neighbour filtered out: on the one after it
      {"Qty <> 40 AND Qty <> 60", 5, 3, kEnd, 2}, // nothing passes after it: back on the one before
      {"Qty <> 10", 2, 3, 0, 0},                  // nothing passes before the next
  };
  for (uint8_t order : {kPhysicalOrderPos, uint8_t{0}}) {
    for (const TCase& k : cases) {
      SCOPED_TRACE(std::to_string(order) + " " + (k.Filter ? k.Filter : "-") + " " + std::to_string(k.Deleted));
      // Each case twice from the same start: once for the next move, once for the prior one.
      for (bool next : {true, false}) {
        c->SetIndexPos(order);
        int32_t handle = 0;
        if (k.Filter != nullptr) {
          const std::string text = k.Filter;
          handle = c->AddFilter(nullptr, &text, nullptr, false, nullptr, false, false, false, false);
          c->ActivateFilter(handle);
        }
        Directory->StartTransaction(false, nullptr);
        std::vector<uint8_t> record(c->GetRecordSize());
        c->SetToBegin();
        while (c->GetNextRecord(record.data()) == 0 && IntOf(*c, record, kID) != k.Deleted) {
        }
        ASSERT_EQ(IntOf(*c, record, kID), k.Deleted);
        DeleteCurrent(*c);
        EXPECT_EQ(CurrentID(*c), k.Current);
        EXPECT_FALSE(c->IsEOF() || c->IsBOF());
        if (next) {
          const uint16_t code = c->GetNextRecord(record.data());
          EXPECT_EQ(code, k.Next);
          // From the record it stands on, the move goes on to the one after it.
          if (code == 0) {
            EXPECT_GT(IntOf(*c, record, kID), k.Current);
          }
        } else {
          const uint16_t code = c->GetPriorRecord(record.data());
          EXPECT_EQ(code, k.Prior == 0 ? kBeginning : 0);
          if (k.Prior != 0) {
            EXPECT_EQ(IntOf(*c, record, kID), k.Prior);
          }
        }
        Directory->RollbackTransaction(false);
        if (handle != 0) c->DropFilter(handle);
      }
    }
  }
  CheckIndexes(*c, 6);
  TDataCursor::Free(c);
}

TEST_F(WriteTest, ADeleteOrAChangeOfAKeyAnIndexLacksChangesNoIndex) {
  // Two tables alike but for record 20's code; the second's index file then serves the first,
  // whose ByCode index so lacks the key "C20" of its record 20.
  constexpr int kRecords = 300;
  for (const char* name : {"items", "other"}) {
    Create(name);
    TDataCursor* c = Open(name);
    for (int i = 1; i <= kRecords; ++i) {
      TRow row = DeleteRow(i);
      if (i == 20 && std::string(name) == "other") row.Code = "X20";
      Append(*c, row);
    }
    TDataCursor::Free(c);
  }
  const std::string extension = Engine().GetIndexExtension();
  std::filesystem::copy_file(Temp.File("other" + extension), Temp.File("items" + extension),
                             std::filesystem::copy_options::overwrite_existing);
  TDataCursor* c = Open("items");
  // What each index order holds: the records in order, each with its number in the order.
  auto orders = [&] {
    std::vector<std::vector<int64_t>> seen;
    for (uint8_t order : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
      c->SetIndexPos(order);
      std::vector<int64_t> entries;
      std::vector<uint8_t> record(c->GetRecordSize());
      c->SetToBegin();
      while (c->GetNextRecord(record.data()) == 0) {
        entries.push_back(IntOf(*c, record, kID));
        entries.push_back(c->GetRecordNumber());
      }
      entries.push_back(c->GetRecordCount());
      seen.push_back(entries);
    }
    return seen;
  };
  const std::vector<std::vector<int64_t>> before = orders();
  ASSERT_EQ(before[0].size(), 2u * kRecords + 1);
  for (bool inTransaction : {false, true}) {
    SCOPED_TRACE(inTransaction);
    if (inTransaction) Directory->StartTransaction(false, nullptr);
    c->SetIndexPos(0);
    std::vector<uint8_t> key = Record(*c, {20, "", "", 0, ""});
    ASSERT_TRUE(c->Find(false, key.data(), 0, false, 0, nullptr));
    EXPECT_EQ(ErrorCode([&] { DeleteCurrent(*c); }), TRELSA_INDEXCORRUPT);
    // Every index as it was: no entry gone, no count lowered on the way to the missing key.
    EXPECT_EQ(orders(), before);
    // A new code takes the old one's key out first: refused the same way.
    c->SetIndexPos(0);
    ASSERT_TRUE(c->Find(false, key.data(), 0, false, 0, nullptr));
    std::vector<uint8_t> edit(c->GetCurrentRecord());
    ASSERT_EQ(c->GetCurrentRecord(edit.data(), true), 0);
    TRow changed = DeleteRow(20);
    changed.ID = 20;
    changed.Code = "D20";
    std::vector<uint8_t> record = Record(*c, changed);
    TDataCursor::PutRecordID(TDataCursor::GetRecordID(edit.data()), record.data());
    EXPECT_EQ(ErrorCode([&] { c->ModifyRecord(record.data(), true, true, false); }), TRELSA_INDEXCORRUPT);
    c->CancelRecord();
    EXPECT_EQ(orders(), before);
    if (inTransaction) Directory->CommitTransaction(false, true, false);
  }
  // Deletes of records whose keys are all there still go through.
  c->SetIndexPos(0);
  std::vector<uint8_t> key = Record(*c, {21, "", "", 0, ""});
  ASSERT_TRUE(c->Find(false, key.data(), 0, false, 0, nullptr));
  DeleteCurrent(*c);
  EXPECT_EQ(CurrentID(*c), 22);
  EXPECT_EQ(c->GetRecordCount(), kRecords - 1);
  TDataCursor::Free(c);
}

TEST(DeletesBesideOtherProcesses, ARecordAnotherProcessChangedBetweenDeletesIsReadAsItIsNow) {
  testsupport::TempDir temp;
  constexpr int kRecords = 300;
  {
    TOwnEngine engine(temp.Path().string());
    CreateItems(engine.Directory, "items");
    TDataCursor* c = OpenTable(engine.Directory, "items");
    for (int i = 1; i <= kRecords; ++i) WriteTest::Append(*c, DeleteRow(i));
    TDataCursor::Free(c);
  }
  // Between the reader's deletes: record 51, where its cursor then stands, and 52 change; 53 goes.
  coretest::TPartner writer([&](coretest::TPartner& self) {
    TOwnEngine engine(temp.Path().string());
    TDataCursor* c = OpenTable(engine.Directory, "items");
    if (!self.Wait()) return 3;
    c->SetIndexPos(0);
    for (int32_t id : {51, 52}) {
      std::vector<uint8_t> key = WriteTest::Record(*c, {id, "", "", 0, ""});
      if (!c->Find(false, key.data(), 0, false, 0, nullptr)) return 4;
      std::vector<uint8_t> edit(c->GetCurrentRecord());
      if (c->GetCurrentRecord(edit.data(), true) != 0) return 5;
      TRow changed = DeleteRow(id);
      changed.ID = id;
      changed.Qty = 999;
      std::vector<uint8_t> record = WriteTest::Record(*c, changed);
      TDataCursor::PutRecordID(TDataCursor::GetRecordID(edit.data()), record.data());
      c->ModifyRecord(record.data(), true, true, false);
    }
    std::vector<uint8_t> key = WriteTest::Record(*c, {53, "", "", 0, ""});
    if (!c->Find(false, key.data(), 0, false, 0, nullptr)) return 6;
    DeleteCurrent(*c);
    TDataCursor::Free(c);
    self.Signal();
    return 0;
  });
  std::vector<int32_t> rest;
  int32_t qty52 = 0;
  int staleDelete = 0;
  {
    TOwnEngine engine(temp.Path().string());
    TDataCursor* c = OpenTable(engine.Directory, "items");
    c->SetIndexPos(kPhysicalOrderPos);
    std::vector<uint8_t> record(c->GetRecordSize());
    c->SetToBegin();
    while (c->GetNextRecord(record.data()) == 0 && WriteTest::IntOf(*c, record, kID) != 50) {
    }
    DeleteCurrent(*c);
    EXPECT_EQ(CurrentID(*c), 51);
    writer.Signal();
    EXPECT_TRUE(writer.Wait());
    // The image of 51 the cursor holds is the one before the change: its delete is refused.
    staleDelete = ErrorCode([&] { DeleteCurrent(*c); });
    if (c->GetNextRecord(record.data()) == 0) {
      qty52 = WriteTest::IntOf(*c, record, kQty);
      rest.push_back(WriteTest::IntOf(*c, record, kID));
      // Deleted as it is now, the cursor goes on past the record the other process deleted.
      DeleteCurrent(*c);
      rest.push_back(CurrentID(*c));
      while (c->GetNextRecord(record.data()) == 0) rest.push_back(WriteTest::IntOf(*c, record, kID));
    }
    EXPECT_EQ(IDs(*c, false).size(), static_cast<size_t>(kRecords - 3));
    TDataCursor::Free(c);
  }
  EXPECT_EQ(writer.Join(), 0);
  EXPECT_EQ(staleDelete, TRELSA_KEYORRECDELETED);
  EXPECT_EQ(qty52, 999);
  std::vector<int32_t> expected = {52};
  for (int i = 54; i <= kRecords; ++i) expected.push_back(i);
  EXPECT_EQ(rest, expected);
}

}  // namespace
