// Queries with parameters, scripts, live and saved results, and table jobs (text and stream jobs
// among them) with their progress, log and data-lost events, over a local session and over a
// remote session of the real server alike; remote procedures with their parameters against a
// server that serves one, and against a server hosted by an application of the components.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/components/query.h"
#include "platform/rtl/streams.h"
#include "tests/e2e/components/components_modes.h"

namespace e2ecomponents {
namespace {

using db::Variant;

class QueryModes : public ComponentsModesTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { Begin(GetParam()); }
  std::unique_ptr<TTRELSAQuery> Query(const std::string& SQL) {
    auto q = New<TTRELSAQuery>();
    q->SetSQL(SQL);
    return q;
  }
  void Run(const std::string& SQL) { Query(SQL)->ExecSQL(); }
  // A fresh table Name (drops what an earlier run left on the server).
  void Fresh(const std::string& Name, const std::string& Columns) {
    auto t = New(Name);
    if (t->Exists()) t->DeleteTable();
    Run("CREATE TABLE " + Name + " (" + Columns + ")");
  }
};

// One statement prepared once and run with new values each time; a SELECT with parameters opens a
// result; values of every kind the parameters carry come back as stored.
TEST_P(QueryModes, ParametersReachTheStatementAndTheResult) {
  Fresh("Visits", "ID INTEGER, Who VARCHAR(20), Kind CHAR(4), Fee MONEY, Seen DATE, Paid BOOLEAN, Notes MEMO, "
                  "PRIMARY KEY (ID)");
  auto insert = Query("INSERT INTO Visits (ID, Who, Kind, Fee, Seen, Paid, Notes) "
                      "VALUES (:id, :who, :kind, :fee, :seen, :paid, :notes)");
  insert->Prepare();
  ASSERT_EQ(insert->GetParamCount(), 7);
  const std::string longNote(600, 'n');
  const rtl::TDateTime day = 45000;
  for (int i = 1; i <= 3; ++i) {
    insert->ParamByName("id")->SetAsInteger(i);
    insert->ParamByName("who")->SetAsString(i == 2 ? "   " : "Who " + std::to_string(i));
    insert->ParamByName("kind")->SetAsString("AB");
    insert->ParamByName("fee")->SetAsCurrency(12.5 * i);
    insert->ParamByName("seen")->SetAsDate(day + i);
    insert->ParamByName("paid")->SetAsBoolean(i % 2 == 1);
    insert->ParamByName("notes")->SetAsMemo(i == 3 ? longNote : "short " + std::to_string(i));
    insert->ExecSQL();
    EXPECT_EQ(insert->GetRowsAffected(), 1);
  }
  EXPECT_TRUE(insert->GetPrepared());

  auto select = Query("SELECT ID, Who, Kind, Fee, Seen, Paid, Notes FROM Visits WHERE ID >= :low ORDER BY ID");
  select->ParamByName("low")->SetAsInteger(2);
  select->Open();
  ASSERT_EQ(select->GetRecordCount(), 2);
  EXPECT_EQ(select->FieldByName("ID")->GetAsInteger(), 2);
  // A blank VARCHAR parameter is NULL; a CHAR keeps its value.
  EXPECT_TRUE(select->FieldByName("Who")->GetIsNull());
  EXPECT_EQ(select->FieldByName("Kind")->GetAsString(), "AB");
  EXPECT_DOUBLE_EQ(select->FieldByName("Fee")->GetAsFloat(), 25.0);
  EXPECT_DOUBLE_EQ(select->FieldByName("Seen")->GetAsFloat(), day + 2);
  EXPECT_FALSE(select->FieldByName("Paid")->GetAsBoolean());
  select->Next();
  EXPECT_EQ(select->FieldByName("Who")->GetAsString(), "Who 3");
  EXPECT_EQ(select->FieldByName("Notes")->GetAsString(), longNote);
  EXPECT_TRUE(select->FieldByName("Paid")->GetAsBoolean());
  select->Close();
  // The same statement with another value, and a result that reads the parameter back.
  select->ParamByName("low")->SetAsInteger(3);
  select->Open();
  EXPECT_EQ(select->GetRecordCount(), 1);
  EXPECT_EQ(select->FieldByName("ID")->GetAsInteger(), 3);
}

// A script of three whose second statement fails to run, answered aaContinue; then one whose
// second fails to parse, reporting its place in the whole script.
TEST_P(QueryModes, ScriptsRunOnAfterAnErrorAndNameItsPlace) {
  Fresh("Marks", "ID INTEGER, Mark VARCHAR(10), PRIMARY KEY (ID)");
  Run("INSERT INTO Marks VALUES (1, 'one')");
  std::vector<std::string> events, errors;
  auto watch = [&](TTRELSAQuery& q) {
    q.BeforeExecute = [&](db::TDataSet*) { events.push_back("BeforeExecute"); };
    q.AfterExecute = [&](db::TDataSet*) { events.push_back("AfterExecute"); };
    q.OnQueryError = [&](db::TDataSet*, const std::exception& e, TAbortAction& action) {
      events.push_back("OnQueryError");
      const auto* engine = dynamic_cast<const ETRELSAEngineError*>(&e);
      errors.push_back(engine == nullptr ? std::string(e.what())
                                         : std::to_string(engine->ErrorCode()) + " at " +
                                               std::to_string(engine->ErrorLine()) + ":" +
                                               std::to_string(engine->ErrorColumn()));
      action = aaContinue;
    };
  };
  auto q = Query("INSERT INTO Marks VALUES (:a, 'two');\nINSERT INTO Marks VALUES (1, 'again');\n"
                 "INSERT INTO Marks VALUES (3, :c)");
  watch(*q);
  // Each statement makes its own parameters as the script reaches it; a later one's values come
  // from OnGetParams.
  q->ParamByName("a")->SetAsInteger(2);
  q->OnGetParams = [&](db::TDataSet*) {
    if (TTRELSAParam* c = q->GetParams().FindParam("c")) c->SetAsString("three");
  };
  q->ExecSQL();
  EXPECT_EQ(events, (std::vector<std::string>{"BeforeExecute", "AfterExecute", "BeforeExecute", "OnQueryError",
                                              "AfterExecute", "BeforeExecute", "AfterExecute"}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].substr(0, 4), "9729");
  events.clear();
  errors.clear();
  auto bad = Query("INSERT INTO Marks VALUES (4, 'four');\n  INSERT INTO Marks VALUES (9 9, 'y');\n"
                   "INSERT INTO Marks VALUES (5, 'x')");
  watch(*bad);
  bad->ExecSQL();
  EXPECT_EQ(events, (std::vector<std::string>{"BeforeExecute", "AfterExecute", "OnQueryError", "AfterExecute",
                                              "BeforeExecute", "AfterExecute"}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "11949 at 2:31");
  auto check = Query("SELECT ID, Mark FROM Marks ORDER BY ID");
  check->Open();
  std::vector<std::string> marks;
  for (; !check->GetEOF(); check->Next()) marks.push_back(check->FieldByName("Mark")->GetAsString());
  EXPECT_EQ(marks, (std::vector<std::string>{"one", "two", "three", "four", "x"}));
  // Without a handler a failure before COMMIT rolls back what the script's transaction did.
  auto rolled = Query("START TRANSACTION;\nINSERT INTO Marks VALUES (6, 'six');\nINSERT INTO Marks VALUES (1, 'dup');\n"
                      "COMMIT");
  EXPECT_EQ(EngineCode([&] { rolled->ExecSQL(); }), 9729);
  auto count = Query("SELECT COUNT(*) AS N FROM Marks");
  count->Open();
  EXPECT_EQ(count->FieldByName("N")->GetAsInteger(), 5);
}

// Table jobs report progress through the events that are assigned, ending at 100, and do their
// work; a verify reports its steps and log lines.
TEST_P(QueryModes, TableJobsReportProgressAndDoTheirWork) {
  auto t = New("Jobs");
  if (t->Exists()) t->DeleteTable();
  t->GetTableFieldDefs().Add("ID", db::ftInteger, 0, true);
  t->GetTableFieldDefs().Add("Code", db::ftString, 12);
  t->GetIndexDefs().Add("PK", "ID", db::ixPrimary | db::ixUnique);
  t->CreateTable();
  auto fill = Query("INSERT INTO Jobs VALUES (:id, :code)");
  fill->Prepare();
  for (int i = 1; i <= 600; ++i) {
    fill->ParamByName("id")->SetAsInteger(i);
    fill->ParamByName("code")->SetAsString("C" + std::to_string(1000 - i));
    fill->ExecSQL();
  }
  fill.reset();

  std::vector<uint16_t> progress;
  t->OnIndexProgress = [&](db::TDataSet* sender, uint16_t percent) {
    EXPECT_EQ(sender, t.get());
    progress.push_back(percent);
  };
  t->AddIndex("ByCode", "Code", 0);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);

  progress.clear();
  t->OnOptimizeProgress = [&](db::TDataSet*, uint16_t percent) { progress.push_back(percent); };
  t->OptimizeTable("ByCode", true);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);

