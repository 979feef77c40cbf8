// Cached updates of a table: edits kept in the copy, applied in one pass with an answer for each
// record that fails; an apply that stops keeps caching what it did not apply, and what it applied
// is not sent again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/record.h"
#include "people_fixture.h"

namespace trelsa::components::testing {
namespace {

using db::Variant;

class CachedTest : public PeopleTest {
 protected:
  // "ID Name City" of every record of the table, read by a component of its own, by ID.
  std::vector<std::string> Stored() {
    auto t = OpenPeople();
    std::vector<std::string> out;
    for (t->First(); !t->GetEOF(); t->Next()) {
      out.push_back(t->FieldByName("ID")->GetAsString() + " " + t->FieldByName("Name")->GetAsString() + " " +
                    t->FieldByName("City")->GetAsString());
    }
    return out;
  }
  static void SetCity(TTRELSATable& t, int id, const std::string& city) {
    ASSERT_TRUE(t.FindKey({Variant(int32_t{id})}));
    t.Edit();
    t.FieldByName("City")->SetAsString(city);
    t.Post();
  }
  static void SetName(TTRELSATable& t, int id, const std::string& name) {
    ASSERT_TRUE(t.FindKey({Variant(int32_t{id})}));
    t.Edit();
    t.FieldByName("Name")->SetAsString(name);
    t.Post();
  }
  // Answers the errors with the given actions in turn and writes each down as
  // "type ID code".
  void Answer(TTRELSATable& t, std::vector<TUpdateAction> actions) {
    FActions = std::move(actions);
    t.OnCachedUpdateError = [this](db::TDataSet*, TTRELSARecord* record, const std::exception& e, TUpdateType type,
                                   TUpdateAction& action) {
      const auto* engine = dynamic_cast<const ETRELSAEngineError*>(&e);
      Reported.push_back(std::to_string(type) + " " + record->FieldByName("ID")->GetAsString() + " " +
                         (engine != nullptr ? std::to_string(engine->ErrorCode()) : std::string(e.what())));
      if (OnError) OnError(*record);
      action = FActions.empty() ? uaFail : FActions.front();
      if (!FActions.empty()) FActions.erase(FActions.begin());
    };
  }
  std::vector<std::string> Reported;
  std::function<void(TTRELSARecord&)> OnError;

