// Tables in index order: FindKey with one and two values, ranges, the filter of the identifier
// table, and the errors of asking for what a table cannot give.
#include <gtest/gtest.h>

#include "platform/ads/ads.h"
#include "tests/support/adt_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace testsupport;
using ads::TAdsValue;

class AdsTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Five patients, Last Name being the first five chars of the chart; AAAAA000 is deleted and
    // must never appear.
    AdtWriter patients({{"Chart Number", adtCharacter, 8}, {"Last Name", adtCharacter, 20}});
    for (const char* chart : {"SMITH000", "ADAMS000", "JONES000", "AAAAA000", "BROWN000"}) {
      AdtRow row = patients.NewRow();
      row.Text("Chart Number", chart).Text("Last Name", std::string(chart).substr(0, 5));
      if (chart[0] == 'A' && chart[1] == 'A') row.Delete();
      patients.Add(row);
    }
    patients.Write(dir.File("MWPAT.ADT"));

    // Description is the chart's first letter plus the case number, e.g. SMITH000 case 12 gives
    // "S12", so one column shows both key parts.
    AdtWriter cases({{"Chart Number", adtCharacter, 8}, {"Case Number", adtInteger, 4}, {"Description", adtCharacter, 10}});
    struct Case {
      const char* Chart;
      int32_t Number;
    };
    for (const Case& c : std::vector<Case>{{"SMITH000", 3}, {"ADAMS000", 1}, {"SMITH000", 1}, {"SMITH000", 12}, {"JONES000", 2}}) {
      AdtRow row = cases.NewRow();
      row.Text("Chart Number", c.Chart).Int32("Case Number", c.Number).Text("Description", std::string(c.Chart).substr(0, 1) + std::to_string(c.Number));
      cases.Add(row);
    }
    cases.Write(dir.File("MWCAS.ADT"));

    // Only the path is set; the first Open connects.
    connection.SetConnectPath(dir.Path().string());
    table.SetAdsConnection(&connection);
  }

  // Closing first lets the name and index change on a closed table, so each call opens afresh.
  void Open(const std::string& name, const std::string& index) {
    table.Close();
    table.SetTableName(name);
    table.SetIndexName(index);
    table.Open();
  }

  // Collects one field over the whole table from First, leaving the cursor at Eof.
  std::vector<std::string> Column(const std::string& field) {
    std::vector<std::string> out;
    for (table.First(); !table.GetEof(); table.Next()) out.push_back(table.FieldByName(field).AsString());
    return out;
  }

  TempDir dir;
  ads::TAdsConnection connection;
  ads::TAdsTable table;
};

TEST_F(AdsTableTest, PrimaryIndexOrdersByChartNumber) {
  Open("MWPAT.ADT", "Primary");
  EXPECT_EQ(Column("Chart Number"), (std::vector<std::string>{"ADAMS000", "BROWN000", "JONES000", "SMITH000"}));
  EXPECT_EQ(table.GetIndexFieldNames(), std::vector<std::string>{"Chart Number"});
  // The count leaves out the deleted AAAAA000.
  EXPECT_EQ(table.GetRecordCount(), 4);
}

TEST_F(AdsTableTest, FindKeyHitsMoveAndMissesKeepThePosition) {
  Open("MWPAT.ADT", "primary");  // index names ignore case
  ASSERT_TRUE(table.FindKey({TAdsValue(std::string("JONES000"))}));
  EXPECT_EQ(table.FieldByName("Last Name").AsString(), "JONES");
  EXPECT_FALSE(table.GetEof());
  // Misses in turn: absent key, wrong case (Character keys keep case), longer than the
  // eight-character field, a deleted record, and an empty key.
  for (const char* miss : {"JONES001", "jones000", "JONES0000", "AAAAA000", ""}) {
    EXPECT_FALSE(table.FindKey({TAdsValue(std::string(miss))})) << miss;
    EXPECT_EQ(table.FieldByName("Chart Number").AsString(), "JONES000") << miss;
  }
  // After a failed seek, Next still continues from the record the hit found.
  table.Next();
  EXPECT_EQ(table.FieldByName("Chart Number").AsString(), "SMITH000");
}

