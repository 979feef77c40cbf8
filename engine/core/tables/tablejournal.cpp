// The rollback journal: keeping old bytes before a flush, marking it complete, and putting the old
// bytes back after a writer died, once the whole stored journal has been checked.
#include "engine/core/tables/tablejournal.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "engine/foundation/coding.h"

namespace trelsa {

namespace {

constexpr uint8_t kMagic[8] = {'T', 'R', 'L', 'S', 'J', 'N', 'L', '1'};
constexpr size_t kJhMagic = 0, kJhState = 8, kJhBodyLength = 16, kJhEntryCount = 24, kJhBodyCrc = 28,
                 kJhOldSizes = 32, kJhHeaderCrc = 56;
// A journal body is never longer than this: the old bytes of three files below their size limits.
constexpr int64_t kMaxBodyLength = int64_t{1} << 40;

uint32_t Crc(uint32_t crc, const uint8_t* data, size_t size) {
  while (size > 0) {
    const auto chunk = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    crc = static_cast<uint32_t>(crc32(crc, data, chunk));
    data += chunk;
    size -= chunk;
  }
  return crc;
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

void TTableJournal::TakeUncovered(int file, int64_t offset, int64_t length, std::vector<TJournalRange>& out) {
  const std::map<int64_t, int64_t>& kept = FKept[static_cast<size_t>(file)];
  int64_t position = offset;
  const int64_t end = offset + length;
  auto it = kept.upper_bound(position);
  if (it != kept.begin()) {
    auto before = std::prev(it);
    if (before->second > position) position = before->second;
  }
  for (; position < end; ++it) {
    const int64_t next = it == kept.end() ? end : std::min(end, it->first);
    if (next > position) out.push_back(TJournalRange{file, position, next - position});
    if (it == kept.end()) break;
    position = std::max(position, it->second);
  }
}

void TTableJournal::Record(const std::vector<TJournalRange>& ranges) {
  const bool begin = !FActive;
  TJournalHeader header = FHeader;
  if (begin) {
    header = TJournalHeader();
    header.Valid = true;
    for (int i = 0; i < kJournalFileCount; ++i) {
      if (FFiles[static_cast<size_t>(i)] != nullptr) header.OldSizes[static_cast<size_t>(i)] = FFiles[static_cast<size_t>(i)]->GetSize();
    }
    for (auto& kept : FKept) kept.clear();
  }
  // Per file, the ranges below the old size, merged, less what is kept already.
  std::array<std::vector<TJournalRange>, kJournalFileCount> wanted;
  for (const TJournalRange& r : ranges) {
    if (r.File < 0 || r.File >= kJournalFileCount) continue;
    const int64_t oldSize = header.OldSizes[static_cast<size_t>(r.File)];
    const int64_t end = std::min(r.Offset + r.Length, oldSize);
    if (r.Offset < 0 || end <= r.Offset) continue;
    wanted[static_cast<size_t>(r.File)].push_back(TJournalRange{r.File, r.Offset, end - r.Offset});
  }
  FPending.clear();
  for (auto& list : wanted) {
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
    for (const TJournalRange& r : list) TakeUncovered(r.File, r.Offset, r.Length, FPending);
  }
  if (FPending.empty() && !begin) return;

  // The entries, with the old bytes read straight into place.
  FBody.clear();
  uint32_t entries = 0;
  for (const TJournalRange& r : FPending) {
    for (int64_t done = 0; done < r.Length; done += kJournalMaxEntryBytes) {
      const int64_t n = std::min(r.Length - done, kJournalMaxEntryBytes);
      const size_t at = FBody.size();
      FBody.resize(at + kJournalEntryHeaderSize + static_cast<size_t>(n));
      uint8_t* entry = FBody.data() + at;
      entry[0] = static_cast<uint8_t>(r.File);
      EncodeInt64(entry + 1, r.Offset + done);
      EncodeInt32(entry + 9, static_cast<int32_t>(n));
      if (!FFiles[static_cast<size_t>(r.File)]->ReadAt(r.Offset + done, entry + kJournalEntryHeaderSize,
                                                       static_cast<size_t>(n)))
        RaiseTableError(TRELSA_READERR, FTableName);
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
  for (const TJournalRange& r : FPending) {
    std::map<int64_t, int64_t>& kept = FKept[static_cast<size_t>(r.File)];
    int64_t start = r.Offset;
    int64_t end = r.Offset + r.Length;
    auto it = kept.lower_bound(start);
    if (it != kept.begin() && std::prev(it)->second >= start) --it;
    while (it != kept.end() && it->first <= end) {
      start = std::min(start, it->first);
      end = std::max(end, it->second);
      it = kept.erase(it);
    }
    kept.emplace(start, end);
  }
}

void TTableJournal::WriteHeader() {
  uint8_t image[kJournalHeaderSize];
  FHeader.EncodeTo(image);
  FJournal.WriteAt(0, image, sizeof image);
}

void TTableJournal::Complete() {
  const bool large = FHeader.BodyLength > kJournalMaxEntryBytes;
  FHeader = TJournalHeader();
  WriteHeader();
  FActive = false;
  for (auto& kept : FKept) kept.clear();
  // A journal of a large flush gives its space back (after the header says it is empty).
  if (large) FJournal.Truncate(static_cast<int64_t>(kJournalHeaderSize));
  std::vector<uint8_t>().swap(FBody);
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