 private:
  std::vector<TUpdateAction> FActions;
};

TEST_F(CachedTest, AStoppedApplyKeepsCachingTheRestAndTheNextApplyStoresEachOnce) {
  auto t = MakePeople();
  t->BeginCachedUpdates();
  ASSERT_TRUE(t->GetCachingUpdates());
  SetName(*t, 2, "Bob2");
  ASSERT_TRUE(t->FindKey({Variant(int32_t{5})}));
  t->Delete();
  Append(*t, {9, "Ivy", "Bern"});
  EXPECT_EQ(Stored().size(), 8u);  // nothing reached the table yet

  // Record 5 is changed elsewhere: its delete fails, and the answer stops the apply.
  auto other = OpenPeople();
  SetCity(*other, 5, "Changed");
  Answer(*t, {uaAbort});
  EXPECT_THROW(t->ApplyCachedUpdates(), rtl::EAbort);
  EXPECT_EQ(Reported, (std::vector<std::string>{"2 5 8708"}));
  EXPECT_TRUE(t->GetCachingUpdates());
  std::vector<std::string> stored = Stored();
  ASSERT_EQ(stored.size(), 8u);
  EXPECT_EQ(stored[1], "2 Bob2 Rome");
  EXPECT_EQ(stored[4], "5 Cat Changed");

  // The change elsewhere is undone; the next apply sends the delete and the insert, not the
  // modify again.
  SetCity(*other, 5, "Rome");
  Reported.clear();
  t->ApplyCachedUpdates();
  EXPECT_TRUE(Reported.empty());
  EXPECT_FALSE(t->GetCachingUpdates());
  EXPECT_EQ(Stored(), (std::vector<std::string>{"1 Eve Oslo", "2 Bob2 Rome", "3 Dan Oslo", "4 Amy Lima",
                                                "6 Fay Oslo", "7 Gus Kiev", "8 Ann Lima", "9 Ivy Bern"}));
  EXPECT_EQ(t->GetRecordCount(), 8);
}

TEST_F(CachedTest, AppliedRecordsEditedAgainAreAppliedAsChangesOfThemselves) {
  auto t = MakePeople();
  t->BeginCachedUpdates();
  SetCity(*t, 3, "Nice");
  Append(*t, {10, "Jo", "Bern"});
  Append(*t, {11, "Kim", "Bern"});
  auto other = OpenPeople();
  Append(*other, {11, "Lea", "Graz"});
  Answer(*t, {uaAbort});
  EXPECT_THROW(t->ApplyCachedUpdates(), rtl::EAbort);
  EXPECT_EQ(Reported, (std::vector<std::string>{"0 11 9729"}));

  // The applied insert and modify are edited again, the failed insert gets another key.
  SetName(*t, 10, "Jo2");
  SetCity(*t, 3, "Nicer");
  SetName(*t, 11, "Kim");
  ASSERT_TRUE(t->FindKey({Variant(int32_t{11})}));
  t->Edit();
  t->FieldByName("ID")->SetAsInteger(12);
  t->Post();
  Reported.clear();
  t->ApplyCachedUpdates();
  EXPECT_TRUE(Reported.empty());
  EXPECT_FALSE(t->GetCachingUpdates());
  EXPECT_EQ(Stored(), (std::vector<std::string>{"1 Eve Oslo", "2 Bob Rome", "3 Dan Nicer", "4 Amy Lima",
                                                "5 Cat Rome", "6 Fay Oslo", "7 Gus Kiev", "8 Ann Lima",
                                                "10 Jo2 Bern", "11 Lea Graz", "12 Kim Bern"}));
}

TEST_F(CachedTest, AnswersRetryWithCorrectedValuesSkipOrFail) {
  const struct {
    const char* Name;
    TUpdateAction Action;
    bool Throws;
    bool Caching;
    const char* Last;  // the last stored record
  } cases[] = {
      {"retry with a new key", uaRetry, false, false, "13 Kim Bern"},
      {"skip", uaSkip, false, false, "11 Lea Graz"},
      {"fail", uaFail, true, true, "11 Lea Graz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      TTRELSATable drop(nullptr);
      drop.SetDatabaseName("T");
      drop.SetTableName("People");
      if (drop.Exists()) drop.DeleteTable();
    }
    auto t = MakePeople();
    t->BeginCachedUpdates();
    Append(*t, {11, "Kim", "Bern"});
    {
      auto other = OpenPeople();
      Append(*other, {11, "Lea", "Graz"});
    }
    Reported.clear();
    OnError = [&](TTRELSARecord& record) {
      if (c.Action == uaRetry && Reported.size() == 1) record.FieldByName("ID")->SetAsInteger(13);
    };
    Answer(*t, {c.Action});
    if (c.Throws) {
      EXPECT_NE(EngineCode([&] { t->ApplyCachedUpdates(); }), 0);
    } else {
      t->ApplyCachedUpdates();
    }
    EXPECT_EQ(Reported, (std::vector<std::string>{"0 11 9729"}));
    EXPECT_EQ(t->GetCachingUpdates(), c.Caching);
    EXPECT_EQ(Stored().back(), c.Last);
    OnError = nullptr;
  }
}

TEST_F(CachedTest, CancellingBringsBackTheTablesRecordsFilterAndRange) {
  auto t = MakePeople();
  t->SetIndexName("ByCity");
  t->SetRange({Variant("Lima")}, {Variant("Oslo")});
  t->SetFilter("Name <> 'Dan'");
  t->SetFiltered(true);
  EXPECT_EQ(AllNames(*t), (std::vector<std::string>{"Amy", "Ann", "Eve", "Fay"}));
  t->BeginCachedUpdates();
  EXPECT_FALSE(t->GetFiltered());
  // The copy holds the records the table's cursor showed, and has no filter or range of its own.
  EXPECT_FALSE(t->GetRanged());
  EXPECT_EQ(AllNames(*t), (std::vector<std::string>{"Amy", "Ann", "Eve", "Fay"}));
  t->First();
  t->Edit();
  t->FieldByName("City")->SetAsString("Gone");
  t->Post();
  t->CancelCachedUpdates();
  EXPECT_FALSE(t->GetCachingUpdates());
  EXPECT_TRUE(t->GetFiltered());
  EXPECT_TRUE(t->GetRanged());
  EXPECT_EQ(AllNames(*t), (std::vector<std::string>{"Amy", "Ann", "Eve", "Fay"}));
  EXPECT_EQ(Stored()[0], "1 Eve Oslo");

  // Closing while caching drops the changes too.
  t->BeginCachedUpdates();
  t->First();
  t->Edit();
  t->FieldByName("City")->SetAsString("Gone");
  t->Post();
  t->Close();
  EXPECT_FALSE(t->GetCachingUpdates());
  EXPECT_EQ(Stored()[3], "4 Amy Lima");
}

}  // namespace
}  // namespace trelsa::components::testing
