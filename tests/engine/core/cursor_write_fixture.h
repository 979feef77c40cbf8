// A table of the write path's tests over real table files: an auto-increment primary key, a unique
// and a non-unique secondary index, a checked field and a text-indexed note; an index file that can
// be made to fail when it grows; and checks that every index is complete and in order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/files/indexfile.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"
#include "tests/engine/core/core_test_support.h"
#include "tests/support/temp_dir.h"

namespace writetest {

using namespace trelsa;

// The engine error code of what an action raised, 0 when it raised nothing.
inline int ErrorCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const ETRELSAEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// Growth of any index file fails while armed (a full disk, as the write path meets it mid-insert).
inline std::atomic<int>& FailIndexGrowth() {
  static std::atomic<int> armed{0};
  return armed;
}

class TFailingIndexFile : public TIndexFile {
 public:
  using TIndexFile::TIndexFile;
  void CheckFileFull() override {
    if (FailIndexGrowth().load() > 0) throw rtl::EDatabaseError("No space left on the device (test)");
    TIndexFile::CheckFileFull();
  }
};

// The engine's own table files, with the failing index file.
class TFailingKinds : public ITableFileKinds {
 public:
  TFailingKinds() {
    SetTableFileKinds(nullptr);
    FBase = GetTableFileKinds();
  }
  std::unique_ptr<TBufferedFile> NewDataFile(TDataTable& table) override { return FBase->NewDataFile(table); }
  std::unique_ptr<TBufferedFile> NewIndexFile(TDataTable& table) override {
    return std::make_unique<TFailingIndexFile>(&table, 4096, nullptr);
  }
  std::unique_ptr<TBufferedFile> NewBlobFile(TDataTable& table) override { return FBase->NewBlobFile(table); }
  void DataFileOpened(TDataTable& table) override { FBase->DataFileOpened(table); }
  uint16_t GetBlobFieldCount(TBufferedFile& dataFile) override { return FBase->GetBlobFieldCount(dataFile); }
  bool WriteDefinitions(TBufferedFile& file, bool force) override { return FBase->WriteDefinitions(file, force); }
  void ReadIndexDefinitions(TBufferedFile& indexFile) override { FBase->ReadIndexDefinitions(indexFile); }

 private:
  ITableFileKinds* FBase;
};

// Index growth fails after a given number of new pages (-1: never), for appends that fail at each
// new page in turn.
inline std::atomic<int>& IndexPagesLeft() {
  static std::atomic<int> left{-1};
  return left;
}

class TCountdownIndexFile : public TIndexFile {
 public:
  using TIndexFile::TIndexFile;
  void CheckFileFull() override {
    if (IndexPagesLeft().load() == 0) throw rtl::EDatabaseError("No space left on the device (test)");
    if (IndexPagesLeft().load() > 0) --IndexPagesLeft();
    TIndexFile::CheckFileFull();
  }
};

class TCountdownKinds : public TFailingKinds {
 public:
  std::unique_ptr<TBufferedFile> NewIndexFile(TDataTable& table) override {
    return std::make_unique<TCountdownIndexFile>(&table, 4096, nullptr);
  }
};

// Tables opened while it lives get the countdown index file; then the given kinds come back.
class TCountdownScope {
 public:
  explicit TCountdownScope(TFailingKinds& restore) : FRestore(restore) { SetTableFileKinds(&FKinds); }
  ~TCountdownScope() {
    IndexPagesLeft() = -1;
    SetTableFileKinds(&FRestore);
  }
  TCountdownScope(const TCountdownScope&) = delete;
  TCountdownScope& operator=(const TCountdownScope&) = delete;

