// Shared file objects: handles, positions, the in-process lock list, memory chunks and the one OS
// descriptor of a disk file.
#include "engine/foundation/sharedfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/foundation/engine.h"
#include "engine/foundation/oslayer.h"
#include "platform/rtl/filemapping.h"

namespace trelsa {

// ---------------------------------------------------------------------------------------------
// TBaseFile

TBaseFile::TBaseFile(std::string fileName) : FFileName(std::move(fileName)) {
  FHandlesList.reserve(64);
}

TBaseFile::~TBaseFile() = default;

uint16_t TBaseFile::GetUseCount() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  return FUseCount;
}

uint16_t TBaseFile::GetActiveCount() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  return static_cast<uint16_t>(FUseCount - FIdleCount);
}

bool TBaseFile::HasHandle(int32_t fileHandle) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  return FindHandle(fileHandle) != nullptr;
}

THandleEntry* TBaseFile::FindHandle(int32_t fileHandle) {
  for (THandleEntry& entry : FHandlesList) {
    if (entry.Handle == fileHandle) return &entry;
  }
  return nullptr;
}

int64_t TBaseFile::GetFileSize() { return FFileSize; }

int32_t TBaseFile::CreateNew() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  const int32_t handle = TBaseFile::Open();
  NoteWrite();
  FFileSize = 0;
  return handle;
}

int32_t TBaseFile::Open() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FUseCount == UINT16_MAX || FLastHandle == INT32_MAX) return -11012;
  ++FUseCount;
  ++FLastHandle;
  FHandlesList.push_back(THandleEntry{FLastHandle, 0});
  return FLastHandle;
}

void TBaseFile::Close(int32_t fileHandle) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  auto it = std::find_if(FHandlesList.begin(), FHandlesList.end(),
                         [fileHandle](const THandleEntry& e) { return e.Handle == fileHandle; });
  if (it == FHandlesList.end()) return;
  FHandlesList.erase(it);
  if (FUseCount > 0) --FUseCount;
}

int32_t TBaseFile::Rename(const std::string& newName) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  FFileName = newName;
  return 0;
}

int32_t TBaseFile::Delete() { return 0; }

int32_t TBaseFile::Read(int32_t fileHandle, void* buffer, int32_t numBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  THandleEntry* entry = FindHandle(fileHandle);
  if (entry == nullptr) return 0;
  const int32_t count = ReadAt(fileHandle, entry->Position, buffer, numBytes);
  if (count > 0) entry->Position += count;
  return count;
}

int32_t TBaseFile::Write(int32_t fileHandle, const void* buffer, int32_t numBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  THandleEntry* entry = FindHandle(fileHandle);
  if (entry == nullptr) return 0;
  if (numBytes == 0) return SetSize(fileHandle, entry->Position);
  const int32_t count = WriteAt(fileHandle, entry->Position, buffer, numBytes);
  if (count > 0) entry->Position += count;
  return count;
}

// The base object holds no bytes: it keeps the size that reads and writes see.
int32_t TBaseFile::ReadAt(int32_t fileHandle, int64_t position, void* /*buffer*/, int32_t numBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FindHandle(fileHandle) == nullptr) return 0;
  if (position < 0 || numBytes < 0) return -1;  // as a disk file refuses them
  if (position > FFileSize) return 0;
  return static_cast<int32_t>(std::min<int64_t>(numBytes, FFileSize - position));
}

int32_t TBaseFile::WriteAt(int32_t fileHandle, int64_t position, const void* /*buffer*/, int32_t numBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FindHandle(fileHandle) == nullptr) return 0;
  if (position < 0 || numBytes < 0 || position > INT64_MAX - numBytes) return -1;
  NoteWrite();
  FFileSize = std::max(FFileSize, position + numBytes);
  return numBytes;
}

int32_t TBaseFile::SetSize(int32_t fileHandle, int64_t size) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FindHandle(fileHandle) == nullptr) return 0;
  if (size < 0) return -1;
  NoteWrite();
  FFileSize = size;
  return 0;
}

