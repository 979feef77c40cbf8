// The map-driven loop and the run around it: logs and boxes, defaults, replace mode, side tables,
// the destination database, maps that cannot be read and Cancel.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/app/run/import_fixture.h"

namespace importtest {
namespace {

using orvex::TfmFieldDef;

// Contacts in the source: Code, names, two fields for defaults and a type.
TAdtTable Contacts(const std::vector<std::map<std::string, std::string>>& rows) {
  TAdtTable t{"MWCON.ADT",
              {{"Code", 'C', 10}, {"Last", 'C', 20}, {"First", 'C', 20}, {"MIDDLE", 'C', 2}, {"BORN", 'C', 12},
               {"Type", 'C', 20}, {"Category", 'C', 20}},
              rows};
  return t;
}

class MapDrivenImport : public ImportFixture {
 protected:
  void WriteSource(const std::vector<TAdtTable>& tables) {
    WriteAdtTable(Source(), {"MWPRA.ADT", {{"Practice Name", 'C', 20}}, {{{"Practice Name", "P"}}}});
    for (const TAdtTable& t : tables) WriteAdtTable(Source(), t);
  }
  // Stores contacts directly, as an earlier import left them.
  void SeedContacts(const std::vector<std::map<std::string, std::string>>& rows) {
    auto table = Database->OpenTable("Contact.dat", "");
    for (const auto& row : rows) {
      table->Append();
      for (const auto& [field, value] : row) table->SetFieldText(field, value);
      table->Post();
    }
  }
};

// Runs a three-table map with a duplicate key in the first table, a missing source file in the
// second and an unknown converter in the third, then checks the log, the progress totals and the
// stored rows.
TEST_F(MapDrivenImport, OraclesOfTheLogAndTheProgress) {
  // Two rows share Code 123, so the second one meets the key check; the Code 7 row has no Last, so
  // only its Code is expected in the destination.
  WriteSource({Contacts({{{"Code", "123"}, {"Last", "A"}}, {{"Code", "123"}, {"Last", "B"}}, {{"Code", "7"}}})});
  auto map = OneTableMap("MWCON.ADT", "Patient.dat");
  // Marking Code as the primary key makes the second 123 row be logged and left out instead of
  // stored.
  FirstTable(*map).AddField("Code", "Code", 0, "")->SetPrimaryKey(true);
  FirstTable(*map).AddField("Last", "Last Name", 1, "");
  // A missing source between two tables: its warning and no done line.
  auto missing = std::make_unique<orvex::TfmTableDef>(map.get());
  missing->SetSourceTableName("MWNONE.ADT");
  missing->SetDestTableName("Contact.dat");
  // Added after the Patient.dat table, so its lines come second in the log.
  map->GetTableDefList().Add(std::move(missing));
  // An unknown converter name logs nothing.
  auto unknown = std::make_unique<orvex::TfmTableDef>(map.get());
  unknown->SetSourceTableName("-MSUNKNOWN");
  map->GetTableDefList().Add(std::move(unknown));

  // Run hands back every log line, header included.
  const auto log = Run(*map);
  const std::vector<std::string> expected = {
      "* Importing: MWCON.ADT to Patient.dat",
      "Primary Key \"123\" already exists in Patient.dat (Code field)",
      "--- Done: MWCON.ADT",
      "* Importing: MWNONE.ADT to Contact.dat",
      "Warning: Source File \"MWNONE.ADT\" does not exist.",
  };
  // The five body lines cover the three tables: the first logs its duplicate and a Done line, the
  // missing source logs a warning without a Done line, and the unknown converter adds nothing.
  EXPECT_EQ(Body(log), expected);
  // Ten lines with five body lines leave five header lines at indexes 0 to 4; index 2 is not
  // checked here.
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(log[0], "Import Map Name: One");
  EXPECT_EQ(log[1], "Version: 0");
  EXPECT_EQ(log[3], "Import Date: December 3, 2026 at 2:05 PM");
  EXPECT_EQ(log[4], " ");
  // TotalSteps equals the three table definitions in this map, while TotalParts is one more.
  EXPECT_EQ(View.TotalParts, 4);
  EXPECT_EQ(View.TotalSteps, 3);
  // The two date columns are left out so that only imported values are compared; the B row with
  // the repeated key is absent.
  EXPECT_EQ(Lines("Patient.dat", {"Date Created", "Date Modified"}),
            (std::vector<std::string>{"Code=123; Last Name=A; ", "Code=7; "}));
}

// Hours are shown on the twelve-hour clock: hour 0 becomes 12 AM, hour 12 becomes 12 PM and hour
// 23 becomes 11 PM, with the minutes kept as two digits.
TEST_F(MapDrivenImport, ImportDateIsEnglishOnTheTwelveHourClock) {
  const struct {
    rtl::TDateTime When;
    const char* Text;
  } cases[] = {
      {rtl::EncodeDate(2011, 3, 9) + rtl::EncodeTime(0, 7, 0, 0), "March 9, 2011 at 12:07 AM"},
      {rtl::EncodeDate(1999, 12, 31) + rtl::EncodeTime(12, 0, 0, 0), "December 31, 1999 at 12:00 PM"},
      {rtl::EncodeDate(2026, 1, 1) + rtl::EncodeTime(23, 59, 0, 0), "January 1, 2026 at 11:59 PM"},
  };
  for (const auto& c : cases) EXPECT_EQ(orvex::FormatImportDate(c.When), c.Text);
}

// Five destinations share one source row, and each uses the SAVECATEGORY function; only a
// destination whose base name is Diagnosis has its category table filled.
TEST_F(MapDrivenImport, SideTablesOpenOnlyForWholeBaseNames) {
  const std::vector<std::map<std::string, std::string>> rows = {{{"Code", "1"}, {"Category", "Cat A"}}};
  WriteSource({Contacts(rows)});
  const struct {
    const char* Dest;
    const char* CategoryTable;
    size_t Categories;
  } cases[] = {
      {"Diagnosis.dat", "DiagnosisCategory.dat", 1}, {"Pat.dat", "PatientCategory.dat", 0},
      {"Con.dat", "ContactCategory.dat", 0},         {"In.dat", "InsuranceCategory.dat", 0},
      {"Pro.dat", "ProcedureCategory.dat", 0},
  };
  auto map = std::make_unique<orvex::TfmImportMap>();
  map->SetSourceTableType(orvex::istADT);
  for (const auto& c : cases) {
    // The other four destinations are created here with only Code and Category; Diagnosis.dat is
    // taken from the fixture database as it stands.
    if (std::string(c.Dest) != "Diagnosis.dat")
      Database->CreateTable(c.Dest, {{"Code", 'S', 10, false}, {"Category", 'S', 20, false}}, {});
    auto def = std::make_unique<orvex::TfmTableDef>(map.get());
    def->SetSourceTableName("MWCON.ADT");
    def->SetDestTableName(c.Dest);
    def->AddField("Code", "Code", 0, "");
    // The exact source name -Function marks this rule as a function, and the destination function
    // names what it does.
    TfmFieldDef* category = def->AddField("Category", "-Function", 1, "");
    category->SetDestFunction("SAVECATEGORY");
    map->GetTableDefList().Add(std::move(def));
  }
  // All five table definitions read the same single source row in one run.
  Run(*map);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Dest);
    // Pat.dat, Con.dat, In.dat and Pro.dat are only prefixes of Patient, Contact, Insurance and
    // Procedure, so their category tables stay empty, while Diagnosis.dat leads to one row in
    // DiagnosisCategory.dat.
    EXPECT_EQ(Rows(c.CategoryTable).size(), c.Categories);
    // Without its category table the function writes nothing into the record either.
    EXPECT_EQ(Rows(c.Dest).at(0).count("Category"), c.Categories);
  }
}

