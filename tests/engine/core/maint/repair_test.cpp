// Verifying and repairing tables: a sound table, the log lines of each kind of finding, and a table
// of damage done to the closed files, each verified without change and then repaired.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>

#include "engine/core/cursor/cursor_bulkappend.h"
#include "engine/core/maint/upkeep_internal.h"
#include "tests/engine/core/maint/maint_fixture.h"

namespace mainttest {
namespace {

// Fixture for the tests that set up a single table themselves; every helper used (CreatePeople,
// Fill, Repair, Snapshot, the byte writers) comes from MaintTest.
class RepairTest : public MaintTest {};

TEST_F(RepairTest, StepsAreReportedFromZeroTo100) {
  CreatePeople("people");
  Fill("people", 30);
  std::vector<std::pair<std::string, uint16_t>> steps;
  // The cursor is created, named and made exclusive but never opened: RepairTable works on a
  // closed table and refuses an open or shared cursor, as
  // ARepairRefusesAnOpenSharedOrReadOnlyCursor checks.
  TDataCursor* c = TDataCursor::Create(Directory);
  c->SetTableName("people");
  c->SetExclusive(true);
  // The callback gets &steps back as its data pointer and appends each (step name, percent) pair
  // in the order reported, so one vector collects the steps of both calls below.
  c->SetSteppedProgressCallback(&steps, [](void* data, const std::string& step, uint16_t percent) {
    static_cast<std::vector<std::pair<std::string, uint16_t>>*>(data)->emplace_back(step, percent);
  });
  EXPECT_TRUE(c->RepairTable(true, false, true, false, false, false));
  // The same collector is set again before the second call so that its steps land in the same
  // vector after those of the first call.
  c->SetSteppedProgressCallback(&steps, [](void* data, const std::string& step, uint16_t percent) {
    static_cast<std::vector<std::pair<std::string, uint16_t>>*>(data)->emplace_back(step, percent);
  });
  // A second call with the first flag clear, which must yield the Repairing and Rebuilding steps
  // checked below; the message at the end of the test calls it a forced rebuild.
  EXPECT_TRUE(c->RepairTable(false, false, true, false, true, false));
  TDataCursor::Free(c);
  // Picks out the percents of one step name in the order they arrived, so sortedness below means
  // the step's progress never went backwards.
  auto reported = [&](const std::string& step) {
    std::vector<uint16_t> percents;
    for (const auto& [name, percent] : steps)
      if (name == step) percents.push_back(percent);
    return percents;
  };
  for (const char* step : {"Verifying headers", "Verifying record, index, and BLOB data", "Verifying index data",
                           "Repairing headers", "Repairing record, index, and BLOB data", "Rebuilding indexes"}) {
    const std::vector<uint16_t> percents = reported(step);
    // At least two reports are needed so that the 0 at the front and the 100 at the back come from
    // separate calls.
    ASSERT_GE(percents.size(), 2u) << step;
    EXPECT_EQ(percents.front(), 0) << step;
    EXPECT_EQ(percents.back(), 100) << step;
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << step;
  }
  // With the rebuild forced, the step for mending invalid indexes must not appear at all, although
  // the rebuild step runs.
  EXPECT_TRUE(reported("Repairing indexes").empty()) << "a forced rebuild is not a repair of invalid indexes";
}

TEST_F(RepairTest, SoundTableGivesOnlyStartAndEndLines) {
  CreatePeople("people");
  Fill("people", 60);
  // The same sound table is checked twice, first by a verify-only run and then by a repair, and
  // neither pass may add a finding.
  for (bool verifyOnly : {true, false}) {
    TRepairOutcome outcome = Repair("people", verifyOnly);
    EXPECT_TRUE(outcome.Result) << outcome.Log.Text();
    ASSERT_EQ(outcome.Log.Lines.size(), 2u) << outcome.Log.Text();
    // rfind(prefix, 0) searches only at position 0, so a result of 0 means the line starts with
    // that prefix; the time that follows it varies and is not compared.
    EXPECT_EQ(outcome.Log.Lines[0].rfind(verifyOnly ? "Verification of table people started at " : "Repair of table people started at ", 0), 0u);
    EXPECT_EQ(outcome.Log.Lines[1].rfind(verifyOnly ? "Verification of table people completed at " : "Repair of table people completed at ", 0), 0u);
  }
}

}  // namespace
}  // namespace mainttest

