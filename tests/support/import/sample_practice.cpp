// The sample practice in Advantage files and its import map.
#include "tests/support/import/sample_practice.h"

#include <filesystem>
#include <stdexcept>

#include "tests/support/adt_writer.h"

namespace testsupport {

namespace {

uint16_t AdtTypeOf(char type) {
  switch (type) {
    case 'C': return adtCharacter;
    case 'L': return adtLogical;
    case 'D': return adtDate;
    case 'T': return adtTime;
    case 'I': return adtInteger;
    case 'N': return adtDouble;
    default: throw std::logic_error(std::string("unknown column type ") + type);
  }
}

// Gives the bytes each field takes: a text column its own Length, a logical 1, a double 8, and
// every other type (date, time, integer) 4. Length is read only for text, which is why the
// non-text builders below pass 0.
uint16_t WidthOf(const TAdtColumn& c) {
  switch (c.Type) {
    case 'C': return c.Length;
    case 'L': return 1;
    case 'N': return 8;
    default: return 4;
  }
}

// Converts one text value into the typed field chosen by the column's type. The text must already
// have the expected shape: a date "2010-06-01" is cut at fixed offsets into 2010, 6 and 1, and
// std::stoi or std::stod throw on text that holds no number.
void Put(AdtRow& row, const TAdtColumn& c, const std::string& value) {
  switch (c.Type) {
    case 'C': row.Text(c.Name, value); break;
    // Only the exact text "T" is true; "F", "t" or any other text stores false.
    case 'L': row.Logical(c.Name, value == "T" ? 'T' : 'F'); break;
    case 'D': row.Date(c.Name, std::stoi(value.substr(0, 4)), std::stoi(value.substr(5, 2)), std::stoi(value.substr(8, 2))); break;
    // A time "hh:mm" is stored as milliseconds after midnight: "09:00" gives (9 * 60 + 0) * 60000
    // = 32400000.
    case 'T': row.Int32(c.Name, (std::stoi(value.substr(0, 2)) * 60 + std::stoi(value.substr(3, 2))) * 60000); break;
    case 'I': row.Int32(c.Name, std::stoi(value)); break;
    case 'N': row.Float(c.Name, std::stod(value)); break;
  }
}

// Text columns default to 30 bytes. The other builders pass Length 0 because WidthOf fixes their
// width by type.
TAdtColumn C(const std::string& name, uint16_t length = 30) { return {name, 'C', length}; }
TAdtColumn L(const std::string& name) { return {name, 'L', 0}; }
TAdtColumn D(const std::string& name) { return {name, 'D', 0}; }
TAdtColumn T(const std::string& name) { return {name, 'T', 0}; }
TAdtColumn I(const std::string& name) { return {name, 'I', 0}; }
TAdtColumn N(const std::string& name) { return {name, 'N', 0}; }

// The five chart numbers AB-12, ab12, X.Y, X-Y and XY differ from one another only in letter case
// or in a '-' or '.'. The rows fill very different sets of columns, from nearly every column on
// AB-12 down to five on XY.
TAdtTable Patients() {
  TAdtTable t{"MWPAT.ADT",
              {C("Chart Number", 12), C("Last Name"), C("First Name"), C("Middle Initial", 2), C("Street 1"),
               C("Street 2"), C("City"), C("State", 2), C("Country", 10), C("Zip Code", 10), C("Sex", 8),
               C("EMail", 40), D("Date Created"), C("Billing Code", 4), C("Patient Type", 10),
               C("Patient Indicator", 10), C("Assigned Provider", 6), C("Social Security Number", 12),
               D("Date of Birth"), L("Signature on File"), D("SOF Date"), C("Patient ID #2", 12), C("Employer", 8),
               C("Employment Status", 12), D("Employee Retirement Date"), C("Phone 1", 14), C("Phone 2", 14),
               C("Work Phone", 14), C("Work Extension", 6), L("Inactive")},
              {}};
  // The fullest patient. Phone 2 repeats Phone 1, and Assigned Provider DR1 and Billing Code A
  // match rows of MWPHY.ADT and MWBCO.ADT.
  t.Row({{"Chart Number", "AB-12"}, {"Last Name", "Smith"}, {"First Name", "John"}, {"Middle Initial", "Q"},
         {"Street 1", "1 Main St"}, {"City", "Springfield"}, {"State", "IL"}, {"Country", "USA"},
         {"Zip Code", "62701"}, {"Sex", "Male"}, {"EMail", "js@example.com"}, {"Date Created", "2009-01-15"},
         {"Billing Code", "A"}, {"Patient Type", "Patient"}, {"Assigned Provider", "DR1"},
         {"Date of Birth", "1970-05-04"}, {"Signature on File", "T"}, {"SOF Date", "2009-01-15"},
         {"Phone 1", "(555)111-2222"}, {"Phone 2", "(555)111-2222"}, {"Work Phone", "(555)999-0000"},
         {"Work Extension", "12"}, {"Inactive", "F"}});
  // A Guarantor-type patient, marked inactive, with a retirement date and no address.
  t.Row({{"Chart Number", "ab12"}, {"Last Name", "Doe"}, {"First Name", "Jane"}, {"Country", "Canada"},
         {"Patient Type", "Guarantor"}, {"Signature on File", "F"}, {"Employment Status", "Retired"},
         {"Employee Retirement Date", "2005-12-31"}, {"Phone 1", "(555)333-4444"}, {"Inactive", "T"}});
  // X.Y shares Phone 1 with AB-12.
  t.Row({{"Chart Number", "X.Y"}, {"Last Name", "Young"}, {"First Name", "Xavier"}, {"Patient Type", "Patient"},
         {"Signature on File", "T"}, {"Phone 1", "(555)111-2222"}});
  t.Row({{"Chart Number", "X-Y"}, {"Last Name", "Yates"}, {"First Name", "Xena"}, {"Patient Type", "Patient"},
         {"Signature on File", "F"}});
  t.Row({{"Chart Number", "XY"}, {"Last Name", "Xu"}, {"First Name", "Yan"}, {"Patient Type", "Patient"},
         {"Signature on File", "F"}});
  return t;
}

// One case per patient chart, each with its own case number. The Guarantor and Insured columns
// name other charts, mostly of MWPAT.ADT.
TAdtTable Cases() {
  TAdtTable t{"MWCAS.ADT",
              {C("Chart Number", 12), I("Case Number"), C("Guarantor", 12), C("Insured #1", 12), C("Insured #2", 12),
               C("Insured #3", 12), C("Referral Source", 20), C("Marital Status", 10), C("Student Status", 12),
               C("Insurance Carrier #1", 6), C("Insurance Carrier #2", 6), C("Insurance Carrier #3", 6),
               C("Policy Number #1", 12), C("Policy Number #2", 12), C("Policy Number #3", 12),
               C("Group Number #1", 12), C("Group Number #2", 12), C("Group Number #3", 12),
               C("Insured Relationship #1", 10), C("Insured Relationship #2", 10), C("Insured Relationship #3", 10),
               D("Policy #1 Start Date"), D("Policy #1 End Date"), D("Policy #2 Start Date"),
               D("Policy #2 End Date"), D("Policy #3 Start Date"), D("Policy #3 End Date"), N("Copayment Amount"),
               L("Policy is Capitated"), L("EPSDT"), L("Policy #2 Crossover Claim"), C("Diagnosis 1", 8),
               C("Diagnosis 2", 8), C("Diagnosis 3", 8), C("Diagnosis 4", 8), C("Extra 1", 10), C("Extra 2", 10),
               C("Extra 3", 10), C("Extra 4", 10), D("Date Created"), C("Medicaid Resubmission No", 12),
               C("Medicaid Original Ref No", 12), L("Outside Lab Work"), N("Lab Charges"),
               C("Prior Authorization No", 12), C("Assigned Provider", 6), C("Referring Provider", 6),
               C("Primary Care Provider", 6), C("Facility", 6), D("Date of Injury/Illness"),
               C("Illness Indicator", 8), L("Related to Employment"), C("Related to Accident", 6),
               C("Accident State", 2), D("Last Xray Date"), D("Date Tot Disability From"),
               D("Date Tot Disability To"), D("Date Unable to Work From"), D("Date Unable to Work To"),
               D("Hospital Date From"), D("Hospital Date To"), I("Visit Series Counter"),
               I("Authorized No of Visits"), L("Emergency")},
              {}};
  // Case 1 fills carrier, policy, diagnosis, provider, accident and visit columns. Its carrier
  // BCBS and diagnosis 250.00 match rows of MWINS.ADT and MWDIA.ADT.
  t.Row({{"Chart Number", "AB-12"}, {"Case Number", "1"}, {"Guarantor", "AB-12"}, {"Insured #1", "AB-12"},
         {"Insurance Carrier #1", "BCBS"}, {"Policy Number #1", "P100"}, {"Group Number #1", "G7"},
         {"Insured Relationship #1", "Self"}, {"Policy #1 Start Date", "2009-01-01"}, {"Copayment Amount", "20"},
         {"Marital Status", "M"}, {"Diagnosis 1", "250.00"}, {"Extra 1", "X1"}, {"Date Created", "2009-02-01"},
         {"Prior Authorization No", "PA9"}, {"Assigned Provider", "DR1"}, {"Referring Provider", "RF1"},
         {"Facility", "F1"}, {"Date of Injury/Illness", "2010-05-20"}, {"Illness Indicator", "Injury"},
         {"Related to Employment", "T"}, {"Related to Accident", "Auto"}, {"Accident State", "IL"},
         {"Authorized No of Visits", "6"}, {"Emergency", "T"}, {"EPSDT", "T"}});
  // Case 2 belongs to ab12 but names AB-12 as guarantor and XY as the insured, with carrier MCR.
  t.Row({{"Chart Number", "ab12"}, {"Case Number", "2"}, {"Guarantor", "AB-12"}, {"Insured #1", "XY"},
         {"Insurance Carrier #1", "MCR"}, {"Referral Source", "Friend"}});
  t.Row({{"Chart Number", "X.Y"}, {"Case Number", "3"}, {"Guarantor", "X.Y"}, {"Insured #1", "X.Y"}});
  // Case 4 leaves Guarantor NULL.
  t.Row({{"Chart Number", "X-Y"}, {"Case Number", "4"}, {"Insured #1", "X-Y"}});
  // A case whose patient is missing from MWPAT.ADT.
  t.Row({{"Chart Number", "ZZZ"}, {"Case Number", "9"}, {"Guarantor", "ZZZ"}});
  return t;
}

// Holds charges on cases 1, 2, 3, 4 and 9, plus one payment on case 1.
TAdtTable Charges() {
  TAdtTable t{"MWTRN.ADT",
              {I("Entry Number"), C("Chart Number", 12), I("Case Number"), C("Transaction Type", 1), D("Date From"),
               D("Date To"), C("Attending Provider", 6), C("Place of Service", 2), L("Insurance 1 Responsible"),
               L("Insurance 2 Responsible"), L("Insurance 3 Responsible"), L("Guarantor Responsible"),
               L("Billed to Insured 1"), L("Billed to Insured 2"), L("Billed to Insured 3"), L("Insurance 1 Paid"),
               L("Insurance 2 Paid"), L("Insurance 3 Paid"), C("Procedure Code", 8), C("Modifier 1", 2),
               C("Modifier 2", 2), C("Modifier 3", 2), C("Modifier 4", 2), I("Minutes"), N("Units"),
               L("Diagnosis 1"), L("Diagnosis 2"), L("Diagnosis 3"), L("Diagnosis 4"), N("Amount"),
               C("Description", 30), C("User Code", 6), D("Date Created"), I("Claim Number"),
               D("Date of First Statement")},
              {}};
  // Builds one row from defaults shared by every transaction and adds it to t. The defaults are
  // type A, provider DR1, place 11, one unit of 50, claim 1, and Date To and Date Created equal to
  // Date From. Entry and case numbers are turned to text because every value goes through Put as
  // text.
  auto charge = [&](int entry, const std::string& chart, int kase, const std::string& date, const std::string& code,
                    std::map<std::string, std::string> more = {}) {
    std::map<std::string, std::string> row = {{"Entry Number", std::to_string(entry)}, {"Chart Number", chart},
                                              {"Case Number", std::to_string(kase)}, {"Transaction Type", "A"},
                                              {"Date From", date}, {"Date To", date}, {"Attending Provider", "DR1"},
                                              {"Place of Service", "11"}, {"Insurance 1 Responsible", "T"},
                                              {"Procedure Code", code}, {"Units", "1"}, {"Amount", "50"},
                                              {"Claim Number", "1"}, {"Date Created", date}};
    // Entries of more overwrite the defaults of the same name; charge 5 passes Transaction Type M,
    // which replaces A.
    for (auto& [k, v] : more) row[k] = v;
    t.Row(row);
  };
  // The four charges on case 1 share claim 1; entry 1 also sets Diagnosis 1 and 3 and 15 minutes.
  charge(1, "AB-12", 1, "2010-06-01", "99213", {{"Diagnosis 1", "T"}, {"Diagnosis 3", "T"}, {"Minutes", "15"}});
  charge(2, "AB-12", 1, "2010-06-01", "85025");
  charge(3, "AB-12", 1, "2010-06-01", "36415");
  charge(4, "AB-12", 1, "2010-06-08", "99212");
  charge(5, "AB-12", 1, "2010-06-08", "PAY", {{"Transaction Type", "M"}});  // a payment: not a charge
  // Cases 2, 3 and 4 get claims 2, 3 and 4; charges 8 and 9 share claim 4.
  charge(6, "ab12", 2, "2010-06-02", "99203", {{"Claim Number", "2"}});
  // Charge 7 turns Insurance 1 Responsible off.
  charge(7, "X.Y", 3, "2010-06-03", "99213", {{"Claim Number", "3"}, {"Insurance 1 Responsible", "F"}});
  charge(8, "X-Y", 4, "2010-06-04", "99214", {{"Claim Number", "4"}});
  charge(9, "X-Y", 4, "2010-06-04", "81000", {{"Claim Number", "4"}});
  // Charges on case 9, whose chart ZZZ has no patient row.
  charge(10, "ZZZ", 9, "2010-06-05", "99211");
  charge(11, "ZZZ", 9, "2010-06-05", "99212");
  return t;
}

}  // namespace

// Writes one table as folder/File, with fields in the order of Columns. Each row writes only the
// columns it names, found by name in Columns. A name not in Columns throws logic_error naming the
// column and the file.
void WriteAdtTable(const std::string& folder, const TAdtTable& table) {
  std::vector<AdtField> fields;
  for (const TAdtColumn& c : table.Columns) fields.push_back({c.Name, AdtTypeOf(c.Type), WidthOf(c), 0});
  AdtWriter writer(fields);
  for (const auto& values : table.Rows) {
    AdtRow row = writer.NewRow();
    for (const auto& [name, value] : values) {
      // Linear search over Columns; if two columns share a name, the later one wins.
      const TAdtColumn* column = nullptr;
      for (const TAdtColumn& c : table.Columns)
        if (c.Name == name) column = &c;
      if (column == nullptr) throw std::logic_error("no column " + name + " in " + table.File);
      Put(row, *column, value);
    }
    writer.Add(row);
  }
  // The file is written only after every row has been added. The path is joined with
  // std::filesystem, so folder needs no trailing separator.
  writer.Write((std::filesystem::path(folder) / table.File).string());
}

// Builds every table of the practice in memory, keyed by file name, without touching the disk. A
// test can change a row or column before calling WriteSamplePractice.
std::map<std::string, TAdtTable> SamplePracticeTables() {
  std::map<std::string, TAdtTable> t;
  // Keys each table by its File; a second table with the same file name would replace the first.
  auto add = [&](TAdtTable table) { t[table.File] = std::move(table); };
  add({"MWPRA.ADT", {C("Practice Name", 40)}, {{{"Practice Name", "Sample Family Practice"}}}});
  add(Patients());
  add(Cases());
  add(Charges());
  // Row returns the temporary by reference, so chained Row calls fill it and add receives a copy
  // of the finished table.
  add(TAdtTable{"MWBCO.ADT", {C("Code", 4), C("Description", 30)}, {}}.Row({{"Code", "A"}, {"Description", "Self Pay"}}));
  add(TAdtTable{"MWINS.ADT", {C("Code", 6), C("Plan Name", 30), C("Type", 20)}, {}}
          .Row({{"Code", "BCBS"}, {"Plan Name", "Blue Plan"}, {"Type", "Blue Cross/Shield"}})
          .Row({{"Code", "MCR"}, {"Plan Name", "Medicare B"}, {"Type", "Medicare"}}));
  // Only DR1 and DR2 exist here. The DR9 used by appointments and the wait list has no row.
  add(TAdtTable{"MWPHY.ADT", {C("Code", 6), C("First Name"), C("Last Name"), L("Signature on File")}, {}}
          .Row({{"Code", "DR1"}, {"First Name", "Ann"}, {"Last Name", "Adams"}, {"Signature on File", "T"}})
          .Row({{"Code", "DR2"}, {"First Name", "Bob"}, {"Last Name", "Brown"}, {"Signature on File", "F"}}));
  // Claim 1 matches the claim number of charges 1 to 5. Tertiary Billing Method and the later
  // billing dates stay NULL.
  add(TAdtTable{"MWCLA.ADT",
                {I("Claim Number"), C("Primary Billing Method", 1), C("Secondary Billing Method", 1),
                 C("Tertiary Billing Method", 1), D("Initial Billing Date 1"), D("Initial Billing Date 2"),
                 D("Initial Billing Date 3"), C("EMC Receiver 1", 6)},
                {}}
          .Row({{"Claim Number", "1"}, {"Primary Billing Method", "E"}, {"Secondary Billing Method", "P"},
                {"Initial Billing Date 1", "2010-06-05"}, {"EMC Receiver 1", "EDI01"}}));
  // Links entry 1, a charge, to entry 5, the payment in MWTRN.ADT.
  add(TAdtTable{"MWPAX.ADT", {I("Charge Reference"), I("Payment Reference")}, {}}.Row(
      {{"Charge Reference", "1"}, {"Payment Reference", "5"}}));
  // 250.00 is the diagnosis of case 1; 401.9 appears in no case.
  add(TAdtTable{"MWDIA.ADT", {C("Code", 8), C("Description", 40), C("Category", 20)}, {}}
          .Row({{"Code", "250.00"}, {"Description", "Diabetes"}, {"Category", "Endocrine"}})
          .Row({{"Code", "401.9"}, {"Description", "Hypertension"}, {"Category", "Circulatory"}}));
  const std::vector<TAdtColumn> appointment = {
      I("ID"), D("Date"), T("Start Time"), I("Length"), C("Provider", 6), C("Resource", 6), C("Name", 30),
      C("Chart Number", 12), C("Phone", 14), C("Note", 30), C("Reason Code", 6), I("Color"), L("Is Break"),
      C("User Code", 6), D("Date Created"), D("Date Modified")};
  // Three single appointments. The first fills nearly every column, with provider DR1, room R1 and
  // reason NP. The others name DR9, which has no MWPHY.ADT row, and the second also sets Color
  // 255.
  add(TAdtTable{"OHAPP.ADT", appointment, {}}
          .Row({{"ID", "1"}, {"Date", "2010-06-01"}, {"Start Time", "09:00"}, {"Length", "30"}, {"Provider", "DR1"},
                {"Resource", "R1"}, {"Name", "Smith, John"}, {"Chart Number", "AB-12"}, {"Phone", "(555)111-2222"},
                {"Note", "First visit"}, {"Reason Code", "NP"}, {"Is Break", "F"}, {"User Code", "U1"},
                {"Date Created", "2010-05-01"}, {"Date Modified", "2010-05-02"}})
          .Row({{"ID", "2"}, {"Date", "2010-06-02"}, {"Start Time", "10:00"}, {"Length", "15"}, {"Provider", "DR9"},
                {"Name", "Doe, Jane"}, {"Chart Number", "ab12"}, {"Is Break", "F"}, {"Color", "255"}})
          .Row({{"ID", "3"}, {"Date", "2010-06-03"}, {"Start Time", "11:00"}, {"Length", "15"}, {"Provider", "DR9"},
                {"Name", "Young, Xavier"}, {"Chart Number", "X.Y"}, {"Is Break", "F"}}));
  // Has the same columns as the single appointments, except that Start Date, End Date and Time
  // replace Date and Start Time, and Unit, Day and Skips are added.
  const std::vector<TAdtColumn> recurring = {
      I("ID"), D("Start Date"), D("End Date"), T("Time"), I("Length"), C("Unit", 8), C("Day", 14), I("Skips"),
      C("Provider", 6), C("Resource", 6), C("Name", 30), C("Chart Number", 12), C("Phone", 14), C("Note", 30),
      C("Reason Code", 6), I("Color"), L("Is Break"), C("User Code", 6), D("Date Created"), D("Date Modified")};
  // Three recurring series with Unit Weekly, Daily and Monthly. Series 2 has no Day and names a
  // resource instead of a provider.
  add(TAdtTable{"OHRPT.ADT", recurring, {}}
          .Row({{"ID", "1"}, {"Start Date", "2011-03-01"}, {"End Date", "2011-03-31"}, {"Time", "10:00"},
                {"Length", "15"}, {"Unit", "Weekly"}, {"Day", "MOWE"}, {"Skips", "2"}, {"Provider", "DR1"},
                {"Name", "Smith, John"}, {"Chart Number", "AB-12"}, {"Is Break", "F"}})
          .Row({{"ID", "2"}, {"Start Date", "2010-06-05"}, {"End Date", "9999-12-31"}, {"Time", "08:00"},
                {"Length", "30"}, {"Unit", "Daily"}, {"Skips", "1"}, {"Resource", "R1"}, {"Name", "Xu, Yan"},
                {"Chart Number", "XY"}, {"Is Break", "F"}})
          .Row({{"ID", "3"}, {"Start Date", "2011-01-03"}, {"End Date", "2011-12-31"}, {"Time", "14:00"},
                {"Length", "60"}, {"Unit", "Monthly"}, {"Day", "Y1MO"}, {"Skips", "1"}, {"Provider", "DR2"},
                {"Name", "Doe, Jane"}, {"Chart Number", "ab12"}, {"Is Break", "F"}}));
  // Recurring Number matches an ID of OHRPT.ADT. Series 1 gets one exception date inside its start
  // and end dates, and series 3 gets two.
  add(TAdtTable{"OHEXC.ADT", {I("Recurring Number"), D("Date")}, {}}
          .Row({{"Recurring Number", "1"}, {"Date", "2011-03-14"}})
          .Row({{"Recurring Number", "3"}, {"Date", "2011-02-07"}})
          .Row({{"Recurring Number", "3"}, {"Date", "2011-04-04"}}));
  // A single template: a one-hour break for DR1.
  add(TAdtTable{"OHTPL.ADT",
                {I("ID"), D("Date"), T("Time"), I("Length"), C("Provider", 6), C("Resource", 6),
                 C("Description", 30), C("Reason", 6), I("Color"), L("Is Break"), D("Date Created"),
                 D("Date Modified")},
                {}}
          .Row({{"ID", "1"}, {"Date", "2010-06-02"}, {"Time", "12:00"}, {"Length", "60"}, {"Provider", "DR1"},
                {"Description", "Lunch"}, {"Is Break", "T"}}));
  // A recurring template for resource R2, which has no row in OHRM.ADT, with reason CHK.
  add(TAdtTable{"OHRTP.ADT",
                {I("ID"), D("Start Date"), D("End Date"), T("Time"), I("Length"), C("Unit", 8), C("Day", 14),
                 I("Skips"), C("Provider", 6), C("Resource", 6), C("Description", 30), C("Reason", 6), I("Color"),
                 L("Is Break"), D("Date Created"), D("Date Modified")},
                {}}
          .Row({{"ID", "1"}, {"Start Date", "2010-06-04"}, {"End Date", "2010-12-31"}, {"Time", "08:00"},
                {"Length", "60"}, {"Unit", "Weekly"}, {"Day", "FR"}, {"Skips", "1"}, {"Resource", "R2"},
                {"Description", "Staff meeting"}, {"Reason", "CHK"}, {"Is Break", "F"}}));
  // An exception for template series 1, falling between its start and end dates.
  add(TAdtTable{"OHTEXC.ADT", {I("Recurring Number"), D("Date")}, {}}.Row(
      {{"Recurring Number", "1"}, {"Date", "2010-07-02"}}));
  // R1 is the only room.
  add(TAdtTable{"OHRM.ADT", {C("Code", 6), C("Description", 30), C("User Code", 6), D("Date Created")}, {}}.Row(
      {{"Code", "R1"}, {"Description", "Exam Room 1"}, {"User Code", "U2"}, {"Date Created", "2008-03-03"}}));
  // NP and CHK are the reasons that the appointments and templates use.
  add(TAdtTable{"OHRSN.ADT", {C("Code", 6), C("Description", 30), I("Default Appointment Color")}, {}}
          .Row({{"Code", "NP"}, {"Description", "New Patient"}, {"Default Appointment Color", "255"}})
          .Row({{"Code", "CHK"}, {"Description", "Checkup"}, {"Default Appointment Color", "65280"}}));
  // Three wait-list entries: one for provider DR1 with an extension and a reason, one for resource
  // R1, and one for provider DR9 with Color 0.
  add(TAdtTable{"OHWAI.ADT",
                {I("ID"), C("Chart Number", 12), C("Name", 30), C("Phone 1", 14), C("Phone Extension", 6),
                 C("Note", 30), C("Reason", 6), C("Provider", 6), C("Resource", 6), I("Color"), C("User Code", 6),
                 D("Date Created"), D("Date Modified")},
                {}}
          .Row({{"ID", "1"}, {"Chart Number", "X.Y"}, {"Name", "Young, Xavier"}, {"Phone 1", "(555)111-2222"},
                {"Phone Extension", "7"}, {"Reason", "NP"}, {"Provider", "DR1"}})
          .Row({{"ID", "2"}, {"Chart Number", "ab12"}, {"Name", "Doe, Jane"}, {"Resource", "R1"}})
          .Row({{"ID", "3"}, {"Chart Number", "XY"}, {"Name", "Xu, Yan"}, {"Provider", "DR9"}, {"Color", "0"}}));
  // Columns are a code, a description, and Link Code 1 to Link Code 8, each 8 bytes.
  std::vector<TAdtColumn> multilink = {C("Code", 8), C("Description", 30)};
  for (int n = 1; n <= 8; ++n) multilink.push_back(C("Link Code " + std::to_string(n), 8));
  // ML1 fills Link Code 1 and 3 and leaves 2 empty between them; ML2 has no link codes.
  add(TAdtTable{"MWMUL.ADT", multilink, {}}
          .Row({{"Code", "ML1"}, {"Description", "Flu visit"}, {"Link Code 1", "99213"}, {"Link Code 3", "90658"}})
          .Row({{"Code", "ML2"}, {"Description", "Empty"}}));
  return t;
}

// Writes each table with WriteAdtTable in key order. The map keys themselves are not used; each
// file takes the table's own File.
void WriteSamplePractice(const std::string& folder, const std::map<std::string, TAdtTable>& tables) {
  for (const auto& [name, table] : tables) WriteAdtTable(folder, table);
}

// Builds the import map in memory and hands ownership to the caller, who can save it with
// SaveMapToFile.
std::unique_ptr<orvex::TfmImportMap> SamplePracticeMap() {
  auto map = std::make_unique<orvex::TfmImportMap>();
  map->SetMapName("Sample Practice");
  map->SetMapVersion(3);
  map->SetSourceTableType(orvex::istADT);
  map->SetImportMapType(orvex::imtAppend);
  // Creates a table definition owned by the map, appends it to the map's list and returns a plain
  // pointer for adding fields. The pointer is taken before the move because def is empty
  // afterwards.
  auto table = [&](const std::string& source, const std::string& dest) {
    auto def = std::make_unique<orvex::TfmTableDef>(map.get());
    def->SetSourceTableName(source);
    def->SetDestTableName(dest);
    orvex::TfmTableDef* raw = def.get();
    map->GetTableDefList().Add(std::move(def));
    return raw;
  };
  // Code is marked as the primary key of both field-mapped tables.
  orvex::TfmTableDef* staff = table("MWPHY.ADT", "Staff.dat");
  staff->AddField("Code", "Code", 0, "")->SetPrimaryKey(true);
  staff->AddField("First Name", "First Name", 1, "");
  staff->AddField("Last Name", "Last Name", 2, "");
  orvex::TfmTableDef* diagnosis = table("MWDIA.ADT", "Diagnosis.dat");
  diagnosis->AddField("Code", "Code", 0, "")->SetPrimaryKey(true);
  diagnosis->AddField("Description", "Description", 1, "");
  // A rule runs a destination function when its destination name begins with "-".
  orvex::TfmFieldDef* category = diagnosis->AddField("Category", "-Function", 2, "");
  // Besides the "-" destination, the rule carries the function flag and the function name
  // SAVECATEGORY.
  category->SetIsDestAFunction(true);
  category->SetDestFunction("SAVECATEGORY");
  // These last four definitions add no field rules.
  table("-MSPATIENT", "Patient.dat");
  table("-MSENCOUNTER", "Encounter.dat");
  table("-MSAPPOINTMENT", "Appointment.dat");
  table("-MSMULTILINK", "ProcedureMacro.dat");
  return map;
}

}  // namespace testsupport
