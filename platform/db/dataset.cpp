// The dataset base: states, the buffer window, navigation, editing and bookmarks.
#include "platform/db/dataset.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/db/datasource.h"

namespace db {

TDataSet::TDataSet(rtl::TComponent* AOwner) : rtl::TComponent(AOwner), FFieldDefs(this) {}

// The while loop ends only because each source's DataSetGoing takes that source out of
// FDataSources. The buffers are freed through FreeRecordBuffer before the fields are destroyed.
TDataSet::~TDataSet() {
  // A descendant closes in its own destructor; what is left here are the sources, the buffers and
  // the fields.
  while (!FDataSources.empty()) FDataSources.back()->DataSetGoing();
  SetBufListSize(0);
  FFields.clear();
}

// ---- Open and close ----

void TDataSet::SetActive(bool Value) {
  if (Value == GetActive()) return;
  if (Value) {
    if (BeforeOpen) BeforeOpen(this);
    // Code run from OpenCursor sees dsOpening. On any exception the state goes back to dsInactive
    // before the partly built cursor is closed, and the open's exception is rethrown.
    FState = dsOpening;
    try {
      OpenCursor();
    } catch (...) {
      FState = dsInactive;
      try {
        CloseCursor();
      } catch (...) {
        // The open's own error is the one to report.
      }
      throw;
    }
    FState = dsBrowse;
    DataEvent(deUpdateState, 0);
    if (AfterOpen) AfterOpen(this);
    // AfterScroll fires only when the first window holds at least one record.
    if (!IsEmpty()) DoAfterScroll();
  } else {
    DoBeforeClose();
    // State and FModified change before CloseCursor, so the deUpdateState listeners see a closed
    // dataset while its buffers still exist.
    FState = dsInactive;
    FModified = false;
    DataEvent(deUpdateState, 0);
    CloseCursor();
    if (AfterClose) AfterClose(this);
  }
}

void TDataSet::OpenCursor() {
  InternalOpen();
  // One buffer more than the window: the extra one at index FRecordCount is the spare that
  // GetRecord fills. For example, FBufferCount 10 gives 11 buffers.
  SetBufListSize(FBufferCount + 1);
  ClearBuffers();
  GetNextRecords();
  // Set after the fill because ActivateBuffers, reached through GetNextRecord, clears FBOF.
  FBOF = true;
}

void TDataSet::CloseCursor() {
  // Field buffers go first, then the record buffers, and only then the descendant's own
  // InternalClose.
  FreeFieldBuffers();
  ClearBuffers();
  SetBufListSize(0);
  InternalClose();
}

void TDataSet::CloseQuietly() {
  if (FState == dsInactive) return;
  // Closes without BeforeClose, AfterClose or a deUpdateState event.
  FState = dsInactive;
  CloseCursor();
}

void TDataSet::CheckActive() const {
  if (FState == dsInactive) DatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
  if (FState != dsInactive) DatabaseError("Cannot perform this operation on an open dataset");
}

// ---- States and events ----

void TDataSet::SetState(TDataSetState Value) {
  if (FState == Value) return;
  FState = Value;
  // Every real state change drops the modified mark. A repeated state keeps it.
  FModified = false;
  DataEvent(deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  // Switches without clearing FModified or sending an event. The old state is returned so the
  // caller can put it back through RestoreState.
  TDataSetState old = FState;
  FState = Value;
  return old;
}

void TDataSet::RestoreState(TDataSetState Value) { FState = Value; }

void TDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
  // For deFieldChange, Info carries the TField pointer. Only data and internal-calc fields mark
  // the record modified.
  if (Event == deFieldChange) {
    const auto* field = reinterpret_cast<const TField*>(Info);
    if (field != nullptr && (field->GetFieldKind() == fkData || field->GetFieldKind() == fkInternalCalc)) {
      FModified = true;
    }
  }
  // OnDataEvent is called even while controls are disabled. Sources are only told when
  // FDisableCount is zero.
  if (OnDataEvent) OnDataEvent(this, Event, Info);
  if (FDisableCount == 0) {
    // A source may go away while it is told (a link closing its dataset): work on a copy.
    const std::vector<TDataSource*> sources = FDataSources;
    for (TDataSource* source : sources) {
      // A source that an earlier source's handling removed from FDataSources is skipped.
      if (std::find(FDataSources.begin(), FDataSources.end(), source) != FDataSources.end()) {
        source->DataEvent(Event, Info);
      }
    }
  }
  // The field's own OnChange runs after all sources have been told.
  if (Event == deFieldChange) {
    auto* field = reinterpret_cast<TField*>(Info);
    if (field != nullptr && field->OnChange) field->OnChange(field);
  }
}

// A bare throw rethrows the exception being handled. It may only be reached from inside a catch
// block, since with no active exception std::terminate is called.
void TDataSet::InternalHandleException() { throw; }

void TDataSet::DisableControls() {
  // Calls nest. Only the outermost call records the state, so EnableControls can compare against
  // it.
  if (FDisableCount == 0) FDisableState = FState;
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  // Surplus calls are ignored. Only the call that brings the count back to zero sends events.
  if (FDisableCount == 0) return;
  if (--FDisableCount != 0) return;
  // deUpdateState is sent only if the state differs from the one at the outermost DisableControls.
  // deDataSetChange is sent only if the dataset was open then and is open now.
  if (FState != FDisableState) DataEvent(deUpdateState, 0);
  if (FState != dsInactive && FDisableState != dsInactive) DataEvent(deDataSetChange, 0);
}

bool TDataSet::IsLinkedTo(const TDataSource* Source) const {
  // A chain longer than any sensible link list is a loop that does not pass here.
  for (int steps = 0; Source != nullptr && steps < 1024; ++steps) {
    const TDataSet* master = Source->GetDataSet();
    if (master == nullptr) break;
    if (master == this) return true;
    Source = master->GetDataSource();
  }
  return false;
}

void TDataSet::GetFieldList(std::vector<TField*>& List, const std::string& FieldNames) const {
  size_t pos = 0;
  // Splits on ';' and trims spaces, skipping empty names. For example, "A; B;;C" appends A, B and
  // C. An empty string appends nothing. List is appended to, not cleared, and an unknown name
  // raises through FieldByName.
  while (pos <= FieldNames.size()) {
    size_t end = FieldNames.find(';', pos);
    if (end == std::string::npos) end = FieldNames.size();
    std::string name = FieldNames.substr(pos, end - pos);
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) List.push_back(FieldByName(name));
    pos = end + 1;
  }
}

