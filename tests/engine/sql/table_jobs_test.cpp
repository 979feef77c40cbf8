// The table-job statements on real table files: EMPTY, DROP and RENAME TABLE, ALTER TABLE with
// its data, OPTIMIZE, VERIFY and REPAIR of a damaged table, EXPORT and IMPORT; their effect seen by
// a new session, their errors, and their reports through the statement's callbacks.
#include <filesystem>
#include <fstream>
#include <sstream>


#include "tests/engine/core/maint/oldtable_builder.h"
#include "tests/engine/sql/sql_fixture.h"

namespace sqltest {
namespace {

namespace fs = std::filesystem;

// What a job reported through the statement's callbacks.
struct TReports {
  std::vector<uint16_t> Percents;
  std::vector<std::pair<std::string, uint16_t>> Steps;
  std::vector<std::string> Log;
  std::vector<std::pair<uint8_t, std::string>> Losses;
  // The answer to a data-loss question.
  bool Continue = true;
  bool StopAsking = false;

  bool Logged(const std::string& line) const { return std::find(Log.begin(), Log.end(), line) != Log.end(); }
  bool Stepped(const std::string& step) const {
    return std::any_of(Steps.begin(), Steps.end(), [&](const auto& s) { return s.first == step; });
  }
};

void OnProgress(void* data, uint16_t percent) { static_cast<TReports*>(data)->Percents.push_back(percent); }
void OnStep(void* data, const std::string& step, uint16_t percent) {
  static_cast<TReports*>(data)->Steps.emplace_back(step, percent);
}
void OnLog(void* data, const std::string& line) { static_cast<TReports*>(data)->Log.push_back(line); }
void OnLoss(void* data, uint8_t cause, const std::string& context, bool& cont, bool& stopAsking) {
  auto* r = static_cast<TReports*>(data);
  r->Losses.emplace_back(cause, context);
  cont = r->Continue;
  stopAsking = r->StopAsking;
}

// Percentages as a job reports them: rising, ending at 100.
void ExpectRisingTo100(const std::vector<uint16_t>& percents) {
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  for (size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);
}

class TableJobsTest : public SqlTest {
 protected:
  // t (id INTEGER primary key, name VARCHAR(20), qty INTEGER) with rows id 1..N, name "n<id>",
  // qty id * 10; every fifth name blank.
  void MakeStock(const std::string& table, int rows) {
    Run("CREATE TABLE " + table + " (id INTEGER, name VARCHAR(20), qty INTEGER, PRIMARY KEY (id))");
    Insert(table, 1, rows);
  }
  void Insert(const std::string& table, int from, int to) {
    TQueryStatement* s = Statement();
    s->PrepareStatement("INSERT INTO " + table + " (id, name, qty) VALUES (?, ?, ?)");
    for (int id = from; id <= to; ++id) {
      TParams p;
      p.AddInteger(id);
      if (id % 5 == 0)
        p.Add(ftString, 0, 1, "", true);
      else
        p.AddString("n" + std::to_string(id));
      p.AddInteger(id * 10);
      ExecuteWith(*s, p);
    }
    TQueryStatement::Free(s);
  }

  // Runs a statement with every callback of the statement pointed at Reports; its rows affected.
  int32_t RunReported(const std::string& sql, TReports& reports) {
    TQueryStatement* s = Statement();
    s->SetProgressCallback(&reports, OnProgress);
    s->SetSteppedProgressCallback(&reports, OnStep);
    s->SetLogCallback(&reports, OnLog);
    s->SetDataLostCallback(&reports, OnLoss);
    struct TFree {
      TQueryStatement* S;
      ~TFree() { TQueryStatement::Free(S); }
    } free{s};
    s->PrepareStatement(sql);
    Execute(*s);
    return s->GetRowsAffected();
  }

