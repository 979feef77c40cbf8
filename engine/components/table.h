// The table component: one engine table as a dataset, its index order, its field and index
// definitions, creating tables and their indexes, and the table's header properties while closed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset.h"
#include "engine/components/defs.h"
#include "platform/db/datasource.h"
#include "engine/core/tables/datadirectory.h"
#include "platform/rtl/stringlist.h"

namespace trelsa::components {

class TTRELSATable : public TTRELSADBDataSet {
 public:
  explicit TTRELSATable(rtl::TComponent* AOwner);
  ~TTRELSATable() override;

  const std::string& GetTableName() const { return FTableName; }
  // A name with a directory part sets DatabaseName to that part (with a trailing "/") and keeps
  // the file name.
  void SetTableName(const std::string& Value);
  bool GetExclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);

  std::string GetIndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
  void SetIndexName(const std::string& Value) { SetIndex(Value, false); }
  std::string GetIndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
  void SetIndexFieldNames(const std::string& Value) { SetIndex(Value, !Value.empty()); }
  int GetIndexFieldCount() const { return FIndexFieldCount; }
  // "Field index out of range"; "Cannot access index field '%s'" without a field for the key field.
  db::TField* GetIndexField(int Index) const;

  TTRELSAFieldDefs& GetTableFieldDefs() { return FFieldDefs; }
  TTRELSAIndexDefs& GetIndexDefs() { return FIndexDefs; }
  bool GetStoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool Value) { FStoreDefs = Value; }
  // The definition lists changed: the application's edits set StoreDefs, the table's own fills not.
  void DefinitionsChanged() {
    if (!FFillingDefs) FStoreDefs = true;
  }
  // Reads the table's field definitions (the open cursor or a temporary one) into both lists.
  void UpdateFieldDefs();
  // Reads the index definitions when they are not up to date.
  void UpdateIndexDefs();
  void GetIndexNames(rtl::TStringList& List);

  struct TCreateParams {
    int32_t LocaleID = 0;
    uint16_t UserMajorVersion = 1;
    uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password;
    std::string Description;
    int32_t IndexPageSize = 4096;
    int32_t BlobBlockSize = 512;
    int32_t LastAutoIncValue = -1;
    std::string TextIndexFields;
    const std::vector<std::string>* TextIndexStopWords = nullptr;
    std::string TextIndexSpaceChars;
    std::string TextIndexIncludeChars;
  };
  void CreateTable() { CreateTable(TCreateParams()); }
  void CreateTable(const TCreateParams& Params);
  // Restructures the table to FieldDefs and IndexDefs: fields keep their numbers (the engine moves
  // their data by number), new ones (number 0) are numbered after the highest. OnAlterProgress and
  // OnDataLost report while assigned.
  void AlterTable(const TCreateParams& Params, bool SuppressBackups = false);
  void AddIndex(const std::string& Name, const std::string& Fields, db::TIndexOptions Options,
                const std::string& DescFields = "", TIndexCompression Compression = icNone,
                bool NoKeyStatistics = false);
  void DeleteIndex(const std::string& Name);
  void DeleteAllIndexes();

  bool Exists();
  int64_t GetPhysicalRecordCount();
  bool GetRanged() const;
  std::string GetVersionNum();
  uint16_t GetUserMajorVersion();
  uint16_t GetUserMinorVersion();
  int32_t GetLocaleID();
  std::string GetDescription();
  double GetLastUpdated();
  int32_t GetIndexPageSize();
  int32_t GetBlobBlockSize();
  int32_t GetLastAutoIncValue();
  bool GetEncrypted();
  std::string GetEngineVersion() const { return EngineVersionText; }

  void DataEvent(db::TDataEvent Event, intptr_t Info) override;

  // ---- Keys and ranges on the current index ----
  // Key edits: field assignments go into the lookup, range-start or range-end buffer until Post
  // (kept) or Cancel (undone). The Set forms clear the buffer first.
  void SetKey() { SetKeyBuffer(kiLookup, true); }
  void EditKey() { SetKeyBuffer(kiLookup, false); }
  void SetRangeStart() { SetKeyBuffer(kiRangeStart, true); }
  void SetRangeEnd() { SetKeyBuffer(kiRangeEnd, true); }
  void EditRangeStart() { SetKeyBuffer(kiRangeStart, false); }
  void EditRangeEnd() { SetKeyBuffer(kiRangeEnd, false); }
  // The lookup buffer searched exactly (BeforeScroll; AfterScroll when found) or to the nearest
  // key at or after it (AfterScroll only).
  bool GotoKey();
  void GotoNearest();
  // One value per index field from the first. FindKey refuses to run while a record is edited or
  // inserted: it neither posts nor cancels it.
  bool FindKey(const std::vector<db::Variant>& KeyValues);
  void FindNearest(const std::vector<db::Variant>& KeyValues);
  // Moves to the first record when the range changed.
  void ApplyRange();
  void SetRange(const std::vector<db::Variant>& StartValues, const std::vector<db::Variant>& EndValues);
  void CancelRange();
  // The number of index fields the edited key buffer holds; only in dsSetKey.
  int32_t GetKeyFieldCount() const;
  void SetKeyFieldCount(int32_t Value);
  // Puts this table on the current record of another component of the same table.
  void GotoCurrent(TTRELSATable& Table);

  // ---- Whole-table jobs (open or closed as each needs; progress and log events while assigned) ----
  void EmptyTable();
  void DeleteTable();
  // TableName becomes the new name.
  void RenameTable(const std::string& NewTableName);
  void CopyTable(const std::string& NewDatabaseName, const std::string& NewTableName, bool CopyData = true);
  void OptimizeTable(const std::string& OptimizeIndexName = "", bool SuppressBackups = false);
  bool VerifyTable();
  bool RepairTable(bool ForceIndexRebuild = false);
  void UpgradeTable();
  void ImportTable(const std::string& FileToImport, char Delimiter, bool ReadHeaders = false,
                   const std::vector<std::string>* FieldsToImport = nullptr,
                   const std::string& DateFormat = DefaultDateFormat, const std::string& TimeFormat = DefaultTimeFormat,
                   char DecSeparator = '.') override;
  void ExportTable(const std::string& ExportToFile, char Delimiter, bool WriteHeaders = false,
                   const std::vector<std::string>* FieldsToExport = nullptr,
                   const std::string& DateFormat = DefaultDateFormat, const std::string& TimeFormat = DefaultTimeFormat,
                   char DecSeparator = '.') override;
  void LoadFromStream(rtl::TStream& SourceStream) override;
  void SaveToStream(rtl::TStream& DestStream) override;

  // Locks and sizes of the open table.
  void LockTable();
  void UnlockTable();
  bool RecordIsLocked();
  bool TableIsLocked();
  bool LockSemaphore(int32_t Semaphore);
  bool UnlockSemaphore(int32_t Semaphore);
  int64_t GetTableSize();
  std::string GetFullTableName();

  // ---- Master and detail ----
  db::TDataSource* GetMasterSource() const { return FMasterLink.GetDataSource(); }
  // "Circular data links are not allowed" when the source shows this table or one of its details.
  void SetMasterSource(db::TDataSource* Value);
  const std::string& GetMasterFields() const { return FMasterLink.GetFieldNames(); }
  void SetMasterFields(const std::string& Value) { FMasterLink.SetFieldNames(Value); }
  db::TDataSource* GetDataSource() const override { return FMasterLink.GetDataSource(); }
  // The master's linked fields and this table's fields they are matched with.
  void GetDetailLinkFields(std::vector<db::TField*>& MasterFields, std::vector<db::TField*>& DetailFields);
  void SaveFilterState() override;
  void RestoreFilterState() override;

  // ---- Provider answers ----
  std::string PSGetTableName() override { return FTableName; }
  // A non-empty text names the table.
  void PSSetCommandText(const std::string& CommandText) override;
  // The framework's key fields, else those of the first unique index whose fields this dataset
  // has (any unique index while it has no fields).
  std::string PSGetKeyFields() override;
  // The index of IndexName or IndexFieldNames, else the first primary, else the first unique one,
  // each only when this dataset has all its fields; none when no index qualifies.
  std::unique_ptr<db::TIndexDef> PSGetDefaultOrder() override;
  // The table's indexes of the types asked for (all for none).
  std::unique_ptr<db::TIndexDefs> PSGetIndexDefs(db::TIndexOptions IndexTypes) override;
  // Parameters make a range on the current index (a named one sets its field, an unnamed one the
  // index field at its position), opening the table; none cancels the range. Then the reset.
  void PSSetParams(const db::TParams& AParams) override;

 protected:
  db::TField* KeyIndexField(int Index) const override { return GetIndexField(Index); }
  void DoOnNewRecord() override;
  TDataCursor* CreateHandle() override;
  // Also deletes an in-memory table that the open made at design time.
  void DestroyHandle() override;
  void PrepareAfterOpen() override;
  void ClearFieldDefinitions() override;
  void InternalInitFieldDefs() override;
  bool GetCanModifyState() override { return FCanModify && !FReadOnly; }

 private:
  void SetIndex(const std::string& Value, bool FieldsIndex);
  // The index name a selection resolves to (empty: the primary index).
  std::string ResolveIndex(const std::string& Value, bool FieldsIndex);
  void SwitchCursorIndex(const std::string& IndexName);
  void SelectIndexOnCursor(TDataCursor& Cursor, const std::string& IndexName);
  // Runs Job on the open cursor, else on a temporary cursor (opened when asked) freed afterwards.
  template <typename Job>
  auto WithCursor(bool OpenIt, bool Exclusive, Job job);
  void CheckTableName() const;
  // Whether this dataset has a field for each name of a ";"-separated list.
  bool HasAllFields(const std::string& FieldList) const;
  // CreateTable's work once the table is known to be closed.
  void BuildTable(const TCreateParams& Params);
  // At design time an in-memory table is made from FieldDefs when the open finds none.
  void PrepareDesignMemoryTable(TDataDirectory& Directory);
  void DropDesignMemoryTable();
  // The master range: the first index fields take the master fields' values.
  void SetMasterRange(bool MoveToFirst);
  void MasterChanged();
  void MasterDisabled();

  TTRELSAFieldDefs FFieldDefs;
  TTRELSAIndexDefs FIndexDefs;
  // Whether the definition lists hold what the table has (name changes and index jobs clear them).
  bool FFieldDefsCurrent = false;
  bool FIndexDefsCurrent = false;
  bool FStoreDefs = false;
  bool FFillingDefs = false;
  // The open made (or took) a design-time in-memory table, deleted again at the close.
  bool FDesignMemoryTable = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FFieldsIndex = false;
  std::string FTableName;
  std::string FIndexName;
  db::TMasterDataLink FMasterLink;
  // The master link set aside while cached updates run.
  db::TDataSource* FSaveMasterSource = nullptr;
  std::string FSaveMasterFields;
};

// Runs a job on the open cursor, else on a temporary cursor of the table (opened when asked),
// freed on every way out.
template <typename Job>
inline auto TTRELSATable::WithCursor(bool OpenIt, bool Exclusive, Job job) {
  if (FHandle != nullptr) return job(*FHandle);
  CheckTableName();
  TDataDirectory* dir = GetDBHandle();
  if (dir == nullptr) db::DatabaseError("Cannot perform this operation on a closed database");
  TDataCursor* c = TDataCursor::Create(dir);
  struct TFree {
    TDataCursor* C;
    ~TFree() { TDataCursor::Free(C); }
  } release{c};
  c->SetTableName(FTableName);
  c->SetExclusive(Exclusive);
  c->SetReadOnly(FReadOnly);
  if (OpenIt) c->OpenCursor(false, false);
  return job(*c);
}

}  // namespace trelsa::components