// A default beginning with a dot takes its value from the source field named after the dot; any
// other default is stored as written.
TEST_F(MapDrivenImport, DotDefaultsNameASourceField) {
  WriteSource({Contacts({{{"Code", "1"}, {"MIDDLE", "R"}, {"BORN", "1/2/1990"}}, {{"Code", "2"}}})});
  auto map = OneTableMap("MWCON.ADT", "Contact.dat");
  FirstTable(*map).AddField("Code", "Code", 0, "");
  // In row 1, MIDDLE holds R, so R is stored; row 2 has no MIDDLE, and its expected record keeps
  // the literal text .MIDDLE.
  FirstTable(*map).AddField("", "Middle Name", 1, ".MIDDLE");
  // Row 2 has no BORN either, yet its expected record has no Birth Date at all, and no error line
  // is logged for it.
  FirstTable(*map).AddField("", "Birth Date", 2, ".BORN");
  // A default without a dot is copied into every record, so both rows get Type=Other.
  FirstTable(*map).AddField("", "Type", 3, "Other");
  const auto log = Run(*map);
  EXPECT_EQ(Body(log), (std::vector<std::string>{"* Importing: MWCON.ADT to Contact.dat", "--- Done: MWCON.ADT"}));
  EXPECT_EQ(Lines("Contact.dat"),
            (std::vector<std::string>{"Birth Date=1/2/1990; Code=1; Middle Name=R; Type=Other; ",
                                      "Code=2; Middle Name=.MIDDLE; Type=Other; "}));
}

