// The rollback journal: keeping old bytes before a flush, marking it complete, and putting the old
// bytes back after a writer died, once the whole stored journal has been checked.
#include "engine/core/tables/tablejournal.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/coding.h"

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace trelsa {

namespace {

constexpr uint8_t kMagic[8] = {'T', 'R', 'L', 'S', 'J', 'N', 'L', '1'};
constexpr size_t kJhMagic = 0, kJhState = 8, kJhBodyLength = 16, kJhEntryCount = 24, kJhBodyCrc = 28,
                 kJhOldSizes = 32, kJhHeaderCrc = 56;
// A journal body is never longer than this: the old bytes of three files below their size limits.
constexpr int64_t kMaxBodyLength = int64_t{1} << 40;

// CRC-32C, eight bytes a step through eight tables (the processor's instruction does it where there
// is one): every flush checksums all the old bytes it keeps.
struct TCrcTables {
  uint32_t T[8][256];
  TCrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      T[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int t = 1; t < 8; ++t) T[t][i] = (T[t - 1][i] >> 8) ^ T[0][T[t - 1][i] & 0xff];
  }
};

uint32_t CrcTables(uint32_t crc, const uint8_t* data, size_t size) {
  static const TCrcTables tables;
  const auto& t = tables.T;
  while (size >= 8) {
    const uint64_t word = DecodeFixed64(data) ^ crc;
    crc = t[7][word & 0xff] ^ t[6][(word >> 8) & 0xff] ^ t[5][(word >> 16) & 0xff] ^ t[4][(word >> 24) & 0xff] ^
          t[3][(word >> 32) & 0xff] ^ t[2][(word >> 40) & 0xff] ^ t[1][(word >> 48) & 0xff] ^ t[0][word >> 56];
    data += 8;
    size -= 8;
  }
  while (size-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *data++) & 0xff];
  return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t CrcInstruction(uint32_t crc, const uint8_t* data, size_t size) {
  uint64_t c = crc;
  while (size >= 8) {
    c = _mm_crc32_u64(c, DecodeFixed64(data));
    data += 8;
    size -= 8;
  }
  auto c32 = static_cast<uint32_t>(c);
  while (size-- > 0) c32 = _mm_crc32_u8(c32, *data++);
  return c32;
}
#endif

uint32_t Crc(uint32_t crc, const uint8_t* data, size_t size) {
  crc = ~crc;
#if defined(__x86_64__)
  static const bool instruction = __builtin_cpu_supports("sse4.2");
  crc = instruction ? CrcInstruction(crc, data, size) : CrcTables(crc, data, size);
#else
  crc = CrcTables(crc, data, size);
#endif
  return ~crc;
}

// A header area of zeros (or a file shorter than a header) was never written: a journal file just
// made, or its first entries written when the writer was killed.
bool NeverWritten(const TTableFileStore& journal, uint8_t* image) {
  if (!journal.ReadAt(0, image, kJournalHeaderSize)) return true;
  for (size_t i = 0; i < kJournalHeaderSize; ++i)
    if (image[i] != 0) return false;
  return true;
}

}  // namespace

uint32_t JournalCrc(uint32_t crc, const uint8_t* data, size_t size) { return Crc(crc, data, size); }

uint32_t JournalCrcPortable(uint32_t crc, const uint8_t* data, size_t size) {
  return ~CrcTables(~crc, data, size);
}

void TJournalHeader::EncodeTo(uint8_t* dst) const {
  std::memset(dst, 0, kEncodedLength);
  std::memcpy(dst + kJhMagic, kMagic, sizeof kMagic);
  EncodeFixed32(dst + kJhState, Valid ? 1 : 0);
  EncodeInt64(dst + kJhBodyLength, BodyLength);
  EncodeFixed32(dst + kJhEntryCount, EntryCount);
  EncodeFixed32(dst + kJhBodyCrc, BodyCrc);
  for (int i = 0; i < kJournalFileCount; ++i) EncodeInt64(dst + kJhOldSizes + 8 * i, OldSizes[i]);
  EncodeFixed32(dst + kJhHeaderCrc, Crc(0, dst, kJhHeaderCrc));
}

