// Looking records up by value over a real table: Find (exact, partial, nearest), Locate through the
// cursor's index, through another index and by a scan, key ranges with one side or a blank bound,
// and bookmarks.
#include "tests/engine/core/cursor_write_fixture.h"

using namespace trelsa;
using namespace writetest;

namespace {

class SearchTest : public WriteTest {
 protected:
  // Codes B0..B9 with names in two cases; a record without a code when asked.
  void Fill(bool withBlankCode = false) {
    Create("items", 0, 1024, !withBlankCode);
    C = Open("items");
    for (int i = 0; i < 10; ++i)
      Append(*C, {0, "B" + std::to_string(9 - i), i % 2 == 0 ? "Smith" : "jones", i * 10, ""});
    if (withBlankCode) Append(*C, {0, "", "nobody", 500, ""});
  }
  ~SearchTest() override {
    if (C != nullptr) TDataCursor::Free(C);
  }
  // The records of the cursor's order as it stands (range included).
  std::vector<std::string> Codes() {
    std::vector<std::string> codes;
    std::vector<uint8_t> b(C->GetRecordSize());
    C->SetToBegin();
    while (C->GetNextRecord(b.data()) == 0) codes.push_back(TextOf(*C, b, kCode));
    return codes;
  }
  std::string CurrentCode() { return TextOf(*C, C->GetCurrentRecord(), kCode); }

