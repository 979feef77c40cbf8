// The cursor's BLOB operations: open BLOBs live in memory buffers reached through handles that the
// record buffer holds negated; a post writes the changed ones back as block chains of the BLOB file.
#include <algorithm>
#include <cstring>

#include "engine/core/files/blobfile.h"
#include "engine/core/cursor/cursor.h"
#include "engine/core/cursor/cursor_writeround.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"

namespace trelsa {

namespace {

// The largest BLOB value kept in memory; a stored length or a decompressed value beyond it is
// damage, not a reason to allocate.
constexpr int32_t kMaxBlobBytes = 256 * 1024 * 1024;
// Handles a cursor can give out at once.
constexpr int32_t kMaxBlobHandles = 32767;

// The nine bytes of a BLOB field start with a flag byte, which is set to 1 when the value is
// non-empty. A four-byte value follows at Offset+1 and a four-byte signature at Offset+5. The
// value is the first block number while the BLOB is closed (0 for no chain) and the negated handle
// while it is open.
int32_t FieldValue(const TFieldDefinition& f, const uint8_t* recordBuffer) {
  return DecodeInt32(recordBuffer + f.Offset + 1);
}
void PutFieldValue(const TFieldDefinition& f, uint8_t* recordBuffer, int32_t value) {
  EncodeInt32(recordBuffer + f.Offset + 1, value);
}

// Takes the engine from the cursor's session when it has one, falls back to the global engine, and
// throws only when neither exists.
TDataEngine& EngineOf(TDataCursor& cursor) {
  if (TDataSession* session = cursor.GetDataSession()) return session->GetDataEngine();
  TDataEngine* engine = GetDataEngine();
  if (engine == nullptr) throw rtl::EDatabaseError("The database engine is not initialized");
  return *engine;
}

}  // namespace

// ---- Lookups ----

const TFieldDefinition& TDataCursor::BlobFieldDefinition(uint16_t fieldNum, bool usePhysicalFields) {
  // With physical fields the table resolves the number. Otherwise the cursor's own definitions are
  // scanned, and a later match overrides an earlier one.
  const TFieldDefinition* field = nullptr;
  if (usePhysicalFields) {
    field = FTable->GetPhysicalFieldDefinition(fieldNum);
  } else {
    for (const TFieldDefinition& f : FFieldDefinitions)
      if (f.FieldNum == fieldNum) field = &f;
  }
  // A missing field, a non-BLOB field, or a field whose nine bytes would run past the record is
  // reported as out of range. The field is named by its number.
  if (field == nullptr || field->DataType != ftBlob || static_cast<size_t>(field->Offset) + 9 > FRecordSize) {
    TErrorContext context;
    context.TableName = GetProperTableName();
    context.FieldName = std::to_string(fieldNum);
    RaiseTableError(TRELSA_OUTOFRANGE, context);
  }
  return *field;
}

// An unknown handle raises TRELSA_INVALIDBLOBHANDLE.
TBlobBuffer* TDataCursor::FindBlobBuffer(int32_t handle) const {
  auto it = FOpenBlobs.find(handle);
  if (it == FOpenBlobs.end()) RaiseError(TRELSA_INVALIDBLOBHANDLE);
  return it->second;
}

TBlobBuffer& TDataCursor::BlobBufferOfField(const TFieldDefinition& field, const uint8_t* recordBuffer) {
  const int32_t value = FieldValue(field, recordBuffer);
  // Only a negative value counts as a handle, and INT32_MIN is excluded because negating it
  // overflows. For example, a stored -7 opens handle 7, while 0 or 42 is a block number and is
  // rejected here.
  if (value >= 0 || value == INT32_MIN) RaiseError(TRELSA_INVALIDBLOBHANDLE);
  return *FindBlobBuffer(-value);
}

// Applies the same test as BlobBufferOfField but answers false instead of raising. An invalid
// field still raises through BlobFieldDefinition.
bool TDataCursor::ValidBlobHandle(uint16_t fieldNum, const uint8_t* recordBuffer, bool usePhysicalFields) {
  const TFieldDefinition& f = BlobFieldDefinition(fieldNum, usePhysicalFields);
  const int32_t value = FieldValue(f, recordBuffer);
  return value < 0 && value != INT32_MIN && FOpenBlobs.count(-value) != 0;
}

// The handle is read from the buffer for both removals before the buffer is deleted.
void TDataCursor::RemoveBlobBuffer(TBlobBuffer* blobBuffer) {
  FOpenBlobs.erase(blobBuffer->GetHandle());
  if (FBlobHandles) FBlobHandles->RemoveObject(blobBuffer, false);
  delete blobBuffer;
}

// ---- Open and free ----

void TDataCursor::OpenBlob(uint16_t fieldNum, uint8_t* recordBuffer, uint8_t mode, bool usePhysicalFields,
                           bool systemBlob, int32_t& newSize) {
  // Remote cursors hand the whole open to the server. Locally, the table read lock is held until
  // return, and TUnlock releases it on every exit.
  newSize = 0;
  const TFieldDefinition& f = BlobFieldDefinition(fieldNum, usePhysicalFields);
  if (GetIsRemote()) return RemoteOpenBlob(f, recordBuffer, mode, usePhysicalFields, systemBlob, false, newSize);
  BeginTableRead();
  struct TUnlock {
    TDataCursor* C;
    // An unlock failure is rethrown only when no other exception is unwinding. That keeps the
    // earlier error and avoids termination, and it is why the destructor is noexcept(false).
    ~TUnlock() noexcept(false) {
      try {
        C->ReadUnlockTable();
      } catch (const std::exception&) {
        if (std::uncaught_exceptions() == 0) throw;
      }
    }
  } unlock{this};
  const int32_t value = FieldValue(f, recordBuffer);
  // An already open BLOB is shared rather than reloaded. A non-system write open (mode 2) of an
  // engine-allocated buffer takes that buffer over by clearing the flag instead of adding a use.
  if (value < 0 && value != INT32_MIN && FOpenBlobs.count(-value) != 0) {
    TBlobBuffer* open = FOpenBlobs[-value];
    if (mode == 2 && open->FEngineAllocated && !systemBlob)
      open->FEngineAllocated = false;
    else
      open->IncUseCount();
    newSize = open->GetSize();
    return;
  }
  // A negative value that is no longer an open handle cannot be turned back into a block number.
  if (value < 0) RaiseError(TRELSA_INVALIDBLOBOFFSET);
  if (!FBlobHandles) FBlobHandles = std::make_unique<THandleObjects>(kMaxBlobHandles, false);
  // The unique_ptr frees the buffer if AddObject throws. Only after that is the raw pointer owned
  // jointly by the handle table and FOpenBlobs.
  auto owned = std::make_unique<TBlobBuffer>(&f);
  FBlobHandles->AddObject(owned.get(), false);
  TBlobBuffer* buffer = owned.release();
  FOpenBlobs.emplace(buffer->GetHandle(), buffer);
  // TDrop removes the half-built buffer again if anything below throws. It is disarmed only after
  // the record buffer holds the handle.
  struct TDrop {
    TDataCursor* C;
    TBlobBuffer* B;
    bool Armed = true;
    ~TDrop() {
      if (Armed) C->RemoveBlobBuffer(B);
    }
  } drop{this, buffer};
  buffer->FDataCursor = this;
  // Block number and signature come from the caller's record copy. ReadBlobChain compares that
  // signature with the first block's to detect a rewrite.
  buffer->FBlockNumber = value;
  buffer->FRecordNumber = GetRecordNo(recordBuffer);
  buffer->FOpenMode = mode;
  buffer->FEngineAllocated = systemBlob;
  buffer->FSignature = DecodeInt32(recordBuffer + f.Offset + 5);
  bool changed = false;
  ReadBlobChain(*buffer, changed);
  if (changed) {
    // Another writer rewrote the BLOB since the record was read: take its fresh first block and
    // signature from the stored record, as long as that is still the same record.
    if (buffer->FRecordNumber < 1 || buffer->FRecordNumber > FDataTable->GetPhysicalRecordsUsed())
      RaiseError(TRELSA_KEYORRECDELETED);
    TRecord* record = nullptr;
    // A failed read is retried once, and two failures count as file corruption.
    if (!GetRecord(buffer->FRecordNumber, false, false, record, dirNone) &&
        !GetRecord(buffer->FRecordNumber, false, false, record, dirNone))
      RaiseError(TRELSA_FILECORRUPT);
    // The record is put back before any raise, so a mismatch does not leave it held. A match
    // copies the stored value and signature into the caller's buffer.
    const bool same = record->GetStatus() != rsDeleted && record->GetID() == GetRecordID(recordBuffer);
    if (same) std::memcpy(recordBuffer + f.Offset + 1, record->Data() + f.Offset + 1, 8);
    PutRecord(record);
    if (!same) RaiseError(TRELSA_KEYORRECDELETED);
    buffer->FBlockNumber = FieldValue(f, recordBuffer);
    buffer->FSignature = DecodeInt32(recordBuffer + f.Offset + 5);
    // After refreshing from the stored record, a second mismatch cannot come from a concurrent
    // rewrite under the held read lock, so it is reported as damage.
    if (buffer->FBlockNumber < 0) RaiseError(TRELSA_MEMOCORRUPT);
    ReadBlobChain(*buffer, changed);
    if (changed) RaiseError(TRELSA_MEMOCORRUPT);
  }
  buffer->IncUseCount();
  newSize = buffer->GetSize();
  if (IsTextIndexField(f.FieldNum)) buffer->SaveBuffer();
  // From here the caller's record buffer refers to the open buffer. For example, handle 5 is
  // stored as -5, with the flag byte 0 for an empty value.
  PutFieldValue(f, recordBuffer, -buffer->GetHandle());
  recordBuffer[f.Offset] = newSize > 0 ? 1 : 0;
  drop.Armed = false;
}

// Each call drops one use, and only the last user closes. The record buffer then gets the block
// number back in place of the handle.
void TDataCursor::FreeBlob(uint16_t fieldNum, uint8_t* recordBuffer, bool usePhysicalFields, bool systemBlob) {
  const TFieldDefinition& f = BlobFieldDefinition(fieldNum, usePhysicalFields);
  TBlobBuffer& buffer = BlobBufferOfField(f, recordBuffer);
  buffer.DecUseCount();
  if (buffer.GetUseCount() > 0) return;
  if (GetIsRemote()) return RemoteFreeBlob(f, buffer, recordBuffer, usePhysicalFields, systemBlob);
  PutFieldValue(f, recordBuffer, buffer.FBlockNumber);
  RemoveBlobBuffer(&buffer);
}

// ---- Reading and changing an open BLOB ----

void TDataCursor::GetBlob(uint16_t fieldNum, const uint8_t* recordBuffer, int32_t offset, uint8_t* buffer,
                          int32_t readBytes, int32_t& actualBytes, bool usePhysicalFields) {
  const TFieldDefinition& f = BlobFieldDefinition(fieldNum, usePhysicalFields);
  TBlobBuffer& blob = BlobBufferOfField(f, recordBuffer);
  actualBytes = 0;
  // Out-of-range requests return zero bytes rather than raising. For example, size 10, offset 8
  // and readBytes 5 copy 2 bytes.
  if (offset < 0 || readBytes <= 0 || offset >= blob.GetSize()) return;
  actualBytes = std::min(readBytes, blob.GetSize() - offset);
  std::memcpy(buffer, blob.Data() + offset, static_cast<size_t>(actualBytes));
}

void TDataCursor::PutBlob(uint16_t fieldNum, uint8_t* recordBuffer, int32_t offset, const uint8_t* buffer,
                          int32_t writeBytes, bool usePhysicalFields) {
  const TFieldDefinition& f = BlobFieldDefinition(fieldNum, usePhysicalFields);
  TBlobBuffer& blob = BlobBufferOfField(f, recordBuffer);
  // Writes to a buffer not opened in mode 2 are ignored without error.
  if (blob.FOpenMode != 2) return;
  // The sum is taken in 64 bits so offset plus writeBytes cannot overflow before the comparison.
  if (offset < 0 || writeBytes < 0 || static_cast<int64_t>(offset) + writeBytes > kMaxBlobBytes)
    RaiseError(TRELSA_INVALIDBLOBOFFSET);
  blob.FIsDirty = true;
  // Writing past the end grows the value. With size 50, offset 100 and writeBytes 20, the size
  // becomes 120.
  if (offset + writeBytes > blob.GetSize()) blob.SetSize(offset + writeBytes);
  if (writeBytes > 0) std::memcpy(blob.Data() + offset, buffer, static_cast<size_t>(writeBytes));
  // The handle and non-empty flag are rewritten on each change, so the caller's record buffer
  // tracks the value's size.
  PutFieldValue(f, recordBuffer, -blob.GetHandle());
  recordBuffer[f.Offset] = blob.GetSize() > 0 ? 1 : 0;
}

void TDataCursor::TruncateBlob(uint16_t fieldNum, uint8_t* recordBuffer, int32_t newBytes, bool usePhysicalFields) {
  const TFieldDefinition& f = BlobFieldDefinition(fieldNum, usePhysicalFields);
  TBlobBuffer& blob = BlobBufferOfField(f, recordBuffer);
  // As with PutBlob, only mode 2 buffers change; newBytes may also grow the value up to
  // kMaxBlobBytes.
  if (blob.FOpenMode != 2) return;
  if (newBytes < 0 || newBytes > kMaxBlobBytes) RaiseError(TRELSA_INVALIDBLOBOFFSET);
  blob.FIsDirty = true;
  blob.SetSize(newBytes);
  PutFieldValue(f, recordBuffer, -blob.GetHandle());
  recordBuffer[f.Offset] = blob.GetSize() > 0 ? 1 : 0;
}

void TDataCursor::GetBlobSize(uint16_t fieldNum, const uint8_t* recordBuffer, int32_t& size, bool usePhysicalFields) {
  const TFieldDefinition& f = BlobFieldDefinition(fieldNum, usePhysicalFields);
  // Answers only for an open BLOB; a closed field raises an invalid handle.
  size = BlobBufferOfField(f, recordBuffer).GetSize();
}

// ---- Around a post ----

void TDataCursor::DeleteAllBlobs(uint8_t* recordBuffer) {
  // Each BLOB field is opened for writing as an engine-allocated system buffer and cut to zero.
  // The buffers are left dirty with size 0, which WriteBlobBuffers stores through WriteEmptyBlob.
  for (const TFieldDefinition& f : FFieldDefinitions) {
    if (f.DataType != ftBlob) continue;
    int32_t size = 0;
    OpenBlob(f.FieldNum, recordBuffer, 2, true, true, size);
    TruncateBlob(f.FieldNum, recordBuffer, 0, true);
  }
}

void TDataCursor::CopyBlobBlocks(const uint8_t* sourceRecordBuffer, uint8_t* destRecordBuffer,
                                 bool usePhysicalFields) {
  (void)usePhysicalFields;
  for (const TFieldDefinition& f : FFieldDefinitions) {
    if (f.DataType != ftBlob || static_cast<size_t>(f.Offset) + 9 > FRecordSize) continue;
    // Copies the value and signature together, whether the value is a block number or a handle.
    std::memcpy(destRecordBuffer + f.Offset + 1, sourceRecordBuffer + f.Offset + 1, 8);
  }
}

// Collects at most one open buffer per BLOB field of the record. Fields holding block numbers or
// stale handles are left out.
std::vector<TBlobBuffer*> TDataCursor::PostedBlobBuffers(const uint8_t* recordBuffer) const {
  std::vector<TBlobBuffer*> posted;
  for (const TFieldDefinition& f : FFieldDefinitions) {
    if (f.DataType != ftBlob || static_cast<size_t>(f.Offset) + 9 > FRecordSize) continue;
    const int32_t value = FieldValue(f, recordBuffer);
    if (value >= 0 || value == INT32_MIN) continue;
    const auto it = FOpenBlobs.find(-value);
    if (it == FOpenBlobs.end()) continue;
    TBlobBuffer* buffer = it->second;
    // A handle of another field's buffer is not this field's value.
    if (buffer->FFieldDefinition == nullptr || buffer->FFieldDefinition->FieldNum != f.FieldNum) continue;
    posted.push_back(buffer);
  }
  return posted;
}

void TDataCursor::UpdateBlobBlocks(uint8_t* recordBuffer, const std::vector<TBlobBuffer*>& posted,
                                   bool reuseBlockNumbers) {
  for (TBlobBuffer* buffer : posted) {
    // Mode 3 buffers never change what the record holds.
    if (buffer->FOpenMode == 3 || buffer->FFieldDefinition == nullptr) continue;
    const TFieldDefinition& f = *buffer->FFieldDefinition;
    // The buffer's block number replaces the handle in the record. When reuse is asked and the
    // buffer has no chain yet, a positive number already in the record is adopted instead. For
    // example, FBlockNumber 0 with 42 stored makes the write reuse chain 42.
    if (!reuseBlockNumbers || buffer->FBlockNumber != 0) {
      PutFieldValue(f, recordBuffer, buffer->FBlockNumber);
    } else {
      const int32_t kept = FieldValue(f, recordBuffer);
      if (kept > 0) buffer->FBlockNumber = kept;
    }
  }
}

// Only changed values get a fresh signature. It goes both into the record and into the buffer, and
// WriteBlobChain stamps it on the first block so later readers can tell the versions apart.
void TDataCursor::UpdateBlobSignatures(uint8_t* recordBuffer, const std::vector<TBlobBuffer*>& posted) {
  for (TBlobBuffer* buffer : posted) {
    if (!buffer->FIsDirty || buffer->FOpenMode == 3 || buffer->FFieldDefinition == nullptr) continue;
    buffer->FSignature = FDataTable->GetNextBlobSignature();
    EncodeInt32(recordBuffer + buffer->FFieldDefinition->Offset + 5, buffer->FSignature);
  }
}

bool TDataCursor::WriteBlobBuffers(const std::vector<TBlobBuffer*>& posted) {
  bool written = false;
  int32_t recordNumber = 0;
  bool first = true;
  // All dirty buffers are checked to come from one record before any block is written, so a
  // mismatch raises with nothing written.
  for (TBlobBuffer* buffer : posted) {
    if (!buffer->FIsDirty || buffer->FOpenMode == 3) continue;
    if (!first && buffer->FRecordNumber != recordNumber) RaiseError(TRELSA_MEMOCORRUPT);
    first = false;
    recordNumber = buffer->FRecordNumber;
  }
  for (TBlobBuffer* buffer : posted) {
    if (!buffer->FIsDirty || buffer->FOpenMode == 3) continue;
    // An empty value keeps its first block with total length 0, instead of being written as a
    // chain.
    if (buffer->GetSize() == 0)
      WriteEmptyBlob(*buffer);
    else
      WriteBlobChain(*buffer);
    written = true;
  }
  return written;
}

// ---- Chains ----

void TDataCursor::ReadBlobChain(TBlobBuffer& blobBuffer, bool& changed) {
  changed = false;
  // Block number 0 means an empty value with no chain.
  if (blobBuffer.FBlockNumber == 0) {
    blobBuffer.SetSize(0);
    blobBuffer.FIsDirty = false;
    return;
  }
  const int32_t used = FDataTable->GetPhysicalBlocksUsed();
  // The payload of a block is the block size less its header; a non-positive payload cannot hold
  // data.
  const int32_t dataSize = GetBlobBlockSize() - static_cast<int32_t>(kBlockHeaderSize);
  if (blobBuffer.FBlockNumber < 1 || blobBuffer.FBlockNumber > used || dataSize <= 0) RaiseError(TRELSA_MEMOCORRUPT);
  TBlock* block = nullptr;
  // An unreadable first block is reported as a change, so OpenBlob rereads the stored record.
  if (!GetBlock(blobBuffer.FBlockNumber, dirForward, block, 1)) {
    changed = true;
    return;
  }
  // TPut holds the block variable by reference and puts back whichever block is held at exit.
  struct TPut {
    TDataCursor* C;
    TBlock*& B;
    ~TPut() { C->PutBlock(B); }
  } put{this, block};
  if (block->GetSignature() != blobBuffer.FSignature) {
    // Rewritten since the record was read. The table read lock lets the caller read the writer's
    // version; taking it may meet the change and drop every cached block, so this one goes back first.
    PutBlock(block);
    block = nullptr;
    ReadLockForBuffer();
    changed = true;
    return;
  }
  const int32_t size = block->GetTotalLength();
  // A length larger than all used blocks could hold is damage. For example, 10 used blocks of 500
  // payload bytes cap it at 5000.
  if (size < 0 || size > kMaxBlobBytes || static_cast<int64_t>(size) > static_cast<int64_t>(used) * dataSize)
    RaiseError(TRELSA_MEMOCORRUPT);
  blobBuffer.SetSize(size);
  int32_t copied = 0;
  while (copied < size) {
    // A block with a use count above one is treated as corruption.
    if (block->GetUseCount() > 1) RaiseError(TRELSA_MEMOCORRUPT);
    const int32_t want = std::min(dataSize, size - copied);
    const int32_t got = block->GetBlockData(0, static_cast<uint16_t>(want), blobBuffer.Data() + copied);
    copied += got;
    // A short read, a complete value, or a zero next link ends the walk. A value still short then
    // raises TRELSA_ENDOFBLOB.
    if (got < want || copied >= size) break;
    const int32_t next = block->GetNextNumber();
    if (next == 0) break;
    if (next < 1 || next > used) RaiseError(TRELSA_MEMOCORRUPT);
    // The current block is put back before the next is fetched, so at most one chain block is held
    // at a time.
    PutBlock(block);
    block = nullptr;
    if (!GetBlock(next, dirForward, block, GetBlobBlockCount(size, copied))) {
      changed = true;
      return;
    }
  }
  if (copied < size) RaiseError(TRELSA_ENDOFBLOB);
  // Decompression runs only after the whole stored form is read, and is capped at kMaxBlobBytes.
  blobBuffer.DecompressBlobBuffer(EngineOf(*this), kMaxBlobBytes);
  blobBuffer.FIsDirty = false;
}

void TDataCursor::WriteBlobChain(TBlobBuffer& blobBuffer) {
  // A compressed field is stored from a compressed copy: the open buffer keeps the plain value.
  TBlobBuffer stored(blobBuffer.FFieldDefinition);
  stored.SetSize(blobBuffer.GetSize());
  if (blobBuffer.GetSize() > 0) std::memcpy(stored.Data(), blobBuffer.Data(), static_cast<size_t>(blobBuffer.GetSize()));
  stored.CompressBlobBuffer(EngineOf(*this));
  const int32_t size = stored.GetSize();
  const int32_t dataSize = GetBlobBlockSize() - static_cast<int32_t>(kBlockHeaderSize);
  if (dataSize <= 0) RaiseError(TRELSA_MEMOCORRUPT);
  // Records the free-block head in the active write round before each block is taken.
  auto takeBlock = [this]() {
    if (FActiveRound != nullptr) FActiveRound->SaveFreeBlockHead();
    TBlock* taken = nullptr;
    TakeFreeBlock(taken);
    taken->SetIsDirty(true);
    return taken;
  };
  // A block is checked for range, retried once, and saved to the active round before it is
  // changed.
  auto readBlock = [this](int32_t number, int32_t readAhead) {
    if (number < 1 || number > FDataTable->GetPhysicalBlocksUsed()) RaiseError(TRELSA_MEMOCORRUPT);
    TBlock* block = nullptr;
    if (!GetBlock(number, dirForward, block, readAhead) && !GetBlock(number, dirForward, block, readAhead))
      RaiseError(TRELSA_MEMOCORRUPT);
    if (FActiveRound != nullptr) FActiveRound->SaveBlock(*block);
    return block;
  };
  TBlock* block = nullptr;
  int32_t oldTotal = 0;
  // An existing chain is overwritten from its first block. Its old length sizes the read-ahead
  // while walking it.
  if (blobBuffer.FBlockNumber != 0) {
    block = readBlock(blobBuffer.FBlockNumber, 1);
    oldTotal = std::max(0, block->GetTotalLength());
  } else {
    block = takeBlock();
    blobBuffer.FBlockNumber = block->GetNumber();
  }
  struct TPut {
    TDataCursor* C;
    TBlock*& B;
    ~TPut() { C->PutBlock(B); }
  } put{this, block};
  // Only the first block carries the signature and total length; later blocks are cleared to 0
  // below.
  block->SetSignature(blobBuffer.FSignature);
  block->SetTotalLength(size);
  int32_t placed = 0;
  // Each block takes at least one byte, so the walk ends within the value's blocks even on a looping
  // old chain.
  while (true) {
    const int32_t want = std::min(dataSize, size - placed);
    const int32_t put1 = block->PutBlockData(0, static_cast<uint16_t>(want), stored.Data() + placed);
    block->SetIsDirty(true);
    placed += put1;
    if (placed >= size || put1 <= 0) break;
    TBlock* next = nullptr;
    // The old chain's blocks are reused in order, and free blocks are taken once it ends. With
    // 1000 payload bytes, a 2500-byte value and a two-block old chain, two blocks are reused and
    // one is taken.
    if (block->GetNextNumber() != 0)
      next = readBlock(block->GetNextNumber(), GetBlobBlockCount(std::max(oldTotal, size), placed));
    else
      next = takeBlock();
    // Both links are set while both blocks are held, before the previous one is put back.
    block->SetNextNumber(next->GetNumber());
    next->SetPrevNumber(block->GetNumber());
    next->SetSignature(0);
    next->SetTotalLength(0);
    next->SetIsDirty(true);
    PutBlock(block);
    block = next;
  }
  if (placed < size) RaiseError(TRELSA_ENDOFBLOB);
  // Once written, the buffer matches its chain, so a later post does not write it again.
  blobBuffer.FIsDirty = false;
}

void TDataCursor::WriteEmptyBlob(TBlobBuffer& blobBuffer) {
  // With no chain there is nothing to clear. Otherwise the first block stays in place with length
  // 0 and the new signature.
  if (blobBuffer.FBlockNumber != 0) {
    if (blobBuffer.FBlockNumber < 1 || blobBuffer.FBlockNumber > FDataTable->GetPhysicalBlocksUsed())
      RaiseError(TRELSA_MEMOCORRUPT);
    TBlock* block = nullptr;
    if (!GetBlock(blobBuffer.FBlockNumber, dirForward, block, 1) &&
        !GetBlock(blobBuffer.FBlockNumber, dirForward, block, 1))
      RaiseError(TRELSA_MEMOCORRUPT);
    if (FActiveRound != nullptr) FActiveRound->SaveBlock(*block);
    block->SetTotalLength(0);
    block->SetSignature(blobBuffer.FSignature);
    block->SetIsDirty(true);
    PutBlock(block);
  }
  blobBuffer.FIsDirty = false;
}

// ---- Releasing buffers ----

void TDataCursor::CancelAllBlobs(uint8_t* recordBuffer) {
  for (const TFieldDefinition& f : FFieldDefinitions) {
    if (f.DataType != ftBlob || static_cast<size_t>(f.Offset) + 9 > FRecordSize) continue;
    const int32_t value = FieldValue(f, recordBuffer);
    if (value >= 0 || value == INT32_MIN || FOpenBlobs.count(-value) == 0) continue;
    TBlobBuffer* buffer = FOpenBlobs[-value];
    // Dirty buffers the caller opened are kept. Clean ones and engine-allocated ones are dropped
    // and their block numbers restored.
    if (buffer->FIsDirty && !buffer->FEngineAllocated) continue;
    PutFieldValue(f, recordBuffer, buffer->FBlockNumber);
    RemoveBlobBuffer(buffer);
  }
}

void TDataCursor::FreeAllBlobs(bool forceFree, bool noRemoteCall) {
  // The server is told first unless the caller suppresses the remote call.
  if (GetIsRemote() && !noRemoteCall) RemoteFreeAllBlobs(forceFree);
  // Victims are gathered before removal because RemoveBlobBuffer erases from FOpenBlobs, which
  // would invalidate the loop's iterator. Without forceFree, only engine-allocated buffers go.
  std::vector<TBlobBuffer*> victims;
  for (auto& [handle, buffer] : FOpenBlobs)
    if (forceFree || buffer->FEngineAllocated) victims.push_back(buffer);
  for (TBlobBuffer* buffer : victims) RemoveBlobBuffer(buffer);
}

void TDataCursor::CreateBlobCopies(uint8_t* recordBuffer, bool usePhysicalFields) {
  for (const TFieldDefinition& f : FFieldDefinitions) {
    if (f.DataType != ftBlob) continue;
    int32_t size = 0;
    // Mode 3 buffers are ignored by PutBlob, TruncateBlob and all post steps, so they act as
    // read-only copies of each value.
    OpenBlob(f.FieldNum, recordBuffer, 3, usePhysicalFields, false, size);
  }
}

void TDataCursor::ReleaseRecordBlobs(uint8_t* recordBuffer, bool usePhysicalFields) {
  (void)usePhysicalFields;
  // Like FreeBlob for every BLOB field, except that fields without an open handle are skipped
  // instead of raising.
  for (const TFieldDefinition& f : FFieldDefinitions) {
    if (f.DataType != ftBlob || static_cast<size_t>(f.Offset) + 9 > FRecordSize) continue;
    const int32_t value = FieldValue(f, recordBuffer);
    if (value >= 0 || value == INT32_MIN || FOpenBlobs.count(-value) == 0) continue;
    TBlobBuffer* buffer = FOpenBlobs[-value];
    buffer->DecUseCount();
    if (buffer->GetUseCount() > 0) continue;
    PutFieldValue(f, recordBuffer, buffer->FBlockNumber);
    RemoveBlobBuffer(buffer);
  }
}

}  // namespace trelsa
