// What the three table files share: the engine errors they raise, the update-stamp rule, the cipher
// and byte-store seams they are read and written through, and the log that header repairs write to.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/engine.h"
#include "engine/foundation/enginefile.h"
#include "engine/foundation/engineerror.h"
#include "engine/foundation/hooks.h"
#include "engine/foundation/md5.h"

namespace trelsa {

// Format version of all three table files.
constexpr uint8_t kTableVersionNum = 6;

// Raises an engine error through the process's engine object (which records it as the last error).
// Without a published engine (a tool or a test that has none) the same exception is built directly.
[[noreturn]] void RaiseTableError(uint16_t code, const TErrorContext& context);
[[noreturn]] void RaiseTableError(uint16_t code, const std::string& tableName);

// A digest's 16 bytes as the files store them, and back.
void EncodeDigest(uint8_t* dst, const TMD5Digest& digest);
TMD5Digest DecodeDigest(const uint8_t* src);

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

// The table's own cipher: the engine's crypto (Blowfish by default) keyed by the MD5 digest of the
// table password.
class TPasswordCipher : public TTableCipher {
 public:
  TPasswordCipher(TDataEngine& engine, const std::string& password);
  void Encrypt(uint8_t* buffer, size_t size) const override;
  void Decrypt(uint8_t* buffer, size_t size) const override;
  // The password's digest enciphered with this cipher (two 8-byte blocks): the data header's Digest.
  TMD5Digest GetEncryptedDigest() const;

 private:
  TDataEngine& FEngine;
  TMD5Digest FDigest;
  mutable TCryptoContext FContext;
};

// The bytes of one table file as the header checks, repairs and file images need them: positioned
// reads and writes, the size, and cutting the file back. The buffered engine file implements it.
// Every table file begins with a header of this many bytes (definitions may follow it).
constexpr size_t kTableHeaderBytes = 512;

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
  // The file's header (kTableHeaderBytes) as this store last read or wrote it whole; false when it
  // has not, or wrote over part of it since. Others' writes are the caller's to know of.
  virtual bool GetHeaderImage(uint8_t* image) const {
    (void)image;
    return false;
  }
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

// The store of a table file open through the engine's file layer: every positioned transfer holds
// the file's section so that seek and transfer are not split by another thread.
class TEngineFileStore : public TTableFileStore {
 public:
  // keepHeader: the store knows the file's header (only a store that every header transfer of the
  // file goes through can).
  explicit TEngineFileStore(TEngineFile& file, bool keepHeader = true) : FFile(file), FKeepHeader(keepHeader) {}
  int64_t GetSize() const override;
  bool ReadAt(int64_t offset, uint8_t* buffer, size_t size) const override;
  void WriteAt(int64_t offset, const uint8_t* buffer, size_t size) override;
  void Truncate(int64_t size) override;
  void Flush() override { FFile.Flush(); }
  bool GetHeaderImage(uint8_t* image) const override;

 private:
  // Keeps the header bytes of a transfer of the whole header at offset 0.
  void NoteHeader(int64_t offset, const uint8_t* buffer, size_t size) const;

