// Deleting and renaming tables through their database: tables in use, kept-open tables, renames
// that would replace a file, renames that fail half-way, backup names; the sorted-list search.
#include "engine/core/tables/tablemaint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "tests/engine/core/core_test_support.h"
#include "tests/support/temp_dir.h"

using namespace trelsa;
using namespace coretest;

namespace {

// Fixture for the maintenance tests: each test gets its own temporary folder and a new session,
// with that folder opened as the database "Data", so the table files of one test never meet
// another's.
class TableMaintenance : public CoreTest {
 protected:
  TableMaintenance() : Session(NewSession()) {
    Directory = Session.OpenDataDirectory("Data", Temp.Path().string(), false, false, false);
  }
  TDataTable* Open(const std::string& name) {
    // Returns the directory's table object. The tests compare these pointers to see whether a
    // kept-open table is handed back again, and they rely on this open writing the table's
    // journal.
    return Directory->OpenDataTable(name, "", false, false, false, false, false, true);
  }
  // A blobFields count above zero adds the ".blb" file, as the listings for "memos", "alpha" and
  // "orders" show. With the default, only ".dat" and ".idx" are written.
  void Make(const std::string& name, uint16_t blobFields = 0) {
    TTableOptions options;
    options.BlobFields = blobFields;
    WriteTableFiles(Engine(), Directory->GetDirectory(), false, name, options);
  }
  bool Exists(const std::string& file) const { return std::filesystem::exists(Temp.File(file)); }
  // Leaves out the engine's lock file and sorts the names, since directory_iterator yields no
  // fixed order and the tests compare against literal vectors.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Temp.Path())) {
      const std::string name = entry.path().filename().string();
      if (name != Engine().GetLockFileName()) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Casts away const so that the const helper Files can reach the engine to get the lock file
  // name.
  TDataEngine& Engine() const { return const_cast<TableMaintenance*>(this)->CoreTest::Engine(); }

