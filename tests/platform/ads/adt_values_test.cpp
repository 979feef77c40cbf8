// Reading every field type of an Advantage table, with its NULL forms, through the dataset API.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ads/ads.h"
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

TEST(AdtValueText, FloatAndCurrencyTexts) {
  EXPECT_EQ(ads::AdsFloatText(95), "95");
  EXPECT_EQ(ads::AdsFloatText(0.1), "0.1");
  EXPECT_EQ(ads::AdsFloatText(1e20), "1E20");
  EXPECT_EQ(ads::AdsFloatText(-1.5e-7), "-1.5E-7");
  EXPECT_EQ(ads::AdsCurrencyText(-952500), "-95.25");
  EXPECT_EQ(ads::AdsCurrencyText(5), "0.0005");
  EXPECT_EQ(ads::AdsCurrencyText(INT64_MIN + 1), "-922337203685477.5807");
}

TEST(AdtValueConversion, TextToCurrencyRoundsAtTheFifthPlace) {
  EXPECT_EQ(ads::AdsValueToCurrency(std::string(" 12.34565 "), "f"), 123457);
  EXPECT_EQ(ads::AdsValueToCurrency(std::string("-0.00004"), "f"), 0);
  EXPECT_EQ(ads::AdsValueToCurrency(std::string("7"), "f"), 70000);
  EXPECT_THROW(ads::AdsValueToCurrency(std::string("1.2.3"), "f"), rtl::EConvertError);
  EXPECT_THROW(ads::AdsValueToCurrency(std::string("99999999999999999999"), "f"), rtl::EConvertError);
}

}  // namespace
