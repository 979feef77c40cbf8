// The remote forms of the record-block requests and of the whole-table jobs: the server runs the
// job on its cursor, reporting progress, log lines and data-loss questions through callbacks that
// the cursor serves while it waits (types 2, 4, 5 and 6).
//
// Block reads (1270 to 1320) answer: result (2); cursor information; records read (4); the records
// (records read x record size, one item); their bookmarks (records read x bookmark size, one item).
//
// Delimited text (560 import, 570 export), after the handle and the position: file name (a file of
// the server's database directory); delimiter (2); field count (2); the definitions (768 each);
// date format; time format; decimal separator (2); headers (1); SendProgress (1). Reply: cursor
// information.
// Streams: 590 after the position: Mode (1, servers from 4.17); SendProgress (1). Reply: stream
// size (4); the stream; cursor information. 580 after the position: stream size (4); the stream;
// Mode (1, from 4.17); SendProgress (1); SendErrors (1, from 4.17). Reply, an error reply too: the
// cursor information (not in an error reply), then, from servers of this engine's version, the
// records the load applied: count (4); per entry its index in the stream (4), removed (1), the
// table's record number (4), record ID (4) and hash (16).
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/core/cursor/cursor.h"
#include "engine/core/remote/remoteblocks.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/oslayer.h"

