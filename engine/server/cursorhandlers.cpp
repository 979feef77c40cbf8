// The main port's cursor requests: every remote cursor of a client has a twin in its server
// session, and each request runs the same operation on the twin.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/cursor/cursor.h"
#include "engine/core/expr/exprpack.h"
#include "engine/core/files/blobfile.h"
#include "engine/core/files/datafile.h"
#include "engine/core/filters/filters.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/blockcache.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/oslayer.h"
#include "engine/server/config.h"
#include "engine/server/mainport.h"
#include "engine/server/remotecallbacks.h"

namespace trelsa {

namespace {

// A block read or a run of record reads answers at most this much; clients take short blocks.
constexpr size_t MaxRecordsReplyBytes = size_t{16} << 20;
// Key fields of a locate (request 360): 128 field numbers.
constexpr size_t LocateFieldsBytes = 256;

// Records that fit one reply, never more than asked (negative asks: none).
int32_t ClampRecordCount(int32_t Asked, size_t BytesPerRecord, int64_t MaxFrame) {
  // A zero or negative ask gives zero records, so callers size empty buffers and run their read
  // loops zero times.
  if (Asked <= 0) return 0;
  // The byte budget is the smallest of the 16 MiB cap and half the host's frame size, and never
  // below 1. A frame of 8 MiB gives a budget of 4 MiB; the cap only takes over once the frame
  // exceeds 32 MiB.
  const size_t budget = std::min<size_t>(MaxRecordsReplyBytes, static_cast<size_t>(std::max<int64_t>(MaxFrame / 2, 1)));
  // A record size of 0 counts as 1, and the result is at least 1, so one oversized record still
  // gets through. With a 4 MiB budget (4194304 bytes) and 1000 bytes per record, fit is 4194.
  const size_t fit = std::max<size_t>(budget / std::max<size_t>(BytesPerRecord, 1), 1);
  // The result never exceeds Asked, so the cast back to int32_t keeps the value. Asking for 100
  // with a fit of 4194 gives 100; asking for 5000 gives 4194.
  return static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(Asked), fit));
}

}  // namespace

// Forwards the name to the cursor. The whole-table jobs below name their table through this call
// before PrepareForTableJob sets the cursor up.
void TServerThread::SetCursorTableName(TDataCursor& Cursor, const std::string& Name) { Cursor.SetTableName(Name); }

namespace {

// The whole-table jobs on a closed cursor need it set up for exclusive, writable use; the client
// checked that on its own cursor, whose settings its twin here never learns.
void PrepareForTableJob(TDataCursor& Cursor) {
  Cursor.SetExclusive(true);
  Cursor.SetReadOnly(false);
}

}  // namespace

// ---- Life of a cursor ----

void TServerThread::CreateCursor(TServerSession& Session) {
  // The request's first item is a directory handle, not a cursor handle, because the new cursor
  // has no handle yet.
  TDataDirectory* directory = DirectoryByHandle(Session, Items().UnpackInt32());
  TDataCursor* cursor = TDataCursor::Create(directory);
  try {
    // The handle packed below is only available once the session has added the cursor.
    Session.AddDataCursor(cursor, true);
    BeginPack();
    Reply().PackInt32(cursor->GetHandle());
    EndPack();
  } catch (...) {
    if (cursor->GetHandle() != 0)
      Session.RemoveDataCursor(cursor);
    else
      TDataCursor::Free(cursor);
    // The error is rethrown so the caller still reports the failure to the client after the
    // cleanup.
    throw;
  }
}

void TServerThread::OpenCursor(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  // The read right on the cursor's directory is checked before any item or setting is applied.
  Session.CheckRead(cursor->GetDataDirectory());
  const std::string name = Items().UnpackString();
  const bool exclusive = Items().UnpackBool();
  const bool readOnly = Items().UnpackBool();
  // Name, exclusivity and read-only mode mirror the client's cursor and are set before OpenCursor,
  // which opens with whatever the twin holds at that moment.
  cursor->SetTableName(name);
  cursor->SetExclusive(exclusive);
  cursor->SetReadOnly(readOnly);
  cursor->OpenCursor(false, false);
  // A freshly opened twin stands where the client's cursor stands, so the session marks the pair
  // as in step.
  Session.SetServerSynched(cursor->GetHandle(), true);
  BeginPack();
  // The table's static information goes only with the session's first cursor on it.
  if (cursor->GetDataTable()->GetClientUseCount() == 1) PackTableInfo(*cursor);
  PackCursorInfo(*cursor);
  // The current index position goes out as a single byte after the cursor information.
  Reply().PackUInt8(cursor->GetIndexPos());
  EndPack();
}

void TServerThread::CloseCursor(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  // Closing leaves the cursor registered with the session, so a later OpenCursor can reuse its
  // handle. FreeCursor is what removes it.
  cursor->CloseCursor(true);
  // An empty BeginPack/EndPack pair is the success reply for requests that return no data.
  BeginPack();
  EndPack();
}

void TServerThread::FreeCursor(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  // After removal the handle no longer resolves through CursorByHandle for this session.
  Session.RemoveDataCursor(cursor);
  BeginPack();
  EndPack();
}

// ---- Navigation ----

void TServerThread::SetIndexName(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  // The client sends its own cursor position with each positional request. The twin is moved there
  // before the operation runs, so the work starts from the record the client shows.
  const TPosition pos = UnpackPosition(*cursor);
  const std::string name = Items().UnpackString();
  // Every request item is read before Position, so the twin moves only once the whole request has
  // been taken apart.
  Position(Session, *cursor, pos);
  cursor->SetIndexName(name);
  BeginPack();
  // The reply carries the cursor's state after the index change, so the client can update its
  // copy.
  PackCursorInfo(*cursor);
  EndPack();
}

void TServerThread::SetToBegin(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  // A move to an end needs no client position, because the result does not depend on where the
  // twin stood.
  cursor->SetToBegin();
  // After an absolute move, both sides know exactly where the cursor stands, so the pair is in
  // step again.
  Session.SetServerSynched(cursor->GetHandle(), true);
  BeginPack();
  PackCursorInfo(*cursor);
  EndPack();
}

void TServerThread::SetToEnd(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  cursor->SetToEnd();
  Session.SetServerSynched(cursor->GetHandle(), true);
  BeginPack();
  PackCursorInfo(*cursor);
  EndPack();
}

void TServerThread::SetToRecordNumber(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const int32_t number = Items().UnpackInt32();
  // The record number comes straight from the client and is passed on unchecked. The cursor's own
  // method deals with numbers outside the table.
  cursor->SetToRecordNumber(number);
  Session.SetServerSynched(cursor->GetHandle(), true);
  BeginPack();
  PackCursorInfo(*cursor);
  EndPack();
}

