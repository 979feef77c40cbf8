// Backup and restore: the file layout, log lines, BackupInfo, restoring some tables of a backup,
// and failures (missing table, cut or forged backups, a table in use) that change nothing.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/core/files/datafile.h"
#include "engine/core/files/tablefile.h"
#include "engine/foundation/compress.h"
#include "engine/foundation/md5.h"
#include "tests/engine/core/maint/maint_fixture.h"

namespace mainttest {
namespace {

class BackupTest : public MaintTest {
 public:
  BackupTest() {
    // Log lines are collected for the tests to check; tables A, B and C with five rows each exist
    // before every test.
    Directory->SetLogCallback(&Log, &TLog::Callback);
    for (const char* t : {"A", "B", "C"}) {
      CreatePeople(t);
      Fill(t, 5);
    }
  }
  // The backup sits in the tables' directory, so DirectoryFiles lists it too.
  std::string BackupPath() const { return Temp.File("backup.bak"); }
  std::set<std::string> DirectoryFiles() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Temp.Path())) names.insert(e.path().filename().string());
    return names;
  }
  // All three tables' file contents in a fixed order, so one comparison covers every table.
  std::vector<std::vector<uint8_t>> AllTables() {
    std::vector<std::vector<uint8_t>> files;
    for (const char* t : {"A", "B", "C"})
      for (auto& f : TableFiles(t)) files.push_back(f);
    return files;
  }
  TLog Log;
};

TEST_F(BackupTest, UncompressedBackupKeepsFileBytesAndLogsEachStep) {
  // The 300-character description is cut to 255 in the backup, since its length is one byte.
  ASSERT_TRUE(Directory->Backup(BackupPath(), std::string(300, 'd'), 0, {"A"}, false, true)) << Log.Text();
  const std::vector<uint8_t> backup = ReadBytes(BackupPath());
  const std::vector<uint8_t> data = ReadBytes(Path("A", ".dat"));
  // Header: 16 + 8 + 8 + (1 + 255) + 4 + (1 + 1); then the data name "A.dat", BLOB count, size.
  size_t at = 16 + 8 + 8 + 256 + 4 + 2;
  ASSERT_EQ(backup[at], 5);
  EXPECT_EQ(std::string(backup.begin() + static_cast<long>(at) + 1, backup.begin() + static_cast<long>(at) + 6),
            "A.dat");
  at += 6;
  EXPECT_EQ(DecodeInt32(backup.data() + at), 2);
  EXPECT_EQ(DecodeInt64(backup.data() + at + 4), static_cast<int64_t>(data.size()));
  at += 12;
  EXPECT_TRUE(std::equal(data.begin(), data.end(), backup.begin() + static_cast<long>(at)));

  const std::string db = Directory->GetProperDataDirectoryName();
  std::vector<std::string> expected = {"Backup of database " + db + " started at ", "Backup file " + BackupPath() + " created",
                                       "Starting backup of table A",
                                       "Backing up table A (data) " + std::to_string(data.size()) + " bytes",
                                       "Backing up table A (index) ", "Backing up table A (BLOBs) ",
                                       "Backup of table A completed", "Backup of database " + db + " completed at "};
  ASSERT_EQ(Log.Lines.size(), expected.size()) << Log.Text();
  // rfind(prefix, 0) == 0 is a prefix test; lines go on with times and sizes.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Log.Lines[i].rfind(expected[i], 0), 0u) << Log.Lines[i];

  std::string description = "untouched";
  double when = 0;
  std::vector<std::string> tables;
  ASSERT_TRUE(Directory->BackupInfo(BackupPath(), description, when, tables));
  EXPECT_EQ(description, std::string(255, 'd'));
  EXPECT_EQ(tables, std::vector<std::string>{"A"});
  // The backup's time is returned as a double and must be set, above 40000.
  EXPECT_GT(when, 40000.0);

  description = "untouched";
  // A file that is not a backup is rejected and the out-parameters keep their values.
  EXPECT_FALSE(Directory->BackupInfo(Path("A", ".dat"), description, when, tables));
  EXPECT_EQ(description, "untouched");
}

