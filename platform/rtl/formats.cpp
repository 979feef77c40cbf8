// Local text conversions of the class-library stand-ins, reading the process's format settings.
#include "platform/rtl/formats.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

#include "platform/rtl/dateutils.h"

namespace rtl {

namespace {

// Only space and tab count as blanks for the number, date and time scanners, so any other control
// character inside date or time text ends a scan.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips every byte at or below the space code from both ends, control characters included;
// all-blank text yields an empty string.
std::string Trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<uint8_t>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<uint8_t>(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

// ASCII only: subtracting 32 maps 'a' to 'z' onto 'A' to 'Z', and every other byte passes
// unchanged, so comparisons here ignore case for Latin letters alone.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool StartsWithNoCase(const std::string& s, size_t pos, const std::string& prefix) {
  // An empty prefix never matches, so an empty AM or PM string cannot claim a zero-length marker;
  // a prefix running past the end of s fails instead of reading beyond it.
  if (prefix.empty() || pos + prefix.size() > s.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Upper(s[pos + i]) != Upper(prefix[i])) return false;
  }
  return true;
}

// Puts the text in place of the first "%s" of the template and throws; each caller in this file
// passes a template holding one "%s".
[[noreturn]] void Raise(const char* format, const std::string& text) {
  std::string message = format;
  size_t at = message.find("%s");
  message.replace(at, 2, text);
  throw EConvertError(message);
}

// A decimal number split into its digits (no leading zeros) and the power of ten of its last one.
struct DecimalText {
  bool Negative = false;
  std::string Digits;
  // Power of ten of the last digit: "12.5" gives Digits "125" and Exponent -1.
  int Exponent = 0;
};

// Trace of " -0.0250e2 ": Negative, Digits "00250", Exponent -4 from the four fraction digits,
// then +2 from the exponent gives -2; the leading zeros go, leaving "250" times 10^-2, that is
// 2.5. Trailing zeros stay.
bool ScanDecimal(const std::string& text, DecimalText& out) {
  std::string s = Trimmed(text);
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) out.Negative = s[i++] == '-';
  bool anyDigit = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    out.Digits += s[i];
    anyDigit = true;
  }
  if (i < s.size() && s[i] == FormatSettings().DecimalSeparator) {
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      out.Digits += s[i];
      --out.Exponent;
      anyDigit = true;
    }
  }
  if (!anyDigit) return false;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
    ++i;
    bool negExp = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negExp = s[i++] == '-';
    // An 'E' followed by nothing, or only by a sign, rejects the text.
    if (i >= s.size()) return false;
    long exp = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Digits past about six are still consumed but no longer added, keeping exp below a million
      // so the int cast and the sum cannot overflow.
      if (exp < 100000) exp = exp * 10 + (s[i] - '0');
    }
    out.Exponent += static_cast<int>(negExp ? -exp : exp);
  }
  // Any leftover character, a second separator included, rejects the whole text.
  if (i != s.size()) return false;
  // All-zero digits become an empty string, which each caller reads as zero.
  size_t nz = out.Digits.find_first_not_of('0');
  out.Digits = nz == std::string::npos ? std::string() : out.Digits.substr(nz);
  return true;
}

int CurrentYearNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return parts.tm_year + 1900;
}

// ---- Local date and time scanning ---------------------------------------------------------------

enum class DateOrder { MDY, DMY, YMD };

// The first of D, Y or M in the short date format decides the order, case-insensitively:
// "yyyy-MM-dd" gives YMD, "dd.MM.yyyy" gives DMY; a format with none of them gives MDY.
DateOrder OrderOf(const std::string& format) {
  for (char c : format) {
    switch (Upper(c)) {
      case 'D': return DateOrder::DMY;
      case 'Y': return DateOrder::YMD;
      case 'M': return DateOrder::MDY;
      default: break;
    }
  }
  return DateOrder::MDY;
}

