// Disk-file primitives: byte-range locks between descriptors and processes, flock opens, creates
// that never truncate a held file, no-replace renames, case-insensitive names and the errno map.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>

#include "engine/foundation/oslayer.h"
#include "platform/rtl/stringlist.h"
#include "tests/support/temp_dir.h"

using namespace trelsa;

namespace {

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs probe in a child process and returns its exit status (0 to 255).
template <typename Probe>
int InChild(Probe probe) {
  // The child leaves through _exit, so neither gtest nor static destructors run in it, and stdio
  // buffers copied from the parent are not written a second time.
  pid_t pid = fork();
  if (pid == 0) _exit(probe());
  int status = 0;
  // A child that ends on a signal reports 255, a value that none of the small codes returned by
  // the probes can take.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

constexpr int64_t kLastLockableByte = INT64_MAX - 1;  // 2^63 - 2

// Each test gets a fresh temporary directory holding table.dat with 64 'x' bytes, and several
// tests count offsets from that size.
class DiskFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FPath = FDir.File("table.dat");
    WriteFile(FPath, std::string(64, 'x'));
  }
  testsupport::TempDir FDir;
  std::string FPath;
};

}  // namespace

// Two descriptors opened by one process still refuse each other's byte locks, so the locks belong
// to each open descriptor and not to the process.
TEST_F(DiskFileTest, ByteLocksConflictBetweenDescriptorsOfOneProcess) {
  int a = OpenDiskFile(FPath, false, false, false, false);
  int b = OpenDiskFile(FPath, false, false, false, false);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Offset 10 with length 5 covers bytes 10 to 14.
  EXPECT_TRUE(LockDiskFile(a, 10, 5));
  EXPECT_FALSE(LockDiskFile(b, 14, 1));  // overlaps the last byte of a's range
  // A refused lock fails at once instead of waiting, and its errno maps to the engine's access
  // error.
  EXPECT_EQ(OSErrorToEngineError(), TRELSA_OSEACCES);
  EXPECT_TRUE(LockDiskFile(b, 15, 1));   // just past it
  EXPECT_TRUE(UnlockDiskFile(a, 10, 5));
  // With a's range released, b can take bytes 10 to 14 next to the byte 15 it already holds.
  EXPECT_TRUE(LockDiskFile(b, 10, 5));
  CloseDiskFile(a);
  CloseDiskFile(b);
}

TEST_F(DiskFileTest, ClosingOneDescriptorKeepsTheOthersLocks) {
  int holder = OpenDiskFile(FPath, false, false, false, false);
  int other = OpenDiskFile(FPath, false, false, false, false);
  ASSERT_GE(holder, 0);
  ASSERT_GE(other, 0);
  ASSERT_TRUE(LockDiskFile(holder, 0, 1));
  // Classic process-wide locks would vanish here, when any descriptor of the file closes.
  ASSERT_TRUE(CloseDiskFile(other));
  int probe = OpenDiskFile(FPath, false, false, false, false);
  ASSERT_GE(probe, 0);
  // The holder's lock is still in force after other was closed.
  EXPECT_FALSE(LockDiskFile(probe, 0, 1));
  // The forked child shares probe's descriptor, so its attempt is refused as well; exit code 0
  // means it was refused.
  EXPECT_EQ(InChild([&] { return LockDiskFile(probe, 0, 1) ? 1 : 0; }), 0);
  CloseDiskFile(probe);
  CloseDiskFile(holder);
}

TEST_F(DiskFileTest, ByteLocksConflictBetweenProcesses) {
  int fd = OpenDiskFile(FPath, false, false, false, false);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(LockDiskFile(fd, 100, 10));
  // A lock at the last lockable byte checks that the full offset range is carried over between
  // processes.
  ASSERT_TRUE(LockDiskFile(fd, kLastLockableByte, 1));
  const std::string path = FPath;
  // Each nonzero exit code names the step that went wrong: 10 open, 11 and 12 a held byte was
  // granted, 13 and 14 a free byte was refused.
  int status = InChild([path] {
    int own = OpenDiskFile(path, false, false, false, false);
    if (own < 0) return 10;
    if (LockDiskFile(own, 105, 1)) return 11;
    if (LockDiskFile(own, kLastLockableByte, 1)) return 12;
    // Byte 110 is the first byte past the range 100 to 109.
    if (!LockDiskFile(own, 110, 1)) return 13;
    if (!LockDiskFile(own, kLastLockableByte - 1, 1)) return 14;
    return 0;
  });
  EXPECT_EQ(status, 0);
  // Once released, the other process gets it.
  ASSERT_TRUE(UnlockDiskFile(fd, kLastLockableByte, 1));
  EXPECT_EQ(InChild([path] {
              int own = OpenDiskFile(path, false, false, false, false);
              return own >= 0 && LockDiskFile(own, kLastLockableByte, 1) ? 0 : 1;
            }),
            0);
  CloseDiskFile(fd);
}

