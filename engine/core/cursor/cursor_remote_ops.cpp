// The remote forms of the cursor's life, navigation, searches, ranges, bookmarks, locks, flushing,
// indexes, table creation and headers: each packs its items after the cursor's handle, sends one
// request through the session and takes the cursor's new state from the reply. The items of
// positioned requests start with the client's position (bookmark, BOF, EOF), so that the server
// cursor is moved there first when the two have drifted apart.
#include <algorithm>
#include <cstring>

#include "engine/core/cursor/cursor.h"
#include "engine/core/cursor/cursor_tableseam.h"
#include "engine/core/files/datafile.h"
#include "engine/core/remote/remoteblocks.h"
#include "engine/core/remote/jobcallbacks.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"

namespace trelsa {

namespace {

// Servers from this version take an index build's SendDataLost item; RemoteAddIndex leaves the
// item out for older servers rather than failing.
constexpr int64_t kSendDataLostVersion = 42500;
// Servers of this engine's version send a cached-update error's code.
constexpr int64_t kErrorCodeVersion = 43500;
// Cap on the records one read-ahead request asks for: RemoteReadRecord sends min(FRecordsToRead, 1
// << 20), so an FRecordsToRead of 5000000 asks for 1048576 records.
constexpr int32_t kMaxReadAheadRecords = 1 << 20;

}  // namespace

// ---- Server callbacks during a cursor's requests ----

class TCursorRemoteCallbacks final : public IRemoteCallbacks {
 public:
  // Holds the cursor by reference; ExecuteRemote builds one on its stack for each request, so it
  // never outlives the call it serves.
  explicit TCursorRemoteCallbacks(TDataCursor& cursor) : C(cursor) {}

  // Takes a callback the server sends during a request. Filter checks and cached-update errors are
  // read from the reply and answered here; every other type goes to ServeJobCallback, whose result
  // is returned.
  bool ServeRemoteCallback(TRemoteRequest& request, uint16_t callbackType) override {
    TUnpackBuffer& items = request.Reply();
    switch (callbackType) {
      case rcFilter: {
        // The record image is exactly FRecordSize bytes, read as one fixed item before the record
        // number.
        std::vector<uint8_t> record(C.FRecordSize);
        items.UnpackFixed(record.data(), record.size());
        const int32_t recordNumber = items.UnpackInt32();
        bool passes = false;
        // The first callback filter of the cursor decides; without one the record fails.
        if (C.FFilterSide != nullptr) {
          for (TFilter* filter : C.Filters().GetFilters()) {
            if (!filter->GetIsCallbackFilter() || filter->GetCallbackFunction() == nullptr) continue;
            // The callback gets its client data, the record's length and bytes, and the server's
            // record number; its result is the whole answer.
            passes = filter->GetCallbackFunction()(filter->GetClientData(), static_cast<int32_t>(record.size()),
                                                   record.data(), recordNumber);
            break;
          }
        }
        // The answer is one bool. BeginAnswer, packing and SendAnswer go in that order so the
        // answer travels while the original request is still waiting.
        request.BeginAnswer();
        request.Answer().PackBool(passes);
        request.SendAnswer();
        return true;
      }
      // Served here rather than by ServeJobCallback because the decision needs this cursor's
      // CacheError handler.
      case rcCachedUpdateError:
        ServeCacheError(request);
        return true;
      default:
        return ServeJobCallback(C, request, callbackType);
    }
  }

