// Text forms of values: the canonical forms independent of regional settings (SQL text, defaults,
// filters, the protocol), the local forms, the formatted forms of delimited-text import and
// export; rounding of floats and currency, BCD conversion, SQL names and small numeric helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rtl/sysutils.h"

namespace trelsa {

using rtl::Currency;
using rtl::TBcd;
using rtl::TDateTime;

// Field type codes whose stored values these routines read and write.
constexpr uint8_t FieldTypeDate = 2;
constexpr uint8_t FieldTypeFloat = 7;
constexpr uint8_t FieldTypeBCD = 8;
constexpr uint8_t FieldTypeTime = 10;
constexpr uint8_t FieldTypeTimeStamp = 11;

// ---- Canonical forms ---------------------------------------------------------------------------

// "yyyy-mm-dd", the year padded to four digits.
std::string FormatAnsiDate(TDateTime Value);
// "hh:mm", then ":ss" when the seconds or the milliseconds are not 0, then ".zzz" when the
// milliseconds are not 0. Without Use24Hour the hour runs 12, 1 .. 11 and " AM"/" PM" follows.
std::string FormatAnsiTime(bool Use24Hour, TDateTime Value);
std::string FormatAnsiDateTime(bool Use24Hour, TDateTime Value);
// Raise rtl::EConvertError "'%s' is not a valid date" / "... time" / "... date and time".
// A time's milliseconds after "." are read as an integer count (".5" is 5 ms).
TDateTime ParseAnsiDate(const std::string& Text);
TDateTime ParseAnsiTime(const std::string& Text);
TDateTime ParseAnsiDateTime(const std::string& Text);
std::string FormatAnsiBoolean(bool Value);
// "TRUE" or "FALSE" in any case; anything else raises "'%s' is not a valid boolean".
bool ParseAnsiBoolean(const std::string& Text);
// "." as the decimal separator whatever the regional settings.
std::string FormatAnsiFloat(double Value);
std::string FormatAnsiCurrency(Currency Value);
double ParseAnsiFloat(const std::string& Text);
Currency ParseAnsiCurrency(const std::string& Text);
bool IsValidAnsiBoolean(const std::string& Text);
bool IsValidAnsiFloat(const std::string& Text);
bool IsValidAnsiCurrency(const std::string& Text);
bool IsValidAnsiDate(const std::string& Text);
bool IsValidAnsiDateTime(const std::string& Text);
bool IsValidAnsiTime(const std::string& Text);

// ---- Local forms and integers ------------------------------------------------------------------

std::string IntegerToText(int32_t Value);
std::string LargeIntToText(int64_t Value);
std::string FloatToLocalText(double Value);
int32_t TextToInteger(const std::string& Text);
bool IsValidIntegerText(const std::string& Text);
bool IsValidLargeIntText(const std::string& Text);
bool IsValidSmallIntText(const std::string& Text);
bool IsValidWordText(const std::string& Text);
bool IsValidLocalDate(const std::string& Text);
bool IsValidLocalDateTime(const std::string& Text);
bool IsValidLocalTime(const std::string& Text);

// ---- Formatted forms ---------------------------------------------------------------------------

// Fields named by the format's letters in order of first appearance (D, M, Y; H, M or N, S, Z with
// an AM/PM marker selecting the 12-hour clock), the first other character the separator.
// A one- or two-digit year is placed in the century window of the current year.
TDateTime ParseFormattedDate(const std::string& Text, const std::string& Format);
TDateTime ParseFormattedDate(const std::string& Text, const std::string& Format, int CurrentYear, int Window);
TDateTime ParseFormattedTime(const std::string& Text, const std::string& Format);
TDateTime ParseFormattedDateTime(const std::string& Text, const std::string& DateFormat, const std::string& TimeFormat);

double ParseFloatWithDecimal(const std::string& Text, char DecimalChar);
Currency ParseCurrencyWithDecimal(const std::string& Text, char DecimalChar);
std::string FormatFloatWithDecimal(char DecimalChar, double Value);
std::string FormatCurrencyWithDecimal(char DecimalChar, Currency Value);

// ---- Field buffers -----------------------------------------------------------------------------
// A field value in a buffer of BufferSize bytes is replaced in place by its text or the reverse.
// Texts are NUL-terminated within the buffer; a text that does not fit, or a buffer too small for
// the stored value, is a failure. Other field types are left alone and give True.

// Types 2, 10, 11: canonical text to the stored value; a text that does not parse stores the
// value of date-time 0 and gives False.
bool AnsiTextToDateTimeField(void* Buffer, size_t BufferSize, uint8_t FieldType);
bool FormattedTextToDateTimeField(void* Buffer, size_t BufferSize, uint8_t FieldType, const std::string& DateFormat,
                                  const std::string& TimeFormat);
// Types 2, 10, 11: the stored value to text with the formats; a failure leaves an empty text.
bool DateTimeFieldToFormattedText(void* Buffer, size_t BufferSize, uint8_t FieldType, const std::string& DateFormat,
                                  const std::string& TimeFormat);
// Types 7 (double) and 8 (34-byte BCD): a failure stores 0 and gives False.
bool TextToNumericField(void* Buffer, size_t BufferSize, uint8_t FieldType, char DecimalChar);
// Types 7 and 8: a failure leaves an empty text and gives False.
bool NumericFieldToText(void* Buffer, size_t BufferSize, uint8_t FieldType, char DecimalChar);

// ---- Numbers -----------------------------------------------------------------------------------

// Decimals above 20 count as 20. Computed in floating point, so any finite value is accepted.
double TruncateFloat(int Decimals, double X);
// Halves go away from zero.
double RoundFloat(int Decimals, double X);
// Decimals above 4 count as 4.
Currency TruncateCurrency(int Decimals, Currency C);
// Halves away from zero; a result beyond the currency range raises rtl::EMathError.
Currency RoundCurrency(int Decimals, Currency C);
void CurrencyToBCD(TBcd& BCD, Currency C);
// 0 when the precision byte is 0; a value beyond the currency range raises rtl::EConvertError.
Currency BCDToCurrency(const TBcd& BCD);
// A BCD value stored by an older table version: the last decimal digit is the number of places,
// the others the unscaled value (123452 is 123.45, -52 is -0.05).
Currency UpgradeBCDValue(int64_t Value);

int32_t NegateInteger(int32_t N);
// N + 1; 2,147,483,647 gives 1, so update counters are never 0.
int32_t NextUpdateCount(int32_t N);

inline int32_t MaxInteger(int32_t A, int32_t B) { return A > B ? A : B; }
inline int32_t MinInteger(int32_t A, int32_t B) { return A < B ? A : B; }
inline int64_t MaxLargeInt(int64_t A, int64_t B) { return A > B ? A : B; }
inline int64_t MinLargeInt(int64_t A, int64_t B) { return A < B ? A : B; }
inline uint16_t MaxWord(uint16_t A, uint16_t B) { return A > B ? A : B; }
inline uint16_t MinWord(uint16_t A, uint16_t B) { return A < B ? A : B; }
inline int16_t MaxSmallInt(int16_t A, int16_t B) { return A > B ? A : B; }
inline int16_t MinSmallInt(int16_t A, int16_t B) { return A < B ? A : B; }
inline uint8_t MaxByte(uint8_t A, uint8_t B) { return A > B ? A : B; }
inline uint8_t MinByte(uint8_t A, uint8_t B) { return A < B ? A : B; }
inline Currency MaxCurrency(Currency A, Currency B) { return A > B ? A : B; }
inline Currency MinCurrency(Currency A, Currency B) { return A < B ? A : B; }
inline double MaxFloat(double A, double B) { return A > B ? A : B; }
inline double MinFloat(double A, double B) { return A < B ? A : B; }

// Frees a block from std::malloc, std::calloc or std::realloc and sets the pointer to null.
void FreeMemAndNil(void*& P);

// ---- Names -------------------------------------------------------------------------------------

enum TOptimizeLevel : uint8_t { olNone, olPartial, olFull };
enum TJoinType : uint8_t { jtNone, jtInner, jtLeftOuter };
enum TMergeType : uint8_t { mtNone, mtUnion, mtUnionAll, mtIntersect, mtIntersectAll, mtExcept, mtExceptAll };

std::string OptimizeLevelName(TOptimizeLevel Level);
std::string JoinTypeName(TJoinType JoinType);
std::string MergeTypeName(TMergeType MergeType);
// The SQL type text of a field ("VARCHAR(30)" for a string of stored size 31).
std::string DataTypeToSQL(uint8_t DataType, uint8_t SubType, int32_t Size, int32_t Decimals);

}  // namespace trelsa
