// Conversion of raw expression and field values between the engine field types, the numeric
// readers of value buffers, and the date, time and currency helpers the evaluator shares.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trelsa {

class TExpToken;

// Day number of 30 December 1899 (the zero of the class library's date-time type) and the
// milliseconds of a day; dates count days from 1 January of year 1 (day 1).
constexpr int32_t DateDelta = 693594;
constexpr int64_t MSecsPerDay = 86400000;
// Largest valid day number (31 December 9999).
constexpr int32_t MaxDayNumber = 3652059;

// Converts the value in Buffer from the source type to the destination type in place. True when
// it converted; False leaves a zero value of the destination type. Never raises. A text result
// is written up to DestSize bytes and always ends with a NUL inside them, so Buffer must hold at
// least max(SourceSize, DestSize) bytes (and 8 for any non-text value).
bool ConvertFieldValue(uint8_t SourceType, uint16_t SourceSize, uint8_t SourceDecimals,
                       uint8_t DestType, uint16_t DestSize, uint8_t DestDecimals, void* Buffer);

// Folds a constant into the type of the field it is compared with. Clamped is True when the
// value lay outside the destination's range (or lost a fraction, see the caller's rewrite) and
// was pinned to its nearest end. Pairs without a rule leave Dest as it was.
void CastValue(uint8_t SourceType, const void* SourceValue, uint8_t DestType,
               uint8_t DestDecimals, void* Dest, bool& Clamped);

double ValueAsFloat(uint8_t DataType, const void* Value);
int32_t ValueAsInteger(uint8_t DataType, const void* Value);
// 64-bit reading of any integer type (smallint and integer sign-extended, word zero-extended).
int64_t ValueAsLargeInt(uint8_t DataType, const void* Value);
uint16_t NormalizeBoolean(uint16_t Value);
int32_t SignOf(int32_t Value);

// Copies Source's value into Dest's buffer converted to Dest's type, size and decimals.
void AssignConvertedValue(TExpToken* Dest, const TExpToken* Source);

// ---- Currency form of BCD values -------------------------------------------------------------

// The BCD record at Value as currency; raises rtl::EConvertError when it is out of range or
// malformed.
int64_t ReadBCDCurrency(const void* Value);
// Writes currency as a 34-byte BCD record carrying Decimals places (rounded when fewer than
// four, half away from zero).
void WriteBCDCurrency(void* Dest, int64_t Currency, uint8_t Decimals);

// Rounding helpers of the text-form layer, reached from here so that expression code need not
// include it.
double EvalRoundFloat(int Decimals, double X);
double EvalTruncateFloat(int Decimals, double X);
int64_t EvalRoundCurrency(int Decimals, int64_t C);
int64_t EvalTruncateCurrency(int Decimals, int64_t C);

// ---- Clock -----------------------------------------------------------------------------------

// The local date (day number) and time (milliseconds since midnight) of now.
void LocalNowDayTime(int32_t& Day, int32_t& MSecs);
// Splits timestamp milliseconds (rounded to whole ones) into day number and time of day.
void SplitTimeStamp(double MSecs, int32_t& Day, int32_t& Time);

}  // namespace trelsa
