// TDataBitmap: sizing, single bits, k-th bit searches both ways and the whole-set operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/databitmap.h"

using namespace trelsa;

namespace {

// Sizes first, then sets; bits are numbered 1 to count, as the tests show (0 is refused and bit
// 100 is valid at count 100).
TDataBitmap Make(int32_t count, std::initializer_list<int32_t> bits) {
  TDataBitmap b;
  b.SetBitCount(count);
  for (int32_t bit : bits) b.SetBit(bit);
  return b;
}

// NextBitSet moves v to the next set bit above it and returns false once none is left, so starting
// at 0 walks every set bit in order.
std::vector<int32_t> SetBitsOf(const TDataBitmap& b) {
  std::vector<int32_t> out;
  int32_t v = 0;
  while (b.NextBitSet(v)) out.push_back(v);
  return out;
}

}  // namespace

TEST(DataBitmap, SingleBitsAcrossWordEdges) {
  // 32 and 33, and 64 and 65, lie on either side of the 32-bit word edges.
  TDataBitmap b = Make(100, {1, 32, 33, 64, 65, 100});
  EXPECT_EQ(SetBitsOf(b), (std::vector<int32_t>{1, 32, 33, 64, 65, 100}));
  EXPECT_EQ(b.TotalBitsSet(), 6);
  b.ClearBit(33);
  EXPECT_FALSE(b.BitSet(33));
  EXPECT_TRUE(b.BitSet(32));
  EXPECT_EQ(b.TotalBitsSet(), 5);
}

TEST(DataBitmap, CheckedFormsRefuseOutsideNumbers) {
  TDataBitmap b = Make(40, {});
  // The checked forms take 64-bit numbers, so 0, a negative, count + 1 and a value beyond int32
  // are all refused and leave the bitmap unchanged.
  for (int64_t outside : {int64_t{0}, int64_t{-1}, int64_t{41}, int64_t{1} << 40}) {
    EXPECT_FALSE(b.SetBitChecked(outside));
    EXPECT_FALSE(b.ClearBitChecked(outside));
    EXPECT_FALSE(b.BitSetChecked(outside));
  }
  EXPECT_EQ(b.TotalBitsSet(), 0);
  EXPECT_TRUE(b.SetBitChecked(40));
  EXPECT_TRUE(b.BitSetChecked(40));
  EXPECT_TRUE(b.ClearBitChecked(40));
  EXPECT_FALSE(b.BitSetChecked(40));
}

TEST(DataBitmap, EdgeWordOfFortyBits) {
  // 40 bits fill one word and 8 bits of the second, so SetBits and NotBits must leave bits 41 to
  // 64 clear.
  TDataBitmap b = Make(40, {});
  b.SetBits();
  EXPECT_EQ(b.TotalBitsSet(), 40);
  b.NotBits();
  EXPECT_EQ(b.TotalBitsSet(), 0);
  b.NotBits();
  EXPECT_EQ(b.TotalBitsSet(), 40);
  // The bits past the count stay clear: growing shows them clear.
  b.SetBitCount(64);
  EXPECT_EQ(b.TotalBitsSet(), 40);
  int32_t v = 40;
  // The search starts after v, so from 40 it finds 41.
  EXPECT_TRUE(b.NextBitClear(v));
  EXPECT_EQ(v, 41);
}

TEST(DataBitmap, NextSearches) {
  TDataBitmap empty = Make(100, {});
  int32_t v = 0;
  EXPECT_FALSE(empty.NextBitSet(v));
  EXPECT_EQ(v, 0);

  TDataBitmap only33 = Make(100, {33});
  v = 0;
  EXPECT_TRUE(only33.NextBitSet(v));
  EXPECT_EQ(v, 33);
  EXPECT_FALSE(only33.NextBitSet(v));
  EXPECT_EQ(v, 33);

  struct Case {
    int32_t from, numBits;
    bool found;
    int32_t at;
  } cases[] = {
      {0, 3, true, 64}, {0, 4, true, 70}, {0, 5, false, 0}, {2, 1, true, 5}, {5, 2, true, 70}, {70, 1, false, 0},
  };
  // With bits 2, 5, 64 and 70, NextBitsSet finds the numBits-th set bit after from: from 0 the
  // third is 64, from 5 the second is 70, and from 0 no fifth exists, which leaves v unchanged.
  TDataBitmap b = Make(100, {2, 5, 64, 70});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.numBits));
    v = c.from;
    EXPECT_EQ(b.NextBitsSet(v, c.numBits), c.found);
    EXPECT_EQ(v, c.found ? c.at : c.from);
  }

  // A full word counts 32 at once.
  TDataBitmap full = Make(128, {});
  full.SetBits();
  v = 0;
  EXPECT_TRUE(full.NextBitsSet(v, 70));
  EXPECT_EQ(v, 70);
  v = 10;
  // With all bits set, the 100th set bit after 10 is 110.
  EXPECT_TRUE(full.NextBitsSet(v, 100));
  EXPECT_EQ(v, 110);
}

