// Tables read and written through the dataset over a local session and over a remote session of
// the real server: one table of cases, each run in both modes. Writes with memos and BLOB streams,
// navigation and index switches, bookmarks, key searches, ranges, filters and Locate, triggers and
// error events, transactions, cached updates, records changed by another table, table properties
// and locks, master and detail, encrypted tables, counters, find-record, read-ahead and GotoCurrent.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/components/blobstream.h"
#include "engine/components/record.h"
#include "platform/db/datasource.h"
#include "tests/e2e/components/components_modes.h"

namespace e2ecomponents {
namespace {

using db::Variant;

struct TPerson {
  int ID;
  std::string Name;
  std::string City;
};

const std::vector<TPerson>& People() {
  static const std::vector<TPerson> people = {
      {1, "Eve", "Oslo"}, {2, "Bob", "Rome"}, {3, "Dan", "Oslo"}, {4, "Amy", "Lima"},
      {5, "Cat", "Rome"}, {6, "Fay", "Oslo"}, {7, "Gus", "Kiev"}, {8, "Ann", "Lima"},
  };
  return people;
}

// Bytes of every value, zeros included, over several BLOB blocks.
std::string Picture(int Seed, size_t Size) {
  std::string s(Size, '\0');
  for (size_t i = 0; i < Size; ++i) s[i] = static_cast<char>((i * 31 + static_cast<size_t>(Seed) * 7) % 256);
  return s;
}

class DatasetModes : public ComponentsModesTest, public ::testing::WithParamInterface<std::tuple<bool, int>> {
 protected:
  void SetUp() override { Begin(std::get<0>(GetParam())); }