  std::vector<std::string> steps, lines;
  t->OnVerifyProgress = [&](db::TDataSet*, const std::string& step, uint16_t) {
    if (steps.empty() || steps.back() != step) steps.push_back(step);
  };
  t->OnVerifyLog = [&](db::TDataSet*, const std::string& line) { lines.push_back(line); };
  EXPECT_TRUE(t->VerifyTable());
  EXPECT_FALSE(steps.empty());
  EXPECT_FALSE(lines.empty());

  progress.clear();
  t->OnCopyProgress = [&](db::TDataSet*, uint16_t percent) { progress.push_back(percent); };
  auto copy = New("JobsCopy");
  if (copy->Exists()) copy->DeleteTable();
  // The destination is named as the engine knows it: a folder here, a database of the server there.
  t->CopyTable(Remote() ? "MAIN" : FDir.Path().string(), "JobsCopy");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  copy->SetIndexName("ByCode");
  copy->Open();
  EXPECT_EQ(copy->GetRecordCount(), 600);
  EXPECT_EQ(copy->FieldByName("ID")->GetAsInteger(), 600);  // "C400" first
  copy->Close();

  // Without assigned events the jobs run quietly.
  t->OnIndexProgress = nullptr;
  t->DeleteIndex("ByCode");
  t->EmptyTable();
  t->Open();
  EXPECT_TRUE(t->IsEmpty());
}

