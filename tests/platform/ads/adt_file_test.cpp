// Advantage table files: natural order with deleted records, memo block sizes, file names in
// mixed case, and damaged, encrypted or unknown files refused with an error naming the file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/ads/ads.h"
#include "tests/support/adt_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace testsupport;
using ads::TAdsValue;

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

// The fields read the current record whatever else read the file meanwhile: counting, a
// filter's pass, moves across the read window's edges either way, a missed seek, and a switch
// to an index order that reads the whole file at once (the window then moves to a new buffer).
TEST_F(AdtFileTest, FieldsReadTheCurrentRecordAfterOtherReadsMovedTheWindow) {
  // Enough records for several windows; the last field ends the record, so a read of it past
  // the field's end would leave the buffer.
  const uint32_t count = 3 * static_cast<uint32_t>(ads::TAdtFile::kWindowBytes / 44) + 7;
  AdtWriter writer({{"Entry Number", adtInteger, 4}, {"Code", adtCharacter, 30}, {"Tail", adtCharacter, 5}});
  writer.WriteStreaming(dir.File("MWTRN.ADT"), count, [](uint32_t i, AdtRow& row) {
    row.Int32("Entry Number", static_cast<int32_t>(count - i)).Text("Code", "code" + std::to_string(i + 1));
    row.Text("Tail", std::to_string((i + 1) % 100000));
  });
  OpenTable("MWTRN.ADT");
  ads::TAdsField& code = table.FieldByName("Code");
  ads::TAdsField& tail = table.FieldByName("Tail");
  auto expectRecord = [&](uint32_t recNo) {
    ASSERT_EQ(table.GetRecNo(), recNo);
    EXPECT_EQ(code.AsString(), "code" + std::to_string(recNo));
    EXPECT_EQ(tail.AsString(), std::to_string(recNo % 100000));
  };
  table.Next();
  expectRecord(2);
  EXPECT_EQ(table.GetRecordCount(), count);  // reads to the end
  expectRecord(2);
  table.Last();
  expectRecord(count);
  for (uint32_t recNo = count - 1; recNo >= count - 2 * ads::TAdtFile::kWindowBytes / 44; --recNo) {
    table.Prior();
    ASSERT_EQ(code.AsString(), "code" + std::to_string(recNo));
  }
  table.First();
  expectRecord(1);
  table.SetFilter("Code = 'code" + std::to_string(count - 1) + "'");
  table.SetFiltered(true);
  expectRecord(count - 1);
  table.SetFiltered(false);
  expectRecord(1);
  table.Next();
  table.SetIndexName("IDXEntryNumber");  // the whole file read into a larger buffer
  expectRecord(2);
  EXPECT_FALSE(table.FindKey({TAdsValue(int64_t{0})}));
  expectRecord(2);
  table.Last();
  expectRecord(1);
}

// A step forward that reads the next window and finds no live record there stays on the last
// record of the window before, whose fields then read it again from the file (the next window's
// records, all deleted, have replaced it in the buffer).
TEST_F(AdtFileTest, FieldsReadTheLastRecordAfterAStepIntoDeletedOnesOfTheNextWindow) {
  const uint32_t perWindow = static_cast<uint32_t>(ads::TAdtFile::kWindowBytes / 44);
  AdtWriter writer({{"Entry Number", adtInteger, 4}, {"Code", adtCharacter, 30}, {"Tail", adtCharacter, 5}});
  writer.WriteStreaming(dir.File("MWTRN.ADT"), 2 * perWindow, [&](uint32_t i, AdtRow& row) {
    row.Int32("Entry Number", static_cast<int32_t>(i + 1)).Text("Code", "code" + std::to_string(i + 1));
    if (i >= perWindow) row.Delete();
  });
  OpenTable("MWTRN.ADT");
  ads::TAdsField& entry = table.FieldByName("Entry Number");
  ads::TAdsField& code = table.FieldByName("Code");
  int64_t records = 0;
  for (; !table.GetEof(); table.Next(), ++records) ASSERT_EQ(entry.AsInteger(), records + 1);
  EXPECT_EQ(records, perWindow);
  EXPECT_EQ(table.GetRecNo(), perWindow);
  EXPECT_EQ(entry.AsInteger(), perWindow);
  EXPECT_EQ(code.AsString(), "code" + std::to_string(perWindow));
}