TEST_F(DiskFileTest, LockRangesBeyondTheOffsetLimitAreRefused) {
  int fd = OpenDiskFile(FPath, false, false, false, false);
  ASSERT_GE(fd, 0);
  // A range starting at INT64_MAX, or two bytes starting at the last lockable one, would end past
  // the largest offset.
  EXPECT_FALSE(LockDiskFile(fd, INT64_MAX, 1));
  EXPECT_FALSE(LockDiskFile(fd, kLastLockableByte, 2));
  EXPECT_FALSE(LockDiskFile(fd, -1, 1));
  // A zero length, which fcntl itself treats as "up to the end of the file", is refused here.
  EXPECT_FALSE(LockDiskFile(fd, 0, 0));
  EXPECT_TRUE(LockDiskFile(fd, 0, INT64_MAX));  // bytes 0 to 2^63 - 2
  CloseDiskFile(fd);
}

TEST_F(DiskFileTest, ReadOnlyDescriptorTakesReadLocks) {
  // Descriptors opened read-only take shared locks, and writable ones take exclusive locks.
  int reader1 = OpenDiskFile(FPath, true, false, false, false);
  int reader2 = OpenDiskFile(FPath, true, false, false, false);
  int writer = OpenDiskFile(FPath, false, false, false, false);
  ASSERT_GE(reader1, 0);
  ASSERT_GE(reader2, 0);
  ASSERT_GE(writer, 0);
  ASSERT_TRUE(LockDiskFile(reader1, 0, 4));
  EXPECT_TRUE(LockDiskFile(reader2, 0, 4));  // read locks share
  EXPECT_FALSE(LockDiskFile(writer, 2, 1));  // a write lock does not
  ASSERT_TRUE(LockDiskFile(writer, 10, 1));
  EXPECT_FALSE(LockDiskFile(reader1, 10, 1));  // a reader is refused a byte held for writing
  EXPECT_EQ(OSErrorToEngineError(), TRELSA_OSEACCES);
  CloseDiskFile(reader1);
  CloseDiskFile(reader2);
  CloseDiskFile(writer);
  // After the close, the descriptor number is invalid and the raw errno is EBADF.
  EXPECT_FALSE(LockDiskFile(reader1, 0, 1));
  EXPECT_EQ(GetLastOSError(), EBADF);
}

TEST_F(DiskFileTest, ExclusiveAndSharedOpens) {
  struct Case {
    bool firstExclusive;
    bool secondExclusive;
    bool secondOpens;
  } cases[] = {
      {false, false, true},
      {false, true, false},
      {true, false, false},
      {true, true, false},
  };
  // The second open is read-only, so the table shows that an exclusive first holder turns away
  // even a reader, and that a second open asking for exclusivity fails while anyone holds the
  // file.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.firstExclusive) + "/" + std::to_string(c.secondExclusive));
    int first = OpenDiskFile(FPath, false, c.firstExclusive, false, false);
    ASSERT_GE(first, 0);
    int second = OpenDiskFile(FPath, true, c.secondExclusive, false, false);
    EXPECT_EQ(second >= 0, c.secondOpens);
    if (second >= 0) {
      CloseDiskFile(second);
    } else {
      EXPECT_EQ(OSErrorToEngineError(), TRELSA_OSEACCES);
    }
    CloseDiskFile(first);
  }
}

