// The dataset's searches over its cursor: engine filters built from Filter and OnFilterRecord, the
// key buffers that key searches and ranges are written into, Locate, Lookup and the find-record
// operations, and the filter state that cached updates set aside.
#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/components/dataset.h"
#include "engine/foundation/engineerror.h"

namespace trelsa::components {

namespace {

// Caps both the number of key fields LocateRecord accepts and the length of the field-number array
// it hands to the cursor's Locate; entries past the given fields stay 0.
constexpr int kMaxLocateFields = 128;

// Puts the previous state back on every way out of a temporary state.
class TTempState {
 public:
  // Restore is called from the destructor, so the saved state comes back when the scope ends
  // normally and when an exception leaves it, for example a DatabaseError raised while search
  // values are being written.
  TTempState(db::TDataSetState Saved, std::function<void(db::TDataSetState)> Restore)
      : FSaved(Saved), FRestore(std::move(Restore)) {}
  ~TTempState() { FRestore(FSaved); }
  TTempState(const TTempState&) = delete;
  TTempState& operator=(const TTempState&) = delete;

 private:
  db::TDataSetState FSaved;
  std::function<void(db::TDataSetState)> FRestore;
};

// Answers false for every exception that is not an engine error, so callers can rethrow anything
// else unchanged.
bool IsEngineCode(const std::exception& E, uint16_t Code) {
  const auto* engine = dynamic_cast<const ETRELSAEngineError*>(&E);
  return engine != nullptr && engine->ErrorCode() == Code;
}

// Writes one search value into a field, as a locate and a key search do.
void AssignKeyValue(db::TField& Field, const db::Variant& Value) {
  // Empty and null both clear the field. Large integers go through SetAsLargeInt with the 64-bit
  // value, and every other type takes the variant as it is.
  if (Value.IsEmptyOrNull()) {
    Field.Clear();
  } else if (Field.GetDataType() == db::ftLargeint) {
    Field.SetAsLargeInt(Value.AsInt64());
  } else {
    Field.SetAsVariant(Value);
  }
}

}  // namespace

// ---- Filters ----

void TTRELSADataSet::ReplaceFilter(int32_t& Slot, int32_t Handle) {
  // While either kind of filtering is on, the cursor position is marked changed and the new filter
  // is activated at once. Otherwise the handle is only stored until filtering is switched on. In
  // both cases the filter the slot held before is dropped, and a Handle of 0 just empties the
  // slot.
  if (GetFiltered() || FInternalFiltered) {
    CursorPosChanged();
    if (Slot != 0) FHandle->DropFilter(Slot);
    Slot = Handle;
    if (Handle != 0) FHandle->ActivateFilter(Handle);
  } else {
    if (Slot != 0) FHandle->DropFilter(Slot);
    Slot = Handle;
  }
}

void TTRELSADataSet::BuildFilters() {
  // The time is summed over both filters, each value read from the cursor right after that filter
  // has been replaced.
  FFilterExecutionTime = 0;
  if (FHandle == nullptr) return;
  int32_t handle = 0;
  // An empty filter text gives handle 0, so ReplaceFilter drops the old expression filter and
  // leaves the slot empty.
  if (!GetFilter().empty()) {
    const std::string text = GetFilter();
    handle = FHandle->AddFilter(nullptr, &text, nullptr, true, nullptr, false, true,
                                (GetFilterOptions() & db::foCaseInsensitive) != 0,
                                (GetFilterOptions() & db::foNoPartialCompare) != 0);
  }
  ReplaceFilter(FExprFilter, handle);
  FFilterExecutionTime += FHandle->GetFilterExecutionTime();
  handle = 0;
  if (GetOnFilterRecord()) {
    // The dataset itself is passed as client data; RecordFilter casts it back to call the
    // OnFilterRecord handler for each tested record.
    handle = FHandle->AddFilter(this, nullptr, nullptr, false, &RecordFilter, true, true, false, false);
  }
  ReplaceFilter(FFuncFilter, handle);
  FFilterExecutionTime += FHandle->GetFilterExecutionTime();
}

void TTRELSADataSet::SwitchFiltersOff() {
  if (FHandle == nullptr) return;
  CursorPosChanged();
  // Both stay defined on the cursor: switching on again builds new ones in their place.
  if (FFuncFilter != 0) FHandle->DeactivateFilter(FFuncFilter);
  if (FExprFilter != 0) FHandle->DeactivateFilter(FExprFilter);
}

void TTRELSADataSet::SetInternalFiltered(bool Value) {
  // FindRecord turns this on and off around a single search when the dataset is not filtered
  // itself.
  if (Value == FInternalFiltered) return;
  FInternalFiltered = Value;
  if (Value) {
    BuildFilters();
  } else {
    SwitchFiltersOff();
  }
}

bool TTRELSADataSet::RecordFilter(void* ClientData, int32_t RecordSize, void* RecordBuffer, int32_t RecordNum) {
  (void)RecordSize;
  (void)RecordNum;
  // Field reads made inside the handler resolve through FFilterBuffer in the dsFilter state, so
  // they see the record the engine is testing and not the active one.
  auto& self = *static_cast<TTRELSADataSet*>(ClientData);
  uint8_t* const savedBuffer = self.FFilterBuffer;
  self.FFilterBuffer = static_cast<uint8_t*>(RecordBuffer);
  const db::TDataSetState saved = self.SetTempState(db::dsFilter);
  // Starts as true, so a record passes when no handler is assigned or when the handler throws
  // before it changes the answer.
  bool accept = true;
  try {
    if (self.GetOnFilterRecord()) self.GetOnFilterRecord()(&self, accept);
  } catch (const std::exception& e) {
    // The application hears of it; the other records are still tested.
    db::HandleException(e);
  }
  // The state and the filter buffer are put back in the reverse order of setting them, so a nested
  // call that happens during a locate gets its own buffer back.
  self.RestoreState(saved);
  self.FFilterBuffer = savedBuffer;
  return accept;
}

void TTRELSADataSet::SetFiltered(bool Value) {
  // While closed, only the flag is stored; BuildFilters reads the filter text and handler later,
  // when filtering takes effect.
  if (!GetActive()) {
    db::TDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (Value != GetFiltered()) {
    db::TDataSet::SetFiltered(Value);
    if (Value) {
      BuildFilters();
    } else {
      SwitchFiltersOff();
    }
  }
  // Runs even when Value equals the current setting, so the dataset always ends up on its first
  // record.
  First();
}

void TTRELSADataSet::SetFilter(const std::string& Value) {
  const bool rebuild = GetActive() && GetFiltered();
  if (rebuild) {
    CheckBrowseMode();
    // The new filter is built before the base class stores Value, because this comparison needs
    // the old text still in place. Only the expression slot changes, and the recorded time is set
    // from it alone.
    if (Value != GetFilter()) {
      int32_t handle = 0;
      if (!Value.empty()) {
        handle = FHandle->AddFilter(nullptr, &Value, nullptr, true, nullptr, false, true,
                                    (GetFilterOptions() & db::foCaseInsensitive) != 0,
                                    (GetFilterOptions() & db::foNoPartialCompare) != 0);
      }
      FFilterExecutionTime = 0;
      ReplaceFilter(FExprFilter, handle);
      FFilterExecutionTime = FHandle->GetFilterExecutionTime();
    }
  }
  db::TDataSet::SetFilter(Value);
  if (rebuild) First();
}

void TTRELSADataSet::SetFilterOptions(db::TFilterOptions Value) {
  const bool rebuild = GetActive() && GetFiltered();
  if (rebuild) {
    CheckBrowseMode();
    if (Value != GetFilterOptions()) {
      int32_t handle = 0;
      if (!GetFilter().empty()) {
        const std::string text = GetFilter();
        // The case and partial-compare flags come from the new Value, since the base class still
        // holds the old options at this point.
        handle = FHandle->AddFilter(nullptr, &text, nullptr, true, nullptr, false, true,
                                    (Value & db::foCaseInsensitive) != 0, (Value & db::foNoPartialCompare) != 0);
      }
      FFilterExecutionTime = 0;
      ReplaceFilter(FExprFilter, handle);
      FFilterExecutionTime = FHandle->GetFilterExecutionTime();
    }
  }
  db::TDataSet::SetFilterOptions(Value);
  if (rebuild) First();
}

void TTRELSADataSet::SetOnFilterRecord(TFilterRecordEvent Value) {
  if (!GetActive() || !GetFiltered()) {
    db::TDataSet::SetOnFilterRecord(std::move(Value));
    return;
  }
  CheckBrowseMode();
  // Read before the move, because Value is empty once the base class has taken it.
  const bool assigned = static_cast<bool>(Value);
  db::TDataSet::SetOnFilterRecord(std::move(Value));
  int32_t handle = 0;
  if (assigned) handle = FHandle->AddFilter(this, nullptr, nullptr, false, &RecordFilter, true, true, false, false);
  FFilterExecutionTime = 0;
  ReplaceFilter(FFuncFilter, handle);
  FFilterExecutionTime = FHandle->GetFilterExecutionTime();
  First();
}

TFilterOptimizeLevel TTRELSADataSet::GetFilterOptimizeLevel() const {
  CheckActive();
  if (FHandle == nullptr) return foNone;
  // Engine levels with no matching value, and a closed handle, both report foNone.
  switch (FHandle->GetFilterOptimizeLevel()) {
    case olPartial: return foPartial;
    case olFull: return foFull;
    default: return foNone;
  }
}

// ---- Find record ----

bool TTRELSADataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  bool found = false;
  // The cursor starts from the active record, and the dataset repositions it on its next move.
  UpdateCursorPos();
  CursorPosChanged();
  const bool internal = !GetFiltered();
  // A dataset that is not filtered gets its filters built only for this one step, so the cursor's
  // next or prior move skips records that the filter expression or OnFilterRecord rejects. The
  // catch switches them off again before rethrowing.
  if (internal) SetInternalFiltered(true);
  uint16_t status = 0;
  try {
    if (GoForward) {
      if (Restart) FHandle->SetToBegin();
      status = FHandle->GetNextRecord(nullptr);
    } else {
      if (Restart) FHandle->SetToEnd();
      status = FHandle->GetPriorRecord(nullptr);
    }
  } catch (...) {
    if (internal) SetInternalFiltered(false);
    throw;
  }
  if (internal) SetInternalFiltered(false);
  // A status of 0 means the cursor moved to a record that passed the filters. A Resync that fails
  // with TRELSA_NOCURRREC counts as not found, and any other error propagates. DoBeforeScroll has
  // already run, but DoAfterScroll runs only on a find.
  if (status == 0) {
    try {
      Resync(db::rmExact | db::rmCenter);
      found = true;
    } catch (const std::exception& e) {
      if (!IsEngineCode(e, TRELSA_NOCURRREC)) throw;
    }
  }
  if (found) DoAfterScroll();
  return found;
}

// ---- Locate and lookup ----

bool TTRELSADataSet::LocateRecord(const std::string& KeyFields, const std::vector<db::Variant>& KeyValues,
                                  db::TLocateOptions Options) {
  CheckBrowseMode();
  CursorPosChanged();
  std::vector<db::TField*> fields;
  GetFieldList(fields, KeyFields);
  // Both checks run before the temporary state is entered, so raising here leaves the buffers
  // untouched.
  if (fields.empty()) db::DatabaseError("No fields specified for locate");
  if (fields.size() > static_cast<size_t>(kMaxLocateFields)) db::DatabaseError("Too many fields for locate");
  uint8_t* search = SpareBuffer();
  uint8_t* const savedFilter = FFilterBuffer;
  FFilterBuffer = search;
  TTempState state(SetTempState(db::dsFilter), [this, savedFilter](db::TDataSetState s) {
    RestoreState(s);
    FFilterBuffer = savedFilter;
  });
  FHandle->ClearRecord(search);
  // One value or none fills only the first field. Two or more fill as many fields as both lists
  // have. With fields "A;B" and three values, count is 2; with a single value, count is 1; with no
  // values, the first field is cleared through the Null fallback.
  const size_t count = KeyValues.size() > 1 ? std::min(KeyValues.size(), fields.size()) : 1;
  for (size_t i = 0; i < count; ++i) {
    db::TField* f = fields[i];
    if (f->GetIsBlob()) db::DatabaseErrorFmt("Blob field '%s' not allowed in locate or lookup", {f->GetFieldName()});
    const db::Variant value = i < KeyValues.size() ? KeyValues[i] : db::Variant::Null();
    if (value.IsEmptyOrNull()) {
      f->Clear();
    } else if (f->GetDataType() == db::ftLargeint) {
      f->SetAsLargeInt(value.AsInt64());
    } else if (dynamic_cast<db::TStringField*>(f) != nullptr) {
      f->SetAsString(value.AsString());
    } else {
      f->SetAsVariant(value);
    }
  }
  uint16_t partial = 0;
  // Only a string as the last key field makes the search partial, and the match length is the
  // length of that field's search text, for example 3 for "Smi".
  if ((Options & db::loPartialKey) != 0 && fields.back()->GetDataType() == db::ftString) {
    partial = static_cast<uint16_t>(fields.back()->GetAsString().size());
  }
  std::vector<uint16_t> numbers(kMaxLocateFields, 0);
  // Every listed field has to exist on the cursor, not only the assigned ones; its cursor field
  // number goes into the matching slot.
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& name = fields[i]->GetFieldName();
    if (!FHandle->FieldExists(name)) db::DatabaseErrorFmt("Field '%s' not found", {name});
    numbers[i] = FHandle->GetFieldDefinitionByName(name)->FieldNum;
  }
  return FHandle->Locate(static_cast<uint16_t>(fields.size()), numbers, search,
                         (Options & db::loCaseInsensitive) != 0, partial, search);
}

