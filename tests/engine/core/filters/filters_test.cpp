// Filter bitmaps over an in-memory table whose indexes answer key ranges by value order (NULL
// first, as key images order them): the bitmap built through the indexes must equal the bitmap
// built record by record, for seeded random filters at every optimisation level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/filters/filtercompile.h"
#include "engine/core/filters/filterlist.h"
#include "engine/core/filters/filteroptimize.h"
#include "engine/core/filters/filters.h"
#include "engine/foundation/charcase.h"
#include "engine/foundation/engineerror.h"
#include "tests/engine/core/eval_test_support.h"
#include "tests/engine/core/expr_test_support.h"

using namespace trelsa;
using TEvalRecord = evaltest::TRecord;

namespace {

// The key image of the fake indexes: the value and the range description in plain form.
struct TFakeKey {
  // Flag 1 marks a key built from a value; a zero-filled buffer keeps Flag 0, which Cmp treats as
  // a NULL key.
  uint8_t Flag;
  uint8_t Op;
  uint8_t KeepNulls;
  uint8_t IsNull;
  int32_t Partial;
  double Number;
  char Text[64];
};
// MakeValueKey and BuildComparisonKeys copy the whole struct into the engine's key buffer, so it
// must fit there.
static_assert(sizeof(TFakeKey) <= FilterKeyBufferSize);

// An index position, the field it leads with, whether text keys are upper-cased, and the key size
// used to choose between indexes on one field.
struct TFakeIndex {
  uint8_t Pos;
  uint16_t Field;
  bool CaseInsensitive;
  int KeySize;
};

// Serves both cursor interfaces over a vector of records; RangeScans and RecordReads let tests
// tell whether a bitmap came from key ranges or from evaluating records one by one.
class TFakeCursor : public IFilterListCursor, public IOptimizeCursor {
 public:
  TExprFieldList Fields = evaltest::TestFields();
  bool RangeInEffect = false;
  int RangeLow = 0, RangeHigh = 0;  // the range over Qty
  std::string GetTableName() const override { return "Orders"; }
  std::string GetDatabaseName() const override { return std::string(); }
  void* GetFieldClientData() override { return &Fields; }
  pVerifyFieldCallback GetVerifyFieldCallback() override { return TExprFieldList::Lookup; }
  pEvaluateFieldCallback GetFilterFieldCallback() override { return TEvalRecord::FieldValue; }
  bool GetRangeInEffect() override { return RangeInEffect; }
  // Sets the bit of each live record whose field 2 is non-NULL and within RangeLow..RangeHigh,
  // both ends included; record n is bit n.
  void UpdateRangeBitmap(TDataBitmap& b) override {
    b.ClearBits();
    for (size_t n = 1; n <= Records.size(); ++n) {
      auto it = Records[n - 1].Values.find(2);
      if (Deleted[n - 1] || it == Records[n - 1].Values.end() || it->second.IsNull) continue;
      int32_t q;
      std::memcpy(&q, it->second.Bytes.data(), 4);
      if (q >= RangeLow && q <= RangeHigh) b.SetBit(int32_t(n));
    }
  }
  std::vector<TEvalRecord> Records;  // record n is Records[n - 1]
  std::vector<bool> Deleted;
  // Positions 2 and 3 are the case-sensitive and case-insensitive indexes on field 1; no index
  // leads with field 3, so conditions on it stay unindexed.
  std::vector<TFakeIndex> Indexes = {{1, 2, false, 5}, {2, 1, false, 32}, {3, 1, true, 32},
                                     {4, 2, false, 9}};  // two on Qty: the smaller key wins
  // 255 matches no entry, so Current() returns the empty index until one is selected.
  uint8_t IndexPos = 255;
  int RangeScans = 0;
  int RecordReads = 0;

