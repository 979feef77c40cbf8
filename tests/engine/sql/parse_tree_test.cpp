// What each statement leaves in the query tree: kinds, statement parts and options.
#include "tests/engine/sql/sql_fixture.h"

namespace sqltest {
namespace {

// Holds one statement that every Parse call in a test reuses; the destructor releases it through
// TQueryStatement::Free.
class ParseTreeTest : public SqlTest {
 protected:
  ~ParseTreeTest() override {
    if (FStatement != nullptr) TQueryStatement::Free(FStatement);
  }
  // The tree of a text; it stays until the next Parse or the end of the test.
  TDataQuery& Parse(const std::string& sql) {
    // The statement is taken from the fixture only on the first Parse. Each later text is parsed
    // into the same object, so a reference returned earlier then shows the newer tree.
    if (FStatement == nullptr) FStatement = Statement();
    FStatement->ParseStatement(sql);
    return *FStatement->GetDataQuery();
  }
  // Null until the first Parse; the destructor frees it only if it was created.
  TQueryStatement* FStatement = nullptr;
};

TEST_F(ParseTreeTest, KindsNamesAndRights) {
  struct TCase {
    const char* Sql;
    uint8_t Kind;
    const char* Name;
  };
  // A surrounding pair of parentheses, a trailing semicolon and mixed case leave the kind
  // unchanged. "ROLLBACK WORK" is named just ROLLBACK.
  const TCase cases[] = {
      {"select a from t", skSelect, "SELECT"},
      {"(SELECT a FROM t)", skSelect, "SELECT"},
      {"INSERT INTO t VALUES (1)", skInsert, "INSERT"},
      {"Update t SET a = 1", skUpdate, "UPDATE"},
      {"DELETE FROM t", skDelete, "DELETE"},
      {"CREATE TABLE t (a INTEGER)", skCreateTable, "CREATE TABLE"},
      {"ALTER TABLE t NOBACKUP", skAlterTable, "ALTER TABLE"},
      {"EMPTY TABLE t", skEmptyTable, "EMPTY TABLE"},
      {"OPTIMIZE TABLE t", skOptimizeTable, "OPTIMIZE TABLE"},
      {"EXPORT TABLE t TO f", skExportTable, "EXPORT TABLE"},
      {"IMPORT TABLE t FROM f", skImportTable, "IMPORT TABLE"},
      {"VERIFY TABLE t", skVerifyTable, "VERIFY TABLE"},
      {"REPAIR TABLE t", skRepairTable, "REPAIR TABLE"},
      {"UPGRADE TABLE t", skUpgradeTable, "UPGRADE TABLE"},
      {"DROP TABLE t", skDropTable, "DROP TABLE"},
      {"RENAME TABLE t TO u", skRenameTable, "RENAME TABLE"},
      {"CREATE INDEX i ON t (a)", skCreateIndex, "CREATE INDEX"},
      {"DROP INDEX t.i", skDropIndex, "DROP INDEX"},
      {"START TRANSACTION", skStartTransaction, "START TRANSACTION"},
      {"ROLLBACK WORK", skRollback, "ROLLBACK"},
      {"COMMIT;", skCommit, "COMMIT"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    // The kind is checked both in the tree and on the statement, so the two must agree.
    EXPECT_EQ(Parse(c.Sql).FQueryType, c.Kind);
    EXPECT_EQ(FStatement->GetStatementType(), c.Kind);
    EXPECT_EQ(StatementTypeName(c.Kind), c.Name);
  }
  // BACKUP and RESTORE have names and rights, but no case above parses to them; they are checked
  // here by kind alone.
  EXPECT_EQ(StatementTypeName(skBackup), "BACKUP");
  EXPECT_EQ(StatementTypeName(skRestore), "RESTORE");
  // Values outside the named kinds, at both ends of the byte range, all map to UNKNOWN.
  for (uint8_t other : {0, 23, 255}) EXPECT_EQ(StatementTypeName(other), "UNKNOWN");

  // Kinds and the right each needs. EXPORT needs only read, IMPORT needs insert, EMPTY needs
  // delete, and both DROP TABLE and DROP INDEX need drop.
  const std::pair<uint8_t, TDatabaseRight> rights[] = {
      {skSelect, drRead},        {skInsert, drInsert},       {skEmptyTable, drDelete}, {skExportTable, drRead},
      {skImportTable, drInsert}, {skVerifyTable, drMaintain}, {skDropTable, drDrop},   {skRenameTable, drRename},
      {skCreateIndex, drCreate}, {skDropIndex, drDrop},      {skBackup, drBackup},     {skRestore, drRestore}};
  for (const auto& [kind, right] : rights) {
    TDatabaseRight got{};
    // ASSERT rather than EXPECT, because got holds no right when the call returns false.
    ASSERT_TRUE(StatementRight(kind, got)) << int(kind);
    EXPECT_EQ(got, right) << int(kind);
  }
  // The transaction statements and unknown kinds need no right: StatementRight returns false for
  // them.
  for (uint8_t none : {uint8_t(skStartTransaction), uint8_t(skRollback), uint8_t(skCommit), uint8_t(0), uint8_t(40)}) {
    TDatabaseRight got{};
    EXPECT_FALSE(StatementRight(none, got)) << int(none);
  }
}

TEST_F(ParseTreeTest, BracketedAndQuotedNamesAreNeverKeywords) {
  // Bracketed and double-quoted names stay names even when they spell keywords. A quoted name
  // right after the table becomes its correlation name.
  TDataQuery& q = Parse("SELECT [FROM], \"WHERE\" FROM [SELECT] \"ORDER\"");
  ASSERT_EQ(q.FResultFields.size(), 2u);
  EXPECT_EQ(q.FResultFields[0]->FFieldName, "FROM");
  EXPECT_EQ(q.FResultFields[1]->FFieldName, "WHERE");
  ASSERT_EQ(q.FSourceTables.size(), 1u);
  EXPECT_EQ(q.FSourceTables[0]->FTableName, "SELECT");
  EXPECT_EQ(q.FSourceTables[0]->FAliasName, "ORDER");
}

TEST_F(ParseTreeTest, CreateTableColumnsConstraintAndOptions) {
  TDataQuery& q = Parse(
      "CREATE TABLE t (a INTEGER NOT NULL DEFAULT 0, b VARCHAR(20) DESCRIPTION 'name', "
      "PRIMARY KEY (a) DESCRIPTION 'table' INDEX PAGE SIZE 8192)");
  ASSERT_EQ(q.FCreateFields.size(), 2u);
  EXPECT_EQ(q.FResultTableName, "t");
  const TCreateField& a = *q.FCreateFields[0];
  EXPECT_EQ(a.FFieldName, "a");
  EXPECT_EQ(a.FDataType, ftInteger);
  // FRequiredSet records that NOT NULL was written at all, apart from the value it gave FRequired.
  EXPECT_TRUE(a.FRequired && a.FRequiredSet);
  // The default is kept as its source text, not as a number.
  EXPECT_EQ(a.FDefaultValue, "0");
  const TCreateField& b = *q.FCreateFields[1];
  EXPECT_EQ(b.FDataType, ftString);
  EXPECT_EQ(b.FLength, 20);
  EXPECT_EQ(b.FDescription, "name");
  ASSERT_EQ(q.FCreateIndexes.size(), 1u);
  ASSERT_EQ(q.FCreateIndexes[0]->FFieldsList.size(), 1u);
  EXPECT_EQ(q.FCreateIndexes[0]->FFieldsList[0]->FFieldName, "a");
  // A DESCRIPTION after the PRIMARY KEY constraint belongs to the table, so column b keeps only
  // its own.
  EXPECT_EQ(q.FDescription, "table");
  EXPECT_TRUE(q.FIndexPageSizeSet);
  EXPECT_EQ(q.FIndexPageSize, 8192);

  // A DESCRIPTION standing as its own comma-separated item is the table's. The same clause right
  // after a column's type is that column's, and then the table's FDescriptionSet stays false.
  TDataQuery& t = Parse("CREATE TABLE t (a INTEGER, DESCRIPTION 'x')");
  EXPECT_EQ(t.FCreateFields.size(), 1u);
  EXPECT_TRUE(t.FDescriptionSet);
  EXPECT_FALSE(t.FCreateFields[0]->FDescriptionSet);
  TDataQuery& c = Parse("CREATE TABLE t (a INTEGER DESCRIPTION 'x')");
  EXPECT_FALSE(c.FDescriptionSet);
  EXPECT_EQ(c.FCreateFields[0]->FDescription, "x");
}

TEST_F(ParseTreeTest, ColumnKeysValuesAndTextIndex) {
  TDataQuery& q = Parse(
      "CREATE TABLE IF NOT EXISTS t (a INTEGER PRIMARY KEY, b INTEGER UNIQUE DEFAULT -5 MAX 'it''s' "
      "CHARCASE UPPER COMPRESS 6, TEXT INDEX () STOP WORDS 'a ' || 'the  of' SPACE CHARS '-' USER MINOR VERSION 3 "
      "USER MAJOR VERSION 2 LAST AUTOINC 40)");
  EXPECT_TRUE(q.FOnlyIfNotExists);
  ASSERT_EQ(q.FCreateIndexes.size(), 2u);
  // The column-level PRIMARY KEY gives the first index, with no name. UNIQUE on b gives a unique
  // index named after the column.
  EXPECT_EQ(q.FCreateIndexes[0]->FIndexName, "");
  EXPECT_FALSE(q.FCreateIndexes[0]->FUnique);
  EXPECT_EQ(q.FCreateIndexes[1]->FIndexName, "b");
  EXPECT_TRUE(q.FCreateIndexes[1]->FUnique);
  EXPECT_EQ(q.FCreateFields[0]->FExpressionLiteral, "a");
  EXPECT_EQ(q.FCreateIndexes[0]->FFieldsList[0]->FExpressionLiteral, "a");
  // The index field's tokens keep the position of "a" in the column definition. It is at column
  // 31, after the 30 characters "CREATE TABLE IF NOT EXISTS t (".
  EXPECT_EQ(q.FCreateIndexes[0]->FFieldsList[0]->FExpressionTokens->GetColumn(), 31);
  const TCreateField& b = *q.FCreateFields[1];
  EXPECT_EQ(b.FDefaultValue, "-5");
  // A doubled quote inside a quoted string stands for one quote.
  EXPECT_EQ(b.FMaximumValue, "it's");
  EXPECT_EQ(b.FCharCase, 2);
  EXPECT_EQ(b.FCompression, 6);
  ASSERT_NE(q.FCreateTextIndex, nullptr);
  // An empty list still creates the text index; only its field list is empty.
  EXPECT_TRUE(q.FCreateTextIndex->FFieldsList.empty());
  // The two strings joined by || are split at spaces into words. The trailing space of 'a ' and
  // the double space of 'the  of' produce no empty words, so exactly three remain.
  ASSERT_EQ(q.FStopWords->GetCount(), 3);
  EXPECT_EQ((*q.FStopWords)[0], "a");
  EXPECT_EQ((*q.FStopWords)[1], "the");
  EXPECT_EQ((*q.FStopWords)[2], "of");
  // SPACE CHARS sets one bit per listed character; with only '-' listed, exactly one bit is set.
  EXPECT_TRUE(q.FSpaceChars.test('-'));
  EXPECT_EQ(q.FSpaceChars.count(), 1u);
  EXPECT_EQ(q.FUserMinorVersion, 3);
  EXPECT_EQ(q.FUserMajorVersion, 2);
  EXPECT_EQ(q.FLastAutoInc, 40);
  EXPECT_TRUE(q.FStructureAltered);
}

TEST_F(ParseTreeTest, IndexStatements) {
  // COMPRESS DUPBYTE is stored as compression level 1. NOCASE and UNIQUE may both precede INDEX.
  TDataQuery& q = Parse("CREATE UNIQUE NOCASE INDEX i ON t (a DESC, b) COMPRESS DUPBYTE NOKEYSTATS");
  ASSERT_EQ(q.FCreateIndexes.size(), 1u);
  const TCreateIndex& i = *q.FCreateIndexes[0];
  EXPECT_TRUE(i.FUnique && i.FCaseInsensitive);
  EXPECT_EQ(i.FIndexName, "i");
  EXPECT_EQ(q.FResultTableName, "t");
  ASSERT_EQ(i.FFieldsList.size(), 2u);
  EXPECT_TRUE(i.FFieldsList[0]->FDescending);
  // The literal of an index field includes its DESC, while the direction is also kept apart in
  // FDescending.
  EXPECT_EQ(i.FFieldsList[0]->FExpressionLiteral, "a DESC");
  EXPECT_FALSE(i.FFieldsList[1]->FDescending);
  EXPECT_EQ(i.FCompressionLevel, 1);
  EXPECT_TRUE(i.FNoKeyStats);

  // The text after the dot is the index name, and PRIMARY is accepted there as a plain name.
  EXPECT_EQ(Parse("DROP INDEX t.i").FResultIndexName, "i");
  EXPECT_EQ(Parse("DROP INDEX t.PRIMARY").FResultIndexName, "PRIMARY");
  // With no dot the name is only the table's, and the index name stays empty.
  TDataQuery& bare = Parse("DROP INDEX IF EXISTS t");
  EXPECT_EQ(bare.FResultIndexName, "");
  EXPECT_TRUE(bare.FOnlyIfExists);
  EXPECT_EQ(bare.FResultTableName, "t");
}

TEST_F(ParseTreeTest, AlterTableItems) {
  // REDEFINE takes the old name, an optional new name and an optional type, in that order.
  TDataQuery& r = Parse("ALTER TABLE t REDEFINE a b VARCHAR(30)");
  ASSERT_EQ(r.FCreateFields.size(), 1u);
  EXPECT_TRUE(r.FCreateFields[0]->FRedefineField);
  EXPECT_EQ(r.FCreateFields[0]->FFieldName, "a");
  EXPECT_EQ(r.FCreateFields[0]->FNewFieldName, "b");
  EXPECT_EQ(r.FCreateFields[0]->FDataType, ftString);
  EXPECT_EQ(r.FCreateFields[0]->FLength, 30);

  // With neither a new name nor a type, FNewFieldName is empty and FDataType is 0; only the
  // description changes.
  TDataQuery& d = Parse("ALTER TABLE t REDEFINE a DESCRIPTION 'x'");
  EXPECT_EQ(d.FCreateFields[0]->FNewFieldName, "");
  EXPECT_EQ(d.FCreateFields[0]->FDataType, 0);
  EXPECT_EQ(d.FCreateFields[0]->FDescription, "x");

  // Each key item in the comma list becomes its own index entry, in written order, flagged as a
  // drop or an add.
  TDataQuery& k = Parse("ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (b)");
  ASSERT_EQ(k.FCreateIndexes.size(), 2u);
  EXPECT_TRUE(k.FCreateIndexes[0]->FDropIndex);
  EXPECT_TRUE(k.FCreateIndexes[1]->FAddIndex);
  EXPECT_EQ(k.FCreateIndexes[1]->FFieldsList[0]->FFieldName, "b");

  // Each IF EXISTS or IF NOT EXISTS lands on its own level: the table for ALTER, the field for ADD
  // COLUMN and DROP COLUMN. AT 1 sets both the position and FAtPosSet.
  TDataQuery& a = Parse("ALTER TABLE IF EXISTS t ADD COLUMN IF NOT EXISTS c INTEGER AT 1, DROP COLUMN IF EXISTS d, "
                        "DESCRIPTION 'new' NOBACKUP");
  EXPECT_TRUE(a.FOnlyIfExists);
  ASSERT_EQ(a.FCreateFields.size(), 2u);
  EXPECT_TRUE(a.FCreateFields[0]->FAddField && a.FCreateFields[0]->FOnlyIfNotExists);
  EXPECT_TRUE(a.FCreateFields[0]->FAtPosSet);
  EXPECT_EQ(a.FCreateFields[0]->FAtPos, 1);
  EXPECT_TRUE(a.FCreateFields[1]->FDropField && a.FCreateFields[1]->FOnlyIfExists);
  EXPECT_EQ(a.FDescription, "new");
  EXPECT_TRUE(a.FNoBackups);
}

TEST_F(ParseTreeTest, MaintenanceAndTransactionOptions) {
  // The bracketed file name keeps its backslash as written. The COLUMNS list keeps its written
  // order, b before a. DELIMITER and DECIMAL take single characters.
  TDataQuery& e = Parse("EXPORT TABLE t EXCLUSIVE TO [c:\\x.txt] DELIMITER ';' WITH HEADERS COLUMNS (b, a) "
                        "DATE 'dd/mm/yyyy' TIME 'hh:mm' DECIMAL ','");
  EXPECT_TRUE(e.FResultExclusive);
  EXPECT_EQ(e.FResultFile, "c:\\x.txt");
  EXPECT_EQ(e.FDelimiter, ';');
  EXPECT_TRUE(e.FHeaders);
  ASSERT_NE(e.FFields, nullptr);
  EXPECT_EQ(e.FFields->GetCount(), 2);
  EXPECT_EQ((*e.FFields)[0], "b");
  EXPECT_EQ(e.FDateFormat, "dd/mm/yyyy");
  EXPECT_EQ(e.FTimeFormat, "hh:mm");
  EXPECT_EQ(e.FDecSeparator, ',');

  // With no options, IMPORT gets the defaults checked below. The double-quoted file name keeps its
  // inner space.
  TDataQuery& i = Parse("IMPORT TABLE t FROM \"/tmp/in file.txt\"");
  EXPECT_EQ(i.FResultFile, "/tmp/in file.txt");
  EXPECT_EQ(i.FDelimiter, ',');
  EXPECT_EQ(i.FDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(i.FTimeFormat, "hh:mm:ss.zzz ampm");
  EXPECT_EQ(i.FDecSeparator, '.');

  // The index named after ON is stored in FResultIndexName.
  TDataQuery& o = Parse("OPTIMIZE TABLE IF EXISTS t ON ByName NOBACKUP");
  EXPECT_EQ(o.FResultIndexName, "ByName");
  EXPECT_TRUE(o.FNoBackups && o.FOnlyIfExists);
  EXPECT_TRUE(Parse("REPAIR TABLE t FORCEINDEXREBUILD").FForceIndexRebuild);
  // A backslash between directory and table in an unquoted name is turned into a slash.
  TDataQuery& rn = Parse("RENAME TABLE db\\t TO u");
  EXPECT_EQ(rn.FResultTableName, "db/t");
  EXPECT_EQ(rn.FNewResultTableName, "u");

  // The WITH list gets the same backslash-to-slash change as a single table name.
  TDataQuery& s = Parse("START TRANSACTION WITH a, db\\b");
  ASSERT_NE(s.FTransactionTables, nullptr);
  ASSERT_EQ(s.FTransactionTables->GetCount(), 2);
  EXPECT_EQ((*s.FTransactionTables)[1], "db/b");
  // FLUSH is off unless written.
  EXPECT_TRUE(Parse("COMMIT WORK FLUSH").FCommitFlush);
  EXPECT_FALSE(Parse("COMMIT").FCommitFlush);
}

TEST_F(ParseTreeTest, SelectColumnsAndNames) {
  // FSelectAllColumns is set only when * is the whole column list. Neither * next to other columns
  // nor COUNT(*) sets it.
  EXPECT_TRUE(Parse("SELECT * FROM t").FSelectAllColumns);
  EXPECT_FALSE(Parse("SELECT *, a FROM t").FSelectAllColumns);
  EXPECT_FALSE(Parse("SELECT COUNT(*) FROM t").FSelectAllColumns);

  // An alias without AS names the column and clears FAutoResultName. A plain column takes its own
  // name with FAutoResultName set.
  TDataQuery& q = Parse("SELECT DISTINCT a b, t.c AS d, e FROM t x");
  EXPECT_TRUE(q.FDistinctResult);
  EXPECT_EQ(q.FResultFields[0]->FResultName, "b");
  EXPECT_FALSE(q.FResultFields[0]->FAutoResultName);
  EXPECT_EQ(q.FResultFields[1]->FAliasName, "t");
  EXPECT_EQ(q.FResultFields[1]->FFieldName, "c");
  EXPECT_EQ(q.FResultFields[1]->FResultName, "d");
  EXPECT_EQ(q.FResultFields[2]->FResultName, "e");
  EXPECT_TRUE(q.FResultFields[2]->FAutoResultName);
  EXPECT_EQ(q.FSourceTables[0]->FAliasName, "x");

  // An aggregate inside an expression gets a hidden result field. Here SUM of a is linked back to
  // the SUM token, which is the left operand of "+ 1". LIST without a separator gets ",". COUNT(*)
  // gets no result name.
  TDataQuery& s = Parse("SELECT SUM(a) + 1 AS total, COUNT(*), LIST(n, '; '), LIST(n), AVG(a * 2) FROM t");
  const TResultField& total = *s.FResultFields[0];
  EXPECT_TRUE(total.FIsExpression && total.FIsAggregateExpression);
  EXPECT_TRUE(s.FHasAggregateCalcs);
  ASSERT_EQ(s.FHiddenResultFields.size(), 1u);
  const TResultField& hidden = *s.FHiddenResultFields[0];
  EXPECT_TRUE(hidden.FIsHidden);
  EXPECT_EQ(hidden.FCalculationType, rcSum);
  EXPECT_EQ(hidden.FFieldName, "a");
  EXPECT_EQ(hidden.FSourceAggregate, total.FExpressionTokens->GetLeftExpToken());
  EXPECT_EQ(total.FResultName, "total");
  EXPECT_EQ(s.FResultFields[1]->FCalculationType, rcCount);
  EXPECT_EQ(s.FResultFields[1]->FFieldName, "*");
  EXPECT_EQ(s.FResultFields[1]->FResultName, "");
  EXPECT_EQ(s.FResultFields[2]->FListSeparator, "; ");
  EXPECT_EQ(s.FResultFields[3]->FListSeparator, ",");
  EXPECT_EQ(s.FResultFields[4]->FCalculationType, rcAvg);
  EXPECT_TRUE(s.FResultFields[4]->FIsExpression);
  EXPECT_TRUE(s.FHasAvgs);
  EXPECT_EQ(s.FResultFields[0]->FExpressionLiteral, "SUM(a) + 1");

  EXPECT_TRUE(Parse("SELECT @@IDENTITY").FIdentityOnly);
  // The INTO target gets the same backslash-to-slash change. A SELECT INTO does not ask for a live
  // result.
  TDataQuery& into = Parse("SELECT a INTO Memory\\x FROM t");
  EXPECT_EQ(into.FResultTableName, "Memory/x");
  EXPECT_FALSE(into.FWantLiveResult);
}

TEST_F(ParseTreeTest, SourcesJoinsAndTableNames) {
  // Four sources result: t and u inside the parentheses, v with correlation name w, and db\z. The
  // first join targets u, the second source. z is the fourth in output order, counted from 1. Its
  // name starts at column 73, right after the ", " that follows "t.a".
  TDataQuery& q = Parse("SELECT a FROM (t JOIN u ON t.a = u.a) LEFT OUTER JOIN v w ON w.a = t.a, db\\z EXCLUSIVE");
  ASSERT_EQ(q.FSourceTables.size(), 4u);
  EXPECT_TRUE(q.FJoinedResult);
  ASSERT_EQ(q.FJoinExpressions.size(), 2u);
  EXPECT_EQ(q.FJoinExpressions[0]->FJoinType, jtInner);
  EXPECT_EQ(q.FJoinExpressions[0]->FTargetTable, q.FSourceTables[1].get());
  EXPECT_EQ(q.FJoinExpressions[1]->FJoinType, jtLeftOuter);
  EXPECT_EQ(q.FSourceTables[2]->FAliasName, "w");
  const TSourceTable& z = *q.FSourceTables[3];
  EXPECT_EQ(z.FTableName, "z");
  EXPECT_EQ(z.FDirectoryName, "db");
  EXPECT_TRUE(z.FExclusive);
  EXPECT_EQ(z.FOutputOrder, 4);
  EXPECT_EQ(z.FColumn, 73);
  // A table named without a directory gets the fixture's directory.
  EXPECT_EQ(q.FSourceTables[0]->FDirectoryName, Directory->GetDirectory());

  TDataQuery& r = Parse("SELECT a FROM t RIGHT JOIN u ON t.a = u.a");
  EXPECT_EQ(r.FJoinExpressions[0]->FJoinType, jtRightOuter);
  // FULL alone, right after a table, is that table's correlation name.
  EXPECT_EQ(Parse("SELECT a FROM t FULL").FSourceTables[0]->FAliasName, "FULL");
  // The bracketed part is the table's file name. Its ".dat" is dropped, leaving the table name t,
  // which the next line checks.
  EXPECT_EQ(Parse("SELECT a FROM Memory\\[t.dat]").FSourceTables[0]->FDirectoryName, "Memory");
  EXPECT_EQ(FStatement->GetDataQuery()->FSourceTables[0]->FTableName, "t");
  // JOINOPTIMIZECOSTS after a table is read as the clause, not as a correlation name, so the alias
  // stays the table name.
  TDataQuery& j = Parse("SELECT a FROM t JOINOPTIMIZECOSTS");
  EXPECT_TRUE(j.FJoinOptimizeCosts);
  EXPECT_EQ(j.FSourceTables[0]->FAliasName, "t");
}

TEST_F(ParseTreeTest, WhereGroupOrderAndMerges) {
  // The ? counts as one constant parameter. A number in GROUP BY or ORDER BY is a column number.
  // NOCASE after the order list applies to the whole ordering.
  TDataQuery& q = Parse("SELECT a, SUM(b) FROM t WHERE a > ? GROUP BY a, 2 HAVING SUM(b) > 1 ORDER BY t.a DESC, 2 NOCASE "
                        "TOP 5 NOJOINOPTIMIZE");
  EXPECT_TRUE(q.FHasWhereExpression);
  ASSERT_NE(q.FWhereExpressionTokens, nullptr);
  EXPECT_EQ(FStatement->GetConstantParameters().size(), 1u);
  EXPECT_TRUE(q.FGroupedResult);
  ASSERT_EQ(q.FGroupByFields.size(), 2u);
  EXPECT_EQ(q.FGroupByFields[1]->FFieldNum, 2);
  EXPECT_TRUE(q.FHavingResult && q.FHasHavingExpression);
  ASSERT_EQ(q.FOrderByFields.size(), 2u);
  EXPECT_EQ(q.FOrderByFields[0]->FAliasName, "t");
  EXPECT_TRUE(q.FOrderByFields[0]->FDescending);
  EXPECT_EQ(q.FOrderByFields[0]->FExpressionLiteral, "t.a DESC");
  EXPECT_EQ(q.FOrderByFields[1]->FFieldNum, 2);
  EXPECT_TRUE(q.FOrderByCaseInsensitive);
  EXPECT_EQ(q.FTopRows, 5);
  EXPECT_TRUE(q.FNoJoinOptimizations);

  // The trailing ORDER BY belongs to the whole merged query, not to the first merge, which stays
  // unordered.
  TDataQuery& m = Parse("SELECT a FROM t UNION SELECT a FROM u INTERSECT ALL (SELECT a FROM v) ORDER BY 1");
  ASSERT_EQ(m.FMergeQueries.size(), 2u);
  EXPECT_EQ(m.FMergeQueries[0]->FMergeType, mtUnion);
  EXPECT_EQ(m.FMergeQueries[1]->FMergeType, mtIntersectAll);
  EXPECT_TRUE(m.FMergeQueries[1]->FUsingParentheses);
  EXPECT_FALSE(m.FMergeQueries[0]->FOrderedResult);
  EXPECT_TRUE(m.FOrderedResult);
  EXPECT_EQ(m.FOrderByFields[0]->FFieldNum, 1);

  // An IN sub-select is ordered by its first column unless it says otherwise.
  TDataQuery& s = Parse("SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE c = ?) AND d = ?");
  ASSERT_EQ(s.FSubQueries.size(), 1u);
  const TDataQuery& sub = *s.FSubQueries[0];
  EXPECT_EQ(sub.FSubSelectType, TSubSelectType::stSubSelect);
  EXPECT_EQ(sub.FParentQuery, &s);
  EXPECT_TRUE(sub.FOrderedResult && sub.FAutoOrderedResult);
  EXPECT_EQ(sub.FOrderByFields[0]->FFieldNum, 1);
  EXPECT_EQ(sub.FStatementText, "SELECT b FROM u WHERE c = ?");
  EXPECT_EQ(s.FStatementText, "SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE c = ?) AND d = ?");
  EXPECT_EQ(FStatement->GetConstantParameters().size(), 2u);
  // An explicit ORDER BY in the sub-select means it is not ordered automatically.
  EXPECT_FALSE(Parse("SELECT a FROM t WHERE a IN (SELECT b FROM u ORDER BY b)").FSubQueries[0]->FAutoOrderedResult);
}

TEST_F(ParseTreeTest, DataChangeStatements) {
  // Without a column list, one update field named * stands for all columns, and each VALUES item
  // is kept.
  TDataQuery& v = Parse("INSERT INTO t VALUES (1, ?)");
  ASSERT_EQ(v.FUpdateFields.size(), 1u);
  EXPECT_EQ(v.FUpdateFields[0]->FFieldName, "*");
  EXPECT_EQ(v.FUpdateValues.size(), 2u);
  EXPECT_EQ(FStatement->GetConstantParameters().size(), 1u);
  EXPECT_TRUE(v.FWantLiveResult);

  TDataQuery& p = Parse("INSERT INTO t (SELECT * FROM u)");
  ASSERT_EQ(p.FSubQueries.size(), 1u);
  EXPECT_EQ(p.FSubQueries[0]->FSubSelectType, TSubSelectType::stInsertSelect);
  EXPECT_TRUE(p.FSubQueries[0]->FUsingParentheses);
  EXPECT_EQ(p.FUpdateFields[0]->FFieldName, "*");

  // A correlation name may follow the INSERT target. COMMIT INTERVAL sets the interval,
  // FCommitIntervalSet and, with FLUSH, FCommitFlush.
  TDataQuery& c = Parse("INSERT INTO t x (a, b) SELECT * FROM u COMMIT INTERVAL 100 FLUSH");
  EXPECT_EQ(c.FSourceTables[0]->FAliasName, "x");
  EXPECT_EQ(c.FUpdateFields.size(), 2u);
  EXPECT_EQ(c.FSubQueries[0]->FSourceTables[0]->FAliasName, "u");
  EXPECT_EQ(c.FCommitInterval, 100);
  EXPECT_TRUE(c.FCommitIntervalSet && c.FCommitFlush);

  // The UPDATE target joined in FROM appears as a source. An update field written as t.c keeps t
  // as its alias.
  TDataQuery& u = Parse("UPDATE t SET a = b + 1, t.c = ? FROM t JOIN u ON t.a = u.a WHERE u.b = 2 COMMIT FLUSH");
  ASSERT_EQ(u.FUpdateFields.size(), 2u);
  EXPECT_EQ(u.FUpdateFields[1]->FAliasName, "t");
  EXPECT_EQ(u.FUpdateValues[0]->FExpressionLiteral, "b + 1");
  ASSERT_EQ(u.FSourceTables.size(), 2u);
  EXPECT_EQ(u.FSourceTables[1]->FOutputOrder, 2);
  EXPECT_TRUE(u.FJoinedResult && u.FCommitFlush);

  TDataQuery& d = Parse("DELETE FROM t, u WHERE t.a = u.a JOINOPTIMIZECOSTS");
  EXPECT_EQ(d.FSourceTables.size(), 2u);
  EXPECT_TRUE(d.FJoinedResult && d.FJoinOptimizeCosts);
}

}  // namespace
}  // namespace sqltest
