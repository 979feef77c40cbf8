// The call-text parser and the conversion functions against fake destination tables.
#include "app/run/importfunctions.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/run/fake_tables.h"

using namespace orvex;
using testfakes::FakeDestTable;
using testfakes::FakeLookupTable;

// Each case pairs a call text with the function code and up to three arguments ParseFunction
// should give. A fourth argument is dropped, as in concat(a,b,c,d).
TEST(ParseFunction, CallTexts) {
  struct Case {
    std::string text;
    int code;
    std::string a1, a2, a3;
  };
  // The cases show quirks callers depend on. Empty parentheses give A1 a lone comma. An empty
  // argument takes the rest of the text, commas and all, as in ",No,". A call with too few
  // arguments is invalid but still keeps the arguments it had.
  const std::vector<Case> cases = {
      {"Concat( First, Last )", fnConcat, "First", "Last", ""},
      {"concat(a,b,c,d)", fnConcat, "a", "b", "c"},
      {"Concat( First, Last, Middle )", fnConcat, "First", "Last", "Middle"},
      {"Now", fnNow, "", "", ""},
      {"NOW()", fnNow, ",", "", ""},
      {"  now  ()", fnNow, ",", "", ""},  // the name before "(" is trimmed
      {"IfFieldTrue(Flag,,No)", fnIfFieldTrue, "Flag", ",No,", ""},
      {"IfFieldTrue( Active, Yes )", fnIfFieldTrue, "Active", "Yes", ""},
      {"PhoneRec( Home, Ext )", fnPhoneRec, "Home", "Ext", ""},
      {"SplitName( Last Name, First Name, Middle Initial )", fnSplitName, "Last Name", "First Name", "Middle Initial"},
      {"ContactType", fnContactType, "", "", ""},
      {"SaveCategory( Lab )", fnSaveCategory, "Lab", "", ""},
      {"SaveCategory", fnSaveCategory, "", "", ""},
      {"MSTranType( Tran Type )", fnMSTranType, "Tran Type", "", ""},
      {"AddSuffix( Code, -A )", fnAddSuffix, "Code", "-A", ""},
      {"SelectTextColor( Color )", fnSelectTextColor, "Color", "", ""},
      {"SetPaperInsType", fnSetPaperInsType, "", "", ""},
      {"SetClaimInd", fnSetClaimInd, "", "", ""},
      {"SaveTestMode", fnSaveTestMode, "", "", ""},
      {"SavePayerID( EDI Partner )", fnSavePayerID, "EDI Partner", "", ""},
      {"GetMSNPI( Type )", fnGetMSNPI, "Type", "", ""},
      // Missing required arguments.
      {"SPLITNAME(Last)", fnInvalid, "Last", "", ""},
      {"Concat(a)", fnInvalid, "a", "", ""},
      {"AddSuffix(Code)", fnInvalid, "Code", "", ""},
      {"AddSuffix(Code,)", fnAddSuffix, "Code", ",", ""},  // the empty argument takes the rest: a comma
      {"PhoneRec", fnInvalid, "", "", ""},
      {"GetMSNPI", fnInvalid, "", "", ""},
      // Names that match nothing.
      {"Now ", fnInvalid, "", "", ""},  // untrimmed without parentheses
      {"(Now)", fnInvalid, "", "", ""},
      {"Now)", fnInvalid, "", "", ""},
      {"Concat(a,b", fnInvalid, "", "", ""},
      {"Upper(a)", fnInvalid, "a", "", ""},
      {"", fnInvalid, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TParsedFunction f = ParseFunction(c.text);
    EXPECT_EQ(static_cast<int>(f.Code), c.code);
    EXPECT_EQ(f.A1, c.a1);
    EXPECT_EQ(f.A2, c.a2);
    EXPECT_EQ(f.A3, c.a3);
  }
}

namespace {

// The fake throws on unknown names, so every destination field any function here writes must be
// listed.
const std::vector<std::string> kDestFields = {
    "Code", "Name", "Last Name", "First Name", "Middle Initial", "Created", "Text Color", "NPI", "Category", "Type",
    "Claim Filing Indicator", "Test Mode", "Test Mode Indicator", "Tran Type", "EDI Partner", "Flag Text"};

class ImportFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    UseDest("Patient.dat");
    // Unknown source fields read as empty text, which the Concat test relies on for "Missing".
    FContext.GetSourceValue = [this](const std::string& name) {
      auto it = FSource.find(name);
      return it == FSource.end() ? std::string() : it->second;
    };
    // Records every value a function offers for writing and answers FCanWrite. FWorkValues then
    // shows which functions consult the callback and with what text.
    FContext.CanWriteField = [this](const std::string& value) {
      FWorkValues.push_back(value);
      return FCanWrite;
    };
    // A fixed clock, so every date written can be compared with "date:" plus
    // std::to_string(45000.25).
    FContext.Now = [] { return 45000.25; };
    FContext.Log = [this](const std::string& line) { FLog.push_back(line); };
    // Used with a Patient Code field in the phone tests. The contact case switches it to CONTACT,
    // together with a Contact Code field.
    FContext.DestBaseName = "PATIENT";
  }

  // A fresh destination table with an appended record, as the record loop leaves it.
  void UseDest(const std::string& tableName) {
    // No key fields, so records stay in insertion order. Append leaves the table in Insert state,
    // which makes Dest read the unposted record the functions fill.
    FDest = std::make_unique<FakeDestTable>(tableName, kDestFields);
    FDest->Append();
    // The old table is destroyed as it is replaced, so nothing written in an earlier case carries
    // over.
    FContext.Dest1 = FDest.get();
  }

  // Builds a rule whose source side is the call. The source field name marks it as a function and
  // the result goes to destField.
  void RunSource(const std::string& call, const std::string& destField) {
    TfmFieldDef rule;
    rule.SetSourceFieldName("-Function");
    rule.SetIsSourceAFunction(true);
    rule.SetDestinationFieldName(destField);
    rule.SetSourceFunction(call);
    RunSourceFunction(FContext, rule);
  }

  // Builds a rule whose destination side is the call, with sourceField supplying the value the
  // function works on.
  void RunDest(const std::string& sourceField, const std::string& call) {
    TfmFieldDef rule;
    rule.SetSourceFieldName(sourceField);
    rule.SetDestinationFieldName("-Function");
    rule.SetIsDestAFunction(true);
    rule.SetDestFunction(call);
    RunDestFunction(FContext, rule);
  }

  // nullopt means the field was never written, as distinct from empty text written on purpose.
  std::optional<std::string> Dest(const std::string& field) const { return FDest->Value(field); }

  std::unique_ptr<FakeDestTable> FDest;
  std::map<std::string, std::string> FSource;
  std::vector<std::string> FLog;
  std::vector<std::string> FWorkValues;
  bool FCanWrite = true;
  TFunctionContext FContext;
};

}  // namespace

