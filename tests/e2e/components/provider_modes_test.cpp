// What tables answer a provider over a local session and over a remote session of the real
// server: transactions, statements with parameters and a result, ranges from parameters, key
// fields and index definitions, and a reset that shows another component's changes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/components/query.h"
#include "tests/e2e/components/components_modes.h"

namespace e2ecomponents {
namespace {

using db::Variant;

class ProviderModes : public ComponentsModesTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { Begin(GetParam()); }

  // Stock: ID (primary), Item, Shelf; BySHelf (Shelf;Item). Made anew with five rows.
  std::unique_ptr<TTRELSATable> MakeStock() {
    auto t = New("ProviderStock");
    if (t->Exists()) t->DeleteTable();
    t->GetTableFieldDefs().Add("ID", db::ftInteger, 0, true);
    t->GetTableFieldDefs().Add("Item", db::ftString, 20);
    t->GetTableFieldDefs().Add("Shelf", db::ftString, 10);
    t->GetIndexDefs().Add("PK", "ID", db::ixPrimary | db::ixUnique);
    t->GetIndexDefs().Add("ByShelf", "Shelf;Item", 0);
    t->CreateTable();
    t->Open();
    const std::vector<std::tuple<int, const char*, const char*>> rows = {
        {1, "Nail", "A"}, {2, "Bolt", "B"}, {3, "Axe", "A"}, {4, "Saw", "C"}, {5, "File", "B"}};
    for (const auto& [id, item, shelf] : rows) Append(*t, id, item, shelf);
    return t;
  }
  static void Append(TTRELSATable& t, int ID, const std::string& Item, const std::string& Shelf) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(ID);
    t.FieldByName("Item")->SetAsString(Item);
    t.FieldByName("Shelf")->SetAsString(Shelf);
    t.Post();
  }
  static std::vector<std::string> ItemsFromHere(db::TDataSet& t) {
    std::vector<std::string> out;
    for (; !t.GetEOF(); t.Next()) out.push_back(t.FieldByName("Item")->GetAsString());
    return out;
  }
};

TEST_P(ProviderModes, TransactionsAndStatements) {
  auto t = MakeStock();
  t->PSStartTransaction();
  EXPECT_TRUE(t->PSInTransaction());
  Append(*t, 6, "Rope", "C");
  t->PSEndTransaction(false);
  EXPECT_FALSE(t->PSInTransaction());
  t->First();
  EXPECT_EQ(ItemsFromHere(*t).size(), 5u);

  t->PSStartTransaction();
  db::TParams params;
  params.CreateParam(db::ftString, "s")->SetValue(Variant("B"));
  EXPECT_EQ(t->PSExecuteStatement("UPDATE ProviderStock SET Shelf = 'D' WHERE Shelf = :s", &params), 2);
  t->PSEndTransaction(true);

  params.GetItem(0)->SetValue(Variant("D"));
  std::unique_ptr<TTRELSAQuery> result;
  t->PSExecuteStatement("SELECT Item FROM ProviderStock WHERE Shelf = :s ORDER BY Item", &params, &result);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(ItemsFromHere(*result), (std::vector<std::string>{"Bolt", "File"}));
}

TEST_P(ProviderModes, RangesKeysIndexesAndReset) {
  auto t = MakeStock();
  t->Close();
  EXPECT_EQ(t->PSGetKeyFields(), "ID");
  EXPECT_EQ(t->PSGetIndexDefs(db::ixUnique)->GetCount(), 1);
  EXPECT_EQ(t->PSGetIndexDefs(0)->GetCount(), 2);

  t->SetIndexName("ByShelf");
  db::TParams params;
  params.CreateParam(db::ftString, "")->SetValue(Variant("A"));
  t->PSSetParams(params);
  EXPECT_EQ(ItemsFromHere(*t), (std::vector<std::string>{"Axe", "Nail"}));

  // Another component adds to the range; the reset shows it from the range's start.
  auto other = New("ProviderStock");
  other->Open();
  Append(*other, 7, "Adze", "A");
  t->PSReset();
  EXPECT_EQ(ItemsFromHere(*t), (std::vector<std::string>{"Adze", "Axe", "Nail"}));
  db::TParams none;
  t->PSSetParams(none);
  t->First();
  EXPECT_EQ(ItemsFromHere(*t).size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Sessions, ProviderModes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Remote" : "Local"; });

}  // namespace
}  // namespace e2ecomponents
