// Table streams: a table's records saved into a self-describing memory block and loaded from one,
// plain (mode 0), with each record's identity (mode 1) or as the changes of a cache table applied
// record by record (mode 2).
//
// | offset | size | content                                                        |
// |--------|------|----------------------------------------------------------------|
// | 0      | 16   | signature digest (engine's, or the default signature's)        |
// | 16     | 8    | version, fixed point with four decimals (43500 = 4.35)         |
// | 24     | 2    | field count n (0..1024)                                        |
// | 26     | ...  | n x {type 1, size 2 (1 before 4.02), decimals 1, name len 1, name} |
// | ...    | ...  | records: [modes 1, 2: number 4, ID 4, hash 16 (4.18 on), status 1] |
// |        |      | then per field: flag 1, value (BLOB: size 4 + data)             |
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/expr/evalconvert.h"
#include "engine/core/files/datafile.h"
#include "engine/core/maint/progress.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engineerror.h"
#include "engine/foundation/oslayer.h"
#include "platform/rtl/sysutils.h"

namespace trelsa {

namespace {

// Every saved stream carries this version. A load compares the stream's own version with the two
// thresholds below to choose how to parse it. For example, 43500 is past both, so field sizes are
// read as 2 bytes and each record header holds a 16-byte hash.
constexpr int64_t kStreamVersion = 43500;
// Streams older than this store each field size in one byte, so a field definition has 4 fixed
// bytes instead of 5.
constexpr int64_t kFirstWideSizeVersion = 40200;
// From this version on, record headers in modes 1 and 2 carry a 16-byte hash. Before it a header
// is 9 bytes long, and a mode 1 load computes the hash itself.
constexpr int64_t kFirstHashVersion = 41800;
// This is the largest field count a load accepts. A larger count is reported as an invalid field
// count before any definition is read.
constexpr size_t kMaxStreamFields = 1024;
// Output capacity is rounded up to a multiple of this step. For example, 70000 bytes needed gives
// a capacity of 131072.
constexpr int64_t kGrowStep = 65536;
// Room for the longest text form a conversion may write, beyond the stored sizes.
constexpr size_t kTextFormRoom = 64;

// Fills an error context with the table name, the message and an optional field name, then raises
// the load-stream error. It never returns, so each check that calls it acts as a guard.
[[noreturn]] void RaiseStreamError(const std::string& tableName, const std::string& message,
                                   const std::string& fieldName = std::string()) {
  TErrorContext context;
  context.TableName = tableName;
  context.FieldName = fieldName;
  context.Message = message;
  RaiseTableError(TRELSA_LOADSTREAMERROR, context);
}

// The output block, grown in 64 KB steps through the engine's buffer routine.
class TStreamOutput {
 public:
  // Frees the block unless Release has handed it over, so an exception during a save leaves
  // nothing allocated.
  ~TStreamOutput() {
    if (FBuffer != nullptr) ResizeBuffer(0, FBuffer, FCapacity, true);
  }
  // Returns a pointer to n new bytes at the end of the used part and counts them as used. For
  // example, with 65530 bytes used and n = 10, the 65540 bytes needed exceed the capacity of
  // 65536, so the block grows to 131072.
  uint8_t* Reserve(size_t n) {
    const int64_t needed = FUsed + static_cast<int64_t>(n);
    if (needed > FCapacity) {
      const int64_t newSize = (needed + kGrowStep - 1) / kGrowStep * kGrowStep;
      ResizeBuffer(newSize, FBuffer, FCapacity, false);
    }
    uint8_t* at = static_cast<uint8_t*>(FBuffer) + FUsed;
    FUsed = needed;
    return at;
  }
  void Put(const void* data, size_t n) {
    if (n > 0) std::memcpy(Reserve(n), data, n);
  }
  void PutByte(uint8_t b) { Put(&b, 1); }
  // Hands the block over to the caller.
  void Release(uint8_t*& buffer, int32_t& size) {
    buffer = static_cast<uint8_t*>(FBuffer);
    size = static_cast<int32_t>(FUsed);
    FBuffer = nullptr;
    FCapacity = 0;
  }
  int64_t Used() const { return FUsed; }

