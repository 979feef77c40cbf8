// Copies of files into files and handles, optionally as compressed copy streams, and back, with
// every byte count checked and every inflate capped.
#include "engine/foundation/copystream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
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

// Copies count bytes of from at fromPosition into to at toPosition inside the system, in transfers
// of the copy's size (each one a progress step). 0 when all were copied, 1 when these files cannot
// be copied so (nothing was; the caller moves the bytes itself), or a negative code: ReadError when
// the source ends first.
int32_t CopyRangeInSystem(TBaseFile* from, int32_t fromHandle, int64_t fromPosition, TBaseFile* to, int32_t toHandle,
                          int64_t toPosition, int64_t count, TProgress* progress) {
  int64_t done = 0;
  do {
    const int64_t step = std::min<int64_t>(static_cast<int64_t>(CopyTransferSize), count - done);
    const int64_t n = from->CopyRangeTo(fromHandle, fromPosition + done, *to, toHandle, toPosition + done, step);
    if (n == -2 && done == 0) return 1;
    if (n < 0) return WriteError;
    if (n < step) return ReadError;
    done += n;
    if (progress != nullptr) progress->Update(done, count);
  } while (done < count);
  return 0;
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

// Collects output and writes it in large transfers; a short or failed write is remembered.
class TWriteStage {
 public:
  TWriteStage(TBaseFile* to, int32_t toHandle) : FTo(to), FHandle(toHandle) { FBytes.reserve(CopyTransferSize); }
  bool Put(const void* data, size_t n) {
    if (FBytes.size() + n > CopyTransferSize && !Drain()) return false;
    if (n >= CopyTransferSize) return WriteAll(FTo, FHandle, data, static_cast<int32_t>(n));
    const auto* bytes = static_cast<const uint8_t*>(data);
    FBytes.insert(FBytes.end(), bytes, bytes + n);
    return true;
  }
  bool Drain() {
    if (FBytes.empty()) return true;
    const bool ok = WriteAll(FTo, FHandle, FBytes.data(), static_cast<int32_t>(FBytes.size()));
    FBytes.clear();
    return ok;
  }

 private:
  TBaseFile* FTo;
  int32_t FHandle;
  std::vector<uint8_t> FBytes;
};

// Reads a stored stream through a large buffer. What it read beyond the bytes taken is given back
// by Release, which seeks the source to just after them: the next stored copy starts there.
class TReadStage {
 public:
  TReadStage(TBaseFile* from, int32_t fromHandle) : FFrom(from), FHandle(fromHandle) {
    FStart = from->Seek(fromHandle, 0, soFromCurrent);
  }
  // Fills out with exactly n bytes; fewer only at the end of the source (the count taken), or -1.
  int32_t Take(void* out, int32_t n) {
    auto* dest = static_cast<uint8_t*>(out);
    int32_t taken = 0;
    while (taken < n) {
      if (FAt == FEnd) {
        const int32_t got = Refill();
        if (got < 0) return -1;
        if (got == 0) break;
      }
      const auto step = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(n - taken), FEnd - FAt));
      std::memcpy(dest + taken, FBuffer.data() + FAt, static_cast<size_t>(step));
      FAt += static_cast<size_t>(step);
      taken += step;
      FConsumed += step;
    }
    return taken;
  }
  // Seeks the source to just after the bytes taken; false when it cannot.
  bool Release() {
    if (FStart < 0) return false;
    const int64_t target = FStart + FConsumed;
    return FFrom->Seek(FHandle, target, soFromBeginning) == target;
  }
  bool Valid() const { return FStart >= 0; }

 private:
  int32_t Refill() {
    if (FBuffer.empty()) FBuffer.resize(CopyTransferSize);
    const int32_t got = FFrom->Read(FHandle, FBuffer.data(), static_cast<int32_t>(FBuffer.size()));
    FEnd = got > 0 ? static_cast<size_t>(got) : 0;
    FAt = 0;
    return got;
  }
  TBaseFile* FFrom;
  int32_t FHandle;
  int64_t FStart = -1;
  int64_t FConsumed = 0;
  std::vector<uint8_t> FBuffer;
  size_t FAt = 0;
  size_t FEnd = 0;
};

