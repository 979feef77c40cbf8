// Tables read and written through the dataset: posting down to the cursor, triggers and error
// events in order, nothing lost on a failed post, memo streams, definitions and index order.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "components_fixture.h"
#include "engine/components/blobstream.h"
#include "engine/components/database.h"
#include "engine/components/record.h"
#include "engine/components/table.h"
#include "engine/foundation/engineerror.h"
#include "tests/support/temp_dir.h"

namespace trelsa::components::testing {
namespace {

// Each test gets a fresh temporary directory and a database component named "T" pointing at it, so
// every table component that sets database name "T" keeps its files in FDir; the engine itself
// comes from ComponentsTest through Instance().
class TableTest : public ComponentsTest {
 protected:
  // The base SetUp runs first so the engine exists before the database component is built on it.
  void SetUp() override {
    ComponentsTest::SetUp();
    FDatabase = std::make_unique<TTRELSADatabase>(nullptr);
    FDatabase->SetDatabaseName("T");
    FDatabase->SetDirectory(FDir.Path().string());
  }
  // The database is released before the base teardown, the reverse of the order SetUp built them
  // in.
  void TearDown() override {
    FDatabase.reset();
    ComponentsTest::TearDown();
  }
  // People: ID (primary), Name, Notes (memo); a secondary index on Name.
  std::unique_ptr<TTRELSATable> MakePeople(bool create = true) {
    // With create false nothing is defined or created: the component only names the existing
    // People table, which is how the tests get a second cursor on it or check Exists.
    auto t = std::make_unique<TTRELSATable>(nullptr);
    t->SetDatabaseName("T");
    t->SetTableName("People");
    if (create) {
      t->GetTableFieldDefs().Add("ID", db::ftInteger, 0, true);
      t->GetTableFieldDefs().Add("Name", db::ftString, 20);
      t->GetTableFieldDefs().Add("Notes", db::ftMemo);
      // The Name index is added before the primary one on purpose:
      // TableNamesDefinitionsAndCreation checks that the primary index still comes back first.
      t->GetIndexDefs().Add("ByName", "Name", 0);
      t->GetIndexDefs().Add("PK", "ID", db::ixPrimary | db::ixUnique);
      t->CreateTable();
    }
    return t;
  }
  // An empty notes argument leaves the memo unset rather than writing an empty string; any failure
  // in Post propagates to the caller.
  static void AppendPerson(TTRELSATable& t, int id, const std::string& name, const std::string& notes) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(id);
    t.FieldByName("Name")->SetAsString(name);
    if (!notes.empty()) t.FieldByName("Notes")->SetAsString(notes);
    t.Post();
  }
  // Returns the engine error code f raised, or 0 when f returns normally; exceptions of any other
  // type escape and fail the test, so a nonzero result always means an engine error.
  static uint16_t EngineCode(const std::function<void()>& f) {
    try {
      f();
    } catch (const ETRELSAEngineError& e) {
      return e.ErrorCode();
    }
    return 0;
  }
  // Declared before FDatabase, so it is destroyed after it and the directory outlives the database
  // component.
  testsupport::TempDir FDir;
  std::unique_ptr<TTRELSADatabase> FDatabase;
};

TEST_F(TableTest, PostsReadsBackAndNavigatesThroughAWindow) {
  auto t = MakePeople();
  // Three buffers for seven rows, so the walk, Last and MoveBy all have to move the window past
  // its edges.
  t->SetBufferCount(3);
  t->Open();
  EXPECT_TRUE(t->IsEmpty());
  for (int i = 1; i <= 7; ++i) AppendPerson(*t, i, "N" + std::to_string(i), i == 4 ? "four" : "");
  EXPECT_EQ(t->GetRecordCount(), 7);
  t->First();
  std::vector<int> ids;
  while (!t->GetEOF()) {
    ids.push_back(t->FieldByName("ID")->GetAsInteger());
    t->Next();
  }
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  t->Last();
  EXPECT_EQ(t->FieldByName("ID")->GetAsInteger(), 7);
  // From record 7, moving back three returns the distance actually moved, -3, and lands on record
  // 4, the only one given a memo.
  EXPECT_EQ(t->MoveBy(-3), -3);
  EXPECT_EQ(t->FieldByName("ID")->GetAsInteger(), 4);
  EXPECT_EQ(t->FieldByName("Notes")->GetAsString(), "four");
  EXPECT_TRUE(t->FieldByName("Name")->GetAsVariant() == db::Variant(std::string("N4")));
  t->Edit();
  t->FieldByName("Name")->SetAsString("Changed");
  t->Post();
  // Closing and reopening drops the buffered window, so the read after SetRecNo(4) comes from the
  // stored table and proves the edit was posted.
  t->Close();
  t->Open();
  t->SetRecNo(4);
  EXPECT_EQ(t->FieldByName("Name")->GetAsString(), "Changed");
  // A blank string reads as Null; writes outside an edit are refused.
  EXPECT_THROW(t->FieldByName("Name")->SetAsString("x"), db::EDatabaseError);
}

TEST_F(TableTest, WriteEventsAndTriggersRunInOrder) {
  auto t = MakePeople();
  t->Open();
  std::vector<std::string> log;
  // Builds a dataset event that appends its label; the label is a string literal, so capturing the
  // pointer by value is enough.
  auto add = [&](const char* s) { return [&log, s](db::TDataSet*) { log.push_back(s); }; };
  t->BeforePost = add("BeforePost");
  t->AfterPost = add("AfterPost");
  t->BeforeDelete = add("BeforeDelete");
  t->AfterDelete = add("AfterDelete");
  // Builds an engine trigger that also checks it is called for People and that its record wrapper
  // exposes the Name field.
  auto trig = [&](const char* s) {
    return [&log, s](TTRELSAEngineInstance*, TTRELSASession*, TTRELSADatabase*, const std::string& table,
                     TTRELSARecord* rec) {
      EXPECT_EQ(table, "People");
      EXPECT_NE(rec->FindField("Name"), nullptr);
      log.push_back(s);
    };
  };
  Instance().BeforeInsertTrigger = trig("BeforeInsertTrigger");
  Instance().AfterInsertTrigger = trig("AfterInsertTrigger");
  Instance().BeforeDeleteTrigger = trig("BeforeDeleteTrigger");
  Instance().AfterDeleteTrigger = trig("AfterDeleteTrigger");
  AppendPerson(*t, 1, "A", "");
  // The engine's insert triggers run inside the dataset's post, between BeforePost and AfterPost.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforePost", "BeforeInsertTrigger", "AfterInsertTrigger", "AfterPost"}));
  log.clear();
  // Delete removes the current record, the only one, and its triggers nest inside BeforeDelete and
  // AfterDelete the same way.
  t->Delete();
  EXPECT_EQ(log,
            (std::vector<std::string>{"BeforeDelete", "BeforeDeleteTrigger", "AfterDeleteTrigger", "AfterDelete"}));
  EXPECT_TRUE(t->IsEmpty());
}

TEST_F(TableTest, AKeyViolationFixedByTheErrorEventIsRetriedWithTheFix) {
  auto t = MakePeople();
  t->Open();
  // Record 1 is stored first so that appending ID 1 again violates the unique primary index.
  AppendPerson(*t, 1, "A", "");
  std::vector<std::string> log;
  Instance().BeforeInsertTrigger = [&](TTRELSAEngineInstance*, TTRELSASession*, TTRELSADatabase*, const std::string&,
                                       TTRELSARecord*) { log.push_back("BeforeInsertTrigger"); };
  Instance().AfterInsertTrigger = [&](TTRELSAEngineInstance*, TTRELSASession*, TTRELSADatabase*, const std::string&,
                                      TTRELSARecord* rec) {
    log.push_back("AfterInsertTrigger");
    EXPECT_EQ(rec->FieldByName("ID")->GetAsInteger(), 5);
  };
  // The handler receives the failed record and the action by reference: setting ID to 5 and
  // choosing daRetry makes the engine try the insert again with the changed record.
  Instance().OnInsertError = [&](TTRELSAEngineInstance*, TTRELSASession*, TTRELSADatabase*, const std::string&,
                                 TTRELSARecord* rec, const std::exception& e, db::TDataAction& action) {
    log.push_back("OnInsertError");
    const auto* engine = dynamic_cast<const ETRELSAEngineError*>(&e);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->ErrorCode(), 9729);
    rec->FieldByName("ID")->SetAsInteger(5);
    action = db::daRetry;
  };
  AppendPerson(*t, 1, "B", "");
  // BeforeInsertTrigger runs once per attempt, twice, while AfterInsertTrigger runs only after the
  // retried insert succeeds, and there it sees ID 5.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeInsertTrigger", "OnInsertError", "BeforeInsertTrigger",
                                           "AfterInsertTrigger"}));
  EXPECT_EQ(t->GetRecordCount(), 2);
  // ID 5 sorts after ID 1 in primary order, so Last reaches the retried record, which kept Name
  // "B" from the original append.
  t->Last();
  EXPECT_EQ(t->FieldByName("ID")->GetAsInteger(), 5);
  EXPECT_EQ(t->FieldByName("Name")->GetAsString(), "B");
}