bool TJournalHeader::DecodeFrom(const uint8_t* src, size_t size) {
  if (src == nullptr || size < kEncodedLength) return false;
  if (std::memcmp(src + kJhMagic, kMagic, sizeof kMagic) != 0) return false;
  if (DecodeFixed32(src + kJhHeaderCrc) != Crc(0, src, kJhHeaderCrc)) return false;
  const uint32_t state = DecodeFixed32(src + kJhState);
  if (state > 1) return false;
  Valid = state == 1;
  BodyLength = DecodeInt64(src + kJhBodyLength);
  EntryCount = DecodeFixed32(src + kJhEntryCount);
  BodyCrc = DecodeFixed32(src + kJhBodyCrc);
  for (int i = 0; i < kJournalFileCount; ++i) OldSizes[i] = DecodeInt64(src + kJhOldSizes + 8 * i);
  return true;
}

TTableJournal::TTableJournal(TTableFileStore& journal, std::array<TTableFileStore*, kJournalFileCount> files,
                             std::string tableName)
    : FJournal(journal), FFiles(files), FTableName(std::move(tableName)) {}

void TTableJournal::RaiseCorrupt() const { RaiseTableError(TRELSA_HEADERCORRUPT, FTableName); }

bool TTableJournal::IsKept(int file, int64_t offset, int64_t end) const {
  const auto& kept = FKept[static_cast<size_t>(file)];
  auto it = std::upper_bound(kept.begin(), kept.end(), offset,
                             [](int64_t value, const std::pair<int64_t, int64_t>& r) { return value < r.second; });
  return it != kept.end() && it->first <= offset && it->second >= end;
}

void TTableJournal::TakeUncovered(int file, int64_t offset, int64_t length) {
  const auto& kept = FKept[static_cast<size_t>(file)];
  int64_t position = offset;
  const int64_t end = offset + length;
  // The first kept range that ends past the position.
  auto it = std::upper_bound(kept.begin(), kept.end(), position,
                             [](int64_t value, const std::pair<int64_t, int64_t>& r) { return value < r.second; });
  for (; position < end && it != kept.end() && it->first < end; ++it) {
    if (it->first > position) FPending.push_back(TJournalRange{file, position, it->first - position});
    position = std::max(position, it->second);
  }
  if (position < end) FPending.push_back(TJournalRange{file, position, end - position});
}

