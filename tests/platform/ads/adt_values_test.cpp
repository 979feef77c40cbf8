// Reading every field type of an Advantage table, with its NULL forms, through the dataset API.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <variant>

#include "platform/ads/ads.h"
#include "platform/ads/ads_names.h"
#include "tests/support/adt_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace testsupport;

std::vector<AdtField> AllTypes() {
  return {{"Flag", adtLogical, 1},        {"Amount", adtNumeric, 8, 2}, {"Born", adtDate, 4},
          {"Name", adtCharacter, 12},     {"Notes", adtMemo, 9},        {"Blob", adtBinary, 9},
          {"Picture", adtImage, 9},       {"Ratio", adtDouble, 8, 6},   {"Count", adtInteger, 4},
          {"Small", adtShortInt, 2},      {"At", adtTime, 4},           {"Stamp", adtTimeStamp, 8},
          {"Id", adtAutoInc, 4},          {"Bits", adtRaw, 4},          {"Fee", adtCurDouble, 8},
          {"Price", adtMoney, 8, 4},      {"Big", adtLongInt, 8},       {"Code", adtCiCharacter, 6},
          {"Version", adtRowVersion, 8},  {"Changed", adtModTime, 8},   {"Label", adtVarCharFox, 10},
          {"Data", adtVarBinaryFox, 6},   {"Wide", adtNChar, 8},        {"WideVar", adtNVarChar, 10},
          {"WideMemo", adtNMemo, 9},      {"Key", adtGuid, 16}};
}

class AdtValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AdtWriter writer(AllTypes());
    AdtRow full = writer.NewRow();
    full.Logical("Flag", 'T').Numeric("Amount", "-95.25").Date("Born", 1988, 4, 12).Text("Name", "Smith \xE9");
    full.Memo("Notes", "line 1\r\nline 2").Memo("Blob", std::string("\x00\x01\x02", 3)).Memo("Picture", "BM..");
    full.Float("Ratio", 0.125).Int32("Count", -7).Int16("Small", 300).Int32("At", 13 * 3600000 + 5 * 60000 + 9000);
    full.TimeStamp("Stamp", AdtJulianDay(2026, 5, 20), 12 * 3600000).Int32("Id", 41).Text("Bits", "ab");
    full.Float("Fee", 12.5).Int64("Price", 1234567).Int64("Big", -5000000000LL).Text("Code", "abc");
    full.Int64("Version", 99).TimeStamp("Changed", AdtJulianDay(1899, 12, 29), 6 * 3600000);
    full.VarText("Label", "hi  ").VarText("Data", std::string("\x00\xFF", 2));
    full.Unicode("Wide", u"\u00C5r\u20AC").Unicode("WideVar", u"ok\u4E2D").Memo("WideMemo", std::string("A\0\xAC\x20", 4));
    full.Bytes("Key", std::string("\x33\x22\x11\x00\x55\x44\x77\x66\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16));
    writer.Add(full);
    AdtRow empty = writer.NewRow();  // every field in its NULL form (TimeStamp: the newer all-zero one)
    empty.Int32("Id", 42).Int64("Version", 100);
    writer.Add(empty);
    AdtRow oldNulls = writer.NewRow();  // the older TimeStamp NULL: day 0 with time -1
    oldNulls.Int32("Id", 43).Int64("Version", 101).TimeStamp("Stamp", 0, -1).Text("Name", "    ");
    writer.Add(oldNulls);
    writer.Write(dir.File("ALL.ADT"));
    connection.SetConnectPath(dir.Path().string());
    table.SetAdsConnection(&connection);
    table.SetTableName("ALL.ADT");
    table.Open();
  }

  TempDir dir;
  ads::TAdsConnection connection;
  ads::TAdsTable table;
};

