// The import's destination tables over the table component: field access as the run uses it, and
// a replace-mode import that finds each record through "By Code", edits and posts it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/run/componentdest.h"
#include "app/run/importrun.h"
#include "engine/components/database.h"
#include "engine/components/engineinstance.h"
#include "engine/components/table.h"
#include "engine/foundation/charcase.h"
#include "platform/rtl/dateutils.h"
#include "tests/support/import/import_harness.h"
#include "tests/support/import/sample_practice.h"
#include "tests/support/temp_dir.h"

namespace {

using orvex::IDestTable;
using trelsa::components::TTRELSADatabase;
using trelsa::components::TTRELSATable;

// Forwards to a destination table and writes down the calls that find, edit and post records.
class TRecordingTable : public IDestTable {
 public:
  // Find, append, edit, post, cancel and index changes are recorded and then forwarded, while
  // reads and field writes go through unrecorded, so the call list shows only the record flow.
  TRecordingTable(std::unique_ptr<IDestTable> inner, std::vector<std::string>& calls)
      : FInner(std::move(inner)), FCalls(calls) {}
  bool GetActive() const override { return FInner->GetActive(); }
  std::string GetTableName() const override { return FInner->GetTableName(); }
  std::string GetIndexName() const override { return FInner->GetIndexName(); }
  void SetIndexName(const std::string& n) override {
    FCalls.push_back("SetIndexName " + n);
    FInner->SetIndexName(n);
  }
  bool FindKey(const std::vector<std::string>& k) override {
    const bool found = FInner->FindKey(k);
    // Only the first key value goes into the log entry, together with whether the key was found.
    FCalls.push_back("FindKey " + k.at(0) + (found ? " found" : " missed"));
    return found;
  }
  bool Locate(const std::string& f, const std::string& v, bool c) override { return FInner->Locate(f, v, c); }
  void First() override { FInner->First(); }
  void Next() override { FInner->Next(); }
  bool GetEof() const override { return FInner->GetEof(); }
  void Append() override {
    FCalls.push_back("Append");
    FInner->Append();
  }
  void Edit() override {
    FCalls.push_back("Edit");
    FInner->Edit();
  }
  void Post() override {
    FCalls.push_back("Post");
    FInner->Post();
  }
  void Cancel() override {
    FCalls.push_back("Cancel");
    FInner->Cancel();
  }
  bool IsFieldNull(const std::string& f) const override { return FInner->IsFieldNull(f); }
  bool IsTextField(const std::string& f) const override { return FInner->IsTextField(f); }
  std::string GetFieldText(const std::string& f) const override { return FInner->GetFieldText(f); }
  int32_t GetFieldInteger(const std::string& f) const override { return FInner->GetFieldInteger(f); }
  void SetFieldText(const std::string& f, const std::string& v) override { FInner->SetFieldText(f, v); }
  void SetFieldInteger(const std::string& f, int32_t v) override { FInner->SetFieldInteger(f, v); }
  void SetFieldBoolean(const std::string& f, bool v) override { FInner->SetFieldBoolean(f, v); }
  void SetFieldDateTime(const std::string& f, rtl::TDateTime v) override { FInner->SetFieldDateTime(f, v); }
  void SetFieldValue(const std::string& f, const orvex::TDestValue& v) override { FInner->SetFieldValue(f, v); }

 private:
  std::unique_ptr<IDestTable> FInner;
  // FCalls refers to the owning database's Calls vector, so every table opened from one database
  // appends to the same log.
  std::vector<std::string>& FCalls;
};

// Every table this database opens is wrapped in a recorder writing to Calls, so a whole run's
// record calls can be compared in one list.
class TRecordingDatabase : public orvex::IDestDatabase {
 public:
  explicit TRecordingDatabase(const std::string& name) : FDatabase(name) {}
  std::vector<std::string> Calls;
  std::unique_ptr<IDestTable> OpenTable(const std::string& t, const std::string& i) override {
    return std::make_unique<TRecordingTable>(FDatabase.OpenTable(t, i), Calls);
  }