TEST_F(AdsTableTest, FindKeyWithTwoValuesAndWithTheLeadingOneOnly) {
  Open("MWCAS.ADT", "Primary");
  EXPECT_EQ(Column("Description"), (std::vector<std::string>{"A1", "J2", "S1", "S3", "S12"}));  // numeric case order
  // A numeric value for the Integer key part.
  ASSERT_TRUE(table.FindKey({TAdsValue(std::string("SMITH000")), TAdsValue(int64_t{12})}));
  EXPECT_EQ(table.FieldByName("Description").AsString(), "S12");
  // The text "3" is converted to a case number before the search.
  EXPECT_TRUE(table.FindKey({TAdsValue(std::string("SMITH000")), TAdsValue(std::string("3"))}));
  EXPECT_EQ(table.FieldByName("Description").AsString(), "S3");
  EXPECT_FALSE(table.FindKey({TAdsValue(std::string("SMITH000")), TAdsValue(int64_t{2})}));
  EXPECT_EQ(table.FieldByName("Description").AsString(), "S3");
  // With only the leading value, the seek lands on the first of that patient's cases, S1.
  ASSERT_TRUE(table.FindKey({TAdsValue(std::string("SMITH000"))}));
  EXPECT_EQ(table.FieldByName("Description").AsString(), "S1");
  // Text that cannot become a number fails with a conversion error, not a database one.
  EXPECT_THROW(table.FindKey({TAdsValue(std::string("SMITH000")), TAdsValue(std::string("x"))}), rtl::EConvertError);
  EXPECT_THROW(table.FindKey({}), ads::EADSDatabaseError);
  // No values, or more values than this key has parts, are refused.
  EXPECT_THROW(table.FindKey({TAdsValue(), TAdsValue(), TAdsValue()}), ads::EADSDatabaseError);
}

TEST_F(AdsTableTest, RangeOnTheChartNumberKeepsThePatientsCases) {
  Open("MWCAS.ADT", "Primary");
  // The range on the leading key part alone keeps the patient's three cases.
  table.SetRange({TAdsValue(std::string("SMITH000"))}, {TAdsValue(std::string("SMITH000"))});
  EXPECT_EQ(table.GetRecordCount(), 3);
  table.Last();
  EXPECT_EQ(table.FieldByName("Case Number").AsInteger(), 12);
  EXPECT_EQ(Column("Description"), (std::vector<std::string>{"S1", "S3", "S12"}));
  // A seek stays inside the range.
  EXPECT_FALSE(table.FindKey({TAdsValue(std::string("ADAMS000"))}));

  // BROWN000 has no cases, so the range is empty; Last on it leaves fields reading NULL and empty
  // text.
  table.SetRange({TAdsValue(std::string("BROWN000"))}, {TAdsValue(std::string("BROWN000"))});
  EXPECT_TRUE(table.IsEmpty());
  table.Last();
  EXPECT_TRUE(table.FieldByName("Case Number").IsNull());
  EXPECT_EQ(table.FieldByName("Description").AsString(), "");

  // Bounds need not be whole keys: only JONES000 falls between "B" and "K".
  table.SetRange({TAdsValue(std::string("B"))}, {TAdsValue(std::string("K"))});
  EXPECT_EQ(Column("Description"), std::vector<std::string>{"J2"});

  // Cancelling brings back all five cases.
  table.CancelRange();
  EXPECT_EQ(table.GetRecordCount(), 5);
}

