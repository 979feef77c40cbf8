// The cursor's life: creation on a database, opening and closing its table, its name and mode,
// the logical field list, and the read gate where changes of other cursors and processes are met.
#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/core/cursor/cursor.h"
#include "engine/core/cursor/cursor_internal.h"
#include "engine/core/cursor/cursor_tableseam.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/flagscope.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/oslayer.h"

namespace trelsa {

namespace {

// The position a cursor has while no index is selected.
constexpr uint8_t kNoIndexSelected = 128;
constexpr size_t kMaxOriginLength = 100;

}  // namespace

TDataCursor::TDataCursor(ICursorTable* table)
    : FTable(table), FRecordIDField(MakeRecordIDField()), FRecordHashField(MakeRecordHashField()) {}

TDataCursor::TDataCursor(TDataDirectory* owner, bool noRemoteCall)
    : FDataDirectory(owner),
      FTable(nullptr),
      FRecordIDField(MakeRecordIDField()),
      FRecordHashField(MakeRecordHashField()) {
  FIndexPos = kNoIndexSelected;
  if (owner->GetIsRemote() && !noRemoteCall) RemoteCreate();
}

TDataCursor::~TDataCursor() {
  if (FDataDirectory == nullptr) return;
  try {
    CloseCursor(true);
  } catch (const std::exception&) {
    // A destructor cannot pass the failure on; the table object is released by its database.
  }
}

TDataCursor* TDataCursor::Create(TDataDirectory* owner, bool noRemoteCall) {
  auto cursor = std::make_unique<TDataCursor>(owner, noRemoteCall);
  TDataCursor* result = cursor.get();
  owner->AddDataCursor(std::move(cursor));
  return result;
}

void TDataCursor::Free(TDataCursor* cursor) {
  if (cursor == nullptr || cursor->FDataDirectory == nullptr) return;
  std::unique_ptr<IDirectoryMember> owned = cursor->FDataDirectory->RemoveDataCursor(cursor);
  if (owned == nullptr) return;  // the database is freeing its members itself
  cursor->Reset();
}

void TDataCursor::Reset() {
  if (FDataDirectory == nullptr) return;
  // A shadow whose private session is freed before the cursor it shadows (an engine reset frees
  // later sessions first): that cursor must not free the session, its database or the shadow again.
  if (FCacheOwner != nullptr && FCacheOwner->FCacheDataCursor == this) {
    FCacheOwner->FCacheDataCursor = nullptr;
    FCacheOwner->FCacheDataDirectory = nullptr;
    FCacheOwner->FCacheDataSession = nullptr;
  }
  FCacheOwner = nullptr;
  CloseCursor(true);
  if (GetIsRemote()) RemoteFree();
  FFilterBitmap = TDataBitmap();
  FRangeBitmap = TDataBitmap();
  ClearFilterKeys();
  FTextParams = TTextIndexParams();
}

void TDataCursor::CheckCallbacks(void* newClientData) { FCallbacks.CheckCallbacks(newClientData); }

const std::string& TDataCursor::GetProperTableName() const {
  if (FDataDirectory == nullptr) return FTable->GetTableName();
  return FErrorTableName.empty() ? FTableName : FErrorTableName;
}

TDataSession* TDataCursor::GetDataSession() const {
  return FDataDirectory == nullptr ? nullptr : FDataDirectory->GetDataSession();
}

bool TDataCursor::GetIsRemote() const { return FDataDirectory != nullptr && FDataDirectory->GetIsRemote(); }

uint16_t TDataCursor::GetProgressPercent() const {
  return FDataDirectory == nullptr ? 100 : FDataDirectory->GetProgressPercent();
}

void TDataCursor::RaiseError(uint16_t code, const std::string& indexName) const {
  TErrorContext context;
  context.TableName = GetProperTableName();
  context.IndexName = indexName;
  if (FDataDirectory != nullptr) context.DatabaseName = FDataDirectory->GetProperDataDirectoryName();
  RaiseTableError(code, context);
}

// ---- Names and guards ----

void TDataCursor::SetTableName(const std::string& value) {
  CheckNotOpen();
  const std::string name = BareTableName(value, GetDataSession()->GetDataEngine().GetDataExtension());
  if (name != FTableName) FTableName = name;
}

void TDataCursor::SetErrorTableName(const std::string& value) {
  const std::string name = BareTableName(value, GetDataSession()->GetDataEngine().GetDataExtension());
  if (name != FErrorTableName) FErrorTableName = name;
}

void TDataCursor::CheckNotOpen() {
  if (FIsOpen) RaiseError(TRELSA_TABLEOPEN);
}

void TDataCursor::CheckExclusive() {
  if (!FExclusive) RaiseError(TRELSA_NEEDEXCLACCESS);
}

void TDataCursor::CheckNotReadOnly() {
  if (FReadOnly) RaiseError(TRELSA_OSEACCES);
}

void TDataCursor::CheckTransaction() {
  if (FDataDirectory == nullptr) return;
  if ((!FResultSet || FSourceTable) && FDataDirectory->GetInTransaction())
    FDataDirectory->CommitTransaction(false, true, false);
}

// ---- Opening and closing ----

void TDataCursor::OpenCursor(bool noRemoteCall, bool initializeOnly) {
  if (FIsOpen) return;
  FFieldDefinitions.clear();
  FIndexPos = kNoIndexSelected;
  if (!initializeOnly)
    FDataTable = FDataDirectory->OpenDataTable(FTableName, FErrorTableName, FExclusive, FTemporary, FResultSet,
                                               FSourceTable, FSystemOpen, !(FRepairing || FAlteringStructure));
  FIsOpen = true;
  try {
    if (GetIsRemote()) return RemoteOpen(noRemoteCall);
    FReadOnly = FReadOnly || FDataTable->GetReadOnly();
    FMarkedReadOnly = FDataTable->GetMarkedReadOnly();
    if (FMarkedReadOnly) FReadOnly = true;
    FSeam = std::make_unique<TDataTableSeam>(FDataTable, this, GetProperTableName());
    FTable = FSeam.get();
    FLocaleID = FTable->GetLocaleID();
    SynchLastUpdateStamps();
    InitFieldDefinitions();
    CreateRecordBuffers();
    FCurrentPage = std::make_unique<TPage>(FTable->GetIndexFile());
    FCurKeyCounter = 1;
    FSequenceNumber = 1;
    FBeginSequenceNumber = 1;
    FEndSequenceNumber = FTable->GetTotalRecordCount();
    FRangeInEffect = false;
    FBeginBuffer.fill(0);
    FEndBuffer.fill(0);
    FFiltersInEffect = false;
    FFilterRecordCount = 0;
    FFilterKeyPos = 0;
    FBOF = FEOF = false;
    // A cursor that has just created the table keeps the parameters it is to write.
    if (!initializeOnly) FTextParamsRead = FTextParamsDirty = false;
    if (FDataTable->GetMissingIndex()) {
      RecreatePrimaryIndex();
      FBeginSequenceNumber = 1;
      FEndSequenceNumber = FTable->GetTotalRecordCount();
    }
    if (FRepairing) return;
    SelectIndexPos(FSourceTable ? kPhysicalOrderPos : 0);
    UpdateFiltersInEffect();
    // A statement's source table is positioned by the statement once its filters are set: a read
    // now would only fill the cache ahead of a position nobody asks for. When the refresh needs
    // nothing but the headers' counts (no deleted slots to find), it takes no lock of its own: the
    // counts are those this open has just read under its read lock, or those a table already open
    // was last seen with. A change made since is found by the statement's own locks (the table's
    // stamps against the file's, the cursor's against the table's), as after a refresh here.
    if (FSourceTable && FTable->GetTotalRecordCount() == FTable->GetPhysicalRecordsUsed()) {
      TFlagScope fresh(FFreshHeaders);
      RefreshRangeAndFilters();
      ClearPosition();
      return;
    }
    TTableRead gate(*this);
    RefreshRangeAndFilters();
    if (FSourceTable)
      ClearPosition();
    else
      SetToBegin();
  } catch (...) {
    CloseCursor(true);
    throw;
  }
}

void TDataCursor::CloseCursor(bool freeIfTemporary) {
  // Cached updates end with the cursor they shadow.
  FreeCachedUpdatesCursor();
  if (!FIsOpen) return;
  if (GetIsRemote()) RemoteClose();
  FreeAllFilters();
  FFiltersInEffect = false;
  ClearFilterKeys();
  FRangeInEffect = false;
  FBeginBuffer.fill(0);
  FEndBuffer.fill(0);
  FSequenceNumber = FBeginSequenceNumber = FEndSequenceNumber = 0;
  FCurKeyCounter = 0;
  FCurRecordNumber = 0;
  FFilterRecordCount = 0;
  FBOF = FEOF = false;
  // Whatever happens to the parameters, the table is released and the cursor ends closed.
  struct TRelease {
    TDataCursor* C;
    bool FreeIfTemporary;
    ~TRelease() noexcept(false) {
      C->FreeRecordBuffers();
      C->FCurrentPage.reset();
      C->FSparePages.clear();
      C->FJournalPages.clear();
      C->FTable = nullptr;
      C->FSeam.reset();
      TDataTable* table = C->FDataTable;
      C->FDataTable = nullptr;
      C->FLocaleID = 0;
      C->FreeFieldDefinitions();
      C->FCallbacks = TMaintenanceCallbacks();
      C->FHasDataLostCallback = false;
      C->FIsOpen = false;
      C->FIndexPos = kNoIndexSelected;
      C->FReadLockCount = 0;
      if (table != nullptr) {
        try {
          C->FDataDirectory->CloseDataTable(table, FreeIfTemporary, C->FResultSet, C->FSourceTable, C->FSystemOpen);
        } catch (const std::exception&) {
          // Only reached while another error leaves; that one is reported.
          if (std::uncaught_exceptions() == 0) throw;
        }
      }
    }
  } release{this, freeIfTemporary};
  if (FTextParamsDirty && FDataTable != nullptr && !FReadOnly && !GetIsRemote()) {
    FTextParamsDirty = false;
    WriteTextIndexParams(FDataTable->Index(), FTextParams);
  }
}

// ---- The logical field list ----

void TDataCursor::InitFieldDefinitions() {
  FHasValidityChecks = FHasDefaultValues = FHasExpressionFields = FHasAutoIncFields = false;
  FFieldDefinitions.clear();
  const std::vector<TFieldDefinition>& physical = FDataTable->Data().FieldDefinitions();
  const std::string databaseOrigin = GetDataSession()->GetIsServer() ? FDataDirectory->GetName()
                                                                      : FDataDirectory->GetDirectory();
  for (const TFieldDefinition& source : physical) {
    TFieldDefinition f = source;
    if (f.DataType == ftInteger && f.SubType == stAutoInc) FHasAutoIncFields = true;
    if (f.Required || !f.Minimum.empty() || !f.Maximum.empty()) FHasValidityChecks = true;
    if (!f.Default.empty()) FHasDefaultValues = true;
    if (f.ExpressionField) FHasExpressionFields = true;
    f.OriginFieldNum = f.FieldNum;
    if (!FResultSet || FSourceTable) {
      f.FieldOrigin = (FTableName + "." + f.FieldName).substr(0, kMaxOriginLength);
      f.FieldDatabaseOrigin = databaseOrigin.substr(0, kMaxOriginLength);
    }
    FFieldDefinitions.push_back(std::move(f));
  }
  // The record buffer holds the stored record; computed fields come only with result sets.
  FRecordSize = static_cast<size_t>(FDataTable->GetRecordSize());
}

void TDataCursor::FreeFieldDefinitions() {
  FFieldDefinitions.clear();
  FRecordSize = 0;
  FHasValidityChecks = FHasDefaultValues = FHasExpressionFields = FHasAutoIncFields = false;
}

const TFieldDefinition* TDataCursor::GetFieldDefinitionByPos(int fieldIndex) const {
  if (fieldIndex < 0 || fieldIndex >= static_cast<int>(FFieldDefinitions.size())) return nullptr;
  return &FFieldDefinitions[static_cast<size_t>(fieldIndex)];
}

void TDataCursor::CreateRecordBuffers() {
  FCurrentRecord.assign(FRecordSize, 0);
  FCurrentRecordSlot = 0;
  FLastRecord.assign(FRecordSize, 0);
  FEditRecordNumber = 0;
  FScratchRecord.assign(FRecordSize, 0);
  FStoredRecord.assign(FRecordSize, 0);
  FHashRecord.assign(FRecordSize, 0);
}

void TDataCursor::FreeRecordBuffers() {
  FCurrentRecord.clear();
  FCurrentRecordSlot = 0;
  FLastRecord.clear();
  FEditRecordNumber = 0;
  FScratchRecord.clear();
  FStoredRecord.clear();
  FHashRecord.clear();
}

// ---- Filter keys ----

void TDataCursor::ClearFilterKeys() {
  FFilterKeys.clear();
  FFilterKeyPos = 0;
}

bool TDataCursor::FindFilterKey(const uint8_t* key, int& listPosition) {
  int lo = 0, hi = static_cast<int>(FFilterKeys.size()) - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int r = CompareKeys(FFilterKeys[static_cast<size_t>(mid)].data(), key, FKeySize);
    if (r < 0) {
      lo = mid + 1;
    } else if (r > 0) {
      hi = mid - 1;
    } else {
      listPosition = mid;
      return true;
    }
  }
  listPosition = lo;
  return false;
}