 private:
  orvex::TComponentDestDatabase FDatabase;
};

class TDataModule : public orvex::IImportDataModule {
 public:
  // The source side is a local ADS connection to the given data path; the destination is the
  // database passed in, and only the alias "Practice DB" is accepted.
  explicit TDataModule(orvex::IDestDatabase& database) : FDatabase(database) {}
  std::string SetSourceADTPath(const std::string& dataPath, const std::string&, const std::string&) override {
    // The connection is dropped before the path changes, so the next Connect uses the new folder
    // even if a previous Setup had connected.
    FConnection.Disconnect();
    FConnection.SetConnectPath(dataPath);
    FConnection.SetAdsServerTypes(ads::stADS_LOCAL);
    FConnection.Connect();
    return dataPath;
  }
  bool SetSourceByAlias(const std::string& alias) override { return alias == "Practice DB"; }
  ads::TAdsConnection& GetAdsConnection() override { return FConnection; }
  orvex::IDestDatabase& GetDestDatabase() override { return FDatabase; }

 private:
  orvex::IDestDatabase& FDatabase;
  ads::TAdsConnection FConnection;
};

class ComponentDestTest : public ::testing::Test {
 protected:
  // Each test gets fresh folders and an "OrvexDB" database over Dest(), and a Person.dat table is
  // created there with a unique "By Code" index on Code.
  void SetUp() override {
    trelsa::components::initialize();
    std::filesystem::create_directories(Source());
    std::filesystem::create_directories(Dest());
    FDatabase = std::make_unique<TTRELSADatabase>(nullptr);
    FDatabase->SetDatabaseName("OrvexDB");
    FDatabase->SetDirectory(Dest());
    TTRELSATable contact(nullptr);
    contact.SetDatabaseName("OrvexDB");
    contact.SetTableName("Person.dat");
    auto& f = contact.GetTableFieldDefs();
    f.Add("Code", db::ftString, 20);
    f.Add("Last Name", db::ftString, 30);
    f.Add("First Name", db::ftString, 30);
    f.Add("Type", db::ftString, 20);
    f.Add("Visits", db::ftInteger);
    f.Add("Active", db::ftBoolean);
    f.Add("Birth Date", db::ftDate);
    f.Add("Date Created", db::ftDateTime);
    f.Add("Date Modified", db::ftDateTime);
    contact.GetIndexDefs().Add("By Code", "Code", db::ixUnique);
    contact.CreateTable();
  }
  void TearDown() override {
    // The database is released before finalize, so it goes away while the component layer is still
    // initialised.
    FDatabase.reset();
    trelsa::components::finalize();
  }
  std::string Source() const { return FTemp.File("practice"); }
  std::string Dest() const { return FTemp.File("db"); }

  // Seed writes through its own handle with no index, appending each row and setting every value
  // as text; fields missing from a row are left null.
  void Seed(const std::vector<std::map<std::string, std::string>>& rows) {
    orvex::TComponentDestDatabase database("OrvexDB");
    auto table = database.OpenTable("Person.dat", "");
    for (const auto& row : rows) {
      table->Append();
      for (const auto& [field, value] : row) table->SetFieldText(field, value);
      table->Post();
    }
  }
  // "Code: Last/First/Type" per record in code order.
  std::vector<std::string> Contacts() {
    orvex::TComponentDestDatabase database("OrvexDB");
    auto table = database.OpenTable("Person.dat", "By Code");
    std::vector<std::string> out;
    for (table->First(); !table->GetEof(); table->Next()) {
      out.push_back(table->GetFieldText("Code") + ": " + table->GetFieldText("Last Name") + "/" +
                    table->GetFieldText("First Name") + "/" + table->GetFieldText("Type"));
    }
    return out;
  }

