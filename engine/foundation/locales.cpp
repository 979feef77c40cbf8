// The fixed locale set with its format settings, the engine's own accent-blind collation of
// Windows-1252 text for every locale other than 0, collation maps, the locale list of the engine
// and the comparers of its sorted lists.
//
// The collation does not come from the operating system (machines may have no locales installed),
// so every locale other than 0 sorts the same way: letters by their base letter with accents
// ignored, lower case before upper case when case counts, ligatures as their two letters. A B-tree
// built by another engine under a national sort order (German phone book, Spanish traditional,
// Nordic letters after Z) is in a different order here and needs a repair (an index rebuild)
// before it is searched.
#include "engine/foundation/locales.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string_view>

#include "engine/foundation/charcase.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/localecompare.h"
#include "engine/foundation/strutils.h"
#include "platform/rtl/formats.h"

namespace trelsa {
namespace {

struct TLanguageNames {
  std::array<const char*, 12> ShortMonths;
  std::array<const char*, 12> LongMonths;
  std::array<const char*, 7> ShortDays;
  std::array<const char*, 7> LongDays;
};

struct TLocaleFormats {
  const char* CurrencyString;
  int32_t CurrencyFormat;
  int32_t NegCurrFormat;
  char ThousandSeparator;
  char DecimalSeparator;
  int32_t CurrencyDecimals;
  char DateSeparator;
  const char* ShortDateFormat;
  const char* LongDateFormat;
  char TimeSeparator;
  const char* TimeAMString;
  const char* TimePMString;
  int LeadingZeroHours;  // hours written with two digits
  int Clock24;           // 24-hour clock: no AM/PM suffix
};

struct TLocaleEntry {
  int32_t ID;
  const char* Name;
  const char* ShortName;
  int Language;  // index into kLanguageNames
  TLocaleFormats Formats;
};

// Month and day names per language: short months, long months, short days, long days.
const TLanguageNames kLanguageNames[] = {
    {// en
     {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
     {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"},
     {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
     {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    },
    {// de
     {"Jan", "Feb", "M\xE4r", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"},
     {"Januar", "Februar", "M\xE4rz", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober", "November", "Dezember"},
     {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"},
     {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"},
    },
    {// fr
     {"janv.", "f\xE9vr.", "mars", "avr.", "mai", "juin", "juil.", "ao\xFBt", "sept.", "oct.", "nov.", "d\xE9" "c."},
     {"janvier", "f\xE9vrier", "mars", "avril", "mai", "juin", "juillet", "ao\xFBt", "septembre", "octobre", "novembre", "d\xE9" "cembre"},
     {"dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."},
     {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"},
    },
    {// es
     {"ene.", "feb.", "mar.", "abr.", "may.", "jun.", "jul.", "ago.", "sep.", "oct.", "nov.", "dic."},
     {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre", "noviembre", "diciembre"},
     {"dom.", "lun.", "mar.", "mi\xE9.", "jue.", "vie.", "s\xE1" "b."},
     {"domingo", "lunes", "martes", "mi\xE9rcoles", "jueves", "viernes", "s\xE1" "bado"},
    },
    {// it
     {"gen", "feb", "mar", "apr", "mag", "giu", "lug", "ago", "set", "ott", "nov", "dic"},
     {"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre", "ottobre", "novembre", "dicembre"},
     {"dom", "lun", "mar", "mer", "gio", "ven", "sab"},
     {"domenica", "luned\xEC", "marted\xEC", "mercoled\xEC", "gioved\xEC", "venerd\xEC", "sabato"},
    },
    {// nl
     {"jan", "feb", "mrt", "apr", "mei", "jun", "jul", "aug", "sep", "okt", "nov", "dec"},
     {"januari", "februari", "maart", "april", "mei", "juni", "juli", "augustus", "september", "oktober", "november", "december"},
     {"zo", "ma", "di", "wo", "do", "vr", "za"},
     {"zondag", "maandag", "dinsdag", "woensdag", "donderdag", "vrijdag", "zaterdag"},
    },
    {// pt
     {"jan", "fev", "mar", "abr", "mai", "jun", "jul", "ago", "set", "out", "nov", "dez"},
     {"janeiro", "fevereiro", "mar\xE7o", "abril", "maio", "junho", "julho", "agosto", "setembro", "outubro", "novembro", "dezembro"},
     {"dom", "seg", "ter", "qua", "qui", "sex", "s\xE1" "b"},
     {"domingo", "segunda-feira", "ter\xE7" "a-feira", "quarta-feira", "quinta-feira", "sexta-feira", "s\xE1" "bado"},
    },
};

// The locales other than 0, in no particular order (the list sorts them by name).
const TLocaleEntry kLocales[] = {
    {0x409, "English (United States)", "ENU", 0, {"$", 0, 0, ',', '.', 2, '/', "M/d/yyyy", "dddd, MMMM d, yyyy", ':', "AM", "PM", 0, 0}},
    {0x809, "English (United Kingdom)", "ENG", 0, {"\xA3", 0, 1, ',', '.', 2, '/', "dd/MM/yyyy", "dd MMMM yyyy", ':', "AM", "PM", 1, 1}},
    {0x1009, "English (Canada)", "ENC", 0, {"$", 0, 1, ',', '.', 2, '-', "yyyy-MM-dd", "MMMM d, yyyy", ':', "a.m.", "p.m.", 0, 0}},
    {0xC09, "English (Australia)", "ENA", 0, {"$", 0, 1, ',', '.', 2, '/', "d/MM/yyyy", "dddd, d MMMM yyyy", ':', "AM", "PM", 0, 0}},
    {0x407, "German (Germany)", "DEU", 1, {"\x80", 3, 8, '.', ',', 2, '.', "dd.MM.yyyy", "dddd, d. MMMM yyyy", ':', "", "", 1, 1}},
    {0x10407, "German (German Phone Book)", "DEP", 1, {"\x80", 3, 8, '.', ',', 2, '.', "dd.MM.yyyy", "dddd, d. MMMM yyyy", ':', "", "", 1, 1}},
    {0xC07, "German (Austria)", "DEA", 1, {"\x80", 2, 9, '.', ',', 2, '.', "dd.MM.yyyy", "dddd, d. MMMM yyyy", ':', "", "", 1, 1}},
    {0x807, "German (Switzerland)", "DES", 1, {"Fr.", 2, 2, '\x27', '.', 2, '.', "dd.MM.yyyy", "dddd, d. MMMM yyyy", ':', "", "", 1, 1}},
    {0x40C, "French (France)", "FRA", 2, {"\x80", 3, 8, '\xA0', ',', 2, '/', "dd/MM/yyyy", "dddd d MMMM yyyy", ':', "", "", 1, 1}},
    {0xC0C, "French (Canada)", "FRC", 2, {"$", 3, 15, '\xA0', ',', 2, '-', "yyyy-MM-dd", "d MMMM yyyy", ':', "", "", 1, 1}},
    {0x80C, "French (Belgium)", "FRB", 2, {"\x80", 3, 8, '.', ',', 2, '/', "dd/MM/yyyy", "dddd d MMMM yyyy", ':', "", "", 1, 1}},
    {0xC0A, "Spanish (Spain, International Sort)", "ESN", 3, {"\x80", 3, 8, '.', ',', 2, '/', "dd/MM/yyyy", "dddd, d' de 'MMMM' de 'yyyy", ':', "", "", 0, 1}},
    {0x80A, "Spanish (Mexico)", "ESM", 3, {"$", 0, 1, ',', '.', 2, '/', "dd/MM/yyyy", "dddd, d' de 'MMMM' de 'yyyy", ':', "a. m.", "p. m.", 0, 0}},
    {0x410, "Italian (Italy)", "ITA", 4, {"\x80", 2, 9, '.', ',', 2, '/', "dd/MM/yyyy", "dddd d MMMM yyyy", ':', "", "", 1, 1}},
    {0x413, "Dutch (Netherlands)", "NLD", 5, {"\x80", 2, 12, '.', ',', 2, '-', "d-M-yyyy", "dddd d MMMM yyyy", ':', "", "", 0, 1}},
    {0x813, "Dutch (Belgium)", "NLB", 5, {"\x80", 3, 8, '.', ',', 2, '/', "d/MM/yyyy", "dddd d MMMM yyyy", ':', "", "", 0, 1}},
    {0x416, "Portuguese (Brazil)", "PTB", 6, {"R$", 2, 9, '.', ',', 2, '/', "dd/MM/yyyy", "dddd, d' de 'MMMM' de 'yyyy", ':', "", "", 1, 1}},
    {0x816, "Portuguese (Portugal)", "PTG", 6, {"\x80", 3, 8, '\xA0', ',', 2, '/', "dd/MM/yyyy", "dddd, d' de 'MMMM' de 'yyyy", ':', "", "", 1, 1}},
};

const TLocaleEntry* FindLocaleEntry(int32_t localeID) {
  for (const TLocaleEntry& e : kLocales)
    if (e.ID == localeID) return &e;
  return nullptr;
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// ---- Collation of the locales other than 0 ----
//
// Every character maps to one or two collation elements; an element has a primary weight (the
// base character, accents folded away) and a case flag. Texts compare by their primary weights
// first; only when those are equal and case counts, by their case flags. Accents never count.
struct TCollationElement {
  uint16_t Primary;
  bool Upper;
};

struct TCharCollation {
  TCollationElement Elements[2];
  uint8_t Count;
};

// Primary weight bands: control characters, then punctuation and symbols (by code), then digits,
// then letters.
constexpr uint16_t kSymbolBase = 0x100;
constexpr uint16_t kDigitBase = 0x200;
constexpr uint16_t kLetterBase = 0x300;

// The base letters of the Windows-1252 characters from 128 up: one or two ASCII lower-case
// letters, or nullptr for a symbol.
const char* AccentedBase(uint8_t c) {
  switch (c) {
    case 0x83: return "f";
    case 0x8A: case 0x9A: return "s";
    case 0x8C: case 0x9C: return "oe";
    case 0x8E: case 0x9E: return "z";
    case 0x9F: case 0xDD: case 0xFD: case 0xFF: return "y";
    case 0xAA: return "a";
    case 0xBA: return "o";
    case 0xC6: case 0xE6: return "ae";
    case 0xC7: case 0xE7: return "c";
    case 0xD0: case 0xF0: return "d";
    case 0xD1: case 0xF1: return "n";
    case 0xD8: case 0xF8: return "o";
    case 0xDE: case 0xFE: return "th";
    case 0xDF: return "ss";
    default: break;
  }
  if ((c >= 0xC0 && c <= 0xC5) || (c >= 0xE0 && c <= 0xE5)) return "a";
  if ((c >= 0xC8 && c <= 0xCB) || (c >= 0xE8 && c <= 0xEB)) return "e";
  if ((c >= 0xCC && c <= 0xCF) || (c >= 0xEC && c <= 0xEF)) return "i";
  if ((c >= 0xD2 && c <= 0xD6) || (c >= 0xF2 && c <= 0xF6)) return "o";
  if ((c >= 0xD9 && c <= 0xDC) || (c >= 0xF9 && c <= 0xFC)) return "u";
  return nullptr;
}

std::array<TCharCollation, 256> BuildCollationTable() {
  std::array<TCharCollation, 256> table{};
  for (int code = 0; code < 256; ++code) {
    uint8_t c = static_cast<uint8_t>(code);
    TCharCollation& entry = table[code];
    bool upper = AnsiLowerChar(c) != c;
    const char* base = nullptr;
    char ascii[2] = {0, 0};
    if (c < 32) {
      entry.Elements[0] = {c, false};
      entry.Count = 1;
      continue;
    }
    if (c >= '0' && c <= '9') {
      entry.Elements[0] = {static_cast<uint16_t>(kDigitBase + (c - '0')), false};
      entry.Count = 1;
      continue;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      ascii[0] = static_cast<char>(c | 0x20);
      base = ascii;
    } else if (c >= 0x80) {
      base = AccentedBase(c);
    }
    if (base == nullptr) {
      entry.Elements[0] = {static_cast<uint16_t>(kSymbolBase + c), false};
      entry.Count = 1;
      continue;
    }
    entry.Count = 0;
    for (const char* p = base; *p != '\0'; ++p)
      entry.Elements[entry.Count++] = {static_cast<uint16_t>(kLetterBase + (*p - 'a')), upper};
  }
  return table;
}

const std::array<TCharCollation, 256>& CollationTable() {
  static const std::array<TCharCollation, 256> table = BuildCollationTable();
  return table;
}

// Walks the collation elements of a text of known length.
class TElementReader {
 public:
  TElementReader(const char* text, size_t length) : FText(text), FLength(length) {}
  bool Next(TCollationElement& element) {
    const auto& table = CollationTable();
    while (FPos < FLength) {
      const TCharCollation& entry = table[static_cast<uint8_t>(FText[FPos])];
      if (FSub < entry.Count) {
        element = entry.Elements[FSub++];
        return true;
      }
      ++FPos;
      FSub = 0;
    }
    return false;
  }

 private:
  const char* FText;
  size_t FLength;
  size_t FPos = 0;
  uint8_t FSub = 0;
};

int CollateTexts(const char* s1, size_t len1, const char* s2, size_t len2, bool ignoreCase) {
  int caseResult = 0;
  TElementReader r1(s1, len1), r2(s2, len2);
  for (;;) {
    TCollationElement e1{}, e2{};
    bool more1 = r1.Next(e1), more2 = r2.Next(e2);
    if (!more1 || !more2) {
      if (more1 != more2) return more1 ? 1 : -1;
      break;
    }
    if (e1.Primary != e2.Primary) return e1.Primary < e2.Primary ? -1 : 1;
    // The first case difference decides only when everything else is equal.
    if (caseResult == 0 && e1.Upper != e2.Upper) caseResult = e1.Upper ? 1 : -1;
  }
  return ignoreCase ? 0 : caseResult;
}

size_t TextLength(const char* s, int length) {
  return length < 0 ? std::strlen(s) : strnlen(s, static_cast<size_t>(length));
}

class TAnsiLocaleCollation : public ILocaleCollation {
 public:
  bool IsValidLocale(uint32_t locale) const override { return IsSupportedLocaleID(static_cast<int32_t>(locale)); }
  int CompareChar(uint32_t, uint8_t c1, uint8_t c2) const override {
    char a = static_cast<char>(c1), b = static_cast<char>(c2);
    return CollateTexts(&a, 1, &b, 1, false);
  }
  int CompareText(uint32_t, const char* s1, int len1, const char* s2, int len2, bool ignoreCase) const override {
    return CollateTexts(s1, TextLength(s1, len1), s2, TextLength(s2, len2), ignoreCase);
  }
  void UpperCase(uint32_t, char* text) const override { AnsiUpperCaseInPlace(text); }
  void LowerCase(uint32_t, char* text) const override { AnsiLowerCaseInPlace(text); }
};

const TAnsiLocaleCollation kCollation;

// The map of every locale other than 0 (they share one collation): characters 32 to 255 sorted
// by the collation; characters that compare equal keep their code order.
TLocaleCharMap BuildCollatedCharMap() {
  TLocaleCharMap map{};
  std::iota(map.begin(), map.end(), 0);
  std::stable_sort(map.begin() + 32, map.end(),
                   [](uint8_t a, uint8_t b) { return kCollation.CompareChar(1, a, b) < 0; });
  return map;
}

const TLocaleCharMap& IdentityCharMap() {
  static const TLocaleCharMap map = [] {
    TLocaleCharMap m{};
    std::iota(m.begin(), m.end(), 0);
    return m;
  }();
  return map;
}

// ---- Process format settings ----

// The settings that the locale table, the engine's TLocaleSettings and the process's format
// settings all carry, copied field by field; each value converts to the target's field type.
template <class TTo, class TFrom>
void CopyCommonFormats(TTo& to, const TFrom& from) {
  to.CurrencyString = from.CurrencyString;
  to.CurrencyFormat = static_cast<decltype(to.CurrencyFormat)>(from.CurrencyFormat);
  to.NegCurrFormat = static_cast<decltype(to.NegCurrFormat)>(from.NegCurrFormat);
  to.ThousandSeparator = from.ThousandSeparator;
  to.DecimalSeparator = from.DecimalSeparator;
  to.CurrencyDecimals = static_cast<decltype(to.CurrencyDecimals)>(from.CurrencyDecimals);
  to.DateSeparator = from.DateSeparator;
  to.ShortDateFormat = from.ShortDateFormat;
  to.LongDateFormat = from.LongDateFormat;
  to.TimeSeparator = from.TimeSeparator;
  to.TimeAMString = from.TimeAMString;
  to.TimePMString = from.TimePMString;
}

// The time formats and the month and day names (the locale table builds these instead).
template <class TTo, class TFrom>
void CopyTimeFormatsAndNames(TTo& to, const TFrom& from) {
  to.ShortTimeFormat = from.ShortTimeFormat;
  to.LongTimeFormat = from.LongTimeFormat;
  to.ShortMonthNames = from.ShortMonthNames;
  to.LongMonthNames = from.LongMonthNames;
  to.ShortDayNames = from.ShortDayNames;
  to.LongDayNames = from.LongDayNames;
}

TLocaleSettings SettingsOf(const TLocaleFormats& f, const TLanguageNames& names) {
  TLocaleSettings s;
  CopyCommonFormats(s, f);
  std::string hour = f.LeadingZeroHours != 0 ? "hh" : "h";
  std::string suffix = f.Clock24 != 0 ? "" : " AMPM";
  s.ShortTimeFormat = hour + ":mm" + suffix;
  s.LongTimeFormat = hour + ":mm:ss" + suffix;
  for (int i = 0; i < 12; ++i) {
    s.ShortMonthNames[i] = names.ShortMonths[i];
    s.LongMonthNames[i] = names.LongMonths[i];
  }
  for (int i = 0; i < 7; ++i) {
    s.ShortDayNames[i] = names.ShortDays[i];
    s.LongDayNames[i] = names.LongDays[i];
  }
  return s;
}

TLocaleSettings AnsiStandardSettings() {
  TLocaleFormats f{"", 0, 0, ',', '.', 2, '-', "yyyy-mm-dd", "dddd, mmmm dd, yyyy", ':', "AM", "PM", 1, 1};
  return SettingsOf(f, kLanguageNames[0]);
}

}  // namespace

TDataLocale::TDataLocale(TDataEngine* owner, int32_t id, std::string name, std::string shortName)
    : FDataEngine(owner), FID(id), FName(std::move(name)), FShortName(std::move(shortName)) {}

const TLocaleCharMap& TDataLocale::GetCharMap() {
  // Built once; threads that ask at the same time wait for the one build.
  std::call_once(FCharMapBuilt, [this] { FCharMap = FID == 0 ? IdentityCharMap() : BuildCollatedCharMap(); });
  return FCharMap;
}

const std::vector<TLocaleName>& SupportedLocales() {
  static const std::vector<TLocaleName> list = [] {
    std::vector<TLocaleName> others;
    for (const TLocaleEntry& e : kLocales) others.push_back({e.ID, e.Name, e.ShortName});
    std::stable_sort(others.begin(), others.end(),
                     [](const TLocaleName& a, const TLocaleName& b) { return CompareLocaleNames(a.Name, b.Name) < 0; });
    std::vector<TLocaleName> all{{0, "ANSI Standard", "ANSI"}};
    all.insert(all.end(), others.begin(), others.end());
    return all;
  }();
  return list;
}

bool IsSupportedLocaleID(int32_t localeID) { return localeID == 0 || FindLocaleEntry(localeID) != nullptr; }

void RegisterLocaleCollation() { SetLocaleCollation(&kCollation); }

void UnregisterLocaleCollation() {
  if (GetLocaleCollation() == &kCollation) SetLocaleCollation(nullptr);
}

int CompareLocaleNames(const std::string& name1, const std::string& name2) { return Sign(name1.compare(name2)); }

int CompareLocaleChars(int32_t localeID, uint8_t c1, uint8_t c2) {
  if (localeID == 0) return CompareBytes(&c1, &c2, 1);
  return kCollation.CompareChar(static_cast<uint32_t>(localeID), c1, c2);
}

int CompareFileNames(const std::string& name1, const std::string& name2) {
  // Trimmed in place: the open-file table compares a name with several others per open.
  return CompareTextNoCase(TrimTextView(name1), TrimTextView(name2));
}

int CompareDataTableNames(const std::string& name1, const std::string& name2) {
  return CompareFileNames(name1, name2);
}

int CompareLockOffsets(int64_t offset1, int64_t offset2) { return offset1 < offset2 ? -1 : (offset1 > offset2 ? 1 : 0); }
int CompareBufferNumbers(int32_t number1, int32_t number2) { return number1 < number2 ? -1 : (number1 > number2 ? 1 : 0); }
int CompareRecordIDs(int32_t id1, int32_t id2) { return id1 < id2 ? -1 : (id1 > id2 ? 1 : 0); }
int CompareBlockOffsets(int32_t offset1, int32_t offset2) {
  return offset1 < offset2 ? -1 : (offset1 > offset2 ? 1 : 0);
}

int CompareTableLockIDs(bool hasID1, int32_t id1, bool hasID2, int32_t id2) {
  if (!hasID1 || !hasID2) return hasID1 == hasID2 ? 0 : (hasID1 ? 1 : -1);
  return id1 < id2 ? -1 : (id1 > id2 ? 1 : 0);
}

// ---- The engine's locale operations ----

void TDataEngine::PopulateLocales() {
  FLocaleList.clear();
  for (const TLocaleName& l : SupportedLocales())
    FLocaleList.push_back(std::make_unique<TDataLocale>(this, l.ID, l.Name, l.ShortName));
}

bool TDataEngine::IsValidLocale(int32_t localeID) { return IsSupportedLocaleID(localeID); }

bool TDataEngine::IsValidLocaleConstant(const std::string& localeConstant) {
  for (const TLocaleName& l : SupportedLocales())
    if (CompareTextNoCase(l.Name, localeConstant) == 0) return true;
  return false;
}

int32_t TDataEngine::ConvertLocaleConstantToID(const std::string& localeConstant) {
  for (const TLocaleName& l : SupportedLocales())
    if (CompareTextNoCase(l.Name, localeConstant) == 0) return l.ID;
  return 0;
}

std::string TDataEngine::ConvertIDToLocaleConstant(int32_t localeID) {
  for (const TLocaleName& l : SupportedLocales())
    if (l.ID == localeID) return l.Name;
  return std::string();
}

void TDataEngine::GetLocaleNames(rtl::TStringList& list) {
  list.Clear();
  for (const TLocaleName& l : SupportedLocales())
    list.AddObject(l.Name, reinterpret_cast<void*>(static_cast<intptr_t>(l.ID)));
}

const TLocaleCharMap& TDataEngine::GetLocaleCharMap(int32_t localeID) {
  for (const auto& locale : FLocaleList)
    if (locale->GetID() == localeID) return locale->GetCharMap();
  if (!FLocaleList.empty()) return FLocaleList.front()->GetCharMap();
  return IdentityCharMap();
}

TLocaleSettings TDataEngine::GetDefaultLocaleSettings(int32_t localeID) {
  if (localeID == 0) return AnsiStandardSettings();
  const TLocaleEntry* entry = FindLocaleEntry(localeID);
  if (entry == nullptr) {
    // Every value at its default, as for a locale whose information cannot be read.
    TLocaleFormats f{"$", 0, 0, ',', '.', 0, '/', "M/d/yyyy", "dddd, MMMM dd, yyyy", ':', "AM", "PM", 0, 0};
    return SettingsOf(f, kLanguageNames[0]);
  }
  return SettingsOf(entry->Formats, kLanguageNames[entry->Language]);
}

TLocaleSettings TDataEngine::GetLocaleSettings() {
  const rtl::TFormatSettings& f = rtl::FormatSettings();
  TLocaleSettings s;
  CopyCommonFormats(s, f);
  CopyTimeFormatsAndNames(s, f);
  return s;
}

void TDataEngine::SetLocaleSettings(const TLocaleSettings& newLocaleSettings) {
  const TLocaleSettings& s = newLocaleSettings;
  rtl::TFormatSettings& f = rtl::FormatSettings();
  // The process keeps the integer formats and the currency decimals in one byte each (the copy
  // narrows them to the process's field types).
  CopyCommonFormats(f, s);
  CopyTimeFormatsAndNames(f, s);
}

}  // namespace trelsa
