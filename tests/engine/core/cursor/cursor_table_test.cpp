// The cursor over real table files: creating a table, appending at the record level, walking both
// orders, navigation at the ends, the free chains, index management and change detection between
// two processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

#include "engine/core/files/blobfile.h"
#include "engine/core/cursor/cursor.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/files/indexfile.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/charcase.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/sharedfile.h"
#include "tests/engine/core/core_test_support.h"
#include "tests/engine/core/cursor_write_fixture.h"
#include "tests/support/temp_dir.h"

using namespace trelsa;
using namespace coretest;

namespace {

using writetest::Field;
using writetest::Index;

class CursorTables : public CoreTest {
 protected:
  CursorTables() {
    SetTableFileKinds(nullptr);  // the engine's own table files
    Directory = NewSession().OpenDataDirectory("Data", Temp.Path().string(), false, false, false);
  }

  // ID integer, Name string(20); primary index on ID, or the automatic one; the secondary
  // "ByName" non-unique, case-insensitive, fully compressed.
  void Create(const std::string& name, bool primaryOnID = true, bool byName = true, int32_t pageSize = 1024) {
    std::array<TIndexDefinition, kIndexPositions> indexes{};
    if (primaryOnID) indexes[0] = Index("", {1}, true, false, 0);
    uint8_t count = 0;
    if (byName) {
      indexes[1] = Index("ByName", {2}, false, true, icFull);
      count = 1;
    }
    TDataCursor* c = NewCursor(name, true);
    c->CreateTable(0, 1, 0, false, "", "test table", pageSize, 512, 0, nullptr, TCharSet(), TCharSet(), false,
                   {Field(1, "ID", ftInteger), Field(2, "Name", ftString, 20)}, count, indexes, false);
    EXPECT_FALSE(c->GetIsOpen());
    TDataCursor::Free(c);
  }

  TDataCursor* NewCursor(const std::string& name, bool exclusive = false) {
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName(name);
    c->SetExclusive(exclusive);
    return c;
  }
  TDataCursor* Open(const std::string& name, bool exclusive = false) {
    TDataCursor* c = NewCursor(name, exclusive);
    c->OpenCursor();
    return c;
  }

  // A record buffer of the cursor's table.
  static std::vector<uint8_t> Record(TDataCursor& c, int32_t id, const std::string& name) {
    std::vector<uint8_t> buffer(c.GetRecordSize(), 0);
    const TFieldDefinition* idField = c.GetFieldDefinitionByPos(0);
    const TFieldDefinition* nameField = c.GetFieldDefinitionByPos(1);
    buffer[idField->Offset] = 1;
    EncodeInt32(buffer.data() + idField->Offset + 1, id);
    buffer[nameField->Offset] = 1;
    std::memcpy(buffer.data() + nameField->Offset + 1, name.data(), std::min<size_t>(name.size(), 20));
    return buffer;
  }
  static int32_t IDOf(TDataCursor& c, const uint8_t* record) {
    return DecodeInt32(record + c.GetFieldDefinitionByPos(0)->Offset + 1);
  }
  static std::string NameOf(TDataCursor& c, const uint8_t* record) {
    return std::string(reinterpret_cast<const char*>(record + c.GetFieldDefinitionByPos(1)->Offset + 1));
  }

  // Appends at the record level until the write path exists: a free slot, the record, its key in
  // every index. Returns the slot.
  static int32_t Append(TDataCursor& c, int32_t id, const std::string& name) {
    c.WriteLockTable();
    std::vector<uint8_t> buffer = Record(c, id, name);
    TRecord* record = nullptr;
    c.TakeFreeRecord(record);
    const int32_t slot = record->GetNumber();
    TDataCursor::PutRecordNo(slot, buffer.data());
    TDataCursor::PutRecordID(c.GetDataTable()->GetNextRecordID(), buffer.data());
    std::memcpy(record->Data(), buffer.data(), buffer.size());
    record->SetIsDirty(true);
    c.PutRecord(record);
    const uint8_t saved = c.GetIndexPos();
    std::array<uint8_t, kKeyBufferSize> key{};
    for (int p = 0; p <= c.GetIndexCount(); ++p) {
      c.SelectIndexPos(static_cast<uint8_t>(p));
      c.GetKeyValues(buffer.data(), key.data());
      c.InsertKey(key.data(), slot);
    }
    c.IncRecordCount();
    c.SelectIndexPos(saved);
    c.FlushBuffers(true, false, true, true, false);
    c.RefreshRangeAndFilters();
    c.WriteUnlockTable();
    return slot;
  }

  // Removes the record of a slot with its keys in every index.
  static void Remove(TDataCursor& c, int32_t slot) {
    TRecord* record = nullptr;
    ASSERT_TRUE(c.GetRecord(slot, false, false, record, 0));
    std::vector<uint8_t> all;
    for (int p = 0; p <= c.GetIndexCount(); ++p) all.push_back(static_cast<uint8_t>(p));
    c.RemoveRecord(record, all);
    c.PutRecord(record);
    c.FlushBuffers(true, false, true, true, false);
    c.RefreshRangeAndFilters();
  }

