// The definition lists, table and field definitions, and the application's fixed folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/model/importfieldmap.h"
#include "app/model/orvexpaths.h"
#include "tests/support/temp_dir.h"

using namespace orvex;

namespace {

// Table returns an owned definition bound to map with only its destination name set, ready to hand
// to a list that takes it by unique_ptr.
std::unique_ptr<TfmTableDef> Table(TfmImportMap* map, const std::string& dest) {
  auto t = std::make_unique<TfmTableDef>(map);
  t->SetDestTableName(dest);
  return t;
}

// DestNames collects destination names in list order, so each test can check the whole order, and
// what an operation moved, in one comparison.
std::vector<std::string> DestNames(const TfmTableDefList& list) {
  std::vector<std::string> names;
  for (const TfmTableDef* t : list) names.push_back(t->GetDestTableName());
  return names;
}

// A destination table with fixed fields that counts its opens and closes.
class FakeFieldTable : public IFieldListTable {
 public:
  // The fields are public so the tests can start the table open or closed and then read back how
  // many times it was opened and closed.
  bool FActive = false;
  int FOpens = 0;
  int FCloses = 0;
  std::vector<std::string> FNames{"Code", "Last Name", "First Name"};
  bool GetActive() const override { return FActive; }
  void Open() override {
    FActive = true;
    ++FOpens;
  }
  void Close() override {
    FActive = false;
    ++FCloses;
  }
  int GetFieldCount() const override { return static_cast<int>(FNames.size()); }
  std::string GetFieldName(int index) const override { return FNames.at(static_cast<size_t>(index)); }
  // Field numbers are the index plus one, so the second name, "Last Name", comes back as field 2;
  // the load test below expects that value as the rule's position.
  int GetFieldNo(int index) const override { return index + 1; }
};

// Sets or clears an environment variable for one scope and restores it after.
class EnvGuard {
 public:
  // The old value is read before anything changes; a null value unsets the variable, and FOld
  // stays empty when the variable was unset to begin with.
  EnvGuard(const char* name, const char* value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // An empty FOld means the variable was absent before the guard, so it is removed again rather
  // than set to an empty string.
  ~EnvGuard() {
    if (FOld)
      setenv(FName, FOld->c_str(), 1);
    else
      unsetenv(FName);
  }

 private:
  // FName keeps the pointer it was given, so the name must outlive the guard; every caller here
  // passes a string literal.
  const char* FName;
  std::optional<std::string> FOld;
};

}  // namespace

// Add returns the new index; after Insert at 0 and an Insert at the count, the order is C, A, B,
// D.
TEST(ImportMapLists, AddInsertExchangeRemoveAndReplace) {
  TfmImportMap map;
  TfmTableDefList& list = map.GetTableDefList();
  EXPECT_EQ(list.Add(Table(&map, "A.dat")), 0);
  EXPECT_EQ(list.Add(Table(&map, "B.dat")), 1);
  list.Insert(0, Table(&map, "C.dat"));
  list.Insert(3, Table(&map, "D.dat"));  // inserting at the count appends
  EXPECT_EQ(DestNames(list), (std::vector<std::string>{"C.dat", "A.dat", "B.dat", "D.dat"}));

  // Exchange swaps the two ends in place and leaves the middle entries where they were.
  list.Exchange(0, 3);
  EXPECT_EQ(DestNames(list), (std::vector<std::string>{"D.dat", "A.dat", "B.dat", "C.dat"}));

  TfmTableDef* b = list.GetDef(2);
  EXPECT_EQ(list.IndexOf(b), 2);
  EXPECT_EQ(list.FieldByName("B.dat"), b);
  EXPECT_EQ(list.FieldByName("b.dat"), nullptr);  // exact comparison
  // Remove returns the index the entry held (2 for B); an entry that is not in the list gives -1
  // and leaves the list as it was.
  EXPECT_EQ(list.Remove(b), 2);
  TfmTableDef stranger(&map);
  EXPECT_EQ(list.Remove(&stranger), -1);
  EXPECT_EQ(DestNames(list), (std::vector<std::string>{"D.dat", "A.dat", "C.dat"}));

  // SetDef replaces the entry at index 1, so E takes A's place and D and C keep theirs.
  list.SetDef(1, Table(&map, "E.dat"));
  EXPECT_EQ(DestNames(list), (std::vector<std::string>{"D.dat", "E.dat", "C.dat"}));
}

// Insert takes 0 to Count, while GetDef, SetDef and Exchange take 0 to Count-1; each out-of-range
// call raises EListError and the count stays at 1.
TEST(ImportMapLists, IndexesOutOfRangeRaiseTheListError) {
  TfmImportMap map;
  TfmTableDefList& list = map.GetTableDefList();
  list.Add(Table(&map, "A.dat"));
  EXPECT_THROW(list.GetDef(1), EListError);
  EXPECT_THROW(list.GetDef(-1), EListError);
  EXPECT_THROW(list.SetDef(1, Table(&map, "X")), EListError);
  EXPECT_THROW(list.Insert(2, Table(&map, "X")), EListError);
  EXPECT_THROW(list.Exchange(0, 1), EListError);
  EXPECT_EQ(list.Count(), 1);
}

// Each lookup returns the first rule in adding order; FieldByNumber matches the field position,
// and name matching is case-sensitive.
TEST(ImportMapLists, FieldLookupsFindTheFirstMatch) {
  TfmImportMap map;
  TfmTableDef table(&map);
  TfmFieldDef* first = table.AddField("Chart", "Code", 4, "");
  TfmFieldDef* second = table.AddField("Chart", "Old Code", 4, "X");
  table.AddField("-Function", "-Function", 6, "");
  EXPECT_EQ(table.FieldBySourceName("Chart"), first);
  EXPECT_EQ(table.FieldByDestName("Old Code"), second);
  EXPECT_EQ(table.FieldByNumber(4), first);
  EXPECT_EQ(table.FieldByNumber(5), nullptr);
  EXPECT_EQ(table.FieldBySourceName("chart"), nullptr);
}

// AddField records the map, position, names and default, but leaves all four function and replace
// flags false even when the names are "-Function".
TEST(ImportMapModel, AddFieldSetsItsValuesButNotTheFunctionFlags) {
  TfmImportMap map;
  TfmTableDef table(&map);
  TfmFieldDef* rule = table.AddField("-Function", "-Function", 3, "dflt");
  EXPECT_EQ(rule->GetImportMap(), &map);
  EXPECT_EQ(rule->GetFieldPos(), 3);
  EXPECT_EQ(rule->GetDefaultValue(), "dflt");
  EXPECT_FALSE(rule->GetIsSourceAFunction());
  EXPECT_FALSE(rule->GetIsDestAFunction());
  EXPECT_FALSE(rule->GetReplaceIfDestIsBlank());
  EXPECT_FALSE(rule->GetReplaceIfSourceIsNotBlank());
  EXPECT_EQ(table.GetFieldDefs().Count(), 1);
}

// Assign copies only position, the two names and the default; source function, primary key and the
// source-function flag keep their defaults in the target.
TEST(ImportMapModel, AssignCopiesPositionNamesAndDefaultOnly) {
  TfmFieldDef from;
  from.SetFieldPos(5);
  from.SetSourceFieldName("S");
  from.SetDestinationFieldName("D");
  from.SetDefaultValue("V");
  from.SetSourceFunction("Now");
  from.SetPrimaryKey(true);
  from.SetIsSourceAFunction(true);
  TfmFieldDef to;
  to.Assign(from);
  EXPECT_EQ(to.GetFieldPos(), 5);
  EXPECT_EQ(to.GetSourceFieldName(), "S");
  EXPECT_EQ(to.GetDestinationFieldName(), "D");
  EXPECT_EQ(to.GetDefaultValue(), "V");
  EXPECT_EQ(to.GetSourceFunction(), "");
  EXPECT_FALSE(to.GetPrimaryKey());
  EXPECT_FALSE(to.GetIsSourceAFunction());
}

// Loading throws away the existing rules and adds one per destination field, with that field's
// name and number and an empty source name.
TEST(ImportMapModel, LoadDestFieldsReplacesTheRulesAndRestoresTheTablesState) {
  TfmImportMap map;
  TfmTableDef table(&map);
  table.AddField("Old", "Old", 0, "");

  FakeFieldTable closed;
  // A closed table is opened for the read and closed again afterwards, so its open and close
  // counts are one each and it ends inactive.
  table.LoadDestFieldsFromTable(closed);
  EXPECT_EQ(closed.FOpens, 1);
  EXPECT_EQ(closed.FCloses, 1);
  EXPECT_FALSE(closed.FActive);
  ASSERT_EQ(table.GetFieldDefs().Count(), 3);
  const TfmFieldDef* last = table.GetFieldDefs().GetDef(1);
  EXPECT_EQ(last->GetDestinationFieldName(), "Last Name");
  EXPECT_EQ(last->GetFieldPos(), 2);
  EXPECT_EQ(last->GetSourceFieldName(), "");
  EXPECT_EQ(last->GetImportMap(), &map);
  EXPECT_EQ(table.FieldBySourceName("Old"), nullptr);

  FakeFieldTable open;
  open.FActive = true;
  // A table that is already open is read as it stands: no open or close calls are made, and it is
  // still active afterwards.
  table.LoadDestFieldsFromTable(open);
  EXPECT_EQ(open.FOpens, 0);
  EXPECT_EQ(open.FCloses, 0);
  EXPECT_TRUE(open.FActive);
  EXPECT_EQ(table.GetFieldDefs().Count(), 3);
}

// A non-empty ORVEX_HOME wins, with a trailing slash added only once; an empty value counts as
// unset; XDG_DATA_HOME is used only when absolute, with "orvex/" appended; otherwise HOME gets
// ".local/share/orvex/".
TEST(OrvexFolders, HomeAndMapsFolderFollowTheEnvironment) {
  struct Case {
    const char* orvexHome;
    const char* xdgDataHome;
    const char* home;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/opt/orvex", "/xdg", "/home/u", "/opt/orvex/"},
      {"/opt/orvex/", nullptr, "/home/u", "/opt/orvex/"},
      {"", "/xdg", "/home/u", "/xdg/orvex/"},
      {nullptr, "/xdg/", "/home/u", "/xdg/orvex/"},
      {nullptr, nullptr, "/home/u", "/home/u/.local/share/orvex/"},
      {nullptr, "relative", "/home/u", "/home/u/.local/share/orvex/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The guards are built inside the loop body, so each case starts from its own environment and
    // the destructors restore the previous values before the next case.
    EnvGuard a("ORVEX_HOME", c.orvexHome);
    EnvGuard b("XDG_DATA_HOME", c.xdgDataHome);
    EnvGuard h("HOME", c.home);
    EXPECT_EQ(OrvexHomeFolder(), c.expected);
    EXPECT_EQ(ImportMapsFolder(), c.expected + "Import Maps/");
    EXPECT_EQ(ImportMapFileName("Daily"), c.expected + "Import Maps/Daily.ifm");
  }
}

// ORVEX_HOME points at a temporary folder, so the named map is written to and read from there, and
// the maps folder is created before the save.
TEST(OrvexFolders, AMapSavedUnderTheMapsFolderLoadsByName) {
  testsupport::TempDir dir;
  EnvGuard home("ORVEX_HOME", dir.Path().c_str());
  std::filesystem::create_directories(ImportMapsFolder());

  TfmImportMap map;
  map.SetMapName("Daily");
  map.SaveMapToFile(ImportMapFileName("Daily"));
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "Import Maps" / "Daily.ifm"));

  TfmImportMap loaded;
  loaded.LoadMapFromFile(ImportMapFileName("Daily"));
  EXPECT_EQ(loaded.GetMapName(), "Daily");
}
