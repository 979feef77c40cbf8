// The table's whole-table jobs and their events, delimited text and streams, restructuring, locks,
// and the master-detail link between tables.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/components/query.h"
#include "people_fixture.h"
#include "platform/db/datasource.h"

namespace trelsa::components::testing {
namespace {

using db::Variant;

// Fixture over the people helpers. It adds paths inside the temporary folder, a whole-file reader
// and a record of which progress events fired.
class JobsTest : public PeopleTest {
 protected:
  std::string File(const std::string& name) const { return (FDir.Path() / name).string(); }
  // Reads in binary mode so the CRLF line ends come back exactly as written.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // "ID Name City" per record in ID order.
  std::vector<std::string> Rows(const std::string& table = "People") {
    // Opens a fresh cursor on each call, so the rows show what is stored rather than what an
    // already open component holds.
    auto t = OpenPeople(table);
    std::vector<std::string> out;
    for (t->First(); !t->GetEOF(); t->Next()) {
      std::string row;
      for (int i = 0; i < t->GetFieldCount(); ++i) {
        // A NULL field prints as "-", so "1 Eve -" means City is NULL.
        row += (i > 0 ? " " : "") + (t->GetField(i)->GetIsNull() ? std::string("-") : t->GetField(i)->GetAsString());
      }
      out.push_back(row);
    }
    return out;
  }
  // Records which progress events fired.
  void WatchJobs(TTRELSADataSet& t) {
    // Builds one handler per job that appends "<job> <percent>" to Heard, so a test can tell which
    // event heard which job.
    auto progress = [this](const char* name) {
      return [this, name](db::TDataSet*, uint16_t pct) { Heard.push_back(std::string(name) + " " + std::to_string(pct)); };
    };
    t.OnImportProgress = progress("import");
    t.OnExportProgress = progress("export");
    t.OnCopyProgress = progress("copy");
    t.OnLoadFromStreamProgress = progress("load");
    t.OnSaveToStreamProgress = progress("save");
  }
  std::vector<std::string> Heard;
};

TEST_F(JobsTest, ExportAndImportColumnsByName) {
  auto t = MakePeople();
  const std::vector<std::string> columns = {"ID", "City", "Name"};
  // Exports with a header line and only the listed columns, in list order, so the header reads
  // ID,City,Name.
  t->ExportTable(File("people.txt"), ',', true, &columns);
  const std::string text = Read(File("people.txt"));
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "ID,City,Name\r\n");

  // Into a table with the same fields: a name it lacks skips its column.
  auto copy = MakePeople("Copy", {});
  const std::vector<std::string> wanted = {"ID", "Nope", "Name"};
  // The file's columns are ID, City, Name. With no header, the list maps by position: column 1
  // goes to ID, column 2 to the absent Nope and is skipped, and column 3 goes to Name. City
  // therefore stays NULL.
  std::ofstream(File("body.txt"), std::ios::binary) << "1,\"Oslo\",\"Eve\"\r\n2,\"Rome\",\"Bob\"\r\n";
  copy->ImportTable(File("body.txt"), ',', false, &wanted);
  EXPECT_EQ(copy->GetRecordCount(), 2);  // the open table shows what came in
  copy->Close();
  // Rows reopens the closed table, so the imported records are read back from storage.
  EXPECT_EQ(Rows("Copy"), (std::vector<std::string>{"1 Eve -", "2 Bob -"}));