// Reads at most nine digits so v always fits an int; a tenth digit fails the scan instead of
// splitting the number. digits reports how many were read, which ScanDate uses to spot a short
// year. pos has moved even when this fails.
bool ScanNumber(const std::string& s, size_t& pos, int& value, int& digits) {
  while (pos < s.size() && IsBlank(s[pos])) ++pos;
  size_t start = pos;
  long v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 9) v = v * 10 + (s[pos++] - '0');
  digits = static_cast<int>(pos - start);
  if (digits == 0 || (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')) return false;
  value = static_cast<int>(v);
  return true;
}

bool ScanChar(const std::string& s, size_t& pos, char c) {
  while (pos < s.size() && IsBlank(s[pos])) ++pos;
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// Two numbers are day and month in the format's order, with the current year: under MDY "3/4" is 4
// March. Three numbers map by the order, a YMD year taking its digit count from the first.
// "3/4/0005" keeps year 5, while "3/4/25" with window 50 in 2024 becomes 2025. TryEncodeDate
// rejects impossible dates such as 31 February.
bool ScanDate(const std::string& s, size_t& pos, TDateTime& result) {
  const TFormatSettings& fs = FormatSettings();
  int n1, n2, n3 = 0, l1, l2, l3 = 0;
  if (!ScanNumber(s, pos, n1, l1) || !ScanChar(s, pos, fs.DateSeparator) || !ScanNumber(s, pos, n2, l2)) {
    return false;
  }
  bool three = false;
  size_t save = pos;
  if (ScanChar(s, pos, fs.DateSeparator)) {
    if (!ScanNumber(s, pos, n3, l3)) return false;
    three = true;
  } else {
    // Rewinds over blanks ScanChar skipped, so text after the second number is left for the
    // caller.
    pos = save;
  }
  int y, m, d, yearDigits;
  DateOrder order = OrderOf(fs.ShortDateFormat);
  if (!three) {
    y = CurrentYearNow();
    yearDigits = 4;
    if (order == DateOrder::DMY) {
      d = n1, m = n2;
    } else {
      m = n1, d = n2;
    }
  } else {
    switch (order) {
      case DateOrder::MDY: m = n1, d = n2, y = n3, yearDigits = l3; break;
      case DateOrder::DMY: d = n1, m = n2, y = n3, yearDigits = l3; break;
      default: y = n1, m = n2, d = n3, yearDigits = l1; break;
    }
  }
  if (yearDigits <= 2) y = ExpandTwoDigitYear(y, CurrentYearNow(), fs.TwoDigitYearCenturyWindow);
  return TryEncodeDate(y, m, d, result);
}

// 0 none, 1 AM, 2 PM.
int ScanAmPm(const std::string& s, size_t& pos) {
  const TFormatSettings& fs = FormatSettings();
  while (pos < s.size() && IsBlank(s[pos])) ++pos;
  for (const std::string& am : {fs.TimeAMString, std::string("AM")}) {
    if (StartsWithNoCase(s, pos, am)) {
      pos += am.size();
      return 1;
    }
  }
  for (const std::string& pm : {fs.TimePMString, std::string("PM")}) {
    if (StartsWithNoCase(s, pos, pm)) {
      pos += pm.size();
      return 2;
    }
  }
  return 0;
}

// The marker may lead or trail. A bare hour needs one: "5 PM" gives 17:00, while "5" alone fails.
// With a marker the hour must be 1 to 12; 12 AM becomes 0 and 12 PM stays 12. Digits after the
// decimal separator are read as an integer count of milliseconds, so "1:02:03.5" gives 5 ms.
bool ScanTime(const std::string& s, size_t& pos, TDateTime& result) {
  const TFormatSettings& fs = FormatSettings();
  int marker = ScanAmPm(s, pos);
  int h, n = 0, sec = 0, ms = 0, l;
  if (!ScanNumber(s, pos, h, l)) return false;
  bool hasMinutes = false;
  if (ScanChar(s, pos, fs.TimeSeparator)) {
    if (!ScanNumber(s, pos, n, l)) return false;
    hasMinutes = true;
    if (ScanChar(s, pos, fs.TimeSeparator)) {
      if (!ScanNumber(s, pos, sec, l)) return false;
      if (ScanChar(s, pos, fs.DecimalSeparator) && !ScanNumber(s, pos, ms, l)) return false;
    }
  }
  // A trailing marker is looked for only when none came first.
  if (marker == 0) marker = ScanAmPm(s, pos);
  if (!hasMinutes && marker == 0) return false;
  if (marker != 0) {
    if (h == 0 || h > 12) return false;
    if (marker == 1 && h == 12) h = 0;
    if (marker == 2 && h < 12) h += 12;
  }
  return TryEncodeTime(h, n, sec, ms, result);
}

// pos is a copy, so the caller's position is left unchanged.
bool AtEnd(const std::string& s, size_t pos) {
  while (pos < s.size() && IsBlank(s[pos])) ++pos;
  return pos == s.size();
}

// ---- Formatting ---------------------------------------------------------------------------------

std::string Pad(int value, int width) {
  std::string digits = std::to_string(value);
  return digits.size() >= static_cast<size_t>(width) ? digits : std::string(width - digits.size(), '0') + digits;
}

// Walks the format in runs of one letter, compared case-insensitively; each field consumes part or
// all of its run and anything left starts a new run. The named expansions (c, ddddd, dddddd, t,
// tt) recurse only from depth 0, so inside them those letters print nothing. lastWasHour makes m
// or mm straight after an hour field mean minutes; quoted text, separators, z and t do not clear
// it, so "h:mm" reads minutes.
void AppendFormatted(std::string& out, const std::string& format, TDateTime value, int depth) {
  const TFormatSettings& fs = FormatSettings();
  int y, mo, d, h, n, s, ms;
  DecodeDate(value, y, mo, d);
  DecodeTime(value, h, n, s, ms);
  bool lastWasHour = false;
  // A format with an AM/PM marker shows the hour on the 12-hour clock.
  bool twelveHour = false;
  // Decided over the whole format before any output, so an hour printed ahead of its marker is
  // already on the 12-hour clock: "h:mm AMPM" at 13:05 gives "1:05 PM".
  for (size_t i = 0; i < format.size(); ++i) {
    if (StartsWithNoCase(format, i, "AMPM") || StartsWithNoCase(format, i, "AM/PM") ||
        StartsWithNoCase(format, i, "A/P")) {
      twelveHour = true;
    }
  }
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    char u = Upper(c);
    size_t run = 1;
    while (i + run < format.size() && Upper(format[i + run]) == u) ++run;
    if (c == '"' || c == '\'') {
      size_t close = format.find(c, i + 1);
      // An unmatched quote copies the rest of the format as literal text.
      if (close == std::string::npos) close = format.size();
      out.append(format, i + 1, close - i - 1);
      i = close + 1;
      continue;
    }
    if (StartsWithNoCase(format, i, "AMPM")) {
      out += h < 12 ? fs.TimeAMString : fs.TimePMString;
      i += 4;
      continue;
    }
    if (StartsWithNoCase(format, i, "AM/PM")) {
      // Copies the format's own letters, so "am/pm" prints "am" or "pm" and "AM/PM" prints "AM" or
      // "PM".
      std::string text = h < 12 ? format.substr(i, 2) : format.substr(i + 3, 2);
      out += text;
      i += 5;
      continue;
    }
    if (StartsWithNoCase(format, i, "A/P")) {
      out += h < 12 ? format[i] : format[i + 2];
      i += 3;
      continue;
    }
    // 0 and 12 both become 12, 13 becomes 1.
    int hour12 = h % 12 == 0 ? 12 : h % 12;
    int hour = twelveHour ? hour12 : h;
    switch (u) {
      case 'C':
        if (depth == 0) {
          AppendFormatted(out, fs.ShortDateFormat, value, 1);
          // Milliseconds are not checked, so 00:00:00.005 prints the date alone.
          if (h != 0 || n != 0 || s != 0) {
            out += ' ';
            AppendFormatted(out, fs.LongTimeFormat, value, 1);
          }
        }
        i += 1;
        continue;
      case 'D':
        if (run == 1) out += std::to_string(d);
        else if (run == 2) out += Pad(d, 2);
        else if (run == 3) out += fs.ShortDayNames[static_cast<size_t>(DayOfWeek(value) - 1)];
        else if (run == 4) out += fs.LongDayNames[static_cast<size_t>(DayOfWeek(value) - 1)];
        else if (run == 5 && depth == 0) AppendFormatted(out, fs.ShortDateFormat, value, 1);
        else if (depth == 0) AppendFormatted(out, fs.LongDateFormat, value, 1);
        // A run longer than six consumes six; depth above 0 prints nothing for five or six.
        i += std::min<size_t>(run, 6);
        lastWasHour = false;
        continue;
      case 'M':
        if (lastWasHour && run <= 2) {
          out += run == 1 ? std::to_string(n) : Pad(n, 2);
        } else if (run == 1) {
          out += std::to_string(mo);
        } else if (run == 2) {
          out += Pad(mo, 2);
        } else if (run == 3) {
          out += fs.ShortMonthNames[static_cast<size_t>(mo - 1)];
        } else {
          out += fs.LongMonthNames[static_cast<size_t>(mo - 1)];
        }
        // Four or more letters print the long month name and consume four.
        i += std::min<size_t>(run, 4);
        lastWasHour = false;
        continue;
      case 'Y':
        // The whole run is consumed: "yy" prints the year modulo 100 in two digits (2024 gives
        // "24"), three or more letters print four digits.
        out += run <= 2 ? Pad(y % 100, 2) : Pad(y, 4);
        i += run;
        lastWasHour = false;
        continue;
      case 'H':
        out += run == 1 ? std::to_string(hour) : Pad(hour, 2);
        i += std::min<size_t>(run, 2);
        lastWasHour = true;
        continue;
      case 'N':
        out += run == 1 ? std::to_string(n) : Pad(n, 2);
        i += std::min<size_t>(run, 2);
        lastWasHour = false;
        continue;
      case 'S':
        out += run == 1 ? std::to_string(s) : Pad(s, 2);
        i += std::min<size_t>(run, 2);
        lastWasHour = false;
        continue;
      case 'Z':
        // "z" and "zz" print unpadded, "zzz" pads to three: 5 ms gives "5" or "005".
        out += run >= 3 ? Pad(ms, 3) : std::to_string(ms);
        i += std::min<size_t>(run, 3);
        continue;
      case 'T':
        if (depth == 0) AppendFormatted(out, run == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, value, 1);
        i += std::min<size_t>(run, 2);
        continue;
      case '/':
        // The separators print from the settings, not as written in the format.
        out += fs.DateSeparator;
        i += 1;
        continue;
      case ':':
        out += fs.TimeSeparator;
        i += 1;
        continue;
      default:
        out += c;
        i += 1;
        continue;
    }
  }
}

}  // namespace

