// The files of one Advantage table as stored: the ".ADT" header, its field descriptors and its
// fixed-length records, and the ".ADM" memo file. Every number read is checked against the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/sysutils.h"

namespace ads {

// Every failure of the Advantage reader: a file that cannot be read as a table, an unknown
// name, a value that cannot be given as asked, or misuse of a component.
class EADSDatabaseError : public rtl::EDatabaseError {
 public:
  using rtl::EDatabaseError::EDatabaseError;
};

// Field type codes of the descriptors.
enum TAdtFieldType : uint16_t {
  aftLogical = 1,
  aftNumeric = 2,
  aftDate = 3,
  aftCharacter = 4,
  aftMemo = 5,
  aftBinary = 6,
  aftImage = 7,
  aftVarCharOld = 8,
  aftDouble = 10,
  aftInteger = 11,
  aftShortInt = 12,
  aftTime = 13,
  aftTimeStamp = 14,
  aftAutoInc = 15,
  aftRaw = 16,
  aftCurDouble = 17,
  aftMoney = 18,
  aftLongInt = 19,
  aftCiCharacter = 20,
  aftRowVersion = 21,
  aftModTime = 22,
  aftVarCharFox = 23,
  aftVarBinaryFox = 24,
  aftNChar = 26,
  aftNVarChar = 27,
  aftNMemo = 28,
  aftGuid = 29,
};

// The type's name as the Advantage documentation writes it ("Character", "TimeStamp").
const char* AdtFieldTypeName(TAdtFieldType type);

// One field as its descriptor gives it, after the layout checks.
struct TAdtFieldDef {
  std::string Name;
  TAdtFieldType FieldType = aftCharacter;
  uint32_t Offset = 0;   // from the record's first byte (the flag byte), so the first field is at 5
  uint32_t Width = 0;    // bytes in the record, from the offsets
  uint16_t Length = 0;   // as declared; for NChar and NVarChar possibly a count of characters
  uint8_t Decimals = 0;
};

// Table header, bytes 0-399 of the ".ADT" (the dictionary ".ADD" has the same layout):
// | offset | size | contents                                                              |
// | 0      | 20   | signature "Advantage Table" (or "ADS Data Dictionary"), NUL-padded    |
// | 20     | 1    | 1 free table, 2 table bound to a data dictionary                      |
// | 24     | 4    | record slots, deleted ones included                                   |
// | 32     | 4    | header length = offset of record 1 = 400 + 200 x field count          |
// | 36     | 4    | record length, the 5-byte prefix included                             |
// | 40     | 4    | head of the deleted-record chain (1-based, 0 none)                    |
// | 48     | 4    | number of deleted records                                             |
// | 88     | 2    | flags: 0x01 memo fields (an ".ADM" exists), 0x02 AutoInc field        |
// | 92     | 260  | path of the owning dictionary, NUL-terminated                         |
// | 356    | 2    | always 4                                                              |
// | 358    | 2    | field count                                                           |
// Field descriptors of 200 bytes each follow at 400:
// | 0      | 128  | name, NUL-terminated unless 128 bytes long                            |
// | 129    | 2    | type code                                                             |
// | 131    | 4    | offset in the record                                                  |
// | 135    | 2    | length                                                                |
// | 139    | 1    | decimals                                                              |
// Records follow the descriptors; byte 0 of a record holds flags (0x01 deleted, 0x02 encrypted,
// 0x04 written by a newer engine), bytes 1-4 the deleted chain, the fields their offsets.
struct TAdtHeader {
  static constexpr size_t kEncodedLength = 400;
  static constexpr size_t kDescriptorLength = 200;
  static constexpr uint32_t kMaxRecordLength = 65530;
  static constexpr uint32_t kMaxFieldCount = 4096;

  std::string Signature;
  uint8_t TableKind = 0;
  uint32_t RecordCount = 0;
  uint32_t HeaderLength = 0;
  uint32_t RecordLength = 0;
  uint32_t DeletedCount = 0;
  uint16_t Flags = 0;
  uint16_t Marker356 = 0;
  uint16_t FieldCount = 0;

  // Reads the fields of the 400 header bytes; the table file checks them.
  void DecodeFrom(const uint8_t* data);
};

enum TAdtFileKind { afkTable, afkDictionary };

// An open table file (with its memo file when it has one), read through a window of records.
class TAdtFile {
 public:
  // Opens and checks the table at `path`, a name as found on disk; the memo file is looked up
  // beside it ignoring case (".ADM" for a table, ".AM" for a dictionary).
  TAdtFile(const std::string& path, TAdtFileKind kind);
  ~TAdtFile();
  TAdtFile(const TAdtFile&) = delete;
  TAdtFile& operator=(const TAdtFile&) = delete;