void TServerThread::SetToCursor(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  // Items arrive in this order: target handle, target position, source handle, source position.
  // Each position is read with the matching cursor, because UnpackPosition takes the cursor.
  const TPosition pos = UnpackPosition(*cursor);
  TDataCursor* source = CursorByHandle(Session, Items().UnpackInt32());
  const TPosition sourcePos = UnpackPosition(*source);
  // Both twins are moved to their clients' positions before the copy, so the target takes the
  // source's client-side place, not a stale server one.
  Position(Session, *cursor, pos);
  Position(Session, *source, sourcePos);
  cursor->SetToDataCursor(*source);
  BeginPack();
  PackCursorInfo(*cursor);
  EndPack();
}

void TServerThread::GetCurrentRecord(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const TPosition pos = UnpackPosition(*cursor);
  // The record buffer arrives from the client and is filled in place, so its size is whatever
  // UnpackRecord produced for this cursor.
  std::vector<uint8_t> record = UnpackRecord(*cursor);
  const bool lockIt = Items().UnpackBool();
  Position(Session, *cursor, pos);
  const uint16_t result = cursor->GetCurrentRecord(record.data(), lockIt);
  BeginPack();
  // The status code goes first, then the cursor information, then the record image. The client
  // reads them back in that order.
  Reply().PackUInt16(result);
  PackCursorInfo(*cursor);
  Reply().Pack(record.data(), record.size());
  EndPack();
}

void TServerThread::CloneCurrentRecord(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const TPosition pos = UnpackPosition(*cursor);
  Position(Session, *cursor, pos);
  // The clone buffer is sized from the cursor itself and starts zeroed, because vector
  // value-initialises it.
  std::vector<uint8_t> record(cursor->GetRecordSize());
  const uint16_t result = cursor->CloneCurrentRecord(record.data());
  BeginPack();
  Reply().PackUInt16(result);
  PackCursorInfo(*cursor);
  Reply().Pack(record.data(), record.size());
  // Blob buffers follow the record, so the clone's BLOB contents reach the client with it.
  PackBlobBuffers(*cursor);
  EndPack();
}

void TServerThread::GetNextRecord(TServerSession& Session) { ReadRecords(Session, true); }
void TServerThread::GetPriorRecord(TServerSession& Session) { ReadRecords(Session, false); }

void TServerThread::ReadRecords(TServerSession& Session, bool Forward) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const TPosition pos = UnpackPosition(*cursor);
  const int32_t asked = Items().UnpackInt32();
  Position(Session, *cursor, pos);
  // Each reply entry is budgeted as the record, the bookmark and a fixed 96 bytes. With a 200-byte
  // record and an 8-byte bookmark that is 304 bytes. Against a 1 MiB frame (a 524288-byte budget),
  // an ask of 5000 becomes 1724 reads.
  const size_t entryBytes = cursor->GetRecordSize() + static_cast<size_t>(cursor->GetBookmarkSize()) + 96;
  const int32_t count = ClampRecordCount(asked, entryBytes, FHost.GetMaxFrameSize());
  // The client reads ahead: the server cursor now stands past the record the client shows.
  if (asked > 1) Session.SetServerSynched(cursor->GetHandle(), false);
  std::vector<uint8_t> record(cursor->GetRecordSize());
  BeginPack();
  for (int32_t i = 0; i < count; ++i) {
    // The buffer is cleared on each pass, so a failed read does not send the previous record's
    // bytes again.
    std::fill(record.begin(), record.end(), 0);
    const uint16_t result = Forward ? cursor->GetNextRecord(record.data()) : cursor->GetPriorRecord(record.data());
    Reply().PackUInt16(result);
    PackCursorInfo(*cursor);
    Reply().Pack(record.data(), record.size());
    // A nonzero status ends the run after its own entry has been packed, so the client sees what
    // stopped it. The reply may therefore hold fewer entries than count.
    if (result != 0) break;
  }
  EndPack();
}

// ---- Record writes ----

void TServerThread::AppendRecord(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  // The insert right is checked before anything is unpacked or moved.
  Session.CheckInsert(cursor->GetDataDirectory());
  const TPosition pos = UnpackPosition(*cursor);
  std::vector<uint8_t> record = UnpackRecord(*cursor);
  const bool refreshFilter = Items().UnpackBool();
  // Changed BLOB contents travel with the record and are read in wire order, after the refresh
  // flag.
  const std::vector<TChangedBlob> blobs = UnpackBlobBuffers(*cursor);
  Position(Session, *cursor, pos);
  // The BLOB buffers are applied to the record image before the append, so the stored record
  // refers to the new BLOB data.
  ApplyBlobBuffers(*cursor, blobs, record.data());
  cursor->AppendRecord(record.data(), refreshFilter, true, false, false, false);
  BeginPack();
  PackCursorInfo(*cursor);
  EndPack();
}

void TServerThread::ModifyRecord(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  // Modification needs the update right on the cursor's directory.
  Session.CheckUpdate(cursor->GetDataDirectory());
  const TPosition pos = UnpackPosition(*cursor);
  std::vector<uint8_t> record = UnpackRecord(*cursor);
  // The unlock flag comes before the refresh flag on the wire; swapping these two reads would swap
  // their meanings.
  const bool unlockIt = Items().UnpackBool();
  const bool refreshFilter = Items().UnpackBool();
  const std::vector<TChangedBlob> blobs = UnpackBlobBuffers(*cursor);
  Position(Session, *cursor, pos);
  ApplyBlobBuffers(*cursor, blobs, record.data());
  cursor->ModifyRecord(record.data(), unlockIt, refreshFilter, false);
  BeginPack();
  PackCursorInfo(*cursor);
  EndPack();
}

void TServerThread::DeleteRecord(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  Session.CheckDelete(cursor->GetDataDirectory());
  const TPosition pos = UnpackPosition(*cursor);
  std::vector<uint8_t> record = UnpackRecord(*cursor);
  const bool refreshFilter = Items().UnpackBool();
  Position(Session, *cursor, pos);
  // The record image from the client goes along with the delete, together with the refresh flag.
  cursor->DeleteRecord(record.data(), refreshFilter);
  BeginPack();
  PackCursorInfo(*cursor);
  EndPack();
}

void TServerThread::CancelRecord(TServerSession& Session) {
  // Cancelling needs no position, so the cursor is used straight from its handle.
  CursorByHandle(Session, Items().UnpackInt32())->CancelRecord();
  BeginPack();
  EndPack();
}

void TServerThread::FlushBuffers(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  // Five flags arrive in this fixed order and are handed to FlushBuffers in the same order.
  const bool force = Items().UnpackBool();
  const bool adjust = Items().UnpackBool();
  const bool dataHeader = Items().UnpackBool();
  const bool indexHeader = Items().UnpackBool();
  const bool blobHeader = Items().UnpackBool();
  cursor->FlushBuffers(force, adjust, dataHeader, indexHeader, blobHeader);
  BeginPack();
  EndPack();
}

void TServerThread::FlushOSBuffers(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  // CheckOpen runs before GetDataTable is used, so a closed cursor fails here instead of reaching
  // the table.
  cursor->CheckOpen();
  cursor->GetDataTable()->FlushOSBuffers();
  BeginPack();
  EndPack();
}

