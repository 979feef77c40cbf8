// The engine component's text routines: full-text words, defaults, and the ANSI text forms.
#include "engine/components/engineinstance.h"
#include "engine/foundation/strutils.h"
#include "engine/foundation/textforms.h"

namespace trelsa::components {

// Forwards to the engine handle, turning both character strings into character sets and passing
// the word buffer as a pointer plus its byte count taken from size().
void TTRELSAEngineInstance::BuildWordList(const std::string& TableName, const std::string& FieldName,
                                          const std::string& WordBuffer, TLocaleStringList& WordList,
                                          const std::string& SpaceChars, const std::string& IncludeChars,
                                          bool Occurrences, bool PartialWords) {
  FHandle->BuildWordList(TableName, FieldName, WordBuffer.c_str(), static_cast<int32_t>(WordBuffer.size()), WordList,
                         StringToCharSet(SpaceChars), StringToCharSet(IncludeChars), Occurrences, PartialWords);
}

// Both strings are in/out: their current contents are turned into sets and handed to the engine.
// Afterwards the resulting sets are written back as strings, replacing the caller's values.
// Because they pass through a set, a repeated character in the input is kept once.
void TTRELSAEngineInstance::GetDefaultTextIndexParams(rtl::TStringList& StopWordsList, std::string& TextSpaceChars,
                                                      std::string& TextIncludeChars) {
  TCharSet space = StringToCharSet(TextSpaceChars);
  TCharSet include = StringToCharSet(TextIncludeChars);
  TDataEngine::GetDefaultTextIndexParams(StopWordsList, space, include);
  TextSpaceChars = CharSetToString(space);
  TextIncludeChars = CharSetToString(include);
}

// Each ANSI text form is a one-line pass to the matching textforms routine; nothing here checks or
// adjusts the value.
std::string TTRELSAEngine::QuotedSQLStr(const std::string& Value) { return QuoteSQLString(Value); }
std::string TTRELSAEngine::DateToAnsiStr(rtl::TDateTime Value) { return FormatAnsiDate(Value); }
// FormatAnsiTime takes the MilitaryTime flag first, so the argument order is the reverse of this
// method's.
std::string TTRELSAEngine::TimeToAnsiStr(rtl::TDateTime Value, bool MilitaryTime) {
  return FormatAnsiTime(MilitaryTime, Value);
}
std::string TTRELSAEngine::DateTimeToAnsiStr(rtl::TDateTime Value, bool MilitaryTime) {
  return FormatAnsiDateTime(MilitaryTime, Value);
}
// The parse counterparts return whatever the ParseAnsi routines produce; malformed input is
// handled entirely by those routines.
rtl::TDateTime TTRELSAEngine::AnsiStrToDate(const std::string& Value) { return ParseAnsiDate(Value); }
rtl::TDateTime TTRELSAEngine::AnsiStrToTime(const std::string& Value) { return ParseAnsiTime(Value); }
rtl::TDateTime TTRELSAEngine::AnsiStrToDateTime(const std::string& Value) { return ParseAnsiDateTime(Value); }
std::string TTRELSAEngine::BooleanToAnsiStr(bool Value) { return FormatAnsiBoolean(Value); }
bool TTRELSAEngine::AnsiStrToBoolean(const std::string& Value) { return ParseAnsiBoolean(Value); }
std::string TTRELSAEngine::FloatToAnsiStr(double Value) { return FormatAnsiFloat(Value); }
double TTRELSAEngine::AnsiStrToFloat(const std::string& Value) { return ParseAnsiFloat(Value); }
std::string TTRELSAEngine::CurrToAnsiStr(rtl::Currency Value) { return FormatAnsiCurrency(Value); }
rtl::Currency TTRELSAEngine::AnsiStrToCurr(const std::string& Value) { return ParseAnsiCurrency(Value); }

}  // namespace trelsa::components
