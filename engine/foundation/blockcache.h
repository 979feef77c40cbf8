// The block cache: a buffered file caches the fixed-size blocks of a table file in buffers found by
// block number and kept in most-recently-used order, reads ahead in the cursor's direction and
// writes runs of consecutive dirty blocks in one write. Block n lies at
// HeaderSize + (n - 1) * IOBlockSize. Finding, adding, reusing and dropping a buffer cost O(1)
// whatever the budget; a flush of k blocks costs O(k log k) for putting them in order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/enginefile.h"
#include "engine/foundation/upcalls.h"

namespace trelsa {

class TBufferedFile;

// Directions of a block fetch.
constexpr uint8_t dirNone = 0;
constexpr uint8_t dirForward = 1;
constexpr uint8_t dirBackward = 2;

// One cached block. The file kinds derive their records, pages and BLOB blocks from it.
class TBuffer {
 public:
  explicit TBuffer(TBufferedFile* owner);
  virtual ~TBuffer();
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  // Copies the dirty flag, the number and the smaller of the two sizes of bytes.
  virtual void Copy(const TBuffer& toCopy);
  // Copies Size bytes in and marks the buffer dirty.
  virtual void CopyBuffer(const uint8_t* bufferToCopy);
  virtual void CopyToBuffer(uint8_t* bufferToCopyTo) const;
  // Zero-fills the bytes and clears the dirty, write and read flags.
  virtual void Initialize(uint8_t definitionPos);
  // Refills from a block read from disk, unless the buffer is in use, dirty or newer than the data
  // (its read flag, which this clears).
  virtual void Read(const uint8_t* readBuffer);
  // Encodes the whole block (IOBlockSize bytes) for disk and clears the write and dirty flags; a
  // flush hands it a slice that may hold an earlier block's bytes.
  virtual void Write(uint8_t* writeBuffer);
  // Copies that keep no buffer of their own go through a buffer of the kind without changing it:
  // DecodeBlock puts a block's bytes from disk into dest (at most size bytes) as Read would leave
  // them in the buffer, EncodeBlock a buffer image (Size bytes) into a block's bytes as Write would
  // encode them. The kind may do either in one step.
  virtual void DecodeBlock(const uint8_t* readBuffer, uint8_t* dest, size_t size);
  virtual void EncodeBlock(const uint8_t* image, uint8_t* writeBuffer);
  virtual bool IsEqualTo(const TBuffer& toCompare) const;
  virtual bool IsEqualToBuffer(const uint8_t* bufferToCompare) const;

  void IncUseCount() { ++FUseCount; }
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }
  void ClearUseCount() { FUseCount = 0; }

  int32_t GetNumber() const { return FNumber; }
  void SetNumber(int32_t value) { FNumber = value; }
  int32_t GetSize() const { return FSize; }
  void SetSize(int32_t value);
  bool GetIsDirty() const { return FIsDirty; }
  void SetIsDirty(bool value) { FIsDirty = value; }
  bool GetWriteFlag() const { return FWriteFlag; }
  bool GetReadFlag() const { return FReadFlag; }
  uint16_t GetUseCount() const { return FUseCount; }
  uint8_t* GetData() { return FBuffer.data(); }
  const uint8_t* GetData() const { return FBuffer.data(); }
  TBufferedFile* GetBufferedFile() const { return FBufferedFile; }

 protected:
  // For a kind that sizes its bytes itself whenever it is initialised or filled: none are made (and
  // zeroed) first, only to be dropped.
  struct TUnsized {};
  TBuffer(TBufferedFile* owner, TUnsized) : FBufferedFile(owner) {}

  friend class TBufferedFile;
  TBufferedFile* FBufferedFile;
  bool FIsDirty = false;
  bool FWriteFlag = false;
  bool FReadFlag = false;
  uint16_t FUseCount = 0;
  int32_t FNumber = 0;
  std::vector<uint8_t> FBuffer;
  int32_t FSize = 0;

 private:
  // The cache's bookkeeping: the MRU list, the stamp of the last move to its front (stamps grow,
  // so the list runs from the highest stamp to the lowest), the list of reusable buffers and the
  // buffer's place among the file's buffers.
  TBuffer* FNextBuffer = nullptr;
  TBuffer* FPrevBuffer = nullptr;
  TBuffer* FNextReusable = nullptr;
  TBuffer* FPrevReusable = nullptr;
  uint64_t FStamp = 0;
  int32_t FCacheSlot = -1;
  bool FListedReusable = false;
};

