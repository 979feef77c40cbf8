// The BLOB stream: every operation forwards to the cursor's BLOB operations on the record buffer.
#include "engine/components/blobstream.h"

#include <algorithm>
#include <limits>

#include "engine/components/dataset.h"

namespace trelsa::components {

namespace {
// In these two states the stream opens and frees the BLOB in the buffer even for a modified field.
// The constructor and the destructor both use this same test.
bool ValueState(db::TDataSetState s) { return s == db::dsFilter || s == db::dsOldValue; }
// The cursor takes int32 offsets and counts, so 64-bit positions and counts are clamped to this
// value before the calls.
constexpr int64_t kMaxBlob = std::numeric_limits<int32_t>::max();
}  // namespace

TTRELSABlobStream::TTRELSABlobStream(db::TBlobField* Field, db::TBlobStreamMode Mode)
    : FField(Field), FDataSet(dynamic_cast<TTRELSABaseDataSet*>(Field->GetDataSet())) {
  // Only engine datasets have the cursor calls used below. Any other dataset raises here.
  if (FDataSet == nullptr) db::DatabaseErrorFmt("Field '%s' is not on an engine dataset", {Field->GetDisplayName()});
  FFieldNo = static_cast<uint16_t>(Field->GetFieldNo());
  FPhysical = FDataSet->GetUsePhysicalFields();
  // Without a state record buffer, FOpened stays false. Read, Write and GetBlobSize then return 0,
  // and the destructor does nothing.
  if (!FDataSet->GetStateRecordBuffer(FBuffer)) return;
  const db::TDataSetState state = FDataSet->GetState();
  // 1 opens the BLOB for reading and 2 for writing.
  uint8_t openMode = 1;
  bool write = Mode != db::bmRead;
  if (write) {
    if (Field->GetReadOnly()) db::DatabaseErrorFmt("Field '%s' cannot be modified", {Field->GetDisplayName()});
    const bool editing = state == db::dsEdit || state == db::dsInsert || state == db::dsSetKey;
    // On a table dataset, writing outside edit, insert or set-key raises. Other engine datasets
    // quietly fall back to a read-only stream.
    if (dynamic_cast<TTRELSADataSet*>(FDataSet) != nullptr) {
      if (!editing) db::DatabaseError("Table is not in edit or insert mode");
    } else if (!editing) {
      write = false;  // a record view outside an edit reads only
    }
    if (write) openMode = 2;
  }
  FReadOnly = !write;
  // A modified field's BLOB is already open in the record buffer; it is used as it is.
  if (ValueState(state) || !Field->GetModified()) {
    if (TDataCursor* c = FDataSet->GetHandle()) {
      if (openMode == 1) {
        // A read stream works on its own copy of the record: the dataset's buffer may hold another
        // record by the time the stream is read (the window moves, a record is appended), and a
        // read handle has no business in a record that is posted later.
        const size_t size = FPhysical ? c->GetTable()->GetPhysicalRecordSize() : c->GetRecordSize();
        FOwnRecord.assign(FBuffer, FBuffer + size);
        FBuffer = FOwnRecord.data();
      }
      int32_t size = 0;
      c->OpenBlob(FFieldNo, FBuffer, openMode, FPhysical, false, size);
    }
  }
  FOpened = true;
  // bmWrite on a writable stream cuts the BLOB at the current position through Truncate.
  if (Mode == db::bmWrite && write) Truncate();
}

TTRELSABlobStream::~TTRELSABlobStream() {
  if (!FOpened) return;
  // Marking the field first matters: the test below then skips FreeBlob, so a written BLOB stays
  // open in the record buffer for the post.
  if (FModified) FField->SetModified(true);
  const db::TDataSetState state = FDataSet->GetState();
  if (ValueState(state) || !FField->GetModified()) {
    if (TDataCursor* c = FDataSet->GetHandle()) {
      try {
        c->FreeBlob(FFieldNo, FBuffer, FPhysical, false);
      } catch (const std::exception& e) {
        db::HandleException(e);
      }
    }
  }
  if (FModified) {
    try {
      FDataSet->DataEvent(db::deFieldChange, reinterpret_cast<intptr_t>(FField));
    } catch (const std::exception& e) {
      db::HandleException(e);
    }
  }
}

int64_t TTRELSABlobStream::Read(void* Buffer, int64_t Count) {
  TDataCursor* c = FDataSet->GetHandle();
  if (!FOpened || c == nullptr || Count <= 0) return 0;
  int32_t got = 0;
  c->GetBlob(FFieldNo, FBuffer, static_cast<int32_t>(std::min(FPosition, kMaxBlob)), static_cast<uint8_t*>(Buffer),
             static_cast<int32_t>(std::min(Count, kMaxBlob)), got, FPhysical);
  // Advances by the bytes the cursor actually returned, so a read at the end moves nothing.
  FPosition += got;
  return got;
}

int64_t TTRELSABlobStream::Write(const void* Buffer, int64_t Count) {
  if (!FOpened || Count <= 0) return 0;
  // A read-only stream reports every byte as written but stores nothing and leaves the position
  // unchanged.
  if (FReadOnly) return Count;
  if (FPosition + Count > kMaxBlob) db::DatabaseError("BLOB value too large");
  TDataCursor* c = FDataSet->GetHandle();
  if (c != nullptr) {
    c->PutBlob(FFieldNo, FBuffer, static_cast<int32_t>(FPosition), static_cast<const uint8_t*>(Buffer),
               static_cast<int32_t>(Count), FPhysical);
  }
  FPosition += Count;
  FModified = true;
  return Count;
}

int64_t TTRELSABlobStream::Seek(int64_t Offset, rtl::TSeekOrigin Origin) {
  switch (Origin) {
    case rtl::soBeginning: FPosition = Offset; break;
    case rtl::soCurrent: FPosition += Offset; break;
    // Positions past the end are allowed. Only negative results are clamped. For example, soEnd
    // with -10 on a 4-byte BLOB gives 0.
    case rtl::soEnd: FPosition = GetBlobSize() + Offset; break;
  }
  if (FPosition < 0) FPosition = 0;
  return FPosition;
}

void TTRELSABlobStream::SetSize(int64_t NewSize) {
  if (!Editable() || NewSize < 0) return;
  if (NewSize > kMaxBlob) db::DatabaseError("BLOB value too large");
  TDataCursor* c = FDataSet->GetHandle();
  const int64_t size = GetBlobSize();
  if (c == nullptr || NewSize == size) return;
  if (NewSize > size) {
    // Grows by writing zero bytes at offset NewSize. Shrinking uses TruncateBlob instead.
    c->PutBlob(FFieldNo, FBuffer, static_cast<int32_t>(NewSize), nullptr, 0, FPhysical);
  } else {
    c->TruncateBlob(FFieldNo, FBuffer, static_cast<int32_t>(NewSize), FPhysical);
  }
  FModified = true;
}

void TTRELSABlobStream::Truncate() {
  if (!Editable()) return;
  if (TDataCursor* c = FDataSet->GetHandle()) {
    c->TruncateBlob(FFieldNo, FBuffer, static_cast<int32_t>(std::min(FPosition, kMaxBlob)), FPhysical);
  }
  FModified = true;
}

int64_t TTRELSABlobStream::GetBlobSize() {
  TDataCursor* c = FDataSet->GetHandle();
  if (!FOpened || c == nullptr) return 0;
  int32_t size = 0;
  c->GetBlobSize(FFieldNo, FBuffer, size, FPhysical);
  // Returns 0 when the stream is unopened or there is no cursor.
  return size;
}

}  // namespace trelsa::components
