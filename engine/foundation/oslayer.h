// The engine's thin layer over the operating system (POSIX/Linux): spin lock cells, critical
// sections, events, identity and time, and the disk-file primitives under the shared file objects.
// Nothing here raises; failures come back as -1, false or a negative handle with errno set.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/rtl/sysutils.h"

namespace rtl {
class TStringList;
}

namespace trelsa {

// Engine codes of operating-system errors. They mirror the engine error table, which owns their
// names and messages; they live here until the layers above take them from there.
constexpr int TRELSA_OSENOENT = 11010;
constexpr int TRELSA_OSEMFILE = 11012;
constexpr int TRELSA_OSEACCES = 11013;
constexpr int TRELSA_OSEBADF = 11014;
constexpr int TRELSA_OSENOMEM = 11016;
constexpr int TRELSA_OSENODEV = 11023;
constexpr int TRELSA_OSENOTSAM = 11025;
constexpr int TRELSA_OSUNKNOWN = 11047;

// ---- Spin lock on one 32-bit cell: 0 free, n > 0 readers, -1 one writer ----

using TSpinCell = std::atomic<int32_t>;

// Takes a read share within the given number of tries, sleeping sleepMs between tries while a
// writer holds the cell (never with a single try). False when not taken: do not release then.
bool SpinBeginRead(TSpinCell& cell, uint32_t tries, uint32_t sleepMs);
// Releases a read share; false (cell unchanged) when the cell holds no reader.
bool SpinEndRead(TSpinCell& cell);
// Takes the cell for writing (0 to -1) within the given number of tries.
bool SpinBeginWrite(TSpinCell& cell, uint32_t tries, uint32_t sleepMs);
// Releases the writer (-1 to 0); false (cell unchanged) when no writer holds it.
bool SpinEndWrite(TSpinCell& cell);
// Stores newValue when the cell holds expected; returns the value found.
int32_t CompareAndSwap(TSpinCell& cell, int32_t newValue, int32_t expected);

// ---- Critical sections: re-entrant, usable with std::lock_guard ----

class TCriticalSection {
 public:
  void lock() { FMutex.lock(); }
  void unlock() { FMutex.unlock(); }
  bool try_lock() { return FMutex.try_lock(); }

 private:
  std::recursive_mutex FMutex;
};

using PCriticalSection = std::unique_ptr<TCriticalSection>;

// The section is usable from allocation to free; Init and Done keep the pairing of the callers.
void AllocCriticalSection(PCriticalSection& section);
void InitCriticalSection(TCriticalSection* section);
void LockCriticalSection(TCriticalSection* section);
void UnlockCriticalSection(TCriticalSection* section);
void DoneCriticalSection(TCriticalSection* section);
void FreeCriticalSection(PCriticalSection& section);

// ---- Auto-reset events ----

constexpr uint32_t InfiniteWait = 0xFFFFFFFF;

// Results of WaitForSignal.
constexpr int wsAbandoned = 0;
constexpr int wsSignalled = 1;
constexpr int wsTimedOut = 2;
constexpr int wsFailed = 3;

// Created not signalled; a wait that sees the signal consumes it.
class TSignalEvent {
 public:
  void Signal();
  int Wait(uint32_t ms);

