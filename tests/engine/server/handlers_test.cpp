// The main port's request handlers with hand-built frames against a real server: databases and
// rights, cursors and records, record reads and blocks, the limits on what a request may ask
// for, and files that stay inside their database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/foundation/filetable.h"
#include "engine/server/remotecallbacks.h"
#include "tests/engine/server/cursor_client.h"

namespace servertest {
namespace {

class HandlersTest : public MainPortTest {
 protected:
  HandlersTest() {
    LocalSql(MainPath, "CREATE TABLE items (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
    Start();
  }

  using TOpened = TOpenedItems;
  void AppendItems(TOpened& O, int From, int To) {
    for (int i = From; i <= To; ++i) {
      TBytes r = O.Items.NewRecord();
      O.Items.SetInt(r, "id", i);
      O.Items.SetText(r, "name", "item " + std::to_string(i));
      ASSERT_EQ(O.Cursors->Append(O.Items, r), 0) << i;
    }
  }
};

TEST_F(HandlersTest, RecordsAppendedAreReadBackInKeyOrder) {
  TOpened o = OpenItems(Port);
  ASSERT_EQ(o.Items.Table.Fields.size(), 2u);
  EXPECT_FALSE(o.Items.Table.ReadOnly);
  EXPECT_EQ(o.Items.Info.RecordCount, 0);
  AppendItems(o, 1, 10);
  EXPECT_EQ(o.Items.Info.RecordCount, 10);
  o.Cursors->SetToBegin(o.Items);
  auto all = o.Cursors->Next(o.Items, 100);
  ASSERT_EQ(all.size(), 11u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(all[static_cast<size_t>(i)].first, 0);
    EXPECT_EQ(o.Items.GetInt(all[static_cast<size_t>(i)].second, "id"), i + 1);
    EXPECT_EQ(o.Items.GetText(all[static_cast<size_t>(i)].second, "name"), "item " + std::to_string(i + 1));
  }
  EXPECT_EQ(all[10].first, TRELSA_EOF);
  // A second cursor of the session on the same table gets no table information again.
  TClientCursor second = o.Cursors->Open(o.Directory, "items");
  EXPECT_TRUE(second.Table.Fields.empty());
  EXPECT_EQ(second.Info.RecordCount, 10);
}

TEST_F(HandlersTest, ReadAheadStopsAtTheEndAndTheNextRequestStartsFromTheClientsPosition) {
  TOpened o = OpenItems(Port);
  AppendItems(o, 1, 10);
  o.Cursors->SetToBegin(o.Items);
  // One by one up to the seventh record: the server stands where the client does.
  for (int i = 1; i <= 7; ++i) ASSERT_EQ(o.Cursors->Next(o.Items, 1).size(), 1u);
  const TCursorInfo atSeven = o.Items.Info;
  // Ten asked three before the end: three records, then the end (8706), four entries.
  auto ahead = o.Cursors->Next(o.Items, 10);
  ASSERT_EQ(ahead.size(), 4u);
  EXPECT_EQ(o.Items.GetInt(ahead[0].second, "id"), 8);
  EXPECT_EQ(o.Items.GetInt(ahead[2].second, "id"), 10);
  EXPECT_EQ(ahead[3].first, TRELSA_EOF);
  // The client still shows record 7: its next request carries that position, and the server
  // goes back there first.
  o.Items.Info = atSeven;
  auto next = o.Cursors->Next(o.Items, 1);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].first, 0);
  EXPECT_EQ(o.Items.GetInt(next[0].second, "id"), 8);
}

TEST_F(HandlersTest, DuplicateKeyIsAnsweredButNotLoggedAMissingTableIsBoth) {
  TOpened o = OpenItems(Port);
  AppendItems(o, 1, 1);
  TBytes dup = o.Items.NewRecord();
  o.Items.SetInt(dup, "id", 1);
  EXPECT_EQ(o.Cursors->Append(o.Items, dup), TRELSA_KEYVIOL);
  TErrorBlock e = ReadErrorBlock(o.Cursors->Last.Body);
  EXPECT_EQ(e.Table, "items");
  EXPECT_EQ(Log->Count("Engine error [" + e.Message + "]"), 0u);
  for (const TDataLogRecord& r : Log->Records()) EXPECT_EQ(r.Text.find("9729"), std::string::npos) << r.Text;
  // A table that is not there: 11010, with its log line carrying the user.
  TClientCursor missing;
  EXPECT_EQ(o.Cursors->TryOpen(missing, o.Directory, "missing"), 11010);
  bool logged = false;
  for (const TDataLogRecord& r : Log->Records())
    if (r.Text.rfind("Engine error [", 0) == 0 && r.ClientUser == "bob" && r.ClientRequest == REQUEST_OPENCURSOR)
      logged = true;
  EXPECT_TRUE(logged);
}

// What a user without a right is refused, and what a user with only drRead sees.
TEST_F(HandlersTest, MissingRightsAreRefusedNamingUserAndDatabase) {
  TOpened owner = OpenItems(Port);
  AppendItems(owner, 1, 2);
  TOpened reader = OpenItems(Port, "carol", "pw2");
  // Without drInsert, drUpdate and drDelete the table reads as read-only.
  EXPECT_TRUE(reader.Items.Table.ReadOnly);
  EXPECT_FALSE(owner.Items.Table.ReadOnly);
  TClientCursor& cur = reader.Items;
  TBytes record = cur.NewRecord();
  cur.SetInt(record, "id", 5);
  auto position = [&] {
    TBody b;
    b.I32(cur.Handle);
    cur.Position(b);
    return b;
  };
  struct TCase {
    const char* Name;
    uint16_t Code;
    TBody Body;
  };
  std::vector<TCase> cases = {
      {"append", REQUEST_APPENDRECORD, position().Raw(record.data(), record.size()).U8(0).I32(0)},
      {"modify", REQUEST_MODIFYRECORD, position().Raw(record.data(), record.size()).U8(1).U8(0).I32(0)},
      {"delete", REQUEST_DELETERECORD, position().Raw(record.data(), record.size()).U8(0)},
      {"empty", REQUEST_EMPTYTABLE, TBody().I32(cur.Handle)},
      {"delete table", REQUEST_DELETETABLE, TBody().I32(cur.Handle).Str("items")},
      {"rename table", REQUEST_RENAMETABLE, TBody().I32(cur.Handle).Str("items").Str("other")},
      {"delete index", REQUEST_DELETEINDEX, position().Str("x")},
      {"add block", REQUEST_ADDRECORDBLOCK, TBody().I32(cur.Handle).Raw(record.data(), record.size())},
      {"delete block", REQUEST_DELETERECORDBLOCK, TBody().I32(cur.Handle).I32(0).Raw("", 0).Raw("", 0)},
      {"copy table", REQUEST_COPYTABLE, TBody().I32(cur.Handle).Str("Main").Str("copy").U8(1).U8(0).U8(1)},
  };
  for (TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    TReply r = reader.Client->Call(k.Code, k.Body);
    EXPECT_EQ(r.Code, TRELSA_REMOTENOTAUTH);
    TErrorBlock e = ReadErrorBlock(r.Body);
    EXPECT_EQ(e.User, "carol");
    EXPECT_EQ(e.Database, "Main");
  }
  // Nothing changed.
  EXPECT_EQ(owner.Cursors->Next(owner.Items, 0).size(), 0u);
  owner.Cursors->SetToBegin(owner.Items);
  EXPECT_EQ(owner.Items.Info.RecordCount, 2);
}

TEST_F(HandlersTest, CopyToADatabaseWithoutCreateRightIsRefused) {
  Config->AddDatabaseUser("Other", "bob", RightBit(drRead));
  TOpened o = OpenItems(Port);
  TReply r = o.Client->Call(REQUEST_COPYTABLE, TBody().I32(o.Items.Handle).Str("Other").Str("copy").U8(1).U8(0).U8(1));
  EXPECT_EQ(r.Code, TRELSA_REMOTENOTAUTH);
  TErrorBlock e = ReadErrorBlock(r.Body);
  EXPECT_EQ(e.User, "bob");
  EXPECT_EQ(e.Database, "Other");
  EXPECT_FALSE(std::filesystem::exists(OtherPath + "/copy.dat"));
  // Where bob may create, the copy is made.
  Config->ModifyDatabaseUser("Other", "bob", RightBit(drRead) | RightBit(drCreate));
  EXPECT_EQ(o.Client->Call(REQUEST_COPYTABLE, TBody().I32(o.Items.Handle).Str("Other").Str("copy").U8(1).U8(0).U8(1)).Code,
            0);
  EXPECT_TRUE(std::filesystem::exists(OtherPath + "/copy.dat"));
}

TEST_F(HandlersTest, DatabasesAreOpenedByTheirConfiguredNames) {
  auto c = TMainClient::Open(Port, "bob", "secret");
  struct TCase {
    std::string Name;
    uint16_t Code;
  };
  // bob has no right at all on "Other": as if it did not exist.
  for (const TCase& k : {TCase{"Main", 0}, TCase{"MAIN", 0}, TCase{"Memory", 0}, TCase{"mEmOrY", 0},
                         TCase{"Other", TRELSA_REMOTENODB}, TCase{"Nowhere", TRELSA_REMOTENODB},
                         TCase{MainPath, TRELSA_REMOTENODB}}) {
    SCOPED_TRACE(k.Name);
    c->TryOpenDatabase(k.Name);
    EXPECT_EQ(c->Result.Code, k.Code);
    if (k.Code != 0) {
      EXPECT_EQ(c->Error().Database, k.Name);
    }
  }
  // "Main" and "MAIN" are one database, now opened three times: closed three times, its handle is
  // unknown afterwards.
  const int32_t d = c->OpenDatabase("Main");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c->Call(REQUEST_GETTABLENAMES, TBody().I32(d)).Code, 0);
    EXPECT_EQ(c->Call(REQUEST_CLOSEDATADIR, TBody().I32(d)).Code, 0);
  }
  EXPECT_EQ(c->Call(REQUEST_GETTABLENAMES, TBody().I32(d)).Code, TRELSA_REMOTEINVREQUEST);
  EXPECT_EQ(c->Call(REQUEST_GETTABLENAMES, TBody().I32(4000)).Code, TRELSA_REMOTEINVREQUEST);
}

