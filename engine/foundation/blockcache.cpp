// The block cache: lookups through the MRU list and the sorted list, read-ahead on a miss, buffer
// reuse, and coalesced writes of dirty blocks that stay dirty until the OS accepted them.
#include "engine/foundation/blockcache.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/localecompare.h"

namespace trelsa {

// ---------------------------------------------------------------------------------------------
// TBuffer

TBuffer::TBuffer(TBufferedFile* owner) : FBufferedFile(owner) { SetSize(owner->GetBufferSize()); }

TBuffer::~TBuffer() {
  // A buffer dropped on an error path may still be on its file's MRU list.
  if (FBufferedFile != nullptr) FBufferedFile->Unlink(this);
}

void TBuffer::SetSize(int32_t value) {
  FSize = std::max(value, 0);
  FBuffer.resize(static_cast<size_t>(FSize), 0);
}

void TBuffer::Copy(const TBuffer& toCopy) {
  FIsDirty = toCopy.FIsDirty;
  FNumber = toCopy.FNumber;
  const size_t n = static_cast<size_t>(std::min(FSize, toCopy.FSize));
  if (n > 0) std::memcpy(FBuffer.data(), toCopy.FBuffer.data(), n);
}

void TBuffer::CopyBuffer(const uint8_t* bufferToCopy) {
  if (FSize > 0) std::memcpy(FBuffer.data(), bufferToCopy, static_cast<size_t>(FSize));
  FIsDirty = true;
}

void TBuffer::CopyToBuffer(uint8_t* bufferToCopyTo) const {
  if (FSize > 0) std::memcpy(bufferToCopyTo, FBuffer.data(), static_cast<size_t>(FSize));
}

void TBuffer::Initialize(uint8_t /*definitionPos*/) {
  std::fill(FBuffer.begin(), FBuffer.end(), uint8_t{0});
  FIsDirty = false;
  FWriteFlag = false;
  FReadFlag = false;
}

void TBuffer::Read(const uint8_t* readBuffer) {
  if (FUseCount > 0 || FIsDirty || FReadFlag) {
    FReadFlag = false;
    return;
  }
  const size_t n = std::min(FBuffer.size(), static_cast<size_t>(std::max(FBufferedFile->GetBufferSize(), 0)));
  if (n > 0) std::memcpy(FBuffer.data(), readBuffer, n);
  FIsDirty = false;
}

void TBuffer::Write(uint8_t* writeBuffer) {
  const size_t n = std::min(FBuffer.size(), static_cast<size_t>(std::max(FBufferedFile->GetBufferSize(), 0)));
  if (n > 0) std::memcpy(writeBuffer, FBuffer.data(), n);
  FWriteFlag = false;
  FIsDirty = false;
}

bool TBuffer::IsEqualTo(const TBuffer& toCompare) const {
  return CompareBytes(FBuffer.data(), toCompare.FBuffer.data(), static_cast<uint16_t>(FSize)) == 0;
}

bool TBuffer::IsEqualToBuffer(const uint8_t* bufferToCompare) const {
  return CompareBytes(FBuffer.data(), bufferToCompare, static_cast<uint16_t>(FSize)) == 0;
}

// ---------------------------------------------------------------------------------------------
// TBufferedFile

TBufferedFile::TBufferedFile(IBufferTable* owner) : FDataTable(owner), FIsRemote(owner->GetIsRemote()) {}

TBufferedFile::~TBufferedFile() {
  FreeBuffers();
  if (!FIsRemote && FIsOpen) TEngineFile::CloseFile();
}

void TBufferedFile::OpenFile() {
  if (!FIsOpen) TEngineFile::OpenFile();
}

void TBufferedFile::CloseFile() {
  if (FIsOpen) {
    FreeBuffers();
    TEngineFile::CloseFile();
  }
}

void TBufferedFile::CreateFile() { TEngineFile::CreateFile(); }

int32_t TBufferedFile::GetReadAheadCount(IBufferCursor* /*dataCursor*/, uint8_t /*direction*/) { return 1; }

void TBufferedFile::InitializeBuffers() {
  FCacheHits = 0;
  FCacheMisses = 0;
  FReads = 0;
  FWrites = 0;
  FBufferLimit = std::max(GetMaxBufferCount(), 1);
  FReadAheadBuffers = GetReadAheadBufferCount();
}

void TBufferedFile::ClearHeader() {
  {
    TFileSectionGuard section(*this);
    Seek(GetHeaderSize(), soFromBeginning);
    Write(nullptr, 0);
  }
  if (FDataTable->GetForceBufferFlush()) Flush();
  FDataTable->SetWrittenTo(true);
}

int64_t TBufferedFile::GetFileSize() {
  return GetHeaderSize() + static_cast<int64_t>(GetIOBlocksUsed()) * GetIOBlockSize();
}

std::string TBufferedFile::GetTableName() const { return FDataTable->GetTableName(); }

std::string TBufferedFile::GetProperDataDirectoryName() const { return FDataTable->GetDatabaseName(); }

std::vector<int32_t> TBufferedFile::GetMRUOrder() const {
  std::vector<int32_t> order;
  for (TBuffer* b = FFirstBuffer; b != nullptr; b = b->FNextBuffer) order.push_back(b->FNumber);
  return order;
}

void TBufferedFile::GetWriteListBlocks(std::vector<int32_t>& numbers) const {
  numbers.clear();
  if (FExclusive) {
    // What FlushBuffers takes for an exclusive file: every listed block not in use, in block order.
    for (const auto& buffer : FBuffers)
      if (buffer->FWriteFlag && buffer->FUseCount == 0) numbers.push_back(buffer->FNumber);
    return;
  }
  for (const TBuffer* buffer : FWriteBuffers) numbers.push_back(buffer->FNumber);
  std::sort(numbers.begin(), numbers.end());
}

// ---- lists ----

int TBufferedFile::FindBuffer(int32_t n, int& insertAt) const {
  int lo = 0;
  int hi = static_cast<int>(FBuffers.size()) - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int32_t number = FBuffers[static_cast<size_t>(mid)]->FNumber;
    if (number < n) {
      lo = mid + 1;
    } else if (number > n) {
      hi = mid - 1;
    } else {
      insertAt = mid;
      return mid;
    }
  }
  insertAt = lo;
  return -1;
}

