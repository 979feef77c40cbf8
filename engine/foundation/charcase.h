// Case mapping of 8-bit Windows-1252 text, independent of installed system locales.
#pragma once

#include <cstdint>
#include <string>

namespace trelsa {

// Upper and lower case of one Windows-1252 byte.
uint8_t AnsiUpperChar(uint8_t c);
uint8_t AnsiLowerChar(uint8_t c);
// The upper-case map as 256 bytes, for loops over many bytes.
const uint8_t* AnsiUpperMap();

// Whole-text mappings; the in-place forms stop at a NUL byte, as NUL-terminated buffers do.
std::string AnsiUpperCase(const std::string& text);
std::string AnsiLowerCase(const std::string& text);
void AnsiUpperCaseInPlace(char* text);
void AnsiLowerCaseInPlace(char* text);

}  // namespace trelsa
