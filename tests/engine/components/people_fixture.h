// A database "T" in a temporary folder with a small People table: ID (primary), Name and City,
// indexes ByName and ByCity (City, Name); helpers that record dataset events and read rows back.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components_fixture.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/foundation/engineerror.h"
#include "tests/support/temp_dir.h"

namespace trelsa::components::testing {

// One sample person; in tables made by MakePeople the ID goes to the primary key column and the
// name and city to 20-character string columns.
struct TPerson {
  int ID;
  std::string Name;
  std::string City;
};

// Built once and returned by reference. The IDs run 1 to 8 but the names are not in ID order, so
// each index gives its own order. By name: Amy, Ann, Bob, Cat, Dan, Eve, Fay, Gus. By city then
// name: Lima has Amy and Ann, Oslo has Dan, Eve and Fay, Rome has Bob and Cat, and Kiev has Gus.
inline const std::vector<TPerson>& SamplePeople() {
  static const std::vector<TPerson> people = {
      {1, "Eve", "Oslo"}, {2, "Bob", "Rome"},  {3, "Dan", "Oslo"},  {4, "Amy", "Lima"},
      {5, "Cat", "Rome"}, {6, "Fay", "Oslo"},  {7, "Gus", "Kiev"},  {8, "Ann", "Lima"},
  };
  return people;
}

class PeopleTest : public ComponentsTest {
 protected:
  // The base SetUp runs first. Naming the database "T" and pointing it at the temporary folder
  // lets every component that asks for database "T" find its tables there.
  void SetUp() override {
    ComponentsTest::SetUp();
    FDatabase = std::make_unique<TTRELSADatabase>(nullptr);
    FDatabase->SetDatabaseName("T");
    FDatabase->SetDirectory(FDir.Path().string());
  }
  void TearDown() override {
    // Released before the base TearDown, which reverses the order of SetUp.
    FDatabase.reset();
    ComponentsTest::TearDown();
  }

  // Gives no definitions, so the table must already exist; opening a missing table throws, as the
  // provider tests rely on.
  std::unique_ptr<TTRELSATable> OpenPeople(const std::string& name = "People") {
    auto t = std::make_unique<TTRELSATable>(nullptr);
    t->SetDatabaseName("T");
    t->SetTableName(name);
    t->Open();
    return t;
  }

  // Creates the table and fills it with the sample rows.
  std::unique_ptr<TTRELSATable> MakePeople(const std::string& name = "People",
                                           const std::vector<TPerson>& rows = SamplePeople()) {
    auto t = std::make_unique<TTRELSATable>(nullptr);
    t->SetDatabaseName("T");
    t->SetTableName(name);
    t->GetTableFieldDefs().Add("ID", db::ftInteger, 0, true);
    t->GetTableFieldDefs().Add("Name", db::ftString, 20);
    t->GetTableFieldDefs().Add("City", db::ftString, 20);
    t->GetIndexDefs().Add("PK", "ID", db::ixPrimary | db::ixUnique);
    t->GetIndexDefs().Add("ByName", "Name", 0);
    // ByCity sorts by City and then by Name, so a single city reads back in name order, for
    // example Oslo as Dan, Eve, Fay.
    t->GetIndexDefs().Add("ByCity", "City;Name", 0);
    t->CreateTable();
    t->Open();
    // Rows are posted in vector order. First is called after them because the last Post leaves the
    // cursor on the appended record.
    for (const TPerson& p : rows) Append(*t, p);
    t->First();
    return t;
  }

  // Each row is a separate Append and Post. A duplicate ID throws from Post and leaves the record
  // being inserted, so callers must Cancel it before they go on.
  static void Append(TTRELSATable& t, const TPerson& p) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(p.ID);
    t.FieldByName("Name")->SetAsString(p.Name);
    t.FieldByName("City")->SetAsString(p.City);
    t.Post();
  }

  // The names from the current record to the end.
  static std::vector<std::string> NamesFromHere(db::TDataSet& t, const char* field = "Name") {
    std::vector<std::string> out;
    while (!t.GetEOF()) {
      out.push_back(t.FieldByName(field)->GetAsString());
      t.Next();
    }
    return out;
  }
  static std::vector<std::string> AllNames(db::TDataSet& t, const char* field = "Name") {
    // Rewinds first, so the result never depends on where the cursor stood.
    t.First();
    return NamesFromHere(t, field);
  }

  // Records the scroll events of a dataset into Events.
  void Watch(db::TDataSet& t) {
    // The lambdas capture this, so the fixture must outlive the dataset's use of these handlers.
    t.BeforeScroll = [this](db::TDataSet*) { Events.push_back("BeforeScroll"); };
    t.AfterScroll = [this](db::TDataSet*) { Events.push_back("AfterScroll"); };
  }

  // Returns 0 when f throws nothing. Exceptions that are not engine errors pass through to the
  // caller.
  static uint16_t EngineCode(const std::function<void()>& f) {
    try {
      f();
    } catch (const ETRELSAEngineError& e) {
      return e.ErrorCode();
    }
    return 0;
  }
  // Engine errors are caught first, so they never reach the EDatabaseError handler and all
  // collapse to "engine error". No exception gives "", and other exception types pass through.
  static std::string DatabaseMessage(const std::function<void()>& f) {
    try {
      f();
    } catch (const ETRELSAEngineError&) {
      return "engine error";
    } catch (const db::EDatabaseError& e) {
      return e.what();
    }
    return "";
  }

  // Filled by Watch and by the tests' own handlers. Tests clear it before the part they check.
  std::vector<std::string> Events;
  testsupport::TempDir FDir;
  // Declared after FDir, so that if TearDown has not released it, it is still destroyed before the
  // folder object.
  std::unique_ptr<TTRELSADatabase> FDatabase;
};

}  // namespace trelsa::components::testing
