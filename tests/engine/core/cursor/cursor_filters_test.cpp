// Filters on the real cursor: bitmaps built through the indexes against the same trees evaluated
// record by record, limits and errors, the sparse key list, planning levels, and navigation that
// follows the filter while records are written.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "engine/core/filters/filters.h"
#include "tests/engine/core/cursor_write_fixture.h"

using namespace trelsa;
using namespace writetest;

namespace {

// Field numbers of the filter table.
enum : uint16_t { fID = 1, fCode = 2, fName = 3, fQty = 4, fGrp = 5, fNote = 6 };

// A row to append, one member per stored field other than ID. Row writes a field only when it is
// non-blank, so an empty string or a negative number leaves that field blank. This holds for Code,
// Grp and Note as well as for the two members marked.
struct TItem {
  std::string Code;
  std::string Name;  // empty: blank
  int32_t Qty = -1;  // -1: blank
  int32_t Grp = -1;
  std::string Note;
};

// Fixture for the filter tests. It creates and opens the table and builds raw record buffers. It
// also walks the cursor to collect record IDs, reads the bits of a bitmap, and turns engine errors
// into their codes.
class CursorFilterTest : public WriteTest {
 public:
  // items: ID auto-increment (primary), Code string(10) unique case-sensitive "ByCode", Name
  // string(20) case-insensitive "ByName", Qty integer "ByQty", Grp integer without an index, Note
  // string(60) in the full-text index.
  TDataCursor* CreateAndOpen(const std::string& name) {
    // Positions 0 to 3 carry the primary index on ID, ByCode, ByName and ByQty. The tests later
    // select position 3 to walk in Qty order.
    std::array<TIndexDefinition, kIndexPositions> indexes{};
    indexes[0] = Index("", {fID}, true, false);
    indexes[1] = Index("ByCode", {fCode}, true, false);
    indexes[2] = Index("ByName", {fName}, false, true);
    indexes[3] = Index("ByQty", {fQty}, false, false);
    // The full-text index gets its own key size, compression and statistics settings before it is
    // placed at kTextIndexPos, outside the first four positions.
    TIndexDefinition text = Index("Sys Text", {fNote}, false, false);
    text.KeySize = 68;
    text.KeyCompressionType = 3;
    text.NoKeyStatistics = true;
    indexes[kTextIndexPos] = text;
    // Field numbers follow the enum, so a field's definition is found at position field - 1
    // throughout the fixture.
    std::vector<TFieldDefinition> fields = {writetest::Field(fID, "ID", ftInteger, 0, 29), writetest::Field(fCode, "Code", ftString, 10),
                                            writetest::Field(fName, "Name", ftString, 20), writetest::Field(fQty, "Qty", ftInteger),
                                            writetest::Field(fGrp, "Grp", ftInteger), writetest::Field(fNote, "Note", ftString, 60)};
    // The table is created through a cursor that is freed at once. The caller receives a cursor
    // from Open on the finished table.
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName(name);
    c->SetExclusive(true);
    c->CreateTable(0, 1, 0, false, "", "filter test", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false, fields, 3,
                   indexes, false);
    TDataCursor::Free(c);
    return Open(name);
  }

  // Builds a zero-filled buffer of the record size. Each non-blank field gets a flag byte of 1 at
  // its Offset, and its value starts one byte later. ID is never written here, so each appended
  // row takes its ID from the auto-increment: the tests expect IDs 1, 2, 3 and so on in append
  // order.
  static std::vector<uint8_t> Row(TDataCursor& c, const TItem& item) {
    std::vector<uint8_t> b(c.GetRecordSize(), 0);
    auto putInt = [&](uint16_t field, int32_t v) {
      if (v < 0) return;
      const TFieldDefinition* f = c.GetFieldDefinitionByPos(field - 1);
      b[f->Offset] = 1;
      EncodeInt32(b.data() + f->Offset + 1, v);
    };
    auto putText = [&](uint16_t field, const std::string& s) {
      if (s.empty()) return;
      const TFieldDefinition* f = c.GetFieldDefinitionByPos(field - 1);
      b[f->Offset] = 1;
      // Text is cut to DataSize - 1 bytes, the room left after the flag byte. Shorter strings keep
      // the zero bytes that follow them.
      std::memcpy(b.data() + f->Offset + 1, s.data(), std::min<size_t>(s.size(), f->DataSize - 1));
    };
    putText(fCode, item.Code);
    putText(fName, item.Name);
    putInt(fQty, item.Qty);
    putInt(fGrp, item.Grp);
    putText(fNote, item.Note);
    return b;
  }
  static void Add(TDataCursor& c, const TItem& item) {
    std::vector<uint8_t> b = Row(c, item);
    c.AppendRecord(b.data(), true, true, false, false, false);
  }
  // Mirrors Row: a zero flag byte reads back as -1, the same blank marker TItem uses.
  static int32_t IntField(TDataCursor& c, const std::vector<uint8_t>& r, uint16_t field) {
    const TFieldDefinition* f = c.GetFieldDefinitionByPos(field - 1);
    return r[f->Offset] == 0 ? -1 : DecodeInt32(r.data() + f->Offset + 1);
  }