// A restructure reports what it loses through OnDataLost and its progress; repair, upgrade and
// rename report their steps and log and leave the table usable under its new name.
TEST_P(QueryModes, RestructureRepairUpgradeAndRename) {
  auto t = New("Shape");
  if (t->Exists()) t->DeleteTable();
  t->GetTableFieldDefs().Add("ID", db::ftInteger, 0, true);
  t->GetTableFieldDefs().Add("Grp", db::ftInteger);
  t->GetTableFieldDefs().Add("Name", db::ftString, 20);
  t->GetIndexDefs().Add("PK", "ID", db::ixPrimary | db::ixUnique);
  t->CreateTable();
  t->Open();
  for (int i = 1; i <= 30; ++i) {
    t->Append();
    t->FieldByName("ID")->SetAsInteger(i);
    t->FieldByName("Grp")->SetAsInteger(i % 3);
    t->FieldByName("Name")->SetAsString("N" + std::to_string(i));
    t->Post();
  }
  t->Close();
  // Name goes, Extra comes, and a unique index on Grp keeps one record of each group.
  t->UpdateFieldDefs();
  t->UpdateIndexDefs();
  TTRELSAFieldDefs& defs = t->GetTableFieldDefs();
  defs.Delete(defs.Find("Name")->GetIndex());
  defs.Add("Extra", db::ftString, 10);
  t->GetIndexDefs().Add("OneOfEach", "Grp", db::ixUnique);
  std::vector<std::string> lost;
  std::vector<uint16_t> progress;
  t->OnDataLost = [&](db::TDataSet*, TDataLossCause cause, const std::string& context, bool& cont, bool& stop) {
    lost.push_back(std::to_string(cause) + " " + context);
    cont = true;
    stop = false;
  };
  t->OnAlterProgress = [&](db::TDataSet*, uint16_t percent) { progress.push_back(percent); };
  t->AlterTable(TTRELSATable::TCreateParams(), true);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  const auto keyLosses = std::count(lost.begin(), lost.end(), std::to_string(dlKeyViolation) + " OneOfEach");
  EXPECT_EQ(keyLosses, 27);
  EXPECT_NE(std::find(lost.begin(), lost.end(), std::to_string(dlFieldDeletion) + " Name"), lost.end());
  t->Open();
  EXPECT_EQ(t->GetRecordCount(), 3);
  EXPECT_EQ(t->FindField("Name"), nullptr);
  EXPECT_TRUE(t->FieldByName("Extra")->GetIsNull());
  t->Close();

  std::vector<std::string> steps, log;
  t->OnRepairProgress = [&](db::TDataSet*, const std::string& step, uint16_t) {
    if (steps.empty() || steps.back() != step) steps.push_back(step);
  };
  t->OnRepairLog = [&](db::TDataSet*, const std::string& line) { log.push_back(line); };
  EXPECT_TRUE(t->RepairTable(true));
  EXPECT_FALSE(steps.empty());
  EXPECT_FALSE(log.empty());
  steps.clear();
  t->OnUpgradeProgress = [&](db::TDataSet*, const std::string& step, uint16_t) { steps.push_back(step); };
  t->UpgradeTable();
  auto renamed = New("Reshaped");
  if (renamed->Exists()) renamed->DeleteTable();
  t->RenameTable("Reshaped");
  EXPECT_EQ(t->GetTableName(), "Reshaped");
  EXPECT_FALSE(New("Shape")->Exists());
  t->Open();
  EXPECT_EQ(t->GetRecordCount(), 3);
}