TBuffer* TBufferedFile::FindMRUBuffer(int32_t n) {
  int32_t left = GetMRUBuffers();
  for (TBuffer* b = FFirstBuffer; b != nullptr && left > 0; b = b->FNextBuffer, --left) {
    if (b->FNumber == n) return b;
  }
  return nullptr;
}

TBuffer* TBufferedFile::FindReusableBuffer() const {
  for (TBuffer* b = FLastBuffer; b != nullptr; b = b->FPrevBuffer) {
    if (!b->FIsDirty && !b->FWriteFlag && b->FUseCount == 0) return b;
  }
  return nullptr;
}

void TBufferedFile::LinkFront(TBuffer* buffer) {
  buffer->FPrevBuffer = nullptr;
  buffer->FNextBuffer = FFirstBuffer;
  if (FFirstBuffer != nullptr) FFirstBuffer->FPrevBuffer = buffer;
  FFirstBuffer = buffer;
  if (FLastBuffer == nullptr) FLastBuffer = buffer;
}

void TBufferedFile::Unlink(TBuffer* buffer) {
  if (buffer->FPrevBuffer != nullptr) {
    buffer->FPrevBuffer->FNextBuffer = buffer->FNextBuffer;
  } else if (FFirstBuffer == buffer) {
    FFirstBuffer = buffer->FNextBuffer;
  }
  if (buffer->FNextBuffer != nullptr) {
    buffer->FNextBuffer->FPrevBuffer = buffer->FPrevBuffer;
  } else if (FLastBuffer == buffer) {
    FLastBuffer = buffer->FPrevBuffer;
  }
  buffer->FPrevBuffer = nullptr;
  buffer->FNextBuffer = nullptr;
}

void TBufferedFile::MoveToFront(TBuffer* buffer) {
  if (FFirstBuffer == buffer) return;
  Unlink(buffer);
  LinkFront(buffer);
}

