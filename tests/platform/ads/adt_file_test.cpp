// Advantage table files: natural order with deleted records, memo block sizes, file names in
// mixed case, and damaged, encrypted or unknown files refused with an error naming the file.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ads/ads.h"
#include "tests/support/adt_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace testsupport;

std::vector<AdtField> SmallFields() {
  return {{"Code", adtCharacter, 6}, {"Number", adtInteger, 4}, {"Notes", adtMemo, 9}};
}

// Writes CODE.ADT with rows A1, A2 (deleted), A3, A4 (deleted), A5.
AdtWriter WriteSmall(const std::string& path, AdtWriter::Options options = {}) {
  AdtWriter writer(SmallFields(), options);
  for (int i = 1; i <= 5; ++i) {
    AdtRow row = writer.NewRow();
    row.Text("Code", "A" + std::to_string(i)).Int32("Number", i).Memo("Notes", std::string(20 * i, char('a' + i)));
    if (i == 2 || i == 4) row.Delete();
    writer.Add(row);
  }
  writer.Write(path);
  return writer;
}

std::vector<std::string> Codes(ads::TAdsDataSet& data) {
  std::vector<std::string> codes;
  for (data.First(); !data.GetEof(); data.Next()) codes.push_back(data.FieldByName("Code").AsString());
  return codes;
}

class AdtFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection.SetConnectPath(dir.Path().string());
    table.SetAdsConnection(&connection);
  }
  void OpenTable(const std::string& name) {
    table.SetTableName(name);
    table.Open();
  }
  // The message of the error that opening (or `action` on the open table) raises.
  std::string ErrorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const ads::EADSDatabaseError& e) {
      return e.Message();
    }
    return "(no error)";
  }

  TempDir dir;
  ads::TAdsConnection connection;
  ads::TAdsTable table;
};

TEST_F(AdtFileTest, NaturalOrderSkipsDeletedRecords) {
  WriteSmall(dir.File("CODE.ADT"));
  OpenTable("CODE.ADT");
  EXPECT_EQ(Codes(table), (std::vector<std::string>{"A1", "A3", "A5"}));
  EXPECT_EQ(table.GetRecordCount(), 3);
  // Moves past either end keep the record they started from, as the dataset framework does.
  table.Last();
  EXPECT_TRUE(table.GetEof());
  EXPECT_EQ(table.FieldByName("Code").AsString(), "A5");
  table.Next();
  EXPECT_TRUE(table.GetEof());
  EXPECT_EQ(table.GetRecNo(), 5u);
  table.Prior();
  EXPECT_EQ(table.FieldByName("Code").AsString(), "A3");
  table.Prior();
  table.Prior();
  EXPECT_TRUE(table.GetBof());
  EXPECT_EQ(table.FieldByName("Code").AsString(), "A1");
}

TEST_F(AdtFileTest, EmptyTableHasNoCurrentRecord) {
  AdtWriter(SmallFields()).Write(dir.File("EMPTY.ADT"));
  OpenTable("EMPTY.ADT");
  EXPECT_TRUE(table.GetEof());
  EXPECT_TRUE(table.GetBof());
  EXPECT_EQ(table.GetRecordCount(), 0);
  EXPECT_TRUE(table.FieldByName("Code").IsNull());
  EXPECT_EQ(table.FieldByName("Notes").AsString(), "");
}

TEST_F(AdtFileTest, MemoValuesOfEachBlockSize) {
  for (uint32_t blockSize : {8u, 64u, 256u}) {
    AdtWriter::Options options;
    options.MemoBlockSize = blockSize;
    std::string name = "M" + std::to_string(blockSize) + ".ADT";
    WriteSmall(dir.File(name), options);
    OpenTable(name);
    table.Last();
    EXPECT_EQ(table.FieldByName("Notes").AsString(), std::string(100, 'f')) << blockSize;
    table.First();
    EXPECT_EQ(table.FieldByName("Notes").AsString(), std::string(20, 'b')) << blockSize;
    table.Close();
  }
}

TEST_F(AdtFileTest, FileNamesAreFoundIgnoringCase) {
  AdtWriter::Options options;
  options.MemoExtension = ".adm";
  WriteSmall(dir.File("mwpat.adt"), options);
  std::filesystem::rename(dir.File("mwpat.adm"), dir.File("MwPat.Adm"));
  connection.Connect();
  table.SetTableName("MWPAT.ADT");
  EXPECT_TRUE(table.Exists());
  table.Open();
  EXPECT_EQ(table.FieldByName("Notes").AsString(), std::string(20, 'b'));
  table.Close();
  table.SetTableName("mwpat");  // without its extension
  EXPECT_TRUE(table.Exists());
  table.SetTableName("MWCAS.ADT");
  EXPECT_FALSE(table.Exists());
  EXPECT_NE(ErrorOf([&] { table.Open(); }).find("MWCAS.ADT"), std::string::npos);
}

// Damage done to a good CODE.ADT, and a phrase the refusal must hold besides the file's name.
struct Damage {
  const char* Name;
  std::function<void(const std::string& adt, const std::string& adm)> Apply;
  const char* Phrase;
};