TEST_F(DiskFileTest, CreateNeverTruncatesAFileInUse) {
  int user = OpenDiskFile(FPath, true, false, false, false);
  ASSERT_GE(user, 0);
  // Creating over a file that another descriptor holds fails, and it must not empty the file
  // first; the 64 bytes are checked right after.
  EXPECT_LT(CreateDiskFile(FPath, false, false), 0);
  EXPECT_EQ(OSErrorToEngineError(), TRELSA_OSEACCES);
  EXPECT_EQ(ReadAll(FPath), std::string(64, 'x'));
  CloseDiskFile(user);

  int created = CreateDiskFile(FPath, false, false);
  ASSERT_GE(created, 0);
  // Whence 2 seeks from the end, so a result of 0 means the create truncated the file to 0 bytes.
  EXPECT_EQ(SeekDiskFile(created, 0, 2), 0);  // emptied once free
  // The created file is held exclusively.
  EXPECT_LT(OpenDiskFile(FPath, true, false, false, false), 0);
  CloseDiskFile(created);
}

TEST_F(DiskFileTest, CreateNewRefusesAnExistingFile) {
  EXPECT_LT(CreateNewDiskFile(FPath, false, false), 0);
  // The raw errno stays EEXIST, while the engine code folds it into the access error.
  EXPECT_EQ(GetLastOSError(), EEXIST);
  EXPECT_EQ(OSErrorToEngineError(), TRELSA_OSEACCES);
  int fd = CreateNewDiskFile(FDir.File("new.dat"), false, false);
  ASSERT_GE(fd, 0);
  // Descriptors carry close-on-exec, so programs a child process runs do not inherit them.
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  CloseDiskFile(fd);
}

TEST_F(DiskFileTest, ReadWriteSeekTruncate) {
  int fd = OpenDiskFile(FPath, false, true, false, false);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  // Whence 0 counts from the start of the file. Writing 8 bytes at 60 grows the 64-byte file to 68
  // bytes, so a step back of 4 from the current position (whence 1) lands on 64.
  EXPECT_EQ(SeekDiskFile(fd, 60, 0), 60);
  EXPECT_EQ(WriteDiskFile(fd, "abcdefgh", 8), 8);
  EXPECT_EQ(SeekDiskFile(fd, -4, 1), 64);
  char buffer[16] = {};
  EXPECT_EQ(ReadDiskFile(fd, buffer, 16), 4);  // short only at the end
  EXPECT_EQ(std::string(buffer, 4), "efgh");
  EXPECT_EQ(SeekDiskFile(fd, 10, 0), 10);
  // The file is cut at the current position, 10, and seeking to the end then reports a size of 10.
  EXPECT_TRUE(TruncateDiskFile(fd));
  EXPECT_EQ(SeekDiskFile(fd, 0, 2), 10);
  EXPECT_TRUE(FlushDiskFile(fd));
  EXPECT_TRUE(CloseDiskFile(fd));
  // A read on a closed descriptor gives -1, which maps to the engine's bad-descriptor code.
  EXPECT_EQ(ReadDiskFile(fd, buffer, 1), -1);
  EXPECT_EQ(OSErrorToEngineError(), TRELSA_OSEBADF);
}

TEST_F(DiskFileTest, PositionalTransfersLeaveThePositionAlone) {
  int fd = OpenDiskFile(FPath, false, true, false, false);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(SeekDiskFile(fd, 5, 0), 5);
  // Writing 4 bytes at 70 makes the file 74 bytes long, and bytes 64 to 69 read back as zeros.
  EXPECT_EQ(WriteDiskFileAt(fd, 70, "tail", 4), 4);  // past the end: the gap reads as zeros
  EXPECT_EQ(GetDiskFileSize(fd), 74);
  char buffer[16] = {};
  // Reading 16 bytes from 62 gets only the 12 that exist: bytes 62 and 63 of 'x', six zero bytes,
  // then "tail".
  EXPECT_EQ(ReadDiskFileAt(fd, 62, buffer, 16), 12);  // short only at the end
  EXPECT_EQ(std::string(buffer, 12), std::string("xx") + std::string(6, '\0') + "tail");
  EXPECT_EQ(ReadDiskFileAt(fd, 74, buffer, 4), 0);
  EXPECT_EQ(SeekDiskFile(fd, 0, 1), 5);  // neither moved the descriptor's position
  EXPECT_EQ(ReadDiskFileAt(fd, -1, buffer, 1), -1);
  EXPECT_EQ(GetLastOSError(), EINVAL);
  // Offset INT64_MAX - 1 plus 2 bytes would run past the largest offset, so the write is refused.
  EXPECT_EQ(WriteDiskFileAt(fd, INT64_MAX - 1, "ab", 2), -1);

  // Resizing to 20 bytes cuts off everything written past the 'x' bytes, and the descriptor's
  // position stays at 5.
  EXPECT_TRUE(SetDiskFileSize(fd, 20));
  EXPECT_EQ(GetDiskFileSize(fd), 20);
  EXPECT_EQ(SeekDiskFile(fd, 0, 1), 5);
  EXPECT_FALSE(SetDiskFileSize(fd, -1));
  EXPECT_TRUE(CloseDiskFile(fd));
  EXPECT_EQ(ReadAll(FPath), std::string(20, 'x'));
  EXPECT_EQ(ReadDiskFileAt(fd, 0, buffer, 1), -1);
  // Size queries on a closed descriptor give -1 too.
  EXPECT_EQ(GetDiskFileSize(fd), -1);
}