  TDataCursor* C = nullptr;
};

TEST_F(SearchTest, FindExactPartialAndNearest) {
  Fill();
  C->SetIndexName("ByCode");
  std::vector<uint8_t> out(C->GetRecordSize());
  // Exact: found, current, copied.
  std::vector<uint8_t> key = Record(*C, {0, "B4", "", 0, ""});
  EXPECT_TRUE(C->Find(false, key.data(), 0, false, 0, out.data()));
  EXPECT_EQ(CurrentCode(), "B4");
  EXPECT_EQ(TextOf(*C, out, kCode), "B4");
  // Missing, not a soft seek: false.
  key = Record(*C, {0, "B45", "", 0, ""});
  EXPECT_FALSE(C->Find(false, key.data(), 0, false, 0, nullptr));
  // Nearest: the record at or after the key, and whether the key itself was there.
  EXPECT_FALSE(C->Find(false, key.data(), 0, true, 0, nullptr));
  EXPECT_EQ(CurrentCode(), "B5");
  // Beyond the last key: the last record, false.
  key = Record(*C, {0, "Z", "", 0, ""});
  EXPECT_FALSE(C->Find(false, key.data(), 0, true, 0, nullptr));
  EXPECT_EQ(CurrentCode(), "B9");
  // The first characters of the key field only.
  key = Record(*C, {0, "B7xyz", "", 0, ""});
  EXPECT_TRUE(C->Find(false, key.data(), 0, false, 2, nullptr));
  EXPECT_EQ(CurrentCode(), "B7");
  // A non-unique index compares the key fields but not the record ID: the first of equal names.
  C->SetIndexName("ByName");
  key = Record(*C, {0, "", "SMITH", 0, ""});
  EXPECT_TRUE(C->Find(false, key.data(), 0, false, 0, nullptr));
  EXPECT_EQ(TextOf(*C, C->GetCurrentRecord(), kName), "Smith");
  EXPECT_EQ(TDataCursor::GetRecordID(C->GetCurrentRecord().data()), 1);
  // A nil buffer finds nothing.
  EXPECT_FALSE(C->Find(false, nullptr, 0, false, 0, nullptr));
}

TEST_F(SearchTest, LocateThroughAnIndexOrAScanKeepsTheCursorsOrder) {
  Fill();
  C->SetIndexPos(0);
  std::vector<uint8_t> out(C->GetRecordSize());
  uint8_t position = 0;
  // Code leads ByCode: that index is used, and the cursor stays in ID order on the record.
  EXPECT_TRUE(C->IndexAvailableForFields(1, {2}, false, false, position));
  EXPECT_EQ(position, 1);
  std::vector<uint8_t> wanted = Record(*C, {0, "B3", "", 0, ""});
  ASSERT_TRUE(C->Locate(1, {2}, wanted.data(), false, 0, out.data()));
  EXPECT_EQ(C->GetIndexPos(), 0);
  EXPECT_EQ(CurrentCode(), "B3");
  EXPECT_EQ(IntOf(*C, out, kID), 7);
  std::vector<uint8_t> b(C->GetRecordSize());
  ASSERT_EQ(C->GetNextRecord(b.data()), 0);
  EXPECT_EQ(IntOf(*C, b, kID), 8);  // the next in ID order
  // A name without regard to case: ByName is case-insensitive, so it serves.
  wanted = Record(*C, {0, "", "JONES", 0, ""});
  EXPECT_TRUE(C->IndexAvailableForFields(1, {3}, true, false, position));
  EXPECT_FALSE(C->IndexAvailableForFields(1, {3}, false, false, position));
  ASSERT_TRUE(C->Locate(1, {3}, wanted.data(), true, 0, nullptr));
  EXPECT_EQ(TextOf(*C, C->GetCurrentRecord(), kName), "jones");
  EXPECT_EQ(IntOf(*C, C->GetCurrentRecord(), kID), 2);
  // Case-sensitive: no index; the scan compares exactly and finds no "JONES".
  C->SetToBegin();
  ASSERT_EQ(C->GetNextRecord(b.data()), 0);
  EXPECT_FALSE(C->Locate(1, {3}, wanted.data(), false, 0, nullptr));
  EXPECT_EQ(IntOf(*C, C->GetCurrentRecord(), kID), 1);  // left where it was
  // Qty has no index: the scan finds it; Code and Qty together as well.
  wanted = Record(*C, {0, "B2", "", 70, ""});
  ASSERT_TRUE(C->Locate(1, {4}, wanted.data(), false, 0, nullptr));
  EXPECT_EQ(CurrentCode(), "B2");
  ASSERT_TRUE(C->Locate(2, {4, 2}, wanted.data(), false, 0, nullptr));
  wanted = Record(*C, {0, "B3", "", 70, ""});
  EXPECT_FALSE(C->Locate(2, {4, 2}, wanted.data(), false, 0, nullptr));
  // The first characters of the last field.
  wanted = Record(*C, {0, "", "Smi", 0, ""});
  ASSERT_TRUE(C->Locate(1, {3}, wanted.data(), true, 3, nullptr));
  EXPECT_EQ(TextOf(*C, C->GetCurrentRecord(), kName), "Smith");
}

TEST_F(SearchTest, RangesWithOneSideAndWithABlankBound) {
  Fill(true);
  C->SetIndexName("ByCode");
  std::vector<uint8_t> from = Record(*C, {0, "B7", "", 0, ""});
  C->SetRange(false, from.data(), 0, nullptr, 0);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"B7", "B8", "B9"}));
  std::vector<uint8_t> to = Record(*C, {0, "B2", "", 0, ""});
  C->SetRange(false, nullptr, 0, to.data(), 0);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"", "B0", "B1", "B2"}));
  // A blank code is a real bound although its key is all zero: only the blank record.
  std::vector<uint8_t> blank = Record(*C, {0, "", "", 0, ""});
  C->SetRange(false, nullptr, 0, blank.data(), 0);
  EXPECT_EQ(Codes(), (std::vector<std::string>{""}));
  C->SetRange(false, blank.data(), 0, blank.data(), 0);
  EXPECT_EQ(Codes(), (std::vector<std::string>{""}));
  C->ResetRange();
  EXPECT_EQ(Codes().size(), 11u);
  EXPECT_EQ(C->GetRecordCount(), 11);
}