namespace mainttest {
namespace {

// ---- Damage done to the closed files ----

struct TDamageContext {
  // The fixture the damage works through: it gives file paths and the raw byte readers and
  // writers.
  MaintTest& T;
  std::string Name;
  // Taken before the damage is applied, so roots, key sizes and record offsets describe the table
  // as it was filled.
  MaintTest::TLayout Layout;
  std::set<std::string> Lost;       // rows whose values the damage may change or remove
  std::set<std::string> NewID;      // rows that may come back under another record ID
  // Paths of the data, index and BLOB files of the table; the damages edit these while the table
  // is closed.
  std::string Dat() const { return T.Path(Name, ".dat"); }
  std::string Idx() const { return T.Path(Name, ".idx"); }
  std::string Blb() const { return T.Path(Name, ".blb"); }
  // Root page of the index at this position in the layout; position 0 is the first index the
  // damages walk.
  int32_t Root(int position) const { return Layout.Roots[static_cast<size_t>(position)]; }
  // Byte offset of entry k (from 1) of an internal page of an index that keeps key statistics.
  int64_t InternalEntry(int position, int32_t page, int k) const {
    const int keySize = Layout.KeySizes[static_cast<size_t>(position)];
    // Entries start 13 bytes into the page and each takes keySize + 8 bytes. For keySize 12 and k
    // = 3 the entry begins 13 + 2 * 20 = 53 bytes into the page.
    return MaintTest::PageOffset(page) + 13 + static_cast<int64_t>(k - 1) * (keySize + 8);
  }
  int32_t Child(int position, int32_t page, int k) const {
    // The child page number is the 32-bit value stored right after the key within the entry.
    return T.Get32At(Idx(), InternalEntry(position, page, k) + Layout.KeySizes[static_cast<size_t>(position)]);
  }
  // A record slot whose memo spans at least Blocks blocks, and its chain.
  int32_t MemoSlot(size_t blocks, std::vector<int32_t>& chain, int32_t after = 0) const {
    // Slots are searched from after + 1 up to 200, the most the damage test fills, so a second
    // call with after set to the first result finds a different record.
    for (int32_t slot = after + 1; slot <= 200; ++slot) {
      chain = T.Chain(Name, T.FirstBlock(Name, Layout, slot, fMemo));
      if (chain.size() >= blocks) return slot;
    }
    // On failure the test is marked failed but goes on, and chain still holds the chain of slot
    // 200.
    ADD_FAILURE() << "no memo of " << blocks << " blocks";
    return 0;
  }
  // Treats slot n as holding RowFor(n), the row the fills wrote there; Lost and NewID are keyed by
  // this code.
  std::string CodeOf(int32_t slot) const { return MaintTest::RowFor(slot).Code; }
};

struct TDamage {
  // Used as the trace text and, with non-alphanumerics replaced, as the parameterized test's name.
  const char* Name;
  // Edits the closed files and records in the context which rows the damage may change, drop or
  // renumber.
  std::function<void(TDamageContext&)> Apply;
};

void DeleteSlot(MaintTest& t, const std::string& name, int32_t slot) {
  // The helper opens its own cursor and frees it again, so the files are closed again once it
  // returns.
  TDataCursor* c = t.Open(name);
  c->SetIndexPos(kPhysicalOrderPos);
  c->SetToBegin();
  std::vector<uint8_t> record(c->GetRecordSize());
  // Walks records in physical order until the slot is reached; a deleted slot is never returned,
  // so the assertion below then fails.
  while (c->GetNextRecord(record.data()) == 0)
    if (c->GetPhysicalRecordNumber() == slot) break;
  // An ASSERT in a helper only returns from the helper; callers inside a damage rely on the
  // HasFatalFailure check after Apply to stop.
  ASSERT_EQ(c->GetPhysicalRecordNumber(), slot);
  // The current record is read again so that DeleteRecord is given the bytes of the record the
  // cursor sits on.
  ASSERT_EQ(c->GetCurrentRecord(record.data(), false), 0);
  c->DeleteRecord(record.data(), true);
  TDataCursor::Free(c);
}

// The blocks of every BLOB chain of every record, by the record's code.
std::map<int32_t, std::string> BlockOwners(TDamageContext& d) {
  // A block found in two chains keeps the code of the later slot, because the map entry is
  // overwritten.
  std::map<int32_t, std::string> owners;
  for (int32_t slot = 1; slot <= 200; ++slot)
    for (uint16_t field : {fMemo, fPic})
      for (int32_t block : d.T.Chain(d.Name, d.T.FirstBlock(d.Name, d.Layout, slot, field))) owners[block] = d.CodeOf(slot);
  return owners;
}

const std::vector<TDamage>& Damages() {
  // Function-local static, built once, so the test body and the name generator at the bottom index
  // the same list by the same numbers.
  static const std::vector<TDamage> damages = {
      {"data file cut inside its last record",
       [](TDamageContext& d) {
         // Cutting half a record from the end leaves slot 200, the last one filled, incomplete, so
         // its row may be lost.
         d.T.CutFile(d.Dat(), d.Layout.RecordLength / 2);
         d.Lost.insert(d.CodeOf(200));
       }},
      {"BLOB file cut inside its last block",
       [](TDamageContext& d) {
         // Block number of the final block, counted from the end of the file's first 512 bytes in
         // kBlockSize steps.
         const int32_t last = static_cast<int32_t>((std::filesystem::file_size(d.Blb()) - 512) / kBlockSize);
         // The owners are collected before the cut, while every chain can still be read in full.
         const auto owners = BlockOwners(d);
         // The last block may be free and belong to no record, in which case no row is put at
         // risk.
         if (owners.count(last)) d.Lost.insert(owners.at(last));
         d.T.CutFile(d.Blb(), kBlockSize / 2);
       }},
      {"index file cut inside a page", [](TDamageContext& d) { d.T.CutFile(d.Idx(), kPageSize / 2); }},
      {"index file gone", [](TDamageContext& d) { std::filesystem::remove(d.Idx()); }},
      {"index file too short to read", [](TDamageContext& d) { std::filesystem::resize_file(d.Idx(), 1000); }},
      {"leaf linked to itself",
       [](TDamageContext& d) {
         // The first child of index 0's root is taken as the leaf; writing its own number into its
         // page makes it link to itself.
         const int32_t leaf = d.Child(0, d.Root(0), 1);
         d.T.Put32At(d.Idx(), MaintTest::PageOffset(leaf) + 7, leaf);
       }},
      {"child pointing back at the root",
       [](TDamageContext& d) { d.T.Put32At(d.Idx(), d.InternalEntry(0, d.Root(0), 2) + 5, d.Root(0)); }},
      {"wrong lower-key count",
       [](TDamageContext& d) {
         // The 32-bit value 9 bytes into the root's first entry is taken as the count and raised
         // by one, keeping everything else as it was.
         const int64_t at = d.InternalEntry(0, d.Root(0), 1) + 5 + 4;
         d.T.Put32At(d.Idx(), at, d.T.Get32At(d.Idx(), at) + 1);
       }},
      {"wrong record count", [](TDamageContext& d) { d.T.Put32At(d.Dat(), 41, 5); }},
      {"last record ID at the largest value", [](TDamageContext& d) { d.T.Put32At(d.Dat(), 33, 2147483647); }},
      {"last record ID below the records'", [](TDamageContext& d) { d.T.Put32At(d.Dat(), 33, 3); }},
      {"last auto-increment value below the records'", [](TDamageContext& d) { d.T.Put32At(d.Dat(), 37, 3); }},
      {"two records with one ID",
       [](TDamageContext& d) {
         // The ID sits 5 bytes into each record, the same offset the rebuild tests read after
         // repair to see slot 10's new ID.
         const int64_t nine = d.T.RecordOffset(d.Layout, 9) + 5;
         d.T.Put32At(d.Dat(), d.T.RecordOffset(d.Layout, 10) + 5, d.T.Get32At(d.Dat(), nine));
         // Row 10 keeps its values but may be given a fresh ID, so the comparison later takes its
         // ID from the repaired table.
         d.NewID.insert(d.CodeOf(10));
       }},
      {"record bytes changed without a new hash",
       [](TDamageContext& d) {
         // Writing 777 into the Qty field without updating the record's hash may lead the repair
         // to drop the record or keep the new value, so row 20 is not compared.
         d.T.Put32At(d.Dat(), d.T.RecordOffset(d.Layout, 20) + d.Layout.Offsets.at(fQty) + 1, 777);
         d.Lost.insert(d.CodeOf(20));
       }},
      {"free record chain looping",
       [](TDamageContext& d) {
         // Slot 40 is deleted last and heads the free chain with a link to 30; writing 40 as slot
         // 30's link turns the chain into a loop.
         DeleteSlot(d.T, d.Name, 30);
         DeleteSlot(d.T, d.Name, 40);
         // The snapshot was taken before Apply, so the two rows deleted here must be in Lost for
         // the comparison to skip them.
         d.Lost.insert({d.CodeOf(30), d.CodeOf(40)});
         d.T.Put32At(d.Dat(), d.T.RecordOffset(d.Layout, 30) + 1, 40);
       }},
      {"free record chain naming a live record", [](TDamageContext& d) { d.T.Put32At(d.Dat(), 25, 50); }},
      {"BLOB chain looping back to its first block",
       [](TDamageContext& d) {
         std::vector<int32_t> chain;
         const int32_t slot = d.MemoSlot(3, chain);
         // The second block's next pointer, 4 bytes into the block, is set to the first block, so
         // following the chain loops back.
         d.T.Put32At(d.Blb(), MaintTest::BlockOffset(chain[1]) + 4, chain[0]);
         d.Lost.insert(d.CodeOf(slot));
       }},
      {"BLOB block of length 0",
       [](TDamageContext& d) {
         std::vector<int32_t> chain;
         const int32_t slot = d.MemoSlot(3, chain);
         // The 16-bit length at 8 bytes into the second block is set to 0, which a chain of at
         // least three blocks cannot have there.
         d.T.Put16At(d.Blb(), MaintTest::BlockOffset(chain[1]) + 8, 0);
         d.Lost.insert(d.CodeOf(slot));
       }},
      {"BLOB chain shorter than its length",
       [](TDamageContext& d) {
         std::vector<int32_t> chain;
         const int32_t slot = d.MemoSlot(3, chain);
         // A next pointer of 0 in the first block ends the chain after one block, while the memo's
         // length still needs more.
         d.T.Put32At(d.Blb(), MaintTest::BlockOffset(chain[0]) + 4, 0);
         d.Lost.insert(d.CodeOf(slot));
       }},
      {"BLOB chain running into another record's chain",
       [](TDamageContext& d) {
         std::vector<int32_t> first, second;
         const int32_t a = d.MemoSlot(3, first);
         // Passing a as the start makes b a different record, so the second chain is redirected
         // into the first one's second block while the first record's chain stays whole.
         const int32_t b = d.MemoSlot(3, second, a);
         d.T.Put32At(d.Blb(), MaintTest::BlockOffset(second[0]) + 4, first[1]);
         d.Lost.insert(d.CodeOf(b));
       }},
      {"free BLOB chain naming a block of a record",
       [](TDamageContext& d) {
         std::vector<int32_t> chain;
         d.MemoSlot(2, chain);
         // The free BLOB chain head is set to a block still used by a record's memo; no record is
         // touched, so nothing is marked lost.
         d.T.Put32At(d.Blb(), 25, chain[1]);
       }},
      {"free page chain naming a page of a tree",
       [](TDamageContext& d) {
         TDataCursor* c = d.T.Open(d.Name, true);
         // Adding and then dropping an index is used only to leave pages on the free page list,
         // which the assertion below confirms.
         c->AddSecondaryIndex(writetest::Index("ByQty", {fQty}, false, false), false, false, false);
         c->DeleteIndex("ByQty");
         TDataCursor::Free(c);
         ASSERT_NE(d.T.Get32At(d.Idx(), 25), 0) << "the dropped index left no free pages";
         // The free list head now names index 1's root from the layout taken before ByQty existed;
         // the layout's positions are the same again after the drop.
         d.T.Put32At(d.Idx(), 25, d.Root(1));
       }},
      {"every record marked deleted with its keys left",
       [](TDamageContext& d) {
         std::vector<uint8_t> bytes = ReadBytes(d.Dat());
         for (int32_t slot = 1; slot <= 200; ++slot) {
           // The first byte of each record is set to 1, which this damage treats as the deleted
           // mark, while the index keys are left pointing at the records.
           bytes[static_cast<size_t>(d.T.RecordOffset(d.Layout, slot))] = 1;
           d.Lost.insert(d.CodeOf(slot));
         }
         WriteBytes(d.Dat(), bytes);
       }},
      {"page of random bytes",
       [](TDamageContext& d) {
         std::vector<uint8_t> bytes = ReadBytes(d.Idx());
         uint32_t seed = 12345;
         // Only bytes from 13 into index 2's root page to its end are overwritten, the same span
         // InternalEntry puts entries in.
         for (int64_t i = MaintTest::PageOffset(d.Root(2)) + 13; i < MaintTest::PageOffset(d.Root(2)) + kPageSize; ++i) {
           // A fixed seed makes the page's bytes identical on every run; each byte takes bits 16
           // to 23 of the generator state.
           seed = seed * 1103515245u + 12345u;
           bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(seed >> 16);
         }
         WriteBytes(d.Idx(), bytes);
       }},
  };
  return damages;
}

// The parameter is an index into Damages(), so every listed damage gets its own test.
class DamageTest : public MaintTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(DamageTest, IsFoundWithoutChangeAndRepairedWithoutLosingRecords) {
  {
    const TDamage& damage = Damages()[GetParam()];
    SCOPED_TRACE(damage.Name);
    const std::string name = "people";
    CreatePeople(name);
    Fill(name, 200);
    // Lost and NewID start empty; the damage fills them.
    TDamageContext d{*this, name, Layout(name), {}, {}};
    const std::map<std::string, TRow> before = Snapshot(name);
    damage.Apply(d);
    // Stops the test when an ASSERT inside Apply or in a helper it called failed, since the table
    // is then not in the intended state.
    if (HasFatalFailure()) return;
    const bool indexExisted = std::filesystem::exists(d.Idx());
    // The files' bytes are kept so that the verification run can be shown to leave them untouched.
    const std::vector<std::vector<uint8_t>> files = TableFiles(name);