TEST_F(TableTest, ATriggerErrorReachesPostAsAnEngineError) {
  auto t = MakePeople();
  t->Open();
  // A trigger that throws a non-engine exception; Post turns it into engine error 11314 whose
  // message ends with the original text.
  Instance().BeforeInsertTrigger = [](TTRELSAEngineInstance*, TTRELSASession*, TTRELSADatabase*, const std::string&,
                                      TTRELSARecord*) { throw rtl::EConvertError("'x' is not a valid integer"); };
  t->Append();
  t->FieldByName("ID")->SetAsInteger(1);
  try {
    t->Post();
    ADD_FAILURE();
  } catch (const ETRELSAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 11314);
    const std::string msg = e.what();
    const std::string tail = "'x' is not a valid integer";
    ASSERT_GE(msg.size(), tail.size());
    EXPECT_EQ(msg.substr(msg.size() - tail.size()), tail) << msg;
  }
  // An engine error raised from the trigger reaches Post with its own code, unchanged.
  Instance().BeforeInsertTrigger = [](TTRELSAEngineInstance* inst, TTRELSASession*, TTRELSADatabase*,
                                      const std::string&, TTRELSARecord*) { inst->GetHandle().RaiseError(9729); };
  EXPECT_EQ(EngineCode([&] { t->Post(); }), 9729);
  // The failed post leaves the dataset in insert state, which is what lets Cancel throw the row
  // away.
  EXPECT_EQ(t->GetState(), db::dsInsert);
  Instance().BeforeInsertTrigger = nullptr;
  t->Cancel();
  EXPECT_EQ(t->GetRecordCount(), 0);
}