 public:
  // People: ID (primary), Name, City, Notes (memo), Photo (BLOB); ByName and ByCity (City;Name).
  // The table is made anew and filled with the eight people, each with notes.
  std::unique_ptr<TTRELSATable> MakePeople(const std::string& Name) {
    auto t = New(Name);
    if (t->Exists()) t->DeleteTable();
    t->GetTableFieldDefs().Add("ID", db::ftInteger, 0, true);
    t->GetTableFieldDefs().Add("Name", db::ftString, 20);
    t->GetTableFieldDefs().Add("City", db::ftString, 20);
    t->GetTableFieldDefs().Add("Notes", db::ftMemo);
    t->GetTableFieldDefs().Add("Photo", db::ftBlob);
    t->GetIndexDefs().Add("PK", "ID", db::ixPrimary | db::ixUnique);
    t->GetIndexDefs().Add("ByName", "Name", 0);
    t->GetIndexDefs().Add("ByCity", "City;Name", 0);
    t->CreateTable();
    t->Open();
    for (const TPerson& p : People()) Append(*t, p, "notes of " + p.Name);
    t->First();
    return t;
  }
  static void Append(TTRELSATable& t, const TPerson& p, const std::string& Notes) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(p.ID);
    t.FieldByName("Name")->SetAsString(p.Name);
    t.FieldByName("City")->SetAsString(p.City);
    if (!Notes.empty()) t.FieldByName("Notes")->SetAsString(Notes);
    t.Post();
  }
  static std::string Name(db::TDataSet& t) { return t.FieldByName("Name")->GetAsString(); }
  static std::vector<std::string> Names(db::TDataSet& t) {
    std::vector<std::string> out;
    for (t.First(); !t.GetEOF(); t.Next()) out.push_back(Name(t));
    return out;
  }
  static std::string ReadAll(rtl::TStream& s) {
    std::string out(static_cast<size_t>(s.GetSize()), '\0');
    s.Seek(0, rtl::soBeginning);
    out.resize(static_cast<size_t>(s.Read(out.data(), static_cast<int32_t>(out.size()))));
    return out;
  }
};

struct TCase {
  const char* Name;
  void (*Run)(DatasetModes& T);
};

// Appends, edits and deletes with memos and BLOB streams; what a fresh table component reads back.
void WritesWithMemosAndBlobs(DatasetModes& T) {
  auto t = T.MakePeople("Writes");
  auto* photo = static_cast<db::TBlobField*>(t->FieldByName("Photo"));
  auto* notes = static_cast<db::TBlobField*>(t->FieldByName("Notes"));
  // A picture over many blocks through a write stream in an edit, and a memo rewritten.
  ASSERT_TRUE(t->FindKey({Variant(int32_t{3})}));
  t->Edit();
  {
    auto s = t->CreateBlobStream(photo, db::bmWrite);
    const std::string bytes = Picture(3, 70000);
    s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  notes->SetAsString("rewritten notes");
  t->Post();
  EXPECT_EQ(t->GetHandle()->GetOpenBlobCount(), 0);
  // A record appended with a picture of its own, then one deleted.
  t->Append();
  t->FieldByName("ID")->SetAsInteger(9);
  t->FieldByName("Name")->SetAsString("Hal");
  {
    auto s = t->CreateBlobStream(photo, db::bmWrite);
    const std::string bytes = Picture(9, 5000);
    s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  t->Post();
  ASSERT_TRUE(t->FindKey({Variant(int32_t{5})}));
  t->Delete();
  EXPECT_EQ(t->GetRecordCount(), 8);

  auto fresh = T.New("Writes");
  fresh->Open();
  EXPECT_EQ(fresh->GetRecordCount(), 8);
  std::vector<int> ids;
  for (fresh->First(); !fresh->GetEOF(); fresh->Next()) ids.push_back(fresh->FieldByName("ID")->GetAsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 6, 7, 8, 9}));
  ASSERT_TRUE(fresh->FindKey({Variant(int32_t{3})}));
  EXPECT_EQ(fresh->FieldByName("Notes")->GetAsString(), "rewritten notes");
  {
    auto s = fresh->CreateBlobStream(fresh->FieldByName("Photo"), db::bmRead);
    EXPECT_EQ(s->GetSize(), 70000);
    EXPECT_TRUE(DatasetModes::ReadAll(*s) == Picture(3, 70000));
  }
  ASSERT_TRUE(fresh->FindKey({Variant(int32_t{9})}));
  EXPECT_TRUE(fresh->FieldByName("Notes")->GetIsNull());
  {
    auto s = fresh->CreateBlobStream(fresh->FieldByName("Photo"), db::bmRead);
    EXPECT_TRUE(DatasetModes::ReadAll(*s) == Picture(9, 5000));
  }
  ASSERT_TRUE(fresh->FindKey({Variant(int32_t{8})}));
  EXPECT_EQ(fresh->FieldByName("Notes")->GetAsString(), "notes of Ann");
  EXPECT_EQ(fresh->GetHandle()->GetOpenBlobCount(), 0);
}

// A memo read stream of one record stays its own while another record is appended with a memo;
// a write to a read stream changes nothing.
void MemoStreamsKeepTheirRecords(DatasetModes& T) {
  auto t = T.MakePeople("Streams");
  ASSERT_TRUE(t->FindKey({Variant(int32_t{4})}));
  auto* notes = t->FieldByName("Notes");
  {
    auto read = t->CreateBlobStream(notes, db::bmRead);
    DatasetModes::Append(*t, {10, "Ida", "Bern"}, "notes of Ida, longer than the others");
    std::string a(64, '\0');
    a.resize(static_cast<size_t>(read->Read(a.data(), 64)));
    EXPECT_EQ(a, "notes of Amy");
    EXPECT_EQ(read->Write("zzz", 3), 3);
    EXPECT_FALSE(static_cast<TTRELSABlobStream*>(read.get())->GetModified());
  }
  EXPECT_EQ(t->GetHandle()->GetOpenBlobCount(), 0);
  ASSERT_TRUE(t->FindKey({Variant(int32_t{4})}));
  EXPECT_EQ(notes->GetAsString(), "notes of Amy");
  t->Delete();
  ASSERT_TRUE(t->FindKey({Variant(int32_t{10})}));
  EXPECT_EQ(notes->GetAsString(), "notes of Ida, longer than the others");
}

// Moves through a small buffer window; switching IndexName on the open table keeps the current
// record, and bookmarks taken in an index find their record again.
void NavigationIndexesAndBookmarks(DatasetModes& T) {
  auto t = T.MakePeople("Moves");
  t->SetRemoteReadSize(3);
  t->SetBufferCount(3);
  EXPECT_EQ(DatasetModes::Names(*t),
            (std::vector<std::string>{"Eve", "Bob", "Dan", "Amy", "Cat", "Fay", "Gus", "Ann"}));
  t->Last();
  EXPECT_EQ(t->MoveBy(-5), -5);
  EXPECT_EQ(DatasetModes::Name(*t), "Dan");
  EXPECT_EQ(t->GetRecNo(), 3);
  t->SetIndexName("ByName");
  EXPECT_EQ(DatasetModes::Name(*t), "Dan");
  EXPECT_EQ(t->GetRecNo(), 5);
  EXPECT_EQ(DatasetModes::Names(*t),
            (std::vector<std::string>{"Amy", "Ann", "Bob", "Cat", "Dan", "Eve", "Fay", "Gus"}));
  t->SetRecNo(6);
  EXPECT_EQ(DatasetModes::Name(*t), "Eve");
  const db::TBookmark eve = t->GetBookmark();
  t->First();
  const db::TBookmark amy = t->GetBookmark();
  EXPECT_LT(t->CompareBookmarks(amy, eve), 0);
  EXPECT_EQ(t->CompareBookmarks(eve, db::TBookmark()), -1);
  EXPECT_TRUE(t->BookmarkValid(eve));
  t->GotoBookmark(eve);
  EXPECT_EQ(DatasetModes::Name(*t), "Eve");
  t->Next();
  EXPECT_EQ(DatasetModes::Name(*t), "Fay");
  t->SetIndexName("ByCity");
  EXPECT_EQ(DatasetModes::Name(*t), "Fay");
  EXPECT_EQ(DatasetModes::Names(*t),
            (std::vector<std::string>{"Gus", "Amy", "Ann", "Dan", "Eve", "Fay", "Bob", "Cat"}));
  const db::TBookmark ann = (t->SetRecNo(3), t->GetBookmark());
  t->Last();
  t->GotoBookmark(ann);
  EXPECT_EQ(DatasetModes::Name(*t), "Ann");
  // Back to primary order through the field names.
  t->SetIndexFieldNames("ID");
  EXPECT_EQ(DatasetModes::Name(*t), "Ann");
  t->Prior();
  EXPECT_EQ(DatasetModes::Name(*t), "Gus");
}

// Key searches, ranges (one that selects nothing among them), filters and Locate.
void KeysRangesFiltersAndLocate(DatasetModes& T) {
  auto t = T.MakePeople("Search");
  t->SetIndexName("ByName");
  EXPECT_TRUE(t->FindKey({Variant("Dan")}));
  EXPECT_EQ(DatasetModes::Name(*t), "Dan");
  EXPECT_FALSE(t->FindKey({Variant("Zed")}));
  EXPECT_EQ(DatasetModes::Name(*t), "Dan");
  t->FindNearest({Variant("Co")});
  EXPECT_EQ(DatasetModes::Name(*t), "Dan");
  t->SetIndexName("ByCity");
  EXPECT_TRUE(t->FindKey({Variant("Lima"), Variant("Ann")}));
  EXPECT_EQ(t->FieldByName("ID")->GetAsInteger(), 8);

  t->SetRange({Variant("Oslo")}, {Variant("Oslo")});
  EXPECT_EQ(DatasetModes::Names(*t), (std::vector<std::string>{"Dan", "Eve", "Fay"}));
  EXPECT_EQ(t->GetRecordCount(), 3);
  // A range between two cities selects nothing; the next one shows its records.
  t->SetRange({Variant("M")}, {Variant("N")});
  EXPECT_TRUE(t->IsEmpty());
  t->SetRange({Variant("Kiev")}, {Variant("Lima")});
  EXPECT_EQ(DatasetModes::Names(*t), (std::vector<std::string>{"Gus", "Amy", "Ann"}));
  EXPECT_EQ(t->GetRecordCount(), 3);
  t->CancelRange();
  EXPECT_EQ(t->GetRecordCount(), 8);

  t->SetFilter("City = 'Rome' OR ID > 6");
  t->SetFiltered(true);
  EXPECT_EQ(DatasetModes::Names(*t), (std::vector<std::string>{"Gus", "Ann", "Bob", "Cat"}));
  EXPECT_EQ(DatasetModes::Name(*t), "Cat");
  t->SetFiltered(false);
  t->SetFilter("");
  // A filter event sees every record and passes those it accepts.
  int asked = 0;
  t->SetOnFilterRecord([&](db::TDataSet* d, bool& accept) {
    ++asked;
    accept = d->FieldByName("Name")->GetAsString().find('a') != std::string::npos;
  });
  t->SetFiltered(true);
  EXPECT_EQ(DatasetModes::Names(*t), (std::vector<std::string>{"Dan", "Fay", "Cat"}));
  EXPECT_GE(asked, 8);
  t->SetFiltered(false);
  t->SetOnFilterRecord(nullptr);

  EXPECT_TRUE(t->Locate("Name", Variant("bo"), db::loCaseInsensitive | db::loPartialKey));
  EXPECT_EQ(t->FieldByName("ID")->GetAsInteger(), 2);
  EXPECT_TRUE(t->Locate("City;ID", {Variant("Oslo"), Variant(int32_t{6})}, 0));
  EXPECT_EQ(DatasetModes::Name(*t), "Fay");
  EXPECT_FALSE(t->Locate("City", Variant("Bern"), 0));
  EXPECT_EQ(DatasetModes::Name(*t), "Fay");
  EXPECT_EQ(t->Lookup("Name", {Variant("Cat")}, "City").AsString(), "Rome");
  EXPECT_EQ(DatasetModes::Name(*t), "Fay");
}

// Dataset events around writes in order; the engine's triggers and error events belong to the
// engine that writes: this process's for a local session, the server's for a remote one.
void TriggersAndErrorEvents(DatasetModes& T) {
  auto t = T.MakePeople("Events");
  std::vector<std::string> log;
  auto add = [&](const char* s) { return [&log, s](db::TDataSet*) { log.push_back(s); }; };
  t->BeforePost = add("BeforePost");
  t->AfterPost = add("AfterPost");
  t->BeforeDelete = add("BeforeDelete");
  t->AfterDelete = add("AfterDelete");
  auto& instance = *GetEngineInstance();
  auto trig = [&](const char* s) {
    return [&log, s](TTRELSAEngineInstance*, TTRELSASession*, TTRELSADatabase*, const std::string& table,
                     TTRELSARecord*) {
      EXPECT_EQ(table, "Events");
      log.push_back(s);
    };
  };
  instance.BeforeInsertTrigger = trig("BeforeInsertTrigger");
  instance.AfterInsertTrigger = trig("AfterInsertTrigger");
  instance.BeforeDeleteTrigger = trig("BeforeDeleteTrigger");
  instance.AfterDeleteTrigger = trig("AfterDeleteTrigger");
  instance.OnInsertError = [&](TTRELSAEngineInstance*, TTRELSASession*, TTRELSADatabase*, const std::string&,
                               TTRELSARecord* rec, const std::exception&, db::TDataAction& action) {
    log.push_back("OnInsertError");
    rec->FieldByName("ID")->SetAsInteger(20);
    action = db::daRetry;
  };
  DatasetModes::Append(*t, {11, "Jo", "Riga"}, "");
  const bool remote = T.Remote();
  const std::vector<std::string> postLocal = {"BeforePost", "BeforeInsertTrigger", "AfterInsertTrigger",
                                              "AfterPost"};
  const std::vector<std::string> postRemote = {"BeforePost", "AfterPost"};
  EXPECT_EQ(log, remote ? postRemote : postLocal);
  log.clear();
  t->Delete();
  const std::vector<std::string> deleteLocal = {"BeforeDelete", "BeforeDeleteTrigger", "AfterDeleteTrigger",
                                                "AfterDelete"};
  const std::vector<std::string> deleteRemote = {"BeforeDelete", "AfterDelete"};
  EXPECT_EQ(log, remote ? deleteRemote : deleteLocal);
  // A duplicate key: locally the error event fixes the key and the write is repeated; remotely
  // the post fails with the key violation and keeps what was posted.
  log.clear();
  t->BeforePost = nullptr;
  t->AfterPost = nullptr;
  t->Append();
  t->FieldByName("ID")->SetAsInteger(1);
  t->FieldByName("Name")->SetAsString("Kim");
  t->FieldByName("Notes")->SetAsString("notes of Kim");
  if (remote) {
    EXPECT_EQ(DatasetModes::EngineCode([&] { t->Post(); }), 9729);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(t->GetState(), db::dsInsert);
    EXPECT_EQ(t->FieldByName("Notes")->GetAsString(), "notes of Kim");
    EXPECT_EQ(t->GetRecordCount(), 8);
    t->FieldByName("ID")->SetAsInteger(20);
    t->Post();
  } else {
    t->Post();
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeInsertTrigger", "OnInsertError", "BeforeInsertTrigger",
                                             "AfterInsertTrigger"}));
  }
  instance.OnInsertError = nullptr;
  ASSERT_TRUE(t->FindKey({Variant(int32_t{20})}));
  EXPECT_EQ(DatasetModes::Name(*t), "Kim");
  EXPECT_EQ(t->FieldByName("Notes")->GetAsString(), "notes of Kim");
  EXPECT_EQ(t->GetRecordCount(), 9);
}