// A range that selects nothing leaves the cursor without a position; the bounds and counts of
// the next range, and of the whole index, must not be lost with it.
TEST_F(SearchTest, ARangeAfterOneThatSelectsNothingShowsItsRecords) {
  Fill();
  C->SetIndexName("ByCode");
  std::vector<uint8_t> gapFrom = Record(*C, {0, "B45", "", 0, ""}), gapTo = Record(*C, {0, "B47", "", 0, ""});
  std::vector<uint8_t> from = Record(*C, {0, "B3", "", 0, ""}), to = Record(*C, {0, "B6", "", 0, ""});
  C->SetRange(false, gapFrom.data(), 0, gapTo.data(), 0);
  ASSERT_TRUE(Codes().empty());
  EXPECT_EQ(C->GetRecordCount(), 0);
  C->SetRange(false, from.data(), 0, to.data(), 0);
  EXPECT_EQ(C->GetRecordCount(), 4);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"B3", "B4", "B5", "B6"}));
  EXPECT_TRUE(C->SetToRecordNumber(2));
  EXPECT_EQ(CurrentCode(), "B4");
  EXPECT_EQ(C->GetRecordNumber(), 2);

  // Once more, then back to the whole index: numbers count from its first record.
  C->SetRange(false, gapFrom.data(), 0, gapTo.data(), 0);
  ASSERT_TRUE(Codes().empty());
  C->ResetRange();
  EXPECT_EQ(C->GetRecordCount(), 10);
  ASSERT_TRUE(C->SetToRecordNumber(3));
  EXPECT_EQ(CurrentCode(), "B2");
  EXPECT_EQ(C->GetRecordNumber(), 3);
  EXPECT_EQ(Codes().size(), 10u);
}

TEST_F(SearchTest, BookmarksReturnToTheirRecord) {
  Fill();
  for (uint8_t position : {uint8_t{1}, kPhysicalOrderPos}) {
    C->SetIndexPos(position);
    std::vector<uint8_t> key = Record(*C, {0, "B6", "", 0, ""});
    ASSERT_TRUE(C->Locate(1, {2}, key.data(), false, 0, nullptr));
    std::vector<uint8_t> mark(static_cast<size_t>(C->GetBookmarkSize())), other(mark.size());
    C->GetBookmark(mark.data());
    C->SetToBegin();
    std::vector<uint8_t> b(C->GetRecordSize());
    ASSERT_EQ(C->GetNextRecord(b.data()), 0);
    C->GetBookmark(other.data());
    EXPECT_NE(C->CompareBookmarks(mark.data(), other.data()), 0);
    EXPECT_EQ(C->CompareBookmarks(mark.data(), mark.data()), 0);
    EXPECT_TRUE(C->SetToBookmark(mark.data(), false, false));
    EXPECT_EQ(CurrentCode(), "B6");
  }
  // In physical order bookmarks are record numbers.
  std::vector<uint8_t> five(4), seven(4);
  EncodeInt32(five.data(), 5);
  EncodeInt32(seven.data(), 7);
  EXPECT_EQ(C->CompareBookmarks(five.data(), seven.data()), -1);
  EXPECT_EQ(C->CompareBookmarks(seven.data(), five.data()), 1);
  // A bookmark of a deleted record: not exact, the cursor on the next record; near: true.
  C->SetIndexName("ByCode");
  std::vector<uint8_t> key = Record(*C, {0, "B6", "", 0, ""});
  ASSERT_TRUE(C->Find(false, key.data(), 0, false, 0, nullptr));
  std::vector<uint8_t> mark(static_cast<size_t>(C->GetBookmarkSize()));
  C->GetBookmark(mark.data());
  std::vector<uint8_t> current(C->GetCurrentRecord());
  C->DeleteRecord(current.data(), true);
  EXPECT_FALSE(C->SetToBookmark(mark.data(), false, false));
  EXPECT_EQ(CurrentCode(), "B7");
  EXPECT_TRUE(C->SetToBookmark(mark.data(), true, false));
}

TEST_F(SearchTest, FieldLookupsByNameIgnoreCase) {
  Fill();
  EXPECT_EQ(C->GetFieldDefinitionByName("qty")->FieldNum, 4);
  EXPECT_TRUE(C->FieldExists("NOTE"));
  EXPECT_FALSE(C->FieldExists("missing"));
  EXPECT_EQ(ErrorCode([&] { C->GetFieldDefinitionByName("missing"); }), 9985);
  EXPECT_FALSE(C->LockSemaphore(0));
  EXPECT_GT(C->GetTableSize(), 0);
}

}  // namespace

