// The table's whole-table jobs, locks and sizes, restructuring, and the master-detail link.
#include <algorithm>
#include <cctype>

#include "engine/components/components_internal.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/foundation/strutils.h"

namespace trelsa::components {

namespace {

// Takes the job callbacks of a cursor back on every way out of a job.
struct TCallbacksOff {
  // The cursor whose callbacks are cleared. The guard is declared inside each job lambda, so its
  // destructor runs when the job returns or throws, before a temporary cursor from WithCursor is
  // freed. On the table's own open cursor it also keeps later work on that cursor from calling
  // into handlers bound for this job.
  TDataCursor& C;
  ~TCallbacksOff() {
    C.SetProgressCallback(nullptr, nullptr);
    C.SetSteppedProgressCallback(nullptr, nullptr);
    C.SetLogCallback(nullptr, nullptr);
    C.SetDataLostCallback(nullptr, nullptr);
  }
};

}  // namespace

// ---- Jobs ----

void TTRELSATable::EmptyTable() {
  // An open table must be in browse mode and empties through its own cursor; a closed one is
  // emptied through a temporary cursor that is opened exclusively.
  TPurpose purpose(*this, kPurposeJob);
  const bool open = GetActive();
  if (open) CheckBrowseMode();
  WithCursor(true, true, [](TDataCursor& c) { c.EmptyTable(); });
  if (open) {
    // The record buffers still show deleted records. They are cleared, the cursor is put at the
    // start, and linked controls are told the whole dataset changed.
    ClearBuffers();
    CursorPosChanged();
    FHandle->SetToBegin();
    DataEvent(db::deDataSetChange, 0);
  }
}

// The table must be closed. The temporary cursor is not opened; the engine deletes the table by
// its name.
void TTRELSATable::DeleteTable() {
  CheckInactive();
  TPurpose purpose(*this, kPurposeJob);
  WithCursor(false, true, [](TDataCursor& c) { c.DeleteTable(); });
  // The lists no longer describe an existing table, so the next UpdateFieldDefs or UpdateIndexDefs
  // call reads them again.
  FFieldDefsCurrent = false;
  FIndexDefsCurrent = false;
}

void TTRELSATable::RenameTable(const std::string& NewTableName) {
  CheckInactive();
  TPurpose purpose(*this, kPurposeJob);
  WithCursor(false, true, [&](TDataCursor& c) { c.RenameTable(NewTableName); });
  // The table goes on under its new name.
  FTableName = NewTableName;
  // Linked controls and designers learn that TableName changed.
  DataEvent(db::dePropertyChange, 0);
}

// Works open or closed; a closed table is copied through a shared temporary cursor. The flag after
// the table names tells the engine whether OnCopyProgress is assigned, so progress is reported
// only then.
void TTRELSATable::CopyTable(const std::string& NewDatabaseName, const std::string& NewTableName, bool CopyData) {
  TPurpose purpose(*this, kPurposeJob);
  if (GetActive()) CheckBrowseMode();
  WithCursor(true, false, [&](TDataCursor& c) {
    TCallbacksOff off{c};
    c.SetProgressCallback(this, ProgressCallback<&TTRELSADataSet::OnCopyProgress>());
    c.CopyTable(NewDatabaseName, NewTableName, true, static_cast<bool>(OnCopyProgress), CopyData);
  });
  // An open table was copied through its own cursor, so the cursor is put back on the dataset's
  // current record.
  if (GetActive()) {
    CursorPosChanged();
    UpdateCursorPos();
  }
}

// Needs the table closed and opens no cursor itself, with exclusive access.
void TTRELSATable::OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups) {
  CheckInactive();
  TPurpose purpose(*this, kPurposeJob);
  WithCursor(false, true, [&](TDataCursor& c) {
    TCallbacksOff off{c};
    c.SetProgressCallback(this, ProgressCallback<&TTRELSADataSet::OnOptimizeProgress>());
    c.OptimizeTable(OptimizeIndexName, SuppressBackups, static_cast<bool>(OnOptimizeProgress));
  });
}

// The same engine RepairTable call that RepairTable makes, but with its first flag set and no
// forced index rebuild. The engine's result is returned.
bool TTRELSATable::VerifyTable() {
  CheckInactive();
  TPurpose purpose(*this, kPurposeJob);
  return WithCursor(false, true, [&](TDataCursor& c) {
    TCallbacksOff off{c};
    c.SetSteppedProgressCallback(this, SteppedProgressCallback<&TTRELSADataSet::OnVerifyProgress>());
    c.SetLogCallback(this, LogCallback<&TTRELSADataSet::OnVerifyLog>());
    return c.RepairTable(true, false, static_cast<bool>(OnVerifyProgress), static_cast<bool>(OnVerifyLog), false,
                         false);
  });
}