std::unique_ptr<TBuffer> TBufferedFile::Detach(TBuffer* buffer) {
  int insertAt = 0;
  const int index = FindBuffer(buffer->FNumber, insertAt);
  if (index < 0 || FBuffers[static_cast<size_t>(index)].get() != buffer) RaiseBuffersCorrupt();
  std::unique_ptr<TBuffer> owned = std::move(FBuffers[static_cast<size_t>(index)]);
  FBuffers.erase(FBuffers.begin() + index);
  return owned;
}

void TBufferedFile::Insert(std::unique_ptr<TBuffer> buffer) {
  int insertAt = 0;
  if (FindBuffer(buffer->FNumber, insertAt) >= 0) {
    Unlink(buffer.get());
    RaiseBuffersCorrupt();
  }
  FBuffers.insert(FBuffers.begin() + insertAt, std::move(buffer));
}

// ---- buffers ----

std::unique_ptr<TBuffer> TBufferedFile::AllocateBuffer(int32_t m, uint8_t definitionPos) {
  std::unique_ptr<TBuffer> buffer = CreateBuffer();
  buffer->Initialize(definitionPos);
  buffer->FNumber = m;
  LinkFront(buffer.get());
  return buffer;
}

std::unique_ptr<TBuffer> TBufferedFile::NewBuffer(int32_t m, uint8_t definitionPos) {
  if (static_cast<int32_t>(FBuffers.size()) < FBufferLimit) return AllocateBuffer(m, definitionPos);
  return ReuseBuffer(m, definitionPos);
}

bool TBufferedFile::MayFlushForRoom() const { return !FDataTable->GetInTransaction(); }

std::unique_ptr<TBuffer> TBufferedFile::ReuseBuffer(int32_t m, uint8_t definitionPos) {
  TBuffer* victim = nullptr;
  if (FExclusive) {
    if (!FBufferAll) {
      victim = FindReusableBuffer();
      // Inside a transaction the dirty blocks must not reach the file before commit: the cache
      // grows instead.
      if (victim == nullptr && MayFlushForRoom() && FlushBuffers()) victim = FindReusableBuffer();
    }
  } else if (FBuffers.size() > FWriteBuffers.size() + static_cast<size_t>(std::max(FReadAheadBuffers, 0))) {
    victim = FindReusableBuffer();
  }
  if (victim != nullptr) {
    std::unique_ptr<TBuffer> buffer = Detach(victim);
    MoveToFront(buffer.get());
    buffer->Initialize(definitionPos);
    buffer->FNumber = m;
    return buffer;
  }
  FBufferLimit += std::max(GetBufferExpand(), 1);
  return AllocateBuffer(m, definitionPos);
}

bool TBufferedFile::FreeOneBuffer() {
  TBuffer* victim = FindReusableBuffer();
  if (victim == nullptr && FExclusive && MayFlushForRoom() && FlushBuffers()) victim = FindReusableBuffer();
  if (victim == nullptr) return false;
  Unlink(victim);
  std::unique_ptr<TBuffer> owned = Detach(victim);
  return true;
}

void TBufferedFile::FreeBuffers() {
  FWriteBuffers.clear();
  for (const auto& buffer : FBuffers) {
    buffer->FPrevBuffer = nullptr;
    buffer->FNextBuffer = nullptr;
  }
  FFirstBuffer = nullptr;
  FLastBuffer = nullptr;
  FBuffers.clear();
}

void TBufferedFile::AdjustBuffers() {
  const int32_t maxCount = GetMaxBufferCount();
  while (static_cast<int32_t>(FBuffers.size()) > maxCount && FreeOneBuffer()) {
  }
  FBufferLimit = std::max({static_cast<int32_t>(FBuffers.size()), maxCount, 1});
}

// ---- get and put ----