namespace {

// Writes through a cursor move through every index; the cursor's range stays in effect after each.
TEST_F(SearchTest, ARangeStaysInEffectAcrossWrites) {
  Fill();
  C->SetIndexName("ByCode");
  std::vector<uint8_t> from = Record(*C, {0, "B3", "", 0, ""}), to = Record(*C, {0, "B6", "", 0, ""});
  C->SetRange(false, from.data(), 0, to.data(), 0);
  ASSERT_EQ(Codes(), (std::vector<std::string>{"B3", "B4", "B5", "B6"}));
  Append(*C, {0, "B45", "", 1, ""});  // inside the range
  Append(*C, {0, "C1", "", 1, ""});   // outside it
  EXPECT_EQ(Codes(), (std::vector<std::string>{"B3", "B4", "B45", "B5", "B6"}));
  EXPECT_EQ(C->GetRecordCount(), 5);
  // A modify that moves a record out of the range, and a delete inside it.
  std::vector<uint8_t> key = Record(*C, {0, "B4", "", 0, ""});
  ASSERT_TRUE(C->Find(false, key.data(), 0, false, 0, nullptr));
  std::vector<uint8_t> edit(C->GetCurrentRecord());
  ASSERT_EQ(C->GetCurrentRecord(edit.data(), true), 0);
  std::vector<uint8_t> moved = Record(*C, {IntOf(*C, edit, kID), "A9", "", 1, ""});
  C->ModifyRecord(moved.data(), true, true, false);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"B3", "B45", "B5", "B6"}));
  key = Record(*C, {0, "B5", "", 0, ""});
  ASSERT_TRUE(C->Find(false, key.data(), 0, false, 0, nullptr));
  std::vector<uint8_t> current(C->GetCurrentRecord());
  C->DeleteRecord(current.data(), true);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"B3", "B45", "B6"}));
  EXPECT_EQ(C->GetRecordCount(), 3);
  C->ResetRange();
  EXPECT_EQ(Codes().size(), 11u);
}

}  // namespace

namespace {

// A locate through another index whose key search moves off the located record (the cursor's
// filter refuses it) must not answer true on the record it lands on instead.
TEST_F(SearchTest, ALocateThroughAnotherIndexConfirmsTheRecordItFound) {
  Fill();
  C->SetIndexName("ByName");
  const std::string text = "Code <> 'B4'";
  C->ActivateFilter(C->AddFilter(nullptr, &text, nullptr, false, nullptr, false, true, false, false));
  std::vector<uint8_t> wanted = Record(*C, {0, "B4", "", 0, ""});
  EXPECT_FALSE(C->Locate(1, {2}, wanted.data(), false, 0, nullptr));
  wanted = Record(*C, {0, "B5", "", 0, ""});
  ASSERT_TRUE(C->Locate(1, {2}, wanted.data(), false, 0, nullptr));
  EXPECT_EQ(CurrentCode(), "B5");
  // The filter still holds after the locate.
  EXPECT_EQ(C->GetRecordCount(), 9);
}

TEST_F(SearchTest, ALocateThroughAnotherIndexSkipsWhatTheFilterRefuses) {
  Fill();
  C->SetIndexName("ByCode");
  const std::string text = "Code <> 'B9'";
  C->ActivateFilter(C->AddFilter(nullptr, &text, nullptr, false, nullptr, false, true, false, false));
  // Through the case-insensitive name index, "smith" is B9 (refused by the filter), then B7, B5, B3,
  // B1 in record order.
  std::vector<uint8_t> wanted = Record(*C, {0, "", "smith", 0, ""});
  ASSERT_TRUE(C->Locate(1, {3}, wanted.data(), true, 0, nullptr));
  EXPECT_EQ(CurrentCode(), "B7");
  EXPECT_EQ(Codes().size(), 9u);
}

}  // namespace
