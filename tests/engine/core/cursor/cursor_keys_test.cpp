// Key images built from record buffers, and the order CompareKeys gives them.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/foundation/locales.h"
#include "tests/engine/core/cursor_fixture.h"

namespace cursortest {
namespace {

// Builds a zeroed record buffer of the tree's RecordSize and fills it field by field. Each field
// is a flag byte at its Offset (1 for set, 0 for blank) followed by DataSize value bytes, and each
// setter returns the builder so calls can be chained.
class TRecordBuilder {
 public:
  explicit TRecordBuilder(const TTree& tree) : FTree(tree), FBytes(tree.RecordSize, 0) {}
  TRecordBuilder& ID(int32_t id) {
    // The ID is copied in host byte order; the key images below show it rewritten big-endian with
    // the sign bit flipped.
    std::memcpy(FBytes.data() + kRecordIDOffset, &id, 4);
    return *this;
  }
  TRecordBuilder& Value(uint16_t field, const void* value, size_t size) {
    const TFieldDefinition& f = FTree.FieldByNumber(field);
    FBytes[f.Offset] = 1;
    // The copy is clipped to DataSize; Text passes the terminating NUL as well, so "aBc" copies
    // four bytes.
    std::memcpy(FBytes.data() + f.Offset + 1, value, std::min<size_t>(size, f.DataSize));
    return *this;
  }
  TRecordBuilder& Int(uint16_t field, int32_t v) { return Value(field, &v, 4); }
  TRecordBuilder& Text(uint16_t field, const std::string& s) { return Value(field, s.c_str(), s.size() + 1); }
  // A blank field whose value bytes hold leftovers, as a record that once had a value may.
  TRecordBuilder& Blank(uint16_t field, uint8_t leftover) {
    const TFieldDefinition& f = FTree.FieldByNumber(field);
    FBytes[f.Offset] = 0;
    std::memset(FBytes.data() + f.Offset + 1, leftover, f.DataSize);
    return *this;
  }
  const uint8_t* Data() const { return FBytes.data(); }

