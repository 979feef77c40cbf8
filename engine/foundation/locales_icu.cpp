// Locales, collations, code pages and format data from ICU.
//
// ICU carries its own data, so nothing here depends on the locales installed on a machine. The
// list is read once per process, on first use (not at engine start: most processes only ever use
// locale 0), and each locale's collators, collation map and case maps once, on its first use.
// Nothing built is ever freed: comparisons may run in other threads until the process ends.
#include "engine/foundation/locales_icu.h"

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "engine/foundation/charcase.h"
#include "engine/foundation/locales.h"
#include "platform/rtl/sysutils.h"

namespace trelsa::icu_locales {
namespace {

constexpr int32_t kPhoneBookID = 0x10407;

[[noreturn]] void RaiseIcuError(const std::string& what, UErrorCode error) {
  throw rtl::EDatabaseError(what + " (ICU: " + u_errorName(error) + ")");
}

// ---- Code pages ----

// The bytes of one ANSI code page as Unicode. For a double-byte code page only the bytes that are a
// character alone are mapped; the others (lead bytes) map to U+FFFD.
class TCodePage {
 public:
  explicit TCodePage(int number) : FNumber(number), FName("windows-" + std::to_string(number)) {
    UErrorCode error = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(FName.c_str(), &error);
    if (U_FAILURE(error)) RaiseIcuError("The code page " + FName + " is not available", error);
    FSingleByte = ucnv_getMaxCharSize(converter) == 1;
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      UChar unit[4];
      UErrorCode e = U_ZERO_ERROR;
      ucnv_reset(converter);
      ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
      int32_t n = ucnv_toUChars(converter, unit, 4, &byte, 1, &e);
      FToUnicode[static_cast<size_t>(b)] = (U_SUCCESS(e) && n == 1) ? unit[0] : 0xFFFD;
      if (U_SUCCESS(e) && n == 1) FFromUnicode.emplace(unit[0], static_cast<uint8_t>(b));
    }
    ucnv_close(converter);
  }

  int Number() const { return FNumber; }
  const std::string& Name() const { return FName; }
  bool SingleByte() const { return FSingleByte; }
  UChar ToUnicode(uint8_t b) const { return FToUnicode[b]; }
  // The byte of a character that is one byte in this code page; false when there is none.
  bool FromUnicode(UChar c, uint8_t& b) const {
    auto it = FFromUnicode.find(c);
    if (it == FFromUnicode.end()) return false;
    b = it->second;
    return true;
  }