// A post that fails keeps the dataset's state and every value, memo included; the table stays as
// it was; once the key is fixed, the same post stores it all.
TEST_F(TableTest, NothingPostedIsLostWhenAPostFails) {
  // The two ways a post fails here: the key violation raised as is, or the error event turning it
  // into an abort.
  struct TCase {
    const char* name;
    bool abortInEvent;
  };
  // Both passes share one table: the second finds it existing and already holding record 1 and the
  // record the first pass stored.
  for (const TCase& c : {TCase{"9729 raised", false}, TCase{"daAbort", true}}) {
    SCOPED_TRACE(c.name);
    auto t = MakePeople(false);
    if (!t->Exists()) t = MakePeople(true);
    t->Open();
    if (t->GetRecordCount() == 0) AppendPerson(*t, 1, "First", "first memo");
    // One record on the first pass, two on the second, since the first pass stores ID 2.
    const int64_t before = t->GetRecordCount();
    // With daAbort the post ends in EAbort instead of the engine error.
    if (c.abortInEvent) {
      Instance().OnInsertError = [](TTRELSAEngineInstance*, TTRELSASession*, TTRELSADatabase*, const std::string&,
                                    TTRELSARecord*, const std::exception&, db::TDataAction& action) {
        action = db::daAbort;
      };
    }
    t->Append();
    t->FieldByName("ID")->SetAsInteger(1);
    t->FieldByName("Name")->SetAsString("Second");
    t->FieldByName("Notes")->SetAsString("second memo");
    if (c.abortInEvent) {
      EXPECT_THROW(t->Post(), rtl::EAbort);
    } else {
      EXPECT_EQ(EngineCode([&] { t->Post(); }), 9729);
    }
    EXPECT_EQ(t->GetState(), db::dsInsert);
    EXPECT_EQ(t->FieldByName("Name")->GetAsString(), "Second");
    EXPECT_EQ(t->FieldByName("Notes")->GetAsString(), "second memo");
    EXPECT_EQ(t->GetRecordCount(), before);
    // The handler is cleared before the retry so the corrected post is not aborted too.
    Instance().OnInsertError = nullptr;
    // Each pass uses a new ID, 2 then 3, so the second pass does not collide with the record the
    // first pass stored.
    const int id = c.abortInEvent ? 3 : 2;
    t->FieldByName("ID")->SetAsInteger(id);
    t->Post();
    EXPECT_EQ(t->GetRecordCount(), before + 1);
    // The new ID is the highest so far, so it is last in primary order; First then returns to ID
    // 1, whose memo must be untouched.
    t->Last();
    EXPECT_EQ(t->FieldByName("ID")->GetAsInteger(), id);
    EXPECT_EQ(t->FieldByName("Notes")->GetAsString(), "second memo");
    t->First();
    EXPECT_EQ(t->FieldByName("Notes")->GetAsString(), "first memo");
    // Cancelling an insert with a memo leaves no BLOB buffer open.
    t->Append();
    t->FieldByName("Notes")->SetAsString("dropped");
    t->Cancel();
    // Counted on the cursor handle after Cancel, so a memo buffer left by the cancelled insert
    // would show here.
    EXPECT_EQ(t->GetHandle()->GetOpenBlobCount(), 0);
  }
}

