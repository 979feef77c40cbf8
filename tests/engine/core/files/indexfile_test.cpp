// Index file: header and definition images, open checks, page packing with the four key compression
// types, lower-key counts, definition management and encryption.
#include "engine/core/files/indexfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/foundation/coding.h"
#include "tests/engine/core/tablefixtures.h"

using namespace trelsa;
using tablefixtures::Digest;
using tablefixtures::ExpectCode;
using tablefixtures::Field;

namespace {

// An in-memory index file of one page size: the owner that pages take their size and cipher from.
struct TPageFile {
  // Members are built in declaration order, so Store exists before File is given its address. File
  // gets the table "t", the chosen page size and a null cipher.
  explicit TPageFile(int32_t pageSize) : File(tablefixtures::Table("t"), pageSize, nullptr, &Store) {}
  TMemoryFileStore Store;
  TIndexFile File;
};

// The engine signature Digest(1) matches the one CreateEmptyIndexFile passes to CreateFile. That
// is why an untouched image opens, while flipping a byte inside the stored digest fails.
TIndexFileOpenCheck IndexCheck() {
  TIndexFileOpenCheck c;
  c.EngineSignature = Digest(1);
  c.DefaultSignature = Digest(2);
  return c;
}

// Builds the smallest valid index file in order. It creates the file with signature Digest(1),
// installs the automatic primary index, fills the text-index slot, then writes the header and the
// definition area. The golden image below is exactly what these steps leave in the store.
void CreateEmptyIndexFile(TIndexFile& file) {
  file.CreateFile(Digest(1));
  file.AddPrimaryIndex(MakeAutoPrimaryIndex(), {});
  TIndexDefinition text;
  CompleteTextIndexDefinition(text);
  file.SetIndexDefinition(kTextIndexPos, text);
  file.WriteHeader(true);
  file.WriteIndexDefinitions(true);
}

// Sets only key size, uniqueness, compression type and the statistics switch. Every other field
// keeps its default, so these definitions have no name and no key fields.
TIndexDefinition Definition(uint16_t keySize, bool unique, uint8_t compression, bool noStatistics = false) {
  TIndexDefinition d;
  d.KeySize = keySize;
  d.KeyUnique = unique;
  d.KeyCompressionType = compression;
  d.NoKeyStatistics = noStatistics;
  return d;
}

// Prefix and trailing counts worked out here from the rules, independently of the page code.
struct TCounts {
  // P is the count of leading bytes shared with the previous key. T is the count of zero bytes
  // dropped from the key's end.
  int P, T;
};
// Prefix counts apply only to types 1 and 3 and need a previous key; they stop at 254 or the key
// length. Trailing counts apply to types 2 and 3. For type 3 they never reach into the prefix.
// Non-unique keys skip their last 4 bytes and need at least 5 bytes beyond the prefix. Example: a
// 9-byte non-unique key {1,'A',0,0,0,0,0,0,7} of type 3 has P=0 and end=5. Bytes 4, 3 and 2 are
// zero and byte 1 is 'A', so T=3.
TCounts ExpectedCounts(const std::vector<uint8_t>* previous, const std::vector<uint8_t>& key, bool unique,
                       uint8_t compression) {
  int k = static_cast<int>(key.size());
  int p = 0;
  if (previous && (compression == 1 || compression == 3))
    while (p < 254 && p < k && (*previous)[p] == key[p]) ++p;
  int base = compression == 3 ? p : 0;
  int t = 0;
  if (compression == 2 || compression == 3) {
    int end = unique ? k : (k - base < 5 ? -1 : k - 4);
    while (end >= 0 && t < 254 && end - 1 - t >= base && key[end - 1 - t] == 0) ++t;
  }
  return {p, t};
}
// Each compressed entry stores its remaining key bytes, one count byte per count in use and a
// 4-byte record number. So type 1 is k-P+5, type 2 is k-T+5 and type 3 is k-P-T+6. The type 0
// value is never compared, since such pages report a compressed size of 0.
int ExpectedEntrySize(int k, uint8_t compression, TCounts c) {
  switch (compression) {
    case 1: return k - c.P + 5;
    case 2: return k - c.T + 5;
    case 3: return k - c.P - c.T + 6;
    default: return k + 4;
  }
}

// A leaf of the given keys in order, inserted one by one at the end.
void FillLeaf(TPage& page, const std::vector<std::vector<uint8_t>>& keys) {
  page.SetPageType(ptLeaf);
  for (size_t i = 0; i < keys.size(); ++i) {
    int at = static_cast<int>(i);
    page.InsertKey(keys[i].data(), at);
    page.SetRecordNumber(at, static_cast<int32_t>(100 + i));
    page.UpdateCompressedSize(at, true, false);
  }
}

}  // namespace

// 25088 bytes is a 512-byte header plus 32 definition slots of 768 bytes each. Every byte not set
// below must be zero.
TEST(IndexFileImage, EmptyIndexFileIs25088GoldenBytes) {
  TMemoryFileStore store;
  TIndexFile file(tablefixtures::Table("people"), 4096, nullptr, &store);
  CreateEmptyIndexFile(file);

  std::vector<uint8_t> expected(25088, 0);
  expected[0] = 1;  // stamp after the first write
  expected[8] = 6;
  // The engine signature passed to CreateFile occupies bytes 9 to 24 right after the version byte.
  std::memcpy(expected.data() + 9, tablefixtures::DigestBytes(1).data(), 16);
  expected[29] = 1;   // NextEndingPage
  expected[290] = 1;  // IsDirty as written
  // Definition slot 0, right after the header, holds the automatic primary index.
  size_t primary = 512;
  expected[primary + 61] = 5;    // KeySize
  expected[primary + 128] = 1;   // KeyUnique
  expected[primary + 130] = 1;   // KeyFieldCount
  expected[primary + 259] = 0xFF;
  expected[primary + 260] = 0xFF;  // record ID
  // The text index definition sits in the last slot, 31. It starts with a length byte, 8, followed
  // by the name bytes.
  size_t text = 512 + 31 * 768;
  expected[text] = 8;
  std::memcpy(expected.data() + text + 1, "Sys Text", 8);
  expected[text + 61] = 68;
  expected[text + 129] = 3;
  expected[text + 515] = 1;
  ASSERT_EQ(store.Bytes().size(), 25088u);
  // Comparing byte by byte reports the first differing offset instead of one opaque vector
  // mismatch.
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(store.Bytes()[i], expected[i]) << "byte " << i;

  // A fresh object reading the same store must recover the automatic primary and the text index
  // name.
  TIndexFile reopened(tablefixtures::Table("people"), 4096, nullptr, &store);
  reopened.OpenFile(IndexCheck());
  EXPECT_TRUE(reopened.GetAutoPrimaryIndex());
  EXPECT_EQ(reopened.GetIndexDefinition(kTextIndexPos)->IndexName, "Sys Text");
}