TEST_F(AdtFileTest, DamagedOrUnknownFilesAreRefusedAtOpen) {
  const uint32_t recordLength = 5 + 6 + 4 + 9;
  const uint64_t headerLength = 400 + 3 * 200;
  auto u16 = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  std::vector<Damage> cases = {
      {"truncated inside the records",
       [&](const std::string& adt, const std::string&) {
         std::filesystem::resize_file(adt, headerLength + 2 * recordLength + 7);
       },
       "truncated"},
      {"shorter than a header", [](const std::string& adt, const std::string&) { std::filesystem::resize_file(adt, 100); },
       "shorter than a table header"},
      {"record count past the end", [&](const std::string& adt, const std::string&) { PatchAdtFile(adt, 24, u32(6)); },
       "truncated"},
      {"a field not where the previous one ends",
       [&](const std::string& adt, const std::string&) { PatchAdtFile(adt, 400 + 200 + 131, u32(12)); },
       "encrypted (or uses a newer format)"},
      {"a length that disagrees with the offsets",
       [&](const std::string& adt, const std::string&) { PatchAdtFile(adt, 400 + 135, u16(5)); },
       "encrypted (or uses a newer format)"},
      {"record length past the last field",
       [&](const std::string& adt, const std::string&) { PatchAdtFile(adt, 36, u32(recordLength + 1)); },
       "encrypted (or uses a newer format)"},
      {"scrambled descriptors",
       [&](const std::string& adt, const std::string&) { PatchAdtFile(adt, 400, std::string("\x8F\x02\x11\xC4", 4)); },
       "unreadable name"},
      {"an unknown type code", [&](const std::string& adt, const std::string&) { PatchAdtFile(adt, 400 + 129, u16(9)); },
       "unknown type 9"},
      {"an unknown table version", [](const std::string& adt, const std::string&) { PatchAdtFile(adt, 20, "\x03"); },
       "encrypted (or uses a newer format)"},
      {"an unknown marker at 356", [&](const std::string& adt, const std::string&) { PatchAdtFile(adt, 356, u16(5)); },
       "encrypted (or uses a newer format)"},
      {"field count and header length disagree",
       [&](const std::string& adt, const std::string&) { PatchAdtFile(adt, 358, u16(2)); }, "does not fit"},
      {"another signature", [](const std::string& adt, const std::string&) { PatchAdtFile(adt, 0, "Advantage Tablx"); },
       "is not an Advantage table"},
      {"the same field name twice",
       [](const std::string& adt, const std::string&) { PatchAdtFile(adt, 600, std::string("CODE\0", 5)); }, "twice"},
      {"memo file missing", [](const std::string&, const std::string& adm) { std::filesystem::remove(adm); },
       "memo file"},
      {"memo block size zero", [&](const std::string&, const std::string& adm) { PatchAdtFile(adm, 4, u32(0)); },
       "block size"},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string adt = dir.File("CODE.ADT"), adm = dir.File("CODE.ADM");
    WriteSmall(adt);
    c.Apply(adt, adm);
    table.SetTableName("CODE.ADT");
    std::string message = ErrorOf([&] { table.Open(); });
    EXPECT_NE(message.find("CODE."), std::string::npos) << message;
    EXPECT_NE(message.find(c.Phrase), std::string::npos) << message;
    EXPECT_FALSE(table.GetActive());
  }
}

TEST_F(AdtFileTest, EncryptedRecordsAndUnknownFlagsAreRefusedWhenReached) {
  for (const char* flag : {"\x06", "\x84"}) {
    SCOPED_TRACE(int(uint8_t(flag[0])));
    WriteSmall(dir.File("CODE.ADT"));
    PatchAdtFile(dir.File("CODE.ADT"), 400 + 600 + 2 * 24, flag);  // record 3
    OpenTable("CODE.ADT");
    EXPECT_EQ(table.FieldByName("Code").AsString(), "A1");
    std::string message = ErrorOf([&] { table.Next(); });
    EXPECT_NE(message.find("CODE.ADT"), std::string::npos) << message;
    EXPECT_NE(message.find("record 3"), std::string::npos) << message;
    table.Close();
    table.SetIndexName("");
  }
}

TEST_F(AdtFileTest, BadValuesRaiseWhenRead) {
  AdtWriter writer({{"Notes", adtMemo, 9}, {"Born", adtDate, 4}, {"Amount", adtNumeric, 6},
                    {"Label", adtVarCharFox, 6}, {"Zipped", adtMemo, 16}, {"Stamp", adtTimeStamp, 8}});
  AdtRow row = writer.NewRow();
  row.Memo("Notes", std::string(40, 'x')).Int32("Born", 5).Numeric("Amount", "12x").Bytes("Label", "\x09\x00", 4);
  row.Bytes("Zipped", std::string(16, '\x01')).TimeStamp("Stamp", AdtJulianDay(2000, 1, 1), 86400000);
  writer.Add(row);
  writer.Write(dir.File("BAD.ADT"));
  std::filesystem::resize_file(dir.File("BAD.ADM"), 1024 + 16);  // the memo value now runs past the end
  OpenTable("BAD.ADT");
  struct Case {
    const char* Field;
    const char* Phrase;
  };
  for (const Case& c : std::vector<Case>{{"Notes", "past its end"},
                                         {"Born", "invalid date"},
                                         {"Amount", "no number"},
                                         {"Label", "length past"},
                                         {"Zipped", "compressed"},
                                         {"Stamp", "invalid time"}}) {
    std::string message = ErrorOf([&] { table.FieldByName(c.Field).AsString(); });
    EXPECT_NE(message.find(c.Phrase), std::string::npos) << c.Field << ": " << message;
    EXPECT_NE(message.find("BAD.AD"), std::string::npos) << c.Field << ": " << message;
  }
}

TEST_F(AdtFileTest, RecordsOfOlderEnginesAreLive) {
  AdtWriter::Options options;
  options.LiveFlag = 0x00;
  WriteSmall(dir.File("OLD.ADT"), options);
  OpenTable("OLD.ADT");
  EXPECT_EQ(Codes(table), (std::vector<std::string>{"A1", "A3", "A5"}));
}

}  // namespace