  testsupport::TempDir FTemp;
  std::unique_ptr<TTRELSADatabase> FDatabase;
};

TEST_F(ComponentDestTest, FieldsReadAndWriteAsTheRunExpects) {
  orvex::TComponentDestDatabase database("OrvexDB");
  auto t = database.OpenTable("Person.dat", "By Code");
  EXPECT_TRUE(t->GetActive());
  EXPECT_EQ(t->GetTableName(), "Person.dat");
  EXPECT_EQ(t->GetIndexName(), "By Code");
  // A freshly opened table is in browse mode, so a write before Append or Edit raises a database
  // error.
  EXPECT_THROW(t->SetFieldText("Code", "X"), db::EDatabaseError);  // browse mode
  t->Append();
  t->SetFieldText("Code", "B2");
  // Values are converted to the field's type: the text "12" goes into the integer field, and the
  // integer 7 is stored as "7" in the string field, while "many" raises a conversion error.
  t->SetFieldValue("Visits", orvex::TDestValue(std::string("12")));
  t->SetFieldBoolean("Active", true);
  t->SetFieldDateTime("Birth Date", rtl::EncodeDate(1990, 2, 1));
  t->SetFieldValue("Type", orvex::TDestValue(int64_t{7}));
  EXPECT_THROW(t->SetFieldValue("Visits", orvex::TDestValue(std::string("many"))), rtl::EConvertError);
  EXPECT_THROW(t->SetFieldText("No Such", "x"), db::EDatabaseError);
  t->Post();
  t->Append();
  t->SetFieldText("Code", "A1");
  // An empty TDestValue leaves the field null, which reads back as 0 through GetFieldInteger.
  t->SetFieldValue("Visits", orvex::TDestValue(std::monostate{}));
  t->Post();

  // A1 comes first although it was appended second, because the table is read in "By Code" order.
  t->First();
  EXPECT_EQ(t->GetFieldText("Code"), "A1");
  EXPECT_TRUE(t->IsFieldNull("Visits"));
  EXPECT_EQ(t->GetFieldInteger("Visits"), 0);
  // Field names are matched regardless of case, so "code" finds the string field Code.
  EXPECT_TRUE(t->IsTextField("code"));
  EXPECT_FALSE(t->IsTextField("Visits"));
  ASSERT_TRUE(t->FindKey({"B2"}));
  EXPECT_EQ(t->GetFieldInteger("Visits"), 12);
  EXPECT_EQ(t->GetFieldText("Type"), "7");
  EXPECT_EQ(t->GetFieldInteger("Type"), 7);
  EXPECT_FALSE(t->IsFieldNull("Birth Date"));
  // A miss keeps the record; a locate ignores case when asked.
  EXPECT_FALSE(t->FindKey({"Z9"}));
  EXPECT_EQ(t->GetFieldText("Code"), "B2");
  EXPECT_TRUE(t->Locate("Code", "a1", true));
  EXPECT_EQ(t->GetFieldText("Code"), "A1");
  EXPECT_FALSE(t->Locate("Code", "a1", false));
  // FindKey while editing raises and keeps the edit.
  t->Edit();
  t->SetFieldText("Type", "edited");
  EXPECT_THROW(t->FindKey({"B2"}), db::EDatabaseError);
  EXPECT_EQ(t->GetFieldText("Type"), "edited");
  // Cancel drops the edit, so A1's Type, which was never set, is null again.
  t->Cancel();
  EXPECT_TRUE(t->IsFieldNull("Type"));
}

// For C1, the blank Last Name takes Src1, First stays Old1 because the source is blank, and Type
// "old" becomes new1; C9 is missed and cancelled, not appended; for C2, "Keep" stays, New2
// replaces Old2, and "other" is not "old" so it stays.
TEST_F(ComponentDestTest, ReplaceModeFindsByCodeEditsAndPosts) {
  Seed({{{"Code", "C1"}, {"First Name", "Old1"}, {"Type", "old"}},
        {{"Code", "C2"}, {"Last Name", "Keep"}, {"First Name", "Old2"}, {"Type", "other"}}});
  testsupport::WriteAdtTable(Source(), {"MWPRA.ADT", {{"Practice Name", 'C', 20}}, {{{"Practice Name", "P"}}}});
  testsupport::WriteAdtTable(
      Source(), {"MWCON.ADT",
                 {{"Code", 'C', 10}, {"Last", 'C', 20}, {"First", 'C', 20}, {"Type", 'C', 20}},
                 {{{"Code", "C1"}, {"Last", "Src1"}, {"Type", "new1"}},
                  {{"Code", "C9"}, {"Last", "Nobody"}},
                  {{"Code", "C2"}, {"Last", "Src2"}, {"First", "New2"}, {"Type", "new2"}}}});
  orvex::TfmImportMap map;
  map.SetMapName("Replace");
  map.SetSourceTableType(orvex::istADT);
  map.SetImportMapType(orvex::imtReplace);
  auto def = std::make_unique<orvex::TfmTableDef>(&map);
  def->SetSourceTableName("MWCON.ADT");
  def->SetDestTableName("Person.dat");
  def->AddField("Code", "Code", 0, "")->SetPrimaryKey(true);
  def->AddField("Last", "Last Name", 1, "")->SetReplaceIfDestIsBlank(true);
  def->AddField("First", "First Name", 2, "")->SetReplaceIfSourceIsNotBlank(true);
  def->AddField("Type", "Type", 3, "")->SetReplaceIfDestIsValue("old");
  map.GetTableDefList().Add(std::move(def));
  const std::string mapFile = FTemp.File("Replace.ifm");
  map.SaveMapToFile(mapFile);

  // The recording database captures the order in which the run finds, edits, posts and cancels
  // records in the destination.
  TRecordingDatabase database("OrvexDB");
  TDataModule dataModule(database);
  testsupport::TRecordingView view;
  orvex::TImportRun run(dataModule, view);
  // "Practice DB" is the only alias the test data module accepts for the source.
  run.Setup(mapFile, Source(), "Practice DB");
  run.StartImport();
  EXPECT_TRUE(view.Errors.empty());
  const std::vector<std::string> expected = {
      "SetIndexName By Code", "FindKey C1 found", "Edit", "Post",
      "FindKey C9 missed", "Cancel",
      "FindKey C2 found", "Edit", "Post"};
  EXPECT_EQ(database.Calls, expected);
  EXPECT_EQ(Contacts(), (std::vector<std::string>{"C1: Src1/Old1/new1", "C2: Keep/New2/other"}));
}

// The second key rule on Code is reached while C1 is already being edited, so its FindKey raises,
// the error is logged and the change from the first rules is not posted.
TEST_F(ComponentDestTest, ASecondKeyRuleMeetsTheEditedRecordAndNothingIsPosted) {
  Seed({{{"Code", "C1"}, {"Last Name", "One"}}});
  testsupport::WriteAdtTable(Source(), {"MWPRA.ADT", {{"Practice Name", 'C', 20}}, {{{"Practice Name", "P"}}}});
  testsupport::WriteAdtTable(Source(), {"MWCON.ADT", {{"Code", 'C', 10}, {"Last", 'C', 20}},
                                        {{{"Code", "C1"}, {"Last", "X"}}}});
  orvex::TfmImportMap map;
  map.SetMapName("Twice");
  map.SetSourceTableType(orvex::istADT);
  map.SetImportMapType(orvex::imtReplace);
  auto def = std::make_unique<orvex::TfmTableDef>(&map);
  def->SetSourceTableName("MWCON.ADT");
  def->SetDestTableName("Person.dat");
  def->AddField("Code", "Code", 0, "")->SetPrimaryKey(true);
  def->AddField("Last", "Last Name", 1, "");
  def->AddField("Code", "Code", 2, "")->SetPrimaryKey(true);
  map.GetTableDefList().Add(std::move(def));
  const std::string mapFile = FTemp.File("Twice.ifm");
  map.SaveMapToFile(mapFile);

  orvex::TComponentDestDatabase database("OrvexDB");
  TDataModule dataModule(database);
  testsupport::TRecordingView view;
  orvex::TImportRun run(dataModule, view);
  run.Setup(mapFile, Source(), "Practice DB");
  run.StartImport();
  const std::vector<std::string> log = run.GetLog();
  ASSERT_EQ(log.size(), 8u);
  // The seventh of eight log lines names the table and both fields of the failing rule and carries
  // the database error text.
  EXPECT_EQ(log[6],
            "Error in record: Person.dat Source Field: Code Dest Field: Code - Dataset is in edit or insert mode");
  // "C1: One//" shows the record unchanged: Last Name is still One and First Name and Type are
  // still null.
  EXPECT_EQ(Contacts(), (std::vector<std::string>{"C1: One//"}));
}

}  // namespace