  // IFilterCursor and IOptimizeCursor.
  bool IsRemote() const override { return false; }
  uint32_t GetLocaleID() const override { return 0; }
  int32_t GetPhysicalRecordsUsed() override { return int32_t(Records.size()); }
  uint8_t GetIndexPos() const override { return IndexPos; }
  void SelectIndexPos(uint8_t p) override { IndexPos = p; }
  // Picks the smallest-key index on the field; a text index must match the requested case
  // sensitivity unless any is set, while other types accept either. For field 2 this picks
  // position 1 (key 5) over position 4 (key 9). With no match IndexPos stays unchanged and false
  // is returned.
  bool ChangeToIndexForFields(uint16_t field, bool ci, bool any) override {
    const TFakeIndex* best = nullptr;
    for (const auto& i : Indexes) {
      if (i.Field != field) continue;
      bool fits = i.CaseInsensitive == ci || GetFieldDataType(field) != ftype::String || any;
      if (fits && (!best || i.KeySize < best->KeySize)) best = &i;
    }
    if (best) IndexPos = best->Pos;
    return best != nullptr;
  }
  uint8_t GetFieldDataType(uint16_t field) override {
    return field == 1 ? ftype::String : field == 2 ? ftype::Integer : ftype::Float;
  }
  int GetFieldKeySize(uint16_t field) override { return field == 1 ? 31 : 4; }
  const TFakeIndex& Current() const {
    for (const auto& i : Indexes)
      if (i.Pos == IndexPos) return i;
    static const TFakeIndex none{0, 0, false, 0};
    return none;
  }
  // Text is upper-cased for a case-insensitive index, as FieldOf does for record values, so both
  // sides fold alike; integers widen to double; text is cut to 63 bytes, leaving a zero from the
  // value-initialised key as terminator.
  void MakeValueKey(uint16_t field, const TExpToken* v, uint8_t* key) override {
    TFakeKey k{};
    k.Flag = 1;
    if (field == 1) {
      std::string s = v->StringValue();
      if (Current().CaseInsensitive) s = AnsiUpperCase(s);
      std::strncpy(k.Text, s.c_str(), sizeof k.Text - 1);
    } else if (v->GetDataType() == ftype::Integer) {
      int32_t i;
      std::memcpy(&i, v->Value(), 4);
      k.Number = i;
    } else {
      std::memcpy(&k.Number, v->Value(), 8);
    }
    std::memcpy(key, &k, sizeof k);
  }
  // Stamps operator, null flags and partial length into both keys, keeping the value bytes already
  // there, so SetKeyRangeBits can decode the range description.
  void BuildComparisonKeys(TExpOperator op, uint8_t, bool keepNulls, bool isNull, uint8_t* high,
                           uint8_t* low, int partial, int) override {
    for (uint8_t* b : {high, low}) {
      TFakeKey k;
      std::memcpy(&k, b, sizeof k);
      k.Op = uint8_t(op);
      k.KeepNulls = keepNulls;
      k.IsNull = isNull;
      k.Partial = partial;
      std::memcpy(b, &k, sizeof k);
    }
  }
  // Null first, then values: numbers by value, texts by bytes (over the prefix when partial).
  struct TVal {
    // Starts as NULL, so a missing field reads as NULL.
    bool Null = true;
    double Number = 0;
    std::string Text;
  };
  TVal FieldOf(const TEvalRecord& r, uint16_t field) const {
    TVal v;
    auto it = r.Values.find(field);
    if (it == r.Values.end() || it->second.IsNull) return v;
    v.Null = false;
    if (field == 1) {
      v.Text = reinterpret_cast<const char*>(it->second.Bytes.data());
      if (Current().CaseInsensitive) v.Text = AnsiUpperCase(v.Text);
    } else if (field == 2) {
      int32_t i;
      std::memcpy(&i, it->second.Bytes.data(), 4);
      v.Number = i;
    } else {
      std::memcpy(&v.Number, it->second.Bytes.data(), 8);
    }
    return v;
  }
  // NULL sorts before every value and equals only a NULL key; numbers compare by value, text by
  // bytes, only the first partial bytes when partial > 0, so 'Smith' against key 'Sm' with partial
  // 2 gives 0.
  static int Cmp(const TVal& a, const TFakeKey& k, bool text, int partial) {
    bool kNull = k.Flag == 0;
    if (a.Null || kNull) return a.Null == kNull ? 0 : (a.Null ? -1 : 1);
    if (!text) return a.Number < k.Number ? -1 : a.Number > k.Number ? 1 : 0;
    int c = partial > 0 ? std::strncmp(a.Text.c_str(), k.Text, size_t(partial)) : std::strcmp(a.Text.c_str(), k.Text);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // Plays an index range scan by testing every live record against the decoded low and high keys;
  // each call counts as one scan.
  void SetKeyRangeBits(const uint8_t* lowKey, const uint8_t* highKey, TDataBitmap& bitmap) override {
    ++RangeScans;
    TFakeKey lo, hi;
    std::memcpy(&lo, lowKey, sizeof lo);
    std::memcpy(&hi, highKey, sizeof hi);
    bool text = Current().Field == 1;
    bitmap.ClearBits();
    for (size_t n = 1; n <= Records.size(); ++n) {
      if (Deleted[n - 1]) continue;
      TVal v = FieldOf(Records[n - 1], Current().Field);
      bool in = false;
      int c = Cmp(v, lo, text, lo.Partial);
      // Number ranges drop NULLs from < and <= unless KeepNulls is set; text ranges keep them, as
      // NULL sorts first.
      bool dropNulls = !lo.KeepNulls && !text;
      switch (TExpOperator(lo.Op)) {
        // Against a NULL constant: = takes only NULLs, > every value, < nothing, >= every text but
        // only NULL numbers, <= only NULLs; <> takes every non-NULL whatever the constant.
        case eoEQ: in = lo.IsNull ? v.Null : (!v.Null && c == 0); break;
        case eoNE: in = !v.Null; break;
        case eoGT: in = lo.IsNull ? !v.Null : c > 0; break;
        case eoLT: in = lo.IsNull ? false : c < 0 && !(v.Null && dropNulls); break;
        case eoGE: in = lo.IsNull ? (text || v.Null) : c >= 0; break;
        case eoLE: in = lo.IsNull ? v.Null : c <= 0 && !(v.Null && dropNulls); break;
        // Two NULL bounds select only NULLs; otherwise the low bound is inclusive and the high
        // bound is compared with no partial length.
        case eoBETWEEN: in = lo.IsNull && hi.IsNull ? v.Null : c >= 0 && Cmp(v, hi, text, 0) <= 0; break;
        default: break;
      }
      if (in) bitmap.SetBit(int32_t(n));
    }
  }
  // Plays the text index: live records whose field contains the word, ignoring case; counted as a
  // scan so tests can see this path ran.
  void BuildTextSearchBitmap(TDataBitmap& bitmap, uint16_t field, const std::string& text, const std::string&) override {
    ++RangeScans;
    bitmap.ClearBits();
    for (size_t n = 1; n <= Records.size(); ++n) {
      if (Deleted[n - 1]) continue;
      auto it = Records[n - 1].Values.find(field);
      if (it == Records[n - 1].Values.end() || it->second.IsNull) continue;
      if (TextContains(reinterpret_cast<const char*>(it->second.Bytes.data()), text)) bitmap.SetBit(int32_t(n));
    }
  }
  // An empty word matches nothing.
  static bool TextContains(const std::string& field, const std::string& word) {
    return !word.empty() && AnsiUpperCase(field).find(AnsiUpperCase(word)) != std::string::npos;
  }
  // Uses the filter's callback when there is one, else evaluates the token on record n; every call
  // counts as a record read.
  bool Passes(TExpToken* token, pFilterFunction cb, void* cd, int32_t n) {
    ++RecordReads;
    if (cb) return cb(cd, 0, &Records[size_t(n) - 1], n);
    EvaluateExpression(token, nullptr, &Records[size_t(n) - 1], TEvalRecord::FieldValue, 0);
    uint16_t v;
    std::memcpy(&v, token->Value(), 2);
    return v != 0;
  }
  // Unless combining under AND, every bit is set first so all records are tested; under AND only
  // records already set are tested, which lets an earlier indexed result narrow this pass. Deleted
  // and failing records are cleared.
  void EvaluateBitmapRecords(TDataBitmap& bitmap, TExpToken* token, pFilterFunction cb, void* cd,
                             TExpOperator upper) override {
    if (upper != eoAND) bitmap.SetBits();
    for (int32_t n = 1; n <= bitmap.GetBitCount(); ++n) {
      if (!bitmap.BitSet(n)) continue;
      if (Deleted[size_t(n) - 1] || !Passes(token, cb, cd, n)) bitmap.ClearBit(n);
    }
  }
  void ClearDeletedRecordBits(TDataBitmap& bitmap) override {
    for (int32_t n = 1; n <= bitmap.GetBitCount(); ++n)
      if (Deleted[size_t(n) - 1]) bitmap.ClearBit(n);
  }
  // Tests one record buffer without touching the counters; callbacks receive record number 0.
  bool VerifyRecordFilter(void* buffer, int32_t, pFilterFunction cb, void* cd, TExpToken* token) override {
    TEvalRecord* r = static_cast<TEvalRecord*>(buffer);
    if (cb) return cb(cd, 0, r, 0);
    EvaluateExpression(token, nullptr, r, TEvalRecord::FieldValue, 0);
    uint16_t v;
    std::memcpy(&v, token->Value(), 2);
    return v != 0;
  }
  // Hands this cursor to the engine's own level rules, so they run against the fake indexes.
  TOptimizeLevel GetExpressionOptimizeLevel(TExpToken* t, bool costs) override {
    return trelsa::GetExpressionOptimizeLevel(*static_cast<IOptimizeCursor*>(this), t, costs);
  }
  bool RewriteExpression(TExpToken* t, bool costs) override { return trelsa::RewriteExpression(t, costs); }
  int32_t GetRecordSize() override { return 100; }
  int32_t GetIndexKeySize() override { return Current().KeySize; }
  bool GetIndexKeyCompressed() override { return false; }
  bool GetIndexNoKeyStatistics() override { return false; }
  // Counts matches by building the same keys a filter would and running the scan, then restores
  // RangeScans so costing never looks like a scan; <> is the total minus the equal count, e.g. 30
  // records with 4 equal give 26.
  int32_t GetOptimizationCount(TExpOperator op, const TExpToken* field, const TExpToken* constant, int partial) override {
    // Counted the way the index would: through the range itself.
    TDataBitmap b;
    b.SetBitCount(int32_t(Records.size()));
    std::vector<uint8_t> key(FilterKeyBufferSize, 0), high(FilterKeyBufferSize, 0);
    bool isNull = !constant || constant->GetIsNull();
    if (!isNull) MakeValueKey(field->GetFieldNumber(), constant, key.data());
    high = key;
    BuildComparisonKeys(op == eoNE ? eoEQ : op, 0, false, isNull, high.data(), key.data(), partial, 0);
    int scans = RangeScans;
    SetKeyRangeBits(key.data(), high.data(), b);
    RangeScans = scans;
    int32_t n = b.TotalBitsSet();
    return op == eoNE ? int32_t(Records.size()) - n : n;
  }
  bool IsTextIndexField(uint16_t field) override { return field == 1; }

  // Seeds the bitmap with every record slot set, lets Update with eoNOTDEFINED rebuild it, and
  // returns a copy that later builds cannot change.
  TDataBitmap Build(TFilter& f) {
    TDataBitmap& b = f.GetFilterBitmap();
    b.SetBitCount(GetPhysicalRecordsUsed());
    b.SetBits();
    f.Update(eoNOTDEFINED);
    TDataBitmap out;
    out.Assign(b);
    return out;
  }
};

// One character per record, record 1 first: '1' set, '0' clear.
std::string Bits(const TDataBitmap& b) {
  std::string s;
  for (int32_t n = 1; n <= b.GetBitCount(); ++n) s += b.BitSet(n) ? '1' : '0';
  return s;
}

// Each field is NULL about one time in six, Qty runs -3..7, Price 0..4 in halves, names hit case,
// prefix and '%' traps, and about one record in ten is deleted.
void FillTable(TFakeCursor& c, std::mt19937& rng, int count) {
  static const char* names[] = {"Smith", "smith", "Smythe", "Sm", "Jones", "JONES", "a", "Brown", "Sm%th"};
  c.Records.clear();
  c.Deleted.clear();
  for (int i = 0; i < count; ++i) {
    TEvalRecord r;
    if (rng() % 6 == 0) r.SetNull(1);
    else r.SetText(1, names[rng() % 9]);
    if (rng() % 6 == 0) r.SetNull(2);
    else r.SetInt(2, ftype::Integer, int64_t(rng() % 11) - 3);
    if (rng() % 6 == 0) r.SetNull(3);
    else r.SetFloat(3, double(rng() % 9) / 2.0);
    c.Records.push_back(r);
    c.Deleted.push_back(rng() % 10 == 0);
  }
}

// Up to depth levels of nesting, with AND twice as likely as OR; leaves mix NULL, fractional and
// out-of-range constants, mirrored constants, wildcards, LIKE, IN and BETWEEN.
std::string RandomCondition(std::mt19937& rng, int depth) {
  auto pick = [&](std::initializer_list<const char*> items) {
    return std::string(items.begin()[rng() % items.size()]);
  };
  if (depth > 0 && rng() % 3 == 0) {
    std::string op = pick({" AND ", " OR ", " AND "});
    return "(" + RandomCondition(rng, depth - 1) + op + RandomCondition(rng, depth - 1) + ")";
  }
  if (depth > 0 && rng() % 6 == 0) return "NOT (" + RandomCondition(rng, depth - 1) + ")";
  std::string cmp = pick({"=", "<>", "<", ">", "<=", ">="});
  switch (rng() % 10) {
    case 0: case 1:
      return "Qty " + cmp + " " + pick({"2", "-3", "0", "7", "NULL", "1.5", "2.0", "99999999999"});
    case 2:
      // Either a constant left of the field or the field inside arithmetic, never the bare field
      // first.
      return rng() % 2 ? pick({"2 ", "4 "}) + cmp + " Qty" : "Qty + 0 " + cmp + " " + pick({"2", "4"});
    case 3: case 4:
      return "Name " + cmp + " " + pick({"'Smith'", "'Sm*'", "'S*'", "'*'", "'JONES'", "NULL", "'a'", "'Sm'"});
    case 5:
      return "UPPER(Name) " + pick({"=", "<>", ">"}) + " UPPER(" + pick({"'smith'", "'jones'", "'a'"}) + ")";
    case 6:
      return "Name " + pick({"LIKE", "NOT LIKE"}) + " " + pick({"'Sm%'", "'%'", "'S_ith'", "'Sm!%%' ESCAPE '!'", "'%th'"});
    case 7:
      return "Qty " + pick({"IN", "NOT IN"}) + " (" + pick({"1, 2", "-3, NULL", "5", "0, 1.5"}) + ")";
    case 8:
      return pick({"Qty", "Name", "Price"}) + pick({" BETWEEN ", " NOT BETWEEN "}) +
             pick({"1 AND 4", "NULL AND 3", "'J' AND 'Sz'", "NULL AND 'Sm'", "0.5 AND 2"});
    default:
      return "Price " + cmp + " " + pick({"1.5", "2", "NULL"});
  }
}

// With no generator every node becomes olNone, forcing a purely record-by-record plan; with one,
// about a third of nodes do, giving a mixed plan. Left, right and argument lists are all visited.
void ForceLevels(TExpToken* t, std::mt19937* rng) {
  if (!t) return;
  if (!rng || (*rng)() % 3 == 0) t->SetOptimizeLevel(olNone);
  ForceLevels(t->GetLeftExpToken(), rng);
  ForceLevels(t->GetRightExpToken(), rng);
  for (TExpToken* a : t->ArgumentExpTokens()) ForceLevels(a, rng);
}

// Compiles with no record; the caller owns the result and hands it to a TFilter or a
// TExpTokenTree.
TExpToken* CompileFilter(const std::string& text, bool ci = false, bool noPartial = false) {
  TExpTokenTree parsed = evaltest::Parse(text, true);
  return CompileFilterTokens(parsed.get(), nullptr, TEvalRecord::FieldValue, 0, ci, noPartial);
}

}  // namespace

TEST(FilterBitmapOracle, IndexesAgreeWithRecordByRecordAtEveryLevel) {
  std::mt19937 rng(4242);
  TFakeCursor c;
  int indexed = 0, compared = 0;
  for (int table = 0; table < 12; ++table) {
    FillTable(c, rng, 40 + int(rng() % 40));
    for (int i = 0; i < 60; ++i) {
      std::string text = RandomCondition(rng, 3);
      TExpToken* compiled = nullptr;
      try {
        // Case-insensitive and no-partial options are each switched on about a quarter of the
        // time.
        compiled = CompileFilter(text, rng() % 4 == 0, rng() % 4 == 0);
      } catch (const ETRELSAEngineError&) {
        continue;  // a combination the verifier refuses
      }
      ASSERT_NE(compiled, nullptr) << text;
      // Both copies are taken before the first filter receives the compiled tree, so all three
      // filters start from the same tree.
      TExpTokenTree plain(CopyExpTokens(compiled));
      TExpTokenTree partial(CopyExpTokens(compiled));
      bool costs = rng() % 2 == 0;
      TFilter byIndex(&c, &text, compiled, true, false, costs, nullptr, nullptr);
      int scans = c.RangeScans;
      TDataBitmap expectedByIndex = c.Build(byIndex);
      // A rise in RangeScans shows the index path served at least part of this filter.
      if (c.RangeScans > scans) ++indexed;

      ForceLevels(plain.get(), nullptr);
      TFilter byRecord(&c, &text, plain.release(), true, false, false, nullptr, nullptr);
      // Forcing before and after construction leaves every node at olNone whatever the constructor
      // assigned.
      ForceLevels(byRecord.GetFilterTokens(), nullptr);
      TDataBitmap truth = c.Build(byRecord);

      TFilter mixed(&c, &text, partial.release(), true, false, false, nullptr, nullptr);
      // Random nodes fall back to records while the rest may still use indexes, testing how the
      // two mix.
      ForceLevels(mixed.GetFilterTokens(), &rng);
      TDataBitmap halfway = c.Build(mixed);

      EXPECT_EQ(Bits(expectedByIndex), Bits(truth)) << text;
      EXPECT_EQ(Bits(halfway), Bits(truth)) << text << " (some nodes record by record)";
      ++compared;
    }
  }
  // At least 500 conditions must compile and be compared, and over 200 must reach an index.
  EXPECT_GT(compared, 500);
  EXPECT_GT(indexed, 200);  // the index path really ran
}

TEST(FilterBitmap, NullConstantsAndDeletedRecords) {
  std::mt19937 rng(7);
  TFakeCursor c;
  FillTable(c, rng, 50);
  struct Case {
    const char* Text;
    bool NoScan;  // decided without scanning any index range or record
  } cases[] = {{"Qty > NULL", true}, {"Qty >= NULL", true}, {"Name < NULL", true},
               {"Qty = NULL", false}, {"Name > NULL", false}};
  // > NULL and >= NULL on numbers and < NULL on text match nothing and need no scan; = NULL and
  // text > NULL still scan a key range but read no records.
  for (const Case& k : cases) {
    std::string text = k.Text;
    TFilter f(&c, &text, CompileFilter(text), true, false, false, nullptr, nullptr);
    int scans = c.RangeScans, reads = c.RecordReads;
    TDataBitmap b = c.Build(f);
    if (k.NoScan) {
      EXPECT_EQ(b.TotalBitsSet(), 0) << text;
      EXPECT_EQ(c.RangeScans, scans) << text;
      EXPECT_EQ(c.RecordReads, reads) << text;
    } else {
      EXPECT_GT(c.RangeScans, scans) << text;
      EXPECT_EQ(c.RecordReads, reads) << text;
    }
    TFilter r(&c, &text, CompileFilter(text), true, false, false, nullptr, nullptr);
    ForceLevels(r.GetFilterTokens(), nullptr);
    // Each case is also checked against a purely record-by-record build.
    EXPECT_EQ(Bits(b), Bits(c.Build(r))) << text;
  }
  // A field-free filter: TRUE sets every live record, FALSE none; under AND the seed stays.
  std::string always = "1 = 1";
  TFilter t(&c, &always, CompileFilter("Qty = Qty OR 1 = 1"), true, false, false, nullptr, nullptr);
  TFilter one(&c, &always, CompileFilter(always), true, false, false, nullptr, nullptr);
  TDataBitmap all = c.Build(one);
  for (int32_t n = 1; n <= all.GetBitCount(); ++n) EXPECT_EQ(all.BitSet(n), !c.Deleted[size_t(n) - 1]);
  // Seeding only record 3 and updating under AND keeps that one bit, so a true field-free filter
  // leaves an earlier result untouched.
  one.GetFilterBitmap().ClearBits();
  one.GetFilterBitmap().SetBit(3);
  one.Update(eoAND);
  EXPECT_EQ(one.GetFilterBitmap().TotalBitsSet(), 1);
  std::string never = "1 = 0";
  TFilter none(&c, &never, CompileFilter(never), true, false, false, nullptr, nullptr);
  EXPECT_EQ(c.Build(none).TotalBitsSet(), 0);
}

TEST(FilterBitmap, TextSearchHonoursOperatorAndConstant) {
  // The record-by-record TEXTSEARCH asks the same question as the fake text index.
  struct TTextServices : IEvaluatorServices {
    bool TextSearch(TExpToken*, const char* w, int32_t, const char* f, int32_t) override {
      return TFakeCursor::TextContains(f, w);
    }
    int32_t TextOccurs(TExpToken*, const char*, int32_t, const char*, int32_t) override { return 0; }
    int64_t LastAutoIncID(TExpToken*) override { return 0; }
    int64_t SubSelectRecordCount(TExpToken*) override { return 0; }
  } services;
  // Installed globally for this test and removed at its end so later tests do not see these
  // services.
  SetEvaluatorServices(&services);
  std::mt19937 rng(9);
  TFakeCursor c;
  FillTable(c, rng, 40);
  // Comparing with TRUE or FALSE, and wrapping in NOT, must still go through the text index and
  // give the same bits.
  for (const char* text : {"TEXTSEARCH('smith' IN Name)", "TEXTSEARCH('smith' IN Name) = FALSE",
                           "TEXTSEARCH('smith' IN Name) <> TRUE", "TEXTSEARCH('jones' IN Name) <> FALSE",
                           "NOT TEXTSEARCH('jones' IN Name)"}) {
    std::string s = text;
    TFilter f(&c, &s, CompileFilter(s), true, false, false, nullptr, nullptr);
    int scans = c.RangeScans;
    TDataBitmap b = c.Build(f);
    EXPECT_GT(c.RangeScans, scans) << text << " went through the text index";
    TFilter r(&c, &s, CompileFilter(s), true, false, false, nullptr, nullptr);
    ForceLevels(r.GetFilterTokens(), nullptr);
    EXPECT_EQ(Bits(b), Bits(c.Build(r))) << text;
  }
  SetEvaluatorServices(nullptr);
}

TEST(FilterBitmap, RecordUpkeepAndCallbacks) {
  std::mt19937 rng(3);
  TFakeCursor c;
  FillTable(c, rng, 20);
  std::string text = "Qty > 2";
  TFilter f(&c, &text, CompileFilter(text), true, false, false, nullptr, nullptr);
  c.Build(f);
  TEvalRecord added;
  added.SetInt(2, ftype::Integer, 5);
  c.Records.push_back(added);
  c.Deleted.push_back(false);
  // Record 21 arrives after the build: VerifyRecord grows the bitmap to 21 bits and sets the bit,
  // as 5 > 2.
  EXPECT_TRUE(f.VerifyRecord(21, &c.Records[20]));
  EXPECT_EQ(f.GetFilterBitmap().GetBitCount(), 21);
  EXPECT_TRUE(f.GetFilterBitmap().BitSet(21));
  c.Records[20].SetInt(2, ftype::Integer, 1);
  // Qty 1 clears the bit; later, deleting the record clears it whatever its value.
  f.UpdateRecord(21, &c.Records[20]);
  EXPECT_FALSE(f.GetFilterBitmap().BitSet(21));
  c.Records[20].SetInt(2, ftype::Integer, 9);
  f.UpdateRecord(21, &c.Records[20]);
  f.DeleteRecord(21);
  EXPECT_FALSE(f.GetFilterBitmap().BitSet(21));

  // A callback-only filter with no text or tokens: only live even-numbered records stay set.
  auto even = [](void*, int32_t, void*, int32_t n) { return n % 2 == 0; };
  TFilter cb(&c, nullptr, nullptr, false, false, false, nullptr, even);
  EXPECT_TRUE(cb.GetIsCallbackFilter());
  TDataBitmap b = c.Build(cb);
  for (int32_t n = 1; n <= b.GetBitCount(); ++n) EXPECT_EQ(b.BitSet(n), n % 2 == 0 && !c.Deleted[size_t(n) - 1]);
}

TEST(FilterOptimize, LevelsOfIndexedAndUnindexedConditions) {
  TFakeCursor c;
  std::mt19937 rng(1);
  FillTable(c, rng, 30);
  struct Case {
    const char* Text;
    TOptimizeLevel Level;
  } cases[] = {
      {"Qty = 2", olFull},
      {"Price = 2", olNone},
      {"Qty = 2 AND Price = 2", olPartial},
      {"Qty = 2 OR Price = 2", olNone},
      {"Qty = 2 OR Name = 'a'", olFull},
      {"NOT (Qty = 2)", olPartial},
      {"Name <> 'Sm*'", olPartial},
      {"Name = 'Sm*'", olFull},
      {"Qty = 1.5", olNone},  // the constant keeps its own type: compared record by record
      {"Qty IN (1, 2)", olFull},
      {"Qty BETWEEN 1 AND 3", olFull},
      {"Name LIKE 'S_m%'", olNone},
      {"1 = 1", olFull},
  };
  // Qty and Name have indexes and Price none: AND with one indexed side is partial, OR needs both
  // sides indexed, NOT and a prefix <> are partial, and a fractional constant on Qty, a LIKE with
  // '_' or a field-free filter give the levels listed.
  for (const Case& k : cases) {
    TExpTokenTree t(CompileFilter(k.Text));
    EXPECT_EQ(GetExpressionOptimizeLevel(c, t.get(), false), k.Level) << k.Text;
    EXPECT_EQ(GetExpressionOptimizeLevel(c, t.get(), true), k.Level) << k.Text << " (costed)";
  }
  // Two indexes lead with Qty: the one with the smaller key is chosen; the position is restored.
  c.IndexPos = 2;
  // From position 2, field 2 moves to position 1, whose 5-byte key beats the 9-byte one at
  // position 4.
  EXPECT_TRUE(c.ChangeToIndexForFields(2, false, false));
  EXPECT_EQ(c.IndexPos, 1);
  c.IndexPos = 2;
  TExpTokenTree t(CompileFilter("Qty = 2"));
  // Costing may switch indexes to count matches, but position 2 must be back afterwards.
  GetExpressionOptimizeLevel(c, t.get(), true);
  EXPECT_EQ(c.IndexPos, 2);
}

TEST(FilterOptimize, LevelRulesAndRewrite) {
  const TOptimizeLevel N = olNone, P = olPartial, F = olFull;
  struct Row {
    TOptimizeLevel L, R, And, Or;
  } rows[] = {{N, N, N, N}, {N, P, P, N}, {N, F, P, N}, {P, P, P, P},
              {P, F, P, P}, {F, F, F, F}, {F, N, P, N}};
  // AND is full only when both sides are, none only when both are none, else partial; OR is none
  // when either side is, full when both are, else partial.
  for (const Row& r : rows) {
    EXPECT_EQ(EvaluateAndOptimizeLevels(r.L, r.R), r.And);
    EXPECT_EQ(EvaluateOrOptimizeLevels(r.L, r.R), r.Or);
  }
  // The indexed conjunct moves before the unindexed one.
  TFakeCursor c;
  std::mt19937 rng(2);
  FillTable(c, rng, 30);
  TExpTokenTree t(CompileFilter("Price = 2 AND Qty = 2"));
  GetExpressionOptimizeLevel(c, t.get(), false);
  // The indexed Qty conjunct moves to the left, even out of a nested AND, and a change is
  // reported; input already in that order reports none.
  EXPECT_TRUE(RewriteExpression(t.get(), false));
  EXPECT_EQ(t->GetLeftExpToken()->GetLeftExpToken()->GetFieldName(), "Qty");
  TExpTokenTree chain(CompileFilter("Price = 2 AND (Price = 3 AND Qty = 2)"));
  GetExpressionOptimizeLevel(c, chain.get(), false);
  EXPECT_TRUE(RewriteExpression(chain.get(), false));
  EXPECT_EQ(chain->GetLeftExpToken()->GetLeftExpToken()->GetFieldName(), "Qty");
  TExpTokenTree settled(CompileFilter("Qty = 2 AND Price = 2"));
  GetExpressionOptimizeLevel(c, settled.get(), false);
  EXPECT_FALSE(RewriteExpression(settled.get(), false));
}

TEST(FilterOptimize, KeyListThreshold) {
  // 1,000 record slots, threshold 1%, index order, no range: 10 passing records build the list.
  EXPECT_TRUE(ShouldBuildFilterKeys(900, false, false, 10, 1000, 1.0));
  // 11 passing records exceed 1% of 1,000.
  EXPECT_FALSE(ShouldBuildFilterKeys(900, false, false, 11, 1000, 1.0));
  // Setting either flag, zero passing records or a zero first argument each rule the list out.
  EXPECT_FALSE(ShouldBuildFilterKeys(900, true, false, 10, 1000, 1.0));
  EXPECT_FALSE(ShouldBuildFilterKeys(900, false, true, 10, 1000, 1.0));
  EXPECT_FALSE(ShouldBuildFilterKeys(900, false, false, 0, 1000, 1.0));
  EXPECT_FALSE(ShouldBuildFilterKeys(0, false, false, 10, 1000, 1.0));
}

TEST(CursorFilters, AtMost64FiltersAndKnownHandles) {
  TFakeCursor c;
  std::mt19937 rng(5);
  FillTable(c, rng, 10);
  TCursorFilters filters(&c);
  std::string text = "Qty > 1";
  std::vector<int32_t> handles;
  for (int i = 0; i < 64; ++i)
    handles.push_back(filters.AddFilter(nullptr, &text, nullptr, false, nullptr, false, false, false, false));
  // Handles start at 1 and reach 64.
  EXPECT_EQ(handles.front(), 1);
  EXPECT_EQ(handles.back(), 64);
  try {
    // The 65th raises TRELSA_INTERNALLIMIT naming the table from GetTableName.
    filters.AddFilter(nullptr, &text, nullptr, false, nullptr, false, false, false, false);
    ADD_FAILURE() << "the 65th filter was accepted";
  } catch (const ETRELSAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), TRELSA_INTERNALLIMIT);
    EXPECT_EQ(e.ErrorTableName(), "Orders");
    EXPECT_STREQ(e.what(), "TRELSA Engine Error # 9482 Too many filters defined for the table 'Orders'");
  }
  // The next add reuses the dropped handle 7.
  filters.DropFilter(7);
  EXPECT_EQ(filters.AddFilter(nullptr, &text, nullptr, false, nullptr, false, false, false, false), 7);
  try {
    filters.FindFilter(99);
    ADD_FAILURE() << "an unknown handle was found";
  } catch (const ETRELSAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), TRELSA_NOSUCHFILTER);
    EXPECT_STREQ(e.what(), "TRELSA Engine Error # 10050 Invalid filter handle specified for the table 'Orders'");
  }
  // Handle 0 drops every filter.
  filters.DropFilter(0);
  EXPECT_TRUE(filters.GetFilters().empty());
}

