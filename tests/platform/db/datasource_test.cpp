// Data sources and links: a link's Active state follows its source and dataset, a master link hears
// moves and changes of its fields only, disabled controls hold events back, and circular links are
// refused.
#include "platform/db/datasource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Records of two integer fields N and M. Buffer: N, M, the record's index, the bookmark flag.
class TNumbers : public db::TDataSet {
 public:
  // The fields get FieldNo 1 and 2; GetFieldData reads at byte offset 4 * (FieldNo - 1), so N is
  // at 0 and M is at 4.
  explicit TNumbers(std::vector<std::pair<int32_t, int32_t>> rows) : db::TDataSet(nullptr), FRows(std::move(rows)) {
    GetFieldDefs().AddDef("N", db::ftInteger);
    GetFieldDefs().AddDef("M", db::ftInteger);
    GetFieldDefs().GetItem(0)->SetFieldNo(1);
    GetFieldDefs().GetItem(1)->SetFieldNo(2);
  }
  ~TNumbers() override { CloseQuietly(); }
  // Returned by GetDataSource, this makes the dataset a detail of the dataset that the source
  // shows, which IsLinkedTo follows in the circular-link test.
  db::TDataSource* Master = nullptr;
  db::TDataSource* GetDataSource() const override { return Master; }
  bool GetFieldData(const db::TField* Field, void* Buffer) override {
    // Only in browse mode with at least one record does the active buffer hold a row; in any other
    // case the field has no data.
    db::TRecordBuffer b = GetState() == db::dsBrowse && !IsEmpty() ? ActiveBuffer() : nullptr;
    if (b == nullptr) return false;
    // A null Buffer only asks whether data exists, without copying it.
    if (Buffer != nullptr) std::memcpy(Buffer, b + 4 * (Field->GetFieldNo() - 1), 4);
    return true;
  }

 protected:
  void InternalOpen() override {
    CreateFields();
    FPos = -1;
  }
  void InternalClose() override { DestroyFields(); }
  // 13 bytes: two 4-byte values, the 4-byte row index and one bookmark-flag byte.
  int GetRecordSize() const override { return 13; }
  // gmNext and gmPrior move FPos and gmCurrent leaves it unchanged. Out of range, FPos is clamped
  // to -1 or n, so the next move in the other direction comes back in: with two rows and FPos 1,
  // gmNext gives 2 (grEOF), and gmPrior then gives row 1.
  db::TGetResult GetRecord(db::TRecordBuffer Buffer, db::TGetMode GetMode, bool) override {
    const int n = static_cast<int>(FRows.size());
    if (GetMode == db::gmNext) ++FPos;
    if (GetMode == db::gmPrior) --FPos;
    if (FPos < 0) {
      FPos = -1;
      return db::grBOF;
    }
    if (FPos >= n) {
      FPos = n;
      return db::grEOF;
    }
    std::memcpy(Buffer, &FRows[static_cast<size_t>(FPos)].first, 4);
    std::memcpy(Buffer + 4, &FRows[static_cast<size_t>(FPos)].second, 4);
    // The index is kept in the buffer so that InternalSetToRecord can restore FPos from it.
    std::memcpy(Buffer + 8, &FPos, 4);
    Buffer[12] = db::bfCurrent;
    return db::grOK;
  }
  // Before the first row, so the next gmNext yields row 0; InternalLast sets the position past the
  // end, so gmPrior yields the last row.
  void InternalFirst() override { FPos = -1; }
  void InternalLast() override { FPos = static_cast<int>(FRows.size()); }
  void InternalSetToRecord(db::TRecordBuffer Buffer) override { std::memcpy(&FPos, Buffer + 8, 4); }
  db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer Buffer) override {
    return static_cast<db::TBookmarkFlag>(Buffer[12]);
  }
  void SetBookmarkFlag(db::TRecordBuffer Buffer, db::TBookmarkFlag Value) override { Buffer[12] = Value; }

 private:
  std::vector<std::pair<int32_t, int32_t>> FRows;
  int FPos = -1;
};

// Writes each notification the link gets as one word, so the tests can compare sequences.
class TProbeLink : public db::TDataLink {
 public:
  std::vector<std::string> Heard;

 protected:
  void ActiveChanged() override { Heard.push_back(GetActive() ? "active" : "inactive"); }
  // A null Field means the whole record moved, not one field.
  void RecordChanged(db::TField* Field) override { Heard.push_back(Field ? "field " + Field->GetFieldName() : "record"); }
  void CheckBrowseMode() override { Heard.push_back("browse"); }
};

