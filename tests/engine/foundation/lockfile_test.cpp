// The lock file: its layout read from hand-built fixtures, damaged lists refused, ids that agree
// between processes opening one new directory at once, and the exact lock bytes of tables and of
// the database.
#include "engine/foundation/lockfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/foundation/filetable.h"
#include "tests/engine/foundation/file_test_support.h"
#include "tests/support/temp_dir.h"

using namespace trelsa;
using filetest::RaisedCode;
using filetest::TCountingFile;

namespace {

class TFakeDirectory : public ILockDirectory {
 public:
  TFakeDirectory(std::string path, bool inMemory, std::vector<std::string> names = {})
      : Path(std::move(path)), InMemory(inMemory), Names(std::move(names)) {}
  std::string GetDirectoryPath() const override { return Path; }
  bool GetInMemory() const override { return InMemory; }
  std::vector<std::string> GetTableNames() const override { return Names; }
  std::string GetDatabaseName() const override { return "TestDB"; }
  std::string Path;
  bool InMemory;
  std::vector<std::string> Names;
};

// The bytes of a lock file: counter, list length, entries.
std::vector<uint8_t> LockFileBytes(int32_t counter, const std::vector<std::string>& names) {
  std::vector<uint8_t> entries;
  for (const std::string& name : names) {
    entries.push_back(static_cast<uint8_t>(name.size()));
    entries.insert(entries.end(), name.begin(), name.end());
  }
  std::vector<uint8_t> bytes;
  auto put = [&bytes](int32_t v) {
    for (int s = 0; s < 32; s += 8) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> s));
  };
  put(counter);
  put(static_cast<int32_t>(entries.size()) + 4);
  bytes.insert(bytes.end(), entries.begin(), entries.end());
  return bytes;
}

std::string UniqueDir() {
  static std::atomic<int> counter{0};
  return "lockdb" + std::to_string(counter++) + "/";
}

class LockFile : public filetest::EngineTest {
 protected:
  // A memory directory whose lock file is a counting double holding the given bytes.
  TCountingFile* Fixture(const std::string& dir, const std::vector<uint8_t>& bytes) {
    const std::string name = dir + "trelsa.lck";
    auto file = std::make_unique<TCountingFile>(name);
    TCountingFile* raw = file.get();
    GetFileTable().AddFile(std::move(file));
    FNames.push_back(name);
    Replace(raw, bytes);
    return raw;
  }
  static void Replace(TBaseFile* file, const std::vector<uint8_t>& bytes) {
    const int32_t h = file->Open();
    file->Write(h, bytes.data(), static_cast<int32_t>(bytes.size()));
    file->Write(h, nullptr, 0);
    file->Close(h);
  }
  static std::vector<uint8_t> Bytes(TBaseFile* file) {
    const int32_t h = file->Open();
    std::vector<uint8_t> bytes(static_cast<size_t>(file->GetFileSize()));
    file->Read(h, bytes.data(), static_cast<int32_t>(bytes.size()));
    file->Close(h);
    return bytes;
  }
  void TearDown() override {
    for (const std::string& name : FNames) GetFileTable().DeleteFile(name, true);
  }
  std::vector<std::string> FNames;
};

TEST_F(LockFile, ReadsAHandBuiltListAndAppendsToIt) {
  const std::string dir = UniqueDir();
  TCountingFile* file = Fixture(dir, LockFileBytes(7, {"Alpha", "Beta"}));
  TFakeDirectory directory(dir, true);
  TDataDirectoryLocks locks(&directory);
  locks.Open();
  EXPECT_FALSE(locks.GetReadOnly());
  EXPECT_EQ(locks.GetUpdateCount(), 7);
  ASSERT_EQ(locks.GetTableCount(), 2u);
  EXPECT_EQ(locks.FindDataTable("BETA"), 1);
  EXPECT_EQ(locks.AddDataTable("alpha")->GetTableID(), 1);  // found in other letter cases
  EXPECT_EQ(Bytes(file), LockFileBytes(7, {"Alpha", "Beta"}));  // nothing rewritten

  TDataTableLocks* gamma = locks.AddDataTable("Gamma");
  EXPECT_EQ(gamma->GetTableID(), 3);
  EXPECT_EQ(Bytes(file), LockFileBytes(8, {"Alpha", "Beta", "Gamma"}));
  EXPECT_FALSE(file->Locks.empty());
  EXPECT_EQ(file->Unlocks, file->Locks);  // the list locks were all released

  // Another process registers a table with a longer name list: the walk follows the stored lengths.
  Replace(file, LockFileBytes(9, {"Alphabetical", "Beta", "Gamma", "Delta"}));
  EXPECT_EQ(locks.AddDataTable("delta")->GetTableID(), 4);
  EXPECT_EQ(locks.GetTableCount(), 4u);
}

