// Key ranges: filled keys, stepped keys, the bounds of a comparison, and key counts and bitmaps
// checked against the values stored.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "engine/foundation/localecompare.h"
#include "engine/foundation/locales.h"
#include "tests/engine/core/cursor_fixture.h"

namespace cursortest {
namespace {

TKey Buffer(const TKey& start) {
  TKey k(kKeyBufferSize, 0);
  std::copy(start.begin(), start.end(), k.begin());
  return k;
}

std::string HexOf(const TKey& k, size_t size) { return Hex(TKey(k.begin(), k.begin() + size)); }

// The layout is a three-character ascending string followed by a descending integer. The expected
// hex shows the 13-byte key is made of three parts: a string part of a flag byte plus 3
// characters, an integer part of a flag byte plus 4 value bytes, and a 4-byte tail.
TEST(KeyFillTest, MinimumAndMaximumFollowEachFieldsDirection) {
  TTree tree(1024, {Field(1, ftString, 3), Field(2, ftInteger, 4)}, TIndexLayout{{1, 2}, {false, true}, false});
  TDataCursor& c = *tree.Cursor;
  ASSERT_EQ(c.GetKeySize(), 4 + 5 + 4);
  TKey key = Buffer(Join({StringPart("ab", 3), IntPart(7), IDTail(9)}));
  TKey low = key, high = key;
  // With 2, only the first two bytes (01 61) survive. After them, the minimum fills the ascending
  // string with 00, the descending integer with FF and the tail with 00; the maximum fills each
  // with the opposite byte.
  c.FillKeyMinimum(low.data(), 2);
  c.FillKeyMaximum(high.data(), 2);
  EXPECT_EQ(HexOf(low, 13), "0161" "0000" "FFFFFFFFFF" "00000000");
  EXPECT_EQ(HexOf(high, 13), "0161" "FFFF" "0000000000" "FFFFFFFF");
  TKey lowest = key, highest = key;
  // These ignore the key's contents. The lowest key has an all-zero ascending string part, but the
  // descending integer part keeps flag 01 with FF value bytes, so a field's direction decides its
  // bytes.
  c.SetLowestKey(lowest.data());
  c.SetHighestKey(highest.data());
  EXPECT_EQ(HexOf(lowest, 13), "00000000" "01FFFFFFFF" "00000000");
  EXPECT_EQ(HexOf(highest, 13), "01FFFFFF" "0000000000" "FFFFFFFF");
}

TEST(KeyFillTest, FullTextKeysKeepTheFieldNumberAndLeadingCharacters) {
  // The full-text key starts with three bytes ahead of the text: 01 00 01 here.
  TTree tree(1024, {Field(1, ftString, 40)}, TIndexLayout{{1}, {false}, false, true, 3, true}, 0, kTextIndexPos);
  TDataCursor& c = *tree.Cursor;
  TKey key(kKeyBufferSize, 0);
  key[0] = 1;
  key[2] = 1;
  std::memcpy(key.data() + 3, "APPLE", 5);
  TKey low = key, high = key;
  // With 3, the kept prefix is those three bytes plus "AP", five bytes in all. Bytes 63 and 67
  // show that the fill reaches well past the text's first eight bytes.
  c.FillKeyMinimum(low.data(), 3);  // keeps "AP"
  c.FillKeyMaximum(high.data(), 3);
  EXPECT_EQ(HexOf(low, 8), "0100014150000000");
  EXPECT_EQ(HexOf(high, 8), "01000141" "50FFFFFF");
  EXPECT_EQ(high[63], 0xFF);
  EXPECT_EQ(high[67], 0xFF);
  EXPECT_EQ(low[67], 0x00);
}

// Position p and length 2 select the byte to step. FF FF cannot rise and stays FF FF, with no wrap
// to 00 00. 01 FF at p=1 carries into byte 0 and moves p back to 0. 01 00 at p=1 borrows to 00 FF.
TEST(KeyStepTest, IncrementAndDecrementCarry) {
  TTree tree(1024, {Field(1, ftBytes, 1)}, TIndexLayout{{1}, {false}, true});
  TDataCursor& c = *tree.Cursor;
  TKey key = Buffer({0xFF, 0xFF});
  int p = 0;
  c.IncrementKey(key.data(), p, 2);
  EXPECT_EQ(HexOf(key, 2), "FFFF");
  key = Buffer({0x01, 0xFF});
  p = 1;
  c.IncrementKey(key.data(), p, 2);
  EXPECT_EQ(HexOf(key, 2), "0200");
  EXPECT_EQ(p, 0);
  key = Buffer({0x01, 0x00});
  p = 1;
  c.DecrementKey(key.data(), p, 2);
  EXPECT_EQ(HexOf(key, 2), "00FF");
}

TEST(KeyRangeTest, GreaterThanFiveOnAnAscendingInteger) {
  TTree tree(1024, {Field(1, ftInteger, 4)}, TIndexLayout{{1}, {false}, false});
  TDataCursor& c = *tree.Cursor;
  TKey lower = Buffer(IntPart(5)), upper = Buffer({});
  // GT 5 becomes an inclusive lower bound of 6, shown as 80000006 in the key's byte form, with a
  // zero tail. The upper bound is all FF.
  c.BuildKeyRange(koGT, ftInteger, false, false, upper.data(), lower.data(), 0, 4);
  EXPECT_EQ(HexOf(lower, 9), "018000000600000000");
  EXPECT_EQ(HexOf(upper, 9), "01FFFFFFFFFFFFFFFF");
}

TEST(KeyRangeTest, TwoCharacterPrefixEquals) {
  TTree tree(1024, {Field(1, ftString, 6)}, TIndexLayout{{1}, {false}, true});
  TDataCursor& c = *tree.Cursor;
  TKey lower = Buffer(StringPart("ab", 6)), upper = Buffer({});
  // The 2 and 6 keep only the two-character prefix "ab" and pad the remaining four of six bytes.
  // The lower bound is padded with 00 and the upper with FF, so every text starting with "ab" lies
  // between them.
  c.BuildKeyRange(koEQ, ftString, false, false, upper.data(), lower.data(), 2, 6);
  EXPECT_EQ(HexOf(lower, 7), "01616200000000");
  EXPECT_EQ(HexOf(upper, 7), "016162FFFFFFFF");
}

// Integers -10..20 (two records each) and blanks in one index: every operator, both directions,
// with and without blanks kept, counted and marked against the values themselves.
class IntegerRangeTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The parameter is the integer field's descending flag, so each case runs in both directions.
    tree = std::make_unique<TTree>(1024, std::vector<TFieldDefinition>{Field(1, ftInteger, 4)},
                                   TIndexLayout{{1}, {GetParam()}, false});
    int32_t id = 1;
    for (int round = 0; round < 2; ++round) {
      // Each round adds 31 integers and 3 blanks, so IDs run 1..68.
      for (int32_t v = -10; v <= 20; ++v) Add(v, id++);
      for (int i = 0; i < 3; ++i) Add(std::nullopt, id++);
    }
    // Records go into the index only, so the used-slot count is set by hand to the 68 IDs.
    tree->Pages->SetPhysicalRecordsUsed(id - 1);
  }
  void Add(std::optional<int32_t> value, int32_t id) {
    // A blank's value bytes are zeroed, so they encode as 0.
    TKey key = Join({IntPart(value.value_or(0)), IDTail(id)});
    // A zero flag byte marks the blank. Its value bytes are 0, so a blank key differs from value 0
    // only in its flag.
    if (!value) key[0] = 0;
    tree->Cursor->InsertKey(key.data(), id);
    values[id] = value;
  }
  std::unique_ptr<TTree> tree;
  std::map<int32_t, std::optional<int32_t>> values;
};