TEST(CursorFilters, BadFiltersAreRefused) {
  TFakeCursor c;
  TCursorFilters filters(&c);
  std::string notBoolean = "Qty + 1";
  auto e = exprtest::CatchEngineError(
      [&] { filters.AddFilter(nullptr, &notBoolean, nullptr, false, nullptr, false, false, false, false); });
  // A non-boolean expression, no text at all and an unknown field all give TRELSA_INVALIDFILTER.
  EXPECT_EQ(e.Code, TRELSA_INVALIDFILTER);
  EXPECT_NE(e.Message.find("filter expression must be a boolean expression"), std::string::npos) << e.Message;
  auto none = exprtest::CatchEngineError(
      [&] { filters.AddFilter(nullptr, nullptr, nullptr, false, nullptr, false, false, false, false); });
  EXPECT_EQ(none.Code, TRELSA_INVALIDFILTER);
  EXPECT_NE(none.Message.find("invalid filter specified"), std::string::npos) << none.Message;
  std::string unknownField = "Nope = 1";
  EXPECT_EQ(exprtest::CatchEngineError([&] {
              filters.AddFilter(nullptr, &unknownField, nullptr, false, nullptr, false, false, false, false);
            }).Code,
            TRELSA_INVALIDFILTER);
}

TEST(CursorFilters, LevelsOrderActivationAndCounts) {
  TFakeCursor c;
  std::mt19937 rng(6);
  FillTable(c, rng, 60);
  TCursorFilters filters(&c);
  std::string indexed = "Qty = 2", unindexed = "Price = 2", mirrored = "5 < Qty";
  int32_t a = filters.AddFilter(nullptr, &indexed, nullptr, false, nullptr, false, false, false, false);
  EXPECT_EQ(filters.FindFilter(a)->GetOptimizeLevel(), olFull);
  EXPECT_EQ(filters.GetFilterOptimizeLevel(), olFull);
  int32_t b = filters.AddFilter(nullptr, &unindexed, nullptr, false, nullptr, true, false, false, false);
  EXPECT_EQ(filters.FindFilter(b)->GetOptimizeLevel(), olNone);
  // One unindexed filter lowers the list's combined level from full to partial.
  EXPECT_EQ(filters.GetFilterOptimizeLevel(), olPartial);
  // A constant left of the field is mirrored (field first) and so served by the index.
  int32_t m = filters.AddFilter(nullptr, &mirrored, nullptr, false, nullptr, false, false, false, false);
  EXPECT_EQ(filters.FindFilter(m)->GetOptimizeLevel(), olFull);
  EXPECT_EQ(exprtest::Dump(filters.FindFilter(m)->GetFilterTokens()), "(> Qty 5)");
  // Filters that build on earlier bitmaps come last.
  ASSERT_EQ(filters.GetFilters().size(), 3u);
  EXPECT_EQ(filters.GetFilters().back()->GetHandle(), b);

  // Handle 0 activates every filter, as the count matching all three conditions shows.
  filters.ActivateFilter(0);
  int32_t expected = 0;
  for (size_t n = 1; n <= c.Records.size(); ++n) {
    if (c.Deleted[n - 1]) continue;
    TEvalRecord& r = c.Records[n - 1];
    TExpTokenTree all(CompileFilter("Qty = 2 AND Price = 2 AND Qty > 5"));
    EvaluateExpression(all.get(), nullptr, &r, TEvalRecord::FieldValue, 0);
    uint16_t v;
    std::memcpy(&v, all->Value(), 2);
    expected += v;
  }
  // The count equals the live records passing all three conditions together.
  EXPECT_EQ(filters.UpdateFilterRecordCount(1000), expected);
  filters.DeactivateFilter(m);
  int32_t twoFilters = filters.UpdateFilterRecordCount(1000);
  // Without the mirrored filter the set can only widen, and the count equals the AND of the other
  // two bitmaps.
  EXPECT_GE(twoFilters, expected);
  TFilter* first = filters.FindFilter(a);
  TDataBitmap both;
  both.Assign(first->GetFilterBitmap());
  both.AndBits(filters.FindFilter(b)->GetFilterBitmap());
  EXPECT_EQ(twoFilters, both.TotalBitsSet());

  // With a range the build starts from the range's records.
  c.RangeInEffect = true;
  c.RangeLow = 0;
  c.RangeHigh = 3;
  filters.ActivateFilter(0);
  TDataBitmap range;
  range.SetBitCount(int32_t(c.Records.size()));
  c.UpdateRangeBitmap(range);
  int32_t withRange = filters.UpdateFilterRecordCount(1000);
  TDataBitmap manual;
  manual.Assign(range);
  for (TFilter* f : filters.GetFilters()) manual.AndBits(f->GetFilterBitmap());
  // The manual bitmap repeats that AND over the same filters.
  EXPECT_EQ(withRange, manual.TotalBitsSet());
  EXPECT_EQ(filters.UpdateFilterRecordCount(0), 0);  // never more than the table's records
}