TEST_F(HandlersTest, ClosingADatabaseForgetsItsCursors) {
  TOpened o = OpenItems(Port);
  ASSERT_EQ(o.Client->Call(REQUEST_CLOSEDATADIR, TBody().I32(o.Directory)).Code, 0);
  // The cursor went with its database: its handle is unknown, nothing dangles.
  EXPECT_EQ(o.Cursors->Simple(REQUEST_SETTOBEGIN, o.Items), TRELSA_REMOTEINVREQUEST);
  EXPECT_EQ(o.Cursors->Simple(REQUEST_FREECURSOR, o.Items), TRELSA_REMOTEINVREQUEST);
}

TEST_F(HandlersTest, EachClientProcessHasItsOwnMemoryDatabase) {
  auto a = TMainClient::Open(Port, "bob", "secret", 43500, "HOSTA1111", 1);
  auto b = TMainClient::Open(Port, "bob", "secret", 43500, "HOSTB2222", 1);
  const int32_t ma = a->OpenDatabase("Memory");
  const int32_t mb = b->OpenDatabase("Memory");
  auto run = [](TMainClient& c, int32_t directory, const std::string& sql) {
    TReply s = c.Call(REQUEST_CREATESTMT, TBody().I32(directory));
    EXPECT_EQ(s.Code, 0);
    const int32_t statement = TItems(s.Body).I32();
    TReply p = c.Call(REQUEST_PREPARESTMT,
                      TBody().I32(statement).I32(static_cast<int32_t>(sql.size())).Str(sql).U8(0).I32(-1).I32(1).I32(1));
    EXPECT_EQ(p.Code, 0) << sql;
    TReply e = c.Call(REQUEST_EXECUTESTMT, TBody().I32(statement).U16(0).U8(0).U8(0).U8(0).U8(0));
    EXPECT_EQ(e.Code, 0) << sql;
    EXPECT_EQ(c.Call(REQUEST_FREESTMT, TBody().I32(statement)).Code, 0);
  };
  run(*a, ma, "CREATE TABLE onlya (x INTEGER)");
  run(*b, mb, "CREATE TABLE onlyb (x INTEGER)");
  auto names = [](TMainClient& c, int32_t directory) {
    TReply r = c.Call(REQUEST_GETTABLENAMES, TBody().I32(directory));
    TItems it(r.Body);
    std::vector<std::string> list;
    for (int32_t n = it.I32(); n > 0; --n) list.push_back(it.Str());
    return list;
  };
  EXPECT_EQ(names(*a, ma), std::vector<std::string>{"onlya"});
  EXPECT_EQ(names(*b, mb), std::vector<std::string>{"onlyb"});
}