TEST_F(DiskFileTest, CopiedRangesLandAtTheirPositionsAndStopAtTheSourceEnd) {
  // The source holds 20 bytes, and the target starts as four 'Z' bytes.
  WriteFile(FPath, "0123456789abcdefghij");
  const std::string copy = FDir.File("copy.dat");
  WriteFile(copy, "ZZZZ");
  const int from = OpenDiskFile(FPath, true, false, false, false);
  const int to = OpenDiskFile(copy, false, false, false, false);
  ASSERT_GE(from, 0);
  ASSERT_GE(to, 0);
  ASSERT_EQ(SeekDiskFile(from, 3, 0), 3);
  // Source bytes 10 to 15 ("abcdef") go to target offsets 2 to 7, so the target becomes
  // "ZZabcdef".
  EXPECT_EQ(CopyDiskFileRange(from, 10, to, 2, 6), 6);
  // Only the 4 bytes "ghij" remain from offset 16, and they land at target offsets 8 to 11.
  EXPECT_EQ(CopyDiskFileRange(from, 16, to, 8, 100), 4);  // short only at the end of the source
  EXPECT_EQ(CopyDiskFileRange(from, 20, to, 0, 5), 0);
  EXPECT_EQ(SeekDiskFile(from, 0, 1), 3);
  EXPECT_EQ(SeekDiskFile(to, 0, 1), 0);
  // A negative source offset, a target range past the largest offset and an invalid target
  // descriptor each give -1.
  EXPECT_EQ(CopyDiskFileRange(from, -1, to, 0, 1), -1);
  EXPECT_EQ(CopyDiskFileRange(from, 0, to, INT64_MAX - 1, 2), -1);
  EXPECT_EQ(CopyDiskFileRange(from, 0, -1, 0, 2), -1);
  // A source the system cannot copy from inside itself goes through a buffer.
  const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zero, 0);
  // Three zero bytes overwrite target offsets 1 to 3, which leaves "Z", three zeros, then
  // "cdefghij" from offset 4 on.
  EXPECT_EQ(CopyDiskFileRange(zero, 0, to, 1, 3), 3);
  ::close(zero);
  EXPECT_TRUE(FlushDiskFile(to));
  EXPECT_TRUE(FlushDiskDirectory(FDir.Path().string()));
  // A directory can be flushed, but a missing path reports failure.
  EXPECT_FALSE(FlushDiskDirectory(FDir.File("missing")));
  CloseDiskFile(from);
  CloseDiskFile(to);
  EXPECT_EQ(ReadAll(copy), std::string("Z") + std::string(3, '\0') + "cdefghij");
}

