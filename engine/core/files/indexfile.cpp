// Index file: header and definition images, page packing with key compression, index definitions.
#include "engine/core/files/indexfile.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/core/files/datafile.h"
#include "engine/foundation/charcase.h"
#include "engine/foundation/coding.h"

namespace trelsa {

namespace {

// Entries are short (a key and a number or two): they are copied in words, which costs less than
// the string move a copy of unknown length becomes.
inline void CopyEntry(uint8_t* dst, const uint8_t* src, size_t n) {
  // Whole 8-byte words move first and the rest byte by byte, so a 13-byte entry takes one word and
  // then 5 single bytes.
  for (; n >= 8; n -= 8, dst += 8, src += 8) {
    uint64_t word;
    std::memcpy(&word, src, 8);
    std::memcpy(dst, &word, 8);
  }
  for (; n > 0; --n) *dst++ = *src++;
}

// n entries of `size` bytes, `stride` apart in memory (stride >= size + 2), packed end to end.
// Every entry but the last is copied in whole words, which may run up to 7 bytes past it: into the
// place of the next entry, whose own copy follows, and on the reading side into the next entry of
// the source. The last one is copied exactly. Every written page packs here.
inline void PackEntries(uint8_t* dst, const uint8_t* src, int n, size_t size, size_t stride) {
  // Each entry is rounded up to whole words: a 14-byte entry takes 2 words, 16 bytes, so 2 bytes
  // spill into the next entry's place in dst and are overwritten when that entry is copied.
  const size_t words = (size + 7) / 8;
  for (int e = 0; e + 1 < n; ++e, dst += size, src += stride) {
    for (size_t w = 0; w < words; ++w) {
      uint64_t word;
      std::memcpy(&word, src + 8 * w, 8);
      std::memcpy(dst + 8 * w, &word, 8);
    }
  }
  // Only the last entry goes through CopyEntry, so nothing is written past the n * size packed
  // bytes.
  if (n > 0) CopyEntry(dst, src, size);
}

}  // namespace

namespace {
// Byte offsets of the header fields in the encoded header. The 16-byte digest fills 9 to 24, and
// each root array holds one 4-byte number per index position, starting at its offset.
constexpr size_t kIhUpdateStamp = 0, kIhVersionNum = 8, kIhFileSignature = 9, kIhNextFreePage = 25,
                 kIhNextEndingPage = 29, kIhIndexCount = 33, kIhRootPages = 34, kIhDataRootPages = 162,
                 kIhIsDirty = 290;
// One definition image for every index position, the size of the block that WriteIndexDefinitions
// writes and a ciphered file reads.
constexpr size_t kDefinitionBlockSize = kIndexPositions * kDefinitionSize;
}  // namespace

// The whole image is zeroed first, so bytes no field covers are written as 0. Numbers use
// EncodeInt32 at fixed offsets, and the dirty flag becomes a single 0 or 1 byte.
void TIndexHeader::EncodeTo(uint8_t* dst) const {
  std::memset(dst, 0, kEncodedLength);
  EncodeInt32(dst + kIhUpdateStamp, UpdateStamp);
  dst[kIhVersionNum] = VersionNum;
  EncodeDigest(dst + kIhFileSignature, FileSignature);
  EncodeInt32(dst + kIhNextFreePage, NextFreePage);
  EncodeInt32(dst + kIhNextEndingPage, NextEndingPage);
  dst[kIhIndexCount] = IndexCount;
  for (int i = 0; i < kIndexPositions; ++i) {
    EncodeInt32(dst + kIhRootPages + 4 * i, RootPages[i]);
    EncodeInt32(dst + kIhDataRootPages + 4 * i, DataRootPages[i]);
  }
  dst[kIhIsDirty] = IsDirty ? 1 : 0;
}

// A null or short source returns false and leaves every field as it was. Otherwise every field is
// overwritten, including IsDirty, which is true for any nonzero byte.
bool TIndexHeader::DecodeFrom(const uint8_t* src, size_t size) {
  if (src == nullptr || size < kEncodedLength) return false;
  UpdateStamp = DecodeInt32(src + kIhUpdateStamp);
  VersionNum = src[kIhVersionNum];
  FileSignature = DecodeDigest(src + kIhFileSignature);
  NextFreePage = DecodeInt32(src + kIhNextFreePage);
  NextEndingPage = DecodeInt32(src + kIhNextEndingPage);
  IndexCount = src[kIhIndexCount];
  for (int i = 0; i < kIndexPositions; ++i) {
    RootPages[i] = DecodeInt32(src + kIhRootPages + 4 * i);
    DataRootPages[i] = DecodeInt32(src + kIhDataRootPages + 4 * i);
  }
  IsDirty = src[kIhIsDirty] != 0;
  return true;
}

// Page header layout: the type at 0, the key count (2 bytes) at 1, the left and right links (4
// bytes each) at 3 and 7, and the packed size (2 bytes) at 11, so the fields end at byte 13.
void TPageHeader::EncodeTo(uint8_t* dst) const {
  dst[0] = PageType;
  EncodeFixed16(dst + 1, NumberOfKeys);
  EncodeInt32(dst + 3, LeftNumber);
  EncodeInt32(dst + 7, RightNumber);
  EncodeFixed16(dst + 11, CompressedSize);
}

bool TPageHeader::DecodeFrom(const uint8_t* src, size_t size) {
  if (src == nullptr || size < kEncodedLength) return false;
  PageType = src[0];
  NumberOfKeys = DecodeFixed16(src + 1);
  LeftNumber = DecodeInt32(src + 3);
  RightNumber = DecodeInt32(src + 7);
  CompressedSize = DecodeFixed16(src + 11);
  return true;
}

// A page size must lie within the engine's bounds and be a multiple of 8.
bool IsValidIndexPageSize(int64_t pageSize) {
  return pageSize >= kMinIndexPageSize && pageSize <= kMaxIndexPageSize && pageSize % 8 == 0;
}

// ---- TPage --------------------------------------------------------------------------------------

TPage::TPage(TIndexFile* owner) : TBuffer(owner, TUnsized{}), FIndexFile(owner), FPageSize(owner->GetPageSize()) {
  // A page built for a file whose page size is not valid raises index corruption at once, before
  // any buffer is sized from it.
  if (!IsValidIndexPageSize(FPageSize)) Corrupt();
}

void TPage::Corrupt() const { RaiseTableError(TRELSA_INDEXCORRUPT, FIndexFile->TableName()); }

// The buffer holds count unpacked entries of EntrySize bytes each.
void TPage::ResizeEntries(size_t count) { SetSize(static_cast<int32_t>(count * EntrySize())); }

void TPage::Initialize(uint8_t definitionPos) {
  // A position outside the definition table gives a page with no key settings (key size 0,
  // uncompressed).
  InitializeFor(definitionPos < kIndexPositions ? FIndexFile->GetIndexDefinition(definitionPos) : nullptr);
}

// Resets the page to an empty, clean, unread state with no entries. It then takes the key size,
// uniqueness, compression and statistics setting from the definition, or zeros them when there is
// none, and recomputes the entry stride from them.
void TPage::InitializeFor(const TIndexDefinition* definition) {
  FHeader = TPageHeader();
  SetSize(0);
  FIsDirty = false;
  FWriteFlag = false;
  FReadFlag = false;
  if (definition) {
    FKeySize = definition->KeySize;
    FKeyUnique = definition->KeyUnique;
    FKeyCompressionType = definition->KeyCompressionType;
    FNoKeyStatistics = definition->NoKeyStatistics;
  } else {
    FKeySize = 0;
    FKeyUnique = false;
    FKeyCompressionType = 0;
    FNoKeyStatistics = false;
  }
  UpdateEntrySize();
}

// Only another TPage can be copied: any other buffer raises index corruption.
void TPage::Copy(const TBuffer& source) {
  const TPage* other = dynamic_cast<const TPage*>(&source);
  if (other == nullptr) Corrupt();
  CopyPage(*other);
}

// Copies the bytes, number, header and key settings. The owner, the use count and the read and
// write flags of this page stay as they were.
void TPage::CopyPage(const TPage& other) {
  FPageSize = other.FPageSize;
  FBuffer = other.FBuffer;
  FSize = other.FSize;
  FIsDirty = other.FIsDirty;
  FNumber = other.FNumber;
  FHeader = other.FHeader;
  FKeySize = other.FKeySize;
  FKeyUnique = other.FKeyUnique;
  FKeyCompressionType = other.FKeyCompressionType;
  FNoKeyStatistics = other.FNoKeyStatistics;
  FEntrySize = other.FEntrySize;
}

// Sizes the buffer to the page area after the page header and clears it to zeros.
void TPage::AllocateBuffer() {
  SetSize(FPageSize - static_cast<int32_t>(kPageHeaderSize));
  std::fill(FBuffer.begin(), FBuffer.end(), uint8_t{0});
}

// Setting the type a page already has is a no-op and does not mark it dirty. A new type can change
// the entry stride, for example between leaf and internal pages, so the existing entries are
// re-laid to match.
void TPage::SetPageType(uint8_t value) {
  if (FHeader.PageType == value) return;
  const uint8_t oldType = FHeader.PageType;
  const size_t oldSize = EntrySize();
  FHeader.PageType = value;
  FIsDirty = true;
  UpdateEntrySize();
  // A data page's bytes are not entries.
  if (EntrySize() != oldSize && FHeader.NumberOfKeys > 0 && oldType != ptData && value != ptData) Restride(oldSize);
}

// Copies the first min(old, new) bytes of each entry into the new stride and zero-fills the rest.
// With 14-byte entries growing to 20, each entry keeps its 14 bytes and gains 6 zero bytes.
void TPage::Restride(size_t oldSize) {
  const size_t n = FHeader.NumberOfKeys;
  const size_t newSize = EntrySize();
  // The buffer must really hold NumberOfKeys entries of the old size before they are read.
  if (FBuffer.size() < n * oldSize) Corrupt();
  std::vector<uint8_t> entries(n * newSize, 0);
  const size_t kept = std::min(oldSize, newSize);
  for (size_t e = 0; e < n; ++e) std::memcpy(entries.data() + e * newSize, FBuffer.data() + e * oldSize, kept);
  FBuffer.swap(entries);
  FSize = static_cast<int32_t>(FBuffer.size());
}

// The buffer is resized to the given count even when the count is unchanged, but the page is
// marked dirty only on a change.
void TPage::SetNumberOfKeys(uint16_t value) {
  if (FHeader.NumberOfKeys != value) {
    FHeader.NumberOfKeys = value;
    FIsDirty = true;
  }
  ResizeEntries(value);
}

void TPage::SetLeftNumber(int32_t value) {
  if (FHeader.LeftNumber != value) {
    FHeader.LeftNumber = value;
    FIsDirty = true;
  }
}

void TPage::SetRightNumber(int32_t value) {
  if (FHeader.RightNumber != value) {
    FHeader.RightNumber = value;
    FIsDirty = true;
  }
}

uint8_t* TPage::GetKey(int keyCounter) { return Entry(keyCounter); }
const uint8_t* TPage::GetKey(int keyCounter) const { return Entry(keyCounter); }

// Key counters are 1-based. An empty page or an out-of-range counter gives 0, and otherwise the 4
// bytes right after the key are decoded.
int32_t TPage::GetRecordNumber(int keyCounter) const {
  if (FHeader.NumberOfKeys == 0 || keyCounter < 1 || keyCounter > FHeader.NumberOfKeys) return 0;
  return DecodeInt32(Entry(keyCounter) + FKeySize);
}

void TPage::SetRecordNumber(int keyCounter, int32_t value) {
  if (FHeader.NumberOfKeys == 0 || keyCounter < 1 || keyCounter > FHeader.NumberOfKeys) return;
  EncodeInt32(Entry(keyCounter) + FKeySize, value);
  FIsDirty = true;
}

// keyCounter comes in as the 0-based position to insert before and leaves as the 1-based number of
// the new entry. Inserting at 2 places the key in entry 3 and returns keyCounter 3.
void TPage::InsertKey(const uint8_t* newKey, int& keyCounter) {
  // Raises when the 16-bit key count is already at its maximum or the position lies outside
  // 0..NumberOfKeys.
  if (FHeader.NumberOfKeys == UINT16_MAX || keyCounter < 0 || keyCounter > FHeader.NumberOfKeys) Corrupt();
  size_t at = static_cast<size_t>(keyCounter) * EntrySize();
  FBuffer.insert(FBuffer.begin() + at, EntrySize(), 0);
  FSize = static_cast<int32_t>(FBuffer.size());
  // The new slot takes over the bytes of the entry it pushed aside, as the caller sets them next.
  if (at + EntrySize() < FBuffer.size()) std::memcpy(FBuffer.data() + at, FBuffer.data() + at + EntrySize(), EntrySize());
  // Only the key bytes are set here. The record number and counts in the slot are those copied
  // from the neighbour above until the caller changes them.
  std::memcpy(FBuffer.data() + at, newKey, FKeySize);
  ++FHeader.NumberOfKeys;
  keyCounter += 1;
  FIsDirty = true;
}

// Both counts look at eight bytes at a time: every entry a leaf takes in has them computed.
static_assert(std::endian::native == std::endian::little, "the first byte in memory is a word's lowest");

namespace {

// The bytes two keys share from their start, at most 254.
int SharedPrefix(const uint8_t* ka, const uint8_t* kb, int keySize) {
  // Compares 8 bytes at a time. On a mismatch the lowest set bit of x ^ y marks the first
  // differing byte in memory. If x ^ y is 0x0000000000FF0000, ctz gives 16, so the keys share 2
  // more bytes.
  const int limit = std::min<int>(254, keySize);
  int p = 0;
  for (; p + 8 <= limit; p += 8) {
    uint64_t x, y;
    std::memcpy(&x, ka + p, 8);
    std::memcpy(&y, kb + p, 8);
    // x differs from y here, so x ^ y is nonzero, which __builtin_ctzll requires.
    if (x != y) return p + __builtin_ctzll(x ^ y) / 8;
  }
  while (p < limit && ka[p] == kb[p]) ++p;
  return p;
}

// The zero bytes at the end of a key after its first Prefix bytes, at most 254; a non-unique key's
// record-ID tail stays out of the count.
int ZeroTail(const uint8_t* key, int keySize, bool unique, int prefix) {
  // A non-unique key's last 4 bytes are excluded, and if fewer than 5 bytes follow the prefix
  // there is no zero run to count. Example: key size 8 with prefix 4 gives 0.
  int end = keySize;
  if (!unique) {
    if (keySize - prefix < 5) return 0;
    end = keySize - 4;
  }
  int t = 0;
  // Words are read backwards from end. Each loop keeps the word inside the bytes after the prefix
  // and the total under 254.
  for (; t + 8 <= 254 && end - t - 8 >= prefix; t += 8) {
    uint64_t x;
    std::memcpy(&x, key + end - t - 8, 8);
    // The last byte in memory is the word's highest, so clz / 8 counts the zero bytes at the
    // word's end. A nonzero byte followed by two zero bytes gives a clz of 16 to 23, so 2 more are
    // counted.
    if (x != 0) return t + __builtin_clzll(x) / 8;
  }
  while (t < 254 && end - 1 - t >= prefix && key[end - 1 - t] == 0) ++t;
  return t;
}

}  // namespace

// Appends a key at the end of a leaf only, for example while a leaf is filled in key order. It
// returns false when the page has no room, and raises when called on an internal or full page.
bool TPage::AppendLeafEntry(const uint8_t* newKey, int32_t recordNumber) {
  if (!IsLeaf() || FHeader.NumberOfKeys == UINT16_MAX) Corrupt();
  const size_t stride = EntrySize();
  const size_t at = static_cast<size_t>(FHeader.NumberOfKeys) * stride;
  // The buffer must hold exactly NumberOfKeys unpacked entries, so the new entry lands right after
  // the last one.
  if (FBuffer.size() != at) Corrupt();
  // The counts and packed size ComputeCounts and UpdateCompressedSize give the entry at the end,
  // worked out before it is stored, so that an entry without room changes nothing.
  int p = 0, t = 0, size = 0;
  // The prefix is taken against the last stored entry, so the first entry of a page always gets 0.
  // Packed sizes: duplicate-byte k - p + 5, trailing-byte k - t + 5, full k - p - t + 6. A 20-byte
  // key with p = 6 and t = 3 under full compression packs into 17 bytes.
  const bool compressed = FKeyCompressionType >= icDuplicateByte && FKeyCompressionType <= icFull;
  if (compressed) {
    if (FKeyCompressionType != icTrailingByte && at > 0) p = SharedPrefix(FBuffer.data() + at - stride, newKey, FKeySize);
    if (FKeyCompressionType == icTrailingByte) t = ZeroTail(newKey, FKeySize, FKeyUnique, 0);
    if (FKeyCompressionType == icFull) t = ZeroTail(newKey, FKeySize, FKeyUnique, p);
    const int packed = FKeyCompressionType == icDuplicateByte ? FKeySize - p + 5
                       : FKeyCompressionType == icTrailingByte ? FKeySize - t + 5
                                                              : FKeySize - p - t + 6;
    size = FHeader.CompressedSize + packed;
    // The running packed size must still fit the page area after the header, or nothing is
    // changed.
    if (size > FPageSize - static_cast<int>(kPageHeaderSize)) return false;
  } else if (FHeader.NumberOfKeys + 1 > GetMaximumKeys()) {
    return false;
  }
  FBuffer.resize(at + stride);
  uint8_t* entry = FBuffer.data() + at;
  std::memcpy(entry, newKey, FKeySize);
  EncodeInt32(entry + FKeySize, recordNumber);
  // The prefix and trailing counts are stored only when entries carry the two count bytes after
  // the record number and statistics field.
  if (!CompactEntries()) {
    entry[FKeySize + 8] = static_cast<uint8_t>(p);
    entry[FKeySize + 9] = static_cast<uint8_t>(t);
  }
  ++FHeader.NumberOfKeys;
  FHeader.CompressedSize = static_cast<uint16_t>(size);
  FSize = static_cast<int32_t>(FBuffer.size());
  FIsDirty = true;
  return true;
}

// Only the key bytes of an existing 1-based entry change. The record number, counts and packed
// size are left to the caller.
void TPage::UpdateKey(const uint8_t* newKey, int keyCounter) {
  if (keyCounter < 1 || keyCounter > FHeader.NumberOfKeys) Corrupt();
  std::memcpy(Entry(keyCounter), newKey, FKeySize);
  FIsDirty = true;
}

void TPage::DeleteKey(int& keyCounter) {
  if (keyCounter < 1 || keyCounter > FHeader.NumberOfKeys) Corrupt();
  // The entry is removed from the unpacked buffer. The packed size is not changed here.
  size_t at = static_cast<size_t>(keyCounter - 1) * EntrySize();
  FBuffer.erase(FBuffer.begin() + at, FBuffer.begin() + at + EntrySize());
  FSize = static_cast<int32_t>(FBuffer.size());
  --FHeader.NumberOfKeys;
  // keyCounter stays on the entry that followed the deleted one, or on the new last entry.
  // Deleting entry 3 of 3 leaves it at 2, and deleting the only key leaves it at 0.
  if (keyCounter > FHeader.NumberOfKeys) keyCounter = FHeader.NumberOfKeys;
  FIsDirty = true;
}

// A leaf entry stands for one key. An internal entry stores the key count below it in the 4 bytes
// after its record number, and an empty page or an out-of-range counter gives 0.
int32_t TPage::GetLowerKeyCount(int keyCounter) const {
  if (FHeader.NumberOfKeys == 0) return 0;
  if (IsLeaf()) return 1;
  if (keyCounter < 1 || keyCounter > FHeader.NumberOfKeys) return 0;
  return DecodeInt32(Entry(keyCounter) + FKeySize + 4);
}

void TPage::SetLowerKeyCount(int keyCounter, int32_t value) {
  // Pages without statistics, empty pages and out-of-range counters ignore the call and stay
  // clean.
  if (!KeepsStatistics() || FHeader.NumberOfKeys == 0 || keyCounter < 1 || keyCounter > FHeader.NumberOfKeys) return;
  EncodeInt32(Entry(keyCounter) + FKeySize + 4, value);
  FIsDirty = true;
}

// Read-modify-write through the two methods above, so they keep the same range rules.
void TPage::IncLowerKeyCount(int keyCounter) { SetLowerKeyCount(keyCounter, GetLowerKeyCount(keyCounter) + 1); }
void TPage::DecLowerKeyCount(int keyCounter) { SetLowerKeyCount(keyCounter, GetLowerKeyCount(keyCounter) - 1); }

// The number of keys under this page: its own key count for a leaf, and the sum of all stored
// lower counts for an internal page.
int64_t TPage::GetTotalLowerKeyCount() const {
  if (IsLeaf()) return FHeader.NumberOfKeys;
  return SumLowerKeyCounts(FHeader.NumberOfKeys);
}

// Keys before entry keyCounter. On a leaf that is keyCounter - 1. On an internal page it is the
// counts of the earlier entries, so counts 10, 20 and 30 with keyCounter 3 give 30.
int64_t TPage::GetPageKeyCount(int keyCounter) const {
  if (IsLeaf()) return keyCounter - 1;
  return SumLowerKeyCounts(std::min<int>(keyCounter - 1, FHeader.NumberOfKeys));
}

// The lower-key counts of entries 1 to Count of an internal page, read in one pass (every descent
// that numbers its position adds them up on each level).
int64_t TPage::SumLowerKeyCounts(int count) const {
  // The counts sit at offset key size + 4 in each entry, so the pointer advances by one stride per
  // entry. count must not exceed the entries in the buffer.
  int64_t total = 0;
  const size_t stride = EntrySize();
  const uint8_t* counts = FBuffer.data() + FKeySize + 4;
  for (int k = 0; k < count; ++k, counts += stride) total += DecodeInt32(counts);
  return total;
}

// Capacity for fixed-size entries: key plus record number, plus the lower count when statistics
// are kept. An area of 1000 bytes with a 21-byte key and statistics holds 1000 / 29 = 34.
int TPage::GetMaximumKeys() const {
  int area = FPageSize - static_cast<int>(kPageHeaderSize);
  return area / (FKeySize + (KeepsStatistics() ? 8 : 4));
}

// A compressed leaf is full by its packed byte size, and any other page by its key count.
bool TPage::PageDataOverflowed() const {
  if (IsLeaf() && FKeyCompressionType >= icDuplicateByte && FKeyCompressionType <= icFull)
    return FHeader.CompressedSize > FPageSize - static_cast<int>(kPageHeaderSize);
  return FHeader.NumberOfKeys > GetMaximumKeys();
}

// Compact entries carry no count bytes, so both counts read as 0.
uint8_t TPage::GetPrefixCount(int keyCounter) const { return CompactEntries() ? 0 : Entry(keyCounter)[FKeySize + 8]; }
uint8_t TPage::GetTrailingCount(int keyCounter) const { return CompactEntries() ? 0 : Entry(keyCounter)[FKeySize + 9]; }

int TPage::CommonPrefix(int a, int b) const { return SharedPrefix(Entry(a), Entry(b), FKeySize); }

int TPage::TrailingZeros(int keyCounter, int prefix) const {
  return ZeroTail(Entry(keyCounter), FKeySize, FKeyUnique, prefix);
}

// The bytes the entry takes when packed into the page, from its stored counts. Uncompressed
// entries take the key and record number.
int TPage::EntryPackedSize(int keyCounter) const {
  int p = GetPrefixCount(keyCounter), t = GetTrailingCount(keyCounter);
  switch (FKeyCompressionType) {
    case icDuplicateByte: return FKeySize - p + 5;
    case icTrailingByte: return FKeySize - t + 5;
    case icFull: return FKeySize - p - t + 6;
    default: return FKeySize + 4;
  }
}

// Sets one entry's stored counts from its current key and its predecessor, which must already be
// final. The first entry never shares a prefix.
void TPage::ComputeCounts(int k) {
  uint8_t* entry = Entry(k);
  int p = 0, t = 0;
  if (FKeyCompressionType == icDuplicateByte || FKeyCompressionType == icFull) p = k == 1 ? 0 : CommonPrefix(k - 1, k);
  if (FKeyCompressionType == icTrailingByte) t = TrailingZeros(k, 0);
  if (FKeyCompressionType == icFull) t = TrailingZeros(k, p);
  entry[FKeySize + 8] = static_cast<uint8_t>(p);
  entry[FKeySize + 9] = static_cast<uint8_t>(t);
}

// a is the 1-based entry just inserted, or the entry about to be deleted and still present. The
// entry is added or subtracted from the running packed size, and its follower is recounted because
// its prefix partner changes. With countsOnly, the counts change but the stored size does not.
void TPage::UpdateCompressedSize(int a, bool inserted, bool countsOnly) {
  if (!IsLeaf() || FKeyCompressionType < icDuplicateByte || FKeyCompressionType > icFull) {
    FHeader.CompressedSize = 0;
    return;
  }
  int n = FHeader.NumberOfKeys;
  if (a < 1 || a > n) Corrupt();
  int size = FHeader.CompressedSize;
  // Trailing-only counts depend on the entry itself, so a follower never needs a recount there.
  bool followerChanges = FKeyCompressionType != icTrailingByte && a < n;
  auto setPrefixAgainst = [&](int entry, int previous) {
    // A previous position below 1 means the follower becomes the first entry, which shares no
    // prefix.
    int p = previous < 1 ? 0 : CommonPrefix(previous, entry);
    Entry(entry)[FKeySize + 8] = static_cast<uint8_t>(p);
    if (FKeyCompressionType == icFull) Entry(entry)[FKeySize + 9] = static_cast<uint8_t>(TrailingZeros(entry, p));
  };
  if (inserted) {
    ComputeCounts(a);
    size += EntryPackedSize(a);
    if (followerChanges) {
      size -= EntryPackedSize(a + 1);
      setPrefixAgainst(a + 1, a);
      size += EntryPackedSize(a + 1);
    }
  } else {
    // Deleting entry 2 of 3 subtracts entries 2 and 3, recounts entry 3 against entry 1 and adds
    // entry 3 back.
    size -= EntryPackedSize(a);
    if (followerChanges) {
      size -= EntryPackedSize(a + 1);
      setPrefixAgainst(a + 1, a - 1);
      size += EntryPackedSize(a + 1);
    }
  }
  // The running size is clamped to the 16-bit field.
  if (!countsOnly) FHeader.CompressedSize = static_cast<uint16_t>(std::clamp(size, 0, 65535));
  FIsDirty = true;
}

// Sums the packed size of every entry from its stored counts, capped at 65535. Pages other than
// compressed leaves keep 0.
void TPage::RecalcCompressedSize() {
  if (!IsLeaf() || FKeyCompressionType < icDuplicateByte || FKeyCompressionType > icFull) {
    FHeader.CompressedSize = 0;
    return;
  }
  int size = 0;
  for (int k = 1; k <= FHeader.NumberOfKeys; ++k) size += EntryPackedSize(k);
  FHeader.CompressedSize = static_cast<uint16_t>(std::min(size, 65535));
}

void TPage::RecountEntries() {
  if (!IsLeaf() || FKeyCompressionType < icDuplicateByte || FKeyCompressionType > icFull) {
    FHeader.CompressedSize = 0;
    return;
  }
  // Each entry's counts depend on the entry before it only: one pass in order.
  for (int k = 1; k <= FHeader.NumberOfKeys; ++k) ComputeCounts(k);
  // Stored counts may have changed, so a non-empty page is marked dirty even if the values come
  // out the same.
  if (FHeader.NumberOfKeys > 0) FIsDirty = true;
  RecalcCompressedSize();
}

// A page that is in use or has unsaved changes is not overwritten from disk. A set read flag is
// consumed here instead of reading.
void TPage::Read(const uint8_t* readBuffer) {
  if (FUseCount > 0 || FIsDirty || FReadFlag) {
    FReadFlag = false;
    return;
  }
  // A plain page is unpacked where it lies; an enciphered one from the file's deciphered copy.
  const uint8_t* bytes = readBuffer;
  // The deciphered copy goes into the file's shared page image, so the caller's buffer keeps the
  // bytes as read.
  if (const TTableCipher* cipher = FIndexFile->GetCipher()) {
    std::vector<uint8_t>& image = FIndexFile->PageImage();
    image.assign(readBuffer, readBuffer + FPageSize);
    cipher->Decrypt(image.data(), image.size());
    bytes = image.data();
  }
  TPageHeader header;
  header.DecodeFrom(bytes, kPageHeaderSize);
  const uint8_t* area = bytes + kPageHeaderSize;
  size_t areaSize = FPageSize - kPageHeaderSize;
  // Types above ptData are not known, and the stride depends on the type, so it is recomputed
  // before any entry is sized.
  if (header.PageType > ptData) Corrupt();
  FHeader = header;
  UpdateEntrySize();
  SetSize(0);
  // A data page's area is copied unparsed.
  if (header.PageType == ptData) {
    SetSize(static_cast<int32_t>(areaSize));
    std::memcpy(FBuffer.data(), area, areaSize);
    FIsDirty = false;
    return;
  }
  int n = header.NumberOfKeys;
  // An empty page keeps no entries and a packed size of 0.
  if (n == 0) {
    FHeader.CompressedSize = 0;
    FIsDirty = false;
    return;
  }
  bool leaf = IsLeaf();
  // Only leaves are compressed. Internal pages are read as fixed-size entries whatever the
  // definition says.
  uint8_t compression = leaf ? FKeyCompressionType : static_cast<uint8_t>(icNone);
  if (FKeySize < 1 || FKeySize > kMaxStoredKeySize || compression > icFull) Corrupt();
  // The smallest packed entry bounds how many entries the page can really hold.
  size_t minEntry = leaf ? (compression == icNone ? FKeySize + 4u : 5u) : FKeySize + (FNoKeyStatistics ? 4u : 8u);
  if (static_cast<size_t>(n) * minEntry > areaSize) Corrupt();
  if (leaf && compression == icNone) {
    // Kept in memory as packed (checked against the area above).
    const size_t bytes = static_cast<size_t>(n) * minEntry;
    FBuffer.assign(area, area + bytes);
    FSize = static_cast<int32_t>(bytes);
    FHeader.CompressedSize = 0;
    FIsDirty = false;
    return;
  }
  // Emptied above, so the entries grow zero-filled: the counts a leaf does not store read as 0.
  ResizeEntries(n);
  if (compression == icNone) {
    // Entries of one size (checked against the area above) unpack in one copy each.
    for (int e = 1; e <= n; ++e) CopyEntry(Entry(e), area + (e - 1) * minEntry, minEntry);
    RecalcCompressedSize();
    FIsDirty = false;
    return;
  }
  // pos is the read cursor into the packed area. need raises corruption before any read would pass
  // its end.
  size_t pos = 0;
  auto need = [&](size_t count) {
    if (pos + count > areaSize) Corrupt();
  };
  const int k = FKeySize;
  for (int e = 1; e <= n; ++e) {
    uint8_t* entry = Entry(e);
    if (!leaf) {
      size_t size = k + 4 + (FNoKeyStatistics ? 0 : 4);
      need(size);
      std::memcpy(entry, area + pos, k + 4);
      if (!FNoKeyStatistics) std::memcpy(entry + k + 4, area + pos + k + 4, 4);
      pos += size;
      continue;
    }
    int p = 0, t = 0;
    if (compression == icDuplicateByte || compression == icFull) {
      need(1);
      // The first entry's prefix byte is read but taken as 0, since there is no earlier key to
      // share with.
      p = e == 1 ? 0 : area[pos];
      ++pos;
    }
    if (compression == icTrailingByte || compression == icFull) {
      need(1);
      t = area[pos];
      ++pos;
    }
    // The shared prefix and the zero run cannot together exceed the key.
    if (p + t > k) Corrupt();
    // The prefix comes from the previous entry as already unpacked, which is why entries are
    // decoded strictly in order.
    if (p > 0) std::memcpy(entry, Entry(e - 1), p);
    // Non-unique keys under trailing-byte or full compression, with at least 5 bytes after the
    // prefix, store their last 4 key bytes after the head, past the zero run. Example: k = 20, p =
    // 6, t = 3 gives a 7-byte head in bytes 6 to 12, zeros in 13 to 15, and the tail in 16 to 19.
    bool splitTail = !FKeyUnique && compression != icNone && compression != icDuplicateByte && k - p >= 5;
    if (splitTail) {
      // The zero run must end before the 4-byte tail.
      if (p + t > k - 4) Corrupt();
      size_t head = k - t - 4 - p;
      need(head + 4);
      std::memcpy(entry + p, area + pos, head);
      std::memset(entry + p + head, 0, t);
      std::memcpy(entry + k - 4, area + pos + head, 4);
      pos += head + 4;
    } else {
      size_t body = k - t - p;
      need(body);
      std::memcpy(entry + p, area + pos, body);
      std::memset(entry + p + body, 0, t);
      pos += body;
    }
    // The record number follows the key bytes in both layouts.
    need(4);
    std::memcpy(entry + k, area + pos, 4);
    pos += 4;
    // The counts are kept as read, so a later Write or EntryPackedSize reproduces the same layout.
    entry[k + 8] = static_cast<uint8_t>(p);
    entry[k + 9] = static_cast<uint8_t>(t);
  }
  RecalcCompressedSize();
  FIsDirty = false;
}

void TPage::Write(uint8_t* writeBuffer) {
  // Packed straight into the caller's page of IndexPageSize bytes; only the bytes after the
  // entries are cleared, not the whole page (every flushed page comes through here).
  uint8_t* bytes = writeBuffer;
  uint8_t* area = bytes + kPageHeaderSize;
  size_t areaSize = FPageSize - kPageHeaderSize;
  size_t pos = 0;
  auto room = [&](size_t count) {
    if (pos + count > areaSize) Corrupt();  // an overflowed page must be split before it is written
  };
  // A data page's bytes are copied back as they are, at most one area's worth.
  if (FHeader.PageType == ptData) {
    pos = std::min(FBuffer.size(), areaSize);
    std::memcpy(area, FBuffer.data(), pos);
  } else if (FHeader.NumberOfKeys > 0 && (!IsLeaf() || FKeyCompressionType == icNone)) {
    // Entries of one size pack in one copy each: key and number, and the count on internal pages.
    const size_t size = FKeySize + 4u + (IsLeaf() || FNoKeyStatistics ? 0u : 4u);
    const int n = FHeader.NumberOfKeys;
    if (static_cast<size_t>(n) * size > areaSize) Corrupt();  // an overflowed page must be split first
    if (size == EntrySize())
      std::memcpy(area, Entry(1), static_cast<size_t>(n) * size);
    else
      PackEntries(area, Entry(1), n, size, EntrySize());
    pos = static_cast<size_t>(n) * size;
  } else if (FHeader.NumberOfKeys > 0) {
    bool leaf = IsLeaf();
    uint8_t compression = leaf ? FKeyCompressionType : static_cast<uint8_t>(icNone);
    const int k = FKeySize;
    for (int e = 1; e <= FHeader.NumberOfKeys; ++e) {
      const uint8_t* entry = Entry(e);
      if (!leaf) {
        size_t size = k + 4 + (FNoKeyStatistics ? 0 : 4);
        room(size);
        std::memcpy(area + pos, entry, size);
        pos += size;
        continue;
      }
      // Counts come from the entry as ComputeCounts or Read left them. The first entry's prefix is
      // forced to 0, as Read expects.
      int p = (compression == icDuplicateByte || compression == icFull) ? entry[k + 8] : 0;
      int t = (compression == icTrailingByte || compression == icFull) ? entry[k + 9] : 0;
      if (e == 1) p = 0;
      if (p + t > k) Corrupt();
      if (compression == icDuplicateByte || compression == icFull) {
        room(1);
        area[pos++] = static_cast<uint8_t>(p);
      }
      if (compression == icTrailingByte || compression == icFull) {
        room(1);
        area[pos++] = static_cast<uint8_t>(t);
      }
      // The same split of a non-unique key's 4-byte tail as in Read, so the two layouts match byte
      // for byte.
      bool splitTail = !FKeyUnique && compression != icNone && compression != icDuplicateByte && k - p >= 5;
      if (splitTail) {
        if (p + t > k - 4) Corrupt();
        size_t head = k - t - 4 - p;
        room(head + 4);
        std::memcpy(area + pos, entry + p, head);
        std::memcpy(area + pos + head, entry + k - 4, 4);
        pos += head + 4;
      } else {
        size_t body = k - t - p;
        room(body);
        std::memcpy(area + pos, entry + p, body);
        pos += body;
      }
      room(4);
      std::memcpy(area + pos, entry + k, 4);
      pos += 4;
    }
  }
  // Clears the area after the last packed byte, then writes the page header over the front of the
  // page.
  std::memset(area + pos, 0, areaSize - pos);
  FHeader.EncodeTo(bytes);
  // The whole page is enciphered in place, so the caller's buffer holds the enciphered image
  // afterwards.
  if (const TTableCipher* cipher = FIndexFile->GetCipher()) cipher->Encrypt(bytes, static_cast<size_t>(FPageSize));
  FIsDirty = false;
  FWriteFlag = false;
}

// ---- TIndexFile -----------------------------------------------------------------------------------

TIndexFile::TIndexFile(IBufferTable* owner, int32_t indexPageSize, const TTableCipher* cipher, TTableFileStore* store)
    : TBufferedFile(owner),
      FOwnStore(std::make_unique<TEngineFileStore>(*this)),
      FStore(store ? store : FOwnStore.get()),
      FPageSize(indexPageSize),
      FCipher(cipher) {}

TIndexFile::~TIndexFile() = default;

// A new file takes the engine's own signature.
void TIndexFile::CreateFile() { CreateFile(EngineSignatureDigest()); }

// Opening accepts a header signed with either the engine digest or the default digest carried in
// the check.
void TIndexFile::OpenFile() {
  TIndexFileOpenCheck check;
  check.EngineSignature = EngineSignatureDigest();
  check.DefaultSignature = DefaultSignatureDigest();
  OpenFile(check);
}

// Raised as a corrupt header, since the page size is fixed when the file is opened or created.
void TIndexFile::CheckPageSize() const {
  if (!IsValidIndexPageSize(FPageSize)) RaiseTableError(TRELSA_HEADERCORRUPT, TableName());
}

// Sets a fresh in-memory header and clears every definition. NextEndingPage 1 means the file has
// no pages yet, and the dirty flag makes the next header write store the new header.
void TIndexFile::CreateFile(const TMD5Digest& engineSignature) {
  CheckPageSize();
  if (UsesEngineFile()) TBufferedFile::CreateFile();
  FHeader = TIndexHeader();
  FHeader.VersionNum = kTableVersionNum;
  FHeader.FileSignature = engineSignature;
  FHeader.NextEndingPage = 1;
  FHeader.IsDirty = true;
  for (TIndexDefinition& d : FIndexDefinitions) d.Clear();
}

// The page size is checked before any page is read. The header and first definitions are then
// read, the version, signature and index count checked, and only then are definitions decoded and
// buffers set up.
void TIndexFile::OpenFile(const TIndexFileOpenCheck& check) {
  CheckPageSize();
  if (UsesEngineFile()) TBufferedFile::OpenFile();
  FHeader = TIndexHeader();
  // A plain file's header and its first definitions come in one read (a table seldom has more
  // than a few indexes); a short file takes the separate reads, which report as they always did.
  constexpr int kFirstSlots = 4;
  uint8_t head[512 + kFirstSlots * kDefinitionSize];
  // The combined read is used only for unciphered files and only when that many bytes could be
  // read from offset 0.
  const bool together = FCipher == nullptr && FStore->ReadAt(0, head, sizeof head);
  if (together) {
    FHeader.DecodeFrom(head, sizeof head);
    // A freshly read header matches the file, whatever its stored dirty byte says.
    FHeader.IsDirty = false;
  } else {
    ReadHeader();
  }
  CheckHeaderVersionAndSignature(FHeader, check.EngineSignature, check.DefaultSignature, TableName());
  // More secondaries than the header can describe means the header is corrupt.
  if (FHeader.IndexCount > kMaxSecondaryIndexes) RaiseTableError(TRELSA_HEADERCORRUPT, TableName());
  // Definitions start 512 bytes into the file, so the bytes after the header already hold the
  // first four slots.
  ReadIndexDefinitions(together ? head + 512 : nullptr, together ? kFirstSlots : 0);
  InitializeBuffers();
}

// Definitions are cleared and their dirty flag dropped before the file closes, so they are not
// written on close.
void TIndexFile::CloseFile() {
  for (TIndexDefinition& d : FIndexDefinitions) d.Clear();
  FIndexesAreDirty = false;
  TBufferedFile::CloseFile();
}

void TIndexFile::ReadHeader() { ReadCipheredHeader(*FStore, FCipher, FHeader, TableName()); }

// Writes only a dirty header unless forced, and marks the table as written.
bool TIndexFile::WriteHeader(bool forceHeader) {
  if (!forceHeader && !FHeader.IsDirty) return false;
  WriteCipheredHeader(*FStore, FCipher, FHeader);
  FDataTable->SetWrittenTo(true);
  FHeader.IsDirty = false;
  return true;
}

// Advances the header's stamp so other openers can detect the change, and marks the table as
// written.
void TIndexFile::UpdateHeaderStamp() {
  AdvanceHeaderStamp(FHeader);
  FDataTable->SetWrittenTo(true);
}

// Truncating to the header area drops every page, and the chain fields are reset to match an empty
// file. The index count, the definitions and the signature stay.
void TIndexFile::ClearHeader() {
  FStore->Truncate(kIndexHeaderAreaSize);
  if (GetForceFlush()) FStore->Flush();
  FDataTable->SetWrittenTo(true);
  // The stamp is kept: the next header write advances it, so other openers see the emptied file.
  FHeader.VersionNum = kTableVersionNum;
  FHeader.NextEndingPage = 1;
  FHeader.NextFreePage = 0;
  FHeader.RootPages.fill(0);
  FHeader.DataRootPages.fill(0);
  FHeader.IsDirty = true;
}

// Rereads the header, replacing the in-memory copy, and reports whether its stamp moved since the
// last read.
bool TIndexFile::CheckForChanges() {
  int32_t before = FHeader.UpdateStamp;
  ReadHeader();
  return FHeader.UpdateStamp != before;
}

void TIndexFile::ReadIndexDefinitions() { ReadIndexDefinitions(nullptr, 0); }

void TIndexFile::ReadIndexDefinitions(const uint8_t* firstSlots, int firstSlotCount) {
  // count is the number of secondaries, so slots 0..count are in use: the primary and the
  // secondaries.
  const int count = std::min<int>(FHeader.IndexCount, kMaxSecondaryIndexes);
  // Only the slots in use are read and decoded: the primary, the secondaries and the text index.
  // A ciphered block is deciphered whole, as it was enciphered.
  std::unique_ptr<uint8_t[]> block;
  const uint8_t* slots = firstSlots;
  const uint8_t* textImage = nullptr;
  uint8_t text[kDefinitionSize];
  if (FCipher) {
    block = std::make_unique_for_overwrite<uint8_t[]>(kDefinitionBlockSize);
    if (!FStore->ReadAt(512, block.get(), kDefinitionBlockSize)) RaiseTableError(TRELSA_READERR, TableName());
    FCipher->Decrypt(block.get(), kDefinitionBlockSize);
    slots = block.get();
    textImage = slots + static_cast<size_t>(kTextIndexPos) * kDefinitionSize;
  } else {
    // Four first slots cover count 0 to 3. At count 4 and above, count + 1 slots are read from
    // offset 512 instead.
    if (slots == nullptr || count >= firstSlotCount) {
      const size_t used = static_cast<size_t>(count + 1) * kDefinitionSize;
      block = std::make_unique_for_overwrite<uint8_t[]>(used);
      if (!FStore->ReadAt(512, block.get(), used)) RaiseTableError(TRELSA_READERR, TableName());
      slots = block.get();
    }
    // In a plain file the text index slot is read on its own at its fixed position.
    if (!FStore->ReadAt(512 + static_cast<int64_t>(kTextIndexPos) * kDefinitionSize, text, sizeof text))
      RaiseTableError(TRELSA_READERR, TableName());
    textImage = text;
  }
  for (int i = 0; i <= count; ++i) FIndexDefinitions[i].DecodeFrom(slots + i * kDefinitionSize, kDefinitionSize);
  // Slots between the last secondary and the text index are cleared, not read.
  for (int i = count + 1; i < kTextIndexPos; ++i) FIndexDefinitions[i].Clear();
  FIndexDefinitions[kTextIndexPos].DecodeFrom(textImage, kDefinitionSize);
  FIndexesAreDirty = false;
}

// Writes the whole definition block, unused slots as zeros, so a ciphered block is enciphered
// whole as it is read. It is skipped unless forced or dirty.
bool TIndexFile::WriteIndexDefinitions(bool force) {
  if (!force && !FIndexesAreDirty) return false;
  std::vector<uint8_t> block(kDefinitionBlockSize, 0);
  int count = std::min<int>(FHeader.IndexCount, kMaxSecondaryIndexes);
  for (int i = 0; i < kIndexPositions; ++i)
    if (i <= count || i == kTextIndexPos) FIndexDefinitions[i].EncodeTo(block.data() + i * kDefinitionSize);
  if (FCipher) FCipher->Encrypt(block.data(), block.size());
  FStore->WriteAt(512, block.data(), block.size());
  if (GetForceFlush()) FStore->Flush();
  FIndexesAreDirty = false;
  return true;
}

// The header is marked dirty only when the value really changes, here and in the setters below.
void TIndexFile::SetRootPageNumber(int indexPos, int32_t value) {
  if (FHeader.RootPages[indexPos] != value) {
    FHeader.RootPages[indexPos] = value;
    FHeader.IsDirty = true;
  }
}

void TIndexFile::SetDataRootPageNumber(int indexPos, int32_t value) {
  if (FHeader.DataRootPages[indexPos] != value) {
    FHeader.DataRootPages[indexPos] = value;
    FHeader.IsDirty = true;
  }
}

// A nonzero NextFreePage is the head of the free list. When it is 0, the next page comes from the
// end of the file.
int32_t TIndexFile::GetNextFreePageNumber() const {
  return FHeader.NextFreePage != 0 ? FHeader.NextFreePage : FHeader.NextEndingPage;
}

void TIndexFile::SetNextFreePageNumber(int32_t value) {
  if (FHeader.NextFreePage != value) {
    FHeader.NextFreePage = value;
    FHeader.IsDirty = true;
  }
}

// Always marks the header dirty. The value is stored in one byte.
void TIndexFile::SetIndexCount(int value) {
  FHeader.IndexCount = static_cast<uint8_t>(value);
  FHeader.IsDirty = true;
}

// An automatic primary index keys on the record-ID field.
bool TIndexFile::GetAutoPrimaryIndex() const { return FIndexDefinitions[0].KeyFields[0] == kRecordIDFieldNum; }

// Replaces the definition with the copied fields, names capped at 60 characters, and resets its
// root page so the index starts empty. Both the header and the definitions are marked dirty.
void TIndexFile::SetIndexDefinition(int indexPos, const TIndexDefinition& source) {
  TIndexDefinition& d = FIndexDefinitions[indexPos];
  d = TIndexDefinition();
  d.IndexName = source.IndexName.substr(0, 60);
  d.KeySize = source.KeySize;
  d.KeyDescending = source.KeyDescending;
  d.KeyCaseInsensitive = source.KeyCaseInsensitive;
  d.KeyUnique = source.KeyUnique;
  d.KeyCompressionType = source.KeyCompressionType;
  d.NoKeyStatistics = source.NoKeyStatistics;
  d.KeyFieldCount = source.KeyFieldCount;
  d.KeyFields = source.KeyFields;
  d.KeyDescendingFields = source.KeyDescendingFields;
  FHeader.RootPages[indexPos] = 0;
  FHeader.IsDirty = true;
  FIndexesAreDirty = true;
}

// Only the name and the key fields change. The key size, flags and root page stay, so the stored
// keys must still fit them.
void TIndexFile::UpdateIndexDefinition(int indexPos, const TIndexDefinition& source) {
  TIndexDefinition& d = FIndexDefinitions[indexPos];
  d.IndexName = source.IndexName.substr(0, 60);
  d.KeyFields = source.KeyFields;
  d.KeyDescendingFields = source.KeyDescendingFields;
  FIndexesAreDirty = true;
}

namespace {

void CheckKeyFieldsNotBlob(const TIndexDefinition& definition, const std::vector<TFieldDefinition>& fields,
                           const std::string& tableName, const std::string& indexName) {
  // Key fields are scanned until a field number of 0 or kMaxKeyFields. Any key field of blob type
  // raises with the field named.
  for (int i = 0; i < kMaxKeyFields && definition.KeyFields[i] != 0; ++i) {
    for (const TFieldDefinition& f : fields) {
      if (f.FieldNum == definition.KeyFields[i] && f.DataType == ftBlob) {
        TErrorContext context;
        context.TableName = tableName;
        context.IndexName = indexName;
        context.FieldName = f.FieldName;
        RaiseTableError(TRELSA_SEARCHCOLREQD, context);
      }
    }
  }
}

}  // namespace

// A primary index can replace only an empty primary (key size 0) or the automatic one. The result
// always has no name and unique keys.
void TIndexFile::AddPrimaryIndex(const TIndexDefinition& definition, const std::vector<TFieldDefinition>& fields) {
  if (FIndexDefinitions[0].KeySize != 0 && !GetAutoPrimaryIndex()) {
    TErrorContext context;
    context.TableName = TableName();
    context.IndexName = "Primary";
    RaiseTableError(TRELSA_PRIMARYKEYREDEFINE, context);
  }
  if (definition.KeyFieldCount > kMaxKeyFields) RaiseTableError(TRELSA_INDEXLIMIT, TableName());
  CheckKeyFieldsNotBlob(definition, fields, TableName(), "Primary");
  SetIndexDefinition(0, definition);
  FIndexDefinitions[0].IndexName.clear();
  FIndexDefinitions[0].KeyUnique = true;
  FHeader.DataRootPages[0] = 0;
}

void TIndexFile::AddSecondaryIndex(const TIndexDefinition& definition, const std::vector<TFieldDefinition>& fields) {
  TErrorContext context;
  context.TableName = TableName();
  context.IndexName = definition.IndexName;
  // Checks run in order: index limits, a name, a valid first character, no name already used among
  // the secondaries, and then no blob key fields.
  if (FHeader.IndexCount >= kMaxSecondaryIndexes || definition.KeyFieldCount > kMaxKeyFields)
    RaiseTableError(TRELSA_INDEXLIMIT, context);
  if (definition.IndexName.empty()) RaiseTableError(TRELSA_INDEXNAMEREQUIRED, context);
  if (!IsIdentifierStart(static_cast<uint8_t>(definition.IndexName[0]))) RaiseTableError(TRELSA_INVALIDINDEXNAME, context);
  for (int i = 1; i <= FHeader.IndexCount; ++i)
    if (SameName(FIndexDefinitions[i].IndexName, definition.IndexName)) RaiseTableError(TRELSA_INDEXEXISTS, context);
  CheckKeyFieldsNotBlob(definition, fields, TableName(), definition.IndexName);
  // The new index takes the next free position after the existing secondaries.
  int position = FHeader.IndexCount + 1;
  FHeader.IndexCount = static_cast<uint8_t>(position);
  SetIndexDefinition(position, definition);
  FHeader.DataRootPages[position] = 0;
}

// With adjustment, the later definitions and roots shift down one place. Deleting position 2 of 4
// moves 3 to 2 and 4 to 3 and leaves a count of 3. Without it, only the root is dropped, and a
// user primary becomes the automatic primary again.
void TIndexFile::DeleteIndex(int indexPos, bool adjustIndexDefinitions) {
  if (adjustIndexDefinitions && indexPos >= 1 && indexPos <= kMaxSecondaryIndexes) {
    for (int i = indexPos; i < kMaxSecondaryIndexes; ++i) {
      FIndexDefinitions[i] = FIndexDefinitions[i + 1];
      FHeader.RootPages[i] = FHeader.RootPages[i + 1];
      FHeader.DataRootPages[i] = FHeader.DataRootPages[i + 1];
    }
    FIndexDefinitions[kMaxSecondaryIndexes] = TIndexDefinition();
    FHeader.RootPages[kMaxSecondaryIndexes] = 0;
    FHeader.DataRootPages[kMaxSecondaryIndexes] = 0;
    if (FHeader.IndexCount > 0) --FHeader.IndexCount;
  } else if (indexPos >= 1 || (indexPos == 0 && !GetAutoPrimaryIndex())) {
    FHeader.RootPages[indexPos] = 0;
    if (indexPos == 0) FIndexDefinitions[0] = MakeAutoPrimaryIndex();
  }
  FHeader.IsDirty = true;
  FIndexesAreDirty = true;
}

// Names compare case-insensitively over the primary and every secondary in use.
bool TIndexFile::IndexExists(const std::string& name) const {
  for (int i = 0; i <= FHeader.IndexCount && i <= kMaxSecondaryIndexes; ++i)
    if (AnsiUpperCase(FIndexDefinitions[i].IndexName) == AnsiUpperCase(name)) return true;
  return false;
}

// The buffered file's cache holds index pages.
std::unique_ptr<TBuffer> TIndexFile::CreateBuffer() { return std::make_unique<TPage>(this); }

void TIndexFile::RaiseBuffersCorrupt() {
  RaiseTableFileCorrupt(TRELSA_INDEXCORRUPT, TableName(), FDataTable->GetDatabaseName());
}

void TIndexFile::CheckFileFull() {
  TDataEngine* engine = GetDataEngine();
  // Without an engine there is no size limit to check.
  if (engine != nullptr && GetFileSize() > engine->GetMaximumFileSize()) RaiseTableError(TRELSA_TABLEFULL, TableName());
}

// Without an engine the defaults are 8192 buffers and 65536, and each buffer is sized with 64
// bytes over its page.
int32_t TIndexFile::GetMaxBufferCount() {
  TDataEngine* engine = GetDataEngine();
  int32_t maxCount = engine ? engine->GetMaxIndexBufferCount() : 8192;
  int32_t maxSize = engine ? engine->GetMaxIndexBufferSize() : 65536;
  return TableCacheBufferCount(maxCount, maxSize, GetBufferSize() + 64);
}

// The file is read and written in whole pages.
int32_t TIndexFile::GetIOBlockSize() {
  CheckPageSize();
  return FPageSize;
}

// One more page now exists at the end of the file, so the header must be written again.
void TIndexFile::IncIOBlocksUsed() {
  ++FHeader.NextEndingPage;
  FHeader.IsDirty = true;
}

// The page takes its key settings from the definition at indexPos, or none when the position is
// out of range.
std::unique_ptr<TPage> TIndexFile::NewPage(int indexPos) {
  CheckPageSize();
  auto page = std::make_unique<TPage>(this);
  page->InitializeFor(indexPos >= 0 && indexPos < kIndexPositions ? &FIndexDefinitions[indexPos] : nullptr);
  return page;
}

// Pages are read and written after the header area, one page size each, and failures are reported
// as index corruption.
void TIndexFile::ReadPage(TPage& page) {
  ReadTableUnit(*this, page, kIndexHeaderAreaSize, FPageSize, TRELSA_INDEXCORRUPT);
}

void TIndexFile::WritePage(TPage& page) {
  WriteTableUnit(*this, page, kIndexHeaderAreaSize, FPageSize, TRELSA_INDEXCORRUPT);
}

}  // namespace trelsa