TEST_F(BackupTest, CompressedStreamsStartWithTheMarkerAndLevel) {
  ASSERT_TRUE(Directory->Backup(BackupPath(), "", 6, {"A"}, false, false));
  const std::vector<uint8_t> backup = ReadBytes(BackupPath());
  // With an empty description the header is 16 + 8 + 8 + 1 + 4 + 2 = 39 bytes; the file name and
  // BLOB count and size add 18, so the data stream starts at 57.
  const size_t at = 16 + 8 + 8 + 1 + 4 + 2 + 6 + 12;
  uint8_t marker[16];
  MD5DigestToBytes(MD5String("TRELSA_COMP"), marker);
  // Room for the 16-byte marker and the level byte after it.
  ASSERT_GT(backup.size(), at + 17);
  EXPECT_TRUE(std::equal(marker, marker + 16, backup.begin() + static_cast<long>(at)));
  EXPECT_EQ(backup[at + 16], 6);
  // And it restores.
  const auto before = Snapshot("A");
  // Rows added after the backup must be gone after the restore.
  Fill("A", 3, 100);
  ASSERT_TRUE(Directory->Restore(BackupPath(), {"A"}, false, false)) << Log.Text();
  EXPECT_EQ(Snapshot("A"), before);
}

// A backup as the engine has always laid it out: each file's bytes as they are, or (compressed) the
// marker, the level and one zlib stream per 64 KB of the file, each after its length.
std::vector<uint8_t> FormerLayoutBackup(const std::string& description, double when, uint8_t level,
                                        const std::string& table, int32_t blobFields,
                                        const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
  std::vector<uint8_t> out(16);
  // Signature, the fixed 8-byte value, the date, description, table count 1 and the table's name,
  // then each file.
  EncodeDigest(out.data(), EngineSignatureDigest());
  auto put = [&](const void* data, size_t n) {
    out.insert(out.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
  };
  uint8_t b[8];
  EncodeInt64(b, 43500);
  put(b, 8);
  EncodeDouble(b, when);
  put(b, 8);
  auto putShort = [&](const std::string& text) {
    out.push_back(static_cast<uint8_t>(text.size()));
    put(text.data(), text.size());
  };
  putShort(description);
  EncodeInt32(b, 1);
  put(b, 4);
  putShort(table);
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [name, bytes] = files[i];
    putShort(name);
    // The BLOB field count follows only the first file's name.
    if (i == 0) {
      EncodeInt32(b, blobFields);
      put(b, 4);
    }
    EncodeInt64(b, static_cast<int64_t>(bytes.size()));
    put(b, 8);
    if (level == 0) {
      put(bytes.data(), bytes.size());
      continue;
    }
    uint8_t marker[16];
    MD5DigestToBytes(MD5String("TRELSA_COMP"), marker);
    put(marker, 16);
    out.push_back(level);
    // A 150000-byte file gives chunks of 65536, 65536 and 18928 bytes, each packed stream after
    // its 4-byte length.
    for (size_t at = 0; at < bytes.size(); at += 65536) {
      const size_t n = std::min<size_t>(65536, bytes.size() - at);
      const std::vector<uint8_t> packed = CompressBuffer(bytes.data() + at, n, level);
      EncodeInt32(b, static_cast<int32_t>(packed.size()));
      put(b, 4);
      put(packed.data(), packed.size());
    }
  }
  return out;
}

