// The code tables and text helpers, row by row.
#include "app/run/codetables.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace orvex;

namespace {
using Rows = std::vector<std::pair<std::string, std::string>>;

// ExpectRows calls the function once per row and adds the quoted input to any failure, so a wrong
// row can be found in the long tables below.
template <typename F>
void ExpectRows(F function, const Rows& rows) {
  for (const auto& [input, expected] : rows) EXPECT_EQ(function(input), expected) << "input: \"" << input << "\"";
}
}  // namespace

// The name is upper-cased before matching, so mixed case finds its code; a trailing blank, an
// unlisted spelling or an empty name gives an empty code; both worker's-comp spellings give WC.
TEST(CodeTables, ClaimFilingCodeEveryRowUpperCasedFirst) {
  ExpectRows(ClaimFilingCode, {
                                  {"OTHER NON-FEDERAL PROGRAM", "11"},
                                  {"PPO", "12"},
                                  {"POS", "13"},
                                  {"EPO", "14"},
                                  {"INDEMNITY INSURANCE", "15"},
                                  {"(HMO) MEDICAL RISK", "16"},
                                  {"AUTOMOBILE MEDICAL", "AM"},
                                  {"BLUE CROSS/SHIELD", "BL"},
                                  {"TRICARE/CHAMPUS", "CH"},
                                  {"COMMERCIAL INSURANCE COMPANY", "CI"},
                                  {"DISABILITY", "DS"},
                                  {"HMO", "HM"},
                                  {"LIABILITY MEDICAL", "LM"},
                                  {"MEDICARE PART A", "MA"},
                                  {"MEDICARE", "MB"},
                                  {"MEDICAID", "MC"},
                                  {"OTHER FEDERAL PROGRAM", "OF"},
                                  {"TITLE V", "TV"},
                                  {"CHAMPSVA", "VA"},
                                  {"WORKER'S COMP", "WC"},
                                  {"WORKER'S COMPENSA", "WC"},
                                  {"MUTUALLY DEFINED", "ZZ"},
                                  {"Medicare Part A", "MA"},
                                  {"blue cross/shield", "BL"},
                                  {"", ""},
                                  {"MEDICARE ", ""},
                                  {"Workers Comp", ""},
                              });
}

// Matching is exact in case, so "MEDICARE" and "hmo" give empty codes; several plan names share GP
// or OT, and FECA maps to itself.
TEST(CodeTables, InsuranceTypeCodeEveryRowCaseSensitive) {
  ExpectRows(InsuranceTypeCode, {
                                    {"Other", "OT"},
                                    {"Medicare", "MB"},
                                    {"Medicaid", "MC"},
                                    {"Tricare/Champus", "TC"},
                                    {"ChampsVA", "VA"},
                                    {"Group", "GP"},
                                    {"FECA", "FECA"},
                                    {"Blue Cross/Shield", "GP"},
                                    {"Worker's Comp", "OT"},
                                    {"HMO", "HM"},
                                    {"PPO", "GP"},
                                    {"MEDICARE", ""},
                                    {"hmo", ""},
                                    {"", ""},
                                });
}

TEST(CodeTables, RelationshipMaritalAndStudentStatus) {
  // Relationship names match in any case, and an empty name gives "21".
  ExpectRows(RelationshipCode, {{"Self", "18"}, {"SPOUSE", "01"}, {"child", "19"}, {"Grandparent", "G8"}, {"", "21"}});
  // Empty gives Unknown, and legally separated in any case gives Separated; every other text comes
  // back unchanged, case included.
  ExpectRows(MaritalStatusText, {{"", "Unknown"},
                                 {"Legally Separated", "Separated"},
                                 {"LEGALLY SEPARATED", "Separated"},
                                 {"Married", "Married"},
                                 {"single", "single"}});
  // Only the exact texts "Full Time" and "Part time" pass through; any other casing or an empty
  // text becomes "Not a student".
  ExpectRows(StudentStatusText, {{"Full Time", "Full Time"},
                                 {"Part time", "Part time"},
                                 {"Part Time", "Not a student"},
                                 {"full time", "Not a student"},
                                 {"", "Not a student"}});
}

// The whole input must appear as one unbroken run in the code sequence, and the name follows where
// that run starts: "AB" starts at A and gives Service, while "AC" is not contiguous and gives
// empty, as does lower case.
TEST(CodeTables, TranTypeNameByPositionOfTheWholeText) {
  ExpectRows(TranTypeName, {{"A", "Service"},
                            {"B", "Product"},
                            {"C", "Inside Lab"},
                            {"D", "Outside Lab"},
                            {"H", "Other"},
                            {"Z", "Comment"},
                            {"AB", "Service"},
                            {"CD", "Inside Lab"},
                            {"X", ""},
                            {"a", ""},
                            {"", ""},
                            {"AC", ""}});
}