// Nothing posted is lost when a post fails on a duplicate key: the dataset keeps its state and
// values, memo included; the table is unchanged; the post after the fix stores it all.
void AFailedPostLosesNothing(DatasetModes& T) {
  auto t = T.MakePeople("Failed");
  t->Append();
  t->FieldByName("ID")->SetAsInteger(2);
  t->FieldByName("Name")->SetAsString("Lou");
  t->FieldByName("Notes")->SetAsString("notes of Lou");
  EXPECT_EQ(DatasetModes::EngineCode([&] { t->Post(); }), 9729);
  EXPECT_EQ(t->GetState(), db::dsInsert);
  EXPECT_EQ(DatasetModes::Name(*t), "Lou");
  EXPECT_EQ(t->FieldByName("Notes")->GetAsString(), "notes of Lou");
  auto other = T.New("Failed");
  other->Open();
  EXPECT_EQ(other->GetRecordCount(), 8);
  ASSERT_TRUE(other->FindKey({Variant(int32_t{2})}));
  EXPECT_EQ(DatasetModes::Name(*other), "Bob");
  t->FieldByName("ID")->SetAsInteger(30);
  t->Post();
  other->Close();
  other->Open();
  EXPECT_EQ(other->GetRecordCount(), 9);
  ASSERT_TRUE(other->FindKey({Variant(int32_t{30})}));
  EXPECT_EQ(other->FieldByName("Notes")->GetAsString(), "notes of Lou");
  // An edit that fails keeps its values too.
  ASSERT_TRUE(t->FindKey({Variant(int32_t{30})}));
  t->Edit();
  t->FieldByName("ID")->SetAsInteger(1);
  t->FieldByName("Notes")->SetAsString("changed");
  EXPECT_EQ(DatasetModes::EngineCode([&] { t->Post(); }), 9729);
  EXPECT_EQ(t->GetState(), db::dsEdit);
  EXPECT_EQ(t->FieldByName("Notes")->GetAsString(), "changed");
  t->Cancel();
  EXPECT_EQ(t->FieldByName("Notes")->GetAsString(), "notes of Lou");
  t->Append();
  t->FieldByName("Notes")->SetAsString("dropped");
  t->Cancel();
  EXPECT_EQ(t->GetHandle()->GetOpenBlobCount(), 0);
}