// A live result is edited in place; a canned result is saved as a table of its own.
TEST_P(QueryModes, LiveResultsAndSavedResults) {
  Fresh("Live", "ID INTEGER, Grp INTEGER, Name VARCHAR(20), PRIMARY KEY (ID)");
  Run("INSERT INTO Live VALUES (1, 1, 'a'); INSERT INTO Live VALUES (2, 2, 'b'); INSERT INTO Live VALUES (3, 1, 'c')");
  auto q = Query("SELECT * FROM Live WHERE Grp = 1");
  q->SetRequestLive(true);
  q->Open();
  EXPECT_TRUE(q->GetResultIsLive());
  EXPECT_EQ(q->GetRecordCount(), 2);
  q->Last();
  q->Edit();
  q->FieldByName("Name")->SetAsString("changed");
  q->Post();
  q->Close();
  auto t = New("Live");
  t->Open();
  ASSERT_TRUE(t->FindKey({Variant(int32_t{3})}));
  EXPECT_EQ(t->FieldByName("Name")->GetAsString(), "changed");
  auto groups = Query("SELECT Grp, COUNT(*) AS N FROM Live GROUP BY Grp");
  groups->Open();
  EXPECT_FALSE(groups->GetResultIsLive());
  ASSERT_EQ(groups->GetRecordCount(), 2);
  auto saved = New("Saved");
  if (saved->Exists()) saved->DeleteTable();
  groups->SaveToTable(Remote() ? "MAIN" : FDir.Path().string(), "Saved");
  saved->Open();
  EXPECT_EQ(saved->GetRecordCount(), 2);
  saved->First();
  EXPECT_EQ(saved->FieldByName("N")->GetAsInteger(), 2);
}

