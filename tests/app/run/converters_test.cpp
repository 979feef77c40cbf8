// The built-in converters on the sample practice and small variations of it: one case per fault
// mended, the signature table and the chart-number repair.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/app/run/import_fixture.h"

namespace importtest {
namespace {

class ConverterImport : public ImportFixture {
 protected:
  // The practice map with only the converters named (and Staff.dat, which the appointments read).
  std::unique_ptr<orvex::TfmImportMap> PracticeMap(const std::vector<std::string>& keep) {
    auto map = SamplePracticeMap();
    auto& tables = map->GetTableDefList();
    for (int i = tables.Count() - 1; i >= 0; --i) {
      const std::string name = tables.GetDef(i)->GetSourceTableName();
      if (std::find(keep.begin(), keep.end(), name) == keep.end()) tables.Remove(tables.GetDef(i));
    }
    return map;
  }
  // The values of one field over a table's records.
  std::vector<std::string> Column(const std::string& table, const std::string& field) {
    std::vector<std::string> values;
    for (const TDestRow& row : Rows(table)) values.push_back(row.count(field) ? row.at(field) : "<null>");
    return values;
  }
};

TEST_F(ConverterImport, ChartNumbersThatCleanAlikeGetCodesOfTheirOwn) {
  WriteSamplePractice(Source());
  const auto log = Run(*PracticeMap({"MWPHY.ADT", "-MSPATIENT", "-MSENCOUNTER", "-MSAPPOINTMENT"}));
  // AB-12 and ab12 both clean to AB12; X.Y and X-Y both to XY, itself a chart number.
  EXPECT_EQ(Column("Patient.dat", "Code"), (std::vector<std::string>{"AB12", "AB1200", "XY00", "XY01", "XY"}));
  for (const std::string& line : log) EXPECT_EQ(line.find("Primary Key"), std::string::npos) << line;
  // The later converters follow the same codes: X-Y's charges and X.Y's wait-list entry stay apart.
  EXPECT_EQ(Column("Encounter.dat", "Patient Code"),
            (std::vector<std::string>{"AB12", "AB12", "XY01", "XY00", "AB1200"}));
  EXPECT_EQ(Column("AppWaitList.dat", "Patient Code"), (std::vector<std::string>{"XY00", "AB1200", "XY"}));
}

TEST_F(ConverterImport, RepairOfChartNumbers) {
  auto tables = SamplePracticeTables();
  TAdtTable& patients = tables.at("MWPAT.ADT");
  patients.Rows.clear();
  for (const char* chart : {"LONGCHART9", "LONGCHARTX-1", "LONGCHAR", "LONGCHAR00"})
    patients.Row({{"Chart Number", chart}, {"Last Name", chart}});
  WriteSamplePractice(Source(), tables);
  Run(*PracticeMap({"-MSPATIENT"}));
  // A clean code stays; a repaired one keeps its full length until it collides; candidates use
  // the first eight characters and skip codes that are chart numbers.
  EXPECT_EQ(Column("Patient.dat", "Code"),
            (std::vector<std::string>{"LONGCHART9", "LONGCHARTX1", "LONGCHAR", "LONGCHAR00"}));

  tables.at("MWPAT.ADT").Rows.clear();
  for (const char* chart : {"AB12", "AB-12", "ab-12"}) tables.at("MWPAT.ADT").Row({{"Chart Number", chart}});
  WriteSamplePractice(Source(), tables);
  RecreateDatabase({});
  Run(*PracticeMap({"-MSPATIENT"}));
  EXPECT_EQ(Column("Patient.dat", "Code"), (std::vector<std::string>{"AB12", "AB1200", "AB1201"}));
}

TEST_F(ConverterImport, LaterConvertersAskTheChartNumbersWithoutThePatientConverter) {
  WriteSamplePractice(Source());
  Run(*PracticeMap({"MWPHY.ADT", "-MSAPPOINTMENT"}));
  // X.Y cleans to XY, which is a chart number of its own; ab12 meets AB-12 in the appointments first.
  EXPECT_EQ(Column("AppWaitList.dat", "Patient Code"), (std::vector<std::string>{"XY00", "AB1200", "XY"}));
}

TEST_F(ConverterImport, SignatureAndAssignment) {
  const struct {
    const char* Patient;  // S
    const char* Insured;  // the case's Insured #1
    const char* Release;
    const char* Signature;
    const char* Benefits;
  } cases[] = {
      {"T", "IT", "Y", "B", "Y"}, {"T", "IF", "Y", "S", "N"}, {"T", "NONE", "Y", "S", "N"},
      {"F", "IT", "I", "M", "Y"}, {"F", "IF", "I", "N", "N"}, {"F", "NONE", "I", "N", "N"},
  };
  auto tables = SamplePracticeTables();
  TAdtTable& patients = tables.at("MWPAT.ADT");
  TAdtTable& kases = tables.at("MWCAS.ADT");
  patients.Rows.clear();
  kases.Rows.clear();
  patients.Row({{"Chart Number", "IT"}, {"Signature on File", "T"}});
  patients.Row({{"Chart Number", "IF"}, {"Signature on File", "F"}});
  int n = 0;
  for (const auto& c : cases) {
    const std::string chart = "P" + std::to_string(++n);
    patients.Row({{"Chart Number", chart}, {"Signature on File", c.Patient}, {"SOF Date", "2001-02-03"}});
    kases.Row({{"Chart Number", chart}, {"Case Number", std::to_string(n)}, {"Insured #1", c.Insured}});
  }
  WriteSamplePractice(Source(), tables);
  Run(*PracticeMap({"-MSPATIENT"}));
  const std::vector<TDestRow> rows = Rows("Patient.dat", "By Code");
  ASSERT_EQ(rows.size(), 8u);
  n = 0;
  for (const auto& c : cases) {
    const TDestRow& row = rows.at(static_cast<size_t>(2 + n++));  // after the insured IF and IT
    SCOPED_TRACE(row.at("Code"));
    EXPECT_EQ(row.at("Release of Information"), c.Release);
    EXPECT_EQ(row.at("Patient Signature"), c.Signature);
    EXPECT_EQ(row.at("Benefits Assigned to Provider"), c.Benefits);
    EXPECT_EQ(row.count("Signature Date"), std::string(c.Patient) == "T" ? 1u : 0u);
  }
}

TEST_F(ConverterImport, FailedHeaderTakesItsGroupsItemsWithIt) {
  // Encounter.dat requires a guarantor; X-Y's case has none (the engine refuses it with 9732).
  TDestTableLayout encounter = OrvexTableLayout("Encounter.dat");
  for (TDestField& f : encounter.Fields)
    if (f.Name == "Guarantor") f.Required = true;
  RecreateDatabase({encounter});
  WriteSamplePractice(Source());
  const auto log = Run(*PracticeMap({"-MSPATIENT", "-MSENCOUNTER"}));
  std::vector<std::string> errors;
  for (const std::string& line : log)
    if (line.rfind("Error in record: ", 0) == 0) errors.push_back(line);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Error in record: Encounter.dat Source Field:  Dest Field:  - ", 0), 0u) << errors[0];
  // X-Y's two charges went nowhere; the next group (X.Y's) has its header and item.
  EXPECT_EQ(Column("Encounter.dat", "Patient Code"), (std::vector<std::string>{"AB12", "AB12", "XY00", "AB1200"}));
  EXPECT_EQ(Column("EncounterItems.dat", "Encounter Number"),
            (std::vector<std::string>{"1", "1", "1", "2", "3", "4"}));
  EXPECT_EQ(Column("EncounterItems.dat", "Procedure Code"),
            (std::vector<std::string>{"99213", "85025", "36415", "99212", "99213", "99203"}));
}

TEST_F(ConverterImport, EveryChargeOfAMissingPatientIsSkipped) {
  // ZZZ has a case but no patient: neither of its two charges may join a header.
  WriteSamplePractice(Source());
  Run(*PracticeMap({"-MSPATIENT", "-MSENCOUNTER"}));
  EXPECT_EQ(Column("Encounter.dat", "Source Document"), (std::vector<std::string>{"1", "1", "4", "3", "2"}));
  EXPECT_EQ(Column("EncounterItems.dat", "Procedure Code"),
            (std::vector<std::string>{"99213", "85025", "36415", "99212", "99214", "81000", "99213", "99203"}));
}

TEST_F(ConverterImport, UnknownProviderGetsOneResourcePerRun) {
  WriteSamplePractice(Source());
  Run(*PracticeMap({"MWPHY.ADT", "-MSAPPOINTMENT"}));
  std::vector<std::string> unknown;
  for (const TDestRow& row : Rows("AppointmentResource.dat"))
    if (row.at("Short Description") == "DR9") unknown.push_back(row.at("Number"));
  ASSERT_EQ(unknown.size(), 1u);
  // Two appointments and a wait-list entry of DR9, all on that one resource.
  int onIt = 0;
  for (const char* table : {"Appointment.dat", "AppWaitList.dat"})
    for (const TDestRow& row : Rows(table)) onIt += row.at("Resource") == unknown[0];
  EXPECT_EQ(onIt, 3);
}

TEST_F(ConverterImport, MissingFirstTablesEndTheirConverters) {
  const struct {
    const char* Drop;
    std::vector<std::string> Map;
    std::vector<std::string> Body;
    // The converter that cannot go on without the table: the run ends there, the message shown.
    const char* StoppedAt = nullptr;
  } cases[] = {
      {"MWPAT.ADT", {"-MSPATIENT"}, {"* Importing: Patient Data", "Warning: Table \"MWPAT.ADT\" is missing."}},
      {"MWTRN.ADT",
       {"-MSENCOUNTER"},
       {"* Importing: Encounter Data", "  Preparing transaction query...", "Warning: Table \"MWTRN.ADT\" is missing."}},
      // Opened without asking: the log names the table before the run stops.
      {"MWCAS.ADT",
       {"-MSPATIENT"},
       {"* Importing: Patient Data", "Warning: Table \"MWCAS.ADT\" is missing."},
       "-MSPATIENT"},
      {"OHRM.ADT",
       {"-MSAPPOINTMENT"},
       {"* Importing: Appointment Data", "Warning: Table \"OHRM.ADT\" is missing.", "* Importing: Wait List Data",
        "Warning: Table \"OHRM.ADT\" is missing."},
       "-MSAPPOINTMENT"},
      {"OHTPL.ADT",
       {"-MSAPPOINTMENT"},
       {"* Importing: Appointment Data", "Warning: Table \"OHTPL.ADT\" is missing.", "--- Done: Appointment Data",
        "* Importing: Wait List Data", "--- Done: Appointment Data"}},
      {"MWMUL.ADT", {"-MSMULTILINK"}, {"* Importing: Multilink Data", "Warning: Table \"MWMUL.Adt\" is missing."}},
      {"OHWAI.ADT",
       {"-MSAPPOINTMENT"},
       {"* Importing: Appointment Data", "--- Done: Appointment Data", "* Importing: Wait List Data",
        "Warning: Table \"OHWAI.ADT\" is missing."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Drop);
    RecreateDatabase({});
    std::filesystem::remove_all(Source());
    std::filesystem::create_directories(Source());
    auto tables = SamplePracticeTables();
    tables.erase(c.Drop);
    WriteSamplePractice(Source(), tables);
    auto body = Body(Run(*PracticeMap(c.Map)));
    if (c.StoppedAt != nullptr) {
      ASSERT_EQ(View.Errors.size(), 1u);
      EXPECT_NE(View.Errors[0].find(c.Drop), std::string::npos) << View.Errors[0];
      // The log ends with what the box said and where.
      ASSERT_FALSE(body.empty());
      EXPECT_EQ(body.back(), std::string("Import stopped at \"") + c.StoppedAt + "\": " + View.Errors[0]);
      body.pop_back();
      EXPECT_EQ(View.Closes, 0);
    } else {
      EXPECT_TRUE(View.Errors.empty());
      EXPECT_EQ(View.Closes, 1);
    }
    EXPECT_EQ(body, c.Body);
    View = TRecordingView();
  }
}

TEST_F(ConverterImport, ADamagedTableIsNamedInTheLogBeforeTheRunStops) {
  auto tables = SamplePracticeTables();
  tables.erase("MWCAS.ADT");
  WriteSamplePractice(Source(), tables);
  {
    std::ofstream damaged(Source() + "/MWCAS.ADT", std::ios::binary);
    damaged << "not a table";
  }
  const auto body = Body(Run(*PracticeMap({"-MSPATIENT"})));
  ASSERT_EQ(View.Errors.size(), 1u);
  EXPECT_EQ(body, (std::vector<std::string>{"* Importing: Patient Data",
                                            "Error: Table \"MWCAS.ADT\" cannot be read - " + View.Errors[0],
                                            "Import stopped at \"-MSPATIENT\": " + View.Errors[0]}));
  EXPECT_TRUE(Rows("Patient.dat").empty());
}

}  // namespace
}  // namespace importtest
