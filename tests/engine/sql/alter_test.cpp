// The new structure ALTER TABLE prepares, and the limits on fields and indexes that CREATE TABLE,
// CREATE INDEX and ALTER TABLE count first.
#include "tests/engine/sql/sql_fixture.h"

namespace sqltest {
namespace {

// Every test starts from table t with a (field number 1) and b (field number 2, length 10,
// description 'bee'), a primary key on a, and the secondary index ByB on b. S is one statement
// that the test prepares again and again, and the destructor frees it however the test ends.
class AlterTest : public SqlTest {
 protected:
  void SetUp() override {
    Run("CREATE TABLE t (a INTEGER, b VARCHAR(10) DESCRIPTION 'bee', PRIMARY KEY (a) DESCRIPTION 'old')");
    Run("CREATE INDEX ByB ON t (b)");
    S = Statement();
  }
  ~AlterTest() override {
    if (S != nullptr) TQueryStatement::Free(S);
  }
  // The prepared field names in their new order, with the field numbers.
  std::vector<std::pair<std::string, uint16_t>> Fields(const std::string& sql) {
    // Only prepares, never executes, so t on disk keeps its two fields. Each call replaces what S
    // held before, so later checks on S->GetDataQuery() describe the sql last passed here. The
    // list is in the new position order, and its length must agree with FFieldCount.
    S->PrepareStatement(sql);
    std::vector<std::pair<std::string, uint16_t>> fields;
    for (const TFieldDefinition& f : S->GetDataQuery()->FFieldDefinitions) fields.emplace_back(f.FieldName, f.FieldNum);
    EXPECT_EQ(S->GetDataQuery()->FFieldCount, fields.size());
    return fields;
  }
  using TFields = std::vector<std::pair<std::string, uint16_t>>;
  TQueryStatement* S = nullptr;
};

TEST_F(AlterTest, AddedColumnsTakePositionsAndNewNumbers) {
  // Position and number are separate: c goes first but takes number 3, one past the highest number
  // t has. An AT past the end (99) simply appends.
  EXPECT_EQ(Fields("ALTER TABLE t ADD c INTEGER AT 1"), (TFields{{"c", 3}, {"a", 1}, {"b", 2}}));
  EXPECT_TRUE(S->GetDataQuery()->FStructureAltered);
  EXPECT_EQ(Fields("ALTER TABLE t ADD c INTEGER AT 99"), (TFields{{"a", 1}, {"b", 2}, {"c", 3}}));
  // Items apply in statement order, so c is numbered 3 and d is numbered 4. FFieldDefinitions[3]
  // is d, the last position.
  EXPECT_EQ(Fields("ALTER TABLE t ADD c INTEGER AT 2, ADD d VARCHAR(5)"),
            (TFields{{"a", 1}, {"c", 3}, {"b", 2}, {"d", 4}}));
  const TFieldDefinition& d = S->GetDataQuery()->FFieldDefinitions[3];
  EXPECT_EQ(d.DataType, ftString);
  EXPECT_EQ(d.Length, 5);
  // A dropped column's number is not given out again in the same statement.
  EXPECT_EQ(Fields("ALTER TABLE t DROP b, ADD b INTEGER"), (TFields{{"a", 1}, {"b", 3}}));

  // Column is a 1-based character position in the sql: "ALTER TABLE t ADD " is 18 characters, so
  // 19 is the column name. That is where both the AT 0 error and the duplicate-name error point.
  TRaised r = PrepareError("ALTER TABLE t ADD c INTEGER AT 0");
  EXPECT_EQ(r.Message, "AT column position must be greater than or equal to 1 in ALTER TABLE SQL statement");
  EXPECT_EQ(r.Column, 19);
  // Names match without regard to case, so A collides with a.
  r = PrepareError("ALTER TABLE t ADD A INTEGER");
  EXPECT_EQ(r.Message, "Duplicate A column not allowed in ALTER TABLE SQL statement");
  EXPECT_EQ(r.Column, 19);
  // IF NOT EXISTS on a column that is already there turns the item into nothing, and
  // FStructureAltered stays false.
  EXPECT_EQ(Fields("ALTER TABLE t ADD IF NOT EXISTS a INTEGER"), (TFields{{"a", 1}, {"b", 2}}));
  EXPECT_FALSE(S->GetDataQuery()->FStructureAltered);
}

TEST_F(AlterTest, RedefinedAndDroppedColumns) {
  // Moving b first keeps its number 2. Moving a to the position it already holds leaves
  // FStructureAltered false, so the flag follows a real change, not the mere presence of an item.
  EXPECT_EQ(Fields("ALTER TABLE t REDEFINE b AT 1"), (TFields{{"b", 2}, {"a", 1}}));
  EXPECT_TRUE(S->GetDataQuery()->FStructureAltered);
  EXPECT_EQ(Fields("ALTER TABLE t REDEFINE a AT 1"), (TFields{{"a", 1}, {"b", 2}}));
  EXPECT_FALSE(S->GetDataQuery()->FStructureAltered);

  // The rename keeps number 2 and the description 'bee', which is not restated. Length and NOT
  // NULL come from the new definition.
  EXPECT_EQ(Fields("ALTER TABLE t REDEFINE b c VARCHAR(30) NOT NULL"), (TFields{{"a", 1}, {"c", 2}}));
  const TFieldDefinition& c = S->GetDataQuery()->FFieldDefinitions[1];
  EXPECT_EQ(c.Length, 30);
  EXPECT_TRUE(c.Required);
  EXPECT_EQ(c.Description, "bee");

  // A REDEFINE that gives only a description keeps the old length of 10.
  EXPECT_EQ(Fields("ALTER TABLE t REDEFINE b DESCRIPTION 'x'"), (TFields{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(S->GetDataQuery()->FFieldDefinitions[1].Description, "x");
  EXPECT_EQ(S->GetDataQuery()->FFieldDefinitions[1].Length, 10);

  EXPECT_EQ(Fields("ALTER TABLE t DROP COLUMN a"), (TFields{{"b", 2}}));
  // IF EXISTS makes both items on missing columns do nothing. Without it, the same names fail at
  // prepare.
  EXPECT_EQ(Fields("ALTER TABLE t DROP IF EXISTS z, REDEFINE IF EXISTS y INTEGER"), (TFields{{"a", 1}, {"b", 2}}));
  EXPECT_FALSE(S->GetDataQuery()->FStructureAltered);
  for (const char* sql : {"ALTER TABLE t DROP z", "ALTER TABLE t REDEFINE z INTEGER"}) {
    TRaised r = PrepareError(sql);
    EXPECT_EQ(r.Message, "Expected column name but instead found z in ALTER TABLE SQL statement") << sql;
  }
}

TEST_F(AlterTest, PrimaryKeyItems) {
  // Column 19 points at PRIMARY: a second primary key cannot be added while t has one.
  TRaised r = PrepareError("ALTER TABLE t ADD PRIMARY KEY (b)");
  EXPECT_EQ(r.Message, "Cannot REDEFINE an existing primary index using the ADD keyword in ALTER TABLE SQL statement");
  EXPECT_EQ(r.Column, 19);

  // Dropped and added in one statement: slot 0 is the primary index, keyed on b (2) and then
  // RecordID by its constant number. The DESC on b shows as KeyDescending.
  S->PrepareStatement("ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (b DESC, RecordID)");
  const TDataQuery& q = *S->GetDataQuery();
  EXPECT_EQ(q.FIndexDefinitions[0].KeyFieldCount, 2);
  EXPECT_EQ(q.FIndexDefinitions[0].KeyFields[0], 2);
  EXPECT_EQ(q.FIndexDefinitions[0].KeyFields[1], kRecordIDFieldNum);
  EXPECT_TRUE(q.FIndexDefinitions[0].KeyDescending);
  // The secondary index is kept as the table has it.
  EXPECT_EQ(q.FIndexCount, 1);
  // FIndexCount counts only secondary indexes: it is 1 while slot 0 holds the primary and slot 1
  // holds ByB.
  EXPECT_EQ(q.FIndexDefinitions[1].IndexName, "ByB");

  // A bare DROP PRIMARY KEY falls back to a one-field key on RecordID.
  S->PrepareStatement("ALTER TABLE t REDEFINE PRIMARY KEY (b)");
  EXPECT_EQ(S->GetDataQuery()->FIndexDefinitions[0].KeyFields[0], 2);
  S->PrepareStatement("ALTER TABLE t DROP PRIMARY KEY");
  EXPECT_EQ(S->GetDataQuery()->FIndexDefinitions[0].KeyFields[0], kRecordIDFieldNum);
  EXPECT_EQ(S->GetDataQuery()->FIndexDefinitions[0].KeyFieldCount, 1);

  // Keyed on a column added by the same statement.
  S->PrepareStatement("ALTER TABLE t ADD c INTEGER, DROP PRIMARY KEY, ADD PRIMARY KEY (c)");
  // The key uses number 3, the number c received earlier in the same statement.
  EXPECT_EQ(S->GetDataQuery()->FIndexDefinitions[0].KeyFields[0], 3);
}

TEST_F(AlterTest, TableOptionsAndWhatChangesNothing) {
  // A table option alone is no structural change. The description and index page size come back as
  // t has them, and executing succeeds without work.
  S->PrepareStatement("ALTER TABLE t NOBACKUP");
  const TDataQuery& q = *S->GetDataQuery();
  EXPECT_FALSE(q.FStructureAltered);
  EXPECT_EQ(q.FDescription, "old");
  EXPECT_EQ(q.FIndexPageSize, 4096);
  Execute(*S);  // nothing to do, and nothing refused

  // A new table description does count as altered. After Execute, a fresh cursor reads 'new' from
  // the table itself.
  S->PrepareStatement("ALTER TABLE t DESCRIPTION 'new'");
  EXPECT_TRUE(S->GetDataQuery()->FStructureAltered);
  Execute(*S);
  TDataCursor* c = TDataCursor::Create(Directory);
  c->SetTableName("t");
  EXPECT_EQ(c->GetDescription(), "new");
  TDataCursor::Free(c);
  // The text index is kept at the fixed slot kTextIndexPos, not after the secondary indexes.
  S->PrepareStatement("ALTER TABLE t TEXT INDEX (b)");
  EXPECT_TRUE(S->GetDataQuery()->FStructureAltered);
  EXPECT_EQ(S->GetDataQuery()->FIndexDefinitions[kTextIndexPos].KeyFields[0], 2);
  // A missing table with IF EXISTS executes as nothing. Two fields remain, because only the
  // NOBACKUP and DESCRIPTION statements above were executed.
  S->PrepareStatement("ALTER TABLE IF EXISTS none ADD c INTEGER");
  Execute(*S);
  EXPECT_EQ(Reopen("t").Fields.size(), 2u);
}

// Builds a column list such as Columns(2, "INTEGER") = "c1 INTEGER, c2 INTEGER".
std::string Columns(int count, const char* type) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += (i > 1 ? ", c" : "c") + std::to_string(i) + " " + type;
  return text;
}

// Same names without a type: ColumnNames(3) = "c1, c2, c3".
std::string ColumnNames(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += (i > 1 ? ", c" : "c") + std::to_string(i);
  return text;
}

TEST_F(AlterTest, FieldAndIndexLimitsAreCountedFirst) {
  // 1025 fields are refused already at prepare with 9492, while 1024 can be created.
  TRaised r = PrepareError("CREATE TABLE wide (" + Columns(1025, "INTEGER") + ")");
  EXPECT_EQ(r.Code, 9492);
  EXPECT_EQ(r.Text, "TRELSA Engine Error # 9492 Maximum or minimum limits on number of fields exceeded in the table 'wide'");

  Run("CREATE TABLE full1024 (" + Columns(1024, "SMALLINT") + ")");
  EXPECT_EQ(Reopen("full1024").Fields.size(), 1024u);
  // ALTER counts the resulting structure: 1024 + 1 is refused, but dropping one first stays at
  // 1024 and passes (Code 0 means no error was raised).
  EXPECT_EQ(PrepareError("ALTER TABLE full1024 ADD x INTEGER").Code, 9492);
  EXPECT_EQ(PrepareError("ALTER TABLE full1024 DROP c1, ADD x INTEGER").Code, 0);

  // 30 secondary indexes fit; a 31st would land on the full-text position.
  EXPECT_EQ(PrepareError("CREATE TABLE keys (" + Columns(31, "INTEGER UNIQUE") + ")").Code, 0);
  // Since column keys take the primary slot first, 31 UNIQUE columns make one primary and 30
  // secondary indexes. 32 columns make 31 secondary indexes, which is refused with 9487.
  r = PrepareError("CREATE TABLE keys (" + Columns(32, "INTEGER UNIQUE") + ")");
  EXPECT_EQ(r.Code, 9487);
  EXPECT_EQ(r.Text,
            "TRELSA Engine Error # 9487 Maximum or minimum limits on the index page size, the number of indexes, or the "
            "number of fields in an index exceeded in the table 'keys'");

  // An index may hold 128 fields. 129 is refused the same way for CREATE INDEX, for a text index
  // inside CREATE TABLE, and for a primary key set by ALTER, although the 129-field table itself
  // is fine.
  Run("CREATE TABLE cols (" + Columns(129, "SMALLINT") + ")");
  EXPECT_EQ(PrepareError("CREATE INDEX i ON cols (" + ColumnNames(128) + ")").Code, 0);
  EXPECT_EQ(PrepareError("CREATE INDEX i ON cols (" + ColumnNames(129) + ")").Code, 9487);
  EXPECT_EQ(PrepareError("CREATE TABLE text (" + Columns(129, "VARCHAR(5)") + ", TEXT INDEX (" + ColumnNames(129) +
                         "))")
                .Code,
            9487);
  EXPECT_EQ(PrepareError("ALTER TABLE cols DROP PRIMARY KEY, ADD PRIMARY KEY (" + ColumnNames(129) + ")").Code, 9487);
}

}  // namespace
}  // namespace sqltest