// The database runs SQL with parameters, backs tables up with its progress and log events, reads
// the backup's description and restores it.
TEST_P(QueryModes, DatabaseExecuteBackupAndRestore) {
  FDatabase->Open();
  auto old = New("Kept");
  if (old->Exists()) old->DeleteTable();
  EXPECT_EQ(FDatabase->Execute("CREATE TABLE Kept (ID INTEGER, T VARCHAR(10), PRIMARY KEY (ID))"), 0);
  TTRELSAParams params;
  params.CreateParam(db::ftInteger, "id")->SetAsInteger(1);
  params.CreateParam(db::ftString, "t")->SetAsString("one");
  EXPECT_EQ(FDatabase->Execute("INSERT INTO Kept VALUES (:id, :t)", &params), 1);
  params.ParamByName("id")->SetAsInteger(2);
  EXPECT_EQ(FDatabase->Execute("INSERT INTO Kept VALUES (:id, :t)", &params), 1);
  std::vector<std::string> steps, log;
  FDatabase->OnBackupProgress = [&](TTRELSADatabase*, const std::string& step, uint16_t) { steps.push_back(step); };
  FDatabase->OnBackupLog = [&](TTRELSADatabase*, const std::string& line) { log.push_back(line); };
  // A name without a folder lands in the database's own folder, on whichever side that is.
  const std::string file = Remote() ? "kept.bkp" : FDir.File("kept.bkp");
  ASSERT_TRUE(FDatabase->Backup(file, "before the purge", 6, {"Kept"}));
  EXPECT_FALSE(steps.empty());
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("completed"), std::string::npos) << log.back();
  std::string description;
  double when = 0;
  std::vector<std::string> tables;
  ASSERT_TRUE(FDatabase->BackupInfo(file, description, when, tables));
  EXPECT_EQ(description, "before the purge");
  EXPECT_GT(when, 40000);
  EXPECT_EQ(tables, (std::vector<std::string>{"Kept"}));
  EXPECT_EQ(FDatabase->Execute("DELETE FROM Kept"), 2);
  ASSERT_TRUE(FDatabase->Restore(file, {"Kept"}));
  auto q = Query("SELECT T FROM Kept ORDER BY T");
  q->Open();
  ASSERT_EQ(q->GetRecordCount(), 2);
  EXPECT_EQ(q->FieldByName("T")->GetAsString(), "one");
}

// A SELECT reports its progress to OnQueryProgress, which can stop it part way.
TEST_P(QueryModes, AQueryStopsWhenItsProgressEventSaysSo) {
  Fresh("Many", "ID INTEGER, PRIMARY KEY (ID)");
  auto fill = Query("INSERT INTO Many VALUES (:i)");
  fill->Prepare();
  for (int i = 1; i <= 3000; ++i) {
    fill->ParamByName("i")->SetAsInteger(i);
    fill->ExecSQL();
  }
  auto q = Query("SELECT * FROM Many WHERE ID > 10 ORDER BY ID DESC");
  std::vector<uint16_t> seen;
  q->OnQueryProgress = [&](db::TDataSet* sender, uint16_t percent, bool& abort) {
    EXPECT_EQ(sender, q.get());
    seen.push_back(percent);
    if (percent >= 50) abort = true;
  };
  q->Open();
  ASSERT_FALSE(seen.empty());
  EXPECT_GE(seen.back(), 50);
  EXPECT_LT(seen.back(), 100);
  EXPECT_GT(q->GetRecordCount(), 0);
  EXPECT_LT(q->GetRecordCount(), 2990);
  // Without the event the whole result comes.
  q->Close();
  q->OnQueryProgress = nullptr;
  q->Open();
  EXPECT_EQ(q->GetRecordCount(), 2990);
}