// Each case starts from a fresh valid image. It then damages one header byte, truncates the store,
// or opens intact bytes with a page size other than the 4096 used to create them.
TEST(IndexFileOpen, VersionSignatureCountAndPageSize) {
  struct Case {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Damage;
    int32_t PageSize;
    int Code;
  } cases[] = {
      {"version 5", [](std::vector<uint8_t>& b) { b[8] = 5; }, 4096, TRELSA_OLDVERSION},
      {"version 7", [](std::vector<uint8_t>& b) { b[8] = 7; }, 4096, TRELSA_BADSIGNATURE},
      {"foreign signature", [](std::vector<uint8_t>& b) { b[20] ^= 1; }, 4096, TRELSA_BADSIGNATURE},
      {"31 secondary indexes", [](std::vector<uint8_t>& b) { b[33] = 31; }, 4096, TRELSA_HEADERCORRUPT},
      {"page size 1000", [](std::vector<uint8_t>&) {}, 1000, TRELSA_HEADERCORRUPT},
      {"page size 4100", [](std::vector<uint8_t>&) {}, 4100, TRELSA_HEADERCORRUPT},
      {"definitions cut off", [](std::vector<uint8_t>& b) { b.resize(20000); }, 4096, TRELSA_READERR},
  };
  for (const Case& c : cases) {
    TMemoryFileStore store;
    TIndexFile file(tablefixtures::Table("people"), 4096, nullptr, &store);
    CreateEmptyIndexFile(file);
    // The damage is applied to the writer's store in place, so the reopening object reads the
    // altered bytes.
    c.Damage(store.Bytes());
    TIndexFile reopened(tablefixtures::Table("people"), c.PageSize, nullptr, &store);
    EXPECT_EQ(ExpectCode([&] { reopened.OpenFile(IndexCheck()); }), c.Code) << c.What;
  }
}

// Capacity is the 4083 bytes after the 13-byte page header divided by the entry size. A leaf entry
// is key plus record number, 5+4=9, giving 453. Internal and root entries add a 4-byte lower-key
// count, 13 bytes, giving 314. Without key statistics internal entries drop that count and hold
// 453 again.
TEST(IndexPages, CapacityAt4096WithKeySize5) {
  TPageFile pageFile(4096);
  TPage page(&pageFile.File);
  TIndexDefinition d = Definition(5, true, 0);
  page.InitializeFor(&d);
  page.SetPageType(ptLeaf);
  EXPECT_EQ(page.GetMaximumKeys(), 453);
  page.SetPageType(ptInternal);
  EXPECT_EQ(page.GetMaximumKeys(), 314);
  page.SetPageType(ptRoot);
  EXPECT_EQ(page.GetMaximumKeys(), 314);
  TIndexDefinition noStats = Definition(5, true, 0, true);
  page.InitializeFor(&noStats);
  page.SetPageType(ptInternal);
  EXPECT_EQ(page.GetMaximumKeys(), 453);
}

// The packed bytes of a small full-compression leaf, laid out by hand.
TEST(IndexPages, FullCompressionPackedBytes) {
  TPageFile pageFile(1024);
  TPage page(&pageFile.File);
  TIndexDefinition d = Definition(6, true, 3);
  page.InitializeFor(&d);
  FillLeaf(page, {{'A', 'B', 0, 0, 0, 0}, {'A', 'B', 'C', 0, 0, 0}});
  // Traced through ExpectedCounts: the first key has P=0 and T=4, giving 6-0-4+6 = 8. The second
  // shares "AB" (P=2) and ends in three zeros (T=3), giving 6-2-3+6 = 7.
  EXPECT_EQ(page.GetCompressedSize(), 8 + 7);
  std::vector<uint8_t> bytes(1024);
  page.Write(bytes.data());
  // Each type-3 entry is prefix count, trailing count, the middle key bytes, then the record
  // number with its low byte first, so 100 is 100,0,0,0.
  const uint8_t expected[] = {0, 4, 'A', 'B', 100, 0, 0, 0, 2, 3, 'C', 101, 0, 0, 0};
  // The page header holds the type in byte 0, the key count in bytes 1 and 2 and the compressed
  // size in bytes 11 and 12. Entries start at byte 13.
  EXPECT_EQ(bytes[0], ptLeaf);
  EXPECT_EQ(DecodeFixed16(bytes.data() + 1), 2);
  EXPECT_EQ(DecodeFixed16(bytes.data() + 11), 15);
  EXPECT_EQ(0, std::memcmp(bytes.data() + 13, expected, sizeof expected));

  // A non-unique key keeps its 4-byte record-ID tail out of the trailing count.
  TPageFile tailFile(1024);
  TPage tail(&tailFile.File);
  TIndexDefinition nd = Definition(9, false, 3);
  tail.InitializeFor(&nd);
  FillLeaf(tail, {{1, 'A', 0, 0, 0, 0, 0, 0, 7}});
  // The 9-byte non-unique key keeps its last 4 bytes (0,0,0,7) out of the scan. Only bytes 4, 3
  // and 2 count as trailing zeros, so T=3 and six key bytes are stored.
  EXPECT_EQ(tail.GetTrailingCount(1), 3);
  tail.Write(bytes.data());
  const uint8_t tailExpected[] = {0, 3, 1, 'A', 0, 0, 0, 7, 100, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(bytes.data() + 13, tailExpected, sizeof tailExpected));
  TIndexDefinition td = Definition(9, false, 2);
  tail.InitializeFor(&td);
  FillLeaf(tail, {{1, 'A', 0, 0, 0, 0, 0, 0, 7}});
  // The expected size is that of the single entry after the page is re-initialised for type 2. It
  // is 9-3+5 = 11, because type 2 has no prefix count byte.
  EXPECT_EQ(tail.GetCompressedSize(), 9 - 3 + 5);
}

