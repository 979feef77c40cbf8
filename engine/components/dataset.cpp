// The engine's datasets: the base, the navigational dataset and the database binding.
#include "engine/components/dataset.h"

#include <cstdio>
#include <cstring>

#include "engine/components/blobstream.h"
#include "engine/components/database.h"
#include "engine/components/record.h"
#include "engine/components/session.h"
#include "engine/core/tables/datatable.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engineerror.h"

namespace trelsa::components {

namespace {
// The record-info block that follows each record holds two things: four bytes for the record
// number (written with EncodeInt32) and one byte for the bookmark flag.
constexpr size_t kRecInfoSize = 5;  // record number, bookmark flag

}  // namespace

// ---- Base ----

void TTRELSABaseDataSet::AddFieldDefinition(const TDecodedFieldDefinition& Def) {
  // A definition with an unknown data type produces no field def, so the dataset never sees that
  // column.
  if (Def.DataType == db::ftUnknown) return;
  db::TFieldDefs& defs = GetFieldDefs();
  // BeginUpdate is matched by exactly one EndUpdate: the catch calls it before rethrowing, and the
  // normal path calls it after the block.
  defs.BeginUpdate();
  try {
    db::TFieldDef* d = defs.AddFieldDef();
    d->SetName(Def.Name);
    d->SetDataType(Def.DataType);
    d->SetSize(Def.Size);
    // An autoinc field is never marked required, whatever its definition says.
    d->SetRequired(Def.Required && Def.DataType != db::ftAutoInc);
    d->SetFieldNo(Def.FieldNo);
  } catch (...) {
    defs.EndUpdate();
    throw;
  }
  defs.EndUpdate();
}

std::unique_ptr<rtl::TStream> TTRELSABaseDataSet::CreateBlobStream(db::TField* Field, db::TBlobStreamMode Mode) {
  auto* blob = dynamic_cast<db::TBlobField*>(Field);
  // Only BLOB fields get a stream; any other field reports an error naming the field's display
  // name.
  if (blob == nullptr) db::DatabaseErrorFmt("Field '%s' is not a BLOB field", {Field->GetDisplayName()});
  return std::make_unique<TTRELSABlobStream>(blob, Mode);
}

void TTRELSABaseDataSet::CloseBlob(db::TField* Field) {
  uint8_t* buffer = nullptr;
  // Without a cursor, or without a record buffer for the current state, there is no blob to
  // release.
  if (FHandle == nullptr || !GetStateRecordBuffer(buffer)) return;
  FHandle->FreeBlob(static_cast<uint16_t>(Field->GetFieldNo()), buffer, GetUsePhysicalFields(), false);
}

// Opens the field's blob on the record for the current state, copies all of it into Buffer, and
// frees it on both the normal and error paths. The return value is the number of bytes copied, or
// 0 when there is no cursor, no buffer or an empty blob.
int32_t TTRELSABaseDataSet::GetBlobFieldData(int32_t FieldNo, std::vector<uint8_t>& Buffer) {
  uint8_t* record = nullptr;
  if (FHandle == nullptr || !GetStateRecordBuffer(record)) return 0;
  const auto field = static_cast<uint16_t>(FieldNo);
  const bool physical = GetUsePhysicalFields();
  int32_t size = 0;
  // OpenBlob reports the blob's length through size; the read below requests exactly that many
  // bytes from offset 0.
  FHandle->OpenBlob(field, record, 1, physical, false, size);
  int32_t got = 0;
  try {
    if (size > 0) {
      // Buffer only ever grows. It can stay longer than the data, so callers must use the returned
      // count, not Buffer.size().
      if (Buffer.size() < static_cast<size_t>(size)) Buffer.resize(static_cast<size_t>(size));
      FHandle->GetBlob(field, record, 0, Buffer.data(), size, got, physical);
    }
  } catch (...) {
    FHandle->FreeBlob(field, record, physical, false);
    throw;
  }
  FHandle->FreeBlob(field, record, physical, false);
  return got;
}

// ---- Navigational dataset ----

TTRELSADataSet::TTRELSADataSet(rtl::TComponent* AOwner) : TTRELSABaseDataSet(AOwner) {}

// The update object is detached before the base destructors run.
TTRELSADataSet::~TTRELSADataSet() { SetUpdateObject(nullptr); }

void TTRELSADataSet::OpenCursor() {
  // The cursor must exist before the base OpenCursor runs, because InternalOpen uses FHandle
  // without checking it for null.
  FHandle = CreateHandle();
  if (FHandle == nullptr) db::DatabaseError("Error creating table handle");
  db::TDataSet::OpenCursor();
}

void TTRELSADataSet::CloseCursor() {
  // When updates are being cached, closing ends caching and then releases the cached-updates
  // cursor. FCachedHandle is read first so it is still known after EndCachedUpdates.
  if (FCachingUpdates) {
    // Closing while caching drops the changes: the table's cursor comes back and lets its copy go.
    TDataCursor* base = FCachedHandle;
    EndCachedUpdates();
    try {
      base->FreeCachedUpdatesCursor();
    } catch (const std::exception& e) {
      // A failure to release the cached cursor is handled here, so the close still goes ahead.
      db::HandleException(e);
    }
  }
  // The guard destroys the handle when this method exits, after the base CloseCursor, even if that
  // call throws. FHandle ends up null either way. An error from DestroyHandle is rethrown only
  // when no other exception is already unwinding.
  struct TDestroy {
    TTRELSADataSet* D;
    ~TDestroy() noexcept(false) {
      if (D->FHandle == nullptr) return;
      try {
        D->DestroyHandle();
      } catch (...) {
        D->FHandle = nullptr;
        if (std::uncaught_exceptions() == 0) throw;
      }
      D->FHandle = nullptr;
    }
  } destroy{this};
  db::TDataSet::CloseCursor();
}

void TTRELSADataSet::DestroyHandle() {
  if (FHandle == nullptr) return;
  // The dataset does not free a result-set cursor here; the guard in CloseCursor still drops the
  // dataset's pointer to it.
  if (FHandle->GetResultSet()) return;  // a query's result cursor belongs to its statement
  TDataCursor* c = FHandle;
  // FHandle is cleared before CloseCursor and Free, so a failure in either does not leave the
  // dataset pointing at a half-closed cursor.
  FHandle = nullptr;
  c->CloseCursor(true);
  TDataCursor::Free(c);
}

void TTRELSADataSet::ClearFieldDefinitions() { GetFieldDefs().Clear(); }

void TTRELSADataSet::InternalInitFieldDefs() {
  ClearFieldDefinitions();
  if (FHandle == nullptr) return;
  // Engine field numbers start at 1. Null and hidden definitions are skipped, so the dataset can
  // have fewer field defs than the cursor has fields.
  for (uint16_t i = 1; i <= FHandle->GetFieldCount(); ++i) {
    const TFieldDefinition* def = FHandle->GetFieldDefinition(i);
    if (def == nullptr || def->Hidden) continue;
    AddFieldDefinition(DecodeFieldDefinition(*def));
  }
}

// Each record buffer is the engine record, then the record-info block, then the bookmark. For
// example, a record size of 100 and a bookmark size of 8 give FRecInfoOfs 100, FBookmarkOfs 105
// and FRecBufSize 113.
void TTRELSADataSet::ComputeBufferLayout() {
  FRecordSize = FHandle != nullptr ? FHandle->GetRecordSize() : 0;
  SetBookmarkSize(FHandle != nullptr ? FHandle->GetBookmarkSize() : 0);
  FRecInfoOfs = FRecordSize;
  FBookmarkOfs = FRecInfoOfs + kRecInfoSize;
  FRecBufSize = FBookmarkOfs + static_cast<size_t>(GetBookmarkSize());
}

void TTRELSADataSet::InternalOpen() {
  // OpenCursor has already made sure FHandle is set.
  FCanModify = !FHandle->GetReadOnly();
  GetFieldDefs().SetUpdated(false);
  // The field defs are rebuilt while Updated is false, then marked up to date, so the base class
  // does not reload them again.
  InternalInitFieldDefs();
  GetFieldDefs().SetUpdated(true);
  GetIndexInfo();
  CreateFields();
  ApplyDisplayLabels();
  ApplyFieldOrigins();
  // The layout must be computed before the old-record buffer is sized from FRecBufSize.
  ComputeBufferLayout();
  FOldRecordBuffer.assign(FRecBufSize, 0);
  for (size_t i = 0; i < kKeyBufferCount; ++i) {
    InitKeyBuffer(FKeyBuffers[i]);
    InitKeyBuffer(FSaveKeyBuffers[i]);
  }
  // The remote read size is copied onto each new cursor, because SetRemoteReadSize only reaches a
  // cursor that already exists.
  FHandle->FRecordsToRead = FRemoteReadSize;
  PrepareAfterOpen();
  // The filters were cleared by InternalClose, so they are rebuilt for the new cursor.
  if (GetFiltered()) BuildFilters();
  FHandle->SetToBegin();
}

void TTRELSADataSet::InternalClose() {
  // The filters go with the cursor.
  FExprFilter = 0;
  FFuncFilter = 0;
  FInternalFiltered = false;
  FFilterBuffer = nullptr;
  FCalcBuffer = nullptr;
  FKeyBuffer = nullptr;
  for (size_t i = 0; i < kKeyBufferCount; ++i) {
    FKeyBuffers[i] = TKeyBuffer();
    FSaveKeyBuffers[i] = TKeyBuffer();
  }
  FOldRecordBuffer.clear();
  // Only fields the dataset created itself are destroyed; persistent fields remain for the next
  // open.
  if (GetDefaultFields()) DestroyFields();
  FIndexFieldCount = 0;
  FKeySize = 0;
  FCanModify = false;
  FCaseInsIndex = false;
}

void TTRELSADataSet::ApplyDisplayLabels() {
  // Only fields whose definition has a non-empty description get a new label; all other labels
  // stay as they are.
  if (!FAutoDisplayLabels || FHandle == nullptr) return;
  for (int i = 0; i < GetFieldCount(); ++i) {
    db::TField* f = GetField(i);
    // Fields numbered below 1 have no engine definition to read.
    if (f->GetFieldNo() < 1) continue;
    const TFieldDefinition* def = FHandle->GetFieldDefinition(static_cast<uint16_t>(f->GetFieldNo()));
    if (def != nullptr && !def->Description.empty()) f->SetDisplayLabel(def->Description);
  }
}

void TTRELSADataSet::SetAutoDisplayLabels(bool Value) {
  if (Value == FAutoDisplayLabels) return;
  FAutoDisplayLabels = Value;
  // Turning the option off leaves labels that were already applied unchanged.
  if (GetActive()) ApplyDisplayLabels();
}

void TTRELSADataSet::ApplyFieldOrigins() {
  if (FHandle == nullptr) return;
  for (int i = 0; i < GetFieldCount(); ++i) {
    db::TField* f = GetField(i);
    if (f->GetFieldNo() < 1) continue;
    const TFieldDefinition* def = FHandle->GetFieldDefinition(static_cast<uint16_t>(f->GetFieldNo()));
    if (def != nullptr) f->SetOrigin(def->FieldOrigin);
  }
}

void TTRELSADataSet::GetIndexInfo() {
  FIndexFieldMap.fill(0);
  // Result sets and physical navigation report no index: zero key fields and zero key size. With
  // zero index fields, SetFieldData accepts any data field in key mode.
  if (FHandle == nullptr || FHandle->GetResultSet() || FHandle->GetIsPhysicalNavigation()) {
    FIndexFieldCount = 0;
    FKeySize = 0;
    FCaseInsIndex = false;
    return;
  }
  FCaseInsIndex = FHandle->FKeyCaseInsensitive;
  FIndexFieldCount = FHandle->FKeyFieldCount;
  for (int i = 0; i < FIndexFieldCount && i < kMaxKeyFields; ++i) {
    FIndexFieldMap[static_cast<size_t>(i)] = FHandle->FKeyFields[static_cast<size_t>(i)];
  }
  FKeySize = FHandle->GetKeySize();
}

bool TTRELSADataSet::IsIndexField(const db::TField* Field) const {
  if (Field->GetFieldNo() <= 0) return false;
  for (int i = 0; i < FIndexFieldCount; ++i) {
    if (FIndexFieldMap[static_cast<size_t>(i)] == Field->GetFieldNo()) return true;
  }
  return false;
}

db::TRecordBuffer TTRELSADataSet::AllocRecordBuffer() {
  // At least one byte is allocated, even before the layout has been computed.
  const size_t size = FRecBufSize > 0 ? FRecBufSize : 1;
  auto* b = new uint8_t[size];
  std::memset(b, 0, size);
  return b;
}

void TTRELSADataSet::FreeRecordBuffer(db::TRecordBuffer& Buffer) {
  delete[] Buffer;
  Buffer = nullptr;
}

int32_t TTRELSADataSet::RecNoOf(db::TRecordBuffer Buffer) const { return DecodeInt32(Buffer + FRecInfoOfs); }

// Engine exceptions are turned into codes, so one switch handles both thrown and returned
// failures. BOF, EOF and "no current record" still store the cursor's record number in the buffer.
// DoCheck decides whether a failure is reported through CheckError or just returned as grError.
db::TGetResult TTRELSADataSet::GetRecord(db::TRecordBuffer Buffer, db::TGetMode GetMode, bool DoCheck) {
  if (FHandle == nullptr) return db::grError;
  uint16_t code = 0;
  std::string message;
  try {
    switch (GetMode) {
      case db::gmCurrent: code = FHandle->GetCurrentRecord(Buffer, false); break;
      case db::gmNext: code = FHandle->GetNextRecord(Buffer); break;
      case db::gmPrior: code = FHandle->GetPriorRecord(Buffer); break;
    }
  } catch (const rtl::Exception& e) {
    code = TDataEngine::ConvertExceptionToCode(e);
    message = e.what();
  }
  auto storeRecNo = [&] { EncodeInt32(Buffer + FRecInfoOfs, static_cast<int32_t>(FHandle->GetRecordNumber())); };
  switch (code) {
    case 0:
      storeRecNo();
      // On success the buffer is marked as current, its calculated fields are filled, and the
      // cursor's bookmark is copied to FBookmarkOfs for later repositioning.
      Buffer[FRecInfoOfs + 4] = db::bfCurrent;
      GetCalcFields(Buffer);
      FHandle->GetBookmark(Buffer + FBookmarkOfs);
      return db::grOK;
    case TRELSA_BOF:
      storeRecNo();
      return db::grBOF;
    case TRELSA_EOF:
      storeRecNo();
      return db::grEOF;
    case TRELSA_NOCURRREC:
      storeRecNo();
      [[fallthrough]];
    default:
      if (DoCheck) FHandle->CheckError(code, message);
      return db::grError;
  }
}

void TTRELSADataSet::InternalInitRecord(db::TRecordBuffer Buffer) { FHandle->InitRecord(Buffer); }

void TTRELSADataSet::InitRecord(db::TRecordBuffer Buffer) {
  db::TDataSet::InitRecord(Buffer);
  // A new record starts with record number 0 and the inserted flag.
  EncodeInt32(Buffer + FRecInfoOfs, 0);
  Buffer[FRecInfoOfs + 4] = db::bfInserted;
}

void TTRELSADataSet::InternalFirst() { FHandle->SetToBegin(); }
void TTRELSADataSet::InternalLast() { FHandle->SetToEnd(); }

// The cursor is repositioned with the bookmark that GetRecord stored inside the buffer.
void TTRELSADataSet::InternalSetToRecord(db::TRecordBuffer Buffer) { InternalGotoBookmark(Buffer + FBookmarkOfs); }

void TTRELSADataSet::InternalGotoBookmark(const uint8_t* Bookmark) { FHandle->SetToBookmark(Bookmark, false, false); }

db::TBookmarkFlag TTRELSADataSet::GetBookmarkFlag(db::TRecordBuffer Buffer) {
  return static_cast<db::TBookmarkFlag>(Buffer[FRecInfoOfs + 4]);
}

void TTRELSADataSet::SetBookmarkFlag(db::TRecordBuffer Buffer, db::TBookmarkFlag Value) {
  Buffer[FRecInfoOfs + 4] = Value;
}

void TTRELSADataSet::GetBookmarkData(db::TRecordBuffer Buffer, uint8_t* Data) {
  std::memcpy(Data, Buffer + FBookmarkOfs, static_cast<size_t>(GetBookmarkSize()));
}

void TTRELSADataSet::SetBookmarkData(db::TRecordBuffer Buffer, const uint8_t* Data) {
  // A null Data zero-fills the bookmark area.
  if (Data == nullptr) {
    std::memset(Buffer + FBookmarkOfs, 0, static_cast<size_t>(GetBookmarkSize()));
  } else {
    std::memcpy(Buffer + FBookmarkOfs, Data, static_cast<size_t>(GetBookmarkSize()));
  }
}

// Chooses the buffer that matches the dataset state and returns false when that state has none.
// Ordinary browse states use the active buffer only when the dataset is not empty.
bool TTRELSADataSet::GetStateRecordBuffer(uint8_t*& Buffer) {
  Buffer = nullptr;
  switch (GetState()) {
    case db::dsEdit: case db::dsInsert: case db::dsNewValue:
      Buffer = ActiveBuffer();
      break;
    case db::dsOldValue:
      Buffer = FOldRecordBuffer.empty() ? nullptr : FOldRecordBuffer.data();
      break;
    case db::dsSetKey:
      // Key mode has a buffer only when a key buffer is selected and its record has been
      // allocated.
      Buffer = FKeyBuffer != nullptr && !FKeyBuffer->Record.empty() ? FKeyBuffer->Record.data() : nullptr;
      break;
    case db::dsFilter:
      Buffer = FFilterBuffer;
      break;
    case db::dsCalcFields:
      Buffer = FCalcBuffer;
      break;
    case db::dsCurValue: case db::dsInternalCalc: case db::dsBlockRead: case db::dsOpening:
      break;
    default:
      if (!IsEmpty()) Buffer = ActiveBuffer();
      break;
  }
  return Buffer != nullptr;
}

bool TTRELSADataSet::GetFieldData(const db::TField* Field, void* Buffer) {
  uint8_t* record = nullptr;
  // Fields numbered 0 or below are never read from the engine record.
  if (Field->GetFieldNo() <= 0 || !GetStateRecordBuffer(record) || FHandle == nullptr) return false;
  bool blank = true;
  FHandle->GetField(static_cast<uint16_t>(Field->GetFieldNo()), record, static_cast<uint8_t*>(Buffer), blank);
  // A blank engine value is reported to the caller as "no data".
  return !blank;
}

void TTRELSADataSet::SetFieldData(db::TField* Field, const void* Buffer) {
  const db::TDataSetState s = GetState();
  // The state checks run in a fixed order: old values are never writable, then the state must
  // allow writes, then the key-mode and calculated-field rules apply, then the read-only check.
  if (s == db::dsOldValue) db::DatabaseErrorFmt("Field '%s' cannot be modified", {Field->GetDisplayName()});
  if (s != db::dsEdit && s != db::dsInsert && s != db::dsSetKey && s != db::dsCalcFields && s != db::dsFilter &&
      s != db::dsNewValue && s != db::dsInternalCalc) {
    db::DatabaseError("Table is not in edit or insert mode");
  }
  // In key mode, only fields of the current index may be set whenever an index exists.
  if (s == db::dsSetKey && (Field->GetFieldNo() < 0 || (FIndexFieldCount > 0 && !IsIndexField(Field)))) {
    db::DatabaseErrorFmt("Field '%s' is not in the current index", {Field->GetDisplayName()});
  }
  // In the calculated-fields state, only fields numbered 0 or below (fields with no engine column)
  // may be written.
  if (s == db::dsCalcFields && Field->GetFieldNo() > 0) db::DatabaseError("Table is not in edit or insert mode");
  // Read-only fields can still be given key and filter values.
  if (Field->GetReadOnly() && s != db::dsSetKey && s != db::dsFilter) {
    db::DatabaseErrorFmt("Field '%s' cannot be modified", {Field->GetDisplayName()});
  }
  uint8_t* record = nullptr;
  if (!GetStateRecordBuffer(record)) db::DatabaseError("Table is not in edit or insert mode");
  if (Field->GetFieldNo() < 1) return;  // calculated fields have no place in the engine's record
  Field->Validate(Buffer);
  // Internally calculated fields are validated but not written into the engine record.
  if (Field->GetFieldKind() != db::fkInternalCalc) {
    FHandle->PutField(static_cast<uint16_t>(Field->GetFieldNo()), record, static_cast<const uint8_t*>(Buffer),
                      false, false);
  }
  // The new-value, filter and calculated-fields states write silently, with no field-change event.
  if (s == db::dsNewValue || s == db::dsFilter || s == db::dsCalcFields) return;
  DataEvent(db::deFieldChange, reinterpret_cast<intptr_t>(Field));
  // Every other field whose definition is marked as an expression field also gets a field-change
  // event, so anything bound to those fields refreshes.
  if (FHandle->GetHasExpressionFields() && Field->GetFieldKind() == db::fkData) {
    // The cursor recomputed its computed fields on the write.
    for (int i = 0; i < GetFieldCount(); ++i) {
      db::TField* f = GetField(i);
      if (f == Field || f->GetFieldNo() < 1) continue;
      const TFieldDefinition* def = FHandle->GetFieldDefinition(static_cast<uint16_t>(f->GetFieldNo()));
      if (def != nullptr && def->ExpressionField) DataEvent(db::deFieldChange, reinterpret_cast<intptr_t>(f));
    }
  }
}

void TTRELSADataSet::InternalEdit() {
  uint8_t* b = ActiveBuffer();
  // Only the record part (FRecordSize bytes) is copied to the old-value buffer, not the info or
  // bookmark. The copy is made before CheckError reports a failure code.
  const uint16_t code = FHandle->GetCurrentRecord(b, true);
  std::memcpy(FOldRecordBuffer.data(), b, FRecordSize);
  FHandle->CheckError(code, std::string());
}

void TTRELSADataSet::InternalPost() {
  // The base InternalPost runs first. After it, edit mode modifies the current record and insert
  // mode appends a new one.
  db::TDataSet::InternalPost();
  if (FHandle == nullptr) return;
  if (GetState() == db::dsEdit) {
    FHandle->ModifyRecord(ActiveBuffer(), true, true, false);
  } else if (GetState() == db::dsInsert) {
    FHandle->AppendRecord(ActiveBuffer(), true, true, false, false, false);
  }
}

void TTRELSADataSet::InternalCancel() {
  // A pending edit is cancelled on the cursor, and the buffer's blob changes are cancelled in both
  // edit and insert states.
  if (GetState() == db::dsEdit) FHandle->CancelRecord();
  FHandle->CancelAllBlobs(ActiveBuffer());
}

void TTRELSADataSet::DoBeforeDelete() {
  // The record is saved before the delete events run, so old-value reads during the delete still
  // see it.
  std::memcpy(FOldRecordBuffer.data(), ActiveBuffer(), FRecordSize);
  db::TDataSet::DoBeforeDelete();
}

void TTRELSADataSet::InternalDelete() {
  // Pending blob changes are dropped and field buffers freed before the record is deleted.
  InternalCancel();
  FreeFieldBuffers();
  FHandle->DeleteRecord(ActiveBuffer(), true);
}

void TTRELSADataSet::DoBeforeClose() {
  const db::TDataSetState s = GetState();
  // An unposted edit, insert or key entry is cancelled before closing.
  if (s == db::dsEdit || s == db::dsInsert || s == db::dsSetKey) Cancel();
  db::TDataSet::DoBeforeClose();
}

void TTRELSADataSet::DoOnNewRecord() {
  // With copy-on-append, the new record starts as a clone of the current record, and that clone
  // also becomes its old values. Otherwise the old-value buffer is cleared.
  if (FCopyOnAppend) {
    UpdateCursorPos();
    uint8_t* b = nullptr;
    if (GetStateRecordBuffer(b)) {
      FHandle->CloneCurrentRecord(b);
      std::memcpy(FOldRecordBuffer.data(), b, FRecordSize);
    }
  } else if (!FOldRecordBuffer.empty()) {
    FHandle->ClearRecord(FOldRecordBuffer.data());
  }
  db::TDataSet::DoOnNewRecord();
}

template <typename Step>
int TTRELSADataSet::RefillWindow(Step step) {
  // While the base class refills the buffer window, FRecordsToRead is raised to at least the
  // buffer count and restored afterwards on both paths. For example, a saved 10 with 25 buffers
  // reads 25 per request, then goes back to 10.
  if (FHandle == nullptr) return step();
  // A remote cursor fetches a whole window with one request.
  const int32_t saved = FHandle->FRecordsToRead;
  FHandle->FRecordsToRead = std::max(saved, static_cast<int32_t>(GetBufferCount()));
  try {
    const int n = step();
    FHandle->FRecordsToRead = saved;
    return n;
  } catch (...) {
    FHandle->FRecordsToRead = saved;
    throw;
  }
}

int TTRELSADataSet::GetNextRecords() {
  return RefillWindow([this] { return db::TDataSet::GetNextRecords(); });
}

int TTRELSADataSet::GetPriorRecords() {
  return RefillWindow([this] { return db::TDataSet::GetPriorRecords(); });
}

void TTRELSADataSet::SetRemoteReadSize(int32_t Value) {
  // Zero, negative and unchanged values are ignored.
  if (Value <= 0 || Value == FRemoteReadSize) return;
  FRemoteReadSize = Value;
  if (FHandle != nullptr) FHandle->FRecordsToRead = Value;
}

int64_t TTRELSADataSet::GetRecordCount() {
  CheckActive();
  if (FHandle == nullptr) return 0;
  const bool live = FHandle->GetResultSet() && FHandle->GetSourceTable();
  // When the engine does not filter record counts, filtered cursors and live result sets report
  // the total count; otherwise the cursor's own count is used.
  if (!GetEngineInstance()->GetFilterRecordCounts() && (FHandle->GetFiltersInEffect() || live)) {
    return FHandle->GetTotalRecordCount();
  }
  return FHandle->GetRecordCount();
}

int64_t TTRELSADataSet::GetFilterRecordCount() { return FHandle == nullptr ? 0 : FHandle->GetRecordCount(); }

bool TTRELSADataSet::IsSequenced() {
  // Without filtered counts, any open cursor counts as sequenced. With them, filters in effect or
  // a live result set make the dataset unsequenced.
  if (!GetEngineInstance()->GetFilterRecordCounts()) return FHandle != nullptr;
  if (FHandle == nullptr || FHandle->GetFiltersInEffect()) return false;
  return !(FHandle->GetResultSet() && FHandle->GetSourceTable());
}

int64_t TTRELSADataSet::GetRecNo() {
  CheckActive();
  db::TRecordBuffer b = ActiveBuffer();
  // An empty dataset, or one with no active buffer, reports record number 0.
  return b == nullptr || IsEmpty() ? 0 : RecNoOf(b);
}

void TTRELSADataSet::SetRecNo(int64_t Value) {
  CheckBrowseMode();
  // Moving to the current record number fires no scroll events.
  if (Value == GetRecNo()) return;
  DoBeforeScroll();
  FHandle->SetToRecordNumber(Value);
  Resync(db::rmCenter);
  DoAfterScroll();
}

int32_t TTRELSADataSet::GetRecordID() {
  CheckActive();
  db::TRecordBuffer b = ActiveBuffer();
  return b == nullptr ? 0 : TDataCursor::GetRecordID(b);
}

void TTRELSADataSet::SetRecordID(int32_t Value) {
  CheckActive();
  db::TRecordBuffer b = ActiveBuffer();
  if (b != nullptr) TDataCursor::PutRecordID(Value, b);
}

std::string TTRELSADataSet::GetRecordHash() {
  CheckActive();
  db::TRecordBuffer b = ActiveBuffer();
  if (b == nullptr) return std::string();
  // The four digest words are written with EncodeInt32 into 16 bytes, then printed as 32
  // upper-case hex digits.
  const TMD5Digest digest = TDataCursor::GetRecordHash(b);
  uint8_t bytes[16];
  EncodeInt32(bytes, digest.A);
  EncodeInt32(bytes + 4, digest.B);
  EncodeInt32(bytes + 8, digest.C);
  EncodeInt32(bytes + 12, digest.D);
  std::string out;
  char hex[3];
  for (uint8_t byte : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", byte);
    out += hex;
  }
  return out;
}

bool TTRELSADataSet::BookmarkValid(const db::TBookmark& Bookmark) {
  if (Bookmark.empty() || FHandle == nullptr) return false;
  // Checking a bookmark moves the cursor, so CursorPosChanged makes the dataset resynchronise
  // before its next use.
  CursorPosChanged();
  return FHandle->SetToBookmark(Bookmark.data(), false, false);
}

int TTRELSADataSet::CompareBookmarks(const db::TBookmark& A, const db::TBookmark& B) {
  // Two empty bookmarks are equal, and an empty bookmark sorts after a non-empty one.
  if (A.empty() && B.empty()) return 0;
  if (B.empty()) return -1;
  if (A.empty()) return 1;
  if (FHandle == nullptr) return 0;
  const int r = FHandle->CompareBookmarks(A.data(), B.data());
  // A cursor result of 2 is returned as 0; every other result passes through unchanged.
  return r == 2 ? 0 : r;
}

void TTRELSADataSet::FlushBuffers() {
  CheckActive();
  if (FHandle == nullptr) return;
  // Cursor buffers are flushed only for an exclusive cursor outside a transaction.
  // Operating-system buffers are flushed whenever there is a data table.
  if (FHandle->GetExclusive() && !FHandle->GetInTransaction()) FHandle->FlushBuffers(true, false, false, false, false);
  if (FHandle->GetDataTable() != nullptr) FHandle->GetDataTable()->FlushOSBuffers();
}

void TTRELSADataSet::DataLostHandler(void* ClientData, uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                                     bool& StopAsking) {
  // ClientData carries the dataset. Without an OnDataLost handler, Continue and StopAsking keep
  // the values the caller passed in.
  auto* self = static_cast<TTRELSADataSet*>(ClientData);
  if (self->OnDataLost) {
    self->OnDataLost(self, static_cast<TDataLossCause>(Cause), ContextInfo, Continue, StopAsking);
  }
}

// ---- Database binding ----

TTRELSADBDataSet::TTRELSADBDataSet(rtl::TComponent* AOwner) : TTRELSADataSet(nullptr) {
  // The base is built without an owner; when an owner is given, it receives the dataset through
  // InsertComponent.
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TTRELSADBDataSet::~TTRELSADBDataSet() = default;

void TTRELSADBDataSet::SetDatabaseName(const std::string& Value) {
  // While the component is being read, the name is stored with no checks and no events.
  if (HasState(rtl::csReading)) {
    FDatabaseName = Value;
    return;
  }
  if (Value == FDatabaseName) return;
  CheckInactive();
  UnprepareForDatabase();
  // If UnprepareForDatabase left a database bound, the name cannot change.
  if (FDatabase != nullptr) db::DatabaseError("Cannot perform this operation on an open database");
  FDatabaseName = Value;
  DataEvent(db::dePropertyChange, 0);
}

void TTRELSADBDataSet::SetSessionName(const std::string& Value) {
  if (Value == FSessionName) return;
  CheckInactive();
  UnprepareForDatabase();
  FSessionName = Value;
  DataEvent(db::dePropertyChange, 0);
}

TDataDirectory* TTRELSADBDataSet::GetDBHandle() const { return FDatabase != nullptr ? FDatabase->GetHandle() : nullptr; }

TTRELSASession* TTRELSADBDataSet::GetDBSession() const {
  // The session is looked up in order: the bound database's session, then the session named by
  // SessionName, then the default session.
  if (FDatabase != nullptr) return FDatabase->GetSession();
  if (TTRELSASession* s = GetEngineInstance()->FindSession(FSessionName)) return s;
  return GetDefaultSession();
}

TTRELSADatabase* TTRELSADBDataSet::OpenDatabase() {
  TTRELSASession* s = GetEngineInstance()->GetSessionByName(FSessionName);
  return s->OpenDatabase(FDatabaseName);
}

void TTRELSADBDataSet::CloseDatabase(TTRELSADatabase* Database) {
  if (Database != nullptr && Database->GetSession() != nullptr) Database->GetSession()->CloseDatabase(Database);
}

void TTRELSADBDataSet::AdoptDefaultSessionDatabase() {
  if (FSessionName.empty() || FDatabaseName.empty()) return;
  TTRELSASession* named = GetEngineInstance()->FindSession(FSessionName);
  TTRELSASession* def = GetDefaultSession();
  // Applies only when both names are set, the named session differs from the default session, and
  // it does not yet have the database.
  if (named == nullptr || def == nullptr || named == def || named->FindDatabase(FDatabaseName) != nullptr) return;
  TTRELSADatabase* d = def->FindDatabase(FDatabaseName);
  if (d == nullptr) return;
  // A matching database found in the default session is told to rebind to the session its own
  // SessionName names.
  d->UpdateSession(true);
}

bool TTRELSADBDataSet::UseDatabase(int Purpose, bool InUse) {
  // Each purpose from 0 to 15 is one bit of FDBFlags; out-of-range purposes do nothing and return
  // false. The return value is the bit's previous state.
  if (Purpose < 0 || Purpose > 15) return false;
  const auto bit = static_cast<uint16_t>(1u << Purpose);
  const bool wasSet = (FDBFlags & bit) != 0;
  if (InUse == wasSet) return wasSet;
  if (InUse) {
    // The first purpose to be set opens and registers the database, and the last to be cleared
    // releases it. For example, setting 0 then 3 makes the flags 1 then 9 with a single open;
    // clearing 0 leaves 8, so the database is still held.
    if (FDBFlags == 0) {
      AdoptDefaultSessionDatabase();
      FDatabase = OpenDatabase();
      FDatabase->RegisterClient(this);
      FDatabase->FreeNotification(this);
    }
    FDBFlags |= bit;
  } else {
    FDBFlags &= static_cast<uint16_t>(~bit);
    if (FDBFlags == 0 && FDatabase != nullptr) {
      TTRELSADatabase* d = FDatabase;
      // FDatabase is cleared before unregistering and closing, so the dataset no longer refers to
      // the database while it is released.
      FDatabase = nullptr;
      d->UnRegisterClient(this);
      d->RemoveFreeNotification(this);
      CloseDatabase(d);
    }
  }
  return wasSet;
}

void TTRELSADBDataSet::Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) {
  TTRELSADataSet::Notification(AComponent, Operation);
  // All purposes are dropped together, because the database is no longer there to release.
  if (Operation == rtl::TOperation::opRemove && AComponent == FDatabase) {
    // The database goes: it closed its datasets first; forget it.
    FDatabase = nullptr;
    FDBFlags = 0;
  }
}

void TTRELSADBDataSet::OpenCursor() {
  // The database is held under purpose 0 before the cursor is created.
  UseDatabase(0, true);
  TTRELSADataSet::OpenCursor();
}

void TTRELSADBDataSet::CloseCursor() {
  // The guard releases purpose 0 after the base close, even if the close throws. An error from the
  // release is rethrown only when no other exception is unwinding.
  struct TRelease {
    TTRELSADBDataSet* D;
    ~TRelease() noexcept(false) {
      try {
        D->UseDatabase(0, false);
      } catch (...) {
        if (std::uncaught_exceptions() == 0) throw;
      }
    }
  } release{this};
  TTRELSADataSet::CloseCursor();
}

}  // namespace trelsa::components
