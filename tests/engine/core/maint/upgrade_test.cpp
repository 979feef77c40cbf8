// Upgrading tables of older file versions: records, BLOB references and blocks, field definitions
// and defaults, index definitions, the log, and old files that are damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/locales.h"
#include "engine/foundation/textforms.h"
#include "tests/engine/core/maint/maint_fixture.h"
#include "tests/engine/core/maint/oldtable_builder.h"

namespace mainttest {
namespace {

// Fields of the old table and where the old record holds them.
enum : uint16_t { oID = 1, oName = 2, oPrice = 3, oMemo = 4, oPic = 5 };
// Byte offsets of each field in the old 64-byte record. ID at 9 has no flag byte, and each later
// field is a one-byte flag followed by its value: Name takes 1+20 bytes (13 to 33), Price 1+8 (35
// to 43), and each BLOB 1+4+4 (44 to 52 and 53 to 61).
constexpr uint16_t kOldIDAt = 9, kOldNameAt = 13, kOldPriceAt = 35, kOldMemoAt = 44, kOldPicAt = 53;
constexpr uint16_t kOldRecordLength = 64;

// One row as written into the old table, together with the price the upgraded table must read back
// for it.
struct TOldRow {
  int32_t ID;
  std::string Name;
  // Worked example: 123452 ends in 2, so 12345 with two places is 123.45, which Expected holds as
  // 1234500. In the same way -52 becomes -0.05 (-500), and 70 becomes 7 (70000).
  int64_t Price;  // the old 8-byte form: last digit the number of places
  rtl::Currency Expected;  // its value in ten-thousandths
  std::string Memo;
  std::string Pic;
};

// Deterministic lowercase text: character i is 'a' + (seed*7 + i) mod 26, so seed 1 starts with
// 'h'. Each seed starts at a different letter, so BLOBs of different rows have different contents.
std::string Filler(int seed, size_t size) {
  std::string s;
  for (size_t i = 0; i < size; ++i) s.push_back(static_cast<char>('a' + (seed * 7 + static_cast<int>(i)) % 26));
  return s;
}

// Helpers that build old files byte by byte, run the upgrade on them and read the upgraded rows
// back through a cursor.
class UpgradeTest : public MaintTest {
 public:
  // An old table: an auto-increment ID without flag byte, a name, an 8-byte BCD price and two BLOBs,
  // a primary index on the ID and a secondary one on the name.
  static TOldTable OldPeople(uint8_t version, int32_t blockSize, const std::vector<TOldRow>& rows) {
    TOldTable t;
    t.Version = version;
    t.BlockSize = blockSize;
    t.RecordLength = kOldRecordLength;
    t.Fields = {{oID, "ID", ftInteger, stAutoInc, 0, 0, kOldIDAt, "", "", ""},
                {oName, "Name", ftString, 0, 20, 0, kOldNameAt, "", "", ""},
                {oPrice, "Price", ftBCD, 0, 0, 2, kOldPriceAt, "", "", ""},
                {oMemo, "Memo", ftBlob, stMemo, 0, 0, kOldMemoAt, "", "", ""},
                {oPic, "Pic", ftBlob, 7, 0, 0, kOldPicAt, "", "", ""}};
    // The unnamed index keys on ID and "ByName" keys on Name.
    t.Indexes = {{"", 5, false, false, true, {oID}}, {"ByName", 26, false, true, false, {oName}}};
    // n is the 1-based position of the row. It is written into bytes 1 to 4 and also feeds the
    // BLOB signatures.
    int32_t n = 0;
    for (const TOldRow& row : rows) {
      ++n;
      // A zeroed record leaves every flag byte 0, so empty BLOB fields stay blank.
      std::vector<uint8_t> r(kOldRecordLength, 0);
      EncodeInt32(r.data() + 1, n);
      EncodeInt32(r.data() + 5, row.ID);
      EncodeInt32(r.data() + kOldIDAt, row.ID);
      // The name is copied without a terminator. It depends on the zero bytes after it and must
      // fit the 20-byte slot.
      r[kOldNameAt] = 1;
      std::memcpy(r.data() + kOldNameAt + 1, row.Name.data(), row.Name.size());
      r[kOldPriceAt] = 1;
      EncodeInt64(r.data() + kOldPriceAt + 1, row.Price);
      // k is 1 for the memo and 2 for the picture. It is counted before the empty check, so an
      // empty BLOB still uses up its signature number.
      int k = 0;
      for (const auto& [at, value] : {std::pair{kOldMemoAt, row.Memo}, std::pair{kOldPicAt, row.Pic}}) {
        ++k;
        if (value.empty()) continue;
        // The signature the upgrade gives versions 0 to 3; later versions store it.
        const int32_t signature = (n - 1) * 2 + k;
        // Read before AddOldBlob appends, so first is the 1-based number of the BLOB's first
        // block.
        const int32_t first = static_cast<int32_t>(t.Blocks.size()) + 1;
        AddOldBlob(t, value, signature);
        r[at] = 1;
        // The record stores OldBlockRef, not the block number. For version 4 at block size 1000
        // the test below expects 2512 for the block numbered 3.
        EncodeInt32(r.data() + at + 1, OldBlockRef(t, first));
        // Versions before 4 keep these bytes zero, and the upgrade has to derive the signature by
        // slot.
        if (version >= 4) EncodeInt32(r.data() + at + 5, signature);
      }
      t.Records.push_back(r);
      // Keeps the largest ID written, not the last one.
      t.LastRecordID = std::max(t.LastRecordID, row.ID);
    }
    return t;
  }

