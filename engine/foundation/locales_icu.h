// The locales that ICU knows by a Windows locale id, with their collations, code pages, case maps
// and format data. Internal to the locale code (locales.cpp); everything is read from ICU on first
// use and kept for the life of the process.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace trelsa {

struct TLocaleSettings;

namespace icu_locales {

// One locale of the list (other than "ANSI Standard").
struct TEntry {
  int32_t ID;
  std::string IcuName;    // e.g. "de_DE" or "de_DE@collation=phonebook"
  std::string Name;       // Windows-1252 text
  std::string ShortName;  // Windows-1252 text
};

// Every locale that ICU knows and that has a Windows locale id, plus the German phone-book order,
// sorted by id. Built on first call.
const std::vector<TEntry>& Entries();
// The entry of an id, or nullptr.
const TEntry* Find(int32_t localeID);

// The ANSI code page whose bytes the locale's text is in (1252 for locales without one).
int AnsiCodePage(int32_t localeID);

// Collation under a locale of the list (an id not in the list collates as ICU's root locale
// over Windows-1252 text): primary strength, so accents and other marks never count, with the
// case level on unless ignoreCase. Texts are compared over the given byte lengths.
int CompareText(int32_t localeID, const char* s1, size_t len1, const char* s2, size_t len2, bool ignoreCase);
int CompareChar(int32_t localeID, uint8_t c1, uint8_t c2);
// Characters 0 to 31 in place, then 32 to 255 in the collation's order; characters that collate
// as equal keep their code order.
const std::array<uint8_t, 256>& CharMap(int32_t localeID);
// In-place case mapping of a NUL-terminated text in the locale's code page.
void UpperCase(int32_t localeID, char* text);
void LowerCase(int32_t localeID, char* text);

// The locale's format settings from ICU's data; fields ICU cannot give keep the values that
// settings already holds.
void ReadSettings(int32_t localeID, TLocaleSettings& settings);

// The ICU version whose data the collations follow, e.g. "72.1".
std::string IcuVersion();

}  // namespace icu_locales
}  // namespace trelsa