// Windows read ahead in parts, some by the read-ahead thread and some by the reader when it
// catches up, read every record as written, records that straddle the parts included; a read
// ahead dropped by a jump back leaves the next pass whole too. The pauses let the thread finish
// some windows first; a count steps through records faster than a window is read, so there the
// reader reaches windows still being read. Each window deletes other records, so a part handed
// over unread (older records, or none) would count differently.
TEST_F(AdtFileTest, EveryRecordReadsAsWrittenWhicheverThreadReadItsWindow) {
  const uint32_t perWindow = static_cast<uint32_t>(ads::TAdtFile::kWindowBytes / 44);
  const uint32_t count = 6 * perWindow + 11;
  auto deleted = [&](uint32_t i) { return i % 13 == i / perWindow % 13; };
  AdtWriter writer({{"Entry Number", adtInteger, 4}, {"Code", adtCharacter, 30}, {"Tail", adtCharacter, 5}});
  writer.WriteStreaming(dir.File("MWTRN.ADT"), count, [&](uint32_t i, AdtRow& row) {
    row.Int32("Entry Number", static_cast<int32_t>(i + 1)).Text("Code", "code" + std::to_string(i + 1));
    row.Text("Tail", std::to_string((i + 1) % 100000));
    if (deleted(i)) row.Delete();
  });
  int64_t live = 0;
  for (uint32_t i = 0; i < count; ++i) live += deleted(i) ? 0 : 1;
  OpenTable("MWTRN.ADT");
  ads::TAdsField& entry = table.FieldByName("Entry Number");
  ads::TAdsField& code = table.FieldByName("Code");
  ads::TAdsField& tail = table.FieldByName("Tail");
  for (int pass = 0; pass < 2; ++pass) {
    int64_t records = 0;
    uint32_t last = 0;
    for (table.First(); !table.GetEof(); table.Next(), ++records) {
      const uint32_t recNo = table.GetRecNo();
      if (recNo / perWindow != last / perWindow && (recNo / perWindow + pass) % 2 == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      last = recNo;
      ASSERT_FALSE(deleted(recNo - 1)) << recNo;
      ASSERT_EQ(entry.AsInteger(), recNo);
      ASSERT_EQ(tail.AsString(), std::to_string(recNo % 100000));
      if (pass == 0 && recNo >= 3 * perWindow + perWindow / 3) break;  // the next window is being read ahead
    }
    if (pass == 1) {
      EXPECT_EQ(records, live);
    }
  }
  EXPECT_EQ(code.AsString(), "code" + std::to_string(count));
  for (int round = 0; round < 20; ++round) {
    table.SetFiltered(round % 2 == 0);  // each switch starts the count afresh
    ASSERT_EQ(table.GetRecordCount(), live) << round;
  }
}

// A table cut short by its writer while it is read forward raises an error when the reader
// reaches the records that are gone, whether the window before them was read ahead before the
// cut or after it, and every record before them reads as written.
TEST_F(AdtFileTest, ATableCutShortWhileReadRaisesWhereItsRecordsEnd) {
  const uint32_t perWindow = static_cast<uint32_t>(ads::TAdtFile::kWindowBytes / 44);
  AdtWriter writer({{"Entry Number", adtInteger, 4}, {"Code", adtCharacter, 30}, {"Tail", adtCharacter, 5}});
  writer.WriteStreaming(dir.File("MWTRN.ADT"), 3 * perWindow, [](uint32_t i, AdtRow& row) {
    row.Int32("Entry Number", static_cast<int32_t>(i + 1)).Text("Code", "code" + std::to_string(i + 1));
  });
  OpenTable("MWTRN.ADT");
  ads::TAdsField& entry = table.FieldByName("Entry Number");
  ASSERT_EQ(entry.AsInteger(), 1);
  std::filesystem::resize_file(dir.File("MWTRN.ADT"), 400 + 3 * 200 + (2 * perWindow + perWindow / 2) * 44);
  int64_t records = 0;
  const std::string error = ErrorOf([&] {
    for (; !table.GetEof(); table.Next()) {
      ASSERT_EQ(entry.AsInteger(), records + 1);
      ++records;
    }
  });
  EXPECT_NE(error.find("ends early (it was truncated)"), std::string::npos) << error;
  EXPECT_EQ(records, 2 * perWindow);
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

// Damage done to a good CODE.ADT (five records of 24 bytes, three fields), and the message
// that refuses it.
struct Damage {
  const char* Name;
  std::function<void(const std::string& adt, const std::string& adm)> Apply;
  std::string Message;
};

TEST_F(AdtFileTest, DamagedOrUnknownFilesAreRefusedAtOpenSayingWhatIsWrong) {
  const uint32_t recordLength = 5 + 6 + 4 + 9;
  const uint64_t headerLength = 400 + 3 * 200;
  const std::string adt = dir.File("CODE.ADT"), adm = dir.File("CODE.ADM");
  auto damaged = [&](const std::string& what) { return "table " + adt + " is damaged: " + what; };
  auto unreadable = [&](const std::string& what) {
    return "table " + adt + " is encrypted (or uses a newer format) and cannot be read without the Advantage engine (" +
           what + ")";
  };
  auto u16 = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto patch = [](uint64_t offset, std::string bytes) {
    return [=](const std::string& adt, const std::string&) { PatchAdtFile(adt, offset, bytes); };
  };
  const std::string scrambled("\x8F\x02\x11\xC4", 4);
  std::vector<Damage> cases = {
      // The records: cut short, or fewer than counted.
      {"truncated inside the records",
       [&](const std::string& adt, const std::string&) {
         std::filesystem::resize_file(adt, headerLength + 2 * recordLength + 7);
       },
       damaged("the file ends inside record 3 of the 5 its header counts (it was truncated)")},
      {"record count past the end", patch(24, u32(6)),
       damaged("the header counts 6 records of 24 bytes, but the file holds 5 records: the record count and the file "
               "size disagree")},
      {"one record counted in an empty table",
       [&](const std::string& adt, const std::string&) {
         AdtWriter(SmallFields()).Write(adt);
         PatchAdtFile(adt, 24, u32(1));
       },
       damaged("the header counts 1 record of 24 bytes, but the file holds no records: the record count and the file "
               "size disagree")},
      {"more deleted records than records", patch(48, u32(7)),
       damaged("the header counts 7 deleted records among 5 records")},
      // The header.
      {"shorter than a header", [](const std::string& adt, const std::string&) { std::filesystem::resize_file(adt, 100); },
       damaged("the file is shorter than a table header")},
      {"ends inside the descriptors",
       [](const std::string& adt, const std::string&) { std::filesystem::resize_file(adt, 700); },
       damaged("the file ends inside its field descriptors (it was truncated)")},
      {"field count and header length disagree", patch(358, u16(2)),
       damaged("the header length 1000 does not match its 2 fields (400 bytes and 200 per field)")},
      {"a record length too small", patch(36, u32(3)), damaged("the record length 3 is outside 6 to 65530")},
      {"another signature", patch(0, "Advantage Tablx"), adt + " is not an Advantage table"},
      {"an unknown table version", patch(20, "\x03"), unreadable("unknown table version 3/4")},
      {"an unknown marker at 356", patch(356, u16(5)), unreadable("unknown table version 1/5")},
      // The field descriptors.
      {"the first field not at 5", patch(400 + 131, u32(6)),
       damaged("field \"Code\" starts at byte 6 of the record, not at 5")},
      {"a field not where the previous one ends", patch(400 + 200 + 131, u32(12)),
       damaged("field \"Code\" of type Character has the length 6 but 7 bytes up to the next field")},
      {"a field starting past the record", patch(400 + 400 + 131, u32(30)),
       damaged("field \"Notes\" starts at byte 30, past the record length 24")},
      {"a length that disagrees with the offsets", patch(400 + 135, u16(5)),
       damaged("field \"Code\" of type Character has the length 5 but 6 bytes up to the next field")},
      {"record length past the last field", patch(36, u32(recordLength + 1)),
       damaged("field \"Notes\" of type Memo has the length 9 but 10 bytes up to the record length 25")},
      {"scrambled descriptors", patch(400, scrambled), damaged("field 1 has an unreadable name")},
      {"scrambled descriptors of a dictionary's table",
       [&](const std::string& adt, const std::string&) {
         PatchAdtFile(adt, 20, "\x02");
         PatchAdtFile(adt, 400, scrambled);
       },
       unreadable("field 1 has an unreadable name")},
      {"an unknown type code", patch(400 + 129, u16(9)), damaged("field \"Code\" has the unknown type code 9")},
      {"the same field name twice", patch(600, std::string("CODE\0", 5)),
       damaged("the field name \"CODE\" occurs twice")},
      // The memo file.
      {"memo file missing", [](const std::string&, const std::string& adm) { std::filesystem::remove(adm); },
       damaged("its memo file CODE.adm is missing")},
      {"memo block size zero",
       [&](const std::string&, const std::string& adm) { PatchAdtFile(adm, 4, u32(0)); },
       "memo file " + adm + " is damaged: its block size 0 is outside 8 to 32768"},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteSmall(adt);
    c.Apply(adt, adm);
    table.SetTableName("CODE.ADT");
    EXPECT_EQ(ErrorOf([&] { table.Open(); }), c.Message);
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