// A rolled-back transaction leaves nothing; a committed one stays; the database's events and the
// transaction triggers in order.
void Transactions(DatasetModes& T) {
  auto t = T.MakePeople("Trans");
  std::vector<std::string> log;
  TTRELSADatabase& d = *T.FDatabase;
  d.OnStartTransaction = [&](TTRELSADatabase*) { log.push_back("OnStartTransaction"); };
  d.OnCommit = [&](TTRELSADatabase*) { log.push_back("OnCommit"); };
  d.OnRollback = [&](TTRELSADatabase*) { log.push_back("OnRollback"); };
  auto& instance = *GetEngineInstance();
  instance.StartTransactionTrigger = [&](TTRELSAEngineInstance*, TTRELSASession*, TTRELSADatabase*,
                                         const rtl::TStringList*) { log.push_back("StartTransactionTrigger"); };
  instance.CommitTrigger = [&](TTRELSAEngineInstance*, TTRELSASession*, TTRELSADatabase*) {
    log.push_back("CommitTrigger");
  };
  d.StartTransaction();
  EXPECT_TRUE(d.GetInTransaction());
  DatasetModes::Append(*t, {40, "Max", "Oslo"}, "notes of Max");
  ASSERT_TRUE(t->FindKey({Variant(int32_t{1})}));
  t->Delete();
  d.Rollback();
  EXPECT_FALSE(d.GetInTransaction());
  t->Close();
  t->Open();
  EXPECT_EQ(t->GetRecordCount(), 8);
  EXPECT_FALSE(t->FindKey({Variant(int32_t{40})}));
  EXPECT_TRUE(t->FindKey({Variant(int32_t{1})}));
  d.StartTransaction();
  DatasetModes::Append(*t, {41, "Ned", "Oslo"}, "notes of Ned");
  d.Commit();
  auto fresh = T.New("Trans");
  fresh->Open();
  ASSERT_TRUE(fresh->FindKey({Variant(int32_t{41})}));
  EXPECT_EQ(fresh->FieldByName("Notes")->GetAsString(), "notes of Ned");
  // A remote database mirrors the server's transaction on its own tables, triggers included.
  EXPECT_EQ(log, (std::vector<std::string>{"OnStartTransaction", "StartTransactionTrigger", "OnRollback",
                                           "OnStartTransaction", "StartTransactionTrigger", "CommitTrigger",
                                           "OnCommit"}));
  instance.StartTransactionTrigger = nullptr;
  instance.CommitTrigger = nullptr;
}

