// Data file: header and definition images, record transfers and field encoding.
#include "engine/core/files/datafile.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "engine/foundation/charcase.h"
#include "engine/foundation/coding.h"

namespace trelsa {

namespace {
// Byte offsets of the data header fields in its encoded image. Bytes 4 to 7 and every byte after
// IsDirty have no field and stay zero because EncodeTo clears the whole image first.
constexpr size_t kDhUpdateStamp = 0, kDhVersionNum = 8, kDhFileSignature = 9, kDhNextFreeRecord = 25,
                 kDhNextEndingRecord = 29, kDhLastRecordID = 33, kDhLastAutoIncID = 37, kDhRecordCount = 41,
                 kDhRecordLength = 45, kDhFieldCount = 47, kDhBlobFieldCount = 49, kDhBlobBlockSize = 51,
                 kDhLastBlobSignature = 55, kDhIndexPageSize = 59, kDhLastUpdated = 63, kDhDescription = 71,
                 kDhEncrypted = 172, kDhDigest = 173, kDhLocaleID = 189, kDhUserMajorVersion = 193,
                 kDhUserMinorVersion = 195, kDhIsDirty = 197;
}  // namespace

// Clears all kEncodedLength bytes first, so gaps between fields and the tail are written as zeros.
// Each field then goes to its fixed offset, and the booleans are stored as a single byte 0 or 1.
void TDataHeader::EncodeTo(uint8_t* dst) const {
  std::memset(dst, 0, kEncodedLength);
  EncodeInt32(dst + kDhUpdateStamp, UpdateStamp);
  dst[kDhVersionNum] = VersionNum;
  EncodeDigest(dst + kDhFileSignature, FileSignature);
  EncodeInt32(dst + kDhNextFreeRecord, NextFreeRecord);
  EncodeInt32(dst + kDhNextEndingRecord, NextEndingRecord);
  EncodeInt32(dst + kDhLastRecordID, LastRecordID);
  EncodeInt32(dst + kDhLastAutoIncID, LastAutoIncID);
  EncodeInt32(dst + kDhRecordCount, RecordCount);
  EncodeFixed16(dst + kDhRecordLength, RecordLength);
  EncodeFixed16(dst + kDhFieldCount, FieldCount);
  EncodeFixed16(dst + kDhBlobFieldCount, BlobFieldCount);
  EncodeInt32(dst + kDhBlobBlockSize, BlobBlockSize);
  EncodeInt32(dst + kDhLastBlobSignature, LastBlobSignature);
  EncodeInt32(dst + kDhIndexPageSize, IndexPageSize);
  EncodeDouble(dst + kDhLastUpdated, LastUpdated);
  EncodeShortString(dst + kDhDescription, 100, Description);
  dst[kDhEncrypted] = Encrypted ? 1 : 0;
  EncodeDigest(dst + kDhDigest, Digest);
  EncodeInt32(dst + kDhLocaleID, LocaleID);
  EncodeFixed16(dst + kDhUserMajorVersion, UserMajorVersion);
  EncodeFixed16(dst + kDhUserMinorVersion, UserMinorVersion);
  dst[kDhIsDirty] = IsDirty ? 1 : 0;
}

// Rejects only a null or short image. Values are not range-checked here; OpenFile checks the
// version, signature and FieldCount after decoding.
bool TDataHeader::DecodeFrom(const uint8_t* src, size_t size) {
  if (src == nullptr || size < kEncodedLength) return false;
  UpdateStamp = DecodeInt32(src + kDhUpdateStamp);
  VersionNum = src[kDhVersionNum];
  FileSignature = DecodeDigest(src + kDhFileSignature);
  NextFreeRecord = DecodeInt32(src + kDhNextFreeRecord);
  NextEndingRecord = DecodeInt32(src + kDhNextEndingRecord);
  LastRecordID = DecodeInt32(src + kDhLastRecordID);
  LastAutoIncID = DecodeInt32(src + kDhLastAutoIncID);
  RecordCount = DecodeInt32(src + kDhRecordCount);
  RecordLength = DecodeFixed16(src + kDhRecordLength);
  FieldCount = DecodeFixed16(src + kDhFieldCount);
  BlobFieldCount = DecodeFixed16(src + kDhBlobFieldCount);
  BlobBlockSize = DecodeInt32(src + kDhBlobBlockSize);
  LastBlobSignature = DecodeInt32(src + kDhLastBlobSignature);
  IndexPageSize = DecodeInt32(src + kDhIndexPageSize);
  LastUpdated = DecodeDouble(src + kDhLastUpdated);
  Description = DecodeShortString(src + kDhDescription, 100);
  Encrypted = src[kDhEncrypted] != 0;
  Digest = DecodeDigest(src + kDhDigest);
  LocaleID = DecodeInt32(src + kDhLocaleID);
  UserMajorVersion = DecodeFixed16(src + kDhUserMajorVersion);
  UserMinorVersion = DecodeFixed16(src + kDhUserMinorVersion);
  IsDirty = src[kDhIsDirty] != 0;
  return true;
}

// RecordID is a pseudo field at a fixed offset in the record header. It has no null byte in front
// of its value: CheckFieldInRecord adds nothing for it, and ReadFieldValue copies it straight.
TFieldDefinition MakeRecordIDField() {
  TFieldDefinition f;
  f.FieldNum = kRecordIDFieldNum;
  f.FieldName = "RecordID";
  f.DataType = ftInteger;
  f.DataSize = 4;
  f.Offset = kRecordIDOffset;
  return f;
}

// RecordHash is the 16-byte digest pseudo field in the record header. Like RecordID it has no null
// byte and is never written through WriteFieldValue.
TFieldDefinition MakeRecordHashField() {
  TFieldDefinition f;
  f.FieldNum = kRecordHashFieldNum;
  f.FieldName = "RecordHash";
  f.DataType = ftBytes;
  f.SubType = stRecordHash;
  f.Length = 16;
  f.DataSize = 16;
  f.Offset = kRecordHashOffset;
  return f;
}

// Each stored field takes one null byte plus its DataSize. Expression fields take no room in the
// record. The sum is rounded up to a multiple of 8: for example a sum of 29 gives 32, and a sum of
// 32 stays 32.
int ComputeRecordLength(const std::vector<TFieldDefinition>& fields) {
  int sum = kRecordHeaderSize;
  for (const TFieldDefinition& f : fields)
    if (!f.ExpressionField) sum += f.DataSize + 1;
  return (sum + 7) / 8 * 8;
}

// ---- field access ---------------------------------------------------------------------------------

namespace {

bool IsPseudoField(const TFieldDefinition& f) {
  return f.FieldNum == kRecordIDFieldNum || f.FieldNum == kRecordHashFieldNum;
}

// The field's bytes (null byte, if any, and value) must lie inside the record.
void CheckFieldInRecord(const TFieldDefinition& f, size_t recordSize, const std::string& tableName) {
  // For a stored field the end is Offset + 1 + DataSize. For example Offset 40 and DataSize 4 give
  // an end of 45, which fits a 48-byte record. A non-pseudo BLOB field also needs at least 8 value
  // bytes, or the record counts as corrupt.
  size_t end = static_cast<size_t>(f.Offset) + (IsPseudoField(f) ? 0 : 1) + f.DataSize;
  if (end > recordSize || (f.DataType == ftBlob && f.DataSize < 8 && !IsPseudoField(f)))
    RaiseTableError(TRELSA_FILECORRUPT, tableName);
}

}  // namespace

// Returns true when the field is blank, meaning its null byte is anything but 1. Pseudo fields are
// never blank. A null fieldBuffer only tests the field. A BLOB copies just its first 4 value
// bytes.
bool ReadFieldValue(const TFieldDefinition& f, const uint8_t* record, size_t recordSize, uint8_t* fieldBuffer,
                    const std::string& tableName) {
  CheckFieldInRecord(f, recordSize, tableName);
  if (IsPseudoField(f)) {
    if (fieldBuffer) std::memcpy(fieldBuffer, record + f.Offset, f.DataSize);
    return false;
  }
  bool isBlank = (record[f.Offset] ^ 1) != 0;
  if (fieldBuffer) std::memcpy(fieldBuffer, record + f.Offset + 1, f.DataType == ftBlob ? 4 : f.DataSize);
  return isBlank;
}

bool WriteFieldValue(const TFieldDefinition& f, uint8_t* record, size_t recordSize, const uint8_t* fieldBuffer,
                     bool writeToExpressions, bool blobEmpty, const TFieldCaseMapping& caseMapping,
                     const std::string& tableName) {
  // Pseudo fields, and expression fields unless writeToExpressions is set, are left untouched and
  // report false. This happens before the bounds check.
  if (IsPseudoField(f)) return false;
  if (f.ExpressionField && !writeToExpressions) return false;
  CheckFieldInRecord(f, recordSize, tableName);
  uint8_t* nullByte = record + f.Offset;
  uint8_t* value = nullByte + 1;
  // A null fieldBuffer sets the field to null. Non-BLOB values are zeroed as well, but a BLOB
  // keeps its stored 4 bytes.
  if (fieldBuffer == nullptr) {
    if (f.DataType != ftBlob) std::memset(value, 0, f.DataSize);
    *nullByte = 0;
    return true;
  }
  switch (f.DataType) {
    case ftString: {
      std::memset(value, 0, f.DataSize);
      if (f.DataSize == 0) {
        *nullByte = 0;
        break;
      }
      // At most DataSize - 1 characters are copied, so the last value byte always stays the zero
      // terminator set by the memset above.
      size_t limit = f.DataSize - 1;
      size_t length = 0;
      while (length < limit && fieldBuffer[length] != 0) ++length;
      std::memcpy(value, fieldBuffer, length);
      // Trailing spaces are trimmed unless the subtype is fixed-char. For example, with DataSize
      // 6, "ab  " is stored as "ab" with null byte 1, while "   " becomes empty with null byte 0.
      if (f.SubType != stFixedChar)
        while (length > 0 && value[length - 1] == ' ') value[--length] = 0;
      char* text = reinterpret_cast<char*>(value);
      // CharCase 1 lowers and 2 raises the stored text in place. The table's own case mapping is
      // used when it is set; otherwise the ANSI helpers are used.
      if (f.CharCase == 1) {
        if (caseMapping.Lower) caseMapping.Lower(text); else AnsiLowerCaseInPlace(text);
      } else if (f.CharCase == 2) {
        if (caseMapping.Upper) caseMapping.Upper(text); else AnsiUpperCaseInPlace(text);
      }
      *nullByte = value[0] != 0 ? 1 : 0;
      break;
    }
    // A negative value is the negated handle of an open BLOB buffer. Its null byte follows
    // blobEmpty. A non-negative value leaves the null byte as it was.
    case ftBlob: {
      std::memcpy(value, fieldBuffer, 4);
      if (DecodeInt32(value) < 0) *nullByte = blobEmpty ? 0 : 1;
      break;
    }
    // Any nonzero 16-bit input is stored as 1, so a Boolean value on disk is always 0 or 1.
    case ftBoolean: {
      uint16_t flag = DecodeFixed16(fieldBuffer) != 0 ? 1 : 0;
      EncodeFixed16(value, flag);
      *nullByte = 1;
      break;
    }
    default:
      std::memcpy(value, fieldBuffer, f.DataSize);
      *nullByte = 1;
      break;
  }
  return true;
}

// Record locks count downward from the lock byte, one byte per record. With lock byte 1000, record
// 5 locks offset 995 with length 1.
TLockRegion RecordLockRegion(int64_t recordLockByte, int32_t record) { return {recordLockByte - record, 1}; }
// Covers the bytes from lockByte - range up to lockByte - 1. That is the same span that
// RecordLockRegion uses for records 1 to range.
TLockRegion TableLockRegion(int64_t recordLockByte, int64_t recordLockRange) {
  return {recordLockByte - recordLockRange, recordLockRange};
}
TLockRegion SemaphoreLockRegion(int64_t semaphoreLockByte, int32_t semaphore) {
  return {semaphoreLockByte - semaphore, 1};
}

// ---- TRecord ------------------------------------------------------------------------------------

TRecord::TRecord(TDataFile* owner) : TBuffer(owner), FDataFile(owner) {}

// A buffer in use, dirty, or flagged by FReadFlag keeps its bytes so unsaved or pinned content is
// not overwritten. The flag is cleared, so it skips exactly one read.
void TRecord::Read(const uint8_t* readBuffer) {
  if (FUseCount > 0 || FIsDirty || FReadFlag) {
    FReadFlag = false;
    return;
  }
  std::memcpy(FBuffer.data(), readBuffer, FBuffer.size());
  // The cache buffer is deciphered in place, so the cached record is always held as plain bytes.
  if (const TTableCipher* cipher = FDataFile->GetCipher()) cipher->Decrypt(FBuffer.data(), FBuffer.size());
  FIsDirty = false;
}

void TRecord::Write(uint8_t* writeBuffer) {
  std::memcpy(writeBuffer, FBuffer.data(), FBuffer.size());
  // Only the outgoing copy in writeBuffer is enciphered, so the cached record stays plain for
  // later reads.
  if (const TTableCipher* cipher = FDataFile->GetCipher()) cipher->Encrypt(writeBuffer, FBuffer.size());
  FIsDirty = false;
  FWriteFlag = false;
}

// With a destination of at least the record size, only the record's own n bytes are copied and
// deciphered. Any further bytes in dest are left untouched.
void TRecord::DecodeBlock(const uint8_t* readBuffer, uint8_t* dest, size_t size) {
  const size_t n = FBuffer.size();
  // A short destination takes the front of the deciphered record: the whole is deciphered first.
  if (size < n) return TBuffer::DecodeBlock(readBuffer, dest, size);
  std::memcpy(dest, readBuffer, n);
  if (const TTableCipher* cipher = FDataFile->GetCipher()) cipher->Decrypt(dest, n);
}

void TRecord::EncodeBlock(const uint8_t* image, uint8_t* writeBuffer) {
  const size_t n = FBuffer.size();
  std::memcpy(writeBuffer, image, n);
  if (const TTableCipher* cipher = FDataFile->GetCipher()) cipher->Encrypt(writeBuffer, n);
}

void TRecord::SetStatus(uint8_t status) {
  FBuffer[kRecordStatusOffset] = status;
  FIsDirty = true;
}
// The number slot is shared. A deleted record stores the next link of the free chain there; other
// records store their original number. So GetNextFreeNumber returns 0 for any record that is not
// deleted.
int32_t TRecord::GetNextFreeNumber() const {
  return GetStatus() == rsDeleted ? DecodeInt32(FBuffer.data() + kRecordNumberOffset) : 0;
}
void TRecord::SetNextFreeNumber(int32_t number) {
  EncodeInt32(FBuffer.data() + kRecordNumberOffset, number);
  FIsDirty = true;
}
int32_t TRecord::GetOriginalNumber() const { return DecodeInt32(FBuffer.data() + kRecordNumberOffset); }
void TRecord::SetOriginalNumber(int32_t number) { EncodeInt32(FBuffer.data() + kRecordNumberOffset, number); }
int32_t TRecord::GetID() const { return DecodeInt32(FBuffer.data() + kRecordIDOffset); }
void TRecord::SetID(int32_t id) {
  EncodeInt32(FBuffer.data() + kRecordIDOffset, id);
  FIsDirty = true;
}
TMD5Digest TRecord::GetHash() const { return DecodeDigest(FBuffer.data() + kRecordHashOffset); }
void TRecord::SetHash(const TMD5Digest& hash) {
  EncodeDigest(FBuffer.data() + kRecordHashOffset, hash);
  FIsDirty = true;
}

// ---- TDataFile ------------------------------------------------------------------------------------

double LocalNow() {
  // Converts the local wall-clock time to a day count with the fraction of the day. For example, 1
  // January 1970 gives daysSince1970 0 and so 25569, and 12:00:00 adds 0.5.
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  // Days from 30 December 1899 to the civil date (days-from-civil, proleptic Gregorian).
  int y = local.tm_year + 1900, m = local.tm_mon + 1, d = local.tm_mday;
  // January and February count as months 11 and 12 of the previous year, so that any leap day
  // falls at the end of the counted year.
  y -= m <= 2;
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t daysSince1970 = static_cast<int64_t>(era) * 146097 + doe - 719468;
  double days = static_cast<double>(daysSince1970 + 25569);
  return days + (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
}

// Without a running engine, the digest of DefaultSignature stands in for the engine's signature.
TMD5Digest EngineSignatureDigest() {
  TDataEngine* engine = GetDataEngine();
  return engine ? engine->GetSignatureDigest() : MD5String(DefaultSignature);
}

TMD5Digest DefaultSignatureDigest() { return MD5String(DefaultSignature); }

// An own engine-file store is always built. FStore uses it only when no external store is passed,
// and UsesEngineFile tests exactly that choice.
TDataFile::TDataFile(IBufferTable* owner, TTableFileStore* store)
    : TBufferedFile(owner),
      FOwnStore(std::make_unique<TEngineFileStore>(*this)),
      FStore(store ? store : FOwnStore.get()),
      FRecordIDField(MakeRecordIDField()),
      FRecordHashField(MakeRecordHashField()),
      FNow(LocalNow) {}

TDataFile::~TDataFile() = default;

void TDataFile::CreateFile() { CreateFile(EngineSignatureDigest()); }

// The physical file is created only for the own store; an external store is used as it is.
// NextEndingRecord 1 makes record 1 the first slot to be appended, and IsDirty makes the next
// WriteHeader store the new header.
void TDataFile::CreateFile(const TMD5Digest& engineSignature) {
  if (UsesEngineFile()) TBufferedFile::CreateFile();
  FHeader = TDataHeader();
  FFieldDefinitions.clear();
  FHeader.VersionNum = kTableVersionNum;
  FHeader.FileSignature = engineSignature;
  FHeader.NextEndingRecord = 1;
  FHeader.IsDirty = true;
}

void TDataFile::OpenFile() {
  TDataFileOpenCheck check;
  check.EngineSignature = EngineSignatureDigest();
  check.DefaultSignature = DefaultSignatureDigest();
  check.VerifyDigest = FVerifyDigest;
  OpenFile(check);
}

void TDataFile::OpenFile(const TDataFileOpenCheck& check) {
  if (UsesEngineFile()) TBufferedFile::OpenFile();
  FHeader = TDataHeader();
  FFieldDefinitions.clear();
  const std::string table = TableName();
  // The header and the first field definitions in one read (most tables have a few fields); a
  // short file takes the separate reads, which report as they always did.
  constexpr size_t kFirstFields = 8;
  uint8_t head[kTableHeaderBytes + kFirstFields * kDefinitionSize];
  // If this one read fails, ReadHeader reads the header alone and raises the read error itself.
  const bool together = FStore->ReadAt(0, head, sizeof head);
  if (together) {
    FHeader.DecodeFrom(head, TDataHeader::kEncodedLength);
    FHeader.IsDirty = false;
  } else {
    ReadHeader();
  }
  CheckHeaderVersionAndSignature(FHeader, check.EngineSignature, check.DefaultSignature, table);
  if (FHeader.FieldCount > kMaxFieldCount) RaiseTableError(TRELSA_HEADERCORRUPT, table);
  // For an encrypted table, the caller's VerifyDigest callback turns the stored digest into a
  // cipher. A missing callback or a null cipher means insufficient rights. The cipher must be set
  // before the field definitions are read, because they are deciphered with it.
  if (FHeader.Encrypted) {
    if (!check.VerifyDigest) RaiseTableError(TRELSA_NOTSUFFTABLERIGHTS, table);
    FCipher = check.VerifyDigest(FHeader.Digest);
    if (FCipher == nullptr) RaiseTableError(TRELSA_NOTSUFFTABLERIGHTS, table);
  } else {
    FCipher = nullptr;
  }
  // The field images in head are used only when they cover every field; otherwise all definitions
  // are read again from the store. The buffers are initialized last, once the record layout is
  // known.
  ReadFieldDefinitions(together ? head + kTableHeaderBytes : nullptr, together ? kFirstFields : 0);
  InitializeBuffers();
}

void TDataFile::CloseFile() {
  FFieldDefinitions.clear();
  FFieldsAreDirty = false;
  TBufferedFile::CloseFile();
}

void TDataFile::ReadHeader() {
  uint8_t image[TDataHeader::kEncodedLength];
  // IsDirty is cleared after decoding because a written header stores the byte as 1. In memory the
  // flag means the header differs from the file.
  if (!FStore->ReadAt(0, image, sizeof image)) RaiseTableError(TRELSA_READERR, TableName());
  FHeader.DecodeFrom(image, sizeof image);
  FHeader.IsDirty = false;
}

bool TDataFile::WriteHeader(bool forceHeader) {
  if (!forceHeader && !FHeader.IsDirty) return false;
  // Returns false without writing when the header is clean and not forced. A forced write still
  // advances the stamp and LastUpdated.
  AdvanceHeaderStamp(FHeader);  // IsDirty stored as 1: the header was written because it changed
  FHeader.LastUpdated = FNow() - kLastUpdatedBias;
  uint8_t image[TDataHeader::kEncodedLength];
  FHeader.EncodeTo(image);
  FStore->WriteAt(0, image, sizeof image);
  // Other openers are told the table changed through the shared table's written-to flag.
  FDataTable->SetWrittenTo(true);
  FHeader.IsDirty = false;
  return true;
}

void TDataFile::UpdateHeaderStamp() {
  AdvanceHeaderStamp(FHeader);
  FDataTable->SetWrittenTo(true);
}

void TDataFile::ClearHeader() {
  // Drops every record by cutting the file back to the header size. The field layout,
  // LastBlobSignature and the header's other settings stay in memory and are kept by the next
  // header write.
  FStore->Truncate(HeaderSize());
  if (GetForceFlush()) FStore->Flush();
  FDataTable->SetWrittenTo(true);
  // The stamp is not set back: another opener that remembered a small stamp must see the change.
  // The write that follows advances it as every header write does.
  FHeader.NextFreeRecord = 0;
  FHeader.LastRecordID = 0;
  FHeader.LastAutoIncID = 0;
  FHeader.RecordCount = 0;
  FHeader.NextEndingRecord = 1;
  FHeader.IsDirty = true;
}

// Replaces the in-memory header with the file's header. A different UpdateStamp means some opener
// wrote the header since this header was last read or written.
bool TDataFile::CheckForChanges() {
  int32_t before = FHeader.UpdateStamp;
  ReadHeader();
  return FHeader.UpdateStamp != before;
}

void TDataFile::UpdateHeader(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                             bool newEncrypted, const TMD5Digest& newDigest, const std::string& newDescription,
                             int32_t newIndexPageSize, int32_t newBlobBlockSize, int32_t newLastAutoIncID) {
  FHeader.LocaleID = newLocaleID;
  FHeader.UserMajorVersion = newUserMajorVersion;
  FHeader.UserMinorVersion = newUserMinorVersion;
  FHeader.Encrypted = newEncrypted;
  FHeader.Digest = newDigest;
  // The Description is cut to 100 characters, the width that EncodeTo reserves for it.
  FHeader.Description = newDescription.substr(0, 100);
  FHeader.IndexPageSize = newIndexPageSize;
  FHeader.BlobBlockSize = newBlobBlockSize;
  FHeader.LastAutoIncID = newLastAutoIncID;
  FHeader.IsDirty = true;
}

void TDataFile::SetFieldDefinitions(const std::vector<TFieldDefinition>& definitions) {
  // The field limit is checked before anything changes. The BLOB and record-length limits are
  // checked as the new list is built, and the record length is rounded up to a multiple of 8 as in
  // ComputeRecordLength.
  if (definitions.size() > static_cast<size_t>(kMaxFieldCount)) RaiseTableError(TRELSA_FLDLIMIT, TableName());
  FFieldDefinitions.clear();
  FHeader.FieldCount = static_cast<uint16_t>(definitions.size());
  FHeader.BlobFieldCount = 0;
  FHeader.IsDirty = true;
  int sum = kRecordHeaderSize;
  for (const TFieldDefinition& d : definitions) {
    if (d.DataType == ftBlob) {
      if (FHeader.BlobFieldCount >= kMaxBlobFieldCount) RaiseTableError(TRELSA_BLOBLIMIT, TableName());
      ++FHeader.BlobFieldCount;
    }
    FFieldDefinitions.push_back(d);
    if (!d.ExpressionField) sum += d.DataSize + 1;
  }
  int length = (sum + 7) / 8 * 8;
  if (length > kMaxRecordLength) RaiseTableError(TRELSA_RECTOOBIG, TableName());
  FHeader.RecordLength = static_cast<uint16_t>(length);
  FFieldsAreDirty = true;
}

void TDataFile::ReadFieldDefinitions() { ReadFieldDefinitions(nullptr, 0); }

// Allocates at least 1 byte so that a table without fields still has a valid buffer, and skips the
// store read in that case. The images are deciphered in place, including the caller's head buffer.
void TDataFile::ReadFieldDefinitions(uint8_t* firstImages, size_t firstCount) {
  if (FHeader.FieldCount > kMaxFieldCount) RaiseTableError(TRELSA_HEADERCORRUPT, TableName());
  const size_t count = FHeader.FieldCount;
  const size_t size = kDefinitionSize * count;
  std::unique_ptr<uint8_t[]> block;
  uint8_t* images = firstImages;
  if (images == nullptr || count > firstCount) {
    block = std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(size, 1));
    images = block.get();
    if (size > 0 && !FStore->ReadAt(512, images, size)) RaiseTableError(TRELSA_READERR, TableName());
  }
  if (FCipher) FCipher->Decrypt(images, size);
  std::vector<TFieldDefinition> definitions(count);
  for (size_t i = 0; i < definitions.size(); ++i) definitions[i].DecodeFrom(images + i * kDefinitionSize, kDefinitionSize);
  // Read again (after a rollback put the definitions back), the same fields keep their places:
  // cursors hold on to them.
  if (definitions.size() == FFieldDefinitions.size())
    std::copy(definitions.begin(), definitions.end(), FFieldDefinitions.begin());
  else
    FFieldDefinitions = std::move(definitions);
  FFieldsAreDirty = false;
}

// Definitions are enciphered in a copy and written right after the 512-byte header. The flush
// follows the table's force-flush setting.
bool TDataFile::WriteFieldDefinitions() {
  if (!FFieldsAreDirty) return false;
  size_t size = kDefinitionSize * FFieldDefinitions.size();
  std::vector<uint8_t> block(size);
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) FFieldDefinitions[i].EncodeTo(block.data() + i * kDefinitionSize);
  if (FCipher) FCipher->Encrypt(block.data(), size);
  if (size > 0) FStore->WriteAt(512, block.data(), size);
  if (GetForceFlush()) FStore->Flush();
  FFieldsAreDirty = false;
  return true;
}