 private:
  int FNumber;
  std::string FName;
  bool FSingleByte = true;
  std::array<UChar, 256> FToUnicode{};
  std::unordered_map<UChar, uint8_t> FFromUnicode;
};

const TCodePage& CodePage(int number) {
  static std::mutex lock;
  static auto* pages = new std::map<int, std::unique_ptr<TCodePage>>();
  std::lock_guard<std::mutex> guard(lock);
  auto& page = (*pages)[number];
  if (!page) page = std::make_unique<TCodePage>(number);
  return *page;
}

// The ANSI code page of an ICU locale: by script, and for Latin script by language.
int CodePageOf(const std::string& icuName) {
  UErrorCode error = U_ZERO_ERROR;
  char full[ULOC_FULLNAME_CAPACITY] = {};
  uloc_addLikelySubtags(icuName.c_str(), full, sizeof full - 1, &error);
  if (U_FAILURE(error)) std::strncpy(full, icuName.c_str(), sizeof full - 1);
  char language[ULOC_LANG_CAPACITY] = {}, script[ULOC_SCRIPT_CAPACITY] = {};
  error = U_ZERO_ERROR;
  uloc_getLanguage(full, language, sizeof language - 1, &error);
  error = U_ZERO_ERROR;
  uloc_getScript(full, script, sizeof script - 1, &error);
  const std::string_view lang(language), scr(script);
  if (scr == "Cyrl") return 1251;
  if (scr == "Grek") return 1253;
  if (scr == "Hebr") return 1255;
  if (scr == "Arab") return 1256;
  if (scr == "Thai") return 874;
  if (scr == "Jpan") return 932;
  if (scr == "Hans") return 936;
  if (scr == "Kore") return 949;
  if (scr == "Hant") return 950;
  if (scr == "Latn") {
    for (const char* l : {"cs", "hu", "pl", "ro", "sk", "sl", "hr", "sq", "bs", "sr", "tk"})
      if (lang == l) return 1250;
    for (const char* l : {"tr", "az", "uz"})
      if (lang == l) return 1254;
    for (const char* l : {"et", "lv", "lt"})
      if (lang == l) return 1257;
    if (lang == "vi") return 1258;
  }
  // Latin-script languages of Western Europe, and locales without an ANSI code page of their own
  // (their 8-bit text is in the system's, Windows-1252).
  return 1252;
}

// Unicode text to Windows-1252: a character outside the code page becomes its base letter when it
// has one in it, a space when it is a space, else "?".
std::string ToAnsi(const UChar* text, int32_t length) {
  const TCodePage& page = CodePage(1252);
  UErrorCode error = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&error);
  std::string out;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT(text, i, length, c);
    uint8_t b = 0;
    if (c <= 0xFFFF && page.FromUnicode(static_cast<UChar>(c), b)) {
      out.push_back(static_cast<char>(b));
      continue;
    }
    UChar decomposition[8];
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = U_SUCCESS(error) ? unorm2_getDecomposition(nfd, c, decomposition, 8, &e) : -1;
    if (U_SUCCESS(e) && n > 0 && page.FromUnicode(decomposition[0], b)) {
      out.push_back(static_cast<char>(b));
    } else if (u_isUWhiteSpace(c)) {
      // Narrow and other no-break spaces of the number formats.
      out.push_back(c == 0x202F || c == 0x2007 ? '\xA0' : ' ');
    } else {
      out.push_back('?');
    }
  }
  return out;
}

std::string ToAnsi(const std::u16string& text) {
  return ToAnsi(reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()));
}

// A text of up to kInline UTF-16 units on the stack, longer ones on the heap.
class TUnicodeText {
 public:
  UChar* Reserve(size_t n) {
    if (n <= FInline.size()) return FInline.data();
    FHeap.resize(n);
    return FHeap.data();
  }
  UChar* Data() { return FHeap.empty() ? FInline.data() : FHeap.data(); }
  int32_t Length = 0;

 private:
  std::array<UChar, 256> FInline;
  std::vector<UChar> FHeap;
};

// The converters of double-byte code pages, one set per thread (a converter has state).
class TThreadConverters {
 public:
  ~TThreadConverters() {
    for (auto& [number, converter] : FConverters) ucnv_close(converter);
  }
  UConverter* Get(const TCodePage& page) {
    UConverter*& converter = FConverters[page.Number()];
    if (converter == nullptr) {
      UErrorCode error = U_ZERO_ERROR;
      converter = ucnv_open(page.Name().c_str(), &error);
      if (U_FAILURE(error)) {
        converter = nullptr;
        RaiseIcuError("The code page " + page.Name() + " is not available", error);
      }
    }
    ucnv_reset(converter);
    return converter;
  }

 private:
  std::map<int, UConverter*> FConverters;
};

void Decode(const TCodePage& page, const char* s, size_t length, TUnicodeText& out) {
  if (page.SingleByte()) {
    UChar* d = out.Reserve(length);
    for (size_t i = 0; i < length; ++i) d[i] = page.ToUnicode(static_cast<uint8_t>(s[i]));
    out.Length = static_cast<int32_t>(length);
    return;
  }
  thread_local TThreadConverters converters;
  UConverter* converter = converters.Get(page);
  // A double-byte code page never gives more UTF-16 units than bytes.
  UChar* d = out.Reserve(length + 1);
  UErrorCode error = U_ZERO_ERROR;
  out.Length = ucnv_toUChars(converter, d, static_cast<int32_t>(length + 1), s, static_cast<int32_t>(length), &error);
  if (U_FAILURE(error)) RaiseIcuError("Text cannot be read in code page " + page.Name(), error);
}

