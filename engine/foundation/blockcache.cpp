// The block cache: look-ups through the number map, read-ahead on a miss, reuse of the least
// recently used clean buffer through the reusable list, and coalesced writes of dirty blocks that
// stay dirty until the OS accepted them.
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
  // The whole block goes to disk: bytes past the buffer's are zero, not what the slice held before.
  const size_t block = static_cast<size_t>(std::max(FBufferedFile->GetIOBlockSize(), 0));
  if (block > n) std::memset(writeBuffer + n, 0, block - n);
  FWriteFlag = false;
  FIsDirty = false;
}

void TBuffer::DecodeBlock(const uint8_t* readBuffer, uint8_t* dest, size_t size) {
  // Kept for such copies, the buffer is never in use, dirty or flagged: Read always takes the bytes.
  Read(readBuffer);
  const size_t n = std::min(size, static_cast<size_t>(std::max(FSize, 0)));
  if (n > 0) std::memcpy(dest, FBuffer.data(), n);
}

void TBuffer::EncodeBlock(const uint8_t* image, uint8_t* writeBuffer) {
  CopyBuffer(image);
  Write(writeBuffer);
}

bool TBuffer::IsEqualTo(const TBuffer& toCompare) const {
  return CompareBytes(FBuffer.data(), toCompare.FBuffer.data(), static_cast<uint16_t>(FSize)) == 0;
}

bool TBuffer::IsEqualToBuffer(const uint8_t* bufferToCompare) const {
  return CompareBytes(FBuffer.data(), bufferToCompare, static_cast<uint16_t>(FSize)) == 0;
}

// ---------------------------------------------------------------------------------------------
// TBlockNumberMap

namespace {

// Transfer buffers of at most this size are kept between reads and between flushes.
constexpr size_t kRetainedTransferBytes = size_t{1} << 20;
// A pass window's size at most: a pass over the whole file reads it in transfers of this size.
constexpr int64_t kPassWindowBytes = int64_t{1} << 16;

void ReleaseIfLarge(std::vector<uint8_t>& bytes) {
  if (bytes.capacity() > kRetainedTransferBytes) std::vector<uint8_t>().swap(bytes);
}

}  // namespace

size_t TBlockNumberMap::Home(int32_t number) const {
  // Fibonacci hashing: consecutive block numbers land far apart.
  return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(number)) * 0x9E3779B97F4A7C15ull) >> FShift);
}

TBuffer* TBlockNumberMap::Find(int32_t number) const {
  if (FCount == 0 || number <= 0) return nullptr;
  const size_t mask = FSlots.size() - 1;
  for (size_t i = Home(number);; i = (i + 1) & mask) {
    const TSlot& slot = FSlots[i];
    if (slot.Number == number) return slot.Buffer;
    if (slot.Number == 0) return nullptr;
  }
}

void TBlockNumberMap::Rehash(size_t slotCount) {
  std::vector<TSlot> slots(slotCount);  // allocated first: a failure leaves the map as it was
  int shift = 64;
  for (size_t n = slotCount; n > 1; n >>= 1) --shift;
  slots.swap(FSlots);
  FShift = shift;
  const size_t mask = slotCount - 1;
  for (const TSlot& slot : slots) {
    if (slot.Number == 0) continue;
    size_t i = Home(slot.Number);
    while (FSlots[i].Number != 0) i = (i + 1) & mask;
    FSlots[i] = slot;
  }
}

void TBlockNumberMap::Reserve(size_t count) {
  // At most half full keeps probe runs short.
  if (count * 2 <= FSlots.size()) return;
  size_t slots = std::max<size_t>(FSlots.size(), 16);
  while (count * 2 > slots) slots *= 2;
  Rehash(slots);
}

void TBlockNumberMap::Insert(int32_t number, TBuffer* buffer) {
  Reserve(FCount + 1);
  const size_t mask = FSlots.size() - 1;
  size_t i = Home(number);
  while (FSlots[i].Number != 0) i = (i + 1) & mask;
  FSlots[i] = TSlot{number, buffer};
  ++FCount;
}