void TServerThread::Refresh(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const TPosition pos = UnpackPosition(*cursor);
  Position(Session, *cursor, pos);
  // The twin is positioned first, so the refresh keeps the client's current record.
  cursor->Refresh();
  BeginPack();
  PackCursorInfo(*cursor);
  EndPack();
}

// ---- Searches and ranges ----

void TServerThread::SetToBookmark(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  // The bookmark is exactly the cursor's bookmark size. No position is sent, because the bookmark
  // sets the position.
  std::vector<uint8_t> bookmark(static_cast<size_t>(cursor->GetBookmarkSize()));
  Items().UnpackFixed(bookmark.data(), bookmark.size());
  const bool nearSet = Items().UnpackBool();
  const bool suppress = Items().UnpackBool();
  const bool found = cursor->SetToBookmark(bookmark.data(), nearSet, suppress);
  // A bookmark move leaves both sides at the same record whether or not it was found, so the pair
  // is marked in step.
  Session.SetServerSynched(cursor->GetHandle(), true);
  BeginPack();
  Reply().PackBool(found);
  PackCursorInfo(*cursor);
  EndPack();
}

void TServerThread::Find(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const TPosition pos = UnpackPosition(*cursor);
  // The buffer holds at least one byte, so data() points at storage even when the key size is 0.
  // Only GetKeySize bytes are read into it.
  std::vector<uint8_t> key(std::max<size_t>(cursor->GetKeySize(), 1));
  Items().UnpackFixed(key.data(), cursor->GetKeySize());
  const int32_t fieldCount = Items().UnpackInt32();
  const bool softSeek = Items().UnpackBool();
  const uint16_t partial = Items().UnpackUInt16();
  const bool wantRecord = Items().UnpackBool();
  Position(Session, *cursor, pos);
  // A record buffer exists only when the client wants the found record. Otherwise Find gets
  // nullptr, and the reply omits the record.
  std::vector<uint8_t> record(wantRecord ? cursor->GetRecordSize() : 0);
  const bool found =
      cursor->Find(true, key.data(), fieldCount, softSeek, partial, wantRecord ? record.data() : nullptr);
  BeginPack();
  Reply().PackBool(found);
  PackCursorInfo(*cursor);
  if (wantRecord) Reply().Pack(record.data(), record.size());
  EndPack();
}

void TServerThread::Locate(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const TPosition pos = UnpackPosition(*cursor);
  const uint16_t count = Items().UnpackUInt16();
  // The field list is a fixed 256-byte block, read whole whatever the count, so the items after it
  // stay in their places.
  uint8_t fieldBytes[LocateFieldsBytes];
  Items().UnpackFixed(fieldBytes, sizeof fieldBytes);
  // The count is checked against kMaxKeyFields only after the block is read. A larger count raises
  // before any field is used.
  if (count > kMaxKeyFields) RaiseInvalid();
  std::vector<uint16_t> fields(kMaxKeyFields);
  // Entry i is decoded from bytes 2i and 2i+1 (entry 5 from bytes 10 and 11). Every one of the
  // kMaxKeyFields entries is decoded, and count tells Locate how many to use.
  for (int i = 0; i < kMaxKeyFields; ++i) fields[static_cast<size_t>(i)] = DecodeFixed16(fieldBytes + 2 * i);
  // The search values arrive as a record image of this cursor.
  std::vector<uint8_t> values = UnpackRecord(*cursor);
  const bool caseInsensitive = Items().UnpackBool();
  const uint16_t partial = Items().UnpackUInt16();
  const bool wantRecord = Items().UnpackBool();
  Position(Session, *cursor, pos);
  std::vector<uint8_t> record(wantRecord ? cursor->GetRecordSize() : 0);
  const bool found = cursor->Locate(count, fields, values.data(), caseInsensitive, partial,
                                    wantRecord ? record.data() : nullptr);
  BeginPack();
  Reply().PackBool(found);
  PackCursorInfo(*cursor);
  if (wantRecord) Reply().Pack(record.data(), record.size());
  EndPack();
}

void TServerThread::SetRange(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const TPosition pos = UnpackPosition(*cursor);
  const size_t keySize = cursor->GetKeySize();
  // The begin and end keys are each read at exactly the key size into buffers of at least one
  // byte. Each key is followed by its own field count.
  std::vector<uint8_t> begin(std::max<size_t>(keySize, 1));
  Items().UnpackFixed(begin.data(), keySize);
  const int32_t beginCount = Items().UnpackInt32();
  std::vector<uint8_t> end(std::max<size_t>(keySize, 1));
  Items().UnpackFixed(end.data(), keySize);
  const int32_t endCount = Items().UnpackInt32();
  Position(Session, *cursor, pos);
  cursor->SetRange(true, begin.data(), beginCount, end.data(), endCount);
  BeginPack();
  PackCursorInfo(*cursor);
  EndPack();
}

void TServerThread::ResetRange(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const TPosition pos = UnpackPosition(*cursor);
  Position(Session, *cursor, pos);
  cursor->ResetRange();
  BeginPack();
  PackCursorInfo(*cursor);
  EndPack();
}

// ---- Locks ----

void TServerThread::LockTable(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  // The reply includes the cursor information, so the client sees the state after the lock.
  cursor->LockTable();
  BeginPack();
  PackCursorInfo(*cursor);
  EndPack();
}

void TServerThread::UnlockTable(TServerSession& Session) {
  CursorByHandle(Session, Items().UnpackInt32())->UnlockTable();
  BeginPack();
  EndPack();
}

void TServerThread::UnlockRecord(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const TPosition pos = UnpackPosition(*cursor);
  // The record number follows the position on the wire, and the unlock runs once the twin has been
  // moved.
  const int32_t number = Items().UnpackInt32();
  Position(Session, *cursor, pos);
  cursor->UnlockRecord(number);
  BeginPack();
  EndPack();
}

void TServerThread::LockSemaphore(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  // The semaphore number is read straight into the call. The boolean answer is the whole reply.
  const bool result = cursor->LockSemaphore(Items().UnpackInt32());
  BeginPack();
  Reply().PackBool(result);
  EndPack();
}

void TServerThread::UnlockSemaphore(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const bool result = cursor->UnlockSemaphore(Items().UnpackInt32());
  BeginPack();
  Reply().PackBool(result);
  EndPack();
}

// ---- Tables ----

void TServerThread::GetDataHeader(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  // Only the table name is set, so the header is read for the named table without opening the
  // cursor.
  SetCursorTableName(*cursor, Items().UnpackString());
  TDataHeader header;
  std::string password;
  cursor->GetDataHeader(header, password);
  uint8_t image[TDataHeader::kEncodedLength];
  // The header is encoded into a fixed image of kEncodedLength bytes, and the password follows it
  // as a string.
  header.EncodeTo(image);
  BeginPack();
  Reply().Pack(image, sizeof image);
  Reply().PackString(password);
  EndPack();
}

void TServerThread::TableExists(TServerSession& Session) {
  // Like CreateCursor, this request names a directory handle, not a cursor.
  TDataDirectory* directory = DirectoryByHandle(Session, Items().UnpackInt32());
  const bool exists = directory->DataTableExists(Items().UnpackString(), false, false);
  BeginPack();
  Reply().PackBool(exists);
  EndPack();
}