TEST_F(HandlersTest, AComputersMemoryTablesAreDeletedOnRequest) {
  auto run = [](TMainClient& c, int32_t directory, const std::string& sql) {
    TReply s = c.Call(REQUEST_CREATESTMT, TBody().I32(directory));
    const int32_t statement = TItems(s.Body).I32();
    EXPECT_EQ(c.Call(REQUEST_PREPARESTMT,
                     TBody().I32(statement).I32(static_cast<int32_t>(sql.size())).Str(sql).U8(0).I32(-1).I32(1).I32(1))
                  .Code,
              0);
    EXPECT_EQ(c.Call(REQUEST_EXECUTESTMT, TBody().I32(statement).U16(0).U8(0).U8(0).U8(0).U8(0)).Code, 0);
    EXPECT_EQ(c.Call(REQUEST_FREESTMT, TBody().I32(statement)).Code, 0);
  };
  auto names = [](TMainClient& c, int32_t directory) {
    TReply r = c.Call(REQUEST_GETTABLENAMES, TBody().I32(directory));
    return TItems(r.Body).I32();
  };
  // Two processes of computer PCONE and one of PCTWO each make an in-memory table.
  auto a = TMainClient::Open(Port, "bob", "secret", 43500, "PCONE100", 1);
  auto b = TMainClient::Open(Port, "bob", "secret", 43500, "PCONE200", 1);
  auto other = TMainClient::Open(Port, "bob", "secret", 43500, "PCTWO300", 1);
  const int32_t ma = a->OpenDatabase("Memory");
  const int32_t mb = b->OpenDatabase("Memory");
  const int32_t mo = other->OpenDatabase("Memory");
  run(*a, ma, "CREATE TABLE scratch (x INTEGER)");
  run(*b, mb, "CREATE TABLE scratch (x INTEGER)");
  run(*other, mo, "CREATE TABLE scratch (x INTEGER)");
  ASSERT_EQ(names(*a, ma), 1);
  // PCONE's tables go, PCTWO's stay.
  EXPECT_EQ(a->Call(REQUEST_DELALLMEMTABLES, TBody().Str("PCONE")).Code, 0);
  EXPECT_EQ(names(*a, ma), 0);
  EXPECT_EQ(names(*b, mb), 0);
  EXPECT_EQ(names(*other, mo), 1);
  // Once no server session is left, the next dead-session check drops every in-memory table.
  for (TMainClient* c : {a.get(), b.get(), other.get()}) {
    c->Send(REQUEST_LOGOUT);
    EXPECT_TRUE(c->ClosedByServer(20000));
  }
  ASSERT_TRUE(Eventually([&] { return Server->GetSessions().GetServerSessionCount() == 0; }));
  EXPECT_GT(GetFileTable().GetFileCount(true), 0u);
  Server->GetSessions().CheckDeadSessions();
  // The tables went with the check. A session leaves the table before its object (and the memory
  // directories it holds) is freed: a directory's lock file still held then goes with a later check.
  std::vector<std::string> left;
  GetFileTable().GetFileNames(true, "*", true, true, left);
  for (const std::string& name : left) EXPECT_NE(name.find("trelsa.lck"), std::string::npos) << name;
  EXPECT_TRUE(Eventually([&] {
    Server->GetSessions().CheckDeadSessions();
    return GetFileTable().GetFileCount(true) == 0;
  }));
}