bool TTRELSADataSet::Locate(const std::string& KeyFields, const std::vector<db::Variant>& KeyValues,
                            db::TLocateOptions Options) {
  // DoBeforeScroll runs even when nothing is found, but DoAfterScroll runs only after a successful
  // Resync. A Resync that finds no current record turns into false, and other errors propagate.
  DoBeforeScroll();
  if (!LocateRecord(KeyFields, KeyValues, Options)) return false;
  try {
    Resync(db::rmExact | db::rmCenter);
  } catch (const std::exception& e) {
    if (IsEngineCode(e, TRELSA_NOCURRREC)) return false;
    throw;
  }
  DoAfterScroll();
  return true;
}

bool TTRELSADataSet::LookupValues(const std::string& KeyFields, const std::vector<db::Variant>& KeyValues,
                                  const std::string& ResultFields, std::vector<db::Variant>& Values) {
  // Values stays empty when no record matches.
  Values.clear();
  // Options 0 makes the match exact and case sensitive. The active record is not moved, since no
  // Resync follows.
  if (!LocateRecord(KeyFields, KeyValues, 0)) return false;
  std::vector<db::TField*> fields;
  uint8_t* const savedCalc = FCalcBuffer;
  FCalcBuffer = SpareBuffer();
  TTempState state(SetTempState(db::dsCalcFields), [this, savedCalc](db::TDataSetState s) {
    RestoreState(s);
    FCalcBuffer = savedCalc;
  });
  // Calculated fields are computed into the spare buffer while dsCalcFields holds, so the result
  // fields, calculated ones included, are read there before the temporary state ends.
  GetCalcFields(FCalcBuffer);
  GetFieldList(fields, ResultFields);
  for (db::TField* f : fields) Values.push_back(f->GetAsVariant());
  return true;
}