void TServerThread::TableSize(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const int64_t size = cursor->GetTableSize();
  BeginPack();
  Reply().PackInt64(size);
  EndPack();
}

void TServerThread::CreateTable(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  Session.CheckCreate(cursor->GetDataDirectory());
  const std::string name = Items().UnpackString();
  const bool temporary = Items().UnpackBool();
  const TTableParams table = UnpackTableParams();
  // The ignore-existing flag travels as a byte, and any nonzero value counts as true.
  const bool ignoreExisting = Items().UnpackUInt8() != 0;
  // A 16-bit field count comes first, and UnpackFieldDefinitions then reads that many definitions.
  std::vector<TFieldDefinition> fields = UnpackFieldDefinitions(Items().UnpackUInt16());
  uint8_t indexCount = 0;
  // The index array always has kIndexPositions slots, and indexCount tells how many of them the
  // request filled.
  std::array<TIndexDefinition, kIndexPositions> indexes = UnpackTableIndexes(indexCount);
  cursor->SetTableName(name);
  // A new table is created through an exclusive, writable cursor whatever the client's cursor
  // holds.
  cursor->SetExclusive(true);
  cursor->SetReadOnly(false);
  cursor->SetTemporary(temporary);
  // The stop-word list is passed only when the client sent one. Otherwise nullptr reaches
  // CreateTable.
  cursor->CreateTable(table.Locale, table.Major, table.Minor, table.Encrypted, table.Password, table.Description,
                      table.PageSize, table.BlockSize, table.LastAutoInc,
                      table.Text.HasStopWords ? &table.Text.StopWords : nullptr, table.Text.Space, table.Text.Include,
                      ignoreExisting,
                      std::move(fields), indexCount, indexes, false);
  BeginPack();
  EndPack();
}

void TServerThread::AlterTable(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  Session.CheckAlter(cursor->GetDataDirectory());
  const std::string name = Items().UnpackString();
  const TTableParams table = UnpackTableParams();
  const bool suppressBackups = Items().UnpackBool();
  const bool sendProgress = Items().UnpackBool();
  const bool sendDataLost = Items().UnpackBool();
  std::vector<TFieldDefinition> fields = UnpackFieldDefinitions(Items().UnpackUInt16());
  uint8_t indexCount = 0;
  std::array<TIndexDefinition, kIndexPositions> indexes = UnpackTableIndexes(indexCount);
  cursor->SetTableName(name);
  cursor->SetExclusive(true);
  cursor->SetReadOnly(false);
  // The context is the address of the TBaseThread base, so callbacks that receive it must cast it
  // back to TBaseThread*.
  void* self = static_cast<TBaseThread*>(this);
  // Each callback gets this thread and its remote function only when the client asked for it.
  // Otherwise both are null.
  cursor->SetProgressCallback(sendProgress ? self : nullptr, sendProgress ? RemoteProgress : nullptr);
  cursor->SetDataLostCallback(sendDataLost ? self : nullptr, sendDataLost ? RemoteDataLost : nullptr);
  cursor->AlterTable(table.Locale, table.Major, table.Minor, table.Encrypted, table.Password, table.Description,
                     table.PageSize, table.BlockSize, table.LastAutoInc,
                     table.Text.HasStopWords ? &table.Text.StopWords : nullptr, table.Text.Space, table.Text.Include,
                     suppressBackups, false,
                     false, std::move(fields), indexCount, indexes);
  BeginPack();
  EndPack();
}

void TServerThread::RepairTable(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  // Repair, upgrade and optimize all need the maintain right on the cursor's directory.
  Session.CheckMaintain(cursor->GetDataDirectory());
  const std::string name = Items().UnpackString();
  const bool verifyOnly = Items().UnpackBool();
  const bool fixSignatures = Items().UnpackBool();
  const bool sendProgress = Items().UnpackBool();
  const bool sendLog = Items().UnpackBool();
  const bool forceRebuild = Items().UnpackBool();
  SetCursorTableName(*cursor, name);
  // The table name is set first, then the cursor is made exclusive and writable for the job.
  PrepareForTableJob(*cursor);
  void* self = static_cast<TBaseThread*>(this);
  // Repair reports stepped progress, not the plain progress used by alter and optimize. The log
  // callback is set separately.
  cursor->SetSteppedProgressCallback(sendProgress ? self : nullptr, sendProgress ? RemoteSteppedProgress : nullptr);
  cursor->SetLogCallback(sendLog ? self : nullptr, sendLog ? RemoteLog : nullptr);
  const bool result = cursor->RepairTable(verifyOnly, fixSignatures, false, false, forceRebuild, false);
  BeginPack();
  // The repair's boolean result is the whole reply.
  Reply().PackBool(result);
  EndPack();
}

void TServerThread::UpgradeTable(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  Session.CheckMaintain(cursor->GetDataDirectory());
  const std::string name = Items().UnpackString();
  const bool sendProgress = Items().UnpackBool();
  const bool sendLog = Items().UnpackBool();
  SetCursorTableName(*cursor, name);
  PrepareForTableJob(*cursor);
  void* self = static_cast<TBaseThread*>(this);
  cursor->SetSteppedProgressCallback(sendProgress ? self : nullptr, sendProgress ? RemoteSteppedProgress : nullptr);
  cursor->SetLogCallback(sendLog ? self : nullptr, sendLog ? RemoteLog : nullptr);
  cursor->UpgradeTable(false, false);
  BeginPack();
  EndPack();
}

void TServerThread::EmptyTable(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  Session.CheckDelete(cursor->GetDataDirectory());
  // Emptying works on the table the cursor already has, so the delete right is all that is
  // checked.
  cursor->EmptyTable();
  BeginPack();
  PackCursorInfo(*cursor);
  EndPack();
}

void TServerThread::DeleteTable(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  Session.CheckDrop(cursor->GetDataDirectory());
  // The table is named only for the drop; no open or exclusive setting is made here.
  SetCursorTableName(*cursor, Items().UnpackString());
  cursor->DeleteTable();
  BeginPack();
  EndPack();
}

void TServerThread::RenameTable(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  Session.CheckRename(cursor->GetDataDirectory());
  const std::string name = Items().UnpackString();
  const std::string newName = Items().UnpackString();
  // The cursor takes the current name, and the new name goes to RenameTable.
  SetCursorTableName(*cursor, name);
  cursor->RenameTable(newName);
  BeginPack();
  EndPack();
}

void TServerThread::OptimizeTable(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  Session.CheckMaintain(cursor->GetDataDirectory());
  const std::string name = Items().UnpackString();
  // The index name follows the table name on the wire and is passed to OptimizeTable as it stands.
  const std::string index = Items().UnpackString();
  const bool suppressBackups = Items().UnpackBool();
  const bool sendProgress = Items().UnpackBool();
  SetCursorTableName(*cursor, name);
  PrepareForTableJob(*cursor);
  void* self = static_cast<TBaseThread*>(this);
  cursor->SetProgressCallback(sendProgress ? self : nullptr, sendProgress ? RemoteProgress : nullptr);
  cursor->OptimizeTable(index, suppressBackups, false);
  BeginPack();
  EndPack();
}