bool TBaseFile::Flush(int32_t /*fileHandle*/) { return true; }

int64_t TBaseFile::CopyRangeTo(int32_t /*fileHandle*/, int64_t /*fromPosition*/, TBaseFile& /*to*/,
                               int32_t /*toHandle*/, int64_t /*toPosition*/, int64_t /*count*/) {
  return -2;
}

int64_t TBaseFile::Seek(int32_t fileHandle, int64_t position, uint16_t from) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  THandleEntry* entry = FindHandle(fileHandle);
  if (entry == nullptr) return 0;
  switch (from) {
    case soFromBeginning: entry->Position = position; break;
    case soFromCurrent: entry->Position += position; break;
    case soFromEnd: entry->Position = FFileSize + position; break;
    default: break;
  }
  return entry->Position;
}

bool TBaseFile::LockInProcess(int64_t offset, int64_t lockLength) {
  if (lockLength <= 0 || offset < 0 || offset > INT64_MAX - lockLength + 1) return false;
  const int64_t end = offset + lockLength - 1;
  std::lock_guard<std::recursive_mutex> guard(FLockSection);
  // First entry whose start is not below the offset.
  auto it = FLocksList.lower_bound(offset);
  if (it != FLocksList.end() && it->first == offset) return false;
  if (it != FLocksList.begin() && std::prev(it)->second.End >= offset) return false;
  if (it != FLocksList.end() && it->first <= end) return false;
  FLocksList.emplace_hint(it, offset, TLockEntry{offset, end, lockLength});
  return true;
}

int64_t TBaseFile::UnlockInProcess(int64_t offset) {
  std::lock_guard<std::recursive_mutex> guard(FLockSection);
  auto it = FLocksList.find(offset);
  if (it == FLocksList.end()) return -1;
  const int64_t length = it->second.Length;
  FLocksList.erase(it);
  return length;
}

bool TBaseFile::Lock(int64_t offset, int64_t lockLength) { return LockInProcess(offset, lockLength); }

bool TBaseFile::Unlock(int64_t offset, int64_t /*lockLength*/) { return UnlockInProcess(offset) >= 0; }

// ---------------------------------------------------------------------------------------------
// TMemoryFile

TMemoryFile::TMemoryFile(std::string fileName) : TBaseFile(std::move(fileName)) {}

TMemoryFile::~TMemoryFile() = default;

void TMemoryFile::ResizeFileBuffer(int64_t newSize) {
  if (newSize <= 0) {
    FFileBuffers.clear();
    FFileBufferSize = 0;
    return;
  }
  const int64_t rounded = (newSize + ChunkSize - 1) / ChunkSize * ChunkSize;
  while (FFileBufferSize < rounded) {
    FFileBuffers.emplace_back(ChunkSize, uint8_t{0});
    FFileBufferSize += ChunkSize;
  }
}

int32_t TMemoryFile::CreateNew() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  ResizeFileBuffer(0);
  return TBaseFile::CreateNew();
}

int32_t TMemoryFile::ReadAt(int32_t fileHandle, int64_t position, void* buffer, int32_t numBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  const int32_t count = TBaseFile::ReadAt(fileHandle, position, buffer, numBytes);
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const size_t chunk = static_cast<size_t>(position / ChunkSize);
    const int32_t offset = static_cast<int32_t>(position % ChunkSize);
    const int32_t part = std::min(count - done, ChunkSize - offset);
    std::memcpy(out + done, FFileBuffers[chunk].data() + offset, static_cast<size_t>(part));
    done += part;
    position += part;
  }
  return count;
}

int32_t TMemoryFile::WriteAt(int32_t fileHandle, int64_t position, const void* buffer, int32_t numBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FindHandle(fileHandle) == nullptr) return 0;
  // A size past 32 bits or before the start cannot be held: the write fails.
  if (position < 0 || numBytes < 0 || position > MaxFileSize - numBytes) return -1;
  if (numBytes == 0) return 0;
  ResizeFileBuffer(position + numBytes);
  const auto* in = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  int64_t at = position;
  while (done < numBytes) {
    const size_t chunk = static_cast<size_t>(at / ChunkSize);
    const int32_t offset = static_cast<int32_t>(at % ChunkSize);
    const int32_t part = std::min(numBytes - done, ChunkSize - offset);
    std::memcpy(FFileBuffers[chunk].data() + offset, in + done, static_cast<size_t>(part));
    done += part;
    at += part;
  }
  return TBaseFile::WriteAt(fileHandle, position, buffer, numBytes);
}