TEST_F(LockFile, DamagedListsAreRefused) {
  std::vector<uint8_t> longer = LockFileBytes(3, {"Alpha"});
  longer[4] = 40;  // the list claims more bytes than the file holds
  std::vector<uint8_t> shorter = LockFileBytes(3, {"Alpha"});
  shorter[4] = 2;
  std::vector<uint8_t> overrun = LockFileBytes(3, {"Alpha"});
  overrun[8] = 9;  // the entry's name runs past the list
  std::vector<uint8_t> trailing = LockFileBytes(3, {"Alpha"});
  trailing.push_back(0);
  std::vector<std::string> tooMany(MaxLockFileTables + 1, "t");
  const std::vector<std::vector<uint8_t>> cases = {longer, shorter, overrun, trailing,
                                                   LockFileBytes(3, tooMany), {1, 0, 0}};
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string dir = UniqueDir();
    Fixture(dir, cases[i]);
    TFakeDirectory directory(dir, true);
    TDataDirectoryLocks locks(&directory);
    const int32_t code = RaisedCode([&] { locks.Open(); });
    EXPECT_TRUE(code == 12036 || code == 9217) << code;
    EXPECT_EQ(locks.GetTableCount(), 0u);
  }
}

TEST_F(LockFile, TableLimitIs4096) {
  const std::string dir = UniqueDir();
  std::vector<std::string> names;
  for (int i = 1; i < MaxLockFileTables; ++i) names.push_back("T" + std::to_string(i));
  Fixture(dir, LockFileBytes(1, names));
  TFakeDirectory directory(dir, true);
  TDataDirectoryLocks locks(&directory);
  locks.Open();
  EXPECT_EQ(locks.AddDataTable("Last")->GetTableID(), MaxLockFileTables);
  EXPECT_EQ(RaisedCode([&] { locks.AddDataTable("OneTooMany"); }), 9480);
  EXPECT_EQ(locks.GetTableCount(), static_cast<size_t>(MaxLockFileTables));
}

TEST_F(LockFile, TableAndDatabaseLockBytes) {
  const std::string dir = UniqueDir();
  TCountingFile* file = Fixture(dir, LockFileBytes(1, {"Alpha"}));
  TFakeDirectory directory(dir, true);
  TDataDirectoryLocks locks(&directory);
  locks.Open();
  TDataTableLocks* table = locks.AddDataTable("Alpha");
  file->Locks.clear();
  file->Unlocks.clear();

  // Read: one byte of table 1's range 4,294,832,129 .. 4,294,897,663.
  EXPECT_TRUE(table->ReadLock());
  ASSERT_EQ(file->Locks.size(), 1u);
  EXPECT_GE(file->Locks[0].first, 4294832129LL);
  EXPECT_LE(file->Locks[0].first, 4294897663LL);
  EXPECT_EQ(file->Locks[0].second, 1);
  table->ReadUnlock();
  EXPECT_EQ(file->Unlocks.back().first, file->Locks[0].first);
  file->Locks.clear();
  file->Unlocks.clear();

  // Write with the transaction byte: table 1's byte 4,294,901,759, then its whole range.
  EXPECT_TRUE(table->WriteLock(true));
  EXPECT_EQ(file->Locks, (std::vector<std::pair<int64_t, int64_t>>{{4294901759LL, 1}, {4294832129LL, 65535}}));
  EXPECT_EQ(table->GetLockStates(), lsWriteLocked | lsTransLocked);
  EXPECT_FALSE(table->ReadLock());  // write-locked: nothing taken
  EXPECT_EQ(file->Locks.size(), 2u);
  EXPECT_FALSE(table->WriteLock(true));
  table->WriteUnlock(true);
  EXPECT_EQ(table->GetLockStates(), 0);
  EXPECT_EQ(file->Unlocks.size(), 2u);
  table->ReadUnlock();  // not read-locked: does nothing
  EXPECT_EQ(file->Unlocks.size(), 2u);
  file->Locks.clear();

  EXPECT_TRUE(table->TransLock());
  EXPECT_EQ(file->Locks.back(), (std::pair<int64_t, int64_t>{4294901759LL, 1}));
  table->TransUnlock();
  locks.TransLockDataDirectory();
  EXPECT_EQ(file->Locks.back(), (std::pair<int64_t, int64_t>{4294897664LL, 4096}));
  EXPECT_EQ(table->GetLockStates(), lsTransLocked);
  locks.TransUnlockDataDirectory();
  locks.TransWriteLockDataDirectory();
  EXPECT_EQ(file->Locks.back(), (std::pair<int64_t, int64_t>{4026466304LL, 4096LL * 65535}));
  EXPECT_EQ(table->GetLockStates(), lsWriteLocked);
  locks.TransWriteUnlockDataDirectory();
  EXPECT_EQ(table->GetLockStates(), 0);
}