TEST(DataBitmap, ClearSearchesStopAtTheCount) {
  TDataBitmap ten = Make(10, {});
  ten.SetBits();
  int32_t v = 0;
  EXPECT_FALSE(ten.NextBitClear(v));
  TDataBitmap b = Make(70, {1, 2, 3, 35});
  v = 0;
  EXPECT_TRUE(b.NextBitClear(v));
  EXPECT_EQ(v, 4);
  // From 4, bits 5 to 34 give 30 clear bits, 35 is set, and 36 is the 31st.
  EXPECT_TRUE(b.NextBitsClear(v, 31));
  EXPECT_EQ(v, 36);
  v = 69;
  EXPECT_TRUE(b.NextBitClear(v));
  // 70 is still within the count, so it is found; the next search from 70 has nothing left.
  EXPECT_EQ(v, 70);
  EXPECT_FALSE(b.NextBitClear(v));  // bits 71 to 96 of the last word do not count
}

TEST(DataBitmap, PriorSearches) {
  // With bits 1, 31, 32 and 40, PriorBitsSet from 41 finds the third set bit below as 31 and the
  // fourth as 1; no fifth exists, so v stays at 41.
  TDataBitmap b = Make(40, {1, 31, 32, 40});
  int32_t v = 1;
  EXPECT_FALSE(b.PriorBitSet(v));
  v = 41;
  EXPECT_TRUE(b.PriorBitSet(v));
  EXPECT_EQ(v, 40);
  EXPECT_TRUE(b.PriorBitSet(v));
  EXPECT_EQ(v, 32);
  v = 41;
  EXPECT_TRUE(b.PriorBitsSet(v, 3));
  EXPECT_EQ(v, 31);
  v = 1000;  // above the count: searched from the last bit
  EXPECT_TRUE(b.PriorBitsSet(v, 4));
  EXPECT_EQ(v, 1);
  v = 41;
  EXPECT_FALSE(b.PriorBitsSet(v, 5));
  EXPECT_EQ(v, 41);
}

TEST(DataBitmap, ShrinkClearsTheCutBits) {
  TDataBitmap b = Make(100, {});
  b.SetBits();
  // Shrinking to 50 drops bits 51 to 100, so growing back shows them clear and the first clear bit
  // is 51.
  b.SetBitCount(50);
  EXPECT_EQ(b.TotalBitsSet(), 50);
  b.SetBitCount(100);
  EXPECT_EQ(b.TotalBitsSet(), 50);
  int32_t v = 50;
  EXPECT_FALSE(b.NextBitSet(v));
  v = 0;
  EXPECT_TRUE(b.NextBitsClear(v, 1));
  EXPECT_EQ(v, 51);
}

// Every bit set at a new count, from a fresh bitmap, a larger one and a smaller one: the same
// bits as sizing and then setting, and what lies above the count reads clear when it grows.
TEST(DataBitmap, SetAllBitsSizesAndSetsInOnePass) {
  // Each pair is the old count and the new one; bit before is set first so a shrink must drop it
  // and a grow must cover it.
  for (const auto& [before, count] : std::vector<std::pair<int32_t, int32_t>>{
           {0, 0}, {0, 1}, {0, 40}, {0, 64}, {300, 40}, {300, 300}, {40, 1000}, {100, 0}}) {
    SCOPED_TRACE(std::to_string(before) + " to " + std::to_string(count));
    TDataBitmap b = Make(before, {});
    if (before > 0) b.SetBit(before);
    b.SetAllBits(count);
    EXPECT_EQ(b.GetBitCount(), count);
    EXPECT_EQ(b.TotalBitsSet(), count);
    EXPECT_TRUE(count == 0 || b.RangeSet(1, count));
    // Growing by 70 reaches past at least two word edges above the count, where no set bit may
    // appear.
    b.SetBitCount(count + 70);
    EXPECT_EQ(b.TotalBitsSet(), count);
    int32_t v = count;
    EXPECT_FALSE(b.NextBitSet(v));
  }
}

