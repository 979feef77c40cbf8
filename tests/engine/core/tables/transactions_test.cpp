// Transactions of a database: full and restricted, commit and rollback of the files, the lock
// order, record locks kept until the end, and the transaction trigger.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "tests/engine/core/core_test_support.h"
#include "tests/support/temp_dir.h"

using namespace trelsa;
using namespace coretest;

namespace {

// Records each transaction trigger call as its type together with the comma text of the table list
// it received.
struct TTriggerLog {
  std::vector<std::pair<int, std::string>> Calls;
  // Static with a void* client so it fits the engine's callback slot. self is the log the fixture
  // registered, and the answer is true on every call.
  static bool Record(void* self, uint8_t type, IEngineSession*, TDataDirectory*, const rtl::TStringList& tables) {
    static_cast<TTriggerLog*>(self)->Calls.emplace_back(type, tables.GetCommaText());
    return true;
  }
};

// Fixture: a fresh folder opened as "Data" in a new session, with the engine's transaction trigger
// pointed at this fixture's log.
class Transactions : public CoreTest {
 protected:
  Transactions() : Session(NewSession()) {
    Directory = Session.OpenDataDirectory("Data", Temp.Path().string(), false, false, false);
    Engine().SetTransactionTriggerCallback(&Triggers, TTriggerLog::Record);
  }
  // The trigger is cleared here because the engine holds the address of Triggers, which dies with
  // the fixture.
  ~Transactions() override { Engine().SetTransactionTriggerCallback(nullptr, nullptr); }
  // The exclusive flag goes into the third argument of OpenDataTable. The remaining arguments
  // match the maintenance tests' Open.
  TDataTable* Open(TDataDirectory* directory, const std::string& name, bool exclusive = false) {
    return directory->OpenDataTable(name, "", exclusive, false, false, false, false, true);
  }
  TDataTable* Open(const std::string& name, bool exclusive = false) { return Open(Directory, name, exclusive); }
  void Make(const std::string& name) { WriteTableFiles(Engine(), Directory->GetDirectory(), false, name); }
  // Reads the whole data file in binary, so a test can check byte for byte that nothing reached
  // the disk.
  std::string Disk(const std::string& name) const {
    std::ifstream in(Temp.File(name + ".dat"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A new session on the same folder, standing in for a second user whose locks conflict with
  // ours.
  TDataDirectory* OtherDirectory() {
    return NewSession().OpenDataDirectory("Data", Temp.Path().string(), false, false, false);
  }
  static rtl::TStringList List(std::initializer_list<const char*> names) {
    rtl::TStringList list;
    for (const char* name : names) list.Add(name);
    return list;
  }

  testsupport::TempDir Temp;
  TDataSession& Session;
  TDataDirectory* Directory = nullptr;
  TTriggerLog Triggers;
};

TEST_F(Transactions, RollbackLeavesTheFilesAsTheyWereAndCommitKeepsThem) {
  Make("ledger");
  TDataTable* table = Open("ledger");
  AppendRecord(*table, 1);
  // Taken after the first append, so later comparisons show exactly what the transaction did or
  // did not write.
  const std::string before = Disk("ledger");

  Directory->StartTransaction(false, nullptr);
  EXPECT_TRUE(table->GetInTransaction());
  AppendRecord(*table, 2);
  AppendRecord(*table, 3);
  EXPECT_EQ(Disk("ledger"), before) << "nothing reaches the file inside a transaction";
  // The rollback drops the two records appended in memory and rereads the file's state from disk.
  Directory->RollbackTransaction(false);
  EXPECT_FALSE(table->GetInTransaction());
  EXPECT_EQ(Disk("ledger"), before);
  EXPECT_EQ(table->GetDataFile()->GetIOBlocksUsed(), 1) << "the header was read again";

  Directory->StartTransaction(false, nullptr);
  AppendRecord(*table, 4);
  // Committing with locks released ends the transaction and writes record 4.
  Directory->CommitTransaction(false, true, false);
  EXPECT_FALSE(Directory->GetInTransaction());
  // Two records are on disk: 1 from before and 4 from this transaction. Records 2 and 3 were
  // rolled back, so record 2 now reads 4.
  EXPECT_EQ(Disk("ledger").size(), HeaderBytes + 2 * RecordLength);
  EXPECT_EQ(RecordValue(*table, 2), 4);
  // The four trigger calls come in order: start, rollback, start, commit. That is why the rollback
  // is at index 1 and the commit at index 3.
  ASSERT_EQ(Triggers.Calls.size(), 4u);
  EXPECT_EQ(Triggers.Calls[1].first, 2) << "rollback";
  EXPECT_EQ(Triggers.Calls[3].first, 1) << "commit";
}

TEST_F(Transactions, AnExclusiveTableWhoseCacheFillsIsStillRolledBack) {
  Make("bulk");
  TDataTable* table = Open("bulk", true);
  // Cuts the data file's cache to two buffers, so the ten appends below overflow it.
  FileOf(table->GetDataFile()).MaxBuffers = 2;
  table->GetDataFile()->AdjustBuffers();
  AppendRecord(*table, 1);  // an exclusive table defers this write; the start writes it
  Directory->StartTransaction(false, nullptr);
  // Captured after the start, which has written the deferred first record, so before holds the
  // header and one record.
  const std::string before = Disk("bulk");
  EXPECT_EQ(before.size(), HeaderBytes + RecordLength);
  // Ten appends, values 2 to 11, against a cache of only two buffers.
  for (uint8_t v = 2; v < 12; ++v) AppendRecord(*table, v);
  EXPECT_EQ(Disk("bulk"), before) << "a full cache grows inside a transaction instead of writing";
  Directory->RollbackTransaction(false);
  EXPECT_EQ(Disk("bulk"), before);
  // After the rollback only the header block is held, and record 1 reads back from disk.
  EXPECT_EQ(table->GetDataFile()->GetIOBlocksUsed(), 1);
  EXPECT_EQ(RecordValue(*table, 1), 1);

  // Outside a transaction the same appends do make room by writing: the cache really was full.
  for (uint8_t v = 2; v < 12; ++v) AppendRecord(*table, v);
  EXPECT_GT(Disk("bulk").size(), before.size());
  Directory->CloseDataTable(table, false, false, false, false);
  // Closing writes whatever is still cached: the record from before plus 10 appended ones gives
  // 11.
  EXPECT_EQ(Disk("bulk").size(), HeaderBytes + 11 * RecordLength);
}

TEST_F(Transactions, ACommitWithoutReleasingLocksWritesButStaysInTheTransaction) {
  Make("ledger");
  TDataTable* table = Open("ledger");
  Directory->StartTransaction(false, nullptr);
  AppendRecord(*table, 9);
  // The lock is taken and released inside the transaction, but the release does not free it until
  // the transaction ends.
  table->LockRecord(1);
  table->UnlockRecord(1);
  // With the second argument false, the data goes to disk while the transaction goes on and its
  // record locks stay.
  Directory->CommitTransaction(false, false, false);
  EXPECT_TRUE(Directory->GetInTransaction());
  EXPECT_TRUE(table->GetInTransaction());
  EXPECT_EQ(Disk("ledger").size(), HeaderBytes + RecordLength);
  EXPECT_TRUE(table->CheckForTransactionRecordLock(1)) << "the locks stay";
  // Only the start trigger has been called, so a commit that keeps the locks calls no trigger.
  EXPECT_EQ(Triggers.Calls.size(), 1u) << "no commit trigger yet";
  Directory->CommitTransaction(false, true, false);
  // The commit that releases locks frees record 1.
  EXPECT_FALSE(table->CheckForTransactionRecordLock(1));
}

TEST_F(Transactions, RecordLocksReleasedInsideAreKeptUntilTheEnd) {
  Make("ledger");
  TDataTable* mine = Open("ledger");
  // Another session's table object on the same file, used to feel our locks from outside.
  TDataTable* theirs = Open(OtherDirectory(), "ledger");
  Directory->StartTransaction(false, nullptr);
  mine->LockRecord(3);
  mine->UnlockRecord(3);
  EXPECT_TRUE(mine->CheckForTransactionRecordLock(3));
  // Record 3 was released inside the transaction but is still held, so the other session's lock on
  // it raises 10258.
  EXPECT_EQ(RaisedCode([&] { theirs->LockRecord(3); }), 10258);
  theirs->ReadUnlockTable();
  EXPECT_FALSE(mine->LockRecord(3)) << "locked again without a new OS lock";
  mine->UnlockRecord(3);
  // The rollback ends the transaction and drops the lock it kept, so the other session can now
  // lock record 3.
  Directory->RollbackTransaction(false);
  theirs->LockRecord(3);
  theirs->ReadUnlockTable();
}

TEST_F(Transactions, ARestrictedTransactionLocksOnlyItsTables) {
  Make("alpha");
  Make("beta");
  Open("alpha");
  Open("beta");
  TDataDirectory* other = OtherDirectory();
  TDataTable* otherAlpha = Open(other, "alpha");
  TDataTable* otherBeta = Open(other, "beta");
  const rtl::TStringList tables = List({"beta"});
  Directory->StartTransaction(false, &tables);
  EXPECT_TRUE(Directory->GetRestrictedTransaction());
  ASSERT_EQ(Triggers.Calls.size(), 1u);
  EXPECT_EQ(Triggers.Calls[0].second, "beta") << "the trigger gets the caller's list";
  // "alpha" is outside the transaction, so the other session can take and drop a write lock on it.
  otherAlpha->WriteLockTable();  // not in the transaction
  otherAlpha->WriteUnlockTable();
  // "beta" is in the transaction, so the other session's write lock raises 10227 until the commit.
  EXPECT_EQ(RaisedCode([&] { otherBeta->WriteLockTable(); }), 10227);
  Directory->CommitTransaction(false, true, false);
  otherBeta->WriteLockTable();
  otherBeta->WriteUnlockTable();

  // A full transaction keeps writers out of every table.
  Directory->StartTransaction(false, nullptr);
  EXPECT_EQ(RaisedCode([&] { otherAlpha->WriteLockTable(); }), 10227);
  Directory->RollbackTransaction(false);
  otherAlpha->WriteLockTable();
  otherAlpha->WriteUnlockTable();
}

TEST_F(Transactions, RestrictedTablesStartInLockFileOrder) {
  Make("a");
  Make("b");
  Open("a");  // registered in the lock file first
  Open("b");
  // "B" names "b" again in another case. The entries follow the order in which the tables were
  // registered in the lock file, a and then b twice, not the order of the list.
  const rtl::TStringList tables = List({"b", "a", "B"});
  Directory->StartTransaction(false, &tables);
  const auto& order = Directory->GetTransactionDataTableList();
  ASSERT_EQ(order.size(), 3u) << "a table named twice is entered twice";
  EXPECT_EQ(order[0]->GetTableName(), "a");
  EXPECT_EQ(order[1]->GetTableName(), "b");
  EXPECT_EQ(order[2]->GetTableName(), "b");
  Directory->RollbackTransaction(false);
  // The rollback empties the transaction's table list.
  EXPECT_TRUE(Directory->GetTransactionDataTableList().empty());
}

TEST_F(Transactions, ATableNamedButNotOpenIsHeldOnlyByTheTransaction) {
  Make("archive");
  // Named with its extension. The table is not open anywhere, so the start creates its object with
  // a use count of 0, held only by the transaction.
  const rtl::TStringList tables = List({"archive.dat"});
  Directory->StartTransaction(false, &tables);
  TDataTable* archive = Directory->FindDataTable("archive");
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->GetUseCount(), 0);
  EXPECT_TRUE(archive->GetInTransaction());
  Directory->CommitTransaction(false, true, false);
  // The commit frees that object, so the name is no longer found.
  EXPECT_EQ(Directory->FindDataTable("archive"), nullptr) << "freed with the transaction";
}

TEST_F(Transactions, TablesOpenedDuringAFullTransactionJoinIt) {
  Make("late");
  Make("result");
  Directory->StartTransaction(false, nullptr);  // no table open yet: the database lock is taken all the same
  TDataDirectory* other = OtherDirectory();
  // Our start holds the database lock, so the other session's start raises 10229 and leaves it
  // outside any transaction.
  EXPECT_EQ(RaisedCode([&] { other->StartTransaction(false, nullptr); }), 10229);
  EXPECT_FALSE(other->GetInTransaction());
  TDataTable* late = Open("late");
  EXPECT_TRUE(late->GetInTransaction());
  // The fifth argument true opens a result set, which is expected to stay out of the transaction.
  TDataTable* result = Directory->OpenDataTable("result", "", false, false, true, false, false, true);
  EXPECT_FALSE(result->GetInTransaction()) << "a result set stays out";
  Directory->RollbackTransaction(false);
  // After our rollback, the other session can start and end its own transaction.
  other->StartTransaction(false, nullptr);
  other->RollbackTransaction(false);
}

TEST_F(Transactions, ASecondStartAndAnEndWithoutTransactionAreQuiet) {
  Make("ledger");
  // Commit and rollback with no transaction raise nothing and call no trigger.
  Directory->CommitTransaction(true, true, false);
  Directory->RollbackTransaction(false);
  Directory->StartTransaction(false, nullptr);
  const rtl::TStringList tables = List({"ledger"});
  // A second start while one runs is ignored: no restriction is set and no trigger is called, so
  // the count stays 1.
  Directory->StartTransaction(false, &tables);
  EXPECT_FALSE(Directory->GetRestrictedTransaction()) << "the first transaction stays as it was";
  EXPECT_EQ(Triggers.Calls.size(), 1u);
  // The transaction is over after CheckTransaction, and that end is the second trigger call
  // counted below. The suppressed start and rollback add none, giving 1 + 1 = 2.
  Directory->CheckTransaction();
  EXPECT_FALSE(Directory->GetInTransaction());

  Directory->SetSuppressTriggers(true);
  Directory->StartTransaction(false, nullptr);
  Directory->RollbackTransaction(false);
  EXPECT_EQ(Triggers.Calls.size(), 2u) << "suppressed triggers are not called";
}

TEST_F(Transactions, AFailedStartLeavesNothingInATransaction) {
  Make("alpha");
  TDataTable* alpha = Open("alpha");
  const rtl::TStringList tables = List({"alpha", "missing"});
  // "missing" has no files, so the start raises 11010. The test expects no transaction state to be
  // left, neither in the directory nor on "alpha".
  EXPECT_EQ(RaisedCode([&] { Directory->StartTransaction(false, &tables); }), 11010);
  EXPECT_FALSE(Directory->GetInTransaction());
  EXPECT_FALSE(Directory->GetRestrictedTransaction());
  EXPECT_FALSE(alpha->GetInTransaction());
  // Its locks are free again: another session's transaction can take them.
  TDataDirectory* other = OtherDirectory();
  Open(other, "alpha");
  const rtl::TStringList alphaOnly = List({"alpha"});
  // The other session's restricted transaction on "alpha" succeeds, which shows the failed start
  // kept none of its locks.
  other->StartTransaction(false, &alphaOnly);
  other->RollbackTransaction(false);
}

TEST_F(Transactions, ResettingTheDirectoryRollsBack) {
  Make("ledger");
  TDataTable* table = Open("ledger");
  const std::string before = Disk("ledger");
  Directory->StartTransaction(false, nullptr);
  AppendRecord(*table, 5);
  // Closing the directory in mid-transaction rolls back, so the appended record never reaches the
  // disk.
  Session.CloseDataDirectory(Directory, false);
  EXPECT_EQ(Disk("ledger"), before);
  TDataDirectory* other = OtherDirectory();
  other->StartTransaction(false, nullptr) ;  // the database lock was released
  other->RollbackTransaction(false);
}

}  // namespace