  // The IDs met walking the cursor forward (or backward).
  static std::vector<int32_t> IDs(TDataCursor& c, bool backward = false) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> buffer(c.GetRecordSize());
    if (backward) {
      c.SetToEnd();
      while (c.GetPriorRecord(buffer.data()) == 0) ids.push_back(IntField(c, buffer, fID));
    } else {
      c.SetToBegin();
      while (c.GetNextRecord(buffer.data()) == 0) ids.push_back(IntField(c, buffer, fID));
    }
    return ids;
  }

  // NextBitSet moves n to the next set bit and returns false when none is left. The loop therefore
  // gathers every set bit index.
  static std::set<int32_t> SetBits(const TDataBitmap& b) {
    std::set<int32_t> s;
    int32_t n = 0;
    while (b.NextBitSet(n)) s.insert(n);
    return s;
  }

  // Returns 0 when the action completes, or the engine's error code with its text when it throws
  // ETRELSAEngineError. Any other exception passes through to the test.
  static int Code(const std::function<void()>& action, std::string* message = nullptr) {
    try {
      action();
    } catch (const ETRELSAEngineError& e) {
      if (message) *message = e.what();
      return e.ErrorCode();
    }
    return 0;
  }
};

// ---- Random filters: through the indexes and record by record ----

std::string RandomLeaf(std::mt19937& rng) {
  // Uniform-enough choice in 0..n-1 from the shared generator, so a seed always yields the same
  // filter texts.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static const char* ops[] = {"=", "<>", ">", "<", ">=", "<="};
  static const char* names[] = {"alpha", "Beta", "ALPHA", "gamma", "delta", "zeta"};
  const std::string op = ops[pick(6)];
  // Sixteen branches: cases 0 to 14 plus the default. The Code IN leaf is drawn as often as each
  // other case.
  switch (pick(16)) {
    // Values run from -2 to 21, while FillRandom stores Qty only in 0..19. Bounds below, inside
    // and above the data are all tried.
    case 0: return "Qty " + op + " " + std::to_string(pick(24) - 2);
    // Values run from -1 to 6, against stored groups 0..5.
    case 1: return "Grp " + op + " " + std::to_string(pick(8) - 1);
    // Only C0..C39 are asked for, while the data holds codes up to about C180. Some comparisons
    // land on existing keys and some fall between them.
    case 2: return "Code " + op + " 'C" + std::to_string(pick(40)) + "'";
    case 3: return std::string("Code ") + (pick(2) ? "=" : "<>") + " 'C1*'";
    case 4: return "Name " + op + " '" + names[pick(6)] + "'";
    // Upper-cased comparison against the case-insensitive ByName index. The names mix alpha, ALPHA
    // and Beta to test case handling.
    case 5: return std::string("UPPER(Name) = UPPER('") + names[pick(6)] + "')";
    case 6: return "Qty IN (" + std::to_string(pick(20)) + ", " + std::to_string(pick(20)) + ", 7)";
    case 7: return "Qty NOT IN (" + std::to_string(pick(20)) + ", 3)";
    case 8: return "Qty BETWEEN " + std::to_string(pick(10)) + " AND " + std::to_string(5 + pick(15));
    case 9: return "Qty NOT BETWEEN " + std::to_string(pick(10)) + " AND " + std::to_string(5 + pick(15));
    case 10: return std::string("Qty ") + (pick(2) ? "=" : "<>") + " NULL";
    // Arithmetic on a field, and in the next case a comparison of two fields, give leaves that are
    // not a plain field against a constant.
    case 11: return "Qty + 1 > " + std::to_string(pick(20));
    case 12: return "Qty > Grp";
    case 13: {
      static const char* searches[] = {"red car", "ca*", "blue", "the", "the car"};  // THE is a stop word
      return std::string("TEXTSEARCH('") + searches[pick(5)] + "' IN Note)";
    }
    case 14: return std::string("Name LIKE '") + (pick(2) ? "al%" : "%ta") + "'";
    default: return "Code IN ('C" + std::to_string(pick(40)) + "', 'C" + std::to_string(pick(40)) + "')";
  }
}

// Builds a tree with at most depth levels of AND, OR and NOT. Each level first has a one-in-three
// chance of stopping at a leaf, so depth 3 gives at most eight leaves. A depth of 0 returns a leaf
// without drawing the stop number.
std::string RandomFilter(std::mt19937& rng, int depth) {
  if (depth == 0 || rng() % 3 == 0) return RandomLeaf(rng);
  switch (rng() % 3) {
    case 0: return "(" + RandomFilter(rng, depth - 1) + ") AND (" + RandomFilter(rng, depth - 1) + ")";
    case 1: return "(" + RandomFilter(rng, depth - 1) + ") OR (" + RandomFilter(rng, depth - 1) + ")";
    default: return "NOT (" + RandomFilter(rng, depth - 1) + ")";
  }
}

