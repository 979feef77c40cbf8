// Full-text parameters stored in the index file's data pages.
#include "engine/core/files/textindexparams.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/foundation/coding.h"
#include "tests/engine/core/tablefixtures.h"

using namespace trelsa;
using tablefixtures::Digest;
using tablefixtures::ExpectCode;

namespace {

// Builds the file with an automatic primary index and a completed text index definition at
// kTextIndexPos, the slot whose data root carries the parameter stream; every test here calls it
// before reading or writing parameters.
void CreateIndexFile(TIndexFile& file) {
  file.CreateFile(Digest(1));
  file.AddPrimaryIndex(MakeAutoPrimaryIndex(), {});
  TIndexDefinition text;
  CompleteTextIndexDefinition(text);
  file.SetIndexDefinition(kTextIndexPos, text);
}

// Stop words as given plus fixed character sets: blank, comma, period and tab are space
// characters, hyphen and apostrophe are include characters; the byte checks below decode exactly
// these bits.
TTextIndexParams Sample(std::vector<std::string> words) {
  TTextIndexParams p;
  p.StopWords = std::move(words);
  for (uint8_t c : {' ', ',', '.', '\t'}) p.SpaceChars.set(c);
  for (uint8_t c : {'-', '\''}) p.IncludeChars.set(c);
  return p;
}

// Address of the data area of a 1-based page: pages are taken to follow page 1 at pageSize
// intervals, with data starting 13 bytes in, as with the 1011 data bytes of a 1024-byte page.
const uint8_t* PageData(TMemoryFileStore& store, int32_t page, int32_t pageSize) {
  return store.Bytes().data() + 25088 + (page - 1) * pageSize + 13;
}

}  // namespace

TEST(TextIndexParams, DefaultsWithoutADataPage) {
  TMemoryFileStore store;
  TIndexFile file(tablefixtures::Table("t"), 1024, nullptr, &store);
  CreateIndexFile(file);
  TTextIndexParams defaults = Sample({"the", "and"});
  // No data root page exists yet, so there is nothing to parse and the defaults come back
  // unchanged.
  TTextIndexParams read = ReadTextIndexParams(file, defaults);
  EXPECT_EQ(read.StopWords, defaults.StopWords);
  EXPECT_EQ(read.SpaceChars, defaults.SpaceChars);
}

TEST(TextIndexParams, NoStopWordsTake76BytesOfTheFirstPage) {
  TMemoryFileStore store;
  TIndexFile file(tablefixtures::Table("t"), 1024, nullptr, &store);
  CreateIndexFile(file);
  TTextIndexParams params = Sample({});
  WriteTextIndexParams(file, params);
  // The first write allocates the data page, and the text index's data root now points at page 1.
  ASSERT_EQ(file.GetDataRootPageNumber(kTextIndexPos), 1);
  const uint8_t* page = store.Bytes().data() + 25088;
  EXPECT_EQ(page[0], ptData);
  const uint8_t* data = page + 13;
  // Stream layout: stop-word count (0), then the space set as length 32 plus 32 bitmap bytes, then
  // the include set the same way from offset 40; 4 + 4 + 32 = 40 and 40 + 4 + 32 = 76.
  EXPECT_EQ(DecodeInt32(data), 0);
  EXPECT_EQ(DecodeInt32(data + 4), 32);
  // Character c is bit c % 8 of byte c / 8: blank (32) is bit 0 of byte 4, ',' (44) bit 4 and
  // '.' (46) bit 6 of byte 5.
  EXPECT_EQ(data[8 + 4], 0x01);
  EXPECT_EQ(data[8 + 5], 0x10 | 0x40);
  EXPECT_EQ(data[8 + 1], 0x02);               // tab (9)
  EXPECT_EQ(data[8 + 0], 0);
  EXPECT_EQ(DecodeInt32(data + 40), 32);
  EXPECT_EQ(data[44 + 5], 0x20);  // '-' (45)
  EXPECT_EQ(data[44 + 4], 0x80);  // '\'' (39)
  // Byte 76 is still zero, so nothing was written past the include set.
  EXPECT_EQ(data[76], 0);
  // Defaults holding a stop word show that, once a page exists, the stored empty list wins over
  // them.
  TTextIndexParams read = ReadTextIndexParams(file, Sample({"unused"}));
  EXPECT_TRUE(read.StopWords.empty());
  EXPECT_TRUE(read.SpaceChars.test(','));
  EXPECT_FALSE(read.SpaceChars.test('a'));
  EXPECT_EQ(read.IncludeChars, params.IncludeChars);
}

