// Locales: the list from ICU and its lookups, the national collations of locales other than 0,
// collation maps, format settings and the comparers of sorted lists.
#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <random>
#include <set>

#include "engine/foundation/engine.h"
#include "engine/foundation/localecompare.h"
#include "engine/foundation/locales_icu.h"

using namespace trelsa;

namespace {

constexpr int32_t kEnglishUS = 0x0409;
constexpr int32_t kGermany = 0x0407;
constexpr int32_t kPhoneBook = 66567;
constexpr int32_t kSweden = 0x041D;
constexpr int32_t kSpain = 0x0C0A;
constexpr int32_t kPoland = 0x0415;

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
  EXPECT_TRUE(has(kPhoneBook, "German (German Phone Book)", "DEP"));
  EXPECT_TRUE(has(kEnglishUS, "English (United States)", "ENU"));
  // Beyond the locales of Western Europe: every locale ICU knows by a Windows id.
  EXPECT_TRUE(has(kSweden, "Swedish (Sweden)", "SVE"));
  EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                          [](const TLocaleName& l) { return l.ID == kPoland && l.Name == "Polish (Poland)"; }));
  EXPECT_TRUE(has(0x0419, "Russian (Russia)", "RUS"));
  EXPECT_GT(names.size(), 150u);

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

// Tables store locale ids: every id tables were written with before the list came from ICU is still
// in it, under its earlier name, and so still opens.
TEST(Locales, EarlierIdsKeepTheirNames) {
  const struct {
    int32_t ID;
    const char* Name;
  } earlier[] = {
      {0x409, "English (United States)"}, {0x809, "English (United Kingdom)"}, {0x1009, "English (Canada)"},
      {0xC09, "English (Australia)"},     {0x407, "German (Germany)"},         {0x10407, "German (German Phone Book)"},
      {0xC07, "German (Austria)"},        {0x807, "German (Switzerland)"},     {0x40C, "French (France)"},
      {0xC0C, "French (Canada)"},         {0x80C, "French (Belgium)"},         {0xC0A, "Spanish (Spain, International Sort)"},
      {0x80A, "Spanish (Mexico)"},        {0x410, "Italian (Italy)"},          {0x413, "Dutch (Netherlands)"},
      {0x813, "Dutch (Belgium)"},         {0x416, "Portuguese (Brazil)"},      {0x816, "Portuguese (Portugal)"},
  };
  for (const auto& e : earlier) {
    EXPECT_TRUE(TDataEngine::IsValidLocale(e.ID)) << std::hex << e.ID;
    EXPECT_EQ(TDataEngine::ConvertIDToLocaleConstant(e.ID), e.Name);
  }
}

