// The shared table object: opening and closing its files, the missing and the unreadable index
// file, flushing and the data header's stamp, and encrypted tables.
#include "engine/core/tables/datatable.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/core/tables/datadirectory.h"
#include "tests/engine/core/core_test_support.h"
#include "tests/support/temp_dir.h"

using namespace trelsa;
using namespace coretest;

namespace {

// Each test gets a new session and a "Data" directory over its own temporary folder. Lines the
// directory logs are collected in Log, so tests can check what was reported.
class Tables : public CoreTest {
 protected:
  Tables() : Session(NewSession()) {
    Directory = Session.OpenDataDirectory("Data", Temp.Path().string(), false, false, false);
    // The lambda captures nothing and converts to a function pointer. The fixture itself is passed
    // as the context and cast back inside.
    Directory->SetLogCallback(this, [](void* self, const std::string& line) {
      static_cast<Tables*>(self)->Log.push_back(line);
    });
  }
  std::string PathOf(const std::string& file) const { return Temp.File(file); }
  // The file is read raw to see its exact size and bytes on disk.
  std::vector<char> Bytes(const std::string& file) const {
    std::ifstream in(PathOf(file), std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }
  TDataTable* Open(const std::string& name, bool exclusive = false) {
    return Directory->OpenDataTable(name, "", exclusive, false, false, false, false, true);
  }
  void Close(TDataTable* table) { Directory->CloseDataTable(table, false, false, false, false); }

  testsupport::TempDir Temp;
  TDataSession& Session;
  TDataDirectory* Directory = nullptr;
  std::vector<std::string> Log;
};

// An open by the upper-case name returns the same object and raises the use count to 2. The first
// close keeps the table listed, and the second removes it.
TEST_F(Tables, OpenSharesOneObjectAndTheLastCloseFreesIt) {
  WriteTableFiles(Engine(), Directory->GetDirectory(), false, "customer");
  TDataTable* first = Open("customer");
  TDataTable* second = Open("CUSTOMER");
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->GetUseCount(), 2);
  EXPECT_TRUE(first->GetIsOpen());
  EXPECT_FALSE(first->GetMissingIndex());
  ASSERT_NE(first->GetDataTableLocks(), nullptr);
  EXPECT_EQ(first->GetDataTableLocks()->GetLockStates(), 0) << "the open's read lock is released";
  Close(first);
  EXPECT_EQ(Directory->FindDataTable("customer"), first);
  Close(first);
  EXPECT_EQ(Directory->FindDataTable("customer"), nullptr);
}

// A missing data file raises, and nothing is added to the open list. Of the file table, only one
// file remains open.
TEST_F(Tables, AMissingDataFileOpensNothing) {
  EXPECT_EQ(RaisedCode([&] { Open("absent"); }), 11010);
  EXPECT_FALSE(Directory->HasOpenTables());
  EXPECT_EQ(GetFileTable().GetFileCount(false), 1u) << "only the lock file stays open";
}

// No index file is written. The open creates one holding just its header, writes the definitions,
// flags the index as missing, and logs one line naming the table in quotes.
TEST_F(Tables, AMissingIndexFileIsMadeEmptyAndReported) {
  TTableOptions options;
  options.WithIndex = false;
  WriteTableFiles(Engine(), Directory->GetDirectory(), false, "orders", options);
  TDataTable* table = Open("orders");
  EXPECT_TRUE(table->GetMissingIndex());
  EXPECT_TRUE(FileOf(table->GetIndexFile()).DefinitionsWritten);
  EXPECT_EQ(Bytes("orders.idx").size(), HeaderBytes) << "the new file holds its header";
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_NE(Log[0].find("'orders'"), std::string::npos);
  Close(table);
}

TEST_F(Tables, AnUnreadableIndexFileIsNeverReplacedByAnOpen) {
  WriteTableFiles(Engine(), Directory->GetDirectory(), false, "orders");
  {
    // The inner block closes the stream, so the five bytes are on disk before the open reads them.
    std::ofstream cut(PathOf("orders.idx"), std::ios::binary | std::ios::trunc);
    cut << "short";  // fewer bytes than a header: a read error
  }
  // A plain open refuses the short file, raises, leaves it untouched and logs nothing.
  EXPECT_EQ(RaisedCode([&] { Open("orders"); }), 9217);
  EXPECT_EQ(Bytes("orders.idx").size(), 5u) << "the index file and its definitions are left alone";
  EXPECT_FALSE(Directory->HasOpenTables());
  EXPECT_TRUE(Log.empty());

  // The repair job, holding the table exclusively, may rebuild it.
  TDataTable table(Directory);
  table.SetTableName("orders");
  table.SetExclusive(true);
  // Only with exclusive use and this flag set does the open replace the unreadable file with a
  // header-only one.
  table.SetRebuildUnreadableIndex(true);
  table.OpenTable(false, true);
  EXPECT_TRUE(table.GetMissingIndex());
  EXPECT_EQ(Bytes("orders.idx").size(), HeaderBytes);
  table.CloseTable(false, false);
}

// A table without BLOB fields keeps its BLOB file closed, with a stamp and size of 0. With two
// BLOB fields, the file is open and holds just its header.
TEST_F(Tables, ATableWithoutBlobFieldsHasNoBlobFile) {
  WriteTableFiles(Engine(), Directory->GetDirectory(), false, "plain");
  TDataTable* table = Open("plain");
  AppendRecord(*table, 7);
  EXPECT_FALSE(table->GetBlobFile()->GetIsOpen());
  EXPECT_EQ(table->GetLastBlobUpdateStamp(), 0);
  EXPECT_EQ(table->GetBlobFileSize(), 0);
  Close(table);

  TTableOptions options;
  options.BlobFields = 2;
  WriteTableFiles(Engine(), Directory->GetDirectory(), false, "memos", options);
  TDataTable* memos = Open("memos");
  EXPECT_TRUE(memos->GetBlobFile()->GetIsOpen());
  EXPECT_EQ(memos->GetBlobFileSize(), static_cast<int64_t>(HeaderBytes));
  Close(memos);
}

TEST_F(Tables, AnIndexOnlyFlushStillMovesTheDataStamp) {
  WriteTableFiles(Engine(), Directory->GetDirectory(), false, "items");
  TDataTable* table = Open("items");
  const int32_t dataStamp = table->GetLastDataUpdateStamp();
  const int32_t indexStamp = table->GetLastIndexUpdateStamp();
  TTestCursor cursor;
  TBuffer* page = nullptr;
  table->GetIndexFile()->GetBuffer(&cursor, 0, 1, false, dirNone, page);
  // The whole page is overwritten so that the buffer holds a change to flush. Any fill value would
  // do.
  std::vector<uint8_t> bytes(IndexPageSize, 0x5A);
  page->CopyBuffer(bytes.data());
  table->GetIndexFile()->PutBuffer(page);
  table->FlushBuffers(false, false, false, false, false);
  EXPECT_EQ(table->GetLastIndexUpdateStamp(), indexStamp + 1);
  // The existing comment explains why the data header's stamp moves too, even though only an index
  // page changed.
  EXPECT_EQ(table->GetLastDataUpdateStamp(), dataStamp + 1) << "others look only at the data header";
  // A flush with nothing to write writes nothing.
  const int writes = FileOf(table->GetDataFile()).HeaderWrites;
  table->FlushBuffers(false, false, false, false, false);
  EXPECT_EQ(FileOf(table->GetDataFile()).HeaderWrites, writes);
  Close(table);
}

// With keep-open set, a close leaves the table listed with its files open. That state still counts
// as in use, and a shared open gets the same object back.
TEST_F(Tables, KeptOpenTablesKeepTheirFilesUntilAnExclusiveClose) {
  WriteTableFiles(Engine(), Directory->GetDirectory(), false, "kept");
  Directory->SetKeepTablesOpen(true);
  TDataTable* table = Open("kept");
  Close(table);
  ASSERT_EQ(Directory->FindDataTable("kept"), table);
  EXPECT_TRUE(table->GetDataFile()->GetIsOpen());
  EXPECT_EQ(RaisedCode([&] { Open("kept", true); }), 11013) << "kept open counts as in use";
  EXPECT_EQ(Open("kept"), table);
  Close(table);
  // Only the directory's own CloseTable with both flags set closes the kept files.
  table->CloseTable(true, true);  // the directory's own close
  EXPECT_FALSE(table->GetDataFile()->GetIsOpen());
}

// ---- Encrypted tables ----

struct TPasswordAsker {
  TDataSession* Session = nullptr;
  std::vector<std::string> Answers;
  int Asked = 0;
  // Each call counts itself. Once the answers run out it returns false. Otherwise it adds the next
  // answer to the session, in order, and returns true so the open tries again.
  static bool Ask(void* self) {
    auto* asker = static_cast<TPasswordAsker*>(self);
    ++asker->Asked;
    if (asker->Answers.empty()) return false;
    asker->Session->AddPassword(asker->Answers.front());
    asker->Answers.erase(asker->Answers.begin());
    return true;
  }
};

// Passwords match case-sensitively. So "wrong" and "Open Sesame" both fail, the third answer opens
// the table, and the callback is asked three times.
TEST_F(Tables, AnEncryptedTableOpensOnlyWithItsPassword) {
  TTableOptions options;
  options.Password = "open sesame";
  WriteTableFiles(Engine(), Directory->GetDirectory(), false, "vault", options);
  EXPECT_EQ(RaisedCode([&] { Open("vault"); }), 10498) << "no callback, no password";

  TPasswordAsker asker;
  asker.Session = &Session;
  asker.Answers = {"wrong", "Open Sesame", "open sesame"};
  Session.SetPasswordCallback(&asker, TPasswordAsker::Ask);
  TDataTable* table = Open("vault");
  EXPECT_EQ(asker.Asked, 3);
  EXPECT_EQ(table->GetPassword(), "open sesame");

  // Records travel enciphered: the file never holds the clear bytes.
  AppendRecord(*table, 0x41);
  Close(table);
  const std::vector<char> bytes = Bytes("vault.dat");
  // After the close the file is the header plus exactly one record.
  ASSERT_EQ(bytes.size(), HeaderBytes + RecordLength);
  // The record was filled with 0x41 ('A'). Its stored bytes must differ from RecordLength clear
  // 'A's.
  EXPECT_NE(std::string(bytes.begin() + HeaderBytes, bytes.end()), std::string(RecordLength, 'A'));
  TDataTable* again = Open("vault");
  EXPECT_EQ(RecordValue(*again, 1), 0x41);
  Close(again);
}

// This callback returns true but adds no password. It counts its calls through the int context.
bool AnswerYesWithoutPassword(void* asked) {
  ++*static_cast<int*>(asked);
  return true;
}

// The callback is asked exactly once. When it adds nothing, the open ends with the refusal instead
// of asking again.
TEST_F(Tables, ACallbackThatGivesNoPasswordIsNotAskedForEver) {
  TTableOptions options;
  options.Password = "pw";
  WriteTableFiles(Engine(), Directory->GetDirectory(), false, "vault", options);
  int asked = 0;
  Session.SetPasswordCallback(&asked, AnswerYesWithoutPassword);
  EXPECT_EQ(RaisedCode([&] { Open("vault"); }), 10498);
  EXPECT_EQ(asked, 1);
}

}  // namespace