int32_t TMemoryFile::SetSize(int32_t fileHandle, int64_t size) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FindHandle(fileHandle) == nullptr) return 0;
  if (size < 0 || size > MaxFileSize) return -1;
  // Chunks are kept when the file shrinks; what lay past the new end must read as zeros if the
  // file grows over it again, as a disk file's gap does.
  for (int64_t at = size, end = std::min<int64_t>(FFileSize, FFileBufferSize); at < end;) {
    const size_t chunk = static_cast<size_t>(at / ChunkSize);
    const int32_t offset = static_cast<int32_t>(at % ChunkSize);
    const int64_t part = std::min<int64_t>(end - at, ChunkSize - offset);
    std::memset(FFileBuffers[chunk].data() + offset, 0, static_cast<size_t>(part));
    at += part;
  }
  ResizeFileBuffer(size);
  return TBaseFile::SetSize(fileHandle, size);
}

// ---------------------------------------------------------------------------------------------
// TPhysicalFile

namespace {

// Where a seek lands, as lseek puts it: -1 (errno EINVAL) for an unknown origin and for a position
// before the start or past 63 bits, which leave the position alone. size() is asked only for a
// seek from the end (-1: it failed).
template <typename TSize>
int64_t SeekTarget(int64_t position, uint16_t from, int64_t current, TSize size) {
  int64_t origin = 0;
  switch (from) {
    case soFromBeginning: origin = 0; break;
    case soFromCurrent: origin = current; break;
    case soFromEnd:
      origin = size();
      if (origin < 0) return -1;
      break;
    default:
      errno = EINVAL;
      return -1;
  }
  if ((position > 0 && origin > INT64_MAX - position) || origin + position < 0) {
    errno = EINVAL;
    return -1;
  }
  return origin + position;
}

}  // namespace

TPhysicalFile::TPhysicalFile(std::string fileName) : TBaseFile(std::move(fileName)) {}

TPhysicalFile::~TPhysicalFile() { CloseOSHandle(); }

void TPhysicalFile::CloseOSHandle() {
  DropMapping();
  FTransfers = 0;
  FShareMayGo = -1;
  FIdleStateKnown = false;
  if (FPhysicalHandle >= 0) {
    CloseDiskFile(FPhysicalHandle);
    FPhysicalHandle = -1;
  }
  FPosition = 0;
  std::lock_guard<std::recursive_mutex> guard(FLockSection);
  FLocksList.clear();  // closing the descriptor dropped its OS locks
}

int64_t TPhysicalFile::GetFileSize() {
  const int fd = FPhysicalHandle;
  if (fd < 0) return 0;
  return GetDiskFileSize(fd);
}

int32_t TPhysicalFile::CreateNew() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FPhysicalHandle >= 0) return -11013;  // in use: the file table never gets here
  const int fd = FMustNotExist ? CreateNewDiskFile(FFileName, FTemporary, FHidden)
                                 : CreateDiskFile(FFileName, FTemporary, FHidden);
  FMustNotExist = false;
  if (fd < 0) return -TDataEngine::OSError();
  FPhysicalHandle = fd;
  FPosition = 0;
  FReadOnly = false;
  FMarkedReadOnly = false;
  FForcedReadOnly = false;
  return TBaseFile::CreateNew();
}

int32_t TPhysicalFile::Open() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FUseCount == 0) {
    FMarkedReadOnly = false;
    FForcedReadOnly = false;
    // A name missing as given is looked up ignoring case ("MWPAT.ADT" finds "mwpat.adt"); the
    // disk calls below do that lookup themselves, and only when the name fails as given.
    const std::string& diskName = FFileName;
    const int fd = OpenMarkingReadOnly(diskName);
    if (fd < 0) return -TDataEngine::OSError();
    FPhysicalHandle = fd;
    FPosition = 0;
  }
  const int32_t handle = TBaseFile::Open();
  if (handle < 0 && FUseCount == 0) CloseOSHandle();
  return handle;
}

