// Record, table and semaphore locks and the lock file's table locks, between two sessions of one
// process and between two processes; change detection through the data header's stamp.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "tests/engine/core/core_test_support.h"
#include "tests/support/temp_dir.h"

using namespace trelsa;
using namespace coretest;

namespace {

// Each test makes the table in its own temporary directory and opens it once per session, so two
// sessions of one engine work through separate table objects over the same files.
class TableLocks : public CoreTest {
 protected:
  // The table object returned belongs to this session, which is why two calls with different
  // sessions give different pointers.
  TDataTable* OpenIn(TDataSession& session, const std::string& name = "stock") {
    TDataDirectory* directory = session.OpenDataDirectory("Data", Temp.Path().string(), false, false, false);
    return directory->OpenDataTable(name, "", false, false, false, false, false, true);
  }
  void MakeTable(const std::string& name = "stock") {
    WriteTableFiles(Engine(), Temp.Path().string() + "/", false, name);
  }
  // Sets the data header's stamp on disk.
  void SetStampOnDisk(int32_t stamp, const std::string& name = "stock") {
    // Opening with both in and out neither truncates nor appends, so the write lands at offset 0
    // and replaces only the first four bytes of the .dat file, where this fixture writes the
    // stamp.
    std::fstream file(Temp.File(name + ".dat"), std::ios::in | std::ios::out | std::ios::binary);
    uint8_t bytes[4];
    Put32(bytes, stamp);
    file.write(reinterpret_cast<char*>(bytes), 4);
  }
  testsupport::TempDir Temp;
};

// Every LockRecord that succeeds is followed by ReadUnlockTable, because locking a record leaves a
// read lock of the lock file held. Another test notes that this read lock stays held.
TEST_F(TableLocks, RecordLocksOfTwoSessionsExcludeEachOther) {
  MakeTable();
  TDataTable* a = OpenIn(NewSession());
  TDataTable* b = OpenIn(NewSession());
  ASSERT_NE(a, b) << "each session has its own table object";
  a->LockRecord(5);
  a->ReadUnlockTable();
  EXPECT_TRUE(a->RecordIsLocked(5));
  EXPECT_EQ(RaisedCode([&] { b->LockRecord(5); }), 10258);
  EXPECT_FALSE(b->RecordIsLocked(5)) << "a failed lock records nothing";
  b->ReadUnlockTable();
  b->LockRecord(6);
  b->ReadUnlockTable();
  // LockTable is refused while any record lock is held, whether this object or the other session
  // holds it. Only after both records are unlocked does it succeed.
  EXPECT_EQ(RaisedCode([&] { a->LockTable(); }), 10241) << "this object holds record locks";
  a->UnlockRecord(5);
  EXPECT_EQ(RaisedCode([&] { a->LockTable(); }), 10241) << "the other session holds record 6";
  b->UnlockRecord(6);
  a->LockTable();
  EXPECT_TRUE(a->TableIsLocked());
  // Under its own table lock, LockRecord returns false without raising and records nothing.
  // Another session's LockRecord of that same record is still refused.
  EXPECT_FALSE(a->LockRecord(9)) << "under the table lock a record counts as locked";
  EXPECT_FALSE(a->RecordIsLocked(9));
  EXPECT_EQ(RaisedCode([&] { b->LockRecord(9); }), 10258);
  b->ReadUnlockTable();
  a->UnlockTable();
  b->LockRecord(9);
  b->ReadUnlockTable();
}

TEST_F(TableLocks, AClosedSessionLeavesNoLocksBehind) {
  MakeTable();
  TDataSession& leaving = NewSession();
  TDataTable* a = OpenIn(leaving);
  OpenIn(leaving);  // two cursors' opens, never closed
  a->LockRecord(5);
  a->LockSemaphore(3);
  a->LockRecord(6);  // the read lock of the first stays held as well
  TDataTable* b = OpenIn(NewSession());
  // Closing the session has to release its record lock, its semaphore and the read lock its record
  // lock left held. The lock of record 5, semaphore 3 and the write lock taken after the close
  // show this, since a read lock still held would keep the write lock out.
  Engine().CloseDataSession(&leaving);
  b->LockRecord(5);
  b->ReadUnlockTable();
  EXPECT_TRUE(b->LockSemaphore(3));
  b->WriteLockTable();
  b->WriteUnlockTable();
}

TEST_F(TableLocks, LockMisuseIsRefused) {
  MakeTable();
  TDataTable* table = OpenIn(NewSession());
  struct {
    const char* What;
    std::function<void()> Call;
    int Code;
  } cases[] = {
      {"record 0", [&] { table->LockRecord(0); }, 10258},
      {"unlock record 0", [&] { table->UnlockRecord(0); }, 10242},
      {"unlock a record not locked", [&] { table->UnlockRecord(3); }, 10242},
      {"unlock the table not locked", [&] { table->UnlockTable(); }, 10242},
  };
  // Each misuse raises its code rather than returning false. Record 0 is refused both when locked
  // and when unlocked.
  for (const auto& c : cases) EXPECT_EQ(RaisedCode(c.Call), c.Code) << c.What;
  table->LockRecord(3);
  table->ReadUnlockTable();
  EXPECT_EQ(RaisedCode([&] { table->LockRecord(3); }), 10258) << "twice through one object";
  table->UnlockRecord(3);
  table->LockTable();
  EXPECT_EQ(RaisedCode([&] { table->LockTable(); }), 10241);
  table->UnlockRecord(3);  // nothing under the table lock
  table->UnlockTable();
  // Record numbers beyond the bitmap's first size grow it.
  table->LockRecord(100000);
  table->ReadUnlockTable();
  EXPECT_TRUE(table->RecordIsLocked(100000));
  table->UnlockAll(false);
  EXPECT_FALSE(table->RecordIsLocked(100000));
}

TEST_F(TableLocks, SemaphoresRunFrom1To1024) {
  MakeTable();
  TDataTable* a = OpenIn(NewSession());
  TDataTable* b = OpenIn(NewSession());
  EXPECT_EQ(Engine().GetSemaphoreLockRange(), 1024);
  // Numbers outside 1 to 1024 make both LockSemaphore and UnlockSemaphore return false without
  // raising. Both ends of the range are tried, along with the middle.
  for (int32_t n : {0, -1, 1025}) {
    EXPECT_FALSE(a->LockSemaphore(n)) << n;
    EXPECT_FALSE(a->UnlockSemaphore(n)) << n;
  }
  for (int32_t n : {1, 512, 1024}) {
    EXPECT_TRUE(a->LockSemaphore(n)) << n;
    EXPECT_FALSE(b->LockSemaphore(n)) << "held by the other session: " << n;
  }
  EXPECT_TRUE(a->UnlockSemaphore(512));
  EXPECT_TRUE(b->LockSemaphore(512));
  // UnlockAllSemaphores releases every semaphore that a holds, so b can now take semaphore 1,
  // which a still held until this call.
  a->UnlockAllSemaphores();
  EXPECT_TRUE(b->LockSemaphore(1));
}

TEST_F(TableLocks, ReadAndWriteLocksOfTheLockFile) {
  MakeTable();
  TDataTable* a = OpenIn(NewSession());
  TDataTable* b = OpenIn(NewSession());
  // ReadLockTable returns true only when the table changed on disk since this object last looked.
  // False means the lock was taken with no change, because a refusal raises, as the write-lock
  // case below shows.
  EXPECT_FALSE(a->ReadLockTable()) << "nothing changed";
  EXPECT_FALSE(a->ReadLockTable()) << "already held";
  EXPECT_FALSE(b->ReadLockTable());
  EXPECT_EQ(RaisedCode([&] { b->WriteLockTable(); }), 10227) << "a reader keeps writers out";
  a->ReadUnlockTable();
  b->ReadUnlockTable();
  b->WriteLockTable();
  EXPECT_EQ(RaisedCode([&] { a->ReadLockTable(); }), 10225) << "a writer keeps readers out";
  b->WriteUnlockTable();
  EXPECT_FALSE(a->ReadLockTable());
  a->ReadUnlockTable();
}

TEST_F(TableLocks, ChangesOfAnotherSessionAreSeenAtTheNextLock) {
  MakeTable();
  TDataTable* a = OpenIn(NewSession());
  TDataTable* b = OpenIn(NewSession());
  b->WriteLockTable();
  AppendRecord(*b, 0x22);
  b->WriteUnlockTable();
  // The change b made is seen at a's next read lock: the call returns true, and the data file's
  // block count and the first record both show the append.
  EXPECT_TRUE(a->ReadLockTable());
  EXPECT_EQ(a->GetDataFile()->GetIOBlocksUsed(), 1);
  EXPECT_EQ(RecordValue(*a, 1), 0x22);
  a->ReadUnlockTable();
  EXPECT_FALSE(a->ReadLockTable()) << "no change since";
  a->ReadUnlockTable();
}

TEST_F(TableLocks, TheStampWrapIsStillAChange) {
  MakeTable();
  // The stamp starts one below the largest int32, so two appends cross it: the first sets
  // 2147483647 and the second wraps to 1. The reader must count both as changes.
  SetStampOnDisk(2147483646);
  TDataTable* a = OpenIn(NewSession());
  TDataTable* b = OpenIn(NewSession());
  AppendRecord(*b, 1);
  EXPECT_EQ(b->GetLastDataUpdateStamp(), 2147483647);
  EXPECT_TRUE(a->ReadLockTable());
  a->ReadUnlockTable();
  AppendRecord(*b, 2);
  EXPECT_EQ(b->GetLastDataUpdateStamp(), 1) << "after the largest stamp comes 1, never 0";
  EXPECT_TRUE(a->ReadLockTable());
  EXPECT_EQ(a->GetDataFile()->GetIOBlocksUsed(), 2);
  a->ReadUnlockTable();
}

// ---- Two processes ----

TEST_F(TableLocks, TwoProcessesExcludeEachOther) {
  MakeTable();
  const std::string path = Temp.Path().string();
  // The partner: locks record 5, the table's semaphore 7 and, later, the table itself.
  TPartner partner([&](TPartner& self) -> int {
    TDataSession& session = NewSession();
    TDataTable* table = session.OpenDataDirectory("Data", path, false, false, false)
                            ->OpenDataTable("stock", "", false, false, false, false, false, true);
    table->LockRecord(5);
    table->ReadUnlockTable();
    // Each early return gives a distinct code, so the exit code tells the parent which step
    // failed; 0 comes only after the last wait.
    if (!table->LockSemaphore(7)) return 10;
    table->WriteLockTable();
    AppendRecord(*table, 0x33);
    table->WriteUnlockTable();
    self.Signal();  // 1: record 5 and semaphore 7 held, one record appended
    if (!self.Wait()) return 11;
    table->UnlockRecord(5);
    table->LockTable();
    self.Signal();  // 2: table locked
    if (!self.Wait()) return 12;
    table->UnlockTable();
    table->ReadLockTable();
    self.Signal();  // 3: read lock held
    if (!self.Wait()) return 13;
    return 0;
  });
  // Signal and Wait alternate in step. The parent opens only after signal 1, so the partner's
  // record lock, semaphore and append are already in place when it looks.
  ASSERT_TRUE(partner.Wait());
  TDataTable* table = OpenIn(NewSession());
  EXPECT_EQ(RaisedCode([&] { table->LockRecord(5); }), 10258);
  table->ReadUnlockTable();
  EXPECT_FALSE(table->LockSemaphore(7));
  EXPECT_TRUE(table->LockSemaphore(8));
  EXPECT_EQ(RecordValue(*table, 1), 0x33) << "the partner's append is on disk";
  table->LockRecord(6);
  table->ReadUnlockTable();
  EXPECT_EQ(RaisedCode([&] { table->LockTable(); }), 10241);
  table->UnlockRecord(6);
  partner.Signal();
  ASSERT_TRUE(partner.Wait());
  EXPECT_EQ(RaisedCode([&] { table->LockRecord(5); }), 10258) << "the partner's table lock covers every record";
  table->ReadUnlockTable();
  partner.Signal();
  ASSERT_TRUE(partner.Wait());
  // At step 3 the partner holds a read lock and never releases it, so this write lock is refused.
  EXPECT_EQ(RaisedCode([&] { table->WriteLockTable(); }), 10227) << "the partner reads";
  partner.Signal();
  // After the last Signal the partner returns 0 and Join yields that code. The write lock is
  // granted once the partner's process has ended, although it never released its read lock.
  EXPECT_EQ(partner.Join(), 0);
  table->WriteLockTable();
  table->WriteUnlockTable();
}

TEST_F(TableLocks, AnotherProcessesAppendIsSeenAtTheNextLock) {
  MakeTable();
  const std::string path = Temp.Path().string();
  // The partner waits before doing anything, so the parent's first read lock finds the table
  // unchanged. Only then is the partner released to append.
  TPartner partner([&](TPartner& self) -> int {
    if (!self.Wait()) return 10;
    TDataSession& session = NewSession();
    TDataTable* table = session.OpenDataDirectory("Data", path, false, false, false)
                            ->OpenDataTable("stock", "", false, false, false, false, false, true);
    table->WriteLockTable();
    AppendRecord(*table, 0x44);
    table->WriteUnlockTable();
    self.Signal();
    return 0;
  });
  TDataTable* table = OpenIn(NewSession());
  EXPECT_FALSE(table->ReadLockTable());
  table->ReadUnlockTable();
  partner.Signal();
  ASSERT_TRUE(partner.Wait());
  EXPECT_EQ(partner.Join(), 0);
  // The partner's append in another process is seen here as a change, and record 1 holds its
  // value.
  EXPECT_TRUE(table->ReadLockTable());
  EXPECT_EQ(RecordValue(*table, 1), 0x44);
  table->ReadUnlockTable();
}

}  // namespace
