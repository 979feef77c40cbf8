// Disk-file primitives on POSIX: opens guarded by flock, positional reads and writes,
// open-file-description byte-range locks, no-replace renames, case-insensitive name lookup,
// directory listings and the errno map.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <vector>

#include "engine/foundation/charcase.h"
#include "engine/foundation/localecompare.h"
#include "engine/foundation/oslayer.h"
#include "engine/foundation/strutils.h"
#include "platform/rtl/stringlist.h"

namespace trelsa {
namespace {

// Splits a path at its last "/" into the directory to read ("." when none) and the last part.
void SplitPath(const std::string& name, std::string& dir, std::string& base) {
  size_t slash = name.rfind('/');
  if (slash == std::string::npos) {
    dir = ".";
    base = name;
  } else {
    dir = slash == 0 ? "/" : name.substr(0, slash);
    base = name.substr(slash + 1);
  }
}

// Every name that the case-insensitive comparison of names takes for base (at each position the
// bytes whose upper case is that of base's byte), base among them; false, and nothing listed, when
// there would be more than most.
constexpr size_t kMostSpellingLookups = 32;
bool ListCaseSpellings(const std::string& base, size_t most, std::vector<std::string>& spellings) {
  const uint8_t* upper = AnsiUpperMap();
  std::vector<std::vector<char>> alternatives(base.size());
  size_t count = 1;
  for (size_t i = 0; i < base.size(); ++i) {
    const auto b = static_cast<uint8_t>(base[i]);
    alternatives[i].push_back(base[i]);
    for (int x = 1; x < 256; ++x)
      if (x != b && upper[x] == upper[b]) alternatives[i].push_back(static_cast<char>(x));
    count *= alternatives[i].size();
    if (count > most) return false;
  }
  spellings.assign(1, base);
  for (size_t i = 0; i < base.size(); ++i) {
    const size_t known = spellings.size();
    for (size_t a = 1; a < alternatives[i].size(); ++a)
      for (size_t k = 0; k < known; ++k) {
        std::string other = spellings[k];
        other[i] = alternatives[i][a];
        spellings.push_back(std::move(other));
      }
  }
  return true;
}

std::string JoinPath(const std::string& original, const std::string& entry) {
  size_t slash = original.rfind('/');
  return slash == std::string::npos ? entry : original.substr(0, slash + 1) + entry;
}

// Closes a descriptor without disturbing the errno the caller is about to report.
void CloseKeepingError(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

bool IsDirectory(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// Whole-file flock without waiting; closes the descriptor on failure.
int LockWhole(int fd, int operation) {
  if (::flock(fd, operation | LOCK_NB) != 0) {
    CloseKeepingError(fd);
    return -1;
  }
  return fd;
}

// "*" matches any run, "?" one character; letters compare through the Windows-1252 case map.
// File mask match: "*" any run (also none), "?" one character, letters ignoring case. One pass
// with a single backtrack point, so masks full of "*" cost no more than plain ones.
bool MatchMask(const char* name, const char* mask) {
  auto same = [](char a, char b) {
    return AnsiUpperChar(static_cast<uint8_t>(a)) == AnsiUpperChar(static_cast<uint8_t>(b));
  };
  const char* starMask = nullptr;
  const char* starName = nullptr;
  while (*name != '\0') {
    if (*mask == '*') {
      while (*mask == '*') ++mask;
      if (*mask == '\0') return true;
      starMask = mask;
      starName = name;
    } else if (*mask != '\0' && (*mask == '?' || same(*mask, *name))) {
      ++mask;
      ++name;
    } else if (starMask != nullptr) {
      mask = starMask;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*mask == '*') ++mask;
  return *mask == '\0';
}

bool PathExists(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0;
}

int OpenAndLock(const std::string& name, int flags, int lockOperation) {
  int fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  // The kernel refuses a directory opened for writing (EISDIR); only a read-only open can get one.
  if ((flags & O_ACCMODE) == O_RDONLY && IsDirectory(fd)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  return LockWhole(fd, lockOperation);
}

bool RangeLock(TDiskFileHandle handle, int64_t offset, int64_t length, bool unlock) {
  // Offsets are signed 64-bit: the last byte a lock can cover is 2^63 - 2 (end = offset+length-1).
  if (offset < 0 || length <= 0 || offset > INT64_MAX - length) {
    errno = EINVAL;
    return false;
  }
  struct flock lock {};
  // A write lock where the descriptor was opened for writing, a read lock where it was opened only
  // for reading. The kernel refuses a write lock on a read-only descriptor with EBADF, so trying
  // the write lock first costs a read-write descriptor (nearly every one) no F_GETFL call.
  lock.l_type = unlock ? F_UNLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // required for open-file-description locks
  if (::fcntl(handle, F_OFD_SETLK, &lock) == 0) return true;
  if (unlock || errno != EBADF) return false;
  const int mode = ::fcntl(handle, F_GETFL);
  if (mode < 0 || (mode & O_ACCMODE) != O_RDONLY) {
    if (mode >= 0) errno = EBADF;
    return false;
  }
  lock.l_type = F_RDLCK;
  return ::fcntl(handle, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

// ---- Names ----

std::string ResolveDiskFileName(const std::string& name) {
  if (name.empty() || PathExists(name)) return name;
  std::string dir, base;
  SplitPath(name, dir, base);
  if (base.empty()) return name;
  std::string match;
  int matches = 0;
  const int saved = errno;
  std::vector<std::string> spellings;
  if (ListCaseSpellings(base, kMostSpellingLookups, spellings)) {
    // A name of few letters (a number and an extension, as temporary tables are named) is looked
    // up spelling by spelling: a listing of a large directory costs far more.
    for (const std::string& spelling : spellings) {
      if (spelling == base || !PathExists(JoinPath(name, spelling))) continue;
      match = spelling;
      ++matches;
    }
  } else {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return name;
    while (dirent* entry = ::readdir(d)) {
      if (CompareTextNoCase(entry->d_name, base) == 0) {
        match = entry->d_name;
        ++matches;
      }
    }
    ::closedir(d);
  }
  errno = saved;
  // Several entries that differ only in case: none of them is the one meant.
  return matches == 1 ? JoinPath(name, match) : name;
}

namespace {

// Runs attempt again under the name the case-insensitive lookup finds for a name that failed as
// given; when the lookup finds no other name, the first failure and its errno stand. A name that
// exists as given resolves to itself, so this reaches the same file as resolving first would.
template <typename TAttempt>
int RetryUnderResolvedName(const std::string& name, TAttempt attempt) {
  const int saved = errno;
  const std::string resolved = ResolveDiskFileName(name);
  if (resolved == name) {
    errno = saved;
    return -1;
  }
  return attempt(resolved);
}

// stat of the name as given, else of the name the lookup finds; path becomes the name stat'ed. True
// for a file: a directory is none.
bool StatFile(std::string& path, struct stat& st) {
  const bool found = ::stat(path.c_str(), &st) == 0 || RetryUnderResolvedName(path, [&](const std::string& resolved) {
                       path = resolved;
                       return ::stat(path.c_str(), &st);
                     }) == 0;
  return found && !S_ISDIR(st.st_mode);
}

}  // namespace

// ---- Opening and closing ----

TDiskFileHandle OpenDiskFile(const std::string& name, bool readOnly, bool exclusive, bool /*temporary*/,
                             bool /*hidden*/) {
  const int flags = readOnly ? O_RDONLY : O_RDWR;
  const int lockOperation = exclusive ? LOCK_EX : LOCK_SH;
  // Opening the name as given first spares the lookup its lstat: a name that opens exists as
  // given, and only one that fails can be meant under another case.
  int fd = OpenAndLock(name, flags, lockOperation);
  if (fd >= 0) return fd;
  return RetryUnderResolvedName(name, [&](const std::string& resolved) {
    return OpenAndLock(resolved, flags, lockOperation);
  });
}

TDiskFileHandle CreateDiskFile(const std::string& name, bool /*temporary*/, bool /*hidden*/) {
  // Truncate only once the exclusive lock shows nobody else has the file open.
  int fd = OpenAndLock(name, O_RDWR | O_CREAT, LOCK_EX);
  if (fd < 0) return -1;
  if (::ftruncate(fd, 0) != 0) {
    CloseKeepingError(fd);
    return -1;
  }
  return fd;
}

TDiskFileHandle CreateNewDiskFile(const std::string& name, bool /*temporary*/, bool /*hidden*/) {
  return OpenAndLock(name, O_RDWR | O_CREAT | O_EXCL, LOCK_EX);
}

bool CloseDiskFile(TDiskFileHandle handle) { return ::close(handle) == 0; }

// ---- Names on disk ----

bool DeleteDiskFile(const std::string& name) { return ::unlink(ResolveDiskFileName(name).c_str()) == 0; }

bool RenameDiskFile(const std::string& oldName, const std::string& newName) {
  std::string source = ResolveDiskFileName(oldName);
  // A target that exists under another case counts as existing, unless it is the source itself
  // (a rename that changes only the case).
  std::string target = ResolveDiskFileName(newName);
  if (target != newName && target != source) {
    errno = EEXIST;
    return false;
  }
  return ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, newName.c_str(), RENAME_NOREPLACE) == 0;
}

int GetDiskFileReadOnly(const std::string& name) {
  std::string path = name;
  struct stat st {};
  // A directory is reported missing, as DiskFileExists does, so that an open that asks this first
  // fails as for a missing name.
  if (!StatFile(path, st)) {
    errno = ENOENT;
    return -1;
  }
  // No owner write bit is the read-only attribute; a file we may not write counts as well.
  if ((st.st_mode & S_IWUSR) == 0) return 1;
  int saved = errno;
  int result = ::access(path.c_str(), W_OK) == 0 ? 0 : 1;
  errno = saved;
  return result;
}

int GetDiskFileMarkedReadOnly(TDiskFileHandle handle) {
  struct stat st {};
  if (::fstat(handle, &st) != 0) return -1;
  return (st.st_mode & S_IWUSR) == 0 ? 1 : 0;
}

int32_t GetDiskFileAge(const std::string& name) {
  std::string path = name;
  struct stat st {};
  if (!StatFile(path, st)) return -1;
  time_t t = st.st_mtime;
  struct tm local {};
  if (::localtime_r(&t, &local) == nullptr) return -1;
  int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return -1;
  uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) | (static_cast<uint32_t>(local.tm_mon + 1) << 5) |
                  static_cast<uint32_t>(local.tm_mday);
  uint32_t time = (static_cast<uint32_t>(local.tm_hour) << 11) | (static_cast<uint32_t>(local.tm_min) << 5) |
                  static_cast<uint32_t>(local.tm_sec / 2);
  return static_cast<int32_t>((date << 16) | time);
}

bool DiskFileExists(const std::string& name) {
  // Whatever its time stamp: a file dated outside the range GetDiskFileAge can express still exists.
  std::string path = name;
  struct stat st {};
  return StatFile(path, st);
}

// ---- Reading and writing ----

int64_t SeekDiskFile(TDiskFileHandle handle, int64_t distance, int origin) {
  int whence = origin == 0 ? SEEK_SET : (origin == 1 ? SEEK_CUR : (origin == 2 ? SEEK_END : -1));
  if (whence < 0) {
    errno = EINVAL;
    return -1;
  }
  return ::lseek(handle, static_cast<off_t>(distance), whence);
}

namespace {

// Moves count bytes through a read(2) or write(2) style call, retrying after signals and partial
// transfers; stops early at end of file (read returns 0). transfer(p, n, done) moves up to n bytes
// at p, the done-th byte of the request. Returns the bytes moved, or -1 on error.
template <class TBytePtr, class TTransfer>
int32_t TransferDiskFile(TBytePtr p, int32_t count, TTransfer transfer) {
  if (count < 0) {
    errno = EINVAL;
    return -1;
  }
  int32_t total = 0;
  while (total < count) {
    ssize_t n = transfer(p + total, static_cast<size_t>(count - total), total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    total += static_cast<int32_t>(n);
  }
  return total;
}

bool ValidPosition(int64_t position, int32_t count) {
  if (position < 0 || position > INT64_MAX - std::max(count, 0)) {
    errno = EINVAL;
    return false;
  }
  return true;
}

}  // namespace

int32_t ReadDiskFile(TDiskFileHandle handle, void* buffer, int32_t count) {
  return TransferDiskFile(static_cast<uint8_t*>(buffer), count,
                          [handle](uint8_t* p, size_t n, int32_t) { return ::read(handle, p, n); });
}

int32_t WriteDiskFile(TDiskFileHandle handle, const void* buffer, int32_t count) {
  return TransferDiskFile(static_cast<const uint8_t*>(buffer), count,
                          [handle](const uint8_t* p, size_t n, int32_t) { return ::write(handle, p, n); });
}

int32_t ReadDiskFileAt(TDiskFileHandle handle, int64_t position, void* buffer, int32_t count) {
  if (!ValidPosition(position, count)) return -1;
  return TransferDiskFile(static_cast<uint8_t*>(buffer), count, [handle, position](uint8_t* p, size_t n, int32_t done) {
    return ::pread(handle, p, n, static_cast<off_t>(position + done));
  });
}

int32_t WriteDiskFileAt(TDiskFileHandle handle, int64_t position, const void* buffer, int32_t count) {
  if (!ValidPosition(position, count)) return -1;
  return TransferDiskFile(static_cast<const uint8_t*>(buffer), count,
                          [handle, position](const uint8_t* p, size_t n, int32_t done) {
                            return ::pwrite(handle, p, n, static_cast<off_t>(position + done));
                          });
}

bool TruncateDiskFile(TDiskFileHandle handle) {
  off_t position = ::lseek(handle, 0, SEEK_CUR);
  return position >= 0 && ::ftruncate(handle, position) == 0;
}

bool SetDiskFileSize(TDiskFileHandle handle, int64_t size) {
  if (size < 0) {
    errno = EINVAL;
    return false;
  }
  return ::ftruncate(handle, static_cast<off_t>(size)) == 0;
}

int64_t GetDiskFileSize(TDiskFileHandle handle) {
  struct stat st {};
  if (::fstat(handle, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool FlushDiskFile(TDiskFileHandle handle) { return ::fsync(handle) == 0; }

int64_t CopyDiskFileRange(TDiskFileHandle from, int64_t fromPosition, TDiskFileHandle to, int64_t toPosition,
                          int64_t count) {
  if (fromPosition < 0 || toPosition < 0 || count < 0 || fromPosition > INT64_MAX - count ||
      toPosition > INT64_MAX - count) {
    errno = EINVAL;
    return -1;
  }
  int64_t done = 0;
  // The kernel's copy, until it says it cannot copy between these two files.
  bool inKernel = true;
  while (inKernel && done < count) {
    auto in = static_cast<off_t>(fromPosition + done);
    auto out = static_cast<off_t>(toPosition + done);
    const ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<size_t>(count - done), 0);
    if (n > 0) {
      done += n;
      continue;
    }
    if (n == 0) return done;  // the end of the source
    if (errno == EINTR) continue;
    // Another file system, a kernel or file system without it, or a special file: the buffer.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF) return -1;
    inKernel = false;
  }
  std::vector<uint8_t> buffer;
  while (done < count) {
    const auto step = static_cast<int32_t>(std::min<int64_t>(count - done, int64_t{1} << 20));
    if (buffer.size() < static_cast<size_t>(step)) buffer.resize(static_cast<size_t>(step));
    const int32_t got = ReadDiskFileAt(from, fromPosition + done, buffer.data(), step);
    if (got < 0) return -1;
    if (got > 0 && WriteDiskFileAt(to, toPosition + done, buffer.data(), got) != got) return -1;
    done += got;
    if (got < step) break;
  }
  return done;
}

void StartDiskFileWriteback(TDiskFileHandle handle, int64_t position, int64_t count) {
  if (position >= 0 && count > 0) ::sync_file_range(handle, position, count, SYNC_FILE_RANGE_WRITE);
}

bool FlushDiskDirectory(const std::string& directory) {
  const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

// ---- Byte-range locks ----

bool LockDiskFile(TDiskFileHandle handle, int64_t offset, int64_t length) {
  return RangeLock(handle, offset, length, false);
}

bool UnlockDiskFile(TDiskFileHandle handle, int64_t offset, int64_t length) {
  return RangeLock(handle, offset, length, true);
}

// ---- Shares and states ----

bool ReleaseDiskFileShare(TDiskFileHandle handle) { return ::flock(handle, LOCK_UN) == 0; }

bool RetakeDiskFileShare(TDiskFileHandle handle) { return ::flock(handle, LOCK_SH | LOCK_NB) == 0; }

namespace {

void StateFromStat(const struct stat& st, TDiskFileState& state) {
  state.Device = static_cast<uint64_t>(st.st_dev);
  state.Inode = static_cast<uint64_t>(st.st_ino);
  state.Size = static_cast<int64_t>(st.st_size);
  state.ChangeSeconds = static_cast<int64_t>(st.st_ctim.tv_sec);
  state.ChangeNanoseconds = static_cast<int64_t>(st.st_ctim.tv_nsec);
  // A change stamps the inode with the coarse clock (or the file system's own coarser step: whole
  // seconds, or 2 s and 10 ms on FAT kinds, which show as nanoseconds in whole milliseconds). A
  // later change within the same step could leave the stamp as it is, so a state is believed only
  // once its stamp lies well behind the clock.
  static const int64_t tickNs = [] {
    struct timespec resolution {};
    if (::clock_getres(CLOCK_REALTIME_COARSE, &resolution) != 0) return int64_t{50000000};
    return std::max<int64_t>(static_cast<int64_t>(resolution.tv_sec) * 1000000000LL + resolution.tv_nsec, 1000000);
  }();
  struct timespec now {};
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) {
    state.Trusted = false;
    return;
  }
  const bool coarseStep = st.st_ctim.tv_nsec % 1000000 == 0;
  const int64_t marginNs = coarseStep ? 2500000000LL : 2 * tickNs;
  const int64_t changed = state.ChangeSeconds * 1000000000LL + state.ChangeNanoseconds;
  const int64_t current = static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  state.Trusted = changed <= current - marginNs;
}

}  // namespace

bool GetDiskFileState(TDiskFileHandle handle, TDiskFileState& state) {
  struct stat st {};
  if (::fstat(handle, &st) != 0) return false;
  StateFromStat(st, state);
  return true;
}

bool GetDiskFileStateByName(const std::string& name, TDiskFileState& state) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return false;
  StateFromStat(st, state);
  return true;
}

// ---- Listing ----

void ListDiskFiles(rtl::TStringList& list, const std::string& mask, bool withExtension) {
  list.Clear();
  std::string dir, pattern;
  SplitPath(mask, dir, pattern);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* entry = ::readdir(d)) {
    const char* name = entry->d_name;
    if (name[0] == '.') continue;  // hidden, and "." and ".."
    if (!MatchMask(name, pattern.c_str())) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    list.Add(withExtension ? std::string(name) : RemoveFileExtension(name));
  }
  ::closedir(d);
}

// ---- Errors ----

int GetLastOSError() { return errno; }
void SetLastOSError(int error) { errno = error; }

int OSErrorToEngineError(int osError) {
  switch (osError) {
    case ENOENT:
    case ENOTDIR:
      return TRELSA_OSENOENT;
    case EMFILE:
    case ENFILE:
      return TRELSA_OSEMFILE;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EAGAIN:  // also EWOULDBLOCK: a flock or byte-range lock held elsewhere
    case EBUSY:
    case EROFS:
    case EISDIR:  // opening a directory as a file is refused access
      return TRELSA_OSEACCES;
    case EBADF:
      return TRELSA_OSEBADF;
    case ENOMEM:
      return TRELSA_OSENOMEM;
    case ENODEV:
    case ENXIO:
      return TRELSA_OSENODEV;
    case EXDEV:
      return TRELSA_OSENOTSAM;
    default:
      return TRELSA_OSUNKNOWN;
  }
}

int OSErrorToEngineError() { return OSErrorToEngineError(errno); }

}  // namespace trelsa