 private:
  TCountdownKinds FKinds;
  TFailingKinds& FRestore;
};

inline TFieldDefinition Field(uint16_t number, const std::string& name, uint8_t type, uint16_t length = 0,
                              uint8_t subType = 0) {
  TFieldDefinition f;
  f.FieldNum = number;
  f.FieldName = name;
  f.DataType = type;
  f.SubType = subType;
  f.Length = length;
  return f;
}

inline TIndexDefinition Index(const std::string& name, std::vector<uint16_t> fields, bool unique,
                              bool caseInsensitive, uint8_t compression = 0) {
  TIndexDefinition d;
  d.IndexName = name;
  for (size_t i = 0; i < fields.size(); ++i) d.KeyFields[i] = fields[i];
  d.KeyFieldCount = static_cast<uint8_t>(fields.size());
  d.KeyUnique = unique;
  d.KeyCaseInsensitive = caseInsensitive;
  d.KeyCompressionType = compression;
  return d;
}

// Field positions of the table.
enum { kID = 0, kCode = 1, kName = 2, kQty = 3, kNote = 4 };

struct TRow {
  int32_t ID = 0;  // 0: blank (numbered by the table)
  std::string Code;
  std::string Name;
  int32_t Qty = 1;
  std::string Note;
};

// items: ID auto-increment (primary), Code string(10) required (unique "ByCode"), Name string(20)
// (non-unique, case-insensitive "ByName"), Qty integer 0..1000, Note string(60) text-indexed.
inline void CreateItems(TDataDirectory* directory, const std::string& name, int32_t lastAutoInc = 0,
                        int32_t pageSize = 1024, bool codeRequired = true) {
  std::array<TIndexDefinition, kIndexPositions> indexes{};
  indexes[0] = Index("", {1}, true, false);
  indexes[1] = Index("ByCode", {2}, true, false);
  indexes[2] = Index("ByName", {3}, false, true);
  TIndexDefinition text = Index("Sys Text", {5}, false, false);
  text.KeySize = 68;
  text.KeyCompressionType = 3;
  text.NoKeyStatistics = true;
  indexes[kTextIndexPos] = text;
  std::vector<TFieldDefinition> fields = {Field(1, "ID", ftInteger, 0, 29), Field(2, "Code", ftString, 10),
                                          Field(3, "Name", ftString, 20), Field(4, "Qty", ftInteger),
                                          Field(5, "Note", ftString, 60)};
  fields[1].Required = codeRequired;
  fields[3].Minimum = "0";
  fields[3].Maximum = "1000";
  TDataCursor* c = TDataCursor::Create(directory);
  c->SetTableName(name);
  c->SetExclusive(true);
  c->CreateTable(0, 1, 0, false, "", "write test", pageSize, 512, lastAutoInc, nullptr, TCharSet(), TCharSet(),
                 false, fields, 2, indexes, false);
  TDataCursor::Free(c);
}

inline TDataCursor* OpenTable(TDataDirectory* directory, const std::string& name, bool exclusive = false) {
  TDataCursor* c = TDataCursor::Create(directory);
  c->SetTableName(name);
  c->SetExclusive(exclusive);
  c->OpenCursor();
  return c;
}

// An engine of its own, for a process that must hold its own open files (its own locks): made after
// a fork, never copied across one.
class TOwnEngine {
 public:
  explicit TOwnEngine(const std::string& path) {
    FScope.Engine().Initialize("trelsa.lck");
    RegisterDataSessionFactory(FScope.Engine());
    SetTableFileKinds(&FKinds);
    FScope.Engine().SetWriteLockRetries(60000);
    FScope.Engine().SetReadLockRetries(60000);
    FScope.Engine().SetTransLockRetries(60000);
    auto* session = static_cast<TDataSession*>(FScope.Engine().StartDataSession());
    session->SetLockRetries(200);
    session->SetLockWait(1);
    Directory = session->OpenDataDirectory("Data", path, false, false, false);
  }
  ~TOwnEngine() {
    FScope.Engine().Reset();
    SetTableFileKinds(nullptr);
  }
  TOwnEngine(const TOwnEngine&) = delete;
  TOwnEngine& operator=(const TOwnEngine&) = delete;
  TDataDirectory* Directory = nullptr;

