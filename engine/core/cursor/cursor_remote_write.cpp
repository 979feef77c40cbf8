// The remote forms of the record write path and of BLOBs. An open BLOB of a remote cursor is held
// whole in a local buffer: the server sends its value with the open (request 640), reads and writes
// are memory copies, and a post sends the changed values with the record.
//
// Changed-BLOB block of 270 and 280: count (4); per changed buffer: the server's BLOB handle (4),
// EngineAllocated (1), size (4), the bytes (only when the size is not 0).
#include <algorithm>
#include <cstring>

#include "engine/core/cursor/cursor.h"
#include "engine/core/files/blobfile.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"

namespace trelsa {

namespace {

// Upper bound on a BLOB size read from a reply: 256 * 1024 * 1024 = 268435456 bytes. A negative or
// larger size makes the reply raise before any buffer is sized.
constexpr int32_t kMaxRemoteBlobBytes = 256 * 1024 * 1024;

}  // namespace

// ---- Records ----

std::vector<uint8_t> TDataCursor::RemoteRecordImage(const uint8_t* recordBuffer) const {
  // The server knows its own BLOB handles: a field holding one of ours goes with the server's.
  std::vector<uint8_t> image(recordBuffer, recordBuffer + FRecordSize);
  // Each BLOB field has a flag byte at Offset, a 4-byte value at Offset+1 and a 4-byte signature
  // at Offset+5. A field whose 9 bytes would run past the record is skipped.
  for (const TFieldDefinition& f : FFieldDefinitions) {
    if (f.DataType != ftBlob || static_cast<size_t>(f.Offset) + 9 > FRecordSize) continue;
    const int32_t value = DecodeInt32(image.data() + f.Offset + 1);
    // Only a negative value names a local open buffer, as minus its handle. INT32_MIN is left
    // alone because negating it overflows.
    if (value >= 0 || value == INT32_MIN) continue;
    auto it = FOpenBlobs.find(-value);
    // Example: the field holds -7 and FOpenBlobs[7] has FRemoteID 42, so the image gets -42. A
    // handle with no open buffer is copied unchanged. Only the copy is rewritten; recordBuffer
    // keeps the local handles.
    if (it != FOpenBlobs.end()) EncodeInt32(image.data() + f.Offset + 1, -it->second->FRemoteID);
  }
  return image;
}

// Writes the changed-BLOB block described at the top of the file. The qualifying buffers are
// collected first, so the count can be packed ahead of the entries. Only dirty buffers not opened
// in mode 3 qualify.
void TDataCursor::PackChangedBlobs(TRemoteRequest& request, const uint8_t* recordBuffer) {
  std::vector<TBlobBuffer*> changed;
  for (TBlobBuffer* blob : PostedBlobBuffers(recordBuffer))
    if (blob->FIsDirty && blob->FOpenMode != 3) changed.push_back(blob);
  request.PackInt32(static_cast<int32_t>(changed.size()));
  for (TBlobBuffer* blob : changed) {
    request.PackInt32(blob->FRemoteID);
    request.PackBool(blob->FEngineAllocated);
    request.PackInt32(blob->GetSize());
    // An empty buffer still sends its handle, flag and a size of 0, with no bytes after it.
    if (blob->GetSize() > 0) request.Pack(blob->Data(), static_cast<size_t>(blob->GetSize()));
  }
}

// Serves append, modify and delete, chosen by requestCode. The request carries the cursor's server
// id, its position, a record image holding the server's BLOB handles, the unlock flag (modify
// only), refreshFilter and, except for delete, the changed-BLOB block. Once the reply is back,
// this side's state is brought in line: dirty flags, the pessimistic lock, BLOB buffers after an
// append, the edit record number, and finally the cursor info from the reply.
void TDataCursor::RemoteWriteRecord(uint16_t requestCode, uint8_t* recordBuffer, bool unlockIt, bool refreshFilter) {
  TRemoteRequest request(*GetDataSession(), requestCode);
  request.PackInt32(FRemoteID);
  PackPosition(request);
  // The image, not recordBuffer, is sent, so the server sees its own handles instead of this
  // side's.
  const std::vector<uint8_t> image = RemoteRecordImage(recordBuffer);
  request.Pack(image.data(), image.size());
  if (requestCode == REQUEST_MODIFYRECORD) request.PackBool(unlockIt);
  request.PackBool(refreshFilter);
  if (requestCode != REQUEST_DELETERECORD) PackChangedBlobs(request, recordBuffer);
  ExecuteRemote(request);
  // Dirty flags are cleared only after ExecuteRemote has returned, so a call that raises leaves
  // them marked changed.
  if (requestCode != REQUEST_DELETERECORD)
    for (TBlobBuffer* blob : PostedBlobBuffers(recordBuffer)) blob->FIsDirty = false;
  // The edit's lock on this side ends with the post.
  const bool pessimistic = GetDataSession()->GetLockProtocol() == lpPessimistic;
  // The local lock is released only for a modify that asked to unlock, under pessimistic locking,
  // when a positive edit record number is shown locked by the table.
  if (requestCode == REQUEST_MODIFYRECORD && unlockIt && pessimistic && FEditRecordNumber > 0 &&
      FDataTable->RecordIsLocked(FEditRecordNumber))
    FDataTable->UnlockRecord(FEditRecordNumber);
  if (requestCode == REQUEST_APPENDRECORD && FDataTable->GetBlobFieldCount() > 0) FreeAllBlobs(false, true);
  // An append keeps FEditRecordNumber as it is; modify and delete reset it to 0.
  if (requestCode != REQUEST_APPENDRECORD) FEditRecordNumber = 0;
  UnpackCursorInfo(request.Reply());
}

// The server is told first. Then the local lock is released on the edit record, or on the current
// record when no edit is recorded. FLastRecord is zero-filled to the record size.
void TDataCursor::RemoteCancelRecord() {
  TRemoteRequest request(*GetDataSession(), REQUEST_CANCELRECORD);
  request.PackInt32(FRemoteID);
  ExecuteRemote(request);
  // Example: FEditRecordNumber 0 and FCurRecordNumber 15 means record 15 is checked and unlocked.
  const int32_t locked = FEditRecordNumber != 0 ? FEditRecordNumber : FCurRecordNumber;
  if (GetDataSession()->GetLockProtocol() == lpPessimistic && locked > 0 && FDataTable->RecordIsLocked(locked))
    FDataTable->UnlockRecord(locked);
  FEditRecordNumber = 0;
  FLastRecord.assign(FRecordSize, 0);
}

// The reply holds, in order: the uint16 result, the cursor info, the fixed-size record, then a
// size and its bytes for each non-empty BLOB field. The result is returned as is. With a null
// recordBuffer the BLOB values are left unread.
uint16_t TDataCursor::RemoteCloneCurrentRecord(uint8_t* recordBuffer) {
  TRemoteRequest request(*GetDataSession(), REQUEST_CLONECURRECORD);
  request.PackInt32(FRemoteID);
  PackPosition(request);
  ExecuteRemote(request);
  TUnpackBuffer& reply = request.Reply();
  const uint16_t result = reply.UnpackUInt16();
  UnpackCursorInfo(reply);
  std::vector<uint8_t> record(FRecordSize);
  reply.UnpackFixed(record.data(), record.size());
  if (recordBuffer == nullptr) return result;
  std::memcpy(recordBuffer, record.data(), FRecordSize);
  // The copy owns its BLOB values: the server sent them after the record, in field order.
  FPendingBlobItems = &reply;
  // The guard resets FPendingBlobItems to null however this function leaves, also on a throw. This
  // keeps the field from pointing into the request's reply after it is gone.
  struct TClear {
    TUnpackBuffer*& Items;
    ~TClear() { Items = nullptr; }
  } clear{FPendingBlobItems};
  for (const TFieldDefinition& f : FFieldDefinitions) {
    // The loop must visit the same fields in the same order as the server wrote them. A field
    // whose flag byte is 0 is skipped and reads nothing from the reply.
    if (f.DataType != ftBlob || static_cast<size_t>(f.Offset) + 9 > FRecordSize || recordBuffer[f.Offset] == 0)
      continue;
    int32_t size = 0;
    // Mode 2 with noRemoteCall set, so the value is read from FPendingBlobItems. The size it
    // reports is not needed here.
    RemoteOpenBlob(f, recordBuffer, 2, false, false, true, size);
  }
  return result;
}

// ---- BLOBs ----

void TDataCursor::RemoteOpenBlob(const TFieldDefinition& f, uint8_t* recordBuffer, uint8_t mode,
                                 bool usePhysicalFields, bool systemBlob, bool noRemoteCall, int32_t& newSize) {
  const int32_t value = DecodeInt32(recordBuffer + f.Offset + 1);
  // A handle already open on this side is reused without a server call. A mode-2 open of an
  // engine-allocated buffer by a non-system caller clears that flag. Any other reuse adds a use.
  if (!noRemoteCall && value < 0 && value != INT32_MIN && FOpenBlobs.count(-value) != 0) {
    TBlobBuffer* open = FOpenBlobs[-value];
    if (mode == 2 && open->FEngineAllocated && !systemBlob)
      open->FEngineAllocated = false;
    else
      open->IncUseCount();
    newSize = open->GetSize();
    return;
  }
  // A handle that is no longer open; a clone's fields hold the server's handles instead.
  if (!noRemoteCall && value < 0) RaiseError(TRELSA_INVALIDBLOBOFFSET);
  TUnpackBuffer* items = nullptr;
  std::unique_ptr<TRemoteRequest> request;
  if (!noRemoteCall) {
    request = std::make_unique<TRemoteRequest>(*GetDataSession(), REQUEST_OPENBLOB);
    request->PackInt32(FRemoteID);
    request->PackUInt16(f.FieldNum);
    request->Pack(recordBuffer, FRecordSize);
    request->PackUInt8(mode);
    request->PackBool(usePhysicalFields);
    request->PackBool(systemBlob);
    ExecuteRemote(*request);
    items = &request->Reply();
    // The server's record image overwrites recordBuffer, so the field now holds the server's
    // handle, which is read again further down.
    items->UnpackFixed(recordBuffer, FRecordSize);
  } else {
    // The value comes with the reply being read (a clone's open-BLOB block).
    items = FPendingBlobItems;
    if (items == nullptr) RaiseError(TRELSA_INVALIDBLOBHANDLE);
  }
  const int32_t size = items->UnpackInt32();
  if (size < 0 || size > kMaxRemoteBlobBytes) items->RaiseBad();
  auto owned = std::make_unique<TBlobBuffer>(&f);
  owned->SetSize(size);
  // The size is checked before it drives SetSize and the copy.
  if (size > 0) items->UnpackFixed(owned->Data(), static_cast<size_t>(size));
  if (!FBlobHandles) FBlobHandles = std::make_unique<THandleObjects>(32767, false);
  FBlobHandles->AddObject(owned.get(), false);
  TBlobBuffer* buffer = owned.release();
  // The unique_ptr owns the buffer until AddObject has returned; only then is it released and
  // keyed in FOpenBlobs by its handle.
  FOpenBlobs.emplace(buffer->GetHandle(), buffer);
  buffer->FDataCursor = this;
  // FBlockNumber keeps the field's value from before the open (0 for a clone). RemoteFreeBlob
  // writes it back into the field.
  buffer->FBlockNumber = noRemoteCall ? 0 : value;
  buffer->FRecordNumber = GetRecordNo(recordBuffer);
  buffer->FOpenMode = mode;
  buffer->FEngineAllocated = systemBlob;
  buffer->FSignature = DecodeInt32(recordBuffer + f.Offset + 5);
  const int32_t serverValue = DecodeInt32(recordBuffer + f.Offset + 1);
  // Set to the server's handle when the field holds a negative value other than INT32_MIN, else 0.
  // A value of 0 makes RemoteFreeBlob skip the server call.
  buffer->FRemoteID = serverValue < 0 && serverValue != INT32_MIN ? -serverValue : 0;
  buffer->IncUseCount();
  newSize = size;
  // Example: local handle 5 and size 120 leave -5 in the field and 1 in the flag byte.
  // RemoteRecordImage maps -5 back to the server's handle on a post.
  EncodeInt32(recordBuffer + f.Offset + 1, -buffer->GetHandle());
  recordBuffer[f.Offset] = size > 0 ? 1 : 0;
}

// With a server handle, the field is first set to that handle so the record sent with the free
// request names the server's BLOB. Either way the field then gets back its pre-open value, and the
// buffer is removed.
void TDataCursor::RemoteFreeBlob(const TFieldDefinition& f, TBlobBuffer& buffer, uint8_t* recordBuffer,
                                 bool usePhysicalFields, bool systemBlob) {
  if (buffer.FRemoteID != 0) {
    EncodeInt32(recordBuffer + f.Offset + 1, -buffer.FRemoteID);
    TRemoteRequest request(*GetDataSession(), REQUEST_FREEBLOB);
    request.PackInt32(FRemoteID);
    request.PackUInt16(f.FieldNum);
    request.Pack(recordBuffer, FRecordSize);
    request.PackBool(usePhysicalFields);
    request.PackBool(systemBlob);
    ExecuteRemote(request);
  }
  // Must follow the request, which needed the server's handle in the field.
  EncodeInt32(recordBuffer + f.Offset + 1, buffer.FBlockNumber);
  RemoveBlobBuffer(&buffer);
}

// Sends only the request; no local buffer is touched here.
void TDataCursor::RemoteFreeAllBlobs(bool forceFree) {
  TRemoteRequest request(*GetDataSession(), REQUEST_FREEALLBLOBS);
  request.PackInt32(FRemoteID);
  request.PackBool(forceFree);
  ExecuteRemote(request);
}

}  // namespace trelsa
