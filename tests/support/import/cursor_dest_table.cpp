// IDestTable over TDataCursor: record images field by field (a flag byte, then the value), text
// forms as the dataset framework gives them, and tables made from compact field lists.
#include "tests/support/import/cursor_dest_table.h"

#include <array>
#include <cmath>
#include <cstring>

#include "engine/core/cursor/cursor.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/charcase.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/formats.h"

namespace testsupport {

using namespace trelsa;

// Refers to one field's definition in the open cursor. The record image keeps each field at Offset
// as one flag byte (0 for NULL, 1 for set), followed by DataSize value bytes.
struct TCursorDestTable::TFieldRef {
  const TFieldDefinition* Def;
};

namespace {

// Only ftString counts as text. Integer, Boolean, date and float fields all report false even
// though they have a text form.
bool IsText(const TFieldDefinition& f) { return f.DataType == ftString; }

// Turns one letter code from TDestField into an engine field definition with the given field
// number. 'A' becomes an integer with the stAutoInc subtype, and only 'S' takes the Length. Any
// other letter throws logic_error naming the field, before any table is created.
TFieldDefinition MakeField(uint16_t number, const TDestField& spec) {
  TFieldDefinition f;
  f.FieldNum = number;
  f.FieldName = spec.Name;
  f.Required = spec.Required;
  switch (spec.Type) {
    case 'S': f.DataType = ftString; f.Length = spec.Length; break;
    case 'I': f.DataType = ftInteger; break;
    case 'A': f.DataType = ftInteger; f.SubType = stAutoInc; break;
    case 'B': f.DataType = ftBoolean; break;
    case 'D': f.DataType = ftDate; break;
    case 'T': f.DataType = ftTimeStamp; break;
    case 'F': f.DataType = ftFloat; break;
    default: throw std::logic_error("unknown field type of " + spec.Name);
  }
  return f;
}

// Marked [[noreturn]] so that Field can use it on a missing name without returning a value
// afterwards.
[[noreturn]] void NotFound(const std::string& table, const std::string& field) {
  throw rtl::EDatabaseError(table + ": Field '" + field + "' not found");
}

}  // namespace

// ---- the database ----

TCursorDestDatabase::TCursorDestDatabase(const std::string& folder) : FFolder(folder) {
  // The engine must be initialized and the session factory registered before StartDataSession. The
  // session is then cast to TDataSession to reach OpenDataDirectory on the folder.
  FScope = std::make_unique<TEngineInstanceScope>();
  FScope->Engine().Initialize("trelsa.lck");
  RegisterDataSessionFactory(FScope->Engine());
  SetTableFileKinds(nullptr);
  auto* session = static_cast<TDataSession*>(FScope->Engine().StartDataSession());
  FDirectory = session->OpenDataDirectory("OrvexDB", folder, false, false, false);
}

// Resets the engine while FScope still exists. The scope itself is destroyed only after this body
// runs.
TCursorDestDatabase::~TCursorDestDatabase() { FScope->Engine().Reset(); }

// Numbers the fields 1..n in list order. Index slot 0 always holds the auto primary index, and the
// secondary indexes fill slots from 1 on. Each index field name is matched to a field number; for
// example, with fields {Code, Name} and an index on {"Name"}, KeyFields[0] becomes 2. If names
// repeat, the last match wins. An unknown name throws before any file is touched.
void TCursorDestDatabase::CreateTable(const std::string& tableName, const std::vector<TDestField>& fields,
                                      const std::vector<TDestIndex>& indexes) {
  std::vector<TFieldDefinition> definitions;
  for (size_t i = 0; i < fields.size(); ++i) definitions.push_back(MakeField(static_cast<uint16_t>(i + 1), fields[i]));
  std::array<TIndexDefinition, kIndexPositions> indexDefinitions{};
  indexDefinitions[0] = MakeAutoPrimaryIndex();
  for (size_t i = 0; i < indexes.size(); ++i) {
    TIndexDefinition& d = indexDefinitions[i + 1];
    d.IndexName = indexes[i].Name;
    d.KeyUnique = indexes[i].Unique;
    d.KeyCaseInsensitive = indexes[i].CaseInsensitive;
    d.KeyFieldCount = static_cast<uint8_t>(indexes[i].Fields.size());
    for (size_t k = 0; k < indexes[i].Fields.size(); ++k) {
      uint16_t number = 0;
      for (size_t f = 0; f < fields.size(); ++f)
        if (fields[f].Name == indexes[i].Fields[k]) number = static_cast<uint16_t>(f + 1);
      if (number == 0) throw std::logic_error("index field " + indexes[i].Fields[k] + " missing in " + tableName);
      d.KeyFields[k] = number;
    }
  }
  // The cursor is freed both after a failed CreateTable (then the error is rethrown) and after a
  // successful one.
  TDataCursor* c = TDataCursor::Create(FDirectory);
  try {
    c->SetTableName(tableName);
    c->SetExclusive(true);
    c->CreateTable(0, 1, 0, false, "", tableName, 4096, 512, 0, nullptr, TCharSet(), TCharSet(), false, definitions,
                   static_cast<uint8_t>(indexes.size()), indexDefinitions, false);
  } catch (...) {
    TDataCursor::Free(c);
    throw;
  }
  TDataCursor::Free(c);
}

// The count goes up before the table is constructed, so an open that throws is still counted.
std::unique_ptr<orvex::IDestTable> TCursorDestDatabase::OpenTable(const std::string& tableName,
                                                                  const std::string& indexName) {
  ++FOpenCount;
  return std::make_unique<TCursorDestTable>(FDirectory, tableName, indexName);
}

// Uses its own table object, which is closed when it goes out of scope. This read is not counted
// in FOpenCount. An empty table gives an empty vector, because First sets Eof at once.
std::vector<TDestRow> TCursorDestDatabase::ReadRows(const std::string& tableName, const std::string& indexName) {
  TCursorDestTable table(FDirectory, tableName, indexName);
  std::vector<TDestRow> rows;
  for (table.First(); !table.GetEof(); table.Next()) rows.push_back(table.CurrentRow());
  return rows;
}

// ---- the table ----

TCursorDestTable::TCursorDestTable(TDataDirectory* directory, const std::string& tableName,
                                   const std::string& indexName)
    : FTableName(tableName) {
  // On any failure the cursor is freed and the error rethrown. The destructor does not run for a
  // constructor that throws.
  FCursor = TDataCursor::Create(directory);
  try {
    FCursor->SetTableName(tableName);
    FCursor->OpenCursor();
    FCursor->SetIndexName(indexName);
  } catch (...) {
    TDataCursor::Free(FCursor);
    FCursor = nullptr;
    throw;
  }
  // The image is sized once, from the cursor's record size. Every field Offset and DataSize
  // indexes into it.
  FRecord.assign(FCursor->GetRecordSize(), 0);
  // Leaves the table on its first record, or at Eof if the table is empty.
  First();
}

// An unposted insert or edit is dropped, not posted. Errors from Cancel or CloseCursor that derive
// from std::exception are swallowed, and the cursor is freed either way.
TCursorDestTable::~TCursorDestTable() {
  if (FCursor == nullptr) return;
  try {
    Cancel();
    FCursor->CloseCursor(true);
  } catch (const std::exception&) {
    // Closing a table after a failed test must not throw out of a destructor.
  }
  TDataCursor::Free(FCursor);
}

std::string TCursorDestTable::GetIndexName() const { return FCursor->GetIndexName(); }

// If Post throws, the index stays as it was. On success the table moves to the first record in the
// new order.
void TCursorDestTable::SetIndexName(const std::string& indexName) {
  // As the table component: browse mode first, posting what is being edited.
  if (FState != TState::Browse) Post();
  FCursor->SetIndexName(indexName);
  First();
}

// Navigation and searches are refused while a record is being edited or inserted, so that pending
// changes in FRecord are not overwritten.
void TCursorDestTable::CheckBrowse() {
  if (FState != TState::Browse) throw rtl::EDatabaseError(FTableName + ": Dataset is in edit or insert mode");
}

// Re-reads the record under the cursor into FRecord. Nothing is read at Eof, where FRecord keeps
// its last contents.
void TCursorDestTable::ReadCurrent() {
  if (FEof) return;
  FCursor->GetCurrentRecord(FRecord.data(), false);
}

void TCursorDestTable::First() {
  CheckBrowse();
  FCursor->SetToBegin();
  // A nonzero result from GetNextRecord means there is no record. On an empty table Eof is
  // therefore set straight after SetToBegin.
  FEof = FCursor->GetNextRecord(FRecord.data()) != 0;
}

void TCursorDestTable::Next() {
  CheckBrowse();
  // Stays at Eof instead of asking the cursor again.
  if (FEof) return;
  FEof = FCursor->GetNextRecord(FRecord.data()) != 0;
}

// The key is built in FRecord itself, as a zeroed image with each value stored through the
// matching key field of the current index. Fewer values than key fields give a partial key,
// because only keyValues.size() fields are passed to Find. For example, under "By Code",
// FindKey({"P1"}) fills field 1 and searches on one field. An empty value stores NULL.
bool TCursorDestTable::FindKey(const std::vector<std::string>& keyValues) {
  CheckBrowse();
  // The bookmark buffer is padded beyond GetBookmarkSize. It is filled only when there is a
  // current record to return to.
  std::vector<uint8_t> bookmark(static_cast<size_t>(FCursor->GetBookmarkSize()) + 8, 0);
  const bool hadRecord = !FEof;
  if (hadRecord) FCursor->GetBookmark(bookmark.data());
  // The key values go into a blank record image through the fields of the current index.
  std::vector<uint8_t> saved = FRecord;
  const TIndexDefinition* index = FCursor->GetTable()->GetIndexDefinition(FCursor->GetIndexPos());
  // Throws when the current index has no definition, or when more values are given than it has key
  // fields.
  if (index == nullptr || keyValues.size() > index->KeyFieldCount)
    throw rtl::EDatabaseError(FTableName + ": No fields defined for the current index");
  std::fill(FRecord.begin(), FRecord.end(), 0);
  for (size_t i = 0; i < keyValues.size(); ++i) {
    const TFieldDefinition* def = nullptr;
    // Finds the definition whose number matches the key field by scanning every field position.
    for (int p = 0; p < FCursor->GetFieldCount(); ++p)
      if (FCursor->GetFieldDefinitionByPos(p)->FieldNum == index->KeyFields[i]) def = FCursor->GetFieldDefinitionByPos(p);
    if (def == nullptr) throw rtl::EDatabaseError(FTableName + ": Cannot access index field");
    StoreText(TFieldRef{def}, keyValues[i]);
  }
  std::vector<uint8_t> found(FRecord.size(), 0);
  // On success the found record becomes current, and Eof is cleared even if the table was at Eof
  // before the search.
  if (FCursor->Find(false, FRecord.data(), static_cast<int>(keyValues.size()), false, 0, found.data())) {
    FRecord = found;
    FEof = false;
    return true;
  }
  // On a miss the previous image comes back. If there was a current record, the cursor returns to
  // it through the bookmark and the record is read again.
  FRecord = saved;
  if (hadRecord) {
    FCursor->SetToBookmark(bookmark.data(), false, false);
    ReadCurrent();
  }
  return false;
}

// Works like FindKey, but searches on the one named field of any index. The value is stored as
// that field's type, so "12" in an integer field matches the number 12. An unknown field throws
// before the position is saved.
bool TCursorDestTable::Locate(const std::string& fieldName, const std::string& value, bool caseInsensitive) {
  CheckBrowse();
  const TFieldRef field = Field(fieldName);
  std::vector<uint8_t> bookmark(static_cast<size_t>(FCursor->GetBookmarkSize()) + 8, 0);
  const bool hadRecord = !FEof;
  if (hadRecord) FCursor->GetBookmark(bookmark.data());
  std::vector<uint8_t> saved = FRecord;
  std::fill(FRecord.begin(), FRecord.end(), 0);
  StoreText(field, value);
  std::vector<uint8_t> found(FRecord.size(), 0);
  if (FCursor->Locate(1, {field.Def->FieldNum}, FRecord.data(), caseInsensitive, 0, found.data())) {
    FRecord = found;
    FEof = false;
    return true;
  }
  FRecord = saved;
  if (hadRecord) {
    FCursor->SetToBookmark(bookmark.data(), false, false);
    ReadCurrent();
  }
  return false;
}

// Posts any pending change first. InitRecord then gives the new image its starting contents. The
// cursor does not move until Post.
void TCursorDestTable::Append() {
  if (FState != TState::Browse) Post();
  FCursor->InitRecord(FRecord.data());
  FState = TState::Insert;
}

void TCursorDestTable::Edit() {
  // Calling Edit while already inserting or editing does nothing and keeps the pending image.
  if (FState != TState::Browse) return;
  if (FEof) throw rtl::EDatabaseError(FTableName + ": No current record");
  // The record is re-read with the second argument true. A nonzero code refuses the edit and
  // appears in the error.
  const uint16_t code = FCursor->GetCurrentRecord(FRecord.data(), true);
  if (code != 0) throw rtl::EDatabaseError(FTableName + ": Record cannot be edited (" + std::to_string(code) + ")");
  FState = TState::Edit;
}

// Insert state appends the record and Edit state modifies it. If the engine throws, the state and
// FRecord stay as they were, so the caller can correct the record and post again.
void TCursorDestTable::Post() {
  if (FState == TState::Browse) throw rtl::EDatabaseError(FTableName + ": Dataset not in edit or insert mode");
  // A failed post keeps the record being edited, as the dataset framework does.
  if (FState == TState::Insert)
    FCursor->AppendRecord(FRecord.data(), true, true, false, false, false);
  else
    FCursor->ModifyRecord(FRecord.data(), true, true, false);
  FState = TState::Browse;
  FEof = false;
  // Reloads the image from the cursor, so FRecord holds the record as the cursor now has it rather
  // than the image that was sent.
  FRecord = FCursor->GetCurrentRecord();
}

// An insert was never sent to the engine, so only an edit needs CancelRecord. Afterwards the
// current record is read again unless the table is at Eof.
void TCursorDestTable::Cancel() {
  if (FState == TState::Browse) return;
  if (FState == TState::Edit) FCursor->CancelRecord();
  FState = TState::Browse;
  if (FEof) return;
  FRecord = FCursor->GetCurrentRecord();
}

// An unknown name throws a "not found" database error prefixed with the table name.
TCursorDestTable::TFieldRef TCursorDestTable::Field(const std::string& fieldName) const {
  const TFieldDefinition* def = FCursor->GetFieldDefinitionByName(fieldName);
  if (def == nullptr) NotFound(FTableName, fieldName);
  return TFieldRef{def};
}

void TCursorDestTable::CheckWritable() const {
  if (FState == TState::Browse) throw rtl::EDatabaseError(FTableName + ": Dataset not in edit or insert mode");
}

// In browse mode at Eof every field reads as NULL. Otherwise the flag byte decides, even for an
// image still being inserted.
bool TCursorDestTable::IsFieldNull(const std::string& fieldName) const {
  const TFieldRef field = Field(fieldName);
  if (FState == TState::Browse && FEof) return true;
  return FRecord[field.Def->Offset] == 0;
}

bool TCursorDestTable::IsTextField(const std::string& fieldName) const { return IsText(*Field(fieldName).Def); }

std::string TCursorDestTable::TextOf(const TFieldRef& field) const {
  const TFieldDefinition& f = *field.Def;
  // NULL and the Eof case both give an empty string, so callers cannot tell NULL from an empty
  // string.
  if ((FState == TState::Browse && FEof) || FRecord[f.Offset] == 0) return {};
  const uint8_t* v = FRecord.data() + f.Offset + 1;
  switch (f.DataType) {
    // Stops at the first NUL, or after DataSize bytes when there is none.
    case ftString: return std::string(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), f.DataSize));
    case ftInteger: return std::to_string(static_cast<int32_t>(DecodeInt32(v)));
    // Any nonzero 16-bit value reads as "True".
    case ftBoolean: return DecodeInt16(v) != 0 ? "True" : "False";
    case ftFloat: {
      double d;
      std::memcpy(&d, v, sizeof d);
      return rtl::FloatToStr(d);
    }
    case ftDate: {
      rtl::TTimeStamp ts;
      ts.Time = 0;
      // A date field stores only the day number, so the time part is set to zero before
      // formatting.
      ts.Date = static_cast<int32_t>(DecodeInt32(v));
      return rtl::FormatDateTime("", rtl::TimeStampToDateTime(ts));
    }
    case ftTimeStamp: {
      double ms;
      std::memcpy(&ms, v, sizeof ms);
      // The stored double holds milliseconds and is rounded to a whole count before being split.
      // For example, 2*MSecsPerDay+3600000 gives Date 2 and Time 3600000.
      const int64_t count = static_cast<int64_t>(std::llround(ms));
      rtl::TTimeStamp ts;
      ts.Date = static_cast<int32_t>(count / rtl::MSecsPerDay);
      ts.Time = static_cast<int32_t>(count % rtl::MSecsPerDay);
      return rtl::FormatDateTime("", rtl::TimeStampToDateTime(ts));
    }
    default: return {};
  }
}