// Each combination of compression type, uniqueness and key size packs eight sorted keys. The
// counts and total size are checked against the independent rules above, then the page is unpacked
// into a new object and every key and record number compared.
TEST(IndexPages, EveryCompressionTypeRoundTripsWithItsEntrySizes) {
  std::mt19937 random(7);
  for (uint8_t compression = 0; compression <= 3; ++compression) {
    for (bool unique : {true, false}) {
      for (uint16_t keySize : {uint16_t(6), uint16_t(40), uint16_t(400)}) {
        TIndexDefinition d = Definition(keySize, unique, compression);
        // Sorted keys with long shared prefixes and zero tails, so both counts are exercised
        // (a 400-byte key shares more than 254 bytes with its neighbour).
        std::vector<std::vector<uint8_t>> keys;
        for (int i = 0; i < 8; ++i) {
          std::vector<uint8_t> key(keySize, 0);
          // 400-byte keys share 300 leading bytes, past the 254 cap on prefix counts. Shorter keys
          // share half their length. Byte `shared` holds 10+i, so the keys stay in ascending
          // order.
          int shared = keySize > 300 ? 300 : keySize / 2;
          for (int b = 0; b < shared; ++b) key[b] = static_cast<uint8_t>('a' + b % 7);
          key[shared] = static_cast<uint8_t>(10 + i);
          int used = shared + 1 + static_cast<int>(random() % 3);
          for (int b = shared + 1; b < used && b < keySize; ++b) key[b] = static_cast<uint8_t>(1 + random() % 200);
          // Non-unique keys end in a 4-byte value that differs per key, standing where the
          // record-ID tail lies. ExpectedCounts keeps these bytes out of the trailing count.
          if (!unique) EncodeInt32(key.data() + keySize - 4, 0x01000000 + i);
          keys.push_back(key);
        }
        TPageFile pageFile(4096);
  TPage page(&pageFile.File);
        page.InitializeFor(&d);
        FillLeaf(page, keys);
        int expectedTotal = 0;
        for (size_t i = 0; i < keys.size(); ++i) {
          TCounts c = ExpectedCounts(i ? &keys[i - 1] : nullptr, keys[i], unique, compression);
          if (compression == 1 || compression == 3) {
            EXPECT_EQ(page.GetPrefixCount(int(i + 1)), c.P);
          }
          if (compression >= 2) {
            EXPECT_EQ(page.GetTrailingCount(int(i + 1)), c.T);
          }
          expectedTotal += ExpectedEntrySize(keySize, compression, c);
        }
        std::string label = "type " + std::to_string(compression) + (unique ? " unique " : " non-unique ") +
                            std::to_string(keySize);
        // Uncompressed leaves report a compressed size of 0. The summed entry sizes are compared
        // only for types 1 to 3.
        EXPECT_EQ(page.GetCompressedSize(), compression == 0 ? 0 : expectedTotal) << label;
        if (keySize == 400 && compression == 1) {
          // Entry 2 shares 300 bytes with entry 1, yet its prefix count stops at 254.
          EXPECT_EQ(page.GetPrefixCount(2), 254) << "P never exceeds 254";
        }
        std::vector<uint8_t> bytes(4096);
        page.Write(bytes.data());
        TPageFile backFile(4096);
  TPage back(&backFile.File);
        back.InitializeFor(&d);
        back.Read(bytes.data());
        // The unpacked page must hold the same number of keys, with the full key bytes restored
        // from the counts.
        ASSERT_EQ(back.GetNumberOfKeys(), keys.size()) << label;
        for (size_t i = 0; i < keys.size(); ++i) {
          EXPECT_EQ(0, std::memcmp(back.GetKey(int(i + 1)), keys[i].data(), keySize)) << label << " key " << i;
          EXPECT_EQ(back.GetRecordNumber(int(i + 1)), int32_t(100 + i)) << label;
        }
        EXPECT_EQ(back.GetCompressedSize(), page.GetCompressedSize()) << label;
      }
    }
  }
}

// A page packs into whatever buffer the caller hands it (the cache's flush buffer holds the last
// run's bytes): every byte of the page is defined, the bytes after the entries are zero, and a page
// object that held another kind of page unpacks and packs the same bytes again.
TEST(IndexPages, PackedBytesDoNotDependOnTheBufferOrOnThePageObjectsHistory) {
  constexpr int32_t kSize = 1024;
  struct TCase {
    const char* Label;
    TIndexDefinition Def;
    uint8_t Type;
  };
  // The cases cover leaves of every compression type, a root leaf, internal pages with and without
  // lower-key counts, and a raw data page. The data page holds no entries, only buffer bytes.
  const TCase cases[] = {
      {"leaf type 0", Definition(9, true, 0), ptLeaf},
      {"leaf type 1", Definition(9, true, 1), ptLeaf},
      {"leaf type 2 non-unique", Definition(12, false, 2), ptLeaf},
      {"leaf type 3", Definition(12, false, 3), ptRootLeaf},
      {"internal with counts", Definition(9, true, 3), ptInternal},
      {"internal without counts", Definition(9, true, 0, true), ptRoot},
      {"data page", Definition(9, true, 0), ptData},
  };
  for (const TCase& c : cases) {
    TPageFile pageFile(kSize);
    TPage page(&pageFile.File);
    page.InitializeFor(&c.Def);
    page.SetPageType(c.Type);
    size_t used = 0;  // bytes of the area the entries take
    if (c.Type == ptData) {
      // A data page takes its contents straight from its buffer; here the first 100 bytes are set.
      page.AllocateBuffer();
      std::memset(page.Data(), 0x5C, 100);
      used = 100;
    } else {
      for (int i = 0; i < 6; ++i) {
        std::vector<uint8_t> key(c.Def.KeySize, 0);
        key[0] = 'k';
        key[1] = static_cast<uint8_t>('a' + i);
        int at = i;
        page.InsertKey(key.data(), at);
        page.SetRecordNumber(at, 1000 + i);
        // Only the plain internal case sets lower-key counts. The root case has no statistics and
        // so stores none.
        if (c.Type == ptInternal) page.SetLowerKeyCount(at, 7 * (i + 1));
        page.UpdateCompressedSize(at, true, false);
      }
      const bool leaf = c.Type == ptLeaf || c.Type == ptRootLeaf;
      // Compressed leaves take their entry area from the compressed size. Every other page uses
      // unpacked entries: key plus 4-byte record number, plus 4 for the lower-key count on
      // non-leaf pages with statistics. "Internal with counts" gives 6 x (9+4+4) = 102 even though
      // its definition names type 3.
      if (leaf && c.Def.KeyCompressionType != 0)
        used = page.GetCompressedSize();
      else
        used = 6u * (c.Def.KeySize + 4u + (!leaf && !c.Def.NoKeyStatistics ? 4u : 0u));
    }
    // One target buffer starts zeroed and one full of 0xAB. If the packed results are equal, no
    // byte of the page image is left from the buffer.
    std::vector<uint8_t> clean(kSize, 0), stale(kSize, 0xAB);
    page.SetIsDirty(true);
    page.Write(clean.data());
    page.SetIsDirty(true);
    page.Write(stale.data());
    EXPECT_EQ(clean, stale) << c.Label;
    // The area after the 13-byte header and the entries must be all zero, not just equal between
    // the two buffers.
    EXPECT_TRUE(std::all_of(stale.begin() + kPageHeaderSize + static_cast<std::ptrdiff_t>(used), stale.end(),
                            [](uint8_t b) { return b == 0; }))
        << c.Label << ": the bytes after the entries are zero";

    // The same object first unpacks a page of another shape with every count set, then this one.
    TPageFile otherFile(kSize);
    // A 20-entry internal page of 0xEE keys with record numbers and lower counts of -1 is unpacked
    // first. Any state it leaves behind would show up when the real page is unpacked and packed
    // again.
    TPage other(&otherFile.File);
    other.InitializeFor(&c.Def);
    other.SetPageType(ptInternal);
    for (int i = 0; i < 20; ++i) {
      std::vector<uint8_t> key(c.Def.KeySize, 0xEE);
      int at = i;
      other.InsertKey(key.data(), at);
      other.SetRecordNumber(at, -1);
      other.SetLowerKeyCount(at, -1);
    }
    std::vector<uint8_t> otherBytes(kSize);
    other.Write(otherBytes.data());
    TPageFile backFile(kSize);
    TPage back(&backFile.File);
    back.InitializeFor(&c.Def);
    back.Read(otherBytes.data());
    // The same object is re-initialised and then reads the clean image. Packing it into a
    // 0xCD-filled buffer must give back exactly those bytes.
    back.InitializeFor(&c.Def);
    back.Read(clean.data());
    std::vector<uint8_t> again(kSize, 0xCD);
    back.SetIsDirty(true);
    back.Write(again.data());
    EXPECT_EQ(again, clean) << c.Label;
  }
}

