// Fixtures of the index tests: one index over an in-memory index file, key images built from values,
// an ordered model of the keys, and a checker that walks the whole tree and its free chain.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/cursor/cursor_pagestore.h"
#include "engine/core/files/datafile.h"
#include "engine/core/files/indexfile.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/engineerror.h"
#include "engine/foundation/keyencode.h"
#include "platform/rtl/sysutils.h"
#include "tests/engine/core/tablefixtures.h"
#include "tests/support/temp_dir.h"

namespace cursortest {

using namespace trelsa;
using TKey = std::vector<uint8_t>;

// A field definition with its sizes set directly (key tests need no record layout checks).
inline TFieldDefinition Field(uint16_t number, uint8_t type, uint16_t dataSize, uint8_t subType = 0) {
  TFieldDefinition f;
  f.FieldNum = number;
  f.FieldName = "F" + std::to_string(number);
  f.DataType = type;
  f.SubType = subType;
  f.DataSize = dataSize;
  f.Length = type == ftString ? static_cast<uint16_t>(dataSize - 1) : 0;
  return f;
}

// Offsets after the record header, each field a flag byte and its value.
inline size_t AssignOffsets(std::vector<TFieldDefinition>& fields) {
  size_t o = kRecordHeaderSize;
  for (TFieldDefinition& f : fields) {
    f.Offset = static_cast<uint16_t>(o);
    o += 1 + f.DataSize;
  }
  return (o + 7) / 8 * 8;
}

struct TIndexLayout {
  std::vector<uint16_t> KeyFields;
  std::vector<bool> Descending;
  bool Unique = true;
  bool CaseInsensitive = false;
  uint8_t Compression = 0;
  bool NoKeyStatistics = false;
};

// The automatic primary index (record ID, 5-byte keys).
inline TIndexLayout AutoPrimary() { return TIndexLayout{{kRecordIDFieldNum}, {false}, true, false, 0, false}; }

// One engine object for every tree alive at a time (a process publishes one engine at a time).
inline std::shared_ptr<TEngineInstanceScope> AcquireEngine() {
  static std::weak_ptr<TEngineInstanceScope> current;
  if (std::shared_ptr<TEngineInstanceScope> engine = current.lock()) return engine;
  auto engine = std::make_shared<TEngineInstanceScope>();
  engine->Engine().Initialize("trelsa.lck");
  current = engine;
  return engine;
}

// A table with one index at position 0 (or 31 for the full-text layout): an index file in a
// temporary folder, its pages through the block cache.
class TTree {
 public:
  TTree(int32_t pageSize, std::vector<TFieldDefinition> fields, const TIndexLayout& layout, int32_t localeID = 0,
        uint8_t indexPos = 0)
      : Fields(std::move(fields)) {
    RecordSize = AssignOffsets(Fields);
    FileName = Dir.File("people.idx");
    File = std::make_unique<TIndexFile>(tablefixtures::Table("people"), pageSize, nullptr);
    File->SetFileName(FileName);
    File->CreateFile();
    TIndexDefinition d;
    d.KeyUnique = layout.Unique;
    d.KeyCaseInsensitive = layout.CaseInsensitive;
    d.KeyCompressionType = layout.Compression;
    d.NoKeyStatistics = layout.NoKeyStatistics;
    d.KeyFieldCount = static_cast<uint8_t>(layout.KeyFields.size());
    int size = layout.Unique ? 0 : 4;
    for (size_t i = 0; i < layout.KeyFields.size(); ++i) {
      d.KeyFields[i] = layout.KeyFields[i];
      d.KeyDescendingFields[i] = i < layout.Descending.size() && layout.Descending[i];
      size += 1 + (layout.KeyFields[i] == kRecordIDFieldNum ? 4 : GetFieldKeySize(FieldByNumber(layout.KeyFields[i])));
    }
    d.KeySize = static_cast<uint16_t>(indexPos == kTextIndexPos ? 68 : size);
    if (indexPos != 0) d.IndexName = indexPos == kTextIndexPos ? kTextIndexName : "ByValue";
    File->SetIndexDefinition(indexPos, d);
    File->WriteHeader(true);
    File->WriteIndexDefinitions(true);
    File->InitializeBuffers();
    Pages = std::make_unique<TIndexPageStore>(File.get(), Fields, RecordSize, localeID);
    Cursor = std::make_unique<TDataCursor>(Pages.get());
    Cursor->SelectIndexPos(indexPos);
  }