TEST_F(LockFile, SessionsOfOneProcessExcludeEachOther) {
  Engine().SetWriteLockRetries(2);
  Engine().SetWriteLockWaitTime(1);
  Engine().SetReadLockRetries(2);
  Engine().SetReadLockWaitTime(1);
  const std::string dir = UniqueDir();
  FNames.push_back(dir + "trelsa.lck");
  TFakeDirectory directory(dir, true, {"Orders"});
  TDataDirectoryLocks first(&directory);
  TDataDirectoryLocks second(&directory);
  first.Open();
  second.Open();
  TDataTableLocks* mine = first.AddDataTable("Orders");
  TDataTableLocks* theirs = second.AddDataTable("Orders");
  ASSERT_EQ(mine->GetTableID(), theirs->GetTableID());

  EXPECT_TRUE(theirs->TransLock());
  EXPECT_EQ(RaisedCode([&] { mine->WriteLock(true); }), 10227);
  EXPECT_EQ(mine->GetLockStates(), 0);
  theirs->TransUnlock();

  // The write range is held elsewhere: the transaction byte this call took is given back.
  EXPECT_FALSE(theirs->WriteLock(false));
  EXPECT_EQ(RaisedCode([&] { mine->WriteLock(true); }), 10227);
  EXPECT_EQ(mine->GetLockStates(), 0);
  EXPECT_TRUE(theirs->TransLock());
  EXPECT_EQ(RaisedCode([&] { mine->ReadLock(); }), 10225);
  theirs->WriteUnlock(true);
  EXPECT_TRUE(mine->ReadLock());
  mine->ReadUnlock();
}

// The readers of one process hold one read byte between them: the first in takes it, the last out
// gives it back, and a writer of the process still waits for every one of them.
TEST_F(LockFile, ReadersOfOneProcessShareOneReadByte) {
  Engine().SetWriteLockRetries(2);
  Engine().SetWriteLockWaitTime(1);
  const std::string dir = UniqueDir();
  TCountingFile* file = Fixture(dir, LockFileBytes(1, {"Orders", "Items"}));
  TFakeDirectory directory(dir, true);
  TDataDirectoryLocks first(&directory), second(&directory), writerSession(&directory);
  for (TDataDirectoryLocks* session : {&first, &second, &writerSession}) session->Open();
  TDataTableLocks* a = first.AddDataTable("Orders");
  TDataTableLocks* b = second.AddDataTable("Orders");
  TDataTableLocks* items = second.AddDataTable("Items");
  TDataTableLocks* writer = writerSession.AddDataTable("Orders");
  file->Locks.clear();
  file->Unlocks.clear();

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(a->ReadLock());
    ASSERT_TRUE(b->ReadLock());
    ASSERT_EQ(file->Locks.size(), 1u);
    const int64_t byte = file->Locks[0].first;
    ASSERT_TRUE(items->ReadLock());  // another table has a byte of its own
    ASSERT_EQ(file->Locks.size(), 2u);
    EXPECT_NE(file->Locks[1].first, byte);
    items->ReadUnlock();

    a->ReadUnlock();
    EXPECT_EQ(file->Unlocks.size(), 1u);  // Items' byte only
    EXPECT_EQ(RaisedCode([&] { writer->WriteLock(false); }), 10227);
    b->ReadUnlock();
    ASSERT_EQ(file->Unlocks.size(), 2u);
    EXPECT_EQ(file->Unlocks[1], (std::pair<int64_t, int64_t>{byte, 1}));
    EXPECT_EQ(a->GetLockStates(), 0);
    EXPECT_EQ(b->GetLockStates(), 0);
    EXPECT_EQ(RaisedCode([&] { writer->WriteLock(false); }), 0);
    writer->WriteUnlock(false);
    file->Locks.clear();
    file->Unlocks.clear();
  }
}