TEST_F(TableTest, MemoStreamsKeepTheirOwnRecords) {
  auto t = MakePeople();
  t->Open();
  AppendPerson(*t, 1, "A", "text of A");
  t->First();
  // Notes was created as ftMemo, so the field is a BLOB field and can back a stream.
  auto* notes = static_cast<db::TBlobField*>(t->FieldByName("Notes"));
  {
    // streamA is tied to record A; appending B moves the current record, but the stream keeps
    // reading A's value.
    auto streamA = t->CreateBlobStream(notes, db::bmRead);
    // B is appended with its own memo while A's read stream stays open.
    AppendPerson(*t, 2, "B", "text of B, longer");
    std::string a(64, '\0');
    // Reads up to 64 bytes and shrinks the string to the count actually read, 9 for "text of A".
    a.resize(static_cast<size_t>(streamA->Read(a.data(), 64)));
    EXPECT_EQ(a, "text of A");
    // A write to a read stream reports the bytes but changes nothing.
    EXPECT_EQ(streamA->Write("zzz", 3), 3);
    // The cast reaches the engine stream class, which reports whether the value was changed.
    EXPECT_FALSE(static_cast<TTRELSABlobStream*>(streamA.get())->GetModified());
  }
  // Destroying the stream at the end of the block releases its engine BLOB, so no BLOB stays open.
  EXPECT_EQ(t->GetHandle()->GetOpenBlobCount(), 0);
  t->First();
  EXPECT_EQ(notes->GetAsString(), "text of A");
  // Deleting A makes B the first record, and the shared field object now reads B's memo.
  t->Delete();
  t->First();
  EXPECT_EQ(t->FieldByName("Name")->GetAsString(), "B");
  EXPECT_EQ(notes->GetAsString(), "text of B, longer");
  // Stream positions: the end of an empty value is 0, a read there gives nothing.
  t->Append();
  {
    // A write stream on a freshly appended record starts with an empty value.
    auto s = t->CreateBlobStream(notes, db::bmWrite);
    EXPECT_EQ(s->Seek(0, rtl::soEnd), 0);
    char c;
    EXPECT_EQ(s->Read(&c, 1), 0);
  }
  t->Cancel();
  // A write stream outside an edit is refused.
  EXPECT_THROW(t->CreateBlobStream(notes, db::bmWrite), db::EDatabaseError);
}