 private:
  void* FBuffer = nullptr;
  int64_t FCapacity = 0;
  int64_t FUsed = 0;
};

// Encodes the digest into its 16-byte form and compares it with the first 16 bytes at src. src
// must hold at least 16 bytes.
bool SameDigest(const uint8_t* src, const TMD5Digest& d) {
  uint8_t bytes[16];
  EncodeDigest(bytes, d);
  return std::memcmp(src, bytes, 16) == 0;
}

// One field definition as read from a stream header. Position 0 means the cursor has no field of
// that name, so its values are stepped over.
struct TStreamField {
  uint8_t DataType = 0;
  uint16_t DataSize = 0;
  uint8_t Decimals = 0;
  std::string Name;
  uint16_t Position = 0;  // the cursor's field (1 ..)
};

}  // namespace

// Sets response to 0 first, so without a callback the load rethrows. Then it lets the callback
// choose a response and releases the BLOBs held by the old record copy. LoadFromStream rethrows on
// 0, aborts on 1, retries on 2 and goes on to the next record on any other value.
void TDataCursor::CacheError(int32_t recordNumber, uint8_t* recordBuffer, uint8_t* oldRecordBuffer,
                             const std::exception& e, uint8_t operationType, bool retrying, uint8_t& response) {
  response = 0;
  if (FCacheErrorCallback != nullptr)
    FCacheErrorCallback(FCacheErrorClientData, recordNumber, static_cast<uint16_t>(FRecordSize), recordBuffer,
                        oldRecordBuffer, e, operationType, retrying, response);
  if (oldRecordBuffer != nullptr) ReleaseRecordBlobs(oldRecordBuffer, false);
}

// Writes the header (signature, version, field definitions), then the records. In mode 2 it writes
// every physical slot with a nonzero status; in other modes it writes every record in cursor
// order. The caller gets the finished block in destBuffer. On an exception, TStreamOutput frees
// the partial block and the outputs stay null and zero.
void TDataCursor::SaveToStream(uint8_t*& destBuffer, int32_t& destBufferSize, uint8_t mode, bool sendProgress) {
  CheckOpen();
  // Remote cursors hand the whole save to the remote path and return before any local header is
  // built.
  if (GetIsRemote()) return RemoteSaveToStream(destBuffer, destBufferSize, mode, sendProgress);
  destBuffer = nullptr;
  destBufferSize = 0;
  TStreamOutput out;
  uint8_t digest[16];
  EncodeDigest(digest, EngineSignatureDigest());
  out.Put(digest, 16);
  uint8_t number[8];
  EncodeInt64(number, kStreamVersion);
  out.Put(number, 8);
  const uint16_t fieldCount = GetFieldCount();
  EncodeFixed16(number, fieldCount);
  out.Put(number, 2);
  for (uint16_t pos = 1; pos <= fieldCount; ++pos) {
    const TFieldDefinition& f = *GetFieldDefinition(pos);
    out.PutByte(f.DataType);
    EncodeFixed16(number, f.DataSize);
    out.Put(number, 2);
    out.PutByte(f.DataDecimals);
    // Names longer than 255 characters are cut, because the name length is stored in one byte.
    const std::string name = f.FieldName.substr(0, 255);
    out.PutByte(static_cast<uint8_t>(name.size()));
    out.Put(name.data(), name.size());
  }

  // The flag only tells a server which callbacks to send back; here a set callback is called.
  (void)sendProgress;
  TJobProgress progress([this](uint16_t percent) {
    DoProgress(percent);
  }, GetProgressPercent());
  // record is refilled for each record visited. value holds one field's value and is at least 8
  // bytes, even for short fields.
  std::vector<uint8_t> record(FRecordSize, 0);
  std::vector<uint8_t> value;
  int32_t tableNumber = 0;
  auto writeRecord = [&]() {
    // In mode 2 a slot whose status is 0 is left out, so only changed records go into the stream.
    if (mode == 2 && GetRecordStatus(record.data()) == 0) return;
    if (mode == 1 || mode == 2) {
      // Mode 2 writes the table's record number kept for the slot, not the slot number, so a load
      // can find the record in the table.
      EncodeInt32(number, mode == 2 ? tableNumber : GetRecordNo(record.data()));
      out.Put(number, 4);
      EncodeInt32(number, GetRecordID(record.data()));
      out.Put(number, 4);
      EncodeDigest(digest, GetRecordHash(record.data()));
      out.Put(digest, 16);
      out.PutByte(GetRecordStatus(record.data()));
    }
    for (uint16_t pos = 1; pos <= fieldCount; ++pos) {
      const TFieldDefinition& f = *GetFieldDefinition(pos);
      value.assign(std::max<size_t>(f.DataSize, 8), 0);
      bool isBlank = false;
      GetField(pos, record.data(), value.data(), isBlank);
      // Flag 0 marks a blank field with no value after it. Flag 1 is followed by DataSize bytes,
      // or for a BLOB by a 4-byte size and then the data.
      out.PutByte(isBlank ? 0 : 1);
      if (isBlank) continue;
      if (f.DataType != ftBlob) {
        out.Put(value.data(), f.DataSize);
        continue;
      }
      int32_t size = 0;
      // The BLOB is opened to learn its size, then read straight into reserved output space. A
      // short read raises a corrupt-file error, and FreeBlob runs on both the normal and the
      // exception path.
      OpenBlob(pos, record.data(), 1, false, false, size);
      try {
        size = std::max(size, 0);
        EncodeInt32(number, size);
        out.Put(number, 4);
        uint8_t* at = out.Reserve(static_cast<size_t>(size));
        int32_t got = 0;
        GetBlob(pos, record.data(), 0, at, size, got, false);
        if (got != size) RaiseTableError(TRELSA_FILECORRUPT, GetProperTableName());
      } catch (...) {
        FreeBlob(pos, record.data(), false, false);
        throw;
      }
      FreeBlob(pos, record.data(), false, false);
    }
  };

  if (mode == 2) {
    const int32_t used = GetPhysicalRecordsUsed();
    // Mode 2 walks the physical slots from 1 to the number used, not the cursor order.
    for (int32_t slot = 1; slot <= used; ++slot) {
      TRecord* stored = nullptr;
      int attempt = 0;
      // Fetching a slot is tried up to four times, and a fourth failure is reported as a corrupt
      // file. Each fetched record is copied, then handed back with PutRecord before it is written.
      while (!GetRecord(slot, true, false, stored, dirForward))
        if (++attempt == 4) RaiseTableError(TRELSA_FILECORRUPT, GetProperTableName());
      std::memcpy(record.data(), stored->Data(), std::min(record.size(), stored->Size()));
      PutRecord(stored);
      // A cache's table numbers are kept beside its records; a slot past them was added by it.
      tableNumber = FCacheTableNumbers.empty() ? GetRecordNo(record.data())
                    : static_cast<size_t>(slot) <= FCacheTableNumbers.size()
                        ? FCacheTableNumbers[static_cast<size_t>(slot) - 1]
                        : 0;
      writeRecord();
      progress.Advance(slot, used);
    }
  } else {
    // Progress is measured against the record count taken before the walk starts.
    const int64_t total = GetRecordCount();
    int64_t visited = 0;
    SetToBegin();
    while (GetNextRecord(record.data()) == 0) {
      writeRecord();
      progress.Advance(++visited, total);
    }
  }
  progress.Finish();
  out.Release(destBuffer, destBufferSize);
}

// Checks the header, then maps each stream field to a cursor field by name. It then reads records
// one at a time: modes 0 and 1 append them, and mode 2 applies each as an insert, a modification
// or a deletion. Each mode 2 record that is applied or skipped is listed in FAppliedChanges, in
// stream order.
void TDataCursor::LoadFromStream(const uint8_t* sourceBuffer, int32_t sourceBufferSize, uint8_t mode,
                                 bool sendProgress, bool sendErrors) {
  CheckOpen();
  // A load that stops before its first record applied nothing: no list of an earlier one stays.
  FAppliedChanges.clear();
  if (GetIsRemote()) return RemoteLoadFromStream(sourceBuffer, sourceBufferSize, mode, sendProgress, sendErrors);
  // The flag only tells a server which callbacks to send back; here a set callback is called.
  (void)sendProgress;
  TJobProgress progress([this](uint16_t percent) {
    DoProgress(percent);
  }, GetProgressPercent());
  // A null buffer or a negative size counts as empty. An empty stream loads nothing and only
  // finishes the progress report.
  const size_t size = sourceBuffer == nullptr || sourceBufferSize < 0 ? 0 : static_cast<size_t>(sourceBufferSize);
  if (size < 1) {
    progress.Finish();
    return;
  }
  const std::string tableName = GetProperTableName();
  const uint8_t* data = sourceBuffer;
  size_t pos = 0;
  auto left = [&]() { return size - pos; };

  // ---- Header ----
  if (left() < 16) RaiseStreamError(tableName, "Invalid signature in stream data");
  // The engine's signature and the default signature are both accepted. Any other signature is
  // rejected before the version is read.
  if (!SameDigest(data, EngineSignatureDigest()) && !SameDigest(data, DefaultSignatureDigest()))
    RaiseStreamError(tableName, "Invalid signature in stream data");
  pos = 16;
  if (left() < 8) RaiseStreamError(tableName, "Invalid engine version number in stream data");
  const int64_t version = DecodeInt64(data + pos);
  pos += 8;
  if (left() < 2) RaiseStreamError(tableName, "Invalid field count in stream data");
  const uint16_t fieldCount = DecodeFixed16(data + pos);
  pos += 2;
  if (fieldCount > kMaxStreamFields) RaiseStreamError(tableName, "Invalid field count in stream data");
  // For example, version 40100 gives one-byte sizes and 9-byte record headers, while 41800 gives
  // two-byte sizes and 25-byte headers.
  const bool wideSizes = version >= kFirstWideSizeVersion;
  const bool hasHash = version >= kFirstHashVersion;
  std::vector<TStreamField> fields(fieldCount);
  for (TStreamField& f : fields) {
    // The fixed part is type, size (1 or 2 bytes), decimals and name length, and its length is
    // checked before any of it is read.
    const size_t fixed = wideSizes ? 5 : 4;
    if (left() < fixed) RaiseStreamError(tableName, "Invalid field definitions in stream data");
    f.DataType = data[pos++];
    f.DataSize = wideSizes ? DecodeFixed16(data + pos) : data[pos];
    pos += wideSizes ? 2 : 1;
    f.Decimals = data[pos++];
    const uint8_t nameLength = data[pos++];
    if (left() < nameLength) RaiseStreamError(tableName, "Invalid field definitions in stream data");
    f.Name.assign(reinterpret_cast<const char*>(data + pos), nameLength);
    pos += nameLength;
    // A cache's shadow leaves out the table's hidden fields: their values are read past.
    bool known = true;
    // Only a cache, where FCacheOwner is set, leaves stream fields unmatched; for any other cursor
    // every stream field is looked up by name.
    if (FCacheOwner != nullptr) {
      known = false;
      for (uint16_t p = 1; p <= GetFieldCount() && !known; ++p) known = SameName(GetFieldDefinition(p)->FieldName, f.Name);
    }
    if (known) {
      GetFieldDefinitionByName(f.Name);
      // Positions start at 1, which leaves 0 free to mark a field that is read past.
      f.Position = static_cast<uint16_t>(GetFieldPosByName(f.Name) + 1);
    }
    progress.Advance(static_cast<int64_t>(pos), static_cast<int64_t>(size));
  }
  // carried[p] is true for each cursor field the stream holds. Slot 0 may be set by unmatched
  // fields, but the modify path starts at 1 and never reads it.
  std::vector<bool> carried(static_cast<size_t>(GetFieldCount()) + 1, false);
  for (const TStreamField& f : fields) carried[f.Position] = true;
  // The header is a 4-byte number, a 4-byte ID, an optional 16-byte hash and a 1-byte status, 25
  // or 9 bytes in all.
  const size_t recordHeaderSize = 4 + 4 + (hasHash ? 16 : 0) + 1;
  // A record of no fields takes no bytes: with bytes left it would never end.
  if (left() > 0 && fieldCount == 0 && mode == 0) RaiseStreamError(tableName, "Invalid field count in stream data");

  // Reads one record's fields into Record (BLOBs are written unless Skip).
  std::vector<uint8_t> scratch;
  // Reads one record's fields starting at pos and checks each length before reading. With skip set
  // the bytes are still consumed, so the next record starts in the right place.
  auto readFields = [&](uint8_t* record, bool skip) {
    for (const TStreamField& sf : fields) {
      if (left() < 1) RaiseStreamError(tableName, "Invalid NULL byte in stream data", sf.Name);
      const uint8_t flag = data[pos++];
      // Fields the cursor does not have are stepped over by their stored size or BLOB length.
      if (sf.Position == 0) {
        if (flag != 1) continue;
        size_t bytes = sf.DataSize;
        if (sf.DataType == ftBlob) {
          if (left() < 4) RaiseStreamError(tableName, "Invalid BLOB field size in stream data", sf.Name);
          const int32_t blobSize = DecodeInt32(data + pos);
          pos += 4;
          if (blobSize < 0) RaiseStreamError(tableName, "Invalid BLOB field size in stream data", sf.Name);
          bytes = static_cast<size_t>(blobSize);
        }
        if (left() < bytes) RaiseStreamError(tableName, "Invalid data value in stream data", sf.Name);
        pos += bytes;
        continue;
      }
      const TFieldDefinition& f = *GetFieldDefinition(sf.Position);
      if (flag != 1) {
        // Any flag other than 1 counts as blank, and a blank field is cleared in the record.
        if (!skip) PutField(sf.Position, record, nullptr, false, false);
        continue;
      }
      // A BLOB only goes into a BLOB: its bytes have a length of their own.
      if ((f.DataType == ftBlob) != (sf.DataType == ftBlob))
        RaiseStreamError(tableName, "Invalid data value in stream data", sf.Name);
      if (f.DataType == ftBlob) {
        if (left() < 4) RaiseStreamError(tableName, "Invalid BLOB field size in stream data", sf.Name);
        const int32_t blobSize = DecodeInt32(data + pos);
        pos += 4;
        if (blobSize < 0) RaiseStreamError(tableName, "Invalid BLOB field size in stream data", sf.Name);
        if (left() < static_cast<size_t>(blobSize))
          RaiseStreamError(tableName, "Invalid BLOB data value in stream data", sf.Name);
        if (!skip) {
          int32_t opened = 0;
          // The BLOB is opened for writing and truncated to empty before the stream's bytes are
          // written into it.
          OpenBlob(sf.Position, record, 2, false, false, opened);
          TruncateBlob(sf.Position, record, 0, false);
          if (blobSize > 0) PutBlob(sf.Position, record, 0, data + pos, blobSize, false);
        }
        pos += static_cast<size_t>(blobSize);
        continue;
      }
      if (left() < sf.DataSize) RaiseStreamError(tableName, "Invalid data value in stream data", sf.Name);
      // Converted in a scratch buffer that fits both sizes and any text form, never in the stream.
      scratch.assign(std::max<size_t>(sf.DataSize, f.DataSize) + kTextFormRoom + 8, 0);
      std::memcpy(scratch.data(), data + pos, sf.DataSize);
      pos += sf.DataSize;
      // A value is converted only when its type or size differs from the cursor field's. A failed
      // conversion is reported as an invalid data value.
      if (sf.DataType != f.DataType || sf.DataSize != f.DataSize) {
        if (!ConvertFieldValue(sf.DataType, sf.DataSize, sf.Decimals, f.DataType, f.DataSize, f.DataDecimals,
                               scratch.data()))
          RaiseStreamError(tableName, "Invalid data value in stream data", sf.Name);
      }
      if (!skip) PutField(sf.Position, record, scratch.data(), false, false);
    }
  };

  // streamIndex counts the records read, starting from 0. Each applied change stores it so the
  // change can be matched to its place in the stream.
  int32_t streamIndex = -1;
  const bool oldSuppress = GetSuppressRecordIDs();
  // Mode 1 suppresses record IDs while it appends the IDs taken from the stream. finish restores
  // the earlier setting and, outside mode 1, refreshes the cursor, on both normal and exception
  // exit.
  if (mode == 1) SetSuppressRecordIDs(true);
  auto finish = [&]() {
    SetSuppressRecordIDs(oldSuppress);
    if (mode != 1) ForceRefresh();
  };
  try {
    std::vector<uint8_t> record(FRecordSize, 0);
    std::vector<uint8_t> old(FRecordSize, 0);
    while (left() > 0) {
      int32_t recordNo = 0, recordID = 0;
      TMD5Digest hash{};
      uint8_t status = 0;
      if (mode == 1 || mode == 2) {
        if (left() < recordHeaderSize) RaiseStreamError(tableName, "Invalid data value in stream data");
        recordNo = DecodeInt32(data + pos);
        recordID = DecodeInt32(data + pos + 4);
        if (hasHash) hash = DecodeDigest(data + pos + 8);
        status = data[pos + recordHeaderSize - 1];
        pos += recordHeaderSize;
      }
      ++streamIndex;
      // A mode 2 record with no table number and status 1 was inserted and then deleted in the
      // cache. Its fields are read, but nothing is applied.
      const bool skip = mode == 2 && recordNo == 0 && status == 1;
      InitRecord(record.data());
      try {
        readFields(record.data(), skip);
      } catch (...) {
        ReleaseRecordBlobs(record.data(), false);
        throw;
      }
      if (mode == 1 || mode == 2) {
        PutRecordNo(recordNo, record.data());
        PutRecordID(recordID, record.data());
        // Streams older than the hash version carry no hash, so mode 1 computes one from the
        // loaded fields.
        if (mode == 1 && !hasHash) hash = CalcRecordHash(record.data());
        PutRecordHash(hash, record.data());
      }
      // Operation 0 appends: modes 0 and 1, and mode 2 records with no table number. Otherwise
      // status 1 gives 2, a deletion, and any other status gives 1, a modification. For example,
      // record number 12 with status 2 modifies record 12.
      const uint8_t operation = mode != 2 || recordNo == 0 ? 0 : status == 1 ? 2 : 1;
      bool locked = false;
      bool retrying = false;
      // Each pass tries the operation once. Setting response to 3 ends the loop after success, and
      // only a callback answer of 2 runs the loop again with retrying set.
      for (uint8_t response = 2; response == 2 && !skip;) {
        response = 3;
        try {
          if (mode == 0) {
            AppendRecord(record.data(), false, true, false, false, false);
          } else if (mode == 1) {
            AppendRecord(record.data(), false, false, false, false, true);
          } else if (operation == 2) {
            SetCurrentRecord(recordNo);
            DeleteRecord(record.data(), false);
          } else if (operation == 1) {
            SetCurrentRecord(recordNo);
            // The current record is read and locked only once per stream record, so a retry does
            // not read or lock it again.
            if (!locked) {
              old = record;
              const uint16_t code = GetCurrentRecord(old.data(), true);
              if (code != 0) RaiseCursorError(code, tableName);
              locked = true;
              // Fields the stream does not carry (a cache leaves out hidden ones) keep their values.
              for (uint16_t p = 1; p <= GetFieldCount(); ++p) {
                if (carried[p]) continue;
                const TFieldDefinition& f = *GetFieldDefinition(p);
                // Expression fields, and fields that would reach past the record buffer, are not
                // copied. Each copy takes DataSize + 1 bytes from the field's offset.
                if (f.ExpressionField || static_cast<size_t>(f.Offset) + f.DataSize + 1 > FRecordSize) continue;
                std::memcpy(record.data() + f.Offset, old.data() + f.Offset, static_cast<size_t>(f.DataSize) + 1);
              }
            }
            ModifyRecord(record.data(), true, false, false);
          } else {
            // The cache's hash is not the table's (it may lack hidden fields): the table's own is set.
            AppendRecord(record.data(), false, true, false, false, false);
          }
          if (mode == 2) {
            // The cache takes the table's identity of what went in, so a later apply of the same
            // record is a change of it, checked against this version.
            TAppliedChange applied;
            applied.Index = streamIndex;
            applied.Removed = operation == 2;
            if (!applied.Removed) {
              // Read from FCurrentRecord after the operation, so it holds the number, ID and hash
              // the table assigned.
              applied.RecordNo = GetRecordNo(FCurrentRecord.data());
              applied.RecordID = GetRecordID(FCurrentRecord.data());
              applied.Hash = GetRecordHash(FCurrentRecord.data());
            }
            FAppliedChanges.push_back(applied);
          }
        } catch (const rtl::EAbort&) {
          ReleaseRecordBlobs(record.data(), false);
          throw;
        } catch (const std::exception& e) {
          // Outside mode 2 any error ends the load. In mode 2 the callback's response decides what
          // happens.
          if (mode != 2) {
            ReleaseRecordBlobs(record.data(), false);
            throw;
          }
          response = 0;
          // An append has no current record, so the callback receives a zeroed record as the old
          // one.
          std::vector<uint8_t> current = operation == 0 ? std::vector<uint8_t>(FRecordSize, 0) : GetCurrentRecord();
          current.resize(FRecordSize, 0);
          if (sendErrors) CacheError(recordNo, record.data(), current.data(), e, operation, retrying, response);
          if (response == 0) {
            ReleaseRecordBlobs(record.data(), false);
            throw;
          }
          if (response == 1) {
            ReleaseRecordBlobs(record.data(), false);
            throw rtl::EAbort("Operation aborted");
          }
          retrying = response == 2;
        }
      }
      if (skip) {
        // Inserted and deleted again in the cache: nothing to apply, nothing left to cache.
        TAppliedChange applied;
        applied.Index = streamIndex;
        applied.Removed = true;
        FAppliedChanges.push_back(applied);
      }
      // BLOBs loaded into the record buffer are released after each record, whether it was
      // applied, skipped or given up with response 3.
      ReleaseRecordBlobs(record.data(), false);
      progress.Advance(static_cast<int64_t>(pos), static_cast<int64_t>(size));
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  progress.Finish();
}

}  // namespace trelsa
