// The live query of the encounter converter: charges of "MWTRN.ADT" up to type H in grouping
// order, and the refusal of every other statement.
#include <gtest/gtest.h>

#include "platform/ads/ads.h"
#include "tests/support/adt_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace testsupport;

// Seven logical columns, used both in the table layout and, in the same order, at the end of the
// converter's ORDER BY.
const char* const kFlags[] = {"Insurance 1 Responsible", "Insurance 2 Responsible", "Insurance 3 Responsible",
                              "Guarantor Responsible",   "Billed to Insured 1",     "Billed to Insured 2",
                              "Billed to Insured 3"};

class AdsQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<AdtField> fields = {{"Entry Number", adtAutoInc, 4},     {"Chart Number", adtCharacter, 8},
                                    {"Case Number", adtInteger, 4},      {"Date From", adtDate, 4},
                                    {"Attending Provider", adtCharacter, 5}, {"Place of Service", adtCharacter, 2},
                                    {"Transaction Type", adtCharacter, 1}, {"Amount", adtMoney, 8, 4}};
    for (const char* flag : kFlags) fields.push_back({flag, adtLogical, 1});
    AdtWriter charges(fields);
    struct Charge {
      const char* Chart;
      int32_t Case;
      int Day;
      const char* Type;
      bool Insurance1;
      bool Deleted;
    };
    const std::vector<Charge> rows = {
        {"SMITH000", 10, 3, "A", true, false},  // entry 1
        {"ADAMS000", 2, 1, "B", true, false},   // 2
        {"SMITH000", 9, 3, "H", true, false},   // 3
        {"SMITH000", 10, 1, "I", true, false},  // 4: type above H
        {"SMITH000", 10, 1, "C", false, false}, // 5
        {"SMITH000", 10, 1, "C", true, false},  // 6
        {"ADAMS000", 2, 1, "P", true, false},   // 7: a payment
        {"SMITH000", 10, 1, "", true, false},   // 8: no type
        {"ADAMS000", 2, 1, "A", true, true},    // 9: deleted
        {"SMITH000", 10, 1, "C", false, false}, // 10: ties entry 5 on every column
    };
    // Entry numbers follow row order, matching the row comments, so Entries() can be read against
    // them.
    int32_t entry = 1;
    for (const Charge& c : rows) {
      AdtRow row = charges.NewRow();
      row.Int32("Entry Number", entry++).Text("Chart Number", c.Chart).Int32("Case Number", c.Case);
      row.Date("Date From", 2011, 3, c.Day).Text("Attending Provider", "DOC").Text("Place of Service", "11");
      // An empty type leaves the column unset instead of writing blanks.
      if (*c.Type) row.Text("Transaction Type", c.Type);
      row.Int64("Amount", 250000);
      // Every flag starts False, then only Insurance 1 varies, so it is the single flag column
      // that decides order.
      for (const char* flag : kFlags) row.Logical(flag, 'F');
      row.Logical("Insurance 1 Responsible", c.Insurance1 ? 'T' : 'F');
      if (c.Deleted) row.Delete();
      charges.Add(row);
    }
    // Written lowercase while every statement names "MWTRN.ADT", so table lookup must ignore case.
    charges.Write(dir.File("mwtrn.adt"));
    connection.SetConnectPath(dir.Path().string());
    query.SetAdsConnection(&connection);
  }

  // Five separate SQL lines make up one statement; the ORDER BY list runs over three lines with a
  // trailing comma between them.
  void AddConverterLines() {
    ads::TAdsSQL& sql = query.GetSQL();
    sql.Add("SELECT * FROM \"MWTRN.ADT\"");
    sql.Add("WHERE \"Transaction Type\" <= 'H'");
    sql.Add("ORDER BY \"Chart Number\", \"Case Number\", \"Date From\", \"Attending Provider\", \"Place of Service\",");
    sql.Add("\"Insurance 1 Responsible\", \"Insurance 2 Responsible\", \"Insurance 3 Responsible\",");
    sql.Add("\"Guarantor Responsible\", \"Billed to Insured 1\", \"Billed to Insured 2\", \"Billed to Insured 3\"");
  }

  // Walks the whole result from First to Eof, leaving the query at Eof.
  std::vector<int64_t> Entries() {
    std::vector<int64_t> out;
    for (query.First(); !query.GetEof(); query.Next()) out.push_back(query.FieldByName("Entry Number").AsInteger());
    return out;
  }

  TempDir dir;
  ads::TAdsConnection connection;
  ads::TAdsQuery query;
};