// Text export and import and table streams through the table component, each reporting its
// progress to the end; the records, memos included in a stream, come back as they were.
TEST_P(QueryModes, TextAndStreamJobsCarryTheRecords) {
  auto t = New("Moved");
  if (t->Exists()) t->DeleteTable();
  t->GetTableFieldDefs().Add("ID", db::ftInteger, 0, true);
  t->GetTableFieldDefs().Add("Code", db::ftString, 20);
  t->GetTableFieldDefs().Add("Notes", db::ftMemo);
  t->GetIndexDefs().Add("PK", "ID", db::ixPrimary | db::ixUnique);
  t->CreateTable();
  t->SetExclusive(true);
  t->Open();
  for (int i = 1; i <= 40; ++i) {
    t->Append();
    t->FieldByName("ID")->SetAsInteger(i);
    t->FieldByName("Code")->SetAsString("C\"" + std::to_string(i));
    t->FieldByName("Notes")->SetAsString("notes " + std::to_string(i));
    t->Post();
  }
  std::map<std::string, std::vector<uint16_t>> progress;
  auto record = [&](const char* job) { return [&progress, job](db::TDataSet*, uint16_t p) { progress[job].push_back(p); }; };
  t->OnExportProgress = record("export");
  t->OnImportProgress = record("import");
  t->OnSaveToStreamProgress = record("save");
  t->OnLoadFromStreamProgress = record("load");
  auto rows = [&] {
    std::vector<std::string> out;
    for (t->First(); !t->GetEOF(); t->Next())
      out.push_back(t->FieldByName("ID")->GetAsString() + " " + t->FieldByName("Code")->GetAsString());
    return out;
  };
  const std::vector<std::string> before = rows();
  ASSERT_EQ(before.size(), 40u);

  // The server reads and writes text files only in the database's own folder: a bare name there.
  const std::string text = Remote() ? "moved.txt" : FDir.File("moved.txt");
  t->ExportTable(text, ';', true);
  EXPECT_TRUE(std::filesystem::exists(Remote() ? SharedServer()->DatabaseDir() + "/moved.txt" : text));
  rtl::TMemoryStream stream;
  t->SaveToStream(stream);
  EXPECT_GT(stream.GetSize(), 0);

  t->EmptyTable();
  ASSERT_TRUE(t->IsEmpty());
  t->ImportTable(text, ';', true);
  EXPECT_EQ(rows(), before);

  t->EmptyTable();
  stream.Seek(0, rtl::soBeginning);
  t->LoadFromStream(stream);
  EXPECT_EQ(rows(), before);
  ASSERT_TRUE(t->FindKey({Variant(int32_t{17})}));
  EXPECT_EQ(t->FieldByName("Notes")->GetAsString(), "notes 17");
  for (const char* job : {"export", "import", "save", "load"}) {
    SCOPED_TRACE(job);
    ASSERT_FALSE(progress[job].empty());
    EXPECT_EQ(progress[job].back(), 100);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, QueryModes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Remote" : "Local"; });

// Remote procedures against a server that answers "Echo" with what it was given.
class RemoteProcedures : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    Server = new TServerProcess(ECHO_SERVER_PROGRAM);
    Server->Start();
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }

 protected:
  void SetUp() override {
    ASSERT_NE(Server->MainPort(), 0);
    initialize();
  }
  void TearDown() override { finalize(); }
  static std::unique_ptr<TTRELSASession> Session(const std::string& Name, int Port, const std::string& User,
                                                 const std::string& Password, bool Encrypted) {
    auto s = std::make_unique<TTRELSASession>(nullptr);
    s->SetSessionName(Name);
    s->SetSessionType(stRemote);
    s->SetRemoteAddress("127.0.0.1");
    s->SetRemotePort(Port);
    s->SetRemoteUser(User);
    s->SetRemotePassword(Password);
    s->SetRemoteEncryption(Encrypted);
    s->SetRemoteEncryptionPassword(kEncryptionPassword);
    return s;
  }
  static TServerProcess* Server;
};
TServerProcess* RemoteProcedures::Server = nullptr;