// ---- Key buffers ----

void TTRELSADataSet::InitKeyBuffer(TKeyBuffer& Buffer) {
  Buffer.Modified = false;
  Buffer.FieldCount = 0;
  // The record is resized to the current record size and zeroed, then cleared by the engine when a
  // handle is open and the size is not 0.
  Buffer.Record.assign(FRecordSize, 0);
  if (FHandle != nullptr && !Buffer.Record.empty()) FHandle->ClearRecord(Buffer.Record.data());
}

db::TField* TTRELSADataSet::KeyIndexField(int Index) const {
  if (Index < 0 || Index >= FIndexFieldCount) db::DatabaseError("Field index out of range");
  // The index position becomes a cursor field number through FIndexFieldMap, then a linear scan
  // finds the dataset field with that number. It raises when no field carries that number.
  const uint16_t number = FIndexFieldMap[static_cast<size_t>(Index)];
  for (int i = 0; i < GetFieldCount(); ++i) {
    if (GetField(i)->GetFieldNo() == number) return GetField(i);
  }
  db::DatabaseErrorFmt("Cannot access index field '%s'", {std::to_string(number)});
}

void TTRELSADataSet::SetKeyBuffer(TKeyIndex Index, bool Clear) {
  CheckBrowseMode();
  FKeyBuffer = &FKeyBuffers[Index];
  // The copy is taken before any clearing, so Cancel can put back the key exactly as it was before
  // this edit.
  FKeyBuffers[kiSave] = *FKeyBuffer;
  if (Clear) InitKeyBuffer(*FKeyBuffer);
  SetState(db::dsSetKey);
  SetModified(FKeyBuffer->Modified);
  DataEvent(db::deDataSetChange, 0);
}

