// Record blocks: many records per call. Reading fills a block of records with their bookmarks from
// the beginning, the end, the current position, a record number or a bookmark (always in ascending
// order); refresh re-reads records by their bookmarks; add, update and delete report per record in
// the record's header whether it succeeded (status 0 done, 1 gone, 2 failed; the code in bytes 1-4).
#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/core/cursor/cursor.h"
#include "engine/core/cursor/cursor_internal.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"

namespace trelsa {

namespace {

// Deleting a record also marks it with kGone, but with code 0, so a caller tells a record this
// call deleted from one it could not find by the code: 0 against TRELSA_KEYORRECDELETED.
constexpr uint8_t kDone = 0;
constexpr uint8_t kGone = 1;
constexpr uint8_t kFailed = 2;
// A BLOB entry of the parameter record: flag, Int32 length, 4 address bytes (0; the data follows).
constexpr size_t kBlobEntrySize = 9;

// The code goes into the header's record-number field, so the caller reads the outcome from the
// same header that holds a record's number.
void MarkOutcome(uint8_t* record, uint8_t status, uint16_t code) {
  TDataCursor::PutRecordStatus(status, record);
  TDataCursor::PutRecordNo(code, record);
}

}  // namespace

// Reads and writes blocks for one cursor; both buffers are arrays of fixed-size slots, and the
// caller must size them for the slot count asked for.
class TRecordBlocks {
 public:
  explicit TRecordBlocks(TDataCursor& cursor) : C(cursor) {}

  // Slot N starts at N times the record size: slot 3 with 120-byte records starts at byte 360.
  // Bookmark slots work the same way with the bookmark size.
  uint8_t* Record(uint8_t* records, int32_t slot) const { return records + static_cast<size_t>(slot) * C.GetRecordSize(); }
  uint8_t* Bookmark(uint8_t* bookmarks, int32_t slot) const {
    return bookmarks + static_cast<size_t>(slot) * static_cast<size_t>(C.GetBookmarkSize());
  }

  // Each pass first moves and then reads: from BOF it goes to the first record, otherwise it skips
  // one unless already at EOF. So the caller leaves the cursor just before the first record it
  // wants. A negative count is read as 0.
  uint16_t ReadForward(int32_t& numRecords, uint8_t* records, uint8_t* bookmarks) {
    const int32_t wanted = std::max(numRecords, 0);
    uint16_t result = 0;
    int32_t filled = 0;
    for (; filled < wanted; ++filled) {
      if (C.FBOF)
        C.PositionAtFirst();
      else if (!C.FEOF)
        C.SkipRecords(1);
      C.RefreshCurrentRecord(dirForward);
      C.VerifyCurrentRecord(dirForward);
      // The end is judged after the refresh and verify, not after the skip alone. The slot after
      // the last filled one is zeroed and its bookmark cleared, while numRecords returns only the
      // filled count.
      if (C.FEOF) {
        std::memset(Record(records, filled), 0, C.GetRecordSize());
        C.ClearBookmark(Bookmark(bookmarks, filled));
        result = TRELSA_EOF;
        break;
      }
      std::memcpy(Record(records, filled), C.FCurrentRecord.data(), C.GetRecordSize());
      C.GetBookmark(Bookmark(bookmarks, filled));
    }
    numRecords = filled;
    return result;
  }

  // Slots are filled from the last one down, so the record nearest the start position lands in the
  // final slot.
  uint16_t ReadBackward(int32_t& numRecords, uint8_t* records, uint8_t* bookmarks) {
    const int32_t wanted = std::max(numRecords, 0);
    uint16_t result = 0;
    int32_t read = 0;
    for (int32_t slot = wanted - 1; slot >= 0; --slot) {
      if (C.FEOF)
        C.PositionAtLast();
      else if (!C.FBOF)
        C.SkipRecords(-1);
      C.RefreshCurrentRecord(2);
      C.VerifyCurrentRecord(2);
      if (C.FBOF) {
        std::memset(Record(records, slot), 0, C.GetRecordSize());
        C.ClearBookmark(Bookmark(bookmarks, slot));
        result = TRELSA_BOF;
        break;
      }
      std::memcpy(Record(records, slot), C.FCurrentRecord.data(), C.GetRecordSize());
      C.GetBookmark(Bookmark(bookmarks, slot));
      ++read;
    }
    // Both buffers hold the records in ascending order from the first slot.
    if (read < wanted && read > 0) {
      const int32_t from = wanted - read;
      std::memmove(records, Record(records, from), static_cast<size_t>(read) * C.GetRecordSize());
      std::memmove(bookmarks, Bookmark(bookmarks, from), static_cast<size_t>(read) * C.GetBookmarkSize());
    }
    numRecords = read;
    return result;
  }

