// Code tables and text helpers of the import.
#include "app/run/codetables.h"

#include <array>
#include <cstddef>
#include <utility>

#include "engine/foundation/charcase.h"

namespace orvex {
namespace {

using trelsa::AnsiUpperCase;

// Windows' default scheme for the system colours 0 to 30 (COLOR_SCROLLBAR to COLOR_MENUBAR), as
// RGB bytes packed red-low. The source tables were written on Windows, so a stored system colour
// means what it meant there.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }
// Indexed by the low byte of a negative TColor; the 31 entries cover indexes 0 to 30.
constexpr std::array<uint32_t, 31> kSystemColors = {
    Rgb(200, 200, 200), Rgb(0, 0, 0),       Rgb(153, 180, 209), Rgb(191, 205, 219), Rgb(240, 240, 240),
    Rgb(255, 255, 255), Rgb(100, 100, 100), Rgb(0, 0, 0),       Rgb(0, 0, 0),       Rgb(0, 0, 0),
    Rgb(180, 180, 180), Rgb(244, 247, 252), Rgb(171, 171, 171), Rgb(0, 120, 215),   Rgb(255, 255, 255),
    Rgb(240, 240, 240), Rgb(160, 160, 160), Rgb(109, 109, 109), Rgb(0, 0, 0),       Rgb(0, 0, 0),
    Rgb(255, 255, 255), Rgb(105, 105, 105), Rgb(227, 227, 227), Rgb(0, 0, 0),       Rgb(255, 255, 225),
    Rgb(0, 0, 0),       Rgb(0, 102, 204),   Rgb(185, 209, 234), Rgb(215, 228, 242), Rgb(0, 120, 215),
    Rgb(240, 240, 240)};

uint32_t ColorToRgb(TColor color) {
  // A non-negative colour is already packed RGB and passes through. A negative one picks an entry
  // by its low byte, so 0x80000005 gives entry 5, and an index above 30 gives 0.
  if (color >= 0) return static_cast<uint32_t>(color);
  size_t index = static_cast<uint32_t>(color) & 0xFF;
  return index < kSystemColors.size() ? kSystemColors[index] : 0;
}

int HexDigit(char c) {
  // Any other character gives -1, which the caller treats as an invalid digit.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string Trim(const std::string& text) {
  // Every byte up to and including a space counts as blank, so tabs and line breaks are trimmed,
  // but bytes above 127 are kept.
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<uint8_t>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<uint8_t>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

TSplitName SplitName(const std::string& text) {
  TSplitName result;
  const std::string name = Trim(text);
  size_t comma = name.find(',');
  size_t blank = name.find(' ');
  // Only a comma followed directly by a blank takes this path: "Lee, Ann" gives last name "Lee"
  // and first name "Ann". "Lee,Ann" has no blank and falls through to become the last name whole.
  if (comma != std::string::npos && blank == comma + 1) {
    result.LastName = Trim(name.substr(0, comma));
    result.FirstName = name.substr(blank + 1);
    return result;
  }
  // Otherwise the last word is the last name and the rest the first name: "Ann Marie Lee" gives
  // "Ann Marie" and "Lee". A single word becomes the last name alone.
  size_t lastBlank = name.rfind(' ');
  if (lastBlank == std::string::npos) {
    result.LastName = name;
    return result;
  }
  result.FirstName = Trim(name.substr(0, lastBlank));
  result.LastName = Trim(name.substr(lastBlank + 1));
  return result;
}

std::string FixPhone(const std::string& text) {
  // Inserts a blank only after a ')' at index 4, so "(555)1234567" becomes "(555) 1234567".
  // Shorter or already spaced text comes back unchanged.
  if (text.size() >= 6 && text[4] == ')' && text[5] != ' ') return text.substr(0, 5) + " " + text.substr(5);
  return text;
}

bool IsLightColor(TColor color) {
  uint32_t rgb = ColorToRgb(color);
  uint32_t r = rgb & 0xFF;
  uint32_t g = (rgb >> 8) & 0xFF;
  uint32_t b = (rgb >> 16) & 0xFF;
  // The weights sum to 256, so the test compares a weighted brightness: grey 128 gives 32768 and
  // counts as dark, while 129 gives 33024 and counts as light.
  return r * 77 + g * 151 + b * 28 > 33023;
}

bool TryStrToColor(const std::string& text, TColor& color) {
  // Skips leading spaces only, not tabs, and any character after the digits makes the parse fail.
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  bool hex = false;
  // "$", a lone "x" or "0x" starts hexadecimal; a leading zero with no x stays decimal.
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Fails on empty text, and on a sign or prefix with no digits after it.
  if (i >= text.size()) return false;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    int digit = hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return false;
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // Overflow is checked after each digit, so the 64-bit value never grows far past 32 bits.
    if (value > 0xFFFFFFFFull) return false;
  }
  if (hex) {
    // Hexadecimal covers all 32 bits, so $FFFFFFFF is -1.
    uint32_t bits = static_cast<uint32_t>(value);
    // Negation wraps modulo 2^32, so "-$1" gives the same bits as "$FFFFFFFF".
    if (negative) bits = 0u - bits;
    color = static_cast<TColor>(bits);
    return true;
  }
  // Decimal input keeps to the signed 32-bit range: "-2147483648" is accepted, but "2147483648" is
  // not.
  if (negative ? value > 2147483648ull : value > 2147483647ull) return false;
  color = static_cast<TColor>(negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value));
  return true;
}

std::string AlphaNumericOnly(const std::string& text) {
  std::string result;
  // Uppercasing comes first so lowercase letters survive. Blanks, punctuation and non-ASCII bytes
  // are dropped, so "ab-1 c" gives "AB1C".
  for (char c : AnsiUpperCase(text))
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) result += c;
  return result;
}