void FillRandom(CursorFilterTest& t, TDataCursor& c, std::mt19937& rng, int rows) {
  static const char* names[] = {"alpha", "Beta", "ALPHA", "gamma", "delta", ""};
  static const char* notes[] = {"red car", "red cart", "blue sky", "the car", "", "blue red car"};
  // Codes must stay unique for the ByCode index. Each block of 60 rows uses a shuffled 0..59 plus
  // 60 times the block number. For example, row 75 takes codes[15] + 60, which lies in 60..119.
  std::vector<int> codes(60);
  for (int i = 0; i < 60; ++i) codes[i] = i;
  std::shuffle(codes.begin(), codes.end(), rng);
  for (int i = 0; i < rows; ++i) {
    TItem item;
    item.Code = "C" + std::to_string(codes[static_cast<size_t>(i) % codes.size()] + 60 * (i / 60));
    item.Name = names[rng() % 6];
    // About one row in eight gets a blank Qty. The second draw picks the value in 0..19 only when
    // the first draw does not blank it. Grp follows the same pattern with values 0..5.
    item.Qty = rng() % 8 == 0 ? -1 : static_cast<int32_t>(rng() % 20);
    item.Grp = rng() % 8 == 0 ? -1 : static_cast<int32_t>(rng() % 6);
    item.Note = notes[rng() % 6];
    t.Add(c, item);
  }
  // Some slots are freed, so the bitmaps meet deleted records.
  c.SetIndexPos(kPhysicalOrderPos);
  std::vector<uint8_t> buffer(c.GetRecordSize());
  c.SetToBegin();
  int n = 0;
  while (c.GetNextRecord(buffer.data()) == 0)
    if (++n % 7 == 3) {
      // The current record is copied first because DeleteRecord takes a record buffer.
      std::vector<uint8_t> current(c.GetCurrentRecord());
      c.DeleteRecord(current.data(), true);
    }
}

TEST_F(CursorFilterTest, BitmapsThroughTheIndexesEqualRecordByRecordAtEveryLevel) {
  // Counts how often each optimisation level occurs across all generated filters: 3 seeds times 3
  // modes times 40 filters.
  std::map<TOptimizeLevel, int> levels;
  for (unsigned seed : {11u, 29u, 47u}) {
    std::mt19937 rng(seed);
    TDataCursor* c = CreateAndOpen("items" + std::to_string(seed));
    // Row counts are 161, 179 and 197, so each seed gives a different table size and a different
    // set of freed slots.
    FillRandom(*this, *c, rng, 150 + static_cast<int>(seed));
    // Index order, with and without a range, and physical order.
    for (int mode = 0; mode < 3; ++mode) {
      // Mode 0 walks ByQty without a range, mode 1 walks ByQty limited to Qty 4..15, and mode 2
      // walks physical order.
      c->SetIndexPos(mode == 2 ? kPhysicalOrderPos : 3);
      if (mode == 1) {
        // The bound buffers carry only Qty, and the count of 1 limits the range to that first key
        // field.
        std::vector<uint8_t> low = Row(*c, {"", "", 4, -1, ""}), high = Row(*c, {"", "", 15, -1, ""});
        c->SetRange(false, low.data(), 1, high.data(), 1);
      }
      for (int i = 0; i < 40; ++i) {
        const std::string text = RandomFilter(rng, 3);
        SCOPED_TRACE("seed " + std::to_string(seed) + " mode " + std::to_string(mode) + ": " + text);
        int32_t h = 0;
        // Each generated text must parse and plan without throwing, whatever its shape.
        ASSERT_NO_THROW(h = c->AddFilter(nullptr, &text, nullptr, false, nullptr, false, true, false, false));
        TFilter* f = c->FindFilter(h);
        ++levels[f->GetOptimizeLevel()];
        c->ActivateFilter(h);
        // The bitmap the cursor built for the active filter, using the indexes where it can. Its
        // bit count must equal the filtered record count.
        const std::set<int32_t> indexed = SetBits(c->GetFilterBitmap());
        EXPECT_EQ(c->GetRecordCount(), static_cast<int64_t>(indexed.size()));
        // The whole tree, record by record over every live slot, then the range applied.
        TDataBitmap plain;
        // Sized to every used slot, so the evaluator meets deleted records as well and has to
        // leave them unset.
        plain.SetBitCount(c->GetPhysicalRecordsUsed());
        c->EvaluateBitmapRecords(plain, f->GetFilterTokens(), nullptr, nullptr, eoNOTDEFINED);
        // The range narrows only the cursor's own bitmap. The record-by-record result is therefore
        // ANDed with the range bitmap before the two are compared.
        if (mode == 1) {
          TDataBitmap range;
          c->UpdateRangeBitmap(range);
          plain.AndBits(range);
        }
        EXPECT_EQ(indexed, SetBits(plain));
        // Navigation visits exactly the passing records.
        std::set<int32_t> visited;
        // IDs are unique, so the set's size is the number of records navigation returned. It must
        // match the bitmap's bit count.
        for (int32_t id : IDs(*c)) visited.insert(id);
        EXPECT_EQ(visited.size(), indexed.size());
        // Each filter is dropped before the next is added, so the 64-filter limit is never reached
        // here.
        c->DropFilter(h);
      }
      // The range is cleared before mode 2 so that physical order runs unrestricted.
      if (mode == 1) c->ResetRange();
    }
    TDataCursor::Free(c);
  }
  // Each level was met often enough to matter.
  EXPECT_GE(levels[olFull], 20);
  EXPECT_GE(levels[olPartial], 20);
  EXPECT_GE(levels[olNone], 20);
}

// ---- Limits, errors and levels ----

bool PassAll(void*, int32_t, void*, int32_t) { return true; }