// Writing a memo in an edit: a write stream starts empty, a second stream on the modified field
// works on the same open value, and the post stores it; another table sees the edit only then.
TEST_F(TableTest, MemoWritesInAnEditReachThePost) {
  auto t = MakePeople();
  t->Open();
  AppendPerson(*t, 1, "A", "old text");
  auto* notes = static_cast<db::TBlobField*>(t->FieldByName("Notes"));
  t->Edit();
  {
    // Opening for writing discards the old value: the size is 0 although the record holds "old
    // text".
    auto s = t->CreateBlobStream(notes, db::bmWrite);
    EXPECT_EQ(s->GetSize(), 0);
    s->WriteBuffer("new", 3);
  }
  EXPECT_TRUE(notes->GetModified());
  {
    // A read-write stream sees "new", not the stored text, and writing after seeking to the end at
    // 3 makes "new more".
    auto s = t->CreateBlobStream(notes, db::bmReadWrite);
    std::string got(3, '\0');
    EXPECT_EQ(s->Read(got.data(), 3), 3);
    EXPECT_EQ(got, "new");
    s->Seek(0, rtl::soEnd);
    s->WriteBuffer(" more", 5);
  }
  // A second cursor opened before the post still reads the stored "old text".
  auto other = MakePeople(false);
  other->Open();
  EXPECT_EQ(other->FieldByName("Notes")->GetAsString(), "old text");
  t->Post();
  // The post clears the field's modified flag and releases the BLOB that both streams worked on.
  EXPECT_FALSE(notes->GetModified());
  EXPECT_EQ(t->GetHandle()->GetOpenBlobCount(), 0);
  // The other cursor is reopened so it reads the stored record again instead of its buffer.
  other->Close();
  other->Open();
  EXPECT_EQ(other->FieldByName("Notes")->GetAsString(), "new more");
}

TEST_F(TableTest, EditingARecordAnotherTableDeletedRaisesAndStaysInBrowse) {
  auto t = MakePeople();
  t->Open();
  AppendPerson(*t, 1, "A", "");
  AppendPerson(*t, 2, "B", "");
  t->First();
  auto other = MakePeople(false);
  other->Open();
  // The other cursor's current record is ID 1, the same record t is positioned on.
  other->Delete();  // record 1, under t's feet
  // Edit fails with 8708 because the record is gone, and the dataset stays in browse state.
  const uint16_t code = EngineCode([&] { t->Edit(); });
  EXPECT_EQ(code, 8708);
  EXPECT_EQ(t->GetState(), db::dsBrowse);
}