  static std::vector<TOldRow> ThreeRows(int32_t blockSize) {
    // BLOB sizes are measured in multiples of room (494 at block size 512): a memo that spills
    // room+10 bytes, one of 3*room, a picture of exactly room, and a row with no memo.
    const size_t room = static_cast<size_t>(blockSize) - 18;
    // The first memo takes two blocks, so that the first picture starts in block 3.
    return {{1, "Ann", 123452, 1234500, Filler(1, room + 10), Filler(2, 30)},
            {2, "Bob", -52, -500, "", Filler(3, 5)},
            {3, "Cyd", 70, 70000, Filler(4, 3 * room), Filler(5, room)}};
  }

  // The .idx file is written only when HasIndex is set, and .blb only when some field is ftBlob.
  // The defaults table below, with neither, gets just the .dat file.
  void WriteOld(const std::string& name, const TOldTable& t) {
    WriteBytes(Path(name, ".dat"), OldDataFile(t));
    if (t.HasIndex) WriteBytes(Path(name, ".idx"), OldIndexFile(t));
    const bool blobs = std::any_of(t.Fields.begin(), t.Fields.end(), [](const TOldField& f) { return f.Type == ftBlob; });
    if (blobs) WriteBytes(Path(name, ".blb"), OldBlobFile(t));
  }

  // The cursor is exclusive, because UpgradeTable refuses a shared one (see the last test). TFree
  // frees it even when UpgradeTable throws, which the damaged-file cases rely on when ErrorCode
  // catches the error.
  void Upgrade(const std::string& name, TLog& log) {
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName(name);
    c->SetExclusive(true);
    c->SetLogCallback(&log, &TLog::Callback);
    struct TFree {
      TDataCursor* C;
      ~TFree() { TDataCursor::Free(C); }
    } free{c};
    c->UpgradeTable(false, true);
  }

  // Only names are collected, so a backup or temporary file left behind shows up as a difference.
  std::set<std::string> FilesInFolder() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Temp.Path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  struct TReadRow {
    int32_t ID = 0;
    bool IDBlank = true;
    std::string Name;
    rtl::Currency Price = 0;
    std::string Memo, Pic;
  };

  // Each value is fetched with GetField into a zeroed 64-byte buffer. The buffer is zeroed again
  // before the name so the text stops at its end. The price comes out as TBcd and is converted to
  // Currency for comparison.
  std::vector<TReadRow> ReadAll(const std::string& name) {
    TDataCursor* c = Open(name, true);
    std::vector<TReadRow> rows;
    for (const std::vector<uint8_t>& record : writetest::WriteTest::Walk(*c, 0)) {
      TReadRow row;
      std::vector<uint8_t> value(64, 0);
      bool blank = false;
      c->GetField(oID, record.data(), value.data(), blank);
      row.IDBlank = blank;
      // Decoded even when blank; ExpectRows checks IDBlank separately.
      row.ID = DecodeInt32(value.data());
      value.assign(64, 0);
      c->GetField(oName, record.data(), value.data(), blank);
      row.Name = reinterpret_cast<const char*>(value.data());
      TBcd bcd;
      c->GetField(oPrice, record.data(), reinterpret_cast<uint8_t*>(&bcd), blank);
      row.Price = BCDToCurrency(bcd);
      // A BLOB is read only when the flag byte at the field's offset is set. Otherwise it stays
      // empty, which matches an empty old value.
      if (record[c->GetFieldDefinition(oMemo)->Offset] != 0)
        row.Memo = writetest::WriteTest::ReadBlob(*c, record, oMemo);
      if (record[c->GetFieldDefinition(oPic)->Offset] != 0) row.Pic = writetest::WriteTest::ReadBlob(*c, record, oPic);
      rows.push_back(row);
    }
    TDataCursor::Free(c);
    return rows;
  }