 private:
  TEngineInstanceScope FScope;
  TFailingKinds FKinds;
};

class WriteTest : public coretest::CoreTest {
 public:
  WriteTest() {
    SetTableFileKinds(&Kinds);
    FailIndexGrowth() = 0;
    Session = &NewSession();
    Directory = Session->OpenDataDirectory("Data", Temp.Path().string(), false, false, false);
  }
  ~WriteTest() override {
    FailIndexGrowth() = 0;
    Engine().SetErrorCallback(nullptr, nullptr);
    Engine().SetTriggerCallback(nullptr, nullptr);
    // Tables a failed test left open close while their file kinds still exist.
    Engine().Reset();
  }

  void Create(const std::string& name, int32_t lastAutoInc = 0, int32_t pageSize = 1024, bool codeRequired = true) {
    CreateItems(Directory, name, lastAutoInc, pageSize, codeRequired);
  }
  TDataCursor* Open(const std::string& name, bool exclusive = false) { return OpenTable(Directory, name, exclusive); }

  static std::vector<uint8_t> Record(TDataCursor& c, const TRow& row) {
    std::vector<uint8_t> b(c.GetRecordSize(), 0);
    auto putInt = [&](int pos, int32_t v) {
      const TFieldDefinition* f = c.GetFieldDefinitionByPos(pos);
      b[f->Offset] = 1;
      EncodeInt32(b.data() + f->Offset + 1, v);
    };
    auto putText = [&](int pos, const std::string& s) {
      const TFieldDefinition* f = c.GetFieldDefinitionByPos(pos);
      if (s.empty()) return;
      b[f->Offset] = 1;
      std::memcpy(b.data() + f->Offset + 1, s.data(), std::min<size_t>(s.size(), f->DataSize - 1));
    };
    if (row.ID != 0) putInt(kID, row.ID);
    putText(kCode, row.Code);
    putText(kName, row.Name);
    putInt(kQty, row.Qty);
    putText(kNote, row.Note);
    return b;
  }
  // Replaces a BLOB's value in a record buffer (the application's write open).
  static void SetBlob(TDataCursor& c, std::vector<uint8_t>& record, uint16_t field, const std::string& value) {
    int32_t size = 0;
    c.OpenBlob(field, record.data(), 2, false, false, size);
    c.TruncateBlob(field, record.data(), 0, false);
    c.PutBlob(field, record.data(), 0, reinterpret_cast<const uint8_t*>(value.data()),
              static_cast<int32_t>(value.size()), false);
  }
  // A BLOB's whole value, read through a read open of its own.
  static std::string ReadBlob(TDataCursor& c, std::vector<uint8_t> record, uint16_t field) {
    int32_t size = 0;
    c.OpenBlob(field, record.data(), 1, false, false, size);
    std::string value(static_cast<size_t>(size), '\0');
    int32_t got = 0;
    c.GetBlob(field, record.data(), 0, reinterpret_cast<uint8_t*>(value.data()), size, got, false);
    c.FreeBlob(field, record.data(), false, false);
    value.resize(static_cast<size_t>(got));
    return value;
  }
  static int32_t IntOf(TDataCursor& c, const std::vector<uint8_t>& r, int pos) {
    return DecodeInt32(r.data() + c.GetFieldDefinitionByPos(pos)->Offset + 1);
  }
  static std::string TextOf(TDataCursor& c, const std::vector<uint8_t>& r, int pos) {
    return std::string(reinterpret_cast<const char*>(r.data() + c.GetFieldDefinitionByPos(pos)->Offset + 1));
  }

  // Appends as a data set posts: the record comes back numbered in the buffer.
  static std::vector<uint8_t> Append(TDataCursor& c, const TRow& row) {
    std::vector<uint8_t> b = Record(c, row);
    c.AppendRecord(b.data(), true, true, false, false, false);
    return c.GetCurrentRecord();
  }