void TTRELSADataSet::SetKeyFields(TKeyIndex Index, const std::vector<db::Variant>& Values) {
  if (FIndexFieldCount == 0) db::DatabaseError("No fields defined for the current index");
  TKeyBuffer* const savedKey = FKeyBuffer;
  TTempState state(SetTempState(db::dsSetKey), [this, savedKey](db::TDataSetState s) {
    RestoreState(s);
    // A lookup buffer filled for a search stays the edited one only while a key edit runs.
    if (s != db::dsSetKey) FKeyBuffer = savedKey;
  });
  FKeyBuffer = &FKeyBuffers[Index];
  InitKeyBuffer(*FKeyBuffer);
  // Values fill the index fields in index order. More values than index fields make KeyIndexField
  // raise, and the temporary state is then restored by its guard.
  for (size_t i = 0; i < Values.size(); ++i) AssignKeyValue(*KeyIndexField(static_cast<int>(i)), Values[i]);
  FKeyBuffer->FieldCount = static_cast<int32_t>(Values.size());
  // The dataset's modified flag records whether any key field was actually written.
  FKeyBuffer->Modified = GetModified();
}

bool TTRELSADataSet::FindLookupKey(bool SoftSeek) {
  TKeyBuffer& lookup = FKeyBuffers[kiLookup];
  std::vector<uint8_t> key(kKeyBufferSize, 0);
  // Converts the lookup record into key form; FieldCount limits how many leading key fields Find
  // compares, and SoftSeek is passed through unchanged.
  FHandle->GetKeyValues(lookup.Record.data(), key.data());
  return FHandle->Find(true, key.data(), lookup.FieldCount, SoftSeek, 0, nullptr);
}

