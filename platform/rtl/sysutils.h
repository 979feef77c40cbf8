// Class-library stand-ins the engine is written against: exceptions, date-time values, currency and
// the 34-byte BCD that records store.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace rtl {

// Base of every exception the system raises; carries a plain message.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }

 private:
  std::string FMessage;
};

// A text that cannot be read as the value asked for (dates, numbers, BCD).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// The silent exception: stops an operation without an error message.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// Floating-point failures (overflow, invalid operation) that the evaluator must report.
class EMathError : public Exception {
 public:
  using Exception::Exception;
};

// Misuse of a dataset component; also the base of the engine's own error.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// Days since 30 December 1899, the fraction the time of day.
using TDateTime = double;

// Date as days since 1 January of year 1 (that day is 1), time as milliseconds since midnight.
struct TTimeStamp {
  int32_t Time = 0;
  int32_t Date = 0;
};

// Fixed point with four decimal places: the value times 10,000 in 64 bits.
using Currency = int64_t;
constexpr int64_t CurrencyScale = 10000;

// Binary-coded decimal exactly as records store it (34 bytes):
// | offset | size | contents                                                         |
// | 0      | 1    | precision: number of digits held                                 |
// | 1      | 1    | bit 7 sign (1 = negative), bits 0-5 number of decimal places     |
// | 2      | 32   | digits two per byte, high nibble first, most significant first   |
struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  std::array<uint8_t, 32> Fraction{};
};
static_assert(sizeof(TBcd) == 34, "TBcd is stored byte for byte");

// Currency to BCD in its shortest form: no leading zeros before the point (one digit at least),
// no trailing zeros after it; 0 is one digit 0 with no places.
TBcd CurrToBcd(Currency value);

// BCD to currency. Places beyond the fourth are rounded half away from zero. A value outside the
// currency range, or a malformed BCD (precision above 64, places above precision, a nibble above 9),
// raises EConvertError instead of wrapping.
Currency BcdToCurr(const TBcd& bcd);

// BCD and its text form ("-123.45"), used by tests and text conversions.
std::string BcdToStr(const TBcd& bcd);
TBcd StrToBcd(const std::string& text);

// Serialises a BCD to and from its 34 stored bytes.
void BcdToBytes(const TBcd& bcd, uint8_t* out);
TBcd BcdFromBytes(const uint8_t* in);

}  // namespace rtl
