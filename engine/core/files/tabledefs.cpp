// Field and index definitions: their 768-byte images and the rules of table creation and restructure.
#include "engine/core/files/tabledefs.h"

#include <cstring>

#include "engine/foundation/charcase.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/textforms.h"

namespace trelsa {

namespace {

// Field definition offsets.
constexpr size_t kFdFieldNum = 0, kFdFieldName = 2, kFdDescription = 63, kFdDataType = 164, kFdSubType = 165,
                 kFdLength = 166, kFdDecimals = 168, kFdDataSize = 169, kFdDataDecimals = 171, kFdOffset = 172,
                 kFdRequired = 174, kFdCharCase = 175, kFdMinimum = 176, kFdMaximum = 277, kFdDefault = 378,
                 kFdCompression = 479, kFdExpressionField = 480, kFdHidden = 485, kFdFieldOrigin = 486,
                 kFdOriginFieldNum = 587, kFdFieldPos = 589, kFdFieldDatabaseOrigin = 591;
// Index definition offsets.
constexpr size_t kIdIndexName = 0, kIdKeySize = 61, kIdKeyDescending = 126, kIdKeyCaseInsensitive = 127,
                 kIdKeyUnique = 128, kIdKeyCompressionType = 129, kIdKeyFieldCount = 130,
                 kIdKeyDescendingFields = 131, kIdKeyFields = 259, kIdNoKeyStatistics = 515,
                 kIdIndexChanged = 516, kIdRemoveIndex = 517;

// A short string read with its length byte bounded by the bytes left in the image rather than by the
// slot: an overlong stored name stays visible to the checks, and nothing is read past the image.
std::string DecodeBoundedString(const uint8_t* image, size_t offset) {
  // The name slot holds 60 characters, but for the name at offset 2 up to 765 bytes remain, which
  // is more than any length byte can give, so the stored length always wins. A length byte of 75
  // yields 75 bytes, running into the description area rather than being cut to 60.
  size_t available = kDefinitionSize - offset - 1;
  size_t length = image[offset] < available ? image[offset] : available;
  return std::string(reinterpret_cast<const char*>(image + offset + 1), length);
}

}  // namespace

// The whole image is zeroed first, so unused bytes and, when WithMemoryMembers is false, the bytes
// of the memory-only members are written as zero. Strings are written with limits of 60 or 100
// characters at fixed offsets.
void TFieldDefinition::EncodeTo(uint8_t* dst, bool withMemoryMembers) const {
  std::memset(dst, 0, kEncodedLength);
  EncodeFixed16(dst + kFdFieldNum, FieldNum);
  EncodeShortString(dst + kFdFieldName, 60, FieldName);
  EncodeShortString(dst + kFdDescription, 100, Description);
  dst[kFdDataType] = DataType;
  dst[kFdSubType] = SubType;
  EncodeFixed16(dst + kFdLength, Length);
  dst[kFdDecimals] = Decimals;
  EncodeFixed16(dst + kFdDataSize, DataSize);
  dst[kFdDataDecimals] = DataDecimals;
  EncodeFixed16(dst + kFdOffset, Offset);
  dst[kFdRequired] = Required ? 1 : 0;
  dst[kFdCharCase] = CharCase;
  EncodeShortString(dst + kFdMinimum, 100, Minimum);
  EncodeShortString(dst + kFdMaximum, 100, Maximum);
  EncodeShortString(dst + kFdDefault, 100, Default);
  dst[kFdCompression] = Compression;
  dst[kFdHidden] = Hidden ? 1 : 0;
  if (withMemoryMembers) {
    dst[kFdExpressionField] = ExpressionField ? 1 : 0;
    EncodeShortString(dst + kFdFieldOrigin, 100, FieldOrigin);
    EncodeFixed16(dst + kFdOriginFieldNum, OriginFieldNum);
    EncodeFixed16(dst + kFdFieldPos, FieldPos);
    EncodeShortString(dst + kFdFieldDatabaseOrigin, 100, FieldDatabaseOrigin);
  }
}

// A null or short image returns false and leaves this definition untouched. Otherwise the
// definition is reset to its defaults first, so members not read from the image (the memory-only
// ones when WithMemoryMembers is false) keep their default values.
bool TFieldDefinition::DecodeFrom(const uint8_t* src, size_t size, bool withMemoryMembers) {
  if (src == nullptr || size < kEncodedLength) return false;
  *this = TFieldDefinition();
  FieldNum = DecodeFixed16(src + kFdFieldNum);
  // The field name is the only string read with the bounded reader, so an overlong stored name
  // reaches the checks at full length. The other strings are cut at 100.
  FieldName = DecodeBoundedString(src, kFdFieldName);
  Description = DecodeShortString(src + kFdDescription, 100);
  DataType = src[kFdDataType];
  SubType = src[kFdSubType];
  Length = DecodeFixed16(src + kFdLength);
  Decimals = src[kFdDecimals];
  DataSize = DecodeFixed16(src + kFdDataSize);
  DataDecimals = src[kFdDataDecimals];
  Offset = DecodeFixed16(src + kFdOffset);
  Required = src[kFdRequired] != 0;
  CharCase = src[kFdCharCase];
  Minimum = DecodeShortString(src + kFdMinimum, 100);
  Maximum = DecodeShortString(src + kFdMaximum, 100);
  Default = DecodeShortString(src + kFdDefault, 100);
  Compression = src[kFdCompression];
  Hidden = src[kFdHidden] != 0;
  if (withMemoryMembers) {
    ExpressionField = src[kFdExpressionField] != 0;
    FieldOrigin = DecodeShortString(src + kFdFieldOrigin, 100);
    OriginFieldNum = DecodeFixed16(src + kFdOriginFieldNum);
    FieldPos = DecodeFixed16(src + kFdFieldPos);
    FieldDatabaseOrigin = DecodeShortString(src + kFdFieldDatabaseOrigin, 100);
  }
  return true;
}

// Each key field takes a one-byte descending flag from offset 131 and a two-byte field number from
// offset 259, both indexed by the key field's slot.
void TIndexDefinition::EncodeTo(uint8_t* dst) const {
  std::memset(dst, 0, kEncodedLength);
  EncodeShortString(dst + kIdIndexName, 60, IndexName);
  EncodeFixed16(dst + kIdKeySize, KeySize);
  dst[kIdKeyDescending] = KeyDescending ? 1 : 0;
  dst[kIdKeyCaseInsensitive] = KeyCaseInsensitive ? 1 : 0;
  dst[kIdKeyUnique] = KeyUnique ? 1 : 0;
  dst[kIdKeyCompressionType] = KeyCompressionType;
  dst[kIdKeyFieldCount] = KeyFieldCount;
  for (int i = 0; i < kMaxKeyFields; ++i) {
    dst[kIdKeyDescendingFields + i] = KeyDescendingFields[i] ? 1 : 0;
    EncodeFixed16(dst + kIdKeyFields + 2 * i, KeyFields[i]);
  }
  dst[kIdNoKeyStatistics] = NoKeyStatistics ? 1 : 0;
  dst[kIdIndexChanged] = IndexChanged ? 1 : 0;
  dst[kIdRemoveIndex] = RemoveIndex ? 1 : 0;
}

// Unlike the field decoder, there is no reset here. A null or short image returns false with every
// member unchanged.
bool TIndexDefinition::DecodeFrom(const uint8_t* src, size_t size) {
  if (src == nullptr || size < kEncodedLength) return false;
  // Every member is set from the image.
  IndexName = DecodeBoundedString(src, kIdIndexName);
  KeySize = DecodeFixed16(src + kIdKeySize);
  KeyDescending = src[kIdKeyDescending] != 0;
  KeyCaseInsensitive = src[kIdKeyCaseInsensitive] != 0;
  KeyUnique = src[kIdKeyUnique] != 0;
  KeyCompressionType = src[kIdKeyCompressionType];
  KeyFieldCount = src[kIdKeyFieldCount];
  for (int i = 0; i < kMaxKeyFields; ++i) {
    KeyDescendingFields[i] = src[kIdKeyDescendingFields + i] != 0;
    KeyFields[i] = DecodeFixed16(src + kIdKeyFields + 2 * i);
  }
  NoKeyStatistics = src[kIdNoKeyStatistics] != 0;
  IndexChanged = src[kIdIndexChanged] != 0;
  RemoveIndex = src[kIdRemoveIndex] != 0;
  return true;
}

void TIndexDefinition::Clear() {
  IndexName.clear();
  KeySize = 0;
  KeyDescending = KeyCaseInsensitive = KeyUnique = false;
  KeyCompressionType = KeyFieldCount = 0;
  KeyDescendingFields.fill(false);
  KeyFields.fill(0);
  NoKeyStatistics = IndexChanged = RemoveIndex = false;
}

// The primary index used when no key fields are given is a unique key on the record ID. Its
// KeySize of 5 matches the 5 bytes that WalkKeyFields counts for the record-ID field.
TIndexDefinition MakeAutoPrimaryIndex() {
  TIndexDefinition d;
  d.KeyUnique = true;
  d.KeyFieldCount = 1;
  d.KeyFields[0] = kRecordIDFieldNum;
  d.KeySize = 5;
  return d;
}

// Only the name, size, compression and statistics flag are fixed. The key fields and other flags
// stay as the caller set them, and CheckIndexDefinitions then validates them. Type 3 is the full
// key compression, icFull.
void CompleteTextIndexDefinition(TIndexDefinition& definition) {
  definition.IndexName = kTextIndexName;
  definition.KeySize = 68;
  definition.KeyCompressionType = 3;
  definition.NoKeyStatistics = true;
}

// Strings store a terminator byte. A plain string of length 20 takes 21 bytes, and a wide-char
// string of length 20 takes 2 × 20 + 1 = 41.
void SetFieldDataSize(TFieldDefinition& d) {
  switch (d.DataType) {
    case ftString:
      d.DataSize = static_cast<uint16_t>(d.SubType == stWideChar ? 2 * d.Length + 1 : d.Length + 1);
      break;
    case ftDate: case ftInteger: case ftTime: d.DataSize = 4; break;
    case ftBlob: case ftFloat: case ftTimeStamp: case ftLargeInt: d.DataSize = 8; break;
    case ftBoolean: case ftSmallInt: case ftWord: d.DataSize = 2; break;
    case ftBCD: d.DataSize = 34; break;
    default: d.DataSize = d.Length; break;  // bytes, varbytes and unknown codes
  }
}

void SetFieldDataDecimals(TFieldDefinition& d) { d.DataDecimals = d.Decimals; }

// The size depends only on type and subtype, never on the field's declared length. An unknown type
// gives 0.
int GetTypeBufferSize(uint8_t dataType, uint8_t subType) {
  switch (dataType) {
    case ftString: return subType == stWideChar ? 256 : subType == stGuid ? 39 : 513;
    case ftDate: case ftInteger: case ftTime: return 4;
    case ftBlob: case ftBytes: case ftVarBytes: return 513;
    case ftBoolean: case ftSmallInt: case ftWord: return 2;
    case ftFloat: case ftTimeStamp: case ftLargeInt: return 8;
    case ftBCD: return 34;
    default: return 0;
  }
}

// A BCD value occupies 34 bytes in the record but only 8 in a key. WalkKeyFields adds one more
// byte per field, so a BCD key field counts 9 bytes.
int GetFieldKeySize(const TFieldDefinition& d) { return d.DataType == ftBCD ? 8 : d.DataSize; }

// A string whose subtype is not fixed, wide or GUID reads as VARCHAR. Any unknown type code gives
// UNKNOWN.
std::string FieldTypeText(uint8_t dataType, uint8_t subType) {
  switch (dataType) {
    case ftString:
      return subType == stFixedChar ? "CHAR" : subType == stWideChar ? "WIDECHAR" : subType == stGuid ? "GUID" : "VARCHAR";
    case ftDate: return "DATE";
    case ftBlob: return subType == stMemo ? "MEMO" : subType == stGraphic ? "GRAPHIC" : "BLOB";
    case ftBoolean: return "BOOLEAN";
    case ftSmallInt: return "SMALLINT";
    case ftInteger: return subType == stAutoInc ? "AUTOINC" : "INTEGER";
    case ftFloat: return subType == stMoney ? "MONEY" : "FLOAT";
    case ftBCD: return "DECIMAL";
    case ftBytes: return "BYTES";
    case ftTime: return "TIME";
    case ftTimeStamp: return "TIMESTAMP";
    case ftWord: return "WORD";
    case ftVarBytes: return "VARBYTES";
    case ftLargeInt: return "LARGEINT";
    default: return "UNKNOWN";
  }
}

// ---- default, minimum and maximum texts ------------------------------------------------------
// The canonical text forms of the engine's value conversions decide; an empty text always passes.

bool IsValidDefaultValue(const std::string& text, uint8_t dataType) {
  // The trimmed, upper-cased text is used only to match the CURRENT_ keywords. The validators
  // receive the original text. A timestamp accepts all three keywords, and a blob refuses any
  // non-empty text.
  if (text.empty()) return true;
  std::string upper = AnsiUpperCase(TrimBlanks(text));
  switch (dataType) {
    case ftDate: return upper == "CURRENT_DATE" || IsValidAnsiDate(text);
    case ftTime: return upper == "CURRENT_TIME" || IsValidAnsiTime(text);
    case ftTimeStamp:
      return upper == "CURRENT_TIMESTAMP" || upper == "CURRENT_DATE" || upper == "CURRENT_TIME" ||
             IsValidAnsiDateTime(text);
    case ftBlob: return false;
    case ftBoolean: return IsValidAnsiBoolean(text);
    case ftSmallInt: return IsValidSmallIntText(text);
    case ftInteger: return IsValidIntegerText(text);
    case ftWord: return IsValidWordText(text);
    case ftLargeInt: return IsValidLargeIntText(text);
    case ftFloat: return IsValidAnsiFloat(text);
    case ftBCD: return IsValidAnsiCurrency(text);
    default: return true;  // strings, bytes and unknown codes take any text
  }
}

// ---- names -------------------------------------------------------------------------------------

bool IsIdentifierStart(uint8_t c) {
  // Only ASCII letters, the underscore and bytes 128 to 254 may start a name. Digits, punctuation
  // and byte 255 are refused.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

// Every byte up to and including the space counts as blank, control characters included. The
// unsigned cast keeps bytes from 128 upward from being taken as blanks. Text made only of blanks
// becomes empty.
std::string TrimBlanks(const std::string& text) {
  size_t start = 0, end = text.size();
  while (start < end && static_cast<uint8_t>(text[start]) <= ' ') ++start;
  while (end > start && static_cast<uint8_t>(text[end - 1]) <= ' ') --end;
  return text.substr(start, end - start);
}

// Names compare after trimming and upper-casing, so " id " matches "ID".
bool SameName(const std::string& a, const std::string& b) {
  return AnsiUpperCase(TrimBlanks(a)) == AnsiUpperCase(TrimBlanks(b));
}

// Values within 7 of INT32_MAX come back unchanged, since adding 7 would overflow. Otherwise 13
// becomes 20 / 8 × 8 = 16, and 16 stays 16.
int32_t RoundUpTo8(int32_t value) {
  if (value > INT32_MAX - 7) return value;
  return (value + 7) / 8 * 8;
}

// ---- table description ------------------------------------------------------------------------

namespace {

TErrorContext FieldContext(const TDefinitionContext& c, const std::string& fieldName) {
  TErrorContext e;
  e.TableName = c.TableName;
  e.DatabaseName = c.DatabaseName;
  e.FieldName = fieldName;
  return e;
}

// The field name is left empty unless the caller names the offending key field.
TErrorContext IndexContext(const TDefinitionContext& c, const std::string& indexName, const std::string& field = "") {
  TErrorContext e;
  e.TableName = c.TableName;
  e.DatabaseName = c.DatabaseName;
  e.IndexName = indexName;
  e.FieldName = field;
  return e;
}

// This is a linear search by FieldNum, not by position. It returns the first match, or null when
// no field has that number.
const TFieldDefinition* FindFieldByNumber(const std::vector<TFieldDefinition>& fields, uint16_t number) {
  for (const TFieldDefinition& f : fields)
    if (f.FieldNum == number) return &f;
  return nullptr;
}

// Locale 0 is always accepted. A checker in the context takes precedence over the engine's own
// list.
bool LocaleAvailable(int32_t locale, const TDefinitionContext& context) {
  if (locale == 0) return true;
  return context.LocaleInstalled ? context.LocaleInstalled(locale) : TDataEngine::IsValidLocale(locale);
}

}  // namespace

// The steps run in a fixed order. The scalar limits come first, then the field checks, then the
// index checks. The fields must come before the indexes because CheckFieldDefinitions sets each
// DataSize, and the key sizes of the index check are summed from those sizes.
void CheckTableParams(TTableParams& p, const TDefinitionContext& context) {
  if (p.Encrypted) {
    std::string password = TrimBlanks(p.Password);
    // Only the trimmed copy is checked, for a length of 1 to 128. The stored password itself is
    // not altered.
    if (password.empty() || password.size() > 128) RaiseTableError(TRELSA_INVALIDPASSWORD, context.TableName);
  }
  if (!LocaleAvailable(p.LocaleID, context)) RaiseTableError(TRELSA_CANNOTLOADLDDRV, context.TableName);
  if (p.FieldDefinitions.empty() || p.FieldDefinitions.size() > static_cast<size_t>(kMaxFieldCount))
    RaiseTableError(TRELSA_FLDLIMIT, context.TableName);
  if (p.IndexPageSize < kMinIndexPageSize || p.IndexPageSize > kMaxIndexPageSize)
    RaiseTableError(TRELSA_INDEXLIMIT, context.TableName);
  if (p.IndexCount < 0 || p.IndexCount > kMaxSecondaryIndexes) RaiseTableError(TRELSA_INDEXLIMIT, context.TableName);
  if (p.BlobBlockSize < kMinBlobBlockSize || p.BlobBlockSize > kMaxBlobBlockSize)
    RaiseTableError(TRELSA_BLOBLIMIT, context.TableName);
  CheckFieldDefinitions(true, false, p.FieldDefinitions, context);
  CheckIndexDefinitions(p.IndexPageSize, p.IndexDefinitions, p.IndexCount, p.FieldDefinitions, context);
}

// Each field is normalized in place and then checked against every other field. Offsets run from
// kRecordHeaderSize, and each stored field advances the running offset by its DataSize plus one.
// After an integer (DataSize 4) at offset H, the next field lands at H + 5.
void CheckFieldDefinitions(bool assignOffsets, bool allowExpressionFields, std::vector<TFieldDefinition>& fields,
                           const TDefinitionContext& context) {
  int runningOffset = kRecordHeaderSize;
  for (size_t j = 0; j < fields.size(); ++j) {
    TFieldDefinition& f = fields[j];
    f.FieldName = TrimBlanks(f.FieldName);
    // The name is trimmed and cut to 60 characters before any check. Other fields are compared
    // through SameName, which trims both sides.
    if (f.FieldName.size() > 60) f.FieldName.resize(60);
    const std::string& name = f.FieldName;
    // The reserved names RecordID and RecordHash are refused in any letter case.
    if (name.empty() || SameName(name, "RecordID") || SameName(name, "RecordHash") ||
        !IsIdentifierStart(static_cast<uint8_t>(name[0])))
      RaiseTableError(TRELSA_INVALIDFIELDNAME, FieldContext(context, name));
    for (size_t k = 0; k < fields.size(); ++k)
      if (k != j && SameName(fields[k].FieldName, name))
        RaiseTableError(TRELSA_INVALIDFIELDNAME, FieldContext(context, name));
    // The record-ID and record-hash numbers are exempt from the duplicate-number check. Any other
    // repeated number raises the invalid-type error, not a name error.
    if (f.FieldNum != kRecordIDFieldNum && f.FieldNum != kRecordHashFieldNum)
      for (size_t k = 0; k < fields.size(); ++k)
        if (k != j && fields[k].FieldNum == f.FieldNum) RaiseTableError(TRELSA_INVALIDFLDTYPE, FieldContext(context, name));
    if (f.DataType == 0) RaiseTableError(TRELSA_INVALIDFLDTYPE, FieldContext(context, name));
    if (f.DataType == ftString || f.DataType == ftBytes || f.DataType == ftVarBytes) {
      // Creation refuses length 0; the header check of existing files accepts it (and its repair
      // reports it as not fixable), so that tables written that way still open.
      int limit = f.SubType == stWideChar ? 256 : 512;
      if (f.Length < 1 || f.Length > limit) RaiseTableError(TRELSA_INVALIDFLDTYPE, FieldContext(context, name));
    } else {
      // Types without a declared length have their length forced to 0, so a stray length cannot
      // reach SetFieldDataSize.
      f.Length = 0;
    }
    if (!IsValidDefaultValue(f.Default, f.DataType) || !IsValidDefaultValue(f.Minimum, f.DataType) ||
        !IsValidDefaultValue(f.Maximum, f.DataType))
      RaiseTableError(TRELSA_INVALIDVCHKSTRUCT, FieldContext(context, name));
    // Compression is allowed only on blobs, with a level from 1 to 9. Zero means none and is
    // accepted on any type.
    if (f.Compression != 0 && (f.DataType != ftBlob || f.Compression > 9))
      RaiseTableError(TRELSA_INVALIDFLDTYPE, FieldContext(context, name));
    if (f.ExpressionField && !allowExpressionFields) RaiseTableError(TRELSA_INVALIDFLDTYPE, FieldContext(context, name));
    // Decimals survive only on BCD fields. The DataDecimals copy below then follows the cleared
    // value.
    if (f.DataType != ftBCD) f.Decimals = 0;
    SetFieldDataSize(f);
    SetFieldDataDecimals(f);
    // Expression fields take no space in the record and leave the running offset alone. With
    // AssignOffsets false, stored offsets are kept, but the running total is still summed.
    if (!f.ExpressionField) {
      if (assignOffsets) f.Offset = static_cast<uint16_t>(runningOffset);
      runningOffset += f.DataSize + 1;
    }
  }
}

namespace {

// Walks the key fields of a definition: the sum of their key sizes and the number of entries walked.
// With Strict, a bad entry raises the creation error; otherwise the walk stops at the first 0.
struct TKeyWalk {
  int Size = 0;
  int Count = 0;
};

// A record ID counts 5 bytes, a record hash 17 bytes, and any other field its key size plus one. A
// key of an integer field and the record ID thus sums to 4 + 1 + 5 = 10 with a count of 2. The
// non-strict walk never raises, and it also stops at an unknown field number.
TKeyWalk WalkKeyFields(const TIndexDefinition& index, const std::vector<TFieldDefinition>& fields, bool strict,
                       const std::string& indexName, const TDefinitionContext& context) {
  TKeyWalk walk;
  for (int i = 0; i < kMaxKeyFields; ++i) {
    uint16_t number = index.KeyFields[i];
    if (number == 0) {
      // A zero followed by a non-zero entry is a gap, and it fails only in strict mode. A trailing
      // zero simply ends the list.
      bool nextNonZero = i + 1 < kMaxKeyFields && index.KeyFields[i + 1] != 0;
      if (nextNonZero && strict)
        RaiseTableError(TRELSA_INVALIDIDXDESC, IndexContext(context, indexName, std::to_string(number)));
      break;
    }
    if (number == kRecordIDFieldNum) {
      walk.Size += 5;
    } else if (number == kRecordHashFieldNum) {
      walk.Size += 17;
    } else {
      const TFieldDefinition* f = FindFieldByNumber(fields, number);
      if (f == nullptr) {
        if (strict) RaiseTableError(TRELSA_INVALIDIDXDESC, IndexContext(context, indexName, std::to_string(number)));
        break;
      }
      if (f->DataType == ftBlob && strict)
        RaiseTableError(TRELSA_SEARCHCOLREQD, IndexContext(context, indexName, f->FieldName));
      walk.Size += GetFieldKeySize(*f) + 1;
    }
    ++walk.Count;
  }
  return walk;
}

}  // namespace

// The page limit is a third of a page's entry area, so a 4096-byte page allows keys up to (4096 -
// 13) / 3 = 1361 bytes. Position 0 is the primary index, positions 1 to IndexCount are
// secondaries, and the text index is completed afterwards whatever IndexCount is.
void CheckIndexDefinitions(int32_t indexPageSize, std::array<TIndexDefinition, kIndexPositions>& indexes,
                           int indexCount, const std::vector<TFieldDefinition>& fields,
                           const TDefinitionContext& context) {
  int pageLimit = (indexPageSize - 13) / 3;
  for (int j = 0; j <= indexCount && j <= kMaxSecondaryIndexes; ++j) {
    TIndexDefinition& index = indexes[j];
    std::string errorName;
    if (j >= 1) {
      index.IndexName = TrimBlanks(index.IndexName);
      if (index.IndexName.size() > 60) index.IndexName.resize(60);
      if (index.IndexName.empty() || !IsIdentifierStart(static_cast<uint8_t>(index.IndexName[0])))
        RaiseTableError(TRELSA_INVALIDINDEXNAME, IndexContext(context, index.IndexName));
      // Secondary names must be unique among positions 1 to IndexCount, compared without regard to
      // case or blanks.
      for (int k = 1; k <= indexCount; ++k)
        if (k != j && SameName(indexes[k].IndexName, index.IndexName))
          RaiseTableError(TRELSA_INDEXEXISTS, IndexContext(context, index.IndexName));
      errorName = index.IndexName;
    } else {
      // The primary is always unnamed and unique. A primary with no key fields becomes the
      // record-ID key.
      index.IndexName.clear();
      index.KeyUnique = true;
      if (index.KeyFields[0] == 0) index = MakeAutoPrimaryIndex();
      errorName = "Primary";
    }
    TKeyWalk walk = WalkKeyFields(index, fields, true, errorName, context);
    // The limit holds for the whole stored key, the record-ID tail of a non-unique index included,
    // so that every page holds at least three keys.
    int keySize = walk.Size + (index.KeyUnique ? 0 : 4);
    // A walk size below 1 means the index has no key fields at all.
    if (walk.Size < 1 || keySize > kMaxKeySize || keySize > pageLimit)
      RaiseTableError(TRELSA_INVALIDKEY, IndexContext(context, errorName));
    // The computed count and size replace whatever the caller supplied.
    index.KeyFieldCount = static_cast<uint8_t>(walk.Count);
    index.KeySize = static_cast<uint16_t>(keySize);
  }
  // The text index always has its fixed size of 68. Its key fields are only validated and counted:
  // each must be a string or a memo blob.
  TIndexDefinition& text = indexes[kTextIndexPos];
  CompleteTextIndexDefinition(text);
  int count = 0;
  for (int i = 0; i < kMaxKeyFields; ++i) {
    uint16_t number = text.KeyFields[i];
    if (number == 0) {
      if (i + 1 < kMaxKeyFields && text.KeyFields[i + 1] != 0)
        RaiseTableError(TRELSA_INVALIDIDXDESC, IndexContext(context, text.IndexName, "0"));
      break;
    }
    const TFieldDefinition* f = FindFieldByNumber(fields, number);
    if (f == nullptr) RaiseTableError(TRELSA_INVALIDIDXDESC, IndexContext(context, text.IndexName, std::to_string(number)));
    if (!(f->DataType == ftString || (f->DataType == ftBlob && f->SubType == stMemo)))
      RaiseTableError(TRELSA_SEARCHCOLREQD, IndexContext(context, text.IndexName, f->FieldName));
    ++count;
  }
  text.KeyFieldCount = static_cast<uint8_t>(count);
}

// This normalizes the primary index the same way CheckIndexDefinitions does and recomputes every
// field's DataSize, both in the caller's vectors. It then picks the page size from the largest
// stored key: 300 bytes gives 8192, and anything over 512 gives 16384.
int32_t GetMaxPageSize(std::vector<TFieldDefinition>& fields, std::array<TIndexDefinition, kIndexPositions>& indexes,
                       int indexCount) {
  if (indexes[0].KeyFields[0] == 0) indexes[0] = MakeAutoPrimaryIndex();
  indexes[0].IndexName.clear();
  indexes[0].KeyUnique = true;
  for (TFieldDefinition& f : fields) SetFieldDataSize(f);
  // An empty context is enough because the non-strict walk raises nothing.
  TDefinitionContext none;
  int largest = 0;
  for (int j = 0; j <= indexCount && j <= kMaxSecondaryIndexes; ++j) {
    TKeyWalk walk = WalkKeyFields(indexes[j], fields, false, "", none);
    int size = walk.Size + (indexes[j].KeyUnique ? 0 : 4);
    if (size > largest) largest = size;
  }
  if (largest <= 256) return 4096;
  if (largest <= 512) return 8192;
  return 16384;
}

// Only members that affect stored data are compared. Name, description, length and the hidden flag
// are not compared, since DataSize covers the length. A subtype change counts only when it turns a
// plain field into an autoinc. Default, minimum and maximum texts compare without regard to case
// or surrounding blanks.
bool FieldDefinitionChanged(const TFieldDefinition& o, const TFieldDefinition& n) {
  if (o.FieldNum != n.FieldNum || o.DataType != n.DataType || o.DataSize != n.DataSize ||
      o.DataDecimals != n.DataDecimals || o.Required != n.Required || o.CharCase != n.CharCase ||
      o.Compression != n.Compression)
    return true;
  if (o.SubType == 0 && n.SubType == stAutoInc) return true;
  return !SameName(o.Default, n.Default) || !SameName(o.Minimum, n.Minimum) || !SameName(o.Maximum, n.Maximum);
}

// Key fields are compared slot by slot up to the new definition's first zero. Extra old fields are
// caught by the KeyFieldCount comparison. A non-record number missing from the new fields raises
// out-of-range. The old field is then taken at index number - 1 of OldFields, and a number beyond
// that list counts as a change.
bool IndexDefinitionChanged(const TIndexDefinition& o, const TIndexDefinition& n,
                            const std::vector<TFieldDefinition>& oldFields,
                            const std::vector<TFieldDefinition>& newFields, const TDefinitionContext& context) {
  // KeyDescending is not compared here; only the per-field descending flags in the loop are.
  if (o.KeySize != n.KeySize || o.KeyFieldCount != n.KeyFieldCount || o.KeyCaseInsensitive != n.KeyCaseInsensitive ||
      o.KeyUnique != n.KeyUnique || o.KeyCompressionType != n.KeyCompressionType ||
      o.NoKeyStatistics != n.NoKeyStatistics)
    return true;
  for (int i = 0; i < kMaxKeyFields && n.KeyFields[i] != 0; ++i) {
    uint16_t number = n.KeyFields[i];
    if (number == kRecordIDFieldNum || number == kRecordHashFieldNum) {
      if (o.KeyFields[i] != number || o.KeyDescendingFields[i] != n.KeyDescendingFields[i]) return true;
      continue;
    }
    const TFieldDefinition* newField = FindFieldByNumber(newFields, number);
    if (newField == nullptr) RaiseTableError(TRELSA_OUTOFRANGE, FieldContext(context, std::to_string(number)));
    if (o.KeyFields[i] != number || o.KeyDescendingFields[i] != n.KeyDescendingFields[i]) return true;
    uint16_t position = o.KeyFields[i];
    if (position < 1 || position > oldFields.size()) return true;
    if (FieldDefinitionChanged(oldFields[position - 1], *newField)) return true;
  }
  return false;
}

// Each key field number is replaced by its 1-based position in Fields, up to the first zero. With
// fields numbered 10, 20, 30, the key [30, 10] becomes [3, 1]. A number that no field has stays as
// it was.
void MapKeyFieldsToPositions(TIndexDefinition& definition, const std::vector<TFieldDefinition>& fields) {
  for (int i = 0; i < kMaxKeyFields && definition.KeyFields[i] != 0; ++i) {
    for (size_t p = 0; p < fields.size(); ++p) {
      if (fields[p].FieldNum == definition.KeyFields[i]) {
        definition.KeyFields[i] = static_cast<uint16_t>(p + 1);
        break;
      }
    }
  }
}

}  // namespace trelsa