TEST_F(AdsTableTest, SwitchingTheIndexKeepsTheCurrentRecord) {
  // An empty index name opens in natural (file) order, where SMITH000 comes first.
  Open("MWPAT.ADT", "");
  table.Next();  // ADAMS000, the second record
  // The cursor stays on the same record when switching order, and Next then follows the new index.
  table.SetIndexName("Primary");
  EXPECT_EQ(table.FieldByName("Chart Number").AsString(), "ADAMS000");
  table.Next();
  EXPECT_EQ(table.FieldByName("Chart Number").AsString(), "BROWN000");
  table.SetIndexName("");
  EXPECT_EQ(table.FieldByName("Chart Number").AsString(), "BROWN000");
  // With no index selected there is no key to seek on.
  EXPECT_THROW(table.FindKey({TAdsValue(std::string("BROWN000"))}), ads::EADSDatabaseError);
}

TEST_F(AdsTableTest, UnknownIndexesAndMissingKeyFieldsAreErrors) {
  table.SetTableName("MWPAT.ADT");
  table.SetIndexName("By Name");
  // An unknown index makes Open fail and leaves the table closed.
  EXPECT_THROW(table.Open(), ads::EADSDatabaseError);
  EXPECT_FALSE(table.GetActive());
  Open("MWPAT.ADT", "Primary");
  // Setting an unknown index on an open table throws and closes it.
  EXPECT_THROW(table.SetIndexName("By Name"), ads::EADSDatabaseError);
  EXPECT_FALSE(table.GetActive());
  // The Primary index wanted for MWBCO.ADT needs a field "Code", which this file lacks; the
  // message must name it in double quotes.
  AdtWriter wrong({{"Chart", adtCharacter, 8}});
  wrong.Write(dir.File("MWBCO.ADT"));
  table.SetTableName("MWBCO.ADT");
  table.SetIndexName("Primary");
  try {
    table.Open();
    FAIL() << "opened without its key field";
  } catch (const ads::EADSDatabaseError& e) {
    EXPECT_NE(e.Message().find("\"Code\""), std::string::npos) << e.Message();
  }
}

TEST_F(AdsTableTest, KeysOfEveryKindSortByValueWithNullFirst) {
  // The same rows, written under two table names, exercise a case-insensitive text key and an
  // Integer key.
  AdtWriter writer({{"Code", adtCiCharacter, 4}, {"ID", adtInteger, 4}});
  std::vector<std::pair<std::string, int32_t>> rows = {{"b", 5}, {"A", -3}, {"C", 0}, {"a", 7}};
  for (const auto& [code, id] : rows) {
    AdtRow row = writer.NewRow();
    row.Text("Code", code).Int32("ID", id);
    writer.Add(row);
  }
  writer.Add(writer.NewRow());  // NULL code and id
  writer.Write(dir.File("OHRSN.ADT"));
  Open("OHRSN.ADT", "Primary");  // CiCharacter "Code"
  // NULL sorts first and reads as empty text; "A" and "a" are equal under the case-insensitive key
  // and keep their file order.
  EXPECT_EQ(Column("Code"), (std::vector<std::string>{"", "A", "a", "b", "C"}));
  // The search ignores case too: "c" finds "C", whose ID is 0.
  EXPECT_TRUE(table.FindKey({TAdsValue(std::string("c"))}));
  EXPECT_EQ(table.FieldByName("ID").AsInteger(), 0);
  writer.Write(dir.File("OHWAI.ADT"));
  Open("OHWAI.ADT", "Primary");  // Integer "ID"
  // Integers sort by value with the negative first, not as text.
  EXPECT_EQ(Column("ID"), (std::vector<std::string>{"", "-3", "0", "5", "7"}));
}