// Cached updates: edits kept aside, then applied in one pass; a delete of a record another table
// changed meanwhile is reported (8708) and skipped, the rest is stored once, memo included.
void CachedUpdates(DatasetModes& T) {
  auto t = T.MakePeople("Cached");
  t->BeginCachedUpdates();
  ASSERT_TRUE(t->FindKey({Variant(int32_t{2})}));
  t->Edit();
  t->FieldByName("Name")->SetAsString("Bob2");
  t->Post();
  ASSERT_TRUE(t->FindKey({Variant(int32_t{5})}));
  t->Delete();
  DatasetModes::Append(*t, {9, "Ivy", "Bern"}, "notes of Ivy");
  auto other = T.New("Cached");
  other->Open();
  EXPECT_EQ(other->GetRecordCount(), 8);
  ASSERT_TRUE(other->FindKey({Variant(int32_t{5})}));
  other->Edit();
  other->FieldByName("City")->SetAsString("Changed");
  other->Post();
  std::vector<std::string> reported;
  t->OnCachedUpdateError = [&](db::TDataSet*, TTRELSARecord* record, const std::exception& e, TUpdateType type,
                               TUpdateAction& action) {
    const auto* engine = dynamic_cast<const ETRELSAEngineError*>(&e);
    reported.push_back(std::to_string(type) + " " + record->FieldByName("ID")->GetAsString() + " " +
                       (engine != nullptr ? std::to_string(engine->ErrorCode()) : std::string(e.what())));
    action = uaSkip;
  };
  t->ApplyCachedUpdates();
  EXPECT_EQ(reported, (std::vector<std::string>{"2 5 8708"}));
  EXPECT_FALSE(t->GetCachingUpdates());
  auto fresh = T.New("Cached");
  fresh->Open();
  EXPECT_EQ(fresh->GetRecordCount(), 9);
  ASSERT_TRUE(fresh->FindKey({Variant(int32_t{2})}));
  EXPECT_EQ(DatasetModes::Name(*fresh), "Bob2");
  ASSERT_TRUE(fresh->FindKey({Variant(int32_t{5})}));
  EXPECT_EQ(fresh->FieldByName("City")->GetAsString(), "Changed");
  ASSERT_TRUE(fresh->FindKey({Variant(int32_t{9})}));
  EXPECT_EQ(fresh->FieldByName("Notes")->GetAsString(), "notes of Ivy");
}

