// Text helpers: LIKE and wildcard matching, paths and file names, quoting, splitting, sets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/localecompare.h"
#include "engine/foundation/strutils.h"

using namespace trelsa;

// Locale 0 compares raw bytes, so matching is case-sensitive ("abc" does not match "ABC"). %
// matches any run of characters, including none, and _ matches exactly one.
TEST(MatchLike, LocaleZeroCases) {
  struct Case {
    const char* text;
    const char* pattern;
    char escape;
    bool expected;
  };
  // "%b" fails because the pattern must end where the text ends. "a%%d" behaves like one %.
  // "m%ss%ss%ss%" needs three "ss" runs, and mississippi has only two.
  const Case cases[] = {
      {"abc", "a%", 0, true},        {"abc", "a_c", 0, true},        {"abc", "%c", 0, true},
      {"abc", "%", 0, true},         {"abc", "%b", 0, false},        {"", "%", 0, true},
      {"", "_", 0, false},           {"", "", 0, true},              {"a", "", 0, false},
      {"abc", "abc", 0, true},       {"abc", "ABC", 0, false},       {"abc", "ab", 0, false},
      {"ab", "abc", 0, false},       {"abc", "___", 0, true},        {"abc", "____", 0, false},
      {"abcbc", "%bc", 0, true},     {"aXbXc", "a%b%c", 0, true},    {"abcd", "a%%d", 0, true},
      {"mississippi", "%iss%pi", 0, true}, {"mississippi", "m%ss%ss%ss%", 0, false},
      // Escapes: the character after the escape is literal.
      {"a%c", "a\\%c", '\\', true},  {"abc", "a\\%c", '\\', false},  {"abbc", "a\\%c", '\\', false},
      {"a_c", "a\\_c", '\\', true},  {"abc", "a\\_c", '\\', false},  {"a\\c", "a\\\\c", '\\', true},
      {"x%", "%\\%", '\\', true},    {"x%y", "%\\%", '\\', false},
      // A trailing escape matches nothing, whatever the text.
      {"a", "a\\", '\\', false},     {"a\\", "a\\", '\\', false},    {"abc", "%\\", '\\', false},
      {"", "\\", '\\', false},
      // Without an escape the backslash is an ordinary character.
      {"a\\", "a\\", 0, true},
  };
  // The message prints the escape as a number because it may be 0.
  for (const Case& c : cases) {
    EXPECT_EQ(MatchLike(0, c.text, c.pattern, c.escape), c.expected)
        << '"' << c.text << "\" LIKE \"" << c.pattern << "\" escape " << static_cast<int>(c.escape);
  }
}

// Each buffer ends exactly at its terminator, so a matcher that steps past a trailing escape would
// read outside its allocation.
TEST(MatchLike, TrailingEscapeNeverReadsPastThePattern) {
  // The pattern ends exactly at the end of its allocation; ASan reports any read beyond it.
  const char src[] = {'%', 'x', '!', '\0'};
  std::vector<char> pattern(src, src + sizeof(src));
  EXPECT_FALSE(MatchLike(0, "axyz", pattern.data(), '!'));
  std::vector<char> text = {'a', 'b', '\0'};
  // Here the trailing escape comes after a _ that has already used up the text's second character.
  EXPECT_FALSE(MatchLike(0, text.data(), "a_!", '!'));
}

namespace {

// Locale 7: accent-blind for e/é/è/ê, otherwise bytes. Enough to see that MatchLike uses the
// locale's character comparison.
class AccentBlindCollation : public ILocaleCollation {
 public:
  static uint8_t Base(uint8_t c) { return (c == 0xE9 || c == 0xE8 || c == 0xEA) ? 'e' : c; }
  bool IsValidLocale(uint32_t locale) const override { return locale == 7; }
  // Compares the base letters and returns -1, 0 or 1, so accented e's equal 'e' but case still
  // differs.
  int CompareChar(uint32_t, uint8_t c1, uint8_t c2) const override {
    uint8_t a = Base(c1), b = Base(c2);
    return a == b ? 0 : (a < b ? -1 : 1);
  }
  // Ignores the lengths and the flag and walks both strings until a difference, or until s1 ends
  // with s2 ending at the same place.
  int CompareText(uint32_t, const char* s1, int, const char* s2, int, bool) const override {
    for (;; ++s1, ++s2) {
      int r = CompareChar(0, static_cast<uint8_t>(*s1), static_cast<uint8_t>(*s2));
      if (r != 0 || *s1 == '\0') return r;
    }
  }
  void UpperCase(uint32_t, char*) const override {}
  void LowerCase(uint32_t, char*) const override {}
};

}  // namespace