// ---- The locale list ----

// The abbreviations that Windows gives the locales that tables were written with before the list
// came from ICU, and one name that Windows words differently from ICU.
struct TKnownName {
  int32_t ID;
  const char* ShortName;
  const char* Name;  // nullptr: ICU's
};
const TKnownName kKnownNames[] = {
    {0x409, "ENU", nullptr},  {0x809, "ENG", nullptr},  {0x1009, "ENC", nullptr},
    {0xC09, "ENA", nullptr},  {0x407, "DEU", nullptr},  {0xC07, "DEA", nullptr},
    {0x807, "DES", nullptr},  {0x40C, "FRA", nullptr},  {0xC0C, "FRC", nullptr},
    {0x80C, "FRB", nullptr},  {0xC0A, "ESN", "Spanish (Spain, International Sort)"},
    {0x80A, "ESM", nullptr},  {0x410, "ITA", nullptr},  {0x413, "NLD", nullptr},
    {0x813, "NLB", nullptr},  {0x416, "PTB", nullptr},  {0x816, "PTG", nullptr},
    {kPhoneBookID, "DEP", "German (German Phone Book)"},
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(AnsiUpperChar(static_cast<uint8_t>(c)));
  return text;
}

// Windows' three-letter form: the two-letter language and a letter for the country (the third
// letter of the ISO 639-2 code in the language's main country, else the country's first letter).
std::string ShortNameOf(const std::string& icuName) {
  UErrorCode error = U_ZERO_ERROR;
  char language[ULOC_LANG_CAPACITY] = {}, country[ULOC_COUNTRY_CAPACITY] = {};
  uloc_getLanguage(icuName.c_str(), language, sizeof language - 1, &error);
  error = U_ZERO_ERROR;
  uloc_getCountry(icuName.c_str(), country, sizeof country - 1, &error);
  std::string lang(language);
  if (lang.size() != 2) return Upper(lang);
  char likely[ULOC_FULLNAME_CAPACITY] = {}, likelyCountry[ULOC_COUNTRY_CAPACITY] = {};
  error = U_ZERO_ERROR;
  uloc_addLikelySubtags(language, likely, sizeof likely - 1, &error);
  UErrorCode e2 = U_ZERO_ERROR;
  uloc_getCountry(likely, likelyCountry, sizeof likelyCountry - 1, &e2);
  const std::string iso3 = uloc_getISO3Language(icuName.c_str());
  if (std::strcmp(country, likelyCountry) == 0 && iso3.size() == 3) return Upper(lang + iso3[2]);
  return Upper(lang + (country[0] != '\0' ? country[0] : 'X'));
}

std::string DisplayName(const std::string& icuName) {
  UChar name[256];
  UErrorCode error = U_ZERO_ERROR;
  int32_t n = uloc_getDisplayName(icuName.c_str(), "en", name, 256, &error);
  if (U_FAILURE(error) || n <= 0) return std::string();
  return ToAnsi(name, std::min<int32_t>(n, 256));
}