  // With the header line the list is ignored: the file names its columns.
  auto again = MakePeople("Again", {});
  again->Close();
  // The file is the export from above, whose header is ID,City,Name, so the import rebuilds the
  // original rows.
  again->ImportTable(File("people.txt"), ',', true, &wanted);
  EXPECT_EQ(Rows("Again"), Rows("People"));
}

TEST_F(JobsTest, AMisspelledExportFieldRaisesBeforeAnythingIsWritten) {
  auto t = MakePeople();
  const std::vector<std::string> columns = {"ID", "Nmae"};
  // The unknown name raises code 9985 before the output file is even created.
  EXPECT_EQ(EngineCode([&] { t->ExportTable(File("out.txt"), ',', true, &columns); }), 9985);
  EXPECT_FALSE(std::filesystem::exists(File("out.txt")));
  // The table is still usable where it was.
  EXPECT_EQ(t->FieldByName("Name")->GetAsString(), "Eve");
}

TEST_F(JobsTest, StreamsReplaceTheirContentsAndLoadIntoAnotherTable) {
  auto t = MakePeople();
  rtl::TMemoryStream stream;
  // The stream already holds 5000 bytes. After the save it equals a save into an empty stream, so
  // SaveToStream replaced the old content instead of appending to it.
  const std::string junk(5000, 'j');
  stream.WriteBuffer(junk.data(), static_cast<int64_t>(junk.size()));
  t->SaveToStream(stream);
  rtl::TMemoryStream second;
  t->SaveToStream(second);
  ASSERT_EQ(stream.GetSize(), second.GetSize());
  EXPECT_EQ(std::memcmp(stream.GetMemory(), second.GetMemory(), static_cast<size_t>(stream.GetSize())), 0);

  auto copy = MakePeople("Copy", {});
  // The whole stream, all eight records, loads into the empty Copy table.
  copy->LoadFromStream(stream);
  EXPECT_EQ(copy->GetRecordCount(), 8);
  copy->Close();
  EXPECT_EQ(Rows("Copy"), Rows("People"));
}

TEST_F(JobsTest, ProgressGoesOnlyToTheJobsOwnAssignedEvent) {
  auto t = MakePeople();
  WatchJobs(*t);
  // During the export only OnExportProgress fires, and its last report is 100.
  t->ExportTable(File("a.txt"), ',');
  ASSERT_FALSE(Heard.empty());
  for (const std::string& h : Heard) EXPECT_EQ(h.substr(0, 7), "export ") << h;
  EXPECT_EQ(Heard.back(), "export 100");
  Heard.clear();
  // With the export and save events cleared, neither job reports through any of the other assigned
  // events.
  t->OnExportProgress = nullptr;
  t->ExportTable(File("b.txt"), ',');
  rtl::TMemoryStream stream;
  t->OnSaveToStreamProgress = nullptr;
  t->SaveToStream(stream);
  EXPECT_TRUE(Heard.empty());
  // The copy job reports only through OnCopyProgress, ending at 100, and the new table holds the
  // same rows.
  t->CopyTable("", "Copied");
  ASSERT_FALSE(Heard.empty());
  EXPECT_EQ(Heard.back(), "copy 100");
  EXPECT_EQ(Rows("Copied"), Rows("People"));
}

TEST_F(JobsTest, JobsOfClosedAndOpenTables) {
  auto t = MakePeople();
  // Jobs that need the table to themselves refuse an open one.
  EXPECT_THROW(t->OptimizeTable(), db::EDatabaseError);
  EXPECT_THROW(t->RenameTable("Other"), db::EDatabaseError);
  EXPECT_THROW(t->VerifyTable(), db::EDatabaseError);
  t->Close();

  std::vector<std::string> log;
  t->OnVerifyLog = [&](db::TDataSet*, const std::string& line) { log.push_back(line); };
  // VerifyTable on the closed table returns true and passes its log lines to OnVerifyLog.
  EXPECT_TRUE(t->VerifyTable());
  EXPECT_FALSE(log.empty());
  EXPECT_TRUE(t->RepairTable(true));
  t->OptimizeTable("ByName");

  // Renaming the closed table changes the component's table name and the files on disk, so
  // People.dat is gone.
  t->RenameTable("Folk");
  EXPECT_EQ(t->GetTableName(), "Folk");
  EXPECT_FALSE(std::filesystem::exists(File("People.dat")));
  t->Open();
  EXPECT_EQ(t->GetRecordCount(), 8);
  t->Close();

  auto shape = std::make_unique<TTRELSATable>(nullptr);
  shape->SetDatabaseName("T");
  shape->SetTableName("Folk");
  // With the third argument false, the copy Shape comes out with no rows.
  shape->CopyTable("", "Shape", false);
  EXPECT_TRUE(Rows("Shape").empty());
  shape->SetTableName("Shape");
  shape->DeleteTable();
  EXPECT_FALSE(shape->Exists());

  // Emptying an open table leaves it open, empty and ready for new records.
  t->SetExclusive(true);
  // The table is opened exclusively before EmptyTable, and the cursor is moved off the first
  // record first.
  t->Open();
  t->Last();
  t->EmptyTable();
  EXPECT_TRUE(t->GetActive());
  EXPECT_TRUE(t->IsEmpty());
  EXPECT_EQ(t->GetRecordCount(), 0);
  Append(*t, {9, "New", "Here"});
  EXPECT_EQ(AllNames(*t), (std::vector<std::string>{"New"}));
}

TEST_F(JobsTest, AlterTableNumbersNewFieldsAfterTheHighestAndKeepsTheOthersData) {
  MakePeople()->Close();
  auto t = std::make_unique<TTRELSATable>(nullptr);
  t->SetDatabaseName("T");
  t->SetTableName("People");
  // Loads the stored field and index definitions, so the edits below start from the table's real
  // structure.
  t->UpdateIndexDefs();
  TTRELSAFieldDefs& defs = t->GetTableFieldDefs();
  ASSERT_EQ(defs.GetCount(), 3);
  // City (number 3) goes; Zip is new and must not take City's data.
  defs.Delete(2);
  defs.Add("Zip", db::ftString, 10);
  t->GetIndexDefs().Delete(t->GetIndexDefs().Find("ByCity")->GetIndex());
  std::vector<std::string> lost;
  // Each loss is logged as "<cause> <context>". The handler sets both flags true, and with them
  // AlterTable finishes with exactly one reported loss.
  t->OnDataLost = [&](db::TDataSet*, TDataLossCause cause, const std::string& context, bool& cont, bool& stop) {
    lost.push_back(std::to_string(cause) + " " + context);
    cont = true;
    stop = true;
  };
  TTRELSATable::TCreateParams params;
  params.Description = "People";
  t->AlterTable(params, true);
  // Zip gets number 4, one past the highest existing number, not City's freed 3, so no City data
  // lands in it.
  EXPECT_EQ(defs.Find("Zip")->GetFieldNo(), 4);
  EXPECT_EQ(lost, (std::vector<std::string>{"3 City"}));
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 8u);
  // Zip reads NULL on the rows checked, and the first two columns keep their data.
  EXPECT_EQ(rows[0], "1 Eve -");
  EXPECT_EQ(rows[7], "8 Ann -");
  t->UpdateIndexDefs();
  // Two indexes remain once ByCity is removed.
  EXPECT_EQ(t->GetIndexDefs().GetCount(), 2);
}

