// Database directories: the open-table list and its sharing rules, the existence test, free
// temporary names, listings and the stepped progress texts.
#include "engine/core/tables/datadirectory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/tables/datatable.h"
#include "tests/engine/core/core_test_support.h"
#include "tests/support/temp_dir.h"

using namespace trelsa;
using namespace coretest;

namespace {

// Each test gets a new session and a "Data" directory over its own temporary folder. The helpers
// open, close and create tables through that one directory, so its open-table list is the one the
// tests check.
class Directories : public CoreTest {
 protected:
  // Temp is declared before Session and Directory, so it is built first. Its folder therefore
  // exists when this constructor body asks for its path.
  Directories() : Session(NewSession()) {
    Directory = Session.OpenDataDirectory("Data", Temp.Path().string(), false, false, false);
  }
  // Every open here passes no password and the same fixed flags. Only the exclusive flag differs
  // between calls.
  TDataTable* Open(const std::string& name, bool exclusive = false) {
    return Directory->OpenDataTable(name, "", exclusive, false, false, false, false, true);
  }
  void Close(TDataTable* table) { Directory->CloseDataTable(table, false, false, false, false); }
  // Make only writes the table files to disk and does not open them. A test must call Open to put
  // the table in the directory's list.
  void Make(const std::string& name) { WriteTableFiles(Engine(), Directory->GetDirectory(), false, name); }

  testsupport::TempDir Temp;
  TDataSession& Session;
  TDataDirectory* Directory = nullptr;
};

// A shared open refuses an exclusive one, and an exclusive open refuses a shared one, both with
// the same raised code. Once the last holder closes, the directory reports no open tables.
TEST_F(Directories, ExclusiveAndSharedOpensExcludeEachOther) {
  Make("customer");
  TDataTable* shared = Open("customer");
  EXPECT_EQ(RaisedCode([&] { Open("customer", true); }), 11013);
  Close(shared);
  TDataTable* exclusive = Open("customer", true);
  EXPECT_TRUE(exclusive->GetExclusive());
  EXPECT_EQ(exclusive->GetDataTableLocks(), nullptr) << "an exclusive table has no lock-file entry";
  EXPECT_EQ(RaisedCode([&] { Open("customer"); }), 11013);
  Close(exclusive);
  EXPECT_FALSE(Directory->HasOpenTables());
}

TEST_F(Directories, ClosingATableTheDirectoryDoesNotHoldIsRefused) {
  Make("customer");
  // This table object is built directly on the directory and never goes through OpenDataTable, so
  // the directory does not hold it and refuses to close it.
  TDataTable stray(Directory);
  stray.SetTableName("customer");
  EXPECT_EQ(RaisedCode([&] { Directory->CloseDataTable(&stray, false, false, false, false); }), 11010);
}

// All three opens reach one shared object. The expected counts show that only two of them are
// client uses. The open with the seventh flag set hands back the same object and leaves the use
// count at three.
TEST_F(Directories, ClientUsesCountOnlyClientOpens) {
  Make("customer");
  TDataTable* table = Open("customer");
  Directory->OpenDataTable("customer", "", false, false, false, true, false, true);  // a source table
  Directory->OpenDataTable("customer", "", false, false, true, true, false, true);   // a source result set
  EXPECT_EQ(table->GetUseCount(), 3);
  EXPECT_EQ(table->GetClientUseCount(), 2);
  EXPECT_EQ(Directory->OpenDataTable("customer", "", false, false, false, false, true, true), table)
      << "a system open returns the table as it is";
  EXPECT_EQ(table->GetUseCount(), 3);
}

TEST_F(Directories, TheOpenTableListStaysSorted) {
  // The names go in scrambled and in mixed letter case. The expected order puts "Alpha" before
  // "bravo", so the list is sorted without regard to case.
  for (const char* name : {"delta", "Alpha", "charlie", "bravo"}) {
    Make(name);
    Open(name);
  }
  std::vector<std::string> names;
  for (const auto& table : Directory->GetDataTableList()) names.push_back(table->GetTableName());
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "bravo", "charlie", "delta"}));
  // A padded, upper-case name still finds the table, so the lookup trims the name and ignores
  // case.
  EXPECT_NE(Directory->FindDataTable(" ALPHA "), nullptr);
}