// After inserts and deletes anywhere, CompressedSize equals the sum of freshly computed entry sizes.
TEST(IndexPages, CompressedSizeStaysInStepThroughInsertsAndDeletes) {
  // For each compressed type the page gets 200 random steps of ordered inserts and deletes. After
  // every step the stored compressed size must equal the sum recomputed from the current key list.
  std::mt19937 random(11);
  for (uint8_t compression = 1; compression <= 3; ++compression) {
    TIndexDefinition d = Definition(12, false, compression);
    TPageFile pageFile(4096);
  TPage page(&pageFile.File);
    page.InitializeFor(&d);
    page.SetPageType(ptRootLeaf);
    std::vector<std::vector<uint8_t>> keys;
    for (int step = 0; step < 200; ++step) {
      if (keys.size() > 3 && random() % 3 == 0) {
        // Deletion positions are 1-based, so the mirror vector erases index at-1. The size update
        // for a delete runs before DeleteKey, while the entry is still on the page.
        int at = 1 + static_cast<int>(random() % keys.size());
        keys.erase(keys.begin() + (at - 1));
        page.UpdateCompressedSize(at, false, false);
        page.DeleteKey(at);
      } else {
        // Keys start with 1 and have three small random bytes and zeros. Their last 4 bytes hold
        // the step number, so every key is distinct and prefixes and trailing zeros vary.
        std::vector<uint8_t> key(12, 0);
        key[0] = 1;
        key[1] = static_cast<uint8_t>(random() % 4);
        key[2] = static_cast<uint8_t>(random() % 4);
        if (random() % 2) key[3] = static_cast<uint8_t>(random() % 3);
        EncodeInt32(key.data() + 8, static_cast<int32_t>(step));
        // lower_bound gives the number of keys smaller than the new one. That is the position
        // InsertKey takes, so page and vector stay in the same order.
        auto position = std::lower_bound(keys.begin(), keys.end(), key);
        int at = static_cast<int>(position - keys.begin());
        keys.insert(position, key);
        page.InsertKey(key.data(), at);
        page.SetRecordNumber(at, step);
        page.UpdateCompressedSize(at, true, false);
      }
      int expected = 0;
      for (size_t i = 0; i < keys.size(); ++i)
        expected += ExpectedEntrySize(12, compression,
                                      ExpectedCounts(i ? &keys[i - 1] : nullptr, keys[i], false, compression));
      ASSERT_EQ(page.GetCompressedSize(), expected) << "type " << int(compression) << " step " << step;
    }
    // Even with 200 entries at the largest size, 18 bytes for type 3, the 3600 bytes stay below
    // the 4083 the page holds.
    EXPECT_FALSE(page.PageDataOverflowed());
  }
}

// A leaf filled in key order by appending entries is the leaf that inserts at its end make, up to
// the entry that does not fit, which leaves it as it was.
TEST(IndexPages, AppendingEntriesInOrderMakesTheLeafInsertsMake) {
  std::mt19937 random(5);
  for (uint8_t compression = 0; compression <= 3; ++compression) {
    for (bool unique : {true, false}) {
      for (uint16_t keySize : {uint16_t(6), uint16_t(21), uint16_t(300)}) {
        const std::string label = "type " + std::to_string(compression) + (unique ? " unique " : " non-unique ") +
                                  std::to_string(keySize);
        TIndexDefinition d = Definition(keySize, unique, compression);
        // Sorted keys with shared prefixes and zero tails of every length, more than a page holds.
        std::vector<std::vector<uint8_t>> keys;
        for (int i = 0; i < 2000; ++i) {
          std::vector<uint8_t> key(keySize, 0);
          // Each key has up to 20 leading bytes drawn from {0,1,2} and zeros after. So prefixes
          // and zero tails of many lengths occur, and 2000 keys are far more than a 1024-byte page
          // holds.
          const int used = 1 + static_cast<int>(random() % std::min<unsigned>(keySize, 20));
          for (int b = 0; b < used; ++b) key[b] = static_cast<uint8_t>(random() % 3);
          if (!unique) EncodeInt32(key.data() + keySize - 4, i);
          keys.push_back(key);
        }
        // Every key has keySize bytes: compared as such (the vectors' own ordering trips a bogus
        // overread warning of the optimiser).
        std::sort(keys.begin(), keys.end(), [keySize](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
          return std::memcmp(a.data(), b.data(), keySize) < 0;
        });
        // Unique indexes cannot hold equal keys, so duplicates are removed after sorting.
        if (unique) keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        TPageFile appendedFile(1024), insertedFile(1024);
        TPage appended(&appendedFile.File), inserted(&insertedFile.File);
        appended.InitializeFor(&d);
        appended.SetPageType(ptLeaf);
        size_t taken = 0;
        // AppendLeafEntry returns false on the first entry that does not fit. Taken counts the
        // entries accepted before it.
        while (taken < keys.size() && appended.AppendLeafEntry(keys[taken].data(), static_cast<int32_t>(100 + taken)))
          ++taken;
        // The page must be neither empty nor able to take every key, or the refusal path would not
        // be exercised.
        ASSERT_LT(taken, keys.size()) << label;
        ASSERT_GT(taken, 0u) << label;
        inserted.InitializeFor(&d);
        FillLeaf(inserted, std::vector<std::vector<uint8_t>>(keys.begin(), keys.begin() + static_cast<long>(taken)));
        EXPECT_FALSE(inserted.PageDataOverflowed()) << label;
        // One more entry overflows the inserted page.
        {
          TPageFile moreFile(1024);
          TPage more(&moreFile.File);
          more.InitializeFor(&d);
          // Inserting one more than the appended count must overflow. This shows the refusal
          // happened exactly where insertion starts to overflow.
          FillLeaf(more, std::vector<std::vector<uint8_t>>(keys.begin(), keys.begin() + static_cast<long>(taken) + 1));
          EXPECT_TRUE(more.PageDataOverflowed()) << label;
        }
        EXPECT_EQ(appended.GetNumberOfKeys(), inserted.GetNumberOfKeys()) << label;
        EXPECT_EQ(appended.GetCompressedSize(), inserted.GetCompressedSize()) << label;
        // Different fill bytes in the two buffers make sure the equality comes from the packed
        // pages and not from leftovers.
        std::vector<uint8_t> a(1024, 0xAA), b(1024, 0x55);
        appended.Write(a.data());
        inserted.Write(b.data());
        EXPECT_EQ(a, b) << label;
      }
    }
  }
}