bool TTRELSADataSet::ApplyKeyRange() {
  if (FHandle == nullptr) return false;
  // Returns false without touching the cursor when the requested range equals the one already
  // applied, so callers can use the result to decide whether to reposition.
  if (FKeyBuffers[kiRangeStart] == FKeyBuffers[kiCurRangeStart] &&
      FKeyBuffers[kiRangeEnd] == FKeyBuffers[kiCurRangeEnd]) {
    return false;
  }
  const TKeyBuffer& start = FKeyBuffers[kiRangeStart];
  const TKeyBuffer& end = FKeyBuffers[kiRangeEnd];
  std::vector<uint8_t> beginKey(kKeyBufferSize, 0), endKey(kKeyBufferSize, 0);
  if (start.Modified) FHandle->GetKeyValues(start.Record.data(), beginKey.data());
  if (end.Modified) FHandle->GetKeyValues(end.Record.data(), endKey.data());
  // A bound whose buffer was never modified is passed as null, leaving the range open on that
  // side.
  FHandle->SetRange(true, start.Modified ? beginKey.data() : nullptr, start.FieldCount,
                    end.Modified ? endKey.data() : nullptr, end.FieldCount);
  // The applied range is copied into the current-range buffers only after SetRange returns, so a
  // failing SetRange keeps them at the old range.
  FKeyBuffers[kiCurRangeStart] = start;
  FKeyBuffers[kiCurRangeEnd] = end;
  return true;
}

void TTRELSADataSet::ResetKeyRange() {
  // The cursor range is reset only when one is in effect, but all four range buffers are cleared
  // every time.
  if (FHandle != nullptr && FHandle->FRangeInEffect) FHandle->ResetRange();
  for (TKeyIndex i : {kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd}) InitKeyBuffer(FKeyBuffers[i]);
}