TEST_F(DiskFileTest, MissingFilesAndDirectories) {
  EXPECT_LT(OpenDiskFile(FDir.File("missing.dat"), true, false, false, false), 0);
  EXPECT_EQ(OSErrorToEngineError(), TRELSA_OSENOENT);
  EXPECT_LT(OpenDiskFile(FDir.Path().string(), true, false, false, false), 0);
  // Opening a directory fails with the access error and not with "not found".
  EXPECT_EQ(OSErrorToEngineError(), TRELSA_OSEACCES);
  EXPECT_FALSE(DiskFileExists(FDir.Path().string()));
  EXPECT_EQ(GetDiskFileAge(FDir.File("missing.dat")), -1);
  for (const std::string& name : {FDir.File("missing.dat"), FDir.Path().string()}) {
    // The errno is cleared first, so the ENOENT checked next must come from this call; a directory
    // gives ENOENT here as well, because it is not a disk file.
    SetLastOSError(0);
    EXPECT_EQ(GetDiskFileReadOnly(name), -1) << name;
    EXPECT_EQ(GetLastOSError(), ENOENT) << name;
  }
  // A file dated before the DOS time range has no age, but it exists.
  struct timespec epoch[2] = {{0, 0}, {0, 0}};
  // Both timestamps are set to 0 seconds since the Unix epoch, which comes before any time the DOS
  // form can hold.
  ASSERT_EQ(utimensat(AT_FDCWD, FPath.c_str(), epoch, 0), 0);
  EXPECT_EQ(GetDiskFileAge(FPath), -1);
  EXPECT_TRUE(DiskFileExists(FPath));
}

TEST_F(DiskFileTest, RenameNeverReplaces) {
  std::string other = FDir.File("other.dat");
  WriteFile(other, "other");
  // An existing target makes the rename fail without touching the target, which still reads
  // "other".
  EXPECT_FALSE(RenameDiskFile(FPath, other));
  EXPECT_EQ(OSErrorToEngineError(), TRELSA_OSEACCES);
  EXPECT_EQ(ReadAll(other), "other");
  // Nor a target that exists under another case.
  EXPECT_FALSE(RenameDiskFile(FPath, FDir.File("OTHER.DAT")));
  EXPECT_EQ(GetLastOSError(), EEXIST);

  std::string moved = FDir.File("moved.dat");
  EXPECT_TRUE(RenameDiskFile(FPath, moved));
  EXPECT_FALSE(DiskFileExists(FPath));
  EXPECT_TRUE(DiskFileExists(moved));
  // A change of case only is allowed.
  EXPECT_TRUE(RenameDiskFile(moved, FDir.File("MOVED.DAT")));
  EXPECT_EQ(ReadAll(FDir.File("MOVED.DAT")), std::string(64, 'x'));
}

TEST_F(DiskFileTest, NamesAreFoundIgnoringCase) {
  std::string upper = FDir.File("TABLE.DAT");
  // The name asked in upper case resolves to the spelling stored on disk.
  EXPECT_EQ(ResolveDiskFileName(upper), FPath);
  EXPECT_TRUE(DiskFileExists(upper));
  EXPECT_NE(GetDiskFileAge(upper), -1);
  EXPECT_EQ(GetDiskFileReadOnly(upper), 0);
  int fd = OpenDiskFile(FDir.File("Table.Dat"), true, false, false, false);
  EXPECT_GE(fd, 0);
  CloseDiskFile(fd);
  EXPECT_TRUE(RenameDiskFile(upper, FDir.File("renamed.dat")));
  // The delete finds the renamed file under a different case.
  EXPECT_TRUE(DeleteDiskFile(FDir.File("RENAMED.DAT")));
  EXPECT_FALSE(DiskFileExists(FDir.File("renamed.dat")));

  // Two entries that differ only in case: neither is chosen for a third spelling.
  WriteFile(FDir.File("a.dat"), "1");
  WriteFile(FDir.File("A.DAT"), "2");
  // When two entries match a name only by ignoring case, the name comes back exactly as asked.
  EXPECT_EQ(ResolveDiskFileName(FDir.File("a.DAT")), FDir.File("a.DAT"));
  EXPECT_EQ(ResolveDiskFileName(FDir.File("A.DAT")), FDir.File("A.DAT"));
  // Windows-1252 letters outside ASCII match their other case.
  WriteFile(FDir.File("\xE9t\xE9.dat"), "3");
  EXPECT_TRUE(DiskFileExists(FDir.File("\xC9T\xC9.DAT")));
}