bool TBlockNumberMap::Erase(int32_t number) {
  if (FCount == 0 || number <= 0) return false;
  const size_t mask = FSlots.size() - 1;
  size_t i = Home(number);
  while (FSlots[i].Number != number) {
    if (FSlots[i].Number == 0) return false;
    i = (i + 1) & mask;
  }
  // Backward shift: later entries of the run move up into the hole unless that would put them
  // before their home slot, so no tombstones are left behind.
  for (size_t j = (i + 1) & mask; FSlots[j].Number != 0; j = (j + 1) & mask) {
    const size_t home = Home(FSlots[j].Number);
    if (((j - home) & mask) >= ((j - i) & mask)) {
      FSlots[i] = FSlots[j];
      i = j;
    }
  }
  FSlots[i] = TSlot{};
  --FCount;
  return true;
}

void TBlockNumberMap::Clear() {
  std::fill(FSlots.begin(), FSlots.end(), TSlot{});
  FCount = 0;
}

// ---------------------------------------------------------------------------------------------
// TBufferedFile

TBufferedFile::TBufferedFile(IBufferTable* owner) : FDataTable(owner), FIsRemote(owner->GetIsRemote()) {}

TBufferedFile::~TBufferedFile() {
  FreeBuffers();
  if (!FIsRemote && FIsOpen) TEngineFile::CloseFile();
}

void TBufferedFile::OpenFile() {
  DropPassWindows();
  if (!FIsOpen) TEngineFile::OpenFile();
}

void TBufferedFile::CloseFile() {
  if (FIsOpen) {
    FreeBuffers();
    TEngineFile::CloseFile();
  }
}

void TBufferedFile::CreateFile() {
  DropPassWindows();
  TEngineFile::CreateFile();
}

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
  SetSize(GetHeaderSize());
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
  if (FFreshCount > 0) {
    // Asked from inside WriteFreshBlocks: the fresh blocks it is about to write.
    for (int32_t i = 0; i < FFreshCount; ++i) numbers.push_back(FFreshFirst + i);
    return;
  }
  if (!FFlushList.empty()) {
    // Asked from inside FlushBuffers: the blocks it is about to write.
    for (const TBuffer* buffer : FFlushList) numbers.push_back(buffer->FNumber);
  } else {
    // What the next FlushBuffers takes: for an exclusive file every listed block not in use.
    for (const TBuffer* buffer : FWriteBuffers)
      if (!FExclusive || (buffer->FWriteFlag && buffer->FUseCount == 0)) numbers.push_back(buffer->FNumber);
  }
  // The write list can name a block twice.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
}

// ---- the MRU list and the queue of reusable buffers ----

