// The database component's statements and backups: Execute with and without a query of the
// caller's, backup, its information and restore, with their events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/query.h"
#include "people_fixture.h"

namespace trelsa::components::testing {
namespace {

using db::Variant;

class DatabaseJobsTest : public PeopleTest {};

TEST_F(DatabaseJobsTest, ExecuteRunsOneStatementAndCountsItsRows) {
  MakePeople()->Close();
  // Execute returns the number of rows the statement touched: 3 rows here.
  EXPECT_EQ(FDatabase->Execute("UPDATE People SET City = 'X' WHERE ID < 4"), 3);
  TTRELSAParams params;
  params.CreateParam(db::ftString, "c")->SetAsString("X");
  // :c is bound from the params list.
  EXPECT_EQ(FDatabase->Execute("DELETE FROM People WHERE City = :c", &params), 3);
  // Through the caller's query, which a SELECT leaves open.
  TTRELSAQuery q(nullptr);
  // 8 rows less the 3 deleted leave 5; the SELECT stays open in q.
  EXPECT_EQ(FDatabase->Execute("SELECT * FROM People", nullptr, &q), 5);
  EXPECT_TRUE(q.GetActive());
  EXPECT_EQ(q.GetDatabaseName(), "T");
  // A statement on a missing table fails with engine code 11010.
  EXPECT_EQ(EngineCode([&] { FDatabase->Execute("DELETE FROM Nowhere"); }), 11010);
}

TEST_F(DatabaseJobsTest, ABackupRestoresWhatItSaved) {
  MakePeople()->Close();
  const std::string file = (FDir.Path() / "people.bkp").string();
  std::vector<std::string> heard;
  FDatabase->OnBackupProgress = [&](TTRELSADatabase* d, const std::string&, uint16_t pct) {
    EXPECT_EQ(d, FDatabase.get());
    heard.push_back("backup " + std::to_string(pct));
  };
  FDatabase->OnBackupLog = [&](TTRELSADatabase*, const std::string& line) { heard.push_back("backup log " + line); };
  FDatabase->OnRestoreLog = [&](TTRELSADatabase*, const std::string& line) { heard.push_back("restore log " + line); };
  FDatabase->Open();
  // The backup covers the People table only.
  ASSERT_TRUE(FDatabase->Backup(file, "Before the purge", 6, {"People"}));
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front().substr(0, 30), "backup log Backup of database ");
  // Only backup events are heard while backing up.
  for (const std::string& h : heard) EXPECT_EQ(h.substr(0, 6), "backup") << h;

  std::string description;
  double when = 0;
  std::vector<std::string> tables;
  ASSERT_TRUE(FDatabase->BackupInfo(file, description, when, tables));
  EXPECT_EQ(description, "Before the purge");
  EXPECT_GT(when, 0);
  EXPECT_EQ(tables, (std::vector<std::string>{"People"}));

  // All 8 rows are deleted before the restore.
  EXPECT_EQ(FDatabase->Execute("DELETE FROM People"), 8);
  heard.clear();
  ASSERT_TRUE(FDatabase->Restore(file, {"People"}));
  ASSERT_FALSE(heard.empty());
  for (const std::string& h : heard) EXPECT_EQ(h.substr(0, 11), "restore log") << h;
  // The restore brings back the 8 rows saved.
  EXPECT_EQ(OpenPeople()->GetRecordCount(), 8);
  // A backup that is not there answers False.
  EXPECT_FALSE(FDatabase->BackupInfo((FDir.Path() / "none.bkp").string(), description, when, tables));
  FDatabase->Close();
  // A closed database cannot be backed up.
  EXPECT_THROW(FDatabase->Backup(file, "", 0, {}), db::EDatabaseError);
}

}  // namespace
}  // namespace trelsa::components::testing