  // Rows are compared in walk order. The price is checked against Expected, not against the raw
  // old form.
  void ExpectRows(const std::string& name, const std::vector<TOldRow>& old) {
    const std::vector<TReadRow> rows = ReadAll(name);
    // Stops before indexing past a short result.
    ASSERT_EQ(rows.size(), old.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(i + 1));
      EXPECT_FALSE(rows[i].IDBlank);
      EXPECT_EQ(rows[i].ID, old[i].ID);
      EXPECT_EQ(rows[i].Name, old[i].Name);
      EXPECT_EQ(rows[i].Price, old[i].Expected);
      EXPECT_EQ(rows[i].Memo, old[i].Memo);
      EXPECT_EQ(rows[i].Pic, old[i].Pic);
    }
  }
};

TEST_F(UpgradeTest, TableOfCurrentVersionIsLeftAsItIs) {
  CreatePeople("people");
  Fill("people", 3);
  const auto before = TableFiles("people");
  TLog log;
  Upgrade("people", log);
  EXPECT_EQ(log.Lines, std::vector<std::string>{"people is already at the highest table version of 4.00, upgrade aborted"});
  EXPECT_EQ(TableFiles("people"), before);
  EXPECT_FALSE(std::filesystem::exists(Path("people", ".dup")));
}

// Per version: values and BLOBs read back through the indexes the repair rebuilt.
TEST_F(UpgradeTest, RecordsAndBlobsOfEachOldVersionReadBack) {
  // Versions 0 to 3 get derived signatures and 4 and 5 have stored ones. Each version uses its own
  // table name, and after the upgrade both the index trees and a verifying repair must pass.
  for (uint8_t version : {0, 2, 3, 4, 5}) {
    SCOPED_TRACE("version " + std::to_string(version));
    const std::string name = "v" + std::to_string(version);
    const std::vector<TOldRow> rows = ThreeRows(512);
    WriteOld(name, OldPeople(version, 512, rows));
    TLog log;
    Upgrade(name, log);
    ExpectRows(name, rows);
    CheckTrees(name);
    TRepairOutcome verify = Repair(name, true);
    EXPECT_TRUE(verify.Result) << verify.Log.Text();
  }
}

TEST_F(UpgradeTest, VersionTwoGetsBlobSignaturesBySlot) {
  const std::vector<TOldRow> rows = ThreeRows(512);
  WriteOld("sig", OldPeople(2, 512, rows));
  TLog log;
  Upgrade("sig", log);
  const TLayout layout = Layout("sig");
  const std::vector<uint8_t> data = ReadBytes(Path("sig", ".dat"));
  const int64_t slot3 = RecordOffset(layout, 3);
  // The offset +5 skips the flag byte and the 4-byte block reference to reach the signature: 5 for
  // row 3's memo and 6 for its picture, as derived in OldPeople.
  EXPECT_EQ(DecodeInt32(data.data() + slot3 + layout.Offsets.at(oMemo) + 5), 5);
  EXPECT_EQ(DecodeInt32(data.data() + slot3 + layout.Offsets.at(oPic) + 5), 6);
  TDataCursor* c = Open("sig");
  EXPECT_EQ(c->GetFieldDefinition(oMemo)->SubType, stMemo);
  // The picture's old subtype becomes stNone, while the memo keeps stMemo.
  EXPECT_EQ(c->GetFieldDefinition(oPic)->SubType, stNone);
  TDataCursor::Free(c);
  // LastBlobSignature: two BLOB fields times three slots.
  EXPECT_EQ(DecodeInt32(data.data() + 55), 6);
  ExpectRows("sig", rows);
}

// A block size of 1000 stays 1000: a larger block would leave the old chains' middle blocks short.
TEST_F(UpgradeTest, BlockOffsetsBecomeBlockNumbersAndChainsStayWhole) {
  const std::vector<TOldRow> rows = ThreeRows(1000);
  const TOldTable old = OldPeople(4, 1000, rows);
  // The first picture lies at byte offset 2512 of the old BLOB file.
  ASSERT_EQ(DecodeInt32(old.Records[0].data() + kOldPicAt + 1), 2512);
  WriteOld("odd", old);
  TLog log;
  Upgrade("odd", log);
  const std::vector<uint8_t> data = ReadBytes(Path("odd", ".dat"));
  // The block size in the upgraded data header is still 1000.
  EXPECT_EQ(DecodeInt32(data.data() + 51), 1000);
  const TLayout layout = Layout("odd");
  // Record 1's picture, which held byte offset 2512 in the old file, now refers to block number 3.
  EXPECT_EQ(FirstBlock("odd", layout, 1, oPic), 3);
  // A 512-byte header plus one 1000-byte block per old block, so no block was split or merged.
  EXPECT_EQ(ReadBytes(Path("odd", ".blb")).size(), 512 + old.Blocks.size() * 1000);
  ExpectRows("odd", rows);
}

TEST_F(UpgradeTest, ReservedFieldNamesGetAnUnderscore) {
  TOldTable t = OldPeople(3, 512, {{1, "Ann", 10, 10000, "", ""}});
  // Fields[1] and Fields[2] are Name and Price. The lowercase "recordid" counts as reserved too,
  // and each renamed field keeps its original case after the underscore.
  t.Fields[1].Name = "RecordHash";
  t.Fields[2].Name = "recordid";
  WriteOld("names", t);
  TLog log;
  Upgrade("names", log);
  EXPECT_TRUE(log.Has("Field name 'RecordHash' is a reserved field name and has been changed to '_RecordHash'"))
      << log.Text();
  EXPECT_TRUE(log.Has("Field name 'recordid' is a reserved field name and has been changed to '_recordid'"));
  TDataCursor* c = Open("names");
  EXPECT_EQ(c->GetFieldDefinition(oName)->FieldName, "_RecordHash");
  EXPECT_EQ(c->GetFieldDefinition(oPrice)->FieldName, "_recordid");
  TDataCursor::Free(c);
}

// Defaults of versions up to 4 are read in the table locale's formats (German here: day first,
// comma decimals) and written in the canonical ones.
TEST_F(UpgradeTest, DefaultsTakeTheirCanonicalForm) {
  struct TCase {
    uint8_t Type;
    std::string Old, Upgraded;
  };
  // Keywords match in any case ("date", "Date"). On a timestamp field, "Date" gives CURRENT_DATE
  // rather than CURRENT_TIMESTAMP. "13:45" gains no seconds, and string and integer defaults pass
  // through unchanged even when they look like dates.
  const std::vector<TCase> cases = {
      {ftDate, "25.12.2003", "2003-12-25"},          {ftDate, "date", "CURRENT_DATE"},
      {ftTimeStamp, "NOW", "CURRENT_TIMESTAMP"},
      {ftTimeStamp, "Date", "CURRENT_DATE"},         {ftTimeStamp, "25.12.2003 13:45:10", "2003-12-25 13:45:10"},
      {ftTime, "time", "CURRENT_TIME"},              {ftTime, "13:45", "13:45"},
      {ftFloat, "1,5", "1.5"},                       {ftBCD, "-2,25", "-2.25"},
      {ftString, "25.12.2003", "25.12.2003"},        {ftInteger, "12", "12"},
  };
  TOldTable t;
  t.Version = 2;
  // Sets the table locale whose formats the old defaults are read in.
  t.Language = 0x407;
  t.HasIndex = false;
  // Each field gets a 40-byte slot from offset 9, so 11 fields give a RecordLength of 9 + 11*40 =
  // 449.
  uint16_t at = 9;
  for (size_t i = 0; i < cases.size(); ++i) {
    TOldField f{static_cast<uint16_t>(i + 1), "F" + std::to_string(i + 1), cases[i].Type, 0, 0, 0, at, "", "",
                cases[i].Old};
    if (f.Type == ftString) f.Length = 20;
    t.Fields.push_back(f);
    at = static_cast<uint16_t>(at + 40);
  }
  t.RecordLength = at;
  WriteOld("defaults", t);
  // Captured before the upgrade, so the final check shows the upgrade leaves the process's formats
  // as they were.
  const TLocaleSettings processFormats = TDataEngine::GetLocaleSettings();
  TLog log;
  Upgrade("defaults", log);
  TDataCursor* c = Open("defaults");
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(c->GetFieldDefinition(static_cast<uint16_t>(i + 1))->Default, cases[i].Upgraded) << cases[i].Old;
  TDataCursor::Free(c);
  // The process's own formats are back.
  EXPECT_TRUE(TDataEngine::GetLocaleSettings() == processFormats);
}

// Without an index file there is nothing to back up as .iup. The rows must still read back through
// the primary index that the repair rebuilt.
TEST_F(UpgradeTest, TableWithoutIndexFileGetsItsIndexesFromTheRepair) {
  const std::vector<TOldRow> rows = ThreeRows(512);
  TOldTable t = OldPeople(4, 512, rows);
  t.HasIndex = false;
  WriteOld("noidx", t);
  TLog log;
  Upgrade("noidx", log);
  EXPECT_FALSE(std::filesystem::exists(Path("noidx", ".iup")));
  EXPECT_TRUE(log.Has("Index file missing or unreadable, primary index rebuilt and secondary index definitions lost"))
      << log.Text();
  ExpectRows("noidx", rows);
}

TEST_F(UpgradeTest, LogLinesAndUpgradeCopies) {
  const std::vector<TOldRow> rows = ThreeRows(512);
  const TOldTable old = OldPeople(4, 512, rows);
  WriteOld("logged", old);
  // Built again from the same table, which relies on the builders being deterministic, to compare
  // against the backup copies.
  const auto oldFiles = std::vector<std::vector<uint8_t>>{OldDataFile(old), OldIndexFile(old), OldBlobFile(old)};
  TLog log;
  Upgrade("logged", log);
  // At least eight lines: the start line, five step lines, the repair's first line and the
  // completion line.
  ASSERT_GE(log.Lines.size(), 8u) << log.Text();
  // A comparison of rfind(..., 0) with 0 is a prefix check, because a time follows the fixed text.
  EXPECT_EQ(log.Lines[0].rfind("Upgrade of table logged to version 4.00 started at ", 0), 0u) << log.Lines[0];
  const std::vector<std::string> steps = {
      "Field definitions of logged upgraded to latest table version 4.00",
      "3 records of logged upgraded to latest table version 4.00",
      "Index definitions of logged upgraded to latest table version 4.00",
      "BLOB header of logged upgraded to latest table version 4.00",
      std::to_string(old.Blocks.size()) + " BLOB blocks of logged upgraded to latest table version 4.00"};
  EXPECT_EQ(std::vector<std::string>(log.Lines.begin() + 1, log.Lines.begin() + 6), steps);
  EXPECT_EQ(log.Lines.back().rfind("Upgrade of table logged to version 4.00 completed at ", 0), 0u) << log.Text();
  // The repair's lines come between.
  EXPECT_EQ(log.Lines[6].rfind("Repair of table logged started at ", 0), 0u) << log.Text();
  // The .dup, .iup and .bup backups hold the old files byte for byte.
  EXPECT_EQ(ReadBytes(Path("logged", ".dup")), oldFiles[0]);
  EXPECT_EQ(ReadBytes(Path("logged", ".iup")), oldFiles[1]);
  EXPECT_EQ(ReadBytes(Path("logged", ".bup")), oldFiles[2]);
}

TEST_F(UpgradeTest, VersionFiveKeepsItsFullTextFields) {
  TOldTable t = OldPeople(5, 512, ThreeRows(512));
  t.TextFields = {oName, oMemo};
  WriteOld("text", t);
  TLog log;
  Upgrade("text", log);
  TDataCursor* c = Open("text");
  // The version-5 text fields come back as the "Sys Text" index at kTextIndexPos, with Name and
  // Memo as keys in that order.
  const TIndexDefinition* text = c->GetDataTable()->GetIndexDefinition(kTextIndexPos);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->IndexName, "Sys Text");
  ASSERT_EQ(text->KeyFieldCount, 2);
  EXPECT_EQ(text->KeyFields[0], oName);
  EXPECT_EQ(text->KeyFields[1], oMemo);
  TDataCursor::Free(c);
}