TEST_F(HandlersTest, UnknownHandlesAreInvalidRequests) {
  TOpened o = OpenItems(Port);
  TBytes record = o.Items.NewRecord();
  o.Items.SetInt(record, "id", 1);
  // A changed BLOB naming a handle the cursor never opened: refused before its bytes are taken.
  TBody withBlob;
  withBlob.I32(o.Items.Handle);
  o.Items.Position(withBlob).Raw(record.data(), record.size()).U8(0).I32(1).I32(77).U8(0).I32(5).Str("hello");
  EXPECT_EQ(o.Client->Call(REQUEST_APPENDRECORD, withBlob).Code, TRELSA_REMOTEINVREQUEST);
  EXPECT_EQ(o.Client->Call(REQUEST_SETTOBEGIN, TBody().I32(o.Items.Handle + 50)).Code, TRELSA_REMOTEINVREQUEST);
  EXPECT_EQ(o.Client->Call(REQUEST_EXECUTESTMT, TBody().I32(12).U16(0).U8(0).U8(0).U8(0).U8(0)).Code,
            TRELSA_REMOTEINVREQUEST);
  EXPECT_EQ(o.Client->Call(REQUEST_TABLEEXISTS, TBody().I32(o.Directory + 9).Str("items")).Code,
            TRELSA_REMOTEINVREQUEST);
  // The record was not appended.
  o.Cursors->SetToBegin(o.Items);
  EXPECT_EQ(o.Items.Info.RecordCount, 0);
}