  // The records of the current order, front to back or back to front.
  static std::vector<std::vector<uint8_t>> Walk(TDataCursor& c, bool backward = false) {
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint8_t> buffer(c.GetRecordSize());
    if (backward) {
      c.SetToEnd();
      while (c.GetPriorRecord(buffer.data()) == 0) records.push_back(buffer);
    } else {
      c.SetToBegin();
      while (c.GetNextRecord(buffer.data()) == 0) records.push_back(buffer);
    }
    return records;
  }

  testsupport::TempDir Temp;
  TDataDirectory* Directory = nullptr;
};

// Names that differ in case and repeat, in an order unlike the IDs'.
std::string NameFor(int i) {
  static const char* const kNames[] = {"smith", "Jones", "ADAMS", "brown", "Clark", "adams", "SMITH", "Young"};
  return std::string(kNames[(i * 5) % 8]) + std::to_string(i % 3);
}

TEST_F(CursorTables, BothIndexesWalkInOrderBeforeAndAfterReopening) {
  Create("people");
  TDataCursor* c = Open("people");
  constexpr int kCount = 300;
  for (int i = 0; i < kCount; ++i) Append(*c, (i * 7919) % 1000, NameFor(i));

  auto check = [&](TDataCursor& cursor) {
    cursor.SetIndexPos(0);
    for (bool backward : {false, true}) {
      auto records = Walk(cursor, backward);
      ASSERT_EQ(records.size(), static_cast<size_t>(kCount));
      if (backward) std::reverse(records.begin(), records.end());
      for (size_t i = 1; i < records.size(); ++i)
        EXPECT_LT(IDOf(cursor, records[i - 1].data()), IDOf(cursor, records[i].data()));
    }
    cursor.SetIndexName("ByName");
    EXPECT_EQ(cursor.GetIndexPos(), 1);
    for (bool backward : {false, true}) {
      auto records = Walk(cursor, backward);
      ASSERT_EQ(records.size(), static_cast<size_t>(kCount));
      if (backward) std::reverse(records.begin(), records.end());
      for (size_t i = 1; i < records.size(); ++i) {
        const std::string a = AnsiUpperCase(NameOf(cursor, records[i - 1].data()));
        const std::string b = AnsiUpperCase(NameOf(cursor, records[i].data()));
        EXPECT_LE(a, b);
        if (a == b) {  // equal keys keep the order of their record IDs
          EXPECT_LT(TDataCursor::GetRecordID(records[i - 1].data()), TDataCursor::GetRecordID(records[i].data()));
        }
      }
    }
  };
  check(*c);
  TDataCursor::Free(c);
  c = Open("people");
  EXPECT_EQ(c->GetRecordCount(), kCount);
  check(*c);
  EXPECT_NO_THROW(c->GetDataTable()->CheckHeaders());
  int32_t internal = 0, internalSpace = 0, external = 0, externalSpace = 0, keys = 0;
  c->GetIndexSpaceStats(1, internal, internalSpace, external, externalSpace, keys);
  EXPECT_EQ(keys, kCount);
  EXPECT_GT(external, 1) << "a page of 1024 bytes holds the keys of several leaves";
  TDataCursor::Free(c);
}

TEST_F(CursorTables, NavigationAtTheEnds) {
  Create("nav");
  TDataCursor* c = Open("nav");
  c->SetToBegin();
  EXPECT_TRUE(c->IsBOF());
  EXPECT_TRUE(c->IsEOF());
  EXPECT_EQ(c->GetNextRecord(nullptr), 8706);
  EXPECT_EQ(c->GetPriorRecord(nullptr), 8705);

  for (int i = 1; i <= 10; ++i) Append(*c, i * 10, "n" + std::to_string(i));
  // SkipRecords with three records left lands on the last one with EOF set.
  ASSERT_TRUE(c->SetToRecordNumber(7));
  c->SkipRecords(5);
  EXPECT_EQ(c->GetRecordNumber(), 10);
  EXPECT_TRUE(c->IsEOF());
  EXPECT_FALSE(c->IsBOF());
  ASSERT_TRUE(c->SetToRecordNumber(2));
  c->SkipRecords(-5);
  EXPECT_EQ(c->GetRecordNumber(), 1);
  EXPECT_TRUE(c->IsBOF());
  EXPECT_FALSE(c->IsEOF());

  EXPECT_FALSE(c->SetToRecordNumber(11));
  EXPECT_EQ(c->GetRecordNumber(), 10);
  EXPECT_TRUE(c->IsEOF());
  c->RefreshCurrentRecord(0);
  EXPECT_EQ(IDOf(*c, c->GetCurrentRecord().data()), 100);

  // A soft seek beyond the last key lands on the last key with EOF set.
  std::array<uint8_t, kKeyBufferSize> key{};
  const auto probe = Record(*c, 5000, "x");
  c->GetKeyValues(probe.data(), key.data());
  EXPECT_FALSE(c->FindKeyInTree(key.data(), true, false));
  EXPECT_EQ(c->GetRecordNumber(), 10);
  EXPECT_TRUE(c->IsEOF());

  // After SetToBegin the next record is the first, after SetToEnd the prior one the last.
  std::vector<uint8_t> buffer(c->GetRecordSize());
  c->SetToBegin();
  ASSERT_EQ(c->GetNextRecord(buffer.data()), 0);
  EXPECT_EQ(IDOf(*c, buffer.data()), 10);
  c->SetToEnd();
  ASSERT_EQ(c->GetPriorRecord(buffer.data()), 0);
  EXPECT_EQ(IDOf(*c, buffer.data()), 100);

  // Physical order: record numbers are 0 and the slots come in their order.
  c->SetIndexPos(kPhysicalOrderPos);
  auto records = Walk(*c);
  ASSERT_EQ(records.size(), 10u);
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(IDOf(*c, records[i].data()), static_cast<int>(i + 1) * 10);
  EXPECT_EQ(c->GetRecordNumber(), 0);
  TDataCursor::Free(c);
}

TEST_F(CursorTables, FreeChainIsAStackAndAHeadNamingALiveRecordIsRefused) {
  Create("chain");
  TDataCursor* c = Open("chain", true);
  for (int i = 1; i <= 12; ++i) Append(*c, i, "r");
  Remove(*c, 5);
  Remove(*c, 9);
  EXPECT_EQ(c->GetTotalRecordCount(), 10);
  EXPECT_EQ(Append(*c, 100, "a"), 9);
  EXPECT_EQ(Append(*c, 101, "b"), 5);
  EXPECT_EQ(Append(*c, 102, "c"), 13);
  EXPECT_EQ(Walk(*c).size(), 13u);

  // A damaged head that names a live record: refused, nothing changed.
  c->SetNextFreeRecordNumber(3);
  TRecord* record = nullptr;
  EXPECT_EQ(RaisedCode([&] { c->TakeFreeRecord(record); }), 8962);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(c->GetNextFreeRecordNumber(), 3);
  c->SetToRecordNumber(3);
  c->RefreshCurrentRecord(0);
  EXPECT_EQ(IDOf(*c, c->GetCurrentRecord().data()), 3);
  EXPECT_EQ(TDataCursor::GetRecordStatus(c->GetCurrentRecord().data()), 0);
  // A head beyond the end of the file is refused as well.
  c->SetNextFreeRecordNumber(40);
  EXPECT_EQ(RaisedCode([&] { c->TakeFreeRecord(record); }), 8962);
  c->SetNextFreeRecordNumber(0);

  // A free-page head that names a page of a live tree: refused before a key lands in it.
  c->SelectIndexPos(0);
  const int32_t root = c->GetRootPageNumber();
  c->GetDataTable()->SetNextFreePageNumber(root);
  EXPECT_EQ(RaisedCode([&] { c->TakeFreePage(); }), 8965);
  EXPECT_EQ(c->GetDataTable()->GetNextFreePageNumber(), root);
  TDataCursor::Free(c);
}

TEST_F(CursorTables, CreatingATable) {
  // An index page size of 4090 is stored as 4096; a table without BLOB fields has two files.
  Create("sizes", true, true, 4090);
  TDataCursor* c = Open("sizes");
  EXPECT_EQ(c->GetIndexPageSize(), 4096);
  EXPECT_EQ(c->GetDataTable()->Index().GetPageSize(), 4096);
  EXPECT_EQ(c->GetIndexCount(), 1);
  EXPECT_EQ(c->GetIndexPos(), 0);
  TDataCursor::Free(c);
  EXPECT_TRUE(std::filesystem::exists(Temp.File("sizes" + Engine().GetDataExtension())));
  EXPECT_TRUE(std::filesystem::exists(Temp.File("sizes" + Engine().GetIndexExtension())));
  EXPECT_FALSE(std::filesystem::exists(Temp.File("sizes" + Engine().GetBlobExtension())));
  // The name exists: 13060 before any file is touched. A shared cursor may not create: 10253.
  EXPECT_EQ(RaisedCode([&] { Create("sizes"); }), 13060);
  TDataCursor* shared = NewCursor("other", false);
  EXPECT_EQ(RaisedCode([&] {
              shared->CreateTable(0, 0, 0, false, "", "", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false,
                                  {Field(1, "ID", ftInteger)}, 0, {}, false);
            }),
            10253);
  TDataCursor::Free(shared);
  // Without a primary key the table gets the automatic record-ID index.
  Create("auto", false, false);
  c = Open("auto");
  EXPECT_TRUE(c->GetAutoPrimaryIndex());
  EXPECT_EQ(c->GetKeySize(), 5);
  TDataCursor::Free(c);
}

TEST_F(CursorTables, AddSelectAndDeleteIndexes) {
  Create("idx", true, false);
  TDataCursor* c = Open("idx", true);
  for (int i = 1; i <= 40; ++i) Append(*c, i, NameFor(i));
  std::vector<uint16_t> percents;
  c->SetProgressCallback(&percents, [](void* data, uint16_t percent) {
    static_cast<std::vector<uint16_t>*>(data)->push_back(percent);
  });
  c->AddSecondaryIndex(Index("ByName", {2}, false, true, icFull), false, true, false);
  EXPECT_EQ(c->GetIndexCount(), 1);
  // Reported each time the percentage grew by the session's step (5 % by default), 100 at the end.
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  for (size_t i = 1; i < percents.size(); ++i) EXPECT_GE(percents[i], percents[i - 1] + 5);
  EXPECT_EQ(percents.size(), 20u);
  EXPECT_EQ(c->GetIndexPos(), 0) << "the cursor returns to its index";
  c->SetIndexName("byname");
  EXPECT_EQ(c->GetIndexPos(), 1);
  EXPECT_EQ(Walk(*c).size(), 40u);
  EXPECT_EQ(RaisedCode([&] { c->SetIndexName("Nothing"); }), 10022);
  c->DeleteIndex(" BYNAME ");
  EXPECT_EQ(c->GetIndexCount(), 0);
  EXPECT_EQ(c->GetIndexPos(), 0);
  EXPECT_EQ(RaisedCode([&] { c->DeleteIndex("ByName"); }), 10022);
  EXPECT_EQ(Walk(*c).size(), 40u);
  EXPECT_NO_THROW(c->GetDataTable()->CheckHeaders());

  // Bad key sizes: none, too large for the page, and beyond 4106.
  EXPECT_EQ(RaisedCode([&] { c->AddSecondaryIndex(Index("Empty", {}, false, false, 0), false, false, false); }),
            10026);
  TDataCursor::Free(c);

  // Bad key sizes: above a third of a 1024-byte page's buffer (404 bytes), and above 4106 bytes
  // (nine strings of 512 make 4626) where the page of 16384 bytes would still take them.
  std::array<TIndexDefinition, kIndexPositions> none{};
  for (auto [pageSize, fieldCount, length] : {std::tuple<int32_t, int, uint16_t>{1024, 2, 200}, {16384, 9, 512}}) {
    const std::string name = "wide" + std::to_string(pageSize);
    std::vector<TFieldDefinition> fields;
    std::vector<uint16_t> keyFields;
    for (int f = 1; f <= fieldCount; ++f) {
      fields.push_back(Field(static_cast<uint16_t>(f), "F" + std::to_string(f), ftString, length));
      keyFields.push_back(static_cast<uint16_t>(f));
    }
    TDataCursor* w = NewCursor(name, true);
    w->CreateTable(0, 0, 0, false, "", "", pageSize, 512, 0, nullptr, TCharSet(), TCharSet(), false, fields, 0,
                   none, false);
    w->OpenCursor();
    EXPECT_EQ(RaisedCode([&] { w->AddSecondaryIndex(Index("Wide", keyFields, true, false, 0), false, false, false); }),
              10026)
        << pageSize;
    EXPECT_EQ(w->GetIndexCount(), 0);
    // Fewer fields fit: one of 202 bytes, seven of 514.
    keyFields.resize(pageSize == 1024 ? 1 : 7);
    EXPECT_NO_THROW(w->AddSecondaryIndex(Index("Narrow", keyFields, true, false, 0), false, false, false));
    EXPECT_EQ(w->GetIndexCount(), 1);
    TDataCursor::Free(w);
  }
}

// Every key of every index names a live record, and each live record has one key per index.
void ExpectIndexesMatchRecords(TDataCursor& c, size_t live) {
  for (int p = 0; p <= c.GetIndexCount(); ++p) {
    c.SetIndexPos(static_cast<uint8_t>(p));
    std::set<int32_t> slots;
    c.SetToBegin();
    std::vector<uint8_t> buffer(c.GetRecordSize());
    while (c.GetNextRecord(buffer.data()) == 0) {
      EXPECT_EQ(TDataCursor::GetRecordStatus(buffer.data()), 0) << "index " << p;
      slots.insert(c.GetPhysicalRecordNumber());
    }
    EXPECT_EQ(slots.size(), live) << "index " << p;
    int32_t internal = 0, internalSpace = 0, external = 0, externalSpace = 0, keys = 0;
    c.GetIndexSpaceStats(static_cast<uint8_t>(p), internal, internalSpace, external, externalSpace, keys);
    EXPECT_EQ(keys, static_cast<int32_t>(live)) << "index " << p;
  }
}

TEST_F(CursorTables, APrimaryIndexOverDuplicatesRemovesThemFromEveryIndex) {
  Create("dups", false, true);
  TDataCursor* c = Open("dups", true);
  const int ids[] = {1, 2, 2, 3, 3, 3, 4};
  for (int i = 0; i < 7; ++i) Append(*c, ids[i], NameFor(i));
  c->AddPrimaryIndex(Index("", {1}, true, false, 0), true, false, false);
  EXPECT_FALSE(c->GetAutoPrimaryIndex());
  EXPECT_EQ(c->GetTotalRecordCount(), 4);
  ExpectIndexesMatchRecords(*c, 4);
  // The slots freed are reused: the free chain holds them.
  EXPECT_EQ(Append(*c, 9, "z"), 6);
  EXPECT_NO_THROW(c->GetDataTable()->CheckHeaders());
  TDataCursor::Free(c);
}

TEST_F(CursorTables, AStoppedBuildRemovesNothingAndRestoresTheIndex) {
  Create("stop", false, true);
  TDataCursor* c = Open("stop", true);
  const int ids[] = {1, 2, 2, 3, 3};
  for (int i = 0; i < 5; ++i) Append(*c, ids[i], NameFor(i));
  struct TAnswers {
    int Asked = 0;
  } answers;
  c->SetDataLostCallback(&answers, [](void* data, uint8_t cause, const std::string& context, bool& cont, bool&) {
    auto* a = static_cast<TAnswers*>(data);
    EXPECT_EQ(cause, dlKeyViolation);
    EXPECT_EQ(context, "Primary");
    cont = ++a->Asked < 2;  // the first duplicate may go, the second stops the build
  });
  c->AddPrimaryIndex(Index("", {1}, true, false, 0), false, false, true);
  EXPECT_EQ(answers.Asked, 2);
  EXPECT_TRUE(c->GetAutoPrimaryIndex()) << "the old index file is back";
  EXPECT_EQ(c->GetTotalRecordCount(), 5);
  ExpectIndexesMatchRecords(*c, 5);
  EXPECT_FALSE(std::filesystem::exists(Temp.File("stop" + Engine().GetIndexBackupExtension())));

  // Without a callback every duplicate goes and the build completes.
  c->SetDataLostCallback(nullptr, nullptr);
  c->AddPrimaryIndex(Index("", {1}, true, false, 0), false, false, true);
  EXPECT_FALSE(c->GetAutoPrimaryIndex());
  ExpectIndexesMatchRecords(*c, 3);
  TDataCursor::Free(c);
}

TEST_F(CursorTables, AnotherProcessesAppendIsSeenAtTheNextRead) {
  Create("shared");
  // Each side opens the database after the fork, so that each holds its own lock file description
  // and the two exclude each other as two programs do.
  Directory->GetDataSession()->CloseDataDirectory(Directory, false);
  auto openDirectory = [this] {
    Directory = NewSession().OpenDataDirectory("Data", Temp.Path().string(), false, false, false);
  };
  TPartner partner([&](TPartner& self) {
    openDirectory();
    TDataCursor* b = Open("shared");
    self.Signal();
    if (!self.Wait()) return 3;
    const int32_t slot = Append(*b, 42, "from B");
    TDataCursor::Free(b);
    self.Signal();
    return slot == 2 ? 0 : 4;
  });
  ASSERT_TRUE(partner.Wait());
  openDirectory();
  Directory->GetDataSession()->SetStrictChangeDetection(true);
  TDataCursor* a = Open("shared");
  Append(*a, 1, "from A");
  EXPECT_EQ(Walk(*a).size(), 1u);
  partner.Signal();
  ASSERT_TRUE(partner.Wait());
  auto records = Walk(*a);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(IDOf(*a, records[1].data()), 42);
  EXPECT_EQ(a->GetRecordCount(), 2);
  TDataCursor::Free(a);
  EXPECT_EQ(partner.Join(), 0) << "B found the slot A had taken";
}


// The engine's own index file, failing once at the first header write after the full-text
// parameters got their page: the last step of a creation.
class TFailingIndexFile : public TIndexFile {
 public:
  TFailingIndexFile(IBufferTable* owner, bool* armed) : TIndexFile(owner, 4096, nullptr), FArmed(armed) {}
  bool WriteHeader(bool forceHeader) override {
    if (*FArmed && GetDataRootPageNumber(kTextIndexPos) != 0) {
      *FArmed = false;
      RaiseTableError(TRELSA_WRITEERR, TableName());
    }
    return TIndexFile::WriteHeader(forceHeader);
  }