 private:
  // Reads the new and old record images, record number, operation type, retry flag and error block
  // in the server's order. It then turns the error into a thrown engine error so that CacheError
  // receives a caught std::exception, and answers the one response byte CacheError chose.
  void ServeCacheError(TRemoteRequest& request) {
    TUnpackBuffer& items = request.Reply();
    std::vector<uint8_t> record(C.FRecordSize), oldRecord(C.FRecordSize);
    items.UnpackFixed(record.data(), record.size());
    items.UnpackFixed(oldRecord.data(), oldRecord.size());
    const int32_t recordNumber = items.UnpackInt32();
    const uint8_t operationType = items.UnpackUInt8();
    const int64_t version = request.GetServerVersion();
    // Older servers send no retry flag, and the error is then treated as a first attempt.
    const bool retrying = version >= 41900 ? items.UnpackBool() : false;
    TDataSession& session = request.GetSession();
    const TErrorContext context = UnpackRemoteError(items, version, session.GetRemoteLocation());
    // A server of this engine's version sends the error's own code after the block; from others
    // the error carries the callback's code.
    uint16_t code = TRELSA_REMOTECALLBACK;
    // The remaining-bytes check means a reply that ends at the error block keeps the callback code
    // instead of failing the read.
    if (version >= kErrorCodeVersion && items.GetRemaining() > 0) code = items.UnpackUInt16();
    // Answered as 0 unless CacheError sets another value.
    uint8_t response = 0;
    try {
      // The error is raised as an engine error and handed over.
      session.GetDataEngine().RaiseError(code, context);
    } catch (const std::exception& e) {
      // CacheError may change response, which is packed below once the catch has run.
      C.CacheError(recordNumber, record.data(), oldRecord.data(), e, operationType, retrying, response);
    }
    request.BeginAnswer();
    request.Answer().PackUInt8(response);
    request.SendAnswer();
  }

