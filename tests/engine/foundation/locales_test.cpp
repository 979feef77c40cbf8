// Locales: the list and its lookups, the accent-blind collation of locales other than 0, collation
// maps, format settings and the comparers of sorted lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/foundation/engine.h"
#include "engine/foundation/localecompare.h"

using namespace trelsa;

namespace {

constexpr int32_t kEnglishUS = 0x0409;
constexpr int32_t kGermany = 0x0407;

class LocalesTest : public ::testing::Test {
 protected:
  void SetUp() override { FEngine.Initialize("trelsa.lck"); }
  TDataEngine FEngine;
};

}  // namespace

TEST(Locales, NamesAnsiStandardFirstThenByName) {
  const std::vector<TLocaleName>& names = SupportedLocales();
  ASSERT_GT(names.size(), 2u);
  EXPECT_EQ(names[0].Name, "ANSI Standard");
  EXPECT_EQ(names[0].ID, 0);
  EXPECT_EQ(names[0].ShortName, "ANSI");
  for (size_t i = 2; i < names.size(); ++i) EXPECT_LT(names[i - 1].Name, names[i].Name);
  auto has = [&](int32_t id, const char* name, const char* shortName) {
    return std::any_of(names.begin(), names.end(), [&](const TLocaleName& l) {
      return l.ID == id && l.Name == name && l.ShortName == shortName;
    });
  };
  EXPECT_TRUE(has(kGermany, "German (Germany)", "DEU"));
  EXPECT_TRUE(has(66567, "German (German Phone Book)", "DEP"));
  EXPECT_TRUE(has(kEnglishUS, "English (United States)", "ENU"));

  // The engine hands out the same list, ids as objects, without being active.
  rtl::TStringList list;
  list.Add("stale entry");
  TDataEngine::GetLocaleNames(list);
  ASSERT_EQ(list.Count(), static_cast<int>(names.size()));
  for (int i = 0; i < list.Count(); ++i) {
    EXPECT_EQ(list[i], names[static_cast<size_t>(i)].Name);
    EXPECT_EQ(reinterpret_cast<intptr_t>(list.Objects(i)), names[static_cast<size_t>(i)].ID);
  }
}

TEST(Locales, ConstantsAndIds) {
  EXPECT_EQ(TDataEngine::ConvertLocaleConstantToID("ansi standard"), 0);
  EXPECT_TRUE(TDataEngine::IsValidLocaleConstant("ansi standard"));
  EXPECT_EQ(TDataEngine::ConvertLocaleConstantToID("ENGLISH (united states)"), kEnglishUS);
  EXPECT_FALSE(TDataEngine::IsValidLocaleConstant("Klingon"));
  EXPECT_EQ(TDataEngine::ConvertLocaleConstantToID("Klingon"), 0);
  EXPECT_EQ(TDataEngine::ConvertIDToLocaleConstant(kGermany), "German (Germany)");
  EXPECT_EQ(TDataEngine::ConvertIDToLocaleConstant(0), "ANSI Standard");
  EXPECT_EQ(TDataEngine::ConvertIDToLocaleConstant(12345), "");
  EXPECT_TRUE(TDataEngine::IsValidLocale(0));
  EXPECT_TRUE(TDataEngine::IsValidLocale(kEnglishUS));
  EXPECT_FALSE(TDataEngine::IsValidLocale(12345));
}