int TPhysicalFile::OpenMarkingReadOnly(const std::string& diskName) {
  // The open itself says whether the file exists and may be written: a look at its attributes
  // first cost a stat and an access call on every open. The attributes of the open descriptor
  // then say whether it is marked read-only (an owner may still write such a file as root).
  if (!FReadOnly) {
    int fd = OpenDiskFile(diskName, false, FExclusive, FTemporary, FHidden);
    if (fd >= 0) {
      const int marked = GetDiskFileMarkedReadOnly(fd);
      if (marked == 0) return fd;
      CloseDiskFile(fd);
      if (marked < 0) return -1;
      FReadOnly = FMarkedReadOnly = FForcedReadOnly = true;
      return OpenDiskFile(diskName, true, FExclusive, FTemporary, FHidden);
    }
    // Missing, a directory, or held exclusively elsewhere: a read-only open fails the same way.
    if (errno != EACCES && errno != EROFS && errno != EPERM && errno != ETXTBSY) {
      if (errno == EISDIR) errno = ENOENT;
      return -1;
    }
  }
  // Opened for reading: by request, or because the file cannot be opened for writing. Whether it
  // is marked read-only (no owner write bit, or one this process may not write) is asked as before.
  const int marked = GetDiskFileReadOnly(diskName);
  if (marked < 0) return -1;
  const bool refused = !FReadOnly;
  if (marked == 1) FReadOnly = FMarkedReadOnly = FForcedReadOnly = true;
  const int fd = OpenDiskFile(diskName, true, FExclusive, FTemporary, FHidden);
  if (fd < 0) return -1;
  if (refused) FReadOnly = FForcedReadOnly = true;
  return fd;
}

void TPhysicalFile::Close(int32_t fileHandle) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  TBaseFile::Close(fileHandle);
  if (FUseCount == 0) CloseOSHandle();
}

bool TPhysicalFile::ReleaseShare() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  const int fd = FPhysicalHandle;
  if (fd < 0 || FExclusive || FTemporary) return false;
  {
    // Byte-range locks still standing belong to someone who is not done with the file.
    std::lock_guard<std::recursive_mutex> locks(FLockSection);
    if (!FLocksList.empty()) return false;
  }
  // On a network file system the change times come from another clock: nothing to judge by.
  if (FShareMayGo < 0) FShareMayGo = rtl::MappingSeesAllWrites(fd) ? 1 : 0;
  if (FShareMayGo == 0) return false;
  // The state seen when the share was last taken again still stands when nothing of this process
  // wrote the file since; a change by anyone else since makes the next take find a difference
  // and open afresh, which costs nothing but that open.
  if (!FIdleStateKnown || !FIdleState.Trusted || GetWriteCount() != FIdleStateWrites) {
    if (!GetDiskFileState(fd, FIdleState)) return false;
    FIdleStateWrites = GetWriteCount();
    FIdleStateKnown = true;
  }
  return ReleaseDiskFileShare(fd);
}

int32_t TPhysicalFile::RetakeShare() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  const int fd = FPhysicalHandle;
  if (fd < 0) return 1;
  if (!RetakeDiskFileShare(fd)) return -TDataEngine::OSError();
  // Taken again first, then looked at: whoever changed the file while the share was away is done.
  TDiskFileState now;
  if (FIdleStateKnown && FIdleState.Trusted && GetDiskFileStateByName(FFileName, now) && now.SameAs(FIdleState)) {
    FIdleStateWrites = GetWriteCount();
    return 0;
  }
  FIdleStateKnown = false;
  ReleaseDiskFileShare(fd);
  return 1;
}

int32_t TPhysicalFile::Rename(const std::string& newName) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (!RenameDiskFile(ResolveDiskFileName(FFileName), newName)) return -TDataEngine::OSError();
  return TBaseFile::Rename(newName);
}

