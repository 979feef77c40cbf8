// Layouts of the destination tables. Field types and sizes are ours; names and indexes are those
// the import uses.
#include "tests/support/import/orvex_tables.h"

#include <stdexcept>

namespace testsupport {

namespace {

// The helpers make optional fields. A string field is 30 characters long unless a length is given.
TDestField S(const std::string& name, uint16_t length = 30) { return {name, 'S', length, false}; }
TDestField B(const std::string& name) { return {name, 'B', 0, false}; }
TDestField D(const std::string& name) { return {name, 'D', 0, false}; }
TDestField T(const std::string& name) { return {name, 'T', 0, false}; }
TDestField I(const std::string& name) { return {name, 'I', 0, false}; }
TDestField F(const std::string& name) { return {name, 'F', 0, false}; }
TDestField A(const std::string& name) { return {name, 'A', 0, false}; }

// "By Code" and "By Number" are unique and case-sensitive. "By Description" allows duplicates.
TDestIndex ByCode() { return {"By Code", {"Code"}, true, false}; }
TDestIndex ByNumber() { return {"By Number", {"Number"}, true, false}; }
TDestIndex ByDescription() { return {"By Description", {"Description"}, false, false}; }

// Appends in order, so a field's position in the list becomes its field number.
void Add(std::vector<TDestField>& to, const std::vector<TDestField>& more) { to.insert(to.end(), more.begin(), more.end()); }

// The patient part shared by Patient.dat and Encounter.dat; the code field and the phone differ.
std::vector<TDestField> PatientPart(bool header) {
  // With header set, the part used by Encounter.dat starts with "Patient Code", names its phone
  // "Phone", and uses "Primary ID" for each policy. Otherwise the part used by Patient.dat has
  // "Code", "Primary Phone" and "Subscriber ID".
  std::vector<TDestField> f = {header ? S("Patient Code", 20) : S("Code", 20),
                               S("Last Name"), S("First Name"), S("Middle Name"), S("Street 1"), S("Street 2"),
                               S("City"), S("State", 4), S("Country", 10), S("Postal Code", 12), S("Sex", 10),
                               S("Name Suffix", 10), S("Social Security Number", 12), D("Birth Date"),
                               S("Marital Status", 20), S("Student Status", 20), S("Release of Information", 2),
                               S("Patient Signature", 2), S("Benefits Assigned to Provider", 2), D("Signature Date"),
                               S("Other Patient ID", 20), B("Tax Exempt"), S("Employer Code", 20),
                               S("Employment Status", 20), D("Retirement Date"),
                               header ? S("Phone", 24) : S("Primary Phone", 24)};
  // Only the patient table itself gets the email, household, classification and provider fields.
  if (!header)
    Add(f, {S("Email", 60), D("Patient Since"), S("Head of Household", 20), S("Category"), B("Is Patient"),
            S("Classification", 20), S("New Patient Source"), S("Provider", 10)});
  // Each of the three policies gets the same group of fields, named with a prefix such as "Policy
  // 2 Plan Name".
  for (int n = 1; n <= 3; ++n) {
    const std::string p = "Policy " + std::to_string(n) + " ";
    Add(f, {S(p + "Insurance", 10), S(p + "Plan Name"), S(p + (header ? "Primary ID" : "Subscriber ID"), 20),
            S(p + "Group Number", 20), S(p + "Insured", 20), S(p + "Relationship", 10), D(p + "Issue Date"),
            D(p + "Expiration Date")});
    // Only the encounter form adds an insurance type for each policy.
    if (header) Add(f, {S(p + "Insurance Type", 4)});
  }
  // Coinsurance, copay and capitation exist only for policy 1, and the crossover flag only for
  // policy 2.
  Add(f, {B("Policy 1 Collect Coinsurance"), F("Policy 1 Copay Amount"), B("Policy 1 Capitated"),
          S("Special Program Code", 4), B("Policy 2 Crossover Claim")});
  // These twelve "Diagnosis n" fields differ in name from the encounter's own eight "Diagnosis
  // Code n" fields, so the names in one table stay distinct.
  for (int n = 1; n <= 12; ++n) Add(f, {S("Diagnosis " + std::to_string(n), 10)});
  for (int n = 1; n <= 4; ++n) Add(f, {S("Custom " + std::to_string(n))});
  // The part ends with user code, creation and change stamps, and status, so tables built from it
  // need no Stamps().
  Add(f, {S("User Code", 10), T("Date Created"), T("Date Modified"), S("Status", 12)});
  return f;
}

std::vector<TDestField> EncounterFields() {
  // The auto-increment "Number" comes first, so it is field 1. The "By Number" index resolves to
  // it.
  std::vector<TDestField> f = {A("Number")};
  Add(f, PatientPart(true));
  Add(f, {B("Provider Signature on File"), B("Hold"), S("Source Document", 10), S("Resubmission Code", 20),
          S("Original Reference Number", 20), B("Outside Lab"), F("Lab Charges"), S("Prior Authorization Code", 4),
          S("Prior Authorization No", 20), S("Medicare is Secondary", 4), S("Guarantor", 20)});
  // Billing method and first-billed date are kept separately for each of the three policies.
  for (int n = 1; n <= 3; ++n)
    Add(f, {S("Policy " + std::to_string(n) + " Billing Method", 12), D("Policy " + std::to_string(n) + " First Billed")});
  Add(f, {D("Guarantor First Billed"), S("Current Responsibility", 12), S("Current Insurance Code", 10),
          D("Current Policy First Billed"), S("Current Billing Method", 12), S("Current Insured", 20),
          S("Current Relationship", 10), B("Selected for Billing"), S("EDI Partner", 10), S("Billing Provider", 10),
          S("Rendering Provider", 10), S("Supervising Provider", 10), S("Referring Provider", 12),
          S("Primary Care Provider", 10), B("Include CLIA Number"), S("Service Facility", 10),
          S("Place of Service", 4), D("Date of Service"), D("Initial Treatment Date"), D("Referral Date"),
          D("Date Last Seen"), D("Date of Illness"), D("Date of Accident"), D("Date of LMP"),
          D("Date of Manifestation"), D("Date Similar Illness"), S("Related Cause 1", 4), S("Related Cause 2", 4),
          S("Accident State", 4), B("Patient is Pregnant"), D("Estimated Date of Birth"), D("Date of Last Xray"),
          D("Date Disability Begin"), D("Date Disability End"), D("Date Last Worked"), D("Date Return to Work"),
          D("Date of Admission"), D("Date of Discharge"), D("Date Assumed Care"), D("Date Relinquished Care"),
          S("Claim Note Reference Code", 4), S("Claim Note", 80), D("Treatment Start Date"),
          D("Treatment End Date"), I("Treatment Number"), I("Treatment Count"), S("Basis for Measurement", 4),
          S("Treatment Period Count", 4), S("Monthly Treatment Count", 4), S("Nature of Condition Code", 4),
          B("Complication Indicator"), S("Treatment Description 1", 60), S("Treatment Description 2", 60)});
  // Eight diagnosis codes belong to the encounter itself, in addition to the twelve from the
  // patient part.
  for (int n = 1; n <= 8; ++n) Add(f, {S("Diagnosis Code " + std::to_string(n), 10)});
  Add(f, {B("Homebound"), S("Template", 20)});
  return f;
}

// Creation and change time stamps end most of the layouts.
std::vector<TDestField> Stamps() { return {T("Date Created"), T("Date Modified")}; }

// Takes the first list by value and returns the extended copy, so the caller's literal is left
// unchanged.
std::vector<TDestField> With(std::vector<TDestField> f, const std::vector<TDestField>& more) {
  Add(f, more);
  return f;
}

// Tables are created in the order of this list.
std::vector<TDestTableLayout> MakeLayouts() {
  std::vector<TDestTableLayout> t;
  t.push_back({"Patient.dat", PatientPart(false), {ByCode()}});
  // The three phone tables share one shape, apart from the code field naming the owner. Their "By
  // Phone" index allows duplicates.
  t.push_back({"PatientPhone.dat",
               With({S("Patient Code", 20), S("Phone", 24), S("Description"), S("Type", 10)}, Stamps()),
               {{"By Phone", {"Phone"}, false, false}}});
  t.push_back({"PatientCategory.dat", With({S("Description")}, Stamps()), {ByDescription()}});
  t.push_back({"Contact.dat",
               With({S("Code", 20), S("Last Name"), S("First Name"), S("Middle Name"), S("Type", 20), S("Category"),
                     D("Birth Date"), S("Phone", 24)},
                    Stamps()),
               {ByCode()}});
  t.push_back({"ContactPhone.dat",
               With({S("Contact Code", 20), S("Phone", 24), S("Description"), S("Type", 10)}, Stamps()),
               {{"By Phone", {"Phone"}, false, false}}});
  t.push_back({"ContactCategory.dat", With({S("Description")}, Stamps()), {ByDescription()}});
  t.push_back({"Diagnosis.dat", With({S("Code", 20), S("Description", 60), S("Category")}, Stamps()), {ByCode()}});
  t.push_back({"DiagnosisCategory.dat", With({S("Description")}, Stamps()), {ByDescription()}});
  t.push_back({"Insurance.dat", With({S("Code", 20), S("Name", 60), S("Category"), S("Type", 20)}, Stamps()),
               {ByCode()}});
  t.push_back({"InsurancePhone.dat",
               With({S("Insurance Code", 20), S("Phone", 24), S("Description"), S("Type", 10)}, Stamps()),
               {{"By Phone", {"Phone"}, false, false}}});
  t.push_back({"InsuranceCategory.dat", With({S("Description")}, Stamps()), {ByDescription()}});
  // EDIPartner.dat and Staff.dat have no time stamps.
  t.push_back({"EDIPartner.dat", {S("Code", 20), S("Payer IDs", 250)}, {ByCode()}});
  t.push_back({"Procedure.dat", With({S("Code", 20), S("Description", 60), S("Category")}, Stamps()), {ByCode()}});
  t.push_back({"ProcedureCategory.dat", With({S("Description")}, Stamps()), {ByDescription()}});
  t.push_back({"Staff.dat", {S("Code", 10), S("First Name"), S("Last Name")}, {ByCode()}});
  t.push_back({"Encounter.dat", EncounterFields(), {ByNumber()}});
  // Each item line refers to its encounter through "Encounter Number" and is ordered by "Line
  // Order". Its own key is the auto-increment "Number".
  std::vector<TDestField> item = {A("Number"), I("Encounter Number"), I("Line Order"), S("Procedure Code", 10),
                                  S("Billing Code", 10)};
  for (int n = 1; n <= 4; ++n) Add(item, {S("Modifier " + std::to_string(n), 4)});
  Add(item, {F("Copay Due"), B("Copay Waiver"), S("Basis for Measurement", 4), F("Minutes"), F("Quantity"),
             F("Sales Tax Rate"), F("Sales Tax"), S("Diagnosis Code Pointer", 4), D("Date From"), D("Date To"),
             F("Charge Amount"), B("Emergency Indicator"), B("EPSDT"), B("No Bill Policy 1"), B("No Bill Policy 2"),
             B("No Bill Policy 3"), B("No Bill Guarantor"), S("Office Note", 60), S("User Code", 10)});
  Add(item, Stamps());
  t.push_back({"EncounterItems.dat", item, {ByNumber()}});
  t.push_back({"Appointment.dat",
               With({A("Number"), S("Name", 60), S("Patient Code", 20), S("Phone", 24), S("Note", 120),
                     T("Start Date"), T("End Date"), S("Key", 40), I("Resource"), S("Recurrency", 250),
                     T("Max Time"), T("Min Time"), B("Private"), S("Status", 12), S("Send Reminder", 20),
                     B("Reminder Sent"), S("Reason for Visit", 60), I("Background Color"), I("Text Color"),
                     B("Background"), B("Allow Overlap"), S("User Code", 10)},
                    Stamps()),
               {ByNumber()}});
  // The only layout with three secondary indexes: by number, by description, and a non-unique one
  // on Provider.
  t.push_back({"AppointmentResource.dat",
               With({A("Number"), S("Description", 60), S("Short Description", 20), S("Type", 10),
                     S("Provider", 10), I("Background Color"), I("Text Color"), S("User Code", 10)},
                    Stamps()),
               {ByNumber(), ByDescription(), {"By Provider", {"Provider"}, false, false}}});
  t.push_back({"AppWaitList.dat",
               With({A("Number"), S("Patient Code", 20), S("Name", 60), S("Phone", 40), S("Key", 40),
                     S("Note", 120), S("Reason for Visit", 60), I("Resource"), I("Rank"), I("Background Color"),
                     I("Text Color"), S("User Code", 10)},
                    Stamps()),
               {ByNumber()}});
  t.push_back({"ProcedureMacro.dat", With({A("Number"), S("Name", 80), S("Codes", 250)}, Stamps()), {ByNumber()}});
  return t;
}

}  // namespace

// The layouts are built once, on the first call. Initialization of a static local is thread-safe
// by the language rules.
const std::vector<TDestTableLayout>& OrvexTableLayouts() {
  static const std::vector<TDestTableLayout> layouts = MakeLayouts();
  return layouts;
}

// The name must match exactly, in the same letter case. An unknown name throws logic_error.
const TDestTableLayout& OrvexTableLayout(const std::string& tableName) {
  for (const TDestTableLayout& layout : OrvexTableLayouts())
    if (layout.Name == tableName) return layout;
  throw std::logic_error("no layout of " + tableName);
}

// The first table that fails stops the loop, and the tables created before it remain in the
// folder.
void CreateOrvexTables(TCursorDestDatabase& database) {
  for (const TDestTableLayout& layout : OrvexTableLayouts())
    database.CreateTable(layout.Name, layout.Fields, layout.Indexes);
}

}  // namespace testsupport