// Filters with only a callback and no text. Each of the first 64 is accepted, and the 65th must
// fail with error 9482.
TEST_F(CursorFilterTest, SixtyFourFiltersAndTheSixtyFifthIsRefused) {
  TDataCursor* c = CreateAndOpen("items");
  Add(*c, {"C1", "alpha", 1, 1, ""});
  std::vector<int32_t> handles;
  for (int i = 0; i < 64; ++i)
    handles.push_back(c->AddFilter(nullptr, nullptr, nullptr, false, &PassAll, false, false, false, false));
  std::string message;
  EXPECT_EQ(Code([&] { c->AddFilter(nullptr, nullptr, nullptr, false, &PassAll, false, false, false, false); },
                 &message),
            9482);
  EXPECT_NE(message.find("Too many filters defined for the table 'items'"), std::string::npos) << message;
  // Dropping one makes room again.
  c->DropFilter(handles[20]);
  // Once one handle is freed, the same callback filter is accepted again.
  EXPECT_EQ(Code([&] { c->AddFilter(nullptr, nullptr, nullptr, false, &PassAll, false, false, false, false); }), 0);
  TDataCursor::Free(c);
}

TEST_F(CursorFilterTest, BadFiltersAreRefusedWithTheFilterErrors) {
  TDataCursor* c = CreateAndOpen("items");
  // Each text must fail with code 10051, and its message must contain Part.
  struct TCase {
    std::string Text;
    int Code;
    std::string Part;
  } cases[] = {
      {"Nosuch = 1", 10051, "Filter error for the table 'items'"},
      {"Qty + 1", 10051, "filter expression must be a boolean expression at line 1, column 8"},
      {"Qty +\n 12", 10051, "filter expression must be a boolean expression at line 2, column 4"},
      {"Qty = ", 10051, "Filter error for the table 'items'"},
  };
  for (const TCase& t : cases) {
    std::string message;
    EXPECT_EQ(Code([&] { c->AddFilter(nullptr, &t.Text, nullptr, false, nullptr, false, false, false, false); },
                   &message),
              t.Code)
        << t.Text;
    EXPECT_NE(message.find(t.Part), std::string::npos) << t.Text << ": " << message;
  }
  // A filter with neither text nor callback is refused with the same code as a bad expression.
  EXPECT_EQ(Code([&] { c->AddFilter(nullptr, nullptr, nullptr, false, nullptr, false, false, false, false); }), 10051);
  // Handle 7 was never issued, so activating or dropping it gives 10050.
  EXPECT_EQ(Code([&] { c->ActivateFilter(7); }), 10050);
  EXPECT_EQ(Code([&] { c->DropFilter(7); }), 10050);
  TDataCursor::Free(c);
}

TEST_F(CursorFilterTest, OptimisationLevelsFollowTheIndexes) {
  TDataCursor* c = CreateAndOpen("items");
  // Thirty rows with Code C0..C29, Qty equal to i % 5 and Grp equal to i % 3.
  for (int i = 0; i < 30; ++i) Add(*c, {"C" + std::to_string(i), "n", i % 5, i % 3, ""});
  struct TCase {
    std::string Text;
    TOptimizeLevel Level;
  } cases[] = {{"Code = 'C1'", olFull},         {"Grp = 1", olNone},
               {"Code = 'C1' AND Grp = 1", olPartial}, {"Code = 'C1' OR Grp = 1", olNone},
               {"Qty = 2 OR Code = 'C3'", olFull},      {"5 < Qty", olFull}};
  for (const TCase& t : cases) {
    const int32_t h = c->AddFilter(nullptr, &t.Text, nullptr, false, nullptr, false, true, false, false);
    EXPECT_EQ(c->FindFilter(h)->GetOptimizeLevel(), t.Level) << t.Text;
    c->DropFilter(h);
  }
  // The cursor's level is the AND of its filters'.
  const std::string full = "Code = 'C1'", none = "Grp = 2";
  c->AddFilter(nullptr, &full, nullptr, false, nullptr, false, true, false, false);
  EXPECT_EQ(c->GetFilterOptimizeLevel(), olFull);
  c->AddFilter(nullptr, &none, nullptr, false, nullptr, false, true, false, false);
  EXPECT_EQ(c->GetFilterOptimizeLevel(), olPartial);
  // Counting through the B-tree: Qty = 2 holds for six records.
  c->SelectIndexPos(3);
  TExpToken field, value;
  field.SetFieldNumber(fQty);
  field.SetDataType(ftype::Integer);
  value.SetTokenType(etCONST);
  value.SetDataType(ftype::Integer);
  value.SetDataSize(4);
  EncodeInt32(value.Value(), 2);
  value.SetIsNull(false);
  // Qty is 2 for i = 2, 7, ..., 27, which is 6 rows. Qty 2, 3 and 4 cover 18 rows, and 30 - 6 = 24
  // rows are not equal to 2.
  EXPECT_EQ(c->GetOptimizationCount(eoEQ, &field, &value, 0), 6);
  EXPECT_EQ(c->GetOptimizationCount(eoGE, &field, &value, 0), 18);
  EXPECT_EQ(c->GetOptimizationCount(eoNE, &field, &value, 0), 24);
  TDataCursor::Free(c);
}

// ---- The sparse key list ----