TEST(DataLinks, ALinkIsActiveWhileItsSourceShowsAnOpenDataSet) {
  TNumbers data({{1, 10}, {2, 20}});
  auto source = std::make_unique<db::TDataSource>(nullptr);
  TProbeLink link;
  link.SetDataSource(source.get());
  source->SetDataSet(&data);
  EXPECT_FALSE(link.GetActive());
  data.Open();
  EXPECT_TRUE(link.GetActive());
  data.Next();
  data.Close();
  // Next first asks for browse mode and then reports a record move; open and close report the
  // Active change.
  EXPECT_EQ(link.Heard, (std::vector<std::string>{"active", "browse", "record", "inactive"}));

  link.Heard.clear();
  data.Open();
  // Disabling the source makes the link inactive, and the Next that follows is not heard; enabling
  // the source and detaching the dataset each flip Active again.
  source->SetEnabled(false);
  data.Next();
  source->SetEnabled(true);
  source->SetDataSet(nullptr);
  EXPECT_EQ(link.Heard, (std::vector<std::string>{"active", "inactive", "active", "inactive"}));

  // The source goes first: the link only loses it.
  source->SetDataSet(&data);
  // Destroying the source clears the link's pointer instead of leaving it dangling.
  source.reset();
  EXPECT_EQ(link.GetDataSource(), nullptr);
  EXPECT_FALSE(link.GetActive());
}

TEST(DataLinks, ADataSetGoingFirstLeavesItsSourceEmpty) {
  db::TDataSource source(nullptr);
  TProbeLink link;
  link.SetDataSource(&source);
  {
    TNumbers data({{1, 10}});
    source.SetDataSet(&data);
    data.Open();
    EXPECT_TRUE(link.GetActive());
  }
  // The destroyed dataset is removed from the source, which takes the link inactive.
  EXPECT_EQ(source.GetDataSet(), nullptr);
  EXPECT_FALSE(link.GetActive());
}

TEST(DataLinks, AMasterLinkHearsMovesAndItsOwnFieldsOnly) {
  TNumbers master({{1, 10}, {2, 20}, {3, 30}});
  TNumbers detail({{1, 1}});
  db::TDataSource source(nullptr);
  source.SetDataSet(&master);
  db::TMasterDataLink link(&detail);
  std::vector<std::string> heard;
  link.OnMasterChange = [&](db::TMasterDataLink* l) {
    // GetFields holds the master fields named by SetFieldNames, so element 0 is N.
    heard.push_back("change " + std::to_string(l->GetFields().at(0)->GetAsInteger()));
  };
  link.OnMasterDisable = [&](db::TMasterDataLink*) { heard.push_back("disable"); };
  link.SetDataSource(&source);
  link.SetFieldNames("N");
  detail.Open();
  master.Open();
  master.Next();
  master.DataEvent(db::deFieldChange, reinterpret_cast<intptr_t>(master.FieldByName("N")));
  master.DataEvent(db::deFieldChange, reinterpret_cast<intptr_t>(master.FieldByName("M")));
  master.Close();
  // Opening the master reports row 1 and Next reports row 2. A change to N is reported, but a
  // change to M is not, because M is not a link field. Closing calls OnMasterDisable.
  EXPECT_EQ(heard, (std::vector<std::string>{"change 1", "change 2", "change 2", "disable"}));
  EXPECT_EQ(link.GetDetailDataSet(), &detail);

  // Names the master does not have are refused when the link turns active.
  link.SetFieldNames("N;Nope");
  // Names are separated by ';'; the unknown name makes the master's Open throw.
  EXPECT_THROW(master.Open(), db::EDatabaseError);
}

TEST(DataLinks, DisabledControlsHearTheChangeWhenEnabledAgain) {
  TNumbers data({{1, 10}, {2, 20}});
  db::TDataSource source(nullptr);
  source.SetDataSet(&data);
  TProbeLink link;
  link.SetDataSource(&source);
  data.Open();
  link.Heard.clear();
  data.DisableControls();
  data.Next();
  data.Last();
  EXPECT_TRUE(link.Heard.empty());
  data.EnableControls();
  // Two moves made while disabled produce a single record notice on enable.
  EXPECT_EQ(link.Heard, (std::vector<std::string>{"record"}));
  // Closed and opened again while disabled: the state change is told.
  link.Heard.clear();
  data.DisableControls();
  data.Close();
  data.EnableControls();
  EXPECT_EQ(link.Heard, (std::vector<std::string>{"inactive"}));
}

TEST(DataLinks, CircularLinksAreRefused) {
  TNumbers a({{1, 1}}), b({{2, 2}}), c({{3, 3}});
  db::TDataSource fromA(nullptr), fromB(nullptr), fromC(nullptr);
  fromA.SetDataSet(&a);
  fromB.SetDataSet(&b);
  fromC.SetDataSet(&c);
  b.Master = &fromA;  // b is a detail of a
  EXPECT_TRUE(a.IsLinkedTo(&fromA));   // a as its own master
  EXPECT_TRUE(a.IsLinkedTo(&fromB));   // a as a detail of its own detail
  EXPECT_FALSE(a.IsLinkedTo(&fromC));
  EXPECT_FALSE(b.IsLinkedTo(&fromC));
  // A source that a takes its values from cannot show a's detail.
  db::TDataSource loop(nullptr);
  a.Master = &loop;
  // a takes values from loop, and b takes values from fromA, which shows a, so loop showing b
  // would close a circle; the call throws and leaves loop empty.
  EXPECT_THROW(loop.SetDataSet(&b), db::EDatabaseError);
  EXPECT_EQ(loop.GetDataSet(), nullptr);
  // c has no master, so loop accepts it.
  loop.SetDataSet(&c);
  EXPECT_EQ(loop.GetDataSet(), &c);
}

}  // namespace