void TServerThread::CopyTable(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  // The create right is checked on the source cursor's directory.
  Session.CheckCreate(cursor->GetDataDirectory());
  const std::string database = Items().UnpackString();
  const std::string table = Items().UnpackString();
  const bool copyIndexes = Items().UnpackBool();
  const bool sendProgress = Items().UnpackBool();
  // Older clients do not send this flag, and for them the data is always copied.
  const bool copyData = FClientVersion >= clientversion::CopyData ? Items().UnpackBool() : true;
  void* self = static_cast<TBaseThread*>(this);
  cursor->SetProgressCallback(sendProgress ? self : nullptr, sendProgress ? RemoteProgress : nullptr);
  // The destination's right is checked by the engine when it opens that database for the session.
  cursor->CopyTable(database, table, copyIndexes, false, copyData);
  BeginPack();
  PackCursorInfo(*cursor);
  EndPack();
}

void TServerThread::ImportTable(TServerSession& Session) { TextTransfer(Session, true); }
void TServerThread::ExportTable(TServerSession& Session) { TextTransfer(Session, false); }

void TServerThread::TextTransfer(TServerSession& Session, bool Import) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  // Only an import needs the insert right, since an export only reads.
  if (Import) Session.CheckInsert(cursor->GetDataDirectory());
  const TPosition pos = UnpackPosition(*cursor);
  const std::string fileName = Items().UnpackString();
  // The delimiter and the decimal separator travel as 16-bit values and are narrowed to char.
  const char delimiter = static_cast<char>(Items().UnpackUInt16());
  const std::vector<TFieldDefinition> fields = UnpackFieldDefinitions(Items().UnpackUInt16());
  const std::string dateFormat = Items().UnpackString();
  const std::string timeFormat = Items().UnpackString();
  const char decimal = static_cast<char>(Items().UnpackUInt16());
  const bool headers = Items().UnpackBool();
  const bool sendProgress = Items().UnpackBool();
  // Only the name that ConfinedFileName returns for the cursor's directory reaches the import or
  // export; the client's raw name is never used as a path.
  const std::string file = ConfinedFileName(*cursor->GetDataDirectory(), fileName);
  Position(Session, *cursor, pos);
  // The columns are the cursor's own fields, found by the names the client sent.
  std::vector<const TFieldDefinition*> columns;
  for (const TFieldDefinition& f : fields) {
    const int position = cursor->GetFieldPosByName(f.FieldName);
    // An import column without a definition comes without a name and is read and ignored; any
    // other name the table lacks is the field error, as in a local job.
    if (position < 0 && (!Import || !f.FieldName.empty())) cursor->GetFieldDefinitionByName(f.FieldName);
    // A missing name yields a null column. For an import with fields "A" and "", where A is at
    // position 0, the columns are the definition of A and nullptr.
    columns.push_back(position < 0 ? nullptr : cursor->GetFieldDefinitionByPos(position));
  }
  void* self = static_cast<TBaseThread*>(this);
  cursor->SetProgressCallback(sendProgress ? self : nullptr, sendProgress ? RemoteProgress : nullptr);
  if (Import)
    cursor->ImportTable(file, delimiter, headers, columns, dateFormat, timeFormat, decimal, false);
  else
    cursor->ExportTable(file, delimiter, headers, columns, dateFormat, timeFormat, decimal, false);
  BeginPack();
  PackCursorInfo(*cursor);
  EndPack();
}

void TServerThread::LoadFromStream(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  Session.CheckInsert(cursor->GetDataDirectory());
  const TPosition pos = UnpackPosition(*cursor);
  const int32_t size = Items().UnpackInt32();
  size_t got = 0;
  const uint8_t* view = Items().UnpackView(got);
  // The announced size must equal the bytes actually present, and a negative size raises as well.
  if (size < 0 || static_cast<size_t>(size) != got) RaiseItems();
  const std::vector<uint8_t> stream(view, view + got);
  // Older clients send neither a mode nor an error flag; they get mode 0 and no errors.
  const uint8_t mode = FClientVersion >= clientversion::StreamModes ? Items().UnpackUInt8() : 0;
  const bool sendProgress = Items().UnpackBool();
  const bool sendErrors = FClientVersion >= clientversion::StreamModes ? Items().UnpackBool() : false;
  // Clients of this engine's own version learn which records a change load applied, also when it
  // stopped half way, so that their cache can take the table's state of each.
  // A load that never started (a bad position) applied nothing, whatever an earlier one did.
  bool loading = false;
  // This empty list is what packApplied sends when the load never began.
  const std::vector<TDataCursor::TAppliedChange> none;
  auto packApplied = [&] {
    // Clients older than the server's own version get no applied-change list in either reply, the
    // error one included.
    if (FClientVersion < ServerVersion) return;
    const auto& applied = loading ? cursor->GetAppliedChanges() : none;
    Reply().PackInt32(static_cast<int32_t>(applied.size()));
    for (const auto& a : applied) {
      Reply().PackInt32(a.Index);
      Reply().PackBool(a.Removed);
      Reply().PackInt32(a.RecordNo);
      Reply().PackInt32(a.RecordID);
      uint8_t hash[16];
      // Each change's MD5 digest goes out as 16 raw bytes after its index, removal flag, record
      // number and record ID.
      MD5DigestToBytes(a.Hash, hash);
      Reply().Pack(hash, sizeof hash);
    }
  };
  try {
    Position(Session, *cursor, pos);
    void* self = static_cast<TBaseThread*>(this);
    cursor->SetProgressCallback(sendProgress ? self : nullptr, sendProgress ? RemoteProgress : nullptr);
    // Errors are sent only in mode 2, and only when the client asked for them.
    const bool errors = mode == 2 && sendErrors;
    cursor->SetCacheErrorCallback(errors ? self : nullptr, errors ? RemoteCacheError : nullptr);
    // The cache-error callback is asked only when the load is told to send errors.
    loading = true;
    cursor->LoadFromStream(stream.data(), static_cast<int32_t>(stream.size()), mode, false, errors);
  } catch (const std::exception& e) {
    LogException(e, Session.GetUserName(), std::string());
    const auto* engineError = dynamic_cast<const ETRELSAEngineError*>(&e);
    // Engine errors keep their own code. Any other exception is reported as TRELSA_REMOTEUNKNOWN.
    BeginPack(engineError != nullptr ? engineError->ErrorCode() : TRELSA_REMOTEUNKNOWN);
    PackException(e);
    packApplied();
    EndPack();
    // The early return keeps the success reply below from being packed as well.
    return;
  }
  BeginPack();
  PackCursorInfo(*cursor);
  packApplied();
  EndPack();
}

