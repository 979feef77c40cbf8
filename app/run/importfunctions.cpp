// The conversion functions of field rules and their call-text parser.
#include "app/run/importfunctions.h"

#include <string_view>
#include <vector>

#include "app/run/codetables.h"
#include "engine/foundation/charcase.h"

namespace orvex {
namespace {

using trelsa::AnsiUpperCase;

// One row of the parser's table. The name is compared with the upper-cased call name, so it must
// be upper case. IsSource tells apart the functions that compute a rule's destination value from
// those that act on a source field's value.
struct TFunctionInfo {
  const char* Name;
  TImportFunction Code;
  int Required;  // how many leading arguments must be non-empty
  bool IsSource;
};

// A call missing a required argument stays fnInvalid. For example, "CONCAT(First)" gives one of
// the two required arguments.
constexpr TFunctionInfo kFunctions[] = {
    {"CONCAT", fnConcat, 2, true},
    {"NOW", fnNow, 0, true},
    {"IFFIELDTRUE", fnIfFieldTrue, 1, true},
    {"PHONEREC", fnPhoneRec, 1, false},
    {"SPLITNAME", fnSplitName, 2, false},
    {"CONTACTTYPE", fnContactType, 0, false},
    {"SAVECATEGORY", fnSaveCategory, 0, false},
    {"MSTRANTYPE", fnMSTranType, 1, false},
    {"ADDSUFFIX", fnAddSuffix, 2, true},
    {"SELECTTEXTCOLOR", fnSelectTextColor, 1, true},
    {"SETPAPERINSTYPE", fnSetPaperInsType, 0, false},
    {"SETCLAIMIND", fnSetClaimInd, 0, false},
    {"SAVETESTMODE", fnSaveTestMode, 0, false},
    {"SAVEPAYERID", fnSavePayerID, 0, false},
    {"GETMSNPI", fnGetMSNPI, 1, true},
};

const TFunctionInfo* FindFunction(TImportFunction code) {
  // This re-checks a parsed code's IsSource flag. fnInvalid matches no row and gives nullptr.
  for (const TFunctionInfo& info : kFunctions)
    if (info.Code == code) return &info;
  return nullptr;
}

// The contact types kept as written; any other gives "Other".
constexpr std::string_view kContactTypes[] = {
    "ATTORNEY", "EMPLOYER", "FACILITY", "LABORATORY", "TESTING LABORATORY", "REFERRING PROVIDER", "SERVICE LOCATION",
};

bool InDotList(const std::string& list, const std::string& upper) {
  // Dots at both ends make only whole entries match: ".HMO.PPO.GROUP." contains ".PPO." but not
  // ".PP.".
  return list.find("." + upper + ".") != std::string::npos;
}

void Log(TFunctionContext& context, const std::string& line) {
  if (context.Log) context.Log(line);
}

void RequireOpen(IDestTable* table) {
  // This raises rather than returning, so SavePayerID stops the record when the partner table is
  // missing or closed.
  if (table == nullptr || !table->GetActive())
    throw rtl::EDatabaseError("Cannot perform this operation on a closed dataset");
}

bool IsOpen(const IDestTable* table) { return table != nullptr && table->GetActive(); }

// The lines of a memo as a string list reads them: CR, LF or CR LF end a line.
std::vector<std::string> MemoLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t i = 0;
  // For example, "a\r\nb\nc" gives "a", "b", "c". A final line end adds no empty line, so "a\r\n"
  // gives only "a", while "a\n\n" gives "a" and "".
  while (i < text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string::npos) {
      lines.push_back(text.substr(i));
      break;
    }
    lines.push_back(text.substr(i, end - i));
    i = end + 1;
    // Skips the LF of a CR LF pair so it is not read as an extra empty line.
    if (text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
  return lines;
}

void StampDates(TFunctionContext& context, IDestTable& table) {
  // The clock is read once for both fields, so a new record's created and modified stamps are
  // equal.
  rtl::TDateTime now = context.Now();
  table.SetFieldDateTime("Date Created", now);
  table.SetFieldDateTime("Date Modified", now);
}

// ---- source functions: they write the rule's destination field D ----

void SourceConcat(TFunctionContext& c, const std::string& d, const TParsedFunction& f) {
  // A missing source field reads as empty, so blanks can end up at the ends, as in " Smith". Trim
  // removes only those outer blanks. CanWriteField sees the untrimmed text.
  std::string value = c.GetSourceValue(f.A1) + " " + c.GetSourceValue(f.A2);
  if (!f.A3.empty()) value += " " + c.GetSourceValue(f.A3);
  if (c.CanWriteField(value)) c.Dest1->SetFieldText(d, Trim(value));
}

void SourceIfFieldTrue(TFunctionContext& c, const std::string& d, const TParsedFunction& f) {
  // Only the source text TRUE, in any case, picks A2; anything else, including empty, picks A3. A2
  // and A3 are written as literal text, not read as field names.
  std::string value = AnsiUpperCase(c.GetSourceValue(f.A1)) == "TRUE" ? f.A2 : f.A3;
  if (c.CanWriteField(value)) c.Dest1->SetFieldText(d, value);
}

void SourceAddSuffix(TFunctionContext& c, const std::string& d, const TParsedFunction& f) {
  // A2 is literal text, so "1001" with "-B" gives "1001-B".
  std::string value = c.GetSourceValue(f.A1) + f.A2;
  if (c.CanWriteField(value)) c.Dest1->SetFieldText(d, value);
}

void SourceSelectTextColor(TFunctionContext& c, const std::string& d, const TParsedFunction& f) {
  std::string value = c.GetSourceValue(f.A1);
  // An empty colour leaves the text colour field untouched.
  if (value.empty()) return;
  TColor color = 0;
  if (!TryStrToColor(value, color)) {
    // A colour that is not a number only loses the text colour, not the whole record.
    Log(c, "Warning: Invalid color \"" + value + "\" in " + c.Dest1->GetTableName() + " (Source Field: " + f.A1 +
               " Dest Field: " + d + ")");
    return;
  }
  // The text colour contrasts with the background: 0 on a light colour and 16777215 (all three
  // bytes 255) on a dark one. For $FFFFFF, 255*77 + 255*151 + 255*28 = 65280 > 33023, so it is
  // light and gives 0.
  if (c.CanWriteField(value)) c.Dest1->SetFieldInteger(d, IsLightColor(color) ? 0 : 16777215);
}

void SourceGetMSNPI(TFunctionContext& c, const std::string& d, const TParsedFunction& f) {
  std::string value = GetProviderNPI(c, f.A1);
  if (c.CanWriteField(value)) c.Dest1->SetFieldText(d, value);
}

// ---- destination functions: they use the value v of the rule's source field S ----

void DestPhoneRec(TFunctionContext& c, const std::string& v, const TParsedFunction& f) {
  IDestTable* phones = c.Dest3;
  if (!IsOpen(phones)) return;
  std::string phone = v;
  // A2 names a source field that is joined to the number with one blank.
  if (!f.A2.empty()) phone = Trim(v + " " + c.GetSourceValue(f.A2));
  if (phone.empty()) return;
  phone = FixPhone(phone);

  // The owner field comes from the destination's base name, so a PATIENT record fills "PATIENT
  // Code" with its own Code.
  const std::string ownerField = c.DestBaseName + " Code";
  const std::string owner = c.Dest1->GetFieldText("Code");
  // FindKey lands on the first record with this phone. The loop walks the run of equal phones and
  // returns once one belongs to this owner. So a number is stored once per owner, but several
  // owners may share it.
  if (phones->FindKey({phone})) {
    while (!phones->GetEof()) {
      if (phones->GetFieldText(ownerField) == owner) return;  // already recorded for this owner
      phones->Next();
      if (phones->GetEof() || phones->GetFieldText("Phone") != phone) break;
    }
  }
  // A1 is the phone type, and A3 names the source field for the description. The phone record is
  // posted at once, apart from Dest1's record.
  phones->Append();
  phones->SetFieldText(ownerField, owner);
  phones->SetFieldText("Phone", phone);
  phones->SetFieldText("Description", c.GetSourceValue(f.A3));
  phones->SetFieldText("Type", f.A1);
  StampDates(c, *phones);
  phones->Post();
}

void DestSplitName(TFunctionContext& c, const std::string& v, const TParsedFunction& f) {
  // A1 and A2 are the fields for the last and first names. A3, when given, is set to empty text.
  if (!c.CanWriteField(v)) return;
  TSplitName parts = SplitName(v);
  c.Dest1->SetFieldText(f.A1, parts.LastName);
  c.Dest1->SetFieldText(f.A2, parts.FirstName);
  if (!f.A3.empty()) c.Dest1->SetFieldText(f.A3, std::string());
}

void DestContactType(TFunctionContext& c, const std::string& v) {
  // Other destination tables are left untouched.
  if (AnsiUpperCase(c.Dest1->GetTableName()) != "CONTACT.DAT") return;
  if (!c.CanWriteField(v)) return;
  // Whole entries only: "LAB" must not pass as a part of "LABORATORY".
  const std::string upper = AnsiUpperCase(v);
  std::string type = "Other";
  for (std::string_view known : kContactTypes)
    if (upper == known) type = upper == "FACILITY" ? "Service Facility" : v;
  c.Dest1->SetFieldText("Type", type);
}

void DestSaveCategory(TFunctionContext& c, const std::string& v, const TParsedFunction& f) {
  IDestTable* categories = c.Dest2;
  if (!IsOpen(categories)) return;
  // A1, when given, is a fixed category that overrides the source value. A category missing from
  // Dest2's "By Description" index is added there even when CanWriteField then refuses the
  // Category field.
  const std::string category = !f.A1.empty() ? f.A1 : v;
  if (!categories->FindKey({category})) {
    categories->Append();
    categories->SetFieldText("Description", category);
    StampDates(c, *categories);
    categories->Post();
  }
  if (c.CanWriteField(category)) c.Dest1->SetFieldText("Category", category);
}

void DestMSTranType(TFunctionContext& c, const std::string& s, const std::string& v, const TParsedFunction& f) {
  const std::string name = TranTypeName(v);
  if (c.CanWriteField(v)) c.Dest1->SetFieldText(f.A1, name);
  // The field is read back, so a value it already holds keeps the record. When the field is empty
  // the record is cancelled, but the skip is logged only when the letter was unknown.
  if (!c.Dest1->GetFieldText(f.A1).empty()) return;
  c.Cancel = true;
  if (name.empty())
    Log(c, "Warning: Unknown transaction type \"" + v + "\" in " + c.Dest1->GetTableName() + " (Source Field: " + s +
               "); record skipped");
}

void DestSetPaperInsType(TFunctionContext& c, const std::string& v) {
  if (!c.CanWriteField(v) || v.empty()) return;
  const std::string upper = AnsiUpperCase(v);
  std::string type;
  // For example, "ppo" gives "Group Plan", "Medicare" keeps the source's spelling, and "Workers
  // Comp" writes an empty Type.
  if (InDotList(".HMO.PPO.GROUP.", upper))
    type = "Group Plan";
  else if (upper == "CHAMPSVA")
    type = "ChampVA";
  else if (upper == "BLUE CROSS/SHIELD")
    type = "Other";
  else if (InDotList(".MEDICARE.MEDICAID.TRICARE.CHAMPVA.FECA.OTHER.", upper))
    type = v;
  c.Dest1->SetFieldText("Type", type);
}

void DestSetClaimInd(TFunctionContext& c, const std::string& v) {
  if (c.CanWriteField(v)) c.Dest1->SetFieldText("Claim Filing Indicator", ClaimFilingCode(v));
}

void DestSaveTestMode(TFunctionContext& c, const std::string& v) {
  if (!c.CanWriteField(v)) return;
  // Only TEST in any case means test mode; anything else, including "", writes "P".
  bool test = AnsiUpperCase(v) == "TEST";
  c.Dest1->SetFieldBoolean("Test Mode", test);
  c.Dest1->SetFieldText("Test Mode Indicator", test ? "T" : "P");
}

void RequireDest1(const TFunctionContext& c) {
  // Every function reads or writes Dest1, so its absence raises rather than being logged.
  if (c.Dest1 == nullptr) throw rtl::EDatabaseError("No destination table for the conversion function");
}

// An invalid call is logged, and the record goes on without that rule.
void InvalidCall(TFunctionContext& c, const std::string& callText) { Log(c, "Invalid Function Call: " + callText); }

}  // namespace

TParsedFunction ParseFunction(const std::string& text) {
  TParsedFunction result;
  std::string s = text;
  std::string name;
  bool hasArguments = false;
  size_t close = s.find(')');
  if (close == std::string::npos) {
    // With no ")", the whole text upper-cased, untrimmed, is the name, so "now" works but " NOW"
    // does not.
    name = AnsiUpperCase(s);
  } else {
    // Only the first ")" is removed. The added comma closes the last argument. For "Concat(First,
    // Last)" the arguments become "First, Last,", giving A1 "First", A2 "Last" and an empty A3.
    s.erase(close, 1);
    s += ',';
    size_t open = s.find('(');
    if (open == std::string::npos || open == 0) {
      name = AnsiUpperCase(s);  // keeps the added comma, so it names no function
    } else {
      name = Trim(AnsiUpperCase(s.substr(0, open)));
      s.erase(0, open + 1);
      hasArguments = true;
    }
  }
  if (hasArguments) {
    for (std::string* argument : {&result.A1, &result.A2, &result.A3}) {
      size_t comma = s.find(',');
      // A comma at the front means an empty argument, which takes the rest untrimmed: "F(,x)"
      // gives A1 ",x,". Any text after a third argument is dropped.
      if (comma == std::string::npos || comma == 0) {
        *argument = s;  // an empty argument takes the rest as it is
        break;
      }
      *argument = Trim(s.substr(0, comma));
      s.erase(0, comma + 1);
    }
  }
  for (const TFunctionInfo& info : kFunctions) {
    if (name != info.Name) continue;
    const std::string* arguments[] = {&result.A1, &result.A2, &result.A3};
    for (int i = 0; i < info.Required; ++i)
      if (arguments[i]->empty()) return result;
    result.Code = info.Code;
    return result;
  }
  return result;
}

void RunSourceFunction(TFunctionContext& context, const TfmFieldDef& rule) {
  RequireDest1(context);
  // The call text is parsed again on every call. A destination function named in the source slot
  // is logged as invalid.
  const TParsedFunction f = ParseFunction(rule.GetSourceFunction());
  const TFunctionInfo* info = FindFunction(f.Code);
  if (info == nullptr || !info->IsSource) {
    InvalidCall(context, rule.GetSourceFunction());
    return;
  }
  const std::string& d = rule.GetDestinationFieldName();
  switch (f.Code) {
    case fnConcat: SourceConcat(context, d, f); break;
    // NOW writes the run's clock without asking CanWriteField.
    case fnNow: context.Dest1->SetFieldDateTime(d, context.Now()); break;
    case fnIfFieldTrue: SourceIfFieldTrue(context, d, f); break;
    case fnAddSuffix: SourceAddSuffix(context, d, f); break;
    case fnSelectTextColor: SourceSelectTextColor(context, d, f); break;
    case fnGetMSNPI: SourceGetMSNPI(context, d, f); break;
    default: InvalidCall(context, rule.GetSourceFunction()); break;
  }
}

void RunDestFunction(TFunctionContext& context, const TfmFieldDef& rule) {
  RequireDest1(context);
  const TParsedFunction f = ParseFunction(rule.GetDestFunction());
  const TFunctionInfo* info = FindFunction(f.Code);
  if (info == nullptr || info->IsSource) {
    InvalidCall(context, rule.GetDestFunction());
    return;
  }
  const std::string& s = rule.GetSourceFieldName();
  // The source value is read once. MSTRANTYPE also gets the field name for its log line.
  const std::string v = context.GetSourceValue(s);
  switch (f.Code) {
    case fnPhoneRec: DestPhoneRec(context, v, f); break;
    case fnSplitName: DestSplitName(context, v, f); break;
    case fnContactType: DestContactType(context, v); break;
    case fnSaveCategory: DestSaveCategory(context, v, f); break;
    case fnMSTranType: DestMSTranType(context, s, v, f); break;
    case fnSetPaperInsType: DestSetPaperInsType(context, v); break;
    case fnSetClaimInd: DestSetClaimInd(context, v); break;
    case fnSaveTestMode: DestSaveTestMode(context, v); break;
    case fnSavePayerID: SavePayerID(context, v, f.A1); break;
    default: InvalidCall(context, rule.GetDestFunction()); break;
  }
}

std::string GetProviderNPI(TFunctionContext& context, const std::string& a1) {
  ISourceLookupTable* ids = context.Source3;
  // A closed or missing identifier table falls back to the source's own NPI field. An open table
  // with no record for (A1, source Code), or without an NPI field, gives empty text rather than
  // the fallback.
  if (ids == nullptr || !ids->GetActive()) return context.GetSourceValue("National Provider Identifier");
  if (ids->FindKey({a1, context.GetSourceValue("Code")}) && ids->HasField("NPI")) return ids->GetFieldText("NPI");
  return std::string();
}

void SavePayerID(TFunctionContext& context, const std::string& value, const std::string& a1) {
  // Empty input returns before Dest1 is even checked.
  if (value.empty() || a1.empty()) return;
  RequireDest1(context);
  const std::string partner = context.Dest1->GetFieldText(a1);
  if (partner.empty()) return;
  IDestTable* partners = context.Dest4;
  RequireOpen(partners);
  if (!partners->FindKey({partner})) return;
  // Existing lines are kept and the new line is appended, even when a line for this Code already
  // exists. Every line is rewritten with CR LF, so the memo always ends with CR LF.
  std::vector<std::string> lines = MemoLines(partners->GetFieldText("Payer IDs"));
  lines.push_back(context.Dest1->GetFieldText("Code") + "=" + value);
  std::string memo;
  for (const std::string& line : lines) memo += line + "\r\n";
  // Edit comes only after FindKey, since FindKey raises while a record is being edited.
  partners->Edit();
  partners->SetFieldText("Payer IDs", memo);
  partners->Post();
}

}  // namespace orvex