// Positions are 1-based: position 3 gives the third definition, and 0 or a position past the end
// gives null. The values -1 and -2, and the pseudo field numbers, return the RecordID and
// RecordHash fields.
TFieldDefinition* TDataFile::GetFieldDefinitionByPos(int fieldIndex) {
  if (fieldIndex == -1 || fieldIndex == kRecordIDFieldNum) return &FRecordIDField;
  if (fieldIndex == -2 || fieldIndex == kRecordHashFieldNum) return &FRecordHashField;
  if (fieldIndex < 1 || static_cast<size_t>(fieldIndex) > FFieldDefinitions.size()) return nullptr;
  return &FFieldDefinitions[fieldIndex - 1];
}

// A match also records its 1-based position in FieldPos. GetFieldNumber relies on that position,
// which lookups by name and by number refresh.
TFieldDefinition* TDataFile::GetFieldDefinitionByNumber(uint16_t fieldNum) {
  if (fieldNum == kRecordIDFieldNum) return &FRecordIDField;
  if (fieldNum == kRecordHashFieldNum) return &FRecordHashField;
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    if (FFieldDefinitions[i].FieldNum == fieldNum) {
      FFieldDefinitions[i].FieldPos = static_cast<uint16_t>(i + 1);
      return &FFieldDefinitions[i];
    }
  }
  return nullptr;
}