TEST(MatchLike, LocaleComparesAccentBlindButCaseSensitive) {
  AccentBlindCollation collation;
  SetLocaleCollation(&collation);
  // Locale 7 routes each character through the collation's CompareChar, so the accented byte
  // equals the plain 'e'.
  EXPECT_TRUE(MatchLike(7, "caf\xE9", "cafe", 0));
  EXPECT_TRUE(MatchLike(7, "cr\xE8me", "cr_me", 0));
  EXPECT_TRUE(MatchLike(7, "cr\xE8me", "%eme", 0));
  EXPECT_FALSE(MatchLike(7, "A", "a", 0));
  // Locale 0 does not consult the collation, so the accented byte and 'e' differ.
  EXPECT_FALSE(MatchLike(0, "caf\xE9", "cafe", 0));
  SetLocaleCollation(nullptr);
}

// Without sql, only * is a wildcard and ? and % are literal. With sql, % and _ are the wildcards
// and * is literal. The escape string makes the next character literal. When caseSensitive is
// false, letters match either case.
TEST(Wildcard, Cases) {
  struct Case {
    const char* name;
    const char* pattern;
    bool sql;
    bool caseSensitive;
    const char* escape;
    bool expected;
  };
  const Case cases[] = {
      {"Customer.dat", "*.DAT", false, false, "", true},
      {"Customer.dat", "*.DAT", false, true, "", false},
      {"abc", "a?c", false, false, "", false},
      {"a?c", "a?c", false, false, "", true},
      {"abc", "*", false, false, "", true},
      {"", "*", false, false, "", true},
      {"", "", false, false, "", true},
      {"", "a", false, false, "", false},
      {"a", "", false, false, "", false},
      {"a", "a*", false, false, "", true},
      {"a", "a**", false, false, "", true},
      {"a", "**a**", false, false, "", true},
      {"192.168.1.20", "192.168.*", false, false, "", true},
      {"192.168.1.20", "192.168.*.2", false, false, "", false},
      {"admin", "ADM*N", false, false, "", true},
      {"abcabd", "*abd", false, false, "", true},
      {"abcabd", "*ab", false, false, "", false},
      {"a%c", "a%c", false, false, "", true},
      {"abc", "a%", true, false, "", true},
      {"abc", "a_c", true, false, "", true},
      {"abc", "a*", true, false, "", false},
      {"a*c", "a\\*c", false, false, "\\", true},
      {"abc", "a\\*c", false, false, "\\", false},
      {"a%", "a!%", true, false, "!", true},
      {"ab", "a!%", true, false, "!", false},
  };
  // The match must cover the whole name: "*ab" fails on "abcabd", and "192.168.*.2" fails on
  // "...20".
  for (const Case& c : cases) {
    EXPECT_EQ(IsWildcardMatch(c.name, c.pattern, c.sql, c.caseSensitive, c.escape), c.expected)
        << c.name << " vs " << c.pattern;
  }
}

TEST(Wildcard, ManyStarsFinishAtOnce) {
  // Exponential backtracking would never finish on these.
  const std::string name(2000, 'a');
  // Sixty stars over 2000 characters give a naive matcher a huge number of ways to place each
  // star, so each match must finish without trying them one by one.
  const std::string stars = RepeatString("*a", 60);
  EXPECT_TRUE(IsWildcardMatch(name, stars, false, false, ""));
  EXPECT_FALSE(IsWildcardMatch(name, stars + "b", false, false, ""));
  EXPECT_FALSE(IsWildcardMatch(name + "b", RepeatString("a*", 100) + "c", false, false, ""));
  // Any run of stars, however long, matches every name.
  EXPECT_TRUE(IsWildcardMatch(name, std::string(5000, '*'), false, false, ""));
  EXPECT_FALSE(MatchLike(0, name.c_str(), (RepeatString("%a", 60) + "b").c_str(), 0));
}