// A function-local static built on first call and shared by every conversion in this file, so a
// change made by any caller holds for all later conversions.
TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

int CurrentYear() { return CurrentYearNow(); }

int ExpandTwoDigitYear(int Year, int CurrentYearValue, int Window) {
  // Starts in the century of the window's first year and adds 100 when that lands before it.
  // Current 2024, window 50: 80 gives 1980, 10 gives 1910, raised to 2010. Window 0 skips the
  // adjustment, putting 80 at 2080.
  int result = ((CurrentYearValue - Window) / 100) * 100 + Year;
  if (Window != 0 && result < CurrentYearValue - Window) result += 100;
  return result;
}

std::string FloatToStr(double Value) {
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
  // Negative zero prints as "0" as well.
  if (Value == 0) return "0";
  char buf[64];
  // Fourteen fraction digits in scientific form give 15 significant digits. For 1234.5,
  // "1.23450000000000e+03" becomes digits "12345" and exponent 4, printed "1234.5". Exponent 16
  // (1E15) or below -3 (1E-5) switches to E notation; 0.001 has exponent -2 and prints "0.001".
  auto res = std::to_chars(buf, buf + sizeof(buf), Value, std::chars_format::scientific, 14);
  std::string sci(buf, res.ptr);
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  size_t e = sci.find('e');
  std::string digits = sci.substr(0, 1) + sci.substr(2, e - 2);
  int exponent = std::stoi(sci.substr(e + 1)) + 1;  // value = 0.digits * 10^exponent
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const char sep = FormatSettings().DecimalSeparator;
  std::string out = negative ? "-" : "";
  if (exponent > 15 || exponent < -3) {
    out += digits[0];
    if (digits.size() > 1) out += sep + digits.substr(1);
    out += 'E' + std::to_string(exponent - 1);
  } else if (exponent <= 0) {
    out += '0';
    out += sep;
    out += std::string(static_cast<size_t>(-exponent), '0') + digits;
  } else if (digits.size() <= static_cast<size_t>(exponent)) {
    out += digits + std::string(static_cast<size_t>(exponent) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(exponent)) + sep + digits.substr(static_cast<size_t>(exponent));
  }
  return out;
}

