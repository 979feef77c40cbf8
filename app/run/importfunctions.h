// The conversion functions of field rules: the call-text parser, the source functions that compute
// a rule's destination value and the destination functions that write fields and side tables.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/model/importfieldmap.h"
#include "app/run/desttable.h"
#include "platform/rtl/sysutils.h"

namespace orvex {

// The parser's codes; fnInvalid for an unknown name or a missing required argument.
enum TImportFunction : uint8_t {
  fnConcat = 0,
  fnNow = 1,
  fnIfFieldTrue = 2,
  fnPhoneRec = 3,
  fnSplitName = 4,
  fnContactType = 5,
  fnSaveCategory = 6,
  fnMSTranType = 7,
  fnAddSuffix = 8,
  fnSelectTextColor = 9,
  fnSetPaperInsType = 10,
  fnSetClaimInd = 11,
  fnSaveTestMode = 12,
  fnSavePayerID = 13,
  fnGetMSNPI = 14,
  fnInvalid = 255,
};

struct TParsedFunction {
  TImportFunction Code = fnInvalid;
  std::string A1;
  std::string A2;
  std::string A3;
};

// A function name, optionally followed by up to three comma-separated arguments in parentheses.
TParsedFunction ParseFunction(const std::string& text);

// Receives one log line of the run.
using TLogSink = std::function<void(const std::string&)>;

// The state of the record loop that the functions read and write. Tables not open during the run
// are null or inactive; Dest1 (the current destination record) must be set.
struct TFunctionContext {
  // A source field's value as text; empty for an empty name or a field the source lacks.
  std::function<std::string(const std::string& fieldName)> GetSourceValue;
  // Whether the rule may write; the argument is the value it is about to write.
  std::function<bool(const std::string& workValue)> CanWriteField;
  std::function<rtl::TDateTime()> Now;
  TLogSink Log;

  IDestTable* Dest1 = nullptr;  // the destination table of the table definition
  IDestTable* Dest2 = nullptr;  // its category table, on index "By Description"
  IDestTable* Dest3 = nullptr;  // its phone table, on index "By Phone"
  IDestTable* Dest4 = nullptr;  // "EDIPartner.dat" on index "By Code", while importing insurance
  ISourceLookupTable* Source3 = nullptr;  // "MWEDI_ID.ADT" on index "IDX_IDS", for provider NPIs

  // The destination's upper-cased table name before its first ".", for example "PATIENT".
  std::string DestBaseName;
  // Set by a function to keep the current record from being posted.
  bool Cancel = false;
};

// Runs the rule's source function (its FSourceFunction) into the rule's destination field.
void RunSourceFunction(TFunctionContext& context, const TfmFieldDef& rule);
// Runs the rule's destination function (its FDestFunction) on the rule's source field's value.
void RunDestFunction(TFunctionContext& context, const TfmFieldDef& rule);

// The provider's NPI from the identifier table, or from the source record when that table is closed.
std::string GetProviderNPI(TFunctionContext& context, const std::string& a1);
// Appends the line <destination Code>=<value> to the "Payer IDs" of the EDI partner named by the
// destination field a1.
void SavePayerID(TFunctionContext& context, const std::string& value, const std::string& a1);

}  // namespace orvex