// Writes the source from its beginning into the destination at its current position. The source
// is read in large transfers; a compressed copy still stores one zlib stream per 64 KB of it, so
// that every reader of the stream takes it as before.
int32_t WriteCopy(TBaseFile* from, int32_t fromHandle, TBaseFile* to, int32_t toHandle,
                  uint8_t compression, TProgress& progress) {
  const int64_t size = from->Seek(fromHandle, 0, soFromEnd);
  if (size < 0 || from->Seek(fromHandle, 0, soFromBeginning) != 0) return ReadError;
  if (compression == 0 && size > 0) {
    // A plain copy between disk files never passes through this process.
    const int64_t toStart = to->Seek(toHandle, 0, soFromCurrent);
    if (toStart < 0) return WriteError;
    const int32_t r = CopyRangeInSystem(from, fromHandle, 0, to, toHandle, toStart, size, &progress);
    if (r < 0) return r;
    if (r == 0) {
      // A file that grew meanwhile would not be whole in the copy.
      if (from->Seek(fromHandle, 0, soFromEnd) != size) return ReadError;
      if (to->Seek(toHandle, toStart + size, soFromBeginning) != toStart + size) return WriteError;
      progress.Finish();
      return 0;
    }
  }
  TWriteStage out(to, toHandle);
  if (compression > 0) {
    std::vector<uint8_t> head = Marker();
    head.push_back(compression);
    if (!out.Put(head.data(), head.size())) return WriteError;
  }
  // One read beyond the size finds the end (or a file grown since); a small file takes a small buffer.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(CopyTransferSize, size + 1)));
  int64_t done = 0;
  for (;;) {
    const int32_t got = from->Read(fromHandle, chunk.data(), static_cast<int32_t>(chunk.size()));
    if (got < 0) return ReadError;
    // An empty chunk is not stored: a reader that stops at the total would leave it unread.
    if (compression > 0) {
      for (int32_t at = 0; at < got; at += CopyChunkSize) {
        const int32_t n = std::min(CopyChunkSize, got - at);
        const std::vector<uint8_t> packed = CompressChunk(chunk.data() + at, n, compression);
        uint8_t length[4];
        PutInt32(length, static_cast<int32_t>(packed.size()));
        if (!out.Put(length, 4) || !out.Put(packed.data(), packed.size())) return WriteError;
      }
    } else if (got > 0 && !out.Put(chunk.data(), static_cast<size_t>(got))) {
      return WriteError;
    }
    done += got;
    progress.Update(done, size);
    if (static_cast<size_t>(got) < chunk.size()) break;
  }
  if (!out.Drain()) return WriteError;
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
int32_t ReadStoredChunk(TReadStage& from, std::vector<uint8_t>& stored, int32_t& storedLength) {
  uint8_t length[4];
  const int32_t got = from.Take(length, 4);
  if (got < 0) return ReadError;
  if (got == 0) return 0;
  if (got < 4) return ReadError;
  storedLength = GetInt32(length);
  if (storedLength <= 0) return 0;
  if (storedLength > MaxStoredChunkSize) return BadStream;
  stored.resize(static_cast<size_t>(storedLength));
  if (from.Take(stored.data(), storedLength) != storedLength) return ReadError;
  return 1;
}

// Reads the stored chunks of a compressed stream into the destination (null: skip) until
// totalBytes came out, or until the stream ends when totalBytes is negative. The source is left
// just after the last chunk read. Result 0, or a negative code.
int32_t ReadStoredChunks(TBaseFile* to, int32_t toHandle, TBaseFile* from, int32_t fromHandle,
                         int64_t totalBytes, int64_t progressTotal, TProgress* progress) {
  TReadStage in(from, fromHandle);
  if (!in.Valid()) return ReadError;
  std::unique_ptr<TWriteStage> out = to != nullptr ? std::make_unique<TWriteStage>(to, toHandle) : nullptr;
  std::vector<uint8_t> stored;
  int64_t written = 0;
  int64_t consumed = 0;
  int32_t result = 0;
  while (totalBytes < 0 || written < totalBytes) {
    int32_t storedLength = 0;
    const int32_t r = ReadStoredChunk(in, stored, storedLength);
    if (r < 0) {
      result = r;
      break;
    }
    if (r == 0) {
      // The stream ended before its total.
      if (totalBytes >= 0) result = ReadError;
      break;
    }
    const int64_t cap = totalBytes < 0 ? CopyChunkSize : std::min<int64_t>(CopyChunkSize, totalBytes - written);
    const std::vector<uint8_t> plain = DecompressChunk(stored.data(), storedLength, cap);
    if (out != nullptr && !out->Put(plain.data(), plain.size())) {
      result = WriteError;
      break;
    }
    written += static_cast<int64_t>(plain.size());
    consumed += storedLength + 4;
    if (progress != nullptr) progress->Update(totalBytes < 0 ? consumed : written, progressTotal);
  }
  if (result == 0 && out != nullptr && !out->Drain()) result = WriteError;
  if (result == 0 && !in.Release()) result = ReadError;
  return result;
}

// Copies a plain stored copy of totalBytes at the source's position into the destination at its
// start inside the system, and leaves the source just after it. 0 done, 1 when these files cannot
// be copied so (nothing moved), or a negative code.
int32_t CopyPlainInSystem(TBaseFile* to, int32_t toHandle, TBaseFile* from, int32_t fromHandle, int64_t totalBytes,
                          TProgress* progress) {
  if (totalBytes == 0) return 0;
  const int64_t at = from->Seek(fromHandle, 0, soFromCurrent);
  if (at < 0) return ReadError;
  const int32_t r = CopyRangeInSystem(from, fromHandle, at, to, toHandle, 0, totalBytes, progress);
  if (r != 0) return r;
  if (from->Seek(fromHandle, at + totalBytes, soFromBeginning) != at + totalBytes) return ReadError;
  if (to->Seek(toHandle, totalBytes, soFromBeginning) != totalBytes) return WriteError;
  return 0;
}

// Reads a stored copy of exactly totalBytes at the source's position; to may be null (skip).
int32_t ReadCopyOfTotal(TBaseFile* to, int32_t toHandle, TBaseFile* from, int32_t fromHandle,
                        int64_t totalBytes, TProgress* progress) {
  if (totalBytes < 0) return BadStream;
  uint8_t level = 0;
  if (const int32_t r = ReadStreamHead(from, fromHandle, level); r < 0) return r;
  if (to != nullptr && to->Seek(toHandle, 0, soFromBeginning) != 0) return WriteError;
  if (level > 0) {
    if (const int32_t r = ReadStoredChunks(to, toHandle, from, fromHandle, totalBytes, totalBytes, progress); r < 0)
      return r;
  } else if (to == nullptr) {
    // A plain copy is its bytes: skipped by a seek, once they are known to be there.
    const int64_t at = from->Seek(fromHandle, 0, soFromCurrent);
    const int64_t end = from->Seek(fromHandle, 0, soFromEnd);
    if (at < 0 || end < 0 || end - at < totalBytes) return ReadError;
    if (from->Seek(fromHandle, at + totalBytes, soFromBeginning) != at + totalBytes) return ReadError;
  } else if (const int32_t r = CopyPlainInSystem(to, toHandle, from, fromHandle, totalBytes, progress); r <= 0) {
    if (r < 0) return r;
  } else {
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(CopyTransferSize, totalBytes)));
    int64_t written = 0;
    while (written < totalBytes) {
      const auto want = static_cast<int32_t>(std::min<int64_t>(CopyTransferSize, totalBytes - written));
      if (from->Read(fromHandle, buffer.data(), want) != want) return ReadError;
      if (!WriteAll(to, toHandle, buffer.data(), want)) return WriteError;
      written += want;
      if (progress != nullptr) progress->Update(written, totalBytes);
    }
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

  if (level > 0) {
    if (const int32_t r = ReadStoredChunks(toFile, toHandle, fromFile, fromHandle, -1, size, &progress); r < 0)
      return r;
  } else {
    std::vector<uint8_t> buffer(CopyTransferSize);
    int64_t consumed = 0;
    for (;;) {
      const int32_t got = fromFile->Read(fromHandle, buffer.data(), static_cast<int32_t>(CopyTransferSize));
      if (got < 0) return ReadError;
      if (!WriteAll(toFile, toHandle, buffer.data(), got)) return WriteError;
      consumed += got;
      progress.Update(consumed, size);
      if (static_cast<size_t>(got) < CopyTransferSize) break;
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