std::string IcuNameOf(uint32_t lcid) {
  char name[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode error = U_ZERO_ERROR;
  int32_t n = uloc_getLocaleForLCID(lcid, name, sizeof name - 1, &error);
  if (U_FAILURE(error) || error == U_USING_DEFAULT_WARNING || n <= 0) return std::string();
  return name;
}

bool HasCountry(const std::string& icuName) {
  char country[ULOC_COUNTRY_CAPACITY] = {};
  UErrorCode error = U_ZERO_ERROR;
  uloc_getCountry(icuName.c_str(), country, sizeof country - 1, &error);
  return U_SUCCESS(error) && country[0] != '\0';
}

std::vector<TEntry> ReadEntries() {
  std::map<int32_t, TEntry> byID;
  const int32_t count = uloc_countAvailable();
  for (int32_t i = 0; i < count; ++i) {
    const char* available = uloc_getAvailable(i);
    const uint32_t lcid = uloc_getLCID(available);
    // Only specific locales: a language's neutral id (sub-language 0) and the ids of a whole
    // script or language group (whose ICU name has no country) name no locale of their own.
    if (lcid == 0 || lcid > 0x7FFFFFFF || ((lcid >> 10) & 0x3F) == 0 || !HasCountry(available)) continue;
    const int32_t id = static_cast<int32_t>(lcid);
    if (byID.count(id) != 0) continue;
    // Several ICU locales can share a Windows id; the one the id stands for is ICU's own mapping
    // back from the id.
    std::string icuName = IcuNameOf(lcid);
    if (icuName.empty() || !HasCountry(icuName) || uloc_getLCID(icuName.c_str()) != lcid) continue;
    byID[id] = TEntry{id, icuName, std::string(), std::string()};
  }
  if (byID.count(0x407) != 0) {
    const std::string phoneBook = IcuNameOf(kPhoneBookID);
    if (!phoneBook.empty()) byID[kPhoneBookID] = TEntry{kPhoneBookID, phoneBook, std::string(), std::string()};
  }
  std::vector<TEntry> entries;
  for (auto& [id, entry] : byID) {
    const TKnownName* known = nullptr;
    for (const TKnownName& k : kKnownNames)
      if (k.ID == id) known = &k;
    entry.Name = known != nullptr && known->Name != nullptr ? known->Name : DisplayName(entry.IcuName);
    entry.ShortName = known != nullptr ? known->ShortName : ShortNameOf(entry.IcuName);
    // A locale without a name cannot be named by SQL or the components.
    if (!entry.Name.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

// ---- Collation of one locale ----

struct TCollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using TCollatorPtr = std::unique_ptr<UCollator, TCollatorCloser>;

TCollatorPtr OpenCollator(const std::string& icuName, bool caseLevel) {
  UErrorCode error = U_ZERO_ERROR;
  TCollatorPtr collator(ucol_open(icuName.c_str(), &error));
  if (U_FAILURE(error)) RaiseIcuError("The collation of locale " + icuName + " is not available", error);
  ucol_setAttribute(collator.get(), UCOL_STRENGTH, UCOL_PRIMARY, &error);
  ucol_setAttribute(collator.get(), UCOL_CASE_LEVEL, caseLevel ? UCOL_ON : UCOL_OFF, &error);
  if (U_FAILURE(error)) RaiseIcuError("The collation of locale " + icuName + " cannot be set up", error);
  return collator;
}

class TLocaleCollation {
 public:
  TLocaleCollation(std::string icuName, int codePage)
      : FIcuName(std::move(icuName)),
        FCodePage(CodePage(codePage)),
        FCased(OpenCollator(FIcuName, true)),
        FCaseless(OpenCollator(FIcuName, false)) {
    BuildCharOrder();
    BuildCaseMaps();
  }

  int Compare(const char* s1, size_t len1, const char* s2, size_t len2, bool ignoreCase) const {
    TUnicodeText u1, u2;
    Decode(FCodePage, s1, len1, u1);
    Decode(FCodePage, s2, len2, u2);
    UCollationResult r = ucol_strcoll(ignoreCase ? FCaseless.get() : FCased.get(), u1.Data(), u1.Length,
                                      u2.Data(), u2.Length);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
  }
  int CompareChar(uint8_t c1, uint8_t c2) const {
    return FRank[c1] < FRank[c2] ? -1 : (FRank[c1] > FRank[c2] ? 1 : 0);
  }
  const std::array<uint8_t, 256>& CharMap() const { return FCharMap; }
  int CodePageNumber() const { return FCodePage.Number(); }

  void MapCase(char* text, bool upper) const {
    if (FCodePage.SingleByte()) {
      const std::array<uint8_t, 256>& map = upper ? FUpper : FLower;
      for (; *text != '\0'; ++text) *text = static_cast<char>(map[static_cast<uint8_t>(*text)]);
      return;
    }
    // Double-byte text: only the characters that are one byte alone change, and a byte that
    // follows a lead byte is never one of them.
    for (; *text != '\0'; ++text) {
      const uint8_t b = static_cast<uint8_t>(*text);
      if (FCodePage.ToUnicode(b) == 0xFFFD && text[1] != '\0') {
        ++text;
        continue;
      }
      *text = static_cast<char>((upper ? FUpper : FLower)[b]);
    }
  }

 private:
  // Ranks of the 256 characters under the cased collator (equal characters share a rank), and the
  // collation map: positions 32 to 255 hold characters 32 to 255 by rank, equal ones by code.
  void BuildCharOrder() {
    std::array<uint8_t, 256> order;
    std::iota(order.begin(), order.end(), 0);
    auto compare = [this](uint8_t a, uint8_t b) {
      UChar ua = FCodePage.ToUnicode(a), ub = FCodePage.ToUnicode(b);
      return ucol_strcoll(FCased.get(), &ua, 1, &ub, 1);
    };
    std::stable_sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) { return compare(a, b) == UCOL_LESS; });
    uint16_t rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      if (i > 0 && compare(order[i - 1], order[i]) != UCOL_EQUAL) ++rank;
      FRank[order[i]] = rank;
    }
    std::iota(FCharMap.begin(), FCharMap.begin() + 32, 0);
    size_t p = 32;
    for (uint8_t c : order)
      if (c >= 32) FCharMap[p++] = c;
  }

  // Each byte's case partner in the code page under the locale's casing rules (Turkish dotted and
  // dotless i); a character whose partner is not one byte of the code page stays. Windows-1252
  // locales keep the engine's own Windows-1252 maps, which index keys were written with.
  void BuildCaseMaps() {
    for (int b = 0; b < 256; ++b) {
      FUpper[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
      FLower[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
    }
    char language[ULOC_LANG_CAPACITY] = {};
    UErrorCode error = U_ZERO_ERROR;
    uloc_getLanguage(FIcuName.c_str(), language, sizeof language - 1, &error);
    const bool turkic = std::strcmp(language, "tr") == 0 || std::strcmp(language, "az") == 0;
    if (FCodePage.Number() == 1252 && !turkic) {
      for (int b = 0; b < 256; ++b) {
        FUpper[static_cast<size_t>(b)] = AnsiUpperChar(static_cast<uint8_t>(b));
        FLower[static_cast<size_t>(b)] = AnsiLowerChar(static_cast<uint8_t>(b));
      }
      return;
    }
    for (int b = 1; b < 256; ++b) {
      const UChar c = FCodePage.ToUnicode(static_cast<uint8_t>(b));
      if (c == 0xFFFD) continue;
      for (bool upper : {true, false}) {
        UChar mapped[4];
        UErrorCode e = U_ZERO_ERROR;
        int32_t n = upper ? u_strToUpper(mapped, 4, &c, 1, FIcuName.c_str(), &e)
                          : u_strToLower(mapped, 4, &c, 1, FIcuName.c_str(), &e);
        uint8_t partner = 0;
        if (U_SUCCESS(e) && n == 1 && FCodePage.FromUnicode(mapped[0], partner) && partner != 0)
          (upper ? FUpper : FLower)[static_cast<size_t>(b)] = partner;
      }
    }
  }

  std::string FIcuName;
  const TCodePage& FCodePage;
  TCollatorPtr FCased;
  TCollatorPtr FCaseless;
  std::array<uint16_t, 256> FRank{};
  std::array<uint8_t, 256> FCharMap{};
  std::array<uint8_t, 256> FUpper{};
  std::array<uint8_t, 256> FLower{};
};

// The list and the collations made so far. Collations are made on first use and kept.
class TCatalog {
 public:
  TCatalog() : FEntries(ReadEntries()) {}

  const std::vector<TEntry>& Entries() const { return FEntries; }

  const TEntry* Find(int32_t id) const {
    auto it = std::lower_bound(FEntries.begin(), FEntries.end(), id,
                               [](const TEntry& e, int32_t v) { return e.ID < v; });
    return it != FEntries.end() && it->ID == id ? &*it : nullptr;
  }

  const TLocaleCollation& Collation(int32_t id) {
    std::lock_guard<std::mutex> guard(FLock);
    auto& slot = FCollations[id];
    if (!slot) {
      // An id outside the list collates as ICU's root locale over Windows-1252 text.
      const TEntry* entry = Find(id);
      std::string icuName = entry != nullptr ? entry->IcuName : std::string("root");
      slot = std::make_unique<TLocaleCollation>(icuName, entry != nullptr ? CodePageOf(icuName) : 1252);
    }
    return *slot;
  }

 private:
  std::vector<TEntry> FEntries;
  std::mutex FLock;
  std::unordered_map<int32_t, std::unique_ptr<TLocaleCollation>> FCollations;
};

TCatalog& Catalog() {
  // Never destroyed: other threads may compare texts while the process ends.
  static TCatalog* catalog = new TCatalog();
  return *catalog;
}

// The last collation a thread used: index comparisons repeat the same locale many times over.
const TLocaleCollation& CollationOf(int32_t id) {
  thread_local int32_t lastID = 0;
  thread_local const TLocaleCollation* last = nullptr;
  if (last == nullptr || lastID != id) {
    last = &Catalog().Collation(id);
    lastID = id;
  }
  return *last;
}

// ---- Format data ----

std::u16string Chars(const UChar* text, int32_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(std::max<int32_t>(length, 0)));
}

// A pattern of ICU's date format as the format pictures of the engine's settings: "y" runs become
// "yyyy", weekday names "ddd"/"dddd", standalone months as months; eras "gg"; quoted text stays.
std::u16string DatePicture(const std::u16string& pattern) {
  std::u16string out;
  for (size_t i = 0; i < pattern.size();) {
    const char16_t c = pattern[i];
    if (c == u'\'') {
      size_t end = pattern.find(u'\'', i + 1);
      if (end == std::u16string::npos) end = pattern.size() - 1;
      out.append(pattern, i, end - i + 1);
      i = end + 1;
      continue;
    }
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    switch (c) {
      case u'y': case u'Y': case u'u': out += u"yyyy"; break;
      case u'M': case u'L': out.append(run >= 5 ? 3 : run, u'M'); break;
      case u'd': out.append(std::min<size_t>(run, 2), u'd'); break;
      case u'E': case u'c': case u'e': out += run >= 4 ? u"dddd" : u"ddd"; break;
      case u'G': out += u"gg"; break;
      default:
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) break;  // fields the pictures lack
        out.append(run, c);
        break;
    }
    i += run;
  }
  // Fields dropped above can leave separators at either end.
  while (!out.empty() && (out.front() == u' ' || out.front() == u',')) out.erase(out.begin());
  while (!out.empty() && (out.back() == u' ' || out.back() == u',')) out.pop_back();
  return out;
}

// The first character between fields of a pattern, outside quotes.
char16_t SeparatorOf(const std::u16string& pattern, const std::u16string& fields) {
  bool quoted = false;
  bool seenField = false;
  for (char16_t c : pattern) {
    if (c == u'\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (fields.find(c) != std::u16string::npos) {
      seenField = true;
    } else if (seenField && c != u' ') {
      return c;
    }
  }
  return 0;
}

char FirstAnsiChar(const std::u16string& text, char fallback) {
  if (text.empty()) return fallback;
  const std::string ansi = ToAnsi(text.substr(0, 1));
  return ansi.empty() || ansi[0] == '?' ? fallback : ansi[0];
}

struct TNumberFormatCloser {
  void operator()(UNumberFormat* f) const { unum_close(f); }
};
struct TDateFormatCloser {
  void operator()(UDateFormat* f) const { udat_close(f); }
};

std::u16string NumberSymbol(UNumberFormat* format, UNumberFormatSymbol symbol) {
  UChar text[32];
  UErrorCode error = U_ZERO_ERROR;
  int32_t n = unum_getSymbol(format, symbol, text, 32, &error);
  return U_SUCCESS(error) ? Chars(text, std::min<int32_t>(n, 32)) : std::u16string();
}

std::u16string NumberPattern(UNumberFormat* format) {
  UChar text[128];
  UErrorCode error = U_ZERO_ERROR;
  int32_t n = unum_toPattern(format, false, text, 128, &error);
  return U_SUCCESS(error) ? Chars(text, std::min<int32_t>(n, 128)) : std::u16string();
}

// A currency pattern's form: "$" for the currency sign, "n" for the number, "-", "(", ")" and " "
// (any space between them), nothing else.
std::string CurrencyShape(const std::u16string& pattern) {
  std::string shape;
  for (char16_t c : pattern) {
    char s = 0;
    if (c == u'\u00A4') s = '$';
    else if (c == u'#' || c == u'0') s = 'n';
    else if (c == u'-' || c == u'(' || c == u')') s = static_cast<char>(c);
    else if (c == u' ' || c == u'\u00A0' || c == u'\u202F') s = ' ';
    if (s == 0 || (!shape.empty() && shape.back() == s && (s == 'n' || s == ' '))) continue;
    shape.push_back(s);
  }
  return shape;
}

void ReadNumberSettings(const std::string& icuName, TLocaleSettings& s) {
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<UNumberFormat, TNumberFormatCloser> currency(
      unum_open(UNUM_CURRENCY, nullptr, 0, icuName.c_str(), nullptr, &error));
  if (U_FAILURE(error)) return;
  const std::u16string symbol = NumberSymbol(currency.get(), UNUM_CURRENCY_SYMBOL);
  if (!symbol.empty()) s.CurrencyString = ToAnsi(symbol);
  s.ThousandSeparator = FirstAnsiChar(NumberSymbol(currency.get(), UNUM_GROUPING_SEPARATOR_SYMBOL), s.ThousandSeparator);
  s.DecimalSeparator = FirstAnsiChar(NumberSymbol(currency.get(), UNUM_DECIMAL_SEPARATOR_SYMBOL), s.DecimalSeparator);
  s.CurrencyDecimals = unum_getAttribute(currency.get(), UNUM_MAX_FRACTION_DIGITS);

  const std::u16string pattern = NumberPattern(currency.get());
  const size_t semicolon = pattern.find(u';');
  const std::string positive = CurrencyShape(pattern.substr(0, semicolon));
  const std::string negative =
      semicolon != std::u16string::npos ? CurrencyShape(pattern.substr(semicolon + 1)) : "-" + positive;
  static const char* const kPositive[] = {"$n", "n$", "$ n", "n $"};
  static const char* const kNegative[] = {"($n)", "-$n", "$-n", "$n-", "(n$)", "-n$", "n-$", "n$-",
                                          "-n $", "-$ n", "n $-", "$ n-", "$ -n", "n- $", "($ n)", "(n $)"};
  for (int i = 0; i < 4; ++i)
    if (positive == kPositive[i]) s.CurrencyFormat = i;
  for (int i = 0; i < 16; ++i)
    if (negative == kNegative[i]) s.NegCurrFormat = i;
}

std::u16string DatePattern(UDateFormatStyle time, UDateFormatStyle date, const std::string& icuName) {
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<UDateFormat, TDateFormatCloser> format(
      udat_open(time, date, icuName.c_str(), u"UTC", -1, nullptr, -1, &error));
  if (U_FAILURE(error)) return std::u16string();
  UChar text[128];
  int32_t n = udat_toPattern(format.get(), false, text, 128, &error);
  return U_SUCCESS(error) ? Chars(text, std::min<int32_t>(n, 128)) : std::u16string();
}

void ReadNames(const std::string& icuName, TLocaleSettings& s) {
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<UDateFormat, TDateFormatCloser> format(
      udat_open(UDAT_NONE, UDAT_SHORT, icuName.c_str(), u"UTC", -1, nullptr, -1, &error));
  if (U_FAILURE(error)) return;
  auto symbol = [&](UDateFormatSymbolType type, int32_t index, std::string& target) {
    UChar text[64];
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = udat_getSymbols(format.get(), type, index, text, 64, &e);
    if (U_SUCCESS(e) && n > 0) target = ToAnsi(text, std::min<int32_t>(n, 64));
  };
  for (int32_t m = 0; m < 12; ++m) {
    symbol(UDAT_STANDALONE_SHORT_MONTHS, m, s.ShortMonthNames[static_cast<size_t>(m)]);
    symbol(UDAT_MONTHS, m, s.LongMonthNames[static_cast<size_t>(m)]);
  }
  // ICU counts the days from 1 (Sunday).
  for (int32_t d = 0; d < 7; ++d) {
    symbol(UDAT_STANDALONE_SHORT_WEEKDAYS, d + 1, s.ShortDayNames[static_cast<size_t>(d)]);
    symbol(UDAT_STANDALONE_WEEKDAYS, d + 1, s.LongDayNames[static_cast<size_t>(d)]);
  }
  symbol(UDAT_AM_PMS, 0, s.TimeAMString);
  symbol(UDAT_AM_PMS, 1, s.TimePMString);
}

void ReadDateTimeSettings(const std::string& icuName, TLocaleSettings& s) {
  const std::u16string shortDate = DatePattern(UDAT_NONE, UDAT_SHORT, icuName);
  if (!shortDate.empty()) {
    s.ShortDateFormat = ToAnsi(DatePicture(shortDate));
    if (char16_t separator = SeparatorOf(shortDate, u"yMLd"); separator != 0)
      s.DateSeparator = FirstAnsiChar(std::u16string(1, separator), s.DateSeparator);
  }
  const std::u16string longDate = DatePattern(UDAT_NONE, UDAT_FULL, icuName);
  if (!longDate.empty()) s.LongDateFormat = ToAnsi(DatePicture(longDate));

  const std::u16string time = DatePattern(UDAT_SHORT, UDAT_NONE, icuName);
  if (time.empty()) return;
  if (char16_t separator = SeparatorOf(time, u"hHkKm"); separator != 0)
    s.TimeSeparator = FirstAnsiChar(std::u16string(1, separator), s.TimeSeparator);
  bool clock24 = false, leadingZero = false;
  for (const char16_t hourLetter : {u'H', u'k', u'h', u'K'}) {
    const size_t at = time.find(hourLetter);
    if (at == std::u16string::npos) continue;
    clock24 = hourLetter == u'H' || hourLetter == u'k';
    leadingZero = at + 1 < time.size() && time[at + 1] == hourLetter;
    break;
  }
  const std::string hour = leadingZero ? "hh" : "h";
  const std::string suffix = clock24 ? "" : " AMPM";
  s.ShortTimeFormat = hour + ":mm" + suffix;
  s.LongTimeFormat = hour + ":mm:ss" + suffix;
}

}  // namespace

