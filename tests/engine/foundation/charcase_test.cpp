// The Windows-1252 case maps over all 256 bytes.
#include <gtest/gtest.h>

#include <set>

#include "engine/foundation/charcase.h"

using namespace trelsa;

// The expected maps come from the set of lowercase bytes: a to z, 0xE0 to 0xFE without 0xF7, and
// four more whose capitals lie at 0x8A, 0x8C, 0x8E and 0x9F; every other byte maps to itself both
// ways.
TEST(CharCase, UpperAndLowerMapsOverAllBytes) {
  std::set<int> lowers;
  for (int c = 'a'; c <= 'z'; ++c) lowers.insert(c);
  for (int c = 0xE0; c <= 0xFE; ++c)
    if (c != 0xF7) lowers.insert(c);
  for (int c : {0x9A, 0x9C, 0x9E, 0xFF}) lowers.insert(c);

  auto upperOf = [](int c) -> int {
    switch (c) {
      case 0x9A: return 0x8A;
      case 0x9C: return 0x8C;
      case 0x9E: return 0x8E;
      case 0xFF: return 0x9F;
      // All other lowercase bytes sit exactly 0x20 above their capital, e.g. 0xE9 gives 0xC9.
      default: return c - 0x20;
    }
  };
  std::set<int> uppers;
  for (int c : lowers) uppers.insert(upperOf(c));

  for (int c = 0; c < 256; ++c) {
    int expectedUpper = lowers.count(c) ? upperOf(c) : c;
    EXPECT_EQ(AnsiUpperChar(static_cast<uint8_t>(c)), expectedUpper) << c;
    int expectedLower = c;
    // The lower map is the inverse of upperOf, which is one-to-one over the set, so at most one l
    // matches; a byte that is no capital stays as it is.
    for (int l : lowers)
      if (upperOf(l) == c) expectedLower = l;
    EXPECT_EQ(AnsiLowerChar(static_cast<uint8_t>(c)), expectedLower) << c;
  }
  // Spot checks against the code page: é/É, ß has no capital, ÷ and × stay, µ stays.
  EXPECT_EQ(AnsiUpperChar(0xE9), 0xC9);
  EXPECT_EQ(AnsiUpperChar(0xDF), 0xDF);
  EXPECT_EQ(AnsiUpperChar(0xF7), 0xF7);
  EXPECT_EQ(AnsiLowerChar(0xD7), 0xD7);
  EXPECT_EQ(AnsiUpperChar(0xB5), 0xB5);
}

TEST(CharCase, WholeTexts) {
  EXPECT_EQ(AnsiUpperCase("Smith, J\xE9r\xF4me"), "SMITH, J\xC9R\xD4ME");
  EXPECT_EQ(AnsiLowerCase("ABC\x8A"), "abc\x9A");
  char buf[] = "ab\0cd";
  AnsiUpperCaseInPlace(buf);
  EXPECT_EQ(std::string(buf, 5), std::string("AB\0cd", 5));  // stops at the NUL
}