// With a comma followed by a blank, the text splits there; otherwise the trimmed text's last word
// is the last name and the rest is the first name with inner blanks kept; a comma without a blank
// after it stays in the name; Third is always empty.
TEST(TextHelpers, SplitName) {
  struct Case {
    std::string text, last, first;
  };
  const std::vector<Case> cases = {
      {"Smith, John A", "Smith", "John A"},
      {"John A Smith", "Smith", "John A"},
      {"Smith,John", "Smith,John", ""},
      {"  Smith  ", "Smith", ""},
      {"Smith,  John", "Smith", " John"},  // after the blank, untrimmed
      {"Smith ,John", ",John", "Smith"},   // the blank does not follow the comma
      {"Mary  Ann   Lee", "Lee", "Mary  Ann"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TSplitName parts = SplitName(c.text);
    EXPECT_EQ(parts.LastName, c.last);
    EXPECT_EQ(parts.FirstName, c.first);
    EXPECT_EQ(parts.Third, "");
  }
}

TEST(TextHelpers, FixPhoneAndAlphaNumericOnly) {
  // A bracketed three-digit area code gets a space after it when none is there; other shapes,
  // including a two-digit code or a bare area code, are returned unchanged.
  ExpectRows(FixPhone, {{"(555)123-4567", "(555) 123-4567"},
                        {"(555) 123-4567", "(555) 123-4567"},
                        {"555-1234", "555-1234"},
                        {"(55)5123", "(55)5123"},
                        {"(555)", "(555)"},
                        {"", ""}});
  // Only ASCII letters and digits survive and the letters are upper-cased, so the accented byte
  // and the apostrophe are dropped and a text of hyphens becomes empty.
  ExpectRows(AlphaNumericOnly, {{"ab-12 c", "AB12C"}, {"O'Brien \xE9", "OBRIEN"}, {"---", ""}});
}

TEST(TextHelpers, IsLightColor) {
  struct Case {
    TColor color;
    bool light;
  };
  // The grey pairs 0x808080 (dark) and 0x818181 (light) bracket the cut-off; values of the form
  // 0xFF0000nn are system colours looked up first, and an unknown index is treated as black.
  const std::vector<Case> cases = {
      {0xFFFFFF, true},             // white: 65280
      {0x808080, false},            // mid grey 128: 32768
      {0x818181, true},             // grey 129: 33024, just above
      {0x0000FF, false},            // pure red (low byte): 19635
      {0x00FF00, true},             // pure green: 38505
      {0xFF0000, false},            // pure blue: 7140
      {0xC0DCC0, true},             // the pale green of providers
      {0, false},                   // black
      {static_cast<TColor>(0xFF000005), true},   // system window colour: white
      {static_cast<TColor>(0xFF000008), false},  // system window text: black
      {static_cast<TColor>(0xFF00000D), false},  // system highlight: 0,120,215
      {static_cast<TColor>(0xFF0000FE), false},  // no such system colour: black
  };
  // The colour is printed in hex on failure so that system colour indexes can be read.
  for (const Case& c : cases) EXPECT_EQ(IsLightColor(c.color), c.light) << std::hex << c.color;
}

TEST(TextHelpers, TryStrToColor) {
  struct Case {
    std::string text;
    bool ok;
    TColor value;
  };
  // Decimal and hex ('$' or '0x') are accepted with leading blanks but not trailing ones; hex up
  // to 32 bits wraps to a negative value, so "$FFFFFFFF" gives -1, while decimal outside the int32
  // range fails.
  const std::vector<Case> cases = {
      {"16777215", true, 16777215}, {"0", true, 0},       {"-1", true, -1},         {"  42", true, 42},
      {"$FF", true, 255},           {"0x10", true, 16},   {"$FFFFFFFF", true, -1},  {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},     {"abc", false, 0},    {"", false, 0},           {"12 ", false, 0},
      {"1.5", false, 0},            {"$", false, 0},      {"-", false, 0},          {"$100000000", false, 0},
  };
  for (const Case& c : cases) {
    // The value is preset to a number no successful case expects, so each accepted case shows the
    // value was written; on failure the value is not checked.
    TColor value = 12345;
    EXPECT_EQ(TryStrToColor(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}