bool TDataSet::Locate(const std::string& KeyFields, const std::vector<Variant>& KeyValues, TLocateOptions Options) {
  (void)KeyFields;
  (void)KeyValues;
  (void)Options;
  CheckBrowseMode();
  return false;
}

bool TDataSet::LookupValues(const std::string& KeyFields, const std::vector<Variant>& KeyValues,
                            const std::string& ResultFields, std::vector<Variant>& Values) {
  (void)KeyFields;
  (void)KeyValues;
  (void)ResultFields;
  Values.clear();
  CheckBrowseMode();
  return false;
}

Variant TDataSet::Lookup(const std::string& KeyFields, const std::vector<Variant>& KeyValues,
                         const std::string& ResultField) {
  std::vector<Variant> values;
  // Null when the lookup fails or gives no values; otherwise the first value.
  if (!LookupValues(KeyFields, KeyValues, ResultField, values) || values.empty()) return Variant::Null();
  return values.front();
}

// ---- Fields ----

std::unique_ptr<TField> TDataSet::CreateFieldForDef(const TFieldDef& Def) {
  // May give null for a type it cannot build; CreateFields raises in that case.
  return CreateFieldOfType(this, Def.GetDataType(), Def.GetSize());
}

void TDataSet::CreateFields() {
  // Replaces every field. Each new field takes its name, number, required flag and read-only flag
  // from its definition.
  FFields.clear();
  for (int i = 0; i < FFieldDefs.GetCount(); ++i) {
    const TFieldDef* def = FFieldDefs.GetItem(i);
    std::unique_ptr<TField> field = CreateFieldForDef(*def);
    if (!field) DatabaseErrorFmt("Field '%s' is of an unknown type", {def->GetName()});
    field->SetFieldName(def->GetName());
    field->SetFieldNo(def->GetFieldNo());
    field->SetRequired(def->GetRequired());
    field->SetReadOnly((def->GetAttributes() & faReadonly) != 0);
    if (auto* s = dynamic_cast<TStringField*>(field.get())) {
      // String fields become fixed-char when the definition is ftFixedChar or carries faFixed.
      s->SetFixedChar((def->GetAttributes() & faFixed) != 0 || def->GetDataType() == ftFixedChar);
    }
    FFields.push_back(std::move(field));
  }
  FDefaultFields = true;
}