  // The table's rows as a new session reads them, in the order of an index position.
  TRows TableRows(const std::string& table, uint8_t indexPos = 0) {
    TDataSession* session = NewSession();
    TDataDirectory* d = session->OpenDataDirectory("Check", Temp.Path().string(), false, false, false);
    TDataCursor* c = TDataCursor::Create(d);
    c->SetTableName(table);
    c->OpenCursor();
    c->SetIndexPos(indexPos);
    TRows rows = Rows(*c);
    TDataCursor::Free(c);
    Engine().CloseDataSession(session);
    return rows;
  }
  TRows StockRows(int from, int to) {
    TRows rows;
    for (int id = from; id <= to; ++id)
      rows.push_back({std::to_string(id), id % 5 == 0 ? "NULL" : "n" + std::to_string(id), std::to_string(id * 10)});
    return rows;
  }

  std::string File(const std::string& table, const std::string& extension) {
    return Temp.File(table + extension);
  }
  bool HasFiles(const std::string& table) {
    return fs::exists(File(table, Engine().GetDataExtension())) || fs::exists(File(table, Engine().GetIndexExtension())) ||
           fs::exists(File(table, Engine().GetBlobExtension()));
  }
  bool HasBackup(const std::string& table) { return fs::exists(File(table, Engine().GetDataBackupExtension())); }

  static std::vector<std::string> FieldNames(const TTableImage& image) {
    std::vector<std::string> names;
    for (const TFieldDefinition& f : image.Fields) names.push_back(f.FieldName);
    return names;
  }

