// B-tree insert and delete against an ordered model, splits and merges, searches and positioning.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>

#include "tests/engine/core/cursor_fixture.h"

namespace cursortest {
namespace {

// A table with one string field of DataSize S and a non-unique (or unique) index on it.
std::unique_ptr<TTree> StringTree(int32_t pageSize, uint16_t dataSize, uint8_t compression, bool unique,
                                  bool noKeyStatistics = false) {
  TIndexLayout layout{{1}, {false}, unique, false, compression, noKeyStatistics};
  return std::make_unique<TTree>(pageSize, std::vector<TFieldDefinition>{Field(1, ftString, dataSize)}, layout);
}

TKey AutoKey(int32_t id) { return IntPart(id); }
// The value of an AutoKey image (big-endian, top bit flipped, after the flag byte).
int32_t AutoValue(const uint8_t* key) {
  return static_cast<int32_t>((static_cast<uint32_t>(key[1] ^ 0x80) << 24) | (uint32_t{key[2]} << 16) |
                              (uint32_t{key[3]} << 8) | key[4]);
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Texts with shared beginnings and varied lengths, so that every compression type has prefixes and
// trailing zeros to take.
std::string RandomText(std::mt19937& random, size_t limit) {
  static const char* stems[] = {"", "a", "ab", "abc", "abd", "mn", "mnop", "zz"};
  std::string s = stems[random() % 8];
  int extra = static_cast<int>(random() % 9);
  for (int i = 0; i < extra; ++i) s += static_cast<char>('a' + random() % 6);
  if (s.size() > limit) s.resize(limit);
  return s;
}

struct TRandomCase {
  int32_t PageSize;
  uint8_t Compression;
  uint16_t DataSize;  // of the string key field
  bool Unique;
  bool NoKeyStatistics;
  int Operations;
  int CheckEvery;
};

void PrintTo(const TRandomCase& c, std::ostream* out) {
  *out << "page " << c.PageSize << ", compression " << int(c.Compression) << ", field " << c.DataSize;
}

std::string CaseName(const testing::TestParamInfo<TRandomCase>& info) {
  const TRandomCase& c = info.param;
  return "Page" + std::to_string(c.PageSize) + "_Comp" + std::to_string(c.Compression) + "_Field" +
         std::to_string(c.DataSize) + (c.Unique ? "_Unique" : "_Dup") + (c.NoKeyStatistics ? "_NoStats" : "");
}

class RandomTreeTest : public testing::TestWithParam<TRandomCase> {};

// Random inserts and deletes, the tree checked against the model along the way, the pages written
// and read back (every compression packs and unpacks), then every key deleted again.
TEST_P(RandomTreeTest, KeepsEveryInvariant) {
  const TRandomCase& p = GetParam();
  auto tree = StringTree(p.PageSize, p.DataSize, p.Compression, p.Unique, p.NoKeyStatistics);
  TDataCursor& c = *tree->Cursor;
  TModel model(c);
  auto& keys = model.Keys();
  std::mt19937 random(p.PageSize * 7 + p.Compression * 131 + p.DataSize);
  int32_t nextID = 1;
  int maxLevels = 0;
  auto insert = [&] {
    std::string text = RandomText(random, p.DataSize - 1);
    int32_t id = nextID++;
    TKey key = StringPart(text, p.DataSize);
    if (!p.Unique) key = Join({key, IDTail(id)});
    if (keys.count(key)) {
      EXPECT_TRUE(c.KeyExists(key.data()));
      return;
    }
    EXPECT_FALSE(c.KeyExists(key.data()));
    c.InsertKey(key.data(), id);
    keys.emplace(key, id);
  };
  auto eraseRandom = [&] {
    if (keys.empty()) return;
    auto it = keys.begin();
    std::advance(it, random() % keys.size());
    c.DeleteKey(it->first.data());
    keys.erase(it);
  };
  for (int op = 1; op <= p.Operations; ++op) {
    if (random() % 10 < 7)
      insert();
    else
      eraseRandom();
    if (op % p.CheckEvery == 0) {
      maxLevels = std::max(maxLevels, CheckTree(*tree, model).Levels);
      if (testing::Test::HasFailure()) return;
    }
  }
  tree->Pages->DropPages();
  TTreeShape shape = CheckTree(*tree, model);
  maxLevels = std::max(maxLevels, shape.Levels);
  EXPECT_GE(maxLevels, 3) << "the case should grow a tree of three levels at least";
  int step = 0;
  while (!keys.empty()) {
    eraseRandom();
    if (++step % p.CheckEvery == 0) {
      CheckTree(*tree, model);
      if (testing::Test::HasFailure()) return;
    }
  }
  shape = CheckTree(*tree, model);
  EXPECT_EQ(c.GetRootPageNumber(), 0);
  EXPECT_EQ(shape.Pages, 0);
  EXPECT_EQ(shape.FreePages, tree->Pages->GetPhysicalPagesUsed());
}

// Keys of (page size - 13) div 3 bytes, or the largest key a table may have: two or three entries a page.
constexpr uint16_t kNearLimit1024 = (1024 - 13) / 3 - 1 - 4;
constexpr uint16_t kNearLimit16384 = kMaxKeySize - 1 - 4;

INSTANTIATE_TEST_SUITE_P(
    Trees, RandomTreeTest,
    testing::Values(TRandomCase{1024, 0, 16, false, false, 8000, 400}, TRandomCase{1024, 1, 16, false, false, 12000, 600},
                    TRandomCase{1024, 2, 16, false, false, 12000, 600}, TRandomCase{1024, 3, 16, false, false, 12000, 600},
                    TRandomCase{1024, 3, 40, true, false, 12000, 600}, TRandomCase{1024, 0, 16, false, true, 8000, 400},
                    TRandomCase{16384, 0, 600, false, false, 2500, 100},
                    TRandomCase{16384, 1, 600, false, false, 2500, 100},
                    TRandomCase{16384, 2, 600, false, false, 2500, 100},
                    TRandomCase{16384, 3, 600, false, false, 6000, 300},
                    TRandomCase{1024, 0, kNearLimit1024, false, false, 400, 5},
                    TRandomCase{1024, 1, kNearLimit1024, false, false, 400, 5},
                    TRandomCase{1024, 2, kNearLimit1024, false, false, 400, 5},
                    TRandomCase{1024, 3, kNearLimit1024, false, false, 400, 5},
                    TRandomCase{16384, 0, kNearLimit16384, false, false, 250, 5},
                    TRandomCase{16384, 1, kNearLimit16384, false, false, 250, 5},
                    TRandomCase{16384, 2, kNearLimit16384, false, false, 250, 5},
                    TRandomCase{16384, 3, kNearLimit16384, false, false, 250, 5}),
    CaseName);

TEST(BTreeTest, AutomaticPrimaryLeafSplitsAt454AndEmptiesBack) {
  TTree tree(4096, {}, AutoPrimary());
  TDataCursor& c = *tree.Cursor;
  TModel model(c);
  for (int32_t id = 1; id <= 453; ++id) {
    c.InsertKey(AutoKey(id).data(), id);
    model.Keys().emplace(AutoKey(id), id);
  }
  TPage* root = nullptr;
  ASSERT_TRUE(tree.Pages->GetPage(0, c.GetRootPageNumber(), root));
  EXPECT_EQ(root->GetPageType(), ptRootLeaf);
  EXPECT_EQ(root->GetNumberOfKeys(), 453);
  EXPECT_EQ(root->GetMaximumKeys(), (4096 - 13) / (5 + 4));
  tree.Pages->PutPage(root);

  c.InsertKey(AutoKey(454).data(), 454);
  model.Keys().emplace(AutoKey(454), 454);
  ASSERT_TRUE(tree.Pages->GetPage(0, c.GetRootPageNumber(), root));
  EXPECT_EQ(root->GetPageType(), ptRoot);
  ASSERT_EQ(root->GetNumberOfKeys(), 2);
  EXPECT_EQ(root->GetLowerKeyCount(1), 227);
  EXPECT_EQ(root->GetLowerKeyCount(2), 227);
  EXPECT_EQ(root->GetLowerKeyCount(1) + root->GetLowerKeyCount(2), 454);
  EXPECT_EQ(Hex(TKey(root->GetKey(2), root->GetKey(2) + 5)), Hex(AutoKey(228)));
  tree.Pages->PutPage(root);
  EXPECT_EQ(CheckTree(tree, model).Levels, 2);

  for (int32_t id = 1; id <= 454; ++id) c.DeleteKey(AutoKey(id).data());
  model.Keys().clear();
  EXPECT_EQ(c.GetRootPageNumber(), 0);
  TTreeShape shape = CheckTree(tree, model);
  EXPECT_EQ(shape.FreePages, 3);
  EXPECT_EQ(tree.File->GetHeader().NextEndingPage, 4);
}

// Five entries split 3 and 2, six split 3 and 3 (leaves that hold four and five entries).
TEST(BTreeTest, SplitKeepsTheLargerHalfOnTheLeft) {
  struct TCase {
    uint16_t DataSize;  // unique string key of DataSize + 1 bytes
    int MaximumKeys;
    int Left, Right;
  };
  for (TCase t : {TCase{239, 4, 3, 2}, TCase{189, 5, 3, 3}}) {
    auto tree = StringTree(1024, t.DataSize, 0, true);
    TDataCursor& c = *tree->Cursor;
    for (int i = 0; i <= t.MaximumKeys; ++i) {
      TKey key = StringPart(std::string(1, static_cast<char>('a' + i)), t.DataSize);
      c.InsertKey(key.data(), i + 1);
    }
    TPage* root = nullptr;
    ASSERT_TRUE(tree->Pages->GetPage(0, c.GetRootPageNumber(), root));
    ASSERT_EQ(root->GetPageType(), ptRoot);
    EXPECT_EQ(root->GetLowerKeyCount(1), t.Left) << t.MaximumKeys + 1 << " entries";
    EXPECT_EQ(root->GetLowerKeyCount(2), t.Right) << t.MaximumKeys + 1 << " entries";
    tree->Pages->PutPage(root);
  }
}

TEST(BTreeTest, KeyBelowEveryKeyBecomesTheFirstKeyOfTheLeftmostPath) {
  TTree tree(1024, {}, AutoPrimary());
  TDataCursor& c = *tree.Cursor;
  TModel model(c);
  for (int32_t id = 1000; id < 13000; ++id) {
    c.InsertKey(AutoKey(id).data(), id);
    model.Keys().emplace(AutoKey(id), id);
  }
  c.InsertKey(AutoKey(-5).data(), 7);
  model.Keys().emplace(AutoKey(-5), 7);
  EXPECT_GE(CheckTree(tree, model).Levels, 3);
  TPage* root = nullptr;
  ASSERT_TRUE(tree.Pages->GetPage(0, c.GetRootPageNumber(), root));
  EXPECT_EQ(Hex(TKey(root->GetKey(1), root->GetKey(1) + 5)), Hex(AutoKey(-5)));
  tree.Pages->PutPage(root);
}

TEST(BTreeTest, DeletingAMissingKeyRaisesAndChangesNothing) {
  TTree tree(1024, {}, AutoPrimary());
  TDataCursor& c = *tree.Cursor;
  for (int32_t id = 1; id <= 500; id += 2) c.InsertKey(AutoKey(id).data(), id);
  tree.Pages->Flush();
  std::vector<uint8_t> before = FileBytes(tree.FileName);
  EXPECT_EQ(ErrorCode([&] { c.DeleteKey(AutoKey(250).data()); }), 8965);
  EXPECT_EQ(ErrorCode([&] { c.ReplaceKey(AutoKey(250).data(), AutoKey(251).data(), 251); }), 8965);
  tree.Pages->Flush();
  EXPECT_EQ(FileBytes(tree.FileName), before);
  EXPECT_EQ(tree.Pages->GetPagesInUse(), 0);

  TTree empty(1024, {}, AutoPrimary());
  EXPECT_EQ(ErrorCode([&] { empty.Cursor->DeleteKey(AutoKey(1).data()); }), 8965);
}

TEST(BTreeTest, MessagesNameTheTableAndTheIndex) {
  TTree tree(1024, {}, AutoPrimary());
  EXPECT_EQ(ErrorCode([&] { tree.Cursor->RaiseKeyViolation(); }), 9729);
  EXPECT_EQ(ErrorMessage([&] { tree.Cursor->RaiseKeyViolation(); }),
            "TRELSA Engine Error # 9729 Duplicate key found in the index 'Primary' of the table 'people'");
  EXPECT_EQ(ErrorMessage([&] { tree.Cursor->DeleteKey(AutoKey(1).data()); }),
            "TRELSA Engine Error # 8965 Index page buffers corrupt in the table 'people'");
  TTree secondary(1024, {Field(1, ftInteger, 4)}, TIndexLayout{{1}, {false}, false}, 0, 1);
  EXPECT_EQ(ErrorMessage([&] { secondary.Cursor->RaiseKeyViolation(); }),
            "TRELSA Engine Error # 9729 Duplicate key found in the index 'ByValue' of the table 'people'");
}

TEST(BTreeTest, ReplaceKeyMovesTheEntry) {
  TTree tree(1024, {}, AutoPrimary());
  TDataCursor& c = *tree.Cursor;
  TModel model(c);
  for (int32_t id = 1; id <= 300; ++id) {
    c.InsertKey(AutoKey(id).data(), id);
    model.Keys().emplace(AutoKey(id), id);
  }
  c.ReplaceKey(AutoKey(10).data(), AutoKey(1000).data(), 10);
  model.Keys().erase(AutoKey(10));
  model.Keys().emplace(AutoKey(1000), 10);
  CheckTree(tree, model);
  EXPECT_TRUE(c.FindKeyForRecord(AutoKey(1000).data(), 10));
  EXPECT_FALSE(c.FindKeyForRecord(AutoKey(1000).data(), 11));
  EXPECT_FALSE(c.FindKeyForRecord(AutoKey(10).data(), 10));
}

// Pages of two or three entries: an internal page whose parent has it as its only entry. When its
// last child leaves, the only partner the neighbour links offer is a child of another parent; the page
// must not be merged into it, and no other parent's entries may change.
TEST(BTreeTest, PageUnderAOneEntryParentIsNeverMergedAcrossParents) {
  bool exercised = false;
  for (unsigned seed = 1; seed <= 200 && !exercised; ++seed) {
    auto tree = StringTree(1024, kNearLimit1024, 0, false);
    TDataCursor& c = *tree->Cursor;
    TModel model(c);
    std::mt19937 random(seed);
    std::vector<int32_t> ids(60);
    for (int32_t i = 0; i < 60; ++i) ids[i] = i + 1;
    std::shuffle(ids.begin(), ids.end(), random);
    for (int32_t id : ids) {
      TKey key = Join({StringPart("k" + std::to_string(1000 + id), kNearLimit1024), IDTail(id)});
      c.InsertKey(key.data(), id);
      model.Keys().emplace(key, id);
    }
    // A leaf whose parent P and grandparent each hold one entry, the grandparent not being the root,
    // and P's left neighbour (a child of another parent) full: that neighbour is what the links offer.
    std::vector<TKey> victims;
    auto entries = [&](int32_t number) {
      TPage* page = nullptr;
      EXPECT_TRUE(tree->Pages->GetPage(0, number, page));
      std::pair<int, int32_t> r{page->GetNumberOfKeys() == page->GetMaximumKeys() ? -1 : page->GetNumberOfKeys(),
                                page->GetLeftNumber()};
      tree->Pages->PutPage(page);
      return r;
    };
    std::function<bool(int32_t, std::vector<int>, int32_t)> find = [&](int32_t number, std::vector<int> counts,
                                                                      int32_t parent) {
      TPage* page = nullptr;
      EXPECT_TRUE(tree->Pages->GetPage(0, number, page));
      counts.push_back(page->GetNumberOfKeys());
      bool found = false;
      if (page->IsLeaf()) {
        size_t d = counts.size();
        int32_t left = d >= 4 ? entries(parent).second : 0;
        if (d >= 4 && counts[d - 2] == 1 && counts[d - 3] == 1 && left != 0 && entries(left).first == -1) {
          for (int k = 1; k <= page->GetNumberOfKeys(); ++k)
            victims.emplace_back(page->GetKey(k), page->GetKey(k) + c.GetKeySize());
          found = true;
        }
      } else {
        for (int k = 1; k <= page->GetNumberOfKeys() && !found; ++k)
          found = find(page->GetRecordNumber(k), counts, number);
      }
      tree->Pages->PutPage(page);
      return found;
    };
    if (!find(c.GetRootPageNumber(), {}, 0)) continue;
    exercised = true;
    for (const TKey& key : victims) {
      c.DeleteKey(key.data());
      model.Keys().erase(key);
      CheckTree(*tree, model);
    }
    for (auto it = model.Keys().begin(); it != model.Keys().end();) {
      c.DeleteKey(it->first.data());
      it = model.Keys().erase(it);
    }
    TTreeShape shape = CheckTree(*tree, model);
    EXPECT_EQ(shape.FreePages, tree->Pages->GetPhysicalPagesUsed());
  }
  EXPECT_TRUE(exercised) << "no tree had a leaf under a chain of one-entry pages";
}

TEST(BTreeTest, SearchesFindExactlyTheStoredKeys) {
  auto tree = StringTree(1024, 20, 3, false);
  TDataCursor& c = *tree->Cursor;
  for (int32_t id = 1; id <= 600; ++id) {
    TKey key = Join({StringPart("v" + std::to_string(id % 50), 20), IDTail(id)});
    c.InsertKey(key.data(), id);
  }
  TKey stored = Join({StringPart("v7", 20), IDTail(57)});
  EXPECT_TRUE(c.SearchKey(stored.data()));
  EXPECT_FALSE(c.SearchKey(Join({StringPart("v7", 20), IDTail(58)}).data()));
  // Without the record-ID tail any record of the value is found.
  EXPECT_TRUE(c.FindExactKey(Join({StringPart("v7", 20), IDTail(0)}).data()));
  EXPECT_EQ(Hex(TKey(c.GetCurrentKey(), c.GetCurrentKey() + 21)), Hex(StringPart("v7", 20)));
  EXPECT_FALSE(c.FindExactKey(Join({StringPart("v70", 20), IDTail(0)}).data()));
}

class PositionTest : public testing::Test {
 protected:
  void Fill(int count, int step) {
    for (int32_t i = 1; i <= count; ++i) {
      int32_t value = i * step;
      tree.Cursor->InsertKey(AutoKey(value).data(), i);
      model.Keys().emplace(AutoKey(value), i);
    }
    tree.Pages->SetTotalRecordCount(count);
    tree.Cursor->CalcRangeSequenceNumbers();
  }
  TTree tree{1024, {}, AutoPrimary()};
  TModel model{*tree.Cursor};
};

TEST_F(PositionTest, SequenceNumbersFollowTheIndexOrder) {
  Fill(3000, 3);
  TDataCursor& c = *tree.Cursor;
  for (int64_t n : {1, 2, 112, 113, 1500, 2999, 3000}) {
    c.SetToSequenceNumber(n);
    ASSERT_NE(c.GetCurrentKey(), nullptr);
    EXPECT_EQ(Hex(TKey(c.GetCurrentKey(), c.GetCurrentKey() + 5)), Hex(AutoKey(static_cast<int32_t>(n * 3)))) << n;
    EXPECT_EQ(c.FSequenceNumber, n);
    EXPECT_FALSE(c.FEOF);
  }
  bool restart = false;
  EXPECT_TRUE(c.PositionOnKey(AutoKey(1200 * 3).data(), restart));
  EXPECT_EQ(c.FSequenceNumber, 1200);
  EXPECT_FALSE(c.PositionOnKey(AutoKey(1200 * 3 + 1).data(), restart));
  EXPECT_FALSE(restart);
}

TEST_F(PositionTest, SoftSeekLandsOnTheNextKeyOrTheLastWithEOF) {
  Fill(1000, 2);
  TDataCursor& c = *tree.Cursor;
  EXPECT_FALSE(c.FindKeyInTree(AutoKey(501).data(), true, false));
  EXPECT_EQ(Hex(TKey(c.GetCurrentKey(), c.GetCurrentKey() + 5)), Hex(AutoKey(502)));
  EXPECT_EQ(c.FSequenceNumber, 251);
  EXPECT_FALSE(c.FEOF);

  EXPECT_FALSE(c.FindKeyInTree(AutoKey(5000).data(), true, false));
  EXPECT_EQ(Hex(TKey(c.GetCurrentKey(), c.GetCurrentKey() + 5)), Hex(AutoKey(2000)));
  EXPECT_EQ(c.FSequenceNumber, 1000);
  EXPECT_TRUE(c.FEOF);

  EXPECT_FALSE(c.FindKeyInTree(AutoKey(-1).data(), true, false));
  EXPECT_EQ(Hex(TKey(c.GetCurrentKey(), c.GetCurrentKey() + 5)), Hex(AutoKey(2)));
  EXPECT_EQ(c.FSequenceNumber, 1);

  EXPECT_TRUE(c.FindKeyInTree(AutoKey(1000).data(), false, false));
  EXPECT_EQ(c.FSequenceNumber, 500);
  // Not found without soft seek: the position stays.
  EXPECT_FALSE(c.FindKeyInTree(AutoKey(1001).data(), false, false));
  EXPECT_EQ(c.FSequenceNumber, 500);
}

TEST_F(PositionTest, OneKeyIndexHasARootLeaf) {
  Fill(1, 1);
  TDataCursor& c = *tree.Cursor;
  c.SetToSequenceNumber(1);
  EXPECT_EQ(Hex(TKey(c.GetCurrentKey(), c.GetCurrentKey() + 5)), Hex(AutoKey(1)));
  EXPECT_FALSE(c.FEOF);
  c.SetToSequenceNumber(2);
  EXPECT_TRUE(c.FEOF);
  EXPECT_EQ(Hex(TKey(c.GetCurrentKey(), c.GetCurrentKey() + 5)), Hex(AutoKey(1)));
}

TEST_F(PositionTest, RangeSequenceNumbersComeFromTwoDescents) {
  Fill(2000, 5);
  TDataCursor& c = *tree.Cursor;
  auto setRange = [&](int32_t lo, int32_t hi) {
    TKey b = AutoKey(lo), e = AutoKey(hi);
    std::copy(b.begin(), b.end(), c.FBeginBuffer.begin());
    std::copy(e.begin(), e.end(), c.FEndBuffer.begin());
    c.FRangeInEffect = true;
    c.CalcRangeSequenceNumbers();
  };
  setRange(101, 1000);  // values 105 .. 1000
  EXPECT_EQ(c.FBeginSequenceNumber, 21);
  EXPECT_EQ(c.FEndSequenceNumber, 200);
  setRange(-100, 3);  // below every key
  EXPECT_EQ(c.FBeginSequenceNumber, 1);
  EXPECT_EQ(c.FEndSequenceNumber, 0);
  setRange(101, 104);  // no key between
  EXPECT_EQ(c.FEndSequenceNumber, c.FBeginSequenceNumber - 1);
  EXPECT_EQ(c.GetRecordCount(), 0);
  setRange(500, 100);  // begin above end
  EXPECT_EQ(c.FBeginSequenceNumber, 0);
  EXPECT_EQ(c.FEndSequenceNumber, 0);
  setRange(20000, 30000);  // above every key
  EXPECT_EQ(c.FBeginSequenceNumber, 0);

  // Within a range record numbers count from the range's first key.
  setRange(101, 1000);
  c.SetToSequenceNumber(1);
  EXPECT_EQ(Hex(TKey(c.GetCurrentKey(), c.GetCurrentKey() + 5)), Hex(AutoKey(105)));
  EXPECT_FALSE(c.FindKeyInTree(AutoKey(2000).data(), true, false));
  EXPECT_EQ(Hex(TKey(c.GetCurrentKey(), c.GetCurrentKey() + 5)), Hex(AutoKey(1000)));
  EXPECT_FALSE(c.FindKeyInTree(AutoKey(503).data(), true, false));
  EXPECT_EQ(Hex(TKey(c.GetCurrentKey(), c.GetCurrentKey() + 5)), Hex(AutoKey(505)));
}

// A search that meets pages changed by another process starts again and returns the result of a
// complete search; a change that never stops is refused instead of looping.
TEST_F(PositionTest, ChangedPagesRestartTheSearch) {
  Fill(3000, 1);
  TDataCursor& c = *tree.Cursor;
  tree.Pages->DropPages();
  tree.Pages->ReportChangeOnNextReads(3);
  EXPECT_TRUE(c.FindKeyInTree(AutoKey(1777).data(), false, false));
  EXPECT_EQ(c.FSequenceNumber, 1777);

  tree.Pages->DropPages();
  tree.Pages->ReportChangeOnNextReads(10);  // more than the restarts before the read lock is taken
  EXPECT_TRUE(c.SearchKey(AutoKey(2500).data()));
  EXPECT_EQ(c.FReadLockCount, 0);

  tree.Pages->DropPages();
  tree.Pages->ReportChangeOnNextReads(1000);
  EXPECT_EQ(ErrorCode([&] { c.SearchKey(AutoKey(2500).data()); }), 8965);
  EXPECT_EQ(c.FReadLockCount, 0);
  EXPECT_EQ(tree.Pages->GetPagesInUse(), 0);
}

// A change met at any page read of a step that crosses leaves drops every cached page, as the
// table's cache does: the step holds no page across the read, starts again, and ends where it ends
// without the change.
TEST_F(PositionTest, AChangeMetAtAnyReadOfAStepAcrossLeavesHoldsNoPageAndRestarts) {
  Fill(3000, 2);  // keys 2, 4, ..., 6000; about 110 keys a leaf
  TDataCursor& c = *tree.Cursor;
  auto currentValue = [&]() -> int64_t {
    const uint8_t* key = c.GetCurrentKey();
    return key == nullptr ? -1 : AutoValue(key);
  };
  // A bound between the first leaf's last key and the second leaf's first: the descent for the
  // first key not below it ends on the first leaf and steps to its neighbour.
  c.SetToSequenceNumber(1);
  const int32_t betweenLeaves = AutoValue(c.FCurrentPage->GetKey(c.FCurrentPage->GetNumberOfKeys())) + 1;
  struct TStep {
    const char* Name;
    std::function<void()> Prepare;
    std::function<int64_t()> Run;  // the step, and what it found
  };
  const std::vector<TStep> steps = {
      {"skip forward", [&] { c.SetToSequenceNumber(1500); }, [&] { c.SkipRecords(700); return currentValue(); }},
      {"skip back", [&] { c.SetToSequenceNumber(1500); }, [&] { c.SkipRecords(-700); return currentValue(); }},
      {"range bits", [] {},
       [&] {
         TDataBitmap bits;
         bits.SetBitCount(3000);
         c.SetKeyRangeBits(AutoKey(1001).data(), AutoKey(2999).data(), bits);
         return bits.TotalBitsSet();
       }},
      {"range count", [] {},
       [&] { return int64_t{c.CountKeysInRange(AutoKey(betweenLeaves).data(), AutoKey(4441).data())}; }},
  };
  for (const TStep& step : steps) {
    step.Prepare();
    const int64_t expected = step.Run();
    for (int after = 0; after < 10; ++after) {
      step.Prepare();
      tree.Pages->DropPages();
      tree.Pages->ReportChangeOnNextReads(1, after);
      EXPECT_EQ(step.Run(), expected) << step.Name << ", change at read " << after + 1;
      EXPECT_EQ(tree.Pages->GetPagesInUse(), 0) << step.Name;
    }
    tree.Pages->ReportChangeOnNextReads(0);
  }
  EXPECT_EQ(tree.Pages->GetPagesHeldAtChange(), 0);
}

// Without key statistics, keys still insert, delete and search correctly; record numbers and range
// sizes are simply not meaningful for such an index and are not asked of it here.
TEST(BTreeTest, NoKeyStatisticsTreesKeepNoCounts) {
  TIndexLayout layout = AutoPrimary();
  layout.NoKeyStatistics = true;
  TTree tree(1024, {}, layout);
  TDataCursor& c = *tree.Cursor;
  TModel model(c);
  for (int32_t id = 1; id <= 2000; ++id) {
    c.InsertKey(AutoKey(id).data(), id);
    model.Keys().emplace(AutoKey(id), id);
  }
  TPage* root = nullptr;
  ASSERT_TRUE(tree.Pages->GetPage(0, c.GetRootPageNumber(), root));
  EXPECT_EQ(root->GetPageType(), ptRoot);
  EXPECT_EQ(root->GetMaximumKeys(), (1024 - 13) / (5 + 4));
  tree.Pages->PutPage(root);
  CheckTree(tree, model);
  EXPECT_TRUE(c.SearchKey(AutoKey(1234).data()));
}

}  // namespace
}  // namespace cursortest