void TTableJournal::Record(const std::vector<TJournalRange>& ranges,
                           const std::array<int64_t, kJournalFileCount>* sizes, bool headersKnown) {
  const bool begin = !FActive;
  TJournalHeader header = FHeader;
  if (begin) {
    header = TJournalHeader();
    header.Valid = true;
    for (size_t i = 0; i < kJournalFileCount; ++i) {
      if (FFiles[i] == nullptr) continue;
      header.OldSizes[i] = sizes != nullptr && (*sizes)[i] >= 0 ? (*sizes)[i] : FFiles[i]->GetSize();
    }
    for (auto& kept : FKept) kept.clear();
  }
  // Per file, the ranges below the old size, merged, less what is kept already. A journal kept
  // open across writes (an exclusive table) may meet a file that a maintenance job cut shorter
  // since it began: only bytes the file still holds have an old image to keep.
  std::array<int64_t, kJournalFileCount> present;
  present.fill(-1);
  for (auto& list : FWanted) list.clear();
  for (const TJournalRange& r : ranges) {
    if (r.File < 0 || r.File >= kJournalFileCount) continue;
    const auto f = static_cast<size_t>(r.File);
    int64_t end = std::min(r.Offset + r.Length, header.OldSizes[f]);
    if (!begin && FFiles[f] != nullptr) {
      // A range kept whole already needs nothing, not even a look at the file's size: a full
      // flush hands its blocks here again as it writes them.
      if (end > r.Offset && IsKept(r.File, r.Offset, end)) continue;
      if (present[f] < 0) present[f] = FFiles[f]->GetSize();
      end = std::min(end, present[f]);
    }
    if (r.Offset < 0 || end <= r.Offset) continue;
    FWanted[static_cast<size_t>(r.File)].push_back(TJournalRange{r.File, r.Offset, end - r.Offset});
  }
  FPending.clear();
  for (auto& list : FWanted) {
    std::sort(list.begin(), list.end(), [](const TJournalRange& a, const TJournalRange& b) { return a.Offset < b.Offset; });
    size_t merged = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      if (merged > 0 && list[i].Offset <= list[merged - 1].Offset + list[merged - 1].Length) {
        TJournalRange& last = list[merged - 1];
        last.Length = std::max(last.Length, list[i].Offset + list[i].Length - last.Offset);
      } else {
        list[merged++] = list[i];
      }
    }
    list.resize(merged);
    for (const TJournalRange& r : list) TakeUncovered(r.File, r.Offset, r.Length);
  }
  if (FPending.empty() && !begin) return;

  // The entries, with the old bytes read straight into place.
  FBody.clear();
  uint32_t entries = 0;
  for (const TJournalRange& r : FPending) {
    for (int64_t done = 0; done < r.Length; done += kJournalMaxEntryBytes) {
      const int64_t n = std::min(r.Length - done, kJournalMaxEntryBytes);
      const size_t end = FBody.size();
      FBody.resize(end + kJournalEntryHeaderSize + static_cast<size_t>(n));
      uint8_t* entry = FBody.data() + end;
      entry[0] = static_cast<uint8_t>(r.File);
      EncodeInt64(entry + 1, r.Offset + done);
      EncodeInt32(entry + 9, static_cast<int32_t>(n));
      uint8_t* old = entry + kJournalEntryHeaderSize;
      TTableFileStore& file = *FFiles[static_cast<size_t>(r.File)];
      int64_t at = r.Offset + done;
      int64_t left = n;
      // A header the store holds as it is on disk needs no read.
      if (headersKnown && at == 0 && left >= static_cast<int64_t>(kTableHeaderBytes) && file.GetHeaderImage(old)) {
        at += static_cast<int64_t>(kTableHeaderBytes);
        old += kTableHeaderBytes;
        left -= static_cast<int64_t>(kTableHeaderBytes);
      }
      if (left > 0 && !file.ReadAt(at, old, static_cast<size_t>(left))) RaiseTableError(TRELSA_READERR, FTableName);
      ++entries;
    }
  }
  if (!FBody.empty()) {
    FJournal.WriteAt(static_cast<int64_t>(kJournalHeaderSize) + header.BodyLength, FBody.data(), FBody.size());
    header.BodyCrc = Crc(header.BodyCrc, FBody.data(), FBody.size());
    header.BodyLength += static_cast<int64_t>(FBody.size());
    header.EntryCount += entries;
  }
  uint8_t image[kJournalHeaderSize];
  header.EncodeTo(image);
  FJournal.WriteAt(0, image, sizeof image);
  // Only now is it kept: a failure above leaves the journal as it was.
  FHeader = header;
  FActive = true;
  // FPending is in file order and, within a file, in offset order, apart from what is kept.
  for (size_t first = 0; first < FPending.size();) {
    const int file = FPending[first].File;
    auto& kept = FKept[static_cast<size_t>(file)];
    const size_t middle = kept.size();
    size_t last = first;
    for (; last < FPending.size() && FPending[last].File == file; ++last)
      kept.emplace_back(FPending[last].Offset, FPending[last].Offset + FPending[last].Length);
    std::inplace_merge(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(middle), kept.end());
    size_t merged = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (merged > 0 && kept[i].first <= kept[merged - 1].second)
        kept[merged - 1].second = std::max(kept[merged - 1].second, kept[i].second);
      else
        kept[merged++] = kept[i];
    }
    kept.resize(merged);
    first = last;
  }
}

void TTableJournal::Complete() {
  const bool large = FHeader.BodyLength > kJournalMaxEntryBytes;
  // Only once the empty header is written is the journal forgotten: a failed write leaves it whole.
  const TJournalHeader empty;
  uint8_t image[kJournalHeaderSize];
  empty.EncodeTo(image);
  FJournal.WriteAt(0, image, sizeof image);
  FHeader = empty;
  FActive = false;
  for (auto& kept : FKept) kept.clear();
  // A journal of a large flush gives its space back (after the header says it is empty), and so
  // does its buffer.
  if (large) {
    FJournal.Truncate(static_cast<int64_t>(kJournalHeaderSize));
    std::vector<uint8_t>().swap(FBody);
  }
}