TEST(DataBitmap, BooleanOperations) {
  TDataBitmap a = Make(70, {1, 2, 33, 70});
  TDataBitmap b = Make(70, {2, 33, 34, 69});
  TDataBitmap x;
  x.Assign(a);
  x.AndBits(b);
  EXPECT_EQ(SetBitsOf(x), (std::vector<int32_t>{2, 33}));
  x.Assign(a);
  x.OrBits(b);
  EXPECT_EQ(SetBitsOf(x), (std::vector<int32_t>{1, 2, 33, 34, 69, 70}));
  x.Assign(a);
  x.XorBits(b);
  EXPECT_EQ(SetBitsOf(x), (std::vector<int32_t>{1, 34, 69, 70}));
  x.NotBits();
  // x has 4 of its 70 bits set, so NotBits leaves 66 and flips only within the count, which clears
  // bit 70.
  EXPECT_EQ(x.TotalBitsSet(), 66);
  EXPECT_FALSE(x.BitSet(70));
  x.ClearBits();
  EXPECT_EQ(x.TotalBitsSet(), 0);
  EXPECT_EQ(x.GetBitCount(), 70);
}

TEST(DataBitmap, AssignCopiesCountAndBits) {
  TDataBitmap source = Make(70, {3, 40, 70});
  TDataBitmap target = Make(200, {150, 199});
  // Assign takes the source's count as well as its bits.
  target.Assign(source);
  EXPECT_EQ(target.GetBitCount(), 70);
  EXPECT_EQ(SetBitsOf(target), (std::vector<int32_t>{3, 40, 70}));
  target.SetBitCount(200);
  EXPECT_EQ(target.TotalBitsSet(), 3);  // the old bits past 70 are gone
}

TEST(DataBitmap, ShorterSourceCountsAsZero) {
  TDataBitmap a = Make(100, {1, 90});
  TDataBitmap shortOne = Make(32, {1});
  // shortOne has only 32 bits, so its bits 33 to 100 act as clear: 90 is dropped and 1 stays.
  a.AndBits(shortOne);
  EXPECT_EQ(SetBitsOf(a), (std::vector<int32_t>{1}));
}

// The count is kept by every change rather than counted on demand: after any mix of single-bit
// changes (repeated and redundant ones too), resizes and whole-set operations it equals the bits
// a walk finds.
TEST(DataBitmap, KeptCountMatchesTheBitsThroughAnyChanges) {
  std::mt19937 random(17);
  TDataBitmap b = Make(300, {});
  TDataBitmap other = Make(300, {});
  for (int step = 0; step < 4000; ++step) {
    const int32_t count = b.GetBitCount();
    // The bit lies from 1 to count, or is 0 on an empty bitmap so that the single-bit cases are
    // skipped.
    const int32_t bit = count > 0 ? static_cast<int32_t>(random() % static_cast<uint32_t>(count)) + 1 : 0;
    switch (random() % 12) {
      case 0: case 1: case 2: if (bit > 0) b.SetBit(bit); break;
      case 3: case 4: if (bit > 0) b.ClearBit(bit); break;
      case 5: b.SetBitCount(static_cast<int32_t>(random() % 400)); break;
      // other is resized to b's count only here, so AndBits and XorBits may also meet a source of
      // a different count.
      case 6: other.SetBitCount(b.GetBitCount()); if (bit > 0) other.SetBit(bit); b.OrBits(other); break;
      case 7: b.AndBits(other); break;
      case 8: b.XorBits(other); break;
      case 9: b.NotBits(); break;
      case 10: if (random() % 8 == 0) b.ClearBits(); else if (random() % 8 == 0) b.SetBits(); break;
      // Assigning through a copy checks that the kept count travels with the bits.
      case 11: { TDataBitmap copy; copy.Assign(b); b.Assign(copy); } break;
    }
    ASSERT_EQ(b.TotalBitsSet(), static_cast<int32_t>(SetBitsOf(b).size())) << "step " << step;
  }
}