std::string TranTypeName(const std::string& letter) {
  static const char* const kNames[] = {"Service", "Product", "Inside Lab", "Outside Lab", "Other", "Comment"};
  if (letter.empty()) return std::string();
  // The letter's position in "ABCDHZ" indexes kNames, so "D" gives "Outside Lab"; an unlisted
  // letter gives an empty string.
  size_t pos = std::string("ABCDHZ").find(letter);
  return pos == std::string::npos ? std::string() : kNames[pos];
}

std::string ClaimFilingCode(const std::string& text) {
  static const std::pair<const char*, const char*> kCodes[] = {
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
  };
  // Case is ignored, but the whole text must equal a key, so surrounding blanks make the match
  // fail. The first matching entry wins.
  const std::string upper = AnsiUpperCase(text);
  for (const auto& [input, code] : kCodes)
    if (upper == input) return code;
  return std::string();
}

std::string InsuranceTypeCode(const std::string& text) {
  static const std::pair<const char*, const char*> kCodes[] = {
      {"Other", "OT"},   {"Medicare", "MB"},          {"Medicaid", "MC"},      {"Tricare/Champus", "TC"},
      {"ChampsVA", "VA"}, {"Group", "GP"},            {"FECA", "FECA"},        {"Blue Cross/Shield", "GP"},
      {"Worker's Comp", "OT"}, {"HMO", "HM"},         {"PPO", "GP"},
  };
  // Unlike ClaimFilingCode, this match is case-sensitive, so "medicare" returns an empty string.
  for (const auto& [input, code] : kCodes)
    if (text == input) return code;
  return std::string();
}

std::string RelationshipCode(const std::string& text) {
  // Empty text gets its own code, different from the "G8" given to any unlisted non-empty value.
  if (text.empty()) return "21";
  const std::string upper = AnsiUpperCase(text);
  if (upper == "SELF") return "18";
  if (upper == "SPOUSE") return "01";
  if (upper == "CHILD") return "19";
  return "G8";
}

std::string MaritalStatusText(const std::string& text) {
  if (text.empty()) return "Unknown";
  if (AnsiUpperCase(text) == "LEGALLY SEPARATED") return "Separated";
  return text;
}

std::string StudentStatusText(const std::string& text) {
  // Only these two exact spellings pass through; anything else, including empty text, becomes "Not
  // a student".
  if (text == "Full Time" || text == "Part time") return text;
  return "Not a student";
}

}  // namespace orvex