// ForceIndexRebuild goes to the engine as its fifth argument. Progress and log events are reported
// only while their handlers are assigned.
bool TTRELSATable::RepairTable(bool ForceIndexRebuild) {
  CheckInactive();
  TPurpose purpose(*this, kPurposeJob);
  return WithCursor(false, true, [&](TDataCursor& c) {
    TCallbacksOff off{c};
    c.SetSteppedProgressCallback(this, SteppedProgressCallback<&TTRELSADataSet::OnRepairProgress>());
    c.SetLogCallback(this, LogCallback<&TTRELSADataSet::OnRepairLog>());
    return c.RepairTable(false, false, static_cast<bool>(OnRepairProgress), static_cast<bool>(OnRepairLog),
                         ForceIndexRebuild, false);
  });
}

void TTRELSATable::UpgradeTable() {
  CheckInactive();
  TPurpose purpose(*this, kPurposeJob);
  WithCursor(false, true, [&](TDataCursor& c) {
    TCallbacksOff off{c};
    c.SetSteppedProgressCallback(this, SteppedProgressCallback<&TTRELSADataSet::OnUpgradeProgress>());
    c.SetLogCallback(this, LogCallback<&TTRELSADataSet::OnUpgradeLog>());
    c.UpgradeTable(static_cast<bool>(OnUpgradeProgress), static_cast<bool>(OnUpgradeLog));
  });
  // The upgrade can change the stored definitions, so both lists are read again on next use.
  FFieldDefsCurrent = false;
  FIndexDefsCurrent = false;
}

void TTRELSATable::ImportTable(const std::string& FileToImport, char Delimiter, bool ReadHeaders,
                               const std::vector<std::string>* FieldsToImport, const std::string& DateFormat,
                               const std::string& TimeFormat, char DecSeparator) {
  TPurpose purpose(*this, kPurposeJob);
  // A closed table gets a shared temporary cursor that is opened for the import and freed
  // afterwards.
  WithCursor(true, false, [&](TDataCursor& c) {
    ImportInto(c, FileToImport, Delimiter, ReadHeaders, FieldsToImport, DateFormat, TimeFormat, DecSeparator);
  });
}

void TTRELSATable::ExportTable(const std::string& ExportToFile, char Delimiter, bool WriteHeaders,
                               const std::vector<std::string>* FieldsToExport, const std::string& DateFormat,
                               const std::string& TimeFormat, char DecSeparator) {
  TPurpose purpose(*this, kPurposeJob);
  WithCursor(true, false, [&](TDataCursor& c) {
    ExportFrom(c, ExportToFile, Delimiter, WriteHeaders, FieldsToExport, DateFormat, TimeFormat, DecSeparator);
  });
}

// Like ImportTable: the open cursor, or a shared temporary one opened for the job.
void TTRELSATable::LoadFromStream(rtl::TStream& SourceStream) {
  TPurpose purpose(*this, kPurposeJob);
  WithCursor(true, false, [&](TDataCursor& c) { LoadInto(c, SourceStream); });
}

void TTRELSATable::SaveToStream(rtl::TStream& DestStream) {
  TPurpose purpose(*this, kPurposeJob);
  WithCursor(true, false, [&](TDataCursor& c) { SaveFrom(c, DestStream); });
}

// ---- Locks and sizes ----

void TTRELSATable::LockTable() {
  // CheckActive raises for a closed table, so a lock is only taken on the open cursor.
  CheckActive();
  if (FHandle != nullptr) FHandle->LockTable();
}

void TTRELSATable::UnlockTable() {
  CheckActive();
  if (FHandle != nullptr) FHandle->UnlockTable();
}

bool TTRELSATable::RecordIsLocked() {
  CheckActive();
  // Moves the cursor onto the dataset's current record first, so the lock asked about is that
  // record's.
  UpdateCursorPos();
  return FHandle != nullptr && FHandle->RecordIsLocked();
}

bool TTRELSATable::TableIsLocked() {
  CheckActive();
  return FHandle != nullptr && FHandle->TableIsLocked();
}

bool TTRELSATable::LockSemaphore(int32_t Semaphore) {
  CheckActive();
  return FHandle != nullptr && FHandle->LockSemaphore(Semaphore);
}