  // The cursor whose record size, filters and cache-error handling the callbacks use.
  TDataCursor& C;
};

// A local cursor reports 0, and so does the build number below, so callers can compare either with
// a version without checking GetIsRemote first.
int64_t TDataCursor::GetRemoteEngineVersion() const {
  return GetIsRemote() ? GetDataSession()->GetRemoteEngineVersionNumber() : 0;
}

int32_t TDataCursor::GetRemoteEngineBuildNumber() const {
  return GetIsRemote() ? GetDataSession()->GetRemoteEngineBuildNumber() : 0;
}

// Every remote request of the cursor passes through here. A code that replaces the last request is
// recorded, and the kept read-ahead reply is dropped before the request goes out. checkException
// is passed on: RemoteLoadFromStream passes false and reads the result code itself.
void TDataCursor::ExecuteRemote(TRemoteRequest& request, bool checkException) {
  const uint16_t code = request.GetRequestCode();
  if (ReplacesLastRequest(code)) {
    // A request in between leaves the kept reply behind the server's position.
    FLastRequestCode = code;
    FreeKeptReply();
  }
  TCursorRemoteCallbacks callbacks(*this);
  request.Execute(&callbacks, checkException);
}

// Sends the client's position so the server can move its cursor there first. The bookmark is
// GetBookmarkSize bytes of zeros. Physical navigation writes FCurRecordNumber into its first 4
// bytes. Otherwise FBookmarkBuffer is copied only when its size matches, so an empty buffer (after
// RemoteClose) goes as zeros. BOF and EOF follow.
void TDataCursor::PackPosition(TRemoteRequest& request) const {
  std::vector<uint8_t> bookmark(static_cast<size_t>(GetBookmarkSize()), 0);
  if (GetIsPhysicalNavigation())
    EncodeInt32(bookmark.data(), FCurRecordNumber);
  else if (FBookmarkBuffer.size() == bookmark.size())
    bookmark = FBookmarkBuffer;
  request.Pack(bookmark.data(), bookmark.size());
  request.PackBool(FBOF);
  request.PackBool(FEOF);
}

// ---- Life ----

void TDataCursor::RemoteCreate() {
  // Creates the server cursor in the directory named by its remote ID. Every later request packs
  // the FRemoteID set here.
  TRemoteRequest request(*GetDataSession(), REQUEST_CREATECURSOR);
  request.PackInt32(FDataDirectory->GetRemoteID());
  ExecuteRemote(request);
  FRemoteID = request.Reply().UnpackInt32();
}

// The kept reply is released in every case. A result's cursor or one never created (handle 0)
// sends nothing, and any failure to reach the server is swallowed.
void TDataCursor::RemoteFree() {
  FreeKeptReply();
  if (FResultSet || FRemoteID == 0) return;
  try {
    TRemoteRequest request(*GetDataSession(), REQUEST_FREECURSOR);
    request.PackInt32(FRemoteID);
    ExecuteRemote(request);
  } catch (const std::exception&) {
    // Freeing completes locally even when the server cannot be told.
  }
}

void TDataCursor::RemoteClose() {
  FreeKeptReply();
  // With the bookmark cleared, a later PackPosition sends a zero bookmark.
  FBookmarkBuffer.clear();
  FRemoteExpressionTrees.clear();
  // The statement owns the server cursor of a result (and clears the handle when it frees it).
  if (FResultSet || FRemoteID == 0) return;
  try {
    TRemoteRequest request(*GetDataSession(), REQUEST_CLOSECURSOR);
    request.PackInt32(FRemoteID);
    ExecuteRemote(request);
  } catch (const std::exception&) {
    // Closing completes locally even when the server cannot be told.
  }
}

// Fills the cursor in one of three ways. It can send an open request and read its reply. It can
// read the reply of a statement being opened through OpenRemoteResult. Or it can reuse table
// information already held. Each path ends in InitRemoteCursorState.
void TDataCursor::RemoteOpen(bool noRemoteCall) {
  if (!noRemoteCall) {
    TRemoteRequest request(*GetDataSession(), REQUEST_OPENCURSOR);
    request.PackInt32(FRemoteID);
    request.PackString(FTableName);
    request.PackBool(FExclusive);
    request.PackBool(FReadOnly);
    ExecuteRemote(request);
    TUnpackBuffer& reply = request.Reply();
    // The table-info block leads with a 1-byte item; the cursor information with a 4-byte one.
    if (reply.PeekLength() == 1)
      FDataTable->UnpackStaticTableInfo(reply, request.GetServerVersion());
    else if (!FDataTable->GetHasStaticInfo())
      reply.RaiseBad();
    // Read-only only accumulates here: the table's read-only state or its read-only mark can turn
    // it on, but nothing here turns it off.
    FReadOnly = FReadOnly || FDataTable->GetReadOnly();
    FMarkedReadOnly = FDataTable->GetMarkedReadOnly();
    if (FMarkedReadOnly) FReadOnly = true;
    // The cursor's state is rebuilt from the new table information before the reply's cursor
    // information is read into it.
    InitRemoteCursorState();
    UnpackCursorInfoAndIndexPos(reply);
    return;
  }
  // A statement's result: the statement's reply, being read, fills the cursor the way 150's does.
  if (FPendingResultItems != nullptr) {
    TUnpackBuffer& reply = *FPendingResultItems;
    if (reply.PeekLength() == 1)
      FDataTable->UnpackStaticTableInfo(reply, GetRemoteEngineVersion());
    else if (!FDataTable->GetHasStaticInfo())
      reply.RaiseBad();
    FReadOnly = FReadOnly || FDataTable->GetReadOnly();
    FMarkedReadOnly = FDataTable->GetMarkedReadOnly();
    if (FMarkedReadOnly) FReadOnly = true;
    InitRemoteCursorState();
    UnpackResultSetCursorInfo(reply);
    return;
  }
  // Without pending items there is no reply to read, so static information must already be on the
  // table.
  if (!FDataTable->GetHasStaticInfo()) throw rtl::EDatabaseError("The result has no table information");
  InitRemoteCursorState();
}

// Points FPendingResultItems at the caller's buffer only for the duration of OpenCursor(true). The
// guard clears it even when opening throws, so the cursor never keeps a pointer into a reply it
// does not own.
void TDataCursor::OpenRemoteResult(TUnpackBuffer& items) {
  FPendingResultItems = &items;
  struct TClear {
    TUnpackBuffer*& p;
    ~TClear() { p = nullptr; }
  } clear{FPendingResultItems};
  OpenCursor(true);
}

// The seam wraps the shared data table for this cursor and is owned by FSeam, while FTable only
// points to it. FTable has to be set first because the locale, field definitions, record buffers
// and page below all read it. The range and filters are cleared and the cursor is marked in step
// with the server.
void TDataCursor::InitRemoteCursorState() {
  FSeam = std::make_unique<TDataTableSeam>(FDataTable, this, GetProperTableName());
  FTable = FSeam.get();
  FLocaleID = FTable->GetLocaleID();
  InitFieldDefinitions();
  CreateRecordBuffers();
  FCurrentPage = std::make_unique<TPage>(FTable->GetIndexFile());
  FRangeInEffect = false;
  FBeginBuffer.fill(0);
  FEndBuffer.fill(0);
  FFiltersInEffect = false;
  FFilterRecordCount = 0;
  FBOF = FEOF = false;
  FServerSynched = true;
}

// ---- Refresh and navigation ----

void TDataCursor::RemoteRefresh() {
  // Unlike the moves to begin or end, a refresh sends the position so the server rereads from
  // where the client stands.
  TRemoteRequest request(*GetDataSession(), REQUEST_REFRESH);
  request.PackInt32(FRemoteID);
  PackPosition(request);
  ExecuteRemote(request);
  UnpackCursorInfo(request.Reply());
}

void TDataCursor::RemoteSetToBegin() {
  TRemoteRequest request(*GetDataSession(), REQUEST_SETTOBEGIN);
  request.PackInt32(FRemoteID);
  ExecuteRemote(request);
  UnpackCursorInfo(request.Reply());
}

void TDataCursor::RemoteSetToEnd() {
  TRemoteRequest request(*GetDataSession(), REQUEST_SETTOEND);
  request.PackInt32(FRemoteID);
  ExecuteRemote(request);
  UnpackCursorInfo(request.Reply());
}

// The record number is clamped to the 32-bit item, so 5000000000 is sent as 2147483647. The result
// is always true, and where the cursor landed comes from the cursor information.
bool TDataCursor::RemoteSetToRecordNumber(int64_t value) {
  TRemoteRequest request(*GetDataSession(), REQUEST_SETTORECNO);
  request.PackInt32(FRemoteID);
  request.PackInt32(static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)));
  ExecuteRemote(request);
  UnpackCursorInfo(request.Reply());
  return true;
}