// A cursor whose exclusive open was refused (another client has the table) is still a handle of
// the session: adding or dropping an index through it is an error reply, and the server goes on
// serving.
TEST_F(HandlersTest, AnIndexAddedThroughACursorThatDidNotOpenIsRefused) {
  TOpened holder = OpenItems(Port);
  TOpened o = OpenItems(Port);
  TClientCursor refused;
  ASSERT_NE(o.Cursors->TryOpen(refused, o.Directory, "items", false, true), 0);
  const std::vector<uint8_t> image = OneFieldIndexImage("ByName", 2);
  for (int32_t request : {REQUEST_ADDSECONDARYINDEX, REQUEST_ADDPRIMARYINDEX}) {
    TBody b;
    b.I32(refused.Handle);
    refused.Position(b).Raw(image.data(), image.size()).U8(0).U8(0);
    EXPECT_NE(o.Client->Call(request, b).Code, 0) << request;
  }
  TBody drop;
  drop.I32(refused.Handle);
  refused.Position(drop).Str("ByName");
  EXPECT_NE(o.Client->Call(REQUEST_DELETEINDEX, drop).Code, 0);
  TBody dropAll;
  dropAll.I32(refused.Handle);
  refused.Position(dropAll);
  EXPECT_NE(o.Client->Call(REQUEST_DELETEALLINDEXES, dropAll).Code, 0);
  AppendItems(holder, 1, 3);
  holder.Cursors->SetToBegin(holder.Items);
  EXPECT_EQ(holder.Items.Info.RecordCount, 3);
}

