// A provider's apply of one changed record: the update-record event decides first, then the update
// object's SQL runs with the record's old and new values; an update object serves one dataset.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "people_fixture.h"

namespace trelsa::components::testing {
namespace {

using db::Variant;

class TSQLUpdate : public TTRELSADataSetUpdateObject {
 public:
  TSQLUpdate() : TTRELSADataSetUpdateObject(nullptr) {}
  std::map<TUpdateKind, std::string> SQL;
  std::string GetSQL(TUpdateKind Kind) const override {
    auto it = SQL.find(Kind);
    return it == SQL.end() ? std::string() : it->second;
  }
};

class UpdateTest : public PeopleTest {
 protected:
  void SetUp() override {
    PeopleTest::SetUp();
    MakePeople()->Close();
    // The changed records arrive in a table of their own, as a provider's delta would.
    Delta = MakePeople("Delta");
    Target = OpenPeople();
    Update.SQL[ukModify] = "UPDATE People SET Name = :Name WHERE ID = :OLD_ID AND Name = :OLD_Name";
    Update.SQL[ukDelete] = "DELETE FROM People WHERE ID = :OLD_ID";
    Target->SetUpdateObject(&Update);
  }
  void TearDown() override {
    Target.reset();
    Delta.reset();
    PeopleTest::TearDown();
  }
  // The delta on record ID in edit, its name changed.
  void Rename(int id, const std::string& name) {
    ASSERT_TRUE(Delta->FindKey({Variant(int32_t{id})}));
    Delta->Edit();
    Delta->FieldByName("Name")->SetAsString(name);
  }
  std::string StoredName(int id) {
    auto t = OpenPeople();
    return t->FindKey({Variant(int32_t{id})}) ? t->FieldByName("Name")->GetAsString() : "(none)";
  }
  std::unique_ptr<TTRELSATable> Delta, Target;
  TSQLUpdate Update;
};

TEST_F(UpdateTest, TheSQLTakesOldAndNewValuesAndMustFindItsRecord) {
  Rename(2, "Bobby");
  EXPECT_TRUE(Target->PSUpdateRecord(ukModify, *Delta));
  EXPECT_EQ(StoredName(2), "Bobby");
  // The old name no longer matches what is stored.
  EXPECT_EQ(DatabaseMessage([&] { Target->PSUpdateRecord(ukModify, *Delta); }),
            "Record not found or changed by another user");
  Delta->Cancel();
  // A kind without SQL is not applied.
  EXPECT_FALSE(Target->PSUpdateRecord(ukInsert, *Delta));
  // The old values are those of the record the delta edits.
  ASSERT_TRUE(Delta->FindKey({Variant(int32_t{7})}));
  Delta->Edit();
  EXPECT_TRUE(Target->PSUpdateRecord(ukDelete, *Delta));
  Delta->Cancel();
  EXPECT_EQ(StoredName(7), "(none)");
  EXPECT_EQ(StoredName(2), "Bobby");
}

TEST_F(UpdateTest, EveryAnswerButAppliedLeavesTheRecordToTheSQL) {
  const struct {
    TUpdateAction Answer;
    bool Applied;
    const char* Stored;
  } cases[] = {
      {uaFail, true, "Bobby"}, {uaApplied, true, "Bob"}, {uaSkip, true, "Bobby"}, {uaAbort, true, "Bobby"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Answer));
    std::vector<TUpdateKind> heard;
    Target->OnUpdateRecord = [&](db::TDataSet* d, TUpdateKind kind, TUpdateAction& action) {
      EXPECT_EQ(d, Delta.get());
      EXPECT_EQ(action, uaFail);
      heard.push_back(kind);
      action = c.Answer;
    };
    Rename(2, "Bobby");
    EXPECT_EQ(Target->PSUpdateRecord(ukModify, *Delta), c.Applied);
    EXPECT_EQ(heard, (std::vector<TUpdateKind>{ukModify}));
    EXPECT_EQ(StoredName(2), c.Stored);
    Delta->Cancel();
    // Back to the stored name for the next case.
    auto t = OpenPeople();
    t->FindKey({Variant(int32_t{2})});
    t->Edit();
    t->FieldByName("Name")->SetAsString("Bob");
    t->Post();
  }
}

TEST_F(UpdateTest, AnUpdateObjectServesOneDataSet) {
  EXPECT_EQ(Update.GetDataSet(), Target.get());
  auto other = OpenPeople();
  other->SetUpdateObject(&Update);
  EXPECT_EQ(Update.GetDataSet(), other.get());
  EXPECT_EQ(Target->GetUpdateObject(), nullptr);
  // Without an update object nothing is applied.
  Rename(2, "Bobby");
  EXPECT_FALSE(Target->PSUpdateRecord(ukModify, *Delta));
  Delta->Cancel();
  {
    TSQLUpdate shortLived;
    Target->SetUpdateObject(&shortLived);
  }
  EXPECT_EQ(Target->GetUpdateObject(), nullptr);
  other.reset();
  EXPECT_EQ(Update.GetDataSet(), nullptr);
}

}  // namespace
}  // namespace trelsa::components::testing