TEST(TextIndexParams, ItemsMoveToTheNextPageRatherThanSplit) {
  TMemoryFileStore store;
  TIndexFile file(tablefixtures::Table("t"), 1024, nullptr, &store);  // 1011 data bytes per page
  CreateIndexFile(file);
  // Count (4) + length (4) + 1001 bytes fill 1009 bytes: the next length starts page 2.
  TTextIndexParams params = Sample({std::string(1001, 'w')});
  WriteTextIndexParams(file, params);
  // Page 1 ends with 2 unused bytes, too few for the next 4-byte length, so the space-set length
  // opens page 2 and two blocks are in use.
  EXPECT_EQ(file.GetIOBlocksUsed(), 2);
  EXPECT_EQ(DecodeInt32(store.Bytes().data() + 25088 + 7), 2) << "page 1 links to page 2";
  EXPECT_EQ(DecodeInt32(PageData(store, 2, 1024)), 32);
  TTextIndexParams read = ReadTextIndexParams(file, TTextIndexParams());
  EXPECT_EQ(read.StopWords, params.StopWords);
  EXPECT_EQ(read.IncludeChars, params.IncludeChars);

  // A word longer than a page's data area is stored cut to it; its bytes begin on a fresh page.
  TTextIndexParams longWord = Sample({"a", std::string(1500, 'z')});
  // Page 1 holds the count, the length and byte of 'a', then the second length; the 1500-byte
  // word's bytes go to a fresh page and only one data area's worth is kept.
  WriteTextIndexParams(file, longWord);
  read = ReadTextIndexParams(file, TTextIndexParams());
  ASSERT_EQ(read.StopWords.size(), 2u);
  // Reading back gives exactly 1011 bytes, the size of one page's data area.
  EXPECT_EQ(read.StopWords[1], std::string(1011, 'z'));
  // Rewriting a shorter stream reuses the chain; the count bounds what is read.
  int32_t pages = file.GetIOBlocksUsed();
  WriteTextIndexParams(file, Sample({"x"}));
  EXPECT_EQ(file.GetIOBlocksUsed(), pages);
  EXPECT_EQ(ReadTextIndexParams(file, TTextIndexParams()).StopWords, std::vector<std::string>{"x"});
}

TEST(TextIndexParams, DamagedChainsAreReported) {
  // Each case corrupts one field of a freshly written two-page stream through the raw store bytes;
  // the stored length 1012 is one byte more than a 1011-byte data area can hold.
  struct Case {
    const char* What;
    std::function<void(TMemoryFileStore&)> Damage;
  } cases[] = {
      {"not a data page", [](TMemoryFileStore& s) { s.Bytes()[25088] = ptLeaf; }},
      {"negative count", [](TMemoryFileStore& s) { EncodeInt32(s.Bytes().data() + 25088 + 13, -1); }},
      {"length beyond the page",
       [](TMemoryFileStore& s) { EncodeInt32(s.Bytes().data() + 25088 + 13 + 4, 1012); }},
      {"chain ends early", [](TMemoryFileStore& s) { EncodeInt32(s.Bytes().data() + 25088 + 7, 0); }},
      {"chain loops on itself",
       [](TMemoryFileStore& s) {
         // With page 1 linking to itself and a count of two billion, reading would cycle through
         // the same page; the test expects the corruption code instead of an endless read.
         EncodeInt32(s.Bytes().data() + 25088 + 13, 2000000000);  // endless small words
         EncodeInt32(s.Bytes().data() + 25088 + 7, 1);
       }},
  };
  for (const Case& c : cases) {
    TMemoryFileStore store;
    TIndexFile file(tablefixtures::Table("t"), 1024, nullptr, &store);
    CreateIndexFile(file);
    // Each case starts from a new store so damage never accumulates; the 1001-byte word guarantees
    // the second page the link field points at.
    WriteTextIndexParams(file, Sample({std::string(1001, 'w')}));
    c.Damage(store);
    EXPECT_EQ(ExpectCode([&] { ReadTextIndexParams(file, TTextIndexParams()); }), TRELSA_INDEXCORRUPT) << c.What;
  }
}