// Records come from a kept batch. A new request is sent only when NeedNewReadAhead asks for one,
// and it is capped at kMaxReadAheadRecords. The kept reply is created on first use and refilled
// after that, and each call then takes one entry from it.
uint16_t TDataCursor::RemoteReadRecord(uint16_t requestCode, uint8_t* recordBuffer) {
  if (NeedNewReadAhead(requestCode)) {
    TRemoteRequest request(*GetDataSession(), requestCode);
    request.PackInt32(FRemoteID);
    PackPosition(request);
    request.PackInt32(std::min(FRecordsToRead, kMaxReadAheadRecords));
    ExecuteRemote(request);
    if (!FKeptReply) FKeptReply = std::make_unique<TKeptReply>(GetDataSession()->GetDataEngine(),
                                                               GetDataSession()->GetRemoteLocation());
    FKeptReply->KeepReply(request.Reply());
    // Marks which request the kept batch answers.
    FLastRequestCode = requestCode;
  }
  return TakeReadAheadEntry(recordBuffer);
}

// The caller's record goes out and the server's comes back in its place. A null buffer sends zeros
// and discards the returned record, so only the cursor information is taken.
uint16_t TDataCursor::RemoteGetCurrentRecord(uint8_t* recordBuffer, bool lockIt) {
  TRemoteRequest request(*GetDataSession(), REQUEST_GETCURRECORD);
  request.PackInt32(FRemoteID);
  PackPosition(request);
  std::vector<uint8_t> record(FRecordSize, 0);
  if (recordBuffer != nullptr) std::memcpy(record.data(), recordBuffer, FRecordSize);
  request.Pack(record.data(), record.size());
  request.PackBool(lockIt);
  ExecuteRemote(request);
  TUnpackBuffer& reply = request.Reply();
  const uint16_t result = reply.UnpackUInt16();
  UnpackCursorInfo(reply);
  reply.UnpackFixed(record.data(), record.size());
  if (recordBuffer != nullptr) std::memcpy(recordBuffer, record.data(), FRecordSize);
  // The server locked the record; this process notes it so that the post or cancel releases it.
  if (result == 0 && lockIt && FCurRecordNumber > 0) {
    // The local table lock is noted only under the pessimistic protocol, and FEditRecordNumber is
    // set under either protocol. RemoteUnlockRecord releases the local lock only when one was
    // noted.
    if (GetDataSession()->GetLockProtocol() == lpPessimistic) FDataTable->LockRecord(FCurRecordNumber);
    FEditRecordNumber = FCurRecordNumber;
  }
  return result;
}

