// The rollback journal of a table: before a flush overwrites any byte of the table's files in place,
// the old bytes of those ranges and the files' old sizes go to a side file next to the data file;
// once the flush of all three files is complete the journal is marked empty. A valid journal found
// while no writer holds the table means that a writer died in the middle of a flush: putting the old
// bytes back and cutting the files to their old sizes returns the table to its last complete flush.
// Nothing is synced: the journal survives a killed process (the page cache does), not a power loss.
//
// Journal file (little-endian):
// | off | size | field                                                          |
// |-----|------|----------------------------------------------------------------|
// | 0   | 8    | magic "TRLSJNL1"                                               |
// | 8   | 4    | state: 0 empty, 1 valid                                        |
// | 12  | 4    | zero                                                           |
// | 16  | 8    | body length L                                                  |
// | 24  | 4    | entry count                                                    |
// | 28  | 4    | CRC-32C of the L body bytes                                    |
// | 32  | 24   | old sizes of the data, index and BLOB files (-1: not kept)     |
// | 56  | 4    | CRC-32C of bytes 0 to 55                                       |
// | 60  | 4    | zero                                                           |
// | 64  | L    | entries: file (1: 0 data, 1 index, 2 BLOB), offset (8), length |
// |     |      | n (4), then the n old bytes                                    |
//
// The entries go first, the header after them in a write of its own (one page, which a killed process
// never leaves half written): a process killed while entries are written leaves the header as it was,
// empty or valid over the shorter body before, so a valid header always describes a whole body. A
// journal is extended (an exclusive table writes blocks between flushes) by appending entries and
// rewriting the header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/files/tablefile.h"

namespace trelsa {

constexpr int kJournalFileCount = 3;
constexpr size_t kJournalHeaderSize = 64;
constexpr size_t kJournalEntryHeaderSize = 13;
// One entry's old bytes at most: larger ranges are split.
constexpr int64_t kJournalMaxEntryBytes = 1 << 20;
// The header at the start of each of the table's files; the definitions follow it.
constexpr int64_t kJournalTableHeaderBytes = 512;

// A byte range of one of the table's files (0 data, 1 index, 2 BLOB) that a flush overwrites.
struct TJournalRange {
  int File = 0;
  int64_t Offset = 0;
  int64_t Length = 0;
};

// CRC-32C (Castagnoli) of size bytes, continuing crc (0 to begin); by the processor's instruction
// where it has one. The portable form gives the same values on every processor.
uint32_t JournalCrc(uint32_t crc, const uint8_t* data, size_t size);
uint32_t JournalCrcPortable(uint32_t crc, const uint8_t* data, size_t size);

struct TJournalHeader {
  static constexpr size_t kEncodedLength = kJournalHeaderSize;

  bool Valid = false;
  int64_t BodyLength = 0;
  uint32_t EntryCount = 0;
  uint32_t BodyCrc = 0;
  std::array<int64_t, kJournalFileCount> OldSizes{-1, -1, -1};

  void EncodeTo(uint8_t* dst) const;
  // False when the bytes are not a journal header (magic, checksum or state wrong).
  bool DecodeFrom(const uint8_t* src, size_t size);
};

// What a rollback put back.
struct TJournalRollback {
  // Per file: whether old bytes were written below offset 512 (the header) and from 512 on up to
  // the end of the header area the caller names (definitions).
  std::array<bool, kJournalFileCount> Header{};
  std::array<bool, kJournalFileCount> Definitions{};
};

class TTableJournal {
 public:
  // Journal is the side file; Files the table's data, index and BLOB files (null: not there).
  // Errors name tableName.
  TTableJournal(TTableFileStore& journal, std::array<TTableFileStore*, kJournalFileCount> files,
                std::string tableName);

  // Begun and not completed by this object.
  bool GetActive() const { return FActive; }
  // The files' sizes kept when the journal was begun (-1: not kept).
  const std::array<int64_t, kJournalFileCount>& GetOldSizes() const { return FHeader.OldSizes; }

  // Keeps the old bytes of the ranges not kept yet: begins the journal (taking the files' sizes) when
  // it is not active, else extends it. Bytes at or past a file's old size need none: cutting the file
  // back removes them. One write of the new entries, one of the header; nothing when all is kept.
  // What the caller knows of the files as they are, to save reads: their sizes (when sizes is given;
  // -1 for one not known), and, with headersKnown, their headers as the stores last moved them.
  void Record(const std::vector<TJournalRange>& ranges,
              const std::array<int64_t, kJournalFileCount>* sizes = nullptr, bool headersKnown = false);
  // The flush is complete: the journal is marked empty.
  void Complete();

  // Whether the journal file holds a valid journal. A header that is not a journal header raises
  // 8961 (a file shorter than a header is no journal).
  bool IsValidOnDisk();
  // Checks the whole stored journal against its header and the files (every length and offset), then
  // puts the old bytes back and cuts the files to their old sizes. A damaged journal raises 8961 and
  // nothing is written. headerAreas: per file, where its header area ends (definitions included).
  // The journal stays valid: Complete marks it empty once the caller is done.
  TJournalRollback Rollback(const std::array<int64_t, kJournalFileCount>& headerAreas);

 private:
  [[noreturn]] void RaiseCorrupt() const;
  // Whether [offset, end) of a file lies inside one range kept already.
  bool IsKept(int file, int64_t offset, int64_t end) const;
  // Adds the parts of [offset, offset + length) of a file that are not kept yet to FPending.
  void TakeUncovered(int file, int64_t offset, int64_t length);

  TTableFileStore& FJournal;
  std::array<TTableFileStore*, kJournalFileCount> FFiles;
  std::string FTableName;
  TJournalHeader FHeader;
  bool FActive = false;
  // Kept ranges per file as [start, end) pairs, sorted and apart. The vectors (and the scratch
  // below) keep their room from flush to flush.
  std::array<std::vector<std::pair<int64_t, int64_t>>, kJournalFileCount> FKept;
  std::array<std::vector<TJournalRange>, kJournalFileCount> FWanted;
  std::vector<TJournalRange> FPending;
  std::vector<uint8_t> FBody;
};

}  // namespace trelsa
