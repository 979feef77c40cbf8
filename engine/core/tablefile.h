// What the three table files share: the engine errors they raise, the update-stamp rule, the cipher
// and byte-store seams they are read and written through, and the log that header repairs write to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/sysutils.h"

namespace trelsa {

using TMD5Digest = std::array<uint8_t, 16>;

// Format version of all three table files.
constexpr uint8_t kTableVersionNum = 6;

// Engine error codes raised by the table files and the definition rules.
enum : int {
  TRELSA_HEADERCORRUPT = 8961,
  TRELSA_RECORDCORRUPT = 8962,
  TRELSA_BLOBCORRUPT = 8963,
  TRELSA_INDEXCORRUPT = 8965,
  TRELSA_RECTOOBIG = 9477,
  TRELSA_READERR = 9217,
  TRELSA_WRITEERR = 9218,
  TRELSA_TABLEFULL = 9479,
  TRELSA_INDEXLIMIT = 9487,
  TRELSA_FLDLIMIT = 9492,
  TRELSA_BLOBLIMIT = 9498,
  TRELSA_OUTOFRANGE = 9985,
  TRELSA_PRIMARYEXISTS = 9993,
  TRELSA_INVALIDFLDTYPE = 10000,
  TRELSA_INVALIDVCHKSTRUCT = 10006,
  TRELSA_NOINDEXNAME = 10010,
  TRELSA_INVALIDPASSWORD = 10015,
  TRELSA_INVALIDINDEXNAME = 10022,
  TRELSA_INVALIDIDXDESC = 10023,
  TRELSA_INVALIDKEY = 10026,
  TRELSA_INDEXEXISTS = 10027,
  TRELSA_INVALIDBLOBLEN = 10029,
  TRELSA_INVALIDFIELDNAME = 10038,
  TRELSA_NOTSUFFTABLERIGHTS = 10498,
  TRELSA_OLDVERSION = 12035,
  TRELSA_INVALIDTABLE = 12036,
  TRELSA_SEARCHCOLREQD = 12292,
  TRELSA_COMPRESSERR = 15001,
  TRELSA_UNCOMPRESSERR = 15002,
  TRELSA_CANNOTLOADLDDRV = 15878,
};

// The message of a code, with its %s placeholders in the order the code's arguments fill them.
const char* TableErrorMessage(int code);

// An engine error raised by the table files. Until the engine object is wired in, this is the one
// place these errors are built; RaiseTableError becomes a call of the engine's RaiseError then.
class ETableError : public rtl::EDatabaseError {
 public:
  ETableError(int code, std::string message, std::string tableName, std::string fieldName,
              std::string indexName)
      : EDatabaseError(std::move(message)),
        FCode(code),
        FTableName(std::move(tableName)),
        FFieldName(std::move(fieldName)),
        FIndexName(std::move(indexName)) {}
  int Code() const { return FCode; }
  const std::string& TableName() const { return FTableName; }
  const std::string& FieldName() const { return FFieldName; }
  const std::string& IndexName() const { return FIndexName; }

 private:
  int FCode;
  std::string FTableName, FFieldName, FIndexName;
};

// The names an error carries. The message's placeholders are filled, in order, by the field (or
// other subject) text, the index name and the table name, each only where the message has a slot.
struct TErrorContext {
  std::string TableName;
  std::string DatabaseName;
  std::string FieldName;
  std::string IndexName;
};

[[noreturn]] void RaiseTableError(int code, const TErrorContext& context);
[[noreturn]] void RaiseTableError(int code, const std::string& tableName);

// Every header write advances the stamp; after 2,147,483,647 comes 1, never 0, so that a reader that
// remembered 0 (or any earlier value) always sees a change.
inline int32_t NextUpdateCount(int32_t value) { return value >= 2147483647 || value < 0 ? 1 : value + 1; }

// The table's cipher. Whole 8-byte blocks are enciphered; trailing bytes stay clear. Each call is a
// fresh chain (every buffer restarts the cipher).
class TTableCipher {
 public:
  virtual ~TTableCipher() = default;
  virtual void Encrypt(uint8_t* buffer, size_t size) const = 0;
  virtual void Decrypt(uint8_t* buffer, size_t size) const = 0;
};

// The bytes of one table file as the header checks, repairs and file images need them: positioned
// reads and writes, the size, and cutting the file back. The buffered engine file implements it.
class TTableFileStore {
 public:
  virtual ~TTableFileStore() = default;
  virtual int64_t GetSize() const = 0;
  // Reads exactly size bytes at offset; false when the file holds fewer.
  virtual bool ReadAt(int64_t offset, uint8_t* buffer, size_t size) const = 0;
  virtual void WriteAt(int64_t offset, const uint8_t* buffer, size_t size) = 0;
  virtual void Truncate(int64_t size) = 0;
  // Operating-system flush (the repair asks for it when the session forces flushes).
  virtual void Flush() {}
};

// A file held in memory: test fixtures and in-memory tables.
class TMemoryFileStore : public TTableFileStore {
 public:
  TMemoryFileStore() = default;
  explicit TMemoryFileStore(std::vector<uint8_t> bytes) : FBytes(std::move(bytes)) {}
  int64_t GetSize() const override { return static_cast<int64_t>(FBytes.size()); }
  bool ReadAt(int64_t offset, uint8_t* buffer, size_t size) const override;
  void WriteAt(int64_t offset, const uint8_t* buffer, size_t size) override;
  void Truncate(int64_t size) override;
  const std::vector<uint8_t>& Bytes() const { return FBytes; }
  std::vector<uint8_t>& Bytes() { return FBytes; }

 private:
  std::vector<uint8_t> FBytes;
};

// Where header repairs report: one line per fault (the cursor's log callback).
class TTableLog {
 public:
  virtual ~TTableLog() = default;
  virtual void DoLog(const std::string& line) = 0;
};

}  // namespace trelsa
