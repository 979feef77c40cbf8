// Local text conversions: numbers, currency, integers and date-times under the format settings.
#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/dateutils.h"
#include "platform/rtl/formats.h"

using namespace rtl;

namespace {

// Replaces the process's settings for one test and restores them.
class SettingsScope {
 public:
  // Copies the process-wide settings on entry and writes them back on exit, so changes never leak
  // into later tests, even after a failed assertion.
  SettingsScope() : FSaved(FormatSettings()) {}
  ~SettingsScope() { FormatSettings() = FSaved; }

 private:
  TFormatSettings FSaved;
};

}  // namespace

TEST(Formats, FloatText) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain notation is used from 1E-4 up to below 1E15, and exponent form outside that range. At
  // most 15 significant digits are kept, so 2/3 rounds to ...667.
  const Case cases[] = {
      {0, "0"},         {1.5, "1.5"},        {-2, "-2"},        {100, "100"},          {0.0001, "0.0001"},
      {0.00001, "1E-5"}, {1e15, "1E15"},     {1.5e20, "1.5E20"}, {123456789012345.0, "123456789012345"},
      {1.0 / 3, "0.333333333333333"}, {2.0 / 3, "0.666666666666667"}, {-1.25e-7, "-1.25E-7"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text);
  SettingsScope scope;
  // The separator applies both ways. With ',' set, the text "1.5" no longer parses, and spaces
  // around the number are allowed.
  FormatSettings().DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(1.5), "1,5");
  EXPECT_EQ(StrToFloat(" 1,5 "), 1.5);
  EXPECT_THROW(StrToFloat("1.5"), EConvertError);
}

TEST(Formats, ReadingNumbers) {
  EXPECT_EQ(StrToFloat("-1.5e3"), -1500);
  EXPECT_EQ(StrToFloat(".5"), 0.5);
  // An underflow reads as 0, but "1e999" overflows and raises.
  EXPECT_EQ(StrToFloat("1e-400"), 0.0);
  for (const char* bad : {"", "-", "1.2.3", "e5", "1e", "1e999", "abc", "1 2"}) {
    EXPECT_THROW(StrToFloat(bad), EConvertError) << bad;
  }
  try {
    StrToFloat("x1");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'x1' is not a valid floating point value");
  }

  EXPECT_EQ(StrToCurr("12.3456"), 123456);
  EXPECT_EQ(StrToCurr("-0.05"), -500);
  // Half to even: 1.00005 rounds to 1.0000 and 1.00015 to 1.0002. Anything above the half, such as
  // 1.000051, rounds up.
  EXPECT_EQ(StrToCurr("1.00005"), 10000);  // half to even
  EXPECT_EQ(StrToCurr("1.00015"), 10002);
  EXPECT_EQ(StrToCurr("1.000051"), 10001);
  EXPECT_EQ(StrToCurr("922337203685477.5807"), INT64_MAX);
  EXPECT_THROW(StrToCurr("922337203685477.5808"), EConvertError);
  // An exponent is accepted: 1.5E2 is 150, scaled by 10000.
  EXPECT_EQ(StrToCurr("1.5E2"), 1500000);
  EXPECT_EQ(CurrToStr(1234500), "123.45");
  EXPECT_EQ(CurrToStr(-500), "-0.05");
  EXPECT_EQ(CurrToStr(INT64_MIN), "-922337203685477.5808");

  EXPECT_EQ(StrToInt("  -17"), -17);
  // "$" and "0x" both mark hexadecimal.
  EXPECT_EQ(StrToInt("$FF"), 255);
  EXPECT_EQ(StrToInt("0x10"), 16);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  // Leading spaces are allowed but trailing ones are not, and 2147483648 is one past the 32-bit
  // maximum.
  for (const char* bad : {"", "12 ", "1.0", "2147483648", "--1", "$"}) {
    EXPECT_THROW(StrToInt(bad), EConvertError) << bad;
  }
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
}

TEST(Formats, DateTimeTextUnderTheSettings) {
  TDateTime dt = EncodeDate(2021, 3, 9) + EncodeTime(13, 5, 7, 42);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", dt), "2021-03-09 13:05:07.042");
  // AMPM switches h to 12-hour form, and mm right after h means minutes.
  EXPECT_EQ(FormatDateTime("d/m/yy h:mm AMPM", dt), "9/3/21 1:05 PM");
  EXPECT_EQ(FormatDateTime("dddd, mmmm d", dt), "Tuesday, March 9");
  EXPECT_EQ(FormatDateTime("ddd mmm 'at' h a/p", dt), "Tue Mar at 1 p");
  // An empty format means short date plus long time, and the time is left out when it is midnight.
  EXPECT_EQ(FormatDateTime("", dt), "3/9/2021 1:05:07 PM");
  EXPECT_EQ(FormatDateTime("", EncodeDate(2021, 3, 9)), "3/9/2021");

  EXPECT_EQ(StrToDate("3/9/2021"), EncodeDate(2021, 3, 9));
  EXPECT_NEAR(StrToTime("1:05 PM"), EncodeTime(13, 5, 0, 0), 1e-12);
  EXPECT_NEAR(StrToTime("13:05:07"), EncodeTime(13, 5, 7, 0), 1e-12);
  EXPECT_NEAR(StrToDateTime("3/9/2021 13:05"), EncodeDate(2021, 3, 9) + EncodeTime(13, 5, 0, 0), 1e-9);
  // Text has to follow the current short date order and separator.
  EXPECT_THROW(StrToDate("2021-03-09"), EConvertError);
  EXPECT_THROW(StrToTime("25:00"), EConvertError);
  EXPECT_THROW(StrToDateTime(""), EConvertError);

  SettingsScope scope;
  FormatSettings().ShortDateFormat = "dd.MM.yyyy";
  FormatSettings().DateSeparator = '.';
  EXPECT_EQ(StrToDate("09.03.2021"), EncodeDate(2021, 3, 9));
  // "ddddd" uses the short date format from the settings.
  EXPECT_EQ(FormatDateTime("ddddd", dt), "09.03.2021");

  EXPECT_EQ(ExpandTwoDigitYear(21, 2024, 50), 2021);
  EXPECT_EQ(ExpandTwoDigitYear(80, 2024, 50), 1980);
  // With 2024 and a window of 50, years run from 1974 to 2073. With a window of 0 they start at
  // 2024, so 99 becomes 2099.
  EXPECT_EQ(ExpandTwoDigitYear(74, 2024, 50), 1974);  // the window is 1974 to 2073
  EXPECT_EQ(ExpandTwoDigitYear(73, 2024, 50), 2073);
  EXPECT_EQ(ExpandTwoDigitYear(99, 2024, 0), 2099);
}
