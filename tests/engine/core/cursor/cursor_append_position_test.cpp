// Where an append leaves the cursor: on the new record, numbered by its key's place in the cursor's
// own index and ready to step to its neighbours, wherever the insert put the key (first or last in
// a leaf, in a leaf that split, in a tree that grew a level).
#include <random>

#include "tests/engine/core/cursor_write_fixture.h"

using namespace trelsa;
using namespace writetest;

namespace {

TEST_F(WriteTest, AnAppendStandsOnItsRecordWhereverItsKeyLands) {
  struct TCase {
    const char* Name;
    uint8_t IndexPos;
    bool Exclusive;
  };
  for (const TCase& tc : {TCase{"primary, exclusive", 0, true}, TCase{"unique code, shared", 1, false},
                          TCase{"non-unique name, exclusive", 2, true}, TCase{"non-unique name, shared", 2, false}}) {
    SCOPED_TRACE(tc.Name);
    const std::string table = "pos" + std::to_string(tc.IndexPos) + (tc.Exclusive ? "x" : "s");
    Create(table);
    TDataCursor* c = Open(table, tc.Exclusive);
    c->SetIndexPos(tc.IndexPos);
    std::mt19937 random(4711u + tc.IndexPos);
    constexpr int kCount = 400;
    std::vector<int32_t> ids(kCount);
    for (int i = 0; i < kCount; ++i) ids[static_cast<size_t>(i)] = i + 1;
    std::shuffle(ids.begin(), ids.end(), random);
    // The own index's keys so far, in its order.
    std::vector<std::vector<uint8_t>> keys;
    auto less = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
      return c->CompareKeys(a.data(), b.data(), c->GetKeySize()) < 0;
    };
    std::vector<uint8_t> next(c->GetRecordSize()), prior(c->GetRecordSize());
    for (int i = 0; i < kCount; ++i) {
      const int32_t id = ids[static_cast<size_t>(i)];
      // Codes in another order than the IDs, names repeating: keys land all over the leaves.
      std::vector<uint8_t> b =
          Record(*c, {id, "K" + std::to_string(id * 7919 % 1009), "n" + std::to_string(id % 17), 1, ""});
      c->AppendRecord(b.data(), true, true, false, false, false);
      const std::vector<uint8_t> current = c->GetCurrentRecord();
      ASSERT_EQ(IntOf(*c, current, kID), id) << "append " << i;
      ASSERT_EQ(c->GetPhysicalRecordNumber(), TDataCursor::GetRecordNo(b.data())) << "append " << i;
      ASSERT_FALSE(c->IsBOF() || c->IsEOF()) << "append " << i;
      std::vector<uint8_t> key(static_cast<size_t>(c->GetKeySize()));
      c->GetKeyValues(current.data(), key.data());
      const auto at = keys.insert(std::lower_bound(keys.begin(), keys.end(), key, less), key);
      const int64_t rank = (at - keys.begin()) + 1;
      ASSERT_EQ(c->GetRecordNumber(), rank) << "append " << i;
      if (i % 5 != 0) continue;
      // The neighbours in the index order, one step away on each side.
      const uint16_t nextCode = c->GetNextRecord(next.data());
      if (rank == static_cast<int64_t>(keys.size())) {
        EXPECT_EQ(nextCode, 8706) << "append " << i;
        EXPECT_TRUE(c->IsEOF());
        ASSERT_EQ(c->GetPriorRecord(prior.data()), 0);
        EXPECT_EQ(IntOf(*c, prior, kID), id) << "append " << i;
      } else {
        ASSERT_EQ(nextCode, 0) << "append " << i;
        std::vector<uint8_t> nextKey(key.size());
        c->GetKeyValues(next.data(), nextKey.data());
        EXPECT_EQ(nextKey, keys[static_cast<size_t>(rank)]) << "append " << i;
        EXPECT_EQ(c->GetRecordNumber(), rank + 1);
        ASSERT_EQ(c->GetPriorRecord(prior.data()), 0);
        EXPECT_EQ(IntOf(*c, prior, kID), id) << "append " << i;
      }
      const uint16_t priorCode = c->GetPriorRecord(prior.data());
      if (rank == 1) {
        EXPECT_EQ(priorCode, 8705) << "append " << i;
      } else {
        ASSERT_EQ(priorCode, 0) << "append " << i;
        std::vector<uint8_t> priorKey(key.size());
        c->GetKeyValues(prior.data(), priorKey.data());
        EXPECT_EQ(priorKey, keys[static_cast<size_t>(rank - 2)]) << "append " << i;
      }
    }
    CheckIndexes(*c, kCount);
    CheckTrees(*c);
    TDataCursor::Free(c);
  }
}

// An append whose inserts split leaves and then fail (the index file cannot grow) takes back
// every entry and every split: the trees, the counts and the walks are those of before, and the
// same append goes through once the file can grow.
TEST_F(WriteTest, AnAppendFailingAfterItsSplitsLeavesEveryTreeAsItWas) {
  TCountdownScope countdown(Kinds);
  auto row = [](int i) {
    return TRow{0, "K" + std::to_string(i * 7919 % 1009), "name" + std::to_string(i % 23), 1, "w" + std::to_string(i)};
  };
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    const std::string name = exclusive ? "splitx" : "splits";
    Create(name, 0, 1024);
    TDataCursor* c = Open(name, exclusive);
    TIndexFile& index = c->GetDataTable()->Index();
    int stored = 0;
    for (; stored < 200; ++stored) Append(*c, row(stored));
    // Appends go on until one takes at least two new pages (a split, then another split or page).
    int growths = 0;
    for (; stored < 1000; ++stored) {
      const int64_t before = index.GetIOBlocksUsed();
      // Each attempt lets one more page come, so each fails after one more change.
      int allowed = 0;
      for (;; ++allowed) {
        IndexPagesLeft() = allowed;
        std::vector<uint8_t> b = Record(*c, row(stored));
        try {
          c->AppendRecord(b.data(), true, true, false, false, false);
          break;
        } catch (const std::exception&) {
          SCOPED_TRACE("append " + std::to_string(stored) + " failing after " + std::to_string(allowed) + " pages");
          CheckIndexes(*c, static_cast<size_t>(stored));
          CheckTrees(*c);
          ASSERT_LT(allowed, 20);
        }
      }
      IndexPagesLeft() = -1;
      if (index.GetIOBlocksUsed() - before >= 2 || allowed >= 2) {
        growths = allowed;
        ++stored;
        break;
      }
    }
    ASSERT_GE(growths, 2) << "no append split twice";
    CheckIndexes(*c, static_cast<size_t>(stored));
    CheckTrees(*c);
    TDataCursor::Free(c);
    c = Open(name);
    CheckIndexes(*c, static_cast<size_t>(stored));
    TDataCursor::Free(c);
  }
}

}  // namespace