TEST_F(AdtValuesTest, ReadsEveryTypeOfAFullRecord) {
  ASSERT_EQ(table.GetRecordCount(), 3);
  auto f = [&](const char* name) -> ads::TAdsField& { return table.FieldByName(name); };
  EXPECT_TRUE(f("Flag").AsBoolean());
  EXPECT_EQ(f("Flag").AsString(), "True");
  EXPECT_DOUBLE_EQ(f("Amount").AsFloat(), -95.25);
  EXPECT_EQ(f("Amount").AsCurrency(), -952500);
  EXPECT_EQ(f("Amount").AsString(), "-95.25");
  EXPECT_DOUBLE_EQ(f("Born").AsDateTime(), 32245.0);  // 12 April 1988
  EXPECT_EQ(f("Born").AsString(), "4/12/1988");
  EXPECT_EQ(f("Name").AsString(), "Smith \xE9");
  EXPECT_EQ(f("Notes").AsString(), "line 1\r\nline 2");
  EXPECT_EQ(f("Blob").AsString(), std::string("\x00\x01\x02", 3));
  EXPECT_EQ(f("Picture").AsString(), "BM..");
  EXPECT_DOUBLE_EQ(f("Ratio").AsFloat(), 0.125);
  EXPECT_EQ(f("Count").AsInteger(), -7);
  EXPECT_EQ(f("Small").AsInteger(), 300);
  EXPECT_EQ(f("At").AsString(), "1:05:09 PM");
  EXPECT_DOUBLE_EQ(f("Stamp").AsDateTime(), 46162.5);  // 20 May 2026, noon
  EXPECT_EQ(f("Stamp").AsString(), "5/20/2026 12:00:00 PM");
  EXPECT_EQ(f("Id").AsInteger(), 41);
  EXPECT_EQ(f("Bits").AsString(), std::string("ab\0\0", 4));
  EXPECT_EQ(f("Fee").AsCurrency(), 125000);
  EXPECT_EQ(f("Price").AsCurrency(), 1234567);
  EXPECT_EQ(f("Price").AsString(), "123.4567");
  EXPECT_DOUBLE_EQ(f("Price").AsFloat(), 123.4567);
  EXPECT_EQ(f("Big").AsInteger(), -5000000000LL);
  EXPECT_EQ(f("Code").AsString(), "abc");
  EXPECT_EQ(f("Version").AsInteger(), 99);
  EXPECT_DOUBLE_EQ(f("Changed").AsDateTime(), -1.25);  // 29 December 1899, 6 am
  EXPECT_EQ(f("Label").AsString(), "hi  ");
  EXPECT_EQ(f("Data").AsString(), std::string("\x00\xFF", 2));
  EXPECT_EQ(f("Wide").AsString(), "\xC5r\x80");
  EXPECT_EQ(f("WideVar").AsString(), "ok?");
  EXPECT_EQ(f("WideMemo").AsString(), "A\x80");
  EXPECT_EQ(f("Key").AsString(), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  for (size_t i = 0; i < table.GetFieldCount(); ++i)
    EXPECT_FALSE(table.GetField(i).IsNull()) << table.GetField(i).GetFieldName();
}

TEST_F(AdtValuesTest, VariantValuesKeepTheirKinds) {
  EXPECT_EQ(table.FieldByName("Flag").Value(), ads::TAdsValue(true));
  EXPECT_EQ(table.FieldByName("Count").Value(), ads::TAdsValue(int64_t{-7}));
  EXPECT_EQ(table.FieldByName("Ratio").Value(), ads::TAdsValue(0.125));
  EXPECT_EQ(table.FieldByName("Price").Value(), ads::TAdsValue(ads::CurrencyValue{1234567}));
  EXPECT_EQ(table.FieldByName("Born").Value(), ads::TAdsValue(ads::DateTimeValue{32245.0}));
  EXPECT_EQ(table.FieldByName("Name").Value(), ads::TAdsValue(std::string("Smith \xE9")));
}

TEST_F(AdtValuesTest, NullFormsOfEveryTypeReadAsNull) {
  for (int step = 0; step < 2; ++step) {
    table.Next();  // the all-NULL record, then the one with the older TimeStamp NULL and a blank name
    for (size_t i = 0; i < table.GetFieldCount(); ++i) {
      ads::TAdsField& field = table.GetField(i);
      const std::string& name = field.GetFieldName();
      bool neverNull = name == "Id" || name == "Version";
      EXPECT_EQ(field.IsNull(), !neverNull) << name << " in step " << step;
      if (neverNull) continue;
      EXPECT_TRUE(std::holds_alternative<std::monostate>(field.Value())) << name;
      EXPECT_EQ(field.AsString(), "") << name;
      EXPECT_EQ(field.AsInteger(), 0) << name;
    }
  }
  EXPECT_DOUBLE_EQ(table.FieldByName("Stamp").AsDateTime(), 0);
  EXPECT_FALSE(table.FieldByName("Flag").AsBoolean());
}

TEST_F(AdtValuesTest, ConversionsThatCannotBeMadeRaise) {
  EXPECT_THROW(table.FieldByName("Name").AsInteger(), rtl::EConvertError);
  EXPECT_THROW(table.FieldByName("Name").AsFloat(), rtl::EConvertError);
  EXPECT_THROW(table.FieldByName("Born").AsBoolean(), ads::EADSDatabaseError);
  EXPECT_THROW(table.FieldByName("Count").AsDateTime(), ads::EADSDatabaseError);
  EXPECT_THROW(table.FieldByName("No Such Field"), ads::EADSDatabaseError);
}

TEST_F(AdtValuesTest, FieldNamesIgnoreCase) {
  EXPECT_EQ(&table.FieldByName("NAME"), &table.FieldByName("name"));
  EXPECT_EQ(table.GetFieldDefs().IndexOf("wIdEvAr"), 23);
  EXPECT_EQ(table.GetFieldDefs().IndexOf("Missing"), -1);
  EXPECT_EQ(table.FindField("Missing"), nullptr);
  EXPECT_EQ(table.GetFieldDefs()[1].DataType, ads::aftNumeric);
  EXPECT_EQ(table.GetFieldDefs()[1].Decimals, 2);
}

// The name hash must agree with the case-insensitive comparison, or a look-up misses a field:
// every byte and its upper case hash alike, at any position of a name.
TEST(AdsNameHash, IgnoresCaseAsNamesCompare) {
  std::vector<std::string> mismatches;
  for (int c = 0; c < 256; ++c) {
    const char lower = static_cast<char>(c), upper = static_cast<char>(ads::AdsUpperChar(static_cast<uint8_t>(c)));
    for (size_t at = 0; at < 11; ++at) {
      std::string a = "Field name.", b = a;
      a[at] = lower;
      b[at] = upper;
      if (ads::AdsNameHash(a) != ads::AdsNameHash(b)) mismatches.push_back(std::to_string(c) + "@" + std::to_string(at));
    }
  }
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " mismatches, first " << mismatches.front();
}

// A wide table of names that differ in one digit, and names with letters above 0x7F: each is
// found by its own name, in upper and in lower case; near misses are not found.
TEST(AdsFieldNames, EveryFieldOfAWideTableIsFoundInAnyCase) {
  TempDir dir;
  std::vector<AdtField> fields;
  for (int i = 1; i <= 60; ++i) fields.push_back({"Insurance " + std::to_string(i) + " Responsible", adtLogical, 1});
  fields.push_back({"Caf\xE9", adtLogical, 1});
  fields.push_back({"\x9Aum", adtLogical, 1});
  AdtWriter(fields).Write(dir.File("WIDE.ADT"));
  ads::TAdsConnection connection;
  connection.SetConnectPath(dir.Path().string());
  ads::TAdsTable table;
  table.SetAdsConnection(&connection);
  table.SetTableName("WIDE.ADT");
  table.Open();
  auto lowerCase = [](std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    return text;
  };
  const ads::TAdsFieldDefs& defs = table.GetFieldDefs();
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& name = fields[i].Name;
    EXPECT_EQ(defs.IndexOf(name), static_cast<int>(i)) << name;
    EXPECT_EQ(defs.IndexOf(ads::AdsUpperCase(name)), static_cast<int>(i)) << name;
    EXPECT_EQ(&table.FieldByName(lowerCase(name)), &table.GetField(i)) << name;
  }
  EXPECT_EQ(defs.IndexOf("CAF\xC9"), 60);
  EXPECT_EQ(defs.IndexOf("\x8AUM"), 61);
  for (const char* missing : {"Insurance 61 Responsible", "Insurance 1 Responsibl", "Insurance 1 Responsible ", "", "Cafe"})
    EXPECT_EQ(defs.IndexOf(missing), -1) << missing;
}

