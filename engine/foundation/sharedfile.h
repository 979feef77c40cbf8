// Shared file objects: one object per file name and kind in the process, handing out small handles
// to every opener. TMemoryFile keeps its bytes in 64 KB chunks; TPhysicalFile shares one OS
// descriptor among all its opens.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/foundation/oslayer.h"

namespace trelsa {

// Starts loading the cache line at address into the processor's caches; never faults. g++ takes a
// function whose only effect is a prefetch for one without effects and drops its calls: the empty
// statement on the address keeps them.
inline void PrefetchAddress(const void* address) {
  __builtin_prefetch(address);
  asm volatile("" : : "r"(address));
}

// One in-process byte-range lock: End = Start + Length - 1.
struct TLockEntry {
  int64_t Start = 0;
  int64_t End = 0;
  int64_t Length = 0;
};

// One open handle with its own position (memory files read and write at it).
struct THandleEntry {
  int32_t Handle = 0;
  int64_t Position = 0;
};

// Seek origins.
constexpr uint16_t soFromBeginning = 0;
constexpr uint16_t soFromCurrent = 1;
constexpr uint16_t soFromEnd = 2;

// Results are handles, byte counts, 0 for success or a negative engine code; nothing here raises
// engine errors.
class TBaseFile {
  friend class TFileTable;

 public:
  explicit TBaseFile(std::string fileName);
  virtual ~TBaseFile();
  TBaseFile(const TBaseFile&) = delete;
  TBaseFile& operator=(const TBaseFile&) = delete;

  virtual bool IsMemory() const = 0;

  virtual int64_t GetFileSize();
  virtual int32_t CreateNew();
  virtual int32_t Open();
  virtual void Close(int32_t fileHandle);
  virtual int32_t Rename(const std::string& newName);
  virtual int32_t Delete();
  // At the handle's position, which they move; a write of nothing ends the file there.
  virtual int32_t Read(int32_t fileHandle, void* buffer, int32_t numBytes);
  virtual int32_t Write(int32_t fileHandle, const void* buffer, int32_t numBytes);
  // At an absolute position, leaving every position alone: no seek, and no section to hold
  // around one; several threads may transfer on one file at once. Counts are short only at the end
  // of the file; -1 on failure.
  virtual int32_t ReadAt(int32_t fileHandle, int64_t position, void* buffer, int32_t numBytes);
  virtual int32_t WriteAt(int32_t fileHandle, int64_t position, const void* buffer, int32_t numBytes);
  // A hint that the bytes at position will be read soon: where they can be reached without a
  // transfer, they start loading into the processor's caches now. Changes nothing.
  virtual void Prefetch(int64_t /*position*/, int32_t /*numBytes*/) {}
  // True when reads copy out of memory (the file's own, or a mapping of it) instead of calling
  // the system: one read of many blocks then costs as much as a read of each.
  virtual bool GetReadsCopyMemory() const { return IsMemory(); }
  // Ends (or extends with zeros) the file at size bytes: 0, or -1 on failure.
  virtual int32_t SetSize(int32_t fileHandle, int64_t size);
  virtual bool Flush(int32_t fileHandle);
  virtual int64_t Seek(int32_t fileHandle, int64_t position, uint16_t from);
  virtual bool Lock(int64_t offset, int64_t lockLength);
  virtual bool Unlock(int64_t offset, int64_t lockLength);
  // Copies count bytes of this file at fromPosition into to at toPosition without passing them
  // through this process, where both keep their bytes in disk files; every position is left alone.
  // The bytes copied (short only at the end of this file), -1 on failure, or -2 when these two
  // files cannot be copied so (the caller then moves the bytes itself).
  virtual int64_t CopyRangeTo(int32_t fileHandle, int64_t fromPosition, TBaseFile& to, int32_t toHandle,
                              int64_t toPosition, int64_t count);
  // The OS descriptor that holds the file's bytes, or -1 when they are not in a disk file.
  virtual int GetBytesDescriptor() const { return -1; }
  // Set on a file that will be forced to disk once written: the bytes copied into it start
  // going to the disk at once, so that the flush at its end waits for less.
  bool GetEarlyWriteback() const { return FEarlyWriteback; }
  void SetEarlyWriteback(bool value) { FEarlyWriteback = value; }