void TDataSet::DestroyFields() {
  FFields.clear();
  FDefaultFields = false;
}

TField* TDataSet::FindField(const std::string& FieldName) const {
  for (const auto& f : FFields) {
    const std::string& n = f->GetFieldName();
    // Lengths are compared first. The loop then compares bytes with toupper, so matching ignores
    // ASCII case and the first match in field order wins.
    if (n.size() != FieldName.size()) continue;
    bool same = true;
    for (size_t i = 0; i < n.size() && same; ++i) {
      same = std::toupper(static_cast<unsigned char>(n[i])) == std::toupper(static_cast<unsigned char>(FieldName[i]));
    }
    if (same) return f.get();
  }
  return nullptr;
}

TField* TDataSet::FieldByName(const std::string& FieldName) const {
  TField* f = FindField(FieldName);
  // Unlike FindField, this raises instead of returning null.
  if (f == nullptr) DatabaseErrorFmt("Field '%s' not found", {FieldName});
  return f;
}

void TDataSet::GetFieldNames(std::vector<std::string>& List) const {
  List.clear();
  for (const auto& f : FFields) List.push_back(f->GetFieldName());
}

void TDataSet::FreeFieldBuffers() {
  for (const auto& f : FFields) f->FreeBuffers();
}

bool TDataSet::GetFieldData(const TField* Field, void* Buffer) {
  (void)Field;
  (void)Buffer;
  return false;
}

void TDataSet::SetFieldData(TField* Field, const void* Buffer) {
  (void)Buffer;
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey) {
    DatabaseError("Dataset not in edit or insert mode");
  }
  DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

std::unique_ptr<rtl::TStream> TDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  (void)Field;
  (void)Mode;
  return std::make_unique<rtl::TMemoryStream>();
}

TRecordBuffer TDataSet::GetStateBuffer() {
  switch (FState) {
    case dsBrowse:
      // In browse state an empty dataset has no record to read from, so the result is null. States
      // other than browse, edit and insert also give null.
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit: case dsInsert:
      return ActiveBuffer();
    default:
      return nullptr;
  }
}

// ---- Buffers ----

TRecordBuffer TDataSet::AllocRecordBuffer() {
  // At least one byte even for a record size of 0, zero-filled. Each buffer is released with
  // delete[] in FreeRecordBuffer.
  const size_t size = static_cast<size_t>(GetRecordSize() > 0 ? GetRecordSize() : 1);
  auto* b = new uint8_t[size];
  std::memset(b, 0, size);
  return b;
}

void TDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  delete[] Buffer;
  Buffer = nullptr;
}

TGetResult TDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
  (void)Buffer;
  (void)DoCheck;
  return GetMode == gmPrior ? grBOF : grEOF;
}

TRecordBuffer TDataSet::ActiveBuffer() const {
  if (FBuffers.empty()) return nullptr;
  // Null before the buffer list exists, such as while closed.
  return FBuffers[static_cast<size_t>(FActiveRecord)];
}

void TDataSet::SetBufListSize(int Value) {
  // Shrinking frees buffers from the end. Growing appends fresh buffers from AllocRecordBuffer. A
  // negative size counts as 0.
  if (Value < 0) Value = 0;
  while (static_cast<int>(FBuffers.size()) > Value) {
    TRecordBuffer b = FBuffers.back();
    FBuffers.pop_back();
    FreeRecordBuffer(b);
  }
  FBuffers.reserve(static_cast<size_t>(Value));
  while (static_cast<int>(FBuffers.size()) < Value) FBuffers.push_back(AllocRecordBuffer());
}