TEST_F(RemoteProcedures, ParametersGoToTheServerAndComeBackFromItsReply) {
  auto clerk = Session("Clerk", Server->MainPort(), kUser, kPassword, false);
  EXPECT_THROW(clerk->CallRemoteProcedure("Echo"), db::EDatabaseError);
  {
    // The administrator registers the procedures and lets the user run two of them.
    auto admin = Session("Admin", Server->AdminPort(), kAdminUser, kAdminPassword, true);
    admin->Open();
    for (const char* name : {"Echo", "Quiet", "Forbidden"}) admin->AddRemoteProcedure(name, "test procedure");
    admin->AddRemoteProcedureUser("Echo", kUser, static_cast<TProcedureRights>(1u << prExecute));
    admin->AddRemoteProcedureUser("Quiet", kUser, static_cast<TProcedureRights>(1u << prExecute));
    admin->Close();
  }
  clerk->Open();
  rtl::TStringList names;
  clerk->GetRemoteProcedureNames(names);
  EXPECT_EQ(names.Count(), 2);

  TTRELSAParams& p = clerk->GetRemoteParams();
  const std::string memo(700, 'm');
  std::string blob(3000, '\0');
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i % 251);
  p.CreateParam(db::ftInteger, "Count")->SetAsInteger(-42);
  p.CreateParam(db::ftString, "Name")->SetAsString("Ann Smith");
  p.CreateParam(db::ftFloat, "Ratio")->SetAsFloat(0.375);
  p.CreateParam(db::ftDate, "Day")->SetAsDate(45123);
  p.CreateParam(db::ftBoolean, "Flag")->SetAsBoolean(true);
  p.CreateParam(db::ftMemo, "Text")->SetAsMemo(memo);
  p.CreateParam(db::ftBlob, "Data")->SetAsBlob(blob);
  p.CreateParam(db::ftInteger, "Nothing")->Clear();
  clerk->CallRemoteProcedure("Echo");
  ASSERT_EQ(p.GetCount(), 8);
  EXPECT_EQ(clerk->RemoteParamByName("Count")->GetAsInteger(), -42);
  EXPECT_EQ(clerk->RemoteParamByName("Name")->GetAsString(), "Ann Smith");
  EXPECT_DOUBLE_EQ(clerk->RemoteParamByName("Ratio")->GetAsFloat(), 0.375);
  EXPECT_DOUBLE_EQ(clerk->RemoteParamByName("Day")->GetAsDateTime(), 45123);
  EXPECT_TRUE(clerk->RemoteParamByName("Flag")->GetAsBoolean());
  EXPECT_EQ(clerk->RemoteParamByName("Text")->GetAsString(), memo);
  EXPECT_TRUE(clerk->RemoteParamByName("Data")->GetAsString() == blob);
  EXPECT_TRUE(clerk->RemoteParamByName("Nothing")->IsNull());
  EXPECT_EQ(clerk->RemoteParamByName("Data")->GetDataType(), db::ftBlob);

  // A procedure the server's application answers with nothing: the list is refilled, empty.
  clerk->CallRemoteProcedure("Quiet");
  EXPECT_EQ(p.GetCount(), 0);
  // Unknown, or not granted: the server's error, the list untouched.
  p.CreateParam(db::ftInteger, "Kept")->SetAsInteger(1);
  EXPECT_EQ(ComponentsModesTest::EngineCode([&] { clerk->CallRemoteProcedure("Missing"); }), 11300);
  EXPECT_EQ(ComponentsModesTest::EngineCode([&] { clerk->CallRemoteProcedure("Forbidden"); }), 11300);
  ASSERT_EQ(p.GetCount(), 1);
  EXPECT_EQ(p.GetItem(0)->GetAsInteger(), 1);
  // Too many parameters are refused before anything is sent; the session goes on.
  p.Clear();
  for (int i = 0; i < 1024; ++i) p.CreateParam(db::ftInteger, "P" + std::to_string(i))->SetAsInteger(i);
  EXPECT_THROW(clerk->CallRemoteProcedure("Echo"), db::EDatabaseError);
  p.Clear();
  p.CreateParam(db::ftInteger, "After")->SetAsInteger(5);
  clerk->CallRemoteProcedure("Echo");
  EXPECT_EQ(clerk->RemoteParamByName("After")->GetAsInteger(), 5);
}

