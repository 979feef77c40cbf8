// The rollback journal over files held in memory: old bytes and sizes put back exactly, the first
// image of a range kept when a journal is extended, a journal cut short by a kill told apart from a
// whole one, and damaged journals refused before anything is written.
#include "engine/core/tables/tablejournal.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/coding.h"
#include "tests/engine/core/tablefixtures.h"

using namespace trelsa;
using tablefixtures::ExpectCode;

namespace {

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

// A store whose writes fail from a chosen one on. The failing write puts down half its bytes first,
// as a process killed in the middle of a long write leaves it, or (Torn off) nothing, as a write the
// system refused.
class TFailingStore : public TMemoryFileStore {
 public:
  void WriteAt(int64_t offset, const uint8_t* buffer, size_t size) override {
    if (FailAt >= 0 && Writes++ >= FailAt) {
      if (Torn) TMemoryFileStore::WriteAt(offset, buffer, size / 2);
      throw rtl::Exception("killed");
    }
    TMemoryFileStore::WriteAt(offset, buffer, size);
  }
  int Writes = 0;
  int FailAt = -1;
  bool Torn = true;
};

// Three table files, their journal, and the bytes they held before a flush.
struct TTableImage {
  TTableImage() {
    Files[0].Bytes() = Pattern(2000, 1);
    Files[1].Bytes() = Pattern(30000, 2);
    Files[2].Bytes() = Pattern(1500, 3);
    for (int i = 0; i < 3; ++i) Before[static_cast<size_t>(i)] = Files[static_cast<size_t>(i)].Bytes();
  }
  std::array<TTableFileStore*, kJournalFileCount> Stores() { return {&Files[0], &Files[1], &Files[2]}; }
  // What a flush does: overwrites the ranges and writes past the ends.
  void Scribble(const std::vector<TJournalRange>& ranges, uint8_t seed) {
    for (const TJournalRange& r : ranges) {
      const std::vector<uint8_t> junk = Pattern(static_cast<size_t>(r.Length), seed);
      Files[static_cast<size_t>(r.File)].WriteAt(r.Offset, junk.data(), junk.size());
    }
  }
  bool AsBefore() const {
    for (size_t i = 0; i < 3; ++i)
      if (Files[i].Bytes() != Before[i]) return false;
    return true;
  }
  std::array<TMemoryFileStore, 3> Files;
  std::array<std::vector<uint8_t>, 3> Before;
  TFailingStore Journal;
};

const std::array<int64_t, kJournalFileCount> kAreas = {512 + 768, 25088, 512};

// The ranges of one flush: headers, blocks inside the files, and blocks the files grow by.
std::vector<TJournalRange> FlushRanges() {
  return {{0, 0, 512},     {0, 1000, 128},  {1, 0, 512},    {1, 25088, 2048},
          {1, 29000, 2000}, {2, 512, 512},  {2, 1500, 512}, {0, 2000, 128}};
}

TEST(TableJournal, PutsBackTheOldBytesAndSizesOfEveryFile) {
  TTableImage t;
  TTableJournal writer(t.Journal, t.Stores(), "people");
  writer.Record(FlushRanges());
  EXPECT_TRUE(writer.GetActive());
  EXPECT_EQ(writer.GetOldSizes(), (std::array<int64_t, 3>{2000, 30000, 1500}));
  t.Scribble(FlushRanges(), 99);
  EXPECT_FALSE(t.AsBefore());

  // Another process finds it as the dead writer left it.
  TTableJournal reader(t.Journal, t.Stores(), "people");
  EXPECT_FALSE(reader.GetActive());
  ASSERT_TRUE(reader.IsValidOnDisk());
  const TJournalRollback restored = reader.Rollback(kAreas);
  EXPECT_TRUE(t.AsBefore());
  EXPECT_EQ(restored.Header, (std::array<bool, 3>{true, true, false}));
  EXPECT_EQ(restored.Definitions, (std::array<bool, 3>{true, false, false}));
  // Until it is completed the journal stays: a rollback cut short is played again.
  EXPECT_TRUE(reader.IsValidOnDisk());
  t.Scribble({{1, 25088, 100}}, 5);
  reader.Rollback(kAreas);
  EXPECT_TRUE(t.AsBefore());
  reader.Complete();
  EXPECT_FALSE(reader.IsValidOnDisk());
}

TEST(TableJournal, ACompletedJournalIsEmptyAndTheNextBeginsAgain) {
  TTableImage t;
  TTableJournal journal(t.Journal, t.Stores(), "people");
  journal.Record(FlushRanges());
  t.Scribble(FlushRanges(), 40);
  journal.Complete();
  EXPECT_FALSE(journal.GetActive());
  EXPECT_FALSE(journal.IsValidOnDisk());
  // The flush is the table's now: nothing goes back.
  const std::array<std::vector<uint8_t>, 3> flushed = {t.Files[0].Bytes(), t.Files[1].Bytes(), t.Files[2].Bytes()};
  journal.Rollback(kAreas);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(t.Files[i].Bytes(), flushed[i]) << i;
  // The next journal takes the sizes and bytes as they are now.
  journal.Record({{2, 512, 512}});
  EXPECT_EQ(journal.GetOldSizes()[2], 2012);
  t.Scribble({{2, 512, 512}, {2, 2012, 100}}, 41);
  journal.Rollback(kAreas);
  EXPECT_EQ(t.Files[2].Bytes(), flushed[2]);
}

TEST(TableJournal, AnExtendedJournalKeepsTheFirstImageOfEveryRange) {
  TTableImage t;
  TTableJournal journal(t.Journal, t.Stores(), "people");
  journal.Record({{1, 25088, 1024}, {1, 0, 512}});
  t.Scribble({{1, 25088, 1024}, {1, 0, 512}, {1, 30000, 1024}}, 10);
  // Blocks written again, and others for the first time (an exclusive table's cache making room).
  const int64_t size = t.Journal.GetSize();
  journal.Record({{1, 25088, 1024}});
  EXPECT_EQ(t.Journal.GetSize(), size) << "everything kept already: nothing written";
  journal.Record({{1, 25088, 2048}, {1, 30000, 1024}, {0, 0, 512}});
  t.Scribble({{1, 25088, 2048}, {0, 0, 512}, {1, 30000, 2048}}, 11);
  TTableJournal reader(t.Journal, t.Stores(), "people");
  reader.Rollback(kAreas);
  EXPECT_TRUE(t.AsBefore());
}

// A full flush hands every block to the journal a second time as the cache writes it: what is kept
// already costs no look at the files, while a range new to the journal still has its file's
// present size asked (a file cut shorter since the journal began keeps only the bytes it holds).
TEST(TableJournal, RangesKeptAlreadyNeedNoLookAtTheFiles) {
  struct TSizeCountingStore : TMemoryFileStore {
    int64_t GetSize() const override {
      ++Sizes;
      return TMemoryFileStore::GetSize();
    }
    mutable int Sizes = 0;
  };
  std::array<TSizeCountingStore, 3> files;
  for (size_t i = 0; i < 3; ++i) files[i].Bytes() = Pattern(i == 1 ? 30000 : 2000, static_cast<uint8_t>(i + 1));
  const std::array<std::vector<uint8_t>, 3> before = {files[0].Bytes(), files[1].Bytes(), files[2].Bytes()};
  TFailingStore store;
  TTableJournal journal(store, {&files[0], &files[1], &files[2]}, "people");
  journal.Record({{0, 0, 512}, {1, 25088, 2048}, {1, 0, 512}});
  for (auto& f : files) f.Sizes = 0;
  journal.Record({{1, 25088, 1024}, {1, 26112, 1024}, {0, 0, 512}});
  EXPECT_EQ(files[0].Sizes + files[1].Sizes + files[2].Sizes, 0);
  journal.Record({{1, 26112, 2048}});  // half of it new
  EXPECT_EQ(files[1].Sizes, 1);
  const std::vector<uint8_t> junk = Pattern(3072, 77);
  files[1].WriteAt(25088, junk.data(), junk.size());  // every byte the journal keeps of the file
  files[0].WriteAt(0, junk.data(), 512);
  TTableJournal reader(store, {&files[0], &files[1], &files[2]}, "people");
  reader.Rollback({512, 512, 512});
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(files[i].Bytes(), before[i]) << i;
}

TEST(TableJournal, AJournalCutShortByAKillIsToldApartFromAWholeOne) {
  // Killed while the first entries are written: the header was never written, so there is no
  // journal, and the files were not touched yet.
  {
    TTableImage t;
    TTableJournal journal(t.Journal, t.Stores(), "people");
    t.Journal.FailAt = 0;
    EXPECT_THROW(journal.Record(FlushRanges()), rtl::Exception);
    EXPECT_FALSE(journal.GetActive());
    TTableJournal reader(t.Journal, t.Stores(), "people");
    EXPECT_FALSE(reader.IsValidOnDisk());
    reader.Rollback(kAreas);
    EXPECT_TRUE(t.AsBefore());
  }
  // Killed while an extension is written: the header still describes the entries before it, which
  // are whole, and a rollback returns to the state before the journal began.
  {
    TTableImage t;
    TTableJournal journal(t.Journal, t.Stores(), "people");
    journal.Record({{1, 25088, 1024}});
    t.Scribble({{1, 25088, 1024}}, 20);
    t.Journal.Writes = 0;
    t.Journal.FailAt = 0;
    EXPECT_THROW(journal.Record({{1, 26112, 1024}, {2, 0, 512}}), rtl::Exception);
    TTableJournal reader(t.Journal, t.Stores(), "people");
    ASSERT_TRUE(reader.IsValidOnDisk());
    reader.Rollback(kAreas);
    EXPECT_TRUE(t.AsBefore());
  }
  // A failed extension keeps nothing: the same ranges are kept by the next one.
  {
    TTableImage t;
    TTableJournal journal(t.Journal, t.Stores(), "people");
    journal.Record({{0, 0, 512}});
    t.Journal.Writes = 0;
    t.Journal.FailAt = 0;
    EXPECT_THROW(journal.Record({{2, 512, 512}}), rtl::Exception);
    t.Journal.FailAt = -1;
    journal.Record({{2, 512, 512}});
    t.Scribble({{0, 0, 512}, {2, 512, 512}}, 30);
    journal.Rollback(kAreas);
    EXPECT_TRUE(t.AsBefore());
  }
}

TEST(TableJournal, AJournalThatCannotBeMarkedEmptyStaysWhole) {
  TTableImage t;
  TTableJournal journal(t.Journal, t.Stores(), "people");
  journal.Record(FlushRanges());
  t.Scribble(FlushRanges(), 50);
  t.Journal.Writes = 0;
  t.Journal.FailAt = 0;
  t.Journal.Torn = false;
  EXPECT_THROW(journal.Complete(), rtl::Exception);
  EXPECT_TRUE(journal.GetActive());
  EXPECT_EQ(journal.GetOldSizes(), (std::array<int64_t, 3>{2000, 30000, 1500}));
  t.Journal.FailAt = -1;
  ASSERT_TRUE(journal.IsValidOnDisk());
  journal.Rollback(kAreas);
  EXPECT_TRUE(t.AsBefore());
}

// ---- Damaged journals ----------------------------------------------------------------------------

struct TEntry {
  int File;
  int64_t Offset;
  int64_t Length;
};

// A journal image written field by field, its checksums right unless a case spoils them.
std::vector<uint8_t> JournalImage(const std::vector<TEntry>& entries, std::array<int64_t, 3> sizes,
                                  const std::function<void(TJournalHeader&)>& tweak = nullptr) {
  std::vector<uint8_t> body;
  for (const TEntry& e : entries) {
    uint8_t head[kJournalEntryHeaderSize];
    head[0] = static_cast<uint8_t>(e.File);
    EncodeInt64(head + 1, e.Offset);
    EncodeInt32(head + 9, static_cast<int32_t>(e.Length));
    body.insert(body.end(), head, head + sizeof head);
    const std::vector<uint8_t> old = Pattern(static_cast<size_t>(std::max<int64_t>(e.Length, 0) % 4096), 77);
    body.insert(body.end(), old.begin(), old.end());
  }
  TJournalHeader header;
  header.Valid = true;
  header.BodyLength = static_cast<int64_t>(body.size());
  header.EntryCount = static_cast<uint32_t>(entries.size());
  header.BodyCrc = JournalCrc(0, body.data(), body.size());
  header.OldSizes = sizes;
  if (tweak) tweak(header);
  std::vector<uint8_t> image(kJournalHeaderSize);
  header.EncodeTo(image.data());
  image.insert(image.end(), body.begin(), body.end());
  return image;
}

TEST(TableJournal, ASoundHandMadeJournalIsPlayedBack) {
  // The damage cases below start from this one: it must pass, or they prove nothing.
  TTableImage t;
  t.Journal.Bytes() = JournalImage({{0, 0, 512}, {1, 25088, 1024}}, {2000, 30000, -1});
  TTableJournal journal(t.Journal, t.Stores(), "people");
  ASSERT_TRUE(journal.IsValidOnDisk());
  journal.Rollback(kAreas);
  EXPECT_EQ(std::vector<uint8_t>(t.Files[0].Bytes().begin(), t.Files[0].Bytes().begin() + 512), Pattern(512, 77));
}

TEST(TableJournal, ADamagedJournalIsRefusedBeforeAnythingIsWritten) {
  const std::array<int64_t, 3> sizes = {2000, 30000, 1500};
  const std::vector<TEntry> sound = {{0, 0, 512}, {1, 25088, 1024}, {2, 512, 512}};
  struct Case {
    const char* What;
    std::vector<uint8_t> Journal;
    bool HeaderRefused;  // refused already when asked whether it is valid
  } cases[] = {
      {"a header byte changed",
       [&] {
         auto j = JournalImage(sound, sizes);
         j[20] ^= 1;
         return j;
       }(),
       true},
      {"not a journal", std::vector<uint8_t>(200, 'x'), true},
      {"an unknown state",
       [&] {
         auto j = JournalImage(sound, sizes);
         j[8] = 7;
         EncodeFixed32(j.data() + 56, JournalCrc(0, j.data(), 56));
         return j;
       }(),
       true},
      {"cut short",
       [&] {
         auto j = JournalImage(sound, sizes);
         j.resize(j.size() - 100);
         return j;
       }(),
       false},
      {"an old byte changed",
       [&] {
         auto j = JournalImage(sound, sizes);
         j[kJournalHeaderSize + 600] ^= 1;
         return j;
       }(),
       false},
      {"entry count", JournalImage(sound, sizes, [](TJournalHeader& h) { h.EntryCount = 2; }), false},
      {"body length past the entries",
       [&] {
         auto j = JournalImage(sound, sizes, [](TJournalHeader& h) { h.BodyLength += 13; });
         j.resize(j.size() + 13);
         return j;
       }(),
       false},
      {"body length negative", JournalImage(sound, sizes, [](TJournalHeader& h) { h.BodyLength = -5; }), false},
      {"entry past the old size", JournalImage({{0, 1800, 512}}, sizes), false},
      {"entry offset negative", JournalImage({{0, -512, 512}}, sizes), false},
      {"entry of no bytes", JournalImage({{0, 0, 0}}, sizes), false},
      {"entry longer than an entry may be", JournalImage({{1, 0, kJournalMaxEntryBytes + 1}}, {2000, 1 << 22, 1500}),
       false},
      {"entry of a fourth file", JournalImage({{3, 0, 512}}, sizes), false},
      {"entry of a file whose size was not kept", JournalImage({{2, 0, 512}}, {2000, 30000, -1}), false},
      {"old size past the file's end", JournalImage(sound, {2000, 30001, 1500}), false},
      {"old size negative", JournalImage({{0, 0, 512}}, {2000, 30000, -7}), false},
  };
  {
    // The same journal undamaged is played back over the same files.
    TTableImage t;
    t.Journal.Bytes() = JournalImage(sound, sizes);
    TTableJournal journal(t.Journal, t.Stores(), "people");
    EXPECT_EQ(ExpectCode([&] { journal.Rollback(kAreas); }), 0);
  }
  for (const Case& c : cases) {
    TTableImage t;
    t.Journal.Bytes() = c.Journal;
    // The files as the dead writer left them: the rollback must not touch them.
    t.Scribble({{0, 0, 512}, {1, 25088, 1024}}, 66);
    const std::array<std::vector<uint8_t>, 3> torn = {t.Files[0].Bytes(), t.Files[1].Bytes(), t.Files[2].Bytes()};
    TTableJournal journal(t.Journal, t.Stores(), "people");
    if (c.HeaderRefused)
      EXPECT_EQ(ExpectCode([&] { journal.IsValidOnDisk(); }), TRELSA_HEADERCORRUPT) << c.What;
    else
      EXPECT_TRUE(journal.IsValidOnDisk()) << c.What;
    EXPECT_EQ(ExpectCode([&] { journal.Rollback(kAreas); }), TRELSA_HEADERCORRUPT) << c.What;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(t.Files[i].Bytes(), torn[i]) << c.What << ", file " << i;
  }
}

TEST(TableJournal, AJournalMarkedEmptyIsNotPlayed) {
  TTableImage t;
  t.Journal.Bytes() = JournalImage({{0, 0, 512}}, {2000, 30000, 1500}, [](TJournalHeader& h) { h.Valid = false; });
  TTableJournal journal(t.Journal, t.Stores(), "people");
  EXPECT_FALSE(journal.IsValidOnDisk());
  journal.Rollback(kAreas);
  EXPECT_TRUE(t.AsBefore());
}

TEST(TableJournal, AJournalOfAFileTheTableHasNotIsRefused) {
  TTableImage t;
  t.Journal.Bytes() = JournalImage({{2, 0, 512}}, {2000, 30000, 1500});
  TTableJournal journal(t.Journal, {&t.Files[0], &t.Files[1], nullptr}, "people");
  EXPECT_EQ(ExpectCode([&] { journal.Rollback(kAreas); }), TRELSA_HEADERCORRUPT);
  EXPECT_TRUE(t.AsBefore());
}

TEST(TableJournal, AFileMadeButNeverWrittenIsNoJournal) {
  TTableImage t;
  TTableJournal journal(t.Journal, t.Stores(), "people");
  EXPECT_FALSE(journal.IsValidOnDisk());
  // Entries written, the header not yet: the header area is still zero.
  t.Journal.Bytes().assign(kJournalHeaderSize + 40, 0);
  t.Journal.Bytes()[kJournalHeaderSize] = 1;
  EXPECT_FALSE(journal.IsValidOnDisk());
  journal.Rollback(kAreas);
  EXPECT_TRUE(t.AsBefore());
}

TEST(TableJournal, ChecksumIsCrc32cInPiecesAsWhole) {
  // The check value of CRC-32C.
  const std::string nine = "123456789";
  const auto* digits = reinterpret_cast<const uint8_t*>(nine.data());
  const std::vector<uint8_t> bytes = Pattern(1000, 9);
  for (auto crc : {&JournalCrc, &JournalCrcPortable}) {
    EXPECT_EQ(crc(0, digits, nine.size()), 0xE3069283u);
    const uint32_t whole = crc(0, bytes.data(), bytes.size());
    EXPECT_EQ(whole, JournalCrcPortable(0, bytes.data(), bytes.size()));
    for (size_t cut : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{333}, size_t{999}})
      EXPECT_EQ(crc(crc(0, bytes.data(), cut), bytes.data() + cut, bytes.size() - cut), whole) << cut;
  }
}

TEST(TableJournal, HeaderRoundTripsAndRefusesForeignBytes) {
  TJournalHeader h;
  h.Valid = true;
  h.BodyLength = 123456789012;
  h.EntryCount = 7;
  h.BodyCrc = 0xdeadbeef;
  h.OldSizes = {1, -1, 1LL << 40};
  uint8_t image[kJournalHeaderSize];
  h.EncodeTo(image);
  TJournalHeader back;
  ASSERT_TRUE(back.DecodeFrom(image, sizeof image));
  EXPECT_TRUE(back.Valid);
  EXPECT_EQ(back.BodyLength, h.BodyLength);
  EXPECT_EQ(back.EntryCount, 7u);
  EXPECT_EQ(back.BodyCrc, 0xdeadbeefu);
  EXPECT_EQ(back.OldSizes, h.OldSizes);
  EXPECT_FALSE(back.DecodeFrom(image, sizeof image - 1));
  image[3] = 'x';
  EXPECT_FALSE(back.DecodeFrom(image, sizeof image));
}

}  // namespace