  const TFieldDefinition& FieldByNumber(uint16_t n) const {
    for (const TFieldDefinition& f : Fields)
      if (f.FieldNum == n) return f;
    throw std::runtime_error("no field");
  }

  std::shared_ptr<TEngineInstanceScope> Engine = AcquireEngine();
  testsupport::TempDir Dir;
  std::string FileName;
  std::unique_ptr<TIndexFile> File;
  std::vector<TFieldDefinition> Fields;
  size_t RecordSize = 0;
  std::unique_ptr<TIndexPageStore> Pages;
  std::unique_ptr<TDataCursor> Cursor;
};

// Key pieces: a flag byte and the encoded value.
inline TKey IntPart(int32_t v) {
  TKey k(5);
  k[0] = 1;
  EncodeIntegerKey(v, k.data() + 1);
  return k;
}
inline TKey BlankPart(size_t valueSize) { return TKey(valueSize + 1, 0); }
inline TKey StringPart(const std::string& text, size_t dataSize) {
  TKey k(dataSize + 1, 0);
  k[0] = 1;
  std::memcpy(k.data() + 1, text.data(), std::min(text.size(), dataSize - 1));
  return k;
}
inline TKey IDTail(int32_t id) {
  TKey k(4);
  EncodeIntegerKey(id, k.data());
  return k;
}
inline TKey Join(std::initializer_list<TKey> parts) {
  TKey k;
  for (const TKey& p : parts) k.insert(k.end(), p.begin(), p.end());
  return k;
}
inline std::string Hex(const TKey& k) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : k) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// The engine error code of what an action raised, 0 when it raised nothing.
inline int ErrorCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const ETRELSAEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// The message of what an action raised, without the code.
inline std::string ErrorMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const rtl::EDatabaseError& e) {
    return e.what();
  }
  return std::string();
}

// Keys in index order, as the cursor compares them, with their record numbers.
class TModel {
 public:
  explicit TModel(const TDataCursor& cursor)
      : FKeys([&cursor](const TKey& a, const TKey& b) { return cursor.CompareKeys(a.data(), b.data(), cursor.GetKeySize()) < 0; }) {}
  std::map<TKey, int32_t, std::function<bool(const TKey&, const TKey&)>>& Keys() { return FKeys; }

 private:
  std::map<TKey, int32_t, std::function<bool(const TKey&, const TKey&)>> FKeys;
};

struct TTreeShape {
  int Levels = 0;
  int64_t Keys = 0;
  int Pages = 0;
  int RootEntries = 0;
  int FreePages = 0;
};