  void LockFileSection() { FFileSection.lock(); }
  void UnlockFileSection() { FFileSection.unlock(); }

  const std::string& GetFileName() const { return FFileName; }
  // Rises after every write, size change and new start of the file in this process (whatever the
  // handle): a copy of bytes read while it stood still is what the file holds, as far as this
  // process changed it.
  uint64_t GetWriteCount() const { return FWriteCount.load(std::memory_order_acquire); }
  uint16_t GetUseCount();
  // Opens in use, leaving out those put aside idle by the file table (their owners do nothing
  // with them until they take them back).
  uint16_t GetActiveCount();
  bool HasHandle(int32_t fileHandle);
  // The share of the file that its opens hold against other processes' exclusive opens: given up
  // when the last open in use is put aside idle (false when this file cannot be left so: not on
  // disk, opened exclusively, temporary, on a network file system, or holding byte-range locks),
  // and taken again for the first one taken back: 0, a negative engine code when the share cannot
  // be had, or 1 when the file is not as it was when the share went (changed, replaced or gone
  // meanwhile, or changed too recently to tell), and the idle opens must go.
  virtual bool ReleaseShare() { return false; }
  virtual int32_t RetakeShare() { return 1; }

  bool GetExclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool GetMarkedReadOnly() const { return FMarkedReadOnly; }
  // Read-only because the OS would not give more (the attribute, or no write access), not
  // because the first opener asked for reading only.
  bool GetForcedReadOnly() const { return FForcedReadOnly; }
  bool GetTemporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  bool GetHidden() const { return FHidden; }
  void SetHidden(bool value) { FHidden = value; }
  // The next CreateNew must make a file that does not exist yet (disk files only).
  bool GetMustNotExist() const { return FMustNotExist; }
  void SetMustNotExist(bool value) { FMustNotExist = value; }

 protected:
  // The handle's entry, or nullptr; the caller holds the file section.
  THandleEntry* FindHandle(int32_t fileHandle);
  // The in-process lock list alone (physical files add the OS lock under it).
  bool LockInProcess(int64_t offset, int64_t lockLength);
  // Removes the entry starting at offset; its length, or -1 when none starts there.
  int64_t UnlockInProcess(int64_t offset);

  void NoteWrite() { FWriteCount.fetch_add(1, std::memory_order_acq_rel); }
  std::recursive_mutex FLockSection;
  std::recursive_mutex FFileSection;
  std::atomic<uint64_t> FWriteCount{0};
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FForcedReadOnly = false;
  bool FTemporary = false;
  bool FHidden = false;
  bool FMustNotExist = false;
  bool FEarlyWriteback = false;
  std::string FFileName;
  int64_t FFileSize = 0;
  // Keyed by start: record locks come and go in any order, so a sorted vector shifted on every
  // insert and erase made long transactions quadratic.
  std::map<int64_t, TLockEntry> FLocksList;
  uint16_t FUseCount = 0;
  uint16_t FIdleCount = 0;  // of FUseCount; kept by the file table under its section
  std::vector<THandleEntry> FHandlesList;
  int32_t FLastHandle = 0;
};

// A file of an in-memory database or a temporary table held in memory.
class TMemoryFile : public TBaseFile {
 public:
  static constexpr int32_t ChunkSize = 65536;
  // Sizes are 32-bit; the largest size a memory file can reach.
  static constexpr int64_t MaxFileSize = INT32_MAX - ChunkSize + 1;

  explicit TMemoryFile(std::string fileName);
  ~TMemoryFile() override;

  bool IsMemory() const override { return true; }
  int32_t CreateNew() override;
  int32_t ReadAt(int32_t fileHandle, int64_t position, void* buffer, int32_t numBytes) override;
  int32_t WriteAt(int32_t fileHandle, int64_t position, const void* buffer, int32_t numBytes) override;
  // A shrunk file's bytes past its end are zeroed: a later write beyond a gap reads the gap as zeros.
  int32_t SetSize(int32_t fileHandle, int64_t size) override;