bool TTableJournal::IsValidOnDisk() {
  uint8_t image[kJournalHeaderSize];
  if (NeverWritten(FJournal, image)) return false;
  TJournalHeader header;
  if (!header.DecodeFrom(image, sizeof image)) RaiseCorrupt();
  return header.Valid;
}

TJournalRollback TTableJournal::Rollback(const std::array<int64_t, kJournalFileCount>& headerAreas) {
  TJournalRollback result;
  uint8_t image[kJournalHeaderSize];
  if (NeverWritten(FJournal, image)) return result;
  TJournalHeader header;
  if (!header.DecodeFrom(image, sizeof image)) RaiseCorrupt();
  if (!header.Valid) return result;

  // Every length and offset is checked before anything is written.
  const int64_t journalSize = FJournal.GetSize();
  if (header.BodyLength < 0 || header.BodyLength > kMaxBodyLength ||
      header.BodyLength > journalSize - static_cast<int64_t>(kJournalHeaderSize))
    RaiseCorrupt();
  std::array<int64_t, kJournalFileCount> sizes{};
  for (size_t i = 0; i < kJournalFileCount; ++i) {
    const int64_t oldSize = header.OldSizes[i];
    if (oldSize == -1) continue;
    if (oldSize < 0 || FFiles[i] == nullptr) RaiseCorrupt();
    sizes[i] = FFiles[i]->GetSize();
    // A flush only ever lengthens a file: an old size past its end is not this table's journal.
    if (oldSize > sizes[i]) RaiseCorrupt();
  }
  std::vector<uint8_t> entry;
  auto walk = [&](bool apply) {
    int64_t position = 0;
    uint32_t count = 0;
    uint32_t crc = 0;
    while (position < header.BodyLength) {
      if (header.BodyLength - position < static_cast<int64_t>(kJournalEntryHeaderSize)) RaiseCorrupt();
      uint8_t head[kJournalEntryHeaderSize];
      if (!FJournal.ReadAt(static_cast<int64_t>(kJournalHeaderSize) + position, head, sizeof head)) RaiseCorrupt();
      const int file = head[0];
      const int64_t offset = DecodeInt64(head + 1);
      const int64_t length = DecodeInt32(head + 9);
      if (file >= kJournalFileCount || header.OldSizes[static_cast<size_t>(file)] < 0) RaiseCorrupt();
      if (length <= 0 || length > kJournalMaxEntryBytes || offset < 0 ||
          offset > header.OldSizes[static_cast<size_t>(file)] - length)
        RaiseCorrupt();
      if (header.BodyLength - position - static_cast<int64_t>(kJournalEntryHeaderSize) < length) RaiseCorrupt();
      entry.resize(static_cast<size_t>(length));
      if (!FJournal.ReadAt(static_cast<int64_t>(kJournalHeaderSize) + position + static_cast<int64_t>(sizeof head),
                           entry.data(), entry.size()))
        RaiseCorrupt();
      if (apply) {
        FFiles[static_cast<size_t>(file)]->WriteAt(offset, entry.data(), entry.size());
        if (offset < static_cast<int64_t>(kJournalTableHeaderBytes)) result.Header[static_cast<size_t>(file)] = true;
        if (offset + length > static_cast<int64_t>(kJournalTableHeaderBytes) && offset < headerAreas[static_cast<size_t>(file)])
          result.Definitions[static_cast<size_t>(file)] = true;
      } else {
        crc = Crc(crc, head, sizeof head);
        crc = Crc(crc, entry.data(), entry.size());
      }
      position += static_cast<int64_t>(kJournalEntryHeaderSize) + length;
      ++count;
    }
    if (!apply && (count != header.EntryCount || crc != header.BodyCrc)) RaiseCorrupt();
  };
  walk(false);
  walk(true);
  for (size_t i = 0; i < kJournalFileCount; ++i) {
    if (header.OldSizes[i] >= 0 && header.OldSizes[i] != sizes[i]) FFiles[i]->Truncate(header.OldSizes[i]);
  }
  return result;
}

}  // namespace trelsa