bool TryStrToFloat(const std::string& Text, double& Value) {
  DecimalText dec;
  if (!ScanDecimal(Text, dec)) return false;
  if (dec.Digits.empty()) {
    Value = dec.Negative ? -0.0 : 0.0;
    return true;
  }
  // Rebuilt as C-locale text, so from_chars never sees the local separator: "12.5" becomes
  // "125e-1".
  std::string plain = dec.Digits + "e" + std::to_string(dec.Exponent);
  double v = 0;
  auto res = std::from_chars(plain.data(), plain.data() + plain.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is an error.
    if (dec.Exponent > 0) return false;
    v = 0;
  } else if (res.ec != std::errc() || !std::isfinite(v)) {
    return false;
  }
  Value = dec.Negative ? -v : v;
  return true;
}

double StrToFloat(const std::string& Text) {
  double v;
  if (!TryStrToFloat(Text, v)) Raise("'%s' is not a valid floating point value", Text);
  return v;
}

std::string CurrToStr(Currency Value) {
  bool negative = Value < 0;
  // Negating in 128 bits lets the most negative value be turned positive without overflow.
  unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-(static_cast<__int128>(Value)))
                                         : static_cast<unsigned __int128>(Value);
  uint64_t whole = static_cast<uint64_t>(magnitude / CurrencyScale);
  uint64_t frac = static_cast<uint64_t>(magnitude % CurrencyScale);
  std::string out = negative ? "-" : "";
  out += std::to_string(whole);
  if (frac != 0) {
    std::string f = std::to_string(frac);
    // Padding to four digits matches the ten-thousandths scale: raw -500 gives frac "0500",
    // trimmed to "05", printed "-0.05".
    f = std::string(4 - f.size(), '0') + f;
    while (f.back() == '0') f.pop_back();
    out += FormatSettings().DecimalSeparator + f;
  }
  return out;
}