  TEngineFile& FFile;
  bool FKeepHeader;
  mutable std::array<uint8_t, kTableHeaderBytes> FHeaderImage{};
  mutable bool FHeaderKnown = false;
};

// The signatures an index or BLOB file's header may carry to be opened: this engine's or the default.
struct TTableFileOpenCheck {
  TMD5Digest EngineSignature{};
  TMD5Digest DefaultSignature{};
};

// Advances a header's update stamp and marks the header for writing.
template <class THeader>
void AdvanceHeaderStamp(THeader& header) {
  header.UpdateStamp = NextUpdateCount(header.UpdateStamp);
  header.IsDirty = true;
}

// The checks every table file makes of its header on open: its own format version (an older one
// is refused as old, anything else as foreign) and a signature of this engine or the default one.
template <class THeader>
void CheckHeaderVersionAndSignature(const THeader& header, const TMD5Digest& engineSignature,
                                    const TMD5Digest& defaultSignature, const std::string& tableName) {
  if (header.VersionNum != kTableVersionNum)
    RaiseTableError(header.VersionNum < 7 ? TRELSA_OLDVERSION : TRELSA_BADSIGNATURE, tableName);
  if (!MD5DigestsEqual(header.FileSignature, engineSignature) &&
      !MD5DigestsEqual(header.FileSignature, defaultSignature))
    RaiseTableError(TRELSA_BADSIGNATURE, tableName);
}

// The cache's damaged-buffer error of a table file (its code names the file), with the database.
[[noreturn]] inline void RaiseTableFileCorrupt(uint16_t code, const std::string& tableName,
                                               const std::string& databaseName) {
  TErrorContext context;
  context.TableName = tableName;
  context.DatabaseName = databaseName;
  RaiseTableError(code, context);
}

// How many buffers a table file's cache may hold: the engine's count, and no more than its byte
// budget allows at bytesPerBuffer each; at least one.
inline int32_t TableCacheBufferCount(int32_t maxCount, int32_t maxSize, int32_t bytesPerBuffer) {
  return std::max(1, std::min(maxCount, maxSize / bytesPerBuffer));
}

// Fixed-size units (records, pages, blocks) stored after a file's header, unit n at
// headerSize + (n - 1) x unitSize, moved straight through the file's store outside the cache. A
// number outside the units in use raises corruptCode; a short read raises 9217.
template <class TFile, class TUnit>
void ReadTableUnit(TFile& file, TUnit& unit, int64_t headerSize, size_t unitSize, uint16_t corruptCode) {
  int32_t number = unit.GetNumber();
  if (number < 1 || number > file.GetIOBlocksUsed()) RaiseTableError(corruptCode, file.TableName());
  std::vector<uint8_t> bytes(unitSize);
  if (!file.Store()->ReadAt(headerSize + static_cast<int64_t>(number - 1) * unitSize, bytes.data(), unitSize))
    RaiseTableError(TRELSA_READERR, file.TableName());
  unit.Read(bytes.data());
}

template <class TFile, class TUnit>
void WriteTableUnit(TFile& file, TUnit& unit, int64_t headerSize, size_t unitSize, uint16_t corruptCode) {
  int32_t number = unit.GetNumber();
  if (number < 1 || number > file.GetIOBlocksUsed()) RaiseTableError(corruptCode, file.TableName());
  std::vector<uint8_t> bytes(unitSize);
  unit.Write(bytes.data());
  file.Store()->WriteAt(headerSize + static_cast<int64_t>(number - 1) * unitSize, bytes.data(), unitSize);
}

// The header image at the start of an index or BLOB file, read and written through the table's
// cipher (the data file's header stays plain). A short read raises 9217; a write advances the stamp.
template <class THeader>
void ReadCipheredHeader(const TTableFileStore& store, const TTableCipher* cipher, THeader& header,
                        const std::string& tableName) {
  uint8_t image[THeader::kEncodedLength];
  if (!store.ReadAt(0, image, sizeof image)) RaiseTableError(TRELSA_READERR, tableName);
  if (cipher) cipher->Decrypt(image, sizeof image);
  header.DecodeFrom(image, sizeof image);
  header.IsDirty = false;
}

template <class THeader>
void WriteCipheredHeader(TTableFileStore& store, const TTableCipher* cipher, THeader& header) {
  AdvanceHeaderStamp(header);
  uint8_t image[THeader::kEncodedLength];
  header.EncodeTo(image);
  if (cipher) cipher->Encrypt(image, sizeof image);
  store.WriteAt(0, image, sizeof image);
}

// Where header repairs report: one line per fault (the cursor's log callback).
class TTableLog {
 public:
  virtual ~TTableLog() = default;
  virtual void DoLog(const std::string& line) = 0;
};

}  // namespace trelsa