void TBufferedFile::LinkFront(TBuffer* buffer) {
  buffer->FStamp = ++FNextStamp;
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

void TBufferedFile::InsertReusable(TBuffer* buffer, TBuffer* before) {
  buffer->FNextReusable = before;
  buffer->FPrevReusable = before != nullptr ? before->FPrevReusable : FLastReusable;
  if (buffer->FPrevReusable != nullptr) {
    buffer->FPrevReusable->FNextReusable = buffer;
  } else {
    FFirstReusable = buffer;
  }
  if (before != nullptr) {
    before->FPrevReusable = buffer;
  } else {
    FLastReusable = buffer;
  }
  buffer->FListedReusable = true;
}

void TBufferedFile::UnlinkReusable(TBuffer* buffer) {
  if (!buffer->FListedReusable) return;
  if (buffer->FPrevReusable != nullptr) {
    buffer->FPrevReusable->FNextReusable = buffer->FNextReusable;
  } else {
    FFirstReusable = buffer->FNextReusable;
  }
  if (buffer->FNextReusable != nullptr) {
    buffer->FNextReusable->FPrevReusable = buffer->FPrevReusable;
  } else {
    FLastReusable = buffer->FPrevReusable;
  }
  buffer->FPrevReusable = nullptr;
  buffer->FNextReusable = nullptr;
  buffer->FListedReusable = false;
}

void TBufferedFile::NoteReusable(TBuffer* buffer) {
  if (buffer->FListedReusable || !IsReusable(buffer)) return;
  // Released buffers were nearly always used last: the walk from the newest end is short.
  TBuffer* before = nullptr;
  TBuffer* after = FLastReusable;
  while (after != nullptr && after->FStamp > buffer->FStamp) {
    before = after;
    after = after->FPrevReusable;
  }
  InsertReusable(buffer, before);
}

void TBufferedFile::NoteReusable(std::vector<TBuffer*>& buffers) {
  std::erase_if(buffers, [](const TBuffer* b) { return b->FListedReusable || !IsReusable(b); });
  if (buffers.size() <= 8) {
    for (TBuffer* buffer : buffers) NoteReusable(buffer);
    return;
  }
  // Blocks written in block order may have stamps in any order: one merge pass from the oldest end.
  const auto byStamp = [](const TBuffer* a, const TBuffer* b) { return a->FStamp < b->FStamp; };
  if (!std::is_sorted(buffers.begin(), buffers.end(), byStamp)) std::sort(buffers.begin(), buffers.end(), byStamp);
  TBuffer* before = FFirstReusable;
  for (TBuffer* buffer : buffers) {
    if (buffer->FListedReusable) continue;  // a shared file's write list may name a buffer twice
    while (before != nullptr && before->FStamp < buffer->FStamp) before = before->FNextReusable;
    InsertReusable(buffer, before);
  }
}

TBuffer* TBufferedFile::TakeReusableBuffer() {
  while (TBuffer* buffer = FFirstReusable) {
    UnlinkReusable(buffer);
    if (IsReusable(buffer)) {
      // The next victim's number leaves the map at the next reuse; its slot is a cache miss of its
      // own (the victims' numbers are scattered), taken now while the caller reads or writes.
      if (FFirstReusable != nullptr) FBufferMap.Prefetch(FFirstReusable->FNumber);
      return buffer;
    }
  }
  return nullptr;
}

// ---- buffers ----

TBuffer* TBufferedFile::AllocateBuffer(int32_t m, uint8_t definitionPos) {
  std::unique_ptr<TBuffer> buffer = CreateBuffer();
  buffer->Initialize(definitionPos);
  buffer->FNumber = m;
  // Everything that may fail comes first: the cache is unchanged if it does. The list grows by
  // doubling: a cache that grows without bound (inside a transaction) must not copy it per buffer.
  if (FBuffers.size() == FBuffers.capacity()) FBuffers.reserve(std::max<size_t>(64, FBuffers.capacity() * 2));
  FBufferMap.Reserve(FBufferMap.Size() + 1);
  TBuffer* raw = buffer.get();
  raw->FCacheSlot = static_cast<int32_t>(FBuffers.size());
  FBuffers.push_back(std::move(buffer));
  LinkFront(raw);
  FBufferMap.Insert(m, raw);
  return raw;
}

TBuffer* TBufferedFile::NewBuffer(int32_t m, uint8_t definitionPos) {
  if (static_cast<int32_t>(FBuffers.size()) < FBufferLimit) return AllocateBuffer(m, definitionPos);
  return ReuseBuffer(m, definitionPos);
}

bool TBufferedFile::MayFlushForRoom() const { return !FDataTable->GetInTransaction(); }

TBuffer* TBufferedFile::ReuseBuffer(int32_t m, uint8_t definitionPos) {
  TBuffer* victim = nullptr;
  if (FExclusive) {
    if (!FBufferAll) {
      victim = TakeReusableBuffer();
      // Inside a transaction the dirty blocks must not reach the file before commit: the cache
      // grows instead.
      if (victim == nullptr && MayFlushForRoom() && FlushBuffers()) victim = TakeReusableBuffer();
    }
  } else if (FBuffers.size() > FWriteBuffers.size() + static_cast<size_t>(std::max(FReadAheadBuffers, 0))) {
    victim = TakeReusableBuffer();
  }
  if (victim != nullptr) {
    RetireBuffer(victim);
    MoveToFront(victim);
    victim->Initialize(definitionPos);
    victim->FNumber = m;
    FBufferMap.Insert(m, victim);
    return victim;
  }
  FBufferLimit += std::max(GetBufferExpand(), 1);
  return AllocateBuffer(m, definitionPos);
}

void TBufferedFile::RetireBuffer(TBuffer* buffer) {
  FBufferMap.Erase(buffer->FNumber);
  buffer->FNumber = 0;
}

std::unique_ptr<TBuffer> TBufferedFile::DetachBuffer(TBuffer* buffer) {
  FBufferMap.Erase(buffer->FNumber);
  Unlink(buffer);
  const auto slot = static_cast<size_t>(buffer->FCacheSlot);
  if (slot >= FBuffers.size() || FBuffers[slot].get() != buffer) RaiseBuffersCorrupt();
  std::unique_ptr<TBuffer> owned = std::move(FBuffers[slot]);
  if (slot + 1 != FBuffers.size()) {
    FBuffers[slot] = std::move(FBuffers.back());
    FBuffers[slot]->FCacheSlot = static_cast<int32_t>(slot);
  }
  FBuffers.pop_back();
  UnlinkReusable(owned.get());
  owned->FCacheSlot = -1;
  return owned;
}

void TBufferedFile::FreeBuffers() {
  DropPassWindows();
  FPassDecoder.reset();
  FFreshEncoder.reset();
  FWriteBuffers.clear();
  FFlushList.clear();
  FBufferMap.Clear();
  for (const auto& buffer : FBuffers) {
    buffer->FPrevBuffer = nullptr;
    buffer->FNextBuffer = nullptr;
  }
  FFirstBuffer = nullptr;
  FLastBuffer = nullptr;
  FFirstReusable = nullptr;
  FLastReusable = nullptr;
  FBuffers.clear();
}

void TBufferedFile::AdjustBuffers() {
  const int32_t maxCount = GetMaxBufferCount();
  std::vector<std::unique_ptr<TBuffer>> freed;
  // A freed buffer may still sit on the write list if its write flag was cleared under it.
  auto forget = [this, &freed] {
    if (freed.empty()) return;
    std::erase_if(FWriteBuffers, [](const TBuffer* b) { return b->FCacheSlot < 0; });
    freed.clear();
  };
  try {
    while (static_cast<int32_t>(FBuffers.size()) > maxCount) {
      TBuffer* victim = TakeReusableBuffer();
      if (victim == nullptr && FExclusive && MayFlushForRoom() && FlushBuffers()) victim = TakeReusableBuffer();
      if (victim == nullptr) break;
      freed.push_back(DetachBuffer(victim));
    }
  } catch (...) {
    forget();
    throw;
  }
  forget();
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
    if (FBufferMap.Find(bufferNum) != nullptr) RaiseBuffersCorrupt();
    TBuffer* buffer = NewBuffer(bufferNum, definitionPos);
    buffer->IncUseCount();
    ++FCacheHits;
    IncIOBlocksUsed();
    // Appends come one block after another.
    FBufferMap.Prefetch(bufferNum + 1);
    bufferToGet = buffer;
    return true;
  }
  // A pass in block order asks for the next block soon: its slot is loaded meanwhile.
  if (bufferNum == FLastRequested + 1) FBufferMap.Prefetch(bufferNum + 1);
  FLastRequested = bufferNum;
  if (TBuffer* hit = FBufferMap.Find(bufferNum)) {
    MoveToFront(hit);
    // A clean buffer stays on the reusable list while it is in use, now at its newest end, so its
    // release has nothing to do; a reuse passes over it until then.
    if (hit->FListedReusable && FLastReusable != hit) {
      UnlinkReusable(hit);
      InsertReusable(hit, nullptr);
    }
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
  // Read last, it is the newest buffer and stays listed for reuse (a reuse passes over it while
  // it is in use).
  result->IncUseCount();
  bufferToGet = result;
  return true;
}

// ---- passes through windows ----

void TBufferedFile::DropPassWindows() {
  for (TPassWindow& window : FPassWindows) {
    window.Count = 0;
    window.Reader = nullptr;
    std::vector<uint8_t>().swap(window.Bytes);
  }
}

void TBufferedFile::DecodePassBlock(const uint8_t* raw, uint8_t* dest, size_t size) {
  // The file kind decodes (deciphers) the bytes as its Read would.
  if (FPassDecoder == nullptr || FPassDecoder->GetSize() != GetBufferSize()) FPassDecoder = CreateBuffer();
  FPassDecoder->DecodeBlock(raw, dest, size);
}

bool TBufferedFile::CopyFromPassWindow(int32_t n, uint8_t* dest, size_t size) {
  for (TPassWindow& window : FPassWindows) {
    // Unsigned: a block before the window is far past its count.
    const auto offset = static_cast<uint32_t>(n - window.First);
    if (offset >= static_cast<uint32_t>(window.Count)) continue;
    if (window.WriteCount != FBaseFile->GetWriteCount()) {
      window.Count = 0;
      continue;
    }
    // Read ahead with the window, as a buffer read ahead is a hit when it is asked for.
    window.LastUse = ++FPassUses;
    ++FCacheHits;
    DecodePassBlock(window.Bytes.data() + offset * static_cast<size_t>(window.BlockSize), dest, size);
    return true;
  }
  return false;
}

int32_t TBufferedFile::PassWindowBlocks(int32_t blockSize) {
  return static_cast<int32_t>(std::max<int64_t>(1, kPassWindowBytes / std::max(blockSize, 1)));
}

TBufferedFile::TPassCopy TBufferedFile::CopyBlock(IBufferCursor* dataCursor, int32_t bufferNum, uint8_t* dest,
                                                  size_t size, int32_t span) {
  if (FBaseFile == nullptr || bufferNum <= 0 || bufferNum > GetIOBlocksUsed()) return pcUseGetBuffer;
  if (FBufferMap.Find(bufferNum) != nullptr) return pcUseGetBuffer;
  const int32_t blockSize = GetIOBlockSize();
  if (blockSize <= 0) RaiseBuffersCorrupt();
  if (CopyFromPassWindow(bufferNum, dest, size)) return pcCopied;
  if (dataCursor != nullptr && !dataCursor->GetStrictChangeDetection() && dataCursor->ReadLockForBuffer())
    return pcChanged;
  span = static_cast<int32_t>(
      std::min<int64_t>({span, PassWindowBlocks(blockSize), int64_t{GetIOBlocksUsed()} - bufferNum + 1}));
  if (span > 1) return ReadPassWindow(dataCursor, bufferNum, bufferNum, span, blockSize, dest, size);
  ++FCacheMisses;
  // No read-ahead is in progress (ReadBlocks ends its own): the transfer buffer is free.
  if (FReadBuffer.size() < static_cast<size_t>(blockSize)) FReadBuffer.resize(static_cast<size_t>(blockSize));
  const int32_t got = FBaseFile->ReadAt(FHandle, GetHeaderSize() + static_cast<int64_t>(bufferNum - 1) * blockSize,
                                        FReadBuffer.data(), blockSize);
  if (got < 0) RaiseFileError(9217, GetProperFileName());
  ++FReads;
  FTotalReads += got;
  // A block the file does not hold (yet): GetBuffer decides whether that is this table's own.
  if (got < blockSize) return pcUseGetBuffer;
  DecodePassBlock(FReadBuffer.data(), dest, size);
  return pcCopied;
}

void TBufferedFile::PrefetchBlock(int32_t bufferNum) {
  if (FBaseFile == nullptr || bufferNum <= 0 || bufferNum > GetIOBlocksUsed()) return;
  FBufferMap.Prefetch(bufferNum);
  const int32_t blockSize = GetIOBlockSize();
  if (blockSize > 0) FBaseFile->Prefetch(GetHeaderSize() + static_cast<int64_t>(bufferNum - 1) * blockSize, blockSize);
}

TBufferedFile::TPassCopy TBufferedFile::CopyPassBlock(IBufferCursor* dataCursor, int32_t bufferNum,
                                                      uint8_t direction, uint8_t* dest, size_t size) {
  const int64_t used = GetIOBlocksUsed();
  if (dataCursor == nullptr || direction == dirNone || FBaseFile == nullptr || bufferNum <= 0 || bufferNum > used)
    return pcUseGetBuffer;
  // The pass asks for the next block in its direction soon. That look-up's slot lies anywhere in
  // the map, which a transaction's dirty blocks make large: it is loaded meanwhile.
  FBufferMap.Prefetch(direction == dirBackward ? bufferNum - 1 : bufferNum + 1);
  // A cached block, dirty or not, is the newest: GetBuffer hands it out.
  if (FBufferMap.Find(bufferNum) != nullptr) return pcUseGetBuffer;
  const int32_t blockSize = GetIOBlockSize();
  if (blockSize <= 0) RaiseBuffersCorrupt();
  if (CopyFromPassWindow(bufferNum, dest, size)) return pcCopied;
  // A miss, as GetBuffer takes it: the read-ahead the cursor asks for, then change detection.
  const int64_t room = direction == dirBackward ? bufferNum : used - bufferNum + 1;
  const int64_t most = PassWindowBlocks(blockSize);
  // The cursor counts no further than a window holds.
  const int64_t ahead = std::min<int64_t>(std::max(GetReadAheadBufferCount(), 1), most);
  const auto count = static_cast<int32_t>(std::min(
      {static_cast<int64_t>(dataCursor->GetReadAheadCount(static_cast<int32_t>(ahead), direction)), ahead, room}));
  if (count <= 1) return pcUseGetBuffer;
  if (!dataCursor->GetStrictChangeDetection() && dataCursor->ReadLockForBuffer()) return pcChanged;
  const int32_t first = direction == dirBackward ? bufferNum - count + 1 : bufferNum;
  return ReadPassWindow(dataCursor, bufferNum, first, count, blockSize, dest, size);
}

TBufferedFile::TPassCopy TBufferedFile::ReadPassWindow(IBufferCursor* dataCursor, int32_t bufferNum, int32_t first,
                                                       int32_t count, int32_t blockSize, uint8_t* dest, size_t size) {
  TPassWindow* window = nullptr;
  for (TPassWindow& w : FPassWindows)
    if (w.Reader == dataCursor) window = &w;
  if (window == nullptr) {
    window = &FPassWindows[0];
    for (TPassWindow& w : FPassWindows)
      if (w.Count == 0 || w.LastUse < window->LastUse) {
        window = &w;
        if (w.Count == 0) break;
      }
  }
  window->Count = 0;
  window->Reader = dataCursor;
  const int32_t bytes = count * blockSize;
  if (window->Bytes.size() < static_cast<size_t>(bytes)) window->Bytes.resize(static_cast<size_t>(bytes));
  ++FCacheMisses;
  const uint64_t before = FBaseFile->GetWriteCount();
  const int32_t got = FBaseFile->ReadAt(FHandle, GetHeaderSize() + static_cast<int64_t>(first - 1) * blockSize,
                                        window->Bytes.data(), bytes);
  if (got < 0) RaiseFileError(9217, GetProperFileName());
  if (got < bytes) CheckShortRead();
  ++FReads;
  FTotalReads += got;
  const int32_t blocks = got / blockSize;
  if (bufferNum - first >= blocks) return pcUseGetBuffer;
  // Bytes a write of this process may have changed while they were read are used for this block
  // alone, as a buffer read then would have been.
  if (FBaseFile->GetWriteCount() == before) {
    window->First = first;
    window->Count = blocks;
    window->BlockSize = blockSize;
    window->WriteCount = before;
    window->LastUse = ++FPassUses;
  }
  DecodePassBlock(window->Bytes.data() + static_cast<size_t>(bufferNum - first) * static_cast<size_t>(blockSize), dest,
                  size);
  return pcCopied;
}

void TBufferedFile::PutBuffer(TBuffer* bufferToRelease) {
  if (bufferToRelease == nullptr) return;
  bufferToRelease->DecUseCount();
  if (bufferToRelease->FIsDirty && !bufferToRelease->FWriteFlag) {
    bufferToRelease->FWriteFlag = true;
    FWriteBuffers.push_back(bufferToRelease);
  }
  NoteReusable(bufferToRelease);
}

// Blocks the table wrote but the file does not hold yet are tolerated only where this table alone
// can have written them.
void TBufferedFile::CheckShortRead() {
  const bool tolerated = FDataTable->GetWrittenTo() && (FExclusive || FDataTable->GetInTransaction());
  if (!tolerated) RaiseFileError(9217, GetProperFileName());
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
      ReleaseIfLarge(File->FReadBuffer);
    }
  } window{this};
  FReadSize = count * blockSize;
  const int32_t first = direction == dirBackward ? n - count + 1 : n;
  FReadFilePos = GetHeaderSize() + static_cast<int64_t>(first - 1) * blockSize;
  // Only whole blocks that were read are used, so the buffer needs no clearing.
  if (FReadBuffer.size() < static_cast<size_t>(FReadSize)) FReadBuffer.resize(static_cast<size_t>(FReadSize));
  if (FBaseFile == nullptr) RaiseFileError(9217, GetProperFileName());
  const int32_t got = FBaseFile->ReadAt(FHandle, FReadFilePos, FReadBuffer.data(), FReadSize);
  if (got < 0) RaiseFileError(9217, GetProperFileName());
  if (got < FReadSize) CheckShortRead();
  ++FReads;
  FTotalReads += got;
  const int32_t blocks = got / blockSize;
  // The requested block is handled last so that it ends up at the front of the MRU list.
  for (int32_t step = 0; step < blocks; ++step) {
    const int32_t m = direction == dirBackward ? first + step : first + blocks - 1 - step;
    const uint8_t* data = FReadBuffer.data() + static_cast<size_t>(m - first) * static_cast<size_t>(blockSize);
    if (TBuffer* cached = FBufferMap.Find(m)) {
      cached->Read(data);
      continue;
    }
    TBuffer* buffer = NewBuffer(m, definitionPos);
    try {
      buffer->Read(data);
    } catch (...) {
      // A block that could not be taken in is not cached; the buffer serves another block later.
      RetireBuffer(buffer);
      NoteReusable(buffer);
      throw;
    }
    NoteReusable(buffer);
    bufferToGet = buffer;
  }
}