bool TTRELSATable::UnlockSemaphore(int32_t Semaphore) {
  CheckActive();
  return FHandle != nullptr && FHandle->UnlockSemaphore(Semaphore);
}

int64_t TTRELSATable::GetTableSize() {
  CheckActive();
  // 0 when the active table has no cursor.
  return FHandle != nullptr ? FHandle->GetTableSize() : 0;
}

std::string TTRELSATable::GetFullTableName() {
  TPurpose purpose(*this, kPurposeJob);
  TTRELSADatabase* database = GetDatabase();
  std::string path;
  if (database != nullptr) {
    TDataDirectory* dir = database->GetHandle();
    // The open database's directory is preferred, else the directory it is set to use. With no
    // database the result is the bare table name.
    path = dir != nullptr ? dir->GetDirectory() : database->GetDirectory();
  }
  // A separator is added only when missing: "data" and table "cust" give "data/cust", and "data/"
  // gives the same.
  if (!path.empty() && path.back() != '/') path += '/';
  return path + FTableName;
}

// ---- Restructuring ----

void TTRELSATable::AlterTable(const TCreateParams& Params, bool SuppressBackups) {
  CheckInactive();
  CheckTableName();
  // With no restructure definitions of its own, the table starts from its current field
  // definitions, so unchanged fields keep their numbers.
  if (FFieldDefs.GetCount() == 0) {
    for (int i = 0; i < GetFieldDefs().GetCount(); ++i) FFieldDefs.AddFieldDef()->Assign(*GetFieldDefs().GetItem(i));
  }
  TPurpose purpose(*this, kPurposeJob);
  // The table's own highest field number: a new field counts on from there, also past the numbers
  // of fields this restructure drops.
  const int32_t highest = WithCursor(true, false, [](TDataCursor& c) {
    int32_t number = 0;
    for (uint16_t i = 1; i <= kMaxFieldCount; ++i) {
      const TFieldDefinition* f = c.GetTable()->GetPhysicalFieldDefinition(i);
      if (f == nullptr) break;
      number = std::max<int32_t>(number, f->FieldNum);
    }
    return number;
  });
  TTableDefinitionArrays arrays =
      BuildTableDefinitions(FFieldDefs, FIndexDefs, Params.TextIndexFields, false, FTableName, highest);
  TDataDirectory* dir = GetDBHandle();
  if (dir == nullptr) db::DatabaseError("Cannot perform this operation on a closed database");
  // A second cursor, exclusive and writable and not opened, because the engine restructures the
  // table by name.
  TDataCursor* c = TDataCursor::Create(dir);
  struct TFree {
    TDataCursor* C;
    ~TFree() { TDataCursor::Free(C); }
  } release{c};
  c->SetTableName(FTableName);
  c->SetExclusive(true);
  c->SetReadOnly(false);
  // Declared after release, so it is destroyed first: the callbacks are cleared before the cursor
  // is freed.
  TCallbacksOff off{*c};
  c->SetProgressCallback(this, ProgressCallback<&TTRELSADataSet::OnAlterProgress>());
  c->SetDataLostCallback(this, DataLostCallback());
  // The definitions are marked stale on both success and failure, because a failed restructure may
  // still have changed the table.
  struct TStale {
    TTRELSATable& T;
    ~TStale() {
      T.FFieldDefsCurrent = false;
      T.FIndexDefsCurrent = false;
    }
  } stale{*this};
  // The field and index arrays are moved into the call and are not used after it.
  c->AlterTable(Params.LocaleID, Params.UserMajorVersion, Params.UserMinorVersion, Params.Encrypted, Params.Password,
                Params.Description, Params.IndexPageSize, Params.BlobBlockSize, Params.LastAutoIncValue,
                Params.TextIndexStopWords, StringToCharSet(Params.TextIndexSpaceChars),
                StringToCharSet(Params.TextIndexIncludeChars), SuppressBackups, static_cast<bool>(OnAlterProgress),
                static_cast<bool>(OnDataLost), std::move(arrays.Fields), arrays.IndexCount,
                std::move(arrays.Indexes));
}

// ---- Master and detail ----

void TTRELSATable::SetMasterSource(db::TDataSource* Value) {
  // Raises before the link changes, so a refused source leaves the old master in place.
  if (IsLinkedTo(Value)) db::DatabaseError("Circular data links are not allowed");
  FMasterLink.SetDataSource(Value);
}