  static std::vector<std::vector<uint8_t>> Walk(TDataCursor& c, uint8_t indexPos) {
    c.SetIndexPos(indexPos);
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint8_t> buffer(c.GetRecordSize());
    c.SetToBegin();
    while (c.GetNextRecord(buffer.data()) == 0) records.push_back(buffer);
    return records;
  }

  // Every index holds every live record once, in key order; returns the records of the primary order.
  static std::vector<std::vector<uint8_t>> CheckIndexes(TDataCursor& c, size_t expected) {
    std::vector<std::vector<uint8_t>> primary;
    for (int p = 0; p <= c.GetIndexCount(); ++p) {
      auto records = Walk(c, static_cast<uint8_t>(p));
      EXPECT_EQ(records.size(), expected) << "index " << p;
      std::vector<uint8_t> a(kKeyBufferSize), b(kKeyBufferSize);
      std::set<int32_t> ids;
      for (size_t i = 0; i < records.size(); ++i) {
        ids.insert(TDataCursor::GetRecordID(records[i].data()));
        if (i == 0) continue;
        c.GetKeyValues(records[i - 1].data(), a.data());
        c.GetKeyValues(records[i].data(), b.data());
        EXPECT_LT(c.CompareKeys(a.data(), b.data(), c.GetKeySize()), 0) << "index " << p << " at " << i;
      }
      EXPECT_EQ(ids.size(), records.size()) << "record IDs repeat in index " << p;
      if (p == 0) primary = records;
    }
    EXPECT_EQ(Walk(c, kPhysicalOrderPos).size(), expected);
    EXPECT_EQ(c.GetDataTable()->GetRecordCount(), static_cast<int32_t>(expected));
    c.SetIndexPos(0);
    return primary;
  }