TEST_F(HandlersTest, CountsAboveTheHandlersArraysAreRefused) {
  TOpened o = OpenItems(Port);
  // 470 with 5,000 field definitions announced (and sent), 40 indexes, 2,000 parameters in 810,
  // and a changed-BLOB block of 5,000 entries.
  TBytes definition(768, 0);
  auto createHead = [&](TBody& b) {
    b.I32(o.Items.Handle).Str("big").U8(0).I32(0).U16(1).U16(0).U8(0).Str("").Str("").I32(4096).I32(1024).I32(0);
    b.I32(-1).Str("").Str("").U8(0);
  };
  TBody manyFields;
  createHead(manyFields);
  manyFields.U16(5000);
  for (int i = 0; i < 5000; ++i) manyFields.Raw(definition.data(), definition.size());
  EXPECT_EQ(o.Client->Call(REQUEST_CREATETABLE, manyFields).Code, TRELSA_REMOTEINVREQUEST);
  TBody manyIndexes;
  createHead(manyIndexes);
  manyIndexes.U16(1).Raw(o.Items.Table.FieldImages[0].data(), 768).U8(40);
  EXPECT_EQ(o.Client->Call(REQUEST_CREATETABLE, manyIndexes).Code, TRELSA_REMOTEINVREQUEST);
  TReply s = o.Client->Call(REQUEST_CREATESTMT, TBody().I32(o.Directory));
  const int32_t statement = TItems(s.Body).I32();
  const std::string sql = "SELECT * FROM items WHERE id = ?";
  ASSERT_EQ(o.Client->Call(REQUEST_PREPARESTMT, TBody().I32(statement).I32(int32_t(sql.size())).Str(sql).U8(0).I32(-1)
                                                    .I32(1).I32(1))
                .Code,
            0);
  TBody manyParams;
  manyParams.I32(statement).U16(2000);
  for (int i = 0; i < 2000; ++i) manyParams.Raw(definition.data(), definition.size());
  manyParams.U8(0).U8(0).U8(0).U8(0);
  EXPECT_EQ(o.Client->Call(REQUEST_EXECUTESTMT, manyParams).Code, TRELSA_REMOTEINVREQUEST);
  TBytes record = o.Items.NewRecord();
  TBody manyBlobs;
  manyBlobs.I32(o.Items.Handle);
  o.Items.Position(manyBlobs).Raw(record.data(), record.size()).U8(0).I32(5000);
  EXPECT_EQ(o.Client->Call(REQUEST_APPENDRECORD, manyBlobs).Code, TRELSA_REMOTEINVREQUEST);
  // The session is fine afterwards.
  EXPECT_EQ(o.Cursors->Simple(REQUEST_SETTOBEGIN, o.Items), 0);
}