TEST(Paths, DelimitersAndNames) {
  // Backslashes become '/'; forward slashes stay.
  EXPECT_EQ(NormalizePathDelimiters("data\\sub/x"), "data/sub/x");
  // Surrounding spaces and tabs are trimmed before the delimiter is added; text that is all blank
  // gives "" rather than "/".
  EXPECT_EQ(IncludeTrailingDelimiter("  /data \t"), "/data/");
  EXPECT_EQ(IncludeTrailingDelimiter("/data/"), "/data/");
  EXPECT_EQ(IncludeTrailingDelimiter("  "), "");
  // The Exclude functions remove one delimiter, while the Strip functions remove every delimiter
  // at that end.
  EXPECT_EQ(ExcludeTrailingDelimiter(" /data// "), "/data/");
  EXPECT_EQ(ExcludeLeadingDelimiter("//data"), "/data");
  EXPECT_EQ(StripLeadingDelimiters("///a/b/"), "a/b/");
  EXPECT_EQ(StripTrailingDelimiters("/a/b///"), "/a/b");
  EXPECT_EQ(StripDelimiters("///"), "");
  EXPECT_TRUE(HasPathInfo("data/x.dat"));
  // A drive delimiter ':' also counts as path information.
  EXPECT_TRUE(HasPathInfo("C:x.dat"));
  EXPECT_FALSE(HasPathInfo("x.dat"));
  EXPECT_TRUE(IsMemoryDirectory("/MEMORY/"));
  // Case and the surrounding delimiters do not matter, but a path below the memory directory is
  // not itself the memory directory.
  EXPECT_TRUE(IsMemoryDirectory("memory"));
  EXPECT_FALSE(IsMemoryDirectory("/memory/x"));

  // Only the last path component can hold an extension, so the dot in "data.dir" is ignored.
  EXPECT_EQ(RemoveFileExtension("/data.dir/table"), "/data.dir/table");
  EXPECT_EQ(RemoveFileExtension("/data/table.dat"), "/data/table");
  // A given extension matches regardless of case, and only that extension is removed.
  EXPECT_EQ(RemoveFileExtension("/data/table.DAT", ".dat"), "/data/table");
  EXPECT_EQ(RemoveFileExtension("/data/table.idx", ".dat"), "/data/table.idx");
  // The name is trimmed; a matching extension is replaced, and any other name gets the new
  // extension appended.
  EXPECT_EQ(ReplaceFileExtension(" table.DAT ", ".dat", ".dbk"), "table.dbk");
  EXPECT_EQ(ReplaceFileExtension("table.idx", ".dat", ".dbk"), "table.idx.dbk");
  EXPECT_EQ(ReplaceFileExtension("dir.x/table", ".dat", ".dbk"), "dir.x/table.dbk");
  EXPECT_EQ(ExtractTableName("/srv/db/Customer.dat", ".dat"), "Customer");
  // A name without the given extension is returned whole.
  EXPECT_EQ(ExtractTableName("Customer.blb", ".dat"), "Customer.blb");
}