// A 341-byte non-unique key gives 345-byte leaf entries. 1011 / 345 = 2 entries fit in a 1024-byte
// page, so a third overflows.
TEST(IndexPages, OverflowAndTwoEntryPagesOfOldFiles) {
  // An old file may hold a non-unique key of 337 + 4 bytes at page 1024: two entries fit.
  TIndexDefinition d = Definition(341, false, 0);
  TPageFile pageFile(1024);
  TPage page(&pageFile.File);
  page.InitializeFor(&d);
  std::vector<uint8_t> key(341, 9);
  page.SetPageType(ptLeaf);
  EXPECT_EQ(page.GetMaximumKeys(), 2);
  int at = 0;
  // Passing the same `at` variable inserts each key after the previous one, since InsertKey
  // advances it.
  page.InsertKey(key.data(), at);
  page.InsertKey(key.data(), at);
  EXPECT_FALSE(page.PageDataOverflowed());
  std::vector<uint8_t> bytes(1024);
  page.Write(bytes.data());
  TPageFile backFile(1024);
  TPage back(&backFile.File);
  back.InitializeFor(&d);
  back.Read(bytes.data());
  EXPECT_EQ(back.GetNumberOfKeys(), 2);
  page.InsertKey(key.data(), at);
  EXPECT_TRUE(page.PageDataOverflowed());
  // Packing an overflowed page raises the index-corrupt code instead of writing entries past the
  // page.
  EXPECT_EQ(ExpectCode([&] { page.Write(bytes.data()); }), TRELSA_INDEXCORRUPT) << "an overflowed page is never packed";
  // A compressed leaf keeps accepting keys past the unpacked maximum while the packed bytes fit.
  TIndexDefinition c = Definition(20, true, 1);
  TPageFile compressedFile(1024);
  TPage compressed(&compressedFile.File);
  compressed.InitializeFor(&c);
  // With identical 20-byte type-1 keys, every entry after the first shares all 20 bytes and takes
  // 5 bytes. Ten more keys than the maximum still pack into 25 plus 5 per further key, well below
  // 1011 bytes.
  std::vector<uint8_t> same(20, 5);
  std::vector<std::vector<uint8_t>> many(compressed.GetMaximumKeys() + 10, same);
  FillLeaf(compressed, many);
  EXPECT_GT(compressed.GetNumberOfKeys(), compressed.GetMaximumKeys());
  EXPECT_FALSE(compressed.PageDataOverflowed());
}

TEST(IndexPages, DamagedPagesAreReportedNotTrusted) {
  // Every case damages the packed image of the two-key type-3 leaf from
  // FullCompressionPackedBytes. Its second entry starts at byte 13+8, so byte 13+8+1 is that
  // entry's trailing count.
  TIndexDefinition d = Definition(6, true, 3);
  struct Case {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Damage;
  } cases[] = {
      {"prefix and trailing above the key", [](std::vector<uint8_t>& b) { b[13 + 8 + 1] = 6; }},
      {"more keys than the page can hold", [](std::vector<uint8_t>& b) { EncodeFixed16(b.data() + 1, 60000); }},
      {"entries running past the page", [](std::vector<uint8_t>& b) { EncodeFixed16(b.data() + 1, 204); }},
      {"unknown page type", [](std::vector<uint8_t>& b) { b[0] = 9; }},
  };
  for (const Case& c : cases) {
    TPageFile pageFile(1024);
  TPage page(&pageFile.File);
    page.InitializeFor(&d);
    FillLeaf(page, {{'A', 'B', 0, 0, 0, 0}, {'A', 'B', 'C', 0, 0, 0}});
    std::vector<uint8_t> bytes(1024);
    page.Write(bytes.data());
    c.Damage(bytes);
    TPageFile backFile(1024);
  TPage back(&backFile.File);
    back.InitializeFor(&d);
    EXPECT_EQ(ExpectCode([&] { back.Read(bytes.data()); }), TRELSA_INDEXCORRUPT) << c.What;
  }
  // A page read for an index whose key size is impossible.
  TPageFile pageFile(1024);
  TPage page(&pageFile.File);
  page.InitializeFor(&d);
  FillLeaf(page, {{'A', 'B', 0, 0, 0, 0}});
  std::vector<uint8_t> bytes(1024);
  page.Write(bytes.data());
  // A 5000-byte key cannot fit a 1024-byte page, so reading any page for that definition must
  // fail.
  TIndexDefinition huge = Definition(5000, true, 0);
  TPageFile backFile(1024);
  TPage back(&backFile.File);
  back.InitializeFor(&huge);
  EXPECT_EQ(ExpectCode([&] { back.Read(bytes.data()); }), TRELSA_INDEXCORRUPT);
}

TEST(IndexPages, LowerKeyCountsOnInternalPagesOnly) {
  TIndexDefinition d = Definition(5, true, 0);
  TPageFile pageFile(1024);
  TPage page(&pageFile.File);
  page.InitializeFor(&d);
  page.SetPageType(ptInternal);
  std::vector<uint8_t> key(5, 1);
  int at = 0;
  // Each insert advances at to the new entry, so entries 1 to 3 get lower counts 10, 20 and 30.
  for (int i = 0; i < 3; ++i) {
    page.InsertKey(key.data(), at);
    page.SetLowerKeyCount(at, 10 * (i + 1));
  }
  // Incrementing entry 2 makes the counts 10, 21 and 30, so the total is 61. GetPageKeyCount(3)
  // gives 31 from these counts.
  page.IncLowerKeyCount(2);
  EXPECT_EQ(page.GetLowerKeyCount(2), 21);
  EXPECT_EQ(page.GetTotalLowerKeyCount(), 61);
  EXPECT_EQ(page.GetPageKeyCount(3), 31);
  std::vector<uint8_t> bytes(1024);
  page.Write(bytes.data());
  TPageFile backFile(1024);
  TPage back(&backFile.File);
  back.InitializeFor(&d);
  back.Read(bytes.data());
  // An internal page with statistics stores each lower count in its entries, so 30 survives
  // packing and unpacking.
  EXPECT_EQ(back.GetLowerKeyCount(3), 30);

  // On a leaf, lower counts are not stored: setting one is ignored and each entry reads as 1. So
  // three entries total 3, and GetPageKeyCount(3) gives 2.
  page.SetPageType(ptLeaf);
  page.SetLowerKeyCount(1, 99);
  EXPECT_EQ(page.GetLowerKeyCount(1), 1);
  EXPECT_EQ(page.GetTotalLowerKeyCount(), 3);
  EXPECT_EQ(page.GetPageKeyCount(3), 2);
  TIndexDefinition noStats = Definition(5, true, 0, true);
  TPageFile plainFile(1024);
  TPage plain(&plainFile.File);
  plain.InitializeFor(&noStats);
  plain.SetPageType(ptInternal);
  at = 0;
  plain.InsertKey(key.data(), at);
  // Without key statistics an internal page keeps no counts; the set is dropped and the count
  // reads 0.
  plain.SetLowerKeyCount(1, 7);
  EXPECT_EQ(plain.GetLowerKeyCount(1), 0);
  // DeleteKey takes its position by reference and leaves it one lower, here 0. Entry 1 of the
  // emptied page still reads a count of 0.
  int del = 1;
  plain.DeleteKey(del);
  EXPECT_EQ(del, 0);
  EXPECT_EQ(plain.GetLowerKeyCount(1), 0);
}

