// Code tables and text helpers shared by the conversion functions and the built-in converters:
// names, phones, colours, transaction types and the claim, insurance and status codes.
#pragma once

#include <cstdint>
#include <string>

namespace orvex {

// A colour in the platform's layout: red in the low byte, then green, then blue. A negative value
// names a system colour by its low byte.
using TColor = int32_t;

struct TSplitName {
  std::string LastName;
  std::string FirstName;
  std::string Third;  // always empty; kept for the middle-initial field
};

// "Last, First ..." (a blank directly after the first comma) or "First ... Last" (cut at the last
// blank); a text without blanks is all last name.
TSplitName SplitName(const std::string& text);

// Puts a blank after the ")" of "(555)123-4567"; any other text is returned unchanged.
std::string FixPhone(const std::string& text);

// System colours resolved, whether R*77 + G*151 + B*28 exceeds 33023.
bool IsLightColor(TColor color);

// A decimal or hexadecimal ("$1F", "0x1F") 32-bit integer; false for any other text.
bool TryStrToColor(const std::string& text, TColor& color);

// Upper-cased, keeping only "0" to "9" and "A" to "Z".
std::string AlphaNumericOnly(const std::string& text);

// The transaction type named by the position of the whole text within "ABCDHZ".
std::string TranTypeName(const std::string& letter);

std::string ClaimFilingCode(const std::string& text);
std::string InsuranceTypeCode(const std::string& text);
std::string RelationshipCode(const std::string& text);
std::string MaritalStatusText(const std::string& text);
std::string StudentStatusText(const std::string& text);

// Text with the bytes up to blank (control characters included) removed at both ends.
std::string Trim(const std::string& text);

}  // namespace orvex