void TServerThread::SaveToStream(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const TPosition pos = UnpackPosition(*cursor);
  const uint8_t mode = FClientVersion >= clientversion::StreamModes ? Items().UnpackUInt8() : 0;
  const bool sendProgress = Items().UnpackBool();
  Position(Session, *cursor, pos);
  void* self = static_cast<TBaseThread*>(this);
  cursor->SetProgressCallback(sendProgress ? self : nullptr, sendProgress ? RemoteProgress : nullptr);
  uint8_t* buffer = nullptr;
  int32_t size = 0;
  // The guard holds a reference to the pointer, so it frees whatever buffer SaveToStream set. It
  // runs on every exit, exceptions included.
  struct TFree {
    uint8_t*& B;
    ~TFree() {
      void* b = B;
      int64_t s = 0;
      // Resizing to 0 releases the buffer; with a null pointer there is nothing to free.
      ResizeBuffer(0, b, s, true);
    }
  } free{buffer};
  cursor->SaveToStream(buffer, size, mode, false);
  BeginPack();
  Reply().PackInt32(size);
  // The size goes first, then the bytes. A zero or negative size sends no bytes.
  Reply().Pack(buffer, size > 0 ? static_cast<size_t>(size) : 0);
  PackCursorInfo(*cursor);
  EndPack();
}

// ---- Indexes ----

void TServerThread::AddPrimaryIndex(TServerSession& Session) { AddIndex(Session, true); }
void TServerThread::AddSecondaryIndex(TServerSession& Session) { AddIndex(Session, false); }

void TServerThread::AddIndex(TServerSession& Session, bool Primary) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  Session.CheckCreate(cursor->GetDataDirectory());
  const TPosition pos = UnpackPosition(*cursor);
  uint8_t image[TIndexDefinition::kEncodedLength];
  // The index definition arrives as a fixed-length image and is decoded in place.
  Items().UnpackFixed(image, sizeof image);
  TIndexDefinition definition;
  definition.DecodeFrom(image, sizeof image);
  const bool sendProgress = Items().UnpackBool();
  // Older clients send no data-lost flag, so for them no data-lost callback is set.
  const bool sendDataLost = FClientVersion >= clientversion::SendDataLost ? Items().UnpackBool() : false;
  Position(Session, *cursor, pos);
  void* self = static_cast<TBaseThread*>(this);
  cursor->SetProgressCallback(sendProgress ? self : nullptr, sendProgress ? RemoteProgress : nullptr);
  cursor->SetDataLostCallback(sendDataLost ? self : nullptr, sendDataLost ? RemoteDataLost : nullptr);
  if (Primary)
    cursor->AddPrimaryIndex(definition, false, false, false);
  else
    cursor->AddSecondaryIndex(definition, false, false, false);
  BeginPack();
  PackCursorInfo(*cursor);
  EndPack();
}

void TServerThread::DeleteIndex(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  // Dropping one index or all of them needs the drop right.
  Session.CheckDrop(cursor->GetDataDirectory());
  const TPosition pos = UnpackPosition(*cursor);
  const std::string name = Items().UnpackString();
  Position(Session, *cursor, pos);
  cursor->DeleteIndex(name);
  BeginPack();
  PackCursorInfo(*cursor);
  EndPack();
}

void TServerThread::DeleteAllIndexes(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  Session.CheckDrop(cursor->GetDataDirectory());
  const TPosition pos = UnpackPosition(*cursor);
  Position(Session, *cursor, pos);
  cursor->DeleteAllIndexes();
  BeginPack();
  PackCursorInfo(*cursor);
  EndPack();
}

// ---- BLOBs ----

void TServerThread::OpenBlob(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const uint16_t field = Items().UnpackUInt16();
  std::vector<uint8_t> record = UnpackRecord(*cursor);
  const uint8_t mode = Items().UnpackUInt8();
  const bool physical = Items().UnpackBool();
  int32_t size = 0;
  // OpenBlob reports the BLOB's size through the out-parameter.
  cursor->OpenBlob(field, record.data(), mode, physical, false, size);
  // The client holds the whole BLOB from now on.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
  int32_t actual = 0;
  // The whole BLOB is read from offset 0 when its size is positive. A zero or negative size sends
  // an empty byte run.
  if (size > 0) cursor->GetBlob(field, record.data(), 0, bytes.data(), size, actual, physical);
  BeginPack();
  // The record image goes back first, since opening the BLOB may have changed it.
  Reply().Pack(record.data(), record.size());
  Reply().PackInt32(size);
  Reply().Pack(bytes.data(), bytes.size());
  EndPack();
}

void TServerThread::FreeBlob(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const uint16_t field = Items().UnpackUInt16();
  std::vector<uint8_t> record = UnpackRecord(*cursor);
  const bool physical = Items().UnpackBool();
  cursor->FreeBlob(field, record.data(), physical, false);
  BeginPack();
  EndPack();
}

void TServerThread::FreeAllBlobs(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  cursor->FreeAllBlobs(Items().UnpackBool(), false);
  BeginPack();
  EndPack();
}

void TServerThread::GetBlob(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const uint16_t field = Items().UnpackUInt16();
  std::vector<uint8_t> record = UnpackRecord(*cursor);
  const int32_t offset = Items().UnpackInt32();
  const int32_t wanted = Items().UnpackInt32();
  const bool physical = Items().UnpackBool();
  // The buffer is sized by the BLOB, never by what the client asks for.
  int32_t size = 0;
  // The BLOB's real size bounds the read. With size 100, offset 30 and 500 wanted, available is 70
  // and count is 70. An offset of 120 or a negative one gives 0.
  cursor->GetBlobSize(field, record.data(), size, physical);
  const int32_t available = offset >= 0 && offset < size ? size - offset : 0;
  const int32_t count = std::clamp(wanted, 0, available);
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  int32_t actual = 0;
  cursor->GetBlob(field, record.data(), offset, bytes.data(), count, actual, physical);
  // The reported byte count is held to 0..count, so the packed length never goes past the buffer.
  actual = std::clamp(actual, 0, count);
  BeginPack();
  Reply().PackInt32(actual);
  Reply().Pack(bytes.data(), static_cast<size_t>(actual));
  EndPack();
}

void TServerThread::PutBlob(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const uint16_t field = Items().UnpackUInt16();
  std::vector<uint8_t> record = UnpackRecord(*cursor);
  const int32_t offset = Items().UnpackInt32();
  const int32_t count = Items().UnpackInt32();
  size_t got = 0;
  const uint8_t* view = Items().UnpackView(got);
  // The count must equal the bytes that came with the request, and a negative count raises as
  // well.
  if (count < 0 || static_cast<size_t>(count) != got) RaiseItems();
  const std::vector<uint8_t> bytes(view, view + got);
  const bool physical = Items().UnpackBool();
  cursor->PutBlob(field, record.data(), offset, bytes.data(), count, physical);
  BeginPack();
  // The record image goes back after the write, since storing the BLOB may change it.
  Reply().Pack(record.data(), record.size());
  EndPack();
}

void TServerThread::TruncateBlob(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const uint16_t field = Items().UnpackUInt16();
  std::vector<uint8_t> record = UnpackRecord(*cursor);
  const int32_t newBytes = Items().UnpackInt32();
  const bool physical = Items().UnpackBool();
  // The new length comes from the client unchecked and goes straight to TruncateBlob. The changed
  // record image is sent back.
  cursor->TruncateBlob(field, record.data(), newBytes, physical);
  BeginPack();
  Reply().Pack(record.data(), record.size());
  EndPack();
}