// ---- Header values ----

void TDataCursor::CheckOpen() const {
  if (FTable == nullptr) throw rtl::EDatabaseError("Cannot perform this operation on a closed cursor");
}

TDataTable& TDataCursor::Table() const {
  CheckOpen();
  if (FDataTable == nullptr) throw rtl::EDatabaseError("The cursor has no table object");
  return *FDataTable;
}

// A closed cursor of a database reads these from the table's data header (cursor_upkeep.cpp).
int32_t TDataCursor::GetLastAutoIncID() const {
  return FIsOpen || FDataDirectory == nullptr ? Table().GetLastAutoIncID() : ClosedDataHeader().LastAutoIncID;
}
int32_t TDataCursor::GetBlobBlockSize() const {
  return FIsOpen || FDataDirectory == nullptr ? Table().Data().GetHeader().BlobBlockSize
                                              : ClosedDataHeader().BlobBlockSize;
}
int32_t TDataCursor::GetIndexPageSize() const {
  return FIsOpen || FDataDirectory == nullptr ? Table().Data().GetHeader().IndexPageSize
                                              : ClosedDataHeader().IndexPageSize;
}
int32_t TDataCursor::GetTableLocaleID() const {
  return FIsOpen || FDataDirectory == nullptr ? Table().Data().GetHeader().LocaleID : ClosedDataHeader().LocaleID;
}
int32_t TDataCursor::GetLastRecordID() const { return Table().GetLastRecordID(); }
int32_t TDataCursor::GetNextFreeRecordNumber() const { return Table().GetNextFreeRecordNumber(); }
void TDataCursor::SetNextFreeRecordNumber(int32_t value) { Table().SetNextFreeRecordNumber(value); }
int32_t TDataCursor::GetNextFreeBlockNumber() const { return Table().GetNextFreeBlockNumber(); }
void TDataCursor::SetNextFreeBlockNumber(int32_t value) { Table().SetNextFreeBlockNumber(value); }
int TDataCursor::GetIndexCount() const { return Table().GetIndexCount(); }
bool TDataCursor::GetAutoPrimaryIndex() const { return Table().GetAutoPrimaryIndex(); }
bool TDataCursor::GetInTransaction() const { return FDataTable != nullptr && FDataTable->GetInTransaction(); }