// ---- flush ----

bool TBufferedFile::WriteBlockRun(int32_t firstBlock, int32_t blockCount, const uint8_t* bytes) {
  if (FBaseFile == nullptr) return false;
  const int32_t blockSize = GetIOBlockSize();
  const int64_t position = GetHeaderSize() + static_cast<int64_t>(firstBlock - 1) * blockSize;
  const int32_t byteCount = blockCount * blockSize;
  return FBaseFile->WriteAt(FHandle, position, bytes, byteCount) == byteCount;
}

void TBufferedFile::FlushRun(size_t start, size_t end) {
  const int32_t blockSize = GetIOBlockSize();
  const int64_t headerSize = GetHeaderSize();
  const auto k = static_cast<int32_t>(end - start);
  if (blockSize <= 0 || static_cast<int64_t>(k) * blockSize > INT32_MAX) RaiseBuffersCorrupt();
  for (size_t i = start; i < end; ++i) {
    if (FFlushList[i]->FUseCount > 0) RaiseBuffersCorrupt();
  }
  const int32_t firstBlock = FFlushList[start]->FNumber;
  const int64_t position = headerSize + static_cast<int64_t>(firstBlock - 1) * blockSize;
  // Every kind writes the whole of its block's slice, so the buffer is not cleared first.
  const size_t runBytes = static_cast<size_t>(k) * static_cast<size_t>(blockSize);
  if (FWriteBuffer.size() < runBytes) FWriteBuffer.resize(runBytes);
  FSavedReadFlags.clear();
  // The blocks of the run stay dirty and listed unless the file took them all.
  auto keepDirty = [this, start] {
    for (size_t i = 0; i < FSavedReadFlags.size(); ++i) {
      TBuffer* buffer = FFlushList[start + i];
      buffer->FIsDirty = true;
      buffer->FWriteFlag = true;
      buffer->FReadFlag = FSavedReadFlags[i] != 0;
    }
  };
  try {
    for (size_t i = start; i < end; ++i) {
      TBuffer* buffer = FFlushList[i];
      FSavedReadFlags.push_back(buffer->FReadFlag ? 1 : 0);
      buffer->Write(FWriteBuffer.data() + (i - start) * static_cast<size_t>(blockSize));
      const int64_t offset = headerSize + static_cast<int64_t>(buffer->FNumber - 1) * blockSize;
      if (FReadSize > 0 && offset >= FReadFilePos && offset < FReadFilePos + FReadSize) buffer->FReadFlag = true;
    }
  } catch (...) {
    keepDirty();
    throw;
  }
  const uint64_t writesBefore = FBaseFile != nullptr ? FBaseFile->GetWriteCount() : 0;
  if (!WriteBlockRun(firstBlock, k, FWriteBuffer.data())) {
    keepDirty();
    RaiseFileError(9218, GetProperFileName());
  }
  // Pass windows current before this write take in what it wrote and stay current; any other
  // write meanwhile leaves them out of date.
  const uint64_t writesAfter = FBaseFile->GetWriteCount();
  for (TPassWindow& window : FPassWindows) {
    if (window.Count == 0) continue;
    if (window.WriteCount != writesBefore || writesAfter != writesBefore + 1 || window.BlockSize != blockSize) {
      window.Count = 0;
      continue;
    }
    const int32_t from = std::max(firstBlock, window.First);
    const int32_t to = std::min(firstBlock + k, window.First + window.Count);
    if (from < to) {
      std::memcpy(window.Bytes.data() + static_cast<size_t>(from - window.First) * static_cast<size_t>(blockSize),
                  FWriteBuffer.data() + static_cast<size_t>(from - firstBlock) * static_cast<size_t>(blockSize),
                  static_cast<size_t>(to - from) * static_cast<size_t>(blockSize));
    }
    window.WriteCount = writesAfter;
  }
  // A read-ahead in progress holds older bytes of these blocks; a block evicted before the
  // read-ahead reaches it would be refilled from them. Bring the read buffer up to date.
  if (FReadSize > 0) {
    for (int32_t i = 0; i < k; ++i) {
      const int64_t offset = position + static_cast<int64_t>(i) * blockSize;
      if (offset >= FReadFilePos && offset + blockSize <= FReadFilePos + FReadSize) {
        std::memcpy(FReadBuffer.data() + (offset - FReadFilePos),
                    FWriteBuffer.data() + static_cast<size_t>(i) * static_cast<size_t>(blockSize),
                    static_cast<size_t>(blockSize));
      }
    }
  }
  FDataTable->SetWrittenTo(true);
  ++FWrites;
}

