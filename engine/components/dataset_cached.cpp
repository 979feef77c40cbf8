// Cached updates of a dataset: the cursor's private copy of the table becomes Handle, receives the
// edits, and gives them back to the table when applied; the record that fails is shown to the
// application, which answers what to do with it.
#include <cstring>

#include "engine/components/dataset.h"
#include "engine/components/record.h"

namespace trelsa::components {

namespace {

bool HasBlobFields(TDataCursor& Cursor) {
  for (uint16_t i = 1; i <= Cursor.GetFieldCount(); ++i) {
    const TFieldDefinition* f = Cursor.GetFieldDefinition(i);
    if (f != nullptr && f->DataType == trelsa::ftBlob) return true;
  }
  return false;
}

uint8_t ResponseOf(TUpdateAction Action) {
  switch (Action) {
    case uaAbort: return 1;
    case uaRetry: return 2;
    case uaSkip: case uaApplied: return 3;
    default: return 0;
  }
}

}  // namespace

void TTRELSADataSet::FitBuffersToHandle() {
  if (FHandle == nullptr) return;
  if (FHandle->GetRecordSize() == FRecordSize && FHandle->GetBookmarkSize() == GetBookmarkSize()) return;
  SetBufListSize(0);
  ComputeBufferLayout();
  FOldRecordBuffer.assign(FRecBufSize, 0);
  for (size_t i = 0; i < kKeyBufferCount; ++i) {
    InitKeyBuffer(FKeyBuffers[i]);
    InitKeyBuffer(FSaveKeyBuffers[i]);
  }
  SetBufListSize(GetBufferCount() + 1);
  CursorPosChanged();
}

void TTRELSADataSet::BeginCachedUpdates() {
  CheckActive();
  if (FCachingUpdates) return;
  CheckBrowseMode();
  TDataCursor* base = FHandle;
  try {
    TDataCursor* copy = base->GetCachedUpdatesCursor();
    FCachedHandle = base;
    FHandle = copy;
    FCachingUpdates = true;
    SaveFilterState();
    FitBuffersToHandle();
    GetIndexInfo();
    CursorPosChanged();
    Resync(0);
  } catch (...) {
    // The dataset stays on its table.
    FHandle = base;
    FCachedHandle = nullptr;
    FCachingUpdates = false;
    try {
      base->FreeCachedUpdatesCursor();
      FitBuffersToHandle();
      GetIndexInfo();
    } catch (const std::exception&) {
      // The error that stopped the caching is the one reported.
    }
    throw;
  }
}

void TTRELSADataSet::EndCachedUpdates() {
  if (!FCachingUpdates) return;
  FHandle = FCachedHandle;
  FCachedHandle = nullptr;
  FCachingUpdates = false;
  // The record view showed the copy's records: it goes with it.
  FCacheRecord.reset();
}

void TTRELSADataSet::ApplyCachedUpdates() {
  if (!FCachingUpdates) return;
  CheckBrowseMode();
  TDataCursor* base = FCachedHandle;
  const bool handler = static_cast<bool>(OnCachedUpdateError);
  try {
    struct TCallbackOff {
      TDataCursor* C;
      ~TCallbackOff() { C->SetCacheErrorCallback(nullptr, nullptr); }
    } off{base};
    if (handler) base->SetCacheErrorCallback(this, &CachedUpdateErrorHandler);
    FHandle->ApplyCachedUpdatesToCursor(base, handler);
  } catch (...) {
    // What was applied now shows as unchanged in the copy; the rest is still cached.
    try {
      if (FCacheRecord && FCacheRecord->IsRecordEditing()) FCacheRecord->EndRecordEdit();
      CursorPosChanged();
      Resync(0);
    } catch (const std::exception&) {
      // The apply's own error is the one reported.
    }
    throw;
  }
  if (FCacheRecord && FCacheRecord->IsRecordEditing()) FCacheRecord->EndRecordEdit();
  // Everything went in: the caching ends and the copy is let go.
  FinishCachedUpdates(base);
}

void TTRELSADataSet::FinishCachedUpdates(TDataCursor* Base) {
  ClearFilterState();
  EndCachedUpdates();
  Base->FreeCachedUpdatesCursor();
  FitBuffersToHandle();
  GetIndexInfo();
  RestoreFilterState();
  FHandle->Refresh();
  CursorPosChanged();
  Resync(0);
}

void TTRELSADataSet::CancelCachedUpdates() {
  if (!FCachingUpdates) return;
  const db::TDataSetState s = GetState();
  if (s == db::dsEdit || s == db::dsInsert || s == db::dsSetKey) Cancel();
  FinishCachedUpdates(FCachedHandle);
}

void TTRELSADataSet::CachedUpdateErrorHandler(void* ClientData, int32_t RecordNumber, uint16_t RecordSize,
                                              uint8_t* RecordBuffer, uint8_t* OldRecordBuffer,
                                              const std::exception& E, uint8_t OperationType, bool Retrying,
                                              uint8_t& Response) {
  (void)RecordSize;
  auto& self = *static_cast<TTRELSADataSet*>(ClientData);
  Response = 0;
  if (!self.OnCachedUpdateError) return;
  if (!self.FCacheRecord) self.FCacheRecord = std::make_unique<TTRELSARecord>();
  TTRELSARecord& view = *self.FCacheRecord;
  // The buffers are the table's records: the view reads them through the table's cursor.
  TDataCursor* cursor = self.FCachedHandle != nullptr ? self.FCachedHandle : self.FHandle;
  if (!Retrying) {
    if (view.IsRecordEditing()) view.EndRecordEdit();
    if (HasBlobFields(*cursor)) cursor->CreateBlobCopies(OldRecordBuffer, false);
    view.AttachCursorRecord(cursor, RecordNumber, RecordBuffer, OldRecordBuffer, false);
    view.BeginRecordEdit();
  }
  const TUpdateType type = OperationType == 0 ? utInsert : OperationType == 2 ? utDelete : utUpdate;
  TUpdateAction action = uaFail;
  self.OnCachedUpdateError(&self, &view, E, type, action);
  Response = ResponseOf(action);
}

}  // namespace trelsa::components