  // A table kept open by another session of the engine, as another user would.
  struct TOtherUser {
    TDataSession* Session = nullptr;
    TDataCursor* Cursor = nullptr;
  };
  TOtherUser OpenElsewhere(const std::string& table) {
    TOtherUser u;
    u.Session = NewSession();
    TDataDirectory* d = u.Session->OpenDataDirectory("Other", Temp.Path().string(), false, false, false);
    u.Cursor = TDataCursor::Create(d);
    u.Cursor->SetTableName(table);
    u.Cursor->OpenCursor();
    return u;
  }
  void Release(TOtherUser& u) {
    TDataCursor::Free(u.Cursor);
    Engine().CloseDataSession(u.Session);
  }
};

// ---- EMPTY, DROP, RENAME ----

TEST_F(TableJobsTest, EmptyTableReportsTheRowsItRemoved) {
  MakeStock("t", 25);
  TQueryStatement* s = Statement();
  s->PrepareStatement("EMPTY TABLE IF EXISTS t");
  Execute(*s);
  EXPECT_EQ(s->GetRowsAffected(), 25);
  TTableImage image = Reopen("t");
  EXPECT_EQ(image.Records, 0);
  EXPECT_EQ(image.Fields.size(), 3u);
  EXPECT_EQ(image.Indexes[0].KeyFields[0], 1) << "the structure stays";
  EXPECT_TRUE(TableRows("t").empty());
  Insert("t", 1, 2);
  EXPECT_EQ(TableRows("t"), StockRows(1, 2));

  // Run again after the table went: IF EXISTS does nothing and reports no rows of the last run.
  Run("DROP TABLE t");
  Execute(*s);
  EXPECT_EQ(s->GetRowsAffected(), 0);
  TQueryStatement::Free(s);
}

TEST_F(TableJobsTest, DropTableRemovesEveryFile) {
  Run("CREATE TABLE t (a INTEGER, m MEMO)");
  Run("INSERT INTO t (a, m) VALUES (1, 'memo text')");
  ASSERT_TRUE(fs::exists(File("t", Engine().GetBlobExtension())));
  Run("CREATE TABLE keep (a INTEGER)");
  Run("DROP TABLE t");
  EXPECT_FALSE(HasFiles("t"));
  EXPECT_FALSE(Directory->DataTableExists("t", false, false));
  EXPECT_TRUE(Directory->DataTableExists("keep", false, false));

  TRaised r = Raised([&] { Run("DROP TABLE t"); });
  EXPECT_EQ(r.Code, 11010);
  EXPECT_NE(r.Text.find("t" + Engine().GetDataExtension() + "' does not exist"), std::string::npos) << r.Text;
  EXPECT_EQ(Run("DROP TABLE IF EXISTS t"), 0);
}

TEST_F(TableJobsTest, RenameTableMovesTheTableToItsNewName) {
  MakeStock("t", 12);
  Run("CREATE INDEX ByName ON t (name)");
  Run("RENAME TABLE t TO goods");
  EXPECT_FALSE(HasFiles("t"));
  EXPECT_EQ(TableRows("goods"), StockRows(1, 12));
  EXPECT_EQ(Reopen("goods").Indexes.size(), 2u);
  EXPECT_EQ(Raised([&] { Run("SELECT * FROM t"); }).Code, 11010);

  // A name taken by another table is refused, and both tables stay as they were.
  MakeStock("other", 3);
  EXPECT_EQ(Raised([&] { Run("RENAME TABLE goods TO other"); }).Code, 11013);
  EXPECT_EQ(TableRows("goods"), StockRows(1, 12));
  EXPECT_EQ(TableRows("other"), StockRows(1, 3));

  EXPECT_EQ(Raised([&] { Run("RENAME TABLE t TO u"); }).Code, 11010);
  EXPECT_EQ(Run("RENAME TABLE IF EXISTS t TO u"), 0);
  EXPECT_FALSE(HasFiles("u"));
}

// ---- ALTER TABLE ----

TEST_F(TableJobsTest, AlterTableKeepsTheDataOfKeptColumns) {
  struct TCase {
    const char* Sql;
    std::vector<std::string> Names;
    TRows Rows;  // the first three rows afterwards
  };
  const TCase cases[] = {
      {"ALTER TABLE t ADD c INTEGER AT 1",
       {"c", "id", "name", "qty"},
       {{"NULL", "1", "n1", "10"}, {"NULL", "2", "n2", "20"}, {"NULL", "3", "n3", "30"}}},
      {"ALTER TABLE t ADD c VARCHAR(4) DEFAULT 'x'",
       {"id", "name", "qty", "c"},
       {{"1", "n1", "10", "x"}, {"2", "n2", "20", "x"}, {"3", "n3", "30", "x"}}},
      {"ALTER TABLE t DROP qty", {"id", "name"}, {{"1", "n1"}, {"2", "n2"}, {"3", "n3"}}},
      {"ALTER TABLE t REDEFINE name label VARCHAR(40)",
       {"id", "label", "qty"},
       {{"1", "n1", "10"}, {"2", "n2", "20"}, {"3", "n3", "30"}}},
      {"ALTER TABLE t REDEFINE qty AT 1, REDEFINE id LARGEINT",
       {"qty", "id", "name"},
       {{"10", "1", "n1"}, {"20", "2", "n2"}, {"30", "3", "n3"}}},
      {"ALTER TABLE t DROP qty, ADD qty VARCHAR(10)",
       {"id", "name", "qty"},
       {{"1", "n1", "NULL"}, {"2", "n2", "NULL"}, {"3", "n3", "NULL"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    MakeStock("t", 6);
    Run(c.Sql);
    TTableImage image = Reopen("t");
    EXPECT_EQ(FieldNames(image), c.Names);
    EXPECT_EQ(image.Records, 6);
    TRows rows = TableRows("t");
    rows.resize(std::min<size_t>(rows.size(), 3));
    EXPECT_EQ(rows, c.Rows);
    Run("DROP TABLE t");
  }
  MakeStock("t", 6);
  Run("ALTER TABLE t REDEFINE name VARCHAR(40)");
  EXPECT_EQ(Reopen("t").Fields[1].Length, 40);
  Run("ALTER TABLE t REDEFINE id LARGEINT");
  EXPECT_EQ(Reopen("t").Fields[0].DataType, ftLargeInt);
  EXPECT_EQ(Reopen("t").Indexes[0].KeyFields[0], 1) << "the key follows its column";
}

TEST_F(TableJobsTest, AlterTableKeysAndBackups) {
  MakeStock("t", 6);
  Run("ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (name DESC, id) NOBACKUP");
  TIndexDefinition primary = Reopen("t").Indexes[0];
  EXPECT_EQ(primary.KeyFieldCount, 2);
  EXPECT_EQ(primary.KeyFields[0], 2);
  EXPECT_TRUE(primary.KeyDescending);
  // Descending names first: n6 sorts above the other names.
  EXPECT_EQ(TableRows("t").front()[1], "n6");
  EXPECT_FALSE(HasBackup("t"));

  // A structure change keeps the old files under the backup names unless NOBACKUP is given.
  Run("ALTER TABLE t ADD c INTEGER");
  EXPECT_TRUE(HasBackup("t"));
  fs::remove(File("t", Engine().GetDataBackupExtension()));
  Run("ALTER TABLE t DROP c NOBACKUP");
  EXPECT_FALSE(HasBackup("t"));
  EXPECT_EQ(FieldNames(Reopen("t")), (std::vector<std::string>{"id", "name", "qty"}));
}

TEST_F(TableJobsTest, AlterTableAsksTheStatementAboutLostData) {
  MakeStock("t", 40);
  // The caller stops at the first loss: the table stays as it was.
  TReports stop;
  stop.Continue = false;
  RunReported("ALTER TABLE t DROP qty", stop);
  ASSERT_EQ(stop.Losses.size(), 1u);
  EXPECT_EQ(stop.Losses[0].first, dlFieldDeletion);
  EXPECT_EQ(stop.Losses[0].second, "qty");
  EXPECT_EQ(FieldNames(Reopen("t")), (std::vector<std::string>{"id", "name", "qty"}));
  EXPECT_EQ(TableRows("t"), StockRows(1, 40));
  EXPECT_FALSE(HasBackup("t"));

  // Going on without being asked again drops the column from every row, with progress to 100.
  TReports go;
  go.StopAsking = true;
  RunReported("ALTER TABLE t DROP qty", go);
  EXPECT_EQ(go.Losses.size(), 1u);
  ExpectRisingTo100(go.Percents);
  EXPECT_EQ(FieldNames(Reopen("t")), (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(Reopen("t").Records, 40);

  // A unique key over duplicate values: the statement is asked, and going on removes the duplicate.
  Run("UPDATE t SET name = 'same' WHERE id IN (1, 2)");
  TReports keys;
  RunReported("ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (name)", keys);
  ASSERT_FALSE(keys.Losses.empty());
  EXPECT_EQ(keys.Losses[0].first, dlKeyViolation);
  EXPECT_EQ(Reopen("t").Records, 40 - 1 - 7) << "one 'same' and seven more of the blank names are duplicates";
}

// Field numbers change with every structure change: a statement prepared before another one
// altered the table, or run a second time, works on the table as it is when it runs.
TEST_F(TableJobsTest, StructureStatementsRunOnTheTableAsItIsThen) {
  MakeStock("t", 6);
  TQueryStatement* add = Statement();
  TQueryStatement* drop = Statement();
  add->PrepareStatement("ALTER TABLE t ADD c INTEGER AT 1");
  drop->PrepareStatement("ALTER TABLE t DROP name");
  Execute(*drop);
  Execute(*add);
  EXPECT_EQ(FieldNames(Reopen("t")), (std::vector<std::string>{"c", "id", "qty"}));
  TRows rows = TableRows("t");
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"NULL", "1", "10"}));
  EXPECT_EQ(rows[5], (std::vector<std::string>{"NULL", "6", "60"}));

  // Run again, the column it adds is there already.
  TRaised r = Raised([&] { Execute(*add); });
  EXPECT_EQ(r.Message, "Duplicate c column not allowed in ALTER TABLE SQL statement");
  EXPECT_EQ(TableRows("t"), rows);
  TQueryStatement::Free(add);
  TQueryStatement::Free(drop);

  // An index prepared before the change keys the column it names.
  TQueryStatement* index = Statement();
  index->PrepareStatement("CREATE INDEX ByQty ON t (qty)");
  Run("ALTER TABLE t DROP c");
  Execute(*index);
  TQueryStatement::Free(index);
  TTableImage image = Reopen("t");
  ASSERT_EQ(image.Indexes.size(), 2u);
  ASSERT_EQ(image.Indexes[1].KeyFieldCount, 1);
  EXPECT_EQ(image.Fields[image.Indexes[1].KeyFields[0] - 1].FieldName, "qty");
}

// ---- OPTIMIZE ----

TEST_F(TableJobsTest, OptimizeKeepsTheLiveRowsInIndexOrder) {
  MakeStock("t", 60);
  Run("CREATE INDEX ByQty ON t (qty DESC)");
  EXPECT_EQ(Run("DELETE FROM t WHERE id > 40"), 20);
  TReports reports;
  EXPECT_EQ(RunReported("OPTIMIZE TABLE t ON ByQty", reports), 40);
  ExpectRisingTo100(reports.Percents);
  EXPECT_TRUE(HasBackup("t"));
  EXPECT_EQ(TableRows("t"), StockRows(1, 40));
  EXPECT_EQ(Reopen("t").Indexes.size(), 2u);
  // The data file holds the live rows only, in the order of the index.
  TRows physical = TableRows("t", kPhysicalOrderPos);
  ASSERT_EQ(physical.size(), 40u);
  EXPECT_EQ(physical.front()[0], "40");
  EXPECT_EQ(physical.back()[0], "1");

  fs::remove(File("t", Engine().GetDataBackupExtension()));
  EXPECT_EQ(Run("OPTIMIZE TABLE t NOBACKUP"), 40);
  EXPECT_FALSE(HasBackup("t"));
  EXPECT_EQ(TableRows("t", kPhysicalOrderPos).front()[0], "1");
  EXPECT_EQ(Raised([&] { Run("OPTIMIZE TABLE t ON Nothing"); }).Code, 10022);
  EXPECT_EQ(TableRows("t"), StockRows(1, 40));
}

// ---- VERIFY and REPAIR ----

TEST_F(TableJobsTest, VerifyReportsAndRepairMendsADamagedTable) {
  MakeStock("t", 30);
  // A wrong record count in the closed data file's header.
  {
    std::fstream f(File("t", Engine().GetDataExtension()), std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f.good());
    const int32_t wrong = 5;
    f.seekp(41);
    f.write(reinterpret_cast<const char*>(&wrong), 4);
  }
  TReports verify;
  RunReported("VERIFY TABLE t", verify);
  EXPECT_TRUE(verify.Logged("Invalid total record count of 5")) << ::testing::PrintToString(verify.Log);
  EXPECT_TRUE(verify.Stepped("Verifying headers"));
  EXPECT_TRUE(verify.Stepped("Verifying record, index, and BLOB data"));
  EXPECT_TRUE(verify.Percents.empty()) << "stepped progress only";
  // Verifying writes nothing: a second run finds the same.
  TReports again;
  RunReported("VERIFY TABLE t", again);
  EXPECT_TRUE(again.Logged("Invalid total record count of 5"));

  TReports repair;
  RunReported("REPAIR TABLE t", repair);
  EXPECT_TRUE(repair.Logged("Invalid total record count of 5, error fixed")) << ::testing::PrintToString(repair.Log);
  EXPECT_TRUE(repair.Stepped("Repairing headers"));
  EXPECT_FALSE(repair.Stepped("Rebuilding indexes"));
  EXPECT_EQ(Reopen("t").Records, 30);
  EXPECT_EQ(TableRows("t"), StockRows(1, 30));

  // Sound now: the start and end lines only.
  TReports sound;
  RunReported("VERIFY TABLE t", sound);
  ASSERT_EQ(sound.Log.size(), 2u) << ::testing::PrintToString(sound.Log);
  EXPECT_EQ(sound.Log[0].rfind("Verification of table ", 0), 0u);
  EXPECT_EQ(sound.Log[1].rfind("Verification of table ", 0), 0u);

  TReports forced;
  RunReported("REPAIR TABLE t FORCEINDEXREBUILD", forced);
  EXPECT_TRUE(forced.Stepped("Rebuilding indexes"));
  EXPECT_EQ(TableRows("t"), StockRows(1, 30));
}

// ---- EXPORT and IMPORT ----

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(TableJobsTest, ExportThenImportRoundTrip) {
  Run("CREATE TABLE t (id INTEGER, name VARCHAR(20), price FLOAT, sold DATE)");
  Run("INSERT INTO t (id, name, price, sold) VALUES (1, 'plain', 2.5, CAST('2024-03-01' AS DATE))");
  Run("INSERT INTO t (id, name, price, sold) VALUES (2, 'say \"hi\"; bye', -0.25, NULL)");
  Run("INSERT INTO t (id, name, price, sold) VALUES (3, NULL, 1000, CAST('1999-12-31' AS DATE))");
  const std::string file = Temp.File("out.txt");

  EXPECT_EQ(Run("EXPORT TABLE t TO [" + file + "] DELIMITER ';' WITH HEADERS COLUMNS (name, id)"), 3);
  EXPECT_EQ(ReadFile(file), "name;id\r\n\"plain\";1\r\n\"say \"\"hi\"\"; bye\";2\r\n;3\r\n");

  EXPECT_EQ(Run("EXPORT TABLE t TO [" + file + "] DELIMITER ';'"), 3);
  Run("CREATE TABLE u (id INTEGER, name VARCHAR(20), price FLOAT, sold DATE)");
  EXPECT_EQ(Run("IMPORT TABLE u FROM [" + file + "] DELIMITER ';'"), 3);
  EXPECT_EQ(TableRows("u"), TableRows("t"));

  // Headers name the columns of an import whatever their order in the file.
  Run("EXPORT TABLE t TO [" + file + "] WITH HEADERS COLUMNS (sold, id)");
  Run("CREATE TABLE v (id INTEGER, sold DATE, extra INTEGER)");
  EXPECT_EQ(Run("IMPORT TABLE v FROM [" + file + "] WITH HEADERS"), 3);
  EXPECT_EQ(TableRows("v"), (TRows{{"1", "2024-03-01", "NULL"}, {"2", "NULL", "NULL"}, {"3", "1999-12-31", "NULL"}}));

  TRaised r = Raised([&] { Run("EXPORT TABLE t TO [" + file + "] COLUMNS (id, nothing)"); });
  EXPECT_EQ(r.Code, 9985);
  EXPECT_EQ(r.Text, "TRELSA Engine Error # 9985 Invalid field number or name 'nothing' specified for the table 't'");
  EXPECT_EQ(Raised([&] { Run("IMPORT TABLE u FROM [" + Temp.File("missing.txt") + "]"); }).Code, 11010);
  EXPECT_EQ(Reopen("u").Records, 3);
}

// ---- Errors ----

TEST_F(TableJobsTest, MissingTables) {
  const std::string file = Temp.File("x.txt");
  std::ofstream(file) << "1\r\n";
  for (const std::string& sql : std::vector<std::string>{"EMPTY TABLE none", "OPTIMIZE TABLE none", "VERIFY TABLE none", "REPAIR TABLE none",
                                "ALTER TABLE none ADD b INTEGER", "DROP TABLE none", "RENAME TABLE none TO x",
                                "EXPORT TABLE none TO [" + file + "]", "IMPORT TABLE none FROM [" + file + "]"}) {
    SCOPED_TRACE(sql);
    TRaised r = Raised([&] { Run(sql); });
    EXPECT_EQ(r.Code, 11010) << r.Text;
  }
  EXPECT_FALSE(HasFiles("none"));
  EXPECT_FALSE(HasFiles("x"));
  for (const std::string& sql : std::vector<std::string>{"EMPTY TABLE IF EXISTS none", "OPTIMIZE TABLE IF EXISTS none",
                                "VERIFY TABLE IF EXISTS none", "REPAIR TABLE IF EXISTS none",
                                "EXPORT TABLE IF EXISTS none TO [" + file + "]"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Raised([&] { Run(sql); }).Code, 0);
  }
  EXPECT_EQ(ReadFile(file), "1\r\n");
}

TEST_F(TableJobsTest, ATableOpenElsewhereIsLeftAlone) {
  MakeStock("t", 8);
  const std::string file = Temp.File("x.txt");
  TOtherUser other = OpenElsewhere("t");
  // Each needs the table to itself (or moves or removes its files): access denied, nothing done.
  for (const std::string& sql :
       std::vector<std::string>{"EMPTY TABLE t", "OPTIMIZE TABLE t", "VERIFY TABLE t", "REPAIR TABLE t",
                                "ALTER TABLE t ADD b INTEGER", "DROP TABLE t", "RENAME TABLE t TO u",
                                "EXPORT TABLE t EXCLUSIVE TO [" + file + "]"}) {
    SCOPED_TRACE(sql);
    TRaised r = Raised([&] { Run(sql); });
    EXPECT_EQ(r.Code, 11013) << r.Text;
  }
  EXPECT_FALSE(fs::exists(file));
  // Shared use goes on beside the other user.
  EXPECT_EQ(Run("EXPORT TABLE t TO [" + file + "]"), 8);
  Release(other);
  EXPECT_EQ(TableRows("t"), StockRows(1, 8));
  EXPECT_EQ(FieldNames(Reopen("t")), (std::vector<std::string>{"id", "name", "qty"}));
  EXPECT_FALSE(HasFiles("u"));
  EXPECT_FALSE(HasBackup("t"));
}

TEST_F(TableJobsTest, UpgradeConvertsAnOldTableAndLeavesACurrentOneAlone) {
  // A table of the old layout: an auto-increment ID without flag byte at 9, a name with its flag
  // byte at 13, a primary index on the ID.
  mainttest::TOldTable old;
  old.Version = 4;
  old.RecordLength = 40;
  old.Fields = {{1, "ID", ftInteger, stAutoInc, 0, 0, 9, "", "", ""}, {2, "Name", ftString, 0, 20, 0, 13, "", "", ""}};
  old.Indexes = {{"", 5, false, false, true, {1}}};
  for (int32_t id : {4, 9}) {
    std::vector<uint8_t> r(old.RecordLength, 0);
    EncodeInt32(r.data() + 1, static_cast<int32_t>(old.Records.size()) + 1);
    EncodeInt32(r.data() + 5, id);
    EncodeInt32(r.data() + 9, id);
    const std::string name = "old" + std::to_string(id);
    r[13] = 1;
    std::memcpy(r.data() + 14, name.data(), name.size());
    old.Records.push_back(r);
    old.LastRecordID = id;
  }
  auto write = [&](const std::string& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write(File("aged", Engine().GetDataExtension()), mainttest::OldDataFile(old));
  write(File("aged", Engine().GetIndexExtension()), mainttest::OldIndexFile(old));

  TReports reports;
  RunReported("UPGRADE TABLE aged", reports);
  EXPECT_FALSE(reports.Log.empty());
  EXPECT_EQ(TableRows("aged"), (TRows{{"4", "old4"}, {"9", "old9"}}));
  EXPECT_TRUE(fs::exists(File("aged", ".dup")));

  TReports again;
  RunReported("UPGRADE TABLE aged", again);
  EXPECT_EQ(again.Log, std::vector<std::string>{"aged is already at the highest table version of 4.00, upgrade aborted"});
  EXPECT_EQ(Raised([&] { Run("UPGRADE TABLE none"); }).Code, 11010);
  EXPECT_EQ(Raised([&] { Run("UPGRADE TABLE IF EXISTS none"); }).Code, 0);
}

}  // namespace
}  // namespace sqltest