TFieldDefinition* TDataFile::GetFieldDefinitionByName(const std::string& name) {
  // Names are compared upper-cased with the ANSI mapping, so "recordid" finds the RecordID pseudo
  // field.
  std::string upper = AnsiUpperCase(name);
  if (upper == "RECORDID") return &FRecordIDField;
  if (upper == "RECORDHASH") return &FRecordHashField;
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    if (AnsiUpperCase(FFieldDefinitions[i].FieldName) == upper) {
      FFieldDefinitions[i].FieldPos = static_cast<uint16_t>(i + 1);
      return &FFieldDefinitions[i];
    }
  }
  return nullptr;
}

// Returns the 1-based position of a stored field, not its FieldNum. Pseudo fields return their
// fixed numbers, and an unknown name returns 0.
uint16_t TDataFile::GetFieldNumber(const std::string& name) {
  TFieldDefinition* f = GetFieldDefinitionByName(name);
  if (f == nullptr) return 0;
  if (f == &FRecordIDField) return kRecordIDFieldNum;
  if (f == &FRecordHashField) return kRecordHashFieldNum;
  return f->FieldPos;
}

void TDataFile::UpdateFieldDefinitionByPos(int fieldIndex, const TFieldDefinition& source) {
  TFieldDefinition* target = GetFieldDefinitionByPos(fieldIndex);
  // Only descriptive attributes are copied, cut to the widths of the definition image. DataType,
  // size and offset stay as they are, so the record layout never changes here.
  if (target == nullptr || fieldIndex < 1) return;
  target->FieldNum = source.FieldNum;
  target->FieldName = source.FieldName.substr(0, 60);
  target->SubType = source.SubType;
  target->Description = source.Description.substr(0, 100);
  target->Required = source.Required;
  target->Minimum = source.Minimum.substr(0, 100);
  target->Maximum = source.Maximum.substr(0, 100);
  target->Default = source.Default.substr(0, 100);
  FFieldsAreDirty = true;
}

