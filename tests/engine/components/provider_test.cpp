// What tables and queries answer a provider: update errors with the engine's codes, transactions,
// statements with parameters and results, table names, key fields, default orders, index
// definitions, parameters and ranges, execution and reset.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/query.h"
#include "people_fixture.h"

namespace trelsa::components::testing {
namespace {

using db::Variant;

// Every test starts from the eight sample people already written to disk and closed, so each test
// opens only the components it needs.
class ProviderTest : public PeopleTest {
 protected:
  void SetUp() override {
    PeopleTest::SetUp();
    MakePeople()->Close();
  }
  std::unique_ptr<TTRELSAQuery> Query(const std::string& sql) {
    auto q = std::make_unique<TTRELSAQuery>(nullptr);
    q->SetDatabaseName("T");
    q->SetSQL(sql);
    return q;
  }
  // The table component is named but not opened, for provider calls that must answer before any
  // Open.
  std::unique_ptr<TTRELSATable> Closed(const std::string& name = "People") {
    auto t = std::make_unique<TTRELSATable>(nullptr);
    t->SetDatabaseName("T");
    t->SetTableName(name);
    return t;
  }
};

// Collects three failures: a duplicate primary key on Post, opening a missing table, and asking
// for a missing field.
TEST_F(ProviderTest, UpdateErrorsCarryTheEnginesCodes) {
  auto t = OpenPeople();
  std::exception_ptr keyViolation, missing, plain;
  try {
    Append(*t, {1, "Dup", "Oslo"});
  } catch (...) {
    keyViolation = std::current_exception();
  }
  // Drops the failed insert so the table leaves insert state before the later steps use it.
  t->Cancel();
  try {
    Closed("Nowhere")->Open();
  } catch (...) {
    missing = std::current_exception();
  }
  try {
    t->FieldByName("Nope");
  } catch (...) {
    plain = std::current_exception();
  }
  ASSERT_TRUE(keyViolation && missing && plain);
  const uint16_t keyCode = EngineCode([&] { std::rethrow_exception(keyViolation); });
  // The key violation must carry a non-zero engine code, or the cases below could not tell engine
  // errors from the other error.
  ASSERT_NE(keyCode, 0);

  // Wraps the key violation; later cases pass it as the previous error, so their expected previous
  // code is keyCode.
  const db::EUpdateError first = t->PSGetUpdateException(keyViolation, nullptr);
  struct TCase {
    const char* what;
    std::exception_ptr error;
    const db::EUpdateError* previous;
    int32_t code, previousCode;
    const char* message;  // null: the engine's own text
  };
  // Engine errors keep their own code and text. The field error is not an engine error, so it gets
  // code 0 and the framework's message. The missing-table open is expected to carry code 11010.
  const std::vector<TCase> cases = {
      {"engine error", keyViolation, nullptr, keyCode, 0, nullptr},
      {"engine error after another", missing, &first, 11010, keyCode, nullptr},
      {"other error", plain, &first, 0, keyCode, "Field 'Nope' not found"},
  };
  for (const TCase& c : cases) {
    const db::EUpdateError e = t->PSGetUpdateException(c.error, c.previous);
    EXPECT_EQ(e.GetErrorCode(), c.code) << c.what;
    EXPECT_EQ(e.GetPreviousError(), c.previousCode) << c.what;
    EXPECT_EQ(e.GetContext(), "") << c.what;
    EXPECT_EQ(e.GetOriginalException(), c.error) << c.what;
    // The expected text is read back by rethrowing the stored exception.
    std::string original;
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& x) {
      original = x.what();
    }
    EXPECT_EQ(e.what(), c.message != nullptr ? std::string(c.message) : original) << c.what;
  }
}

TEST_F(ProviderTest, FixedAnswers) {
  auto t = Closed();
  auto q = Query("SELECT * FROM People");
  // The table and the query give the same fixed answers.
  for (TTRELSADBDataSet* d : {static_cast<TTRELSADBDataSet*>(t.get()), static_cast<TTRELSADBDataSet*>(q.get())}) {
    EXPECT_TRUE(d->PSIsSQLSupported());
    EXPECT_FALSE(d->PSIsSQLBased());
    EXPECT_EQ(d->PSGetQuoteChar(), "\"");
  }
  // Only the query executes commands.
  EXPECT_EQ(DatabaseMessage([&] { t->PSExecute(); }), "Executing commands is not supported");
  // A table has no parameter list, and a query has no index definitions even when asked for option
  // 0.
  EXPECT_EQ(t->PSGetParams(), nullptr);
  EXPECT_EQ(q->PSGetIndexDefs(0), nullptr);
}

TEST_F(ProviderTest, TransactionsHoldTheDatabaseUntilTheyEnd) {
  auto t = OpenPeople();
  EXPECT_FALSE(t->PSInTransaction());
  // Starting a transaction connects the shared database and keeps it connected until the
  // transaction ends.
  t->PSStartTransaction();
  EXPECT_TRUE(t->PSInTransaction());
  EXPECT_TRUE(FDatabase->GetInTransaction());
  // Closing the table leaves the database to the transaction.
  t->Close();
  EXPECT_TRUE(FDatabase->GetConnected());
  // A second start while one is active fails and names the database.
  EXPECT_EQ(DatabaseMessage([&] { t->PSStartTransaction(); }), "Database 'T' already has an active transaction");
  t->Open();
  Append(*t, {9, "Ida", "Bern"});
  // false rolls back, so the appended Ida is gone and 8 rows remain.
  t->PSEndTransaction(false);
  EXPECT_FALSE(t->PSInTransaction());
  EXPECT_EQ(AllNames(*t).size(), 8u);

  t->PSStartTransaction();
  Append(*t, {9, "Ida", "Bern"});
  // true commits, so a freshly opened component sees 9 rows.
  t->PSEndTransaction(true);
  EXPECT_EQ(AllNames(*OpenPeople()).size(), 9u);
  t->Close();
  // Once the transaction has ended and the table is closed, the table holds no database.
  EXPECT_EQ(t->GetDatabase(), nullptr);

  // Ending what was never started names the database and holds nothing afterwards.
  auto other = Closed();
  EXPECT_EQ(DatabaseMessage([&] { other->PSEndTransaction(true); }), "Database 'T' has no active transaction");
  EXPECT_EQ(other->GetDatabase(), nullptr);
  other->SetSessionName("Nope");
  // An invalid session name makes even the PSInTransaction query throw.
  EXPECT_EQ(DatabaseMessage([&] { other->PSInTransaction(); }), "Session name 'Nope' is not valid");
}

TEST_F(ProviderTest, StatementsTakeTheProvidersParametersAndMayGiveAResult) {
  auto t = Closed();
  db::TParams params;
  params.CreateParam(db::ftString, "c")->SetValue(Variant("Rome"));
  std::unique_ptr<TTRELSAQuery> result;
  // The result goes into a caller-owned unique_ptr with no owner component; only Rome's Bob and
  // Cat match.
  t->PSExecuteStatement("SELECT Name FROM People WHERE City = :c ORDER BY Name", &params, &result);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetOwner(), nullptr);
  EXPECT_EQ(AllNames(*result), (std::vector<std::string>{"Bob", "Cat"}));
  result.reset();

