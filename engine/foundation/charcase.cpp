// Windows-1252 case maps: a-z, the accented letters 0xE0-0xFE (but 0xF7, the division sign), and
// the four letters of the 0x80 row (š/Š, œ/Œ, ž/Ž, ÿ/Ÿ).
#include "engine/foundation/charcase.h"

#include <array>

namespace trelsa {
namespace {

// Two 256-entry tables indexed by byte value; a byte that no pair touches maps to itself in both.
struct CaseMaps {
  std::array<uint8_t, 256> upper{};
  std::array<uint8_t, 256> lower{};
  CaseMaps() {
    for (int i = 0; i < 256; ++i) upper[i] = lower[i] = static_cast<uint8_t>(i);
    // Sets both directions at once, so the two maps stay inverse for every paired letter:
    // pair('a', 'A') sets upper['a'] to 'A' and lower['A'] to 'a'.
    auto pair = [this](int lo, int up) {
      upper[lo] = static_cast<uint8_t>(up);
      lower[up] = static_cast<uint8_t>(lo);
    };
    for (int c = 'a'; c <= 'z'; ++c) pair(c, c - 0x20);
    for (int c = 0xE0; c <= 0xFE; ++c)
      if (c != 0xF7) pair(c, c - 0x20);
    pair(0x9A, 0x8A);
    pair(0x9C, 0x8C);
    pair(0x9E, 0x8E);
    pair(0xFF, 0x9F);
  }
};

// The function-local static builds the tables once, on first use, with thread-safe initialisation.
const CaseMaps& Maps() {
  static const CaseMaps maps;
  return maps;
}

}  // namespace

uint8_t AnsiUpperChar(uint8_t c) { return Maps().upper[c]; }
uint8_t AnsiLowerChar(uint8_t c) { return Maps().lower[c]; }
// Points into that static, so it stays valid for the rest of the program.
const uint8_t* AnsiUpperMap() { return Maps().upper.data(); }

std::string AnsiUpperCase(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(AnsiUpperChar(static_cast<uint8_t>(c)));
  return out;
}

std::string AnsiLowerCase(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(AnsiLowerChar(static_cast<uint8_t>(c)));
  return out;
}

// Requires a NUL-terminated text; bytes after the first NUL are left unchanged.
void AnsiUpperCaseInPlace(char* text) {
  for (; *text; ++text) *text = static_cast<char>(AnsiUpperChar(static_cast<uint8_t>(*text)));
}

void AnsiLowerCaseInPlace(char* text) {
  for (; *text; ++text) *text = static_cast<char>(AnsiLowerChar(static_cast<uint8_t>(*text)));
}

}  // namespace trelsa