void TTRELSATable::SetMasterRange(bool MoveToFirst) {
  // Runs while the table is open or opening. It does nothing without an active link with fields or
  // without a cursor.
  if (!GetActive() && GetState() != db::dsOpening) return;
  if (!FMasterLink.GetActive() || FMasterLink.GetFields().empty() || FHandle == nullptr) return;
  const std::vector<db::TField*>& master = FMasterLink.GetFields();
  {
    // The current key buffer and state are swapped out so the index field assignments below write
    // into the range-start buffer. Both are put back on every way out.
    TKeyBuffer* const saved = FKeyBuffer;
    const db::TDataSetState state = SetTempState(db::dsSetKey);
    try {
      FKeyBuffer = &KeyBuffer(kiRangeStart);
      InitKeyBuffer(*FKeyBuffer);
      FKeyBuffer->Modified = true;
      // Master field i fills index field i: master fields CustNo and OrderDate set the first two
      // index fields. More master fields than index fields raise "Field index out of range".
      for (size_t i = 0; i < master.size(); ++i) {
        GetIndexField(static_cast<int>(i))->SetAsVariant(master[i]->GetAsVariant());
      }
      FKeyBuffer->FieldCount = static_cast<int32_t>(master.size());
      // The end key equals the start key, so the range holds only the records whose leading index
      // fields match the master's values.
      KeyBuffer(kiRangeEnd) = *FKeyBuffer;
    } catch (...) {
      RestoreState(state);
      FKeyBuffer = saved;
      throw;
    }
    RestoreState(state);
    FKeyBuffer = saved;
  }
  // Moves to the first record only when the range changed and the caller asks for it.
  if (ApplyKeyRange() && MoveToFirst) First();
}

void TTRELSATable::MasterChanged() {
  // Each master move resets the range and moves this table to the first matching record.
  CheckBrowseMode();
  SetMasterRange(true);
}

// Without an active master the detail shows the whole table again.
void TTRELSATable::MasterDisabled() { CancelRange(); }

void TTRELSATable::DoOnNewRecord() {
  // The new record's first index fields take the master's current values before the inherited
  // handler runs, so OnNewRecord already sees them.
  if (FMasterLink.GetActive()) {
    const std::vector<db::TField*>& master = FMasterLink.GetFields();
    for (size_t i = 0; i < master.size(); ++i) {
      GetIndexField(static_cast<int>(i))->SetAsVariant(master[i]->GetAsVariant());
    }
  }
  TTRELSADBDataSet::DoOnNewRecord();
}

void TTRELSATable::GetDetailLinkFields(std::vector<db::TField*>& MasterFields, std::vector<db::TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  db::TDataSet* master = FMasterLink.GetDataSet();
  // Both lists stay empty without a master dataset or master field names.
  if (master == nullptr || GetMasterFields().empty()) return;
  master->GetFieldList(MasterFields, GetMasterFields());
  UpdateIndexDefs();
  const TTRELSAIndexDef* index = nullptr;
  // The index is picked the same way the table orders itself: a named index, else the one for the
  // listed fields, else the first primary index. With none, DetailFields stays empty.
  if (!FFieldsIndex && !FIndexName.empty()) {
    index = FIndexDefs.Find(FIndexName);
  } else if (FFieldsIndex) {
    index = FIndexDefs.GetIndexForFields(FIndexName, false);
  } else {
    for (int i = 0; i < FIndexDefs.GetCount() && index == nullptr; ++i) {
      if ((FIndexDefs.GetItem(i)->GetOptions() & db::ixPrimary) != 0) index = FIndexDefs.GetItem(i);
    }
  }
  if (index != nullptr) GetFieldList(DetailFields, index->GetFields());
}

void TTRELSATable::SaveFilterState() {
  TTRELSADBDataSet::SaveFilterState();
  // The copy of cached updates has no master: the link waits until the caching ends.
  FSaveMasterSource = FMasterLink.GetDataSource();
  FSaveMasterFields = FMasterLink.GetFieldNames();
  // Detached after the base class saved its state. RestoreFilterState sets the link up again.
  FMasterLink.SetDataSource(nullptr);
}

void TTRELSATable::RestoreFilterState() {
  TTRELSADBDataSet::RestoreFilterState();
  // Only a link set aside by SaveFilterState is restored. Field names are set before the source so
  // the link takes both together.
  if (FSaveMasterSource == nullptr) return;
  FMasterLink.SetFieldNames(FSaveMasterFields);
  FMasterLink.SetDataSource(FSaveMasterSource);
  // Cleared, so a second restore without a save leaves the link alone.
  FSaveMasterSource = nullptr;
}

}  // namespace trelsa::components