bool TryStrToCurr(const std::string& Text, Currency& Value) {
  DecimalText dec;
  if (!ScanDecimal(Text, dec)) return false;
  // Scale to ten-thousandths: the digits times 10^(exponent + 4), rounded half to even.
  int shift = dec.Exponent + 4;
  if (dec.Digits.empty()) {
    Value = 0;
    return true;
  }
  // Rejects more than 20 integer digits before accumulating, so whole stays within 128 bits.
  if (static_cast<int>(dec.Digits.size()) + shift > 20) return false;
  __int128 whole = 0;
  // keep counts the digits left after dropping the last -shift ones. "1.23455" has shift -1 and
  // keep 5: whole 12345, dropped "5" with nothing after and an odd whole, so 12346, that is
  // 1.2346. With keep below 0 the value is under 0.00001 and becomes 0 without rounding.
  int keep = static_cast<int>(dec.Digits.size()) + std::min(shift, 0);
  for (int i = 0; i < keep; ++i) whole = whole * 10 + (dec.Digits[static_cast<size_t>(i)] - '0');
  for (int i = 0; i < shift; ++i) whole *= 10;
  if (shift < 0 && keep >= 0) {
    std::string dropped = dec.Digits.substr(static_cast<size_t>(keep));
    char first = dropped.empty() ? '0' : dropped[0];
    bool rest = dropped.find_first_not_of('0', 1) != std::string::npos;
    if (first > '5' || (first == '5' && (rest || (whole % 2) != 0))) ++whole;
  }
  if (dec.Negative) whole = -whole;
  // The range check comes after the sign, so the most negative int64 is accepted.
  if (whole > std::numeric_limits<int64_t>::max() || whole < std::numeric_limits<int64_t>::min()) return false;
  Value = static_cast<Currency>(whole);
  return true;
}

Currency StrToCurr(const std::string& Text) {
  Currency v;
  if (!TryStrToCurr(Text, v)) Raise("'%s' is not a valid floating point value", Text);
  return v;
}