 private:
  bool* FArmed;
};

class TFailingKinds : public ITableFileKinds {
 public:
  explicit TFailingKinds(ITableFileKinds* engine) : FEngine(engine) {}
  std::unique_ptr<TBufferedFile> NewDataFile(TDataTable& table) override { return FEngine->NewDataFile(table); }
  std::unique_ptr<TBufferedFile> NewIndexFile(TDataTable& table) override {
    return std::make_unique<TFailingIndexFile>(&table, &Armed);
  }
  std::unique_ptr<TBufferedFile> NewBlobFile(TDataTable& table) override { return FEngine->NewBlobFile(table); }
  void DataFileOpened(TDataTable& table) override { FEngine->DataFileOpened(table); }
  uint16_t GetBlobFieldCount(TBufferedFile& dataFile) override { return FEngine->GetBlobFieldCount(dataFile); }
  bool WriteDefinitions(TBufferedFile& file, bool force) override { return FEngine->WriteDefinitions(file, force); }
  void ReadIndexDefinitions(TBufferedFile& indexFile) override { FEngine->ReadIndexDefinitions(indexFile); }
  bool Armed = true;

 private:
  ITableFileKinds* FEngine;
};

TEST_F(CursorTables, ACreationFailingAtItsLastStepLeavesNoFile) {
  TFailingKinds kinds(GetTableFileKinds());
  SetTableFileKinds(&kinds);
  std::array<TIndexDefinition, kIndexPositions> none{};
  TDataCursor* c = NewCursor("broken", true);
  auto create = [&] {
    c->CreateTable(0, 0, 0, false, "", "", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false,
                   {Field(1, "ID", ftInteger), Field(2, "Notes", ftBlob)}, 0, none, false);
  };
  EXPECT_EQ(RaisedCode(create), TRELSA_WRITEERR);
  EXPECT_FALSE(kinds.Armed) << "the failure came from the last step";
  EXPECT_FALSE(c->GetIsOpen());
  EXPECT_EQ(Directory->FindDataTable("broken"), nullptr);
  for (const std::string& extension : {Engine().GetDataExtension(), Engine().GetIndexExtension(), Engine().GetBlobExtension()})
    EXPECT_FALSE(std::filesystem::exists(Temp.File("broken" + extension))) << extension;
  // The name is free again.
  EXPECT_NO_THROW(create());
  EXPECT_TRUE(std::filesystem::exists(Temp.File("broken" + Engine().GetBlobExtension())));
  TDataCursor::Free(c);
  SetTableFileKinds(nullptr);
}

TEST_F(CursorTables, KeepOpenTextParametersAndEncryption) {
  std::array<TIndexDefinition, kIndexPositions> none{};
  // With KeepOpen the cursor stays on the new table.
  TDataCursor* c = NewCursor("kept", true);
  const std::vector<std::string> words = {"alpha", "beta"};
  c->CreateTable(0, 0, 0, false, "", "", 1024, 100, -1, &words, TCharSet(), TCharSet(), false,
                 {Field(1, "ID", ftInteger), Field(2, "Name", ftString, 20)}, 0, none, true);
  ASSERT_TRUE(c->GetIsOpen());
  EXPECT_EQ(c->GetBlobBlockSize(), 104);
  EXPECT_EQ(c->GetLastAutoIncID(), 0);
  Append(*c, 7, "seven");
  EXPECT_EQ(Walk(*c).size(), 1u);
  c->CloseCursor(false);
  // The full-text parameters were written when the cursor closed.
  c->OpenCursor();
  c->GetTextIndexParams();
  EXPECT_EQ(c->GetTextParams().StopWords, words);
  EXPECT_EQ(Walk(*c).size(), 1u);
  TDataCursor::Free(c);

  // An encrypted table: its password is in the session, so it opens; its header says encrypted.
  c = NewCursor("secret", true);
  c->CreateTable(0, 0, 0, true, "letmein", "", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false,
                 {Field(1, "ID", ftInteger), Field(2, "Name", ftString, 20)}, 0, none, false);
  c->OpenCursor();
  EXPECT_TRUE(c->GetDataTable()->Data().GetHeader().Encrypted);
  Append(*c, 1, "hidden");
  TDataCursor::Free(c);
  c = Open("secret");
  EXPECT_EQ(NameOf(*c, Walk(*c).at(0).data()), "hidden");
  TDataCursor::Free(c);
  const std::string bytes = [&] {
    std::ifstream in(Temp.File("secret" + Engine().GetDataExtension()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  EXPECT_EQ(bytes.find("hidden"), std::string::npos) << "the record is enciphered on disk";
}

TEST_F(CursorTables, NamesModesAndAMissingIndexFile) {
  Create("patients", true, true);
  TDataCursor* c = NewCursor(Temp.File("patients" + Engine().GetDataExtension()));
  EXPECT_EQ(c->GetTableName(), "patients");
  c->SetTableName(std::string(70, 'n'));
  EXPECT_EQ(c->GetTableName(), std::string(60, 'n'));
  c->SetTableName("patients");
  c->OpenCursor();
  EXPECT_EQ(RaisedCode([&] { c->SetTableName("other"); }), 10031);
  EXPECT_EQ(RaisedCode([&] { c->CheckExclusive(); }), 10253);
  for (int i = 1; i <= 25; ++i) Append(*c, i, NameFor(i));
  EXPECT_EQ(c->GetIndexPos(), 0);
  TDataCursor::Free(c);

  // A source-table cursor opens in physical order.
  c = NewCursor("patients");
  c->SetSourceTable(true);
  c->OpenCursor();
  EXPECT_EQ(c->GetIndexPos(), kPhysicalOrderPos);
  EXPECT_EQ(Walk(*c).size(), 25u);
  TDataCursor::Free(c);

  // Without its index file the table opens with a rebuilt automatic primary index.
  std::filesystem::remove(Temp.File("patients" + Engine().GetIndexExtension()));
  c = Open("patients");
  EXPECT_TRUE(c->GetAutoPrimaryIndex());
  EXPECT_EQ(c->GetIndexPos(), 0);
  EXPECT_EQ(c->GetRecordCount(), 25);
  auto records = Walk(*c);
  ASSERT_EQ(records.size(), 25u);
  for (size_t i = 1; i < records.size(); ++i)
    EXPECT_LT(TDataCursor::GetRecordID(records[i - 1].data()), TDataCursor::GetRecordID(records[i].data()));
  EXPECT_NO_THROW(c->GetDataTable()->CheckHeaders());
  TDataCursor::Free(c);
}

TEST_F(CursorTables, DumpsDeletingAllIndexesAndAUniqueSecondary) {
  Create("dump", true, true);
  TDataCursor* c = Open("dump", true);
  const char* names[] = {"ann", "bob", "ann", "cy"};
  for (int i = 0; i < 4; ++i) Append(*c, i + 1, names[i]);
  const std::string dump = c->DumpIndex(1);
  EXPECT_EQ(dump.rfind("\r\n\r\nRoot/External Page # ", 0), 0u) << dump;
  EXPECT_NE(dump.find("Key Count: 4"), std::string::npos);
  EXPECT_EQ(c->DumpIndex(5), "") << "no index at that position";

  // A unique secondary over equal names keeps the first record found in physical order.
  c->AddSecondaryIndex(Index("Unique", {2}, true, false, 0), true, false, false);
  EXPECT_EQ(c->GetTotalRecordCount(), 3);
  c->SetIndexName("Unique");
  std::set<int32_t> ids;
  for (const auto& r : Walk(*c)) ids.insert(IDOf(*c, r.data()));
  EXPECT_EQ(ids, (std::set<int32_t>{1, 2, 4}));
  ExpectIndexesMatchRecords(*c, 3);

  // Deleting every index leaves the automatic primary index, rebuilt from the records.
  c->DeleteAllIndexes();
  EXPECT_EQ(c->GetIndexCount(), 0);
  EXPECT_TRUE(c->GetAutoPrimaryIndex());
  EXPECT_EQ(Walk(*c).size(), 3u);
  ExpectIndexesMatchRecords(*c, 3);
  EXPECT_NO_THROW(c->GetDataTable()->CheckHeaders());
  TDataCursor::Free(c);
}

TEST_F(CursorTables, ARangeEndsOnItsOwnKeys) {
  Create("range");
  TDataCursor* c = Open("range");
  for (int i = 1; i <= 60; ++i) Append(*c, i, "r");
  std::array<uint8_t, kKeyBufferSize> low{}, high{};
  c->GetKeyValues(Record(*c, 20, "").data(), low.data());
  c->GetKeyValues(Record(*c, 29, "").data(), high.data());
  c->SetRangeBeginKey(low.data());
  c->SetRangeEndKey(high.data());
  c->SetRangeInEffect();
  c->RefreshRangeAndFilters();
  EXPECT_EQ(c->GetRecordCount(), 10);
  auto records = Walk(*c);
  ASSERT_EQ(records.size(), 10u);
  EXPECT_EQ(IDOf(*c, records.front().data()), 20);
  EXPECT_EQ(IDOf(*c, records.back().data()), 29);
  // Past the end key: EOF on the last key inside the range, its number the range's count.
  ASSERT_TRUE(c->SetToRecordNumber(8));
  c->SkipRecords(7);
  EXPECT_TRUE(c->IsEOF());
  EXPECT_EQ(c->GetRecordNumber(), 10);
  c->RefreshCurrentRecord(0);
  EXPECT_EQ(IDOf(*c, c->GetCurrentRecord().data()), 29);
  c->SkipRecords(-20);
  EXPECT_TRUE(c->IsBOF());
  EXPECT_EQ(c->GetRecordNumber(), 1);
  c->ClearRange();
  c->RefreshRangeAndFilters();
  EXPECT_EQ(c->GetRecordCount(), 60);
  TDataCursor::Free(c);
}

TEST_F(CursorTables, ReadAheadCounts) {
  Create("ahead");
  TDataCursor* c = Open("ahead");
  // IDs that run in slot order, except slot 6, which sorts last.
  for (int i = 1; i <= 10; ++i) Append(*c, i == 6 ? 100 : i, "a");
  ASSERT_TRUE(c->SetToRecordNumber(2));
  EXPECT_EQ(c->GetReadAheadRecords(8, 1), 4) << "slots 2 to 5 run on; slot 7 follows slot 5";
  EXPECT_EQ(c->GetReadAheadRecords(3, 1), 3);
  EXPECT_EQ(c->GetReadAheadRecords(8, 2), 2) << "slots 2 and 1";
  c->SetIndexPos(kPhysicalOrderPos);
  c->SetToPhysicalRecord(3);
  EXPECT_EQ(c->GetReadAheadRecords(4, 1), 4);
  EXPECT_EQ(c->GetReadAheadRecords(100, 1), 8) << "slots 3 to 10";
  EXPECT_EQ(c->GetReadAheadRecords(4, 2), 3) << "never before slot 1";
  struct TCase {
    int32_t Size, Offset, Blocks;
  };
  // The BLOB block size of the table is 512: 494 data bytes a block.
  for (const TCase& t : {TCase{0, 0, 1}, TCase{494, 0, 1}, TCase{495, 0, 2}, TCase{1000, 10, 3}, TCase{100, 100, 1}})
    EXPECT_EQ(c->GetBlobBlockCount(t.Size, t.Offset), t.Blocks) << t.Size << " " << t.Offset;
  TDataCursor::Free(c);
}

TEST_F(CursorTables, ABlockHeadOutsideTheBlobFileIsRefused) {
  std::array<TIndexDefinition, kIndexPositions> none{};
  TDataCursor* c = NewCursor("blobs", true);
  c->CreateTable(0, 0, 0, false, "", "", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false,
                 {Field(1, "ID", ftInteger), Field(2, "Notes", ftBlob)}, 0, none, true);
  TBlock* block = nullptr;
  c->TakeFreeBlock(block);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->GetNumber(), 1);
  c->PutBlock(block);
  EXPECT_EQ(c->GetNextFreeBlockNumber(), 2) << "the next block comes from the end of the file";
  c->SetNextFreeBlockNumber(9);
  block = nullptr;
  EXPECT_EQ(RaisedCode([&] { c->TakeFreeBlock(block); }), 8963);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(c->GetNextFreeBlockNumber(), 9);
  TDataCursor::Free(c);
}

TEST_F(CursorTables, TheTableObjectDeletesTheFilesOfAFailedCreation) {
  TTableParams params;
  params.IndexPageSize = 1024;
  params.FieldDefinitions = {Field(1, "ID", ftInteger), Field(2, "Name", ftString, 20)};
  params.IndexCount = 1;
  params.IndexDefinitions[1] = Index("ByName", {2}, false, true, icFull);
  TDefinitionContext context;
  context.TableName = "twice";
  CheckTableParams(params, context);
  // A second secondary index of the same name: the index file refuses it after the data file exists.
  params.IndexCount = 2;
  params.IndexDefinitions[2] = params.IndexDefinitions[1];
  TDataTable table(Directory);
  table.SetTableName("twice");
  table.SetExclusive(true);
  EXPECT_EQ(RaisedCode([&] { table.CreateTable(params, 0, 0, "", false, false); }), 10027);
  EXPECT_FALSE(table.GetIsOpen());
  EXPECT_EQ(table.GetUseCount(), 0);
  EXPECT_FALSE(std::filesystem::exists(Temp.File("twice" + Engine().GetDataExtension())));
  EXPECT_FALSE(std::filesystem::exists(Temp.File("twice" + Engine().GetIndexExtension())));
}

TEST_F(CursorTables, ClosedCursorsAndExclusiveCursorsAndTheirStamps) {
  Create("modes");
  TDataCursor* c = NewCursor("modes");
  // A closed cursor refuses reads instead of touching a table it does not have.
  EXPECT_THROW(c->SetToBegin(), rtl::EDatabaseError);
  // The header values of a closed cursor come from the data file itself.
  EXPECT_EQ(c->GetIndexPageSize(), 1024);
  c->OpenCursor();
  // Another cursor of the table object writes: a shared cursor sees the stamps move.
  TDataCursor* writer = Open("modes");
  Append(*writer, 1, "one");
  EXPECT_TRUE(c->PerformChangeDetection());
  EXPECT_EQ(Walk(*c).size(), 1u) << "the read gate refreshed the cursor";
  EXPECT_FALSE(c->PerformChangeDetection());
  TDataCursor::Free(writer);
  TDataCursor::Free(c);
  // An exclusive cursor never sees a change in the stamps.
  c = Open("modes", true);
  c->GetDataTable()->UpdateHeaderStamps(true, true, false);
  EXPECT_FALSE(c->PerformChangeDetection());
  // A cursor left open is closed and freed with its database.
  EXPECT_TRUE(c->GetIsOpen());
}

TEST_F(CursorTables, TemporaryTablesKeptOpenVanishAtTheirClose) {
  std::array<TIndexDefinition, kIndexPositions> none{};
  auto create = [&](const std::string& name, bool keepOpen) {
    TDataCursor* c = NewCursor(name, true);
    c->SetTemporary(true);
    c->CreateTable(0, 0, 0, false, "", "", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false,
                   {Field(1, "ID", ftInteger)}, 0, none, keepOpen);
    return c;
  };
  const std::string dataFile = Engine().GetDataTempExtension();
  // A result table: open after its creation, its files there from the start but its bytes held
  // in memory while they are few (on disk at once with no room held), its files gone when it
  // closes either way.
  for (const int64_t held : {int64_t{1} << 20, int64_t{0}}) {
    SCOPED_TRACE(held);
    struct TLimit {
      int64_t Old = TSpillFile::GetHeldBytesLimit();
      ~TLimit() { TSpillFile::SetHeldBytesLimit(Old); }
    } limit;
    TSpillFile::SetHeldBytesLimit(held);
    TDataCursor* c = create("result", true);
    ASSERT_TRUE(c->GetIsOpen());
    EXPECT_EQ(std::filesystem::file_size(Temp.File("result" + dataFile)) > 0, held == 0);
    EXPECT_EQ(std::filesystem::file_size(Temp.File("result" + Engine().GetIndexTempExtension())) > 0, held == 0);
    c->CloseCursor(true);
    EXPECT_FALSE(std::filesystem::exists(Temp.File("result" + dataFile)));
    EXPECT_FALSE(std::filesystem::exists(Temp.File("result" + Engine().GetIndexTempExtension())));
    TDataCursor::Free(c);
  }
  // Without KeepOpen the files of a temporary table stay for whoever opens them next.
  TDataCursor* c = create("scratch", false);
  EXPECT_FALSE(c->GetIsOpen());
  EXPECT_TRUE(std::filesystem::exists(Temp.File("scratch" + dataFile)));
  EXPECT_TRUE(std::filesystem::exists(Temp.File("scratch" + Engine().GetIndexTempExtension())));
  TDataCursor::Free(c);
}

}  // namespace