// ---- Searches and ranges ----

void TDataCursor::RemoteKeyOf(bool keyProvided, const uint8_t* buffer, std::vector<uint8_t>& key) {
  // Builds an FKeySize-byte key. A null buffer gives all zeros. A provided key is copied as it is.
  // A record buffer has its key fields drawn out with GetKeyValues.
  key.assign(FKeySize, 0);
  if (buffer == nullptr) return;
  if (keyProvided)
    std::memcpy(key.data(), buffer, FKeySize);
  else
    GetKeyValues(buffer, key.data());
}

// The last flag tells the server whether to return the found record. The reply holds the found
// flag, then the cursor information, then the record only when one was asked for.
bool TDataCursor::RemoteFind(bool keyProvided, const uint8_t* buffer, int searchFieldCount, bool isSoftSeek,
                             uint16_t partialLength, uint8_t* newRecordBuffer) {
  std::vector<uint8_t> key;
  RemoteKeyOf(keyProvided, buffer, key);
  TRemoteRequest request(*GetDataSession(), REQUEST_FIND);
  request.PackInt32(FRemoteID);
  PackPosition(request);
  request.Pack(key.data(), key.size());
  request.PackInt32(searchFieldCount);
  request.PackBool(isSoftSeek);
  request.PackUInt16(partialLength);
  request.PackBool(newRecordBuffer != nullptr);
  ExecuteRemote(request);
  TUnpackBuffer& reply = request.Reply();
  const bool found = reply.UnpackBool();
  UnpackCursorInfo(reply);
  if (newRecordBuffer != nullptr) reply.UnpackFixed(newRecordBuffer, FRecordSize);
  return found;
}

bool TDataCursor::RemoteLocate(uint16_t numberOfFields, const std::vector<uint16_t>& fields,
                               const uint8_t* recordBuffer, bool isCaseInsensitive, uint16_t lastPartialLength,
                               uint8_t* newRecordBuffer) {
  // Rejects more fields than a key can hold, or a count larger than the list, before anything is
  // sent.
  if (numberOfFields > kMaxKeyFields || fields.size() < numberOfFields) RaiseError(TRELSA_INVALIDFIELDNAME);
  // The field block always has kMaxKeyFields slots of 2 bytes, low byte first, with unused slots
  // zero. Field 300 goes as 0x2C then 0x01.
  uint8_t fieldBlock[2 * kMaxKeyFields] = {};
  for (uint16_t i = 0; i < numberOfFields; ++i) {
    fieldBlock[2 * i] = static_cast<uint8_t>(fields[i]);
    fieldBlock[2 * i + 1] = static_cast<uint8_t>(fields[i] >> 8);
  }
  TRemoteRequest request(*GetDataSession(), REQUEST_LOCATE);
  request.PackInt32(FRemoteID);
  PackPosition(request);
  request.PackUInt16(numberOfFields);
  request.Pack(fieldBlock, sizeof fieldBlock);
  request.Pack(recordBuffer, FRecordSize);
  request.PackBool(isCaseInsensitive);
  request.PackUInt16(lastPartialLength);
  request.PackBool(newRecordBuffer != nullptr);
  ExecuteRemote(request);
  TUnpackBuffer& reply = request.Reply();
  const bool found = reply.UnpackBool();
  UnpackCursorInfo(reply);
  if (newRecordBuffer != nullptr) reply.UnpackFixed(newRecordBuffer, FRecordSize);
  return found;
}