int32_t TPhysicalFile::Delete() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (!DeleteDiskFile(ResolveDiskFileName(FFileName))) return -TDataEngine::OSError();
  return 0;
}

int32_t TPhysicalFile::Read(int32_t /*fileHandle*/, void* buffer, int32_t numBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  const int fd = FPhysicalHandle;
  if (fd < 0 || numBytes < 0) return -1;
  const int32_t count = ReadDiskFileAt(fd, FPosition, buffer, numBytes);
  if (count > 0) FPosition += count;
  return count;
}

int32_t TPhysicalFile::Write(int32_t /*fileHandle*/, const void* buffer, int32_t numBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  const int fd = FPhysicalHandle;
  if (fd < 0 || numBytes < 0) return -1;
  struct TNote {
    TPhysicalFile* F;
    ~TNote() { F->NoteWrite(); }
  } note{this};
  if (numBytes == 0) {
    DropMapping();
    return SetDiskFileSize(fd, FPosition) ? 0 : -1;
  }
  const int32_t count = WriteDiskFileAt(fd, FPosition, buffer, numBytes);
  if (count > 0) {
    NoteWritten(FPosition + count);
    FPosition += count;
  }
  return count;
}

int32_t TPhysicalFile::ReadAt(int32_t /*fileHandle*/, int64_t position, void* buffer, int32_t numBytes) {
  const int fd = FPhysicalHandle;
  if (fd < 0 || numBytes < 0) return -1;
  if (numBytes > 0 && ReadMapped(fd, position, buffer, numBytes)) return numBytes;
  return ReadDiskFileAt(fd, position, buffer, numBytes);
}

int32_t TPhysicalFile::WriteAt(int32_t /*fileHandle*/, int64_t position, const void* buffer, int32_t numBytes) {
  const int fd = FPhysicalHandle;
  if (fd < 0 || numBytes < 0) return -1;
  // Counted once the bytes are in: a reader that saw the count unchanged across its read saw
  // no write of this process finish meanwhile.
  struct TNote {
    TPhysicalFile* F;
    ~TNote() { F->NoteWrite(); }
  } note{this};
  if (numBytes > 0 && WriteMapped(fd, position, buffer, numBytes)) return numBytes;
  const int32_t count = WriteDiskFileAt(fd, position, buffer, numBytes);
  if (count > 0) NoteWritten(position + count);
  return count;
}

void TPhysicalFile::Prefetch(int64_t position, int32_t numBytes) {
  // Only bytes the mapping already reaches, inside the file: the hint never maps, grows or asks
  // the file's size (a prefetch of a page that is not present costs nothing but the hint).
  if (numBytes <= 0 || position < 0 || FTransfers.load(std::memory_order_relaxed) < kTransfersBeforeMapping) return;
  std::lock_guard<std::mutex> guard(FMapSection);
  if (FMapping == nullptr || position > INT64_MAX - numBytes) return;
  const int64_t end = position + numBytes;
  if (end > FMappedLength || end > FKnownSize) return;
  constexpr int64_t kLine = 64;
  for (int64_t at = position & ~(kLine - 1); at < end; at += kLine) PrefetchAddress(FMapping + at);
}

bool TPhysicalFile::UseMapping() {
  if (FTransfers.load(std::memory_order_relaxed) >= kTransfersBeforeMapping) return true;
  FTransfers.fetch_add(1, std::memory_order_relaxed);
  return false;
}

bool TPhysicalFile::ReadMapped(int fd, int64_t position, void* buffer, int32_t numBytes) {
  if (!UseMapping()) return false;
  std::lock_guard<std::mutex> guard(FMapSection);
  if (position < 0 || position > INT64_MAX - numBytes || !MapThrough(fd, position + numBytes)) return false;
  if (rtl::CopyFromMapping(buffer, FMapping + position, static_cast<size_t>(numBytes))) return true;
  FKnownSize = -1;  // cut short by another process: asked again next time
  return false;
}

