// Windows-1252, the code page of the application's 8-bit text, against Unicode. Qt-free, so the
// rich-text reader and its fuzz target share it with the windows.
#pragma once

#include <cstdint>
#include <string>

namespace orvex {

// The Unicode code point of one Windows-1252 byte; the five bytes the code page leaves undefined
// map to the C1 controls of the same number, as Windows does.
char32_t AnsiCharToUnicode(uint8_t c);
// The Windows-1252 byte of a code point, or '?' when the code page has none.
uint8_t UnicodeToAnsiChar(char32_t u);

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t u);
std::string AnsiToUtf8(const std::string& text);

}  // namespace orvex