TEST_F(HandlersTest, BlockReadsAnswerWhatOneReplyCanCarry) {
  TOpened o = OpenItems(Port);
  AppendItems(o, 1, 10);
  const size_t recordSize = o.Items.Table.RecordLength;
  // Asking for 0x7fffffff records allocates for what there is: ten records, then the end.
  TReply r = o.Client->Call(REQUEST_READFIRSTRECORDBLOCK, TBody().I32(o.Items.Handle).I32(0x7fffffff));
  ASSERT_EQ(r.Code, 0);
  TItems it(r.Body);
  it.U16();
  ReadCursorInfo(it);
  const int32_t read = it.I32();
  EXPECT_EQ(read, 10);
  TBytes records = it.Next();
  EXPECT_EQ(records.size(), 10 * recordSize);
  EXPECT_EQ(o.Items.GetInt(TBytes(records.begin() + 9 * recordSize, records.end()), "id"), 10);
  EXPECT_EQ(it.Next().size(), 10 * o.Items.Info.Bookmark.size());
  // A negative count reads nothing.
  TReply none = o.Client->Call(REQUEST_READNEXTRECORDBLOCK, TBody().I32(o.Items.Handle).I32(-5));
  ASSERT_EQ(none.Code, 0);
  TItems n(none.Body);
  n.U16();
  ReadCursorInfo(n);
  EXPECT_EQ(n.I32(), 0);
  // A refresh of three records must carry exactly three.
  TBody shortBlock;
  shortBlock.I32(o.Items.Handle).I32(3).Raw(records.data(), 2 * recordSize).Raw(records.data(), 8);
  EXPECT_EQ(o.Client->Call(REQUEST_REFRESHRECORDBLOCK, shortBlock).Code, TRELSA_UNCOMPRESS);
  TBody hugeBlock;
  hugeBlock.I32(o.Items.Handle).I32(0x7fffffff).Raw(records.data(), 3 * recordSize).Raw(records.data(), 12);
  EXPECT_EQ(o.Client->Call(REQUEST_DELETERECORDBLOCK, hugeBlock).Code, TRELSA_UNCOMPRESS);
  o.Cursors->SetToBegin(o.Items);
  EXPECT_EQ(o.Items.Info.RecordCount, 10);
}

TEST_F(HandlersTest, TextFilesStayInsideTheDatabase) {
  TOpened o = OpenItems(Port);
  AppendItems(o, 1, 3);
  auto exportTo = [&](const std::string& file) {
    TBody b;
    b.I32(o.Items.Handle);
    o.Items.Position(b).Str(file).U16(',').U16(2);
    for (const TBytes& f : o.Items.Table.FieldImages) b.Raw(f.data(), f.size());
    b.Str("yyyy-mm-dd").Str("hh:nn:ss").U16('.').U8(1).U8(0);
    return o.Client->Call(REQUEST_EXPORTTABLE, b);
  };
  EXPECT_EQ(exportTo("out.txt").Code, 0);
  std::ifstream in(MainPath + "/out.txt");
  std::string header;
  std::getline(in, header);
  EXPECT_NE(header.find("name"), std::string::npos);
  std::filesystem::create_directory(MainPath + "/sub");
  EXPECT_EQ(exportTo("sub/deeper.txt").Code, 0);
  EXPECT_TRUE(std::filesystem::exists(MainPath + "/sub/deeper.txt"));
  for (const std::string& escaping :
       {std::string("../escaped.txt"), std::string("sub/../../escaped.txt"), Temp.File("escaped.txt"),
        std::string("..\\escaped.txt"), std::string("C:escaped.txt")}) {
    SCOPED_TRACE(escaping);
    TReply r = exportTo(escaping);
    EXPECT_EQ(r.Code, TRELSA_OSEACCES);
    // The error names the file as a table: without its directory.
    EXPECT_EQ(ReadErrorBlock(r.Body).Table, "escaped.txt");
  }
  EXPECT_FALSE(std::filesystem::exists(Temp.File("escaped.txt")));
  // Backups are held to the same rule.
  const int32_t d = o.Directory;
  TReply outside = o.Client->Call(REQUEST_BACKUP, TBody().I32(d).Str("../b.bkp").Str("x").U8(0).I32(0).U8(0).U8(0));
  EXPECT_EQ(outside.Code, TRELSA_OSEACCES);
  TReply inside = o.Client->Call(REQUEST_BACKUP, TBody().I32(d).Str("b.bkp").Str("nightly").U8(0).I32(0).U8(0).U8(0));
  ASSERT_EQ(inside.Code, 0);
  EXPECT_TRUE(TItems(inside.Body).Bool());
  EXPECT_TRUE(std::filesystem::exists(MainPath + "/b.bkp"));
  TReply info = o.Client->Call(REQUEST_BACKUPINFO, TBody().I32(d).Str("b.bkp"));
  ASSERT_EQ(info.Code, 0);
  TItems i(info.Body);
  EXPECT_TRUE(i.Bool());
  EXPECT_EQ(i.Str(), "nightly");
  EXPECT_EQ(o.Client->Call(REQUEST_BACKUPINFO, TBody().I32(d).Str("/etc/passwd")).Code, TRELSA_OSEACCES);
  // Reading is held to it too: an import and a restore from beside the database find nothing
  // there, though the files exist.
  {
    std::ofstream outside(Temp.File("outside.txt"), std::ios::binary);
    outside << "77,outside\r\n";
  }
  std::filesystem::copy_file(MainPath + "/b.bkp", Temp.File("b.bkp"));
  TBody import;
  import.I32(o.Items.Handle);
  o.Items.Position(import).Str("../outside.txt").U16(',').U16(2);
  for (const TBytes& f : o.Items.Table.FieldImages) import.Raw(f.data(), f.size());
  import.Str("").Str("").U16('.').U8(0).U8(0);
  EXPECT_EQ(o.Client->Call(REQUEST_IMPORTTABLE, import).Code, TRELSA_OSEACCES);
  TReply restore = o.Client->Call(REQUEST_RESTORE, TBody().I32(d).Str("../b.bkp").I32(0).U8(0).U8(0));
  EXPECT_EQ(restore.Code, TRELSA_OSEACCES);
  o.Cursors->SetToBegin(o.Items);
  EXPECT_EQ(o.Items.Info.RecordCount, 3);
}