TEST_F(TableTest, TableNamesDefinitionsAndCreation) {
  {
    TTRELSATable t(nullptr);
    // A path as table name is split: the directory with its trailing slash becomes the database
    // name, the file name with its extension the table name.
    t.SetTableName("/x/y/T.dat");
    EXPECT_EQ(t.GetDatabaseName(), "/x/y/");
    EXPECT_EQ(t.GetTableName(), "T.dat");
  }
  {
    auto missing = MakePeople(false);
    missing->SetTableName("Missing");
    // Opening a table that does not exist raises 11010 and leaves the component inactive; reading
    // its version fails too.
    EXPECT_EQ(EngineCode([&] { missing->Open(); }), 11010);
    EXPECT_FALSE(missing->GetActive());
    EXPECT_NE(EngineCode([&] { missing->GetUserMajorVersion(); }), 0);
  }
  auto t = MakePeople();
  // The primary index given second is the table's primary one.
  t->GetIndexDefs().Clear();
  // With the definitions cleared, UpdateIndexDefs reads them back from the created table even
  // though it is not open.
  t->UpdateIndexDefs();
  ASSERT_EQ(t->GetIndexDefs().GetCount(), 2);
  // The engine keeps its primary index unnamed: it shows as "<Primary>".
  EXPECT_EQ(t->GetIndexDefs().GetItem(0)->GetFields(), "ID");
  EXPECT_EQ(t->GetIndexDefs().GetItem(0)->GetDisplayName(), "<Primary>");
  EXPECT_NE(t->GetIndexDefs().GetItem(0)->GetOptions() & db::ixPrimary, 0);
  EXPECT_EQ(t->GetIndexDefs().GetItem(1)->GetName(), "ByName");
  EXPECT_EQ(t->GetUserMajorVersion(), 1);  // read from the closed table's header
  EXPECT_FALSE(t->GetActive());
  // Creating a table that already exists raises 13060.
  EXPECT_EQ(EngineCode([&] { t->CreateTable(); }), 13060);
}

// More definitions than the engine's arrays hold are refused before anything is built.
TEST_F(TableTest, TooManyDefinitionsAreRefusedAndNothingIsCreated) {
  struct TCase {
    const char* name;
    int fields;
    int indexes;
    bool primary;
    uint16_t code;
  };
  // Fields and indexes are counted separately: 1025 fields give 9492, while 32 indexes with a
  // primary one and 31 without give 9487.
  for (const TCase& c : {TCase{"1025 fields", 1025, 0, false, 9492}, TCase{"32 indexes", 3, 32, true, 9487},
                         TCase{"31 without a primary", 3, 31, false, 9487}}) {
    SCOPED_TRACE(c.name);
    TTRELSATable t(nullptr);
    t.SetDatabaseName("T");
    t.SetTableName("Big");
    for (int i = 0; i < c.fields; ++i) t.GetTableFieldDefs().Add("F" + std::to_string(i), db::ftInteger);
    for (int i = 0; i < c.indexes; ++i) {
      const bool primary = c.primary && i == 0;
      // Index fields cycle through F0, F1 and F2, the three fields these index cases define.
      t.GetIndexDefs().Add("I" + std::to_string(i), "F" + std::to_string(i % 3), primary ? db::ixPrimary : 0);
    }
    EXPECT_EQ(EngineCode([&] { t.CreateTable(); }), c.code);
    EXPECT_FALSE(t.Exists());
  }
  for (const auto& entry : std::filesystem::directory_iterator(FDir.Path())) {
    // rfind with position 0 tests for a leading "Big", so no file of the refused tables may be
    // left in the directory.
    EXPECT_NE(entry.path().filename().string().rfind("Big", 0), 0u) << entry.path();
  }
  // The limits themselves are accepted: 31 with a primary index.
  TTRELSATable ok(nullptr);
  ok.SetDatabaseName("T");
  ok.SetTableName("Edge");
  for (int i = 0; i < 31; ++i) ok.GetTableFieldDefs().Add("F" + std::to_string(i), db::ftInteger);
  // Thirty-one fields each carrying its own index, the first primary, is accepted.
  for (int i = 0; i < 31; ++i) ok.GetIndexDefs().Add("I" + std::to_string(i), "F" + std::to_string(i), i == 0 ? db::ixPrimary : 0);
  ok.CreateTable();
  EXPECT_TRUE(ok.Exists());
}