TEST_P(IntegerRangeTest, CountsAndBitsMatchTheValues) {
  TDataCursor& c = *tree->Cursor;
  struct TOp {
    TKeyRangeOperator Op;
    std::function<bool(int32_t, int32_t)> Holds;
    bool BlanksWhenKept;
  };
  const TOp ops[] = {{koEQ, [](int32_t v, int32_t x) { return v == x; }, false},
                     {koGT, [](int32_t v, int32_t x) { return v > x; }, false},
                     {koGE, [](int32_t v, int32_t x) { return v >= x; }, false},
                     {koLT, [](int32_t v, int32_t x) { return v < x; }, true},
                     {koLE, [](int32_t v, int32_t x) { return v <= x; }, true}};
  for (const TOp& op : ops) {
    // -11 and 21 lie just outside the stored -10..20, while -10 and 20 sit at its ends.
    for (int32_t x : {-11, -10, 0, 5, 20, 21}) {
      for (bool keepNulls : {false, true}) {
        TKey lower = Buffer(IntPart(x)), upper = Buffer({});
        c.BuildKeyRange(op.Op, ftInteger, keepNulls, false, upper.data(), lower.data(), 0, 4);
        int expected = 0;
        TDataBitmap want;
        // Bits are indexed by record ID.
        want.SetBitCount(static_cast<int32_t>(values.size()));
        for (auto& [id, v] : values) {
          bool in = v ? op.Holds(*v, x) : keepNulls && op.BlanksWhenKept;
          if (in) {
            ++expected;
            want.SetBit(id);
          }
        }
        std::string what = "op " + std::to_string(op.Op) + " value " + std::to_string(x) + (keepNulls ? " keeping blanks" : "");
        EXPECT_EQ(c.CountKeysInRange(lower.data(), upper.data()), expected) << what;
        TDataBitmap bits;
        bits.SetBitCount(static_cast<int32_t>(values.size()));
        c.SetKeyRangeBits(lower.data(), upper.data(), bits);
        for (auto& [id, v] : values) EXPECT_EQ(bits.BitSet(id), want.BitSet(id)) << what << " record " << id;
      }
    }
  }
  // BETWEEN takes both bounds as given, in the field's own order.
  for (auto [a, b] : {std::pair{-3, 4}, std::pair{7, 7}, std::pair{19, 40}}) {
    TKey lower = Buffer(IntPart(a)), upper = Buffer(IntPart(b));
    c.BuildKeyRange(koBetween, ftInteger, false, false, upper.data(), lower.data(), 0, 4);
    int expected = 0;
    // Bounds outside the stored values, such as 40, simply cut nothing. The pair 7..7 yields the
    // two records of 7.
    for (auto& [id, v] : values) expected += v && *v >= a && *v <= b ? 1 : 0;
    EXPECT_EQ(c.CountKeysInRange(lower.data(), upper.data()), expected) << "between " << a << " and " << b;
  }
  // A blank value: EQ finds the blanks, NE every value.
  TKey lower = Buffer(Join({BlankPart(4)})), upper = Buffer({});
  c.BuildKeyRange(koEQ, ftInteger, false, true, upper.data(), lower.data(), 0, 4);
  // 6 is the 3 blanks of each round.
  EXPECT_EQ(c.CountKeysInRange(lower.data(), upper.data()), 6);
  lower = Buffer(Join({BlankPart(4)}));
  c.BuildKeyRange(koNE, ftInteger, false, true, upper.data(), lower.data(), 0, 4);
  // 62 is 68 records less the 6 blanks.
  EXPECT_EQ(c.CountKeysInRange(lower.data(), upper.data()), 62);
  // No range call may leave a read lock held.
  EXPECT_EQ(c.FReadLockCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Directions, IntegerRangeTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Descending" : "Ascending"; });

// The keys are bare IntPart(id) values, and 5000 of them fill many 1024-byte pages. The counts are
// inclusive at both ends, so 1..100 gives 100 and 1234..4321 gives 3088. Bounds given high-first,
// or above every key, give 0.
TEST(KeyCountTest, EmptyIndexAndReversedBoundsCountNothing) {
  TTree tree(1024, {}, AutoPrimary());
  TDataCursor& c = *tree.Cursor;
  TKey lo = Buffer(IntPart(1)), hi = Buffer(IntPart(100));
  EXPECT_EQ(c.CountKeysInRange(lo.data(), hi.data()), 0);
  for (int32_t id = 1; id <= 5000; ++id) c.InsertKey(IntPart(id).data(), id);
  EXPECT_EQ(c.CountKeysInRange(hi.data(), lo.data()), 0);
  EXPECT_EQ(c.CountKeysInRange(lo.data(), hi.data()), 100);
  TKey a = Buffer(IntPart(1234)), b = Buffer(IntPart(4321));
  EXPECT_EQ(c.CountKeysInRange(a.data(), b.data()), 4321 - 1234 + 1);
  TKey above = Buffer(IntPart(6000)), further = Buffer(IntPart(7000));
  EXPECT_EQ(c.CountKeysInRange(above.data(), further.data()), 0);

  // A record number beyond the bitmap (a damaged index) is refused, never written outside it.
  TDataBitmap small;
  small.SetBitCount(50);
  // Keys 1..100 exceed the 50-bit bitmap, so the call must fail with code 8965. Afterwards, no
  // page may remain in use and no read lock may remain held.
  EXPECT_EQ(ErrorCode([&] { c.SetKeyRangeBits(lo.data(), hi.data(), small); }), 8965);
  EXPECT_EQ(tree.Pages->GetPagesInUse(), 0);
  EXPECT_EQ(c.FReadLockCount, 0);
}

// Under a locale texts of equal letters sort by case: "abC", "Abc" and "ABC" lie above "abc", and a
// range built from a comparison with "abc" must place them on the right side.
TEST(KeyRangeTest, LocaleStringRangesKeepCaseVariantsOnTheRightSide) {
  int32_t locale = 0;
  // The last supported locale with a nonzero ID is used.
  for (const TLocaleName& l : SupportedLocales())
    if (l.ID != 0) locale = l.ID;
  ASSERT_NE(locale, 0);
  RegisterLocaleCollation();
  // The destructor unregisters the collation even when an assertion ends the test early.
  struct TUnregister {
    ~TUnregister() { UnregisterLocaleCollation(); }
  } unregister;
  for (bool descending : {false, true}) {
    TTree tree(1024, {Field(1, ftString, 8)}, TIndexLayout{{1}, {descending}, false}, locale);
    TDataCursor& c = *tree.Cursor;
    // The words include a duplicate "abc", its case variants, the prefix "ab" and the extension
    // "abcd", all around the bound.
    const char* words[] = {"abc", "ABC", "abd", "abcd", "ab", "b", "Abc", "abc", "abC", "abB", "abbz"};
    int32_t id = 1;
    for (const char* w : words) {
      TKey key = Join({StringPart(w, 8), IDTail(id)});
      c.InsertKey(key.data(), id++);
    }
    TKey abc = StringPart("abc", 8);
    for (TKeyRangeOperator op : {koGT, koLT, koGE, koLE, koEQ}) {
      TKey lower = Buffer(abc), upper = Buffer({});
      c.BuildKeyRange(op, ftString, false, false, upper.data(), lower.data(), 0, 8);
      int expected = 0;
      for (const char* w : words) {
        // The order of the texts themselves, ascending whatever the index's direction.
        int r = LocaleCompareText(static_cast<uint32_t>(locale), w, "abc", 0, false);
        // koEQ is the final else, counting the texts that compare equal to "abc".
        bool in = op == koGT ? r > 0 : op == koLT ? r < 0 : op == koGE ? r >= 0 : op == koLE ? r <= 0 : r == 0;
        expected += in ? 1 : 0;
      }
      EXPECT_EQ(c.CountKeysInRange(lower.data(), upper.data()), expected)
          << "op " << int(op) << (descending ? " descending" : " ascending");
    }
  }
}

}  // namespace
}  // namespace cursortest
