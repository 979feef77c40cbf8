// The shared table object over the engine's own table files: opening through the database, a
// change seen by another session, record locks, encrypted tables, rollback and the missing index.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/core/files/blobfile.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/files/indexfile.h"
#include "tests/engine/core/core_test_support.h"
#include "tests/engine/core/tablefixtures.h"
#include "tests/support/temp_dir.h"

using namespace trelsa;
using namespace coretest;

namespace {

// The fixture uses the engine's real file classes. Create writes the three files of the worked
// table directly on disk. Each test then opens them through a session's "Data" directory, so
// several sessions can work on the same files.
class RealTables : public CoreTest {
 protected:
  RealTables() {
    SetTableFileKinds(nullptr);  // the engine's own table files
  }
  // Writes the worked five-field table (one memo field) with the table file classes.
  void Create(const std::string& name, const std::string& password = std::string()) {
    // The cipher is declared first, so it is destroyed last. It outlives the data, index and BLOB
    // file objects that hold its raw pointer.
    std::unique_ptr<TPasswordCipher> cipher;
    if (!password.empty()) cipher = std::make_unique<TPasswordCipher>(Engine(), password);
    const std::string base = Temp.File(name);
    tablefixtures::TFakeTable owner(name);
    TDataFile data(&owner);
    data.SetFileName(base + ".dat");
    // With a password, the data header records that cipher's enciphered digest. All three files
    // get the same cipher.
    tablefixtures::CreateWorkedDataFile(data, cipher.get(), EngineSignatureDigest());
    data.CloseFile();
    // Page size 4096 is the value that GetIndexPageSize must return in a later test.
    TIndexFile index(&owner, 4096, cipher.get());
    index.SetFileName(base + ".idx");
    index.CreateFile(EngineSignatureDigest());
    // Position 0 holds the automatic primary index and kTextIndexPos holds the text index. Both
    // are set before the header and definitions are written.
    index.SetIndexDefinition(0, MakeAutoPrimaryIndex());
    TIndexDefinition text;
    CompleteTextIndexDefinition(text);
    index.SetIndexDefinition(kTextIndexPos, text);
    index.WriteHeader(true);
    index.WriteIndexDefinitions(true);
    index.CloseFile();
    // Block size 512 is what a later test checks through GetBlobBlockBufferSize.
    TBlobFile blob(&owner, 512, cipher.get());
    blob.SetFileName(base + ".blb");
    blob.CreateFile(EngineSignatureDigest());
    blob.WriteHeader(true);
    blob.CloseFile();
  }
  // The directory is opened in whichever session is passed. The same table can therefore be opened
  // from two sessions over one folder.
  TDataTable* Open(TDataSession& session, const std::string& name) {
    return session.OpenDataDirectory("Data", Temp.Path().string(), false, false, false)
        ->OpenDataTable(name, "", false, false, false, false, false, true);
  }
  // Appends a record whose bytes after the header all hold value.
  static void Append(TDataTable& table, uint8_t value) {
    TTestCursor cursor;
    TBufferedFile& file = *table.GetDataFile();
    TBuffer* buffer = nullptr;
    file.GetBuffer(&cursor, 0, file.GetIOBlocksUsed() + 1, false, dirNone, buffer);
    std::vector<uint8_t> bytes(static_cast<size_t>(buffer->GetSize()), value);
    bytes[0] = 0;  // a live record
    buffer->CopyBuffer(bytes.data());
    file.PutBuffer(buffer);
    table.FlushBuffers(false, true, false, false, false);
  }
  // Byte 30 lies past byte 0, so it holds the value Append wrote. The buffer is handed back with
  // PutBuffer before returning.
  static uint8_t Value(TDataTable& table, int32_t n) {
    TTestCursor cursor;
    TBuffer* buffer = nullptr;
    table.GetDataFile()->GetBuffer(&cursor, 0, n, false, dirNone, buffer);
    const uint8_t value = buffer->GetData()[30];
    table.GetDataFile()->PutBuffer(buffer);
    return value;
  }
  // The file is read raw, without the engine, to show what actually reached the disk.
  std::string Disk(const std::string& file) const {
    std::ifstream in(Temp.File(file), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testsupport::TempDir Temp;
};

// Session b appends under a write lock. Session a picks up the new block count and value once it
// takes a read lock. A record lock held by a then makes b's lock on the same record raise.
TEST_F(RealTables, AnotherSessionsAppendAndLocksAreSeen) {
  Create("people");
  TDataTable* a = Open(NewSession(), "people");
  TDataTable* b = Open(NewSession(), "people");
  EXPECT_FALSE(a->GetMissingIndex());
  EXPECT_TRUE(a->GetBlobFile()->GetIsOpen()) << "the memo field has its BLOB file";
  b->WriteLockTable();
  Append(*b, 0x61);
  b->WriteUnlockTable();
  EXPECT_TRUE(a->ReadLockTable());
  EXPECT_EQ(a->GetDataFile()->GetIOBlocksUsed(), 1);
  EXPECT_EQ(Value(*a, 1), 0x61);
  a->ReadUnlockTable();
  a->LockRecord(1);
  a->ReadUnlockTable();
  EXPECT_EQ(RaisedCode([&] { b->LockRecord(1); }), 10258);
  b->ReadUnlockTable();
}

// The callback adds the password to the session and returns true. This lets the open try again
// with the added password.
bool GiveTablePassword(void* session) {
  static_cast<TDataSession*>(session)->AddPassword("letmein");
  return true;
}

// A session without a callback is refused. A session whose callback supplies the password opens
// the table. The first session is still refused afterwards, so each session must hold the password
// itself.
TEST_F(RealTables, AnEncryptedTableNeedsItsPassword) {
  Create("secret", "letmein");
  TDataSession& refused = NewSession();
  EXPECT_EQ(RaisedCode([&] { Open(refused, "secret"); }), 10498);
  TDataSession& session = NewSession();
  session.SetPasswordCallback(&session, GiveTablePassword);
  TDataTable* table = Open(session, "secret");
  EXPECT_EQ(table->GetPassword(), "letmein");
  Append(*table, 0x62);
  EXPECT_EQ(Value(*table, 1), 0x62);
  EXPECT_EQ(RaisedCode([&] { Open(refused, "secret"); }), 10498) << "each session needs the password";
  // The record reached the file enciphered.
  const std::string bytes = Disk("secret.dat");
  // The appended record was 0x62 throughout, so a clear copy would contain a run of 16 such bytes.
  // Finding none shows the record was written enciphered.
  EXPECT_EQ(bytes.find(std::string(16, static_cast<char>(0x62))), std::string::npos);
}

// An append inside a transaction leaves ledger.dat unchanged. Rollback keeps the file and the
// block count as before. A committed append lands as record 2 and grows the file.
TEST_F(RealTables, RollbackRestoresTheFiles) {
  Create("ledger");
  TDataSession& session = NewSession();
  TDataTable* table = Open(session, "ledger");
  Append(*table, 1);
  const std::string before = Disk("ledger.dat");
  TDataDirectory* directory = table->GetDataDirectory();
  directory->StartTransaction(false, nullptr);
  Append(*table, 2);
  EXPECT_EQ(Disk("ledger.dat"), before);
  directory->RollbackTransaction(false);
  EXPECT_EQ(Disk("ledger.dat"), before);
  EXPECT_EQ(table->GetDataFile()->GetIOBlocksUsed(), 1);
  directory->StartTransaction(false, nullptr);
  Append(*table, 3);
  directory->CommitTransaction(false, true, false);
  EXPECT_GT(Disk("ledger.dat").size(), before.size());
  EXPECT_EQ(Value(*table, 2), 3);
}

// The counts and sizes come from the header that Create wrote. Taking the next record ID (1) also
// moves the last ID to 1.
TEST_F(RealTables, BuffersAndHeaderValuesReachTheFiles) {
  Create("people");
  TDataSession& session = NewSession();
  TDataTable* table = Open(session, "people");
  EXPECT_TRUE(table->GetAutoPrimaryIndex());
  EXPECT_EQ(table->GetFieldNumber("Name"), 2);
  EXPECT_EQ(table->GetIndexDefinition(32), nullptr);
  EXPECT_EQ(table->GetDescription(), "People of the practice");
  EXPECT_EQ(table->GetFieldCount(), 5);
  EXPECT_EQ(table->GetIndexPageSize(), 4096);
  EXPECT_EQ(table->GetIndexPageBufferSize(), 4096 - 13);
  EXPECT_EQ(table->GetBlobBlockBufferSize(), 512 - 18);
  Append(*table, 0x70);
  EXPECT_EQ(table->GetPhysicalRecordsUsed(), 1);
  TTestCursor cursor;
  TRecord* record = nullptr;
  EXPECT_TRUE(table->GetRecord(&cursor, 1, false, dirNone, record));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->GetStatus(), 0);
  EXPECT_EQ(static_cast<int32_t>(record->Size()), table->GetRecordSize());
  table->PutRecord(record);
  EXPECT_EQ(static_cast<int32_t>(table->CreateRecord()->Size()), table->GetRecordSize());
  const int32_t id = table->GetNextRecordID();
  EXPECT_EQ(id, 1);
  EXPECT_EQ(table->GetLastRecordID(), 1);

  // The session is given "pw" before the header update names it as the password.
  session.AddPassword("pw");
  table->UpdateDataHeader(0, 3, 4, true, "pw", "Encrypted now", 4096, 512, 7);
  TDataHeader header;
  table->GetDataHeader(header);
  EXPECT_TRUE(header.Encrypted);
  // The header stores the enciphered digest of "pw". LastAutoIncID takes the update's last
  // argument, 7.
  EXPECT_TRUE(MD5DigestsEqual(header.Digest, TPasswordCipher(Engine(), "pw").GetEncryptedDigest()))
      << "the digest an encrypted table stores";
  EXPECT_EQ(header.LastAutoIncID, 7);
}

// EmptyTable followed by a flush with more flags set drops both records from disk. RepairHeaders
// then finds all three files valid.
TEST_F(RealTables, EmptyingATableDropsItsRecords) {
  Create("scratch");
  TDataSession& session = NewSession();
  TDataTable* table = Open(session, "scratch");
  Append(*table, 1);
  Append(*table, 2);
  const size_t full = Disk("scratch.dat").size();
  table->EmptyTable();
  table->FlushBuffers(false, true, true, true, false);
  EXPECT_EQ(table->GetPhysicalRecordsUsed(), 0);
  // The file held the header plus two records. Cutting two record sizes from it leaves the header
  // alone.
  EXPECT_EQ(Disk("scratch.dat").size(), full - 2 * static_cast<size_t>(table->GetRecordSize()));
  bool dataValid = false, indexValid = false, blobValid = false;
  table->RepairHeaders(nullptr, true, dataValid, indexValid, blobValid);
  EXPECT_TRUE(dataValid);
  EXPECT_TRUE(indexValid);
  EXPECT_TRUE(blobValid);
}

TEST_F(RealTables, TheIndexSetAsideComesBackWhole) {
  Create("people");
  TDataSession& session = NewSession();
  TDataTable* table = Open(session, "people");
  testsupport::TempDir scratch;
  TDataDirectory* temp = session.OpenDataDirectory("Scratch", scratch.Path().string(), false, false, false);
  const std::string before = Disk("people.idx");
  // The backup is written as people.ibk into the scratch directory, not the table's own.
  table->InternalBackupIndex(temp);
  EXPECT_TRUE(std::filesystem::exists(scratch.File("people.ibk")));

  // The rebuild grows the index file by a page.
  TTestCursor cursor;
  TPage* page = nullptr;
  // Changing page 1's type makes it dirty, so the flush writes a page past the end of the
  // backed-up file.
  table->GetPage(&cursor, 0, 1, page);
  page->SetPageType(3);
  table->PutPage(page);
  table->FlushBuffers(false, false, false, false, false);
  ASSERT_GT(Disk("people.idx").size(), before.size());

  table->InternalRestoreIndex(temp, false, false);
  EXPECT_EQ(Disk("people.idx"), before) << "copied back, and cut to the backup's length";
  // The restore brings the page count back to 0, matching the backup taken before page 1 was
  // written.
  EXPECT_EQ(table->GetPhysicalPagesUsed(), 0);
  EXPECT_FALSE(std::filesystem::exists(scratch.File("people.ibk")));
  EXPECT_TRUE(std::filesystem::exists(Temp.File("people.ibk"))) << "moved into the table's own directory";

  table->InternalBackupIndex(temp);
  // With both flags set, the restore also leaves no backup in the scratch directory.
  table->InternalRestoreIndex(temp, true, true);
  EXPECT_FALSE(std::filesystem::exists(scratch.File("people.ibk")));
}

TEST_F(RealTables, AMissingIndexFileIsRecreatedWithItsFormat) {
  Create("orders");
  // Removing the index file after Create leaves only the data and BLOB files for the open to find.
  std::filesystem::remove(Temp.File("orders.idx"));
  TDataSession& session = NewSession();
  TDataTable* table = Open(session, "orders");
  EXPECT_TRUE(table->GetMissingIndex());
  TDataDirectory* directory = table->GetDataDirectory();
  directory->CloseDataTable(table, false, false, false, false);
  // The new file has the index file's format; its primary index is for the opening cursor to
  // rebuild, so it opens without the header checks.
  TDataTable* reopened = directory->OpenDataTable("orders", "", false, false, false, false, false, false);
  EXPECT_FALSE(reopened->GetMissingIndex());
  // GetIndexFile returns a base type. The cast is possible because this fixture uses the engine's
  // own TIndexFile.
  EXPECT_EQ(static_cast<TIndexFile*>(reopened->GetIndexFile())->GetHeader().NextEndingPage, 1);
}

}  // namespace