void TDataCursor::RemoteSetRange(bool keysProvided, const uint8_t* beginBuffer, int beginFieldCount,
                                 const uint8_t* endBuffer, int endFieldCount) {
  // A missing side goes as zeros; the server fills both keys to its index's bounds.
  std::vector<uint8_t> beginKey, endKey;
  RemoteKeyOf(keysProvided, beginBuffer, beginKey);
  RemoteKeyOf(keysProvided, endBuffer, endKey);
  TRemoteRequest request(*GetDataSession(), REQUEST_SETRANGE);
  request.PackInt32(FRemoteID);
  PackPosition(request);
  request.Pack(beginKey.data(), beginKey.size());
  request.PackInt32(beginFieldCount);
  request.Pack(endKey.data(), endKey.size());
  request.PackInt32(endFieldCount);
  ExecuteRemote(request);
  // The local range copies are updated only after ExecuteRemote returns, and FBeginBuffer and
  // FEndBuffer must hold at least FKeySize bytes.
  std::copy(beginKey.begin(), beginKey.end(), FBeginBuffer.begin());
  std::copy(endKey.begin(), endKey.end(), FEndBuffer.begin());
  // The has-begin and has-end flags follow whether a buffer was given, not keysProvided, so a
  // missing side is known even though zeros were sent.
  FRangeHasBegin = beginBuffer != nullptr;
  FRangeHasEnd = endBuffer != nullptr;
  FRangeInEffect = true;
  UnpackCursorInfo(request.Reply());
}

void TDataCursor::RemoteResetRange() {
  TRemoteRequest request(*GetDataSession(), REQUEST_RESETRANGE);
  request.PackInt32(FRemoteID);
  PackPosition(request);
  ExecuteRemote(request);
  // The local range is cleared only after the server has accepted the reset.
  FRangeInEffect = FRangeHasBegin = FRangeHasEnd = false;
  FBeginBuffer.fill(0);
  FEndBuffer.fill(0);
  UnpackCursorInfo(request.Reply());
}

// ---- Bookmarks, locks and flushing ----

bool TDataCursor::RemoteSetToBookmark(const uint8_t* bookmarkBuffer, bool nearSet, bool suppressChangeDetection) {
  // No position is sent, because the bookmark itself is the target. The reply's found flag comes
  // before the cursor information.
  TRemoteRequest request(*GetDataSession(), REQUEST_SETTOBOOKMARK);
  request.PackInt32(FRemoteID);
  request.Pack(bookmarkBuffer, static_cast<size_t>(GetBookmarkSize()));
  request.PackBool(nearSet);
  request.PackBool(suppressChangeDetection);
  ExecuteRemote(request);
  const bool found = request.Reply().UnpackBool();
  UnpackCursorInfo(request.Reply());
  return found;
}

void TDataCursor::RemoteUnlockRecord(int32_t recordToUnlock) {
  // 0 stands for the current record.
  const int32_t record = recordToUnlock == 0 ? FCurRecordNumber : recordToUnlock;
  TRemoteRequest request(*GetDataSession(), REQUEST_UNLOCKRECORD);
  request.PackInt32(FRemoteID);
  PackPosition(request);
  request.PackInt32(record);
  ExecuteRemote(request);
  // The local lock is released only when one was noted, as RemoteGetCurrentRecord does under the
  // pessimistic protocol.
  if (FDataTable->RecordIsLocked(record)) FDataTable->UnlockRecord(record);
}

void TDataCursor::RemoteLockTable() {
  TRemoteRequest request(*GetDataSession(), REQUEST_LOCKTABLE);
  request.PackInt32(FRemoteID);
  ExecuteRemote(request);
  UnpackCursorInfo(request.Reply());
  // The table lock is noted locally only after the server has granted it.
  FDataTable->LockTable();
}

void TDataCursor::RemoteUnlockTable() {
  TRemoteRequest request(*GetDataSession(), REQUEST_UNLOCKTABLE);
  request.PackInt32(FRemoteID);
  ExecuteRemote(request);
  // Unlocking locally is skipped when no local lock was noted.
  if (FDataTable->TableIsLocked()) FDataTable->UnlockTable();
}

// requestCode chooses the semaphore operation, and the server's bool is returned as the result.
bool TDataCursor::RemoteSemaphore(uint16_t requestCode, int32_t semaphore) {
  TRemoteRequest request(*GetDataSession(), requestCode);
  request.PackInt32(FRemoteID);
  request.PackInt32(semaphore);
  ExecuteRemote(request);
  return request.Reply().UnpackBool();
}