  // Puts the parameter record's values into the record buffer: BLOBs written whole, other fields
  // set or blank by their flag.
  void ApplyParameters(const uint8_t* params, size_t paramSize, uint8_t* recordBuffer) {
    size_t at = 0;
    // Every advance of at is checked first, so at never passes paramSize and the subtraction
    // cannot wrap. Example: size 20, at 12, need 9 gives 9 > 8, an error.
    auto need = [&](size_t bytes) {
      if (bytes > paramSize - at) RaiseTableError(TRELSA_INVALIDBLOBLEN, C.GetProperTableName());
    };
    for (uint16_t pos = 1; pos <= C.GetFieldCount(); ++pos) {
      const TFieldDefinition& f = *C.GetFieldDefinition(pos);
      // The BLOB entry's flag byte is not read: each BLOB is truncated and rewritten, and a length
      // of 0 leaves it empty.
      if (f.DataType == ftBlob) {
        need(kBlobEntrySize);
        const int32_t length = DecodeInt32(params + at + 1);
        at += kBlobEntrySize;
        // Rejected before the cast, where a negative length would turn into a huge size_t.
        if (length < 0) RaiseTableError(TRELSA_INVALIDBLOBLEN, C.GetProperTableName());
        need(static_cast<size_t>(length));
        int32_t size = 0;
        C.OpenBlob(f.FieldNum, recordBuffer, 2, false, false, size);
        C.TruncateBlob(f.FieldNum, recordBuffer, 0, false);
        if (length > 0) C.PutBlob(f.FieldNum, recordBuffer, 0, params + at, length, false);
        at += static_cast<size_t>(length);
        continue;
      }
      // A zero flag makes the field blank, but its DataSize value bytes are still skipped so the
      // next field is found.
      need(static_cast<size_t>(f.DataSize) + 1);
      const bool hasValue = params[at] != 0;
      C.PutField(pos, recordBuffer, hasValue ? params + at + 1 : nullptr, false, false);
      at += static_cast<size_t>(f.DataSize) + 1;
    }
  }

 private:
  TDataCursor& C;
};

// ---- Reading ----

uint16_t TDataCursor::ReadFirstRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer) {
  if (GetIsRemote()) return RemoteReadRecordBlock(REQUEST_READFIRSTRECORDBLOCK, 0, nullptr, false, numRecords, recordsBuffer, bookmarksBuffer);
  TTableRead gate(*this);
  // Steps back off the first record so that ReadForward's first move lands on it; without this it
  // would skip past the first record.
  PositionAtFirst();
  SkipRecords(-1);
  return TRecordBlocks(*this).ReadForward(numRecords, recordsBuffer, bookmarksBuffer);
}

uint16_t TDataCursor::ReadNextRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer) {
  if (GetIsRemote()) return RemoteReadRecordBlock(REQUEST_READNEXTRECORDBLOCK, 0, nullptr, false, numRecords, recordsBuffer, bookmarksBuffer);
  TTableRead gate(*this);
  return TRecordBlocks(*this).ReadForward(numRecords, recordsBuffer, bookmarksBuffer);
}

uint16_t TDataCursor::ReadPriorRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer) {
  if (GetIsRemote()) return RemoteReadRecordBlock(REQUEST_READPRIORRECORDBLOCK, 0, nullptr, false, numRecords, recordsBuffer, bookmarksBuffer);
  TTableRead gate(*this);
  return TRecordBlocks(*this).ReadBackward(numRecords, recordsBuffer, bookmarksBuffer);
}