    TRepairOutcome verify = Repair(name, true);
    // A verification that finds damage returns false and writes more than its start and end lines.
    EXPECT_FALSE(verify.Result) << verify.Log.Text();
    EXPECT_GT(verify.Log.Lines.size(), 2u);
    EXPECT_EQ(TableFiles(name), files) << "verification changed the files";
    // Verifying must not create an index file that is missing, nor remove one that is there.
    EXPECT_EQ(std::filesystem::exists(d.Idx()), indexExisted);

    TRepairOutcome repair = Repair(name, false);
    // The repair also returns false, because it found damage; success is shown by the clean
    // verification that follows.
    EXPECT_FALSE(repair.Result) << repair.Log.Text();
    TRepairOutcome again = Repair(name, true);
    EXPECT_TRUE(again.Result) << "after repair:\n" << repair.Log.Text() << "verify again:\n" << again.Log.Text();
    EXPECT_EQ(again.Log.Lines.size(), 2u);

    // Every record the damage did not touch keeps its values; the table takes new records.
    CheckTrees(name);
    TDataCursor* c = Open(name);
    // Appending after the repair checks that the repaired headers and free lists still accept a
    // new record.
    AppendRow(*c, RowFor(500));
    TDataCursor::Free(c);
    const std::map<std::string, TRow> after = Snapshot(name);
    for (const auto& [code, row] : before) {
      if (d.Lost.count(code)) continue;
      auto it = after.find(code);
      if (it == after.end()) {
        ADD_FAILURE() << "row " << code << " lost";
        continue;
      }
      TRow expected = row;
      // For a row that may be renumbered, the repaired ID is taken as expected and every other
      // field must match.
      if (d.NewID.count(code)) expected.ID = it->second.ID;
      EXPECT_EQ(it->second, expected);
    }
    EXPECT_EQ(after.count(RowFor(500).Code), 1u);
    EXPECT_TRUE(Repair(name, true).Result);
  }
}

// Test names allow only letters, digits and underscores, so every other character of a damage name
// becomes '_', as in "index_file_gone".
INSTANTIATE_TEST_SUITE_P(Damages, DamageTest, ::testing::Range<size_t>(0, Damages().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name;
                           for (char ch : std::string(Damages()[info.param].Name))
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace
}  // namespace mainttest

namespace mainttest {
namespace {

// The record of a physical slot, read through an open cursor.
std::vector<uint8_t> RecordAt(TDataCursor& c, int32_t slot) {
  c.SetIndexPos(kPhysicalOrderPos);
  c.SetToBegin();
  // Same physical-order scan as DeleteSlot, but the cursor is left on the record, which later lets
  // GetCurrentRecord reread it.
  std::vector<uint8_t> record(c.GetRecordSize());
  while (c.GetNextRecord(record.data()) == 0)
    if (c.GetPhysicalRecordNumber() == slot) return record;
  // The test is marked failed but goes on with whatever the last read left in the buffer.
  ADD_FAILURE() << "no live record in slot " << slot;
  return record;
}

// Log lines without the start and end lines (which carry the time).
std::vector<std::string> Findings(const TLog& log) {
  // With fewer than two lines there is no start and end pair to strip, so the log is returned as
  // it is.
  if (log.Lines.size() < 2) return log.Lines;
  return std::vector<std::string>(log.Lines.begin() + 1, log.Lines.end() - 1);
}

// The ways of rebuilding: from the records held in memory in key order, and for tables too large
// for that from the keys gathered in one pass, sorted in memory or in runs merged from a file.
enum TRebuildWay { kInKeyOrder, kSortedKeys, kSortedRuns };

class RebuildWayTest : public MaintTest, public ::testing::WithParamInterface<TRebuildWay> {
 public:
  // The sort's memory budget is saved here and put back in the destructor, because it is set
  // through the class and outlives this test.
  RebuildWayTest() : FSortBudget(TSortedIndexBuild::GetMemoryBudget()) {
    // 512 << 20 is 536870912 bytes; a limit of 0 pushes the rebuild away from holding the records
    // in memory.
    SetRebuildMemoryLimit(GetParam() == kInKeyOrder ? int64_t(512) << 20 : 0);
    // A 256-byte budget is small enough that the sorted keys must go to runs in a file and be
    // merged.
    if (GetParam() == kSortedRuns) TSortedIndexBuild::SetMemoryBudget(256);
  }
  ~RebuildWayTest() override {
    SetRebuildMemoryLimit(int64_t(512) << 20);
    // The rebuild limit is set back to 512 MiB and the sort budget to its saved value, so later
    // tests run with these settings.
    TSortedIndexBuild::SetMemoryBudget(FSortBudget);
  }

 protected:
  // Slot 10 takes slot 9's ID; slot 20's bytes change without a new hash; slot 5's code becomes
  // slot 2's, which the unique index cannot hold twice.
  void DamageThreeRecords(const TLayout& layout, const std::string& dat) {
    // Writes 9 into slot 10's ID field, 5 bytes into the record.
    Put32At(dat, RecordOffset(layout, 10) + 5, 9);
    Put32At(dat, RecordOffset(layout, 20) + layout.Offsets.at(fQty) + 1, 4242);
    {
      // The whole file is read, changed in memory and written back, copying 12 bytes of slot 2's
      // code field over slot 5's.
      std::vector<uint8_t> bytes = ReadBytes(dat);
      const int64_t from = RecordOffset(layout, 2) + layout.Offsets.at(fCode);
      const int64_t to = RecordOffset(layout, 5) + layout.Offsets.at(fCode);
      std::memcpy(bytes.data() + to, bytes.data() + from, 12);
      WriteBytes(dat, bytes);
    }
  }

 private:
  size_t FSortBudget;
};

INSTANTIATE_TEST_SUITE_P(Ways, RebuildWayTest, ::testing::Values(kInKeyOrder, kSortedKeys, kSortedRuns),
                         [](const ::testing::TestParamInfo<TRebuildWay>& info) {
                           return std::string(info.param == kInKeyOrder      ? "InKeyOrder"
                                              : info.param == kSortedKeys ? "SortedKeys"
                                                                              : "SortedRuns");
                         });

TEST_P(RebuildWayTest, OneMissingKeyRebuildsEveryIndex) {
  CreatePeople("people");
  Fill("people", 40);
  {
    TDataCursor* c = Open("people", true);
    // The record of slot 5 gives the key values of index 1; deleting that key leaves the index one
    // entry short of the records.
    const std::vector<uint8_t> record = RecordAt(*c, 5);
    c->SelectIndexPos(1);
    std::vector<uint8_t> key(kKeyBufferSize);
    c->GetKeyValues(record.data(), key.data());
    c->DeleteKey(key.data());
    // The flush puts the changed index on disk before the cursor is freed, so the verification
    // reads the key as missing.
    c->FlushBuffers(true, false, true, true, false);
    TDataCursor::Free(c);
  }
  TRepairOutcome verify = Repair("people", true);
  EXPECT_FALSE(verify.Result);
  EXPECT_EQ(Findings(verify.Log), std::vector<std::string>{"Indexes do not match record data and are invalid"});
  // A verification writes nothing: a second one finds the same.
  EXPECT_EQ(Findings(Repair("people", true).Log), Findings(verify.Log));
  TRepairOutcome repair = Repair("people", false);
  EXPECT_FALSE(repair.Result);
  EXPECT_EQ(Findings(repair.Log),
            (std::vector<std::string>{"Indexes do not match record data and are invalid, starting to fix indexes",
                                      "Invalid indexes fixed"}));
  // A clean verification right after the repair shows that the two lines above were the only
  // findings.
  EXPECT_TRUE(Repair("people", true).Result);
  TDataCursor* c = Open("people");
  // Walking index 1 now gives all 40 records, slot 5's key included.
  EXPECT_EQ(writetest::WriteTest::Walk(*c, 1).size(), 40u);
  TDataCursor::Free(c);
}

TEST_P(RebuildWayTest, FindingsOfRecordsNameTheirSlotAndID) {
  CreatePeople("people");
  Fill("people", 30);
  const TLayout layout = Layout("people");
  const std::string dat = Path("people", ".dat");
  DamageThreeRecords(layout, dat);
  TRepairOutcome verify = Repair("people", true);
  EXPECT_FALSE(verify.Result);
  // Each finding names the physical slot, and for checksum findings also the logical record ID,
  // which matches the slot here because the records were filled in order.
  EXPECT_TRUE(verify.Log.Has("Record ID 9 for physical record # 10 is invalid")) << verify.Log.Text();
  EXPECT_TRUE(verify.Log.Has("Checksum for physical record # 20 (logical record ID of 20) is invalid and the data is "
                             "most likely corrupted"))
      << verify.Log.Text();
  EXPECT_TRUE(verify.Log.Has("Checksum for physical record # 5 (logical record ID of 5) is invalid and the data is "
                             "most likely corrupted"));
  EXPECT_TRUE(verify.Log.Has("Indexes do not match record data and are invalid"));

  TRepairOutcome repair = Repair("people", false);
  EXPECT_FALSE(repair.Result);
  EXPECT_TRUE(repair.Log.Has("Record ID 9 for physical record # 10 is invalid, error fixed")) << repair.Log.Text();
  EXPECT_TRUE(repair.Log.Has("Checksum for physical record # 20 (logical record ID of 20) is invalid and the data is "
                             "most likely corrupted, error fixed"));
  // Slot 5 now repeats slot 2's code in the unique index, and the later of the two is deleted
  // rather than given a new key.
  EXPECT_TRUE(repair.Log.Has("Error rebuilding index keys for physical record # 5 (logical record ID of 5), error "
                             "fixed but physical record deleted"))
      << repair.Log.Text();
  // The header still counts 30 records, but one was deleted during repair, so the count is wrong
  // and is corrected.
  EXPECT_TRUE(repair.Log.Has("Invalid total record count of 30, error fixed"));
  EXPECT_TRUE(Repair("people", true).Result);
  const std::map<std::string, TRow> rows = Snapshot("people");
  // 30 filled minus slot 5 leaves 29 rows.
  EXPECT_EQ(rows.size(), 29u);
  // The changed Qty is kept: the repair gives slot 20 a new checksum instead of restoring the old
  // value.
  EXPECT_EQ(rows.at(RowFor(20).Code).Qty, 4242);
  // The table's highest ID is 30, so the duplicate of ID 9 is given 31.
  EXPECT_EQ(Get32At(dat, RecordOffset(layout, 10) + 5), 31) << "the second record of ID 9 takes the next ID";
  EXPECT_EQ(rows.at(RowFor(2).Code).Qty, RowFor(2).Qty) << "the later record of a duplicated key leaves";
}

// A forced rebuild reads each slot once for its checks and its keys: damaged records are reported
// and mended as by any repair, the later record of a repeated unique key leaves, and a deleted
// record whose link leaves the free chain is linked again.
TEST_P(RebuildWayTest, AForcedRebuildMendsAndReportsDamagedRecords) {
  CreatePeople("people");
  Fill("people", 30);
  // Slots 3 and 7 are deleted in that order, leaving 28 live records and slot 7 at the head of the
  // free chain.
  DeleteSlot(*this, "people", 3);
  DeleteSlot(*this, "people", 7);
  const TLayout layout = Layout("people");
  const std::string dat = Path("people", ".dat");
  DamageThreeRecords(layout, dat);
  // Slot 7 heads the chain; its link now names live slot 12.
  Put32At(dat, RecordOffset(layout, 7) + 1, 12);

  // The fourth argument forces the rebuild; the same record damages must still be reported and
  // fixed while the keys are gathered.
  TRepairOutcome repair = Repair("people", false, false, true);
  EXPECT_FALSE(repair.Result);
  for (const char* line :
       {"Invalid free record chain at physical record # 12, error fixed",
        "Record ID 9 for physical record # 10 is invalid, error fixed",
        "Checksum for physical record # 20 (logical record ID of 20) is invalid and the data is most likely "
        "corrupted, error fixed",
        "Error rebuilding index keys for physical record # 5 (logical record ID of 5), error fixed but physical "
        "record deleted",
        "Invalid total record count of 28, error fixed"})
    EXPECT_TRUE(repair.Log.Has(line)) << line << "\n" << repair.Log.Text();
  EXPECT_FALSE(repair.Log.HasStart("Indexes do not match")) << "a forced rebuild reports no invalid indexes";
  EXPECT_TRUE(Repair("people", true).Result);
  CheckTrees("people");
  const std::map<std::string, TRow> rows = Snapshot("people");
  // 28 live records minus the dropped duplicate in slot 5 leaves 27.
  EXPECT_EQ(rows.size(), 27u);
  EXPECT_EQ(rows.at(RowFor(20).Code).Qty, 4242);
  EXPECT_EQ(rows.at(RowFor(2).Code).Qty, RowFor(2).Qty);
  EXPECT_EQ(Get32At(dat, RecordOffset(layout, 10) + 5), 31);
  // The words of the records kept are found, those of the dropped record are gone.
  TDataCursor* c = Open("people", true);
  for (const auto& [word, found] : std::vector<std::pair<std::string, size_t>>{{"number20", 1}, {"number5", 0}}) {
    c->SelectIndexPos(kTextIndexPos);
    TDataBitmap bitmap;
    // The bitmap has a bit for each physical slot in use, and the text search sets the bits of the
    // slots whose Name holds the word.
    bitmap.SetBitCount(c->GetPhysicalRecordsUsed());
    c->BuildTextSearchBitmap(bitmap, fName, word, "Name");
    std::vector<int32_t> slots;
    for (int32_t slot = 1; slot <= bitmap.GetBitCount(); ++slot)
      if (bitmap.BitSet(slot)) slots.push_back(slot);
    EXPECT_EQ(slots.size(), found) << word;
    if (found == 1 && slots.size() == 1) {
      // The only match for "number20" must be slot 20, whose record was kept with a new checksum.
      EXPECT_EQ(slots[0], 20);
    }
  }
  c->SelectIndexPos(kPhysicalOrderPos);
  TDataCursor::Free(c);
  // The free slots (the dropped duplicate's among them) are handed out before the file grows.
  c = Open("people");
  // Three appends go into slots 3, 5 and 7, so the slots used stay at 30 while the record count
  // rises from 27 to 30.
  for (int i = 40; i < 43; ++i) AppendRow(*c, RowFor(i));
  EXPECT_EQ(c->GetPhysicalRecordsUsed(), 30);
  EXPECT_EQ(c->GetRecordCount(), 30);
  TDataCursor::Free(c);
  EXPECT_TRUE(Repair("people", true).Result);
}

TEST_P(RebuildWayTest, RecoveringDeletedRecordsBringsThemBack) {
  CreatePeople("people");
  Fill("people", 20);
  // 20 rows minus slots 3 and 7 leaves 18 live rows before recovery.
  DeleteSlot(*this, "people", 3);
  DeleteSlot(*this, "people", 7);
  ASSERT_EQ(Snapshot("people").size(), 18u);
  const auto files = TableFiles("people");
  // The fifth argument asks for deleted records to be recovered; on a verify run it must change
  // nothing, and only the files are compared.
  Repair("people", true, false, false, true);
  EXPECT_EQ(TableFiles("people"), files) << "a verification recovers nothing";
  TRepairOutcome repair = Repair("people", false, false, false, true);
  EXPECT_FALSE(repair.Result);
  EXPECT_TRUE(repair.Log.Has("Record count adjusted to reflect undeleted records")) << repair.Log.Text();
  EXPECT_FALSE(repair.Log.HasStart("Indexes do not match")) << "a forced rebuild reports no invalid indexes";
  EXPECT_TRUE(Repair("people", true).Result);
  const std::map<std::string, TRow> rows = Snapshot("people");
  // Both deleted slots come back, giving the 20 rows that were filled.
  ASSERT_EQ(rows.size(), 20u);
  // Row 7's values are still there after recovery, so deleting only marked the record and kept its
  // fields.
  EXPECT_EQ(rows.at(RowFor(7).Code).Name, RowFor(7).Name);
  EXPECT_EQ(rows.at(RowFor(7).Code).Qty, RowFor(7).Qty);
}

TEST_F(RepairTest, AFirstBlockOfAnotherSignatureIsAdoptedOrCutLoose) {
  for (bool adopt : {true, false}) {
    SCOPED_TRACE(adopt ? "adopted" : "cut loose");
    // Each pass uses its own table, so the first pass's repaired files do not feed the second.
    const std::string name = adopt ? "adopt" : "cut";
    CreatePeople(name);
    Fill(name, 10);
    const TLayout layout = Layout(name);
    const int32_t first = FirstBlock(name, layout, 3, fMemo);
    // Writing 987654 ten bytes into the first block of slot 3's memo is what gives that block a
    // signature that differs from the one in its record.
    Put32At(Path(name, ".blb"), BlockOffset(first) + 10, 987654);
    const std::string line = "Invalid BLOB offset in BLOB file for physical record # 3 (logical record ID of 3)";
    TRepairOutcome verify = Repair(name, true, adopt);
    // With the third argument set, the mismatch is accepted and verification passes; without it
    // the block is reported.
    EXPECT_EQ(verify.Result, adopt) << verify.Log.Text();
    EXPECT_EQ(verify.Log.Has(line), !adopt) << verify.Log.Text();
    TRepairOutcome repair = Repair(name, false, adopt);
    EXPECT_EQ(repair.Log.Has(line + ", error fixed"), !adopt) << repair.Log.Text();
    EXPECT_TRUE(Repair(name, true).Result);
    const TRow row = Snapshot(name).at(RowFor(3).Code);
    // When cut loose, the memo reads empty after repair, while the picture, in another chain, is
    // untouched.
    EXPECT_EQ(row.Memo, adopt ? RowFor(3).Memo : std::string());
    EXPECT_EQ(row.Pic, RowFor(3).Pic);
  }
}

TEST_F(RepairTest, AMissingIndexFileIsReportedAndOnlyTheRepairMakesANewOne) {
  CreatePeople("people");
  Fill("people", 10);
  std::filesystem::remove(Path("people", ".idx"));
  TRepairOutcome verify = Repair("people", true);
  EXPECT_FALSE(verify.Result);
  EXPECT_EQ(Findings(verify.Log), std::vector<std::string>{"Index file missing or unreadable"});
  // The verification reports the missing file without creating a new one.
  EXPECT_FALSE(std::filesystem::exists(Path("people", ".idx")));
  TRepairOutcome repair = Repair("people", false);
  EXPECT_FALSE(repair.Result);
  EXPECT_TRUE(repair.Log.Has("Index file missing or unreadable, primary index rebuilt and secondary index "
                             "definitions lost"))
      << repair.Log.Text();
  TDataCursor* c = Open("people");
  // The count reads 0 although the log says the primary index was rebuilt, so only the secondary
  // definitions are gone; the records all stay.
  EXPECT_EQ(c->GetIndexCount(), 0);
  EXPECT_EQ(c->GetRecordCount(), 10);
  TDataCursor::Free(c);
}

TEST_F(RepairTest, AChainLoopingBackIsCutWhereItTurns) {
  CreatePeople("people");
  Fill("people", 10);
  const TLayout layout = Layout("people");
  // Slot 2's memo must span at least two blocks so that the last block's pointer can turn back to
  // the first.
  const std::vector<int32_t> chain = Chain("people", FirstBlock("people", layout, 2, fMemo));
  ASSERT_GE(chain.size(), 2u);
  // The last block's next pointer, 4 bytes into the block, now points at the first block, closing
  // the chain into a loop.
  Put32At(Path("people", ".blb"), BlockOffset(chain.back()) + 4, chain[0]);
  TRepairOutcome repair = Repair("people", false);
  EXPECT_FALSE(repair.Result);
  EXPECT_TRUE(repair.Log.Has("Recursive intra-block pointer in BLOB file for physical record # 2 (logical record "
                             "ID of 2), error fixed"))
      << repair.Log.Text();
  // After repair the chain stops where it turned, so following it gives back exactly the original
  // blocks.
  EXPECT_EQ(Chain("people", chain[0]), chain);
  EXPECT_EQ(Snapshot("people").at(RowFor(2).Code).Memo, RowFor(2).Memo) << "the blocks before the turn are the value";
}

TEST_F(RepairTest, BlobChainCheckAndSpaceUsed) {
  CreatePeople("people");
  Fill("people", 12);
  const TLayout layout = Layout("people");
  int64_t expected = 0;
  // Each value takes ceil(size / kBlockData) whole blocks, each counted as kBlockSize bytes; a
  // value of kBlockData + 1 bytes counts as 2 * kBlockSize.
  for (int i = 1; i <= 12; ++i)
    for (const std::string& value : {RowFor(i).Memo, RowFor(i).Pic})
      expected += (static_cast<int64_t>(value.size()) + kBlockData - 1) / kBlockData * kBlockSize;
  {
    TDataCursor* c = Open("people", true);
    EXPECT_EQ(c->GetBlobSpaceUsed(), expected);
    // An emptied BLOB keeps one block of length 0, which is sound.
    std::vector<uint8_t> record = RecordAt(*c, 1);
    ASSERT_EQ(c->GetCurrentRecord(record.data(), true), 0);
    writetest::WriteTest::SetBlob(*c, record, fMemo, "");
    c->ModifyRecord(record.data(), true, true, false);
    // The record's BLOB buffers are released once the modify has stored the empty memo.
    c->ReleaseRecordBlobs(record.data(), false);
    int32_t block = FirstBlock("people", layout, 1, fMemo);
    TDataCursor::Free(c);
    // The first block is read again once the cursor is freed, and this value is the one checked.
    block = FirstBlock("people", layout, 1, fMemo);
    ASSERT_NE(block, 0);
    c = Open("people", true);
    // The signature is read from 5 bytes into the memo field of slot 1's record and is handed to
    // VerifyBlobChain with that block.
    const int32_t signature = DecodeInt32(RecordAt(*c, 1).data() + layout.Offsets.at(fMemo) + 5);
    EXPECT_TRUE(c->VerifyBlobChain(true, block, signature, 1, 1, false));
    // The result is the earlier total less the blocks of row 1's memo.
    EXPECT_EQ(c->GetBlobSpaceUsed(),
              expected - (static_cast<int64_t>(RowFor(1).Memo.size()) + kBlockData - 1) / kBlockData * kBlockSize);
    TDataCursor::Free(c);
  }
  // Free blocks count whole; a looping free chain counts each block once.
  {
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName("empty");
    c->SetExclusive(true);
    c->CreateTable(0, 0, 0, false, "", "", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false,
                   {Field(1, "Data", ftBlob)}, 0, {}, false);
    TDataCursor::Free(c);
  }
  // The new table's BLOB file is extended to its first 512 bytes plus three blocks of 512.
  std::vector<uint8_t> blob = ReadBytes(Path("empty", ".blb"));
  blob.resize(512 + 3 * 512, 0);
  // Offset 25 is the head of the free BLOB chain, the same one the damage with a free chain naming
  // a record's block sets; here it starts at block 1.
  EncodeInt32(blob.data() + 25, 1);
  EncodeInt32(blob.data() + 29, 4);
  // Block 1 links to 2, 2 to 3, and 3 back to 2, so the free chain loops.
  EncodeInt32(blob.data() + 512 + 4, 2);
  EncodeInt32(blob.data() + 512 + 512 + 4, 3);
  EncodeInt32(blob.data() + 512 + 1024 + 4, 2);
  WriteBytes(Path("empty", ".blb"), blob);
  TDataCursor* c = Open("empty", true);
  // Three free blocks of 512 make 1536: each block counts once although the loop repeats 2 and 3.
  EXPECT_EQ(c->GetBlobSpaceUsed(), 1536);
  TDataCursor::Free(c);
}

TEST_F(RepairTest, ARepairRefusesAnOpenSharedOrReadOnlyCursor) {
  CreatePeople("people");
  TDataCursor* c = Open("people", true);
  // A cursor with the table open is refused, whatever the flags.
  EXPECT_EQ(writetest::ErrorCode([&] { c->RepairTable(true, false, false, false, false, false); }), TRELSA_TABLEOPEN);
  TDataCursor::Free(c);
  c = TDataCursor::Create(Directory);
  c->SetTableName("people");
  // A closed but non-exclusive cursor is refused too.
  EXPECT_EQ(writetest::ErrorCode([&] { c->RepairTable(true, false, false, false, false, false); }),
            TRELSA_NEEDEXCLACCESS);
  c->SetExclusive(true);
  c->SetReadOnly(true);
  // A read-only cursor may verify but not repair: the call with the first flag clear fails and the
  // one with it set succeeds.
  EXPECT_EQ(writetest::ErrorCode([&] { c->RepairTable(false, false, false, false, false, false); }), TRELSA_OSEACCES);
  EXPECT_TRUE(c->RepairTable(true, false, false, false, false, false));
  c->SetTableName("missing");
  // A table name with no files gives the not-found error.
  EXPECT_EQ(writetest::ErrorCode([&] { c->RepairTable(true, false, false, false, false, false); }), TRELSA_OSENOENT);
  TDataCursor::Free(c);
}

// A writer that dies after its index reached the disk but before the data header did leaves keys
// naming records the table does not have; the repair removes them and keeps every append that
// was reported done. The table's journal would roll such a flush back at the next open, so it is
// removed here: the damage is what a table torn without its journal (copied away mid-flush, say)
// looks like.
TEST_F(RepairTest, AWriterKilledBetweenIndexAndDataFlushIsMended) {
  CreatePeople("people");
  Fill("people", 5);
  // The child goes on with its copy of this process's engine; the table is closed here, so its
  // files are opened afresh there.
  coretest::TPartner child([&](coretest::TPartner& self) {
    // The child marks the table files for fault injection before it opens them, so the
    // header-write fault set below can fire.
    TFaultyKinds kinds;
    SetTableFileKinds(&kinds);
    TDataCursor* c = Open("people");
    for (int i = 100; i < 120; ++i) {
      // The ninth append dies in the data file's header write.
      if (i == 108) FileFaults().DieAtHeaderWrite = 1;
      AppendRow(*c, RowFor(i));
      // One signal per finished append, so the parent's count equals the appends reported done.
      self.Signal();
    }
    return 1;
  });
  int reported = 0;
  while (child.Wait()) ++reported;
  // The lambda's own return of 1 is reached only if all twenty appends finish, so Join must give
  // the other value.
  ASSERT_EQ(child.Join(), 42);
  ASSERT_EQ(reported, 8);
  // The journal must exist; removing it keeps the next open from rolling back the half-done flush.
  ASSERT_TRUE(std::filesystem::remove(Path("people", ".dat-journal")));
  // The open accepts a data file longer than its header counts (an interrupted append leaves one);
  // the keys that name the uncounted records are what the repair finds.
  TRepairOutcome repair = Repair("people", false);
  EXPECT_FALSE(repair.Result);
  EXPECT_TRUE(repair.Log.Has("Physical record count not correct, error fixed")) << repair.Log.Text();
  EXPECT_TRUE(Repair("people", true).Result);
  const std::map<std::string, TRow> rows = Snapshot("people");
  // Every append reported done survives the repair, along with the five rows filled before the
  // child ran.
  for (int i = 100; i < 108; ++i) EXPECT_EQ(rows.count(RowFor(i).Code), 1u) << "append " << i;
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(rows.count(RowFor(i).Code), 1u);
}

TEST_F(RepairTest, HeadersOfClosedTablesOldAndNew) {
  CreatePeople("people");
  Fill("people", 3);
  TDataCursor* c = TDataCursor::Create(Directory);
  c->SetTableName("people");
  TDataHeader header;
  // Set to a non-empty value so that GetDataHeader can be seen to overwrite it with the table's
  // empty password.
  std::string password = "left over";
  c->GetDataHeader(header, password);
  EXPECT_EQ(header.RecordCount, 3);
  EXPECT_EQ(header.LastAutoIncID, 3);
  EXPECT_EQ(header.VersionNum, 6);
  EXPECT_EQ(password, "");
  EXPECT_EQ(c->GetBlobBlockSize(), kBlockSize);
  EXPECT_EQ(c->GetIndexPageSize(), kPageSize);
  EXPECT_EQ(c->GetUserMajorVersion(), 1);
  EXPECT_EQ(c->GetUserMinorVersion(), 2);
  EXPECT_EQ(c->GetDescription(), "people");
  EXPECT_EQ(c->GetLastAutoIncID(), 3);
  // Every value above was read from the files of a table that is not open.
  EXPECT_FALSE(c->GetIsOpen());

  // A file written with the default signature is accepted by an engine with its own signature; a
  // foreign signature is not.
  Engine().SetSignature("ANOTHER_ONE");
  std::vector<uint8_t> dat = ReadBytes(Path("people", ".dat"));
  // Rewriting the digest 9 bytes into the file with the default signature's digest makes a file
  // the new signature must still accept.
  EncodeDigest(dat.data() + 9, DefaultSignatureDigest());
  WriteBytes(Path("people", ".dat"), dat);
  c->GetDataHeader(header, password);
  EncodeDigest(dat.data() + 9, MD5String("FOREIGN"));
  WriteBytes(Path("people", ".dat"), dat);
  EXPECT_EQ(writetest::ErrorCode([&] { c->GetDataHeader(header, password); }), TRELSA_BADSIGNATURE);

  // A version-4 data file: its 127-byte header in the current layout.
  std::vector<uint8_t> old(200, 0);
  // Each value written reappears in a field checked below: 256 as BlobBlockSize, 3 as
  // NextEndingRecord, 2 as both LastRecordID and LastAutoIncID, 40 as RecordLength, 99 as
  // LastBlobSignature and 7 as the user major version.
  EncodeInt32(old.data() + 0, 17);
  EncodeInt32(old.data() + 4, 256);
  old[8] = 4;
  EncodeInt32(old.data() + 13, 3);
  EncodeInt32(old.data() + 17, 2);
  EncodeFixed16(old.data() + 21, 40);
  EncodeFixed16(old.data() + 23, 1);
  const std::string description = "old table";
  old[35] = static_cast<uint8_t>(description.size());
  std::memcpy(old.data() + 36, description.data(), description.size());
  EncodeFixed16(old.data() + 103, 0x0409);
  EncodeFixed16(old.data() + 107, 7);
  EncodeFixed16(old.data() + 109, 8);
  EncodeInt32(old.data() + 112, 99);
  WriteBytes(Path("old", ".dat"), old);
  c->SetTableName("old");
  c->GetDataHeader(header, password);
  EXPECT_EQ(header.VersionNum, 4);
  // IndexPageSize reads 4096 although none of the bytes written here sets it.
  EXPECT_EQ(header.IndexPageSize, 4096);
  EXPECT_EQ(header.RecordCount, 0);
  EXPECT_EQ(header.LastRecordID, 2);
  EXPECT_EQ(header.LastAutoIncID, 2);
  EXPECT_EQ(header.NextEndingRecord, 3);
  EXPECT_EQ(header.RecordLength, 40);
  EXPECT_EQ(header.BlobBlockSize, 256);
  EXPECT_EQ(header.LocaleID, 0x0409);
  EXPECT_EQ(header.Description, description);
  EXPECT_EQ(header.LastBlobSignature, 99);
  EXPECT_EQ(c->GetUserMajorVersion(), 7);
  EXPECT_EQ(c->GetVersionNum(), TDataEngine::VersionToStr(4));
  // An old encrypted header scrambles what only the upgrade reads.
  old[86] = 1;
  WriteBytes(Path("old", ".dat"), old);
  EXPECT_EQ(writetest::ErrorCode([&] { c->GetDataHeader(header, password); }), TRELSA_OLDVERSION);
  // With version byte 7 the same bytes are read as a current header, and the signature check fails
  // instead of the old-version one.
  old[8] = 7;
  WriteBytes(Path("old", ".dat"), old);
  EXPECT_EQ(writetest::ErrorCode([&] { c->GetDataHeader(header, password); }), TRELSA_BADSIGNATURE);
  TDataCursor::Free(c);
}

}  // namespace
}  // namespace mainttest