TEST_F(LocalesTest, CollationIgnoresAccentsAndOptionallyCase) {
  struct Case {
    const char* s1;
    const char* s2;
    bool ignoreCase;
    int expected;
  } cases[] = {
      {"\xE9t\xE9", "ete", false, 0},            // été = ete: accents never count
      {"\xC9T\xC9", "ete", true, 0},             // ÉTÉ = ete ignoring case
      {"\xC9T\xC9", "ete", false, 1},            // upper case after lower case
      {"a", "B", false, -1},                     // letters before case: a < B, unlike bytes
      {"Zebra", "\xE4pfel", false, 1},           // Zebra after äpfel
      {"stra\xDF" "e", "strasse", false, 0},     // ß as ss
      {"\xC6" "BLE", "AEBLE", false, 0},         // Æ as AE
      {"\xC6" "ble", "AEBLE", false, -1},       // ...and lower-case letters before upper-case
      {"9", "a", false, -1},                     // digits before letters
      {"-", "0", false, -1},                     // symbols before digits
      {"abc", "ab", true, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LocaleCompareText(kEnglishUS, c.s1, c.s2, 0, c.ignoreCase), c.expected) << c.s1 << " / " << c.s2;
  // A length limits both texts.
  EXPECT_EQ(LocaleCompareText(kEnglishUS, "\xC9tude", "ETUIS", 3, true), 0);
  EXPECT_EQ(CompareCharLocale(kEnglishUS, 0xE9, 'e'), 0);
  EXPECT_EQ(CompareLocaleChars(kEnglishUS, 'a', 'A'), -1);
  EXPECT_EQ(CompareLocaleChars(0, 'a', 'A'), 1);  // locale 0: bytes
}

TEST(Locales, CollationIsWithdrawnWithTheEngine) {
  {
    TDataEngine engine;
    engine.Initialize("trelsa.lck");
    EXPECT_EQ(LocaleCompareText(kEnglishUS, "a", "B", 0, false), -1);
    engine.Reset();
  }
  // Without the collation every locale compares as locale 0 (bytes).
  EXPECT_EQ(LocaleCompareText(kEnglishUS, "a", "B", 0, false), 1);
}

TEST_F(LocalesTest, CharMaps) {
  const TLocaleCharMap& identity = FEngine.GetLocaleCharMap(0);
  for (int p = 0; p < 256; ++p) ASSERT_EQ(identity[p], p);
  EXPECT_EQ(FEngine.GetLocaleCharMap(12345), identity);  // unknown id: locale 0's map

  const TLocaleCharMap& map = FEngine.GetLocaleCharMap(kEnglishUS);
  for (int p = 0; p < 32; ++p) ASSERT_EQ(map[p], p);
  std::set<uint8_t> all(map.begin(), map.end());
  EXPECT_EQ(all.size(), 256u);  // a permutation
  for (int p = 33; p < 256; ++p)
    ASSERT_LE(CompareLocaleChars(kEnglishUS, map[p - 1], map[p]), 0) << "position " << p;
  auto position = [&](uint8_t c) { return std::find(map.begin(), map.end(), c) - map.begin(); };
  EXPECT_EQ(map[32], ' ');
  EXPECT_LT(position('!'), position('0'));
  EXPECT_LT(position('9'), position('a'));
  EXPECT_LT(position('a'), position('A'));
  EXPECT_LT(position('A'), position('b'));
  EXPECT_LT(position(0xE9), position('f'));  // é among the e's
  EXPECT_GT(position(0xE9), position('d'));
  // Equal characters keep their code order: e before é.
  EXPECT_LT(position('e'), position(0xE9));
  // The same map object is returned every time (built once).
  EXPECT_EQ(&FEngine.GetLocaleCharMap(kEnglishUS), &map);
}

TEST(Locales, DefaultSettings) {
  TLocaleSettings ansi = TDataEngine::GetDefaultLocaleSettings(0);
  EXPECT_EQ(ansi.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(ansi.LongDateFormat, "dddd, mmmm dd, yyyy");
  EXPECT_EQ(ansi.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(ansi.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(ansi.DateSeparator, '-');
  EXPECT_EQ(ansi.CurrencyString, "");
  EXPECT_EQ(ansi.LongMonthNames[4], "May");
  EXPECT_EQ(ansi.ShortMonthNames[4], "May");
  EXPECT_EQ(ansi.ShortDayNames[0], "Sun");
  EXPECT_EQ(ansi.LongDayNames[6], "Saturday");

  // 24-hour clock with leading zeros; and a 12-hour clock without.
  TLocaleSettings german = TDataEngine::GetDefaultLocaleSettings(kGermany);
  EXPECT_EQ(german.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(german.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(german.DecimalSeparator, ',');
  EXPECT_EQ(german.LongMonthNames[2], "M\xE4rz");
  TLocaleSettings us = TDataEngine::GetDefaultLocaleSettings(kEnglishUS);
  EXPECT_EQ(us.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(us.LongTimeFormat, "h:mm:ss AMPM");
  EXPECT_EQ(us.ShortDateFormat, "M/d/yyyy");
}

TEST(Locales, SwappingTheProcessSettings) {
  TDataEngine engine;
  engine.LockLocaleSettings();
  TLocaleSettings saved = TDataEngine::GetLocaleSettings();
  TLocaleSettings german = TDataEngine::GetDefaultLocaleSettings(kGermany);
  german.CurrencyFormat = 0x1203;  // the process keeps one byte
  TDataEngine::SetLocaleSettings(german);
  TLocaleSettings now = TDataEngine::GetLocaleSettings();
  EXPECT_EQ(now.DecimalSeparator, ',');
  EXPECT_EQ(now.CurrencyFormat, 3);
  TDataEngine::SetLocaleSettings(saved);
  engine.UnlockLocaleSettings();
  EXPECT_EQ(TDataEngine::GetLocaleSettings(), saved);
}

TEST(Locales, ListComparers) {
  EXPECT_EQ(CompareFileNames("  MWPAT.dat\t", "mwpat.DAT"), 0);
  EXPECT_EQ(CompareDataTableNames("appt", "Patient"), -1);
  EXPECT_EQ(CompareLockOffsets(-1, 4294967295LL), -1);
  EXPECT_EQ(CompareBufferNumbers(7, 7), 0);
  EXPECT_EQ(CompareRecordIDs(-5, 3), -1);
  EXPECT_EQ(CompareBlockOffsets(9, 3), 1);
  EXPECT_EQ(CompareLocaleNames("German (Germany)", "german (Germany)"), -1);  // case-sensitive

  // Tables with lock ids 5, 2 and none sort as none, 2, 5.
  struct Table {
    bool hasID;
    int32_t id;
  };
  std::vector<Table> tables = {{true, 5}, {true, 2}, {false, 0}};
  std::sort(tables.begin(), tables.end(),
            [](const Table& a, const Table& b) { return CompareTableLockIDs(a.hasID, a.id, b.hasID, b.id) < 0; });
  EXPECT_FALSE(tables[0].hasID);
  EXPECT_EQ(tables[1].id, 2);
  EXPECT_EQ(tables[2].id, 5);
  EXPECT_EQ(CompareTableLockIDs(false, 0, false, 9), 0);
}