 private:
  std::mutex FMutex;
  std::condition_variable FCondition;
  bool FSignalled = false;
};

using PSignalEvent = std::unique_ptr<TSignalEvent>;

PSignalEvent CreateSignalEvent();
void SignalEvent(TSignalEvent* event);
// 1 signalled, 2 timed out, 3 no event. ms = InfiniteWait waits without limit.
int WaitForSignal(TSignalEvent* event, uint32_t ms);
void CloseSignalEvent(PSignalEvent& event);

// ---- Locale and language ids ----

uint32_t MakeLocaleID(uint16_t languageID, uint16_t sortID);
uint16_t MakeLanguageID(uint16_t primary, uint16_t sub);
uint16_t PrimaryLanguageID(uint16_t languageID);
uint16_t SubLanguageID(uint16_t languageID);
// Whether the locale collation knows the locale (no collation installed: no locale is).
bool IsValidLocaleID(uint32_t localeID);

// ---- Paths and directories ----

std::string PathDelimiter();       // "/"
std::string AltPathDelimiter();    // "\"
std::string DriveDelimiter();      // ":"
std::string ExtensionDelimiter();  // "."
std::string GetCurrentDirectoryPath();
// $TMPDIR, else /tmp; always ends in "/".
std::string GetTempDirectoryPath();
// The host name cut to 15 characters.
std::string GetLocalComputerName();

// ---- Identity, time, helpers ----

uint32_t GetProcessID();
uint32_t GetThreadID();
// Milliseconds of a monotonic clock in 32 bits; wraps after 49.7 days.
uint32_t GetTicks();
uint32_t TicksBetween(uint32_t first, uint32_t second);
// The current UTC date and time, to the millisecond.
rtl::TDateTime UTCNow();
// A new random GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string NewGUIDText();
// Kernel major.minor as a currency value (6.1 for release "6.1.0-18-amd64").
rtl::Currency GetOSVersion();
// Platform id of the NT family (2) on every Linux kernel; never 1, the Windows 9x family, whose
// workarounds the engine must not take.
int GetOSPlatform();

// Resizes a malloc block held in buffer with its size in size. newSize > 0: a null buffer is
// allocated zero-filled; a smaller one grows with its new tail zeroed; a larger one shrinks only
// when shrink is set. newSize <= 0 frees the buffer (null) and sets size to 0. Raises
// std::bad_alloc when memory runs out.
void ResizeBuffer(int64_t newSize, void*& buffer, int64_t& size, bool shrink);
int64_t RoundUpToMultiple(int64_t n, int64_t k);

// ---- Disk files ----
// Handles are file descriptors (negative = failure); every descriptor is close-on-exec.

using TDiskFileHandle = int;

// Opens an existing file with a whole-file flock: exclusive, or shared so that other shared opens
// may join. A conflict fails with EWOULDBLOCK (engine code 11013). temporary and hidden have no
// meaning on Linux.
TDiskFileHandle OpenDiskFile(const std::string& name, bool readOnly, bool exclusive, bool temporary, bool hidden);
// Creates or reuses the file exclusively; it is emptied only after the exclusive flock is held,
// so a file another descriptor holds is never truncated.
TDiskFileHandle CreateDiskFile(const std::string& name, bool temporary, bool hidden);
// Creates a file that must not exist yet (EEXIST otherwise), exclusively.
TDiskFileHandle CreateNewDiskFile(const std::string& name, bool temporary, bool hidden);
bool CloseDiskFile(TDiskFileHandle handle);
bool DeleteDiskFile(const std::string& name);
// Never replaces an existing file (nor one whose name differs only in case).
bool RenameDiskFile(const std::string& oldName, const std::string& newName);
// 1 read-only, 0 writable, -1 unreadable attributes (errno ENOENT).
int GetDiskFileReadOnly(const std::string& name);
// The same for an open descriptor, from its attributes alone (no owner write bit): 1, 0, or -1
// when they cannot be read.
int GetDiskFileMarkedReadOnly(TDiskFileHandle handle);
// Modification time as a 32-bit DOS date (high word) and time (low word) in local time; -1 when
// missing, a directory or outside the DOS years 1980-2107.
int32_t GetDiskFileAge(const std::string& name);
bool DiskFileExists(const std::string& name);
// origin 0 start, 1 current, 2 end; the new position, -1 on failure.
int64_t SeekDiskFile(TDiskFileHandle handle, int64_t distance, int origin);
// Bytes transferred (short only at the end of the file), -1 on failure.
int32_t ReadDiskFile(TDiskFileHandle handle, void* buffer, int32_t count);
int32_t WriteDiskFile(TDiskFileHandle handle, const void* buffer, int32_t count);
// The same at an absolute position, leaving the descriptor's position alone: several threads may
// transfer on one descriptor at once without a lock. A negative position fails (EINVAL).
int32_t ReadDiskFileAt(TDiskFileHandle handle, int64_t position, void* buffer, int32_t count);
int32_t WriteDiskFileAt(TDiskFileHandle handle, int64_t position, const void* buffer, int32_t count);
// Ends the file at the current position.
bool TruncateDiskFile(TDiskFileHandle handle);
// Ends (or extends with zeros) the file at size bytes; the position is left alone.
bool SetDiskFileSize(TDiskFileHandle handle, int64_t size);
// The file's size in bytes, -1 on failure.
int64_t GetDiskFileSize(TDiskFileHandle handle);
bool FlushDiskFile(TDiskFileHandle handle);
// Copies count bytes from one file into another at the given positions, leaving both descriptors'
// positions alone: inside the kernel where it can (no copy through this process), else through a
// buffer. The bytes copied (short only at the end of the source), -1 on failure.
int64_t CopyDiskFileRange(TDiskFileHandle from, int64_t fromPosition, TDiskFileHandle to, int64_t toPosition,
                          int64_t count);
// Starts writing the range's dirty pages to the disk without waiting for them: a later flush of
// the file finds less to wait for. Only a hint; nothing fails.
void StartDiskFileWriteback(TDiskFileHandle handle, int64_t position, int64_t count);
// Makes the directory's entries durable: a file created or renamed in it keeps its name after a
// crash once this returned true.
bool FlushDiskDirectory(const std::string& directory);
// The whole-file share a shared open holds (see OpenDiskFile): given up while nobody in this
// process uses the file, so that another process may take the file exclusively, and taken again,
// never waiting (a conflict fails with EWOULDBLOCK).
bool ReleaseDiskFileShare(TDiskFileHandle handle);
bool RetakeDiskFileShare(TDiskFileHandle handle);
// What tells one state of a file from another without reading it: which file it is, its size and
// when its contents or attributes last changed. Trusted is false when the change time is too
// recent to tell a change made in the same clock tick (or in the file system's coarser step) from
// none.
struct TDiskFileState {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = -1;
  int64_t ChangeSeconds = 0;
  int64_t ChangeNanoseconds = 0;
  bool Trusted = false;
  bool SameAs(const TDiskFileState& other) const {
    return Device == other.Device && Inode == other.Inode && Size == other.Size &&
           ChangeSeconds == other.ChangeSeconds && ChangeNanoseconds == other.ChangeNanoseconds;
  }
};
// Of an open descriptor, and of the file a name stands for now; false when it cannot be read.
bool GetDiskFileState(TDiskFileHandle handle, TDiskFileState& state);
bool GetDiskFileStateByName(const std::string& name, TDiskFileState& state);
// Byte-range locks of this descriptor (open-file-description locks), never waiting: write locks
// on a writable descriptor, read locks on a read-only one. Bytes reach 2^63 - 2.
bool LockDiskFile(TDiskFileHandle handle, int64_t offset, int64_t length);
bool UnlockDiskFile(TDiskFileHandle handle, int64_t offset, int64_t length);
// Clears the list and adds the plain files of the mask's directory whose names match the mask's
// last part ("*" any run, "?" one character, case ignored), in directory order. Hidden (dot)
// files, directories and other non-regular entries are left out.
void ListDiskFiles(rtl::TStringList& list, const std::string& mask, bool withExtension);
// The name as given when it exists; else the one entry of its directory that matches its last
// part ignoring case; else (none, or several) the name as given.
std::string ResolveDiskFileName(const std::string& name);

// ---- Errors ----

int GetLastOSError();
void SetLastOSError(int error);
int OSErrorToEngineError(int osError);
int OSErrorToEngineError();

}  // namespace trelsa