// Short names are looked up spelling by spelling, long ones through a listing of the directory:
// both find the same entries.
TEST_F(DiskFileTest, ShortAndLongNamesResolveAlike) {
  const struct {
    const char* Stored;
    const char* Asked;
  } cases[] = {
      {"37980.dat", "37980.DAT"},
      {"7.Dat", "7.dAT"},
      {"1\xE9.dat", "1\xC9.DaT"},
      {"patients2024.dat", "PATIENTS2024.DAT"},
      {"\xFF" "9.x", "\x9F" "9.X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Asked);
    WriteFile(FDir.File(c.Stored), "1");
    // Each spelling asked must lead back to the stored entry, whether it is looked up spelling by
    // spelling or through a directory listing.
    EXPECT_EQ(ResolveDiskFileName(FDir.File(c.Asked)), FDir.File(c.Stored));
    EXPECT_TRUE(DiskFileExists(FDir.File(c.Asked)));
  }
  // Nothing of the name in any case: the name as given, and no file.
  EXPECT_EQ(ResolveDiskFileName(FDir.File("12.dat")), FDir.File("12.dat"));
  EXPECT_FALSE(DiskFileExists(FDir.File("12.DAT")));
  // Two spellings of one short name: neither is chosen for a third.
  WriteFile(FDir.File("5.dat"), "1");
  WriteFile(FDir.File("5.DAT"), "2");
  EXPECT_EQ(ResolveDiskFileName(FDir.File("5.Dat")), FDir.File("5.Dat"));
}

// A name that exists as given is never swapped for another spelling, and a failed open keeps
// the errno of its own cause, not one left behind by the case-insensitive lookup.
TEST_F(DiskFileTest, NamesThatExistAsGivenKeepTheirOwnOutcome) {
  // A dangling link is missing, though a file under another case spelling exists.
  const std::string link = FDir.File("link.dat");
  ASSERT_EQ(::symlink(FDir.File("gone.dat").c_str(), link.c_str()), 0);
  WriteFile(FDir.File("LINK.DAT"), "other");
  // The link's own entry exists as given, so "LINK.DAT" is not used in its place, and each query
  // reports the link as missing.
  EXPECT_FALSE(DiskFileExists(link));
  EXPECT_EQ(GetDiskFileAge(link), -1);
  EXPECT_EQ(GetDiskFileReadOnly(link), -1);
  EXPECT_EQ(GetLastOSError(), ENOENT);
  EXPECT_LT(OpenDiskFile(link, false, false, false, false), 0);
  EXPECT_EQ(GetLastOSError(), ENOENT);

  struct Case {
    const char* what;
    std::string name;
    bool readOnly;
    int error;
  } cases[] = {
      {"directory for writing", FDir.Path().string(), false, EISDIR},
      {"directory for reading", FDir.Path().string(), true, EISDIR},
      {"held file as given", FPath, true, EWOULDBLOCK},
      {"held file under another case", FDir.File("TABLE.DAT"), false, EWOULDBLOCK},
  };
  // The holder opens exclusively, so other opens of table.dat under any case fail on the lock with
  // EWOULDBLOCK, while the directory fails with EISDIR.
  int holder = OpenDiskFile(FPath, false, true, false, false);
  ASSERT_GE(holder, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The errno is cleared before each open, so a stale value cannot pass the check.
    SetLastOSError(0);
    EXPECT_LT(OpenDiskFile(c.name, c.readOnly, false, false, false), 0);
    EXPECT_EQ(GetLastOSError(), c.error);
  }
  CloseDiskFile(holder);
}

TEST_F(DiskFileTest, CreateUsesTheNameAsGiven) {
  int fd = CreateDiskFile(FDir.File("Fresh.Dat"), false, false);
  ASSERT_GE(fd, 0);
  CloseDiskFile(fd);
  rtl::TStringList names;
  // The mask matches without regard to case, and passing true keeps the extension in the listed
  // name, which is stored exactly as it was created.
  ListDiskFiles(names, FDir.File("fresh.*"), true);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names[0], "Fresh.Dat");
}

TEST_F(DiskFileTest, ReadOnlyAttribute) {
  // With no write permission the file reports 1, and with mode 0644 it reports 0.
  ASSERT_EQ(chmod(FPath.c_str(), 0444), 0);
  EXPECT_EQ(GetDiskFileReadOnly(FPath), 1);
  ASSERT_EQ(chmod(FPath.c_str(), 0644), 0);
  EXPECT_EQ(GetDiskFileReadOnly(FPath), 0);
}