void TServerThread::GetBlobSize(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const uint16_t field = Items().UnpackUInt16();
  std::vector<uint8_t> record = UnpackRecord(*cursor);
  const bool physical = Items().UnpackBool();
  int32_t size = 0;
  cursor->GetBlobSize(field, record.data(), size, physical);
  BeginPack();
  Reply().PackInt32(size);
  EndPack();
}

void TServerThread::TextIndexParams(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  // The parameters are loaded first and then read through GetTextParams, so the order of these two
  // calls matters.
  cursor->GetTextIndexParams();
  const TTextIndexParams& params = cursor->GetTextParams();
  BeginPack();
  PackTextIndexParams(&params.StopWords, params.SpaceChars, params.IncludeChars);
  EndPack();
}

// ---- Filters ----

void TServerThread::AddExpressionFilter(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const int32_t size = Items().UnpackInt32();
  size_t got = 0;
  // The packed tree is read with a size cap, and its length must match the announced size.
  const uint8_t* packed = Items().UnpackView(got, MaxPackedTreeSize);
  if (size < 0 || static_cast<size_t>(size) != got) RaiseItems();
  const std::vector<uint8_t> tree(packed, packed + got);
  Items().UnpackBool();  // FreeTokens: the tree is built here, so the filter always owns it
  const bool useExisting = Items().UnpackBool();
  // Older clients send one more byte at this point, which is read and dropped to keep the items
  // aligned.
  if (FClientVersion < clientversion::NoExtraFilterByte) Items().UnpackUInt8();
  const bool calculateCosts = Items().UnpackBool();
  TExpToken* root = nullptr;
  TUnpackOptions options;
  // Trees from older clients are unpacked with the older token types.
  options.OldPeer = FClientVersion < clientversion::NewTokenTypes;
  UnpackExpTokens(tree.data(), tree.size(), root, options);
  // A tree that unpacks to no root is refused as an invalid filter before the cursor sees it.
  if (root == nullptr) GetEngine().RaiseError(TRELSA_INVALIDFILTER);
  int32_t handle = 0;
  try {
    // The root goes in with the ownership flag set, so after a successful add the filter frees the
    // tree.
    handle = cursor->AddFilter(nullptr, nullptr, root, true, nullptr, useExisting, calculateCosts, false, false);
  } catch (const ETRELSAEngineError& e) {
    // Refused before a filter took the tree over.
    if (e.ErrorCode() == TRELSA_INTERNALLIMIT) FreeExpTokens(root);
    throw;
  }
  BeginPack();
  Reply().PackInt32(handle);
  // The filter is looked up again by its new handle to report its optimize level as one byte.
  Reply().PackUInt8(static_cast<uint8_t>(cursor->FindFilter(handle)->GetOptimizeLevel()));
  EndPack();
}

void TServerThread::AddCallbackFilter(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const bool useExisting = Items().UnpackBool();
  if (FClientVersion < clientversion::NoExtraFilterByte) Items().UnpackUInt8();
  const bool calculateCosts = Items().UnpackBool();
  // The thread is the context and RemoteFilter is the test, so each record check goes back to the
  // client.
  const int32_t handle = cursor->AddFilter(static_cast<TBaseThread*>(this), nullptr, nullptr, false, RemoteFilter,
                                           useExisting, calculateCosts, false, false);
  BeginPack();
  Reply().PackInt32(handle);
  EndPack();
}

void TServerThread::DropFilter(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const TPosition pos = UnpackPosition(*cursor);
  const int32_t handle = Items().UnpackInt32();
  Position(Session, *cursor, pos);
  // The twin is positioned first, so dropping the filter leaves it on the client's record.
  cursor->DropFilter(handle);
  BeginPack();
  PackCursorInfo(*cursor);
  EndPack();
}

void TServerThread::ActivateFilter(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const TPosition pos = UnpackPosition(*cursor);
  const int32_t handle = Items().UnpackInt32();
  Position(Session, *cursor, pos);
  cursor->ActivateFilter(handle);
  BeginPack();
  // Newer clients get the filter's execution time before the cursor information.
  if (FClientVersion >= clientversion::TableLists) Reply().PackDouble(cursor->GetFilterExecutionTime());
  PackCursorInfo(*cursor);
  EndPack();
}

void TServerThread::DeactivateFilter(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const TPosition pos = UnpackPosition(*cursor);
  const int32_t handle = Items().UnpackInt32();
  Position(Session, *cursor, pos);
  cursor->DeactivateFilter(handle);
  BeginPack();
  PackCursorInfo(*cursor);
  EndPack();
}

// ---- Record blocks ----

void TServerThread::ReadRecordBlock(TServerSession& Session) {
  // One handler serves all six block reads, and the request code decides which items follow the
  // handle.
  const uint16_t code = GetRequestCode();
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const size_t recordSize = cursor->GetRecordSize();
  const size_t bookmarkSize = static_cast<size_t>(cursor->GetBookmarkSize());
  int32_t readOffset = 0;
  std::vector<uint8_t> bookmark;
  bool resetPosition = false;
  // The absolute and the bookmark reads carry an offset. The bookmark read also carries a bookmark
  // and a reset flag.
  if (code == REQUEST_READABSOLUTERECORDBLOCK || code == REQUEST_READBOOKMARKRECORDBLOCK)
    readOffset = Items().UnpackInt32();
  if (code == REQUEST_READBOOKMARKRECORDBLOCK) {
    bookmark.resize(bookmarkSize);
    Items().UnpackFixed(bookmark.data(), bookmarkSize);
    resetPosition = Items().UnpackBool();
  }
  // Buffers for what one reply can carry, not for whatever count was asked.
  int32_t count = ClampRecordCount(Items().UnpackInt32(), recordSize + bookmarkSize, FHost.GetMaxFrameSize());
  // Both buffers are sized from the clamped count, so every case below writes into buffers that
  // fit it.
  std::vector<uint8_t> records(static_cast<size_t>(count) * recordSize);
  std::vector<uint8_t> bookmarks(static_cast<size_t>(count) * bookmarkSize);
  uint16_t result = 0;
  switch (code) {
    case REQUEST_READNEXTRECORDBLOCK:
      result = cursor->ReadNextRecordBlock(count, records.data(), bookmarks.data());
      break;
    case REQUEST_READPRIORRECORDBLOCK:
      result = cursor->ReadPriorRecordBlock(count, records.data(), bookmarks.data());
      break;
    case REQUEST_READFIRSTRECORDBLOCK:
      result = cursor->ReadFirstRecordBlock(count, records.data(), bookmarks.data());
      break;
    case REQUEST_READLASTRECORDBLOCK:
      result = cursor->ReadLastRecordBlock(count, records.data(), bookmarks.data());
      break;
    case REQUEST_READABSOLUTERECORDBLOCK:
      result = cursor->ReadAbsoluteRecordBlock(readOffset, count, records.data(), bookmarks.data());
      break;
    // Any code not listed above, REQUEST_READBOOKMARKRECORDBLOCK among them, takes the bookmark
    // read.
    default:
      result = cursor->ReadBookmarkRecordBlock(readOffset, bookmark.data(), resetPosition, count, records.data(),
                                               bookmarks.data());
      break;
  }
  // The count of records read is held between 0 and what the buffer holds. With 100-byte records
  // and a 4000-byte buffer, a count of 50 becomes 40 and −1 becomes 0.
  const size_t read = static_cast<size_t>(std::clamp<int64_t>(count, 0, int64_t(records.size() / std::max<size_t>(recordSize, 1))));
  // When more than one record was read, the twin stands past the record the client shows.
  if (read > 1) Session.SetServerSynched(cursor->GetHandle(), false);
  BeginPack();
  Reply().PackUInt16(result);
  PackCursorInfo(*cursor);
  Reply().PackInt32(static_cast<int32_t>(read));
  // Only the records actually read are sent, and their bookmarks follow after all the records.
  Reply().Pack(records.data(), read * recordSize);
  Reply().Pack(bookmarks.data(), read * bookmarkSize);
  EndPack();
}