std::string TCursorDestTable::GetFieldText(const std::string& fieldName) const { return TextOf(Field(fieldName)); }

// Goes through the text form: NULL gives 0, and any other text is parsed by StrToInt.
int32_t TCursorDestTable::GetFieldInteger(const std::string& fieldName) const {
  const std::string text = GetFieldText(fieldName);
  return text.empty() ? 0 : rtl::StrToInt(text);
}

void TCursorDestTable::StoreText(const TFieldRef& field, const std::string& text) {
  const TFieldDefinition& f = *field.Def;
  // Empty text makes the field NULL, whatever its type.
  if (text.empty()) {
    Store(field, std::monostate{});
    return;
  }
  switch (f.DataType) {
    case ftString: Store(field, text); break;
    case ftInteger: Store(field, static_cast<int64_t>(rtl::StrToInt(text))); break;
    case ftFloat: Store(field, rtl::StrToFloat(text)); break;
    case ftBoolean: {
      // Only "TRUE" and "FALSE" are accepted, in any letter case. Text such as "1" or "yes"
      // throws.
      const std::string upper = AnsiUpperCase(text);
      if (upper != "TRUE" && upper != "FALSE") throw rtl::EConvertError("'" + text + "' is not a valid boolean value");
      Store(field, upper == "TRUE");
      break;
    }
    case ftDate:
    // Date and time stamp fields both parse the text with StrToDateTime. Store then keeps only the
    // day for a date field.
    case ftTimeStamp: Store(field, orvex::TDestDateTime{rtl::StrToDateTime(text)}); break;
    default: throw rtl::EConvertError("Field '" + f.FieldName + "' cannot take text");
  }
}

