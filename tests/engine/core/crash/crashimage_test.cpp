// Images of a table's files taken in the middle of a flush, right before and after each header
// write: what a process killed at that moment leaves on disk. Every image opens as the table was
// before the operation, whole; a damaged journal refuses the open and touches nothing; a read-only
// open refuses an unfinished flush; an old journal never rolls back a new table; an exclusive table
// whose cache wrote blocks between flushes comes back as of its last flush; a flush that fails puts
// the files back and its retry writes everything; sessions that had the table open agree with the
// rollback another one did.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/core/files/blobfile.h"
#include "engine/core/files/indexfile.h"
#include "tests/engine/core/crash/crash_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace crashtest;
namespace fs = std::filesystem;

// What happens at each moment of a header write (nothing when empty).
std::function<void()>& Moment() {
  static std::function<void()> moment;
  return moment;
}

// Data header writes that fail before writing, as on a full disk.
int& FailingDataHeaderWrites() {
  static int count = 0;
  return count;
}

void TakeMoment() {
  if (Moment()) Moment()();
}

class TMomentDataFile : public TDataFile {
 public:
  using TDataFile::TDataFile;
  bool WriteHeader(bool forceHeader) override {
    if (FailingDataHeaderWrites() > 0) {
      --FailingDataHeaderWrites();
      RaiseTableError(TRELSA_WRITEERR, TableName());
    }
    TakeMoment();
    const bool written = TDataFile::WriteHeader(forceHeader);
    TakeMoment();
    return written;
  }
};

class TMomentIndexFile : public TIndexFile {
 public:
  using TIndexFile::TIndexFile;
  bool WriteHeader(bool forceHeader) override {
    TakeMoment();
    const bool written = TIndexFile::WriteHeader(forceHeader);
    TakeMoment();
    return written;
  }
};

class TMomentBlobFile : public TBlobFile {
 public:
  using TBlobFile::TBlobFile;
  bool WriteHeader(bool forceHeader) override {
    TakeMoment();
    const bool written = TBlobFile::WriteHeader(forceHeader);
    TakeMoment();
    return written;
  }
};

// The engine's table files, with the moments and the failures above.
class TMomentKinds : public ITableFileKinds {
 public:
  TMomentKinds() {
    SetTableFileKinds(nullptr);
    FBase = GetTableFileKinds();
  }
  std::unique_ptr<TBufferedFile> NewDataFile(TDataTable& table) override {
    auto file = std::make_unique<TMomentDataFile>(&table);
    TDataTable* owner = &table;
    file->SetVerifyDigest([owner](const TMD5Digest& digest) -> const TTableCipher* {
      owner->VerifyDigest(digest);
      return &owner->GetCipher();
    });
    return file;
  }
  std::unique_ptr<TBufferedFile> NewIndexFile(TDataTable& table) override {
    return std::make_unique<TMomentIndexFile>(&table, 4096, nullptr);
  }
  std::unique_ptr<TBufferedFile> NewBlobFile(TDataTable& table) override {
    return std::make_unique<TMomentBlobFile>(&table, 512, nullptr);
  }
  void DataFileOpened(TDataTable& table) override { FBase->DataFileOpened(table); }
  uint16_t GetBlobFieldCount(TBufferedFile& dataFile) override { return FBase->GetBlobFieldCount(dataFile); }
  bool WriteDefinitions(TBufferedFile& file, bool force) override { return FBase->WriteDefinitions(file, force); }
  void ReadIndexDefinitions(TBufferedFile& indexFile) override { FBase->ReadIndexDefinitions(indexFile); }
  void GetHeaderRanges(TBufferedFile& file, bool withDefinitions,
                       std::vector<std::pair<int64_t, int64_t>>& ranges) override {
    FBase->GetHeaderRanges(file, withDefinitions, ranges);
  }
  bool GetHeaderDirty(TBufferedFile& file) override { return FBase->GetHeaderDirty(file); }
  void ReadFieldDefinitions(TBufferedFile& dataFile) override { FBase->ReadFieldDefinitions(dataFile); }
  TTableFileStore* GetStore(TBufferedFile& file) override { return FBase->GetStore(file); }

 private:
  ITableFileKinds* FBase;
};

const char* const kTableFiles[] = {"stock.dat", "stock.idx", "stock.blb", "stock.dat-journal"};