bool TBufferedFile::FlushBuffers() {
  FFlushList.clear();
  if (FExclusive) {
    // Every buffer released dirty was listed then. Those in use stay listed for a later flush;
    // the rest reach the file in block order.
    size_t kept = 0;
    for (TBuffer* buffer : FWriteBuffers) {
      if (!buffer->FWriteFlag) continue;
      if (buffer->FUseCount == 0) {
        FFlushList.push_back(buffer);
      } else {
        FWriteBuffers[kept++] = buffer;
      }
    }
    FWriteBuffers.resize(kept);
    // Blocks are mostly released in block order already (appends, scans).
    const auto byNumber = [](const TBuffer* a, const TBuffer* b) { return a->FNumber < b->FNumber; };
    if (!std::is_sorted(FFlushList.begin(), FFlushList.end(), byNumber)) {
      std::sort(FFlushList.begin(), FFlushList.end(), byNumber);
    }
    FFlushList.erase(std::unique(FFlushList.begin(), FFlushList.end()), FFlushList.end());
  } else {
    FFlushList.swap(FWriteBuffers);
  }
  if (FFlushList.empty()) return false;
  size_t start = 0;
  // What was written becomes reusable; if anything raises, what was not goes back on the write
  // list in its order.
  auto finish = [this, &start] {
    FWriteBuffers.insert(FWriteBuffers.end(), FFlushList.begin() + static_cast<std::ptrdiff_t>(start),
                         FFlushList.end());
    FFlushList.resize(start);
    NoteReusable(FFlushList);
    FFlushList.clear();
    ReleaseIfLarge(FWriteBuffer);
  };
  try {
    // The table keeps the old bytes of what is about to be overwritten, should this process die.
    FDataTable->BeforeBlocksWritten(*this);
    while (start < FFlushList.size()) {
      size_t end = start + 1;
      while (end < FFlushList.size() && FFlushList[end]->FNumber == FFlushList[end - 1]->FNumber + 1) ++end;
      FlushRun(start, end);
      start = end;
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return true;
}

// ---- fresh blocks ----

int32_t TBufferedFile::TakeFreshBlock() {
  const int32_t number = GetIOBlocksUsed() + 1;
  CheckFileFull();
  // A cached block past the end would be a buffer of the file's old life, newer than the image.
  if (FBufferMap.Find(number) != nullptr) RaiseBuffersCorrupt();
  ++FCacheHits;
  IncIOBlocksUsed();
  return number;
}

void TBufferedFile::WriteFreshBlocks(int32_t first, int32_t count, const uint8_t* images, size_t stride) {
  if (count <= 0) return;
  const int32_t blockSize = GetIOBlockSize();
  const int32_t bufferSize = GetBufferSize();
  if (blockSize <= 0 || bufferSize < 0 || stride < static_cast<size_t>(bufferSize) || first <= 0 ||
      first > GetIOBlocksUsed() - count + 1 || static_cast<int64_t>(count) * blockSize > INT32_MAX)
    RaiseBuffersCorrupt();
  if (FFreshEncoder == nullptr || FFreshEncoder->GetSize() != bufferSize) FFreshEncoder = CreateBuffer();
  const size_t runBytes = static_cast<size_t>(count) * static_cast<size_t>(blockSize);
  if (FWriteBuffer.size() < runBytes) FWriteBuffer.resize(runBytes);
  struct TDone {
    TBufferedFile* File;
    ~TDone() {
      File->FFreshCount = 0;
      ReleaseIfLarge(File->FWriteBuffer);
    }
  } done{this};
  TBuffer& encoder = *FFreshEncoder;
  for (int32_t i = 0; i < count; ++i)
    encoder.EncodeBlock(images + static_cast<size_t>(i) * stride,
                        FWriteBuffer.data() + static_cast<size_t>(i) * static_cast<size_t>(blockSize));
  FFreshFirst = first;
  FFreshCount = count;
  FDataTable->BeforeBlocksWritten(*this);
  // The write moves the file's write count on: pass windows read before it are out of date.
  if (!WriteBlockRun(first, count, FWriteBuffer.data())) RaiseFileError(9218, GetProperFileName());
  FDataTable->SetWrittenTo(true);
  ++FWrites;
}

}  // namespace trelsa
