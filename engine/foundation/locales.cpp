// The locale list of the engine ("ANSI Standard", then ICU's locales by name), the collation of
// locales other than 0 as the comparison routines see it, collation maps, format settings and the
// comparers of the engine's sorted lists. What comes from ICU is in locales_icu.cpp.
//
// An index keeps its keys in the order of its table's locale at the time they were written. When
// that order changes (a newer ICU, or a table written before the collations came from ICU), a
// verification finds the index out of order and a repair rebuilds it from the records.
#include "engine/foundation/locales.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string_view>

#include "engine/foundation/charcase.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/localecompare.h"
#include "engine/foundation/locales_icu.h"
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

// The English month and day names of locale 0, and of a locale whose names cannot be read.
const TLanguageNames kEnglishNames = {
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"},
    {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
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

size_t TextLength(const char* s, int length) {
  return length < 0 ? std::strlen(s) : strnlen(s, static_cast<size_t>(length));
}

// The collation of every locale other than 0, from ICU (locales_icu.cpp).
class TIcuLocaleCollation : public ILocaleCollation {
 public:
  bool IsValidLocale(uint32_t locale) const override { return IsSupportedLocaleID(static_cast<int32_t>(locale)); }
  int CompareChar(uint32_t locale, uint8_t c1, uint8_t c2) const override {
    return icu_locales::CompareChar(static_cast<int32_t>(locale), c1, c2);
  }
  int CompareText(uint32_t locale, const char* s1, int len1, const char* s2, int len2, bool ignoreCase) const override {
    return icu_locales::CompareText(static_cast<int32_t>(locale), s1, TextLength(s1, len1), s2, TextLength(s2, len2),
                                    ignoreCase);
  }
  void UpperCase(uint32_t locale, char* text) const override { icu_locales::UpperCase(static_cast<int32_t>(locale), text); }
  void LowerCase(uint32_t locale, char* text) const override { icu_locales::LowerCase(static_cast<int32_t>(locale), text); }
};

const TIcuLocaleCollation kCollation;

const TLocaleCharMap& IdentityCharMap() {
  static const TLocaleCharMap map = [] {
    TLocaleCharMap m{};
    std::iota(m.begin(), m.end(), 0);
    return m;
  }();
  return map;
}

// ---- Process format settings ----

// The settings that the fixed formats of locale 0, the engine's TLocaleSettings and the process's format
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

// The time formats and the month and day names (locale formats build these instead).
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
  return SettingsOf(f, kEnglishNames);
}

}  // namespace

TDataLocale::TDataLocale(TDataEngine* owner, int32_t id, std::string name, std::string shortName)
    : FDataEngine(owner), FID(id), FName(std::move(name)), FShortName(std::move(shortName)) {}

const TLocaleCharMap& TDataLocale::GetCharMap() {
  // Built once; threads that ask at the same time wait for the one build.
  std::call_once(FCharMapBuilt, [this] { FCharMap = FID == 0 ? IdentityCharMap() : icu_locales::CharMap(FID); });
  return FCharMap;
}

const std::vector<TLocaleName>& SupportedLocales() {
  static const std::vector<TLocaleName> list = [] {
    std::vector<TLocaleName> others;
    for (const icu_locales::TEntry& e : icu_locales::Entries()) others.push_back({e.ID, e.Name, e.ShortName});
    std::stable_sort(others.begin(), others.end(),
                     [](const TLocaleName& a, const TLocaleName& b) { return CompareLocaleNames(a.Name, b.Name) < 0; });
    std::vector<TLocaleName> all{{0, "ANSI Standard", "ANSI"}};
    all.insert(all.end(), others.begin(), others.end());
    return all;
  }();
  return list;
}

bool IsSupportedLocaleID(int32_t localeID) { return localeID == 0 || icu_locales::Find(localeID) != nullptr; }

void RegisterLocaleCollation() { SetLocaleCollation(&kCollation); }

void UnregisterLocaleCollation() {
  if (GetLocaleCollation() == &kCollation) SetLocaleCollation(nullptr);
}

int CompareLocaleNames(const std::string& name1, const std::string& name2) { return CompareSign(name1.compare(name2)); }

int CompareLocaleChars(int32_t localeID, uint8_t c1, uint8_t c2) {
  if (localeID == 0) return CompareBytes(&c1, &c2, 1);
  return icu_locales::CompareChar(localeID, c1, c2);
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
  // Reading ICU's locales costs milliseconds that most processes never need (they use locale 0
  // alone): the list is made on its first use.
  std::lock_guard<std::mutex> guard(FLocaleListLock);
  FLocaleList.clear();
  FLocaleListWanted = true;
}

const std::vector<std::unique_ptr<TDataLocale>>& TDataEngine::GetLocaleList() const {
  std::lock_guard<std::mutex> guard(FLocaleListLock);
  if (FLocaleListWanted && FLocaleList.empty()) {
    for (const TLocaleName& l : SupportedLocales())
      FLocaleList.push_back(std::make_unique<TDataLocale>(const_cast<TDataEngine*>(this), l.ID, l.Name, l.ShortName));
  }
  return FLocaleList;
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
  // Locale 0 and ids outside the list have the identity map; no need to read the list for them.
  if (localeID == 0 || !IsSupportedLocaleID(localeID)) return IdentityCharMap();
  for (const auto& locale : GetLocaleList())
    if (locale->GetID() == localeID) return locale->GetCharMap();
  return IdentityCharMap();
}

TLocaleSettings TDataEngine::GetDefaultLocaleSettings(int32_t localeID) {
  if (localeID == 0) return AnsiStandardSettings();
  // Every value at its default, as for a locale whose information cannot be read; then what ICU
  // gives for the locale.
  TLocaleFormats f{"$", 0, 0, ',', '.', 0, '/', "M/d/yyyy", "dddd, MMMM dd, yyyy", ':', "AM", "PM", 0, 0};
  TLocaleSettings settings = SettingsOf(f, kEnglishNames);
  icu_locales::ReadSettings(localeID, settings);
  return settings;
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