  int32_t GetFileBufferSize() const { return FFileBufferSize; }
  size_t GetChunkCount() const { return FFileBuffers.size(); }

 protected:
  // Grows the chunks to cover NewSize bytes (rounded up to whole chunks); 0 or less frees them.
  void ResizeFileBuffer(int64_t newSize);

 private:
  std::vector<std::vector<uint8_t>> FFileBuffers;
  int32_t FFileBufferSize = 0;
};

// A file on disk. One OS descriptor serves every open of the object, and its opens share one
// position, as they would share the descriptor's; every transfer is positional (pread, pwrite), so
// ReadAt and WriteAt take no lock at all. Byte-range locks are decided first by the in-process
// list (two sessions of this process exclude each other) and then taken as OS locks on the
// descriptor (other processes).
class TPhysicalFile : public TBaseFile {
 public:
  explicit TPhysicalFile(std::string fileName);
  ~TPhysicalFile() override;

  bool IsMemory() const override { return false; }
  int64_t GetFileSize() override;
  int32_t CreateNew() override;
  int32_t Open() override;
  void Close(int32_t fileHandle) override;
  int32_t Rename(const std::string& newName) override;
  int32_t Delete() override;
  int32_t Read(int32_t fileHandle, void* buffer, int32_t numBytes) override;
  int32_t Write(int32_t fileHandle, const void* buffer, int32_t numBytes) override;
  int32_t ReadAt(int32_t fileHandle, int64_t position, void* buffer, int32_t numBytes) override;
  int32_t WriteAt(int32_t fileHandle, int64_t position, const void* buffer, int32_t numBytes) override;
  void Prefetch(int64_t position, int32_t numBytes) override;
  bool GetReadsCopyMemory() const override { return FMapped.load(std::memory_order_relaxed); }
  int32_t SetSize(int32_t fileHandle, int64_t size) override;
  bool Flush(int32_t fileHandle) override;
  int64_t Seek(int32_t fileHandle, int64_t position, uint16_t from) override;
  bool Lock(int64_t offset, int64_t lockLength) override;
  bool Unlock(int64_t offset, int64_t lockLength) override;
  int64_t CopyRangeTo(int32_t fileHandle, int64_t fromPosition, TBaseFile& to, int32_t toHandle, int64_t toPosition,
                      int64_t count) override;
  int GetBytesDescriptor() const override { return FPhysicalHandle; }
  bool ReleaseShare() override;
  int32_t RetakeShare() override;

 protected:
  int GetDescriptor() const { return FPhysicalHandle; }
  // The shared position of Read, Write and Seek; under the file section.
  void SetSharedPosition(int64_t position) { FPosition = position; }

 private:
  void CloseOSHandle();
  // The descriptor of an open that finds the file closed, with the read-only flags set; -1 with
  // errno set when it cannot be opened.
  int OpenMarkingReadOnly(const std::string& diskName);
  // Transfers through the mapping of an exclusively opened file; false when the mapping cannot
  // serve them (the caller then uses the descriptor, which also reports what failed).
  bool ReadMapped(int fd, int64_t position, void* buffer, int32_t numBytes);
  bool WriteMapped(int fd, int64_t position, const void* buffer, int32_t numBytes);
  // Maps the file, or grows the mapping, so that bytes up to end are in it; under the map section.
  // False when they lie past the end of the file or the file cannot be mapped.
  bool MapThrough(int fd, int64_t end);
  // False while the open has made too few transfers to map the file; counts this one.
  bool UseMapping();
  // A write through the descriptor of an exclusively opened file may have grown it.
  void NoteWritten(int64_t end);
  // Drops the mapping and forgets the size; before this process shrinks the file and when the
  // descriptor closes.
  void DropMapping();

