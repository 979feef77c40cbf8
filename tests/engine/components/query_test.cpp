// The query component: scripts with their events and error answers, transactions a script starts,
// parameters (packed, checked, from a master), results that open the query, and the statement
// kept prepared between executions.
#include "engine/components/query.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "people_fixture.h"

namespace trelsa::components::testing {
namespace {

using db::Variant;

class QueryTest : public PeopleTest {
 protected:
  std::unique_ptr<TTRELSAQuery> MakeQuery(const std::string& sql) {
    auto q = std::make_unique<TTRELSAQuery>(nullptr);
    q->SetDatabaseName("T");
    q->SetSQL(sql);
    return q;
  }
  // Records the script events of a query into Events; OnQueryError answers with Answer.
  void WatchScript(TTRELSAQuery& q) {
    q.BeforeExecute = [this](db::TDataSet*) { Events.push_back("BeforeExecute"); };
    q.AfterExecute = [this](db::TDataSet*) { Events.push_back("AfterExecute"); };
    // Engine errors are recorded as "code at line:column" and others by their message.
    q.OnQueryError = [this](db::TDataSet*, const std::exception& e, TAbortAction& action) {
      const auto* engine = dynamic_cast<const ETRELSAEngineError*>(&e);
      Events.push_back("OnQueryError");
      Errors.push_back(engine != nullptr ? std::to_string(engine->ErrorCode()) + " at " +
                                               std::to_string(engine->ErrorLine()) + ":" +
                                               std::to_string(engine->ErrorColumn())
                                         : e.what());
      // Answers are used front to back; once none are left the handler answers aaContinue.
      action = Answers.empty() ? aaContinue : Answers.front();
      if (!Answers.empty()) Answers.erase(Answers.begin());
    };
  }
  // Opens a new table component each time, so the count reflects what the script left on disk.
  int CountPeople() {
    auto t = OpenPeople();
    return static_cast<int>(t->GetRecordCount());
  }
  std::vector<std::string> Errors;
  std::vector<TAbortAction> Answers;
};

TEST_F(QueryTest, ScriptEventsAroundEachStatementAndItsError) {
  MakePeople();
  // Both cases run against the same table, so the row counts add up. Each case's two good inserts
  // take 8 to 10 and then to 12. A statement that fails to run gets BeforeExecute, but one that
  // fails to parse does not.
  const struct {
    const char* Name;
    const char* SQL;
    std::vector<std::string> Events;
    int Rows;  // People afterwards
  } cases[] = {
      {"the second fails to run",
       "INSERT INTO People (ID, Name) VALUES (20, 'A');\n"
       "INSERT INTO People (ID, Name) VALUES (1, 'Duplicate');\n"
       "INSERT INTO People (ID, Name) VALUES (21, 'C')",
       {"BeforeExecute", "AfterExecute", "BeforeExecute", "OnQueryError", "AfterExecute", "BeforeExecute",
        "AfterExecute"},
       10},
      {"the second fails to parse",
       "INSERT INTO People (ID, Name) VALUES (22, 'A');\n"
       "INSERT INTO People (ID, Name) VALUES (;\n"
       "INSERT INTO People (ID, Name) VALUES (23, 'C')",
       {"BeforeExecute", "AfterExecute", "OnQueryError", "AfterExecute", "BeforeExecute", "AfterExecute"},
       12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Events.clear();
    auto q = MakeQuery(c.SQL);
    WatchScript(*q);
    q->ExecSQL();
    EXPECT_EQ(Events, c.Events);
    EXPECT_FALSE(q->GetActive());
    // The two successful one-row inserts together give 2.
    EXPECT_EQ(q->GetRowsAffected(), 2);
    EXPECT_EQ(CountPeople(), c.Rows);
  }
  ASSERT_EQ(Errors.size(), 2u);
  // Only the four-character code at the start of the first entry is checked.
  EXPECT_EQ(Errors[0].substr(0, 4), "9729");
  // The statement ends after the line break that follows its ";".
  EXPECT_EQ(Errors[1], "11949 at 3:1");
}

TEST_F(QueryTest, RetryRunsTheStatementAgainUntilTheAnswerChanges) {
  MakePeople();
  // No line breaks separate these statements. The middle one targets a table that does not exist
  // yet.
  auto q = MakeQuery(
      "INSERT INTO People (ID, Name) VALUES (30, 'A');"
      "INSERT INTO Later (ID) VALUES (1);"
      "INSERT INTO People (ID, Name) VALUES (31, 'C')");
  WatchScript(*q);
  int retries = 0;
  // Replaces the recording handler and always answers aaRetry. The handler runs twice, so the
  // middle statement is tried three times.
  q->OnQueryError = [&](db::TDataSet*, const std::exception&, TAbortAction& action) {
    // The second try finds the table the handler made.
    if (++retries == 2) {
      auto make = MakeQuery("CREATE TABLE Later (ID INTEGER)");
      make->ExecSQL();
    }
    action = aaRetry;
  };
  q->ExecSQL();
  EXPECT_EQ(retries, 2);
  // 8 sample rows plus IDs 30 and 31 make 10.
  EXPECT_EQ(CountPeople(), 10);
  auto check = MakeQuery("SELECT ID FROM Later");
  check->Open();
  EXPECT_EQ(check->GetRecordCount(), 1);
}

TEST_F(QueryTest, AFailedScriptRollsBackOnlyTheTransactionItStartedAndHasNotCommitted) {
  MakePeople();
  // Rows add up across the cases. Before COMMIT the insert is rolled back, so the count stays 8;
  // after COMMIT, IDs 41 and then 42 remain, giving 9 and then 10.
  const struct {
    const char* Name;
    const char* SQL;
    bool Handler;  // OnQueryError answering aaAbort
    int Rows;
  } cases[] = {
      {"no handler, before COMMIT",
       "START TRANSACTION; INSERT INTO People (ID) VALUES (40); INSERT INTO Missing (ID) VALUES (1); COMMIT", false,
       8},
      {"aaAbort, before COMMIT",
       "START TRANSACTION; INSERT INTO People (ID) VALUES (40); INSERT INTO Missing (ID) VALUES (1); COMMIT", true,
       8},
      {"no handler, after COMMIT",
       "START TRANSACTION; INSERT INTO People (ID) VALUES (41); COMMIT; INSERT INTO Missing (ID) VALUES (1)", false,
       9},
      {"aaAbort, after COMMIT",
       "START TRANSACTION; INSERT INTO People (ID) VALUES (42); COMMIT; INSERT INTO Missing (ID) VALUES (1)", true,
       10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto q = MakeQuery(c.SQL);
    if (c.Handler) {
      WatchScript(*q);
      Answers = {aaAbort};
      // With aaAbort, ExecSQL throws EAbort. Without a handler, the missing table's engine error
      // comes out with code 11010.
      EXPECT_THROW(q->ExecSQL(), rtl::EAbort);
    } else {
      EXPECT_EQ(EngineCode([&] { q->ExecSQL(); }), 11010);
    }
    // Either the script's transaction was rolled back or it was committed before the failure; in
    // neither case is a transaction left open.
    EXPECT_FALSE(FDatabase->GetInTransaction());
    EXPECT_EQ(CountPeople(), c.Rows);
    // Text and parameters are the first statement's again.
    EXPECT_EQ(q->GetText(), "START TRANSACTION ");
  }
}

TEST_F(QueryTest, ErrorPositionsAreThoseOfTheWholeScript) {
  MakePeople();
  auto q = MakeQuery(
      "INSERT INTO People (ID) VALUES (50);\n"
      "SELECT 'two\n"
      "lines' FROM People;\n"
      "  SELECT FROM People; SELECT ID FROM People WHERE");
  WatchScript(*q);
  q->ExecSQL();
  EXPECT_EQ(Errors, (std::vector<std::string>{"11949 at 2:8", "11949 at 4:22", "11949 at 4:50"}));
  EXPECT_FALSE(q->GetActive());  // the last statement failed: no result
}

TEST_F(QueryTest, ParametersOfEachStatementAndTheFirstOnesAfterwards) {
  MakePeople();
  // Before execution only the first statement's two parameters exist; :gone belongs to the second
  // statement.
  auto q = MakeQuery("UPDATE People SET City = :city WHERE ID = :id; DELETE FROM People WHERE ID = :gone");
  ASSERT_EQ(q->GetParamCount(), 2);
  // The text holds only the first statement, with its names replaced by ? markers.
  EXPECT_EQ(q->GetText(), "UPDATE People SET City = ? WHERE ID = ? ");
  q->ParamByName("city")->SetAsString("Bern");
  q->ParamByName("id")->SetAsInteger(3);
  int gets = 0;
  // Called once per statement, so gets reaches 2.
  q->OnGetParams = [&](db::TDataSet* d) {
    // The second statement's parameter has no namesake in the first: it is set here.
    auto* self = static_cast<TTRELSAQuery*>(d);
    if (self->GetParams().FindParam("gone") != nullptr) self->ParamByName("gone")->SetAsInteger(8);
    ++gets;
  };
  q->ExecSQL();
  EXPECT_EQ(gets, 2);
  // The update changes 1 row and the delete removes 1, giving 2; 8 - 1 leaves 7 people.
  EXPECT_EQ(q->GetRowsAffected(), 2);
  auto t = OpenPeople();
  EXPECT_EQ(t->GetRecordCount(), 7);
  ASSERT_TRUE(t->FindKey({Variant(int32_t{3})}));
  EXPECT_EQ(t->FieldByName("City")->GetAsString(), "Bern");
  // The first statement's parameters again; they take the values of namesakes in the last one.
  EXPECT_EQ(q->GetParamCount(), 2);
  EXPECT_NE(q->GetParams().FindParam("city"), nullptr);
  EXPECT_EQ(q->GetParams().FindParam("gone"), nullptr);
}

TEST_F(QueryTest, AColonWithoutANameIsCheckedOnlyWhenTheSplitterMadeTheParameters) {
  MakePeople();
  // A colon followed by a space leaves a ? marker but creates no parameter.
  auto q = MakeQuery("UPDATE People SET City = 'X' WHERE Name = : ");
  EXPECT_EQ(q->GetParamCount(), 0);
  EXPECT_EQ(q->GetText(), "UPDATE People SET City = 'X' WHERE Name = ? ");
  // With parameter checking on, the one marker against zero parameters is refused before anything
  // runs.
  EXPECT_EQ(DatabaseMessage([&] { q->ExecSQL(); }), "The statement has 1 parameter markers but 0 parameters");
  q->SetParamCheck(false);
  EXPECT_NO_THROW(q->ExecSQL());
  EXPECT_EQ(q->GetRowsAffected(), 0);  // an unset marker matches no name
}

TEST_F(QueryTest, PackingTakes1023ParametersAndLessThan65536Bytes) {
  MakePeople();
  std::string columns;
  // Builds column definitions c1 through c1024.
  for (int i = 1; i <= 1024; ++i) columns += (i > 1 ? ", c" : "c") + std::to_string(i) + " INTEGER";
  // A table of 1,024 columns for the inserts below.
  MakeQuery("CREATE TABLE Wide (" + columns + ")")->ExecSQL();
  // Inserts one row into the first count columns, setting parameter pi to i * 10.
  auto insert = [&](int count) {
    std::string sql = "INSERT INTO Wide (";
    for (int i = 1; i <= count; ++i) sql += (i > 1 ? ", c" : "c") + std::to_string(i);
    sql += ") VALUES (";
    for (int i = 1; i <= count; ++i) sql += (i > 1 ? ", :p" : ":p") + std::to_string(i);
    sql += ")";
    auto q = MakeQuery(sql);
    for (int i = 1; i <= count; ++i) q->ParamByName("p" + std::to_string(i))->SetAsInteger(i * 10);
    q->ExecSQL();
    return q->GetRowsAffected();
  };
  EXPECT_EQ(insert(1023), 1);
  // 1024 parameters are refused, and the message names the limit.
  EXPECT_NE(DatabaseMessage([&] { insert(1024); }).find("at most 1023"), std::string::npos);
  auto wide = MakeQuery("SELECT c1, c1023, c1024 FROM Wide");
  wide->Open();
  ASSERT_EQ(wide->GetRecordCount(), 1);  // the refused insert wrote nothing
  // 1023 * 10 gives 10230; c1024 was never written.
  EXPECT_EQ(wide->FieldByName("c1023")->GetAsInteger(), 10230);
  EXPECT_TRUE(wide->FieldByName("c1024")->GetIsNull());

  // Strings of 500 characters take 502 bytes each.
  auto names = [&](int count) {
    std::string sql = "SELECT Name FROM People WHERE Name IN (";
    for (int i = 1; i <= count; ++i) sql += (i > 1 ? ", :s" : ":s") + std::to_string(i);
    sql += ")";
    auto q = MakeQuery(sql);
    for (int i = 1; i <= count; ++i) q->ParamByName("s" + std::to_string(i))->SetAsString(std::string(500, 'a'));
    q->Open();
    return q->GetRecordCount();
  };
  // No name equals 500 'a' characters, so the query runs and finds nothing; 130 * 502 stays under
  // 65,536 and 140 * 502 goes over.
  EXPECT_EQ(names(130), 0);  // 65,260 bytes
  EXPECT_NE(DatabaseMessage([&] { names(140); }), "");  // 70,280 bytes
}

TEST_F(QueryTest, ResultsOpenTheQueryAndOtherStatementsLeaveItClosed) {
  MakePeople();
  auto q = MakeQuery("UPDATE People SET City = 'Nice' WHERE Name >= 'D' AND Name < 'G'");
  q->ExecSQL();
  EXPECT_FALSE(q->GetActive());
  EXPECT_EQ(q->GetRowsAffected(), 3);
  EXPECT_EQ(q->GetSQLStatementType(), stUnknown);  // unprepared once the database was let go

  q->SetSQL("SELECT Name FROM People WHERE City = 'Nice' ORDER BY Name");
  // A SELECT run through ExecSQL opens the query with its result.
  q->ExecSQL();
  ASSERT_TRUE(q->GetActive());
  EXPECT_EQ(q->GetSQLStatementType(), stSelect);
  // The names from D up to before G are Dan, Eve and Fay, all set to Nice above.
  EXPECT_EQ(AllNames(*q), (std::vector<std::string>{"Dan", "Eve", "Fay"}));
  q->Close();

  // Open runs an INSERT and then fails: it gives no result.
  q->SetSQL("INSERT INTO People (ID, Name) VALUES (60, 'Ivy')");
  EXPECT_EQ(DatabaseMessage([&] { q->Open(); }), "Error creating table handle");
  EXPECT_FALSE(q->GetActive());
  // The INSERT stays written despite the failed Open: 8 + 1 gives 9.
  EXPECT_EQ(CountPeople(), 9);
  // Empty SQL is refused before anything runs.
  EXPECT_EQ(DatabaseMessage([&] { MakeQuery("")->ExecSQL(); }), "No SQL statement available");
}

TEST_F(QueryTest, ALiveResultWritesToItsTableAndAReadOnlyOneLeavesTheQueryReadOnly) {
  MakePeople()->Close();
  auto q = MakeQuery("SELECT * FROM People WHERE City = 'Rome'");
  q->SetRequestLive(true);
  q->Open();
  ASSERT_TRUE(q->GetResultIsLive());
  EXPECT_FALSE(q->GetReadOnly());
  q->First();
  q->Edit();
  q->FieldByName("City")->SetAsString("Roma");
  // Posting through the live result writes to People; Bob, ID 2, was in Rome.
  q->Post();
  q->Close();
  {
    auto t = OpenPeople();
    ASSERT_TRUE(t->FindKey({Variant(int32_t{2})}));
    EXPECT_EQ(t->FieldByName("City")->GetAsString(), "Roma");
  }

  // A table whose files are read-only gives a read-only result; the query stays read-only after.
  namespace fs = std::filesystem;
  // Toggles owner write permission on every file in the folder whose stem is People, whatever its
  // extension.
  auto setWritable = [&](bool writable) {
    for (const auto& entry : fs::directory_iterator(FDir.Path())) {
      if (entry.path().stem() != "People") continue;
      fs::permissions(entry.path(), fs::perms::owner_write,
                      writable ? fs::perm_options::add : fs::perm_options::remove);
    }
  };
  setWritable(false);
  q->Open();
  EXPECT_TRUE(q->GetReadOnly());
  EXPECT_THROW(q->Edit(), db::EDatabaseError);
  q->Close();
  setWritable(true);
  q->Open();
  EXPECT_TRUE(q->GetResultIsLive());
  EXPECT_TRUE(q->GetReadOnly());
  EXPECT_THROW(q->Edit(), db::EDatabaseError);
}

TEST_F(QueryTest, MaxRowCountChangedWhilePreparedCountsAtTheNextExecution) {
  MakePeople();
  auto q = MakeQuery("SELECT * FROM People ORDER BY ID");
  // Prepare creates the statement handle, which stays the same across Close and Open.
  q->Prepare();
  TQueryStatement* statement = q->GetStmtHandle();
  q->Open();
  EXPECT_EQ(q->GetRecordCount(), 8);
  q->Close();
  // The row limit is set while the query is prepared; it applies at the next Open, which gives 3
  // rows with the same handle.
  q->SetMaxRowCount(3);
  q->Open();
  EXPECT_EQ(q->GetRecordCount(), 3);
  EXPECT_EQ(q->GetStmtHandle(), statement);
  q->Close();
  q->UnPrepare();
  // UnPrepare releases the statement.
  EXPECT_FALSE(q->GetPrepared());
}

TEST_F(QueryTest, ADetailQueryRunsAgainWhenItsMasterMoves) {
  auto master = MakePeople();
  // ByName makes the master walk alphabetically: Amy, Ann, Bob and so on.
  master->SetIndexName("ByName");
  db::TDataSource source(nullptr);
  source.SetDataSet(master.get());
  // :City and :Name are filled from the master's fields of the same names. The detail lists the
  // master's city-mates and leaves the master out.
  auto detail = MakeQuery("SELECT Name FROM People WHERE City = :City AND Name <> :Name ORDER BY Name");
  detail->SetDataSource(&source);
  detail->BeforeClose = [this](db::TDataSet*) { Events.push_back("close"); };
  detail->AfterOpen = [this](db::TDataSet*) { Events.push_back("open"); };
  master->First();  // Amy, Lima
  detail->Open();
  EXPECT_EQ(AllNames(*detail), (std::vector<std::string>{"Ann"}));
  Events.clear();
  // Moving the master closes and reopens the detail; Ann is in Lima, so only Amy is left.
  master->Next();  // Ann
  EXPECT_EQ(Events, (std::vector<std::string>{"close", "open"}));
  EXPECT_EQ(AllNames(*detail), (std::vector<std::string>{"Amy"}));
  master->Locate("Name", Variant("Dan"), 0);
  // Dan is in Oslo, so Eve and Fay remain.
  EXPECT_EQ(AllNames(*detail), (std::vector<std::string>{"Eve", "Fay"}));
  // A bound parameter keeps its own value.
  detail->ParamByName("Name")->SetAsString("Eve");
  master->Next();  // Eve
  EXPECT_EQ(AllNames(*detail), (std::vector<std::string>{"Dan", "Fay"}));

  // Making the detail its own master is refused.
  EXPECT_EQ(DatabaseMessage([&] {
              db::TDataSource own(nullptr);
              own.SetDataSet(detail.get());
              detail->SetDataSource(&own);
            }),
            "Circular data links are not allowed");
}

}  // namespace
}  // namespace trelsa::components::testing
