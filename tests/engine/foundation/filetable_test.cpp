// The process-wide file table: sharing of objects, exclusive and read-only opens, the lives of
// memory and disk objects, renames, deletes, listings and temporary names.
#include "engine/foundation/filetable.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/foundation/oslayer.h"
#include "tests/support/temp_dir.h"

using namespace trelsa;

namespace {

// Writes content as the whole of a new file in the test directory, replacing any older one, and
// returns the full path so the test can give it to the table as a disk name.
std::string MakeFile(const testsupport::TempDir& dir, const std::string& name, const std::string& content) {
  const std::string path = dir.File(name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// Reads a disk file back byte for byte without going through the table, so a test can check what
// the table left on disk after a refused create or rename.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Holds what one OpenFile call reports: the handle (positive on success, a negative engine code
// when refused), the shared file object, whether the handle may only read, and whether the file
// itself carries the read-only mark.
struct TOpenResult {
  int32_t Handle = 0;
  TBaseFile* File = nullptr;
  bool ReadOnly = false;
  bool MarkedReadOnly = false;
};

// ReadOnly goes in as the caller's wish and comes back as the table's answer, so it is set before
// the call; the three trailing false arguments are the same in every open these tests make.
TOpenResult Open(TFileTable& table, const std::string& name, bool isMemory, bool exclusive,
                 bool readOnly = false) {
  TOpenResult r;
  r.ReadOnly = readOnly;
  r.Handle = table.OpenFile(name, isMemory, r.File, r.MarkedReadOnly, r.ReadOnly, exclusive, false, false);
  return r;
}

TEST(FileTable, OpeningMissingFilesGivesNoEntry) {
  testsupport::TempDir dir;
  TFileTable table;
  // A memory name that was never created and a disk path with no file both give -11010, and
  // neither leaves an entry in the table.
  EXPECT_EQ(Open(table, "mem/never.dat", true, false).Handle, -11010);
  const TOpenResult disk = Open(table, dir.File("missing.dat"), false, false);
  EXPECT_EQ(disk.Handle, -11010);
  EXPECT_EQ(disk.File, nullptr);
  EXPECT_EQ(table.GetFileCount(false), 0u);
}

TEST(FileTable, SharedOpensShareOneObjectAndExclusiveOpensAreRefused) {
  testsupport::TempDir dir;
  const std::string path = MakeFile(dir, "a.dat", "abc");
  TFileTable table;
  const TOpenResult first = Open(table, path, false, false);
  // The name still finds the first entry with leading spaces, so both handles share one object.
  const TOpenResult second = Open(table, "  " + path, false, false);  // names are trimmed
  ASSERT_GT(first.Handle, 0);
  ASSERT_GT(second.Handle, 0);
  EXPECT_EQ(first.File, second.File);
  // An exclusive open is refused with -11013 while any shared open is held.
  EXPECT_EQ(Open(table, path, false, true).Handle, -11013);
  // A close with a handle this object never gave out is refused with -11010, and the entry stays.
  EXPECT_EQ(table.CloseFile(first.File, false, 99), -11010);
  EXPECT_EQ(table.CloseFile(first.File, false, first.Handle), 0);
  EXPECT_EQ(table.GetFileCount(false), 1u);
  EXPECT_EQ(table.CloseFile(second.File, false, second.Handle), 0);
  EXPECT_EQ(table.GetFileCount(false), 0u);  // the last close frees a disk object

  // Once nothing holds the file an exclusive open succeeds, and after that both a shared open and
  // a create of the same path are refused.
  const TOpenResult exclusive = Open(table, path, false, true);
  ASSERT_GT(exclusive.Handle, 0);
  EXPECT_EQ(Open(table, path, false, false).Handle, -11013);
  TBaseFile* created = nullptr;
  EXPECT_EQ(table.CreateFile(path, false, created, false, false), -11013);
  EXPECT_EQ(ReadAll(path), "abc");  // a file in use is never truncated
}

TEST(FileTable, WriterIsRefusedADescriptorOpenedForReadingOnly) {
  testsupport::TempDir dir;
  const std::string path = MakeFile(dir, "r.dat", "abc");
  TFileTable table;
  const TOpenResult reader = Open(table, path, false, false, true);
  ASSERT_GT(reader.Handle, 0);
  EXPECT_TRUE(reader.ReadOnly);
  // A writer asking for a file that is already open here for reading only is refused, not
  // downgraded, while a second reader joins and gets a read-only handle.
  EXPECT_EQ(Open(table, path, false, false, false).Handle, -11013);
  const TOpenResult reader2 = Open(table, path, false, false, true);
  EXPECT_GT(reader2.Handle, 0);
  EXPECT_TRUE(reader2.ReadOnly);

  // The other way round: a reader joining a writer is told it reads only; the writer keeps writing.
  const std::string path2 = MakeFile(dir, "w.dat", "abc");
  const TOpenResult writer = Open(table, path2, false, false, false);
  const TOpenResult joined = Open(table, path2, false, false, true);
  ASSERT_GT(joined.Handle, 0);
  EXPECT_TRUE(joined.ReadOnly);
  EXPECT_FALSE(writer.File->GetReadOnly());
  EXPECT_EQ(writer.File->Write(writer.Handle, "x", 1), 1);

  // A file that carries the read-only attribute gives every opener a read-only handle.
  const std::string path3 = MakeFile(dir, "m.dat", "abc");
  // Mode 0444 takes write permission from everyone, so even openers that ask to write get
  // ReadOnly, and MarkedReadOnly tells them the limit comes from the file and not from another
  // opener.
  ASSERT_EQ(::chmod(path3.c_str(), 0444), 0);
  const TOpenResult first = Open(table, path3, false, false, false);
  const TOpenResult second = Open(table, path3, false, false, false);
  ASSERT_GT(second.Handle, 0);
  EXPECT_TRUE(first.ReadOnly && first.MarkedReadOnly);
  EXPECT_TRUE(second.ReadOnly && second.MarkedReadOnly);
}

TEST(FileTable, MemoryFilesOutliveTheirLastCloseUntilDeleted) {
  TFileTable table;
  TBaseFile* file = nullptr;
  // False as the fourth argument keeps the memory file after its last close; the temporary file
  // below passes true there.
  const int32_t h = table.CreateFile("mem/keep.dat", true, file, false, false);
  ASSERT_GT(h, 0);
  file->Write(h, "hello", 5);
  EXPECT_EQ(table.CloseFile(file, true, h), 0);
  // Memory names are matched without regard to case, so the upper-case name finds the file.
  EXPECT_TRUE(table.FileExists("MEM/KEEP.DAT", true, false));
  const TOpenResult again = Open(table, "mem/keep.dat", true, false);
  ASSERT_GT(again.Handle, 0);
  char out[5];
  EXPECT_EQ(again.File->Read(again.Handle, out, 5), 5);
  EXPECT_EQ(std::string(out, 5), "hello");
  // A delete is refused with -11013 while a handle is open, succeeds after the close, and a second
  // delete of the gone name gives -11010.
  EXPECT_EQ(table.DeleteFile("mem/keep.dat", true), -11013);  // still open
  table.CloseFile(again.File, true, again.Handle);
  EXPECT_EQ(table.DeleteFile("mem/keep.dat", true), 0);
  EXPECT_FALSE(table.FileExists("mem/keep.dat", true, false));
  EXPECT_EQ(table.DeleteFile("mem/keep.dat", true), -11010);

  // A temporary memory file goes at its last close.
  const int32_t t = table.CreateFile("mem/tmp.dat", true, file, true, false);
  table.CloseFile(file, true, t);
  EXPECT_FALSE(table.FileExists("mem/tmp.dat", true, false));
}

TEST(FileTable, RenamesRefuseTakenNamesAndKeepTheListSorted) {
  TFileTable table;
  TBaseFile* file = nullptr;
  for (const char* name : {"mem/b.dat", "mem/d.dat", "mem/f.dat"}) {
    const int32_t h = table.CreateFile(name, true, file, false, false);
    table.CloseFile(file, true, h);
  }
  // A rename onto a name that differs only in case counts as taken, a missing source gives -11010,
  // and a free name succeeds.
  EXPECT_EQ(table.RenameFile("mem/b.dat", true, "mem/D.DAT"), -11013);
  EXPECT_EQ(table.RenameFile("mem/x.dat", true, "mem/y.dat"), -11010);
  EXPECT_EQ(table.RenameFile("mem/b.dat", true, "mem/z.dat"), 0);
  // The list stays sorted: after b becomes z it holds d, f, z, so z is at 2; a name that is not
  // found reports where it would go, here 0 before d, and d itself is now at 0.
  int pos = -1;
  EXPECT_TRUE(table.FindFile("mem/z.dat", true, pos));
  EXPECT_EQ(pos, 2);
  EXPECT_FALSE(table.FindFile("mem/b.dat", true, pos));
  EXPECT_EQ(pos, 0);
  EXPECT_TRUE(table.FindFile("mem/d.dat", true, pos));
  EXPECT_EQ(pos, 0);

  // On disk a rename never replaces an existing file.
  testsupport::TempDir dir;
  const std::string a = MakeFile(dir, "a.dat", "A");
  const std::string b = MakeFile(dir, "b.dat", "B");
  // The rename onto an existing file is refused, and that file keeps its content B.
  EXPECT_EQ(table.RenameFile(a, false, b), -11013);
  EXPECT_EQ(ReadAll(b), "B");
  EXPECT_EQ(table.RenameFile(a, false, dir.File("c.dat")), 0);
  EXPECT_EQ(ReadAll(dir.File("c.dat")), "A");
}

TEST(FileTable, CreateThatMustNotExistLeavesAnExistingDiskFileAlone) {
  testsupport::TempDir dir;
  const std::string path = MakeFile(dir, "e.dat", "keep");
  TFileTable table;
  TBaseFile* file = nullptr;
  // The last argument true asks for a file that must not exist yet: an existing disk file gives
  // -11013, leaves file null and the content unchanged, while a new path is created.
  EXPECT_EQ(table.CreateFile(path, false, file, false, false, true), -11013);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(ReadAll(path), "keep");
  const int32_t h = table.CreateFile(dir.File("new.dat"), false, file, false, false, true);
  EXPECT_GT(h, 0);
  table.CloseFile(file, false, h);
  // A memory file has no such rule: it is simply made empty again.
  const int32_t m = table.CreateFile("mem/e.dat", true, file, false, false, true);
  table.CloseFile(file, true, m);
  EXPECT_GT(table.CreateFile("mem/e.dat", true, file, false, false, true), 0);
}

TEST(FileTable, ListsMemoryFilesInTheFourForms) {
  TFileTable table;
  TBaseFile* file = nullptr;
  for (const char* name : {"db/one.adt", "db/two.adi", "other/three.adt"}) {
    const int32_t h = table.CreateFile(name, true, file, false, false);
    table.CloseFile(file, true, h);
  }
  // Each call replaces the list, since every expectation below checks it exactly.
  std::vector<std::string> list;
  // The third flag keeps the directory in each name and the fourth keeps the extension; the
  // pattern matches without regard to case, but names come back as they were created, and only
  // names under db match.
  table.GetFileNames(true, "DB/*.ADT", true, true, list);
  EXPECT_EQ(list, std::vector<std::string>({"db/one.adt"}));
  table.GetFileNames(true, "db/*", false, true, list);
  EXPECT_EQ(list, std::vector<std::string>({"one.adt", "two.adi"}));
  table.GetFileNames(true, "db/*", true, false, list);
  EXPECT_EQ(list, std::vector<std::string>({"db/one", "db/two"}));
  table.GetFileNames(true, "db/*", false, false, list);
  EXPECT_EQ(list, std::vector<std::string>({"one", "two"}));
}

TEST(FileTable, TemporaryNamesUseProcessAndThreadIdsAndSkipTakenNames) {
  testsupport::TempDir dir;
  TFileTable table;
  // A disk temporary name is the directory, the process id, an underscore, the thread id, an
  // underscore, a counter from 0 and the extension.
  const std::string prefix = dir.File(std::to_string(GetProcessID()) + "_" + std::to_string(GetThreadID()) + "_");
  const std::string first = table.GetTempFileName(dir.Path().string(), ".tmp", false, false);
  EXPECT_EQ(first, prefix + "0.tmp");
  EXPECT_FALSE(DiskFileExists(first));  // only chosen, not created
  // Creates the chosen file by its bare name (the substr drops the directory and its slash), so
  // the next call skips it and takes counter 1; a trailing slash on the directory gives the same
  // prefix.
  MakeFile(dir, first.substr(dir.Path().string().size() + 1), "");
  EXPECT_EQ(table.GetTempFileName(dir.Path().string() + "/", ".tmp", false, false), prefix + "1.tmp");

  TBaseFile* file = nullptr;
  // A created memory temporary is skipped in the same way, so the next request gives a different
  // name.
  const std::string memName = table.GetTempFileName("mem", ".adt", true, false);
  table.CreateFile(memName, true, file, true, false);
  EXPECT_NE(table.GetTempFileName("mem", ".adt", true, false), memName);
}

// ---- Idle handles ----

// A change within the clock's step after a look could leave the file's change time as it was: a
// file is taken back only once that time lies behind the clock, which these tests wait for.
void WaitUntilSettled(const std::string& path) {
  // Polls every 2 ms for up to 10 seconds until the file's state reports Trusted, and fails the
  // test if it never does.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  TDiskFileState state;
  while (!(GetDiskFileStateByName(path, state) && state.Trusted)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the file's change time never settled";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Another process's exclusive open, as the file sees it: a descriptor of its own with the whole-file
// lock. True when it got the lock (which it gives back at once).
bool OtherOpenerGetsItExclusively(const std::string& path) {
  // Uses raw POSIX calls outside the table so the check acts as a separate opener; LOCK_NB makes
  // the lock fail at once instead of waiting while the table's descriptor holds the file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool got = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return got;
}

// A settled file of its own, opened and put aside idle.
struct TIdleOpen {
  // Members are built in declaration order, so Dir exists before Path creates the file in it.
  testsupport::TempDir Dir;
  std::string Path = MakeFile(Dir, "idle.dat", "abcdef");
  TFileTable Table;
  TOpenResult Opened;
  uint64_t Ticket = 0;
  // Waits for the change time to settle before opening, since only a settled file can be taken
  // back; a zero ticket would mean the handle was not put aside.
  void Start() {
    WaitUntilSettled(Path);
    Opened = Open(Table, Path, false, false);
    ASSERT_GT(Opened.Handle, 0);
    Ticket = Table.IdleFile(Opened.File, false, Opened.Handle);
    ASSERT_NE(Ticket, 0u);
  }
  // Exchanges the ticket for the file and handle again: 0 on success, otherwise an engine code.
  int32_t Resume(TBaseFile*& file, int32_t& handle) { return Table.ResumeFile(Ticket, file, handle); }
};

TEST(FileTable, AnIdleHandleHoldsNobodyOutAndIsTakenBackWhenNothingChanged) {
  testsupport::TempDir dir;
  const std::string path = MakeFile(dir, "idle.dat", "abcdef");
  WaitUntilSettled(path);
  TFileTable table;
  const TOpenResult open = Open(table, path, false, false);
  ASSERT_GT(open.Handle, 0);
  // While the handle is in use its descriptor keeps another exclusive flock out; once idle it no
  // longer does.
  EXPECT_FALSE(OtherOpenerGetsItExclusively(path));
  const uint64_t ticket = table.IdleFile(open.File, false, open.Handle);
  ASSERT_NE(ticket, 0u);
  EXPECT_TRUE(OtherOpenerGetsItExclusively(path)) << "an idle handle kept its share";
  TBaseFile* file = nullptr;
  int32_t handle = 0;
  // The resume gives back the same object and handle number and takes the share again, and reads
  // work as before: 3 bytes at offset 2 are cde.
  ASSERT_EQ(table.ResumeFile(ticket, file, handle), 0);
  EXPECT_EQ(file, open.File);
  EXPECT_EQ(handle, open.Handle);
  EXPECT_FALSE(OtherOpenerGetsItExclusively(path)) << "the share was not taken again";
  char bytes[3] = {};
  EXPECT_EQ(file->ReadAt(handle, 2, bytes, 3), 3);
  EXPECT_EQ(std::string(bytes, 3), "cde");
  EXPECT_EQ(table.ResumeFile(ticket, file, handle), -11010) << "a ticket is taken back once";

  // Two opens: the share goes only when the last one in use is put aside or closed.
  const TOpenResult second = Open(table, path, false, false);
  const uint64_t again = table.IdleFile(open.File, false, open.Handle);
  ASSERT_NE(again, 0u);
  EXPECT_FALSE(OtherOpenerGetsItExclusively(path));
  EXPECT_EQ(table.CloseFile(second.File, false, second.Handle), 0);
  EXPECT_TRUE(OtherOpenerGetsItExclusively(path));
  ASSERT_EQ(table.ResumeFile(again, file, handle), 0);
  EXPECT_EQ(table.CloseFile(file, false, handle), 0);
  EXPECT_EQ(table.GetFileCount(false), 0u);
  EXPECT_EQ(table.GetIdleFileCount(), 0u);
}

TEST(FileTable, IdleHandlesGoWhenTheFileChangesOrSomeoneNeedsIt) {
  struct TCase {
    const char* Name;
    std::function<void(TFileTable&, const std::string&)> Meanwhile;
  };
  // Each case changes or claims the file between idling and resuming, by its content, its
  // identity, a delete, or this table's own exclusive open or rename; in every case the resume
  // must fail and the idle descriptor be closed.
  const TCase cases[] = {
      {"rewritten in place, same size", [](TFileTable&, const std::string& path) { std::ofstream(path, std::ios::binary) << "ABCDEF"; }},
      {"replaced by a rename",
       [](TFileTable&, const std::string& path) {
         // Writes the same bytes to a new file and renames it over the old one, so only the file's
         // identity differs, not its content.
         std::ofstream(path + ".new", std::ios::binary) << "abcdef";
         ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
       }},
      {"deleted", [](TFileTable& table, const std::string& path) {
         EXPECT_EQ(table.DeleteFile(path, false), 0);
         EXPECT_FALSE(table.FileExists(path, false, false));
       }},
      {"opened exclusively here", [](TFileTable& table, const std::string& path) {
         const TOpenResult exclusive = Open(table, path, false, true);
         ASSERT_GT(exclusive.Handle, 0) << "the idle handle held the exclusive opener out";
         EXPECT_EQ(table.CloseFile(exclusive.File, false, exclusive.Handle), 0);
       }},
      {"renamed away here", [](TFileTable& table, const std::string& path) {
         EXPECT_EQ(table.RenameFile(path, false, path + ".old"), 0);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh TIdleOpen for each case gives it its own directory, table and file.
    TIdleOpen idle;
    ASSERT_NO_FATAL_FAILURE(idle.Start());
    c.Meanwhile(idle.Table, idle.Path);
    TBaseFile* file = nullptr;
    int32_t handle = 0;
    EXPECT_NE(idle.Resume(file, handle), 0);
    EXPECT_EQ(idle.Table.GetIdleFileCount(), 0u);
    EXPECT_EQ(idle.Table.GetFileCount(false), 0u) << "the idle descriptor stayed open";
  }
}

TEST(FileTable, AnIdleHandleIsNotTakenBackWhileAnotherOpenerHoldsTheFileExclusively) {
  TIdleOpen idle;
  ASSERT_NO_FATAL_FAILURE(idle.Start());
  // A separate descriptor takes the exclusive flock first, so the resume gives -11013 and the
  // table keeps no file open.
  const int other = ::open(idle.Path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  TBaseFile* file = nullptr;
  int32_t handle = 0;
  EXPECT_EQ(idle.Resume(file, handle), -11013);
  EXPECT_EQ(idle.Table.GetFileCount(false), 0u);
  ::close(other);
}

TEST(FileTable, AForkedChildNeverTakesBackWhatItsParentPutAside) {
  TIdleOpen idle;
  ASSERT_NO_FATAL_FAILURE(idle.Start());
  // The child holds a copy of the table and the ticket; it exits 0 only when its resume fails, so
  // a resume that succeeds shows as exit status 1.
  const pid_t pid = ::fork();
  if (pid == 0) {
    TBaseFile* file = nullptr;
    int32_t handle = 0;
    ::_exit(idle.Resume(file, handle) != 0 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child shared its parent's share";
  TBaseFile* file = nullptr;
  int32_t handle = 0;
  // The parent's ticket still works after the child tried its own copy.
  EXPECT_EQ(idle.Resume(file, handle), 0) << "the parent's own handle is still its own";
  EXPECT_EQ(idle.Table.CloseFile(file, false, handle), 0);
}

}  // namespace