TEST(Text, SubstringsAndPadding) {
  // Padding never cuts text that is already longer than the width.
  EXPECT_EQ(PadLeft("7", 3, '0'), "007");
  EXPECT_EQ(PadRight("ab", 4, '.'), "ab..");
  EXPECT_EQ(PadLeft("abcd", 2, '0'), "abcd");
  EXPECT_EQ(RepeatString("ab", 3), "ababab");
  EXPECT_EQ(RepeatString("ab", 0), "");
  // Unlike RepeatString, a count of 0 here leaves the text once.
  EXPECT_EQ(RepeatPChar("x", 0), "x");
  EXPECT_EQ(LeftString("abcdef", 2), "ab");
  EXPECT_EQ(RightString("abcdef", 2), "ef");
  EXPECT_EQ(RightString("ab", 5), "ab");
  // Positions are 1-based: start 2 with count 3 takes "bcd"; a count past the end stops at the
  // end, and a start past the end gives "".
  EXPECT_EQ(CopyString("abcdef", 2, 3), "bcd");
  EXPECT_EQ(CopyString("abcdef", 5, 100), "ef");
  EXPECT_EQ(CopyString("abc", 9, 1), "");
  // The result is the 1-based start of the match, and 0 when there is none.
  EXPECT_EQ(PosString("cd", "abcdcd"), 3);
  EXPECT_EQ(LastPos("cd", "abcdcd"), 5);
  EXPECT_EQ(PosString("x", "abc"), 0);
  EXPECT_EQ(LastPos("x", "abc"), 0);
  // Unlike RightString, asking for more characters than the text has gives "".
  EXPECT_EQ(RightPChar("ab", 3), "");
  EXPECT_EQ(RightPChar("abc", 2), "bc");
  EXPECT_EQ(LeftPChar("abc", 2), "ab");
  EXPECT_EQ(PosPChar("c", "abc"), 3);

  char buf[] = "xxabcxx";
  // The trim functions change the buffer in place; trimming away every character leaves an empty
  // string.
  TrimCharPChar(buf, 'x');
  EXPECT_STREQ(buf, "abc");
  char left[] = "--a-";
  TrimLeftCharPChar(left, '-');
  EXPECT_STREQ(left, "a-");
  char right[] = "--a--";
  TrimRightCharPChar(right, '-');
  EXPECT_STREQ(right, "--a");
  char all[] = "xxx";
  TrimCharPChar(all, 'x');
  EXPECT_STREQ(all, "");
}

