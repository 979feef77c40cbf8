// Field values of Advantage records: the NULL form and the decoding of every field type, the
// conversions a field offers (text, integer, float, currency, Boolean, date-time), and the
// order-preserving key bytes that index order, seeks, ranges and ORDER BY sort on.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/ads/adt_file.h"
#include "platform/rtl/sysutils.h"

namespace ads {

// A currency amount (ten-thousandths) and a date-time, kept apart from the plain integer and
// double they are stored as, so a variant tells them from an Integer or a Double field.
struct CurrencyValue {
  rtl::Currency Value = 0;
  bool operator==(const CurrencyValue&) const = default;
};
struct DateTimeValue {
  rtl::TDateTime Value = 0;
  bool operator==(const DateTimeValue&) const = default;
};

// A field's value: NULL, Logical, whole numbers, Numeric and Double, Money, dates and times, and
// text or bytes (Windows-1252 text; raw bytes for Binary, Image, Raw and VarBinary).
using TAdsValue = std::variant<std::monostate, bool, int64_t, double, CurrencyValue, DateTimeValue, std::string>;

// Days from 30 December 1899 of a Julian day number, and back.
constexpr int64_t kJulianDayOfDelphiEpoch = 2415019;
rtl::TDateTime JulianDayToDateTime(int64_t julianDay, int64_t msOfDay);

// Whether the field holds its type's NULL (for ADT, empty and NULL are one thing).
bool AdtFieldIsNull(const TAdtFieldDef& field, const uint8_t* record);

// Text of a Character or CiCharacter field: up to its first NUL, trailing blanks removed.
std::string AdtFixedText(const TAdtFieldDef& field, const uint8_t* record);

// The field's value; raises EADSDatabaseError naming the table for a value that cannot be
// decoded (an invalid date, a Numeric that is not a number, a bad memo reference).
TAdsValue AdtFieldValue(TAdtFile& file, const TAdtFieldDef& field, const uint8_t* record, uint32_t recNo);

// Conversions of a value of a field of type `type`, as the field's As... accessors give them.
// NULL gives "", 0, false. A text that is not a number raises rtl::EConvertError; a value
// that has no such form (a date as a Boolean) raises EADSDatabaseError.
std::string AdsValueToString(const TAdsValue& value, TAdtFieldType type);
int64_t AdsValueToInteger(const TAdsValue& value, const std::string& fieldName);
double AdsValueToFloat(const TAdsValue& value, const std::string& fieldName);
rtl::Currency AdsValueToCurrency(const TAdsValue& value, const std::string& fieldName);
bool AdsValueToBoolean(const TAdsValue& value, const std::string& fieldName);
rtl::TDateTime AdsValueToDateTime(const TAdsValue& value, const std::string& fieldName);

// Text forms: a date as m/d/yyyy, a time as h:nn:ss AM/PM, a date-time as both (the time left
// out at midnight), a float in at most 15 significant digits, currency without trailing zeros.
std::string AdsDateText(int64_t julianDay);
std::string AdsTimeText(int64_t msOfDay);
std::string AdsFloatText(double value);
std::string AdsCurrencyText(rtl::Currency value);

// Order-preserving key bytes of one field: a NULL marker byte then a fixed-width image, so
// keys compare with memcmp. Raises EADSDatabaseError for a type that cannot be a key (memo,
// binary, Unicode text).
size_t AdtKeyWidth(const TAdtFile& file, const TAdtFieldDef& field);
void AdtEncodeKey(TAdtFile& file, const TAdtFieldDef& field, const uint8_t* record, uint32_t recNo, uint8_t* out);

// The key bytes of a value searched for (FindKey, SetRange), converted to the field's type. A
// text longer than the field is cut to it and marked `Longer`: it then sorts after every key
// equal to the part kept, so it never matches a stored value by its first bytes alone.
struct TAdsSearchPart {
  std::vector<uint8_t> Bytes;
  bool Longer = false;
};
TAdsSearchPart AdtEncodeSearchValue(const TAdtFile& file, const TAdtFieldDef& field, const TAdsValue& value);

}  // namespace ads