void TTRELSADataSet::Post() {
  db::TDataSet::Post();
  // Only a key edit that is still in dsSetKey after the base Post is ended here. The buffer keeps
  // its new values and records whether they were modified.
  if (GetState() != db::dsSetKey) return;
  DataEvent(db::deCheckBrowseMode, 0);
  if (FKeyBuffer != nullptr) FKeyBuffer->Modified = GetModified();
  SetState(db::dsBrowse);
  DataEvent(db::deDataSetChange, 0);
}

void TTRELSADataSet::Cancel() {
  db::TDataSet::Cancel();
  if (GetState() != db::dsSetKey) return;
  DataEvent(db::deCheckBrowseMode, 0);
  // Discards the key edit by copying back the snapshot that SetKeyBuffer took in kiSave.
  if (FKeyBuffer != nullptr) *FKeyBuffer = FKeyBuffers[kiSave];
  SetState(db::dsBrowse);
  DataEvent(db::deDataSetChange, 0);
}

// ---- The filter state of cached updates ----

void TTRELSADataSet::SaveFilterState() {
  FSaveFiltered = GetFiltered();
  FSaveInternalFiltered = FInternalFiltered;
  FSaveFilterText = GetFilter();
  FSaveFilterOptions = GetFilterOptions();
  // The filter handles are only set aside, not dropped or deactivated on the cursor, so
  // RestoreFilterState can put the same handles back.
  FSaveExprFilter = FExprFilter;
  FSaveFuncFilter = FFuncFilter;
  FSaveFilterExecutionTime = FFilterExecutionTime;
  FExprFilter = 0;
  FFuncFilter = 0;
  FFilterExecutionTime = 0;
  FInternalFiltered = false;
  // The base-class setters are used so the filter text and options are emptied without the
  // overrides building or dropping cursor filters.
  db::TDataSet::SetFiltered(false);
  db::TDataSet::SetFilter(std::string());
  db::TDataSet::SetFilterOptions(0);
  for (size_t i = 0; i < kKeyBufferCount; ++i) {
    FSaveKeyBuffers[i] = FKeyBuffers[i];
    // Each record keeps its size but is zeroed, and only the originals saved in FSaveKeyBuffers
    // still carry the key data.
    std::fill(FKeyBuffers[i].Record.begin(), FKeyBuffers[i].Record.end(), 0);
    FKeyBuffers[i].Modified = false;
    FKeyBuffers[i].FieldCount = 0;
  }
}

void TTRELSADataSet::ClearFilterState() {
  // Filtering is switched off first, so the SetOnFilterRecord, SetFilter and SetFilterOptions
  // calls that follow take the paths that only store the value and do not build new filters.
  SetFiltered(false);
  SetInternalFiltered(false);
  SetOnFilterRecord(nullptr);
  SetFilter(std::string());
  SetFilterOptions(0);
  ResetKeyRange();
}

void TTRELSADataSet::RestoreFilterState() {
  FExprFilter = FSaveExprFilter;
  FFuncFilter = FSaveFuncFilter;
  FInternalFiltered = FSaveInternalFiltered;
  FFilterExecutionTime = FSaveFilterExecutionTime;
  db::TDataSet::SetFilter(FSaveFilterText);
  db::TDataSet::SetFilterOptions(FSaveFilterOptions);
  db::TDataSet::SetFiltered(FSaveFiltered);
  for (size_t i = 0; i < kKeyBufferCount; ++i) FKeyBuffers[i] = FSaveKeyBuffers[i];
  // The current-range copies are cleared so ApplyKeyRange compares the restored range against
  // empty buffers and sets it on the cursor again.
  for (TKeyIndex i : {kiCurRangeStart, kiCurRangeEnd}) {
    std::fill(FKeyBuffers[i].Record.begin(), FKeyBuffers[i].Record.end(), 0);
    FKeyBuffers[i].Modified = false;
    FKeyBuffers[i].FieldCount = 0;
  }
  ApplyKeyRange();
}

}  // namespace trelsa::components