TEST_F(ImportFunctions, InvalidCallsLogTheWholeTextEachTime) {
  RunDest("Name", "SPLITNAME(Last)");
  RunDest("Name", "SPLITNAME(Last)");
  // Source and destination functions are told apart. A function used on the wrong side counts as
  // invalid and is logged like any other.
  RunDest("Name", "Concat(First,Last)");    // a source function on the destination side
  RunSource("PhoneRec(Home)", "Name");      // and the other way round
  RunSource("Upper(First)", "Name");
  EXPECT_EQ(FLog, (std::vector<std::string>{"Invalid Function Call: SPLITNAME(Last)",
                                            "Invalid Function Call: SPLITNAME(Last)",
                                            "Invalid Function Call: Concat(First,Last)",
                                            "Invalid Function Call: PhoneRec(Home)",
                                            "Invalid Function Call: Upper(First)"}));
  EXPECT_FALSE(Dest("Name").has_value());
  // Invalid calls only log. They never cancel the record.
  EXPECT_FALSE(FContext.Cancel);
}

TEST_F(ImportFunctions, ConcatJoinsWithBlanksAndTrimsTheResult) {
  FSource = {{"First", "John"}, {"Last", "Smith"}, {"Middle", "Q"}};
  RunSource("Concat(First,Last)", "Name");
  EXPECT_EQ(Dest("Name"), "John Smith");
  RunSource("Concat(First,Last,Middle)", "Name");
  EXPECT_EQ(Dest("Name"), "John Smith Q");
  RunSource("Concat(Missing,Last)", "Name");  // a missing field reads as empty text
  EXPECT_EQ(Dest("Name"), "Smith");
  // The callback sees untrimmed text, as in " Smith" (empty Missing, a blank, Smith), but the
  // field gets the trimmed value.
  EXPECT_EQ(FWorkValues, (std::vector<std::string>{"John Smith", "John Smith Q", " Smith"}));

  FCanWrite = false;
  RunSource("Concat(First,Middle)", "Name");
  // When CanWriteField refuses, the field keeps its earlier "Smith".
  EXPECT_EQ(Dest("Name"), "Smith");
}