TEST(FilterBitmap, EmptyTableAndSingleRangeScans) {
  TFakeCursor c;
  std::string text = "Qty = 2 OR Price > 1";
  TFilter f(&c, &text, CompileFilter(text), true, false, false, nullptr, nullptr);
  c.Build(f);
  // An empty table gives a zero-bit bitmap without any scan or record read, even for an OR.
  EXPECT_EQ(f.GetFilterBitmap().GetBitCount(), 0);
  EXPECT_EQ(c.RangeScans, 0);
  EXPECT_EQ(c.RecordReads, 0);
  TCursorFilters filters(&c);
  filters.ActivateFilter(filters.AddFilter(nullptr, &text, nullptr, false, nullptr, false, false, false, false));
  EXPECT_EQ(filters.UpdateFilterRecordCount(0), 0);

  std::mt19937 rng(8);
  FillTable(c, rng, 30);
  std::string prefix = "Name = 'Sm*'";
  TFilter p(&c, &prefix, CompileFilter(prefix), true, false, false, nullptr, nullptr);
  int scans = c.RangeScans;
  c.Build(p);
  EXPECT_EQ(c.RangeScans - scans, 1);  // one key range, no record read
  EXPECT_EQ(c.RecordReads, 0);
  std::string in = "Qty IN (1, 2, 3)";
  TFilter q(&c, &in, CompileFilter(in), true, false, false, nullptr, nullptr);
  scans = c.RangeScans;
  c.Build(q);
  // Each of the three IN items scans its own key range.
  EXPECT_EQ(c.RangeScans - scans, 3);
}