// The value bytes are zeroed first, so a shorter value leaves nothing of the old one. The flag is
// set to 1 only at the end, after a value has been written.
void TCursorDestTable::Store(const TFieldRef& field, const orvex::TDestValue& value) {
  const TFieldDefinition& f = *field.Def;
  uint8_t* flag = FRecord.data() + f.Offset;
  uint8_t* v = flag + 1;
  std::memset(v, 0, f.DataSize);
  if (std::holds_alternative<std::monostate>(value)) {
    *flag = 0;
    return;
  }
  // A string given for a non-string field is parsed as text. That call stores a typed value, so
  // the two functions do not call each other again.
  if (const std::string* text = std::get_if<std::string>(&value); text != nullptr && f.DataType != ftString) {
    StoreText(field, *text);
    return;
  }
  // Integer, double and Boolean values convert to a number. A string or date value here throws.
  auto number = [&]() -> double {
    if (const auto* i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&value)) return *d;
    if (const auto* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
    throw rtl::EConvertError("Field '" + f.FieldName + "' cannot take this value");
  };
  switch (f.DataType) {
    case ftString: {
      std::string text;
      if (const auto* s = std::get_if<std::string>(&value)) text = *s;
      else if (const auto* i = std::get_if<int64_t>(&value)) text = std::to_string(*i);
      else if (const auto* d = std::get_if<double>(&value)) text = rtl::FloatToStr(*d);
      else if (const auto* b = std::get_if<bool>(&value)) text = *b ? "True" : "False";
      else text = rtl::FormatDateTime("", std::get<orvex::TDestDateTime>(value).Value);
      // A conversion that gives empty text leaves the field NULL rather than set to an empty
      // string.
      if (text.empty()) {
        *flag = 0;
        return;
      }
      // The field keeps what fits, as a string field does.
      std::memcpy(v, text.data(), std::min<size_t>(text.size(), f.DataSize - 1u));
      break;
    }
    case ftInteger: {
      const double d = number();
      // The range is checked on the double. A fraction is then cut toward zero, so 2.9 is stored
      // as 2.
      if (d < -2147483648.0 || d > 2147483647.0) throw rtl::EConvertError("Value out of range for " + f.FieldName);
      EncodeInt32(v, static_cast<int32_t>(d));
      break;
    }
    case ftFloat: {
      const double d = number();
      std::memcpy(v, &d, sizeof d);
      break;
    }
    case ftBoolean: {
      // Only a real bool is accepted here. An integer 1 is refused, although text "True" is
      // accepted through StoreText.
      const auto* b = std::get_if<bool>(&value);
      if (b == nullptr) throw rtl::EConvertError("Field '" + f.FieldName + "' takes only a Boolean value");
      EncodeInt16(v, *b ? 1 : 0);
      break;
    }
    case ftDate:
    case ftTimeStamp: {
      const auto* dt = std::get_if<orvex::TDestDateTime>(&value);
      if (dt == nullptr) throw rtl::EConvertError("Field '" + f.FieldName + "' takes only a date and time");
      const rtl::TTimeStamp ts = rtl::DateTimeToTimeStamp(dt->Value);
      if (f.DataType == ftDate) {
        EncodeInt32(v, ts.Date);
      } else {
        // Keeps whole milliseconds since day zero as a double, which is the form TextOf decodes.
        const double ms = static_cast<double>(ts.Date) * rtl::MSecsPerDay + ts.Time;
        std::memcpy(v, &ms, sizeof ms);
      }
      break;
    }
    default: throw rtl::EConvertError("Field '" + f.FieldName + "' has a type this table does not write");
  }
  *flag = 1;
}