// Look-ups in the order of the fields (as an import makes them, record after record) and out of
// it, repeated, in another case, missing, and on a table reopened with other fields: each gives
// the field of that name.
TEST(AdsFieldNames, LookUpsInAnyOrderFindTheirOwnField) {
  TempDir dir;
  AdtWriter({{"Code", adtCharacter, 4}, {"Name", adtCharacter, 4}, {"Count", adtInteger, 4}}).Write(dir.File("A.ADT"));
  AdtWriter({{"Count", adtInteger, 4}, {"Code", adtCharacter, 4}}).Write(dir.File("B.ADT"));
  ads::TAdsConnection connection;
  connection.SetConnectPath(dir.Path().string());
  ads::TAdsTable table;
  table.SetAdsConnection(&connection);
  table.SetTableName("A.ADT");
  table.Open();
  const ads::TAdsFieldDefs& defs = table.GetFieldDefs();
  struct Step {
    const char* Name;
    int Expected;
  };
  const std::vector<Step> steps = {
      {"Code", 0}, {"Name", 1}, {"Count", 2}, {"Code", 0}, {"Name", 1}, {"Count", 2},  // in order, twice
      {"Count", 2}, {"Count", 2}, {"Name", 1}, {"Code", 0}, {"Count", 2},            // repeated, backward, skipping
      {"CODE", 0},  {"name", 1},  {"Nam", -1}, {"Count", 2}, {"", -1},   {"Code", 0},
  };
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(defs.IndexOf(steps[i].Name), steps[i].Expected) << "step " << i;
  table.Close();
  table.SetTableName("B.ADT");
  table.Open();
  EXPECT_EQ(defs.IndexOf("Count"), 0);
  EXPECT_EQ(defs.IndexOf("Code"), 1);
  EXPECT_EQ(defs.IndexOf("Name"), -1);
  EXPECT_EQ(table.FieldByName("Code").GetFieldName(), "Code");
}

TEST(AdtValueText, FloatAndCurrencyTexts) {
  EXPECT_EQ(ads::AdsFloatText(95), "95");
  EXPECT_EQ(ads::AdsFloatText(0.1), "0.1");
  EXPECT_EQ(ads::AdsFloatText(1e20), "1E20");
  EXPECT_EQ(ads::AdsFloatText(-1.5e-7), "-1.5E-7");
  EXPECT_EQ(ads::AdsCurrencyText(-952500), "-95.25");
  EXPECT_EQ(ads::AdsCurrencyText(5), "0.0005");
  EXPECT_EQ(ads::AdsCurrencyText(INT64_MIN + 1), "-922337203685477.5807");
}