void TDataFile::IncRecordCount() { ++FHeader.RecordCount; FHeader.IsDirty = true; }
void TDataFile::DecRecordCount() { --FHeader.RecordCount; FHeader.IsDirty = true; }
void TDataFile::SetRecordCount(int32_t count) { FHeader.RecordCount = count; FHeader.IsDirty = true; }

// Reuses the head of the deleted-record chain when there is one; otherwise the slot comes from the
// end of the file. For example, with NextFreeRecord 0 and NextEndingRecord 11, the next slot is
// 11.
int32_t TDataFile::GetNextFreeRecordNumber() const {
  return FHeader.NextFreeRecord != 0 ? FHeader.NextFreeRecord : FHeader.NextEndingRecord;
}

void TDataFile::SetNextFreeRecordNumber(int32_t value) {
  // The header is marked dirty only when the value actually changes, so setting the same head
  // again causes no header write.
  if (FHeader.NextFreeRecord != value) {
    FHeader.NextFreeRecord = value;
    FHeader.IsDirty = true;
  }
}

// The new value comes from NextUpdateCount and is both stored and returned, so the caller gets the
// ID it claimed.
int32_t TDataFile::IncLastRecordID() {
  FHeader.LastRecordID = NextUpdateCount(FHeader.LastRecordID);
  FHeader.IsDirty = true;
  return FHeader.LastRecordID;
}

