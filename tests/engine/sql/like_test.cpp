// LIKE answered from the source record with the pattern's comparisons worked out beforehand: the
// same answers as the evaluator's LIKE for every text, under the byte order and under a collation.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/localecompare.h"
#include "engine/foundation/strutils.h"
#include "engine/sql/query_like.h"
#include "tests/support/collation_scope.h"

namespace {

using namespace trelsa;

// A collation unlike the byte order: letters compare ignoring case, and "-" weighs nothing in a
// text, so that "%-" compares equal to "%".
class TLooseCollation : public ILocaleCollation {
 public:
  bool IsValidLocale(uint32_t) const override { return true; }
  int CompareChar(uint32_t, uint8_t c1, uint8_t c2) const override {
    const int a = std::tolower(c1), b = std::tolower(c2);
    return a < b ? -1 : a > b ? 1 : 0;
  }
  int CompareText(uint32_t, const char* s1, int len1, const char* s2, int len2, bool) const override {
    const std::string a = Weighed(s1, len1), b = Weighed(s2, len2);
    return a < b ? -1 : a > b ? 1 : 0;
  }
  void UpperCase(uint32_t, char*) const override {}
  void LowerCase(uint32_t, char*) const override {}

 private:
  static std::string Weighed(const char* s, int len) {
    std::string out;
    for (int i = 0; len < 0 ? s[i] != '\0' : i < len; ++i)
      if (s[i] != '-') out += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    return out;
  }
};

using testsupport::TCollationScope;

const std::vector<std::string>& Patterns() {
  static const std::vector<std::string> patterns = {
      "", "%", "%%", "a", "A", "ab", "%ab%", "%b", "a%", "a%b", "%a%b%", "_", "__", "a_", "_b%", "%_%",
      "a%c%e", "%-", "-%", "a-%", "%a-", "!%", "a!%", "%!_%", "a!!b", "!", "%!", "abc%abd", "%aa%aab",
      // Looked for at each text position: one character, several, a part that repeats, a part that
      // weighs nothing under the collation, and a character of the text's end.
      "%a%", "%abc%", "%aab%", "%abd%", "%b-%", "%-b%", "%!%", "%\xe9t%", "%%a%",
  };
  return patterns;
}

const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = {
      "", "a", "A", "b", "ab", "AB", "ba", "abc", "abcde", "aXcYe", "a-", "-", "a%", "a_", "a!b", "a!%",
      "%", "_", "xaby", "aaab", "abcabd", "abcabcabd", "aab", "a-b", "\xe9t\xe9",
      "xxab", "abab", "aaaab", "AbC", "b-", "xyzab-c", "a!", "\xe9T",
  };
  return texts;
}

void ExpectSameAnswers(uint32_t locale, char escape) {
  for (const std::string& pattern : Patterns()) {
    const TLikeMatcher matcher(locale, pattern, escape);
    for (const std::string& text : Texts()) {
      const bool expected = MatchLike(locale, text.c_str(), pattern.c_str(), escape);
      EXPECT_EQ(matcher.Matches(text.c_str()), expected)
          << "'" << text << "' LIKE '" << pattern << "' locale " << locale << " escape '" << escape << "'";
      // As a record holds it: a field filled to its size without a zero (a buffer of exactly its
      // bytes, so a look past them is caught), and one ended by a zero with other bytes after it.
      const std::vector<char> filled(text.begin(), text.end());
      EXPECT_EQ(matcher.MatchesBytes(filled.data(), filled.size()), expected)
          << "'" << text << "' filled, LIKE '" << pattern << "' locale " << locale;
      std::vector<char> ended(filled);
      ended.push_back('\0');
      ended.insert(ended.end(), {'a', 'b', 'c', '%'});
      EXPECT_EQ(matcher.MatchesBytes(ended.data(), ended.size()), expected)
          << "'" << text << "' ended, LIKE '" << pattern << "' locale " << locale;
    }
  }
}

TEST(LikeMatcher, AnswersAsTheEvaluatorUnderTheByteOrder) {
  ExpectSameAnswers(0, '\0');
  ExpectSameAnswers(0, '!');
}

TEST(LikeMatcher, AnswersAsTheEvaluatorUnderACollation) {
  TLooseCollation collation;
  TCollationScope scope(&collation);
  ExpectSameAnswers(1033, '\0');
  ExpectSameAnswers(1033, '!');
  // The collation is really in force: case and "-" matter to the answers.
  EXPECT_TRUE(TLikeMatcher(1033, "AB", '\0').Matches("ab"));
  EXPECT_FALSE(TLikeMatcher(0, "AB", '\0').Matches("ab"));
  EXPECT_TRUE(TLikeMatcher(1033, "a%-", '\0').Matches("abc"));
}

}  // namespace