void TCursorDestTable::SetFieldText(const std::string& fieldName, const std::string& value) {
  // Every setter refuses browse mode before resolving the field. The change goes into FRecord and
  // reaches the table only on Post.
  CheckWritable();
  StoreText(Field(fieldName), value);
}
void TCursorDestTable::SetFieldInteger(const std::string& fieldName, int32_t value) {
  CheckWritable();
  Store(Field(fieldName), static_cast<int64_t>(value));
}
void TCursorDestTable::SetFieldBoolean(const std::string& fieldName, bool value) {
  CheckWritable();
  Store(Field(fieldName), value);
}
void TCursorDestTable::SetFieldDateTime(const std::string& fieldName, rtl::TDateTime value) {
  CheckWritable();
  Store(Field(fieldName), orvex::TDestDateTime{value});
}
void TCursorDestTable::SetFieldValue(const std::string& fieldName, const orvex::TDestValue& value) {
  CheckWritable();
  Store(Field(fieldName), value);
}

// Only fields whose flag byte is set appear, keyed by field name with TextOf's text, so two rows
// compare equal when they hold the same non-NULL values.
TDestRow TCursorDestTable::CurrentRow() const {
  TDestRow row;
  for (int p = 0; p < FCursor->GetFieldCount(); ++p) {
    const TFieldDefinition* def = FCursor->GetFieldDefinitionByPos(p);
    if (FRecord[def->Offset] != 0) row[def->FieldName] = TextOf(TFieldRef{def});
  }
  return row;
}

}  // namespace testsupport