TEST_F(CursorFilterTest, TheKeyListIsBuiltUpToTheThresholdOfRecordSlots) {
  TDataCursor* c = CreateAndOpen("items");
  // Grp is 7 for IDs 1..10, which have Qty 0..9. Grp is 8 only for ID 11, which has Qty 10. Every
  // other row has Grp 0, so each filter below passes only a handful of the 1000 slots.
  for (int i = 0; i < 1000; ++i) Add(*c, {"C" + std::to_string(i), "n", i % 50, i < 10 ? 7 : i == 10 ? 8 : 0, ""});
  ASSERT_EQ(c->GetPhysicalRecordsUsed(), 1000);
  c->SetIndexPos(3);
  const std::string ten = "Grp = 7", eleven = "Grp = 7 OR Grp = 8";
  int32_t h = c->AddFilter(nullptr, &ten, nullptr, false, nullptr, false, true, false, false);
  c->ActivateFilter(h);
  EXPECT_EQ(c->GetRecordCount(), 10);
  // With ten passing records out of 1000 slots, the cursor keeps one key per passing record.
  EXPECT_EQ(c->GetFilterKeyCount(), 10u);
  // The list navigates in key order: Qty 0..9 for IDs 1..10.
  EXPECT_EQ(IDs(*c), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // The probe carries only Qty 4. With one key field, Find lands on the passing record with that
  // key, which is ID 5.
  std::vector<uint8_t> probe = Row(*c, {"", "", 4, -1, ""});
  EXPECT_TRUE(c->Find(false, probe.data(), 1, false, 0, nullptr));
  EXPECT_EQ(IntField(*c, c->GetCurrentRecord(), fID), 5);
  // Writes keep the list in step: an appended passing record enters it at its key's place, a
  // modified one that no longer passes leaves it.
  Add(*c, {"X1", "n", 3, 7, ""});  // ID 1001, Qty 3
  // ID 1001 has the same Qty 3 as ID 4 and is placed after it. The list grows to eleven entries
  // through the write.
  EXPECT_EQ(c->GetFilterKeyCount(), 11u);
  EXPECT_EQ(IDs(*c), (std::vector<int32_t>{1, 2, 3, 4, 1001, 5, 6, 7, 8, 9, 10}));
  // Lands on ID 5 again. Its Grp becomes 0 so that it stops passing. The flag byte is already 1,
  // so only the value is rewritten.
  ASSERT_TRUE(c->Find(false, probe.data(), 1, false, 0, nullptr));
  std::vector<uint8_t> edit(c->GetCurrentRecord());
  ASSERT_EQ(c->GetCurrentRecord(edit.data(), true), 0);
  const TFieldDefinition* grp = c->GetFieldDefinitionByPos(fGrp - 1);
  EncodeInt32(edit.data() + grp->Offset + 1, 0);
  c->ModifyRecord(edit.data(), true, true, false);
  EXPECT_EQ(c->GetFilterKeyCount(), 10u);
  EXPECT_EQ(IDs(*c), (std::vector<int32_t>{1, 2, 3, 4, 1001, 6, 7, 8, 9, 10}));
  c->DropFilter(h);
  EXPECT_EQ(c->GetFilterKeyCount(), 0u);
  // Eleven records now pass: the nine Grp 7 originals, ID 1001 and ID 11. Built fresh, that many
  // gets no list, although writes let the earlier list reach eleven.
  h = c->AddFilter(nullptr, &eleven, nullptr, false, nullptr, false, true, false, false);
  c->ActivateFilter(h);
  EXPECT_EQ(c->GetRecordCount(), 11);
  EXPECT_EQ(c->GetFilterKeyCount(), 0u);
  // Physical order never keeps a list.
  c->SetIndexPos(kPhysicalOrderPos);
  EXPECT_EQ(c->GetRecordCount(), 11);
  c->DropFilter(h);
  // The ten-record filter, activated while the cursor is in physical order, still gets no list.
  h = c->AddFilter(nullptr, &ten, nullptr, false, nullptr, false, true, false, false);
  c->ActivateFilter(h);
  EXPECT_EQ(c->GetFilterKeyCount(), 0u);
  TDataCursor::Free(c);
}

// ---- Navigation while records are written ----

TEST_F(CursorFilterTest, NavigationSkipsFailingRecordsAndFollowsWrites) {
  TDataCursor* c = CreateAndOpen("items");
  // Code runs C99 down to C88 as ID rises, and Qty equals the ID. ByCode therefore visits IDs in
  // reverse order, and ByQty visits them in ID order.
  for (int i = 1; i <= 12; ++i) Add(*c, {"C" + std::to_string(100 - i), "n", i, i % 3, ""});
  const std::string text = "Grp = 1";  // IDs 1, 4, 7, 10
  // The same filter is checked in ByCode, ByQty and physical order, both forward and backward.
  for (uint8_t order : {uint8_t(1), uint8_t(3), kPhysicalOrderPos}) {
    SCOPED_TRACE(int(order));
    c->SetIndexPos(order);
    const int32_t h = c->AddFilter(nullptr, &text, nullptr, false, nullptr, false, true, false, false);
    c->ActivateFilter(h);
    std::vector<int32_t> forward = IDs(*c), backward = IDs(*c, true);
    std::vector<int32_t> expected = order == 1 ? std::vector<int32_t>{10, 7, 4, 1} : std::vector<int32_t>{1, 4, 7, 10};
    EXPECT_EQ(forward, expected);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(backward, expected);
    EXPECT_EQ(c->GetRecordCount(), 4);
    c->DropFilter(h);
    // Dropping the filter brings the count back to all twelve records.
    EXPECT_EQ(c->GetRecordCount(), 12);
  }

  c->SetIndexPos(3);
  const int32_t h = c->AddFilter(nullptr, &text, nullptr, false, nullptr, false, true, false, false);
  c->ActivateFilter(h);
  // Through this cursor: record 4 leaves the filter, an appended passing record enters, and a
  // deleted one goes.
  std::vector<uint8_t> buffer(c->GetRecordSize());
  c->SetToBegin();
  // Under ByQty the second passing record is ID 4.
  ASSERT_EQ(c->GetNextRecord(buffer.data()), 0);
  ASSERT_EQ(c->GetNextRecord(buffer.data()), 0);
  ASSERT_EQ(IntField(*c, buffer, fID), 4);
  std::vector<uint8_t> edit(c->GetCurrentRecord());
  ASSERT_EQ(c->GetCurrentRecord(edit.data(), true), 0);
  // A fresh row keeps ID 4's Code C96 and Qty 4 and changes Grp from 1 to 2. It takes the record
  // ID from the copy just read, and sets the ID field with its flag byte, because Row leaves ID
  // blank.
  std::vector<uint8_t> changed = Row(*c, {"C96", "n", 4, 2, ""});
  TDataCursor::PutRecordID(TDataCursor::GetRecordID(edit.data()), changed.data());
  EncodeInt32(changed.data() + c->GetFieldDefinitionByPos(fID - 1)->Offset + 1, 4);
  changed[c->GetFieldDefinitionByPos(fID - 1)->Offset] = 1;
  c->ModifyRecord(changed.data(), true, true, false);
  EXPECT_EQ(IDs(*c), (std::vector<int32_t>{1, 7, 10}));
  EXPECT_EQ(c->GetRecordCount(), 3);
  Add(*c, {"C50", "n", 5, 1, ""});  // ID 13, Qty 5: between 1 and 7
  EXPECT_EQ(IDs(*c), (std::vector<int32_t>{1, 13, 7, 10}));
  // The first passing record is now ID 1, which is deleted through this same cursor.
  c->SetToBegin();
  ASSERT_EQ(c->GetNextRecord(buffer.data()), 0);
  std::vector<uint8_t> current(c->GetCurrentRecord());
  c->DeleteRecord(current.data(), true);
  EXPECT_EQ(IDs(*c), (std::vector<int32_t>{13, 7, 10}));
  EXPECT_EQ(c->GetRecordCount(), 3);

  // Through another cursor: record 2 enters, record 7 leaves; this cursor sees both.
  TDataCursor* other = Open(c->GetTableName());
  // ID 2 moves from Grp 2 to 1 and so enters the filter. ID 7 moves from Grp 1 to 0 and so leaves
  // it.
  for (auto [id, grp] : {std::pair{2, 1}, std::pair{7, 0}}) {
    std::vector<uint8_t> probe(other->GetRecordSize(), 0);
    probe[other->GetFieldDefinitionByPos(fID - 1)->Offset] = 1;
    EncodeInt32(probe.data() + other->GetFieldDefinitionByPos(fID - 1)->Offset + 1, id);
    ASSERT_TRUE(other->Find(false, probe.data(), 0, false, 0, nullptr));
    std::vector<uint8_t> row(other->GetCurrentRecord());
    ASSERT_EQ(other->GetCurrentRecord(row.data(), true), 0);
    const TFieldDefinition* g = other->GetFieldDefinitionByPos(fGrp - 1);
    row[g->Offset] = 1;
    EncodeInt32(row.data() + g->Offset + 1, grp);
    other->ModifyRecord(row.data(), true, true, false);
  }
  TDataCursor::Free(other);
  // In Qty order the result is ID 2 (Qty 2), ID 13 (Qty 5) and ID 10 (Qty 10).
  EXPECT_EQ(IDs(*c), (std::vector<int32_t>{2, 13, 10}));
  EXPECT_EQ(c->GetRecordCount(), 3);
  TDataCursor::Free(c);
}

// The filtered count follows every write without a recount: a record that leaves or enters the
// filter, a delete of a passing and of a failing record, an append of each kind; in physical order
// without a filter, in physical order with one, and in an index order with one.
TEST_F(CursorFilterTest, TheFilteredCountFollowsEachWrite) {
  struct TCase {
    uint8_t Order;
    const char* Filter;  // empty: none
  };
  // In the third case Qty < 40 also decides membership, because appended rows take Qty = next %
  // 50.
  const TCase cases[] = {{kPhysicalOrderPos, ""}, {kPhysicalOrderPos, "Grp = 1"}, {3, "Grp = 1 AND Qty < 40"}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(std::string("order ") + std::to_string(k.Order) + " filter " + k.Filter);
    // Each case gets its own table, named count0, count1 and count2 from its place in the array.
    TDataCursor* c = CreateAndOpen(std::string("count") + std::to_string(&k - cases));
    std::mt19937 rng(77);
    for (int i = 0; i < 60; ++i) Add(*c, {"C" + std::to_string(i), "n", i, i % 3, ""});
    c->SetIndexPos(k.Order);
    const std::string text = k.Filter;
    if (!text.empty()) c->ActivateFilter(c->AddFilter(nullptr, &text, nullptr, false, nullptr, false, true, false, false));
    int next = 60;
    for (int step = 0; step < 80; ++step) {
      SCOPED_TRACE(step);
      std::vector<uint8_t> buffer(c->GetRecordSize());
      // Each step does one of three things: 0 appends a row, 1 rewrites Grp on one or two records,
      // and 2 deletes one or two records.
      const int action = static_cast<int>(rng() % 3);
      if (action == 0) {
        // Codes go on from C60 upward, so the unique ByCode index never sees a duplicate.
        Add(*c, {"C" + std::to_string(next), "n", next % 50, static_cast<int32_t>(rng() % 3), ""});
        ++next;
      } else {
        // Any live record, found through a cursor without filters so that failing ones are met too.
        TDataCursor* other = Open(c->GetTableName());
        other->SetIndexPos(kPhysicalOrderPos);
        other->SetToBegin();
        // Steps forward up to 39 further records. When the table is shorter, found turns false and
        // nothing is written through the other cursor.
        const int skip = static_cast<int>(rng() % 40);
        bool found = other->GetNextRecord(buffer.data()) == 0;
        for (int i = 0; found && i < skip; ++i) found = other->GetNextRecord(buffer.data()) == 0;
        if (found) {
          std::vector<uint8_t> row(other->GetCurrentRecord());
          if (action == 1) {
            ASSERT_EQ(other->GetCurrentRecord(row.data(), true), 0);
            const TFieldDefinition* g = other->GetFieldDefinitionByPos(fGrp - 1);
            row[g->Offset] = 1;
            EncodeInt32(row.data() + g->Offset + 1, static_cast<int32_t>(rng() % 3));
            other->ModifyRecord(row.data(), true, true, false);
          } else {
            other->DeleteRecord(row.data(), true);
          }
        }
        TDataCursor::Free(other);
        // Writes through this cursor as well: the first record it shows is rewritten or deleted.
        c->SetToBegin();
        if (c->GetNextRecord(buffer.data()) == 0 && rng() % 2 == 0) {
          std::vector<uint8_t> row(c->GetCurrentRecord());
          if (action == 1) {
            ASSERT_EQ(c->GetCurrentRecord(row.data(), true), 0);
            const TFieldDefinition* g = c->GetFieldDefinitionByPos(fGrp - 1);
            row[g->Offset] = 1;
            EncodeInt32(row.data() + g->Offset + 1, static_cast<int32_t>(rng() % 3));
            c->ModifyRecord(row.data(), true, true, false);
          } else {
            c->DeleteRecord(row.data(), true);
          }
        }
      }
      // After every step the maintained count must equal the number of records a walk actually
      // visits.
      EXPECT_EQ(c->GetRecordCount(), static_cast<int64_t>(IDs(*c).size()));
    }
    TDataCursor::Free(c);
  }
}

TEST_F(CursorFilterTest, EmptyTablesAndDeactivatedFilters) {
  TDataCursor* c = CreateAndOpen("items");
  const std::string text = "Qty > 3";
  const int32_t h = c->AddFilter(nullptr, &text, nullptr, false, nullptr, false, true, false, false);
  c->ActivateFilter(h);
  // On an empty table an active filter gives a zero count and an empty walk.
  EXPECT_EQ(c->GetRecordCount(), 0);
  EXPECT_TRUE(IDs(*c).empty());
  c->DeactivateFilter(h);
  for (int i = 0; i < 6; ++i) Add(*c, {"C" + std::to_string(i), "n", i, 0, ""});
  c->SetIndexPos(0);
  EXPECT_EQ(c->GetRecordCount(), 6);
  // Handle 0 is the Qty > 3 filter added first. Reactivated, it passes IDs 5 and 6, which hold Qty
  // 4 and 5.
  c->ActivateFilter(0);
  EXPECT_EQ(IDs(*c), (std::vector<int32_t>{5, 6}));
  c->DeactivateFilter(0);
  EXPECT_EQ(c->GetRecordCount(), 6);
  // With the only filter deactivated, no filter is in effect.
  EXPECT_FALSE(c->GetFiltersInEffect());
  TDataCursor::Free(c);
}

// ---- Evaluator services and callback filters ----

bool EvenID(void* clientData, int32_t recordSize, void* recordBuffer, int32_t) {
  // clientData points at the ID field's offset. A record passes when its ID flag byte is set and
  // the stored ID is even.
  auto* offset = static_cast<int*>(clientData);
  // The buffer must hold at least the flag byte plus the four ID bytes at that offset.
  EXPECT_GT(recordSize, *offset + 4);
  const auto* r = static_cast<const uint8_t*>(recordBuffer);
  return r[*offset] != 0 && DecodeInt32(r + *offset + 1) % 2 == 0;
}

TEST_F(CursorFilterTest, TextFunctionsLastAutoIncAndCallbacks) {
  TDataCursor* c = CreateAndOpen("items");
  // Four rows with IDs 1 to 4. Each Note holds a different mix of red, car, cart, blue and sky.
  Add(*c, {"C1", "a", 1, 0, "red car"});
  Add(*c, {"C2", "b", 2, 0, "red cart"});
  Add(*c, {"C3", "c", 3, 0, "blue sky"});
  Add(*c, {"C4", "d", 4, 0, "car red car"});
  c->SetIndexPos(0);
  struct TCase {
    std::string Text;
    std::vector<int32_t> IDs;
  } cases[] = {
      {"TEXTSEARCH('red car' IN Note)", {1, 4}},           // both words, through the full-text index
      {"TEXTSEARCH('red ca*' IN Note)", {1, 2, 4}},        // a word prefix
      {"TEXTSEARCH('sky' IN Note) = FALSE", {1, 2, 4}},    // the complement of the index's records
      {"TEXTSEARCH('the a' IN Note)", {}},                 // stop words only
      {"TEXTSEARCH('the a' IN Note) OR ID + 0 = 9", {}},   // the same, record by record
      {"TEXTOCCURS('car' IN Note) = 2", {4}},              // record by record through the services
      {"TEXTOCCURS('red car' IN Note) >= 2", {1, 4}},
      {"ID = LASTAUTOINC('items')", {4}},
  };
  for (const TCase& t : cases) {
    const int32_t h = c->AddFilter(nullptr, &t.Text, nullptr, false, nullptr, false, true, false, false);
    c->ActivateFilter(h);
    EXPECT_EQ(IDs(*c), t.IDs) << t.Text;
    c->DropFilter(h);
  }
  // Another table's counter is the SQL engine's to read: refused, not answered with 0.
  const std::string other = "ID = LASTAUTOINC('orders')";
  EXPECT_THROW(c->AddFilter(nullptr, &other, nullptr, false, nullptr, false, true, false, false), rtl::EDatabaseError);

  // A callback filter, and an expression filter built on top of its bitmap.
  int offset = c->GetFieldDefinitionByPos(fID - 1)->Offset;
  const int32_t even = c->AddFilter(&offset, nullptr, nullptr, false, &EvenID, false, false, false, false);
  // A callback gives the planner nothing to use from the indexes.
  EXPECT_EQ(c->FindFilter(even)->GetOptimizeLevel(), olNone);
  c->ActivateFilter(even);
  EXPECT_EQ(IDs(*c), (std::vector<int32_t>{2, 4}));
  const std::string text = "Qty + 0 < 4";  // not fully optimised: it starts from the callback's bitmap
  const int32_t below = c->AddFilter(nullptr, &text, nullptr, false, nullptr, true, true, false, false);
  c->ActivateFilter(below);
  // Evens {2, 4} intersected with Qty below 4 leave only ID 2.
  EXPECT_EQ(IDs(*c), (std::vector<int32_t>{2}));
  EXPECT_EQ(c->GetRecordCount(), 1);
  c->DeactivateFilter(even);
  // With the callback deactivated, the expression alone passes Qty 1 to 3.
  EXPECT_EQ(IDs(*c), (std::vector<int32_t>{1, 2, 3}));
  c->DropFilter(0);
  EXPECT_EQ(IDs(*c), (std::vector<int32_t>{1, 2, 3, 4}));
  TDataCursor::Free(c);
}

// ---- BLOB fields are read whole for the evaluator ----

TEST_F(CursorFilterTest, MemoFieldsAreReadForTheEvaluator) {
  // A second table with only the ID primary index and a memo field, so LIKE on the memo must be
  // evaluated record by record.
  std::array<TIndexDefinition, kIndexPositions> indexes{};
  indexes[0] = Index("", {1}, true, false);
  std::vector<TFieldDefinition> fields = {writetest::Field(1, "ID", ftInteger, 0, 29),
                                          writetest::Field(2, "Memo", ftBlob, 0, stMemo)};
  TDataCursor* c = TDataCursor::Create(Directory);
  c->SetTableName("docs");
  c->SetExclusive(true);
  c->CreateTable(0, 1, 0, false, "", "", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false, fields, 0, indexes,
                 false);
  TDataCursor::Free(c);
  c = Open("docs");
  // A memo longer than a value buffer and a BLOB block, a short one, and a blank one.
  const std::string longText = std::string(3000, 'x') + " fox";
  // A non-empty memo is opened as BLOB field 2 in the row buffer and written from offset 0. The
  // row is then appended, while the blank memo is appended without a BLOB.
  for (const std::string& memo : {longText, std::string("lazy dog"), std::string()}) {
    std::vector<uint8_t> b(c->GetRecordSize(), 0);
    if (!memo.empty()) {
      int32_t size = 0;
      c->OpenBlob(2, b.data(), 2, false, false, size);
      c->PutBlob(2, b.data(), 0, reinterpret_cast<const uint8_t*>(memo.data()), static_cast<int32_t>(memo.size()),
                 false);
    }
    c->AppendRecord(b.data(), true, true, false, false, false);
    c->FreeAllBlobs(true, true);  // the application's write buffers
  }
  c->SetIndexPos(0);
  struct TCase {
    std::string Text;
    std::vector<int32_t> IDs;
  } cases[] = {{"Memo LIKE '%fox'", {1}}, {"Memo LIKE '%o%'", {1, 2}}, {"Memo LIKE 'lazy%'", {2}}};
  for (const TCase& t : cases) {
    const int32_t h = c->AddFilter(nullptr, &t.Text, nullptr, false, nullptr, false, true, false, false);
    c->ActivateFilter(h);
    EXPECT_EQ(IDs(*c), t.IDs) << t.Text;
    c->DropFilter(h);
  }
  // Reading the memos for the evaluator leaves no BLOB open on the cursor.
  EXPECT_EQ(c->GetOpenBlobCount(), 0);
  TDataCursor::Free(c);
}

}  // namespace