void TDataCursor::RemoteFlushBuffers(bool forceFlush, bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader,
                                     bool forceBlobHeader) {
  TRemoteRequest request(*GetDataSession(), REQUEST_FLUSHBUFFERS);
  request.PackInt32(FRemoteID);
  request.PackBool(forceFlush);
  request.PackBool(adjustBuffers);
  request.PackBool(forceDataHeader);
  request.PackBool(forceIndexHeader);
  request.PackBool(forceBlobHeader);
  ExecuteRemote(request);
}

int64_t TDataCursor::RemoteTableSize() {
  TRemoteRequest request(*GetDataSession(), REQUEST_TABLESIZE);
  request.PackInt32(FRemoteID);
  ExecuteRemote(request);
  const int64_t size = request.Reply().UnpackInt64();
  // A negative size cannot be a table's size and is treated as a malformed reply.
  if (size < 0) request.Reply().RaiseBad();
  return size;
}

// ---- Indexes ----

void TDataCursor::RemoteSetIndexName(const std::string& name, uint8_t position) {
  TRemoteRequest request(*GetDataSession(), REQUEST_SETINDEXNAME);
  request.PackInt32(FRemoteID);
  PackPosition(request);
  request.PackString(name);
  ExecuteRemote(request);
  // Changing the index drops any range, since range keys belong to the old index.
  FRangeInEffect = FRangeHasBegin = FRangeHasEnd = false;
  SelectIndexPos(position);
  // Filters count as in effect in physical order, or when any filter is active.
  FFiltersInEffect = FIndexPos == kPhysicalOrderPos || (FFilterSide != nullptr && Filters().AnyActive());
  UnpackCursorInfo(request.Reply());
}

void TDataCursor::RemoteAddIndex(const TIndexDefinition& definition, bool primary, bool sendProgress,
                                 bool sendDataLost) {
  TRemoteRequest request(*GetDataSession(), primary ? REQUEST_ADDPRIMARYINDEX : REQUEST_ADDSECONDARYINDEX);
  request.PackInt32(FRemoteID);
  PackPosition(request);
  // The definition travels as a fixed kDefinitionSize-byte image.
  uint8_t image[kDefinitionSize];
  definition.EncodeTo(image);
  request.Pack(image, sizeof image);
  request.PackBool(sendProgress);
  // An older server gets the request without the flag, as RemoteAddIndex's version constant
  // allows.
  if (request.GetServerVersion() >= kSendDataLostVersion) request.PackBool(sendDataLost);
  ExecuteRemote(request);
  // The table object keeps the same definitions as the server's.
  if (primary)
    FDataTable->AddPrimaryIndex(definition);
  else
    FDataTable->AddSecondaryIndex(definition);
  UnpackCursorInfo(request.Reply());
}

void TDataCursor::RemoteDeleteIndex(const std::string& name, uint8_t position) {
  TRemoteRequest request(*GetDataSession(), REQUEST_DELETEINDEX);
  request.PackInt32(FRemoteID);
  PackPosition(request);
  request.PackString(name);
  ExecuteRemote(request);
  FRangeInEffect = FRangeHasBegin = FRangeHasEnd = false;
  // Index position 0 is selected after the deletion.
  FDataTable->DeleteIndex(position, true);
  SelectIndexPos(0);
  UnpackCursorInfo(request.Reply());
}

void TDataCursor::RemoteDeleteAllIndexes() {
  TRemoteRequest request(*GetDataSession(), REQUEST_DELETEALLINDEXES);
  request.PackInt32(FRemoteID);
  PackPosition(request);
  ExecuteRemote(request);
  FRangeInEffect = FRangeHasBegin = FRangeHasEnd = false;
  // Goes from the highest position down to 0, both included. With a count of 3 it deletes
  // positions 3, 2, 1 and 0.
  for (int position = FDataTable->GetIndexCount(); position >= 0; --position)
    FDataTable->DeleteIndex(position, true);
  SelectIndexPos(0);
  UnpackCursorInfo(request.Reply());
}