// Blanks are allowed only before the sign; the sign precedes any "$" or "0x" prefix, and any
// trailing character fails. Unsigned hex up to 2^64-1 names the bit pattern, so
// "$FFFFFFFFFFFFFFFF" gives -1; decimal and negative values must fit the signed range.
bool TryStrToInt64(const std::string& Text, int64_t& Value) {
  size_t i = 0;
  while (i < Text.size() && IsBlank(Text[i])) ++i;
  bool negative = false;
  if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) negative = Text[i++] == '-';
  int base = 10;
  if (i < Text.size() && Text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < Text.size() && Text[i] == '0' && (Text[i + 1] == 'x' || Text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= Text.size()) return false;
  unsigned __int128 v = 0;
  for (; i < Text.size(); ++i) {
    char c = Upper(Text[i]);
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    // Stopping once past 2^64 keeps the next multiply well inside 128 bits and fails over-long
    // text early.
    if (v > (static_cast<unsigned __int128>(1) << 64)) return false;
  }
  __int128 signedValue = negative ? -static_cast<__int128>(v) : static_cast<__int128>(v);
  if (base == 16 && !negative && v <= std::numeric_limits<uint64_t>::max()) {
    // Hexadecimal text names the bit pattern.
    Value = static_cast<int64_t>(static_cast<uint64_t>(v));
    return true;
  }
  if (signedValue > std::numeric_limits<int64_t>::max() || signedValue < std::numeric_limits<int64_t>::min()) {
    return false;
  }
  Value = static_cast<int64_t>(signedValue);
  return true;
}

bool TryStrToInt(const std::string& Text, int32_t& Value) {
  int64_t v;
  if (!TryStrToInt64(Text, v)) return false;
  // Searches the whole text for a prefix; hex from 0 to 0xFFFFFFFF is a 32-bit pattern, so
  // "$FFFFFFFF" gives -1.
  bool hex = Text.find('$') != std::string::npos || Text.find("0x") != std::string::npos ||
             Text.find("0X") != std::string::npos;
  if (hex && v >= 0 && v <= 0xFFFFFFFFLL) {
    Value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  Value = static_cast<int32_t>(v);
  return true;
}

int32_t StrToInt(const std::string& Text) {
  int32_t v;
  if (!TryStrToInt(Text, v)) Raise("'%s' is not a valid integer value", Text);
  return v;
}

int64_t StrToInt64(const std::string& Text) {
  int64_t v;
  if (!TryStrToInt64(Text, v)) Raise("'%s' is not a valid integer value", Text);
  return v;
}

std::string FormatDateTime(const std::string& Format, TDateTime Value) {
  std::string out;
  AppendFormatted(out, Format.empty() ? std::string("c") : Format, Value, 0);
  return out;
}

TDateTime StrToDate(const std::string& Text) {
  size_t pos = 0;
  TDateTime result;
  // Only blanks may follow the date.
  if (!ScanDate(Text, pos, result) || !AtEnd(Text, pos)) Raise("'%s' is not a valid date", Text);
  return result;
}

TDateTime StrToTime(const std::string& Text) {
  size_t pos = 0;
  TDateTime result;
  if (!ScanTime(Text, pos, result) || !AtEnd(Text, pos)) Raise("'%s' is not a valid time", Text);
  return result;
}

TDateTime StrToDateTime(const std::string& Text) {
  size_t pos = 0;
  TDateTime date = 0;
  TDateTime time = 0;
  // When no date scans, the text is read again from its start as a time alone on day 0.
  bool haveDate = ScanDate(Text, pos, date);
  if (!haveDate) {
    pos = 0;
    date = 0;
  }
  bool haveTime = false;
  if (!AtEnd(Text, pos)) {
    if (!ScanTime(Text, pos, time)) Raise("'%s' is not a valid date and time", Text);
    haveTime = true;
  }
  if (!AtEnd(Text, pos) || (!haveDate && !haveTime)) Raise("'%s' is not a valid date and time", Text);
  // A negative date-time carries its time of day with the day's sign, so day -1 at 06:00 becomes
  // -1.25.
  return date < 0 ? date - time : date + time;
}

}  // namespace rtl