bool TBufferedFile::GetBuffer(IBufferCursor* dataCursor, uint8_t definitionPos, int32_t bufferNum,
                              bool readAhead, uint8_t direction, TBuffer*& bufferToGet) {
  bufferToGet = nullptr;
  if (bufferNum <= 0) RaiseBuffersCorrupt();
  const int64_t used = GetIOBlocksUsed();
  if (bufferNum == used + 1) {
    CheckFileFull();
    std::unique_ptr<TBuffer> buffer = NewBuffer(bufferNum, definitionPos);
    TBuffer* raw = buffer.get();
    Insert(std::move(buffer));
    raw->IncUseCount();
    ++FCacheHits;
    IncIOBlocksUsed();
    bufferToGet = raw;
    return true;
  }
  TBuffer* hit = FindMRUBuffer(bufferNum);
  if (hit == nullptr) {
    int insertAt = 0;
    const int index = FindBuffer(bufferNum, insertAt);
    if (index >= 0) hit = FBuffers[static_cast<size_t>(index)].get();
  }
  if (hit != nullptr) {
    MoveToFront(hit);
    ++FCacheHits;
    hit->IncUseCount();
    bufferToGet = hit;
    return true;
  }
  if (dataCursor != nullptr && !dataCursor->GetStrictChangeDetection() && dataCursor->ReadLockForBuffer()) {
    return false;
  }
  int32_t count = 1;
  if (readAhead && direction != dirNone) {
    // Backward the run ends at the requested block and must not reach below block 1 (the header).
    const int64_t room = direction == dirBackward ? bufferNum : used - bufferNum + 1;
    count = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(GetReadAheadCount(dataCursor, direction), room)));
  }
  TBuffer* result = nullptr;
  ReadBlocks(bufferNum, direction, count, definitionPos, result);
  if (result == nullptr || result->FNumber != bufferNum) RaiseBuffersCorrupt();
  result->IncUseCount();
  bufferToGet = result;
  return true;
}

void TBufferedFile::PutBuffer(TBuffer* bufferToRelease) {
  if (bufferToRelease == nullptr) return;
  bufferToRelease->DecUseCount();
  if (bufferToRelease->FIsDirty && !bufferToRelease->FWriteFlag) {
    bufferToRelease->FWriteFlag = true;
    FWriteBuffers.push_back(bufferToRelease);
  }
}

void TBufferedFile::ReadBlocks(int32_t n, uint8_t direction, int32_t count, uint8_t definitionPos,
                               TBuffer*& bufferToGet) {
  ++FCacheMisses;
  const int32_t blockSize = GetIOBlockSize();
  if (blockSize <= 0 || count <= 0 || static_cast<int64_t>(count) * blockSize > INT32_MAX) {
    RaiseBuffersCorrupt();
  }
  struct TReadWindow {
    TBufferedFile* File;
    ~TReadWindow() {
      File->FReadSize = 0;
      File->FReadFilePos = 0;
      std::vector<uint8_t>().swap(File->FReadBuffer);
    }
  } window{this};
  FReadSize = count * blockSize;
  const int32_t first = direction == dirBackward ? n - count + 1 : n;
  FReadFilePos = GetHeaderSize() + static_cast<int64_t>(first - 1) * blockSize;
  FReadBuffer.assign(static_cast<size_t>(FReadSize), 0);
  int32_t got = -1;
  {
    TFileSectionGuard section(*this);
    if (FBaseFile == nullptr) RaiseFileError(9217, GetProperFileName());
    if (Seek(FReadFilePos, soFromBeginning) == FReadFilePos) {
      got = FBaseFile->Read(FHandle, FReadBuffer.data(), FReadSize);
    }
  }
  if (got < 0) RaiseFileError(9217, GetProperFileName());
  if (got < FReadSize) {
    // Blocks the table wrote but the file does not hold yet are tolerated only where this table
    // alone can have written them.
    const bool tolerated = FDataTable->GetWrittenTo() && (FExclusive || FDataTable->GetInTransaction());
    if (!tolerated) RaiseFileError(9217, GetProperFileName());
  }
  ++FReads;
  FTotalReads += got;
  const int32_t blocks = got / blockSize;
  // The requested block is handled last so that it ends up at the front of the MRU list.
  for (int32_t step = 0; step < blocks; ++step) {
    const int32_t m = direction == dirBackward ? first + step : first + blocks - 1 - step;
    const uint8_t* data = FReadBuffer.data() + static_cast<size_t>(m - first) * static_cast<size_t>(blockSize);
    int insertAt = 0;
    const int index = FindBuffer(m, insertAt);
    if (index >= 0) {
      FBuffers[static_cast<size_t>(index)]->Read(data);
      continue;
    }
    std::unique_ptr<TBuffer> buffer = NewBuffer(m, definitionPos);
    buffer->Read(data);
    bufferToGet = buffer.get();
    Insert(std::move(buffer));
  }
}