// The text forms at the edges of their ranges: fifteen significant digits and where the exponent
// form starts, the twelve-hour clock around midnight and noon, and currency places.
TEST(AdtValueText, TextFormsAtTheirEdges) {
  struct Case {
    std::string Got, Expected;
  };
  for (const Case& c : std::vector<Case>{
           {ads::AdsFloatText(1.0 / 3), "0.333333333333333"},
           {ads::AdsFloatText(123456789012345678.0), "1.23456789012346E17"},
           {ads::AdsFloatText(999999999999999.0), "999999999999999"},
           {ads::AdsFloatText(1e15), "1E15"},
           {ads::AdsFloatText(0.0001), "0.0001"},
           {ads::AdsFloatText(0.00001), "1E-5"},
           {ads::AdsFloatText(-0.0), "-0"},
           {ads::AdsFloatText(1e300), "1E300"},
           {ads::AdsFloatText(HUGE_VAL), "INF"},
           {ads::AdsFloatText(-HUGE_VAL), "-INF"},
           {ads::AdsFloatText(std::nan("")), "NAN"},
           {ads::AdsTimeText(0), "12:00:00 AM"},
           {ads::AdsTimeText(999), "12:00:00 AM"},
           {ads::AdsTimeText(3600000 * 10 + 61000), "10:01:01 AM"},
           {ads::AdsTimeText(43200000), "12:00:00 PM"},
           {ads::AdsTimeText(86399999), "11:59:59 PM"},
           {ads::AdsDateText(2447264), "4/12/1988"},
           {ads::AdsDateText(1721426), "1/1/1"},
           {ads::AdsDateText(5373484), "12/31/9999"},
           {ads::AdsCurrencyText(0), "0"},
           {ads::AdsCurrencyText(10000), "1"},
           {ads::AdsCurrencyText(1234500), "123.45"},
           {ads::AdsCurrencyText(-5), "-0.0005"},
           {ads::AdsCurrencyText(INT64_MIN), "-922337203685477.5808"},
       })
    EXPECT_EQ(c.Got, c.Expected);
}

// What printf's "%.15G" writes, the exponent without "+" and leading zeros.
std::string PrintfText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15G", value);
  std::string out = text;
  const size_t e = out.find('E');
  if (e == std::string::npos) return out;
  std::string exponent = out.substr(e + 1);
  const bool negative = exponent[0] == '-';
  size_t i = exponent[0] == '-' || exponent[0] == '+' ? 1 : 0;
  while (i + 1 < exponent.size() && exponent[i] == '0') ++i;
  return out.substr(0, e) + "E" + (negative ? "-" : "") + exponent.substr(i);
}

double FromBits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, 8);
  return value;
}

// Floats as text are what printf's "%.15G" writes (the exponent without "+" and leading zeros),
// whether the text comes from the shortest digits of the double, from the digits of a plain
// decimal, or from rounding to 15 places: for short decimals, integers, values around the
// powers of ten where the form and the digit count change, and doubles of any bits.
TEST(AdtValueText, FloatTextsAreWhatPrintfWrites) {
  auto reference = PrintfText;
  static const double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::mt19937_64 random(41);
  std::vector<double> values;
  for (int exponent = -8; exponent <= 17; ++exponent) {
    const double power = std::pow(10.0, exponent);
    for (double v : {power, std::nextafter(power, 0.0), std::nextafter(power, 1e300), power * 0.99999999999999989,
                     power * 9.999999999999995, power * 1.5})
      values.insert(values.end(), {v, -v});
  }
  for (int round = 0; round < 20000; ++round) {
    uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, 8);
    if (std::isfinite(any)) values.push_back(any);
    const uint64_t digits = random() % 17 + 1;  // a decimal of 1 to 17 digits
    uint64_t mantissa = random() % (digits >= 17 ? (1ull << 53) : static_cast<uint64_t>(std::pow(10.0, digits)));
    const unsigned scale = static_cast<unsigned>(random() % 16);
    values.push_back(static_cast<double>(mantissa) / kPowers[scale]);
    values.push_back(static_cast<double>(static_cast<int64_t>(random() % 2000000) - 1000000) * 0.5);
    values.push_back(static_cast<double>(random() % 100000) / 7.0);
    // The same decimal through its digits.
    mantissa = random() % (1ull << (random() % 54));
    const ads::TAdtDecimal decimal{mantissa, scale, round % 2 == 0};
    ASSERT_EQ(ads::AdsDecimalText(decimal), reference(ads::AdtDecimalValue(decimal)))
        << (decimal.Negative ? "-" : "") << mantissa << " / 10^" << scale;
  }
  for (double value : values) ASSERT_EQ(ads::AdsFloatText(value), reference(value)) << std::hexfloat << value;
  for (const ads::TAdtDecimal& d : std::vector<ads::TAdtDecimal>{
           {0, 2, true}, {0, 0, false}, {100, 2, false}, {1500, 0, false}, {1, 5, false}, {1, 4, true},
           {999999999999999, 0, false}, {1000000000000000, 0, false}, {9007199254740992, 15, false}})
    EXPECT_EQ(ads::AdsDecimalText(d), reference(ads::AdtDecimalValue(d))) << d.Mantissa << " / 10^" << d.Scale;
}