// ---- Creating a table, its header and its full-text parameters ----

void TDataCursor::RemoteCreateTable(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                                    bool newEncrypted, const std::string& newPassword,
                                    const std::string& newDescription, int32_t newIndexPageSize,
                                    int32_t newBlobBlockSize, int32_t newLastAutoIncValue,
                                    const std::vector<std::string>* newTextIndexStopWords,
                                    const TCharSet& newTextIndexSpaceChars, const TCharSet& newTextIndexIncludeChars,
                                    bool ignoreExisting, const std::vector<TFieldDefinition>& fieldDefinitions,
                                    uint8_t indexCount,
                                    const std::array<TIndexDefinition, kIndexPositions>& indexDefinitions,
                                    bool keepOpen) {
  // The limits are checked before any request is built, so nothing reaches the server when they
  // fail.
  if (fieldDefinitions.size() > static_cast<size_t>(kMaxFieldCount)) RaiseError(TRELSA_FLDLIMIT);
  if (indexCount > kMaxSecondaryIndexes) RaiseError(TRELSA_INDEXLIMIT);
  TRemoteRequest request(*GetDataSession(), REQUEST_CREATETABLE);
  request.PackInt32(FRemoteID);
  request.PackString(FTableName);
  // The temporary flag travels with the name so the server creates the table in the matching
  // place.
  request.PackBool(FTemporary);
  request.PackInt32(newLocaleID);
  request.PackUInt16(newUserMajorVersion);
  request.PackUInt16(newUserMinorVersion);
  request.PackBool(newEncrypted);
  request.PackString(newPassword);
  request.PackString(newDescription);
  request.PackInt32(newIndexPageSize);
  request.PackInt32(newBlobBlockSize);
  request.PackInt32(newLastAutoIncValue);
  PackTextIndexParams(request.Items(), newTextIndexStopWords, newTextIndexSpaceChars, newTextIndexIncludeChars);
  request.PackBool(ignoreExisting);
  PackFieldDefinitions(request.Items(), fieldDefinitions);
  PackTableIndexes(request.Items(), indexCount, indexDefinitions);
  ExecuteRemote(request);
  // keepOpen opens this cursor on the new table with a normal open request.
  if (keepOpen) OpenCursor();
}

void TDataCursor::RemoteDeleteTable() {
  TRemoteRequest request(*GetDataSession(), REQUEST_DELETETABLE);
  request.PackInt32(FRemoteID);
  request.PackString(FTableName);
  ExecuteRemote(request);
}

void TDataCursor::RemoteRenameTable(const std::string& newTableName) {
  TRemoteRequest request(*GetDataSession(), REQUEST_RENAMETABLE);
  request.PackInt32(FRemoteID);
  request.PackString(FTableName);
  request.PackString(newTableName);
  ExecuteRemote(request);
}

void TDataCursor::RemoteGetTextIndexParams() {
  TRemoteRequest request(*GetDataSession(), REQUEST_TEXTINDEXPARAMS);
  request.PackInt32(FRemoteID);
  ExecuteRemote(request);
  bool hasStopWords = false;
  // The stop-word flag is read but not kept. The parameters count as read and unchanged, so
  // FTextParams matches the server.
  UnpackTextIndexParams(request.Reply(), FTextParams, hasStopWords);
  FTextParamsRead = true;
  FTextParamsDirty = false;
}

void TDataCursor::RemoteGetDataHeader(TDataHeader& header, std::string& password) {
  TRemoteRequest request(*GetDataSession(), REQUEST_GETDATAHEADER);
  request.PackInt32(FRemoteID);
  request.PackString(FTableName);
  ExecuteRemote(request);
  // The header arrives as a fixed TDataHeader::kEncodedLength image, followed by the password as a
  // string.
  uint8_t image[TDataHeader::kEncodedLength];
  request.Reply().UnpackFixed(image, sizeof image);
  header.DecodeFrom(image, sizeof image);
  password = request.Reply().UnpackString();
}

}  // namespace trelsa