TEST_F(BackupTest, BackupsKeepTheFormerLayoutBothWays) {
  // Files of several large transfers, with a last chunk that is not whole.
  TDataCursor* c = Open("A");
  TRow big = RowFor(900);
  big.Pic.clear();
  // A varying byte pattern, so the compressed BLOB file is not just a run of one value.
  for (int k = 0; k < 2300000; ++k) big.Pic.push_back(static_cast<char>((k * 131 + k / 977) & 0xFF));
  AppendRow(*c, big);
  TDataCursor::Free(c);
  const auto snapshot = Snapshot("A");
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"A.dat", ReadBytes(Path("A", ".dat"))}, {"A.idx", ReadBytes(Path("A", ".idx"))},
      {"A.blb", ReadBytes(Path("A", ".blb"))}};
  // The BLOB file needs more than two transfers, with a last partial one.
  ASSERT_GT(files[2].second.size(), 2 * CopyTransferSize);
  for (uint8_t level : {uint8_t{0}, uint8_t{6}}) {
    SCOPED_TRACE(static_cast<int>(level));
    // Written now: the same bytes as the former layout, but for the date.
    ASSERT_TRUE(Directory->Backup(BackupPath(), "former", level, {"A"}, false, false)) << Log.Text();
    std::vector<uint8_t> written = ReadBytes(BackupPath());
    ASSERT_GT(written.size(), 32u);
    // The date sits after the 16-byte signature and the 8-byte value, at offset 24; reusing it
    // makes the expected bytes comparable.
    const double when = DecodeDouble(written.data() + 24);
    EXPECT_EQ(written, FormerLayoutBackup("former", when, level, "A", 2, files));

    // Written before: restored as it was.
    WriteBytes(BackupPath(), FormerLayoutBackup("former", 45000.5, level, "A", 2, files));
    Fill("A", 3, 200);
    ASSERT_TRUE(Directory->Restore(BackupPath(), {"A"}, false, false)) << Log.Text();
    EXPECT_EQ(Snapshot("A"), snapshot);
    EXPECT_EQ(ReadBytes(Path("A", ".blb")), files[2].second);
  }
}

// Records in every order the table has: physical, and each index's.
std::vector<std::vector<std::vector<uint8_t>>> EveryOrder(TDataCursor& c) {
  // The physical order first, then a walk at each position from 0 through GetIndexCount.
  std::vector<std::vector<std::vector<uint8_t>>> orders{writetest::WriteTest::Walk(c, kPhysicalOrderPos)};
  for (int p = 0; p <= c.GetIndexCount(); ++p) orders.push_back(writetest::WriteTest::Walk(c, static_cast<uint8_t>(p)));
  return orders;
}

TEST_F(BackupTest, RestoredTablesWithBlobsDeletedRecordsAndIndexesCompareEqual) {
  // BLOBs of several blocks, freed slots and freed BLOB blocks, three indexes and a text index.
  Fill("A", 60, 10);
  TDataCursor* c = Open("A");
  TRow big = RowFor(700);
  big.Pic.assign(70000, '\0');
  for (size_t k = 0; k < big.Pic.size(); ++k) big.Pic[k] = static_cast<char>((k * 37 + k / 251) & 0xFF);
  AppendRow(*c, big);
  // Physical order, so the scan reaches each slot in turn.
  c->SetIndexPos(kPhysicalOrderPos);
  std::vector<uint8_t> record(c->GetRecordSize());
  for (int32_t slot : {2, 7, 8, 31, 64}) {
    c->SetToBegin();
    // Reads until the wanted slot or the end; the assertion after it catches the end.
    while (c->GetNextRecord(record.data()) == 0 && c->GetPhysicalRecordNumber() != slot) {
    }
    ASSERT_EQ(c->GetPhysicalRecordNumber(), slot);
    c->DeleteRecord(record.data(), true);
  }
  const auto orders = EveryOrder(*c);
  // 66 records less the five deleted slots leave 61.
  ASSERT_EQ(orders[0].size(), 61u);
  TDataCursor::Free(c);
  const auto snapshot = Snapshot("A");
  const auto files = TableFiles("A");

  for (uint8_t level : {uint8_t{0}, uint8_t{6}}) {
    SCOPED_TRACE(static_cast<int>(level));
    // Both A and B are backed up but only A is restored, so restoring a subset of a backup is
    // covered.
    ASSERT_TRUE(Directory->Backup(BackupPath(), "", level, {"A", "B"}, false, false)) << Log.Text();
    // Changed in every file after the backup: more rows, another deletion.
    Fill("A", 8, 500);
    c = Open("A");
    c->SetIndexPos(kPhysicalOrderPos);
    c->SetToBegin();
    ASSERT_EQ(c->GetNextRecord(record.data()), 0);
    c->DeleteRecord(record.data(), true);
    TDataCursor::Free(c);
    ASSERT_NE(TableFiles("A"), files);

    ASSERT_TRUE(Directory->Restore(BackupPath(), {"A"}, false, false)) << Log.Text();
    // The restored files are byte-identical, freed slots and freed BLOB blocks included.
    EXPECT_EQ(TableFiles("A"), files);
    EXPECT_EQ(Snapshot("A"), snapshot);
    c = Open("A");
    EXPECT_EQ(EveryOrder(*c), orders);
    TDataCursor::Free(c);
    EXPECT_TRUE(Repair("A", true).Result);
    // No temporary file of the restore may stay in the directory.
    for (const std::string& name : DirectoryFiles())
      EXPECT_EQ(name.find('~'), std::string::npos) << "left behind: " << name;
  }
}