void TDataFile::SetLastRecordID(int32_t value) { FHeader.LastRecordID = value; FHeader.IsDirty = true; }

int32_t TDataFile::IncLastBlobSignature() {
  FHeader.LastBlobSignature = NextUpdateCount(FHeader.LastBlobSignature);
  FHeader.IsDirty = true;
  return FHeader.LastBlobSignature;
}

void TDataFile::SetLastBlobSignature(int32_t value) { FHeader.LastBlobSignature = value; FHeader.IsDirty = true; }
void TDataFile::SetLastAutoIncID(int32_t value) { FHeader.LastAutoIncID = value; FHeader.IsDirty = true; }

// Appending a record slot moves the end of the file by one record.
void TDataFile::IncIOBlocksUsed() { ++FHeader.NextEndingRecord; FHeader.IsDirty = true; }

std::unique_ptr<TBuffer> TDataFile::CreateBuffer() { return std::make_unique<TRecord>(this); }

void TDataFile::RaiseBuffersCorrupt() {
  RaiseTableFileCorrupt(TRELSA_FILECORRUPT, TableName(), FDataTable->GetDatabaseName());
}

void TDataFile::CheckFileFull() {
  TDataEngine* engine = GetDataEngine();
  if (engine == nullptr) return;
  // GetIOBlocksUsed and GetFileSize without their virtual calls: every new slot asks.
  const int64_t used = FHeader.NextEndingRecord - 1;
  if (used >= engine->GetMaximumNumRecords() ||
      HeaderSize() + used * static_cast<int64_t>(GetCheckedRecordLength()) > engine->GetMaximumFileSize())
    RaiseTableError(TRELSA_TABLEFULL, TableName());
}