bool TPhysicalFile::WriteMapped(int fd, int64_t position, const void* buffer, int32_t numBytes) {
  if (!FExclusive || FReadOnly || !UseMapping()) return false;
  std::lock_guard<std::mutex> guard(FMapSection);
  if (position < 0 || position > INT64_MAX - numBytes || !MapThrough(fd, position + numBytes)) return false;
  return rtl::CopyToMapping(FMapping + position, buffer, static_cast<size_t>(numBytes));
}

bool TPhysicalFile::MapThrough(int fd, int64_t end) {
  if (FMapFailed) return false;
  if (FKnownSize < 0 || (end > FKnownSize && !FExclusive)) {
    FKnownSize = GetDiskFileSize(fd);
    if (FKnownSize < 0) {
      FKnownSize = -1;
      return false;
    }
  }
  if (end > FKnownSize) return false;
  if (end <= FMappedLength) return true;
  // Room for the file to double before the next remap.
  const int64_t length = std::max<int64_t>(FKnownSize, 1 << 19) * 2;
  const uint8_t* mapping = nullptr;
  if (FMapping != nullptr)
    mapping = rtl::RemapFile(FMapping, FMappedLength, length);
  else if (rtl::MappingSeesAllWrites(fd))
    mapping = rtl::MapFile(fd, length, FExclusive && !FReadOnly);
  if (mapping == nullptr) {
    // Not mapped (a network file system, or none could be made): transfer as before from now on.
    rtl::UnmapFile(FMapping, FMappedLength);
    FMapping = nullptr;
    FMappedLength = 0;
    FMapFailed = true;
    FMapped.store(false, std::memory_order_relaxed);
    return false;
  }
  FMapping = mapping;
  FMappedLength = length;
  FMapped.store(true, std::memory_order_relaxed);
  return true;
}

void TPhysicalFile::NoteWritten(int64_t end) {
  if (FTransfers.load(std::memory_order_relaxed) < kTransfersBeforeMapping) return;
  std::lock_guard<std::mutex> guard(FMapSection);
  if (FKnownSize >= 0 && end > FKnownSize) FKnownSize = end;
}

void TPhysicalFile::DropMapping() {
  std::lock_guard<std::mutex> guard(FMapSection);
  rtl::UnmapFile(FMapping, FMappedLength);
  FMapping = nullptr;
  FMappedLength = 0;
  FKnownSize = -1;
  FMapFailed = false;
  FMapped.store(false, std::memory_order_relaxed);
}

int32_t TPhysicalFile::SetSize(int32_t /*fileHandle*/, int64_t size) {
  const int fd = FPhysicalHandle;
  if (fd < 0) return -1;
  struct TNote {
    TPhysicalFile* F;
    ~TNote() { F->NoteWrite(); }
  } note{this};
  DropMapping();
  return SetDiskFileSize(fd, size) ? 0 : -1;
}

bool TPhysicalFile::Flush(int32_t /*fileHandle*/) {
  const int fd = FPhysicalHandle;
  return fd >= 0 && FlushDiskFile(fd);
}

int64_t TPhysicalFile::CopyRangeTo(int32_t /*fileHandle*/, int64_t fromPosition, TBaseFile& to, int32_t /*toHandle*/,
                                   int64_t toPosition, int64_t count) {
  auto* target = dynamic_cast<TPhysicalFile*>(&to);
  const int in = GetBytesDescriptor();
  const int out = target == nullptr ? -1 : target->GetBytesDescriptor();
  if (in < 0 || out < 0) return -2;
  if (count <= 0) return 0;
  struct TNote {
    TPhysicalFile* F;
    ~TNote() { F->NoteWrite(); }
  } note{target};
  // A mapping of either file shares the page cache the system copies through: it sees the bytes.
  const int64_t copied = CopyDiskFileRange(in, fromPosition, out, toPosition, count);
  if (copied > 0) {
    target->NoteWritten(toPosition + copied);
    if (target->FEarlyWriteback) StartDiskFileWriteback(out, toPosition, copied);
  }
  return copied;
}

