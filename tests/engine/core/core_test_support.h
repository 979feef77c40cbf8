// Fixtures of the session, directory and table tests: an engine with the core's session maker, a
// stand-in for the table file layer that keeps the header layout's stamp and takes real byte-range
// locks through the block cache's files, a writer of empty table files, and a forked helper process.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/filetable.h"
#include "engine/foundation/localecompare.h"
#include "tests/support/error_code.h"

namespace coretest {

using namespace trelsa;

inline int32_t Get32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
inline void Put32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// ---- Table files ----
// Header offsets of the table file formats that these stand-ins use: the update stamp at 0, the
// version at 8 (6), the next ending block at 29; in the data header the record length at 45, the
// BLOB field count at 49, the encrypted flag at 172 and the password digest at 173.
constexpr size_t HeaderBytes = 512;
constexpr int32_t RecordLength = 32;
constexpr int64_t IndexHeaderArea = 25088;
constexpr int32_t IndexPageSize = 64;
constexpr int32_t BlobBlockSize = 64;

enum class TFileKind { Data, Index, Blob };

// One table file: the header held in memory, the blocks through the block cache; an encrypted
// table's blocks are enciphered on their way to the file.
class TTestTableFile : public TBufferedFile {
 public:
  TTestTableFile(TDataTable& table, TFileKind kind) : TBufferedFile(&table), FTable(table), FKind(kind) {}

  class TTestBlock : public TBuffer {
   public:
    TTestBlock(TTestTableFile* file) : TBuffer(file), FFile(file) {}
    void Read(const uint8_t* readBuffer) override {
      if (GetUseCount() > 0 || GetIsDirty() || GetReadFlag()) {
        TBuffer::Read(readBuffer);
        return;
      }
      std::vector<uint8_t> clear(readBuffer, readBuffer + GetSize());
      FFile->FTable.Decrypt(clear.data(), GetSize());
      TBuffer::Read(clear.data());
    }
    void Write(uint8_t* writeBuffer) override {
      TBuffer::Write(writeBuffer);
      FFile->FTable.Encrypt(writeBuffer, GetSize());
    }

   private:
    TTestTableFile* FFile;
  };

  std::unique_ptr<TBuffer> CreateBuffer() override { return std::make_unique<TTestBlock>(this); }
  [[noreturn]] void RaiseBuffersCorrupt() override { RaiseFileError(8962, GetTableName()); }
  void CheckFileFull() override {}
  void IncIOBlocksUsed() override {
    ++FNextEnding;
    FDirty = true;
  }
  int32_t GetMaxBufferCount() override { return MaxBuffers; }
  int32_t GetReadAheadBufferCount() override { return 1; }
  int32_t GetIOBlockSize() override {
    return FKind == TFileKind::Data ? RecordLength : FKind == TFileKind::Index ? IndexPageSize : BlobBlockSize;
  }
  int32_t GetBufferSize() override { return GetIOBlockSize(); }
  int64_t GetHeaderSize() override { return FKind == TFileKind::Index ? IndexHeaderArea : HeaderBytes; }
  int32_t GetIOBlocksUsed() override { return FNextEnding - 1; }
  int32_t GetLastUpdateStamp() override { return FStamp; }
  int32_t GetMRUBuffers() override { return 2; }
  int32_t GetBufferExpand() override { return 4; }

  void OpenFile() override {
    TBufferedFile::OpenFile();
    ReadHeader();
    if (FImage[8] != 6) RaiseFileError(12036, GetTableName());
    if (FKind == TFileKind::Data && FImage[172] != 0) {
      TMD5Digest digest;
      std::memcpy(&digest, &FImage[173], sizeof digest);
      FTable.VerifyDigest(digest);
    }
    InitializeBuffers();
  }
  void CreateFile() override {
    TBufferedFile::CreateFile();
    FImage.assign(HeaderBytes, 0);
    FImage[8] = 6;
    FStamp = 0;
    FNextEnding = 1;
    FDirty = true;
    InitializeBuffers();
  }
  void ReadHeader() override {
    TFileSectionGuard guard(*this);
    FImage.assign(HeaderBytes, 0);
    Seek(0, soFromBeginning);
    Read(FImage.data(), static_cast<int32_t>(HeaderBytes), false);
    FStamp = Get32(&FImage[0]);
    FNextEnding = Get32(&FImage[29]);
    FDirty = false;
  }
  bool WriteHeader(bool forceHeader) override {
    if (!forceHeader && !FDirty) return false;
    FStamp = FStamp >= 2147483647 || FStamp < 0 ? 1 : FStamp + 1;
    Put32(&FImage[0], FStamp);
    Put32(&FImage[29], FNextEnding);
    {
      TFileSectionGuard guard(*this);
      Seek(0, soFromBeginning);
      Write(FImage.data(), static_cast<int32_t>(HeaderBytes));
    }
    ++HeaderWrites;
    FTable.SetWrittenTo(true);
    FDirty = false;
    return true;
  }
  void UpdateHeaderStamp() override {
    FStamp = FStamp >= 2147483647 || FStamp < 0 ? 1 : FStamp + 1;
    FDirty = true;
    FTable.SetWrittenTo(true);
  }
  void CheckHeader() override {}
  bool RepairHeader(IBufferCursor*, bool) override { return true; }
  bool CheckForChanges() override {
    const int32_t before = FStamp;
    ReadHeader();
    return FStamp != before;
  }
  uint16_t BlobFieldCount() const { return FImage.size() > 50 ? Get16(&FImage[49]) : 0; }