  const std::string& GetPath() const { return FPath; }
  const TAdtHeader& GetHeader() const { return FHeader; }
  uint32_t GetRecordCount() const { return FHeader.RecordCount; }
  uint32_t GetRecordLength() const { return FHeader.RecordLength; }
  const std::vector<TAdtFieldDef>& GetFields() const { return FFields; }

  // Reads every record into memory at once when they take at most kWholeFileBytes, for views
  // in key order that would otherwise read them one by one.
  void PreferWholeFile();

  // Record `recNo` (from 1) as stored; valid until the window's records are replaced (a read
  // outside the window replaces them). At least kWindowSlack readable bytes follow every record,
  // so a short field may be copied in one fixed-width move. Inline: a read within the window is
  // the common case, once per record.
  const uint8_t* ReadRecord(uint32_t recNo) {
    const uint32_t i = recNo - FWindowFirst;  // wraps below the window
    if (i < FWindowCount) return FWindow.get() + static_cast<size_t>(i) * FHeader.RecordLength;
    return ReadRecordFromDisk(recNo);
  }
  // A record pointer its owner keeps between reads (the current record of a dataset): set to
  // nullptr whenever the window's records are replaced, so that the owner, which reads fields
  // through it many times per record, only tests it for nullptr.
  void SetRecordHolder(const uint8_t** holder) { FRecordHolder = holder; }
  // False for a deleted record; raises for an encrypted record or unknown flag bits.
  bool IsLiveRecord(const uint8_t* record, uint32_t recNo) const {
    const uint8_t flags = record[0];
    if ((flags & ~0x05u) == 0) return (flags & 0x01) == 0;
    return CheckRecordFlags(flags, recNo);
  }
  // The value a 9-byte memo reference points at; block 0 with length 0 gives an empty value.
  std::string ReadMemo(const TAdtFieldDef& field, const uint8_t* reference);

  // "table X is damaged: what", and "table X is encrypted (or uses a newer format) ... (what)".
  [[noreturn]] void RaiseDamaged(const std::string& what) const;
  [[noreturn]] void RaiseUnreadable(const std::string& what) const;

  // A table read forward has its next window read on a thread of its own meanwhile (see
  // TReadAhead). Large windows: each one handed over costs a wake-up of either thread.
  static constexpr size_t kWindowBytes = 1024 * 1024;
  static constexpr size_t kWindowSlack = 16;
  static constexpr uint64_t kWholeFileBytes = 128ull * 1024 * 1024;
  static constexpr uint32_t kMaxMemoLength = 256u * 1024 * 1024;

 private:
  void CheckHeader(uint64_t fileSize);
  void CheckRecordsFit(uint64_t fileSize);
  void ReadDescriptors();
  void OpenMemoFile(TAdtFileKind kind);
  const uint8_t* ReadRecordFromDisk(uint32_t recNo);
  // Before the window's records are replaced: the held record pointer no longer points at them.
  void DropWindow() {
    FWindowCount = 0;
    if (FRecordHolder != nullptr) *FRecordHolder = nullptr;
  }
  bool CheckRecordFlags(uint8_t flags, uint32_t recNo) const;
  uint8_t* WindowOfSize(size_t bytes);
  void ReadAt(int fd, uint64_t offset, uint8_t* out, size_t length, const std::string& fileName) const;
  [[noreturn]] void RaiseReadError(int error, const std::string& fileName) const;

  class TReadAhead;

  std::string FPath;
  int FHandle = -1;
  TAdtHeader FHeader;
  std::vector<TAdtFieldDef> FFields;
  // Records FWindowFirst.. of the last read; not zero-filled on growth, since a read fills it.
  std::unique_ptr<uint8_t[]> FWindow;
  size_t FWindowCapacity = 0;
  uint32_t FWindowFirst = 0;
  uint32_t FWindowCount = 0;
  const uint8_t** FRecordHolder = nullptr;
  std::unique_ptr<TReadAhead> FReadAhead;  // from the second window read forward
  std::string FMemoPath;
  int FMemoHandle = -1;
  uint64_t FMemoSize = 0;
  uint32_t FMemoBlockSize = 0;
};

// Little-endian and big-endian reads of the file layouts.
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t GetU64(const uint8_t* p) { return GetU32(p) | (static_cast<uint64_t>(GetU32(p + 4)) << 32); }
inline uint32_t GetU32BE(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) |
         static_cast<uint32_t>(p[3]);
}

}  // namespace ads