TEST_F(Directories, ExistenceOfOpenAndClosedTables) {
  Make("open");
  Make("closed");
  Open("open");
  const std::string dir = Directory->GetDirectory();
  // With OpenOnly set, a table that exists only on disk is not found. Without it, the file on disk
  // counts, named with or without its extension.
  struct {
    std::string Name;
    bool OpenOnly;
    bool Expected;
  } cases[] = {
      {"open", true, true},
      {dir + "OPEN.dat", true, true},  // the open list is asked first, by bare name
      {"closed", true, false},
      {"closed", false, true},
      {"closed.dat", false, true},
      {"nothing", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Directory->DataTableExists(c.Name, c.OpenOnly, false), c.Expected) << c.Name;
}

// A temporary name is the thread ID's first five digits, then a counter, then the data extension.
// Once a table of the first name exists on disk, the counter moves on to 1.
TEST_F(Directories, TemporaryNamesSkipNamesInUse) {
  const std::string first = Directory->GetTempDataTableName();
  // substr keeps at most five characters, so a shorter ID is used whole.
  const std::string id = std::to_string(GetThreadID()).substr(0, 5);
  EXPECT_EQ(first, id + "0.dat");
  Make(id + "0");
  EXPECT_EQ(Directory->GetTempDataTableName(), id + "1.dat");
}

TEST_F(Directories, ListingNamesTheTables) {
  rtl::TStringList names;
  // The stale entry shows that ListTableNames clears the list before filling it.
  names.Add("stale");
  Directory->ListTableNames(names, false);
  EXPECT_EQ(names.GetCount(), 0) << "an empty directory lists nothing";
  Make("one");
  Make("two");
  Directory->ListTableNames(names, false);
  // The listing order is not asserted, so the names are sorted before they are compared.
  names.Sort();
  EXPECT_EQ(names.GetCommaText(), "one,two");

  // A partial directory takes in every directory whose path begins with this one's.
  const std::filesystem::path sibling = Temp.Path().string() + "-more";
  std::filesystem::create_directory(sibling);
  // TRemove deletes the sibling folder when the test's scope ends, even if the test leaves early.
  struct TRemove {
    std::filesystem::path Path;
    ~TRemove() { std::filesystem::remove_all(Path); }
  } removeSibling{sibling};
  WriteTableFiles(Engine(), sibling.string() + "/", false, "three");
  // With the partial flag set, "three" from the sibling folder joins the directory's own tables.
  Directory->ListTableNames(names, true);
  names.Sort();
  EXPECT_EQ(names.GetCommaText(), "one,three,two");
}

// A directory named "Memory" keeps its tables among the engine's in-memory files. A disk directory
// does not see them.
TEST_F(Directories, MemoryTablesAreListedFromMemory) {
  TDataDirectory* memory = Session.OpenDataDirectory("Memory", "listing-test", false, false, false);
  WriteTableFiles(Engine(), memory->GetDirectory(), true, "scratch");
  rtl::TStringList names;
  memory->ListTableNames(names, false);
  EXPECT_EQ(names.GetCommaText(), "scratch");
  EXPECT_TRUE(memory->DataTableExists("scratch", false, false));
  EXPECT_FALSE(Directory->DataTableExists("scratch", false, false));
  TDataTable* table = memory->OpenDataTable("scratch", "", false, false, false, false, false, true);
  AppendRecord(*table, 3);
  memory->CloseDataTable(table, false, false, false, false);
  // A table held in memory dies with the process: it keeps no journal.
  EXPECT_FALSE(GetFileTable().FileExists(memory->GetDirectory() + "scratch.dat-journal", true, false));
  EXPECT_FALSE(GetFileTable().FileExists(memory->GetDirectory() + "scratch.dat-journal", false, false));
}

// Each step text is the file's base name plus a label chosen by extension. ".IDX" still maps to
// indexes, so case is ignored. The percent is passed on unchanged.
TEST_F(Directories, SteppedProgressNamesTheFilesPart) {
  std::vector<std::pair<std::string, uint16_t>> steps;
  // The lambda captures nothing, so it converts to a plain function pointer. The step list travels
  // through the void* context.
  Directory->SetSteppedProgressCallback(&steps, [](void* list, const std::string& step, uint16_t percent) {
    static_cast<std::vector<std::pair<std::string, uint16_t>>*>(list)->emplace_back(step, percent);
  });
  Directory->DoSteppedProgress("/db/orders.dat", 10);
  Directory->DoSteppedProgress("/db/orders.IDX", 20);
  Directory->DoSteppedProgress("/db/orders.blb", 30);
  Directory->DoSteppedProgress("/db/orders.txt", 40);
  ASSERT_EQ(steps.size(), 3u) << "an unknown extension reports nothing";
  EXPECT_EQ(steps[0].first, "orders (data)");
  EXPECT_EQ(steps[1].first, "orders (indexes)");
  EXPECT_EQ(steps[2].first, "orders (BLOBs)");
  EXPECT_EQ(steps[2].second, 30);
}

// The proper name is the path by default and the database name on a server. It becomes the path
// again while the session is inside the engine.
TEST_F(Directories, ProperNameIsThePathOrTheName) {
  EXPECT_EQ(Directory->GetProperDataDirectoryName(), Temp.Path().string());
  Engine().SetIsServer(true);
  EXPECT_EQ(Directory->GetProperDataDirectoryName(), "Data") << "a server's client session names databases";
  Session.SetInsideEngine(true);
  EXPECT_EQ(Directory->GetProperDataDirectoryName(), Temp.Path().string());
  // Both flags are reset so that nothing after this test sees server mode. The resets still run
  // when an EXPECT fails, because EXPECT does not end the test.
  Session.SetInsideEngine(false);
  Engine().SetIsServer(false);
}

}  // namespace