  TDataTable& FTable;
  TFileKind FKind;
  std::vector<uint8_t> FImage = std::vector<uint8_t>(HeaderBytes, 0);
  int32_t FStamp = 0;
  int32_t FNextEnding = 1;
  bool FDirty = false;
  int32_t MaxBuffers = 64;
  int HeaderWrites = 0;
  bool DefinitionsWritten = false;
};

class TTestFileKinds : public ITableFileKinds {
 public:
  std::unique_ptr<TBufferedFile> NewDataFile(TDataTable& table) override {
    return std::make_unique<TTestTableFile>(table, TFileKind::Data);
  }
  std::unique_ptr<TBufferedFile> NewIndexFile(TDataTable& table) override {
    return std::make_unique<TTestTableFile>(table, TFileKind::Index);
  }
  std::unique_ptr<TBufferedFile> NewBlobFile(TDataTable& table) override {
    return std::make_unique<TTestTableFile>(table, TFileKind::Blob);
  }
  uint16_t GetBlobFieldCount(TBufferedFile& dataFile) override {
    return static_cast<TTestTableFile&>(dataFile).BlobFieldCount();
  }
  bool WriteDefinitions(TBufferedFile& file, bool force) override {
    auto& f = static_cast<TTestTableFile&>(file);
    if (force) f.DefinitionsWritten = true;
    return force;
  }
  void ReadIndexDefinitions(TBufferedFile&) override {}
};

inline TTestTableFile& FileOf(TBufferedFile* file) { return static_cast<TTestTableFile&>(*file); }

// ---- Writing empty tables ----

struct TTableOptions {
  uint16_t BlobFields = 0;
  // Empty: not encrypted.
  std::string Password;
  bool WithIndex = true;
};

// Writes the files of an empty table in a directory (path with a trailing "/", or a memory path).
inline void WriteTableFiles(TDataEngine& engine, const std::string& directory, bool inMemory,
                            const std::string& name, const TTableOptions& options = TTableOptions()) {
  auto write = [&](const std::string& extension, std::vector<uint8_t> bytes) {
    TEngineFile file;
    file.SetFileName(directory + name + extension);
    file.SetInMemory(inMemory);
    file.CreateFile();
    file.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    file.CloseFile();
  };
  std::vector<uint8_t> data(HeaderBytes, 0);
  data[8] = 6;
  Put32(&data[29], 1);
  Put16(&data[45], RecordLength);
  Put16(&data[49], options.BlobFields);
  if (!options.Password.empty()) {
    TDataPassword password(nullptr);
    password.Initialize(options.Password);
    const TMD5Digest digest = EncryptedDigestOf(password);
    data[172] = 1;
    std::memcpy(&data[173], &digest, sizeof digest);
  }
  write(engine.GetDataExtension(), data);
  if (options.WithIndex) {
    std::vector<uint8_t> index(static_cast<size_t>(IndexHeaderArea), 0);
    index[8] = 6;
    Put32(&index[29], 1);
    write(engine.GetIndexExtension(), index);
  }
  if (options.BlobFields > 0) {
    std::vector<uint8_t> blob(HeaderBytes, 0);
    blob[8] = 6;
    Put32(&blob[29], 1);
    write(engine.GetBlobExtension(), blob);
  }
}

// ---- Records through a table's cache ----

class TTestCursor : public IBufferCursor {
 public:
  bool GetStrictChangeDetection() const override { return true; }
  bool ReadLockForBuffer() override { return false; }
  int32_t GetReadAheadCount(int32_t, unsigned) const override { return 1; }
};

// Appends a record filled with value and asks for the flush a cursor asks for after a change.
inline int32_t AppendRecord(TDataTable& table, uint8_t value) {
  TTestCursor cursor;
  TBufferedFile& file = *table.GetDataFile();
  const int32_t n = file.GetIOBlocksUsed() + 1;
  TBuffer* buffer = nullptr;
  file.GetBuffer(&cursor, 0, n, false, dirNone, buffer);
  std::vector<uint8_t> bytes(RecordLength, value);
  buffer->CopyBuffer(bytes.data());
  file.PutBuffer(buffer);
  if (table.GetExclusive())
    table.UpdateHeaderStamps(true, false, false);
  else
    table.FlushBuffers(false, true, false, false, false);
  return n;
}

// The first byte of record n as the cache (or the file) holds it.
inline uint8_t RecordValue(TDataTable& table, int32_t n) {
  TTestCursor cursor;
  TBufferedFile& file = *table.GetDataFile();
  TBuffer* buffer = nullptr;
  file.GetBuffer(&cursor, 0, n, false, dirNone, buffer);
  const uint8_t value = buffer->GetData()[0];
  file.PutBuffer(buffer);
  return value;
}

// ---- Raising ----

// The engine error code that fn raises; 0 when it raises nothing.
inline int32_t RaisedCode(const std::function<void()>& fn) { return testsupport::CodeOf(fn); }

// ---- The engine of a test ----

class CoreTest : public ::testing::Test {
 protected:
  CoreTest() {
    FScope.Engine().Initialize("trelsa.lck");
    RegisterDataSessionFactory(FScope.Engine());
    SetTableFileKinds(&FKinds);
    // Refused locks of the lock file give up after a few quick tries.
    FScope.Engine().SetReadLockRetries(2);
    FScope.Engine().SetWriteLockRetries(2);
    FScope.Engine().SetTransLockRetries(2);
  }
  ~CoreTest() override {
    FScope.Engine().Reset();
    SetTableFileKinds(nullptr);
  }
  TDataEngine& Engine() { return FScope.Engine(); }
  TDataSession& NewSession() {
    auto* session = static_cast<TDataSession*>(Engine().StartDataSession());
    session->SetLockRetries(1);
    session->SetLockWait(1);
    return *session;
  }