// Below the normal range a double holds fewer bits than 15 digits need, so its shortest digits
// can be fewer and other than its first 15: the text is still those 15 digits, as "%.15G" rounds
// them. The boundaries of the range, then a seeded sweep over subnormals of every width (with
// few bits the shortest digits are shortest), the normals just above them, and any normals.
TEST(AdtValueText, SubnormalAndBoundaryFloatTextsHaveFifteenDigits) {
  constexpr double kTrueMin = std::numeric_limits<double>::denorm_min();
  constexpr double kMin = std::numeric_limits<double>::min();
  constexpr double kMax = std::numeric_limits<double>::max();
  struct Case {
    double Value;
    const char* Text;
  };
  for (const Case& c : std::vector<Case>{
           {kTrueMin, "4.94065645841247E-324"},
           {-kTrueMin, "-4.94065645841247E-324"},
           {-1e-310, "-9.99999999999997E-311"},
           {FromBits(0x000000003036BCE2ull), "3.99646571509184E-315"},  // shortest: 3.996465715E-315
           {2.60308589153918e-316, "2.60308589153918E-316"},
           {kTrueMin * 2, "9.88131291682493E-324"},
           {kTrueMin * 3, "1.48219693752374E-323"},
           {std::nextafter(kMin, 0.0), "2.2250738585072E-308"},
           {kMin, "2.2250738585072E-308"},
           {std::nextafter(kMin, 1.0), "2.2250738585072E-308"},
           {kMax, "1.79769313486232E308"},
           {-kMax, "-1.79769313486232E308"},
           {-0.0, "-0"},
           {0.0, "0"},
           {0.1 + 0.2, "0.3"},                       // 17 digits, rounded to 15
           {123456789012345.0, "123456789012345"},   // 15 digits, kept
           {1234567890123456.0, "1.23456789012346E15"},  // 16 digits, rounded
           {0.000123456789012345, "0.000123456789012345"},
       }) {
    EXPECT_EQ(ads::AdsFloatText(c.Value), PrintfText(c.Value)) << std::hexfloat << c.Value;
    EXPECT_EQ(ads::AdsFloatText(c.Value), c.Text) << std::hexfloat << c.Value;
  }
  std::mt19937_64 random(20261213);
  for (int round = 0; round < 50000; ++round) {
    const uint64_t sign = (random() & 1) << 63;
    const unsigned width = 1 + static_cast<unsigned>(random() % 52);
    const uint64_t subnormal = 1 + random() % ((uint64_t{1} << width) - 1);
    const uint64_t exponent = 1 + random() % 40;  // just above the subnormals
    const uint64_t mantissa = random() & ((uint64_t{1} << 52) - 1);
    for (uint64_t bits : {sign | subnormal, sign | (exponent << 52) | mantissa, random()}) {
      const double value = FromBits(bits);
      if (!std::isfinite(value)) continue;
      ASSERT_EQ(ads::AdsFloatText(value), PrintfText(value)) << std::hexfloat << value;
    }
  }
}

// Double and CurDouble fields read as text with those 15 digits, subnormals included, while
// their values stay the stored doubles, bit for bit.
TEST(AdtValueText, DoubleFieldsReadAsFifteenDigitsAndTheirStoredValues) {
  constexpr double kTrueMin = std::numeric_limits<double>::denorm_min();
  std::vector<double> values = {kTrueMin, -1e-310, 2.60308589153918e-316, std::numeric_limits<double>::min(),
                                std::nextafter(std::numeric_limits<double>::min(), 0.0),
                                std::numeric_limits<double>::max(), -0.0, 0.1 + 0.2, 12.5, 1.0 / 3};
  std::mt19937_64 random(7);
  for (int i = 0; i < 200; ++i) {
    const uint64_t bits = ((random() & 1) << 63) | (random() & ((uint64_t{1} << 52) - 1));
    if (bits != 0x8000000000000020ull) values.push_back(FromBits(bits));  // not the NULL form
  }
  TempDir dir;
  AdtWriter writer({{"D", adtDouble, 8}, {"C", adtCurDouble, 8}});
  for (double v : values) {
    AdtRow row = writer.NewRow();
    row.Float("D", v).Float("C", v);
    writer.Add(row);
  }
  writer.Write(dir.File("F.ADT"));
  ads::TAdsConnection connection;
  connection.SetConnectPath(dir.Path().string());
  ads::TAdsTable table;
  table.SetAdsConnection(&connection);
  table.SetTableName("F.ADT");
  table.Open();
  size_t i = 0;
  for (table.First(); !table.GetEof(); table.Next(), ++i) {
    ASSERT_LT(i, values.size());
    const double v = values[i];
    for (const char* name : {"D", "C"}) {
      ads::TAdsField& f = table.FieldByName(name);
      EXPECT_EQ(f.AsString(), PrintfText(v)) << name << " " << std::hexfloat << v;
      const ads::TAdsValue value = f.Value();
      ASSERT_TRUE(std::holds_alternative<double>(value)) << name;
      const double got = std::get<double>(value);
      EXPECT_EQ(std::memcmp(&got, &v, 8), 0) << name << " " << std::hexfloat << got << " for " << v;
    }
  }
  EXPECT_EQ(i, values.size());
}