  params.GetItem(0)->SetValue(Variant("Oslo"));
  // Rome was left untouched, so Oslo's Eve, Dan and Fay match and 3 rows are updated. The DELETE
  // then removes those 3 rows, now in Bern, leaving 8 - 3 = 5.
  EXPECT_EQ(t->PSExecuteStatement("UPDATE People SET City = 'Bern' WHERE City = :c", &params), 3);
  db::TParams none;
  EXPECT_EQ(t->PSExecuteStatement("DELETE FROM People WHERE City = 'Bern'", &none), 3);
  EXPECT_EQ(AllNames(*OpenPeople()).size(), 5u);
  // The database was held for the statements only.
  EXPECT_EQ(t->GetDatabase(), nullptr);
}

TEST_F(ProviderTest, TableAndCommandText) {
  auto t = Closed();
  EXPECT_EQ(t->PSGetTableName(), "People");
  // An empty command text keeps the table name, and a non-empty one replaces it.
  t->PSSetCommandText("");
  EXPECT_EQ(t->GetTableName(), "People");
  t->PSSetCommandText("Other");
  EXPECT_EQ(t->GetTableName(), "Other");

  auto q = Query("");
  // A name comes back only when there is a single source table. Qualifiers and aliases are
  // dropped, quotes and brackets are stripped, and sub-selects, string literals and comments are
  // skipped. A comma list, a JOIN or an unknown command gives "".
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"SELECT * FROM People WHERE ID = 1", "People"},
      {"select Name from \"My Table\" order by Name", "My Table"},
      {"SELECT p.Name FROM T.People p WHERE p.ID > 2", "People"},
      {"SELECT * FROM a, b", ""},
      {"SELECT * FROM a JOIN b ON a.x = b.x", ""},
      {"SELECT (SELECT MAX(ID) FROM x), 'FROM z' FROM y", "y"},
      {"-- FROM c\nSELECT * /* FROM e */ FROM d", "d"},
      {"UPDATE People SET Name = 'x'", "People"},
      {"INSERT INTO [Old People] (ID) VALUES (1)", "Old People"},
      {"DELETE FROM People WHERE ID = 1", "People"},
      {"EMPTY TABLE People", ""},
  };
  for (const auto& [sql, table] : cases) {
    q->PSSetCommandText(sql);
    // The SQL is stored exactly as given, whatever name is found in it.
    EXPECT_EQ(q->GetSQL(), sql);
    EXPECT_EQ(q->PSGetTableName(), table) << sql;
  }
  q->PSSetCommandText("");
  // An empty command text leaves the last SQL in place.
  EXPECT_EQ(q->GetSQL(), "EMPTY TABLE People");
}