// A server hosted by an application of the components serves procedures through its engine
// component's OnServerProcedure, with the session's RemoteParams and progress reports that reach
// the caller's OnRemoteProcedureProgress.
TEST(ComponentsServerProcedures, TheApplicationsEventAnswersWithItsParametersAndProgress) {
  TServerProcess server(APP_SERVER_PROGRAM);
  ASSERT_TRUE(server.Start());
  initialize();
  struct TFinal {
    ~TFinal() { finalize(); }
  } final;
  auto session = [&](const std::string& name, int port, const std::string& user, const std::string& password,
                     bool encrypted) {
    auto s = std::make_unique<TTRELSASession>(nullptr);
    s->SetSessionName(name);
    s->SetSessionType(stRemote);
    s->SetRemoteAddress("127.0.0.1");
    s->SetRemotePort(port);
    s->SetRemoteUser(user);
    s->SetRemotePassword(password);
    s->SetRemoteEncryption(encrypted);
    s->SetRemoteEncryptionPassword(kEncryptionPassword);
    return s;
  };
  {
    auto admin = session("Admin", server.AdminPort(), kAdminUser, kAdminPassword, true);
    admin->Open();
    for (const char* name : {"Total", "Refuse"}) {
      admin->AddRemoteProcedure(name, "");
      admin->AddRemoteProcedureUser(name, kUser, static_cast<TProcedureRights>(1u << prExecute));
    }
  }
  auto clerk = session("Clerk", server.MainPort(), kUser, kPassword, false);
  clerk->Open();
  std::vector<std::string> progress;
  bool abort = false;
  clerk->OnRemoteProcedureProgress = [&](TTRELSASession* sender, const std::string& status, uint16_t percent,
                                         bool& Abort) {
    EXPECT_EQ(sender, clerk.get());
    progress.push_back(status + " " + std::to_string(percent));
    Abort = abort;
  };
  TTRELSAParams& p = clerk->GetRemoteParams();
  p.CreateParam(db::ftInteger, "A")->SetAsInteger(40);
  p.CreateParam(db::ftInteger, "B")->SetAsInteger(2);
  clerk->CallRemoteProcedure("Total");
  EXPECT_EQ(progress, (std::vector<std::string>{"adding 50"}));
  ASSERT_EQ(p.GetCount(), 2);
  EXPECT_EQ(clerk->RemoteParamByName("Total")->GetAsInteger(), 42);
  EXPECT_EQ(clerk->RemoteParamByName("Who")->GetAsString(), kUser);
  // The caller's answer to the progress report reaches the procedure.
  abort = true;
  p.Clear();
  p.CreateParam(db::ftInteger, "A")->SetAsInteger(1);
  p.CreateParam(db::ftInteger, "B")->SetAsInteger(1);
  clerk->CallRemoteProcedure("Total");
  ASSERT_EQ(p.GetCount(), 1);
  EXPECT_TRUE(clerk->RemoteParamByName("Aborted")->GetAsBoolean());
  // The application's error comes back with its message; the session goes on.
  try {
    clerk->CallRemoteProcedure("Refuse");
    ADD_FAILURE() << "no error";
  } catch (const ETRELSAEngineError& e) {
    EXPECT_NE(std::string(e.what()).find("Refused by the application"), std::string::npos) << e.what();
  }
  abort = false;
  p.Clear();
  p.CreateParam(db::ftInteger, "A")->SetAsInteger(5);
  p.CreateParam(db::ftInteger, "B")->SetAsInteger(6);
  clerk->CallRemoteProcedure("Total");
  EXPECT_EQ(clerk->RemoteParamByName("Total")->GetAsInteger(), 11);
}

}  // namespace
}  // namespace e2ecomponents