// Row 1 has a date that cannot be read, row 2 has a valid one, and a third rule writes to a
// destination field that Contact.dat lacks, so it fails for every row.
TEST_F(MapDrivenImport, FailingFieldLogsTheRuleAndDropsTheRecord) {
  WriteSource({Contacts({{{"Code", "1"}, {"BORN", "not a date"}}, {{"Code", "2"}, {"BORN", "3/4/2001"}}})});
  auto map = OneTableMap("MWCON.ADT", "Contact.dat");
  FirstTable(*map).AddField("Code", "Code", 0, "");
  FirstTable(*map).AddField("BORN", "Birth Date", 1, "");
  FirstTable(*map).AddField("Last", "No Such Field", 2, "");
  const auto log = Run(*map);
  // Four lines for two rows: the start line, two error lines and the Done line, so the test
  // expects only two errors, the bad date first and the unknown field second.
  ASSERT_EQ(Body(log).size(), 4u);
  // Comparing rfind(prefix, 0) with 0 checks that the line starts with the prefix; the reason text
  // after the dash is not compared.
  EXPECT_EQ(Body(log)[1].rfind("Error on Table: Contact.dat Source Field: BORN Dest Field: Birth Date - ", 0), 0u)
      << Body(log)[1];
  EXPECT_EQ(Body(log)[2].rfind("Error on Table: Contact.dat Source Field: Last Dest Field: No Such Field - ", 0), 0u)
      << Body(log)[2];
  // Row 2 is dropped as well, even though its date is valid, because its other rule fails.
  EXPECT_TRUE(Rows("Contact.dat").empty());
}

// Replace mode: Code is the key; the three conditions on three fields.
class ReplaceImport : public MapDrivenImport {
 protected:
  // Builds a replace-mode map whose first rule is the Code key; each test then adds its own rules
  // after it.
  std::unique_ptr<orvex::TfmImportMap> ReplaceMap() {
    auto map = OneTableMap("MWCON.ADT", "Contact.dat", orvex::imtReplace);
    FirstTable(*map).AddField("Code", "Code", 0, "")->SetPrimaryKey(true);
    return map;
  }
};

TEST_F(ReplaceImport, ConditionsDecideFieldByField) {
  // The stored side of each condition: C1 has no Last Name and the Type old, while C2 has Last
  // Name Keep and the Type other.
  SeedContacts({{{"Code", "C1"}, {"First Name", "Old1"}, {"Type", "old"}},
                {{"Code", "C2"}, {"Last Name", "Keep"}, {"First Name", "Old2"}, {"Type", "other"}}});
  // The source side: C1 has no First, so that rule's condition is not met for it, while C2 has
  // First New2.
  WriteSource({Contacts({{{"Code", "C1"}, {"Last", "Src1"}, {"Type", "new1"}},
                         {{"Code", "C2"}, {"Last", "Src2"}, {"First", "New2"}, {"Type", "new2"}}})});
  auto map = ReplaceMap();
  FirstTable(*map).AddField("Last", "Last Name", 1, "")->SetReplaceIfDestIsBlank(true);
  FirstTable(*map).AddField("First", "First Name", 2, "")->SetReplaceIfSourceIsNotBlank(true);
  FirstTable(*map).AddField("Type", "Type", 3, "")->SetReplaceIfDestIsValue("old");
  Run(*map);
  // C1: blank last name filled, empty source first name skipped, "old" type replaced;
  // C2: last name kept, first name replaced, "other" type kept.
  EXPECT_EQ(Lines("Contact.dat", {"Date Created", "Date Modified"}),
            (std::vector<std::string>{"Code=C1; First Name=Old1; Last Name=Src1; Type=new1; ",
                                      "Code=C2; First Name=New2; Last Name=Keep; Type=other; "}));
}

