// The locales the engine offers: "ANSI Standard" (locale 0) and the locales ICU knows by a Windows
// locale id, with their collations, collation maps and format settings, plus the comparers of the
// engine's sorted lists.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace trelsa {

class TDataEngine;

// The 256 character codes in a locale's collation order: positions 0 to 31 hold codes 0 to 31,
// positions 32 to 255 the characters 32 to 255 from lowest to highest.
using TLocaleCharMap = std::array<uint8_t, 256>;

// Date, time and number formats of one locale.
struct TLocaleSettings {
  std::string CurrencyString;
  int32_t CurrencyFormat = 0;
  int32_t NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  int32_t CurrencyDecimals = 2;
  char DateSeparator = '/';
  std::string ShortDateFormat;
  std::string LongDateFormat;
  char TimeSeparator = ':';
  std::string TimeAMString;
  std::string TimePMString;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::array<std::string, 12> ShortMonthNames;  // January first
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // Sunday first
  std::array<std::string, 7> LongDayNames;

  bool operator==(const TLocaleSettings&) const = default;
};

// One locale of the engine's list.
class TDataLocale {
 public:
  TDataLocale(TDataEngine* owner, int32_t id, std::string name, std::string shortName);
  TDataLocale(const TDataLocale&) = delete;
  TDataLocale& operator=(const TDataLocale&) = delete;

  int32_t GetID() const { return FID; }
  const std::string& GetName() const { return FName; }
  const std::string& GetShortName() const { return FShortName; }
  // The collation map, built on first use.
  const TLocaleCharMap& GetCharMap();

 private:
  TDataEngine* FDataEngine;
  int32_t FID;
  std::string FName;
  std::string FShortName;
  TLocaleCharMap FCharMap{};
  std::once_flag FCharMapBuilt;
};

// A locale of the list: id, name and short name.
struct TLocaleName {
  int32_t ID;
  std::string Name;
  std::string ShortName;
};

// The supported locales in list order: "ANSI Standard" (id 0, short name "ANSI") first, then the
// others by name (case-sensitive byte order of the Windows-1252 names).
const std::vector<TLocaleName>& SupportedLocales();

// True for 0 and for every locale of the set.
bool IsSupportedLocaleID(int32_t localeID);

// Registers the collation of the locales other than 0 with the comparison routines
// (SetLocaleCollation), and withdraws it again.
void RegisterLocaleCollation();
void UnregisterLocaleCollation();

// Comparers of the engine's sorted lists; each returns -1, 0 or 1.
// Locale names: case-sensitive, bytes.
int CompareLocaleNames(const std::string& name1, const std::string& name2);
// Two characters under a locale, accents ignored, case respected.
int CompareLocaleChars(int32_t localeID, uint8_t c1, uint8_t c2);
// File and table names: blanks and control characters trimmed at both ends, then case-insensitive.
int CompareFileNames(const std::string& name1, const std::string& name2);
int CompareDataTableNames(const std::string& name1, const std::string& name2);
int CompareLockOffsets(int64_t offset1, int64_t offset2);
int CompareBufferNumbers(int32_t number1, int32_t number2);
int CompareRecordIDs(int32_t id1, int32_t id2);
int CompareBlockOffsets(int32_t offset1, int32_t offset2);
// Table lock ids of a transaction's tables: a table without a lock entry (hasID false) sorts
// before every table with one; two such tables are equal.
int CompareTableLockIDs(bool hasID1, int32_t id1, bool hasID2, int32_t id2);

}  // namespace trelsa