TEST_F(ProviderTest, KeyFieldsAndDefaultOrderComeFromTheIndexes) {
  // Closed: no fields yet, any unique index gives the keys; nothing for a missing table.
  EXPECT_EQ(Closed()->PSGetKeyFields(), "ID");
  EXPECT_EQ(Closed("Nowhere")->PSGetKeyFields(), "");
  auto t = OpenPeople();
  EXPECT_EQ(t->PSGetKeyFields(), "ID");
  // The framework's answer, fields marked as keys, goes first.
  t->FieldByName("Name")->SetProviderFlags(db::pfInKey);
  t->FieldByName("City")->SetProviderFlags(db::pfInKey | db::pfInWhere);
  EXPECT_EQ(t->PSGetKeyFields(), "Name;City");

  struct TCase {
    const char* indexName;
    const char* indexFields;
    const char* fields;
  };
  // The three cases choose an index by name, choose one by field names, or clear both. Asking for
  // City alone gives all of ByCity's fields, City;Name. Clearing both falls back to the primary
  // index, ID.
  for (const TCase& c : {TCase{"ByName", "", "Name"}, TCase{"", "City", "City;Name"}, TCase{"", "", "ID"}}) {
    // A non-empty field list goes through SetIndexFieldNames; otherwise SetIndexName is used, and
    // in the last case it is set to "".
    if (*c.indexFields != 0) {
      t->SetIndexFieldNames(c.indexFields);
    } else {
      t->SetIndexName(c.indexName);
    }
    std::unique_ptr<db::TIndexDef> order = t->PSGetDefaultOrder();
    ASSERT_NE(order, nullptr) << c.fields;
    EXPECT_EQ(order->GetFields(), c.fields);
  }
  // With no index chosen after the loop, the order is the primary index together with its options.
  EXPECT_EQ(t->PSGetDefaultOrder()->GetOptions(), db::ixPrimary | db::ixUnique);

  // A table without primary or unique indexes and no index chosen has no order and no keys.
  auto plain = std::make_unique<TTRELSATable>(nullptr);
  plain->SetDatabaseName("T");
  plain->SetTableName("Plain");
  plain->GetTableFieldDefs().Add("A", db::ftInteger);
  plain->GetIndexDefs().Add("ByA", "A", 0);
  plain->CreateTable();
  plain->Open();
  EXPECT_EQ(plain->PSGetDefaultOrder(), nullptr);
  EXPECT_EQ(plain->PSGetKeyFields(), "");
  // Choosing a non-unique index is enough to give an order, although keys stay empty.
  plain->SetIndexName("ByA");
  EXPECT_EQ(plain->PSGetDefaultOrder()->GetFields(), "A");
}

