// The whole sample practice through its map: every destination table row by row (the GUID keys
// left out; "now" is the run's clock, fixed here) and the log.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tests/app/run/import_fixture.h"

namespace importtest {
namespace {

// TExpectedTable pairs a destination file name with the rows that file must hold after the run.
// Each row is already rendered as one string, so a whole table can be checked with a single vector
// comparison against what the fixture's Lines returns.
struct TExpectedTable {
  // Name is passed unchanged to Lines and to SCOPED_TRACE. It must match the destination file name
  // exactly, including the ".dat" suffix and its case.
  const char* Name;
  // The rows are listed in the order the fixture yields them, and the comparison is
  // order-sensitive. An empty vector therefore asserts that the table ends up with no rows at all;
  // it does not mean the table goes unchecked. Within a row, the "Field=value; " pairs are in
  // field-name order and each pair ends with "; ". A field that turns NULL drops its pair entirely
  // rather than showing an empty value.
  std::vector<std::string> Rows;
};

// Fields in name order; NULL fields do not appear.
const std::vector<TExpectedTable>& ExpectedTables() {
  // The table list is a function-local static, built on the first call with thread-safe
  // initialisation and reused by every later call. Values stamped by the run itself, such as most
  // "Date Modified" fields, all carry the same fixed clock value. Values copied from the source
  // keep their own dates. The ProcedureMacro row is split across two adjacent literals, which the
  // compiler joins into one string. Its Codes value holds "\r\n" separators and a trailing "\r\n",
  // and the R2 description holds escaped quotes, so the rendered text must contain those
  // characters.
  static const std::vector<TExpectedTable> tables = {
      {"Patient.dat",
       {
           "Benefits Assigned to Provider=Y; Birth Date=5/4/1970; Category=Self Pay; City=Springfield; Code=AB12; Country=US; Custom 1=X1; Date Created=2/1/2009; Date Modified=12/3/2026 2:05:00 PM; Diagnosis 1=250.00; Email=js@example.com; Employment Status=Unknown; First Name=John; Head of Household=AB12; Is Patient=True; Last Name=Smith; Marital Status=M; Middle Name=Q; Patient Signature=B; Patient Since=1/15/2009; Policy 1 Capitated=False; Policy 1 Collect Coinsurance=True; Policy 1 Copay Amount=20; Policy 1 Group Number=G7; Policy 1 Insurance=BCBS; Policy 1 Insured=AB-12; Policy 1 Issue Date=1/1/2009; Policy 1 Plan Name=Blue Plan; Policy 1 Relationship=18; Policy 1 Subscriber ID=P100; Policy 2 Crossover Claim=False; Policy 2 Relationship=21; Policy 3 Relationship=21; Postal Code=62701; Primary Phone=(555) 111-2222; Provider=DR1; Release of Information=Y; Sex=Male; Signature Date=1/15/2009; Special Program Code=01; State=IL; Status=Active; Street 1=1 Main St; Student Status=Not a student; Tax Exempt=False; ",
           "Benefits Assigned to Provider=N; Code=AB1200; Country=Canada; Date Modified=12/3/2026 2:05:00 PM; Employment Status=Retired; First Name=Jane; Head of Household=AB12; Is Patient=False; Last Name=Doe; Marital Status=Unknown; New Patient Source=Friend; Patient Signature=N; Policy 1 Capitated=False; Policy 1 Collect Coinsurance=True; Policy 1 Copay Amount=0; Policy 1 Insurance=MCR; Policy 1 Insured=XY; Policy 1 Plan Name=Medicare B; Policy 1 Relationship=21; Policy 2 Crossover Claim=False; Policy 2 Relationship=21; Policy 3 Relationship=21; Primary Phone=(555) 333-4444; Release of Information=I; Retirement Date=12/31/2005; Status=Inactive; Student Status=Not a student; Tax Exempt=False; ",
           "Benefits Assigned to Provider=Y; Code=XY00; Date Modified=12/3/2026 2:05:00 PM; Employment Status=Unknown; First Name=Xavier; Head of Household=XY00; Is Patient=True; Last Name=Young; Marital Status=Unknown; Patient Signature=B; Policy 1 Capitated=False; Policy 1 Collect Coinsurance=True; Policy 1 Copay Amount=0; Policy 1 Insured=X.Y; Policy 1 Relationship=21; Policy 2 Crossover Claim=False; Policy 2 Relationship=21; Policy 3 Relationship=21; Primary Phone=(555) 111-2222; Release of Information=Y; Status=Active; Student Status=Not a student; Tax Exempt=False; ",
           "Benefits Assigned to Provider=N; Code=XY01; Date Modified=12/3/2026 2:05:00 PM; Employment Status=Unknown; First Name=Xena; Head of Household=XY01; Is Patient=True; Last Name=Yates; Marital Status=Unknown; Patient Signature=N; Policy 1 Capitated=False; Policy 1 Collect Coinsurance=True; Policy 1 Copay Amount=0; Policy 1 Insured=X-Y; Policy 1 Relationship=21; Policy 2 Crossover Claim=False; Policy 2 Relationship=21; Policy 3 Relationship=21; Release of Information=I; Status=Active; Student Status=Not a student; Tax Exempt=False; ",
           "Benefits Assigned to Provider=N; Code=XY; Date Modified=12/3/2026 2:05:00 PM; Employment Status=Unknown; First Name=Yan; Head of Household=XY; Is Patient=True; Last Name=Xu; Marital Status=Unknown; Patient Signature=N; Policy 1 Capitated=False; Policy 1 Collect Coinsurance=True; Policy 1 Copay Amount=0; Policy 1 Relationship=21; Policy 2 Crossover Claim=False; Policy 2 Relationship=21; Policy 3 Relationship=21; Release of Information=I; Status=Active; Student Status=Not a student; Tax Exempt=False; ",
       }},
      {"PatientPhone.dat",
       {
           "Date Created=12/3/2026 2:05:00 PM; Date Modified=12/3/2026 2:05:00 PM; Description=Phone 1; Patient Code=AB12; Phone=(555) 111-2222; Type=Home; ",
           "Date Created=12/3/2026 2:05:00 PM; Date Modified=12/3/2026 2:05:00 PM; Description=Ext: 12; Patient Code=AB12; Phone=(555) 999-0000; Type=Work; ",
           "Date Created=12/3/2026 2:05:00 PM; Date Modified=12/3/2026 2:05:00 PM; Description=Phone 1; Patient Code=AB1200; Phone=(555) 333-4444; Type=Home; ",
           "Date Created=12/3/2026 2:05:00 PM; Date Modified=12/3/2026 2:05:00 PM; Description=Phone 1; Patient Code=XY00; Phone=(555) 111-2222; Type=Home; ",
       }},
      {"PatientCategory.dat",
       {
       }},
      {"Contact.dat",
       {
       }},
      {"ContactPhone.dat",
       {
       }},
      {"ContactCategory.dat",
       {
       }},
      {"Diagnosis.dat",
       {
           "Category=Endocrine; Code=250.00; Description=Diabetes; ",
           "Category=Circulatory; Code=401.9; Description=Hypertension; ",
       }},
      {"DiagnosisCategory.dat",
       {
           "Date Created=12/3/2026 2:05:00 PM; Date Modified=12/3/2026 2:05:00 PM; Description=Endocrine; ",
           "Date Created=12/3/2026 2:05:00 PM; Date Modified=12/3/2026 2:05:00 PM; Description=Circulatory; ",
       }},
      {"Insurance.dat",
       {
       }},
      {"InsurancePhone.dat",
       {
       }},
      {"InsuranceCategory.dat",
       {
       }},
      {"EDIPartner.dat",
       {
       }},
      {"Procedure.dat",
       {
       }},
      {"ProcedureCategory.dat",
       {
       }},
      {"Staff.dat",
       {
           "Code=DR1; First Name=Ann; Last Name=Adams; ",
           "Code=DR2; First Name=Bob; Last Name=Brown; ",
       }},
      {"Encounter.dat",
       {
           "Accident State=IL; Benefits Assigned to Provider=Y; Billing Provider=DR1; Birth Date=5/4/1970; City=Springfield; Country=US; Current Billing Method=Electronic; Current Insurance Code=BCBS; Current Insured=AB-12; Current Policy First Billed=6/5/2010; Current Relationship=18; Current Responsibility=Policy 1; Custom 1=X1; Date Created=2/1/2009; Date Modified=12/3/2026 2:05:00 PM; Date of Accident=5/20/2010; Date of Service=6/1/2010; Diagnosis 1=250.00; Diagnosis Code 1=250.00; EDI Partner=EDI01; Employment Status=Unknown; First Name=John; Guarantor=AB-12; Hold=True; Include CLIA Number=False; Last Name=Smith; Marital Status=M; Middle Name=Q; Number=1; Outside Lab=False; Patient Code=AB12; Patient Signature=B; Phone=(555) 111-2222; Place of Service=11; Policy 1 Billing Method=Electronic; Policy 1 Capitated=False; Policy 1 Collect Coinsurance=True; Policy 1 Copay Amount=20; Policy 1 First Billed=6/5/2010; Policy 1 Group Number=G7; Policy 1 Insurance=BCBS; Policy 1 Insurance Type=GP; Policy 1 Insured=AB-12; Policy 1 Issue Date=1/1/2009; Policy 1 Plan Name=Blue Plan; Policy 1 Primary ID=P100; Policy 1 Relationship=18; Policy 2 Billing Method=Paper; Policy 2 Crossover Claim=False; Policy 2 Relationship=21; Policy 3 Relationship=21; Postal Code=62701; Prior Authorization Code=G1; Prior Authorization No=PA9; Provider Signature on File=True; Referring Provider=RF1R; Related Cause 1=EM; Related Cause 2=AA; Release of Information=Y; Rendering Provider=DR1; Selected for Billing=False; Service Facility=F1; Sex=Male; Signature Date=1/15/2009; Source Document=1; Special Program Code=01; State=IL; Status=Active; Street 1=1 Main St; Student Status=Not a student; Tax Exempt=False; Template=All Fields; Treatment Count=6; ",
           "Accident State=IL; Benefits Assigned to Provider=Y; Billing Provider=DR1; Birth Date=5/4/1970; City=Springfield; Country=US; Current Billing Method=Electronic; Current Insurance Code=BCBS; Current Insured=AB-12; Current Policy First Billed=6/5/2010; Current Relationship=18; Current Responsibility=Policy 1; Custom 1=X1; Date Created=2/1/2009; Date Modified=12/3/2026 2:05:00 PM; Date of Accident=5/20/2010; Date of Service=6/8/2010; Diagnosis 1=250.00; Diagnosis Code 1=250.00; EDI Partner=EDI01; Employment Status=Unknown; First Name=John; Guarantor=AB-12; Hold=True; Include CLIA Number=False; Last Name=Smith; Marital Status=M; Middle Name=Q; Number=2; Outside Lab=False; Patient Code=AB12; Patient Signature=B; Phone=(555) 111-2222; Place of Service=11; Policy 1 Billing Method=Electronic; Policy 1 Capitated=False; Policy 1 Collect Coinsurance=True; Policy 1 Copay Amount=20; Policy 1 First Billed=6/5/2010; Policy 1 Group Number=G7; Policy 1 Insurance=BCBS; Policy 1 Insurance Type=GP; Policy 1 Insured=AB-12; Policy 1 Issue Date=1/1/2009; Policy 1 Plan Name=Blue Plan; Policy 1 Primary ID=P100; Policy 1 Relationship=18; Policy 2 Billing Method=Paper; Policy 2 Crossover Claim=False; Policy 2 Relationship=21; Policy 3 Relationship=21; Postal Code=62701; Prior Authorization Code=G1; Prior Authorization No=PA9; Provider Signature on File=True; Referring Provider=RF1R; Related Cause 1=EM; Related Cause 2=AA; Release of Information=Y; Rendering Provider=DR1; Selected for Billing=False; Service Facility=F1; Sex=Male; Signature Date=1/15/2009; Source Document=1; Special Program Code=01; State=IL; Status=Active; Street 1=1 Main St; Student Status=Not a student; Tax Exempt=False; Template=All Fields; Treatment Count=6; ",
           "Benefits Assigned to Provider=N; Current Insured=X-Y; Current Relationship=21; Current Responsibility=Policy 1; Date Modified=12/3/2026 2:05:00 PM; Date of Service=6/4/2010; Employment Status=Unknown; First Name=Xena; Hold=True; Include CLIA Number=False; Last Name=Yates; Marital Status=Unknown; Number=3; Outside Lab=False; Patient Code=XY01; Patient Signature=N; Place of Service=11; Policy 1 Capitated=False; Policy 1 Collect Coinsurance=True; Policy 1 Copay Amount=0; Policy 1 Insured=X-Y; Policy 1 Relationship=21; Policy 2 Crossover Claim=False; Policy 2 Relationship=21; Policy 3 Relationship=21; Provider Signature on File=True; Referring Provider=R; Release of Information=I; Rendering Provider=DR1; Selected for Billing=False; Source Document=4; Status=Active; Student Status=Not a student; Tax Exempt=False; Template=All Fields; Treatment Count=0; ",
           "Benefits Assigned to Provider=Y; Current Responsibility=Guarantor; Date Modified=12/3/2026 2:05:00 PM; Date of Service=6/3/2010; Employment Status=Unknown; First Name=Xavier; Guarantor=X.Y; Hold=True; Include CLIA Number=False; Last Name=Young; Marital Status=Unknown; Number=4; Outside Lab=False; Patient Code=XY00; Patient Signature=B; Phone=(555) 111-2222; Place of Service=11; Policy 1 Capitated=False; Policy 1 Collect Coinsurance=True; Policy 1 Copay Amount=0; Policy 1 Insured=X.Y; Policy 1 Relationship=21; Policy 2 Crossover Claim=False; Policy 2 Relationship=21; Policy 3 Relationship=21; Provider Signature on File=True; Referring Provider=R; Release of Information=Y; Rendering Provider=DR1; Selected for Billing=False; Source Document=3; Status=Active; Student Status=Not a student; Tax Exempt=False; Template=All Fields; Treatment Count=0; ",
           "Benefits Assigned to Provider=N; Country=Canada; Current Insurance Code=MCR; Current Insured=XY; Current Relationship=21; Current Responsibility=Policy 1; Date Modified=12/3/2026 2:05:00 PM; Date of Service=6/2/2010; Employment Status=Retired; First Name=Jane; Guarantor=AB-12; Hold=True; Include CLIA Number=False; Last Name=Doe; Marital Status=Unknown; Number=5; Outside Lab=False; Patient Code=AB1200; Patient Signature=N; Phone=(555) 333-4444; Place of Service=11; Policy 1 Capitated=False; Policy 1 Collect Coinsurance=True; Policy 1 Copay Amount=0; Policy 1 Insurance=MCR; Policy 1 Insurance Type=MB; Policy 1 Insured=XY; Policy 1 Plan Name=Medicare B; Policy 1 Relationship=21; Policy 2 Crossover Claim=False; Policy 2 Relationship=21; Policy 3 Relationship=21; Provider Signature on File=True; Referring Provider=R; Release of Information=I; Rendering Provider=DR1; Retirement Date=12/31/2005; Selected for Billing=False; Source Document=2; Status=Inactive; Student Status=Not a student; Tax Exempt=False; Template=All Fields; Treatment Count=0; ",
       }},
      {"EncounterItems.dat",
       {
           "Basis for Measurement=MJ; Billing Code=99213; Charge Amount=50; Copay Due=0; Copay Waiver=False; Date Created=6/1/2010; Date From=6/1/2010; Date Modified=12/3/2026 2:05:00 PM; Date To=6/1/2010; Diagnosis Code Pointer=13; EPSDT=True; Emergency Indicator=True; Encounter Number=1; Line Order=1; Minutes=15; No Bill Guarantor=True; No Bill Policy 1=False; No Bill Policy 2=True; No Bill Policy 3=True; Number=1; Procedure Code=99213; Quantity=1; Sales Tax=0; Sales Tax Rate=0; ",
           "Basis for Measurement=UN; Billing Code=85025; Charge Amount=50; Copay Due=0; Copay Waiver=False; Date Created=6/1/2010; Date From=6/1/2010; Date Modified=12/3/2026 2:05:00 PM; Date To=6/1/2010; EPSDT=True; Emergency Indicator=True; Encounter Number=1; Line Order=2; No Bill Guarantor=True; No Bill Policy 1=False; No Bill Policy 2=True; No Bill Policy 3=True; Number=2; Procedure Code=85025; Quantity=1; Sales Tax=0; Sales Tax Rate=0; ",
           "Basis for Measurement=UN; Billing Code=36415; Charge Amount=50; Copay Due=0; Copay Waiver=False; Date Created=6/1/2010; Date From=6/1/2010; Date Modified=12/3/2026 2:05:00 PM; Date To=6/1/2010; EPSDT=True; Emergency Indicator=True; Encounter Number=1; Line Order=3; No Bill Guarantor=True; No Bill Policy 1=False; No Bill Policy 2=True; No Bill Policy 3=True; Number=3; Procedure Code=36415; Quantity=1; Sales Tax=0; Sales Tax Rate=0; ",
           "Basis for Measurement=UN; Billing Code=99212; Charge Amount=50; Copay Due=0; Copay Waiver=False; Date Created=6/8/2010; Date From=6/8/2010; Date Modified=12/3/2026 2:05:00 PM; Date To=6/8/2010; EPSDT=True; Emergency Indicator=True; Encounter Number=2; Line Order=1; No Bill Guarantor=True; No Bill Policy 1=False; No Bill Policy 2=True; No Bill Policy 3=True; Number=4; Procedure Code=99212; Quantity=1; Sales Tax=0; Sales Tax Rate=0; ",
           "Basis for Measurement=UN; Billing Code=99214; Charge Amount=50; Copay Due=0; Copay Waiver=False; Date Created=6/4/2010; Date From=6/4/2010; Date Modified=12/3/2026 2:05:00 PM; Date To=6/4/2010; EPSDT=False; Emergency Indicator=False; Encounter Number=3; Line Order=1; No Bill Guarantor=True; No Bill Policy 1=False; No Bill Policy 2=True; No Bill Policy 3=True; Number=5; Procedure Code=99214; Quantity=1; Sales Tax=0; Sales Tax Rate=0; ",
           "Basis for Measurement=UN; Billing Code=81000; Charge Amount=50; Copay Due=0; Copay Waiver=False; Date Created=6/4/2010; Date From=6/4/2010; Date Modified=12/3/2026 2:05:00 PM; Date To=6/4/2010; EPSDT=False; Emergency Indicator=False; Encounter Number=3; Line Order=2; No Bill Guarantor=True; No Bill Policy 1=False; No Bill Policy 2=True; No Bill Policy 3=True; Number=6; Procedure Code=81000; Quantity=1; Sales Tax=0; Sales Tax Rate=0; ",
           "Basis for Measurement=UN; Billing Code=99213; Charge Amount=50; Copay Due=0; Copay Waiver=False; Date Created=6/3/2010; Date From=6/3/2010; Date Modified=12/3/2026 2:05:00 PM; Date To=6/3/2010; EPSDT=False; Emergency Indicator=False; Encounter Number=4; Line Order=1; No Bill Guarantor=True; No Bill Policy 1=True; No Bill Policy 2=True; No Bill Policy 3=True; Number=7; Procedure Code=99213; Quantity=1; Sales Tax=0; Sales Tax Rate=0; ",
           "Basis for Measurement=UN; Billing Code=99203; Charge Amount=50; Copay Due=0; Copay Waiver=False; Date Created=6/2/2010; Date From=6/2/2010; Date Modified=12/3/2026 2:05:00 PM; Date To=6/2/2010; EPSDT=False; Emergency Indicator=False; Encounter Number=5; Line Order=1; No Bill Guarantor=True; No Bill Policy 1=False; No Bill Policy 2=True; No Bill Policy 3=True; Number=8; Procedure Code=99203; Quantity=1; Sales Tax=0; Sales Tax Rate=0; ",
       }},
      {"Appointment.dat",
       {
           "Allow Overlap=True; Background=False; Background Color=12639424; Date Created=5/1/2010; Date Modified=5/2/2010; End Date=6/1/2010 9:30:00 AM; Max Time=6/1/2010 9:30:00 AM; Min Time=6/1/2010 9:00:00 AM; Name=Smith, John; Note=First visit; Number=1; Patient Code=AB12; Phone=(555) 111-2222; Private=False; Reason for Visit=New Patient; Reminder Sent=False; Resource=1; Send Reminder=No reminder; Start Date=6/1/2010 9:00:00 AM; Status=Scheduled; Text Color=0; User Code=U1; ",
           "Allow Overlap=True; Background=False; Background Color=12639424; Date Created=5/1/2010; Date Modified=5/2/2010; End Date=6/1/2010 9:30:00 AM; Max Time=6/1/2010 9:30:00 AM; Min Time=6/1/2010 9:00:00 AM; Name=Smith, John; Note=First visit; Number=2; Patient Code=AB12; Phone=(555) 111-2222; Private=False; Reason for Visit=New Patient; Reminder Sent=False; Resource=2; Send Reminder=No reminder; Start Date=6/1/2010 9:00:00 AM; Status=Scheduled; Text Color=0; User Code=U1; ",
           "Allow Overlap=True; Background=False; Background Color=255; End Date=6/2/2010 10:15:00 AM; Max Time=6/2/2010 10:15:00 AM; Min Time=6/2/2010 10:00:00 AM; Name=Doe, Jane; Number=3; Patient Code=AB1200; Private=False; Reminder Sent=False; Resource=3; Send Reminder=No reminder; Start Date=6/2/2010 10:00:00 AM; Status=Scheduled; Text Color=16777215; ",
           "Allow Overlap=True; Background=False; Background Color=12639424; End Date=6/3/2010 11:15:00 AM; Max Time=6/3/2010 11:15:00 AM; Min Time=6/3/2010 11:00:00 AM; Name=Young, Xavier; Number=4; Patient Code=XY00; Private=False; Reminder Sent=False; Resource=3; Send Reminder=No reminder; Start Date=6/3/2010 11:00:00 AM; Status=Scheduled; Text Color=0; ",
           "Allow Overlap=True; Background=False; Background Color=12639424; End Date=3/1/2011 10:15:00 AM; Max Time=3/31/2011 10:15:00 AM; Min Time=3/1/2011 10:00:00 AM; Name=Smith, John; Number=5; Patient Code=AB12; Private=False; Recurrency=RRULE:FREQ=WEEKLY;INTERVAL=2;UNTIL=20110331T000000;BYDAY=MO,WE;EXDATES:20110314T000000/20110314T235959; Reminder Sent=False; Resource=1; Send Reminder=No reminder; Start Date=3/1/2011 10:00:00 AM; Status=Scheduled; Text Color=0; ",
           "Allow Overlap=True; Background=False; Background Color=15780518; End Date=6/5/2010 8:30:00 AM; Max Time=12/31/2110; Min Time=6/5/2010 8:00:00 AM; Name=Xu, Yan; Number=6; Patient Code=XY; Private=False; Recurrency=RRULE:FREQ=DAILY; Reminder Sent=False; Resource=2; Send Reminder=No reminder; Start Date=6/5/2010 8:00:00 AM; Status=Scheduled; Text Color=0; ",
           "Allow Overlap=True; Background=False; Background Color=12639424; End Date=1/3/2011 3:00:00 PM; Max Time=12/31/2011 3:00:00 PM; Min Time=1/3/2011 2:00:00 PM; Name=Doe, Jane; Number=7; Patient Code=AB1200; Private=False; Recurrency=RRULE:FREQ=MONTHLY;UNTIL=20111231T000000;BYDAY=1MO;EXDATES:20110207T000000/20110207T235959,20110404T000000/20110404T235959; Reminder Sent=False; Resource=4; Send Reminder=No reminder; Start Date=1/3/2011 2:00:00 PM; Status=Scheduled; Text Color=0; ",
           "Allow Overlap=False; Background=True; Background Color=8421504; End Date=6/2/2010 1:00:00 PM; Max Time=6/2/2010 1:00:00 PM; Min Time=6/2/2010 12:00:00 PM; Name=Lunch; Number=8; Private=False; Reminder Sent=False; Resource=1; Send Reminder=No reminder; Start Date=6/2/2010 12:00:00 PM; Status=Scheduled; Text Color=16777215; ",
           "Allow Overlap=True; Background=True; Background Color=15780518; End Date=6/4/2010 9:00:00 AM; Max Time=12/31/2010 9:00:00 AM; Min Time=6/4/2010 8:00:00 AM; Name=Staff meeting; Number=9; Private=False; Reason for Visit=Checkup; Recurrency=RRULE:FREQ=WEEKLY;UNTIL=20101231T000000;BYDAY=FR;EXDATES:20100702T000000/20100702T235959; Reminder Sent=False; Resource=5; Send Reminder=No reminder; Start Date=6/4/2010 8:00:00 AM; Status=Scheduled; Text Color=0; ",
       }},
      {"AppointmentResource.dat",
       {
           "Background Color=12639424; Date Created=12/3/2026 2:05:00 PM; Date Modified=12/3/2026 2:05:00 PM; Description=Ann Adams; Number=1; Provider=DR1; Short Description=DR1; Text Color=0; Type=Provider; ",
           "Background Color=15780518; Date Created=3/3/2008; Date Modified=12/3/2026 2:05:00 PM; Description=Exam Room 1; Number=2; Short Description=R1; Text Color=0; Type=Room; User Code=U2; ",
           "Background Color=12632256; Date Created=12/3/2026 2:05:00 PM; Date Modified=12/3/2026 2:05:00 PM; Description=PROVIDER NOT FOUND; Number=3; Short Description=DR9; Text Color=0; Type=Other; ",
           "Background Color=12639424; Date Created=12/3/2026 2:05:00 PM; Date Modified=12/3/2026 2:05:00 PM; Description=Bob Brown; Number=4; Provider=DR2; Short Description=DR2; Text Color=0; Type=Provider; ",
           "Background Color=12632256; Date Created=12/3/2026 2:05:00 PM; Date Modified=12/3/2026 2:05:00 PM; Description=\"R2\" NOT FOUND; Number=5; Short Description=R2; Text Color=0; Type=Other; ",
       }},
      {"AppWaitList.dat",
       {
           "Background Color=12639424; Name=Young, Xavier; Number=1; Patient Code=XY00; Phone=(555) 111-2222 7; Rank=1; Reason for Visit=New Patient; Resource=1; Text Color=0; ",
           "Background Color=15780518; Name=Doe, Jane; Number=2; Patient Code=AB1200; Rank=2; Resource=2; Text Color=0; ",
           "Background Color=0; Name=Xu, Yan; Number=3; Patient Code=XY; Rank=3; Resource=3; Text Color=16777215; ",
       }},
      {"ProcedureMacro.dat",
       {
           "Codes=99213\r\n90658\r\n; Date Created=12/3/2026 2:05:00 PM; Date Modified=12/3/2026 2:05:00 PM; "
           "Name=ML1 - Flu visit; Number=1; ",
       }},
  };
  // A table left out of this list is not checked at all by EveryTableRowByRow. That is why tables
  // expected to stay empty are still listed, with empty row vectors, so that a stray row in any of
  // them fails the test.
  return tables;
}

// PracticeImport adds nothing to ImportFixture; it only gives the three tests a common fixture
// name. gtest builds a fresh fixture for each TEST_F, so every test below writes the sample and
// runs the map again instead of sharing one run.
class PracticeImport : public ImportFixture {};

// Runs the whole sample import once and compares every table from ExpectedTables with its expected
// rows. Key fields are excluded because they are fresh GUIDs on each run.
TEST_F(PracticeImport, EveryTableRowByRow) {
  // The sample source files must be written before Run. The log test below shows the run naming
  // Source() as its source folder.
  WriteSamplePractice(Source());
  // The map is taken by pointer and dereferenced for Run, so it has to stay alive for the whole
  // call; here it lives until the end of the test.
  auto map = SamplePracticeMap();
  // Run's return value, the log, is ignored in this test; the log is checked line by line in
  // LogNamesEveryStepAndKeysAreFreshGuids.
  Run(*map);
  // Checked with EXPECT rather than ASSERT, so the table comparisons still run when errors were
  // reported, and the row diffs help show what went wrong.
  EXPECT_TRUE(View.Errors.empty());
  // Tables are compared in the order ExpectedTables lists them. Each comparison is independent, so
  // one failing table does not hide the results of the others.
  for (const TExpectedTable& table : ExpectedTables()) {
    // SCOPED_TRACE attaches the table name to every failure raised inside this loop iteration.
    // Without it, a failing vector comparison would not say which .dat file it came from.
    SCOPED_TRACE(table.Name);
    // Vector equality checks both the row count and the row order. A missing, extra or reordered
    // row fails, and gtest prints both vectors so the differing row can be found.
    EXPECT_EQ(Lines(table.Name), table.Rows);
  }
}

// Checks four things after one run: the log line by line, that the run's window closed once, that
// the run is no longer running, and that the Key fields of the appointment and wait-list tables
// are well-formed GUIDs with no duplicates.
TEST_F(PracticeImport, LogNamesEveryStepAndKeysAreFreshGuids) {
  WriteSamplePractice(Source());
  auto map = SamplePracticeMap();
  // The log comes back as one string per line. The header comes first and holds the map name, the
  // version, the source folder and the import date, which is formatted from the fixed clock.
  const std::vector<std::string> log = Run(*map);
  // This is the expected log with the Source Folder line removed. After the header comes a
  // one-space separator line, then a "* Importing:" and "--- Done:" pair for each step in run
  // order. The Encounter step also has two indented progress lines. Staff and Diagnosis steps are
  // named by their source files; the other steps are named by kind of data.
  const std::vector<std::string> expected = {
      "Import Map Name: Sample Practice",
      "Version: 3",
      "Import Date: December 3, 2026 at 2:05 PM",
      " ",
      "* Importing: MWPHY.ADT to Staff.dat",
      "--- Done: MWPHY.ADT",
      "* Importing: MWDIA.ADT to Diagnosis.dat",
      "--- Done: MWDIA.ADT",
      "* Importing: Patient Data",
      "--- Done: Patient Data",
      "* Importing: Encounter Data",
      "  Preparing transaction query...",
      "  Transaction query complete",
      "--- Done: Encounter Data",
      "* Importing: Appointment Data",
      "--- Done: Appointment Data",
      "* Importing: Wait List Data",
      "--- Done: Appointment Data",
      "* Importing: Multilink Data",
      "--- Done: Multilink Data",
  };
  // The log is copied so its folder line can be taken out. That line depends on the fixture's
  // Source() path, so it is checked on its own instead of being part of the fixed list.
  std::vector<std::string> withoutFolder = log;
  // ASSERT stops the test if the log is too short. Without it, indexing element 2 of a shorter
  // vector below would be out of range, which is undefined behaviour.
  ASSERT_GE(withoutFolder.size(), 3u);
  // The source folder must be the third log line, right after the map name and the version.
  EXPECT_EQ(withoutFolder[2], "Source Folder: " + Source());
  // Erasing element 2 shifts the later lines up by one, so the import date lines up with the third
  // entry of the expected list.
  withoutFolder.erase(withoutFolder.begin() + 2);
  // Comparing the whole vectors fixes the number, order and wording of every step line and of the
  // header.
  EXPECT_EQ(withoutFolder, expected);
  // The run ends by closing its window.
  EXPECT_EQ(View.Closes, 1);
  // Once Run has returned, the fixture's Running flag must be false, so the run has finished and
  // is not left pending.
  EXPECT_FALSE(Running);

  // The pattern matches an uppercase GUID in braces whose version digit is 4 and whose variant
  // digit is 8, 9, A or B. An example of a matching value is
  // "{01234567-89AB-4CDE-8F01-23456789ABCD}". regex_match requires the whole string to match, so
  // lowercase hex, missing braces or surrounding spaces all fail.
  const std::regex guid("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  // A set is used so that duplicate keys collapse. Comparing its size with the row count then
  // exposes any key that repeats, whether within one table or across the two tables.
  std::set<std::string> keys;
  // Only these two tables are checked for keys. The Key field is left out of every row string in
  // ExpectedTables, so this loop is the only check on those fields.
  for (const char* table : {"Appointment.dat", "AppWaitList.dat"}) {
    // Rows returns parsed rows that are looked up by field name through count and at, unlike the
    // rendered strings that Lines returns.
    for (const TDestRow& row : Rows(table)) {
      // at throws std::out_of_range when a row has no Key field. gtest reports the uncaught
      // exception as a failure of this test. The value streamed after the check shows the
      // offending key when it does not match the pattern.
      EXPECT_TRUE(std::regex_match(row.at("Key"), guid)) << row.at("Key");
      // Keys are collected even when they fail the pattern, so the uniqueness check below still
      // counts every row.
      keys.insert(row.at("Key"));
    }
  }
  // The appointment table holds 9 rows and the wait list holds 3, so the set must contain 12 keys.
  // Any repeated key would leave it smaller, and the two sides would differ.
  EXPECT_EQ(keys.size(), Rows("Appointment.dat").size() + Rows("AppWaitList.dat").size());
}

// The values the converters' rules name, looked up by what identifies the record.
TEST_F(PracticeImport, Oracles) {
  // Each test has its own fixture, so this test writes the sample and runs the map again instead
  // of reusing the first test's output.
  WriteSamplePractice(Source());
  auto map = SamplePracticeMap();
  // The log and the error list are not checked here; only table contents are looked up below.
  Run(*map);
  // Looks up a single value by what identifies the record. It returns `wanted` from the first row
  // whose keyField equals key. It returns "<null>" when that row has no such field, since NULL
  // fields are not stored, and "<no record>" when no row matches. The two markers differ so that a
  // missing record and a NULL field fail with different messages. For example, looking up
  // Patient.dat with Code "XY" and field "Head of Household" finds that patient's row and returns
  // "XY".
  auto field = [&](const std::string& table, const std::string& keyField, const std::string& key,
                   const std::string& wanted) -> std::string {
    // count is checked before at, so rows lacking the key field are skipped instead of throwing.
    // If several rows share a key, only the first one in table order is read.
    for (const TDestRow& row : Rows(table))
      if (row.count(keyField) && row.at(keyField) == key) return row.count(wanted) ? row.at(wanted) : "<null>";
    // This marker can never equal a real expected value, so a lookup whose record is absent always
    // fails visibly.
    return "<no record>";
  };
  // Joins one field from every row of a table, in table order, with a comma after each value, and
  // uses "<null>" for rows without the field. For example, the Rank column of AppWaitList.dat
  // gives "1,2,3,". The Patient Code column of PatientPhone.dat gives "AB12,AB12,AB1200,XY00,",
  // with four rows in total because each distinct phone is stored only once.
  auto column = [&](const std::string& table, const std::string& wanted) {
    // The string starts empty, so an empty table yields "" and a single row yields its value
    // followed by one comma.
    std::string values;
    // The trailing comma is kept for every value, including the last one, so the expected strings
    // in the oracles end with a comma too.
    for (const TDestRow& row : Rows(table)) values += (row.count(wanted) ? row.at(wanted) : "<null>") + ",";
    // The joined column is returned by value, so each oracle entry owns its own copy of the text.
    return values;
  };
  // Each entry pairs a label, a value computed from the tables and the value the rule demands. All
  // lookups run while the array is built, before any comparison happens. For example, the Line
  // Order column reads "1,2,3,1,1,2,1,1,". Encounter 1 has three items, encounter 3 has two, and
  // encounters 2, 4 and 5 have one each. Line Order restarts at 1 for each encounter, while the
  // items' Number runs from 1 to 8 across all of them.
  const struct {
    // What is streamed with a failing comparison so the report names the rule that broke; it is
    // also the only text shown for that rule.
    const char* What;
    // Actual is held by value because field and column build new strings.
    std::string Actual;
    // Expected is compared exactly. Appointment recurrence strings include their EXDATES parts,
    // and the lookups give "<null>" or "<no record>" rather than an empty string when something is
    // missing.
    std::string Expected;
  } oracles[] = {
      {"items numbered per header", column("EncounterItems.dat", "Line Order"), "1,2,3,1,1,2,1,1,"},
      {"a header per date", column("Encounter.dat", "Date of Service"), "6/1/2010,6/8/2010,6/4/2010,6/3/2010,6/2/2010,"},
      {"diagnosis pointer", field("EncounterItems.dat", "Number", "1", "Diagnosis Code Pointer"), "13"},
      {"weekly series", field("Appointment.dat", "Number", "5", "Recurrency"),
       "RRULE:FREQ=WEEKLY;INTERVAL=2;UNTIL=20110331T000000;BYDAY=MO,WE;EXDATES:20110314T000000/20110314T235959"},
      {"open series: no UNTIL", field("Appointment.dat", "Number", "6", "Recurrency"), "RRULE:FREQ=DAILY"},
      {"open series: a century on", field("Appointment.dat", "Number", "6", "Max Time"), "12/31/2110"},
      {"monthly Y1MO", field("Appointment.dat", "Number", "7", "Recurrency"),
       "RRULE:FREQ=MONTHLY;UNTIL=20111231T000000;BYDAY=1MO;EXDATES:20110207T000000/20110207T235959,"
       "20110404T000000/20110404T235959"},
      {"provider colour", field("AppointmentResource.dat", "Short Description", "DR1", "Background Color"),
       "12639424"},
      {"room colour", field("AppointmentResource.dat", "Short Description", "R1", "Background Color"), "15780518"},
      {"room not found", field("AppointmentResource.dat", "Short Description", "R2", "Description"),
       "\"R2\" NOT FOUND"},
      {"break colour", field("Appointment.dat", "Name", "Lunch", "Background Color"), "8421504"},
      {"dark background, white text", field("Appointment.dat", "Number", "3", "Text Color"), "16777215"},
      {"reason of the appointment", field("Appointment.dat", "Number", "1", "Reason for Visit"), "New Patient"},
      {"wait-list ranks", column("AppWaitList.dat", "Rank"), "1,2,3,"},
      {"wait-list phone and extension", field("AppWaitList.dat", "Rank", "1", "Phone"), "(555) 111-2222 7"},
      {"multilink without codes writes nothing", column("ProcedureMacro.dat", "Name"), "ML1 - Flu visit,"},
      {"one phone twice is stored once", column("PatientPhone.dat", "Patient Code"), "AB12,AB12,AB1200,XY00,"},
      {"patient without cases heads its household", field("Patient.dat", "Code", "XY", "Head of Household"), "XY"},
      {"guarantor repaired", field("Patient.dat", "Code", "AB1200", "Head of Household"), "AB12"},
      {"USA becomes US", field("Patient.dat", "Code", "AB12", "Country"), "US"},
      {"inactive status", field("Patient.dat", "Code", "AB1200", "Status"), "Inactive"},
      {"referring provider letter", field("Encounter.dat", "Number", "3", "Referring Provider"), "R"},
      {"first responsible policy", field("Encounter.dat", "Number", "1", "Current Responsibility"), "Policy 1"},
      {"no responsible policy", field("Encounter.dat", "Number", "4", "Current Responsibility"), "Guarantor"},
  };
  // Every oracle is checked with EXPECT, so one broken rule does not stop the others from being
  // checked, and each failure carries its What label.
  for (const auto& o : oracles) EXPECT_EQ(o.Actual, o.Expected) << o.What;
}

}  // namespace
}  // namespace importtest