TEST_F(ImportFunctions, NowWritesWithoutAskingCanWriteField) {
  FCanWrite = false;
  RunSource("Now", "Created");
  EXPECT_EQ(Dest("Created"), "date:" + std::to_string(45000.25));
  // Now writes the clock without asking the callback, even though it says no.
  EXPECT_TRUE(FWorkValues.empty());
}

TEST_F(ImportFunctions, IfFieldTrueAndAddSuffixWriteLiterals) {
  struct Case {
    std::string flag, call, expected;
  };
  // Only a case-insensitive True counts, so "T" gives the else text. Without a third argument the
  // else text is empty.
  const std::vector<Case> cases = {
      {"True", "IfFieldTrue(Flag,Yes,No)", "Yes"}, {"TRUE", "IfFieldTrue(Flag,Yes,No)", "Yes"},
      {"T", "IfFieldTrue(Flag,Yes,No)", "No"},     {"true", "IfFieldTrue(Flag,Yes)", "Yes"},
      {"False", "IfFieldTrue(Flag,Yes)", ""},      {"123", "AddSuffix(Flag,-A)", "123-A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call + " " + c.flag);
    FSource = {{"Flag", c.flag}};
    RunSource(c.call, "Flag Text");
    EXPECT_EQ(Dest("Flag Text"), c.expected);
  }
}

TEST_F(ImportFunctions, SelectTextColorPicksBlackOnLightAndWhiteOnDark) {
  struct Case {
    std::string color;
    std::optional<std::string> written;
  };
  const std::vector<Case> cases = {
      {"16777215", "0"},         // white background: black text
      {"8421504", "16777215"},   // mid grey: white text
      {"12639424", "0"},         // pale green
      {"", std::nullopt},        // empty: nothing written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.color);
    // A fresh record for each case, so an empty colour really leaves the field null rather than
    // showing the previous case's value.
    UseDest("Appointment.dat");
    FSource = {{"Color", c.color}};
    RunSource("SelectTextColor(Color)", "Text Color");
    EXPECT_EQ(Dest("Text Color"), c.written);
  }
  EXPECT_TRUE(FLog.empty());
}

TEST_F(ImportFunctions, SelectTextColorWithANonIntegerWritesNothingAndWarns) {
  UseDest("Appointment.dat");
  FSource = {{"Color", "clRed"}};
  RunSource("SelectTextColor(Color)", "Text Color");
  EXPECT_FALSE(Dest("Text Color").has_value());
  EXPECT_FALSE(FContext.Cancel);
  // The warning names the value, the destination table and both fields, and the record still goes
  // on.
  EXPECT_EQ(FLog, (std::vector<std::string>{
                      "Warning: Invalid color \"clRed\" in Appointment.dat (Source Field: Color Dest Field: Text Color)"}));
}

TEST_F(ImportFunctions, GetMSNPIFromTheIdentifierTableOrTheSourceRecord) {
  FSource = {{"Code", "DR1"}, {"National Provider Identifier", "1112223334"}};
  // Identifier table closed: the source record's own field.
  RunSource("GetMSNPI(Billing)", "NPI");
  EXPECT_EQ(Dest("NPI"), "1112223334");

  FakeLookupTable ids;
  ids.FFields = {"NPI"};
  // The identifier key is the function's argument followed by the source record's Code.
  ids.FRecords[{"Billing", "DR1"}] = {{"NPI", "9998887776"}};
  FContext.Source3 = &ids;
  RunSource("GetMSNPI(Billing)", "NPI");
  EXPECT_EQ(Dest("NPI"), "9998887776");
  RunSource("GetMSNPI(Rendering)", "NPI");  // no such identifier
  // With the identifier table open, a missing identifier gives empty text, not the source record's
  // field.
  EXPECT_EQ(Dest("NPI"), "");

  ids.FFields.clear();  // an identifier table without the field
  RunSource("GetMSNPI(Billing)", "NPI");
  EXPECT_EQ(Dest("NPI"), "");

  ids.FActive = false;
  RunSource("GetMSNPI(Billing)", "NPI");
  // Only a closed identifier table falls back to the source record's own field.
  EXPECT_EQ(Dest("NPI"), "1112223334");
}

TEST_F(ImportFunctions, PhoneRecAddsEachPhoneOncePerOwner) {
  FakeDestTable phones("PatientPhone.dat",
                       {"Patient Code", "Phone", "Description", "Type", "Date Created", "Date Modified"}, {"Phone"});
  phones.AddRow({{"Patient Code", "A1"}, {"Phone", "(555) 123-4567"}});
  phones.AddRow({{"Patient Code", "B2"}, {"Phone", "(555) 123-4567"}});
  phones.AddRow({{"Patient Code", "C3"}, {"Phone", "(555) 999-0000"}});
  FContext.Dest3 = &phones;
  // The owner is read from the destination record's Code field.
  FDest->SetFieldText("Code", "B2");
  FSource = {{"Phone 1", "(555)123-4567"}, {"Ext", "x12"}, {"Note", "cell"}};

  // The source text lacks the blank, yet no record is added, so it is matched as the stored "(555)
  // 123-4567". B2's record is the second of two equal keys, so the search must look past A1's.
  RunDest("Phone 1", "PhoneRec(Home)");  // B2 already has it, after A1 in the index
  EXPECT_EQ(phones.FRows.size(), 3u);

  FDest->SetFieldText("Code", "C3");
  RunDest("Phone 1", "PhoneRec(Home,,Note)");  // a2 empty: a2 takes ",Note," and reads as no field
  ASSERT_EQ(phones.FRows.size(), 4u);
  // Only the record PhoneRec adds is counted, because the seeded records were never posted.
  EXPECT_EQ(phones.FPosts, 1);

  RunDest("Phone 1", "PhoneRec(Work,Ext,Note)");
  ASSERT_EQ(phones.FRows.size(), 5u);
  // The extension joins the number after a blank in the key. FindKey also leaves the table
  // browsing, so the reads below see the stored record.
  ASSERT_TRUE(phones.FindKey({"(555) 123-4567 x12"}));
  EXPECT_EQ(phones.GetFieldText("patient code"), "C3");
  EXPECT_EQ(phones.GetFieldText("Description"), "cell");
  EXPECT_EQ(phones.GetFieldText("Type"), "Work");
  EXPECT_EQ(phones.GetFieldText("Date Created"), "date:" + std::to_string(45000.25));
  EXPECT_EQ(phones.GetFieldText("Date Modified"), "date:" + std::to_string(45000.25));
  // None of the phone writes went through CanWriteField.
  EXPECT_TRUE(FWorkValues.empty());  // CanWriteField is not consulted

  FSource = {};
  RunDest("Phone 1", "PhoneRec(Home)");  // an empty phone adds nothing
  EXPECT_EQ(phones.FRows.size(), 5u);
  phones.FActive = false;
  FSource = {{"Phone 1", "555-0000"}};
  RunDest("Phone 1", "PhoneRec(Home)");  // no phone table open: nothing happens
  EXPECT_EQ(phones.FRows.size(), 5u);
}

TEST_F(ImportFunctions, PhoneRecForTheLastRecordOfTheIndex) {
  FakeDestTable phones("ContactPhone.dat",
                       {"Contact Code", "Phone", "Description", "Type", "Date Created", "Date Modified"}, {"Phone"});
  phones.AddRow({{"Contact Code", "X"}, {"Phone", "555-1000"}});
  FContext.Dest3 = &phones;
  FContext.DestBaseName = "CONTACT";
  FDest->SetFieldText("Code", "Y");
  FSource = {{"Phone", "555-1000"}};
  RunDest("Phone", "PhoneRec(Fax)");
  // X's record is the only one with this number and the last in the index. Reaching the end
  // without finding owner Y must still add Y's record.
  EXPECT_EQ(phones.FRows.size(), 2u);
}

TEST_F(ImportFunctions, SplitNameWritesLastAndFirstAndClearsTheThird) {
  // Splits at the comma: the text before it is the last name and the rest, trimmed, is the first
  // name.
  FSource = {{"Name", "Smith, John A"}};
  FDest->SetFieldText("Middle Initial", "Q");
  RunDest("Name", "SplitName(Last Name,First Name,Middle Initial)");
  EXPECT_EQ(Dest("Last Name"), "Smith");
  EXPECT_EQ(Dest("First Name"), "John A");
  // The third field is emptied even though it held Q.
  EXPECT_EQ(Dest("Middle Initial"), "");
  // Consulted once, with the whole source value.
  EXPECT_EQ(FWorkValues, (std::vector<std::string>{"Smith, John A"}));

  FCanWrite = false;
  FSource = {{"Name", "Jane Doe"}};
  RunDest("Name", "SplitName(Last Name,First Name)");
  // Refused, so none of the fields change.
  EXPECT_EQ(Dest("Last Name"), "Smith");
}

TEST_F(ImportFunctions, ContactTypeMatchesWholeTypesOnly) {
  struct Case {
    std::string value, type;
  };
  // Types match whole and case-insensitively, and the source spelling is written. Facility alone
  // maps to Service Facility, and anything else becomes Other.
  const std::vector<Case> cases = {
      {"Attorney", "Attorney"},
      {"EMPLOYER", "EMPLOYER"},
      {"Facility", "Service Facility"},
      {"laboratory", "laboratory"},
      {"Testing Laboratory", "Testing Laboratory"},
      {"Referring Provider", "Referring Provider"},
      {"Service Location", "Service Location"},
      {"LAB", "Other"},                // a part of LABORATORY is not a type
      {"Provider", "Other"},
      {"ATTORNEY.EMPLOYER", "Other"},
      {"Insurance", "Other"},
      {"", "Other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    UseDest("Contact.dat");
    FSource = {{"Type", c.value}};
    RunDest("Type", "ContactType");
    EXPECT_EQ(Dest("Type"), c.type);
  }

  UseDest("Contacts.dat");  // only the table CONTACT.DAT
  RunDest("Type", "ContactType");
  // Any other destination table leaves the field unwritten.
  EXPECT_FALSE(Dest("Type").has_value());
}

TEST_F(ImportFunctions, SaveCategoryAddsMissingCategoriesOnce) {
  // Dest2 is the category table, looked up by Description.
  FakeDestTable categories("PatientCategory.dat", {"Description", "Date Created", "Date Modified"}, {"Description"});
  categories.AddRow({{"Description", "Adult"}});
  FContext.Dest2 = &categories;

  FSource = {{"Category", "Child"}};
  RunDest("Category", "SaveCategory");
  RunDest("Category", "SaveCategory");
  EXPECT_EQ(categories.FRows.size(), 2u);
  EXPECT_EQ(Dest("Category"), "Child");

  // A literal argument takes the place of the source value.
  RunDest("Category", "SaveCategory(Adult)");  // a literal category, already there
  EXPECT_EQ(categories.FRows.size(), 2u);
  EXPECT_EQ(Dest("Category"), "Adult");

  FCanWrite = false;
  FSource = {{"Category", "Senior"}};
  RunDest("Category", "SaveCategory");  // the category table is written whatever CanWriteField says
  EXPECT_EQ(categories.FRows.size(), 3u);
  // The refusal only stops the destination field, which keeps Adult from before.
  EXPECT_EQ(Dest("Category"), "Adult");
  ASSERT_TRUE(categories.FindKey({"Senior"}));
  EXPECT_EQ(categories.GetFieldText("Date Created"), "date:" + std::to_string(45000.25));

  FCanWrite = true;
  FSource = {};
  RunDest("Category", "SaveCategory");  // an empty category is saved too
  EXPECT_EQ(categories.FRows.size(), 4u);

  categories.FActive = false;
  FSource = {{"Category", "Other"}};
  RunDest("Category", "SaveCategory");  // without the category table nothing happens
  // The empty text is left from the empty category saved above. With the table closed, nothing is
  // written.
  EXPECT_EQ(Dest("Category"), "");
}

TEST_F(ImportFunctions, MSTranTypeNamesTheTypeOrSkipsTheRecordWithAWarning) {
  UseDest("Procedure.dat");
  FSource = {{"Type", "H"}};
  // The argument names the destination field. Type H is written there as Other.
  RunDest("Type", "MSTranType(Tran Type)");
  EXPECT_EQ(Dest("Tran Type"), "Other");
  EXPECT_FALSE(FContext.Cancel);
  EXPECT_TRUE(FLog.empty());

  FSource = {{"Type", "X"}};
  RunDest("Type", "MSTranType(Tran Type)");
  EXPECT_EQ(Dest("Tran Type"), "");
  EXPECT_TRUE(FContext.Cancel);
  // An unknown letter leaves the field empty, cancels the record and logs a warning.
  EXPECT_EQ(FLog, (std::vector<std::string>{
                      "Warning: Unknown transaction type \"X\" in Procedure.dat (Source Field: Type); record skipped"}));
}

TEST_F(ImportFunctions, MSTranTypeSkipsWhenTheFieldStaysEmptyEvenIfNotWritten) {
  FCanWrite = false;
  FSource = {{"Type", "A"}};
  RunDest("Type", "MSTranType(Tran Type)");
  // Cancelling depends on the field ending up empty, not on the letter. Here A is known but was
  // not written, so the record is still skipped, without a warning.
  EXPECT_TRUE(FContext.Cancel);
  EXPECT_TRUE(FLog.empty());  // the letter is known; the field was not to be written

  // Reset by hand: the functions only set Cancel and never clear it.
  FContext.Cancel = false;
  FDest->SetFieldText("Tran Type", "Product");
  FSource = {{"Type", "Q"}};
  RunDest("Type", "MSTranType(Tran Type)");  // the field keeps its value: the record is posted
  EXPECT_FALSE(FContext.Cancel);
}

TEST_F(ImportFunctions, SetPaperInsType) {
  struct Case {
    std::string value;
    std::optional<std::string> type;
  };
  // Known names map as listed, an unknown name or a partial one like MEDI gives empty text, and an
  // empty source value writes nothing.
  const std::vector<Case> cases = {
      {"Medicare", "Medicare"},
      {"tricare", "tricare"},
      {"PPO", "Group Plan"},
      {"group", "Group Plan"},
      {"ChampsVA", "ChampVA"},
      {"Blue Cross/Shield", "Other"},
      {"Other", "Other"},
      {"Workers Comp", ""},
      {"MEDI", ""},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    UseDest("Insurance.dat");
    FSource = {{"Type", c.value}};
    RunDest("Type", "SetPaperInsType");
    EXPECT_EQ(Dest("Type"), c.type);
  }
}

TEST_F(ImportFunctions, SetClaimIndAndSaveTestMode) {
  UseDest("Insurance.dat");
  FSource = {{"Claim", "Medicare Part A"}, {"Mode", "test"}};
  RunDest("Claim", "SetClaimInd");
  RunDest("Mode", "SaveTestMode");
  EXPECT_EQ(Dest("Claim Filing Indicator"), "MA");
  EXPECT_EQ(Dest("Test Mode"), "True");
  EXPECT_EQ(Dest("Test Mode Indicator"), "T");

  FSource = {{"Claim", "Unknown Plan"}, {"Mode", "Production"}};
  RunDest("Claim", "SetClaimInd");
  RunDest("Mode", "SaveTestMode");
  EXPECT_EQ(Dest("Claim Filing Indicator"), "");
  EXPECT_EQ(Dest("Test Mode"), "False");
  EXPECT_EQ(Dest("Test Mode Indicator"), "P");

  FCanWrite = false;
  FSource = {{"Mode", "TEST"}};
  RunDest("Mode", "SaveTestMode");
  // Refused, so the field keeps False from the production case.
  EXPECT_EQ(Dest("Test Mode"), "False");
}

TEST_F(ImportFunctions, SavePayerIDAppendsALineEachTime) {
  FakeDestTable partners("EDIPartner.dat", {"Code", "Payer IDs"}, {"Code"});
  partners.AddRow({{"Code", "AVAIL"}, {"Payer IDs", "OLD=1"}});
  FContext.Dest4 = &partners;
  UseDest("Insurance.dat");
  FDest->SetFieldText("Code", "MCR");
  FDest->SetFieldText("EDI Partner", "AVAIL");
  FSource = {{"Payer", "00431"}};

  FCanWrite = false;  // not consulted
  RunDest("Payer", "SavePayerID(EDI Partner)");
  RunDest("Payer", "SavePayerID(EDI Partner)");
  ASSERT_TRUE(partners.FindKey({"AVAIL"}));
  // Each call appends the insurance Code, "=" and the value as a line ending in CR LF, even when
  // the same line is already there.
  EXPECT_EQ(partners.GetFieldText("Payer IDs"), "OLD=1\r\nMCR=00431\r\nMCR=00431\r\n");
  EXPECT_EQ(partners.FPosts, 2);

  // Nothing happens without a value, a field name, a partner code or a known partner.
  FSource = {};
  RunDest("Payer", "SavePayerID(EDI Partner)");
  FSource = {{"Payer", "00431"}};
  RunDest("Payer", "SavePayerID");
  FDest->SetFieldText("EDI Partner", "NOPE");
  RunDest("Payer", "SavePayerID(EDI Partner)");
  EXPECT_EQ(partners.FPosts, 2);

  // A destination without its EDI partner table fails the record rather than losing the line.
  FDest->SetFieldText("EDI Partner", "AVAIL");
  FContext.Dest4 = nullptr;
  // Throws rather than skip, so the payer line is not silently lost.
  EXPECT_THROW(RunDest("Payer", "SavePayerID(EDI Partner)"), rtl::EDatabaseError);
}

TEST(SavePayerIDMemo, LineEndsOfTheStoredMemoAreRead) {
  FakeDestTable partners("EDIPartner.dat", {"Code", "Payer IDs"}, {"Code"});
  // A lone LF and a CR CR pair both stand for line ends in the stored memo.
  partners.AddRow({{"Code", "P"}, {"Payer IDs", "A=1\nB=2\r\rC=3\r\n"}});
  FakeDestTable insurance("Insurance.dat", {"Code", "EDI Partner"});
  insurance.Append();
  insurance.SetFieldText("Code", "I");
  insurance.SetFieldText("EDI Partner", "P");
  TFunctionContext context;
  context.Dest1 = &insurance;
  context.Dest4 = &partners;
  // Called directly, with the value and the name of the field that holds the partner code.
  SavePayerID(context, "9", "EDI Partner");
  ASSERT_TRUE(partners.FindKey({"P"}));
  // Worked through, A=1\nB=2\r\rC=3\r\n is rewritten with CR LF after A=1, two after B=2 and one
  // after C=3, and then I=9 is appended.
  EXPECT_EQ(partners.GetFieldText("Payer IDs"), "A=1\r\nB=2\r\n\r\nC=3\r\nI=9\r\n");
}