TEST_F(ProviderTest, IndexDefinitionsOfTheTypesAskedFor) {
  auto t = Closed();
  // The primary index reads back unnamed.
  auto names = [](const db::TIndexDefs& defs) {
    std::vector<std::string> out;
    for (int i = 0; i < defs.GetCount(); ++i) out.push_back(defs.GetItem(i)->GetName() + "=" + defs.GetItem(i)->GetFields());
    return out;
  };
  // Option 0 returns every index in definition order.
  EXPECT_EQ(names(*t->PSGetIndexDefs(0)), (std::vector<std::string>{"=ID", "ByName=Name", "ByCity=City;Name"}));
  EXPECT_EQ(names(*t->PSGetIndexDefs(db::ixUnique)), (std::vector<std::string>{"=ID"}));
  EXPECT_EQ(t->PSGetIndexDefs(db::ixPrimary)->GetItem(0)->GetOptions(), db::ixPrimary | db::ixUnique);
  // With no case-insensitive index the list comes back empty rather than null, since it is
  // dereferenced.
  EXPECT_TRUE(names(*t->PSGetIndexDefs(db::ixCaseInsensitive)).empty());
}

TEST_F(ProviderTest, QueryOrderComesFromOrderBy) {
  struct TCase {
    const char* sql;
    bool open;
    const char* fields;  // null: no order
    const char* desc;
  };
  // In the first case, position 2 resolves through the open select list to Name, and only City is
  // descending. With no ORDER BY, or an ORDER BY on a column renamed by AS, there is no order.
  const std::vector<TCase> cases = {
      {"SELECT ID, Name, City FROM People ORDER BY City DESC, 2", true, "City;Name", "City"},
      {"SELECT * FROM People ORDER BY People.Name", true, "Name", ""},
      {"SELECT * FROM People", true, nullptr, ""},
      {"SELECT ID AS Number FROM People ORDER BY ID", true, nullptr, ""},
      // Closed: a name is taken as it stands, a position cannot be resolved.
      {"SELECT * FROM People ORDER BY City, Name DESC", false, "City;Name", "Name"},
      {"SELECT * FROM People ORDER BY 2", false, nullptr, ""},
  };
  for (const TCase& c : cases) {
    auto q = Query(c.sql);
    if (c.open) q->Open();
    std::unique_ptr<db::TIndexDef> order = q->PSGetDefaultOrder();
    if (c.fields == nullptr) {
      EXPECT_EQ(order, nullptr) << c.sql;
      continue;
    }
    ASSERT_NE(order, nullptr) << c.sql;
    EXPECT_EQ(order->GetFields(), c.fields) << c.sql;
    EXPECT_EQ(order->GetDescFields(), c.desc) << c.sql;
    // ixDescending is set exactly when at least one field is descending.
    EXPECT_EQ((order->GetOptions() & db::ixDescending) != 0, *c.desc != 0) << c.sql;
  }
}