std::vector<uint8_t> Bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CrashImages : public ::testing::Test {
 protected:
  explicit CrashImages(bool smallCache = false) : Engine(Dir.Path().string() + "/", smallCache, &Kinds) {
    Directory = Engine.NewDirectory();
    CreateStock(Directory);
  }
  ~CrashImages() override {
    Moment() = nullptr;
    FailingDataHeaderWrites() = 0;
  }

  std::string Path() const { return Dir.Path().string() + "/"; }
  // Copies the table's files as they are on disk now into a folder of their own.
  std::string TakeImage(const std::string& from) {
    const std::string to = Path() + "image" + std::to_string(FImages++) + "/";
    fs::create_directory(to);
    for (const char* name : kTableFiles)
      if (fs::exists(from + name)) fs::copy_file(from + name, to + name);
    return to;
  }
  // Appends rows C0.. with BLOBs of every size class; the model records them.
  void Fill(TDataCursor& c, int count) {
    for (int i = 0; i < count; ++i) {
      const TRowValue row = Row("C" + std::to_string(Model.size()), static_cast<uint32_t>(Model.size()));
      TRowValue stored = row;
      stored.ID = AppendRow(c, row);
      Model[row.Code] = stored;
    }
  }
  static TRowValue Row(const std::string& code, uint32_t seed) {
    TRowValue row;
    row.Code = code;
    row.Name = "N" + std::to_string(seed % 5);
    row.Qty = static_cast<int32_t>(seed);
    row.Note = Vocabulary()[seed % Vocabulary().size()] + " " + Vocabulary()[(seed * 7 + 3) % Vocabulary().size()];
    row.MemoSeed = seed * 11 + 1;
    row.MemoLength = static_cast<int32_t>((seed * 397) % 1800);
    row.DataSeed = seed * 13 + 2;
    row.DataLength = static_cast<int32_t>((seed * 211) % 1300);
    return row;
  }
  // Opens the table of a folder in a session of its own and checks that it holds the model.
  void ExpectTable(const std::string& path, const TModel& model, const std::string& what) {
    SCOPED_TRACE(what);
    TCursorPtr c(OpenStock(Engine.NewDirectory(path), false));
    std::string differences;
    EXPECT_TRUE(Checker.Matches(Checker.ReadTable(*c), model, &differences)) << differences;
    Checker.CheckIndexes(*c, model);
  }

  testsupport::TempDir Dir;
  TMomentKinds Kinds;
  THarnessEngine Engine;
  TDataDirectory* Directory = nullptr;
  TStockChecker Checker;
  TModel Model;

 private:
  int FImages = 0;
};

TEST_F(CrashImages, EveryMomentOfAFlushOpensAsTheTableWasBefore) {
  TCursorPtr c(OpenStock(Directory, false));
  Fill(*c, 14);
  struct Step {
    const char* What;
    uint32_t Op;
    TRowValue Row;
  } steps[] = {{"append", opAppend, Row("NEW", 901)},
               {"modify", opModify, Row("C3", 902)},
               {"delete", opDelete, Row("C5", 0)},
               {"append into the freed slot", opAppend, Row("NEWER", 903)}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.What);
    std::vector<std::string> images;
    Moment() = [&] { images.push_back(TakeImage(Path())); };
    TRowValue row = step.Row;
    if (step.Op == opAppend)
      row.ID = AppendRow(*c, row);
    else if (step.Op == opModify)
      ModifyRow(*c, row);
    else
      DeleteRow(*c, row.Code);
    Moment() = nullptr;
    // Before and after the header write of each of the three files.
    EXPECT_EQ(images.size(), 6u);
    for (const std::string& image : images) {
      // Every moment lies inside the flush: its journal is there to play back.
      EXPECT_TRUE(JournalIsValid(image, kTable));
      ExpectTable(image, Model, image);
      EXPECT_FALSE(JournalIsValid(image, kTable)) << "played back and marked empty";
    }
    Apply(Model, step.Op, row);
    ExpectTable(TakeImage(Path()), Model, "after the operation");
  }
}

TEST_F(CrashImages, ADamagedJournalRefusesTheOpenAndTouchesNothing) {
  TCursorPtr c(OpenStock(Directory, false));
  Fill(*c, 6);
  std::vector<std::string> images;
  Moment() = [&] { images.push_back(TakeImage(Path())); };
  AppendRow(*c, Row("NEW", 50));
  Moment() = nullptr;
  ASSERT_EQ(images.size(), 6u);
  const std::string image = images[4];  // index written, data header not yet
  const std::string journal = image + "stock.dat-journal";
  std::vector<uint8_t> bytes = Bytes(journal);
  ASSERT_GT(bytes.size(), 200u);
  bytes[150] ^= 0x40;
  std::ofstream(journal, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                   static_cast<std::streamsize>(bytes.size()));
  std::vector<std::vector<uint8_t>> before;
  for (const char* name : kTableFiles) before.push_back(Bytes(image + name));
  int code = 0;
  try {
    TCursorPtr opened(OpenStock(Engine.NewDirectory(image), false));
  } catch (const ETRELSAEngineError& e) {
    code = e.ErrorCode();
  }
  EXPECT_EQ(code, TRELSA_HEADERCORRUPT);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(Bytes(image + kTableFiles[i]), before[i]) << kTableFiles[i];
  // Mended, the same journal plays back.
  bytes[150] ^= 0x40;
  std::ofstream(journal, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                   static_cast<std::streamsize>(bytes.size()));
  ExpectTable(image, Model, "journal mended");
}