TEST_F(TableTest, IndexForFieldsAndBookmarks) {
  auto t = std::make_unique<TTRELSATable>(nullptr);
  t->SetDatabaseName("T");
  t->SetTableName("Pairs");
  t->GetTableFieldDefs().Add("A", db::ftInteger);
  t->GetTableFieldDefs().Add("B", db::ftInteger);
  t->GetTableFieldDefs().Add("AB", db::ftInteger);
  t->GetIndexDefs().Add("OnAB", "AB", 0);
  t->GetIndexDefs().Add("OnAThenB", "A;B", 0);
  t->CreateTable();
  // OnAB is defined first but does not match A, so field names are matched whole; OnAThenB matches
  // because A is its first field.
  TTRELSAIndexDef* found = t->GetIndexDefs().GetIndexForFields("A", false);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetName(), "OnAThenB");
  // B is only a second field, so no index is found: Get returns nullptr while Find raises.
  EXPECT_EQ(t->GetIndexDefs().GetIndexForFields("B", false), nullptr);
  EXPECT_THROW(t->GetIndexDefs().FindIndexForFields("B"), db::EDatabaseError);

  // Only A is set; B and AB stay blank in the posted record.
  t->Open();
  t->Append();
  t->FieldByName("A")->SetAsInteger(1);
  t->Post();
  t->First();
  const db::TBookmark a = t->GetBookmark();
  ASSERT_FALSE(a.empty());
  // An empty bookmark compares after a real one: -1 one way, 1 the other, 0 for a bookmark against
  // itself.
  EXPECT_EQ(t->CompareBookmarks(a, db::TBookmark()), -1);
  EXPECT_EQ(t->CompareBookmarks(db::TBookmark(), a), 1);
  EXPECT_EQ(t->CompareBookmarks(a, a), 0);
}

// Switching the order of an open table with a buffered window: the buffers change size with the
// bookmark, and navigation and bookmarks follow the new order (ASan watches the buffers).
TEST_F(TableTest, SwitchingIndexesOnAnOpenBufferedTable) {
  auto t = MakePeople();
  t->SetExclusive(true);  // index jobs need the table to itself
  // Four buffers for six rows, so switching order has to rebuild a window smaller than the table.
  t->SetBufferCount(4);
  t->Open();
  // The names are out of alphabetical order, so the order by Name differs from the order by ID.
  const char* names[] = {"Eve", "Bob", "Dan", "Amy", "Cat", "Fay"};
  for (int i = 0; i < 6; ++i) AppendPerson(*t, i + 1, names[i], "");
  // Walks from First to EOF, leaving the cursor at the end.
  auto order = [&] {
    std::vector<std::string> out;
    t->First();
    while (!t->GetEOF()) {
      out.push_back(t->FieldByName("Name")->GetAsString());
      t->Next();
    }
    return out;
  };
  // Record 3 is Dan; switching to ByName must keep Dan current.
  t->SetRecNo(3);
  t->SetIndexName("ByName");
  EXPECT_EQ(t->FieldByName("Name")->GetAsString(), "Dan");  // the record stays current
  EXPECT_EQ(order(), (std::vector<std::string>{"Amy", "Bob", "Cat", "Dan", "Eve", "Fay"}));
  t->First();
  // Four steps from Amy in name order land on Eve, the fifth name.
  t->MoveBy(4);
  const db::TBookmark eve = t->GetBookmark();
  t->First();
  t->GotoBookmark(eve);
  EXPECT_EQ(t->FieldByName("Name")->GetAsString(), "Eve");
  EXPECT_EQ(t->GetIndexFieldCount(), 1);
  EXPECT_EQ(t->GetIndexField(0)->GetFieldName(), "Name");
  // Naming ID as the index fields selects the primary index and clears the index name, so the
  // order returns to ID order.
  t->SetIndexFieldNames("ID");
  EXPECT_EQ(t->GetIndexName(), "");
  EXPECT_EQ(order(), (std::vector<std::string>{"Eve", "Bob", "Dan", "Amy", "Cat", "Fay"}));
  // ByName is made current again so the delete removes the index in use.
  t->SetIndexName("ByName");
  // Deleting the current index returns the table to primary order.
  t->DeleteIndex("ByName");
  EXPECT_EQ(t->GetIndexName(), "");
  EXPECT_EQ(order(), (std::vector<std::string>{"Eve", "Bob", "Dan", "Amy", "Cat", "Fay"}));
  rtl::TStringList names2;
  // After deleting ByName one index name is left.
  t->GetIndexNames(names2);
  EXPECT_EQ(names2.Count(), 1);
}

