// The encounter converter: the charges of MWTRN.ADT grouped into Encounter.dat headers with their
// EncounterItems.dat lines.
#include <array>

#include "app/run/codetables.h"
#include "app/run/importrun.h"
#include "app/run/importrun_internal.h"
#include "engine/foundation/charcase.h"

namespace orvex {

using trelsa::AnsiUpperCase;

namespace {

// Reports whether the named field of the dataset's current row is null; it is used both on the
// charge query and on the positioned case row.
bool IsNull(ads::TAdsDataSet& table, const std::string& field) { return table.FieldByName(field).IsNull(); }

// The seven responsibility columns, in the same order as the tail of the ORDER BY below. The loop
// keeps one remembered value per entry, so a change in any of them opens a new header.
constexpr std::array<const char*, 7> kResponsibilityFlags = {
    "Insurance 1 Responsible", "Insurance 2 Responsible", "Insurance 3 Responsible", "Guarantor Responsible",
    "Billed to Insured 1",     "Billed to Insured 2",     "Billed to Insured 3"};

}  // namespace

// Copies one field of the header being built into another field of the same record, as text, and
// only when the source is not null. It reads tblDest1, so the source field must already be
// written, as the Policy n First Billed dates are before the current-responsibility block uses
// them.
void TImportRun::CopyDestDate(const std::string& destField, const std::string& sourceField) {
  if (!tblDest1->IsFieldNull(sourceField)) tblDest1->SetFieldValue(destField, tblDest1->GetFieldText(sourceField));
}

void TImportRun::ImportEncounters(bool noZero) {
  // Zero balances are never told apart here, so NOZERO passes nothing over.
  (void)noZero;
  FView.SetFileCaption("File Progress: Encounter");
  FView.ProcessMessages();
  Log("* Importing: Encounter Data");
  Log("  Preparing transaction query...");
  // The shared source query. CopyEncounterHeader reads the current charge from the same object, so
  // its cursor must stay on the row being converted while the header is written.
  ads::TAdsQuery& query = *qryADTSource;
  // A folder without the charges (or a refused folder) has nothing to group: the query would
  // only fail with the reader's words.
  if (!SourceExists("MWTRN.ADT")) {
    query.Close();
    Log("Warning: Table \"MWTRN.ADT\" is missing.");
    return;
  }
  query.Close();
  ads::TAdsSQL& sql = query.GetSQL();
  sql.Add("SELECT * FROM \"MWTRN.ADT\"");
  sql.Add("WHERE \"Transaction Type\" <= 'H'");
  // The sort keys are exactly the values the loop compares with the previous row, so all charges
  // of one header arrive together. A key added to the loop but not here would split one encounter
  // into several headers.
  sql.Add("ORDER BY \"Chart Number\", \"Case Number\", \"Date From\", \"Attending Provider\", \"Place of Service\",");
  sql.Add("\"Insurance 1 Responsible\", \"Insurance 2 Responsible\", \"Insurance 3 Responsible\",");
  sql.Add("\"Guarantor Responsible\", \"Billed to Insured 1\", \"Billed to Insured 2\", \"Billed to Insured 3\"");
  query.SetRequestLive(true);
  try {
    query.Open();
  } catch (const std::exception& e) {
    LogOpenFailure("MWTRN.ADT", e);
    throw;
  }
  FView.SetFileParts(static_cast<int>(query.GetRecordCount()));
  FView.SetFilePosition(0);
  Log("  Transaction query complete");
  // Without patients no header can be filled, so the query that is already open is closed before
  // leaving.
  if (!SourceExists("MWPAT.ADT")) {
    query.Close();
    Log("Warning: Table \"MWPAT.ADT\" is missing.");
    return;
  }
  // MWPAT.ADT is opened twice: tblADTSource1 holds the charge's patient, while CopyPatientRecord
  // moves tblADTSource4 to the insured without disturbing it.
  OpenSource(tblADTSource1, "MWPAT.ADT", "Primary");
  OpenSource(tblADTCase, "MWCAS.ADT", "Primary");
  OpenSource(tblADTSource3, "MWBCO.ADT", "Primary");
  OpenSource(tblADTSource4, "MWPAT.ADT", "Primary");
  OpenSource(tblADTSource5, "MWPHY.ADT", "Primary");
  OpenSource(tblADTSource6, "MWINS.ADT", "Primary");
  OpenSource(tblADTClaim, "MWCLA.ADT", "Primary");
  // Payment applications are indexed by the charge they apply to, so a range on the charge's entry
  // number yields just that charge's applications.
  OpenSource(tblPAX, "MWPAX.ADT", "IDXCHARGEREFERENCE");
  OpenSource(tblTrans, "MWTRN.ADT", "IDXEntryNumber");
  tblDest1 = OpenDest("Encounter.dat", "By Number");
  tblDest2 = OpenDest("EncounterItems.dat", "By Number");

  // Keys of the group in progress. Each row is compared with them, and they take the row's values
  // wherever they differ.
  std::string chart;
  // -1 is no real case number, so the first charge of each found chart triggers a case lookup.
  int64_t caseNumber = -1;
  double dateFrom = 0;
  std::string provider, place;
  std::array<bool, 7> flags{};
  // Header number of the group in progress. It stays -1 until a header posts and keeps the last
  // posted number after a header fails, which is why groupFailed is needed.
  int32_t encounterNumber = -1;
  // Line Order within the current header. It restarts at zero for each header, so that header's
  // items are numbered 1, 2, 3 and so on.
  int lineCounter = 0;
  bool chartMissing = false, caseMissing = false;
  // The group whose header failed: its items would join another patient's header.
  bool groupFailed = false;

  for (query.First(); !query.GetEof(); query.Next()) {
    FView.StepFile();
    FView.ProcessMessages();
    bool skip = false;
    bool newHeader = false;
    const std::string recordChart = Text(query, "Chart Number");
    if (recordChart != chart) {
      chart = recordChart;
      caseNumber = -1;  // the same case number of another chart is another case
      // The lookup also leaves tblADTSource1 on the patient that CopyPatientRecord copies into the
      // header.
      chartMissing = !tblADTSource1.FindKey({ads::TAdsValue(chart)});
    }
    // Every charge of a missing patient is skipped, not only the first.
    if (chartMissing) skip = true;
    if (!skip) {
      const int64_t recordCase = query.FieldByName("Case Number").AsInteger();
      if (recordCase != caseNumber) {
        caseNumber = recordCase;
        // A found case leaves tblADTCase positioned for the header and for the items' Emergency
        // and EPSDT flags. A missing case keeps every further charge of that case skipped until
        // the case number changes.
        caseMissing = !tblADTCase.FindKey({ads::TAdsValue(chart), ads::TAdsValue(caseNumber)});
        if (!caseMissing) newHeader = true;
      }
      if (caseMissing) skip = true;
    }
    if (skip) continue;

    // Date, provider, place and flags are not reset on a chart or case change. The case change
    // already forces a header, and the remembered values only decide later splits within the case.
    const double recordDate = query.FieldByName("Date From").AsDateTime();
    if (recordDate != dateFrom) {
      dateFrom = recordDate;
      newHeader = true;
    }
    const std::string recordProvider = Text(query, "Attending Provider");
    if (recordProvider != provider) {
      provider = recordProvider;
      newHeader = true;
    }
    const std::string recordPlace = Text(query, "Place of Service");
    if (recordPlace != place) {
      place = recordPlace;
      newHeader = true;
    }
    for (size_t i = 0; i < kResponsibilityFlags.size(); ++i) {
      const bool value = Flag(query, kResponsibilityFlags[i]);
      if (value != flags[i]) {
        flags[i] = value;
        newHeader = true;
      }
    }
    // A new group gets a fresh start even if the previous header failed. Rows of the failed group
    // still reach here with newHeader false, and they are dropped.
    if (newHeader) groupFailed = false;
    if (groupFailed) continue;

    // Points at the destination whose record is open, so the catch cancels the header when
    // CopyEncounterHeader throws and the item otherwise.
    IDestTable* failing = tblDest2.get();
    try {
      if (newHeader) {
        failing = tblDest1.get();
        // Appends and posts the header from the current charge, case and patient rows, and returns
        // its Number for the items below.
        encounterNumber = CopyEncounterHeader();
        failing = tblDest2.get();
        lineCounter = 0;
      }
      IDestTable& item = *tblDest2;
      item.Append();
      item.SetFieldInteger("Encounter Number", encounterNumber);
      // The pre-increment gives the first item of each header Line Order 1.
      item.SetFieldInteger("Line Order", ++lineCounter);
      item.SetFieldText("Procedure Code", Text(query, "Procedure Code"));
      item.SetFieldText("Billing Code", Text(query, "Procedure Code"));
      for (int n = 1; n <= 4; ++n) {
        const std::string name = "Modifier " + std::to_string(n);
        item.SetFieldText(name, Text(query, name));
      }
      item.SetFieldValue("Copay Due", 0.0);
      item.SetFieldBoolean("Copay Waiver", false);
      // A charge with nonzero Minutes is measured in minutes: Minutes 30 gives MJ and Minutes 0
      // gives UN. Units go to Quantity either way.
      const bool minutes = query.FieldByName("Minutes").AsFloat() != 0;
      item.SetFieldText("Basis for Measurement", minutes ? "MJ" : "UN");
      item.SetFieldValue("Minutes", ToDestValue(query.FieldByName("Minutes").Value()));
      item.SetFieldValue("Quantity", ToDestValue(query.FieldByName("Units").Value()));
      item.SetFieldValue("Sales Tax Rate", 0.0);
      item.SetFieldValue("Sales Tax", 0.0);
      // Concatenates, in order, the numbers of the Diagnosis flags that are set: flags 1 and 3
      // give "13", and no flags give an empty pointer.
      std::string pointer;
      for (int n = 1; n <= 4; ++n)
        if (Flag(query, "Diagnosis " + std::to_string(n))) pointer += std::to_string(n);
      item.SetFieldText("Diagnosis Code Pointer", pointer);
      item.SetFieldValue("Date From", ToDestValue(query.FieldByName("Date From").Value()));
      item.SetFieldValue("Date To", ToDestValue(query.FieldByName("Date To").Value()));
      item.SetFieldValue("Charge Amount", ToDestValue(query.FieldByName("Amount").Value()));
      // Read from the case row that was found when the group's case began.
      item.SetFieldBoolean("Emergency Indicator", Flag(tblADTCase, "Emergency"));
      item.SetFieldBoolean("EPSDT", Flag(tblADTCase, "EPSDT"));
      // Each No Bill flag is the inverse of the charge's matching responsibility flag.
      for (int n = 1; n <= 3; ++n)
        item.SetFieldBoolean("No Bill Policy " + std::to_string(n),
                             !Flag(query, "Insurance " + std::to_string(n) + " Responsible"));
      item.SetFieldBoolean("No Bill Guarantor", !Flag(query, "Guarantor Responsible"));
      item.SetFieldText("Office Note", Text(query, "Description"));
      item.SetFieldText("User Code", Text(query, "User Code"));
      item.SetFieldValue("Date Created", ToDestValue(query.FieldByName("Date Created").Value()));
      item.SetFieldDateTime("Date Modified", Now());
      item.Post();
    } catch (const std::exception& e) {
      // Discards the half-filled record so the destination is not left appending when the next row
      // arrives.
      failing->Cancel();
      // Only a header failure blocks the rest of the group. A failed item loses just that line,
      // and later charges still join the posted header.
      if (failing == tblDest1.get()) groupFailed = true;
      const std::string table = tblDest1->GetTableName();
      if (IsKeyViolation(e))
        Log("Primary Key \"" + chart + "\" already exists in " + table + " (Code field)");
      else
        Log("Error in record: " + table + " Source Field:  Dest Field:  - " + e.what());
    }
    // The payment applications of the charge are read but not written anywhere.
    const ads::TAdsValue entry = query.FieldByName("Entry Number").Value();
    tblPAX.SetRange({entry}, {entry});
    for (tblPAX.First(); !tblPAX.GetEof(); tblPAX.Next())
      tblTrans.FindKey({tblPAX.FieldByName("Payment Reference").Value()});
  }
  query.Close();
  // tblPatientLookupImport is not among these, so it stays open for later chart-number repairs.
  for (ads::TAdsTable* t : {&tblADTSource1, &tblADTCase, &tblADTSource3, &tblADTSource4, &tblADTSource5,
                            &tblADTSource6, &tblADTClaim, &tblPAX, &tblTrans})
    t->Close();
  tblDest1.reset();
  tblDest2.reset();
  Log("--- Done: Encounter Data");
}

// Requires the query on the group's first charge, tblADTSource1 on its patient and tblADTCase on
// its case. It fills one header from those rows plus the claim and the attending provider, posts
// it and returns its Number. Step order matters because later steps read back values that earlier
// steps wrote into the same record.
int32_t TImportRun::CopyEncounterHeader() {
  ads::TAdsQuery& query = *qryADTSource;
  ads::TAdsTable& kase = tblADTCase;
  ads::TAdsTable& claim = tblADTClaim;
  IDestTable& dest = *tblDest1;
  dest.Append();
  // Writes the patient part in encounter mode, including the Policy n Insurance, Insured and
  // Relationship fields that the responsibility block reads back.
  CopyPatientRecord(true);
  // This result gates every claim-derived field. With no claim, those fields stay as Append left
  // them.
  const bool claimFound = claim.FindKey({query.FieldByName("Claim Number").Value()});
  if (tblADTSource5.FindKey({query.FieldByName("Attending Provider").Value()}))
    dest.SetFieldBoolean("Provider Signature on File", Flag(tblADTSource5, "Signature on File"));

  dest.SetFieldBoolean("Hold", true);
  dest.SetFieldText("Source Document", Text(kase, "Case Number"));
  dest.SetFieldText("Resubmission Code", Text(kase, "Medicaid Resubmission No"));
  dest.SetFieldText("Original Reference Number", Text(kase, "Medicaid Original Ref No"));
  dest.SetFieldBoolean("Outside Lab", Flag(kase, "Outside Lab Work"));
  dest.SetFieldValue("Lab Charges", ToDestValue(kase.FieldByName("Lab Charges").Value()));
  if (!Text(kase, "Prior Authorization No").empty()) dest.SetFieldText("Prior Authorization Code", "G1");
  dest.SetFieldText("Prior Authorization No", Text(kase, "Prior Authorization No"));
  dest.SetFieldText("Medicare is Secondary", "");
  dest.SetFieldText("Guarantor", Text(kase, "Guarantor"));

  if (claimFound) {
    const char* methods[] = {"Primary Billing Method", "Secondary Billing Method", "Tertiary Billing Method"};
    for (int n = 1; n <= 3; ++n) {
      const std::string method = Text(claim, methods[n - 1]);
      const std::string field = "Policy " + std::to_string(n) + " Billing Method";
      // Only P and E map to a method; any other letter leaves that policy's billing method unset.
      if (method == "P") dest.SetFieldText(field, "Paper");
      if (method == "E") dest.SetFieldText(field, "Electronic");
    }
    for (int n = 1; n <= 3; ++n)
      CopySourceDate("Policy " + std::to_string(n) + " First Billed", "Initial Billing Date " + std::to_string(n),
                     claim);
  }
  if (!IsNull(query, "Date of First Statement"))
    dest.SetFieldDateTime("Guarantor First Billed", query.FieldByName("Date of First Statement").AsDateTime());

  // Current responsibility goes to the first policy, from 1 to 3, that is responsible and not yet
  // paid. If insurance 1 is responsible and paid and insurance 2 is responsible and unpaid, the
  // result is Policy 2. If no policy qualifies, the guarantor is responsible.
  bool decided = false;
  for (int n = 1; n <= 3 && !decided; ++n) {
    const std::string d = std::to_string(n);
    if (!Flag(query, "Insurance " + d + " Responsible") || Flag(query, "Insurance " + d + " Paid")) continue;
    decided = true;
    const std::string policy = "Policy " + d;
    dest.SetFieldText("Current Responsibility", policy);
    // Copied from the policy fields already written into this header, not from the source tables.
    dest.SetFieldText("Current Insurance Code", dest.GetFieldText(policy + " Insurance"));
    if (claimFound) {
      // Done only with a claim, since the policy's first-billed date and billing method come from
      // it.
      CopyDestDate("Current Policy First Billed", policy + " First Billed");
      dest.SetFieldText("Current Billing Method", dest.GetFieldText(policy + " Billing Method"));
    }
    dest.SetFieldText("Current Insured", dest.GetFieldText(policy + " Insured"));
    dest.SetFieldText("Current Relationship", dest.GetFieldText(policy + " Relationship"));
  }
  if (!decided) dest.SetFieldText("Current Responsibility", "Guarantor");

  dest.SetFieldBoolean("Selected for Billing", false);
  if (claimFound) dest.SetFieldText("EDI Partner", Text(claim, "EMC Receiver 1"));
  dest.SetFieldText("Billing Provider", Text(kase, "Assigned Provider"));
  dest.SetFieldText("Rendering Provider", Text(query, "Attending Provider"));
  if (Has(kase, "Supervising Provider")) dest.SetFieldText("Supervising Provider", Text(kase, "Supervising Provider"));
  dest.SetFieldText("Referring Provider", Text(kase, "Referring Provider") + "R");
  dest.SetFieldText("Primary Care Provider", Text(kase, "Primary Care Provider"));
  dest.SetFieldBoolean("Include CLIA Number", false);
  dest.SetFieldText("Service Facility", Text(kase, "Facility"));
  dest.SetFieldText("Place of Service", Text(query, "Place of Service"));
  dest.SetFieldValue("Date of Service", ToDestValue(query.FieldByName("Date From").Value()));

  // Two guards: the first skips a date whose column this case table lacks, and the second skips a
  // date whose value is null. CopySourceDate also skips nulls on its own.
  auto caseDateIfPresent = [&](const std::string& destField, const std::string& caseField) {
    if (Has(kase, caseField)) CopySourceDate(destField, caseField, kase);
  };
  auto caseDateIfNotNull = [&](const std::string& destField, const std::string& caseField) {
    if (!IsNull(kase, caseField)) CopySourceDate(destField, caseField, kase);
  };
  caseDateIfPresent("Initial Treatment Date", "Date Treatment Start");
  caseDateIfPresent("Referral Date", "Referral Date");
  caseDateIfPresent("Date Last Seen", "Date Last Seen PCP");
  // A gradual onset has no date to place. Otherwise the indicator picks the target field, so
  // INJURY sends the date to Date of Accident, and an unrecognised indicator writes nothing.
  if (!IsNull(kase, "Date of Injury/Illness") && AnsiUpperCase(Text(kase, "Date of Injury/Illness")) != "GRADUAL") {
    const std::string indicator = AnsiUpperCase(Text(kase, "Illness Indicator"));
    const char* field = indicator == "ILLNESS" ? "Date of Illness"
                        : indicator == "INJURY" ? "Date of Accident"
                        : indicator == "LMP"    ? "Date of LMP"
                                                : nullptr;
    if (field != nullptr) CopySourceDate(field, "Date of Injury/Illness", kase);
  }
  caseDateIfPresent("Date of Manifestation", "Date of Manifestation");
  caseDateIfPresent("Date Similar Illness", "Date Similar Symptoms");

  const std::string accident = AnsiUpperCase(Text(kase, "Related to Accident"));
  // YES maps to OA, AUTO maps to AA, and anything else gives no accident cause.
  const char* cause = accident == "YES" ? "OA" : accident == "AUTO" ? "AA" : nullptr;
  // Employment always takes the first slot: employment plus AUTO gives EM then AA, while AUTO
  // alone puts AA in Related Cause 1.
  if (Flag(kase, "Related to Employment")) {
    dest.SetFieldText("Related Cause 1", "EM");
    if (cause != nullptr) dest.SetFieldText("Related Cause 2", cause);
  } else if (cause != nullptr) {
    dest.SetFieldText("Related Cause 1", cause);
  }
  dest.SetFieldText("Accident State", Text(kase, "Accident State"));

  if (Has(kase, "Pregnancy Indicator")) dest.SetFieldBoolean("Patient is Pregnant", Flag(kase, "Pregnancy Indicator"));
  caseDateIfPresent("Estimated Date of Birth", "Estimated Date of Birth");
  caseDateIfNotNull("Date of Last Xray", "Last Xray Date");
  caseDateIfNotNull("Date Disability Begin", "Date Tot Disability From");
  caseDateIfNotNull("Date Disability End", "Date Tot Disability To");
  // Falls back to the unable-to-work start date when this case table has no Last worked Date
  // column.
  CopySourceDate("Date Last Worked", Has(kase, "Last worked Date") ? "Last worked Date" : "Date Unable to Work From",
                 kase);
  CopySourceDate("Date Return to Work", "Date Unable to Work To", kase);
  CopySourceDate("Date of Admission", "Hospital Date From", kase);
  CopySourceDate("Date of Discharge", "Hospital Date To", kase);
  caseDateIfPresent("Date Assumed Care", "Date assumed care");
  caseDateIfPresent("Date Relinquished Care", "Date relinquished care");
  if (claimFound && Has(claim, "Note Reference Code")) {
    dest.SetFieldText("Claim Note Reference Code", Text(claim, "Note Reference Code"));
    dest.SetFieldText("Claim Note", Text(claim, "Claim Note"));
  }
  caseDateIfPresent("Treatment Start Date", "Date Treatment Start");
  caseDateIfPresent("Treatment End Date", "Treatment Auth Through");
  if (!IsNull(kase, "Visit Series Counter"))
    dest.SetFieldInteger("Treatment Number", static_cast<int32_t>(kase.FieldByName("Visit Series Counter").AsInteger()));
  dest.SetFieldInteger("Treatment Count", static_cast<int32_t>(kase.FieldByName("Authorized No of Visits").AsInteger()));
  if (Has(kase, "Treatment Months/Years")) {
    const std::string period = Text(kase, "Treatment Months/Years");
    if (!period.empty()) {
      // The first letter picks the unit and the next two characters the count: M06 gives MO and
      // 06, and Y1 gives YR and 1. Any other first letter still copies the count but leaves the
      // basis unset.
      if (period[0] == 'M') dest.SetFieldText("Basis for Measurement", "MO");
      if (period[0] == 'Y') dest.SetFieldText("Basis for Measurement", "YR");
      dest.SetFieldText("Treatment Period Count", period.substr(1, 2));
    }
  }
  if (Has(kase, "No Treatments-Month")) dest.SetFieldText("Monthly Treatment Count", Text(kase, "No Treatments-Month"));
  if (Has(kase, "Nature of Condition")) dest.SetFieldText("Nature of Condition Code", Text(kase, "Nature of Condition"));
  // An empty indicator leaves the flag untouched; any non-empty value other than C sets it false.
  if (Has(kase, "Complication Ind") && !Text(kase, "Complication Ind").empty())
    dest.SetFieldBoolean("Complication Indicator", Text(kase, "Complication Ind") == "C");
  if (Has(kase, "Condition Description 1")) {
    dest.SetFieldText("Treatment Description 1", Text(kase, "Condition Description 1"));
    dest.SetFieldText("Treatment Description 2", Text(kase, "Condition Description 2"));
  }
  for (int n = 1; n <= 4; ++n)
    dest.SetFieldText("Diagnosis Code " + std::to_string(n), Text(kase, "Diagnosis " + std::to_string(n)));
  // Diagnosis codes 5 to 8 are copied only from case tables that have the Diagnosis_Code5 column.
  if (Has(kase, "Diagnosis_Code5"))
    for (int n = 5; n <= 8; ++n)
      dest.SetFieldText("Diagnosis Code " + std::to_string(n), Text(kase, "Diagnosis_Code" + std::to_string(n)));
  if (Has(kase, "Homebound indicator")) dest.SetFieldBoolean("Homebound", Flag(kase, "Homebound indicator"));
  dest.SetFieldText("Template", "All Fields");
  dest.Post();
  // Read back after Post, so the value is the Number the posted record carries.
  return dest.GetFieldInteger("Number");
}

}  // namespace orvex