 private:
  TEngineInstanceScope FScope;
  TTestFileKinds FKinds;
};

// ---- A helper process ----
// Forked before either side opens a file, so that the two hold separate open file descriptions
// and their byte-range locks exclude each other as two programs' do. Steps are handed over through
// two pipes: each side waits for the other's next byte.

class TPartner {
 public:
  // Runs body in a child process; body returns 0 for success.
  explicit TPartner(const std::function<int(TPartner&)>& body) {
    if (::pipe(FToChild) != 0 || ::pipe(FToParent) != 0) throw std::runtime_error("pipe");
    FPid = ::fork();
    if (FPid == 0) {
      FInChild = true;
      ::close(FToChild[1]);
      ::close(FToParent[0]);
      FToChild[1] = FToParent[0] = -1;
      int code = 1;
      try {
        code = body(*this);
      } catch (...) {
        code = 2;
      }
      ::_exit(code);
    }
    // Each side keeps only its own ends, so that a side that ended reads as end of file.
    ::close(FToChild[0]);
    ::close(FToParent[1]);
    FToChild[0] = FToParent[1] = -1;
  }
  ~TPartner() {
    // Closing first: a partner still waiting for a signal reads end of file and ends.
    for (int fd : {FToChild[0], FToChild[1], FToParent[0], FToParent[1]})
      if (fd >= 0) ::close(fd);
    if (FPid > 0 && !FJoined) Join();
  }
  // Tells the other side to go on.
  void Signal() {
    const char c = 1;
    if (::write(FInChild ? FToParent[1] : FToChild[1], &c, 1) != 1) throw std::runtime_error("write");
  }
  // Waits for the other side's signal; false when it ended instead.
  bool Wait() {
    char c = 0;
    return ::read(FInChild ? FToChild[0] : FToParent[0], &c, 1) == 1;
  }
  // The child's exit code.
  int Join() {
    FJoined = true;
    if (FToChild[1] >= 0) {
      ::close(FToChild[1]);
      FToChild[1] = -1;
    }
    int status = 0;
    ::waitpid(FPid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
  }

 private:
  int FToChild[2] = {-1, -1};
  int FToParent[2] = {-1, -1};
  pid_t FPid = -1;
  bool FInChild = false;
  bool FJoined = false;
};

}  // namespace coretest