// Damaged old files stop the upgrade before anything is swapped: every file stays as it was and no
// temporary is left.
TEST_F(UpgradeTest, DamagedOldFilesLeaveEveryFileAsItWas) {
  // Each case builds a valid table, may reshape it before encoding, then damages the encoded
  // bytes. The upgrade must fail with the given code and leave the files and directory listing
  // unchanged.
  struct TCase {
    const char* What;
    uint8_t Version;
    uint16_t Code;
    std::function<void(TOldTable&)> Shape;
    std::function<void(std::vector<uint8_t>& data, std::vector<uint8_t>& index, std::vector<uint8_t>& blob)> Damage;
  };
  auto none = [](TOldTable&) {};
  auto noDamage = [](std::vector<uint8_t>&, std::vector<uint8_t>&, std::vector<uint8_t>&) {};
  const std::vector<TCase> cases = {
      {"index count beyond the slots", 4, TRELSA_HEADERCORRUPT, none,
       [](auto&, auto& index, auto&) { index[13] = 31; }},
      {"field value beyond the old record", 4, TRELSA_HEADERCORRUPT, none,
       [](auto& data, auto&, auto&) { EncodeFixed16(data.data() + 127 + 768 + 90, 60); }},
      {"field name longer than its slot", 4, TRELSA_HEADERCORRUPT, none,
       [](auto& data, auto&, auto&) { data[127 + 2] = 200; }},
      {"more records than the file holds", 4, TRELSA_HEADERCORRUPT, none,
       [](auto& data, auto&, auto&) { EncodeInt32(data.data() + 13, 1000000); }},
      {"field count beyond the limit", 4, TRELSA_HEADERCORRUPT, none,
       [](auto& data, auto&, auto&) { EncodeFixed16(data.data() + 23, 60000); }},
      {"key field count beyond 16", 4, TRELSA_HEADERCORRUPT, none,
       [](auto&, auto& index, auto&) { index[14 + 120 + 37] = 40; }},
      {"BLOB blocks beyond the file", 4, TRELSA_HEADERCORRUPT, none,
       [](auto&, auto&, auto& blob) { EncodeInt32(blob.data() + 13, 512 + 500 * 512); }},
      {"encrypted old table", 4, TRELSA_OLDVERSION, none, [](auto& data, auto&, auto&) { data[86] = 1; }},
      {"full-text chain that loops", 5, TRELSA_HEADERCORRUPT,
       [](TOldTable& t) {
         // The two pages name each other, forming the loop the case describes.
         t.Pages.assign(2, std::vector<uint8_t>(4096, 0));
         EncodeInt32(t.Pages[0].data() + 7, 2);
         EncodeInt32(t.Pages[1].data() + 7, 1);
         t.FirstTextPage = 1;
       },
       noDamage},
      {"full-text page outside the file", 5, TRELSA_HEADERCORRUPT, [](TOldTable& t) { t.FirstTextPage = 7; },
       noDamage},
  };
  // Each case gets its own table name, so files from one case never meet the next.
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string name = "bad" + std::to_string(++n);
    TOldTable t = OldPeople(c.Version, 512, ThreeRows(512));
    c.Shape(t);
    std::vector<uint8_t> data = OldDataFile(t), index = OldIndexFile(t), blob = OldBlobFile(t);
    c.Damage(data, index, blob);
    WriteBytes(Path(name, ".dat"), data);
    WriteBytes(Path(name, ".idx"), index);
    WriteBytes(Path(name, ".blb"), blob);
    // Taken after the damaged files are written, so any backup or temporary file the failed
    // upgrade leaves shows up as a difference.
    const std::set<std::string> before = FilesInFolder();
    TLog log;
    EXPECT_EQ(writetest::ErrorCode([&] { Upgrade(name, log); }), c.Code);
    EXPECT_EQ(ReadBytes(Path(name, ".dat")), data);
    EXPECT_EQ(ReadBytes(Path(name, ".idx")), index);
    EXPECT_EQ(ReadBytes(Path(name, ".blb")), blob);
    EXPECT_EQ(FilesInFolder(), before);
  }
}

// The cursor is never made exclusive. The refusal must come before the backup copy, since the data
// stays unchanged and no .dup appears.
TEST_F(UpgradeTest, SharedCursorIsRefusedBeforeAnyWrite) {
  const TOldTable old = OldPeople(4, 512, ThreeRows(512));
  WriteOld("guard", old);
  TDataCursor* shared = TDataCursor::Create(Directory);
  shared->SetTableName("guard");
  EXPECT_EQ(writetest::ErrorCode([&] { shared->UpgradeTable(false, false); }), TRELSA_NEEDEXCLACCESS);
  TDataCursor::Free(shared);
  EXPECT_EQ(ReadBytes(Path("guard", ".dat")), OldDataFile(old));
  EXPECT_FALSE(std::filesystem::exists(Path("guard", ".dup")));
}

}  // namespace
}  // namespace mainttest