namespace trelsa {

namespace {

constexpr int64_t kCopyDataVersion = 43500;
// Servers from this version take a stream's mode (and a load's SendErrors).
constexpr int64_t kStreamModesVersion = 41700;
// Servers of this engine's version end a load's reply with the records it applied.
constexpr int64_t kAppliedListVersion = 43500;
// Columns one text request carries, as many as a local job uses.
constexpr size_t kMaxTextColumns = 1024;

// One item of exactly count x width bytes into a buffer of that size.
void UnpackBlock(TUnpackBuffer& items, uint8_t* buffer, int32_t count, size_t width) {
  size_t length = 0;
  const uint8_t* at = items.UnpackView(length, static_cast<size_t>(count) * width);
  if (length != static_cast<size_t>(count) * width) items.RaiseBad();
  if (length != 0 && buffer != nullptr) std::memcpy(buffer, at, length);
}

}  // namespace

// ---- Record blocks ----

uint16_t TDataCursor::RemoteReadRecordBlock(uint16_t requestCode, int32_t readOffset, const uint8_t* bookmarkBuffer,
                                            bool resetPosition, int32_t& numRecords, uint8_t* recordsBuffer,
                                            uint8_t* bookmarksBuffer) {
  const int32_t wanted = std::max(numRecords, 0);
  TRemoteRequest request(*GetDataSession(), requestCode);
  request.PackInt32(FRemoteID);
  if (requestCode == REQUEST_READABSOLUTERECORDBLOCK || requestCode == REQUEST_READBOOKMARKRECORDBLOCK)
    request.PackInt32(readOffset);
  if (requestCode == REQUEST_READBOOKMARKRECORDBLOCK) {
    request.Pack(bookmarkBuffer, static_cast<size_t>(GetBookmarkSize()));
    request.PackBool(resetPosition);
  }
  request.PackInt32(wanted);
  ExecuteRemote(request);
  TUnpackBuffer& reply = request.Reply();
  const uint16_t result = reply.UnpackUInt16();
  UnpackCursorInfo(reply);
  const int32_t read = reply.UnpackInt32();
  // Never more than were asked for: the caller's buffers hold that many.
  if (read < 0 || read > wanted) reply.RaiseBad();
  UnpackBlock(reply, recordsBuffer, read, FRecordSize);
  UnpackBlock(reply, bookmarksBuffer, read, static_cast<size_t>(GetBookmarkSize()));
  numRecords = read;
  return result;
}

void TDataCursor::RemoteRefreshRecordBlock(int32_t numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer) {
  const int32_t count = std::max(numRecords, 0);
  const size_t bookmarkSize = static_cast<size_t>(GetBookmarkSize());
  TRemoteRequest request(*GetDataSession(), REQUEST_REFRESHRECORDBLOCK);
  request.PackInt32(FRemoteID);
  request.PackInt32(count);
  request.Pack(recordsBuffer, static_cast<size_t>(count) * FRecordSize);
  request.Pack(bookmarksBuffer, static_cast<size_t>(count) * bookmarkSize);
  ExecuteRemote(request);
  TUnpackBuffer& reply = request.Reply();
  UnpackCursorInfo(reply);
  UnpackBlock(reply, recordsBuffer, count, FRecordSize);
  UnpackBlock(reply, bookmarksBuffer, count, bookmarkSize);
}

void TDataCursor::PackFieldValues(TRemoteRequest& request, const uint8_t* paramRecordBuffer, size_t paramRecordSize) {
  // Per logical field: a BLOB as its 9-byte slot (flag, length, a pointer sent as 0) and its bytes,
  // any other field as its flag byte and value.
  size_t at = 0;
  auto need = [&](size_t n) {
    if (n > paramRecordSize - at) RaiseError(TRELSA_INVALIDFIELDNAME);
  };
  for (const TFieldDefinition& f : FFieldDefinitions) {
    if (f.DataType == ftBlob) {
      need(9);
      uint8_t slot[9] = {};
      slot[0] = paramRecordBuffer[at];
      std::memcpy(slot + 1, paramRecordBuffer + at + 1, 4);
      const int32_t length = DecodeInt32(slot + 1);
      at += 9;
      if (length < 0) RaiseError(TRELSA_INVALIDBLOBOFFSET);
      need(static_cast<size_t>(length));
      request.Pack(slot, sizeof slot);
      request.Pack(paramRecordBuffer + at, static_cast<size_t>(length));
      at += static_cast<size_t>(length);
    } else {
      const size_t size = static_cast<size_t>(f.DataSize) + 1;
      need(size);
      request.Pack(paramRecordBuffer + at, size);
      at += size;
    }
  }
}

void TDataCursor::RemoteWriteRecordBlock(uint16_t requestCode, int32_t& recordsWritten,
                                         const uint8_t* paramRecordBuffer, size_t paramRecordSize,
                                         uint8_t* recordBuffer, uint8_t* bookmarkBuffer) {
  recordsWritten = 0;
  const size_t bookmarkSize = static_cast<size_t>(GetBookmarkSize());
  TRemoteRequest request(*GetDataSession(), requestCode);
  request.PackInt32(FRemoteID);
  request.Pack(recordBuffer, FRecordSize);
  request.Pack(bookmarkBuffer, bookmarkSize);
  PackFieldValues(request, paramRecordBuffer, paramRecordSize);
  ExecuteRemote(request);
  TUnpackBuffer& reply = request.Reply();
  UnpackCursorInfo(reply);
  const int32_t written = reply.UnpackInt32();
  if (written < 0 || written > 1) reply.RaiseBad();
  reply.UnpackFixed(recordBuffer, FRecordSize);
  reply.UnpackFixed(bookmarkBuffer, bookmarkSize);
  recordsWritten = written;
}

void TDataCursor::RemoteDeleteRecordBlock(int32_t numRecords, int32_t& recordsDeleted, uint8_t* recordsBuffer,
                                          uint8_t* bookmarksBuffer) {
  const int32_t count = std::max(numRecords, 0);
  TRemoteRequest request(*GetDataSession(), REQUEST_DELETERECORDBLOCK);
  request.PackInt32(FRemoteID);
  request.PackInt32(count);
  request.Pack(recordsBuffer, static_cast<size_t>(count) * FRecordSize);
  request.Pack(bookmarksBuffer, static_cast<size_t>(count) * static_cast<size_t>(GetBookmarkSize()));
  ExecuteRemote(request);
  TUnpackBuffer& reply = request.Reply();
  UnpackCursorInfo(reply);
  const int32_t deleted = reply.UnpackInt32();
  if (deleted < 0 || deleted > count) reply.RaiseBad();
  UnpackBlock(reply, recordsBuffer, count, FRecordSize);
  recordsDeleted = deleted;
}

// ---- Whole-table jobs ----

bool TDataCursor::RemoteRepairTable(bool verifyOnly, bool fixBlobSignatures, bool sendProgress, bool sendLog,
                                    bool forceIndexRebuild) {
  TRemoteRequest request(*GetDataSession(), REQUEST_REPAIRTABLE);
  request.PackInt32(FRemoteID);
  request.PackString(FTableName);
  request.PackBool(verifyOnly);
  request.PackBool(fixBlobSignatures);
  request.PackBool(sendProgress);
  request.PackBool(sendLog);
  request.PackBool(forceIndexRebuild);
  ExecuteRemote(request);
  return request.Reply().UnpackBool();
}

void TDataCursor::RemoteUpgradeTable(bool sendProgress, bool sendLog) {
  TRemoteRequest request(*GetDataSession(), REQUEST_UPGRADETABLE);
  request.PackInt32(FRemoteID);
  request.PackString(FTableName);
  request.PackBool(sendProgress);
  request.PackBool(sendLog);
  ExecuteRemote(request);
}

void TDataCursor::RemoteEmptyTable() {
  TRemoteRequest request(*GetDataSession(), REQUEST_EMPTYTABLE);
  request.PackInt32(FRemoteID);
  ExecuteRemote(request);
  FreeAllBlobs(true, true);
  UnpackCursorInfo(request.Reply());
}

int32_t TDataCursor::RemoteOptimizeTable(const std::string& optimizeIndexName, bool suppressBackups,
                                         bool sendProgress) {
  TRemoteRequest request(*GetDataSession(), REQUEST_OPTIMIZETABLE);
  request.PackInt32(FRemoteID);
  request.PackString(FTableName);
  request.PackString(optimizeIndexName);
  request.PackBool(suppressBackups);
  request.PackBool(sendProgress);
  ExecuteRemote(request);
  return 0;  // the reply tells no count
}

void TDataCursor::RemoteCopyTable(const std::string& newDataDirectoryName, const std::string& newTableName,
                                  bool copyIndexes, bool sendProgress, bool copyData) {
  TRemoteRequest request(*GetDataSession(), REQUEST_COPYTABLE);
  request.PackInt32(FRemoteID);
  request.PackString(newDataDirectoryName);
  request.PackString(newTableName);
  request.PackBool(copyIndexes);
  request.PackBool(sendProgress);
  // Older servers always copy the records: a copy without them cannot be asked of them.
  if (request.GetServerVersion() >= kCopyDataVersion)
    request.PackBool(copyData);
  else if (!copyData)
    RaiseError(TRELSA_REMOTEVERSION);
  ExecuteRemote(request);
  UnpackCursorInfo(request.Reply());
}

void TDataCursor::RemoteAlterTable(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                                   bool newEncrypted, const std::string& newPassword,
                                   const std::string& newDescription, int32_t newIndexPageSize,
                                   int32_t newBlobBlockSize, int32_t newLastAutoIncID,
                                   const std::vector<std::string>* newStopWords, const TCharSet& newSpaceChars,
                                   const TCharSet& newIncludeChars, bool suppressBackups, bool sendProgress,
                                   bool sendDataLost, const std::vector<TFieldDefinition>& fieldDefinitions,
                                   uint8_t indexCount,
                                   const std::array<TIndexDefinition, kIndexPositions>& indexDefinitions) {
  if (fieldDefinitions.size() > static_cast<size_t>(kMaxFieldCount)) RaiseError(TRELSA_FLDLIMIT);
  if (indexCount > kMaxSecondaryIndexes) RaiseError(TRELSA_INDEXLIMIT);
  TRemoteRequest request(*GetDataSession(), REQUEST_ALTERTABLE);
  request.PackInt32(FRemoteID);
  request.PackString(FTableName);
  request.PackInt32(newLocaleID);
  request.PackUInt16(newUserMajorVersion);
  request.PackUInt16(newUserMinorVersion);
  request.PackBool(newEncrypted);
  request.PackString(newPassword);
  request.PackString(newDescription);
  request.PackInt32(newIndexPageSize);
  request.PackInt32(newBlobBlockSize);
  request.PackInt32(newLastAutoIncID);
  PackTextIndexParams(request.Items(), newStopWords, newSpaceChars, newIncludeChars);
  request.PackBool(suppressBackups);
  request.PackBool(sendProgress);
  request.PackBool(sendDataLost);
  PackFieldDefinitions(request.Items(), fieldDefinitions);
  PackTableIndexes(request.Items(), indexCount, indexDefinitions);
  ExecuteRemote(request);
}

// ---- Delimited text ----

int32_t TDataCursor::RemoteTextTransfer(uint16_t requestCode, const std::string& fileName, char delimiter,
                                        bool headers, const std::vector<const TFieldDefinition*>& fieldDefinitions,
                                        const std::string& dateFormat, const std::string& timeFormat,
                                        char decSeparator, bool sendProgress) {
  const bool import = requestCode == REQUEST_IMPORTTABLE;
  // The columns are checked here as a local job checks them (9985 for a name the table lacks), and
  // sent as the cursor's own definitions. An import column without one (read and ignored) goes as
  // a definition without a name; an export leaves it out.
  std::vector<TFieldDefinition> columns;
  for (const TFieldDefinition* f : fieldDefinitions) {
    if (f == nullptr) {
      if (import) columns.emplace_back();
      continue;
    }
    GetFieldDefinitionByName(f->FieldName);
    columns.push_back(*GetFieldDefinitionByPos(GetFieldPosByName(f->FieldName)));
  }
  if (columns.size() > kMaxTextColumns) columns.resize(kMaxTextColumns);
  const int32_t countBefore = FDataTable != nullptr ? FDataTable->GetRecordCount() : 0;

  TRemoteRequest request(*GetDataSession(), requestCode);
  request.PackInt32(FRemoteID);
  PackPosition(request);
  request.PackString(fileName);
  request.PackUInt16(static_cast<uint8_t>(delimiter));
  PackFieldDefinitions(request.Items(), columns);
  request.PackString(dateFormat);
  request.PackString(timeFormat);
  request.PackUInt16(static_cast<uint8_t>(decSeparator));
  request.PackBool(headers);
  request.PackBool(sendProgress);
  ExecuteRemote(request);
  FreeAllBlobs(true, true);
  UnpackCursorInfo(request.Reply());
  // The reply carries no count: an import answers how much the table grew, an export the records
  // its cursor sees, which it wrote one line each.
  if (import) return std::max(0, (FDataTable != nullptr ? FDataTable->GetRecordCount() : 0) - countBefore);
  return static_cast<int32_t>(std::min<int64_t>(FRemoteRecordCount, std::numeric_limits<int32_t>::max()));
}

// ---- Table streams ----

void TDataCursor::RemoteSaveToStream(uint8_t*& destBuffer, int32_t& destBufferSize, uint8_t mode, bool sendProgress) {
  destBuffer = nullptr;
  destBufferSize = 0;
  TRemoteRequest request(*GetDataSession(), REQUEST_SAVETOSTREAM);
  request.PackInt32(FRemoteID);
  PackPosition(request);
  // An older server knows only the plain stream: another mode cannot be asked of it.
  if (request.GetServerVersion() >= kStreamModesVersion)
    request.PackUInt8(mode);
  else if (mode != 0)
    RaiseError(TRELSA_REMOTEVERSION);
  request.PackBool(sendProgress);
  ExecuteRemote(request);
  TUnpackBuffer& reply = request.Reply();
  const int32_t size = reply.UnpackInt32();
  size_t length = 0;
  const uint8_t* bytes = reply.UnpackView(length);
  if (size < 0 || static_cast<size_t>(size) != length) reply.RaiseBad();
  void* block = nullptr;
  int64_t capacity = 0;
  struct TFree {
    void*& B;
    int64_t& C;
    ~TFree() {
      if (B != nullptr) ResizeBuffer(0, B, C, true);
    }
  } free{block, capacity};
  if (length > 0) {
    ResizeBuffer(static_cast<int64_t>(length), block, capacity, false);
    std::memcpy(block, bytes, length);
  }
  UnpackCursorInfo(reply);
  // The caller owns the block from here, as it owns a local job's.
  destBuffer = static_cast<uint8_t*>(block);
  destBufferSize = size;
  block = nullptr;
}

void TDataCursor::RemoteLoadFromStream(const uint8_t* sourceBuffer, int32_t sourceBufferSize, uint8_t mode,
                                       bool sendProgress, bool sendErrors) {
  const size_t size = sourceBuffer == nullptr || sourceBufferSize < 0 ? 0 : static_cast<size_t>(sourceBufferSize);
  if (mode == 2) FAppliedChanges.clear();
  TRemoteRequest request(*GetDataSession(), REQUEST_LOADFROMSTREAM);
  const bool modes = request.GetServerVersion() >= kStreamModesVersion;
  if (!modes && mode != 0) RaiseError(TRELSA_REMOTEVERSION);
  request.PackInt32(FRemoteID);
  PackPosition(request);
  request.PackInt32(static_cast<int32_t>(size));
  request.Pack(sourceBuffer, size);
  if (modes) request.PackUInt8(mode);
  request.PackBool(sendProgress);
  if (modes) request.PackBool(sendErrors);
  ExecuteRemote(request, false);
  TUnpackBuffer& reply = request.Reply();
  const uint16_t code = request.GetResultCode();
  const bool failed = code != 0 && code != TRELSA_REMOTECALLBACK;
  TErrorContext error;
  if (failed)
    error = UnpackRemoteError(reply, request.GetServerVersion(), GetDataSession()->GetRemoteLocation());
  else
    UnpackCursorInfo(reply);
  FreeAllBlobs(true, true);
  // What a change load applied is taken also when it stopped part way: the cache keeps the rest.
  if (request.GetServerVersion() >= kAppliedListVersion && reply.GetRemaining() > 0) {
    const int32_t count = reply.UnpackCount();
    std::vector<TAppliedChange> applied;
    for (int32_t i = 0; i < count; ++i) {
      TAppliedChange a;
      a.Index = reply.UnpackInt32();
      a.Removed = reply.UnpackBool();
      a.RecordNo = reply.UnpackInt32();
      a.RecordID = reply.UnpackInt32();
      uint8_t hash[16];
      reply.UnpackFixed(hash, sizeof hash);
      a.Hash = MD5DigestFromBytes(hash);
      if (a.Index < 0 || a.RecordNo < 0) reply.RaiseBad();
      applied.push_back(a);
    }
    if (mode == 2) FAppliedChanges = std::move(applied);
  }
  if (failed) GetDataSession()->GetDataEngine().RaiseError(code, error);
}

}  // namespace trelsa