  // Reads copy out of a shared mapping of the file instead of a read call each, once the open has
  // made several dozen: a statement that opens a table reads its headers and a few dozen pages and
  // goes, and making the mapping, faulting its pages in and tearing it down cost such an open more
  // than its reads (several times more where page-table changes are dear, as in some virtual
  // machines). Another process may grow the file (a read past the size known here asks
  // the file again) or cut it short (the copy fails, the descriptor answers, and the size is asked
  // again). In-place writes go through the mapping only while the file is opened exclusively: no
  // other process has it open, so its size is what this process made it. Growth always goes
  // through the descriptor; the mapping reaches past the end, so that the file can grow for a
  // while before it is remapped, but bytes past the end are never touched. Files on network file
  // systems are never mapped.
  static constexpr uint32_t kTransfersBeforeMapping = 64;
  std::atomic<uint32_t> FTransfers{0};
  std::mutex FMapSection;
  const uint8_t* FMapping = nullptr;
  int64_t FMappedLength = 0;
  int64_t FKnownSize = -1;  // -1: not known yet
  bool FMapFailed = false;
  // Whether a mapping stands, for readers outside the map section (a hint: it may change at once).
  std::atomic<bool> FMapped{false};
  // The one OS descriptor; -1 when closed. It changes only while no handle is open, so a holder
  // of a handle reads it without the section.
  std::atomic<int> FPhysicalHandle{-1};
  int64_t FPosition = 0;  // the shared position of Read, Write and Seek; under the file section
  // What the file was when its share went, to tell at the next take whether anyone changed it.
  TDiskFileState FIdleState;
  bool FIdleStateKnown = false;
  uint64_t FIdleStateWrites = 0;  // this process's write count when the state was seen
  int8_t FShareMayGo = -1;  // -1 not asked yet for this descriptor; 0 a network file system
};

// A temporary disk file (one that lives only while it is open: nobody else opens it, and it goes
// at its last close) that holds its bytes in memory until they grow past a limit, and only then
// writes them to the file: a small result costs no writes, mapping and page cache of its own. The
// file itself is made at once and held exclusively, empty, so that its name is taken on disk for
// other processes as before. Once the bytes are on disk it is a disk file like any other; a file
// that must not exist yet has them there from the start, and a renamed one moves them first.
class TSpillFile : public TPhysicalFile {
 public:
  // The most bytes a file holds in memory (16 MiB unless set): process-wide, read at each write.
  static int64_t GetHeldBytesLimit();
  static void SetHeldBytesLimit(int64_t value);

  explicit TSpillFile(std::string fileName);
  ~TSpillFile() override;

  // Whether the bytes are in the disk file (else in memory).
  bool GetOnDisk() const { return FHeldHandle.load(std::memory_order_acquire) == 0; }

  int64_t GetFileSize() override;
  int32_t CreateNew() override;
  int32_t Open() override;
  void Close(int32_t fileHandle) override;
  int32_t Rename(const std::string& newName) override;
  int32_t Read(int32_t fileHandle, void* buffer, int32_t numBytes) override;
  int32_t Write(int32_t fileHandle, const void* buffer, int32_t numBytes) override;
  int32_t ReadAt(int32_t fileHandle, int64_t position, void* buffer, int32_t numBytes) override;
  int32_t WriteAt(int32_t fileHandle, int64_t position, const void* buffer, int32_t numBytes) override;
  void Prefetch(int64_t position, int32_t numBytes) override;
  bool GetReadsCopyMemory() const override;
  int32_t SetSize(int32_t fileHandle, int64_t size) override;
  bool Flush(int32_t fileHandle) override;
  int64_t Seek(int32_t fileHandle, int64_t position, uint16_t from) override;
  // While the bytes are held, the disk file is empty: it holds none of them.
  int GetBytesDescriptor() const override { return GetOnDisk() ? TPhysicalFile::GetBytesDescriptor() : -1; }

 private:
  // Writes the held bytes to the disk file; under the file section. False (the OS error set) when
  // they cannot be written: the bytes stay held and are still the file's.
  bool MoveToDisk();
  // Moves to disk first when bytes up to end would pass the limit; false when that fails.
  bool RoomFor(int64_t end);
  // Lets the held bytes go (moved to disk, or the last handle closed); under the file section.
  void DropHeld();

  std::unique_ptr<TMemoryFile> FHeld;  // the bytes while they are not on disk
  // FHeld's one handle while it holds the bytes, else 0; read without the section by the transfers'
  // quick test, changed only under it.
  std::atomic<int32_t> FHeldHandle{0};
};

}  // namespace trelsa