TEST_F(ProviderTest, TableParametersMakeARangeOnTheCurrentIndex) {
  auto t = Closed();
  // ByCity starts with City, so one city value makes a range that reads in name order.
  t->SetIndexName("ByCity");
  struct TCase {
    const char* name;  // "" : by position
    const char* value;
    std::vector<std::string> names;
  };
  // An unnamed parameter is matched by position to the index's first field, and a named one is
  // matched to the field with that name.
  for (const TCase& c : {TCase{"", "Oslo", {"Dan", "Eve", "Fay"}}, TCase{"City", "Lima", {"Amy", "Ann"}}}) {
    db::TParams params;
    params.CreateParam(db::ftString, c.name)->SetValue(Variant(c.value));
    // Setting parameters opens the closed table, as the next line asserts.
    t->PSSetParams(params);
    ASSERT_TRUE(t->GetActive());
    EXPECT_TRUE(t->GetRanged());
    // The reset leaves the table on the range's first record.
    EXPECT_EQ(t->FieldByName("Name")->GetAsString(), c.names.front());
    EXPECT_EQ(NamesFromHere(*t), c.names) << c.value;
  }
  db::TParams none;
  // An empty list drops the range, and all 8 rows come back.
  t->PSSetParams(none);
  EXPECT_FALSE(t->GetRanged());
  EXPECT_EQ(AllNames(*t).size(), 8u);
  db::TParams unknown;
  unknown.CreateParam(db::ftString, "Nope")->SetValue(Variant("x"));
  // A name that matches no field fails with the field-lookup message.
  EXPECT_EQ(DatabaseMessage([&] { t->PSSetParams(unknown); }), "Field 'Nope' not found");
}

TEST_F(ProviderTest, QueryParametersGoBothWaysAndExecute) {
  auto q = Query("SELECT Name FROM People WHERE ID = :id");
  q->ParamByName("id")->SetAsInteger(3);
  // The provider gets the query's own list, holding the value already set.
  db::TParams* given = q->PSGetParams();
  ASSERT_NE(given, nullptr);
  ASSERT_EQ(given->GetCount(), 1);
  EXPECT_EQ(given->GetItem(0)->GetName(), "id");
  EXPECT_EQ(given->GetItem(0)->GetValue(), Variant(int32_t{3}));

  q->Open();
  EXPECT_EQ(q->FieldByName("Name")->GetAsString(), "Dan");
  db::TParams replaced;
  replaced.CreateParam(db::ftInteger, "id")->SetValue(Variant(int32_t{5}));
  // Replacing the parameters closes the query and copies values by name, so reopening finds ID 5,
  // Cat.
  q->PSSetParams(replaced);
  EXPECT_FALSE(q->GetActive());
  EXPECT_EQ(q->ParamByName("id")->GetAsInteger(), 5);
  q->Open();
  EXPECT_EQ(q->FieldByName("Name")->GetAsString(), "Cat");
  // An empty list keeps the parameters and still closes.
  db::TParams none;
  q->PSSetParams(none);
  EXPECT_FALSE(q->GetActive());
  EXPECT_EQ(q->ParamByName("id")->GetAsInteger(), 5);

  auto update = Query("UPDATE People SET City = 'Bern' WHERE ID < 3");
  // PSExecute runs a statement with no result; IDs 1 and 2 match, giving 2 rows affected.
  update->PSExecute();
  EXPECT_EQ(update->GetRowsAffected(), 2);
}

TEST_F(ProviderTest, ResetReadsTheTableAgainFromItsStart) {
  auto t = OpenPeople();
  t->Last();
  EXPECT_EQ(t->FieldByName("Name")->GetAsString(), "Ann");
  // Another component appends ID 0. Until the reset, t's buffered view does not show it.
  Append(*OpenPeople(), {0, "Zed", "Bern"});
  // The reset reads again from the start; the table's order puts ID 0 first and there are 9 rows.
  t->PSReset();
  EXPECT_EQ(t->FieldByName("ID")->GetAsInteger(), 0);
  EXPECT_EQ(t->FieldByName("Name")->GetAsString(), "Zed");
  EXPECT_EQ(NamesFromHere(*t).size(), 9u);
}

}  // namespace
}  // namespace trelsa::components::testing