// A record another table deleted under this one's position cannot be edited (8708); the table
// stays in browse mode and moves on.
void EditOfARecordDeletedElsewhere(DatasetModes& T) {
  auto t = T.MakePeople("Elsewhere");
  ASSERT_TRUE(t->FindKey({Variant(int32_t{3})}));
  auto other = T.New("Elsewhere");
  other->Open();
  ASSERT_TRUE(other->FindKey({Variant(int32_t{3})}));
  other->Delete();
  EXPECT_EQ(DatasetModes::EngineCode([&] { t->Edit(); }), 8708);
  EXPECT_EQ(t->GetState(), db::dsBrowse);
  t->First();
  EXPECT_EQ(DatasetModes::Names(*t), (std::vector<std::string>{"Eve", "Bob", "Amy", "Cat", "Fay", "Gus", "Ann"}));
}

// What a table tells of itself, open and closed; table locks and semaphores between two tables;
// the session's list of tables.
void PropertiesLocksAndNames(DatasetModes& T) {
  auto t = T.New("Props");
  if (t->Exists()) t->DeleteTable();
  t->GetTableFieldDefs().Add("ID", db::ftInteger, 0, true);
  t->GetIndexDefs().Add("PK", "ID", db::ixPrimary | db::ixUnique);
  TTRELSATable::TCreateParams params;
  params.UserMajorVersion = 3;
  params.UserMinorVersion = 7;
  params.Description = "probe table";
  t->CreateTable(params);
  EXPECT_EQ(t->GetUserMajorVersion(), 3);  // closed: read from the table's header
  t->Open();
  for (int i = 1; i <= 10; ++i) {
    t->Append();
    t->FieldByName("ID")->SetAsInteger(i);
    t->Post();
  }
  EXPECT_EQ(t->GetUserMinorVersion(), 7);
  EXPECT_EQ(t->GetDescription(), "probe table");
  EXPECT_EQ(t->GetPhysicalRecordCount(), 10);
  EXPECT_GT(t->GetTableSize(), 0);
  EXPECT_FALSE(t->GetEncrypted());
  auto other = T.New("Props");
  other->Open();
  t->LockTable();
  EXPECT_TRUE(t->TableIsLocked());
  EXPECT_NE(DatasetModes::EngineCode([&] { other->LockTable(); }), 0);
  t->UnlockTable();
  EXPECT_FALSE(t->TableIsLocked());
  EXPECT_TRUE(t->LockSemaphore(5));
  EXPECT_FALSE(other->LockSemaphore(5));
  EXPECT_TRUE(t->UnlockSemaphore(5));
  EXPECT_TRUE(other->LockSemaphore(5));
  t->Edit();
  EXPECT_TRUE(t->RecordIsLocked());
  t->Cancel();
  EXPECT_FALSE(t->RecordIsLocked());
  rtl::TStringList names;
  (T.Remote() ? T.FSession.get() : GetDefaultSession())->GetTableNames("T", names);
  EXPECT_GE(names.IndexOf("Props"), 0) << names.GetText();
}