uint16_t TDataCursor::ReadLastRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer) {
  if (GetIsRemote()) return RemoteReadRecordBlock(REQUEST_READLASTRECORDBLOCK, 0, nullptr, false, numRecords, recordsBuffer, bookmarksBuffer);
  TTableRead gate(*this);
  // Steps past the last record so that ReadBackward's first move lands on it.
  PositionAtLast();
  SkipRecords(1);
  return TRecordBlocks(*this).ReadBackward(numRecords, recordsBuffer, bookmarksBuffer);
}

uint16_t TDataCursor::ReadAbsoluteRecordBlock(int32_t readOffset, int32_t& numRecords, uint8_t* recordsBuffer,
                                              uint8_t* bookmarksBuffer) {
  if (GetIsRemote()) return RemoteReadRecordBlock(REQUEST_READABSOLUTERECORDBLOCK, readOffset, nullptr, false, numRecords, recordsBuffer, bookmarksBuffer);
  TTableRead gate(*this);
  if (FResultSet && FSourceTable) {
    // A result set over a source table starts after record ReadOffset, from whichever end is nearer.
    const int64_t count = GetRecordCount();
    // Both branches end on record readOffset, and ReadForward's first skip then starts at the next
    // one. With count 100 and offset 80: last is 100, skip -20 gives 80, and reading starts at 81.
    // Offset 10: first, skip 9 gives 10, and reading starts at 11.
    if (readOffset > count / 2) {
      PositionAtLast();
      SkipRecords(readOffset - count);
    } else {
      PositionAtFirst();
      SkipRecords(readOffset - 1);
    }
  } else {
    SetToRecordNumber(readOffset - 1);
  }
  return TRecordBlocks(*this).ReadForward(numRecords, recordsBuffer, bookmarksBuffer);
}

uint16_t TDataCursor::ReadBookmarkRecordBlock(int32_t readOffset, const uint8_t* bookmarkBuffer, bool resetPosition,
                                              int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer) {
  if (GetIsRemote()) return RemoteReadRecordBlock(REQUEST_READBOOKMARKRECORDBLOCK, readOffset, bookmarkBuffer, resetPosition, numRecords, recordsBuffer, bookmarksBuffer);
  TTableRead gate(*this);
  if (!SetToBookmark(bookmarkBuffer, false, true)) {
    // The buffers are left untouched.
    numRecords = 0;
    return TRELSA_EOF;
  }
  // With offset 1 the cursor stays on the bookmarked record, so reading starts after it; offset 0
  // steps back one, so the bookmarked record itself comes first.
  SkipRecords(readOffset - 1);
  // Cleared so that ReadForward skips instead of taking a leftover end flag as given; its own test
  // after the refresh decides the end.
  FEOF = false;
  const uint16_t result = TRecordBlocks(*this).ReadForward(numRecords, recordsBuffer, bookmarksBuffer);
  if (resetPosition) SetToBookmark(bookmarkBuffer, true, true);
  return result;
}

void TDataCursor::RefreshRecordBlock(int32_t numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer) {
  if (GetIsRemote()) return RemoteRefreshRecordBlock(numRecords, recordsBuffer, bookmarksBuffer);
  TTableRead gate(*this);
  if (!GetStrictChangeDetection()) Refresh();
  TRecordBlocks blocks(*this);
  // Each slot is settled on its own: a missing or failing record is marked and the loop goes on to
  // the next.
  for (int32_t slot = 0; slot < numRecords; ++slot) {
    uint8_t* record = blocks.Record(recordsBuffer, slot);
    uint8_t* bookmark = blocks.Bookmark(bookmarksBuffer, slot);
    if (!SetToBookmark(bookmark, false, true)) {
      std::memset(record, 0, FRecordSize);
      MarkOutcome(record, kGone, TRELSA_KEYORRECDELETED);
      continue;
    }
    try {
      const uint16_t code = GetCurrentRecord(record, false);
      // A nonzero code leaves the record bytes as GetCurrentRecord wrote them, with only the
      // status and code overwritten.
      if (code != 0) {
        MarkOutcome(record, kFailed, code);
        continue;
      }
      PutRecordStatus(kDone, record);
      // On success the bookmark slot is rewritten from the current position.
      GetBookmark(bookmark);
    } catch (const std::exception& e) {
      MarkOutcome(record, kFailed, TDataEngine::ConvertExceptionToCode(e));
    }
  }
}

// ---- Writing ----