TEST_F(BackupTest, AnInMemoryDatabaseBacksUpAndRestoresItsTables) {
  // Memory files on one side: their bytes go through a buffer, and nothing is flushed.
  TDataDirectory* memory = Session->OpenDataDirectory("memory", "", false, false, false);
  ASSERT_NE(memory, nullptr);
  CreatePeople("M", memory);
  auto rows = [&] {
    TDataCursor* c = Open("M", false, memory);
    std::vector<TRow> all;
    for (const std::vector<uint8_t>& record : writetest::WriteTest::Walk(*c, kPhysicalOrderPos))
      all.push_back(ReadRow(*c, record));
    TDataCursor::Free(c);
    return all;
  };
  auto fill = [&](int count, int first) {
    TDataCursor* c = Open("M", false, memory);
    for (int i = first; i < first + count; ++i) AppendRow(*c, RowFor(i));
    TDataCursor::Free(c);
  };
  fill(12, 1);
  const std::vector<TRow> before = rows();
  ASSERT_EQ(before.size(), 12u);
  for (uint8_t level : {uint8_t{0}, uint8_t{6}}) {
    SCOPED_TRACE(static_cast<int>(level));
    ASSERT_TRUE(memory->Backup(BackupPath(), "", level, {"M"}, false, false));
    // Three more rows, so a restore that did nothing would show 15.
    fill(3, 100);
    ASSERT_EQ(rows().size(), 15u);
    ASSERT_TRUE(memory->Restore(BackupPath(), {"M"}, false, false));
    EXPECT_EQ(rows(), before);
  }
}

TEST_F(BackupTest, RestoreTakesOnlyTheRequestedTables) {
  ASSERT_TRUE(Directory->Backup(BackupPath(), "three", 0, {"A", "B", "C"}, false, false));
  const auto bBefore = TableFiles("B");
  Fill("A", 2, 50);
  Fill("B", 2, 50);
  const auto aChanged = TableFiles("A");
  // D is not in the backup: passed over.
  ASSERT_TRUE(Directory->Restore(BackupPath(), {"B", "D"}, false, false)) << Log.Text();
  EXPECT_EQ(TableFiles("B"), bBefore);
  EXPECT_EQ(TableFiles("A"), aChanged);
  EXPECT_TRUE(Repair("B", true).Result);
}

TEST_F(BackupTest, AFailingBackupKeepsTheOlderOne) {
  ASSERT_TRUE(Directory->Backup(BackupPath(), "good", 0, {"A"}, false, false));
  const std::vector<uint8_t> good = ReadBytes(BackupPath());
  const auto files = DirectoryFiles();
  Log.Lines.clear();
  // The missing table makes this backup fail; the earlier backup file must keep its bytes and no
  // file may be left in the directory.
  EXPECT_FALSE(Directory->Backup(BackupPath(), "bad", 0, {"A", "Missing"}, false, false));
  EXPECT_EQ(ReadBytes(BackupPath()), good);
  EXPECT_EQ(DirectoryFiles(), files);
  ASSERT_FALSE(Log.Lines.empty());
  EXPECT_EQ(Log.Lines.back().rfind("Error during backup of database " + Directory->GetProperDataDirectoryName() + " - ", 0),
            0u);

  // Without an earlier backup, a failure leaves no file at that path.
  EXPECT_FALSE(Directory->Backup(Temp.File("fresh.bak"), "bad", 0, {"Missing"}, false, false));
  EXPECT_FALSE(std::filesystem::exists(Temp.File("fresh.bak")));
}