// Block numbers (above 0) to the buffers that cache them: open addressing with linear probing, so a
// look-up, an insert and a removal cost O(1) whatever the count, and only growth allocates.
class TBlockNumberMap {
 public:
  TBuffer* Find(int32_t number) const;
  // Adds a number that is not present yet.
  void Insert(int32_t number, TBuffer* buffer);
  // False when the number is not present.
  bool Erase(int32_t number);
  // Starts loading the slot where a look-up, insert or removal of number begins, ahead of it.
  void Prefetch(int32_t number) const {
    if (number <= 0 || FSlots.empty()) return;
    PrefetchAddress(&FSlots[Home(number)]);
  }
  // Room for count numbers without growing again.
  void Reserve(size_t count);
  void Clear();
  size_t Size() const { return FCount; }

 private:
  struct TSlot {
    int32_t Number = 0;  // 0: empty
    TBuffer* Buffer = nullptr;
  };
  size_t Home(int32_t number) const;
  void Rehash(size_t slotCount);

  std::vector<TSlot> FSlots;
  size_t FCount = 0;
  int FShift = 64;
};

// A table file whose blocks go through the cache. The file kinds fill the abstract operations.
class TBufferedFile : public TEngineFile {
 public:
  explicit TBufferedFile(IBufferTable* owner);
  ~TBufferedFile() override;

  void OpenFile() override;
  void CloseFile() override;
  void CreateFile() override;

  // ---- What the cache asks of the file kind ----
  virtual std::unique_ptr<TBuffer> CreateBuffer() = 0;
  [[noreturn]] virtual void RaiseBuffersCorrupt() = 0;
  virtual void CheckFileFull() = 0;
  virtual void IncIOBlocksUsed() = 0;
  virtual int32_t GetMaxBufferCount() = 0;
  virtual int32_t GetReadAheadBufferCount() = 0;
  virtual int32_t GetIOBlockSize() = 0;
  virtual int32_t GetBufferSize() = 0;
  virtual int64_t GetHeaderSize() = 0;
  virtual int32_t GetIOBlocksUsed() = 0;
  virtual int32_t GetLastUpdateStamp() = 0;
  virtual int32_t GetMRUBuffers() = 0;
  virtual int32_t GetBufferExpand() = 0;
  virtual int32_t GetReadAheadCount(IBufferCursor* dataCursor, uint8_t direction);
  virtual void InitializeBuffers();
  virtual void ReadHeader() = 0;
  virtual bool WriteHeader(bool forceHeader) = 0;
  virtual void UpdateHeaderStamp() = 0;
  virtual void ClearHeader();
  virtual void CheckHeader() = 0;
  virtual bool RepairHeader(IBufferCursor* dataCursor, bool verifyOnly) = 0;
  virtual bool CheckForChanges() = 0;