void TDataCursor::AddRecordBlock(int32_t& recordsAdded, const uint8_t* paramRecordBuffer, size_t paramRecordSize,
                                 uint8_t* recordBuffer, uint8_t* bookmarkBuffer) {
  if (GetIsRemote()) return RemoteWriteRecordBlock(REQUEST_ADDRECORDBLOCK, recordsAdded, paramRecordBuffer, paramRecordSize, recordBuffer, bookmarkBuffer);
  // Only one record is added per call, so the count comes back as 0 or 1.
  recordsAdded = 0;
  TRecordBlocks blocks(*this);
  try {
    blocks.ApplyParameters(paramRecordBuffer, paramRecordSize, recordBuffer);
    AppendRecord(recordBuffer, true, true, false, false, false);
    // Releases the BLOB handles that ApplyParameters opened on this buffer, whether the append
    // worked or failed.
    ReleaseRecordBlobs(recordBuffer, false);
    PutRecordStatus(kDone, recordBuffer);
    GetBookmark(bookmarkBuffer);
    recordsAdded = 1;
  } catch (const std::exception& e) {
    CancelRecord();
    ReleaseRecordBlobs(recordBuffer, false);
    MarkOutcome(recordBuffer, kFailed, TDataEngine::ConvertExceptionToCode(e));
  }
}

void TDataCursor::UpdateRecordBlock(int32_t& recordsUpdated, const uint8_t* paramRecordBuffer,
                                    size_t paramRecordSize, uint8_t* recordBuffer, uint8_t* bookmarkBuffer) {
  if (GetIsRemote()) return RemoteWriteRecordBlock(REQUEST_UPDATERECORDBLOCK, recordsUpdated, paramRecordBuffer, paramRecordSize, recordBuffer, bookmarkBuffer);
  recordsUpdated = 0;
  // The bookmark stays untouched and the count stays 0.
  if (!SetToBookmark(bookmarkBuffer, false, true)) {
    std::memset(recordBuffer, 0, FRecordSize);
    MarkOutcome(recordBuffer, kGone, TRELSA_KEYORRECDELETED);
    return;
  }
  TRecordBlocks blocks(*this);
  try {
    const uint16_t code = GetCurrentRecord(recordBuffer, true);
    // A nonzero read code is raised so that the catch below marks the record failed like any other
    // error.
    if (code != 0) CheckError(code, std::string());
    try {
      blocks.ApplyParameters(paramRecordBuffer, paramRecordSize, recordBuffer);
    } catch (...) {
      CancelRecord();
      throw;
    }
    ModifyRecord(recordBuffer, true, true, false);
    ReleaseRecordBlobs(recordBuffer, false);
    PutRecordStatus(kDone, recordBuffer);
    GetBookmark(bookmarkBuffer);
    recordsUpdated = 1;
  } catch (const std::exception& e) {
    CancelRecord();
    ReleaseRecordBlobs(recordBuffer, false);
    MarkOutcome(recordBuffer, kFailed, TDataEngine::ConvertExceptionToCode(e));
  }
}

void TDataCursor::DeleteRecordBlock(int32_t numRecords, int32_t& recordsDeleted, uint8_t* recordsBuffer,
                                    uint8_t* bookmarksBuffer) {
  if (GetIsRemote()) return RemoteDeleteRecordBlock(numRecords, recordsDeleted, recordsBuffer, bookmarksBuffer);
  recordsDeleted = 0;
  TRecordBlocks blocks(*this);
  // One failed slot does not stop the rest; recordsDeleted counts only the records this call
  // removed.
  for (int32_t slot = 0; slot < numRecords; ++slot) {
    uint8_t* record = blocks.Record(recordsBuffer, slot);
    uint8_t* bookmark = blocks.Bookmark(bookmarksBuffer, slot);
    if (!SetToBookmark(bookmark, false, true)) {
      std::memset(record, 0, FRecordSize);
      MarkOutcome(record, kGone, TRELSA_KEYORRECDELETED);
      continue;
    }
    try {
      DeleteRecord(record, true);
      SkipRecords(-1);
      MarkOutcome(record, kGone, 0);
      ++recordsDeleted;
    } catch (const std::exception& e) {
      MarkOutcome(record, kFailed, TDataEngine::ConvertExceptionToCode(e));
    }
  }
}

}  // namespace trelsa