// Four replace runs that must each leave both stored contacts exactly as they were seeded.
TEST_F(ReplaceImport, MissesAndBadKeysChangeNothing) {
  // The first stored record has no Code at all, so a blank source key could meet it; the expected
  // lines show it untouched in every case.
  const std::vector<std::map<std::string, std::string>> stored = {{{"Last Name", "Blank key"}},
                                                                  {{"Code", "C1"}, {"Last Name", "One"}}};
  const struct {
    const char* Name;
    std::vector<std::map<std::string, std::string>> Source;
    // Adds the rules after the key rule (or around it).
    std::function<void(orvex::TfmTableDef&)> Rules;
    std::vector<std::string> Body;
    std::vector<std::string> Errors;
  } cases[] = {
      {"a key not found: skipped without a line",
       {{{"Code", "C9"}, {"Last", "X"}}},
       [](orvex::TfmTableDef& t) { t.AddField("Last", "Last Name", 1, ""); },
       {"* Importing: MWCON.ADT to Contact.dat", "--- Done: MWCON.ADT"},
       {}},
      {"an empty key: the box per record, no lookup",
       {{{"Last", "X"}}, {{"Last", "Y"}}},
       [](orvex::TfmTableDef& t) { t.AddField("Last", "Last Name", 1, ""); },
       {"* Importing: MWCON.ADT to Contact.dat", "--- Done: MWCON.ADT"},
       {"Primary Key field name is missing", "Primary Key field name is missing"}},
      {"the key rule last: the earlier rule writes in browse mode",
       {{{"Code", "C1"}, {"Last", "X"}}, {{"Code", "C1"}, {"Last", "Y"}}},
       [](orvex::TfmTableDef& t) {
         // Inserting at index 0 puts a non-key Last rule ahead of the Code key rule, so Last is
         // written before any lookup, and each of the two rows logs the browse-mode error.
         t.GetFieldDefs().Insert(0, std::make_unique<TfmFieldDef>());
         t.GetFieldDefs().GetDef(0)->SetSourceFieldName("Last");
         t.GetFieldDefs().GetDef(0)->SetDestinationFieldName("Last Name");
       },
       {"* Importing: MWCON.ADT to Contact.dat",
        "Error on Table: Contact.dat Source Field: Last Dest Field: Last Name - Contact.dat: Dataset not in edit or "
        "insert mode",
        "Error on Table: Contact.dat Source Field: Last Dest Field: Last Name - Contact.dat: Dataset not in edit or "
        "insert mode",
        "--- Done: MWCON.ADT"},
       {}},
      {"two key rules: the second lookup meets the record in edit",
       {{{"Code", "C1"}, {"Last", "X"}}},
       [](orvex::TfmTableDef& t) {
         // A second Code key rule after the first: the first lookup has already put C1 in edit, so
         // the second lookup fails. That failure is logged as Error in record rather than Error on
         // Table, and Last Name stays One.
         t.AddField("Code", "Code", 1, "")->SetPrimaryKey(true);
         t.AddField("Last", "Last Name", 2, "");
       },
       {"* Importing: MWCON.ADT to Contact.dat",
        "Error in record: Contact.dat Source Field: Code Dest Field: Code - Contact.dat: Dataset is in edit or insert "
        "mode",
        "--- Done: MWCON.ADT"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from a fresh database and a fresh view, so stored rows, errors and
    // questions from the previous case do not carry over.
    RecreateDatabase({});
    View = TRecordingView();
    SeedContacts(stored);
    WriteSource({Contacts(c.Source)});
    auto map = ReplaceMap();
    // The case's rules are added after ReplaceMap has already placed the Code key rule at index 0.
    c.Rules(FirstTable(*map));
    EXPECT_EQ(Body(Run(*map)), c.Body);
    EXPECT_EQ(View.Errors, c.Errors);
    EXPECT_EQ(Lines("Contact.dat", {"Date Created", "Date Modified"}),
              (std::vector<std::string>{"Last Name=Blank key; ", "Code=C1; Last Name=One; "}));
  }
}

// A destination alias that is not known stops the run before any table is opened.
TEST_F(MapDrivenImport, UnknownDestinationAliasShowsABoxAndWritesNothing) {
  WriteSamplePractice(Source());
  auto map = SamplePracticeMap();
  // The second argument of Run names the destination database.
  const auto log = Run(*map, "No Such DB");
  EXPECT_EQ(View.Errors, (std::vector<std::string>{"The destination database \"No Such DB\" is not found."}));
  EXPECT_EQ(Database->GetOpenCount(), 0);
  // The log saved for the user says it too.
  EXPECT_EQ(Body(log), View.Errors);
  // The window is not closed and the fixture's Running flag is false after the refusal.
  EXPECT_EQ(View.Closes, 0);
  EXPECT_FALSE(Running);
}

TEST_F(MapDrivenImport, RefusedSourceFolderReadsAsMissing) {
  // The connection still names a good folder from before; the run must not read it.
  WriteSamplePractice(Source());
  ASSERT_FALSE(DataModule->SetSourceADTPath(Source(), "", "").empty());
  auto map = OneTableMap("MWPHY.ADT", "Staff.dat");
  FirstTable(*map).AddField("Code", "Code", 0, "");
  map->SaveMapToFile(MapFile());
  orvex::TImportRun run(*DataModule, View);
  // A folder named empty is passed as the source, and the expected warning shows that MWPHY.ADT
  // counts as missing even though the earlier folder holds it.
  run.Setup(MapFile(), Temp.File("empty"), "Practice DB");
  run.StartImport();
  EXPECT_EQ(Body(run.GetLog()), (std::vector<std::string>{"* Importing: MWPHY.ADT to Staff.dat",
                                                          "Warning: Source File \"MWPHY.ADT\" does not exist."}));
  EXPECT_TRUE(Rows("Staff.dat").empty());

  // The whole practice map: every converter, the encounters' query included, finds its table
  // missing and says so; the run ends normally and closes the window.
  auto practiceMap = SamplePracticeMap();
  practiceMap->SaveMapToFile(MapFile());
  orvex::TImportRun whole(*DataModule, View);
  whole.Setup(MapFile(), Temp.File("empty"), "Practice DB");
  whole.StartImport();
  EXPECT_EQ(Body(whole.GetLog()), (std::vector<std::string>{"* Importing: MWPHY.ADT to Staff.dat",
                                                            "Warning: Source File \"MWPHY.ADT\" does not exist.",
                                                            "* Importing: MWDIA.ADT to Diagnosis.dat",
                                                            "Warning: Source File \"MWDIA.ADT\" does not exist.",
                                                            "* Importing: Patient Data",
                                                            "Warning: Table \"MWPAT.ADT\" is missing.",
                                                            "* Importing: Encounter Data",
                                                            "  Preparing transaction query...",
                                                            "Warning: Table \"MWTRN.ADT\" is missing.",
                                                            "* Importing: Appointment Data",
                                                            "Warning: Table \"OHAPP.ADT\" is missing.",
                                                            "* Importing: Wait List Data",
                                                            "Warning: Table \"OHWAI.ADT\" is missing.",
                                                            "* Importing: Multilink Data",
                                                            "Warning: Table \"MWMUL.Adt\" is missing."}));
  // No message box is shown; the streamed text prints the first box only if this check fails.
  EXPECT_TRUE(View.Errors.empty()) << View.Errors.front();
  // View is shared by both runs, so two closes means one per run.
  EXPECT_EQ(View.Closes, 2);
  EXPECT_FALSE(whole.GetRunning());
  // Every destination table layout stays empty after the second run.
  for (const auto& layout : OrvexTableLayouts()) EXPECT_TRUE(Rows(layout.Name).empty()) << layout.Name;
}

// With CSV as the source type, each map-driven table logs an unsupported warning, and the run
// still ends and closes the window.
TEST_F(MapDrivenImport, OtherSourceTypesWarnPerTableAndEnd) {
  WriteSamplePractice(Source());
  auto map = SamplePracticeMap();
  map->SetSourceTableType(orvex::istCSV);
  // Only the map-driven tables are read through the map's source type.
  auto& tables = map->GetTableDefList();
  while (tables.Count() > 2) tables.Remove(tables.GetDef(2));
  const auto log = Run(*map);
  EXPECT_EQ(Body(log), (std::vector<std::string>{"* Importing: MWPHY.ADT to Staff.dat",
                                                 "Warning: Source type of \"MWPHY.ADT\" is not supported.",
                                                 "* Importing: MWDIA.ADT to Diagnosis.dat",
                                                 "Warning: Source type of \"MWDIA.ADT\" is not supported."}));
  // One close: the run finishes normally after the warnings.
  EXPECT_EQ(View.Closes, 1);
  EXPECT_TRUE(Rows("Staff.dat").empty());
}

TEST_F(MapDrivenImport, MissingAndDamagedMapsShowTheirBoxes) {
  orvex::TImportRun missing(*DataModule, View);
  // Nope.ifm is never created, so this run meets a missing map.
  missing.Setup(Temp.File("Nope.ifm"), Source(), "Practice DB");
  missing.StartImport();
  {
    // The inner block closes the stream, so the file is written before the second run reads it.
    std::ofstream damaged(MapFile(), std::ios::binary);
    damaged << "not a map";
  }
  orvex::TImportRun bad(*DataModule, View);
  bad.Setup(MapFile(), Source(), "Practice DB");
  bad.StartImport();
  // Each run shows its own box, in the order the runs were started.
  EXPECT_EQ(View.Errors, (std::vector<std::string>{"The import map \"" + Temp.File("Nope.ifm") + "\" is not found",
                                                   "\"" + MapFile() + "\" is not an Import Map file."}));
  EXPECT_TRUE(missing.GetLog().empty());
  EXPECT_TRUE(bad.GetLog().empty());
  // Neither run opened the database, wrote a log or closed the window.
  EXPECT_EQ(Database->GetOpenCount(), 0);
  EXPECT_EQ(View.Closes, 0);
  EXPECT_FALSE(bad.GetImportIsComplete());

  TRecordingView noWindow;
  // CheckMapName is called without a run, on a view of its own, and an empty name fails with its
  // own box.
  EXPECT_FALSE(orvex::TImportRun::CheckMapName("", noWindow));
  EXPECT_EQ(noWindow.Errors, (std::vector<std::string>{"An Import Map File Name is missing."}));
}

TEST_F(MapDrivenImport, CancelAsksAndClosesAtOnceOnlyWithoutARun) {
  WriteSamplePractice(Source());
  auto map = SamplePracticeMap();
  map->SaveMapToFile(MapFile());
  orvex::TImportRun run(*DataModule, View);
  run.Setup(MapFile(), Source(), "Practice DB");
  // Before the timer: Yes closes at once, the log is empty.
  run.CancelClicked();
  EXPECT_EQ(View.Questions,
            (std::vector<std::string>{"Some data has already be imported.  \n\nDo you want to cancel importing data?"}));
  EXPECT_EQ(View.Closes, 1);
  EXPECT_TRUE(run.GetLog().empty());

  // In the middle of the run: Yes is asked, the run goes on and closes the window once, at its end.
  TRecordingView midRun;
  // Counts the run's message-pump calls so that Cancel can be clicked partway through the import.
  int calls = 0;
  orvex::TImportRun second(*DataModule, midRun);
  midRun.OnProcessMessages = [&] {
    // On the twentieth call, Cancel is clicked while the run is still going.
    if (++calls == 20) second.CancelClicked();
  };
  second.Setup(MapFile(), Source(), "Practice DB");
  second.StartImport();
  // One question only, and a close is requested, but the run goes on to its last Done line and
  // closes once, at its end.
  EXPECT_EQ(midRun.Questions.size(), 1u);
  EXPECT_TRUE(second.GetCloseRequested());
  EXPECT_EQ(midRun.Closes, 1);
  EXPECT_EQ(Body(second.GetLog()).back(), "--- Done: Multilink Data");
  // Appointment.dat still receives its nine rows, so the Yes does not stop the run.
  EXPECT_EQ(Rows("Appointment.dat").size(), 9u);

  // No goes on without a request.
  TRecordingView refused;
  // Makes the view answer No to the question.
  refused.Answer = false;
  orvex::TImportRun third(*DataModule, refused);
  // The third run is never set up; with No, neither a close nor a close request follows.
  third.CancelClicked();
  EXPECT_FALSE(third.GetCloseRequested());
  EXPECT_EQ(refused.Closes, 0);
}

}  // namespace
}  // namespace importtest
