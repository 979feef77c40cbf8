// The patient converter: MWPAT.ADT with each patient's last case into Patient.dat and its phones,
// and the repair of chart numbers into patient codes that the later converters share.
#include <cstdio>

#include "app/run/codetables.h"
#include "app/run/importrun.h"
#include "app/run/importrun_internal.h"
#include "engine/foundation/charcase.h"

namespace orvex {

using trelsa::AnsiUpperCase;

// Builds the next code to try from the base set by RepairPatientCode and a two-digit counter. Base
// SMITHJ yields SMITHJ00, then SMITHJ01; from 100 on, the counter has three digits.
std::string TImportRun::NextCodeCandidate() {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", FCandidateCounter);
  ++FCandidateCounter;
  return FCandidateBase + digits;
}

// Turns a chart number into a patient code of upper-case letters and digits, giving the same code
// for the same chart number across the converters. A chart number already in that form is returned
// as is and not recorded. Any other is looked up in FRepairedPatientCodes or given a new code,
// which is then recorded.
std::string TImportRun::RepairPatientCode(const std::string& chartNumber) {
  std::string cleaned = AlphaNumericOnly(AnsiUpperCase(chartNumber));
  // The candidate base is the first eight cleaned characters. It is reset on every call, even when
  // no candidate is drawn.
  FCandidateBase = cleaned.substr(0, 8);
  FCandidateCounter = 0;
  // AB12 is kept as it is, while ab-12 cleans to AB12 and goes on to the lookup.
  if (cleaned == chartNumber) return chartNumber;
  for (const auto& [name, value] : FRepairedPatientCodes)
    if (name == chartNumber) return value;
  auto assigned = [this](const std::string& code) {
    for (const auto& line : FRepairedPatientCodes)
      if (line.second == code) return true;
    return false;
  };
  // Every converter asks the same chart numbers, whether or not the patient converter ran first.
  if (!tblPatientLookupImport.GetActive() && SourceExists("MWPAT.ADT"))
    OpenSource(tblPatientLookupImport, "MWPAT.ADT", "Primary");
  // If MWPAT.ADT is absent, the lookup stays closed and only earlier repaired codes are avoided.
  auto isChart = [this](const std::string& code) {
    return tblPatientLookupImport.GetActive() && tblPatientLookupImport.FindKey({ads::TAdsValue(code)});
  };
  // Two chart numbers that clean alike must not share a code: draw until one is free of both.
  while (assigned(cleaned) || isChart(cleaned)) cleaned = NextCodeCandidate();
  FRepairedPatientCodes.emplace_back(chartNumber, cleaned);
  return cleaned;
}

// Returns the billing code's description, or an empty string when the code is not in MWBCO.ADT.
std::string TImportRun::BillingCodeDescription(const std::string& code) {
  if (tblADTSource3.FindKey({ads::TAdsValue(code)})) return Text(tblADTSource3, "Description");
  return {};
}

// Adds one phone row for the patient unless the number is empty or the same fixed number is
// already on file for this patient. Different patients sharing a number each get their own row.
void TImportRun::AddPatientPhone(const std::string& phone, const std::string& description,
                                 const std::string& patientCode, const std::string& type) {
  if (phone.empty()) return;
  const std::string fixed = FixPhone(phone);
  IDestTable& phones = *tblDest2;
  // PatientPhone.dat is opened By Phone, so a found key leaves the cursor on the first row of that
  // number with its other rows following. The scan stops at the first row of another number or at
  // the end.
  if (phones.FindKey({fixed})) {
    while (!phones.GetEof()) {
      if (phones.GetFieldText("Patient Code") == patientCode) return;
      phones.Next();
      if (phones.GetEof() || phones.GetFieldText("Phone") != fixed) break;
    }
  }
  phones.Append();
  phones.SetFieldText("Patient Code", patientCode);
  phones.SetFieldText("Phone", fixed);
  phones.SetFieldText("Description", description);
  phones.SetFieldText("Type", type);
  const rtl::TDateTime now = Now();
  phones.SetFieldDateTime("Date Created", now);
  phones.SetFieldDateTime("Date Modified", now);
  phones.Post();
}

// Writes the source date into the record being built in tblDest1. A null source leaves the
// destination field as it was.
void TImportRun::CopySourceDate(const std::string& destField, const std::string& sourceField,
                                ads::TAdsDataSet& source) {
  ads::TAdsField& field = source.FieldByName(sourceField);
  if (!field.IsNull()) tblDest1->SetFieldDateTime(destField, field.AsDateTime());
}

void TImportRun::ImportPatients() {
  FView.SetFileCaption("File Progress: Patient");
  FView.ProcessMessages();
  Log("* Importing: Patient Data");
  // The table is closed and renamed first, so Exists tests MWPAT.ADT itself before anything is
  // opened.
  tblADTSource1.Close();
  tblADTSource1.SetIndexName("");
  tblADTSource1.SetTableName("MWPAT.ADT");
  if (!tblADTSource1.Exists()) {
    Log("Warning: Table \"MWPAT.ADT\" is missing.");
    return;
  }
  // Patients are read with no index. tblPatientLookupImport and tblADTSource4 are separate keyed
  // cursors on the same file, used for code repair and for insured lookups.
  OpenSource(tblADTSource1, "MWPAT.ADT", "");
  OpenSource(tblPatientLookupImport, "MWPAT.ADT", "Primary");
  OpenSource(tblADTSource4, "MWPAT.ADT", "Primary");
  OpenSource(tblADTCase, "MWCAS.ADT", "Primary");
  OpenSource(tblADTSource3, "MWBCO.ADT", "Primary");
  OpenSource(tblADTSource6, "MWINS.ADT", "Primary");
  tblDest1 = OpenDest("Patient.dat", "By Code");
  tblDest2 = OpenDest("PatientPhone.dat", "By Phone");
  FView.SetFileParts(static_cast<int>(tblADTSource1.GetRecordCount()));
  FView.SetFilePosition(0);

  for (tblADTSource1.First(); !tblADTSource1.GetEof(); tblADTSource1.Next()) {
    FView.StepFile();
    FView.ProcessMessages();
    const ads::TAdsValue chart = tblADTSource1.FieldByName("Chart Number").Value();
    // Limits the cases to this chart and moves to the last one in Primary order. A chart without
    // cases leaves an empty range, which CopyPatientRecord treats as no case.
    tblADTCase.SetRange({chart}, {chart});
    tblADTCase.Last();
    std::string code;
    try {
      tblDest1->Append();
      CopyPatientRecord(false);
      // Taken before Post so a key-violation message can name the code. If the copy throws first,
      // the message shows an empty code.
      code = tblDest1->GetFieldText("Code");
      tblDest1->Post();
    } catch (const std::exception& e) {
      tblDest1->Cancel();
      if (IsKeyViolation(e))
        Log("Primary Key \"" + code + "\" already exists in " + tblDest1->GetTableName() + " (Code field)");
      else
        Log("Error in record: " + tblDest1->GetTableName() + " Source Field:  Dest Field:  - " + e.what());
    }
  }
  // tblPatientLookupImport is not closed here, so the later converters' code repairs reuse it.
  for (ads::TAdsTable* t : {&tblADTSource4, &tblADTCase, &tblADTSource3, &tblADTSource6}) t->Close();
  tblADTSource1.Close();
  tblDest1.reset();
  tblDest2.reset();
  Log("--- Done: Patient Data");
}

// Fills the appended tblDest1 record from the current patient and case rows. The result is either
// a Patient.dat record or, with encounterHeader set, the patient part of an Encounter.dat header.
// The mode changes some field names and adds patient-only fields and phone rows; the policy
// insurance types are written only for headers.
void TImportRun::CopyPatientRecord(bool encounterHeader) {
  ads::TAdsTable& patient = tblADTSource1;
  ads::TAdsTable& kase = tblADTCase;
  IDestTable& dest = *tblDest1;
  const bool patientMode = !encounterHeader;
  const bool hasCase = !kase.IsEmpty();
  bool insuredFound = false;
  // The insured is found through tblADTSource4, a second cursor on MWPAT.ADT, so tblADTSource1
  // stays on the patient being copied.
  if (hasCase) insuredFound = tblADTSource4.FindKey({kase.FieldByName("Insured #1").Value()});
  const std::string code = RepairPatientCode(Text(patient, "Chart Number"));
  auto copy = [&](const std::string& destField, ads::TAdsDataSet& source, const std::string& sourceField) {
    dest.SetFieldText(destField, Text(source, sourceField));
  };

  dest.SetFieldText(patientMode ? "Code" : "Patient Code", code);
  copy("Last Name", patient, "Last Name");
  copy("First Name", patient, "First Name");
  copy("Middle Name", patient, "Middle Initial");
  for (const char* f : {"Street 1", "Street 2", "City", "State"}) copy(f, patient, f);
  const std::string country = Text(patient, "Country");
  dest.SetFieldText("Country", country == "USA" ? "US" : country);
  copy("Postal Code", patient, "Zip Code");
  copy("Sex", patient, "Sex");
  if (Has(patient, "Suffix")) copy("Name Suffix", patient, "Suffix");
  if (patientMode) {
    if (Has(patient, "EMail")) copy("Email", patient, "EMail");
    copy("Patient Since", patient, "Date Created");
    const std::string guarantor = Text(kase, "Guarantor");
    // A guarantor's chart number gets the same repair as the patient's own, so the household link
    // matches the codes written to Patient.dat.
    dest.SetFieldText("Head of Household", guarantor.empty() ? code : RepairPatientCode(guarantor));
    dest.SetFieldText("Category", BillingCodeDescription(Text(patient, "Billing Code")));
    dest.SetFieldBoolean("Is Patient", Text(patient, "Patient Type") == "Patient");
    copy("Classification", patient, "Patient Indicator");
    copy("New Patient Source", kase, "Referral Source");
    dest.SetFieldText("Status", "Active");
    copy("Provider", patient, "Assigned Provider");
  }
  copy("Social Security Number", patient, "Social Security Number");
  CopySourceDate("Birth Date", "Date of Birth", patient);
  dest.SetFieldText("Marital Status", MaritalStatusText(Text(kase, "Marital Status")));
  dest.SetFieldText("Student Status", StudentStatusText(Text(kase, "Student Status")));

  const bool signature = Flag(patient, "Signature on File");
  const bool insuredSignature = insuredFound && Flag(tblADTSource4, "Signature on File");
  dest.SetFieldText("Release of Information", signature ? "Y" : "I");
  // Patient and insured signatures together give B, the patient's alone gives S, the insured's
  // alone gives M, and neither gives N.
  const char* patientSignature = signature ? (insuredSignature ? "B" : "S") : (insuredSignature ? "M" : "N");
  dest.SetFieldText("Patient Signature", patientSignature);
  dest.SetFieldText("Benefits Assigned to Provider", insuredSignature ? "Y" : "N");
  if (signature) CopySourceDate("Signature Date", "SOF Date", patient);

  copy("Other Patient ID", patient, "Patient ID #2");
  dest.SetFieldBoolean("Tax Exempt", false);
  copy("Employer Code", patient, "Employer");
  const std::string employment = Text(patient, "Employment Status");
  dest.SetFieldText("Employment Status", employment.empty() ? "Unknown" : employment);
  CopySourceDate("Retirement Date", "Employee Retirement Date", patient);
  // Only the first phone goes into the record itself. In patient mode every phone, Phone 1
  // included, also becomes a PatientPhone.dat row.
  dest.SetFieldText(encounterHeader ? "Phone" : "Primary Phone", FixPhone(Text(patient, "Phone 1")));
  if (patientMode) {
    AddPatientPhone(Text(patient, "Phone 1"), "Phone 1", code, "Home");
    AddPatientPhone(Text(patient, "Phone 2"), "Phone 2", code, "Other");
    AddPatientPhone(Text(patient, "Work Phone"), "Ext: " + Text(patient, "Work Extension"), code, "Work");
    // Phones 3 to 5 are read only when the patient table has a Phone 3 column.
    if (Has(patient, "Phone 3")) {
      for (const char* p : {"Phone 3", "Phone 4", "Phone 5"}) AddPatientPhone(Text(patient, p), p, code, "Other");
    }
  }

  for (int n = 1; n <= 3; ++n) {
    const std::string d = std::to_string(n);
    const std::string policy = "Policy " + d + " ";
    const std::string carrier = Text(kase, "Insurance Carrier #" + d);
    dest.SetFieldText(policy + "Insurance", carrier);
    // The plan name, and for headers the insurance type, are filled only when the carrier is found
    // in MWINS.ADT.
    if (tblADTSource6.FindKey({ads::TAdsValue(carrier)})) {
      copy(policy + "Plan Name", tblADTSource6, "Plan Name");
      if (encounterHeader)
        dest.SetFieldText(policy + "Insurance Type", InsuranceTypeCode(Text(tblADTSource6, "Type")));
    }
    copy(policy + (encounterHeader ? "Primary ID" : "Subscriber ID"), kase, "Policy Number #" + d);
    copy(policy + "Group Number", kase, "Group Number #" + d);
    copy(policy + "Insured", kase, "Insured #" + d);
    // Uses the stored relationship code when that column exists; otherwise RelationshipCode
    // translates the relationship text.
    if (Has(kase, "Insured Relationship Code #" + d))
      copy(policy + "Relationship", kase, "Insured Relationship Code #" + d);
    else
      dest.SetFieldText(policy + "Relationship", RelationshipCode(Text(kase, "Insured Relationship #" + d)));
    CopySourceDate(policy + "Issue Date", "Policy #" + d + " Start Date", kase);
    CopySourceDate(policy + "Expiration Date", "Policy #" + d + " End Date", kase);
    if (n == 1) {
      dest.SetFieldBoolean("Policy 1 Collect Coinsurance", true);
      // AsCurrency returns a scaled integer, so dividing by rtl::CurrencyScale gives the plain
      // copay amount.
      dest.SetFieldValue("Policy 1 Copay Amount",
                         static_cast<double>(kase.FieldByName("Copayment Amount").AsCurrency()) /
                             static_cast<double>(rtl::CurrencyScale));
      dest.SetFieldBoolean("Policy 1 Capitated", Flag(kase, "Policy is Capitated"));
      // Without a Special Program Code column, an EPSDT case gets 01 and any other case leaves the
      // field unset.
      if (Has(kase, "Special Program Code"))
        copy("Special Program Code", kase, "Special Program Code");
      else if (Flag(kase, "EPSDT"))
        dest.SetFieldText("Special Program Code", "01");
    } else if (n == 2) {
      dest.SetFieldBoolean("Policy 2 Crossover Claim", Flag(kase, "Policy #2 Crossover Claim"));
    }
  }

  for (int n = 1; n <= 4; ++n) copy("Diagnosis " + std::to_string(n), kase, "Diagnosis " + std::to_string(n));
  if (Has(kase, "Diagnosis_Code5"))
    for (int n = 5; n <= 8; ++n) copy("Diagnosis " + std::to_string(n), kase, "Diagnosis_Code" + std::to_string(n));
  if (Has(kase, "Diagnosis_Code9"))
    for (int n = 9; n <= 12; ++n) copy("Diagnosis " + std::to_string(n), kase, "Diagnosis_Code" + std::to_string(n));
  for (int n = 1; n <= 4; ++n) copy("Custom " + std::to_string(n), kase, "Extra " + std::to_string(n));
  if (Has(kase, "User Code")) copy("User Code", kase, "User Code");
  CopySourceDate("Date Created", "Date Created", kase);
  dest.SetFieldDateTime("Date Modified", Now());
  // The last write wins: an Inactive flag replaces Active, and In Collections replaces either, so
  // an inactive patient in collections ends as Collection.
  if (Has(patient, "Inactive")) dest.SetFieldText("Status", Flag(patient, "Inactive") ? "Inactive" : "Active");
  if (Has(patient, "In Collections") && Flag(patient, "In Collections")) dest.SetFieldText("Status", "Collection");
}

}  // namespace orvex
