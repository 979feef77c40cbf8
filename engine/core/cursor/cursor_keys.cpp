// Key images of the cursor's current index: the key description, how a record becomes a key image,
// and the one comparison every search, range and filter key goes through.
#include <algorithm>
#include <cstring>

#include "engine/core/cursor/cursor.h"
#include "engine/core/files/datafile.h"
#include "engine/foundation/keyencode.h"
#include "engine/foundation/localecompare.h"

namespace trelsa {

void FieldValueToKey(const TFieldDefinition& fieldDefinition, const uint8_t* valueBuffer, uint8_t* keyPart,
                     bool caseInsensitive, int32_t localeID) {
  EncodeFieldKey(fieldDefinition.DataType, valueBuffer, static_cast<uint16_t>(GetFieldKeySize(fieldDefinition)),
                 caseInsensitive, static_cast<uint32_t>(localeID), keyPart + 1);
}

namespace {

bool FixedSizeKeyValue(uint8_t dataType) {
  switch (dataType) {
    case ftInteger:
    case ftDate:
    case ftTime:
    case ftSmallInt:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftTimeStamp:
    case ftLargeInt:
      return true;
    default:
      return false;
  }
}

}  // namespace

void TDataCursor::RaiseIndexCorrupt() const { RaiseCursorError(TRELSA_INDEXCORRUPT, GetProperTableName()); }

void TDataCursor::SelectIndexPos(uint8_t indexPos) {
  const bool kept = FKeepKeyDescription && indexPos == FIndexPos;
  FIndexPos = indexPos;
  const TIndexDefinition* definition =
      !kept ? LoadKeyDescription()
            : FIndexPos == kPhysicalOrderPos ? nullptr : FTable->GetIndexDefinition(FIndexPos);
  // The copy of the current leaf keeps its memory from index to index: the write path selects
  // every index for every record.
  TIndexFile* file = FTable->GetIndexFile();
  if (!FCurrentPage || FCurrentPage->GetBufferedFile() != file) FCurrentPage = std::make_unique<TPage>(file);
  FCurrentPage->InitializeFor(definition);
  FCurKeyCounter = 0;
  FSequenceNumber = 0;
  FRangeInEffect = false;
  FFiltersInEffect = FIndexPos == kPhysicalOrderPos;
}

const TIndexDefinition* TDataCursor::LoadKeyDescription() {
  // The write path loads a description per index per record: the field arrays are long, so only
  // the entries up to the field count are filled, and those up to the previous count cleared
  // (those past both stay zero), in one pass without a library call per array.
  const int used = FKeyFieldCount;
  FLocaleID = FTable->GetLocaleID();
  const TIndexDefinition* d = FIndexPos == kPhysicalOrderPos ? nullptr : FTable->GetIndexDefinition(FIndexPos);
  if (d == nullptr || d->KeySize > kKeyBufferSize || d->KeyFieldCount > kMaxKeyFields) {
    FIndexName.clear();
    FKeySize = 0;
    FKeyFieldCount = 0;
    for (int i = 0; i < used; ++i) {
      FKeyFields[i] = 0;
      FKeyFieldDefinitions[i] = nullptr;
      FKeyDescendingFields[i] = false;
    }
    FKeyDescending = FKeyCaseInsensitive = FKeyUnique = FNoKeyStatistics = false;
    FKeyPlainBytes = false;
    FKeyCompressionType = 0;
    if (FIndexPos != kPhysicalOrderPos) RaiseIndexCorrupt();
    return d;
  }
  if (FIndexName != d->IndexName) FIndexName = d->IndexName;
  const int count = d->KeyFieldCount;
  FKeySize = d->KeySize;
  FKeyFieldCount = static_cast<uint8_t>(count);
  FKeyDescending = d->KeyDescending;
  FKeyCaseInsensitive = d->KeyCaseInsensitive;
  FKeyUnique = d->KeyUnique;
  FKeyCompressionType = d->KeyCompressionType;
  FNoKeyStatistics = d->NoKeyStatistics;
  FKeyPlainBytes = false;
  for (int i = count; i < used; ++i) {
    FKeyFields[i] = 0;
    FKeyFieldDefinitions[i] = nullptr;
    FKeyDescendingFields[i] = false;
  }
  // The full-text image has its own fixed layout: no field definitions.
  const bool text = FIndexPos == kTextIndexPos;
  int total = FKeyUnique ? 0 : 4;
  bool plain = true;
  for (int i = 0; i < count; ++i) {
    FKeyFields[i] = d->KeyFields[i];
    FKeyDescendingFields[i] = d->KeyDescendingFields[i];
    if (text) {
      FKeyFieldDefinitions[i] = nullptr;
      continue;
    }
    const TFieldDefinition* f = FTable->GetPhysicalFieldDefinition(FKeyFields[i]);
    FKeyFieldDefinitions[i] = f;
    if (f == nullptr) RaiseIndexCorrupt();
    total += GetFieldKeySize(*f) + 1;
    if (FKeyDescendingFields[i] || (FLocaleID != 0 && f->DataType == ftString)) plain = false;
  }
  if (text) return d;
  FKeyPlainBytes = plain;
  // Every key image is built and compared in place: the description must agree with the key size.
  if (total != FKeySize) RaiseIndexCorrupt();
  return d;
}

bool TDataCursor::GetPhysicalField(uint16_t fieldNum, const uint8_t* recordBuffer, uint8_t* fieldBuffer) {
  const TFieldDefinition* f = fieldNum == kRecordIDFieldNum     ? &FRecordIDField
                              : fieldNum == kRecordHashFieldNum ? &FRecordHashField
                                                                : FTable->GetPhysicalFieldDefinition(fieldNum);
  if (f == nullptr) RaiseCursorError(TRELSA_OUTOFRANGE, GetProperTableName());
  return ReadKeyField(*f, recordBuffer, FTable->GetPhysicalRecordSize(), fieldBuffer);
}

bool TDataCursor::ReadKeyField(const TFieldDefinition& f, const uint8_t* recordBuffer, size_t recordSize,
                               uint8_t* fieldBuffer) {
  size_t valueSize = f.DataType == ftBlob ? 4 : f.DataSize;
  if (valueSize > kKeyValueBufferSize && fieldBuffer != nullptr) RaiseCursorError(TRELSA_FILECORRUPT, GetProperTableName());
  bool isBlank = ReadFieldValue(f, recordBuffer, recordSize, fieldBuffer, GetProperTableName());
  if (isBlank && fieldBuffer != nullptr) std::memset(fieldBuffer, 0, valueSize);
  return isBlank;
}

void TDataCursor::GetKeyValues(const uint8_t* recordBuffer, uint8_t* keyBuffer) {
  std::memset(keyBuffer, 0, FKeySize);
  uint8_t value[kKeyValueBufferSize];
  size_t o = 0;
  const size_t recordSize = FTable->GetPhysicalRecordSize();
  for (int i = 0; i < FKeyFieldCount; ++i) {
    // The key description holds the fields' definitions: no lookup by number per record.
    const TFieldDefinition* f = FKeyFieldDefinitions[i];
    bool isBlank;
    if (FixedSizeKeyValue(f->DataType) && f->DataSize <= 8 &&
        static_cast<size_t>(f->Offset) + 1 + f->DataSize <= recordSize) {
      // Numbers, dates and times (the record ID among them) are encoded from at most their first
      // eight bytes: read in place, with the bounds ReadKeyField checks.
      const bool pseudo = f->FieldNum == kRecordIDFieldNum || f->FieldNum == kRecordHashFieldNum;
      std::memset(value, 0, 8);
      isBlank = !pseudo && recordBuffer[f->Offset] != 1;
      if (!isBlank) std::memcpy(value, recordBuffer + f->Offset + (pseudo ? 0 : 1), f->DataSize);
    } else {
      std::memset(value, 0, sizeof(value));
      isBlank = ReadKeyField(*f, recordBuffer, recordSize, value);
    }
    keyBuffer[o] = isBlank ? 0 : 1;
    FieldValueToKey(*f, value, keyBuffer + o, FKeyCaseInsensitive, FLocaleID);
    o += static_cast<size_t>(GetFieldKeySize(*f)) + 1;
  }
  if (!FKeyUnique) {
    int32_t id;
    std::memcpy(&id, recordBuffer + kRecordIDOffset, 4);
    EncodeIntegerKey(id, keyBuffer + o);
  }
}

int TDataCursor::CompareFieldKeys(const uint8_t* key1, const uint8_t* key2, int compareLength) const {
  if (FIndexPos == kTextIndexPos) {
    int r = CompareBytes(key1, key2, 3);
    if (r != 0) return r;
    r = LocaleCompareText(static_cast<uint32_t>(FLocaleID), reinterpret_cast<const char*>(key1 + 3),
                          reinterpret_cast<const char*>(key2 + 3), 61, false);
    if (r != 0) return r;
    return CompareBytes(key1 + 64, key2 + 64, 4);
  }
  int o = 0;
  for (int i = 0;; ++i) {
    if (o >= compareLength) return 0;
    if (i >= FKeyFieldCount) return CompareBytes(key1 + o, key2 + o, static_cast<uint16_t>(compareLength - o));
    const TFieldDefinition* f = FKeyFieldDefinitions[i];
    int size = GetFieldKeySize(*f);
    bool descending = FKeyDescendingFields[i];
    int n = std::min(size + 1, compareLength - o);
    int r;
    if (FLocaleID == 0 || f->DataType != ftString) {
      r = CompareBytes(key1 + o, key2 + o, static_cast<uint16_t>(n), descending);
    } else {
      r = CompareBytes(key1 + o, key2 + o, 1, descending);
      if (r != 0) return r;
      int m = std::min(size, compareLength - o - 1);
      // A length of 0 means the whole texts; they end inside the field, so the field size says the same
      // without letting a text that lost its NUL run past the field.
      r = LocaleCompareText(static_cast<uint32_t>(FLocaleID), reinterpret_cast<const char*>(key1 + o + 1),
                            reinterpret_cast<const char*>(key2 + o + 1), m == 0 ? size : m, false);
      if (descending) r = -r;
      n = m + 1;
    }
    if (r != 0) return r;
    o += n;
  }
}

int TDataCursor::KeyFieldOffset(int fieldIndex) const {
  int o = 0;
  for (int i = 0; i < fieldIndex && i < FKeyFieldCount; ++i) o += GetFieldKeySize(*FKeyFieldDefinitions[i]) + 1;
  return o;
}

// The key field holding byte Position (0-based), or -1 for the record-ID tail; FieldStart receives
// the offset of that field's flag byte.
int TDataCursor::KeyFieldAt(int position, int* fieldStart) const {
  int o = 0;
  for (int i = 0; i < FKeyFieldCount; ++i) {
    int size = GetFieldKeySize(*FKeyFieldDefinitions[i]) + 1;
    if (position < o + size) {
      if (fieldStart) *fieldStart = o;
      return i;
    }
    o += size;
  }
  if (fieldStart) *fieldStart = o;
  return -1;
}

}  // namespace trelsa
