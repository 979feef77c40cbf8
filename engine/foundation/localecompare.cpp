// Locale 0 comparisons and the dispatch to the registered collation of other locales.
#include "engine/foundation/localecompare.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/foundation/charcase.h"

namespace trelsa {
namespace {

std::atomic<const ILocaleCollation*> gCollation{nullptr};

const ILocaleCollation* CollationFor(uint32_t locale) {
  if (locale == 0) return nullptr;
  return gCollation.load(std::memory_order_acquire);
}

}  // namespace

void SetLocaleCollation(const ILocaleCollation* collation) { gCollation.store(collation, std::memory_order_release); }
const ILocaleCollation* GetLocaleCollation() { return gCollation.load(std::memory_order_acquire); }

int CompareBytes(const void* buffer1, const void* buffer2, uint16_t count, bool descending) {
  if (buffer1 == nullptr) return 1;
  int result = 0;
  if (count > 0) result = CompareSign(std::memcmp(buffer1, buffer2, count));
  return descending ? -result : result;
}

int CompareTextNoCase(std::string_view s1, std::string_view s2) {
  // The upper-case forms compared byte by byte, without making them: names are compared this way
  // many times per statement, mostly paths that agree over most of their length.
  const uint8_t* upper = AnsiUpperMap();
  const size_t n = std::min(s1.size(), s2.size());
  for (size_t i = 0; i < n; ++i) {
    const auto a = static_cast<uint8_t>(s1[i]);
    const auto b = static_cast<uint8_t>(s2[i]);
    if (a == b) continue;
    if (upper[a] != upper[b]) return upper[a] < upper[b] ? -1 : 1;
  }
  return s1.size() < s2.size() ? -1 : (s1.size() > s2.size() ? 1 : 0);
}

int CompareCharLocale(uint32_t locale, uint8_t c1, uint8_t c2) {
  if (const ILocaleCollation* coll = CollationFor(locale)) return coll->CompareChar(locale, c1, c2);
  return CompareBytes(&c1, &c2, 1);
}

int LocaleCompareText(uint32_t locale, const char* s1, const char* s2, int length, bool ignoreCase) {
  if (const ILocaleCollation* coll = CollationFor(locale)) {
    if (length <= 0) return coll->CompareText(locale, s1, -1, s2, -1, ignoreCase);
    int l1 = static_cast<int>(strnlen(s1, static_cast<size_t>(length)));
    int l2 = static_cast<int>(strnlen(s2, static_cast<size_t>(length)));
    return coll->CompareText(locale, s1, l1, s2, l2, ignoreCase);
  }
  if (ignoreCase) {
    // Upper-cased copies; with a given length the copies hold that many bytes (NUL-padded), so the
    // comparison never reads past either text.
    size_t n = length > 0 ? static_cast<size_t>(length) : std::strlen(s1) + 1;
    std::string c1(n, '\0'), c2(n, '\0');
    std::strncpy(c1.data(), s1, n);
    std::strncpy(c2.data(), s2, n);
    for (char& c : c1) c = static_cast<char>(AnsiUpperChar(static_cast<uint8_t>(c)));
    for (char& c : c2) c = static_cast<char>(AnsiUpperChar(static_cast<uint8_t>(c)));
    return CompareSign(std::memcmp(c1.data(), c2.data(), n));
  }
  if (length > 0) {
    // Compare as bytes but stop at the terminator of either text (bytes after it are undefined).
    for (int i = 0; i < length; ++i) {
      uint8_t a = static_cast<uint8_t>(s1[i]), b = static_cast<uint8_t>(s2[i]);
      if (a != b) return a < b ? -1 : 1;
      if (a == 0) return 0;
    }
    return 0;
  }
  return CompareSign(std::strcmp(s1, s2));
}

void LocaleUpperCase(uint32_t locale, char* text) {
  if (const ILocaleCollation* coll = CollationFor(locale)) return coll->UpperCase(locale, text);
  AnsiUpperCaseInPlace(text);
}

void LocaleLowerCase(uint32_t locale, char* text) {
  if (const ILocaleCollation* coll = CollationFor(locale)) return coll->LowerCase(locale, text);
  AnsiLowerCaseInPlace(text);
}

std::string LocaleUpperCase(uint32_t locale, const std::string& text) {
  std::string copy(text);
  LocaleUpperCase(locale, copy.data());
  return copy.substr(0, std::strlen(copy.c_str()));
}

}  // namespace trelsa