class AdsFilterTest : public AdsTableTest {
 protected:
  void SetUp() override {
    AdsTableTest::SetUp();
    AdtWriter ids({{"Type", adtCharacter, 2}, {"Code", adtCharacter, 5}, {"Insurance Code", adtCharacter, 5},
                   {"Facility Code", adtCharacter, 5}, {"NPI", adtCharacter, 10}});
    struct Row {
      const char* Type;
      const char* Code;
      const char* Insurance;
      const char* Facility;
      const char* Npi;
    };
    // Two rows per provider: one tied to an insurance or a facility, one general; the general rows
    // use blanks for DOC1 and NULL for DOC2.
    for (const Row& r : std::vector<Row>{{"R", "DOC1", "INS1", nullptr, "for-ins"},
                                         {"R", "DOC1", "", "", "general"},
                                         {"R", "DOC2", nullptr, "FAC", "for-fac"},
                                         {"R", "DOC2", nullptr, nullptr, "general2"}}) {
      AdtRow row = ids.NewRow();
      row.Text("Type", r.Type).Text("Code", r.Code).Text("NPI", r.Npi);
      if (r.Insurance) row.Text("Insurance Code", r.Insurance);  // blanks; nullptr leaves the NULL form
      if (r.Facility) row.Text("Facility Code", r.Facility);
      ids.Add(row);
    }
    ids.Write(dir.File("MWEDI_ID.ADT"));
  }
};

TEST_F(AdsFilterTest, IdentifierFilterKeepsTheGeneralRows) {
  Open("MWEDI_ID.ADT", "IDX_IDS");
  // Unfiltered, the seek lands on the first DOC1 row, the insurance-specific one.
  ASSERT_TRUE(table.FindKey({TAdsValue(std::string("R")), TAdsValue(std::string("DOC1"))}));
  EXPECT_EQ(table.FieldByName("NPI").AsString(), "for-ins");
  // Field names with spaces stand unquoted; both blank and NULL columns count as equal to ''.
  table.SetFilter("(Insurance Code = '') and (Facility Code = '')");
  table.SetFiltered(true);
  EXPECT_EQ(table.GetRecordCount(), 2);
  EXPECT_EQ(Column("NPI"), (std::vector<std::string>{"general", "general2"}));
  // Seeks honour the filter, landing on the general row of each provider.
  ASSERT_TRUE(table.FindKey({TAdsValue(std::string("R")), TAdsValue(std::string("DOC1"))}));
  EXPECT_EQ(table.FieldByName("NPI").AsString(), "general");
  ASSERT_TRUE(table.FindKey({TAdsValue(std::string("R")), TAdsValue(std::string("DOC2"))}));
  EXPECT_EQ(table.FieldByName("NPI").AsString(), "general2");
  // Turning the filter off restores all four rows.
  table.SetFiltered(false);
  EXPECT_EQ(table.GetRecordCount(), 4);
}

TEST_F(AdsFilterTest, FilterSetBeforeOpeningAppliesInNaturalOrder) {
  // Insurance Code <> '' drops both blank and NULL rows, so of the rows whose NPI is >= 'for' only
  // "for-ins" is left.
  table.SetFilter("Insurance Code <> '' AND \"NPI\" >= 'for'");
  table.SetFiltered(true);
  Open("MWEDI_ID.ADT", "");
  EXPECT_EQ(Column("NPI"), std::vector<std::string>{"for-ins"});
}

TEST_F(AdsFilterTest, FiltersBeyondComparisonsJoinedByAndAreRefused) {
  Open("MWEDI_ID.ADT", "IDX_IDS");
  // In turn: OR, trailing text after a literal, NOT, an unknown field, a number literal, an
  // unbalanced parenthesis and "==".
  for (const char* filter : {"(Insurance Code = '') or (Facility Code = '')", "Insurance Code = ''x", "NOT Code = 'A'",
                             "Missing Field = ''", "Code = 5", "(Code = 'A'", "Code == 'A'"}) {
    table.SetFilter(filter);
    // The refusal comes when filtering is switched on, and filtering stays off with all four rows
    // visible.
    EXPECT_THROW(table.SetFiltered(true), ads::EADSDatabaseError) << filter;
    EXPECT_FALSE(table.GetFiltered()) << filter;
    EXPECT_EQ(table.GetRecordCount(), 4) << filter;
  }
}

}  // namespace