TEST_F(CrashImages, AReadOnlyOpenRefusesAnUnfinishedFlush) {
  TCursorPtr c(OpenStock(Directory, false));
  Fill(*c, 6);
  std::vector<std::string> images;
  Moment() = [&] { images.push_back(TakeImage(Path())); };
  ModifyRow(*c, Row("C2", 77));
  Moment() = nullptr;
  ASSERT_FALSE(images.empty());
  const std::string image = images.back();
  for (const char* name : {"stock.dat", "stock.idx", "stock.blb"}) ::chmod((image + name).c_str(), 0444);
  std::vector<std::vector<uint8_t>> before;
  for (const char* name : kTableFiles) before.push_back(Bytes(image + name));
  int code = 0;
  try {
    TCursorPtr opened(OpenStock(Engine.NewDirectory(image), false));
  } catch (const ETRELSAEngineError& e) {
    code = e.ErrorCode();
  }
  EXPECT_EQ(code, TRELSA_HEADERCORRUPT);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(Bytes(image + kTableFiles[i]), before[i]) << kTableFiles[i];
  for (const char* name : {"stock.dat", "stock.idx", "stock.blb"}) ::chmod((image + name).c_str(), 0644);
  ExpectTable(image, Model, "writable again");
}

TEST_F(CrashImages, AnOldJournalNeverRollsBackANewTable) {
  TCursorPtr c(OpenStock(Directory, false));
  Fill(*c, 6);
  std::vector<std::string> images;
  Moment() = [&] { images.push_back(TakeImage(Path())); };
  AppendRow(*c, Row("NEW", 60));
  Moment() = nullptr;
  ASSERT_FALSE(images.empty());
  // A folder where the table was deleted behind the engine's back, its journal left valid.
  const std::string fresh = Path() + "fresh/";
  fs::create_directory(fresh);
  fs::copy_file(images.back() + "stock.dat-journal", fresh + "stock.dat-journal");
  ASSERT_TRUE(JournalIsValid(fresh, kTable));
  TDataDirectory* other = Engine.NewDirectory(fresh);
  // Killed at any moment of the creation, the new table never has the old journal to play back:
  // a valid journal there is the new table's own flush, which leaves it empty.
  std::vector<std::string> created;
  Moment() = [&] { created.push_back(TakeImage(fresh)); };
  CreateStock(other);
  Moment() = nullptr;
  ASSERT_FALSE(created.empty());
  int played = 0;
  for (const std::string& image : created) {
    if (!JournalIsValid(image, kTable)) continue;
    ++played;
    ExpectTable(image, TModel(), image);
  }
  EXPECT_GT(played, 0) << "no moment of the creation's own flush was seen";
  TModel model;
  {
    TCursorPtr created(OpenStock(other, false));
    for (int i = 0; i < 3; ++i) {
      TRowValue row = Row("F" + std::to_string(i), static_cast<uint32_t>(i + 100));
      row.ID = AppendRow(*created, row);
      model[row.Code] = row;
    }
  }
  ExpectTable(fresh, model, "the new table");
}

class SmallCacheCrashImages : public CrashImages {
 protected:
  SmallCacheCrashImages() : CrashImages(true) {}
};

TEST_F(SmallCacheCrashImages, AnExclusiveTableComesBackAsOfItsLastFlush) {
  TCursorPtr c(OpenStock(Directory, true));
  Fill(*c, 10);
  c->FlushBuffers(true, false, true, true, true);
  const TModel flushed = Model;
  EXPECT_FALSE(JournalIsValid(Path(), kTable));
  // Far more than the cache holds: it writes blocks to make room, under a journal.
  Fill(*c, 60);
  ModifyRow(*c, Row("C4", 300));
  DeleteRow(*c, "C7");
  ASSERT_TRUE(JournalIsValid(Path(), kTable)) << "the cache wrote no block before the flush: nothing tested";
  ExpectTable(TakeImage(Path()), flushed, "killed before the flush");
  c->FlushBuffers(true, false, true, true, true);
  EXPECT_FALSE(JournalIsValid(Path(), kTable));
  Apply(Model, opModify, Row("C4", 300));
  Apply(Model, opDelete, Row("C7", 0));
  ExpectTable(TakeImage(Path()), Model, "after the flush");
  // The next flush's journal must know the files as the cache's writes and the flush left them.
  ModifyRow(*c, Row("C1", 301));
  std::vector<std::string> images;
  Moment() = [&] { images.push_back(TakeImage(Path())); };
  c->FlushBuffers(true, false, true, true, true);
  Moment() = nullptr;
  ASSERT_FALSE(images.empty());
  for (const std::string& image : images) ExpectTable(image, Model, "killed in the next flush: " + image);
}