TEST_F(BackupTest, CutOrForgedBackupsChangeNothing) {
  ASSERT_TRUE(Directory->Backup(BackupPath(), "", 0, {"A", "B"}, false, false));
  const std::vector<uint8_t> backup = ReadBytes(BackupPath());
  // One row added after the backup, so a restore that went through would change the tables.
  Fill("A", 1, 70);
  const auto tables = AllTables();
  const std::string forgedPath = Temp.File("forged.bak");
  auto check = [&](const std::vector<uint8_t>& bytes, const std::string& what) {
    WriteBytes(forgedPath, bytes);
    const auto files = DirectoryFiles();
    Log.Lines.clear();
    EXPECT_FALSE(Directory->Restore(forgedPath, {"A", "B"}, false, false)) << what;
    EXPECT_EQ(AllTables(), tables) << what;
    EXPECT_EQ(DirectoryFiles(), files) << what;
    ASSERT_FALSE(Log.Lines.empty());
    EXPECT_EQ(Log.Lines.back().rfind("Error during restore of database ", 0), 0u) << what;
  };
  // Cuts every 101 bytes from 0, the empty file, up to the whole file.
  for (size_t cut = 0; cut < backup.size(); cut += 101)
    check(std::vector<uint8_t>(backup.begin(), backup.begin() + static_cast<long>(cut)), "cut " + std::to_string(cut));
  check(std::vector<uint8_t>(backup.begin(), backup.end() - 1), "last byte cut");

  // Counts and sizes: a negative table count, a negative data size.
  const size_t count = 16 + 8 + 8 + 1;
  std::vector<uint8_t> forged = backup;
  EncodeInt32(forged.data() + count, -1);
  check(forged, "negative count");
  forged = backup;
  // After the count come "A" and "B" (two bytes each), the name "A.dat" (6) and the BLOB count
  // (4): the data size is at 51.
  const size_t dataSize = count + 4 + 2 + 2 + 6 + 4;
  EncodeInt64(forged.data() + dataSize, -5);
  check(forged, "negative size");

  // A stored name that leaves the directory.
  forged = backup;
  // The data file's name is at 41, its length byte 5 followed by "A.dat".
  const size_t name = count + 4 + 2 + 2;
  ASSERT_EQ(forged[name], 5);
  // Same length as "A.dat", so the rest of the layout still lines up.
  std::memcpy(forged.data() + name + 1, "../xx", 5);
  check(forged, "name outside the directory");
  // Nothing was written in the parent of the directory.
  EXPECT_FALSE(std::filesystem::exists(Temp.Path().parent_path() / "xx"));
}

TEST_F(BackupTest, ATableOpenHereIsNotRestored) {
  ASSERT_TRUE(Directory->Backup(BackupPath(), "", 0, {"A"}, false, false));
  Fill("A", 1, 70);
  const auto before = TableFiles("A");
  TDataCursor* c = Open("A");
  Log.Lines.clear();
  EXPECT_FALSE(Directory->Restore(BackupPath(), {"A"}, false, false));
  // Freed only after the restore attempt, so the table is open throughout it.
  TDataCursor::Free(c);
  EXPECT_EQ(TableFiles("A"), before);
  ASSERT_FALSE(Log.Lines.empty());
  EXPECT_NE(Log.Lines.back().find("11013"), std::string::npos) << Log.Lines.back();
}

}  // namespace
}  // namespace mainttest
