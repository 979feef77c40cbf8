// Byte and locale comparison and case mapping of 8-bit text. Locale 0 ("ANSI Standard") compares
// bytes and maps case through the Windows-1252 tables; every other locale goes through the
// collation that the locale code registers (ICU's order of each locale, accents ignored).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trelsa {

// The services of locales other than 0. Results are -1, 0 or 1. Texts are NUL-terminated and
// compared over at most the given lengths (a length < 0 means the whole text).
class ILocaleCollation {
 public:
  virtual ~ILocaleCollation() = default;
  virtual bool IsValidLocale(uint32_t locale) const = 0;
  virtual int CompareChar(uint32_t locale, uint8_t c1, uint8_t c2) const = 0;
  virtual int CompareText(uint32_t locale, const char* s1, int len1, const char* s2, int len2,
                          bool ignoreCase) const = 0;
  virtual void UpperCase(uint32_t locale, char* text) const = 0;
  virtual void LowerCase(uint32_t locale, char* text) const = 0;
};

// Installs the collation of the locales other than 0 (nullptr removes it; such locales then
// behave as locale 0). The collation object must outlive every comparison.
void SetLocaleCollation(const ILocaleCollation* collation);
const ILocaleCollation* GetLocaleCollation();

// -1, 0 or 1 by the sign of a comparison's result.
inline int CompareSign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// 1 when buffer1 is null; else compares up to count bytes as unsigned values: 0 when all equal,
// -1 / 1 by the first difference; descending inverts the sign.
int CompareBytes(const void* buffer1, const void* buffer2, uint16_t count, bool descending = false);

// Case-insensitive comparison of whole texts under the user's default locale, which is
// Windows-1252 here: both texts upper-cased through the case map, then compared as bytes.
int CompareTextNoCase(std::string_view s1, std::string_view s2);

// One character under a locale (locale 0: bytes).
int CompareCharLocale(uint32_t locale, uint8_t c1, uint8_t c2);

// Compares NUL-terminated texts. Locale 0: bytes (upper-cased copies when ignoreCase) over length,
// or over the first text's length plus its NUL when length is 0. Other locales: the collation,
// over the whole texts when length is 0, else over the smaller of each text's length and length.
int LocaleCompareText(uint32_t locale, const char* s1, const char* s2, int length, bool ignoreCase);

// In-place case mapping of a NUL-terminated text under a locale.
void LocaleUpperCase(uint32_t locale, char* text);
void LocaleLowerCase(uint32_t locale, char* text);
std::string LocaleUpperCase(uint32_t locale, const std::string& text);

}  // namespace trelsa