  testsupport::TempDir Temp;
  TDataSession& Session;
  TDataDirectory* Directory = nullptr;
};

TEST_F(TableMaintenance, DeleteRemovesTheFilesThatExist) {
  Make("plain");
  Make("memos", 1);
  Directory->DeleteDataTable("plain");  // no BLOB file, and no complaint about it
  // The upper-case name still finds the lower-case files, so the name is matched without regard to
  // case.
  Directory->DeleteDataTable("MEMOS");
  EXPECT_TRUE(Files().empty());
  // Deleting a name whose files are gone raises 11010, a different code from the 11013 that a
  // table in use gets below.
  EXPECT_EQ(RaisedCode([&] { Directory->DeleteDataTable("plain"); }), 11010);
}

TEST_F(TableMaintenance, ATableInUseIsNeitherDeletedNorRenamed) {
  Make("busy");
  TDataTable* table = Open("busy");
  // The table is open in this directory, so the delete and the rename are both refused with the
  // same code.
  EXPECT_EQ(RaisedCode([&] { Directory->DeleteDataTable("busy"); }), 11013);
  EXPECT_EQ(RaisedCode([&] { Directory->RenameDataTable("busy", Directory, "idle", false); }), 11013);
  // Another session's use counts too: its open holds the files.
  Directory->CloseDataTable(table, false, false, false, false);
  // A second session on the same folder. Its open of "busy" keeps the table in use after our own
  // close.
  TDataDirectory* other = NewSession().OpenDataDirectory("Data", Temp.Path().string(), false, false, false);
  other->OpenDataTable("busy", "", false, false, false, false, false, true);
  EXPECT_EQ(RaisedCode([&] { Directory->DeleteDataTable("busy"); }), 11013);
  // The refused delete leaves all three files in place, including the journal that the earlier
  // open wrote.
  EXPECT_EQ(Files(), (std::vector<std::string>{"busy.dat", "busy.dat-journal", "busy.idx"}));
}

TEST_F(TableMaintenance, AnotherProcessesOpenTableIsNotDeleted) {
  Make("shared");
  const std::string path = Temp.Path().string();
  // The partner opens the table, signals that the open is in place, then blocks in its second
  // Wait. Its return value is what Join gives back to the test.
  TPartner partner([&](TPartner& self) -> int {
    TDataSession& session = NewSession();
    session.OpenDataDirectory("Data", path, false, false, false)
        ->OpenDataTable("shared", "", false, false, false, false, false, true);
    self.Signal();
    return self.Wait() ? 1 : 0;  // holds the table until the test ends
  });
  // Waiting for the partner's signal makes sure the delete below is tried only while the other
  // open holds the table.
  ASSERT_TRUE(partner.Wait());
  EXPECT_EQ(RaisedCode([&] { Directory->DeleteDataTable("shared"); }), 11013);
  EXPECT_TRUE(Exists("shared.dat"));
  // Once the partner has ended, nothing holds the table, so the second delete goes through.
  EXPECT_EQ(partner.Join(), 0);
  Directory->DeleteDataTable("shared");
  EXPECT_FALSE(Exists("shared.dat"));
}

TEST_F(TableMaintenance, AKeptOpenIdleTableIsClosedAndDeleted) {
  Make("kept");
  Make("other");
  // With tables kept open, a close leaves the table object in the directory's list with its files
  // open, and the delete has to deal with that.
  Directory->SetKeepTablesOpen(true);
  TDataTable* kept = Open("kept");
  Directory->CloseDataTable(kept, false, false, false, false);
  TDataTable* other = Open("other");
  Directory->CloseDataTable(other, false, false, false, false);
  // The delete closes only the idle kept table. The keep setting and the other kept table are left
  // as they were.
  Directory->DeleteDataTable("kept");
  EXPECT_EQ(Directory->FindDataTable("kept"), nullptr);
  EXPECT_FALSE(Exists("kept.dat"));
  EXPECT_TRUE(Directory->GetKeepTablesOpen());
  EXPECT_EQ(Directory->FindDataTable("other"), other);
  EXPECT_TRUE(other->GetDataFile()->GetIsOpen()) << "the others stay open";
}

TEST_F(TableMaintenance, RenameMovesEveryFileAndKeepsTheListSorted) {
  Make("alpha", 1);
  Make("mid");
  Directory->SetKeepTablesOpen(true);
  TDataTable* alpha = Open("alpha");
  Directory->CloseDataTable(alpha, false, false, false, false);
  // Closed straight after opening, so that "mid" is kept open and stays in the list as well.
  Directory->CloseDataTable(Open("mid"), false, false, false, false);
  // Before the rename the list reads alpha, mid. Renaming to "zulu" moves that entry to the end,
  // so the list stays in name order: mid, zulu.
  Directory->RenameDataTable("alpha", Directory, "zulu", false);
  // Both were opened for writing, so both have their journal; alpha's moved with it.
  EXPECT_EQ(Files(), (std::vector<std::string>{"mid.dat", "mid.dat-journal", "mid.idx", "zulu.blb", "zulu.dat",
                                               "zulu.dat-journal", "zulu.idx"}));
  ASSERT_EQ(Directory->GetDataTableList().size(), 2u);
  EXPECT_EQ(Directory->GetDataTableList()[0]->GetTableName(), "mid");
  EXPECT_EQ(Directory->GetDataTableList()[1]->GetTableName(), "zulu");
  TDataTable* zulu = Open("zulu");
  // Opening the new name hands back the same kept-open object that was "alpha", with its BLOB file
  // open again.
  EXPECT_EQ(zulu, alpha);
  EXPECT_TRUE(zulu->GetBlobFile()->GetIsOpen());
}

TEST_F(TableMaintenance, TheJournalGoesWithItsTableAndIsNoTable) {
  Make("ledger", 1);
  Directory->CloseDataTable(Open("ledger"), false, false, false, false);
  EXPECT_TRUE(Exists("ledger.dat-journal"));
  rtl::TStringList names;
  // The journal file is on disk, yet only "ledger" is listed, so a ".dat-journal" file is not
  // taken for a table.
  Directory->ListTableNames(names, false);
  ASSERT_EQ(names.GetCount(), 1);
  EXPECT_EQ(names[0], "ledger");
  // The rename carries the journal and the BLOB file with the table. The delete then removes all
  // four files.
  Directory->RenameDataTable("ledger", Directory, "books", false);
  EXPECT_EQ(Files(), (std::vector<std::string>{"books.blb", "books.dat", "books.dat-journal", "books.idx"}));
  Directory->DeleteDataTable("books");
  EXPECT_TRUE(Files().empty());
}

TEST_F(TableMaintenance, AJournalWithoutItsTableNeverJoinsAnother) {
  Make("draft");
  // Left by a table of the name deleted behind the engine's back: it must not ride on the table
  // that takes the name next.
  { std::ofstream(Temp.File("final.dat-journal")) << "stale"; }
  // "draft" was never opened, so it has no journal. After the rename the stale "final.dat-journal"
  // is gone rather than attached to the renamed table.
  Directory->RenameDataTable("draft", Directory, "final", false);
  EXPECT_EQ(Files(), (std::vector<std::string>{"final.dat", "final.idx"}));
  // A journal of a table that is there stays with it: the rename is refused and nothing moves.
  Make("other");
  { std::ofstream(Temp.File("final.dat-journal")) << "kept"; }
  // "final" exists from the rename above, so this rename is refused: the journal written for
  // "final" stays where it is, and "other" is not moved.
  EXPECT_EQ(RaisedCode([&] { Directory->RenameDataTable("other", Directory, "final", false); }), 11013);
  EXPECT_TRUE(Exists("final.dat-journal"));
  EXPECT_TRUE(Exists("other.dat"));
}

TEST_F(TableMaintenance, ARenameNeverReplacesATable) {
  Make("source");
  Make("target");
  // Both tables exist, so renaming onto "target" is refused and every file keeps its first name.
  EXPECT_EQ(RaisedCode([&] { Directory->RenameDataTable("source", Directory, "target", false); }), 11013);
  EXPECT_EQ(Files(), (std::vector<std::string>{"source.dat", "source.idx", "target.dat", "target.idx"}));
}

TEST_F(TableMaintenance, ARenameThatFailsHalfWayIsUndone) {
  Make("source", 1);
  // Only the index name is taken: the data file moves first, then the index rename is refused.
  std::filesystem::copy_file(Temp.File("source.idx"), Temp.File("target.idx"));
  // Only "target.idx" is in the way. The data file is renamed first, the index step fails, and the
  // data file is renamed back, so the original files all remain.
  EXPECT_EQ(RaisedCode([&] { Directory->RenameDataTable("source", Directory, "target", false); }), 11013);
  EXPECT_EQ(Files(), (std::vector<std::string>{"source.blb", "source.dat", "source.idx", "target.idx"}))
      << "the data file went back to its old name";
  // The table opens normally afterwards, so undoing the rename left a usable table.
  TDataTable* table = Open("source");
  EXPECT_TRUE(table->GetIsOpen());
}

TEST_F(TableMaintenance, BackupNamesReplaceOlderBackups) {
  Make("orders", 1);
  Make("stale");
  // With the backup flag, the new name takes backup extensions. "stale" becomes "orders.dbk" and
  // "orders.ibk" while the real "orders" table stays; "stale" has no BLOB file, so there is no
  // ".bbk" yet.
  Directory->RenameDataTable("stale", Directory, "orders", true);
  EXPECT_TRUE(Exists("orders.dbk"));
  // Backing "orders" up under its own name replaces the two backups from "stale" and adds
  // "orders.bbk". No ".dat", ".idx" or ".blb" file remains, so exactly three files are listed.
  Directory->RenameDataTable("orders", Directory, "orders", true);
  EXPECT_EQ(Files(), (std::vector<std::string>{"orders.bbk", "orders.dbk", "orders.ibk"}));
}

TEST_F(TableMaintenance, RenameIntoAnotherDatabase) {
  testsupport::TempDir otherTemp;
  // The target database sits in a second temporary folder, so Files, which lists only the first
  // folder, comes back empty after the move.
  TDataDirectory* target = Session.OpenDataDirectory("Other", otherTemp.Path().string(), false, false, true);
  Make("moving");
  // The new name is given with its ".dat" extension, and the table is still found as "moved" in
  // the target.
  Directory->RenameDataTable("moving", target, "moved.dat", false);
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(target->DataTableExists("moved", false, false));
}

TEST_F(TableMaintenance, ATableHeldByATransactionIsInUse) {
  Make("plain");
  TDataTable* table = Open("plain");
  // After this close nothing has the table open, so only the transaction below holds it.
  Directory->CloseDataTable(table, false, false, false, false);
  // A table still in a transaction is in use as well.
  const rtl::TStringList list = [] {
    rtl::TStringList l;
    l.Add("plain");
    return l;
  }();
  // A restricted transaction naming only "plain". While it runs, the delete is refused with the
  // in-use code; after the rollback the delete goes through.
  Directory->StartTransaction(false, &list);
  EXPECT_EQ(RaisedCode([&] { Directory->DeleteDataTable("plain"); }), 11013);
  Directory->RollbackTransaction(false);
  Directory->DeleteDataTable("plain");
}

TEST(MaintenanceCallbacks, OnlySetCallbacksAreCalledAndRepointed) {
  // Callbacks that are not yet set are skipped, so DoDataLost leaves the caller's preset answers
  // in cont and stopAsking untouched.
  TMaintenanceCallbacks callbacks;
  bool cont = true;
  bool stopAsking = false;
  callbacks.DoDataLost(dlKeyViolation, "PRIMARY", cont, stopAsking);
  callbacks.DoLog("nobody listens");
  EXPECT_TRUE(cont) << "without a callback the preset answer stays";
  EXPECT_FALSE(stopAsking);

  struct TSeen {
    std::vector<std::string> Lines;
  } first, second;
  callbacks.SetLogCallback(&first, [](void* client, const std::string& line) {
    static_cast<TSeen*>(client)->Lines.push_back(line);
  });
  callbacks.SetDataLostCallback(&first, [](void* client, uint8_t cause, const std::string& context, bool& c,
                                           bool& stop) {
    static_cast<TSeen*>(client)->Lines.push_back(std::to_string(cause) + ":" + context);
    c = false;
    stop = true;
  });
  callbacks.DoLog("one");
  // CheckCallbacks gives the set callbacks a new client, so later calls reach "second": "one" went
  // to "first", and "two" went to "second".
  callbacks.CheckCallbacks(&second);
  callbacks.DoLog("two");
  // The data-lost callback gets the cause as a number, so dlFieldConversion arrives as "4:Born".
  // Its answers overwrite cont and stopAsking.
  callbacks.DoDataLost(dlFieldConversion, "Born", cont, stopAsking);
  callbacks.DoProgress(50);  // not set: nothing
  EXPECT_EQ(first.Lines, (std::vector<std::string>{"one"}));
  EXPECT_EQ(second.Lines, (std::vector<std::string>{"two", "4:Born"}));
  EXPECT_FALSE(cont);
  EXPECT_TRUE(stopAsking);
}

// FindSortedValue reports whether the value is in the sorted list and sets index to its position,
// or else to where it would be inserted. In 3, 7, 9, the value 8 gives false and 2, and 12 gives
// false and 3, one past the end.
TEST(SortedValues, FindAnswersThePositionOrTheInsertionPoint) {
  const std::vector<int32_t> list = {3, 7, 9};
  struct {
    int32_t Value;
    bool Found;
    int Index;
  } cases[] = {{7, true, 1}, {12, false, 3}, {1, false, 0}, {3, true, 0}, {8, false, 2}};
  for (const auto& c : cases) {
    int index = -1;
    EXPECT_EQ(FindSortedValue(list, c.Value, index), c.Found) << c.Value;
    EXPECT_EQ(index, c.Index) << c.Value;
  }
  int index = -1;
  // An empty list finds nothing and gives insertion point 0.
  EXPECT_FALSE(FindSortedValue({}, 5, index));
  EXPECT_EQ(index, 0);
}

}  // namespace