// ---- flush ----

bool TBufferedFile::FlushBuffers() {
  if (FExclusive) {
    FWriteBuffers.clear();
    for (const auto& buffer : FBuffers) {
      if (buffer->FWriteFlag && buffer->FUseCount == 0) FWriteBuffers.push_back(buffer.get());
    }
  }
  if (FWriteBuffers.empty()) return false;
  FDataTable->BeforeBlocksWritten(*this);
  const int32_t blockSize = GetIOBlockSize();
  const int64_t headerSize = GetHeaderSize();
  struct TWriteBufferFree {
    std::vector<uint8_t>& Buffer;
    ~TWriteBufferFree() { std::vector<uint8_t>().swap(Buffer); }
  } freeWriteBuffer{FWriteBuffer};

  size_t start = 0;
  while (start < FWriteBuffers.size()) {
    size_t end = start + 1;
    while (end < FWriteBuffers.size() && FWriteBuffers[end]->FNumber == FWriteBuffers[end - 1]->FNumber + 1) ++end;
    const auto k = static_cast<int32_t>(end - start);
    if (static_cast<int64_t>(k) * blockSize > INT32_MAX) RaiseBuffersCorrupt();
    const int32_t runBytes = k * blockSize;
    const int32_t firstBlock = FWriteBuffers[start]->FNumber;
    for (size_t i = start; i < end; ++i) {
      if (FWriteBuffers[i]->FUseCount > 0) RaiseBuffersCorrupt();
    }
    FWriteBuffer.assign(static_cast<size_t>(runBytes), 0);
    std::vector<bool> savedReadFlags;
    savedReadFlags.reserve(static_cast<size_t>(k));
    for (size_t i = start; i < end; ++i) {
      TBuffer* buffer = FWriteBuffers[i];
      savedReadFlags.push_back(buffer->FReadFlag);
      buffer->Write(FWriteBuffer.data() + (i - start) * static_cast<size_t>(blockSize));
      const int64_t offset = headerSize + static_cast<int64_t>(buffer->FNumber - 1) * blockSize;
      if (FReadSize > 0 && offset >= FReadFilePos && offset < FReadFilePos + FReadSize) buffer->FReadFlag = true;
    }
    const int64_t position = headerSize + static_cast<int64_t>(firstBlock - 1) * blockSize;
    int32_t written = -1;
    {
      TFileSectionGuard section(*this);
      if (FBaseFile != nullptr && Seek(position, soFromBeginning) == position) {
        written = FBaseFile->Write(FHandle, FWriteBuffer.data(), runBytes);
      }
    }
    if (written != runBytes) {
      // The blocks are not on disk: they stay dirty and listed for the next flush, and the runs
      // already written leave the list.
      for (size_t i = start; i < end; ++i) {
        FWriteBuffers[i]->FIsDirty = true;
        FWriteBuffers[i]->FWriteFlag = true;
        FWriteBuffers[i]->FReadFlag = savedReadFlags[i - start];
      }
      FWriteBuffers.erase(FWriteBuffers.begin(), FWriteBuffers.begin() + static_cast<std::ptrdiff_t>(start));
      RaiseFileError(9218, GetProperFileName());
    }
    // A read-ahead in progress holds older bytes of these blocks; a block evicted before the
    // read-ahead reaches it would be refilled from them. Bring the read buffer up to date.
    if (FReadSize > 0) {
      for (int32_t i = 0; i < k; ++i) {
        const int64_t offset = position + static_cast<int64_t>(i) * blockSize;
        if (offset >= FReadFilePos && offset + blockSize <= FReadFilePos + static_cast<int64_t>(FReadBuffer.size())) {
          std::memcpy(FReadBuffer.data() + (offset - FReadFilePos),
                      FWriteBuffer.data() + static_cast<size_t>(i) * static_cast<size_t>(blockSize),
                      static_cast<size_t>(blockSize));
        }
      }
    }
    FDataTable->SetWrittenTo(true);
    ++FWrites;
    start = end;
  }
  FWriteBuffers.clear();
  return true;
}

}  // namespace trelsa