int32_t TDataFile::GetMaxBufferCount() {
  TDataEngine* engine = GetDataEngine();
  int32_t maxCount = engine ? engine->GetMaxDataBufferCount() : 8192;
  int32_t maxSize = engine ? engine->GetMaxDataBufferSize() : 32768;
  // Before the field layout is known the record length is 0, and the engine's count limit is used
  // alone. Without an engine the limits are 8192 buffers and 32768.
  if (FHeader.RecordLength == 0) return maxCount;
  return TableCacheBufferCount(maxCount, maxSize, FHeader.RecordLength + 44);
}

// A quarter of the buffer limit and never less than 1: a limit of 100 allows 25 read-ahead
// buffers.
int32_t TDataFile::GetReadAheadBufferCount() { return std::max(1, GetBufferLimit() / 4); }

int32_t TDataFile::GetReadAheadCount(IBufferCursor* dataCursor, uint8_t direction) {
  if (dataCursor == nullptr) return 1;
  // The cursor's suggestion is capped at the file's read-ahead buffer count. Without a cursor only
  // one record is read.
  return std::min(dataCursor->GetReadAheadCount(GetReadAheadBufferCount(), direction), GetReadAheadBufferCount());
}

template <class TRegionOf>
bool TDataFile::LockEngineRegion(TRegionOf regionOf, bool lock) {
  TDataEngine* engine = GetDataEngine();
  // Reports false without locking when the file is closed or no engine is running. The region
  // comes from the engine's lock bytes.
  if (!FIsOpen || engine == nullptr) return false;
  TLockRegion r = regionOf(*engine);
  return LockRegion(r.Offset, r.Length, lock);
}