// Two reader sessions pass the table's read lock hand to hand: each lets go only once the other
// holds it again (or after a short while), so the table is never free of readers. A writer of the
// same process that merely polls for a free moment never gets one; here the readers that arrive
// while it waits queue behind it, it gets in, and the queued readers get in after it.
TEST_F(LockFile, AWriterOfThisProcessIsNotStarvedByAStreamOfReaders) {
  Engine().SetReadLockRetries(30000);
  Engine().SetReadLockWaitTime(1);
  Engine().SetWriteLockRetries(1500);
  Engine().SetWriteLockWaitTime(2);
  const std::string dir = UniqueDir();
  FNames.push_back(dir + "trelsa.lck");
  TFakeDirectory directory(dir, true, {"Orders"});
  TDataDirectoryLocks writerSession(&directory);
  writerSession.Open();
  TDataTableLocks* writer = writerSession.AddDataTable("Orders");

  std::mutex mutex;
  std::condition_variable changed;
  uint64_t acquired = 0;
  bool stop = false;
  std::vector<int32_t> readerErrors;
  auto reader = [&] {
    try {
      TDataDirectoryLocks session(&directory);
      session.Open();
      TDataTableLocks* table = session.AddDataTable("Orders");
      for (;;) {
        {
          std::lock_guard<std::mutex> guard(mutex);
          if (stop) return;
        }
        table->ReadLock();
        {
          std::unique_lock<std::mutex> guard(mutex);
          const uint64_t mine = ++acquired;
          changed.notify_all();
          changed.wait_for(guard, std::chrono::milliseconds(20), [&] { return acquired > mine || stop; });
        }
        table->ReadUnlock();
      }
    } catch (const ETRELSAEngineError& e) {
      std::lock_guard<std::mutex> guard(mutex);
      readerErrors.push_back(e.ErrorCode());
      changed.notify_all();
    }
  };
  std::thread first(reader);
  std::thread second(reader);
  auto waitForReads = [&](uint64_t count) {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, std::chrono::seconds(10),
                            [&] { return acquired >= count || !readerErrors.empty(); }) &&
           readerErrors.empty();
  };
  // The hand-over is running before the writer comes.
  const bool streaming = waitForReads(50);

  const int32_t code = RaisedCode([&] { writer->WriteLock(true); });
  uint64_t readsAfterWrite = 0;
  if (code == 0) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      readsAfterWrite = acquired;
    }
    writer->WriteUnlock(true);
  }
  // Readers are not starved by the writer either.
  const bool readersResumed = code == 0 && waitForReads(readsAfterWrite + 10);
  {
    std::lock_guard<std::mutex> guard(mutex);
    stop = true;
    changed.notify_all();
  }
  first.join();
  second.join();
  EXPECT_TRUE(streaming);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(readersResumed);
  EXPECT_TRUE(readerErrors.empty());
  EXPECT_EQ(writer->GetLockStates(), 0);
}