TEST_F(HandlersTest, ExistingTableIsRefusedUnlessTheFlagSaysOtherwise) {
  TOpened o = OpenItems(Port);
  const int32_t cursor = o.Cursors->CreateCursor(o.Directory);
  auto create = [&](const std::string& name, uint8_t flag) {
    TBody b;
    b.I32(cursor).Str(name).U8(0).I32(0).U16(1).U16(0).U8(0).Str("").Str("made remotely").I32(4096).I32(1024).I32(0);
    b.I32(-1).Str("").Str("").U8(flag);
    b.U16(static_cast<uint16_t>(o.Items.Table.FieldImages.size()));
    for (const TBytes& f : o.Items.Table.FieldImages) b.Raw(f.data(), f.size());
    b.U8(o.Items.Table.IndexCount);
    for (const TBytes& i : o.Items.Table.IndexImages) b.Raw(i.data(), i.size());
    return o.Client->Call(REQUEST_CREATETABLE, b);
  };
  TReply exists = create("items", 0);
  EXPECT_EQ(exists.Code, TRELSA_TABLEEXISTS);
  EXPECT_EQ(ReadErrorBlock(exists.Body).Table, "items");
  EXPECT_EQ(create("fresh", 0).Code, 0);
  EXPECT_TRUE(std::filesystem::exists(MainPath + "/fresh.dat"));
  TClientCursor fresh = o.Cursors->Open(o.Directory, "fresh");
  EXPECT_EQ(fresh.Table.Fields.size(), 2u);
}

TEST(RemoteCallbacks, WithoutAConnectionEachTakesItsDefault) {
  bool abort = false;
  RemoteAbortProgress(nullptr, 10, abort);
  EXPECT_TRUE(abort);
  abort = false;
  RemoteProcedureProgress(nullptr, "step", 10, abort);
  EXPECT_TRUE(abort);
  bool cont = true;
  bool stop = false;
  RemoteDataLost(nullptr, 3, "field", cont, stop);
  EXPECT_FALSE(cont);
  EXPECT_FALSE(RemotePassword(nullptr));
  uint8_t record[8] = {};
  EXPECT_FALSE(RemoteFilter(nullptr, 8, record, 1));
  uint8_t response = 9;
  RemoteCacheError(nullptr, 1, 8, record, record, std::runtime_error("x"), 1, false, response);
  EXPECT_EQ(response, 0);
}

}  // namespace
}  // namespace servertest