  // Walks every B-tree of the table's index file page by page: keys in order, each internal key
  // equal to its child's first key, lower-key counts equal to the subtrees' sizes (where kept),
  // leaves on one level and linked left to right, one entry per live record in each record index,
  // and no page in two trees or both in a tree and on the free chain.
  static void CheckTrees(TDataCursor& c) {
    // The pages are read outside the cursor's own reads: a miss in the cache would leave the
    // shared table read-locked, and the cursor's next write lock refused, without this hold.
    struct THold {
      TDataCursor& C;
      explicit THold(TDataCursor& c) : C(c) { C.ReadLockTable(); }
      ~THold() { C.ReadUnlockTable(); }
    } hold(c);
    std::set<int32_t> seen;
    const uint8_t saved = c.GetIndexPos();
    const int32_t records = c.GetDataTable()->GetRecordCount();
    std::vector<int> positions;
    for (int p = 0; p <= c.GetIndexCount(); ++p) positions.push_back(p);
    positions.push_back(kTextIndexPos);
    for (int p : positions) {
      c.SelectIndexPos(static_cast<uint8_t>(p));
      const int keySize = c.GetKeySize();
      const bool stats = !c.GetDataTable()->GetIndexDefinition(static_cast<uint8_t>(p))->NoKeyStatistics;
      std::vector<std::vector<int32_t>> levels;
      int leafLevel = -1;
      std::vector<uint8_t> previous;
      int64_t entries = 0;
      std::function<int64_t(int32_t, int, std::vector<uint8_t>&)> visit = [&](int32_t number, int level,
                                                                                std::vector<uint8_t>& first) {
        if (!seen.insert(number).second) {
          ADD_FAILURE() << "page " << number << " reached twice (index " << p << ")";
          return int64_t{0};
        }
        TPage* page = nullptr;
        if (!c.GetPage(number, page)) {
          ADD_FAILURE() << "page read reported a change";
          return int64_t{0};
        }
        if (static_cast<int>(levels.size()) <= level) levels.resize(static_cast<size_t>(level) + 1);
        levels[static_cast<size_t>(level)].push_back(number);
        const int n = page->GetNumberOfKeys();
        if (n == 0) ADD_FAILURE() << "empty page " << number;
        if (n > 0) first.assign(page->GetKey(1), page->GetKey(1) + keySize);
        int64_t total = 0;
        if (page->IsLeaf()) {
          if (leafLevel < 0) leafLevel = level;
          if (leafLevel != level) ADD_FAILURE() << "leaves on different levels in index " << p;
          for (int k = 1; k <= n; ++k) {
            std::vector<uint8_t> key(page->GetKey(k), page->GetKey(k) + keySize);
            if (!previous.empty() && c.CompareKeys(previous.data(), key.data(), keySize) >= 0)
              ADD_FAILURE() << "keys out of order in index " << p;
            previous = key;
          }
          total = n;
          entries += n;
        } else {
          for (int k = 1; k <= n; ++k) {
            std::vector<uint8_t> childFirst;
            std::vector<uint8_t> entryKey(page->GetKey(k), page->GetKey(k) + keySize);
            const int64_t below = visit(page->GetRecordNumber(k), level + 1, childFirst);
            if (entryKey != childFirst) ADD_FAILURE() << "internal key differs from its child's first (index " << p << ")";
            if (stats && page->GetLowerKeyCount(k) != below)
              ADD_FAILURE() << "lower-key count " << page->GetLowerKeyCount(k) << " for " << below << " (index " << p << ")";
            total += below;
          }
        }
        c.PutPage(page);
        return total;
      };
      const int32_t root = c.GetRootPageNumber();
      std::vector<uint8_t> first;
      if (root != 0) visit(root, 0, first);
      for (const std::vector<int32_t>& level : levels)
        for (size_t i = 0; i < level.size(); ++i) {
          TPage* page = nullptr;
          if (!c.GetPage(level[i], page)) continue;
          const int32_t left = i == 0 ? 0 : level[i - 1];
          const int32_t right = i + 1 == level.size() ? 0 : level[i + 1];
          if (page->GetLeftNumber() != left || page->GetRightNumber() != right)
            ADD_FAILURE() << "links of page " << level[i] << " in index " << p;
          c.PutPage(page);
        }
      if (p != kTextIndexPos) {
        EXPECT_EQ(entries, records) << "entries of index " << p;
      }
    }
    // The free chain shares no page with the trees.
    int32_t next = c.GetDataTable()->Index().GetHeader().NextFreePage;
    const int32_t used = c.GetDataTable()->Index().GetIOBlocksUsed();
    for (int steps = 0; next != 0 && steps <= used; ++steps) {
      if (next < 1 || next > used) {
        ADD_FAILURE() << "free page " << next << " outside the file";
        break;
      }
      if (!seen.insert(next).second) {
        ADD_FAILURE() << "free page " << next << " is in a tree or on the chain twice";
        break;
      }
      TPage* page = nullptr;
      if (!c.GetPage(next, page)) break;
      next = page->GetRightNumber();
      c.PutPage(page);
    }
    c.SelectIndexPos(saved);
  }

  // Whether the full-text index holds a word of the note of a record.
  static bool HasWord(TDataCursor& c, const std::string& upperWord, int32_t recordID) {
    const uint8_t saved = c.GetIndexPos();
    c.SelectIndexPos(kTextIndexPos);
    std::vector<uint8_t> key(kKeyBufferSize, 0);
    TDataCursor::BuildTextKey(5, upperWord, recordID, key.data());
    const bool found = c.SearchKey(key.data());
    c.SelectIndexPos(saved);
    return found;
  }

  TFailingKinds Kinds;
  testsupport::TempDir Temp;
  TDataSession* Session = nullptr;
  TDataDirectory* Directory = nullptr;
};

}  // namespace writetest