TEST_F(AdsQueryTest, ChargesUpToTypeHInGroupingOrder) {
  AddConverterLines();
  // The converter asks for a live result; opening must still succeed with it.
  query.SetRequestLive(true);
  query.Open();
  // ADAMS first; SMITH case 9 before case 10; within case 10 day 1 before day 3 and the False
  // flag before True; the tie of entries 5 and 10 keeps the table's order.
  EXPECT_EQ(Entries(), (std::vector<int64_t>{2, 3, 5, 10, 6, 1}));
  // Six of ten rows: entries 4 (I), 7 (P), 8 (no type) and 9 (deleted) stay out.
  EXPECT_EQ(query.GetRecordCount(), 6);
  // The last row in this order is entry 1, type A.
  query.Last();
  EXPECT_EQ(query.FieldByName("Amount").AsCurrency(), 250000);
  // Field names are looked up regardless of case.
  EXPECT_EQ(query.FieldByName("transaction type").AsString(), "A");
}

TEST_F(AdsQueryTest, WhereComparesTextAndNumbers) {
  // Lowercase keywords, an unquoted table name and a trailing semicolon are accepted; only the 'c'
  // literal makes the result empty.
  query.GetSQL().Add("select * from MWTRN.ADT where \"Case Number\" > 9 and \"Transaction Type\" = 'c';");
  query.Open();
  EXPECT_TRUE(query.IsEmpty());  // Character comparison keeps case
  query.Close();
  query.GetSQL().Clear();
  // Brackets quote names like double quotes do; with no ORDER BY, the rows come in table order: 5,
  // 6, 10 (entry 4 has type I).
  query.GetSQL().Add("SELECT * FROM [MWTRN.ADT] WHERE [Case Number] > 9 AND [Transaction Type] = 'C'");
  query.Open();
  EXPECT_EQ(Entries(), (std::vector<int64_t>{5, 6, 10}));
}

TEST_F(AdsQueryTest, OtherStatementsAreRefused) {
  // In turn: a column list, a DELETE, OR, DESC, an unknown column, a date comparison, a missing
  // table and two statements; each must throw and leave the query closed.
  const std::vector<std::string> statements = {
      "SELECT \"Chart Number\" FROM \"MWTRN.ADT\"",
      "DELETE FROM \"MWTRN.ADT\"",
      "SELECT * FROM \"MWTRN.ADT\" WHERE \"Case Number\" = 1 OR \"Case Number\" = 2",
      "SELECT * FROM \"MWTRN.ADT\" ORDER BY \"Chart Number\" DESC",
      "SELECT * FROM \"MWTRN.ADT\" ORDER BY \"No Such Column\"",
      "SELECT * FROM \"MWTRN.ADT\" WHERE \"Date From\" = '2011-03-01'",
      "SELECT * FROM \"MWXXX.ADT\"",
      "SELECT * FROM \"MWTRN.ADT\" SELECT * FROM \"MWTRN.ADT\"",
  };
  for (const std::string& statement : statements) {
    query.GetSQL().Clear();
    query.GetSQL().Add(statement);
    EXPECT_THROW(query.Open(), ads::EADSDatabaseError) << statement;
    EXPECT_FALSE(query.GetActive()) << statement;
  }
}

TEST_F(AdsQueryTest, TheConverterLinesTwiceAreRefused) {
  // A second run that appends its lines again to the query's text makes two statements.
  AddConverterLines();
  AddConverterLines();
  // Each Add is one line of the query text, so two runs give ten.
  EXPECT_EQ(query.GetSQL().GetCount(), 10u);
  EXPECT_THROW(query.Open(), ads::EADSDatabaseError);
}

}  // namespace