// ---- Change detection and the read gate ----

void TDataCursor::SynchLastUpdateStamps() {
  if (FDataTable == nullptr) return;
  FLastDataUpdateStamp = FDataTable->GetLastDataUpdateStamp();
  FLastIndexUpdateStamp = FDataTable->GetLastIndexUpdateStamp();
  FLastBlobUpdateStamp = FDataTable->GetLastBlobUpdateStamp();
}

bool TDataCursor::PerformChangeDetection() {
  if (FDataTable == nullptr || FExclusive || FMarkedReadOnly) return false;
  return FLastDataUpdateStamp != FDataTable->GetLastDataUpdateStamp() ||
         FLastIndexUpdateStamp != FDataTable->GetLastIndexUpdateStamp() ||
         FLastBlobUpdateStamp != FDataTable->GetLastBlobUpdateStamp();
}

void TDataCursor::ForceRefresh() {
  SynchLastUpdateStamps();
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
}

void TDataCursor::DetectChanges() {
  if (FNoCursorChangeDetection) return;
  if (PerformChangeDetection()) ForceRefresh();
}

bool TDataCursor::GetStrictChangeDetection() const {
  TDataSession* session = GetDataSession();
  return session != nullptr && session->GetStrictChangeDetection();
}

void TDataCursor::BeginTableRead() {
  if (FDataTable == nullptr) return;
  if (GetStrictChangeDetection()) return (void)ReadLockTable();
  // Counted as a hold, so that the read's end gives back only what was taken under it (a lock the
  // block cache took on a miss), never the hold of an enclosing reader such as a statement's.
  ++FReadLockCount;
  try {
    DetectChanges();
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
}

bool TDataCursor::ReadLockTable() {
  ++FReadLockCount;
  if (FDataTable == nullptr || FExclusive || FMarkedReadOnly) return false;
  const bool changed = FDataTable->ReadLockTable();
  if (changed || PerformChangeDetection() || HasActiveCallbackFilter()) ForceRefresh();
  return changed;
}

void TDataCursor::ReadUnlockTable() {
  if (FReadLockCount > 0) --FReadLockCount;
  // The last hold also releases a lock the block cache took for this cursor on a miss.
  if (FReadLockCount > 0 || FDataTable == nullptr || FExclusive || FMarkedReadOnly) return;
  FDataTable->ReadUnlockTable();
}

bool TDataCursor::ReadLockForBuffer() {
  if (FDataTable == nullptr || FExclusive || FMarkedReadOnly) return false;
  return FDataTable->ReadLockTable();
}

bool TDataCursor::WriteLockTable() {
  if (FDataTable == nullptr || FExclusive || FMarkedReadOnly) return false;
  const bool changed = FDataTable->WriteLockTable();
  if (changed || PerformChangeDetection()) ForceRefresh();
  return changed;
}

void TDataCursor::WriteUnlockTable() {
  if (FDataTable == nullptr || FExclusive || FMarkedReadOnly) return;
  FDataTable->WriteUnlockTable();
}

void TDataCursor::Refresh() {
  if (GetIsRemote()) return RemoteRefresh();
  ReadLockTable();
  ReadUnlockTable();
}

void TDataCursor::FlushBuffers(bool forceFlush, bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader,
                               bool forceBlobHeader) {
  if (GetIsRemote()) return RemoteFlushBuffers(forceFlush, adjustBuffers, forceDataHeader, forceIndexHeader, forceBlobHeader);
  if (forceFlush || !FExclusive)
    FDataTable->FlushBuffers(adjustBuffers, forceDataHeader, forceIndexHeader, forceBlobHeader, false);
  else
    FDataTable->UpdateHeaderStamps(forceDataHeader, forceIndexHeader, forceBlobHeader);
  SynchLastUpdateStamps();
}

void TDataCursor::FreeBuffers(bool adjustBuffers, bool readHeaders, bool readIndexes) {
  FDataTable->FreeBuffers(adjustBuffers, readHeaders, readIndexes);
  SynchLastUpdateStamps();
}

int32_t TDataCursor::GetReadAheadCount(int32_t readAheadBuffers, unsigned direction) const {
  if (FBlobReadPending) return GetBlobReadAhead(readAheadBuffers);
  return GetReadAheadRecords(readAheadBuffers, direction);
}

}  // namespace trelsa