// Fixed-width text ends at its first NUL and loses its trailing blanks, whatever the width and
// wherever the NUL falls among the eight-byte steps; nothing past the width is read (the bytes
// sit in a buffer of exactly that size).
TEST(AdtFixedText, EndsAtTheFirstNulWithoutTrailingBlanks) {
  struct Case {
    std::string Bytes;
    size_t Length;
  };
  using namespace std::string_literals;
  for (const Case& c : std::vector<Case>{
           {"a", 1},                      {" ", 0},
           {"\0"s, 0},                    {"abc    ", 3},
           {"ab\0 cd "s, 2},              {"abcdefgh", 8},
           {"abcdefg ", 7},               {"        ", 0},
           {"\0bcdefgh"s, 0},             {"abcdefghi", 9},
           {"abcdefgh\0"s, 8},            {"abcdefg\0i"s, 7},
           {"abcdefgh ", 8},              {"abcdefghij      x", 17},
           {"ab  \0 x         "s, 2},     {"Lastname123         ", 11},
           {"abcdefghijklmnopq\0st"s, 17}, {"abc\xA0    ", 4},
           {"abcdefghijklmnop  \0 "s, 16}, {std::string(19, ' ') + "x", 20},
       }) {
    std::vector<uint8_t> field(c.Bytes.begin(), c.Bytes.end());
    EXPECT_EQ(ads::AdtFixedTextLength(field.data(), field.size()), c.Length) << "\"" << c.Bytes << "\"";
  }
}

// Reading text from a record of the file's window (bytes readable past the field) finds the
// same length and text as the plain reading, for every width up to past the 64 bytes read by
// masks, NULs and blanks anywhere, and whatever follows the field.
TEST(AdtFixedText, WindowReadingAgreesWithThePlainReading) {
  std::mt19937 random(17);
  const uint8_t alphabet[] = {0, ' ', 'a', 0xA0, '\t'};
  for (size_t width = 1; width <= 80; ++width) {
    for (int round = 0; round < 200; ++round) {
      std::vector<uint8_t> bytes(width + ads::TAdtFile::kWindowSlack);
      // Mostly text then blanks, as stored, with a NUL or a stray byte now and then.
      const size_t text = random() % (width + 1);
      for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = i < text ? alphabet[2 + random() % 2] : i < width ? ' ' : alphabet[random() % 5];
      if (round % 3 == 0) bytes[random() % width] = alphabet[random() % 5];
      if (round % 5 == 0) bytes[random() % width] = 0;
      const size_t expected = ads::AdtFixedTextLength(bytes.data(), width);
      ASSERT_EQ(ads::AdtWindowTextLength(bytes.data(), width), expected) << "width " << width << " round " << round;
      ads::TAdtFieldDef field;
      field.Offset = 0;
      field.Width = static_cast<uint32_t>(width);
      ASSERT_EQ(ads::AdtWindowFixedText(field, bytes.data()), ads::AdtFixedText(field, bytes.data()));
    }
  }
}

// The masked reading of a short Numeric field (bytes readable past it) gives the general
// reading's value bit for bit wherever it reads one, and reads the usual spellings itself; any
// other text (a tab, a second point, a sign inside, too many digits) it leaves to the general one.
TEST(AdtNumericText, WindowReadingAgreesWithThePlainReading) {
  auto bitsOf = [](double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
  };
  auto check = [&](const std::string& text, size_t width, bool mustRead) {
    std::vector<uint8_t> bytes(width + ads::TAdtFile::kWindowSlack, '7');  // digits past the field
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), width));
    const char* b = reinterpret_cast<const char*>(bytes.data());
    double plain = 0, window = 0;
    const bool plainRead = ads::AdtParsePlainDecimal(b, b + width, plain);
    const bool windowRead = ads::AdtWindowPlainDecimal(bytes.data(), width, window);
    if (windowRead) {
      ASSERT_TRUE(plainRead) << "\"" << text << "\"";
      ASSERT_EQ(bitsOf(window), bitsOf(plain)) << "\"" << text << "\"";
    }
    if (mustRead) {
      ASSERT_TRUE(windowRead) << "\"" << text << "\"";
    }
  };
  for (const char* text : {"  -12.50", "0.1", "     7", "99.50", "-0", "-0.00", "1234567890.123456", "9007199254740992",
                           "0000000000000001", "  0.000001", "123456789012345 "})
    check(text, 16, true);
  for (const char* text : {"9007199254740993", "1e3", "+5", "5.", ".5", "-.5", "1-2", "1.2.3", "--1", "- 1", "1 2", "\t7",
                           "7\t", "", "      ", "-", "."})
    check(text, 16, false);
  std::mt19937 random(29);
  const char alphabet[] = {'0', '1', '5', '9', ' ', ' ', '.', '-', '\t', '+', 'e', '\0'};
  for (size_t width = 1; width <= 20; ++width)
    for (int round = 0; round < 3000; ++round) {
      // Blanks, then mostly digits with a point and a sign now and then, then blanks.
      std::string text(width, ' ');
      const size_t from = random() % width, to = from + random() % (width - from + 1);
      for (size_t i = from; i < to; ++i) text[i] = alphabet[random() % 4];
      if (to > from && round % 2 == 0) text[from + random() % (to - from)] = '.';
      if (round % 3 == 0) text[from] = '-';
      if (round % 7 == 0) text[random() % width] = alphabet[random() % sizeof alphabet];
      check(text, width, false);
    }
}

