// Copies of files into files and handles, optionally as compressed copy streams, and back, with
// every byte count checked and every inflate capped.
#include "engine/foundation/copystream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/foundation/engine.h"
#include "engine/foundation/md5.h"

namespace trelsa {

namespace {

constexpr int32_t ReadError = -9217;
constexpr int32_t WriteError = -9218;
constexpr int32_t BadStream = -12036;

std::vector<uint8_t> Marker() {
  std::vector<uint8_t> bytes(CopyMarkerSize);
  MD5DigestToBytes(MD5String("TRELSA_COMP"), bytes.data());
  return bytes;
}

void PutInt32(uint8_t* out, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  out[0] = static_cast<uint8_t>(u);
  out[1] = static_cast<uint8_t>(u >> 8);
  out[2] = static_cast<uint8_t>(u >> 16);
  out[3] = static_cast<uint8_t>(u >> 24);
}

int32_t GetInt32(const uint8_t* in) {
  return static_cast<int32_t>(static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                              static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24);
}

// Holds a shared file's section for the whole copy.
class TSectionHold {
 public:
  explicit TSectionHold(TBaseFile* file) : FFile(file) {
    if (FFile != nullptr) FFile->LockFileSection();
  }
  ~TSectionHold() {
    if (FFile != nullptr) FFile->UnlockFileSection();
  }
  TSectionHold(const TSectionHold&) = delete;
  TSectionHold& operator=(const TSectionHold&) = delete;

 private:
  TBaseFile* FFile;
};

// Closes a handle with the object's own Close: the object stays in the file table.
class THandleClose {
 public:
  THandleClose(TBaseFile* file, int32_t handle) : FFile(file), FHandle(handle) {}
  ~THandleClose() { FFile->Close(FHandle); }
  THandleClose(const THandleClose&) = delete;
  THandleClose& operator=(const THandleClose&) = delete;

 private:
  TBaseFile* FFile;
  int32_t FHandle;
};

class TProgress {
 public:
  TProgress(void* clientData, pCopyFileCallback callback, std::string fileName, uint16_t step)
      : FClientData(clientData), FCallback(callback), FFileName(std::move(fileName)), FStep(step) {
    Report(0);
  }
  void Update(int64_t done, int64_t total) {
    if (FCallback == nullptr || total <= 0) return;
    const auto percent = static_cast<int>(std::lround(static_cast<double>(done) * 100.0 / static_cast<double>(total)));
    if (percent >= FLast + FStep) Report(static_cast<uint16_t>(std::min(percent, 100)));
  }
  void Finish() { Report(100); }