bool TDataFile::LockRecord(int32_t recordToLock) {
  return LockEngineRegion([&](TDataEngine& e) { return RecordLockRegion(e.GetRecordLockByte(), recordToLock); }, true);
}

bool TDataFile::UnlockRecord(int32_t recordToUnlock) {
  return LockEngineRegion([&](TDataEngine& e) { return RecordLockRegion(e.GetRecordLockByte(), recordToUnlock); },
                          false);
}

bool TDataFile::LockTable() {
  return LockEngineRegion(
      [](TDataEngine& e) { return TableLockRegion(e.GetRecordLockByte(), e.GetRecordLockRange()); }, true);
}

bool TDataFile::UnlockTable() {
  return LockEngineRegion(
      [](TDataEngine& e) { return TableLockRegion(e.GetRecordLockByte(), e.GetRecordLockRange()); }, false);
}

bool TDataFile::LockSemaphore(int32_t semaphoreToLock) {
  return LockEngineRegion(
      [&](TDataEngine& e) { return SemaphoreLockRegion(e.GetSemaphoreLockByte(), semaphoreToLock); }, true);
}

bool TDataFile::UnlockSemaphore(int32_t semaphoreToUnlock) {
  return LockEngineRegion(
      [&](TDataEngine& e) { return SemaphoreLockRegion(e.GetSemaphoreLockByte(), semaphoreToUnlock); }, false);
}

size_t TDataFile::GetCheckedRecordLength() const {
  uint16_t length = FHeader.RecordLength;
  // A valid record length is between 8 and kMaxRecordLength and a multiple of 8. Anything else
  // means a corrupt header, not a corrupt record.
  if (length < 8 || length % 8 != 0 || length > kMaxRecordLength) RaiseTableError(TRELSA_HEADERCORRUPT, TableName());
  return length;
}

void TDataFile::ReadRecord(TRecord& record) {
  size_t length = GetCheckedRecordLength();
  // The record buffer must match the header's record length. A mismatch raises a file-corrupt
  // error before any transfer.
  if (record.Size() != length) RaiseTableError(TRELSA_FILECORRUPT, TableName());
  ReadTableUnit(*this, record, HeaderSize(), length, TRELSA_FILECORRUPT);
}

void TDataFile::WriteRecord(TRecord& record) {
  size_t length = GetCheckedRecordLength();
  if (record.Size() != length) RaiseTableError(TRELSA_FILECORRUPT, TableName());
  WriteTableUnit(*this, record, HeaderSize(), length, TRELSA_FILECORRUPT);
}

}  // namespace trelsa