// Numeric fields hold decimal text: each spelling reads as the nearest double, whichever way
// it is parsed, and text that is no number is an error.
TEST(AdtNumericText, ReadsAsTheNearestDouble) {
  struct Case {
    const char* Text;
    double Expected;
  };
  const std::vector<Case> cases = {
      {"-12.50", -12.5},
      {"0.1", 0.1},
      {"0.3", 0.3},  // 3 times 0.1 would be 0.30000000000000004
      {"  7", 7},
      {"1e3", 1000},
      {"+5", 5},
      {"5.", 5},
      {".5", 0.5},
      {"-0.000001", -0.000001},
      {"12345678901234567890", 12345678901234567890.0},
      {"9007199254740993", 9007199254740992.0},  // halfway: to the even neighbour
      {"123456789.123456789", 123456789.123456789},
      {"-0", -0.0},
  };
  TempDir dir;
  AdtWriter writer({{"Amount", adtNumeric, 22, 2}});
  for (const Case& c : cases) {
    AdtRow row = writer.NewRow();
    row.Numeric("Amount", c.Text);
    writer.Add(row);
  }
  AdtRow bad = writer.NewRow();
  bad.Numeric("Amount", "12x");
  writer.Add(bad);
  writer.Write(dir.File("NUMBERS.ADT"));
  ads::TAdsConnection connection;
  connection.SetConnectPath(dir.Path().string());
  ads::TAdsTable table;
  table.SetAdsConnection(&connection);
  table.SetTableName("NUMBERS.ADT");
  table.Open();
  ads::TAdsField& amount = table.FieldByName("Amount");
  for (const Case& c : cases) {
    const double got = amount.AsFloat();
    EXPECT_TRUE(got == c.Expected && std::signbit(got) == std::signbit(c.Expected)) << c.Text << " read as " << got;
    table.Next();
  }
  EXPECT_THROW(amount.AsFloat(), ads::EADSDatabaseError);
}

// Texts are made by a copy of a length fixed when compiling, one for each short length.
TEST(AdtFixedText, MakesTextsOfEveryShortLength) {
  const std::string source = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (size_t n = 0; n <= source.size(); ++n) EXPECT_EQ(ads::AdtMakeText(source.data(), n), source.substr(0, n));
}