// A detail table follows its master's current record through the master fields.
void MasterAndDetail(DatasetModes& T) {
  auto master = T.MakePeople("Master");
  auto detail = T.New("Detail");
  if (detail->Exists()) detail->DeleteTable();
  detail->GetTableFieldDefs().Add("Line", db::ftInteger, 0, true);
  detail->GetTableFieldDefs().Add("Person", db::ftInteger);
  detail->GetTableFieldDefs().Add("Text", db::ftString, 20);
  detail->GetIndexDefs().Add("PK", "Line", db::ixPrimary | db::ixUnique);
  detail->GetIndexDefs().Add("ByPerson", "Person;Line", 0);
  detail->CreateTable();
  detail->Open();
  for (int line = 1; line <= 12; ++line) {
    detail->Append();
    detail->FieldByName("Line")->SetAsInteger(line);
    detail->FieldByName("Person")->SetAsInteger(line % 4 + 1);
    detail->FieldByName("Text")->SetAsString("line " + std::to_string(line));
    detail->Post();
  }
  detail->Close();
  db::TDataSource source(nullptr);
  source.SetDataSet(master.get());
  detail->SetIndexName("ByPerson");
  detail->SetMasterSource(&source);
  detail->SetMasterFields("ID");
  detail->Open();
  auto lines = [&] {
    std::vector<int> out;
    for (detail->First(); !detail->GetEOF(); detail->Next()) out.push_back(detail->FieldByName("Line")->GetAsInteger());
    return out;
  };
  master->First();
  EXPECT_EQ(lines(), (std::vector<int>{4, 8, 12}));
  master->Next();
  EXPECT_EQ(lines(), (std::vector<int>{1, 5, 9}));
  ASSERT_TRUE(master->FindKey({Variant(int32_t{7})}));
  EXPECT_TRUE(detail->IsEmpty());
  ASSERT_TRUE(master->FindKey({Variant(int32_t{3})}));
  EXPECT_EQ(detail->GetRecordCount(), 3);
  EXPECT_EQ(lines(), (std::vector<int>{2, 6, 10}));
}

// An encrypted table opens once its password is given, here by the session's password event.
void EncryptedTables(DatasetModes& T) {
  TTRELSASession* session = T.Remote() ? T.FSession.get() : GetDefaultSession();
  session->Open();
  session->AddPassword("sesame");
  auto t = T.New("Secret");
  if (t->Exists()) t->DeleteTable();
  t->GetTableFieldDefs().Add("ID", db::ftInteger, 0, true);
  t->GetTableFieldDefs().Add("Name", db::ftString, 20);
  TTRELSATable::TCreateParams params;
  params.Encrypted = true;
  params.Password = "sesame";
  t->CreateTable(params);
  t->Open();
  t->Append();
  t->FieldByName("ID")->SetAsInteger(1);
  t->FieldByName("Name")->SetAsString("Hidden");
  t->Post();
  EXPECT_TRUE(t->GetEncrypted());
  t->Close();
  session->RemoveAllPasswords();
  int asked = 0;
  session->OnPassword = [&](TTRELSASession* who, bool& cont) {
    ++asked;
    who->AddPassword("sesame");
    cont = true;
  };
  t->Open();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(DatasetModes::Name(*t), "Hidden");
  t->Close();
  session->RemoveAllPasswords();
  session->OnPassword = nullptr;
  EXPECT_NE(DatasetModes::EngineCode([&] { t->Open(); }), 0);
  EXPECT_FALSE(t->GetActive());
}