  // ---- The cache ----
  // The buffer of block bufferNum with its use count raised. False, with bufferToGet null, when
  // a change by another process was detected on a miss and the table's buffers were dropped.
  bool GetBuffer(IBufferCursor* dataCursor, uint8_t definitionPos, int32_t bufferNum, bool readAhead,
                 uint8_t direction, TBuffer*& bufferToGet);
  void PutBuffer(TBuffer* bufferToRelease);
  // What CopyPassBlock did.
  enum TPassCopy : uint8_t { pcCopied, pcUseGetBuffer, pcChanged };
  // For a pass that reads each block once, in order (a scan): a block the cache holds no buffer
  // for is copied into dest (at most size bytes) as GetBuffer with read-ahead would give it, but
  // from a window of blocks read ahead in one transfer and without a buffer of its own, which a
  // pass over more blocks than the budget would take, fill and evict for each block. pcUseGetBuffer
  // when GetBuffer must answer: the block is cached, the cursor asks for no read-ahead there, or
  // the file does not hold the block; pcChanged as GetBuffer's false (change detection on the miss
  // dropped the buffers). A window holds what the file held when it was read: it goes with the
  // buffers, and a write of this process to the file (through any handle) ends it, except the
  // cache's own flushes, which it takes in.
  TPassCopy CopyPassBlock(IBufferCursor* dataCursor, int32_t bufferNum, uint8_t direction, uint8_t* dest,
                          size_t size);
  // For reads of blocks far apart that are seldom read again (records found through an index): a
  // block the cache holds no buffer for is copied into dest as GetBuffer without read-ahead would
  // give it, read alone and without a buffer of its own, which the cache would take from its
  // least recently used or allocate (a table opened for a statement starts with none). The same
  // answers as CopyPassBlock. Span > 1: the caller reads more blocks among the span blocks from
  // bufferNum on, in order (records an index found close together): a miss reads the span into a
  // pass window in one transfer, whose blocks the next copies take.
  TPassCopy CopyBlock(IBufferCursor* dataCursor, int32_t bufferNum, uint8_t* dest, size_t size,
                      int32_t span = 1);
  // The most blocks one window holds at a block size: a span beyond it gains nothing.
  static int32_t PassWindowBlocks(int32_t blockSize);
  // A hint that CopyBlock or GetBuffer will soon be asked for this block: its map slot and, where
  // the file is mapped, its bytes start loading into the processor's caches. Changes nothing.
  void PrefetchBlock(int32_t bufferNum);
  // Writes the write list in runs of consecutive blocks; True when anything was written. A failed
  // write raises 9218 and leaves every unwritten block dirty and listed.
  bool FlushBuffers();
  // ---- Fresh blocks without buffers (a one-pass fill of an empty exclusive file) ----
  // Takes the block after the last one in use as GetBuffer's append takes it (the file-full check
  // first, then the blocks in use raised) and returns its number, without a buffer: the caller
  // holds its image and writes it with WriteFreshBlocks before anything reads the block.
  int32_t TakeFreshBlock();
  // Writes blocks [first, first + count), taken with TakeFreshBlock, from images of GetBufferSize()
  // bytes each, stride bytes apart, encoded as the file kind's own buffers are for a flush, in one
  // write. The table keeps the old bytes first as for a flush (BeforeBlocksWritten). A failed write
  // raises 9218.
  void WriteFreshBlocks(int32_t first, int32_t count, const uint8_t* images, size_t stride);
  // Frees every buffer; dirty data is dropped.
  void FreeBuffers();
  void AdjustBuffers();
  int64_t GetFileSize();
  std::string GetTableName() const;
  std::string GetProperDataDirectoryName() const;

  IBufferTable* GetDataTable() const { return FDataTable; }
  bool GetBufferAll() const { return FBufferAll; }
  void SetBufferAll(bool value) { FBufferAll = value; }
  int32_t GetCacheHits() const { return FCacheHits; }
  int32_t GetCacheMisses() const { return FCacheMisses; }
  int32_t GetReads() const { return FReads; }
  int32_t GetWrites() const { return FWrites; }
  int64_t GetTotalReads() const { return FTotalReads; }
  int32_t GetBufferCount() const { return static_cast<int32_t>(FBuffers.size()); }
  int32_t GetBufferLimit() const { return FBufferLimit; }
  int32_t GetWriteListCount() const { return static_cast<int32_t>(FWriteBuffers.size()); }
  // Block numbers from the most to the least recently used.
  std::vector<int32_t> GetMRUOrder() const;
  // The block numbers the next FlushBuffers writes, in ascending order, into numbers.
  void GetWriteListBlocks(std::vector<int32_t>& numbers) const;

 protected:
  IBufferTable* FDataTable;
  bool FIsRemote;

