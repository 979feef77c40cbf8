// A cursor put on the record another cursor of the same table stands on, at the cursor level: every
// pair of orders (physical order included, which the components never select), equal keys, and
// the cases that are not found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/core/cursor_write_fixture.h"

namespace writetest {
namespace {

class SetToCursorTest : public WriteTest {
 protected:
  void SetUp() override {
    Create("items");
    TDataCursor* w = Open("items");
    // Names repeat; "ByName" orders them apart by the record's place.
    const char* names[] = {"Eve", "Bob", "Fay", "Amy", "Fay", "Fay", "Gus"};
    int n = 0;
    for (const char* name : names) Append(*w, {0, "C" + std::to_string(++n), name, n, ""});
    TDataCursor::Free(w);
    Target = Open("items");
    Source = Open("items");
  }
  void TearDown() override {
    TDataCursor::Free(Target);
    TDataCursor::Free(Source);
  }

  // Puts the cursor on the record with that ID, walking its current order.
  static void Seek(TDataCursor& c, int32_t id) {
    std::vector<uint8_t> b(c.GetRecordSize());
    c.SetToBegin();
    while (c.GetNextRecord(b.data()) == 0)
      if (IntOf(c, b, kID) == id) return;
    FAIL() << "no record " << id;
  }
  static int32_t CurrentID(TDataCursor& c) {
    std::vector<uint8_t> b(c.GetRecordSize());
    if (c.GetCurrentRecord(b.data(), false) != 0) return -1;
    return IntOf(c, b, kID);
  }

  TDataCursor* Target = nullptr;
  TDataCursor* Source = nullptr;
};

TEST_F(SetToCursorTest, EveryPairOfOrdersReachesTheRecordItself) {
  const uint8_t byName = 2, byCode = 1, primary = 0;
  struct TCase {
    uint8_t TargetIndex, SourceIndex;
    int32_t ID;
  };
  const TCase cases[] = {
      {byName, primary, 5},           {byName, kPhysicalOrderPos, 6}, {kPhysicalOrderPos, byName, 3},
      {kPhysicalOrderPos, byCode, 7}, {primary, byName, 5},           {byCode, byName, 1},
      {kPhysicalOrderPos, kPhysicalOrderPos, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.TargetIndex) + " <- " + std::to_string(c.SourceIndex) + ", " +
                 std::to_string(c.ID));
    Target->SetIndexPos(c.TargetIndex);
    Target->SetToBegin();
    Source->SetIndexPos(c.SourceIndex);
    Seek(*Source, c.ID);
    Target->SetToDataCursor(*Source);
    EXPECT_EQ(CurrentID(*Target), c.ID);
    EXPECT_EQ(CurrentID(*Source), c.ID);
    // The next record is the next of this cursor's own order.
    std::vector<std::vector<uint8_t>> order = Walk(*Target, c.TargetIndex);
    size_t at = 0;
    while (at < order.size() && IntOf(*Target, order[at], kID) != c.ID) ++at;
    ASSERT_LT(at, order.size());
    Source->SetIndexPos(c.SourceIndex);
    Seek(*Source, c.ID);
    Target->SetToDataCursor(*Source);
    std::vector<uint8_t> next(Target->GetRecordSize());
    const uint16_t result = Target->GetNextRecord(next.data());
    if (at + 1 < order.size()) {
      ASSERT_EQ(result, 0);
      EXPECT_EQ(IntOf(*Target, next, kID), IntOf(*Target, order[at + 1], kID));
    } else {
      EXPECT_NE(result, 0);
    }
  }
}

TEST_F(SetToCursorTest, WhatCannotBeReachedIsNotFound) {
  Source->SetIndexPos(2);
  Seek(*Source, 2);  // Bob

  // Outside this cursor's range.
  Target->SetIndexPos(2);
  std::vector<uint8_t> from = Record(*Target, {0, "", "Fay", 1, ""});
  Target->SetRange(false, from.data(), 1, from.data(), 1);
  EXPECT_EQ(ErrorCode([&] { Target->SetToDataCursor(*Source); }), 8710);
  Target->ResetRange();
  Target->SetToDataCursor(*Source);
  EXPECT_EQ(CurrentID(*Target), 2);

  // The source's record went away after the source stood on it: the source moves on as its own
  // reads do, and this cursor follows it there.
  TDataCursor* other = Open("items");
  other->SetIndexPos(0);
  Seek(*other, 2);
  std::vector<uint8_t> gone(other->GetRecordSize());
  ASSERT_EQ(other->GetCurrentRecord(gone.data(), false), 0);
  other->DeleteRecord(gone.data(), true);
  TDataCursor::Free(other);
  Target->SetToBegin();
  Target->SetToDataCursor(*Source);
  EXPECT_NE(CurrentID(*Target), 2);
  EXPECT_EQ(CurrentID(*Target), CurrentID(*Source));

  // A source standing on nothing.
  Source->SetToEnd();
  EXPECT_EQ(ErrorCode([&] { Target->SetToDataCursor(*Source); }), 8710);

  // A closed source, and a cursor of a table of another layout.
  Source->CloseCursor(false);
  EXPECT_EQ(ErrorCode([&] { Target->SetToDataCursor(*Source); }), 8710);
  std::array<TIndexDefinition, kIndexPositions> indexes{};
  indexes[0] = Index("", {1}, true, false);
  TDataCursor* maker = TDataCursor::Create(Directory);
  maker->SetTableName("other");
  maker->SetExclusive(true);
  maker->CreateTable(0, 1, 0, false, "", "", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false,
                     {Field(1, "ID", ftInteger)}, 0, indexes, false);
  TDataCursor::Free(maker);
  TDataCursor* stranger = Open("other");
  std::vector<uint8_t> row(stranger->GetRecordSize(), 0);
  row[stranger->GetFieldDefinitionByPos(0)->Offset] = 1;
  EncodeInt32(row.data() + stranger->GetFieldDefinitionByPos(0)->Offset + 1, 3);
  stranger->AppendRecord(row.data(), true, true, false, false, false);
  EXPECT_EQ(ErrorCode([&] { Target->SetToDataCursor(*stranger); }), 8710);
  TDataCursor::Free(stranger);
}

}  // namespace
}  // namespace writetest
