// One cursor put on the record another cursor of the same table stands on, over a local session
// and over a remote session of the real server (where it is one request the server answers on
// its twin cursors): directly on the engine's cursors, and through the table's GotoCurrent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/remote/requestcodes.h"
#include "tests/e2e/components/components_modes.h"

namespace e2ecomponents {
namespace {

using db::Variant;

class SetToCursorModes : public ComponentsModesTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Begin(GetParam());
    if (Remote()) {
      FSession->SetRemoteTrace(true);
      FSession->OnRemoteTrace = [this](TTRELSASession*, const TTraceRecord& r) {
        if (r.EventType == teRequest) Requests.push_back(r.RemoteRequestID);
      };
    }
  }

  // No primary index of its own (the empty index name is the order of entry); names repeat.
  std::unique_ptr<TTRELSATable> MakeTable(const std::string& Name) {
    auto t = New(Name);
    if (t->Exists()) t->DeleteTable();
    t->GetTableFieldDefs().Add("ID", db::ftInteger, 0, true);
    t->GetTableFieldDefs().Add("Name", db::ftString, 20);
    t->GetTableFieldDefs().Add("City", db::ftString, 20);
    t->GetIndexDefs().Add("ByName", "Name", 0);
    t->GetIndexDefs().Add("ByCity", "City;Name", 0);
    t->CreateTable();
    t->Open();
    const struct {
      int ID;
      const char* Name;
      const char* City;
    } rows[] = {{1, "Eve", "Oslo"}, {2, "Bob", "Rome"}, {3, "Fay", "Lima"}, {4, "Amy", "Lima"},
                {5, "Fay", "Rome"}, {6, "Fay", "Oslo"}, {7, "Gus", "Kiev"}};
    for (const auto& r : rows) {
      t->Append();
      t->FieldByName("ID")->SetAsInteger(r.ID);
      t->FieldByName("Name")->SetAsString(r.Name);
      t->FieldByName("City")->SetAsString(r.City);
      t->Post();
    }
    t->First();
    return t;
  }
  static int ID(db::TDataSet& t) { return t.FieldByName("ID")->GetAsInteger(); }
  int Count(uint16_t Code) const {
    int n = 0;
    for (uint16_t r : Requests) n += r == Code;
    return n;
  }

  std::vector<uint16_t> Requests;
};

// The record itself is reached, not the first of its equal keys, whatever order either side uses.
TEST_P(SetToCursorModes, TakesTheSourcesRecordInItsOwnOrder) {
  auto t = MakeTable("Current");
  auto source = New("Current");
  source->Open();
  struct TCase {
    const char* TargetIndex;
    const char* SourceIndex;
    int SourceID;  // the record the source is put on
  };
  const TCase cases[] = {
      {"ByCity", "ByName", 5}, {"ByName", "ByCity", 6}, {"ByName", "ByName", 3},
      {"", "ByName", 6},       {"ByCity", "", 4},       {"", "", 7},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.TargetIndex) + " <- " + c.SourceIndex + " " + std::to_string(c.SourceID));
    t->SetIndexName(c.TargetIndex);
    t->First();
    source->SetIndexName(c.SourceIndex);
    ASSERT_TRUE(source->Locate("ID", Variant(int32_t{c.SourceID}), 0));
    Requests.clear();
    t->GotoCurrent(*source);
    EXPECT_EQ(ID(*t), c.SourceID);
    EXPECT_EQ(ID(*source), c.SourceID);
    if (Remote()) {
      // One request positions the cursor; no bookmark search imitates it.
      EXPECT_EQ(Count(REQUEST_SETTOCURSOR), 1);
      EXPECT_EQ(Count(REQUEST_SETTOBOOKMARK), 0);
    }
    // Navigation goes on from there in this table's own order (the last record has no next).
    t->Next();
    if (!t->GetEOF()) t->Prior();
    EXPECT_EQ(ID(*t), c.SourceID);
  }
  // Straight on the engine's cursors, then read back through the table.
  t->SetIndexName("ByCity");
  source->SetIndexName("ByName");
  ASSERT_TRUE(source->Locate("ID", Variant(int32_t{6}), 0));
  source->UpdateCursorPos();
  t->GetHandle()->SetToDataCursor(*source->GetHandle());
  t->Resync(db::rmExact | db::rmCenter);
  EXPECT_EQ(ID(*t), 6);
}

// A record this cursor cannot see, a source that stands on nothing, and a cursor of another table
// are all "not found" (8710); the table stays where it was.
TEST_P(SetToCursorModes, RecordsItCannotReachAreNotFound) {
  auto t = MakeTable("Current");
  auto source = New("Current");
  source->SetIndexName("ByName");
  source->Open();
  ASSERT_TRUE(source->Locate("ID", Variant(int32_t{2}), 0));  // Bob of Rome

  t->SetIndexName("ByCity");
  t->SetRange({Variant("Lima")}, {Variant("Lima")});
  t->First();
  const int before = ID(*t);
  EXPECT_EQ(EngineCode([&] { t->GotoCurrent(*source); }), 8710);
  EXPECT_EQ(ID(*t), before);
  t->CancelRange();

  t->SetFilter("City <> 'Rome'");
  t->SetFiltered(true);
  t->First();
  EXPECT_EQ(EngineCode([&] { t->GotoCurrent(*source); }), 8710);
  t->SetFiltered(false);

  // The source in an empty range has no current record.
  source->SetRange({Variant("Zed")}, {Variant("Zed")});
  ASSERT_TRUE(source->GetEOF() && source->GetBOF());
  EXPECT_EQ(EngineCode([&] { t->GetHandle()->SetToDataCursor(*source->GetHandle()); }), 8710);
  source->CancelRange();

  // A table of another layout: refused by the cursor too, not read through the wrong layout.
  auto stranger = New("Stranger");
  if (stranger->Exists()) stranger->DeleteTable();
  stranger->GetTableFieldDefs().Add("ID", db::ftInteger, 0, true);
  stranger->CreateTable();
  stranger->Open();
  stranger->Append();
  stranger->FieldByName("ID")->SetAsInteger(2);
  stranger->Post();
  EXPECT_EQ(EngineCode([&] { t->GetHandle()->SetToDataCursor(*stranger->GetHandle()); }), 8710);
  // With the cursor as its own source it stays where it is.
  t->Locate("ID", Variant(int32_t{5}), 0);
  t->UpdateCursorPos();
  t->GetHandle()->SetToDataCursor(*t->GetHandle());
  t->Resync(db::rmExact);
  EXPECT_EQ(ID(*t), 5);
}

INSTANTIATE_TEST_SUITE_P(Modes, SetToCursorModes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Remote" : "Local");
                         });

}  // namespace
}  // namespace e2ecomponents