 private:
  void Report(uint16_t percent) {
    if (FCallback == nullptr) return;
    FLast = percent;
    FCallback(FClientData, FFileName, percent);
  }
  void* FClientData;
  pCopyFileCallback FCallback;
  std::string FFileName;
  int FStep;
  int FLast = 0;
};

bool WriteAll(TBaseFile* file, int32_t handle, const void* buffer, int32_t count) {
  return count == 0 || file->Write(handle, buffer, count) == count;
}

TDataEngine& Engine() {
  TDataEngine* engine = GetDataEngine();
  if (engine == nullptr) throw rtl::EDatabaseError("The database engine is not active");
  return *engine;
}

// The engine's compression (its hook or zlib); failures raise 15001.
std::vector<uint8_t> CompressChunk(const uint8_t* data, int32_t count, uint8_t level) {
  return Engine().Compress(data, count, level);
}

// Failures, and output beyond maxOut, raise 15002.
std::vector<uint8_t> DecompressChunk(const uint8_t* data, int32_t count, int64_t maxOut) {
  return Engine().Decompress(data, count, static_cast<size_t>(maxOut));
}

// Writes the source from its beginning into the destination at its current position.
int32_t WriteCopy(TBaseFile* from, int32_t fromHandle, TBaseFile* to, int32_t toHandle,
                  uint8_t compression, TProgress& progress) {
  const int64_t size = from->Seek(fromHandle, 0, soFromEnd);
  if (size < 0 || from->Seek(fromHandle, 0, soFromBeginning) != 0) return ReadError;
  if (compression > 0) {
    std::vector<uint8_t> head = Marker();
    head.push_back(compression);
    if (!WriteAll(to, toHandle, head.data(), static_cast<int32_t>(head.size()))) return WriteError;
  }
  std::vector<uint8_t> chunk(CopyChunkSize);
  int64_t done = 0;
  for (;;) {
    const int32_t got = from->Read(fromHandle, chunk.data(), CopyChunkSize);
    if (got < 0) return ReadError;
    // An empty chunk is not stored: a reader that stops at the total would leave it unread.
    if (got > 0) {
      if (compression > 0) {
        const std::vector<uint8_t> packed = CompressChunk(chunk.data(), got, compression);
        uint8_t length[4];
        PutInt32(length, static_cast<int32_t>(packed.size()));
        if (!WriteAll(to, toHandle, length, 4) ||
            !WriteAll(to, toHandle, packed.data(), static_cast<int32_t>(packed.size()))) {
          return WriteError;
        }
      } else if (!WriteAll(to, toHandle, chunk.data(), got)) {
        return WriteError;
      }
    }
    done += got;
    progress.Update(done, size);
    if (got < CopyChunkSize) break;
  }
  // The source ended before its size: the copy is incomplete.
  if (done != size) return ReadError;
  progress.Finish();
  return 0;
}

// Reads the 16-byte marker and the level at the current position; without a marker the position
// goes back and the level is 0. Result 0, or a negative code.
int32_t ReadStreamHead(TBaseFile* from, int32_t fromHandle, uint8_t& level) {
  level = 0;
  const int64_t start = from->Seek(fromHandle, 0, soFromCurrent);
  uint8_t head[CopyMarkerSize];
  const int32_t got = from->Read(fromHandle, head, CopyMarkerSize);
  if (got < 0) return ReadError;
  if (got == CopyMarkerSize && std::memcmp(head, Marker().data(), CopyMarkerSize) == 0) {
    if (from->Read(fromHandle, &level, 1) != 1) return ReadError;
    if (level == 0) return BadStream;
    return 0;
  }
  if (from->Seek(fromHandle, start, soFromBeginning) != start) return ReadError;
  return 0;
}

// Reads one stored chunk. Result: 1 with the chunk's bytes, 0 at the end of the stream (nothing
// more to read or a length of 0 or less), or a negative code.
int32_t ReadStoredChunk(TBaseFile* from, int32_t fromHandle, std::vector<uint8_t>& stored,
                        int32_t& storedLength) {
  uint8_t length[4];
  const int32_t got = from->Read(fromHandle, length, 4);
  if (got < 0) return ReadError;
  if (got == 0) return 0;
  if (got < 4) return ReadError;
  storedLength = GetInt32(length);
  if (storedLength <= 0) return 0;
  if (storedLength > MaxStoredChunkSize) return BadStream;
  stored.resize(static_cast<size_t>(storedLength));
  if (from->Read(fromHandle, stored.data(), storedLength) != storedLength) return ReadError;
  return 1;
}

// Reads a stored copy of exactly totalBytes at the source's position; to may be null (skip).
int32_t ReadCopyOfTotal(TBaseFile* to, int32_t toHandle, TBaseFile* from, int32_t fromHandle,
                        int64_t totalBytes, TProgress* progress) {
  if (totalBytes < 0) return BadStream;
  uint8_t level = 0;
  if (const int32_t r = ReadStreamHead(from, fromHandle, level); r < 0) return r;
  if (to != nullptr && to->Seek(toHandle, 0, soFromBeginning) != 0) return WriteError;
  int64_t written = 0;
  std::vector<uint8_t> buffer;
  while (written < totalBytes) {
    const int64_t missing = totalBytes - written;
    if (level > 0) {
      int32_t storedLength = 0;
      const int32_t r = ReadStoredChunk(from, fromHandle, buffer, storedLength);
      if (r < 0) return r;
      if (r == 0) return ReadError;  // the stream ended before its total
      const std::vector<uint8_t> plain =
          DecompressChunk(buffer.data(), storedLength, std::min<int64_t>(CopyChunkSize, missing));
      if (to != nullptr && !WriteAll(to, toHandle, plain.data(), static_cast<int32_t>(plain.size()))) {
        return WriteError;
      }
      written += static_cast<int64_t>(plain.size());
    } else {
      const auto want = static_cast<int32_t>(std::min<int64_t>(CopyChunkSize, missing));
      buffer.resize(static_cast<size_t>(want));
      if (from->Read(fromHandle, buffer.data(), want) != want) return ReadError;
      if (to != nullptr && !WriteAll(to, toHandle, buffer.data(), want)) return WriteError;
      written += want;
    }
    if (progress != nullptr) progress->Update(written, totalBytes);
  }
  if (progress != nullptr) progress->Finish();
  return 0;
}

}  // namespace

int32_t CopyToFile(TFileTable& table, TBaseFile* fromFile, int32_t fromHandle, bool toIsMemory,
                   const std::string& toName, uint8_t compression, void* clientData,
                   pCopyFileCallback callback, uint16_t progressPercent) {
  // The table's section is taken before any file section: an open under the table's section
  // waits for a file's section, so the other order could deadlock.
  TBaseFile* toFile = nullptr;
  const int32_t toHandle = table.CreateFile(toName, toIsMemory, toFile, false, false);
  if (toHandle < 0) return toHandle;
  THandleClose closeTo(toFile, toHandle);
  TSectionHold fromHold(fromFile);
  TSectionHold toHold(toFile);
  TProgress progress(clientData, callback, fromFile->GetFileName(), progressPercent);
  return WriteCopy(fromFile, fromHandle, toFile, toHandle, compression, progress);
}

int32_t CopyToHandle(TBaseFile* fromFile, int32_t fromHandle, TBaseFile* toFile, int32_t toHandle,
                     uint8_t compression, void* clientData, pCopyFileCallback callback,
                     uint16_t progressPercent) {
  TSectionHold fromHold(fromFile);
  TSectionHold toHold(toFile);
  TProgress progress(clientData, callback, fromFile->GetFileName(), progressPercent);
  return WriteCopy(fromFile, fromHandle, toFile, toHandle, compression, progress);
}

int32_t CopyFromFile(TFileTable& table, TBaseFile* toFile, int32_t toHandle, bool fromIsMemory,
                     const std::string& fromName, void* clientData, pCopyFileCallback callback,
                     uint16_t progressPercent) {
  // As above: the table first, then the destination's section, then the source's.
  TBaseFile* fromFile = nullptr;
  bool markedReadOnly = false;
  bool readOnly = true;  // the copy only reads its source
  const int32_t fromHandle = table.OpenFile(fromName, fromIsMemory, fromFile, markedReadOnly,
                                            readOnly, true, false, false);
  if (fromHandle < 0) return fromHandle;
  THandleClose closeFrom(fromFile, fromHandle);
  TSectionHold toHold(toFile);
  TSectionHold fromHold(fromFile);
  TProgress progress(clientData, callback, toFile->GetFileName(), progressPercent);

  int64_t size = fromFile->Seek(fromHandle, 0, soFromEnd);
  if (size < 0 || fromFile->Seek(fromHandle, 0, soFromBeginning) != 0) return ReadError;
  uint8_t level = 0;
  if (const int32_t r = ReadStreamHead(fromFile, fromHandle, level); r < 0) return r;
  if (level > 0) size -= CopyMarkerSize + 1;
  if (toFile->Seek(toHandle, 0, soFromBeginning) != 0) return WriteError;

  std::vector<uint8_t> buffer;
  int64_t consumed = 0;
  if (level > 0) {
    for (;;) {
      int32_t storedLength = 0;
      const int32_t r = ReadStoredChunk(fromFile, fromHandle, buffer, storedLength);
      if (r < 0) return r;
      if (r == 0) break;
      const std::vector<uint8_t> plain = DecompressChunk(buffer.data(), storedLength, CopyChunkSize);
      if (!WriteAll(toFile, toHandle, plain.data(), static_cast<int32_t>(plain.size()))) {
        return WriteError;
      }
      consumed += storedLength + 4;
      progress.Update(consumed, size);
    }
  } else {
    buffer.resize(CopyChunkSize);
    for (;;) {
      const int32_t got = fromFile->Read(fromHandle, buffer.data(), CopyChunkSize);
      if (got < 0) return ReadError;
      if (!WriteAll(toFile, toHandle, buffer.data(), got)) return WriteError;
      consumed += got;
      progress.Update(consumed, size);
      if (got < CopyChunkSize) break;
    }
    if (consumed != size) return ReadError;
  }
  progress.Finish();
  return 0;
}

int32_t CopyFromHandle(TBaseFile* toFile, int32_t toHandle, TBaseFile* fromFile, int32_t fromHandle,
                       int64_t totalBytes, void* clientData, pCopyFileCallback callback,
                       uint16_t progressPercent) {
  TSectionHold toHold(toFile);
  TSectionHold fromHold(fromFile);
  TProgress progress(clientData, callback, toFile->GetFileName(), progressPercent);
  return ReadCopyOfTotal(toFile, toHandle, fromFile, fromHandle, totalBytes, &progress);
}

int32_t SkipFromHandle(TBaseFile* fromFile, int32_t fromHandle, int64_t totalBytes) {
  TSectionHold fromHold(fromFile);
  return ReadCopyOfTotal(nullptr, 0, fromFile, fromHandle, totalBytes, nullptr);
}

}  // namespace trelsa