// Auto-increment values and record IDs, filter counts, the find-record operations over a filter
// that is not switched on, and an edit inside a read-ahead window that the next moves show.
void CountersFindRecordAndReadAhead(DatasetModes& T) {
  auto t = T.New("Counters");
  if (t->Exists()) t->DeleteTable();
  t->GetTableFieldDefs().Add("ID", db::ftAutoInc);
  t->GetTableFieldDefs().Add("Name", db::ftString, 20);
  t->GetTableFieldDefs().Add("Qty", db::ftInteger);
  t->GetIndexDefs().Add("PK", "ID", db::ixPrimary | db::ixUnique);
  t->GetIndexDefs().Add("ByQty", "Qty", 0);
  t->CreateTable();
  t->Open();
  for (int i = 0; i < 50; ++i) {
    t->Append();
    t->FieldByName("Name")->SetAsString("n" + std::to_string(i));
    t->FieldByName("Qty")->SetAsInteger(i * 7 % 50);
    t->Post();
  }
  EXPECT_EQ(t->GetLastAutoIncValue(), 50);
  t->Last();
  EXPECT_EQ(t->FieldByName("ID")->GetAsInteger(), 50);
  EXPECT_EQ(t->GetRecordID(), 50);
  EXPECT_EQ(t->GetRecordHash().size(), 32u) << t->GetRecordHash();
  t->SetFilter("Qty < 10");
  t->SetFiltered(true);
  EXPECT_EQ(t->GetRecordCount(), 10);
  EXPECT_EQ(t->GetFilterRecordCount(), 10);
  t->SetFiltered(false);
  // Qty above 45 belongs to n7 (49), n14 (48), n21 (47) and n28 (46).
  t->SetFilter("Qty > 45");
  ASSERT_TRUE(t->FindFirst());
  EXPECT_EQ(DatasetModes::Name(*t), "n7");
  ASSERT_TRUE(t->FindNext());
  EXPECT_EQ(DatasetModes::Name(*t), "n14");
  ASSERT_TRUE(t->FindLast());
  EXPECT_EQ(DatasetModes::Name(*t), "n28");
  EXPECT_FALSE(t->FindNext());
  EXPECT_EQ(DatasetModes::Name(*t), "n28");
  t->SetRemoteReadSize(10);
  t->First();
  t->MoveBy(5);
  t->Edit();
  t->FieldByName("Qty")->SetAsInteger(999);
  t->Post();
  t->Next();
  t->Prior();
  EXPECT_EQ(t->FieldByName("Qty")->GetAsInteger(), 999);
  auto other = T.New("Counters");
  other->Open();
  ASSERT_TRUE(other->Locate("Qty", Variant(int32_t{999}), 0));
  EXPECT_EQ(other->FieldByName("ID")->GetAsInteger(), 6);
  t->Delete();
  EXPECT_EQ(t->GetRecordCount(), 49);
  EXPECT_EQ(t->FieldByName("ID")->GetAsInteger(), 7);
}

// One table goes to the record another table of the same file stands on, in its own order (where
// names repeat, the record itself, not the first of its equals); a record outside this table's
// range is not found (8710) and the table stays where it was.
void GotoCurrentRecordOfAnother(DatasetModes& T) {
  auto t = T.MakePeople("Current");
  DatasetModes::Append(*t, {9, "Fay", "Oslo"}, "");
  t->SetIndexName("ByCity");
  auto other = T.New("Current");
  other->SetIndexName("ByName");
  other->Open();
  ASSERT_TRUE(other->FindKey({Variant("Fay")}));
  other->Next();
  ASSERT_EQ(other->FieldByName("ID")->GetAsInteger(), 9);
  t->GotoCurrent(*other);
  EXPECT_EQ(t->FieldByName("ID")->GetAsInteger(), 9);
  t->Prior();
  EXPECT_EQ(t->FieldByName("ID")->GetAsInteger(), 6);
  t->Prior();
  EXPECT_EQ(DatasetModes::Name(*t), "Eve");
  // In primary order too.
  t->SetIndexName("");
  t->GotoCurrent(*other);
  EXPECT_EQ(t->FieldByName("ID")->GetAsInteger(), 9);
  t->SetIndexName("ByCity");
  t->SetRange({Variant("Lima")}, {Variant("Lima")});
  t->First();
  EXPECT_EQ(DatasetModes::EngineCode([&] { t->GotoCurrent(*other); }), 8710);
  EXPECT_EQ(DatasetModes::Name(*t), "Amy");
}

const TCase kCases[] = {
    {"WritesWithMemosAndBlobs", WritesWithMemosAndBlobs},
    {"MemoStreamsKeepTheirRecords", MemoStreamsKeepTheirRecords},
    {"NavigationIndexesAndBookmarks", NavigationIndexesAndBookmarks},
    {"KeysRangesFiltersAndLocate", KeysRangesFiltersAndLocate},
    {"TriggersAndErrorEvents", TriggersAndErrorEvents},
    {"AFailedPostLosesNothing", AFailedPostLosesNothing},
    {"Transactions", Transactions},
    {"CachedUpdates", CachedUpdates},
    {"EditOfARecordDeletedElsewhere", EditOfARecordDeletedElsewhere},
    {"PropertiesLocksAndNames", PropertiesLocksAndNames},
    {"MasterAndDetail", MasterAndDetail},
    {"EncryptedTables", EncryptedTables},
    {"CountersFindRecordAndReadAhead", CountersFindRecordAndReadAhead},
    {"GotoCurrentRecordOfAnother", GotoCurrentRecordOfAnother},
};

TEST_P(DatasetModes, Case) { kCases[std::get<1>(GetParam())].Run(*this); }

INSTANTIATE_TEST_SUITE_P(
    Tables, DatasetModes,
    ::testing::Combine(::testing::Bool(), ::testing::Range(0, static_cast<int>(std::size(kCases)))),
    [](const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
      return std::string(std::get<0>(info.param) ? "Remote_" : "Local_") + kCases[std::get<1>(info.param)].Name;
    });

}  // namespace
}  // namespace e2ecomponents