int64_t TPhysicalFile::Seek(int32_t /*fileHandle*/, int64_t position, uint16_t from) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  const int fd = FPhysicalHandle;
  if (fd < 0) return 0;
  const int64_t target = SeekTarget(position, from, FPosition, [fd] { return GetDiskFileSize(fd); });
  if (target < 0) return -1;
  FPosition = target;
  return FPosition;
}

bool TPhysicalFile::Lock(int64_t offset, int64_t lockLength) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FPhysicalHandle < 0) return false;
  if (!LockInProcess(offset, lockLength)) return false;
  if (!LockDiskFile(FPhysicalHandle, offset, lockLength)) {
    UnlockInProcess(offset);
    return false;
  }
  return true;
}

bool TPhysicalFile::Unlock(int64_t offset, int64_t /*lockLength*/) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FPhysicalHandle < 0) return false;
  const int64_t length = UnlockInProcess(offset);
  if (length < 0) return false;
  return UnlockDiskFile(FPhysicalHandle, offset, length);
}

// ---------------------------------------------------------------------------------------------
// TSpillFile

namespace {
std::atomic<int64_t> GHeldBytesLimit{int64_t{16} << 20};
}  // namespace

int64_t TSpillFile::GetHeldBytesLimit() { return GHeldBytesLimit.load(std::memory_order_relaxed); }

void TSpillFile::SetHeldBytesLimit(int64_t value) {
  GHeldBytesLimit.store(std::max<int64_t>(value, 0), std::memory_order_relaxed);
}

TSpillFile::TSpillFile(std::string fileName) : TPhysicalFile(std::move(fileName)) {}

TSpillFile::~TSpillFile() = default;

bool TSpillFile::MoveToDisk() {
  if (FHeldHandle == 0) return true;
  const int fd = GetDescriptor();
  const int64_t size = FHeld->GetFileSize();
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(size, TMemoryFile::ChunkSize)));
  for (int64_t at = 0; at < size;) {
    const auto part = static_cast<int32_t>(std::min<int64_t>(size - at, TMemoryFile::ChunkSize));
    errno = 0;
    if (FHeld->ReadAt(FHeldHandle, at, chunk.data(), part) != part ||
        WriteDiskFileAt(fd, at, chunk.data(), part) != part) {
      // A short write without an error of its own is a full disk. The held bytes stay the file's.
      if (errno == 0) errno = ENOSPC;
      return false;
    }
    at += part;
  }
  SetSharedPosition(FHeld->Seek(FHeldHandle, 0, soFromCurrent));
  DropHeld();
  return true;
}

void TSpillFile::DropHeld() {
  FHeld->Close(FHeldHandle);
  FHeldHandle.store(0, std::memory_order_release);
  FHeld.reset();
}

bool TSpillFile::RoomFor(int64_t end) { return FHeldHandle == 0 || end <= GetHeldBytesLimit() || MoveToDisk(); }

int64_t TSpillFile::GetFileSize() {
  if (GetOnDisk()) return TPhysicalFile::GetFileSize();
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  return FHeldHandle > 0 ? FHeld->GetFileSize() : TPhysicalFile::GetFileSize();
}

int32_t TSpillFile::CreateNew() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FHeldHandle > 0) return -11013;  // in use: the file table never gets here
  // The disk file is made at once, empty and held exclusively: its name is taken on disk for
  // other processes (and their temporary names) as it always was. Only the bytes wait.
  const bool hold = !FMustNotExist;
  const int32_t handle = TPhysicalFile::CreateNew();
  if (handle < 0 || !hold) return handle;
  FHeld = std::make_unique<TMemoryFile>(GetFileName());
  const int32_t held = FHeld->CreateNew();
  if (held < 0) {
    FHeld.reset();
    TPhysicalFile::Close(handle);
    return held;
  }
  FHeldHandle.store(held, std::memory_order_release);
  return handle;
}

int32_t TSpillFile::Open() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FHeldHandle > 0) return TBaseFile::Open();
  // Not made here: the disk file of the name is opened, its bytes on disk.
  return TPhysicalFile::Open();
}