void TDataSet::SetBufferCount(int Value) {
  // At least 1. While closed the count is only stored; while open, edits are ended and the window
  // is rebuilt around the current record.
  if (Value < 1) Value = 1;
  if (Value == FBufferCount) return;
  if (!GetActive()) {
    FBufferCount = Value;
    return;
  }
  CheckBrowseMode();
  FBufferCount = Value;
  SetBufListSize(Value + 1);
  CursorPosChanged();
  UpdateCursorPos();
  Resync(0);
}

void TDataSet::ClearBuffers() {
  // An empty window with both BOF and EOF set. FCurrentRecord -1 means no buffer matches the
  // cursor.
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

void TDataSet::ActivateBuffers() {
  // One record in buffer 0, which is both active and current.
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

void TDataSet::MoveBuffer(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  // Rotates one buffer to NewIndex and shifts the ones between. For example, MoveBuffer(0, 3) on
  // [a,b,c,d] gives [b,c,d,a].
  TRecordBuffer b = FBuffers[static_cast<size_t>(CurIndex)];
  if (CurIndex < NewIndex) {
    for (int i = CurIndex; i < NewIndex; ++i) FBuffers[static_cast<size_t>(i)] = FBuffers[static_cast<size_t>(i + 1)];
  } else {
    for (int i = CurIndex; i > NewIndex; --i) FBuffers[static_cast<size_t>(i)] = FBuffers[static_cast<size_t>(i - 1)];
  }
  FBuffers[static_cast<size_t>(NewIndex)] = b;
}

void TDataSet::SetCurrentRecord(int Index) {
  // Puts the underlying cursor on the record held in buffer Index, chosen by its bookmark flag:
  // bfBOF goes to InternalFirst and bfEOF to InternalLast. Nothing is done when that buffer is
  // already current.
  if (FCurrentRecord == Index) return;
  TRecordBuffer b = FBuffers[static_cast<size_t>(Index)];
  switch (GetBookmarkFlag(b)) {
    case bfCurrent: case bfInserted:
      InternalSetToRecord(b);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  FCurrentRecord = Index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

bool TDataSet::GetNextRecord() {
  // The cursor is moved to the last buffered record, and the next record is fetched into the spare
  // buffer.
  if (FRecordCount > 0) SetCurrentRecord(FRecordCount - 1);
  const bool ok = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmNext, true) == grOK;
  if (ok) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else if (FRecordCount < FBufferCount) {
      ++FRecordCount;
    } else {
      // With a full window, the oldest buffer is rotated out to become the spare. For example,
      // with 3 buffers [r1,r2,r3,new] becomes [r2,r3,new,r1]. FActiveRecord is left to the caller.
      MoveBuffer(0, FRecordCount);
    }
    FCurrentRecord = FRecordCount - 1;
  } else {
    // A failed fetch may have moved the cursor off the buffered records.
    CursorPosChanged();
  }
  return ok;
}

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  const bool ok = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmPrior, true) == grOK;
  if (ok) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else {
      // The new record goes in front. With a full window, the last record ends up in the spare
      // slot, dropping out: [r2,r3,r4,new] becomes [new,r2,r3,r4].
      MoveBuffer(FRecordCount, 0);
      if (FRecordCount < FBufferCount) {
        ++FRecordCount;
        // Raising the active index keeps it on the same record now that every buffer has moved
        // down one slot.
        ++FActiveRecord;
      }
    }
    FCurrentRecord = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

int TDataSet::GetNextRecords() {
  int n = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++n;
  return n;
}

void TDataSet::Resync(TResyncMode Mode) {
  // The spare buffer receives a fresh copy of the cursor's record.
  TRecordBuffer spare = FBuffers[static_cast<size_t>(FRecordCount)];
  if ((Mode & rmExact) != 0) {
    CursorPosChanged();
    // rmExact demands the very record. Otherwise the current, then next, then prior record is
    // tried, and the window is emptied if all three fail.
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError("Record not found or changed by another user");
  } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
             GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // Read before ActivateBuffers resets FActiveRecord. It is the number of records to put back
  // before the cursor record: its old index, or the middle for rmCenter (FBufferCount 11 gives 5).
  int count = (Mode & rmCenter) != 0 ? (FBufferCount - 1) / 2 : FActiveRecord;
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    // Forward fill first. The second backward fill only adds records when the end of the data left
    // the window short.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    // Observers are told that the window changed even when refilling fails.
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

// ---- Navigation ----

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // FBOF is set again after the fill, on success and on failure, because fetching a record clears
  // it.
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FBOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  // Mirrors First, filling backward from the end, with FEOF set again afterwards.
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FEOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

int TDataSet::MoveBy(int Distance) {
  CheckBrowseMode();
  int result = 0;
  // A zero distance, or a move toward an edge already reached, does nothing and sends no scroll
  // events.
  if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    DoBeforeScroll();
    try {
      if (Distance > 0) {
        while (Distance > 0) {
          // Moves within the window when it can. At the window's edge it fetches one more record,
          // which slides the window; the index then rises only if the window grew.
          if (FActiveRecord < FRecordCount - 1) {
            ++FActiveRecord;
          } else if (GetNextRecord()) {
            // Example: 3 buffers, active 2, MoveBy(1). GetNextRecord rotates the buffers and the
            // new record sits at index 2, so the active index stays 2.
            if (FActiveRecord < FRecordCount - 1) ++FActiveRecord;
          } else {
            FEOF = true;
            break;
          }
          --Distance;
          ++result;
        }
      } else {
        while (Distance < 0) {
          if (FActiveRecord > 0) {
            --FActiveRecord;
          } else if (GetPriorRecord()) {
            // GetPriorRecord already raised the index when the window grew. Lowering it brings it
            // to 0, the new first record.
            if (FActiveRecord > 0) --FActiveRecord;
          } else {
            FBOF = true;
            break;
          }
          ++Distance;
          --result;
        }
      }
    } catch (...) {
      DataEvent(deDataSetChange, 0);
      throw;
    }
    DataEvent(deDataSetScroll, 0);
    DoAfterScroll();
  }
  // The number of records actually moved, negative for backward. It is short of Distance when a
  // data edge was hit.
  return result;
}

// ---- Editing ----

void TDataSet::CheckOperation(const std::function<void()>& Operation) {
  // Puts the underlying cursor on the active record before the descendant's operation acts on it.
  UpdateCursorPos();
  Operation();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (FState) {
    case dsEdit: case dsInsert:
      DataEvent(deUpdateRecord, 0);
      // Pending edits are posted only when a field changed; an untouched record is cancelled.
      if (FModified) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  // Set last; callers may overwrite it, as Append does with bfEOF.
  SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  // Pending edits are ended before the read-only check and the insert events.
  if (!GetCanModifyState()) DatabaseError("Cannot modify a read-only dataset");
  if (BeforeInsert) BeforeInsert(this);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    // Field values set in OnNewRecord do not count as changes, since FModified is cleared after
    // it. On failure the dataset goes back to browse over a rebuilt window.
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  FModified = false;
  DataEvent(deDataSetChange, 0);
  if (AfterInsert) AfterInsert(this);
  DoAfterScroll();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  // The new record is buffer 0 of an emptied window, flagged bfEOF. Each GetPriorRecord then calls
  // SetCurrentRecord(0), which goes to InternalLast, so the records before it are the last ones of
  // the data.
  TRecordBuffer b = FBuffers[0];
  InitRecord(b);
  SetBookmarkFlag(b, bfEOF);
  FRecordCount = 1;
  FBOF = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Taken before the buffers move; it is empty when no current record is active.
  TBookmark old = GetBookmark();
  // The spare buffer enters at the active slot, and the active record and those after it shift
  // down one. With a full window, the last record falls out into the spare slot.
  MoveBuffer(FRecordCount, FActiveRecord);
  TRecordBuffer b = ActiveBuffer();
  InitRecord(b);
  if (FRecordCount == 0) {
    SetBookmarkFlag(b, bfBOF);
  } else {
    // The new record carries the bookmark of the record it was inserted before. An empty window
    // flags it bfBOF instead.
    SetBookmarkData(b, old.empty() ? nullptr : old.data());
  }
  if (FRecordCount < FBufferCount) ++FRecordCount;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  // Editing an empty dataset becomes an insert.
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!GetCanModifyState()) DatabaseError("Cannot modify a read-only dataset");
  if (BeforeEdit) BeforeEdit(this);
  CheckOperation([this] { InternalEdit(); });
  // Calculated fields are refreshed in the active buffer before dsEdit is entered.
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  if (AfterEdit) AfterEdit(this);
}

void TDataSet::InternalPost() {
  for (const auto& f : FFields) {
    // Only data fields that are required and writable are checked. The first null one raises with
    // its display name.
    if (f->GetRequired() && !f->GetReadOnly() && f->GetFieldKind() == fkData && f->GetIsNull()) {
      DatabaseErrorFmt("Field '%s' must have a value", {f->GetDisplayName()});
    }
  }
}

void TDataSet::Post() {
  // Sent before the state check, so controls write back pending input even when no edit is open.
  DataEvent(deUpdateRecord, 0);
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  if (BeforePost) BeforePost(this);
  CheckOperation([this] { InternalPost(); });
  FreeFieldBuffers();
  // After the descendant stores the record, the window is rebuilt around the current position.
  SetState(dsBrowse);
  Resync(0);
  if (AfterPost) AfterPost(this);
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  if (BeforeCancel) BeforeCancel(this);
  // The cursor is put back on the active record before the descendant discards the change.
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  if (AfterCancel) AfterCancel(this);
}

void TDataSet::Delete() {
  CheckActive();
  // In these states nothing is stored yet, so deleting means cancelling.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError("Cannot perform this operation on an empty dataset");
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); });
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  if (AfterDelete) AfterDelete(this);
  DoAfterScroll();
}