TEST(Text, ReplaceCountQuoteSplit) {
  // Matches do not overlap, so "aaaa" holds two "aa"; an empty needle counts 0.
  EXPECT_EQ(CountSubStrings("aaaa", "aa"), 2);
  EXPECT_EQ(CountSubStrings("abc", ""), 0);
  // Each '-' gains one character, so 5 + 2 = 7.
  EXPECT_EQ(ReplacedLength("a-b-c", "-", "::"), 7u);
  EXPECT_EQ(ReplaceSubStrings("a-b-c", "-", "::"), "a::b::c");
  // Replacing runs left to right without overlap, so "aaa" becomes "b" plus the leftover "a";
  // matching is case-sensitive.
  EXPECT_EQ(ReplaceSubStrings("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ReplaceSubStrings("aBa", "b", "x"), "aBa");
  EXPECT_EQ(StripCRLF("a\r\nb\nc\r"), "abc");

  EXPECT_EQ(QuoteSQLString("it's"), "'it''s'");
  // Quotes are doubled, and a carriage return leaves the literal and is joined back in as #13.
  EXPECT_EQ(QuoteSQLString("a\rb"), "'a'+#13+'b'");
  EXPECT_EQ(QuoteSQLString(""), "''");
  // The quote argument chooses which doubled pairs collapse: ' undoes only '', " undoes only "",
  // and [ undoes both. In "'''" the first pair collapses and the third quote stays.
  EXPECT_EQ(UnquoteDoubled('\'', "it''s \"\"x\"\""), "it's \"\"x\"\"");
  EXPECT_EQ(UnquoteDoubled('"', "it''s \"\"x\"\""), "it''s \"x\"");
  EXPECT_EQ(UnquoteDoubled('[', "it''s \"\"x\"\""), "it's \"x\"");
  EXPECT_EQ(UnquoteDoubled('\'', "'''"), "''");

  std::vector<std::string> list = {"stale"};
  // The list is cleared first, so "stale" goes. Leading and inner empty pieces are kept, but the
  // empty piece after the final delimiter is not.
  SplitToStrings(",a,,b,", ",", list);
  EXPECT_EQ(list, (std::vector<std::string>{"", "a", "", "b"}));
  SplitToStrings("a::b", "::", list);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  SplitToStrings("", ",", list);
  EXPECT_TRUE(list.empty());

  std::string text = "key=value=x";
  std::string head;
  // On success, head gets the text before the first delimiter and text keeps the rest.
  EXPECT_TRUE(SplitHead(text, "=", head));
  EXPECT_EQ(head, "key");
  EXPECT_EQ(text, "value=x");
  text = "plain";
  // With no delimiter, head takes the whole text, text is emptied, and the call returns false.
  EXPECT_FALSE(SplitHead(text, "=", head));
  EXPECT_EQ(head, "plain");
  EXPECT_EQ(text, "");
}

TEST(Text, SetsClassesAndScramble) {
  // The NUL is appended separately because a literal would end at it, and the test checks that it
  // still becomes a member.
  TCharSet set = StringToCharSet("cab\x01\xFF" + std::string(1, '\0'));
  EXPECT_TRUE(set.test(0));
  // Members come out in ascending byte order whatever order they went in.
  EXPECT_EQ(CharSetToString(set), "\x01" "abc\xFF");

  uint32_t flags = 0;
  SetBitInSet(flags, 31, true);
  SetBitInSet(flags, 0, true);
  // Bit 31 and bit 0 together give 0x80000001.
  EXPECT_EQ(flags, 0x80000001u);
  EXPECT_TRUE(IsBitInSet(flags, 31));
  EXPECT_FALSE(IsBitInSet(flags, 1));
  SetBitInSet(flags, 31, false);
  EXPECT_EQ(flags, 1u);

  EXPECT_TRUE(IsIdentStartChar('_'));
  // Bytes from 0x80 can start an identifier, but 0xFF cannot; digits can appear only after the
  // first character.
  EXPECT_TRUE(IsIdentStartChar('\x80'));
  EXPECT_FALSE(IsIdentStartChar('\xFF'));
  EXPECT_FALSE(IsIdentStartChar('1'));
  EXPECT_TRUE(IsIdentChar('1'));
  EXPECT_TRUE(IsSpecialIdentChar('@'));
  EXPECT_FALSE(IsSpecialIdentChar('#'));
  for (char c : std::string("*+,-./:;<=>\\`")) EXPECT_TRUE(IsDefaultSpaceChar(c)) << c;
  // Space is not among the default space characters; only the listed punctuation is.
  for (char c : std::string(" ?@A_09")) EXPECT_FALSE(IsDefaultSpaceChar(c)) << c;

  std::vector<uint8_t> data(600);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
  std::vector<uint8_t> copy = data;
  // Byte i is XORed with the first key plus i and the second key minus i, as the check on copy[1]
  // shows with 0x5B and 0xC2.
  ScrambleBuffer(copy.data(), copy.size(), 0x5A, 0xC3);
  EXPECT_NE(copy, data);
  EXPECT_EQ(copy[0], static_cast<uint8_t>(data[0] ^ 0x5A ^ 0xC3));
  EXPECT_EQ(copy[1], static_cast<uint8_t>(data[1] ^ 0x5B ^ 0xC2));
  // XOR undoes itself, so a second pass with the same keys restores the data.
  ScrambleBuffer(copy.data(), copy.size(), 0x5A, 0xC3);
  EXPECT_EQ(copy, data);

  std::vector<std::string> a = {"Abc", "x"};
  std::vector<std::string> b = {"aBC", "X"};
  std::vector<std::string> c = {"aBC"};
  // At locale 0 the lists compare equal regardless of case; lists of different lengths, or a null
  // list, are never equal.
  EXPECT_TRUE(LocaleStringListsEqual(0, &a, &b));
  EXPECT_FALSE(LocaleStringListsEqual(0, &a, &c));
  EXPECT_FALSE(LocaleStringListsEqual(0, &a, nullptr));

  std::vector<void*> src = {&a, &b};
  src.reserve(40);
  std::vector<void*> dst = {&c};
  // The pointers are copied in order, and dst ends with at least the source's reserved capacity.
  CopyPointerList(src, dst);
  EXPECT_EQ(dst, src);
  EXPECT_GE(dst.capacity(), 40u);
}