void TSpillFile::Close(int32_t fileHandle) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  // A file that outlives its last close keeps its bytes: they go to disk first.
  if (FHeldHandle > 0 && !FTemporary && FUseCount == 1 && FindHandle(fileHandle) != nullptr) MoveToDisk();
  TPhysicalFile::Close(fileHandle);
  if (FHeldHandle > 0 && FUseCount == 0) DropHeld();
}

int32_t TSpillFile::Rename(const std::string& newName) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (!MoveToDisk()) return -TDataEngine::OSError();
  return TPhysicalFile::Rename(newName);
}

int32_t TSpillFile::Read(int32_t fileHandle, void* buffer, int32_t numBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FHeldHandle == 0) return TPhysicalFile::Read(fileHandle, buffer, numBytes);
  return numBytes < 0 ? -1 : FHeld->Read(FHeldHandle, buffer, numBytes);
}

int32_t TSpillFile::Write(int32_t fileHandle, const void* buffer, int32_t numBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (numBytes < 0) return -1;
  if (FHeldHandle > 0) {
    const int64_t at = FHeld->Seek(FHeldHandle, 0, soFromCurrent);
    if (!RoomFor(at > INT64_MAX - numBytes ? INT64_MAX : at + numBytes)) return -1;
  }
  if (FHeldHandle == 0) return TPhysicalFile::Write(fileHandle, buffer, numBytes);
  NoteWrite();
  return FHeld->Write(FHeldHandle, buffer, numBytes);
}

int32_t TSpillFile::ReadAt(int32_t fileHandle, int64_t position, void* buffer, int32_t numBytes) {
  if (GetOnDisk()) return TPhysicalFile::ReadAt(fileHandle, position, buffer, numBytes);
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FHeldHandle == 0) return TPhysicalFile::ReadAt(fileHandle, position, buffer, numBytes);
  return FHeld->ReadAt(FHeldHandle, position, buffer, numBytes);
}

int32_t TSpillFile::WriteAt(int32_t fileHandle, int64_t position, const void* buffer, int32_t numBytes) {
  if (GetOnDisk()) return TPhysicalFile::WriteAt(fileHandle, position, buffer, numBytes);
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (position < 0 || numBytes < 0 || position > INT64_MAX - numBytes) return -1;
  if (!RoomFor(position + numBytes)) return -1;
  if (FHeldHandle == 0) return TPhysicalFile::WriteAt(fileHandle, position, buffer, numBytes);
  NoteWrite();
  return FHeld->WriteAt(FHeldHandle, position, buffer, numBytes);
}

void TSpillFile::Prefetch(int64_t position, int32_t numBytes) {
  if (GetOnDisk()) TPhysicalFile::Prefetch(position, numBytes);
}

bool TSpillFile::GetReadsCopyMemory() const { return !GetOnDisk() || TPhysicalFile::GetReadsCopyMemory(); }

int32_t TSpillFile::SetSize(int32_t fileHandle, int64_t size) {
  if (GetOnDisk()) return TPhysicalFile::SetSize(fileHandle, size);
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (size < 0 || !RoomFor(size)) return -1;
  if (FHeldHandle == 0) return TPhysicalFile::SetSize(fileHandle, size);
  NoteWrite();
  return FHeld->SetSize(FHeldHandle, size);
}

bool TSpillFile::Flush(int32_t fileHandle) {
  if (GetOnDisk()) return TPhysicalFile::Flush(fileHandle);
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  return FHeldHandle > 0 || TPhysicalFile::Flush(fileHandle);
}

int64_t TSpillFile::Seek(int32_t fileHandle, int64_t position, uint16_t from) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FHeldHandle == 0) return TPhysicalFile::Seek(fileHandle, position, from);
  // As a disk file's: one position for every open, and none before the start.
  const int64_t target = SeekTarget(position, from, FHeld->Seek(FHeldHandle, 0, soFromCurrent),
                                    [this] { return FHeld->GetFileSize(); });
  return target < 0 ? -1 : FHeld->Seek(FHeldHandle, target, soFromBeginning);
}


}  // namespace trelsa
