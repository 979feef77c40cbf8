// Windows-1252 against Unicode.
#include "app/ui/ansitext.h"

namespace orvex {
namespace {

// 0x80 to 0x9F; every other byte is its own code point.
constexpr char32_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

char32_t AnsiCharToUnicode(uint8_t c) {
  // Bytes 0x80 to 0x9F index the table by their offset from 0x80, so 0x80 reads entry 0 and 0x9F
  // reads entry 31.
  if (c >= 0x80 && c <= 0x9F) return kHighControls[c - 0x80];
  return c;
}

uint8_t UnicodeToAnsiChar(char32_t u) {
  // Code points below 0x80 and from 0xA0 to 0xFF are the byte itself, mirroring the last line of
  // AnsiCharToUnicode.
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<uint8_t>(u);
  // Any other code point is found by a linear search of the same 32 entries, so a table entry maps
  // back to 0x80 plus its index.
  for (int i = 0; i < 32; ++i)
    if (kHighControls[i] == u) return static_cast<uint8_t>(0x80 + i);
  return '?';
}

// Picks the UTF-8 length by range and splits the bits high first; for example 0xE9 gives
// 0xC0|(0xE9>>6)=0xC3, then 0x80|(0xE9&0x3F)=0xA9.
void AppendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

std::string AnsiToUtf8(const std::string& text) {
  std::string out;
  // Every input byte yields at least one output byte, so the input size is a lower bound for the
  // reservation.
  out.reserve(text.size());
  for (char c : text) AppendUtf8(out, AnsiCharToUnicode(static_cast<uint8_t>(c)));
  return out;
}

}  // namespace orvex