TEST_F(CrashImages, AFailedFlushPutsTheFilesBackAndItsRetryWritesEverything) {
  TCursorPtr c(OpenStock(Directory, false));
  Fill(*c, 8);
  // Another session, as another process, sees every state the files go through.
  TCursorPtr other(OpenStock(Engine.NewDirectory(), false));
  FailingDataHeaderWrites() = 1;
  EXPECT_THROW(AppendRow(*c, Row("LOST", 70)), ETRELSAEngineError);
  EXPECT_FALSE(JournalIsValid(Path(), kTable));
  {
    SCOPED_TRACE("after the failed append");
    EXPECT_TRUE(Checker.Matches(Checker.ReadTable(*other), Model, nullptr));
    Checker.CheckIndexes(*other, Model);
  }
  TRowValue row = Row("KEPT", 71);
  row.ID = AppendRow(*c, row);
  Model[row.Code] = row;
  Checker.CheckIndexes(*c, Model);
  Checker.CheckIndexes(*other, Model);

  // A transaction whose commit fails keeps its work for a retry, and the files show none of it.
  rtl::TStringList tables;
  tables.Add(kTable);
  Directory->StartTransaction(false, &tables);
  TModel committed = Model;
  for (int i = 0; i < 5; ++i) {
    TRowValue added = Row("T" + std::to_string(i), static_cast<uint32_t>(80 + i));
    added.ID = AppendRow(*c, added);
    committed[added.Code] = added;
  }
  ModifyRow(*c, Row("C1", 90));
  Apply(committed, opModify, Row("C1", 90));
  FailingDataHeaderWrites() = 1;
  EXPECT_THROW(Directory->CommitTransaction(false, true, false), ETRELSAEngineError);
  {
    SCOPED_TRACE("after the failed commit");
    EXPECT_TRUE(Checker.Matches(Checker.ReadTable(*other), Model, nullptr));
    Checker.CheckIndexes(*other, Model);
  }
  Directory->CommitTransaction(false, true, false);
  SCOPED_TRACE("after the commit");
  std::string differences;
  EXPECT_TRUE(Checker.Matches(Checker.ReadTable(*other), committed, &differences)) << differences;
  Checker.CheckIndexes(*other, committed);
  ExpectTable(TakeImage(Path()), committed, "reopened");
}

TEST_F(CrashImages, SessionsThatHadTheTableOpenAgreeWithTheRollback) {
  TCursorPtr c(OpenStock(Directory, false));
  Fill(*c, 10);
  const std::string shared = TakeImage(Path());
  std::vector<std::string> images;
  Moment() = [&] { images.push_back(TakeImage(Path())); };
  DeleteRow(*c, "C6");
  Moment() = nullptr;
  ASSERT_EQ(images.size(), 6u);
  // Two sessions hold the table open and have read it...
  TCursorPtr first(OpenStock(Engine.NewDirectory(shared), false));
  TCursorPtr second(OpenStock(Engine.NewDirectory(shared), false));
  (void)Walk(*first, kByName);
  (void)Walk(*second, kByCode);
  // ...when another process writes part of a flush and dies: its files replace theirs in place.
  for (const char* name : kTableFiles) {
    if (fs::exists(images[3] + name))
      fs::copy_file(images[3] + name, shared + name, fs::copy_options::overwrite_existing);
  }
  ASSERT_TRUE(JournalIsValid(shared, kTable));
  TRowValue row = Row("AFTER", 95);
  row.ID = AppendRow(*second, row);
  EXPECT_FALSE(JournalIsValid(shared, kTable));
  TModel model = Model;
  model[row.Code] = row;
  std::string differences;
  EXPECT_TRUE(Checker.Matches(Checker.ReadTable(*first), model, &differences)) << differences;
  Checker.CheckIndexes(*first, model);
  Checker.CheckIndexes(*second, model);
}

}  // namespace
