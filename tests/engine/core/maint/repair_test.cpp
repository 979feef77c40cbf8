// Verifying and repairing tables: a sound table, the log lines of each kind of finding, and a table
// of damage done to the closed files, each verified without change and then repaired.
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "tests/engine/core/maint/maint_fixture.h"

namespace mainttest {
namespace {

class RepairTest : public MaintTest {};

TEST_F(RepairTest, SoundTableGivesOnlyStartAndEndLines) {
  CreatePeople("people");
  Fill("people", 60);
  for (bool verifyOnly : {true, false}) {
    TRepairOutcome outcome = Repair("people", verifyOnly);
    EXPECT_TRUE(outcome.Result) << outcome.Log.Text();
    ASSERT_EQ(outcome.Log.Lines.size(), 2u) << outcome.Log.Text();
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
  MaintTest& T;
  std::string Name;
  MaintTest::TLayout Layout;
  std::set<std::string> Lost;       // rows whose values the damage may change or remove
  std::set<std::string> NewID;      // rows that may come back under another record ID
  std::string Dat() const { return T.Path(Name, ".dat"); }
  std::string Idx() const { return T.Path(Name, ".idx"); }
  std::string Blb() const { return T.Path(Name, ".blb"); }
  int32_t Root(int position) const { return Layout.Roots[static_cast<size_t>(position)]; }
  // Byte offset of entry k (from 1) of an internal page of an index that keeps key statistics.
  int64_t InternalEntry(int position, int32_t page, int k) const {
    const int keySize = Layout.KeySizes[static_cast<size_t>(position)];
    return MaintTest::PageOffset(page) + 13 + static_cast<int64_t>(k - 1) * (keySize + 8);
  }
  int32_t Child(int position, int32_t page, int k) const {
    return T.Get32At(Idx(), InternalEntry(position, page, k) + Layout.KeySizes[static_cast<size_t>(position)]);
  }
  // A record slot whose memo spans at least Blocks blocks, and its chain.
  int32_t MemoSlot(size_t blocks, std::vector<int32_t>& chain, int32_t after = 0) const {
    for (int32_t slot = after + 1; slot <= 200; ++slot) {
      chain = T.Chain(Name, T.FirstBlock(Name, Layout, slot, fMemo));
      if (chain.size() >= blocks) return slot;
    }
    ADD_FAILURE() << "no memo of " << blocks << " blocks";
    return 0;
  }
  std::string CodeOf(int32_t slot) const { return MaintTest::RowFor(slot).Code; }
};

struct TDamage {
  const char* Name;
  std::function<void(TDamageContext&)> Apply;
};

void DeleteSlot(MaintTest& t, const std::string& name, int32_t slot) {
  TDataCursor* c = t.Open(name);
  c->SetIndexPos(kPhysicalOrderPos);
  c->SetToBegin();
  std::vector<uint8_t> record(c->GetRecordSize());
  while (c->GetNextRecord(record.data()) == 0)
    if (c->GetPhysicalRecordNumber() == slot) break;
  ASSERT_EQ(c->GetPhysicalRecordNumber(), slot);
  ASSERT_EQ(c->GetCurrentRecord(record.data(), false), 0);
  c->DeleteRecord(record.data(), true);
  TDataCursor::Free(c);
}

// The blocks of every BLOB chain of every record, by the record's code.
std::map<int32_t, std::string> BlockOwners(TDamageContext& d) {
  std::map<int32_t, std::string> owners;
  for (int32_t slot = 1; slot <= 200; ++slot)
    for (uint16_t field : {fMemo, fPic})
      for (int32_t block : d.T.Chain(d.Name, d.T.FirstBlock(d.Name, d.Layout, slot, field))) owners[block] = d.CodeOf(slot);
  return owners;
}

const std::vector<TDamage>& Damages() {
  static const std::vector<TDamage> damages = {
      {"data file cut inside its last record",
       [](TDamageContext& d) {
         d.T.CutFile(d.Dat(), d.Layout.RecordLength / 2);
         d.Lost.insert(d.CodeOf(200));
       }},
      {"BLOB file cut inside its last block",
       [](TDamageContext& d) {
         const int32_t last = static_cast<int32_t>((std::filesystem::file_size(d.Blb()) - 512) / kBlockSize);
         const auto owners = BlockOwners(d);
         if (owners.count(last)) d.Lost.insert(owners.at(last));
         d.T.CutFile(d.Blb(), kBlockSize / 2);
       }},
      {"index file cut inside a page", [](TDamageContext& d) { d.T.CutFile(d.Idx(), kPageSize / 2); }},
      {"index file gone", [](TDamageContext& d) { std::filesystem::remove(d.Idx()); }},
      {"index file too short to read", [](TDamageContext& d) { std::filesystem::resize_file(d.Idx(), 1000); }},
      {"leaf linked to itself",
       [](TDamageContext& d) {
         const int32_t leaf = d.Child(0, d.Root(0), 1);
         d.T.Put32At(d.Idx(), MaintTest::PageOffset(leaf) + 7, leaf);
       }},
      {"child pointing back at the root",
       [](TDamageContext& d) { d.T.Put32At(d.Idx(), d.InternalEntry(0, d.Root(0), 2) + 5, d.Root(0)); }},
      {"wrong lower-key count",
       [](TDamageContext& d) {
         const int64_t at = d.InternalEntry(0, d.Root(0), 1) + 5 + 4;
         d.T.Put32At(d.Idx(), at, d.T.Get32At(d.Idx(), at) + 1);
       }},
      {"wrong record count", [](TDamageContext& d) { d.T.Put32At(d.Dat(), 41, 5); }},
      {"last record ID below the records'", [](TDamageContext& d) { d.T.Put32At(d.Dat(), 33, 3); }},
      {"last auto-increment value below the records'", [](TDamageContext& d) { d.T.Put32At(d.Dat(), 37, 3); }},
      {"two records with one ID",
       [](TDamageContext& d) {
         const int64_t nine = d.T.RecordOffset(d.Layout, 9) + 5;
         d.T.Put32At(d.Dat(), d.T.RecordOffset(d.Layout, 10) + 5, d.T.Get32At(d.Dat(), nine));
         d.NewID.insert(d.CodeOf(10));
       }},
      {"record bytes changed without a new hash",
       [](TDamageContext& d) {
         d.T.Put32At(d.Dat(), d.T.RecordOffset(d.Layout, 20) + d.Layout.Offsets.at(fQty) + 1, 777);
         d.Lost.insert(d.CodeOf(20));
       }},
      {"free record chain looping",
       [](TDamageContext& d) {
         DeleteSlot(d.T, d.Name, 30);
         DeleteSlot(d.T, d.Name, 40);
         d.Lost.insert({d.CodeOf(30), d.CodeOf(40)});
         d.T.Put32At(d.Dat(), d.T.RecordOffset(d.Layout, 30) + 1, 40);
       }},
      {"free record chain naming a live record", [](TDamageContext& d) { d.T.Put32At(d.Dat(), 25, 50); }},
      {"BLOB chain looping back to its first block",
       [](TDamageContext& d) {
         std::vector<int32_t> chain;
         const int32_t slot = d.MemoSlot(3, chain);
         d.T.Put32At(d.Blb(), MaintTest::BlockOffset(chain[1]) + 4, chain[0]);
         d.Lost.insert(d.CodeOf(slot));
       }},
      {"BLOB block of length 0",
       [](TDamageContext& d) {
         std::vector<int32_t> chain;
         const int32_t slot = d.MemoSlot(3, chain);
         d.T.Put16At(d.Blb(), MaintTest::BlockOffset(chain[1]) + 8, 0);
         d.Lost.insert(d.CodeOf(slot));
       }},
      {"BLOB chain shorter than its length",
       [](TDamageContext& d) {
         std::vector<int32_t> chain;
         const int32_t slot = d.MemoSlot(3, chain);
         d.T.Put32At(d.Blb(), MaintTest::BlockOffset(chain[0]) + 4, 0);
         d.Lost.insert(d.CodeOf(slot));
       }},
      {"BLOB chain running into another record's chain",
       [](TDamageContext& d) {
         std::vector<int32_t> first, second;
         const int32_t a = d.MemoSlot(3, first);
         const int32_t b = d.MemoSlot(3, second, a);
         d.T.Put32At(d.Blb(), MaintTest::BlockOffset(second[0]) + 4, first[1]);
         d.Lost.insert(d.CodeOf(b));
       }},
      {"free BLOB chain naming a block of a record",
       [](TDamageContext& d) {
         std::vector<int32_t> chain;
         d.MemoSlot(2, chain);
         d.T.Put32At(d.Blb(), 25, chain[1]);
       }},
      {"free page chain naming a page of a tree",
       [](TDamageContext& d) {
         TDataCursor* c = d.T.Open(d.Name, true);
         c->AddSecondaryIndex(writetest::Index("ByQty", {fQty}, false, false), false, false, false);
         c->DeleteIndex("ByQty");
         TDataCursor::Free(c);
         ASSERT_NE(d.T.Get32At(d.Idx(), 25), 0) << "the dropped index left no free pages";
         d.T.Put32At(d.Idx(), 25, d.Root(1));
       }},
      {"page of random bytes",
       [](TDamageContext& d) {
         std::vector<uint8_t> bytes = ReadBytes(d.Idx());
         uint32_t seed = 12345;
         for (int64_t i = MaintTest::PageOffset(d.Root(2)) + 13; i < MaintTest::PageOffset(d.Root(2)) + kPageSize; ++i) {
           seed = seed * 1103515245u + 12345u;
           bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(seed >> 16);
         }
         WriteBytes(d.Idx(), bytes);
       }},
  };
  return damages;
}

class DamageTest : public MaintTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(DamageTest, IsFoundWithoutChangeAndRepairedWithoutLosingRecords) {
  {
    const TDamage& damage = Damages()[GetParam()];
    SCOPED_TRACE(damage.Name);
    const std::string name = "people";
    CreatePeople(name);
    Fill(name, 200);
    TDamageContext d{*this, name, Layout(name), {}, {}};
    const std::map<std::string, TRow> before = Snapshot(name);
    damage.Apply(d);
    if (HasFatalFailure()) return;
    const bool indexExisted = std::filesystem::exists(d.Idx());
    const std::vector<std::vector<uint8_t>> files = TableFiles(name);

    TRepairOutcome verify = Repair(name, true);
    EXPECT_FALSE(verify.Result) << verify.Log.Text();
    EXPECT_GT(verify.Log.Lines.size(), 2u);
    EXPECT_EQ(TableFiles(name), files) << "verification changed the files";
    EXPECT_EQ(std::filesystem::exists(d.Idx()), indexExisted);

    TRepairOutcome repair = Repair(name, false);
    EXPECT_FALSE(repair.Result) << repair.Log.Text();
    TRepairOutcome again = Repair(name, true);
    EXPECT_TRUE(again.Result) << "after repair:\n" << repair.Log.Text() << "verify again:\n" << again.Log.Text();
    EXPECT_EQ(again.Log.Lines.size(), 2u);

    // Every record the damage did not touch keeps its values; the table takes new records.
    TDataCursor* c = Open(name);
    writetest::WriteTest::CheckTrees(*c);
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
      if (d.NewID.count(code)) expected.ID = it->second.ID;
      EXPECT_EQ(it->second, expected);
    }
    EXPECT_EQ(after.count(RowFor(500).Code), 1u);
    EXPECT_TRUE(Repair(name, true).Result);
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, DamageTest, ::testing::Range<size_t>(0, Damages().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name;
                           for (char ch : std::string(Damages()[info.param].Name))
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace
}  // namespace mainttest