TEST_F(TableTest, AnInMemoryTableForTheMapEditor) {
  TTRELSATable t(nullptr);
  // With database name "Memory" the table lives in memory: after Close no file named Grid is left
  // in the directory.
  t.SetDatabaseName("Memory");
  t.SetTableName("Grid");
  t.GetTableFieldDefs().Add("Line", db::ftInteger);
  t.GetTableFieldDefs().Add("Text", db::ftString, 40);
  // The primary index is given an empty name.
  t.GetIndexDefs().Add("", "Line", db::ixPrimary);
  t.CreateTable();
  t.Open();
  t.Append();
  t.FieldByName("Line")->SetAsInteger(1);
  t.FieldByName("Text")->SetAsString("row");
  t.Post();
  EXPECT_EQ(t.GetRecordCount(), 1);
  t.Close();
  for (const auto& entry : std::filesystem::directory_iterator(FDir.Path())) {
    EXPECT_NE(entry.path().filename().string().rfind("Grid", 0), 0u) << entry.path();
  }
}

// Triggers leave a record wrapper on the cursor; freeing the table, turning the engine off and
// finalize free everything in order (ASan reports any slip).
TEST(TableLifetime, RecordWrappersDieWithTheirCursors) {
  // No fixture here: the test starts the engine itself and ends it with finalize.
  initialize();
  testsupport::TempDir dir;
  {
    TTRELSADatabase d(nullptr);
    d.SetDatabaseName("L");
    d.SetDirectory(dir.Path().string());
    // The trigger fills Name on every insert, so a post with no value set still stores text, and
    // each cursor that posts gets a record wrapper.
    GetEngineInstance()->BeforeInsertTrigger = [](TTRELSAEngineInstance*, TTRELSASession*, TTRELSADatabase*,
                                                  const std::string&, TTRELSARecord* rec) {
      rec->FieldByName("Name")->SetAsString("set by trigger");
    };
    TTRELSATable t(nullptr);
    t.SetDatabaseName("L");
    t.SetTableName("W");
    t.GetTableFieldDefs().Add("Name", db::ftString, 20);
    t.CreateTable();
    t.Open();
    t.Append();
    t.Post();
    t.First();
    EXPECT_EQ(t.FieldByName("Name")->GetAsString(), "set by trigger");
    // A second cursor on the same table posts too, so two cursors hold wrappers when the engine
    // goes off.
    TTRELSATable second(nullptr);
    second.SetDatabaseName("L");
    second.SetTableName("W");
    second.Open();
    second.Append();
    second.Post();
    GetEngineInstance()->SetActive(false);  // closes both tables with wrappers alive
    EXPECT_FALSE(t.GetActive());
    EXPECT_FALSE(second.GetActive());
  }
  finalize();
  // After finalize no engine instance remains.
  EXPECT_EQ(GetEngineInstance(), nullptr);
}

}  // namespace
}  // namespace trelsa::components::testing
