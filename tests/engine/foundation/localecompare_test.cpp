// Locale 0 comparisons: bytes, case-insensitive through the Windows-1252 map.
#include <gtest/gtest.h>

#include "engine/foundation/localecompare.h"

using namespace trelsa;

TEST(LocaleCompare, CompareBytes) {
  const uint8_t a[] = {1, 2, 0xF0}, b[] = {1, 2, 0x10};
  EXPECT_EQ(CompareBytes(a, b, 0), 0);
  EXPECT_EQ(CompareBytes(a, b, 2), 0);
  EXPECT_EQ(CompareBytes(a, b, 3), 1);  // unsigned bytes
  EXPECT_EQ(CompareBytes(b, a, 3), -1);
  EXPECT_EQ(CompareBytes(a, b, 3, true), -1);
  EXPECT_EQ(CompareBytes(nullptr, b, 0), 1);
}

TEST(LocaleCompare, LocaleZeroTexts) {
  struct Case {
    const char* s1;
    const char* s2;
    int length;
    bool ignoreCase;
    int expected;
  } cases[] = {
      {"ab", "abc", 0, false, -1},  // the shorter text's terminator is compared
      {"abc", "ab", 0, false, 1},
      {"ABC", "abc", 0, false, -1},
      {"ABC", "abc", 0, true, 0},
      {"abX", "abY", 2, false, 0},
      {"abX", "ABY", 2, true, 0},
      {"\xE9t\xE9", "\xC9T\xC9", 0, true, 0},  // été / ÉTÉ
      {"a", "a", 10, false, 0},                // length beyond both texts stops at the terminator
      {"a", "b", 10, true, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LocaleCompareText(0, c.s1, c.s2, c.length, c.ignoreCase), c.expected) << c.s1 << " " << c.s2;
}

TEST(LocaleCompare, NoCaseAndCaseMapping) {
  EXPECT_EQ(CompareTextNoCase("mwpat.adt", "MWPAT.ADT"), 0);
  EXPECT_EQ(CompareTextNoCase("a", "B"), -1);
  // A prefix sorts first; letters past 127 compare by their upper case, as unsigned bytes.
  EXPECT_EQ(CompareTextNoCase("ab", "AB c"), -1);
  EXPECT_EQ(CompareTextNoCase("AB c", "ab"), 1);
  EXPECT_EQ(CompareTextNoCase("caf\xE9", "CAF\xC9"), 0);
  EXPECT_EQ(CompareTextNoCase("z", "\xE9"), -1);
  EXPECT_EQ(CompareTextNoCase("", ""), 0);
  char text[] = "smith \xE9";
  LocaleUpperCase(0, text);
  EXPECT_STREQ(text, "SMITH \xC9");
  LocaleLowerCase(0, text);
  EXPECT_STREQ(text, "smith \xE9");
  EXPECT_EQ(CompareCharLocale(0, 'a', 'B'), 1);
}