// A session that already holds a lock of the lock file is not kept behind a waiting writer: the
// writer may be waiting, through others, for that very session.
TEST_F(LockFile, AWaitingWriterDoesNotHoldBackASessionThatHoldsALock) {
  Engine().SetReadLockRetries(3);
  Engine().SetReadLockWaitTime(1);
  Engine().SetWriteLockRetries(30000);
  Engine().SetWriteLockWaitTime(1);
  const std::string dir = UniqueDir();
  FNames.push_back(dir + "trelsa.lck");
  TFakeDirectory directory(dir, true, {"Orders", "Items"});
  TDataDirectoryLocks holder(&directory);
  TDataDirectoryLocks other(&directory);
  TDataDirectoryLocks writerSession(&directory);
  for (TDataDirectoryLocks* session : {&holder, &other, &writerSession}) session->Open();
  TDataTableLocks* holderOrders = holder.AddDataTable("Orders");
  TDataTableLocks* holderItems = holder.AddDataTable("Items");
  TDataTableLocks* otherItems = other.AddDataTable("Items");
  TDataTableLocks* writerItems = writerSession.AddDataTable("Items");
  ASSERT_TRUE(holderOrders->ReadLock());
  ASSERT_TRUE(otherItems->ReadLock());  // keeps the writer waiting

  std::mutex mutex;
  std::condition_variable changed;
  bool writing = false;
  bool finished = false;
  int32_t writerCode = -1;
  std::thread writer([&] {
    {
      std::lock_guard<std::mutex> guard(mutex);
      writing = true;
      changed.notify_all();
    }
    const int32_t code = RaisedCode([&] { writerItems->WriteLock(false); });
    if (code == 0) writerItems->WriteUnlock(false);
    std::lock_guard<std::mutex> guard(mutex);
    writerCode = code;
    finished = true;
    changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> guard(mutex);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return writing; }));
  }
  // For a while after the writer started waiting, the holding session reads Items again and again
  // within a 3 ms time-out.
  std::vector<int32_t> codes;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
  while (std::chrono::steady_clock::now() < until) {
    const int32_t code = RaisedCode([&] { holderItems->ReadLock(); });
    if (code != 0) {
      codes.push_back(code);
      break;
    }
    holderItems->ReadUnlock();
  }
  otherItems->ReadUnlock();
  holderOrders->ReadUnlock();
  std::unique_lock<std::mutex> guard(mutex);
  EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return finished; }));
  guard.unlock();
  writer.join();
  EXPECT_TRUE(codes.empty());
  EXPECT_EQ(writerCode, 0);
}

// Runs in a forked child: opens the directory when told to and reports the id of each name.
int ChildOpen(const std::string& dir, int goFd, int resultFd) {
  char go = 0;
  if (read(goFd, &go, 1) != 1) return 2;
  try {
    TFakeDirectory directory(dir, false, {"Beta", "Alpha"});
    TDataDirectoryLocks locks(&directory);
    locks.Open();
    const int32_t ids[2] = {locks.AddDataTable("Alpha")->GetTableID(), locks.AddDataTable("Beta")->GetTableID()};
    if (write(resultFd, ids, sizeof ids) != static_cast<ssize_t>(sizeof ids)) return 3;
  } catch (...) {
    return 4;
  }
  return 0;
}

TEST_F(LockFile, TwoProcessesOpeningOneNewDirectoryAgreeOnTableIds) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    testsupport::TempDir temp;
    const std::string dir = temp.Path().string() + "/";
    int goPipe[2], resultPipe[2];
    ASSERT_EQ(pipe(goPipe), 0);
    ASSERT_EQ(pipe(resultPipe), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(ChildOpen(dir, goPipe[0], resultPipe[1]));
    TFakeDirectory directory(dir, false, {"Alpha", "Beta"});
    TDataDirectoryLocks locks(&directory);
    ASSERT_EQ(write(goPipe[1], "g", 1), 1);
    locks.Open();
    const int32_t alpha = locks.AddDataTable("Alpha")->GetTableID();
    const int32_t beta = locks.AddDataTable("Beta")->GetTableID();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    int32_t childIds[2] = {0, 0};
    ASSERT_EQ(read(resultPipe[0], childIds, sizeof childIds), static_cast<ssize_t>(sizeof childIds));
    EXPECT_EQ(childIds[0], alpha);
    EXPECT_EQ(childIds[1], beta);
    EXPECT_NE(alpha, beta);
    for (int fd : {goPipe[0], goPipe[1], resultPipe[0], resultPipe[1]}) close(fd);
    // Exactly one lock file, no temporary left behind.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temp.Path())) {
      ++files;
      EXPECT_EQ(entry.path().filename(), "trelsa.lck");
    }
    EXPECT_EQ(files, 1u);
  }
}

