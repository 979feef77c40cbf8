// Shared helpers of query preparation and execution: the tables a subtree reads, tree texts, and
// field and BLOB access of record buffers.
#include <algorithm>

#include "engine/core/cursor/cursor.h"
#include "engine/core/expr/exprsql.h"
#include "engine/core/files/datafile.h"
#include "engine/foundation/engineerror.h"
#include "engine/sql/query_internal.h"

namespace trelsa::sqlq {

// Collects each distinct table referenced by a field token under t, in first-seen order. Field
// tokens are treated as leaves, and fields that have no data source are skipped.
void CollectTables(const TExpToken* t, std::vector<TSourceTable*>& tables) {
  if (t == nullptr) return;
  if (t->GetTokenType() == etFIELD) {
    TSourceTable* table = t->GetDataSource();
    if (table != nullptr && std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(table);
    return;
  }
  CollectTables(t->GetLeftExpToken(), tables);
  CollectTables(t->GetRightExpToken(), tables);
  for (const TExpToken* a : t->ArgumentExpTokens()) CollectTables(a, tables);
}

// Returns the table of the first field token under t. It is null when there is no field or the
// field is unresolved.
TSourceTable* FirstFieldTable(const TExpToken* t) {
  const TExpToken* field = FindFirstFieldToken(const_cast<TExpToken*>(t));
  return field != nullptr ? field->GetDataSource() : nullptr;
}

// Drops trailing bytes whose value is 32 or less, which covers spaces and control characters. For
// example, "ab \t\n" gives "ab", and an all-blank string gives "".
std::string TrimTrailingBlanks(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(0, end);
}

std::string TreeText(const TExpToken* t) {
  std::string text;
  ExpressionToSQL(t, text);
  return text;
}

// An unknown field number raises an out-of-range cursor error naming the table, so callers never
// receive null.
const TFieldDefinition& CursorField(TDataCursor& cursor, uint16_t fieldNum) {
  const TFieldDefinition* f = cursor.GetTable()->GetPhysicalFieldDefinition(fieldNum);
  if (f == nullptr) RaiseCursorError(TRELSA_OUTOFRANGE, cursor.GetProperTableName());
  return *f;
}

// A field is a one-byte flag at its offset, where zero means null, followed by the value bytes
// that FieldValue points at.
bool FieldIsNull(const TFieldDefinition& field, const uint8_t* record) { return record[field.Offset] == 0; }

uint8_t* FieldValue(const TFieldDefinition& field, uint8_t* record) { return record + field.Offset + 1; }
const uint8_t* FieldValue(const TFieldDefinition& field, const uint8_t* record) {
  return record + field.Offset + 1;
}

// The value is written bounded by the cursor's record size, with no case mapping applied.
void PutFieldValue(TDataCursor& cursor, const TFieldDefinition& field, uint8_t* record, const uint8_t* value) {
  WriteFieldValue(field, record, cursor.GetRecordSize(), value, true, false, TFieldCaseMapping{},
                  cursor.GetProperTableName());
}

// The value bytes of a non-BLOB field are zeroed too. A BLOB field keeps the bytes after its flag.
void SetFieldNull(const TFieldDefinition& field, uint8_t* record) {
  record[field.Offset] = 0;
  if (field.DataType != ftBlob) std::memset(record + field.Offset + 1, 0, field.DataSize);
}

std::string ReadBlob(TDataCursor& cursor, const TFieldDefinition& field, const uint8_t* record) {
  // A null BLOB reads as an empty string without opening anything.
  if (FieldIsNull(field, record)) return std::string();
  // The BLOB is opened on a copy: the open marks the record buffer it is given.
  std::vector<uint8_t> copy(record, record + cursor.GetRecordSize());
  // The open reports the BLOB's length, which sizes the buffer. A negative length is taken as
  // zero.
  int32_t size = 0;
  cursor.OpenBlob(field.FieldNum, copy.data(), 1, true, false, size);
  std::string value(static_cast<size_t>(std::max(size, 0)), '\0');
  int32_t got = 0;
  try {
    if (size > 0)
      cursor.GetBlob(field.FieldNum, copy.data(), 0, reinterpret_cast<uint8_t*>(value.data()), size, got, true);
  } catch (...) {
    cursor.FreeBlob(field.FieldNum, copy.data(), true, false);
    throw;
  }
  cursor.FreeBlob(field.FieldNum, copy.data(), true, false);
  // The result is shrunk to the bytes actually read. For example, a reported size of 100 with 60
  // bytes read gives 60 bytes.
  value.resize(static_cast<size_t>(std::max(got, 0)));
  return value;
}

void WriteBlob(TDataCursor& cursor, const TFieldDefinition& field, uint8_t* record, const uint8_t* data,
               int32_t size, bool truncate) {
  // The length reported by the open is not used. With truncate the BLOB is cut to zero before
  // writing; without it, the new bytes overwrite from offset 0 and any longer tail stays.
  int32_t current = 0;
  // Opened as the engine's own: the write path frees it once the record is written.
  cursor.OpenBlob(field.FieldNum, record, 2, true, true, current);
  if (truncate) cursor.TruncateBlob(field.FieldNum, record, 0, true);
  if (size > 0) cursor.PutBlob(field.FieldNum, record, 0, data, size, true);
}

void AppendBlob(TDataCursor& cursor, const TFieldDefinition& field, uint8_t* record, const uint8_t* data,
                int32_t size) {
  int32_t current = 0;
  // The length reported by the open becomes the write offset, so the data lands after the existing
  // content. For example, 10 existing bytes plus 5 new ones gives 15.
  cursor.OpenBlob(field.FieldNum, record, 2, true, true, current);
  if (size > 0) cursor.PutBlob(field.FieldNum, record, current, data, size, true);
}

}  // namespace trelsa::sqlq