const std::vector<TEntry>& Entries() { return Catalog().Entries(); }

const TEntry* Find(int32_t localeID) { return Catalog().Find(localeID); }

int AnsiCodePage(int32_t localeID) { return CollationOf(localeID).CodePageNumber(); }

int CompareText(int32_t localeID, const char* s1, size_t len1, const char* s2, size_t len2, bool ignoreCase) {
  return CollationOf(localeID).Compare(s1, len1, s2, len2, ignoreCase);
}

int CompareChar(int32_t localeID, uint8_t c1, uint8_t c2) { return CollationOf(localeID).CompareChar(c1, c2); }

const std::array<uint8_t, 256>& CharMap(int32_t localeID) { return CollationOf(localeID).CharMap(); }

void UpperCase(int32_t localeID, char* text) { CollationOf(localeID).MapCase(text, true); }
void LowerCase(int32_t localeID, char* text) { CollationOf(localeID).MapCase(text, false); }

void ReadSettings(int32_t localeID, TLocaleSettings& settings) {
  const TEntry* entry = Find(localeID);
  if (entry == nullptr) return;
  ReadNumberSettings(entry->IcuName, settings);
  ReadDateTimeSettings(entry->IcuName, settings);
  ReadNames(entry->IcuName, settings);
}

std::string IcuVersion() {
  UVersionInfo version;
  u_getVersion(version);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  return text;
}

}  // namespace trelsa::icu_locales