// ---- Bookmarks ----

TBookmark TDataSet::GetBookmark() {
  TBookmark b;
  // Empty unless the active buffer holds a real record (bfCurrent) and the descendant gives a
  // bookmark size. BOF, EOF and inserted buffers give none.
  if ((FState == dsBrowse || FState == dsEdit || FState == dsInsert) && FActiveRecord < FRecordCount &&
      GetBookmarkFlag(ActiveBuffer()) == bfCurrent && FBookmarkSize > 0) {
    b.resize(static_cast<size_t>(FBookmarkSize));
    GetBookmarkData(ActiveBuffer(), b.data());
  }
  return b;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark.data());
  // Raises if the record is gone, and otherwise centers it in the window.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& Bookmark) {
  (void)Bookmark;
  return false;
}

int TDataSet::CompareBookmarks(const TBookmark& A, const TBookmark& B) {
  (void)A;
  (void)B;
  return 0;
}

// ---- Provider answers ----

void TDataSet::PSReset() {
  if (!GetActive()) return;
  CheckBrowseMode();
  First();
}

std::string TDataSet::PSGetKeyFields() {
  // The key fields (pfInKey) in field order, joined by ';'. This is the form GetFieldList splits.
  std::string keys;
  for (const auto& f : FFields) {
    if ((f->GetProviderFlags() & pfInKey) == 0) continue;
    if (!keys.empty()) keys += ';';
    keys += f->GetFieldName();
  }
  return keys;
}

void TDataSet::PSExecute() { DatabaseError("Executing commands is not supported"); }

EUpdateError TDataSet::PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev) {
  std::string message;
  try {
    // The message comes from what() for a std::exception and is "Unknown error" for anything else.
    // A null E leaves it empty. The error code is taken from Prev, or 0.
    if (E) std::rethrow_exception(E);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown error";
  }
  return EUpdateError(message, std::string(), 0, Prev != nullptr ? Prev->GetErrorCode() : 0, E);
}

std::unique_ptr<TIndexDefs> GetIndexDefs(const TIndexDefs& Defs, TIndexOptions IndexTypes) {
  auto result = std::make_unique<TIndexDefs>(nullptr);
  for (int i = 0; i < Defs.GetCount(); ++i) {
    const TIndexDef* d = Defs.GetItem(i);
    // A definition is kept when it shares any option bit with IndexTypes; an IndexTypes of 0 keeps
    // all. The copies have no owner, and the caller owns the result.
    if (IndexTypes != 0 && (IndexTypes & d->GetOptions()) == 0) continue;
    result->AddIndexDef()->Assign(*d);
  }
  return result;
}

}  // namespace db