// Every accessor gives what the general conversion of the field's value gives, result or error,
// for values at the edges of each type: NULL forms, extremes, bad values, and texts that the
// quick reading of plain decimals and padded text leaves to the general one.
TEST(AdtTypedAccessors, AgreeWithTheConversionsOfTheValue) {
  TempDir dir;
  AdtWriter writer({{"Name", adtCharacter, 12},  {"Short", adtCharacter, 5},  {"Long", adtCiCharacter, 20},
                    {"Amount", adtNumeric, 22, 2}, {"Small", adtNumeric, 4},    {"Count", adtInteger, 4},
                    {"Tiny", adtShortInt, 2},     {"Id", adtAutoInc, 4},       {"Big", adtLongInt, 8},
                    {"Ratio", adtDouble, 8},      {"Fee", adtCurDouble, 8},    {"Price", adtMoney, 8, 4},
                    {"Flag", adtLogical, 1},      {"Born", adtDate, 4},        {"At", adtTime, 4},
                    {"Stamp", adtTimeStamp, 8},   {"Changed", adtModTime, 8}, {"Label", adtVarCharFox, 8},
                    {"Last", adtLogical, 1}});  // a one-byte field last: no accessor reads past it
  const int32_t epoch = AdtJulianDay(1899, 12, 30);
  auto add = [&](const std::function<void(AdtRow&)>& fill) {
    AdtRow row = writer.NewRow();
    fill(row);
    writer.Add(row);
  };
  add([&](AdtRow& r) {  // ordinary values
    r.Text("Name", "Smith").Text("Short", "ab").Text("Long", "Lastname123").Numeric("Amount", "-12.50");
    r.Numeric("Small", "7").Int32("Count", -7).Int16("Tiny", 300).Int32("Id", 41).Int64("Big", -5000000000LL);
    r.Float("Ratio", 0.1).Float("Fee", 12.5).Int64("Price", 1234567).Logical("Flag", 'T');
    r.Date("Born", 1988, 4, 12).Int32("At", 13 * 3600000 + 5 * 60000 + 9123);
    r.TimeStamp("Stamp", AdtJulianDay(2026, 5, 20), 12 * 3600000 + 1).TimeStamp("Changed", epoch - 1, 6 * 3600000);
    r.VarText("Label", "x1");
  });
  add([&](AdtRow& r) {  // extremes, and text the quick paths must cut or leave alone
    r.Text("Name", std::string("ab\0cd  e", 9)).Bytes("Short", std::string("\0\0\0\0\0", 5));
    r.Text("Long", std::string(19, ' ') + "x").Numeric("Amount", "1e3").Numeric("Small", "+5");
    r.Int32("Count", INT32_MAX).Int16("Tiny", -32767).Int32("Id", -1).Int64("Big", INT64_MAX);
    r.Float("Ratio", -0.0).Float("Fee", HUGE_VAL).Int64("Price", INT64_MIN + 1).Logical("Flag", 'y');
    r.Int32("Born", 5373484).Int32("At", 86399999).TimeStamp("Stamp", epoch - 1, 1);
    r.TimeStamp("Changed", 1721426, 0).VarText("Label", "abcdef");
  });
  add([&](AdtRow& r) {  // NULL forms and bad values
    r.Text("Name", "            ").Numeric("Amount", "12x").Numeric("Small", "    ").Logical("Flag", ' ');
    r.Int32("Born", 5).Int32("At", 86400000).TimeStamp("Stamp", AdtJulianDay(2000, 1, 1), 86400000);
    r.TimeStamp("Changed", 0, -1).Int32("Count", INT32_MIN).Int64("Big", INT64_MIN).Int64("Price", INT64_MIN);
    r.Bytes("Ratio", std::string("\x20\0\0\0\0\0\0\x80", 8)).Int16("Tiny", INT16_MIN).Int32("Id", 0);
  });
  add([&](AdtRow& r) {  // numbers beyond a plain decimal of exact parts, and odd spellings
    r.Numeric("Amount", "12345678901234567890").Numeric("Small", "5.").Float("Ratio", std::nan(""));
    r.Logical("Flag", '\0').Int32("Born", 1721426).Int32("At", 0).TimeStamp("Stamp", 1721425, 0);
    r.TimeStamp("Changed", AdtJulianDay(2000, 1, 1), -5).Text("Short", "abcde").Text("Name", "abcdefghijkl");
  });
  add([&](AdtRow& r) {
    r.Numeric("Amount", "9007199254740993").Numeric("Small", " .5").Logical("Flag", '1');
    r.Numeric("Amount", "  -0.000001").Text("Long", "Aa\xE9 ").Float("Fee", -1.5e-7);
  });
  add([&](AdtRow& r) { r.Numeric("Amount", "-0").Numeric("Small", "-0.0").Float("Ratio", 123456789012345678.0); });
  writer.Write(dir.File("EDGES.ADT"));

  ads::TAdsConnection connection;
  connection.SetConnectPath(dir.Path().string());
  ads::TAdsTable table;
  table.SetAdsConnection(&connection);
  table.SetTableName("EDGES.ADT");
  table.Open();
  // A result as text (doubles by their bits), or the error it raised.
  auto outcome = [](const std::function<std::string()>& read) -> std::string {
    try {
      return read();
    } catch (const rtl::EConvertError& e) {
      return "EConvertError: " + e.Message();
    } catch (const ads::EADSDatabaseError& e) {
      return "EADSDatabaseError: " + e.Message();
    }
  };
  auto bits = [](double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return std::to_string(b);
  };
  int records = 0;
  for (; !table.GetEof(); table.Next(), ++records) {
    for (size_t i = 0; i < table.GetFieldCount(); ++i) {
      ads::TAdsField& f = table.GetField(i);
      const std::string& name = f.GetFieldName();
      SCOPED_TRACE("record " + std::to_string(table.GetRecNo()) + ", field " + name);
      auto value = [&] { return f.Value(); };
      EXPECT_EQ(outcome([&] { return f.AsString(); }),
                outcome([&] { return ads::AdsValueToString(value(), f.GetDataType()); }));
      EXPECT_EQ(outcome([&] { return std::to_string(f.AsInteger()); }),
                outcome([&] { return std::to_string(ads::AdsValueToInteger(value(), name)); }));
      EXPECT_EQ(outcome([&] { return bits(f.AsFloat()); }),
                outcome([&] { return bits(ads::AdsValueToFloat(value(), name)); }));
      EXPECT_EQ(outcome([&] { return std::to_string(f.AsCurrency()); }),
                outcome([&] { return std::to_string(ads::AdsValueToCurrency(value(), name)); }));
      EXPECT_EQ(outcome([&] { return std::to_string(f.AsBoolean()); }),
                outcome([&] { return std::to_string(ads::AdsValueToBoolean(value(), name)); }));
      EXPECT_EQ(outcome([&] { return bits(f.AsDateTime()); }),
                outcome([&] { return bits(ads::AdsValueToDateTime(value(), name)); }));
    }
  }
  EXPECT_EQ(records, 6);
}

TEST(AdtValueConversion, TextToCurrencyRoundsAtTheFifthPlace) {
  EXPECT_EQ(ads::AdsValueToCurrency(std::string(" 12.34565 "), "f"), 123457);
  EXPECT_EQ(ads::AdsValueToCurrency(std::string("-0.00004"), "f"), 0);
  EXPECT_EQ(ads::AdsValueToCurrency(std::string("7"), "f"), 70000);
  EXPECT_THROW(ads::AdsValueToCurrency(std::string("1.2.3"), "f"), rtl::EConvertError);
  EXPECT_THROW(ads::AdsValueToCurrency(std::string("99999999999999999999"), "f"), rtl::EConvertError);
}

}  // namespace