 private:
  // The tree is held by reference, so a builder must not outlive its TTree.
  const TTree& FTree;
  std::vector<uint8_t> FBytes;
};

// The key buffer is sized by the cursor's current index and filled by GetKeyValues from the
// record.
TKey KeyOf(TTree& tree, const TRecordBuilder& record) {
  TKey key(tree.Cursor->GetKeySize());
  tree.Cursor->GetKeyValues(record.Data(), key.data());
  return key;
}

int Compare(TTree& tree, const TKey& a, const TKey& b) {
  // The comparison runs over the whole key size, so every part of the image counts.
  return tree.Cursor->CompareKeys(a.data(), b.data(), tree.Cursor->GetKeySize());
}

TEST(KeyImageTest, AutomaticPrimaryAndNonUniqueIntegerImages) {
  TTree primary(1024, {Field(1, ftInteger, 4)}, AutoPrimary());
  EXPECT_EQ(primary.Cursor->GetKeySize(), 5);
  // The automatic primary image holds only the flag and the record ID: ID 3 becomes 80000003, and
  // the field's 99 does not appear.
  EXPECT_EQ(Hex(KeyOf(primary, TRecordBuilder(primary).ID(3).Int(1, 99))), "0180000003");

  TTree byValue(1024, {Field(1, ftInteger, 4)}, TIndexLayout{{1}, {false}, false});
  // A non-unique index takes 9 bytes: the flag, the value 1 as 80000001, then ID 7 as 80000007. A
  // blank field has flag 00, and its value is encoded as 0.
  EXPECT_EQ(byValue.Cursor->GetKeySize(), 9);
  EXPECT_EQ(Hex(KeyOf(byValue, TRecordBuilder(byValue).ID(7).Int(1, 1))), "018000000180000007");
  EXPECT_EQ(Hex(KeyOf(byValue, TRecordBuilder(byValue).ID(7).Blank(1, 0))), "008000000080000007");
}

TEST(KeyImageTest, EveryBlankOfAFieldHasOneImage) {
  TTree tree(1024, {Field(1, ftInteger, 4), Field(2, ftString, 11)}, TIndexLayout{{1, 2}, {false, false}, false});
  TKey a = KeyOf(tree, TRecordBuilder(tree).ID(5).Blank(1, 0x00).Blank(2, 0x00));
  // Leftover bytes behind the blank flags must give the same image as zeroed ones.
  TKey b = KeyOf(tree, TRecordBuilder(tree).ID(5).Blank(1, 0x7F).Blank(2, 'x'));
  EXPECT_EQ(Hex(a), Hex(b));
  // Zeroed value bytes: the integer encodes as 0, the text as empty.
  EXPECT_EQ(Hex(a), "0080000000" "00" "0000000000000000000000" "80000005");
}

// Fixed-size fields are read in place: a blank one's leftover bytes must not reach the image, at
// every width.
TEST(KeyImageTest, BlankFixedSizeFieldsIgnoreLeftovers) {
  for (auto [type, size] : {std::pair{ftSmallInt, 2}, {ftWord, 2}, {ftBoolean, 2}, {ftInteger, 4}, {ftDate, 4},
                            {ftTime, 4}, {ftFloat, 8}, {ftTimeStamp, 8}, {ftLargeInt, 8}}) {
    // The third layout member, true, makes the index unique, so no record ID follows the value;
    // the image is just the flag and the field's bytes.
    TTree tree(1024, {Field(1, type, static_cast<uint16_t>(size))}, TIndexLayout{{1}, {false}, true});
    TKey clean = KeyOf(tree, TRecordBuilder(tree).Blank(1, 0x00));
    TKey leftover = KeyOf(tree, TRecordBuilder(tree).Blank(1, 0x5A));
    EXPECT_EQ(Hex(clean), Hex(leftover)) << int(type);
    EXPECT_EQ(clean[0], 0) << int(type);
  }
}

TEST(KeyImageTest, StringsAreCopiedToTheirNulAndZeroFilled) {
  // The fourth layout member makes the index case-insensitive, so "aBc" is imaged upper-cased as
  // 414243, followed by the NUL and zero fill up to the 6 value bytes after the flag.
  TTree tree(1024, {Field(1, ftString, 6)}, TIndexLayout{{1}, {false}, true, true});
  EXPECT_EQ(Hex(KeyOf(tree, TRecordBuilder(tree).Text(1, "aBc"))), "01414243000000");
}

TEST(KeyImageTest, BcdKeysTakeEightBytesOfTheCurrencyValue) {
  TTree tree(1024, {Field(1, ftBCD, 34)}, TIndexLayout{{1}, {false}, true});
  // The 34-byte BCD field keys to 9 bytes, a flag and 8 value bytes, so 12.5 and 12.50000 share an
  // image while 12.5001 sorts after them.
  EXPECT_EQ(tree.Cursor->GetKeySize(), 9);
  uint8_t one[34], same[34], more[34];
  rtl::BcdToBytes(rtl::StrToBcd("12.5"), one);
  rtl::BcdToBytes(rtl::StrToBcd("12.50000"), same);
  rtl::BcdToBytes(rtl::StrToBcd("12.5001"), more);
  TKey a = KeyOf(tree, TRecordBuilder(tree).Value(1, one, 34));
  TKey b = KeyOf(tree, TRecordBuilder(tree).Value(1, same, 34));
  TKey c = KeyOf(tree, TRecordBuilder(tree).Value(1, more, 34));
  EXPECT_EQ(Hex(a), Hex(b));
  EXPECT_LT(Compare(tree, a, c), 0);
}

// Orders of whole images, one case per row: which of two records sorts first.
TEST(KeyOrderTest, OrderOfImages) {
  struct TCase {
    const char* Name;
    bool CaseInsensitive;
    bool Descending;
    bool Unique;
    std::function<void(TRecordBuilder&)> First, Second;
    int Expected;  // Compare(first, second)
  };
  // The rows show that a blank sorts before any text when ascending and after it when descending,
  // whatever its leftovers. They also show that in a non-unique index equal texts fall back to the
  // record ID, which stays ascending even when the field is descending.
  const TCase cases[] = {
      {"case-insensitive equal", true, false, true, [](auto& r) { r.Text(1, "abc"); }, [](auto& r) { r.Text(1, "ABC"); }, 0},
      {"case-sensitive byte order", false, false, true, [](auto& r) { r.Text(1, "ABC"); }, [](auto& r) { r.Text(1, "abc"); }, -1},
      {"blank first ascending", false, false, true, [](auto& r) { r.Blank(1, 'z'); }, [](auto& r) { r.Text(1, ""); }, -1},
      {"blank last descending", false, true, true, [](auto& r) { r.Blank(1, 0); }, [](auto& r) { r.Text(1, "zzz"); }, 1},
      {"descending text", false, true, true, [](auto& r) { r.Text(1, "b"); }, [](auto& r) { r.Text(1, "a"); }, -1},
      {"shorter text first", false, false, true, [](auto& r) { r.Text(1, "ab"); }, [](auto& r) { r.Text(1, "abc"); }, -1},
      {"duplicates by record ID", false, false, false, [](auto& r) { r.Text(1, "x").ID(2); },
       [](auto& r) { r.Text(1, "x").ID(10); }, -1},
      {"duplicates by record ID, descending field", false, true, false, [](auto& r) { r.Text(1, "x").ID(2); },
       [](auto& r) { r.Text(1, "x").ID(10); }, -1},
  };
  for (const TCase& t : cases) {
    // The layout members are, in order: the indexed fields, their descending flags, unique, and
    // case-insensitive.
    TTree tree(1024, {Field(1, ftString, 11)}, TIndexLayout{{1}, {t.Descending}, t.Unique, t.CaseInsensitive});
    TRecordBuilder a(tree), b(tree);
    t.First(a);
    t.Second(b);
    EXPECT_EQ(Compare(tree, KeyOf(tree, a), KeyOf(tree, b)), t.Expected) << t.Name;
    // Swapping the two records must negate the result.
    EXPECT_EQ(Compare(tree, KeyOf(tree, b), KeyOf(tree, a)), -t.Expected) << t.Name;
  }
}

TEST(KeyOrderTest, NumbersOfEveryTypeSortByValue) {
  struct TCase {
    uint8_t Type;
    uint16_t Size;
    double Low, High;
  };
  for (TCase t : {TCase{ftInteger, 4, -5, 3}, TCase{ftSmallInt, 2, -300, -2}, TCase{ftWord, 2, 2, 60000},
                  TCase{ftFloat, 8, -1.5, -0.25}, TCase{ftLargeInt, 8, -1e12, 7}, TCase{ftDate, 4, 10, 738000}}) {
    TTree tree(1024, {Field(1, t.Type, t.Size)}, TIndexLayout{{1}, {false}, true});
    auto record = [&](double v) {
      TRecordBuilder r(tree);
      uint8_t bytes[8] = {};
      // Each value is stored at the field's width: a double for ftFloat, otherwise an int64, int32
      // or int16. The int16 path keeps the low 16 bits of 60000 for ftWord.
      if (t.Type == ftFloat) std::memcpy(bytes, &v, 8);
      else if (t.Size == 8) { int64_t x = static_cast<int64_t>(v); std::memcpy(bytes, &x, 8); }
      else if (t.Size == 4) { int32_t x = static_cast<int32_t>(v); std::memcpy(bytes, &x, 4); }
      else { int16_t x = static_cast<int16_t>(static_cast<int32_t>(v)); std::memcpy(bytes, &x, 2); }
      r.Value(1, bytes, t.Size);
      return KeyOf(tree, r);
    };
    EXPECT_LT(Compare(tree, record(t.Low), record(t.High)), 0) << int(t.Type);
  }
}

TEST(KeyOrderTest, CompareLengthLimitsTheComparedPart) {
  TTree tree(1024, {Field(1, ftString, 11), Field(2, ftInteger, 4)}, TIndexLayout{{1, 2}, {false, false}, true});
  TKey abc = KeyOf(tree, TRecordBuilder(tree).Text(1, "abc").Int(2, 1));
  TKey abd = KeyOf(tree, TRecordBuilder(tree).Text(1, "abd").Int(2, 1));
  // The partial key is a string image for "ab". A length of 3 covers only the flag and "ab", so it
  // equals both full keys, while a length of 4 reaches the third character and puts the partial
  // key first.
  TKey partial = StringPart("ab", 11);
  TDataCursor& c = *tree.Cursor;
  // A length of 0 reports equal even though the two keys differ.
  EXPECT_EQ(c.CompareKeys(abc.data(), abd.data(), 0), 0);
  EXPECT_EQ(c.CompareKeys(partial.data(), abc.data(), 3), 0);
  EXPECT_EQ(c.CompareKeys(partial.data(), abd.data(), 3), 0);
  EXPECT_LT(c.CompareKeys(partial.data(), abc.data(), 4), 0);
  EXPECT_LT(c.CompareKeys(abc.data(), abd.data(), 4), 0);
  // Under locale 0 a length that ends after the flag byte compares only the flag.
  EXPECT_EQ(c.CompareKeys(abc.data(), abd.data(), 1), 0);
}

// With a locale, string fields compare through the collation; a length that ends right after a
// string's flag byte compares the whole texts of that field.
TEST(KeyOrderTest, LocaleStringsCompareWholeTextsAfterTheFlag) {
  int32_t locale = 0;
  // Takes the last nonzero locale ID on offer; the assertion stops the test if there is none.
  for (const TLocaleName& l : SupportedLocales())
    if (l.ID != 0) locale = l.ID;
  ASSERT_NE(locale, 0);
  RegisterLocaleCollation();
  // The guard's destructor unregisters the collation whenever the test leaves this scope, however
  // it leaves.
  struct TUnregister {
    ~TUnregister() { UnregisterLocaleCollation(); }
  } unregister;
  TTree tree(1024, {Field(1, ftString, 11)}, TIndexLayout{{1}, {false}, true}, locale);
  TDataCursor& c = *tree.Cursor;
  TKey abc = StringPart("abc", 11), abd = StringPart("abd", 11);
  EXPECT_LT(c.CompareKeys(abc.data(), abd.data(), 1), 0);
  EXPECT_LT(c.CompareKeys(abc.data(), abd.data(), 12), 0);
  // A length of 3 ends inside the text and compares equal, unlike the lengths 1 and 12.
  EXPECT_EQ(c.CompareKeys(abc.data(), abd.data(), 3), 0);
  // Collation, not byte order: "b" sorts before "C" although 'C' < 'b' as bytes.
  EXPECT_LT(c.CompareKeys(StringPart("b", 11).data(), StringPart("C", 11).data(), 12), 0);
}

// The full-text image: field number, then the word, then the record ID; the length plays no part.
TEST(KeyOrderTest, FullTextImagesCompareFieldWordAndRecord) {
  // The extra layout members and kTextIndexPos select the full-text index. Its 68-byte image is
  // the flag, the field number at byte 1, the word from byte 3, and the record ID at byte 64.
  TTree tree(1024, {Field(1, ftString, 40)}, TIndexLayout{{1}, {false}, false, true, 3, true}, 0, kTextIndexPos);
  auto image = [](uint16_t field, const std::string& word, int32_t id) {
    TKey k(68, 0);
    k[0] = 1;
    EncodeWordKey(field, k.data() + 1);
    std::memcpy(k.data() + 3, word.data(), word.size());
    EncodeIntegerKey(id, k.data() + 64);
    return k;
  };
  TDataCursor& c = *tree.Cursor;
  // The field number sorts before the word, and the word before the ID. So field 1 "ZEBRA"
  // precedes field 2 "APPLE", a word precedes its longer continuation, and equal words order by
  // ID, all with a length of 1.
  EXPECT_LT(c.CompareKeys(image(1, "ZEBRA", 9).data(), image(2, "APPLE", 1).data(), 1), 0);
  EXPECT_LT(c.CompareKeys(image(1, "APPLE", 9).data(), image(1, "APPLES", 1).data(), 1), 0);
  EXPECT_LT(c.CompareKeys(image(1, "APPLE", 1).data(), image(1, "APPLE", 2).data(), 1), 0);
  EXPECT_EQ(c.CompareKeys(image(1, "APPLE", 2).data(), image(1, "APPLE", 2).data(), 0), 0);
}

TEST(KeyOrderTest, SequenceNumbersCompareSigned) {
  // Results are -1, 0 or 1 from a signed comparison, so -1 sorts before 1.
  EXPECT_EQ(TDataCursor::CompareSequenceNumbers(-1, 1), -1);
  EXPECT_EQ(TDataCursor::CompareSequenceNumbers(5, 5), 0);
  EXPECT_EQ(TDataCursor::CompareSequenceNumbers(7, 2), 1);
}

}  // namespace
}  // namespace cursortest