TEST_F(DiskFileTest, AgeIsTheLocalModificationTimeInDosForm) {
  struct tm local {};
  local.tm_year = 2024 - 1900;
  // tm_mon counts from 0, so index 2 is stored as month 3 in the DOS form.
  local.tm_mon = 2;  // March
  local.tm_mday = 15;
  local.tm_hour = 13;
  local.tm_min = 45;
  local.tm_sec = 31;
  // A value of -1 lets mktime decide daylight saving, so the stamp is the local time that was
  // asked for.
  local.tm_isdst = -1;
  time_t when = mktime(&local);
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, FPath.c_str(), times, 0), 0);
  uint32_t age = static_cast<uint32_t>(GetDiskFileAge(FPath));
  // The top seven bits hold the years since the DOS epoch, then 4 bits for the month, 5 for the
  // day, 5 for the hour and 6 for the minute.
  EXPECT_EQ(age >> 25, 2024u - 1980u);
  EXPECT_EQ((age >> 21) & 15u, 3u);
  EXPECT_EQ((age >> 16) & 31u, 15u);
  EXPECT_EQ((age >> 11) & 31u, 13u);
  EXPECT_EQ((age >> 5) & 63u, 45u);
  EXPECT_EQ(age & 31u, 15u);  // two-second units

  // A year before the DOS epoch cannot be encoded, so the age comes back as -1.
  local.tm_year = 1975 - 1900;  // before the DOS epoch
  when = mktime(&local);
  struct timespec old[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, FPath.c_str(), old, 0), 0);
  EXPECT_EQ(GetDiskFileAge(FPath), -1);
}

TEST(DiskFileListing, PlainFilesMatchingTheMask) {
  testsupport::TempDir dir;
  // The hidden file, the directory named sub.adt and three.adi must all stay out of the result.
  for (const char* name : {"one.adt", "TWO.ADT", "three.adi", ".hidden.adt", "ab.adt"}) WriteFile(dir.File(name), "");
  ASSERT_EQ(mkdir(dir.File("sub.adt").c_str(), 0755), 0);
  rtl::TStringList list;
  // The stale entry checks that the listing clears the list before it fills it.
  list.Add("stale");
  ListDiskFiles(list, dir.File("*.adt"), true);
  std::set<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.insert(list[i]);
  EXPECT_EQ(names, (std::set<std::string>{"one.adt", "TWO.ADT", "ab.adt"}));

  ListDiskFiles(list, dir.File("?.adt"), false);
  EXPECT_EQ(list.Count(), 0);
  ListDiskFiles(list, dir.File("??.adt"), false);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], "ab");
  // A directory that does not exist gives an empty list and not an error.
  ListDiskFiles(list, dir.File("missing/*"), true);
  EXPECT_EQ(list.Count(), 0);
  // Several stars backtrack to the last one only; letters ignore case.
  ListDiskFiles(list, dir.File("*O*.*A*T"), true);
  names.clear();
  for (int i = 0; i < list.Count(); ++i) names.insert(list[i]);
  // ab.adt has no 'O', so it is left out, while one.adt and TWO.ADT match with case ignored.
  EXPECT_EQ(names, (std::set<std::string>{"one.adt", "TWO.ADT"}));
  // A long run of stars still finishes (a backtracking matcher would take exponential time).
  ListDiskFiles(list, dir.File(std::string(60, '*') + "x"), true);
  EXPECT_EQ(list.Count(), 0);
}

TEST(OSErrorMap, EveryErrnoGroup) {
  struct Case {
    int error;
    int code;
  } cases[] = {
      {ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012}, {EACCES, 11013},
      {EPERM, 11013},  {EEXIST, 11013},  {EAGAIN, 11013}, {EWOULDBLOCK, 11013}, {EBUSY, 11013},
      {EROFS, 11013},  {EBADF, 11014},   {ENOMEM, 11016}, {ENODEV, 11023}, {ENXIO, 11023},
      {EXDEV, 11025},  {EIO, 11047},     {0, 11047},      {ENOSPC, 11047},
  };
  // Each errno is checked twice: passed in directly, and taken from the last OS error after it has
  // been set. 0 and ENOSPC map to the same code as EIO.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(OSErrorToEngineError(c.error), c.code);
    SetLastOSError(c.error);
    EXPECT_EQ(OSErrorToEngineError(), c.code);
  }
}