 private:
  friend class TBuffer;
  static bool IsReusable(const TBuffer* buffer) {
    return !buffer->FIsDirty && !buffer->FWriteFlag && buffer->FUseCount == 0;
  }
  void LinkFront(TBuffer* buffer);
  void Unlink(TBuffer* buffer);
  void MoveToFront(TBuffer* buffer);
  // The reusable list holds the buffers that are neither dirty, listed for writing nor in use, in
  // MRU order (by stamp), so its oldest end is what a walk from the MRU list's tail would find.
  // NoteReusable lists a buffer that may have become reusable (released, written, read ahead).
  void NoteReusable(TBuffer* buffer);
  // The same for many buffers at once (a flush), merged in stamp order.
  void NoteReusable(std::vector<TBuffer*>& buffers);
  void InsertReusable(TBuffer* buffer, TBuffer* before);
  void UnlinkReusable(TBuffer* buffer);
  // The least recently used reusable buffer, taken off the list; nullptr when there is none.
  TBuffer* TakeReusableBuffer();
  // A buffer for block m (not cached yet), cached and at the front of the MRU list.
  TBuffer* NewBuffer(int32_t m, uint8_t definitionPos);
  TBuffer* AllocateBuffer(int32_t m, uint8_t definitionPos);
  TBuffer* ReuseBuffer(int32_t m, uint8_t definitionPos);
  // Takes a buffer whose contents are unusable out of the number map; it stays for reuse.
  void RetireBuffer(TBuffer* buffer);
  // Takes a buffer out of the cache altogether and hands it to the caller.
  std::unique_ptr<TBuffer> DetachBuffer(TBuffer* buffer);
  void ReadBlocks(int32_t n, uint8_t direction, int32_t count, uint8_t definitionPos,
                  TBuffer*& bufferToGet);
  // Encodes and writes the flush list's blocks [start, end), consecutive blocks, in one write.
  void FlushRun(size_t start, size_t end);
  // Every run of dirty blocks reaches the file through here, in one write at its place. False when
  // the file did not take all of it.
  bool WriteBlockRun(int32_t firstBlock, int32_t blockCount, const uint8_t* bytes);
  // An exclusive file may write dirty blocks to make room, except inside a transaction.
  bool MayFlushForRoom() const;

  // A read that got fewer bytes than asked for: raises 9217 unless this table alone can have
  // written the blocks the file does not hold yet.
  void CheckShortRead();

  // A pass's blocks read ahead, as on disk; Count 0 holds nothing.
  struct TPassWindow {
    const IBufferCursor* Reader = nullptr;  // the pass it was read for, to pick one to replace
    int32_t First = 0;
    int32_t Count = 0;
    int32_t BlockSize = 0;
    uint64_t WriteCount = 0;  // the shared file's write count it is current for
    uint64_t LastUse = 0;
    std::vector<uint8_t> Bytes;
  };
  // Passes of several cursors over one table at once keep a window each.
  static constexpr size_t kPassWindows = 4;
  void DropPassWindows();
  // Decodes a window's block into dest as a buffer's Read would.
  void DecodePassBlock(const uint8_t* raw, uint8_t* dest, size_t size);
  // A pass window's copy of block n into dest; false when no window holds it as the file is now.
  bool CopyFromPassWindow(int32_t n, uint8_t* dest, size_t size);
  // Reads count blocks from first into a pass window of the cursor's and copies block bufferNum
  // (among them) out of it; pcUseGetBuffer when the file holds too few of them.
  TPassCopy ReadPassWindow(IBufferCursor* dataCursor, int32_t bufferNum, int32_t first, int32_t count,
                           int32_t blockSize, uint8_t* dest, size_t size);

  std::array<TPassWindow, kPassWindows> FPassWindows;
  uint64_t FPassUses = 0;
  std::unique_ptr<TBuffer> FPassDecoder;
  // Encodes fresh blocks' images as a buffer's Write does.
  std::unique_ptr<TBuffer> FFreshEncoder;
  // The fresh blocks being written: what GetWriteListBlocks reports meanwhile.
  int32_t FFreshFirst = 0;
  int32_t FFreshCount = 0;
  std::vector<uint8_t> FReadBuffer;
  int32_t FReadSize = 0;
  int64_t FReadFilePos = 0;
  std::vector<uint8_t> FWriteBuffer;
  std::vector<uint8_t> FSavedReadFlags;
  TBuffer* FFirstBuffer = nullptr;
  TBuffer* FLastBuffer = nullptr;
  // Owns the buffers, in no order (a buffer knows its slot); the map finds them by number.
  std::vector<std::unique_ptr<TBuffer>> FBuffers;
  TBlockNumberMap FBufferMap;
  TBuffer* FFirstReusable = nullptr;  // the least recently used
  TBuffer* FLastReusable = nullptr;
  uint64_t FNextStamp = 0;
  int32_t FBufferLimit = 1;
  // Buffers released dirty, in release order; an exclusive flush writes them in block order.
  std::vector<TBuffer*> FWriteBuffers;
  std::vector<TBuffer*> FFlushList;
  int32_t FCacheHits = 0;
  int32_t FCacheMisses = 0;
  int32_t FReads = 0;
  int32_t FWrites = 0;
  int64_t FTotalReads = 0;
  int32_t FReadAheadBuffers = 0;
  int32_t FLastRequested = 0;  // the block asked for last (not an append)
  bool FBufferAll = false;
};

}  // namespace trelsa
