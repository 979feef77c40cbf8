// Indexes under national collations: an index built under each locale reads back in that locale's
// order, and an index whose keys a table's locale id ordered differently when they were written
// (an earlier collation of the same id) is found by a verification and rebuilt by a repair.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/foundation/charcase.h"
#include "tests/engine/core/maint/maint_fixture.h"
#include "tests/support/collation_scope.h"

namespace mainttest {
namespace {

constexpr int32_t kGermany = 0x0407;
constexpr int32_t kPhoneBook = 66567;
constexpr int32_t kSweden = 0x041D;
constexpr int32_t kSpain = 0x0C0A;
constexpr int32_t kPoland = 0x0415;
constexpr uint8_t kByNamePos = 2;  // the people table's case-insensitive index on the name

// Names in the order of each locale, worked by hand (see the foundation's locale tests).
struct TOrder {
  int32_t Locale;
  std::vector<std::string> Names;
};

const std::vector<TOrder>& Orders() {
  static const std::vector<TOrder> orders = {
      {kGermany, {"Abend", "Affe", "\xE4rgern", "Arzt", "B\xE4r", "Barsch", "Mudd", "Mueller", "Muff", "M\xFCller",
                  "Mund", "\xD6" "berg", "Stra\xDF" "en", "Strassenbahn", "Zorn"}},
      {kPhoneBook, {"Abend", "\xE4rgern", "Affe", "Arzt", "B\xE4r", "Barsch", "Mudd", "M\xFCller", "Muff", "Mund",
                    "\xD6" "berg", "Ofen", "Zorn"}},
      {kSweden, {"Andersson", "Ofen", "Zorn", "\xC5" "berg", "\xE4rlig", "\xD6" "berg", "\xF6ster"}},
      {kSpain, {"cama", "c\xE1mara", "cana", "canoa", "ca\xF1" "a", "nube", "\xF1u", "oso"}},
      {kPoland, {"lody", "\xB3" "apa", "\xB3\xB9ka", "mapa"}},  // Windows-1250
  };
  return orders;
}

// How the tables of an earlier collation were ordered: upper-cased bytes, as no national order
// sorts them.
class TEarlierCollation : public ILocaleCollation {
 public:
  bool IsValidLocale(uint32_t) const override { return true; }
  int CompareChar(uint32_t, uint8_t c1, uint8_t c2) const override { return c1 < c2 ? -1 : (c1 > c2 ? 1 : 0); }
  int CompareText(uint32_t, const char* s1, int len1, const char* s2, int len2, bool ignoreCase) const override {
    std::string a(s1, len1 < 0 ? std::strlen(s1) : strnlen(s1, static_cast<size_t>(len1)));
    std::string b(s2, len2 < 0 ? std::strlen(s2) : strnlen(s2, static_cast<size_t>(len2)));
    if (ignoreCase) {
      a = AnsiUpperCase(a);
      b = AnsiUpperCase(b);
    }
    int r = a.compare(b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  void UpperCase(uint32_t, char* text) const override { AnsiUpperCaseInPlace(text); }
  void LowerCase(uint32_t, char* text) const override { AnsiLowerCaseInPlace(text); }
};

class LocaleOrderTest : public MaintTest {
 protected:
  void CreateNames(const std::string& name, int32_t locale) {
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName(name);
    c->SetExclusive(true);
    c->CreateTable(locale, 1, 2, false, "", "names", kPageSize, kBlockSize, 0, nullptr, TCharSet(), TCharSet(), false,
                   PeopleFields(), 2, PeopleIndexes(), false);
    TDataCursor::Free(c);
  }

  // The names appended in an order of their own (so the index, not the appending, orders them).
  void AddNames(const std::string& name, std::vector<std::string> names) {
    std::mt19937 random(11);
    std::shuffle(names.begin(), names.end(), random);
    TDataCursor* c = Open(name);
    for (size_t i = 0; i < names.size(); ++i) {
      TRow row;
      row.Code = "C" + std::to_string(i);
      row.Name = names[i];
      AppendRow(*c, row);
    }
    TDataCursor::Free(c);
  }

  std::vector<std::string> NamesByIndex(const std::string& name) {
    TDataCursor* c = Open(name);
    std::vector<std::string> names;
    for (const std::vector<uint8_t>& record : writetest::WriteTest::Walk(*c, kByNamePos))
      names.push_back(ReadRow(*c, record).Name);
    TDataCursor::Free(c);
    return names;
  }
};

TEST_F(LocaleOrderTest, AnIndexReadsBackInItsLocaleOrder) {
  for (const TOrder& order : Orders()) {
    const std::string table = "names" + std::to_string(order.Locale);
    CreateNames(table, order.Locale);
    AddNames(table, order.Names);
    EXPECT_EQ(NamesByIndex(table), order.Names) << std::hex << order.Locale;
    TDataCursor* c = Open(table);
    EXPECT_EQ(c->GetTableLocaleID(), order.Locale);
    TDataCursor::Free(c);
    EXPECT_TRUE(Repair(table, true).Result) << std::hex << order.Locale;
  }
}

// The phone book's id was a table locale before its order came from ICU: its indexes were written
// in another order. A verification finds them out of order; a repair rebuilds them in the order of
// today's collation, after which the table verifies clean.
TEST_F(LocaleOrderTest, AnIndexInAnEarlierOrderIsFoundAndRebuilt) {
  const TOrder& phoneBook = Orders()[1];
  ASSERT_EQ(phoneBook.Locale, kPhoneBook);
  TEarlierCollation earlier;
  {
    testsupport::TCollationScope scope(&earlier);
    CreateNames("book", kPhoneBook);
    AddNames("book", phoneBook.Names);
    std::vector<std::string> bytes = phoneBook.Names;
    std::sort(bytes.begin(), bytes.end(),
              [](const std::string& a, const std::string& b) { return AnsiUpperCase(a) < AnsiUpperCase(b); });
    ASSERT_EQ(NamesByIndex("book"), bytes);  // written in the earlier order
    ASSERT_NE(bytes, phoneBook.Names);
  }
  TRepairOutcome verify = Repair("book", true);
  EXPECT_FALSE(verify.Result);
  EXPECT_TRUE(verify.Log.Has("Indexes do not match record data and are invalid")) << verify.Log.Text();
  TRepairOutcome repair = Repair("book", false);
  EXPECT_TRUE(repair.Log.Has("Invalid indexes fixed")) << repair.Log.Text();
  EXPECT_EQ(NamesByIndex("book"), phoneBook.Names);
  EXPECT_TRUE(Repair("book", true).Result);
  CheckTrees("book");
}

}  // namespace
}  // namespace mainttest