// Each entry's id maps to its ICU locale and back (the phone book through its collation keyword),
// and its name back to its id.
TEST(Locales, IdsRoundTrip) {
  const std::vector<TLocaleName>& names = SupportedLocales();
  std::set<int32_t> ids;
  for (size_t i = 1; i < names.size(); ++i) {
    const TLocaleName& l = names[i];
    EXPECT_TRUE(ids.insert(l.ID).second) << "id " << l.ID << " twice";
    const icu_locales::TEntry* entry = icu_locales::Find(l.ID);
    ASSERT_NE(entry, nullptr) << l.Name;
    EXPECT_EQ(uloc_getLCID(entry->IcuName.c_str()), static_cast<uint32_t>(l.ID)) << entry->IcuName;
    char back[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode error = U_ZERO_ERROR;
    uloc_getLocaleForLCID(static_cast<uint32_t>(l.ID), back, sizeof back - 1, &error);
    EXPECT_EQ(entry->IcuName, back);
    EXPECT_EQ(TDataEngine::ConvertLocaleConstantToID(l.Name), l.ID) << l.Name;
    EXPECT_TRUE(TDataEngine::IsValidLocale(l.ID));
  }
  EXPECT_EQ(icu_locales::Find(kPhoneBook)->IcuName, "de_DE@collation=phonebook");
  // A language's neutral id names no locale.
  EXPECT_FALSE(TDataEngine::IsValidLocale(0x07));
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

// National orders worked by hand. Each list is in the locale's order, every word distinct from the
// next (accents count only where the language makes a letter of them); the same words sort
// differently under the other locales.
TEST_F(LocalesTest, NationalCollations) {
  struct Case {
    int32_t Locale;
    std::vector<std::string> Ordered;
  } cases[] = {
      // German: umlauts as their base letters, ß as ss.
      {kGermany, {"Abend", "Affe", "Ahorn", "\xE4rgern", "Arzt", "Bach", "B\xE4r", "Barsch", "Mudd", "Mueller",
                  "Muff", "M\xFCller", "Mund", "\xD6" "berg", "Stra\xDF" "en", "Strassenbahn", "Zorn"}},
      // German phone book: \xE4 as ae, \xF6 as oe, \xFC as ue.
      {kPhoneBook, {"Abend", "\xE4rgern", "Affe", "Ahorn", "Arzt", "Bach", "B\xE4r", "Barsch", "Mudd", "M\xFCller",
                    "Muff", "Mund", "\xD6" "berg", "Ofen", "Zorn"}},
      // Swedish: \xE5, \xE4, \xF6 are letters of their own after z.
      {kSweden, {"Andersson", "Ofen", "Zorn", "\xC5" "berg", "\xE4rlig", "\xD6" "berg", "\xF6ster"}},
      // Spanish: \xF1 is a letter of its own after n; other accents do not count.
      {kSpain, {"cama", "c\xE1mara", "cana", "canoa", "ca\xF1" "a", "nube", "\xF1u", "oso"}},
      // Polish, in Windows-1250: \xB3 (l with stroke) after l, \xB9 (a with ogonek) after a.
      {kPoland, {"lody", "\xB3" "apa", "\xB3\xB9ka", "mapa"}},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    for (size_t i = 1; i < c.Ordered.size(); ++i) {
      EXPECT_EQ(LocaleCompareText(c.Locale, c.Ordered[i - 1].c_str(), c.Ordered[i].c_str(), 0, false), -1)
          << std::hex << c.Locale << ": " << c.Ordered[i - 1] << " < " << c.Ordered[i];
      EXPECT_EQ(LocaleCompareText(c.Locale, c.Ordered[i].c_str(), c.Ordered[i - 1].c_str(), 0, true), 1);
    }
    std::vector<std::string> shuffled = c.Ordered;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::sort(shuffled.begin(), shuffled.end(), [&](const std::string& a, const std::string& b) {
      return LocaleCompareText(c.Locale, a.c_str(), b.c_str(), 0, false) < 0;
    });
    EXPECT_EQ(shuffled, c.Ordered) << std::hex << c.Locale;
  }
  // What each order makes equal, and what it keeps apart.
  struct Pair {
    int32_t Locale;
    const char* S1;
    const char* S2;
    bool IgnoreCase;
    int Expected;
  } pairs[] = {
      {kGermany, "Stra\xDF" "e", "Strasse", false, 0},
      {kGermany, "M\xFCller", "Muller", false, 0},
      {kGermany, "m\xFCller", "M\xFCller", false, -1},  // lower case first
      {kGermany, "m\xFCller", "MULLER", true, 0},
      {kPhoneBook, "M\xFCller", "Mueller", false, 0},
      {kPhoneBook, "M\xFCller", "Muller", false, -1},
      {kSweden, "\xE5", "a", false, 1},
      {kSpain, "\xF1", "n", true, 1},
      {kSpain, "\xE9", "e", false, 0},
  };
  for (const Pair& p : pairs)
    EXPECT_EQ(LocaleCompareText(p.Locale, p.S1, p.S2, 0, p.IgnoreCase), p.Expected)
        << std::hex << p.Locale << ": " << p.S1 << " / " << p.S2;
}

// Each locale's map follows its own order: where its letters fall among the others.
TEST_F(LocalesTest, NationalCharMaps) {
  struct Case {
    int32_t Locale;
    uint8_t Before;
    uint8_t After;
  } cases[] = {
      {kGermany, 'a', 0xE4},   {kGermany, 0xE4, 'b'},   {kGermany, 's', 0xDF},   {kGermany, 0xDF, 't'},
      {kPhoneBook, 'A', 0xE4}, {kPhoneBook, 0xE4, 'b'}, {kPhoneBook, 0xC5, 0xE4},  // \xE4 after every a (as ae)
      {kSweden, 'Z', 0xE5},    {kSweden, 0xE5, 0xE4},   {kSweden, 0xC4, 0xF6},   {kSweden, 'o', 'z'},
      {kSpain, 'N', 0xF1},     {kSpain, 0xF1, 'o'},     {kSpain, 'e', 0xE9},     {kSpain, 0xE9, 'E'},
      {kPoland, 'L', 0xB3},    {kPoland, 0xB3, 'm'},    {kPoland, 'A', 0xB9},    {kPoland, 0xB9, 'b'},
  };
  for (const Case& c : cases) {
    const TLocaleCharMap& map = FEngine.GetLocaleCharMap(c.Locale);
    auto position = [&](uint8_t ch) { return std::find(map.begin(), map.end(), ch) - map.begin(); };
    EXPECT_LT(position(c.Before), position(c.After)) << std::hex << c.Locale << ": " << int(c.Before) << " before "
                                                      << int(c.After);
  }
  // In German \xE4 and a are one letter: characters equal to a stand together in code order.
  const TLocaleCharMap& german = FEngine.GetLocaleCharMap(kGermany);
  std::vector<uint8_t> likeA;
  for (int p = 32; p < 256; ++p)
    if (CompareLocaleChars(kGermany, german[p], 'a') == 0) likeA.push_back(german[p]);
  EXPECT_TRUE(std::is_sorted(likeA.begin(), likeA.end()));
  EXPECT_NE(std::find(likeA.begin(), likeA.end(), 0xE4), likeA.end());
  EXPECT_EQ(std::find(likeA.begin(), likeA.end(), 'A'), likeA.end());  // case counts
  // The maps differ by locale, and building one again gives the same map.
  EXPECT_NE(FEngine.GetLocaleCharMap(kSweden), german);
  TDataEngine other;
  other.Initialize("trelsa.lck");
  EXPECT_EQ(other.GetLocaleCharMap(kSweden), FEngine.GetLocaleCharMap(kSweden));
}

// Case maps work in the locale's code page, with the locale's rules.
TEST_F(LocalesTest, CaseMapsFollowTheLocaleCodePage) {
  struct Case {
    int32_t Locale;
    const char* Lower;
    const char* Upper;
  } cases[] = {
      {kGermany, "stra\xDF" "e \xE4\xFF", "STRA\xDF" "E \xC4\x9F"},   // Windows-1252: \xDF has no one-letter capital
      {kPoland, "\xB3\xB9ka \x9Cl\xB9sk", "\xA3\xA5KA \x8CL\xA5SK"},  // Windows-1250
      {0x0419, "\xEC\xEE\xF1\xEA\xE2\xE0", "\xCC\xCE\xD1\xCA\xC2\xC0"},  // Windows-1251
      {0x041F, "istanbul \xFD", "\xDDSTANBUL I"},                       // Turkish dotted and dotless i
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocaleUpperCase(static_cast<uint32_t>(c.Locale), c.Lower), c.Upper) << std::hex << c.Locale;
    std::string lower = c.Upper;
    LocaleLowerCase(static_cast<uint32_t>(c.Locale), lower.data());
    EXPECT_EQ(lower, c.Lower) << std::hex << c.Locale;
  }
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
  // Characters the collation ignores (DEL, the soft hyphen) come lowest, then the space.
  EXPECT_LT(position(0x7F), position(' '));
  EXPECT_LT(position(0xAD), position(' '));
  EXPECT_LT(position(' '), position('!'));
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
  // Read from ICU for any locale of the list: Swedish dates are year first, with "-".
  TLocaleSettings swedish = TDataEngine::GetDefaultLocaleSettings(kSweden);
  EXPECT_EQ(swedish.ShortDateFormat, "yyyy-MM-dd");
  EXPECT_EQ(swedish.DateSeparator, '-');
  EXPECT_EQ(swedish.DecimalSeparator, ',');
  EXPECT_EQ(swedish.LongMonthNames[0], "januari");
  EXPECT_EQ(swedish.LongDayNames[0], "s\xF6ndag");
  // An id outside the list takes every default.
  TLocaleSettings unknown = TDataEngine::GetDefaultLocaleSettings(12345);
  EXPECT_EQ(unknown.CurrencyString, "$");
  EXPECT_EQ(unknown.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(unknown.LongMonthNames[4], "May");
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