// A page that changes between leaf and internal while it holds entries keeps every key and record
// number (leaves without key compression keep their entries in a shorter form in memory); the
// counts start at 0 on the internal side and read as 1 on the leaf side.
TEST(IndexPages, EntriesSurviveAChangeOfPageType) {
  // Type 0 covers leaves that hold a shorter in-memory form; type 3 covers compressed leaves. Both
  // switch from root leaf to internal and back with nine non-unique keys in order.
  for (uint8_t compression : {uint8_t{0}, uint8_t{3}}) {
    TIndexDefinition d = Definition(7, false, compression);
    TPageFile pageFile(1024);
    TPage page(&pageFile.File);
    page.InitializeFor(&d);
    page.SetPageType(ptRootLeaf);
    std::vector<std::vector<uint8_t>> keys;
    for (int i = 0; i < 9; ++i) keys.push_back({1, 'k', static_cast<uint8_t>('a' + i), 0, 0, 0, static_cast<uint8_t>(i)});
    FillLeaf(page, keys);
    auto expectEntries = [&](const char* when) {
      ASSERT_EQ(page.GetNumberOfKeys(), keys.size()) << when;
      for (size_t i = 0; i < keys.size(); ++i) {
        const int k = static_cast<int>(i) + 1;
        EXPECT_EQ(std::vector<uint8_t>(page.GetKey(k), page.GetKey(k) + 7), keys[i]) << when << " entry " << k;
        EXPECT_EQ(page.GetRecordNumber(k), static_cast<int32_t>(100 + i)) << when << " entry " << k;
      }
    };
    page.SetPageType(ptInternal);
    expectEntries("internal");
    // Entries carried over from a leaf start with lower counts of 0 on the internal side.
    EXPECT_EQ(page.GetTotalLowerKeyCount(), 0);
    page.SetLowerKeyCount(4, 12);
    EXPECT_EQ(page.GetLowerKeyCount(4), 12);
    page.SetPageType(ptLeaf);
    expectEntries("leaf again");
    // Back on a leaf the count set while internal is gone: entry 4 reads 1 and nine entries total
    // 9.
    EXPECT_EQ(page.GetLowerKeyCount(4), 1);
    EXPECT_EQ(page.GetTotalLowerKeyCount(), 9);
    // Written and read back as a leaf, the same entries.
    page.RecalcCompressedSize();
    std::vector<uint8_t> bytes(1024);
    page.Write(bytes.data());
    TPageFile backFile(1024);
    TPage back(&backFile.File);
    back.InitializeFor(&d);
    back.Read(bytes.data());
    ASSERT_EQ(back.GetNumberOfKeys(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
      EXPECT_EQ(std::vector<uint8_t>(back.GetKey(static_cast<int>(i) + 1), back.GetKey(static_cast<int>(i) + 1) + 7),
                keys[i]);
  }
}

TEST(IndexDefinitions, AddingAndDeletingIndexes) {
  // Field 2 is a memo blob, which cannot be a key field; field 1 is an integer that can.
  std::vector<TFieldDefinition> fields = {Field(1, "A", ftInteger), Field(2, "Memo", ftBlob, stMemo)};
  TMemoryFileStore store;
  TIndexFile file(tablefixtures::Table("t"), 4096, nullptr, &store);
  CreateEmptyIndexFile(file);
  EXPECT_TRUE(file.GetAutoPrimaryIndex());
  TIndexDefinition primary = Definition(5, false, 0);
  primary.IndexName = "Ignored";
  primary.KeyFields[0] = 1;
  primary.KeyFieldCount = 1;
  // A primary index replaces the automatic one. Whatever its flags and name, it is stored as
  // unique with an empty name, and a second primary is refused.
  file.AddPrimaryIndex(primary, fields);
  EXPECT_TRUE(file.GetIndexDefinition(0)->KeyUnique);
  EXPECT_EQ(file.GetIndexDefinition(0)->IndexName, "");
  EXPECT_EQ(ExpectCode([&] { file.AddPrimaryIndex(primary, fields); }), TRELSA_PRIMARYKEYREDEFINE);

  auto secondary = [](const std::string& name, uint16_t field) {
    TIndexDefinition d = Definition(5, true, 0);
    d.IndexName = name;
    d.KeyFields[0] = field;
    d.KeyFieldCount = 1;
    return d;
  };
  // An empty name, a name starting with a digit, and a key on the memo field are each rejected
  // with their own code.
  EXPECT_EQ(ExpectCode([&] { file.AddSecondaryIndex(secondary("", 1), fields); }), TRELSA_INDEXNAMEREQUIRED);
  EXPECT_EQ(ExpectCode([&] { file.AddSecondaryIndex(secondary("9a", 1), fields); }), TRELSA_INVALIDINDEXNAME);
  EXPECT_EQ(ExpectCode([&] { file.AddSecondaryIndex(secondary("ByMemo", 2), fields); }), TRELSA_SEARCHCOLREQD);
  // Thirty secondary indexes fill positions 1 to 30 with root pages 101 to 130; a thirty-first
  // hits the limit.
  for (int i = 1; i <= 30; ++i) {
    file.AddSecondaryIndex(secondary("Ix" + std::to_string(i), 1), fields);
    file.SetRootPageNumber(i, 100 + i);
  }
  EXPECT_EQ(ExpectCode([&] { file.AddSecondaryIndex(secondary("Ix31", 1), fields); }), TRELSA_INDEXLIMIT);
  // Lookup by name ignores case, so "ix7" finds Ix7.
  EXPECT_TRUE(file.IndexExists("ix7"));
  // Deleting position 5 shifts later definitions and their root pages down one place. Ix6 moves to
  // 5 with root 106, Ix30 to 29 with root 130, and slot 30 is left empty.
  file.DeleteIndex(5, true);
  EXPECT_EQ(file.GetIndexCount(), 29);
  EXPECT_EQ(file.GetIndexDefinition(5)->IndexName, "Ix6");
  EXPECT_EQ(file.GetRootPageNumber(5), 106);
  EXPECT_EQ(file.GetRootPageNumber(29), 130);
  EXPECT_EQ(file.GetRootPageNumber(30), 0);
  EXPECT_EQ(file.GetIndexDefinition(30)->IndexName, "");
  // "IX6  " differs from Ix6 only in case and trailing spaces, yet counts as an existing name.
  EXPECT_EQ(ExpectCode([&] { file.AddSecondaryIndex(secondary("IX6  ", 1), fields); }), TRELSA_INDEXEXISTS);

  file.SetRootPageNumber(0, 9);
  // Deleting a user primary restores the automatic primary with root page 0. Deleting the
  // automatic primary leaves everything, including the root page, as it was.
  file.DeleteIndex(0, false);
  EXPECT_TRUE(file.GetAutoPrimaryIndex());
  EXPECT_EQ(file.GetRootPageNumber(0), 0);
  file.SetRootPageNumber(0, 12);
  file.DeleteIndex(0, false);
  EXPECT_EQ(file.GetRootPageNumber(0), 12) << "deleting the automatic primary changes nothing";
}

TEST(IndexDefinitions, AnOpenReadsTheSlotsInUseAndLeavesNoneOfAnEarlierOpen) {
  // Counts on both sides of the few definitions read with the header, plain and enciphered. The
  // reader saw 30 indexes before the file lost all but Count; bytes left in a free slot are ignored.
  TEngineInstanceScope engine;
  // Each pass runs once with no cipher and once with a password cipher. The same cipher object
  // serves writer and reader.
  TPasswordCipher cipher(engine.Engine(), "s3cret");
  const std::vector<TFieldDefinition> fields = {Field(1, "A", ftInteger), Field(2, "B", ftInteger)};
  auto secondary = [](int i) {
    TIndexDefinition d = Definition(5, i % 2 == 0, 0);
    d.IndexName = "Ix" + std::to_string(i);
    d.KeyFields[0] = static_cast<uint16_t>(1 + i % 2);
    d.KeyDescendingFields[0] = i % 3 == 0;
    d.KeyFieldCount = 1;
    return d;
  };
  // The counts include zero, a few and 29, around the definitions read with the header, each with
  // and without encryption.
  for (const TTableCipher* key : {static_cast<const TTableCipher*>(nullptr), static_cast<const TTableCipher*>(&cipher)}) {
    for (int count : {0, 2, 3, 4, 29}) {
      SCOPED_TRACE(std::string(key ? "enciphered, " : "plain, ") + std::to_string(count) + " indexes");
      TMemoryFileStore store;
      TIndexFile writer(tablefixtures::Table("t"), 4096, key, &store);
      CreateEmptyIndexFile(writer);
      for (int i = 1; i <= 30; ++i) writer.AddSecondaryIndex(secondary(i), fields);
      writer.WriteHeader(true);
      writer.WriteIndexDefinitions(true);
      TIndexFile reader(tablefixtures::Table("t"), 4096, key, &store);
      // The first open of the reader sees all 30 indexes, filling definitions that a later open of
      // the same object must not keep.
      reader.OpenFile(IndexCheck());
      ASSERT_EQ(reader.GetIndexDefinition(30)->IndexName, "Ix30");
      reader.CloseFile();
      while (writer.GetIndexCount() > count) writer.DeleteIndex(count + 1, true);
      writer.WriteHeader(true);
      writer.WriteIndexDefinitions(true);
      // Offset 61 of a slot is the key size, as in the golden image. Only the plain image gets a
      // nonzero value in the first free slot, which the reader must ignore.
      if (!key) store.Bytes()[512 + static_cast<size_t>(count + 1) * 768 + 61] = 9;  // a stray key size
      reader.OpenFile(IndexCheck());
      EXPECT_EQ(reader.GetIndexCount(), count);
      EXPECT_TRUE(reader.GetAutoPrimaryIndex());
      for (int pos = 1; pos <= 30; ++pos) {
        const TIndexDefinition& d = *reader.GetIndexDefinition(pos);
        // Slots in use must match their definitions. Every free slot must read back empty
        // regardless of the first open or the stray byte.
        if (pos <= count) {
          // Deleting from position Count + 1 keeps the first Count in their places.
          const TIndexDefinition want = secondary(pos);
          EXPECT_EQ(d.IndexName, want.IndexName) << pos;
          EXPECT_EQ(d.KeyUnique, want.KeyUnique) << pos;
          EXPECT_EQ(d.KeyFields[0], want.KeyFields[0]) << pos;
          EXPECT_EQ(d.KeyDescendingFields[0], want.KeyDescendingFields[0]) << pos;
        } else {
          EXPECT_EQ(d.IndexName, "") << pos;
          EXPECT_EQ(d.KeySize, 0) << pos;
          EXPECT_EQ(d.KeyFieldCount, 0) << pos;
          EXPECT_EQ(d.KeyFields[0], 0) << pos;
        }
      }
      EXPECT_EQ(reader.GetIndexDefinition(kTextIndexPos)->IndexName, "Sys Text");
      EXPECT_EQ(reader.GetIndexDefinition(kTextIndexPos)->KeySize, 68);
    }
  }
}

TEST(IndexFileHeader, ClearingKeepsTheStampAndTheDefinitions) {
  TMemoryFileStore store;
  TIndexFile file(tablefixtures::Table("t"), 1024, nullptr, &store);
  CreateEmptyIndexFile(file);
  // Three blocks are counted in use and a root page is set, so ClearHeader has both to reset.
  for (int i = 0; i < 3; ++i) file.IncIOBlocksUsed();
  file.SetRootPageNumber(0, 2);
  file.WriteHeader(false);
  // 25088 + 3 x 1024 is the file with three 1024-byte pages after the header and definitions.
  store.Truncate(25088 + 3 * 1024);
  int32_t stamp = file.GetHeader().UpdateStamp;
  // Clearing drops the pages, resets the root pages and the next free page to 1, and restores the
  // automatic primary. It keeps the update stamp, which the next header write raises by one.
  file.ClearHeader();
  EXPECT_EQ(store.GetSize(), 25088);
  EXPECT_EQ(file.GetHeader().UpdateStamp, stamp);
  EXPECT_EQ(file.GetRootPageNumber(0), 0);
  EXPECT_EQ(file.GetNextFreePageNumber(), 1);
  EXPECT_TRUE(file.GetAutoPrimaryIndex());
  file.WriteHeader(false);
  EXPECT_EQ(file.GetHeader().UpdateStamp, stamp + 1);
}

TEST(IndexFileEncryption, HeaderDefinitionsAndPagesEnciphered) {
  TEngineInstanceScope engine;
  TPasswordCipher cipher(engine.Engine(), "s3cret");
  TMemoryFileStore plainStore, secretStore;
  // Both files get identical content, plain and enciphered, so their bytes can be compared region
  // by region.
  for (auto [store, key] : {std::pair{&plainStore, (const TTableCipher*)nullptr}, std::pair{&secretStore, (const TTableCipher*)&cipher}}) {
    TIndexFile file(tablefixtures::Table("t"), 1024, key, store);
    CreateEmptyIndexFile(file);
    TIndexDefinition d = Definition(5, true, 0);
    d.IndexName = "ByCode";
    d.KeyFields[0] = 1;
    d.KeyFieldCount = 1;
    file.AddSecondaryIndex(d, {Field(1, "Code", ftInteger)});
    // The block count is raised before page 1 is created and written as the root leaf holding key
    // "QZQZ".
    file.IncIOBlocksUsed();
    auto page = file.NewPage(1);
    page->SetNumber(1);
    page->SetPageType(ptRootLeaf);
    int at = 0;
    const uint8_t k[5] = {1, 'Q', 'Z', 'Q', 'Z'};
    page->InsertKey(k, at);
    page->SetRecordNumber(at, 4);
    file.WritePage(*page);
    file.WriteHeader(true);
    file.WriteIndexDefinitions(true);
  }
  const std::vector<uint8_t>& p = plainStore.Bytes();
  const std::vector<uint8_t>& s = secretStore.Bytes();
  ASSERT_EQ(p.size(), s.size());
  // The first 512 bytes are the header. A ciphered header must differ from the plain one.
  EXPECT_NE(0, std::memcmp(p.data(), s.data(), 512)) << "the index header is enciphered";
  auto has = [](const std::vector<uint8_t>& b, size_t from, size_t to, const std::string& t) {
    return std::search(b.begin() + from, b.begin() + to, t.begin(), t.end()) != b.begin() + to;
  };
  // The index name must be readable in the plain definition area and absent from the enciphered
  // one. The same holds for the key bytes in the page area after 25088.
  EXPECT_TRUE(has(p, 512, 25088, "ByCode"));
  EXPECT_FALSE(has(s, 512, 25088, "ByCode"));
  EXPECT_TRUE(has(p, 25088, p.size(), "QZQZ"));
  EXPECT_FALSE(has(s, 25088, s.size(), "QZQZ"));
  // With the right cipher the definitions decrypt and the page's record number 4 comes back.
  TIndexFile opened(tablefixtures::Table("t"), 1024, &cipher, &secretStore);
  opened.OpenFile(IndexCheck());
  EXPECT_EQ(opened.GetIndexDefinition(1)->IndexName, "ByCode");
  auto page = opened.NewPage(1);
  page->SetNumber(1);
  opened.ReadPage(*page);
  EXPECT_EQ(page->GetRecordNumber(1), 4);
  TIndexFile withoutPassword(tablefixtures::Table("t"), 1024, nullptr, &secretStore);
  // Opening without a cipher, or with another password, must fail with some nonzero code; which
  // code is not checked.
  EXPECT_NE(ExpectCode([&] { withoutPassword.OpenFile(IndexCheck()); }), 0);
  TPasswordCipher wrong(engine.Engine(), "guess");
  TIndexFile withWrongPassword(tablefixtures::Table("t"), 1024, &wrong, &secretStore);
  EXPECT_NE(ExpectCode([&] { withWrongPassword.OpenFile(IndexCheck()); }), 0);
}

TEST(IndexFileImage, EveryHeaderFieldAtItsOffset) {
  TIndexHeader h;
  h.UpdateStamp = 7;
  h.VersionNum = 6;
  h.NextFreePage = 9;
  h.NextEndingPage = 10;
  h.IndexCount = 3;
  for (int i = 0; i < 32; ++i) {
    h.RootPages[i] = 100 + i;
    h.DataRootPages[i] = 200 + i;
  }
  h.IsDirty = true;
  std::vector<uint8_t> b(512);
  h.EncodeTo(b.data());
  // Header layout: stamp at 0, version at 8, next free page at 25, next ending page at 29 and
  // index count at 33. Then come 32 four-byte root pages from 34, 32 data root pages from 162, and
  // IsDirty at 290. Everything up to byte 511 is zero.
  EXPECT_EQ(DecodeInt32(b.data() + 0), 7);
  EXPECT_EQ(b[8], 6);
  EXPECT_EQ(DecodeInt32(b.data() + 25), 9);
  EXPECT_EQ(DecodeInt32(b.data() + 29), 10);
  EXPECT_EQ(b[33], 3);
  EXPECT_EQ(DecodeInt32(b.data() + 34), 100);
  EXPECT_EQ(DecodeInt32(b.data() + 34 + 4 * 31), 131);
  EXPECT_EQ(DecodeInt32(b.data() + 162), 200);
  EXPECT_EQ(DecodeInt32(b.data() + 162 + 4 * 31), 231);
  EXPECT_EQ(b[290], 1);
  for (size_t i = 291; i < 512; ++i) ASSERT_EQ(b[i], 0) << "byte " << i;

  TPageHeader p;
  p.PageType = ptInternal;
  p.NumberOfKeys = 0x0102;
  p.LeftNumber = 5;
  p.RightNumber = 6;
  p.CompressedSize = 0x0304;
  uint8_t ph[13];
  p.EncodeTo(ph);
  // The 13-byte page header: type (internal is 1), key count low byte first, left and right page
  // numbers as 4-byte values, then compressed size.
  const uint8_t expected[13] = {1, 0x02, 0x01, 5, 0, 0, 0, 6, 0, 0, 0, 0x04, 0x03};
  EXPECT_EQ(0, std::memcmp(ph, expected, 13));
}

// Random page bytes either unpack or raise 8965; under the sanitizers nothing is read out of bounds.
TEST(IndexPages, RandomBytesNeverReadOutOfBounds) {
  std::mt19937 random(3);
  for (uint8_t compression = 0; compression <= 3; ++compression) {
    for (bool unique : {true, false}) {
      for (uint16_t keySize : {uint16_t(5), uint16_t(9), uint16_t(300)}) {
        // Whether key statistics are kept is also drawn at random, so pages with and without lower
        // counts are covered.
        TIndexDefinition d = Definition(keySize, unique, compression, random() % 2 == 0);
        for (int round = 0; round < 200; ++round) {
          std::vector<uint8_t> bytes(1024);
          for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
          // The type byte is limited to 0 to 5 and the key count to under 300, so most rounds get
          // past the first checks and reach entry decoding.
          bytes[0] = static_cast<uint8_t>(random() % 6);
          EncodeFixed16(bytes.data() + 1, static_cast<uint16_t>(random() % 300));
          TPageFile file(1024);
          TPage page(&file.File);
          page.InitializeFor(&d);
          int code = ExpectCode([&] { page.Read(bytes.data()); });
          ASSERT_TRUE(code == 0 || code == TRELSA_INDEXCORRUPT) << code;
          // Only pages that unpacked without error, are not data pages and have not overflowed are
          // packed again. Packing may still report index corruption but no other code.
          if (code == 0 && page.GetPageType() != ptData && !page.PageDataOverflowed()) {
            std::vector<uint8_t> out(1024);
            int written = ExpectCode([&] { page.Write(out.data()); });
            ASSERT_TRUE(written == 0 || written == TRELSA_INDEXCORRUPT);
          }
        }
      }
    }
  }
}