// Runs in a forked child: write-locks table Orders, tells the parent, and holds the lock until
// the parent says to stop.
int ChildHoldsWriteLock(const std::string& dir, int readyFd, int stopFd) {
  try {
    TFakeDirectory directory(dir, false, {"Orders"});
    TDataDirectoryLocks locks(&directory);
    locks.Open();
    if (locks.AddDataTable("Orders")->WriteLock(true) != true) return 2;
    if (write(readyFd, "r", 1) != 1) return 3;
    char stop = 0;
    if (read(stopFd, &stop, 1) != 1) return 4;
  } catch (...) {
    return 5;
  }
  return 0;
}

TEST_F(LockFile, AnotherProcessesWriteLockKeepsThisProcessOut) {
  Engine().SetReadLockRetries(3);
  Engine().SetReadLockWaitTime(1);
  Engine().SetTransLockRetries(3);
  Engine().SetTransLockWaitTime(1);
  testsupport::TempDir temp;
  const std::string dir = temp.Path().string() + "/";
  int readyPipe[2], stopPipe[2];
  ASSERT_EQ(pipe(readyPipe), 0);
  ASSERT_EQ(pipe(stopPipe), 0);
  // The child opens its own lock file: a descriptor inherited across fork would share its locks.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(ChildHoldsWriteLock(dir, readyPipe[1], stopPipe[0]));
  char ready = 0;
  ASSERT_EQ(read(readyPipe[0], &ready, 1), 1);

  TFakeDirectory directory(dir, false, {"Orders"});
  TDataDirectoryLocks locks(&directory);
  locks.Open();
  TDataTableLocks* orders = locks.AddDataTable("Orders");
  EXPECT_EQ(RaisedCode([&] { orders->ReadLock(); }), 10225);
  EXPECT_EQ(RaisedCode([&] { orders->TransLock(); }), 10229);
  EXPECT_EQ(orders->GetLockStates(), 0);

  ASSERT_EQ(write(stopPipe[1], "s", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(orders->ReadLock());
  orders->ReadUnlock();
  for (int fd : {readyPipe[0], readyPipe[1], stopPipe[0], stopPipe[1]}) close(fd);
}

// Runs in a forked child: opens the directory, says so, then for each byte the parent sends tries
// to write-lock Orders (giving it back at once; it waits as long as the parent set before the
// fork) and answers with the error code (0: it got in), until the parent closes its end.
int ChildTriesWriteLock(const std::string& dir, int commandFd, int answerFd) {
  try {
    TFakeDirectory directory(dir, false, {"Orders"});
    TDataDirectoryLocks locks(&directory);
    locks.Open();
    TDataTableLocks* orders = locks.AddDataTable("Orders");
    int32_t code = -1;
    if (write(answerFd, &code, sizeof code) != static_cast<ssize_t>(sizeof code)) return 2;
    char command = 0;
    while (read(commandFd, &command, 1) == 1) {
      code = RaisedCode([&] { orders->WriteLock(true); });
      if (code == 0) orders->WriteUnlock(true);
      if (write(answerFd, &code, sizeof code) != static_cast<ssize_t>(sizeof code)) return 3;
    }
  } catch (...) {
    return 4;
  }
  return 0;
}

// The byte the readers of this process share keeps a writer of another process out until the
// last of them is gone, whichever session took it.
TEST_F(LockFile, AnotherProcessWaitsForTheLastReaderOfThisProcess) {
  // The child inherits them: its attempts end within milliseconds.
  Engine().SetWriteLockRetries(2);
  Engine().SetWriteLockWaitTime(1);
  testsupport::TempDir temp;
  const std::string dir = temp.Path().string() + "/";
  {
    TFakeDirectory creator(dir, false, {"Orders"});
    TDataDirectoryLocks locks(&creator);
    locks.Open();
  }
  int commandPipe[2], answerPipe[2];
  ASSERT_EQ(pipe(commandPipe), 0);
  ASSERT_EQ(pipe(answerPipe), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(commandPipe[1]);
    close(answerPipe[0]);
    _exit(ChildTriesWriteLock(dir, commandPipe[0], answerPipe[1]));
  }
  close(commandPipe[0]);
  close(answerPipe[1]);
  // However the test ends, the child sees its commands end and is waited for.
  struct TChild {
    pid_t Pid;
    int Commands, Answers;
    int Status = -1;
    int Finish() {
      if (Commands >= 0) close(std::exchange(Commands, -1));
      if (Answers >= 0) close(std::exchange(Answers, -1));
      if (Pid > 0 && waitpid(std::exchange(Pid, 0), &Status, 0) < 0) Status = -1;
      return Status;
    }
    ~TChild() { Finish(); }
  } helper{child, commandPipe[1], answerPipe[0]};
  int32_t answer = 0;
  ASSERT_EQ(read(helper.Answers, &answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
  auto childWriteLock = [&] {
    int32_t code = -2;
    if (write(helper.Commands, "w", 1) != 1) return code;
    if (read(helper.Answers, &code, sizeof code) != static_cast<ssize_t>(sizeof code)) return -3;
    return code;
  };

  TFakeDirectory directory(dir, false, {"Orders"});
  TDataDirectoryLocks first(&directory), second(&directory);
  first.Open();
  second.Open();
  TDataTableLocks* a = first.AddDataTable("Orders");
  TDataTableLocks* b = second.AddDataTable("Orders");
  EXPECT_EQ(childWriteLock(), 0);
  ASSERT_TRUE(a->ReadLock());
  EXPECT_EQ(childWriteLock(), 10227);
  ASSERT_TRUE(b->ReadLock());
  a->ReadUnlock();  // the session that took the byte leaves first
  EXPECT_EQ(childWriteLock(), 10227);
  ASSERT_TRUE(a->ReadLock());
  b->ReadUnlock();
  EXPECT_EQ(childWriteLock(), 10227);
  a->ReadUnlock();
  EXPECT_EQ(childWriteLock(), 0);

  const int status = helper.Finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LockFile, ReadOnlyLockFileTurnsLockingOffButAMissingDirectoryIsAnError) {
  testsupport::TempDir temp;
  const std::string dir = temp.Path().string() + "/";
  {
    std::vector<uint8_t> bytes = LockFileBytes(1, {"Alpha"});
    std::ofstream(dir + "trelsa.lck", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                               static_cast<std::streamsize>(bytes.size()));
  }
  ASSERT_EQ(::chmod((dir + "trelsa.lck").c_str(), 0444), 0);
  TFakeDirectory directory(dir, false);
  TDataDirectoryLocks locks(&directory);
  locks.Open();
  EXPECT_TRUE(locks.GetReadOnly());
  TDataTableLocks* table = locks.AddDataTable("Alpha");
  EXPECT_TRUE(table->WriteLock(true));
  TDataDirectoryLocks other(&directory);
  other.Open();
  EXPECT_TRUE(other.AddDataTable("Alpha")->WriteLock(true));  // nothing was locked

  TFakeDirectory missing(dir + "no/such/dir/", false);
  TDataDirectoryLocks lost(&missing);
  EXPECT_EQ(RaisedCode([&] { lost.Open(); }), 11010);
  EXPECT_FALSE(lost.GetReadOnly());
}

TEST_F(LockFile, NewDiskLockFileHoldsTheDirectorysTables) {
  testsupport::TempDir temp;
  const std::string dir = temp.Path().string() + "/";
  TFakeDirectory directory(dir, false, {"Patients", "Visits"});
  {
    TDataDirectoryLocks locks(&directory);
    locks.Open();
    EXPECT_EQ(locks.AddDataTable("VISITS")->GetTableID(), 2);
  }
  std::ifstream in(dir + "trelsa.lck", std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, LockFileBytes(1, {"Patients", "Visits"}));
  // A later opener with other tables keeps the ids already given.
  TFakeDirectory later(dir, false, {"Visits", "Notes"});
  TDataDirectoryLocks locks(&later);
  locks.Open();
  EXPECT_EQ(locks.AddDataTable("Visits")->GetTableID(), 2);
  EXPECT_EQ(locks.AddDataTable("Notes")->GetTableID(), 3);
}

}  // namespace
