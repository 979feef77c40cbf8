// Table and index statements on real table files, checked through a new session.
#include <filesystem>

#include "tests/engine/sql/sql_fixture.h"

namespace sqltest {
namespace {

// Checks read the stored table through Reopen or fresh cursors, never through the statement that
// made the change.
class DdlTest : public SqlTest {};

TEST_F(DdlTest, EveryTypeWordGivesItsTypeAndSubType) {
  // Length stays 0 for types that have none. GUID gets 38 without any size in the sql.
  struct TColumn {
    const char* Sql;
    uint8_t Type;
    uint8_t SubType;
    uint16_t Length;
  };
  const TColumn columns[] = {
      {"c1 SMALLINT", ftSmallInt, 0, 0},         {"c2 WORD", ftWord, 0, 0},
      {"c3 INTEGER", ftInteger, 0, 0},           {"c4 INT", ftInteger, 0, 0},
      {"c5 INTEGER IDENTITY", ftInteger, stAutoInc, 0}, {"c6 AUTOINC", ftInteger, stAutoInc, 0},
      {"c7 LARGEINT", ftLargeInt, 0, 0},         {"c8 DECIMAL(10,2)", ftBCD, 0, 0},
      {"c9 NUMERIC", ftBCD, 0, 0},               {"c10 FLOAT", ftFloat, 0, 0},
      {"c11 MONEY", ftFloat, stMoney, 0},        {"c12 CHAR(5)", ftString, stFixedChar, 5},
      {"c13 CHARACTER(6)", ftString, stFixedChar, 6}, {"c14 VARCHAR(30)", ftString, 0, 30},
      {"c15 WIDECHAR(10)", ftString, stWideChar, 10}, {"c16 GUID", ftString, stGuid, 38},
      {"c17 BYTES(8)", ftBytes, 0, 8},           {"c18 BINARY(9)", ftBytes, 0, 9},
      {"c19 VARBYTES(20)", ftVarBytes, 0, 20},   {"c20 VARBINARY(21)", ftVarBytes, 0, 21},
      {"c21 DATE", ftDate, 0, 0},                {"c22 TIME", ftTime, 0, 0},
      {"c23 TIMESTAMP", ftTimeStamp, 0, 0},      {"c24 BOOLEAN", ftBoolean, 0, 0},
      {"c25 BOOL", ftBoolean, 0, 0},             {"c26 BIT", ftBoolean, 0, 0},
      {"c27 BLOB", ftBlob, 0, 0},                {"c28 LONGVARBINARY", ftBlob, 0, 0},
      {"c29 MEMO", ftBlob, stMemo, 0},           {"c30 LONGVARCHAR", ftBlob, stMemo, 0},
      {"c31 GRAPHIC", ftBlob, stGraphic, 0},
  };
  // All definitions go into one CREATE TABLE, so field i of the reopened table answers columns[i].
  // The ASSERT keeps the loop from indexing past a shorter field list.
  std::string sql = "CREATE TABLE types (";
  for (size_t i = 0; i < std::size(columns); ++i) sql += std::string(i ? ", " : "") + columns[i].Sql;
  Run(sql + ")");
  TTableImage image = Reopen("types");
  ASSERT_EQ(image.Fields.size(), std::size(columns));
  for (size_t i = 0; i < std::size(columns); ++i) {
    SCOPED_TRACE(columns[i].Sql);
    EXPECT_EQ(image.Fields[i].DataType, columns[i].Type);
    EXPECT_EQ(image.Fields[i].SubType, columns[i].SubType);
    EXPECT_EQ(image.Fields[i].Length, columns[i].Length);
  }
  // Fields[7] is c8, DECIMAL(10,2), whose scale is stored as Decimals.
  EXPECT_EQ(image.Fields[7].Decimals, 2);
}

TEST_F(DdlTest, ColumnAttributesAndTableOptionsReachTheFiles) {
  // Column attributes and, after the closing parenthesis, table options in one statement. Each is
  // checked below, either in the image or through an open cursor.
  Run("CREATE TABLE t (id AUTOINC, name VARCHAR(20) DESCRIPTION 'Name' NOT NULL DEFAULT 'x' CHARCASE UPPER, "
      "qty INTEGER MIN 0 MAX 100, notes MEMO COMPRESS 6, TEXT INDEX (notes) DESCRIPTION 'stock' "
      "BLOB BLOCK SIZE 1024 USER MAJOR VERSION 3 LAST AUTOINC 41)");
  TTableImage image = Reopen("t");
  ASSERT_EQ(image.Fields.size(), 4u);
  EXPECT_EQ(image.Fields[1].Description, "Name");
  EXPECT_TRUE(image.Fields[1].Required);
  EXPECT_EQ(image.Fields[1].Default, "x");
  // CHARCASE UPPER is stored as 2.
  EXPECT_EQ(image.Fields[1].CharCase, 2);
  EXPECT_EQ(image.Fields[2].Minimum, "0");
  EXPECT_EQ(image.Fields[2].Maximum, "100");
  EXPECT_EQ(image.Fields[3].Compression, 6);
  // The text index takes the name "Sys Text", and its key field 4 is notes.
  EXPECT_EQ(image.Text.IndexName, "Sys Text");
  EXPECT_EQ(image.Text.KeyFieldCount, 1);
  EXPECT_EQ(image.Text.KeyFields[0], 4);

  // The table-level options are read from an opened cursor rather than from the image.
  TDataCursor* c = TDataCursor::Create(Directory);
  c->SetTableName("t");
  c->OpenCursor();
  EXPECT_EQ(c->GetDataTable()->GetDescription(), "stock");
  EXPECT_EQ(c->GetBlobBlockSize(), 1024);
  EXPECT_EQ(c->GetDataTable()->GetUserMajorVersion(), 3);
  EXPECT_EQ(c->GetLastAutoIncID(), 41);
  TDataCursor::Free(c);
}

// IF NOT EXISTS reports 0 and leaves the single field. The plain form prepares without complaint
// and fails only on execute, with 13060.
TEST_F(DdlTest, CreateTableOfAnExistingTable) {
  Run("CREATE TABLE t (a INTEGER)");
  EXPECT_EQ(Run("CREATE TABLE IF NOT EXISTS t (b INTEGER, c INTEGER)"), 0);
  EXPECT_EQ(Reopen("t").Fields.size(), 1u);
  TQueryStatement* s = Statement();
  s->PrepareStatement("CREATE TABLE t (b INTEGER)");
  TRaised r = Raised([&] { Execute(*s); });
  EXPECT_EQ(r.Code, 13060);
  EXPECT_EQ(r.Text, "TRELSA Engine Error # 13060 The table 't' already exists");
  TQueryStatement::Free(s);
}

// With no primary key, the table is keyed on RecordID. Naming RecordID gives the very same key,
// size included.
TEST_F(DdlTest, PrimaryKeys) {
  Run("CREATE TABLE plain (a INTEGER)");
  Run("CREATE TABLE byid (a INTEGER, PRIMARY KEY (RecordID))");
  TIndexDefinition plain = Reopen("plain").Indexes[0];
  TIndexDefinition byid = Reopen("byid").Indexes[0];
  EXPECT_EQ(plain.KeyFieldCount, 1);
  EXPECT_EQ(plain.KeyFields[0], kRecordIDFieldNum);
  EXPECT_EQ(byid.KeyFieldCount, plain.KeyFieldCount);
  EXPECT_EQ(byid.KeyFields[0], plain.KeyFields[0]);
  EXPECT_EQ(byid.KeySize, plain.KeySize);

  // B and A match b and a without regard to case. COMPRESS FULL is stored as 3, and the DESC on
  // the first key field sets both per-field and index descending.
  Run("CREATE TABLE keyed (a INTEGER, b VARCHAR(10), PRIMARY KEY (B DESC, A) COMPRESS FULL)");
  TIndexDefinition keyed = Reopen("keyed").Indexes[0];
  EXPECT_EQ(keyed.KeyFieldCount, 2);
  EXPECT_EQ(keyed.KeyFields[0], 2);
  EXPECT_EQ(keyed.KeyFields[1], 1);
  EXPECT_TRUE(keyed.KeyDescendingFields[0]);
  EXPECT_TRUE(keyed.KeyDescending);
  EXPECT_EQ(keyed.KeyCompressionType, 3);

  // Column keys come first in column order, then further ones as secondary indexes.
  Run("CREATE TABLE cols (a INTEGER PRIMARY KEY, b INTEGER UNIQUE, c INTEGER UNIQUE)");
  TTableImage cols = Reopen("cols");
  ASSERT_EQ(cols.Indexes.size(), 3u);
  EXPECT_EQ(cols.Indexes[0].KeyFields[0], 1);
  EXPECT_EQ(cols.Indexes[1].IndexName, "b");
  EXPECT_TRUE(cols.Indexes[1].KeyUnique);
  EXPECT_EQ(cols.Indexes[2].IndexName, "c");

  // 43 is the position of z: "CREATE TABLE bad (a INTEGER, PRIMARY KEY (" is 42 characters.
  TRaised r = PrepareError("CREATE TABLE bad (a INTEGER, PRIMARY KEY (z))");
  EXPECT_EQ(r.Message, "Expected column name but instead found z in CREATE TABLE SQL statement");
  EXPECT_EQ(r.Column, 43);
}

// Slot 0 is the primary, slot 1 ByB and slot 2 ByBNoCase. IF NOT EXISTS skips ByB by name even
// though its key here differs.
TEST_F(DdlTest, CreateAndDropIndexes) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), PRIMARY KEY (a))");
  Run("CREATE INDEX ByB ON t (b DESC) NOKEYSTATS");
  Run("CREATE NOCASE INDEX ByBNoCase ON t (b)");
  EXPECT_EQ(Run("CREATE INDEX IF NOT EXISTS ByB ON t (a)"), 0);
  TTableImage image = Reopen("t");
  ASSERT_EQ(image.Indexes.size(), 3u);
  EXPECT_EQ(image.Indexes[1].IndexName, "ByB");
  EXPECT_EQ(image.Indexes[1].KeyFields[0], 2);
  EXPECT_TRUE(image.Indexes[1].KeyDescendingFields[0]);
  EXPECT_TRUE(image.Indexes[1].NoKeyStatistics);
  EXPECT_TRUE(image.Indexes[2].KeyCaseInsensitive);

  // After the first drop, a second fails with 10022 and the IF EXISTS form reports 0.
  Run("DROP INDEX t.ByB");
  EXPECT_EQ(Reopen("t").Indexes.size(), 2u);
  TRaised r = Raised([&] { Run("DROP INDEX t.ByB"); });
  EXPECT_EQ(r.Code, 10022);
  EXPECT_EQ(r.Text, "TRELSA Engine Error # 10022 Invalid secondary index name 'ByB' specified for the table 't'");
  EXPECT_EQ(Run("DROP INDEX IF EXISTS t.ByB"), 0);

  // The primary index answers to primary in either case. Dropping it leaves the RecordID key.
  Run("DROP INDEX t.primary");
  TIndexDefinition primary = Reopen("t").Indexes[0];
  EXPECT_EQ(primary.KeyFields[0], kRecordIDFieldNum);
  // Without a primary key left, IF EXISTS does nothing and the plain form leaves the automatic one.
  EXPECT_EQ(Run("DROP INDEX IF EXISTS t.PRIMARY"), 0);
  Run("DROP INDEX t.PRIMARY");
  EXPECT_EQ(Reopen("t").Indexes[0].KeyFields[0], kRecordIDFieldNum);

  // DROP INDEX with the table alone drops the primary index.
  Run("CREATE TABLE u (a INTEGER, PRIMARY KEY (a))");
  Run("DROP INDEX u");
  EXPECT_EQ(Reopen("u").Indexes[0].KeyFields[0], kRecordIDFieldNum);
}

TEST_F(DdlTest, StatementsOfAnotherDatabaseAndOfMemory) {
  testsupport::TempDir other;
  // A bracketed path creates the file in the other directory, and the test's own database does not
  // see it.
  Run("CREATE TABLE [" + other.Path().string() + "/far] (a INTEGER)");
  EXPECT_TRUE(std::filesystem::exists(other.Path() / ("far" + Engine().GetDataExtension())));
  EXPECT_FALSE(Directory->DataTableExists("far", false, false));

  TQueryStatement* s = Statement();
  s->PrepareStatement("CREATE TABLE Memory\\m (a INTEGER)");
  EXPECT_EQ(s->GetTableName(), "m");
  Execute(*s);
  TQueryStatement::Free(s);
  TDataDirectory* memory = Session->OpenDataDirectory("Memory", std::string(), false, false, false);
  EXPECT_TRUE(memory->DataTableExists("m", false, false));
  Session->CloseDataDirectory(memory, false);
}

// UPGRADE TABLE needs a table job the engine does not have yet: it refuses, naming the job, unless
// IF EXISTS finds no table and so there is nothing to do.
}  // namespace
}  // namespace sqltest