// Walks the tree from the root and checks every invariant the tree code keeps: keys distinct and in
// order across the whole index, every internal key equal to its child's first key, lower-key counts
// equal to subtree sizes (unless NoKeyStatistics), page types by level, all leaves on one level, each
// level doubly linked left to right, every page reachable or on the free chain, and the leaf entries
// equal to the model. Failures are reported with ADD_FAILURE; the shape is returned.
inline TTreeShape CheckTree(TTree& tree, TModel& model) {
  TTreeShape shape;
  TDataCursor& c = *tree.Cursor;
  TIndexPageStore& store = *tree.Pages;
  const int keySize = c.GetKeySize();
  std::vector<std::vector<int32_t>> levels;
  std::vector<std::pair<TKey, int32_t>> leafEntries;
  std::set<int32_t> seen;
  bool noStats = tree.File->GetIndexDefinition(c.GetIndexPos())->NoKeyStatistics;

  std::function<int64_t(int32_t, int, TKey&)> visit = [&](int32_t number, int level, TKey& first) -> int64_t {
    if (!seen.insert(number).second) {
      ADD_FAILURE() << "page " << number << " reached twice";
      return 0;
    }
    TPage* page = nullptr;
    if (!store.GetPage(c.GetIndexPos(), number, page)) {
      ADD_FAILURE() << "page read reported a change";
      return 0;
    }
    if (static_cast<int>(levels.size()) <= level) levels.resize(level + 1);
    levels[level].push_back(number);
    int n = page->GetNumberOfKeys();
    uint8_t type = page->GetPageType();
    if (n == 0) ADD_FAILURE() << "page " << number << " has no keys";
    if (level == 0 && type != ptRoot && type != ptRootLeaf) ADD_FAILURE() << "root of type " << int(type);
    if (level > 0 && type != ptInternal && type != ptLeaf) ADD_FAILURE() << "page of type " << int(type);
    first.assign(page->GetKey(1), page->GetKey(1) + keySize);
    for (int k = 2; k <= n; ++k)
      if (c.CompareKeys(page->GetKey(k - 1), page->GetKey(k), keySize) >= 0)
        ADD_FAILURE() << "keys out of order in page " << number;
    int64_t total = 0;
    if (page->IsLeaf()) {
      for (int k = 1; k <= n; ++k)
        leafEntries.emplace_back(TKey(page->GetKey(k), page->GetKey(k) + keySize), page->GetRecordNumber(k));
      total = n;
      if (shape.Levels == 0) shape.Levels = level + 1;
      if (shape.Levels != level + 1) ADD_FAILURE() << "leaves on different levels";
    } else {
      for (int k = 1; k <= n; ++k) {
        TKey childFirst;
        TKey entryKey(page->GetKey(k), page->GetKey(k) + keySize);
        int64_t below = visit(page->GetRecordNumber(k), level + 1, childFirst);
        if (entryKey != childFirst) ADD_FAILURE() << "internal key differs from its child's first key, page " << number;
        if (!noStats && page->GetLowerKeyCount(k) != below)
          ADD_FAILURE() << "lower-key count " << page->GetLowerKeyCount(k) << " for a subtree of " << below;
        total += below;
      }
    }
    if (level == 0) shape.RootEntries = n;
    store.PutPage(page);
    return total;
  };

  int32_t root = c.GetRootPageNumber();
  if (root != 0) {
    TKey first;
    shape.Keys = visit(root, 0, first);
  }
  for (const std::vector<int32_t>& pages : levels) {
    for (size_t i = 0; i < pages.size(); ++i) {
      TPage* page = nullptr;
      if (!store.GetPage(c.GetIndexPos(), pages[i], page)) {
        ADD_FAILURE() << "page read reported a change";
        continue;
      }
      int32_t left = i == 0 ? 0 : pages[i - 1];
      int32_t right = i + 1 == pages.size() ? 0 : pages[i + 1];
      if (page->GetLeftNumber() != left || page->GetRightNumber() != right)
        ADD_FAILURE() << "links of page " << pages[i] << " are " << page->GetLeftNumber() << "/"
                      << page->GetRightNumber() << ", expected " << left << "/" << right;
      store.PutPage(page);
    }
    shape.Pages += static_cast<int>(pages.size());
  }
  // Every page of the file is in the tree or on the free chain, once.
  int32_t next = tree.File->GetHeader().NextFreePage;
  int32_t used = store.GetPhysicalPagesUsed();
  while (next != 0 && shape.FreePages <= used) {
    if (!seen.insert(next).second) {
      ADD_FAILURE() << "free page " << next << " is also in use or on the chain twice";
      break;
    }
    ++shape.FreePages;
    TPage* page = nullptr;
    if (!store.GetPage(c.GetIndexPos(), next, page)) break;
    if (page->GetNumberOfKeys() != 0) ADD_FAILURE() << "free page " << next << " holds keys";
    next = page->GetRightNumber();
    store.PutPage(page);
  }
  EXPECT_EQ(shape.Pages + shape.FreePages, used) << "pages lost from both the tree and the free chain";
  EXPECT_EQ(store.GetPagesInUse(), 0) << "pages not put back";

  auto& keys = model.Keys();
  EXPECT_EQ(leafEntries.size(), keys.size());
  size_t i = 0;
  for (auto it = keys.begin(); it != keys.end() && i < leafEntries.size(); ++it, ++i) {
    if (leafEntries[i].first != it->first || leafEntries[i].second != it->second) {
      ADD_FAILURE() << "entry " << i + 1 << " is " << Hex(leafEntries[i].first) << " -> " << leafEntries[i].second
                    << ", expected " << Hex(it->first) << " -> " << it->second;
      break;
    }
  }
  return shape;
}

}  // namespace cursortest