void TServerThread::RefreshRecordBlock(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  const size_t recordSize = cursor->GetRecordSize();
  const size_t bookmarkSize = static_cast<size_t>(cursor->GetBookmarkSize());
  const int32_t count = Items().UnpackInt32();
  // The count may not ask for more records than the remaining request bytes can hold. With 1000
  // bytes left and 100-byte records the limit is 10. A record size of 0 skips this check.
  if (count < 0 || (recordSize > 0 && static_cast<size_t>(count) > Items().GetRemaining() / recordSize)) RaiseItems();
  // Exactly the records and bookmarks announced.
  std::vector<uint8_t> records(static_cast<size_t>(count) * recordSize);
  Items().UnpackFixed(records.data(), records.size());
  std::vector<uint8_t> bookmarks(static_cast<size_t>(count) * bookmarkSize);
  Items().UnpackFixed(bookmarks.data(), bookmarks.size());
  cursor->RefreshRecordBlock(count, records.data(), bookmarks.data());
  BeginPack();
  PackCursorInfo(*cursor);
  // The refreshed records and bookmarks go back in the buffers they arrived in.
  Reply().Pack(records.data(), records.size());
  Reply().Pack(bookmarks.data(), bookmarks.size());
  EndPack();
}

std::vector<uint8_t> TServerThread::UnpackFieldValues(TDataCursor& Cursor) {
  std::vector<uint8_t> values;
  int blobs = 0;
  // Field values follow field order. Each non-BLOB field takes its data size plus one byte, so a
  // 10-byte field takes 11.
  for (int i = 0; i < Cursor.GetFieldCount(); ++i) {
    const TFieldDefinition* f = Cursor.GetFieldDefinitionByPos(i);
    const size_t at = values.size();
    if (f->DataType != ftBlob) {
      values.resize(at + f->DataSize + 1u);
      Items().UnpackFixed(values.data() + at, f->DataSize + 1u);
      continue;
    }
    // The number of BLOB values in one request is limited to MaxRequestBlobValues.
    if (++blobs > MaxRequestBlobValues) RaiseInvalid();
    uint8_t head[9];
    Items().UnpackFixed(head, sizeof head);
    // The 9-byte head holds an indicator byte and then the length at offset 1. Its last four bytes
    // are read and not used.
    const int32_t length = DecodeInt32(head + 1);
    size_t got = 0;
    const uint8_t* bytes = Items().UnpackView(got);
    if (length < 0 || static_cast<size_t>(length) != got) RaiseItems();
    // Indicator, length, no address: the bytes follow in place.
    values.resize(at + 9 + got);
    // The rebuilt head keeps the indicator and the length. Bytes 5 to 8 stay zero from the resize.
    // A 10-byte field followed by a 3-byte BLOB makes 11 + 9 + 3 = 23 bytes.
    values[at] = head[0];
    EncodeInt32(values.data() + at + 1, length);
    if (got != 0) std::memcpy(values.data() + at + 9, bytes, got);
  }
  return values;
}

void TServerThread::AddRecordBlock(TServerSession& Session) { WriteRecordBlock(Session, false); }
void TServerThread::UpdateRecordBlock(TServerSession& Session) { WriteRecordBlock(Session, true); }

void TServerThread::WriteRecordBlock(TServerSession& Session, bool Update) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  // Block writes need the same rights as the single-record writes.
  if (Update)
    Session.CheckUpdate(cursor->GetDataDirectory());
  else
    Session.CheckInsert(cursor->GetDataDirectory());
  std::vector<uint8_t> record = UnpackRecord(*cursor);
  // The bookmark is exactly the cursor's bookmark size and follows the record image on the wire.
  std::vector<uint8_t> bookmark(static_cast<size_t>(cursor->GetBookmarkSize()));
  Items().UnpackFixed(bookmark.data(), bookmark.size());
  const std::vector<uint8_t> values = UnpackFieldValues(*cursor);
  // done comes back from the cursor as the count of records written, and it goes to the client
  // ahead of the record and bookmark images.
  int32_t done = 0;
  if (Update)
    cursor->UpdateRecordBlock(done, values.data(), values.size(), record.data(), bookmark.data());
  else
    cursor->AddRecordBlock(done, values.data(), values.size(), record.data(), bookmark.data());
  BeginPack();
  PackCursorInfo(*cursor);
  Reply().PackInt32(done);
  Reply().Pack(record.data(), record.size());
  Reply().Pack(bookmark.data(), bookmark.size());
  EndPack();
}

void TServerThread::DeleteRecordBlock(TServerSession& Session) {
  TDataCursor* cursor = CursorByHandle(Session, Items().UnpackInt32());
  Session.CheckDelete(cursor->GetDataDirectory());
  const size_t recordSize = cursor->GetRecordSize();
  const size_t bookmarkSize = static_cast<size_t>(cursor->GetBookmarkSize());
  const int32_t count = Items().UnpackInt32();
  // The same bound as in RefreshRecordBlock keeps the announced count within the bytes the request
  // still carries.
  if (count < 0 || (recordSize > 0 && static_cast<size_t>(count) > Items().GetRemaining() / recordSize)) RaiseItems();
  std::vector<uint8_t> records(static_cast<size_t>(count) * recordSize);
  Items().UnpackFixed(records.data(), records.size());
  std::vector<uint8_t> bookmarks(static_cast<size_t>(count) * bookmarkSize);
  Items().UnpackFixed(bookmarks.data(), bookmarks.size());
  int32_t deleted = 0;
  cursor->DeleteRecordBlock(count, deleted, records.data(), bookmarks.data());
  BeginPack();
  PackCursorInfo(*cursor);
  // The reply sends the count deleted and the record images, but not the bookmarks.
  Reply().PackInt32(deleted);
  Reply().Pack(records.data(), records.size());
  EndPack();
}

}  // namespace trelsa