// The next and prior set bit (the step of every record-by-record pass) against a walk of single
// bits, from every start, over sparse, dense and edge-word bitmaps, after a shrink too.
TEST(DataBitmap, NearestSetBitMatchesAWalkOfSingleBits) {
  std::mt19937 random(7);
  for (int32_t count : {1, 31, 32, 33, 95, 200}) {
    for (int density : {0, 3, 50, 97, 100}) {
      TDataBitmap b;
      // Filled 40 bits past count and then shrunk, so a search that reached above the count would
      // meet stale set bits.
      b.SetBitCount(count + 40);
      for (int32_t bit = 1; bit <= count + 40; ++bit)
        if (static_cast<int>(random() % 100) < density) b.SetBit(bit);
      b.SetBitCount(count);  // the cut bits must not be found
      // Starts run from -1 to count + 1, covering starts below the first bit and above the last.
      for (int32_t from = -1; from <= count + 1; ++from) {
        SCOPED_TRACE(std::to_string(count) + " " + std::to_string(density) + " " + std::to_string(from));
        int32_t expectNext = 0;
        // The expected next set bit is the first set bit from max(from + 1, 1) up to count; 0
        // means none, in which case v must stay at from.
        for (int32_t bit = std::max(from + 1, 1); bit <= count && expectNext == 0; ++bit)
          if (b.BitSet(bit)) expectNext = bit;
        int32_t v = from;
        EXPECT_EQ(b.NextBitSet(v), expectNext != 0);
        EXPECT_EQ(v, expectNext != 0 ? expectNext : from);
        int32_t expectPrior = 0;
        // The prior search starts at from - 1, clipped to count, and stops at bit 1.
        for (int32_t bit = std::min(from - 1, count); bit >= 1 && expectPrior == 0; --bit)
          if (b.BitSet(bit)) expectPrior = bit;
        v = from;
        EXPECT_EQ(b.PriorBitSet(v), expectPrior != 0);
        EXPECT_EQ(v, expectPrior != 0 ? expectPrior : from);
      }
    }
  }
}

// The next clear bit, the first question of a read-ahead over passing records, against a walk.
TEST(DataBitmap, NextClearBitMatchesAWalkOfSingleBits) {
  std::mt19937 random(11);
  for (int32_t count : {1, 31, 32, 33, 64, 95}) {
    for (int density : {0, 50, 97, 100}) {
      TDataBitmap b;
      b.SetBitCount(count);
      for (int32_t bit = 1; bit <= count; ++bit)
        if (static_cast<int>(random() % 100) < density) b.SetBit(bit);
      for (int32_t from = -1; from <= count + 1; ++from) {
        SCOPED_TRACE(std::to_string(count) + " " + std::to_string(density) + " " + std::to_string(from));
        int32_t expect = 0;
        // The expected next clear bit uses the same walk, stopping at count so the unused bits of
        // the last word never match.
        for (int32_t bit = std::max(from + 1, 1); bit <= count && expect == 0; ++bit)
          if (!b.BitSet(bit)) expect = bit;
        int32_t v = from;
        EXPECT_EQ(b.NextBitClear(v), expect != 0);
        EXPECT_EQ(v, expect != 0 ? expect : from);
      }
    }
  }
}

TEST(DataBitmap, RangeSetAsksEveryBitOfTheRange) {
  TDataBitmap b = Make(100, {});
  for (int32_t bit = 3; bit <= 70; ++bit) b.SetBit(bit);
  struct Case {
    int32_t first, last;
    bool set;
  } cases[] = {{3, 70, true},  {3, 3, true},   {70, 70, true},  {32, 33, true}, {2, 70, false}, {3, 71, false},
               {64, 65, true}, {0, 5, false},  {90, 101, false}, {5, 4, true},   {33, 64, true}, {1, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.last));
    EXPECT_EQ(b.RangeSet(c.first, c.last), c.set);
  }
  // A single clear bit in the middle makes the whole range false, while the part above it still
  // reads true.
  b.ClearBit(40);
  EXPECT_FALSE(b.RangeSet(3, 70));
  EXPECT_TRUE(b.RangeSet(41, 70));
}