TEST_F(JobsTest, LocksSemaphoresAndSizes) {
  auto t = MakePeople();
  auto other = OpenPeople();
  t->LockTable();
  EXPECT_TRUE(t->TableIsLocked());
  EXPECT_TRUE(other->TableIsLocked());  // the table is shared by the process's cursors
  t->UnlockTable();
  EXPECT_FALSE(t->TableIsLocked());
  // This cursor can lock and then unlock semaphore 7.
  EXPECT_TRUE(t->LockSemaphore(7));
  EXPECT_TRUE(t->UnlockSemaphore(7));
  EXPECT_GT(t->GetTableSize(), 0);
  const std::string full = t->GetFullTableName();
  EXPECT_EQ(full.substr(full.size() - 7), "/People");
  t->Close();
  // Locking needs an open table.
  EXPECT_THROW(t->LockTable(), db::EDatabaseError);
}

TEST_F(JobsTest, ADetailTableFollowsItsMaster) {
  auto master = MakePeople();
  master->SetIndexName("ByName");
  auto detail = std::make_unique<TTRELSATable>(nullptr);
  detail->SetDatabaseName("T");
  detail->SetTableName("Visits");
  detail->GetTableFieldDefs().Add("Person", db::ftInteger);
  detail->GetTableFieldDefs().Add("Day", db::ftInteger);
  // The detail index runs on Person then Day, and the master link below uses its first field.
  detail->GetIndexDefs().Add("ByPerson", "Person;Day", 0);
  detail->CreateTable();
  detail->Open();
  // Day is the record count plus 1: person 1 gets day 1, person 2 gets days 2 and 3, and person 5
  // gets day 4.
  for (int person : {1, 2, 2, 5}) {
    detail->Append();
    detail->FieldByName("Person")->SetAsInteger(person);
    detail->FieldByName("Day")->SetAsInteger(static_cast<int32_t>(detail->GetRecordCount()) + 1);
    detail->Post();
  }
  detail->SetIndexName("ByPerson");
  db::TDataSource source(nullptr);
  source.SetDataSet(master.get());
  detail->SetMasterSource(&source);
  detail->SetMasterFields("ID");
  auto days = [&] { return AllNames(*detail, "Day"); };
  // The master's ByName index makes FindKey search by name.
  master->FindKey({Variant("Bob")});  // ID 2
  EXPECT_EQ(days(), (std::vector<std::string>{"2", "3"}));
  // In name order, Cat follows Bob.
  master->Next();  // Cat, ID 5
  EXPECT_EQ(days(), (std::vector<std::string>{"4"}));
  // A new detail record takes the master's key.
  detail->Append();
  // Person is never set here. The new record takes 5 from the current master, so it joins that
  // range with day 9.
  detail->FieldByName("Day")->SetAsInteger(9);
  detail->Post();
  EXPECT_EQ(days(), (std::vector<std::string>{"4", "9"}));
  std::vector<db::TField*> masterFields, detailFields;
  // The list holds one master field but two detail fields, the index's Person and Day, with Person
  // first.
  detail->GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0]->GetFieldName(), "ID");
  ASSERT_EQ(detailFields.size(), 2u);
  EXPECT_EQ(detailFields[0]->GetFieldName(), "Person");
  // Closing the master lifts the range.
  master->Close();
  // With no master, all five records show: the four originals plus day 9.
  EXPECT_EQ(days().size(), 5u);

  db::TDataSource fromDetail(nullptr);
  fromDetail.SetDataSet(detail.get());
  // Linking the detail to itself, or the master to the detail's own source, would make a cycle,
  // and both are refused with the same message.
  EXPECT_EQ(DatabaseMessage([&] { detail->SetMasterSource(&fromDetail); }), "Circular data links are not allowed");
  EXPECT_EQ(DatabaseMessage([&] { master->SetMasterSource(&fromDetail); }), "Circular data links are not allowed");
  // The link is cleared while both data sources still exist.
  detail->SetMasterSource(nullptr);
}

TEST_F(JobsTest, AQueryExportsItsResult) {
  MakePeople();
  TTRELSAQuery q(nullptr);
  q.SetDatabaseName("T");
  q.SetSQL("SELECT Name FROM People WHERE City = 'Lima' ORDER BY Name");
  // Exporting a query that is not open raises; once it is open, its result set is exported.
  EXPECT_THROW(q.ExportTable(File("q.txt"), ';'), db::EDatabaseError);
  q.Open();
  q.ExportTable(File("q.txt"), ';');
  // With no header line, each string is quoted and each line ends in CRLF.
  EXPECT_EQ(Read(File("q.txt")), "\"Amy\"\r\n\"Ann\"\r\n");
}

}  // namespace
}  // namespace trelsa::components::testing
