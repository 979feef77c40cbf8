// The engine's datasets over one TDataCursor: the common base, the navigational dataset with its
// record buffers (engine record image, record info, bookmark) and its write path down to the
// cursor's AppendRecord and ModifyRecord, and the binding of a dataset to a database and session.
//
// Record buffer of TTRELSADataSet:
// | offset        | size           | contents                                       |
// | 0             | FRecordSize    | the engine record image                        |
// | FRecInfoOfs   | 4              | record number (signed 32-bit)                  |
// | FRecInfoOfs+4 | 1              | bookmark flag                                  |
// | FBookmarkOfs  | bookmark size  | the cursor's bookmark of the record            |
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/engineinstance.h"
#include "engine/core/cursor/cursor.h"
#include "platform/db/dataset.h"

namespace trelsa::components {

class TTRELSADatabase;
class TTRELSASession;
class TTRELSARecord;
class TTRELSAParams;
class TTRELSAQuery;

// How much of the current filters the engine answered from its indexes.
enum TFilterOptimizeLevel : uint8_t { foNone, foPartial, foFull };

// Cached updates: what failed when a change was applied, and the answer.
enum TUpdateType : uint8_t { utInsert, utUpdate, utDelete };
enum TUpdateAction : uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
using TCachedUpdateErrorEvent = std::function<void(db::TDataSet* Sender, TTRELSARecord* CurrentRecord,
                                                   const std::exception& E, TUpdateType UpdateType,
                                                   TUpdateAction& Action)>;

// Applying one changed record for a provider: the kind of change, and the update object that can
// apply it by SQL.
enum TUpdateKind : uint8_t { ukModify, ukInsert, ukDelete };
using TUpdateRecordEvent =
    std::function<void(db::TDataSet* DataSet, TUpdateKind UpdateKind, TUpdateAction& UpdateAction)>;
class TTRELSADataSet;

// An object that can apply a changed record by SQL; the application's class gives the SQL of each
// kind of change. It knows the one dataset it serves.
class TTRELSADataSetUpdateObject : public rtl::TComponent {
 public:
  explicit TTRELSADataSetUpdateObject(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}
  ~TTRELSADataSetUpdateObject() override;
  TTRELSADataSet* GetDataSet() const { return FDataSet; }
  void SetDataSet(TTRELSADataSet* Value) { FDataSet = Value; }
  // The SQL lines of a kind of change (empty: the kind is not applied by SQL).
  virtual std::string GetSQL(TUpdateKind Kind) const = 0;

 private:
  TTRELSADataSet* FDataSet = nullptr;
};

// Events of the long jobs a dataset runs; Sender is the dataset.
using TProgressEvent = std::function<void(db::TDataSet* Sender, uint16_t PercentDone)>;
using TSteppedProgressEvent =
    std::function<void(db::TDataSet* Sender, const std::string& Step, uint16_t PercentDone)>;
using TLogEvent = std::function<void(db::TDataSet* Sender, const std::string& LogMessage)>;
using TDataLostEvent = std::function<void(db::TDataSet* Sender, TDataLossCause Cause, const std::string& ContextInfo,
                                          bool& Continue, bool& StopAsking)>;

class TTRELSABaseDataSet : public db::TDataSet {
 public:
  using db::TDataSet::TDataSet;
  TDataCursor* GetHandle() const { return FHandle; }
  // The record buffer that serves the current state; False when there is none.
  virtual bool GetStateRecordBuffer(uint8_t*& Buffer) = 0;
  // Adds one framework field definition (nothing for an unknown type; AutoInc never required).
  virtual void AddFieldDefinition(const TDecodedFieldDefinition& Def);
  // Whether field numbers of this dataset are the table file's (triggers) or the cursor's.
  virtual bool GetUsePhysicalFields() const { return false; }
  std::unique_ptr<rtl::TStream> CreateBlobStream(db::TField* Field, db::TBlobStreamMode Mode) override;
  void CloseBlob(db::TField* Field) override;
  // The whole BLOB of a field of the state buffer; the number of bytes read.
  int32_t GetBlobFieldData(int32_t FieldNo, std::vector<uint8_t>& Buffer);

 protected:
  TDataCursor* FHandle = nullptr;
};

class TTRELSADataSet : public TTRELSABaseDataSet {
 public:
  explicit TTRELSADataSet(rtl::TComponent* AOwner);
  ~TTRELSADataSet() override;

  bool GetStateRecordBuffer(uint8_t*& Buffer) override;
  bool GetFieldData(const db::TField* Field, void* Buffer) override;
  void SetFieldData(db::TField* Field, const void* Buffer) override;

  int64_t GetRecordCount() override;
  int64_t GetRecNo() override;
  void SetRecNo(int64_t Value) override;
  int32_t GetRecordID();
  void SetRecordID(int32_t Value);
  std::string GetRecordHash();
  int64_t GetFilterRecordCount();
  bool IsSequenced();
  bool BookmarkValid(const db::TBookmark& Bookmark) override;
  // An empty bookmark sorts after a given one.
  int CompareBookmarks(const db::TBookmark& A, const db::TBookmark& B) override;

  int32_t GetRemoteReadSize() const { return FRemoteReadSize; }
  void SetRemoteReadSize(int32_t Value);
  bool GetCopyOnAppend() const { return FCopyOnAppend; }
  void SetCopyOnAppend(bool Value) { FCopyOnAppend = Value; }
  bool GetAutoDisplayLabels() const { return FAutoDisplayLabels; }
  void SetAutoDisplayLabels(bool Value);
  uint16_t GetKeySize() const { return static_cast<uint16_t>(FKeySize); }
  int GetIndexFieldCountInfo() const { return FIndexFieldCount; }
  // Copies the current index's key description from the cursor.
  void GetIndexInfo();
  void FlushBuffers();

  // ---- Filters, locate and lookup ----
  // Each forces browse mode while open and builds (or switches off) the engine filters.
  void SetFiltered(bool Value) override;
  void SetFilter(const std::string& Value) override;
  void SetFilterOptions(db::TFilterOptions Value) override;
  void SetOnFilterRecord(TFilterRecordEvent Value) override;
  TFilterOptimizeLevel GetFilterOptimizeLevel() const;
  // Seconds the engine spent building the current filters.
  double GetFilterExecutionTime() const { return FFilterExecutionTime; }
  using db::TDataSet::Locate;
  bool Locate(const std::string& KeyFields, const std::vector<db::Variant>& KeyValues,
              db::TLocateOptions Options) override;
  bool LookupValues(const std::string& KeyFields, const std::vector<db::Variant>& KeyValues,
                    const std::string& ResultFields, std::vector<db::Variant>& Values) override;
  // Ending a key edit: Post keeps the key buffer, Cancel restores it.
  void Post() override;
  void Cancel() override;
  // Filters, key buffers and the range set aside (and switched off), cleared, and brought back;
  // cached updates work on a copy that has none of them.
  virtual void SaveFilterState();
  virtual void ClearFilterState();
  virtual void RestoreFilterState();

  // ---- Events of the long jobs (each one only called while assigned) ----
  TProgressEvent OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnAlterProgress, OnImportProgress,
      OnExportProgress, OnLoadFromStreamProgress, OnSaveToStreamProgress;
  TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TDataLostEvent OnDataLost;
  // The engine's callbacks behind them: ClientData is the dataset.
  template <TProgressEvent TTRELSADataSet::*Event>
  static void ProgressHandler(void* ClientData, uint16_t PercentDone) {
    auto* self = static_cast<TTRELSADataSet*>(ClientData);
    if (self->*Event) (self->*Event)(self, PercentDone);
  }
  template <TSteppedProgressEvent TTRELSADataSet::*Event>
  static void SteppedProgressHandler(void* ClientData, const std::string& Step, uint16_t PercentDone) {
    auto* self = static_cast<TTRELSADataSet*>(ClientData);
    if (self->*Event) (self->*Event)(self, Step, PercentDone);
  }
  template <TLogEvent TTRELSADataSet::*Event>
  static void LogHandler(void* ClientData, const std::string& LogMessage) {
    auto* self = static_cast<TTRELSADataSet*>(ClientData);
    if (self->*Event) (self->*Event)(self, LogMessage);
  }
  static void DataLostHandler(void* ClientData, uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                              bool& StopAsking);
  // The callback for an event, or none while the event is not assigned.
  template <TProgressEvent TTRELSADataSet::*Event>
  pProgressCallback ProgressCallback() const {
    return this->*Event ? &ProgressHandler<Event> : nullptr;
  }
  template <TSteppedProgressEvent TTRELSADataSet::*Event>
  pSteppedProgressCallback SteppedProgressCallback() const {
    return this->*Event ? &SteppedProgressHandler<Event> : nullptr;
  }
  template <TLogEvent TTRELSADataSet::*Event>
  pLogCallback LogCallback() const {
    return this->*Event ? &LogHandler<Event> : nullptr;
  }
  pDataLostCallback DataLostCallback() const { return OnDataLost ? &DataLostHandler : nullptr; }

  // ---- Update objects ----
  TTRELSADataSetUpdateObject* GetUpdateObject() const { return FUpdateObject; }
  // An object serves one dataset: taking it detaches it from the one it served.
  void SetUpdateObject(TTRELSADataSetUpdateObject* Value);
  TUpdateRecordEvent OnUpdateRecord;
  // A provider's apply of one changed record, Delta showing it: OnUpdateRecord decides; applied
  // only on uaApplied.
  virtual bool PSUpdateRecord(TUpdateKind UpdateKind, TTRELSADataSet& Delta);
  // ---- Provider answers ----
  // An engine error becomes an update error with the engine's code; others as the framework.
  db::EUpdateError PSGetUpdateException(std::exception_ptr E, const db::EUpdateError* Prev) override;
  bool PSIsSQLSupported() override { return true; }
  // The framework's reset, then the cursor reads the table's state again; an open dataset shows
  // the first record as it now is.
  void PSReset() override;
  // A field's value before the current edit and as edited.
  db::Variant GetOldFieldValue(db::TField& Field);
  db::Variant GetNewFieldValue(db::TField& Field);

  // ---- Cached updates ----
  // Edits go to a private copy of the table until they are applied or cancelled.
  bool GetCachingUpdates() const { return FCachingUpdates; }
  void BeginCachedUpdates();
  // Applies the copy's changes to the table. A complete apply ends the caching; one that stops
  // (an error without a handler, uaFail or uaAbort) keeps caching what it did not apply, and the
  // changes it did apply are not sent again.
  void ApplyCachedUpdates();
  // Drops the changes not applied and shows the table again.
  void CancelCachedUpdates();
  TCachedUpdateErrorEvent OnCachedUpdateError;

  // ---- Delimited text and table streams ----
  // Imports a delimited text file. FieldsToImport names the file's columns in order (a name the
  // table lacks skips its column); without it every field in table order; ReadHeaders takes the
  // names from the file's first line instead.
  virtual void ImportTable(const std::string& FileToImport, char Delimiter, bool ReadHeaders = false,
                           const std::vector<std::string>* FieldsToImport = nullptr,
                           const std::string& DateFormat = DefaultDateFormat,
                           const std::string& TimeFormat = DefaultTimeFormat, char DecSeparator = '.') = 0;
  // Exports to a delimited text file; a name the table lacks raises 9985 before anything is written.
  virtual void ExportTable(const std::string& ExportToFile, char Delimiter, bool WriteHeaders = false,
                           const std::vector<std::string>* FieldsToExport = nullptr,
                           const std::string& DateFormat = DefaultDateFormat,
                           const std::string& TimeFormat = DefaultTimeFormat, char DecSeparator = '.') = 0;
  // Appends the records of a table stream read whole from the stream's start.
  virtual void LoadFromStream(rtl::TStream& SourceStream) = 0;
  // Replaces the stream's contents with the records as a table stream.
  virtual void SaveToStream(rtl::TStream& DestStream) = 0;
  static constexpr const char* DefaultDateFormat = "yyyy-mm-dd";
  static constexpr const char* DefaultTimeFormat = "hh:mm:ss.zzz ampm";

 protected:
  // Key buffers: a record image that field assignments write in dsSetKey, with the number of
  // index fields it holds and whether it was changed.
  struct TKeyBuffer {
    bool Modified = false;
    int32_t FieldCount = 0;
    std::vector<uint8_t> Record;
    bool operator==(const TKeyBuffer& Other) const = default;
  };
  enum TKeyIndex : uint8_t { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };
  static constexpr size_t kKeyBufferCount = 6;
  void InitKeyBuffer(TKeyBuffer& Buffer);
  // SetKey and EditKey of one buffer: dsSetKey with that buffer, cleared first when asked.
  void SetKeyBuffer(TKeyIndex Index, bool Clear);
  // Fills a key buffer from values, one per index field from the first.
  void SetKeyFields(TKeyIndex Index, const std::vector<db::Variant>& Values);
  // Puts the range buffers on the cursor unless they are the range in effect; whether it did.
  bool ApplyKeyRange();
  // Resets a range in effect and clears the four range buffers.
  void ResetKeyRange();
  // The field of the current index at a position (the table's own lookup).
  virtual db::TField* KeyIndexField(int Index) const;
  TKeyBuffer& KeyBuffer(TKeyIndex Index) { return FKeyBuffers[Index]; }
  TKeyBuffer* GetEditedKeyBuffer() const { return FKeyBuffer; }
  // The search of GotoKey and GotoNearest: the lookup buffer's key on the current index.
  bool FindLookupKey(bool SoftSeek);

  bool FindRecord(bool Restart, bool GoForward) override;
  // The expression and callback filters built from Filter and OnFilterRecord.
  void BuildFilters();
  void SwitchFiltersOff();
  void ReplaceFilter(int32_t& Slot, int32_t Handle);
  void SetInternalFiltered(bool Value);
  static bool RecordFilter(void* ClientData, int32_t RecordSize, void* RecordBuffer, int32_t RecordNum);
  // The import, export, load and save steps on a cursor (the table's own or a temporary one, the
  // query's result).
  void ImportInto(TDataCursor& Cursor, const std::string& FileToImport, char Delimiter, bool ReadHeaders,
                  const std::vector<std::string>* FieldsToImport, const std::string& DateFormat,
                  const std::string& TimeFormat, char DecSeparator);
  void ExportFrom(TDataCursor& Cursor, const std::string& ExportToFile, char Delimiter, bool WriteHeaders,
                  const std::vector<std::string>* FieldsToExport, const std::string& DateFormat,
                  const std::string& TimeFormat, char DecSeparator);
  void LoadInto(TDataCursor& Cursor, rtl::TStream& SourceStream);
  void SaveFrom(TDataCursor& Cursor, rtl::TStream& DestStream);
  // After a job on the open dataset's cursor: the dataset finds its record again (and re-reads its
  // buffers when asked).
  void AfterCursorJob(bool Resynchronise);
  // Runs a job on the cursor, then AfterCursorJob whether or not it failed; the job's own error is
  // the one reported.
  void RunCursorJob(bool Resynchronise, const std::function<void()>& Job);
  // Steps 1 to 8 of a locate: the search buffer holds the record found.
  bool LocateRecord(const std::string& KeyFields, const std::vector<db::Variant>& KeyValues,
                    db::TLocateOptions Options);

  // Creates and opens the cursor; null here.
  virtual TDataCursor* CreateHandle() { return nullptr; }
  virtual void DestroyHandle();
  virtual void PrepareAfterOpen() {}
  virtual void ClearFieldDefinitions();
  void ApplyDisplayLabels();
  void ApplyFieldOrigins();

  void OpenCursor() override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FHandle != nullptr; }
  void InternalInitFieldDefs() override;
  db::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(db::TRecordBuffer& Buffer) override;
  int GetRecordSize() const override { return static_cast<int>(FRecordSize); }
  db::TGetResult GetRecord(db::TRecordBuffer Buffer, db::TGetMode GetMode, bool DoCheck) override;
  void InternalInitRecord(db::TRecordBuffer Buffer) override;
  void InitRecord(db::TRecordBuffer Buffer) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(db::TRecordBuffer Buffer) override;
  void InternalGotoBookmark(const uint8_t* Bookmark) override;
  db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer Buffer) override;
  void SetBookmarkFlag(db::TRecordBuffer Buffer, db::TBookmarkFlag Value) override;
  void GetBookmarkData(db::TRecordBuffer Buffer, uint8_t* Data) override;
  void SetBookmarkData(db::TRecordBuffer Buffer, const uint8_t* Data) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  bool GetCanModifyState() override { return FCanModify; }
  bool IsIndexField(const db::TField* Field) const override;
  void DoBeforeClose() override;
  void DoBeforeDelete() override;
  void DoOnNewRecord() override;
  int GetNextRecords() override;
  int GetPriorRecords() override;
  // The layout of the record buffers from the cursor's record and bookmark sizes.
  void ComputeBufferLayout();
  int32_t RecNoOf(db::TRecordBuffer Buffer) const;

  std::array<uint16_t, kMaxKeyFields> FIndexFieldMap{};
  bool FCaseInsIndex = false;
  bool FCanModify = false;
  int32_t FKeySize = 0;
  int FIndexFieldCount = 0;
  std::vector<uint8_t> FOldRecordBuffer;
  size_t FRecordSize = 0;
  size_t FRecInfoOfs = 0;
  size_t FBookmarkOfs = 0;
  size_t FRecBufSize = 0;
  bool FAutoDisplayLabels = false;
  bool FCopyOnAppend = false;
  int32_t FRemoteReadSize = 1;

  // OnUpdateRecord's answer, uaFail without a handler.
  TUpdateAction DoUpdateRecord(TUpdateKind UpdateKind, TTRELSADataSet& Delta);
  TTRELSADataSetUpdateObject* FUpdateObject = nullptr;

  // Cached updates: the table's cursor while Handle is its copy.
  bool FCachingUpdates = false;
  TDataCursor* FCachedHandle = nullptr;
  std::unique_ptr<TTRELSARecord> FCacheRecord;
  // The base cursor back as Handle; the copy stays with it until it is freed.
  void EndCachedUpdates();
  // Caching ends: the copy is let go and the dataset shows the table's records again.
  void FinishCachedUpdates(TDataCursor* Base);
  // A field's value read in a temporary state (old or new values).
  db::Variant FieldValueInState(db::TField& Field, db::TDataSetState State);
  // Recomputes the buffers when Handle's record or bookmark size differs from theirs.
  void FitBuffersToHandle();
  static void CachedUpdateErrorHandler(void* ClientData, int32_t RecordNumber, uint16_t RecordSize,
                                       uint8_t* RecordBuffer, uint8_t* OldRecordBuffer, const std::exception& E,
                                       uint8_t OperationType, bool Retrying, uint8_t& Response);

  // Filter state.
  bool FInternalFiltered = false;
  int32_t FExprFilter = 0;
  int32_t FFuncFilter = 0;
  uint8_t* FFilterBuffer = nullptr;
  uint8_t* FCalcBuffer = nullptr;
  double FFilterExecutionTime = 0;
  bool FSaveFiltered = false;
  bool FSaveInternalFiltered = false;
  std::string FSaveFilterText;
  db::TFilterOptions FSaveFilterOptions = 0;
  int32_t FSaveExprFilter = 0;
  int32_t FSaveFuncFilter = 0;
  double FSaveFilterExecutionTime = 0;
  std::array<TKeyBuffer, kKeyBufferCount> FKeyBuffers;
  std::array<TKeyBuffer, kKeyBufferCount> FSaveKeyBuffers;
  TKeyBuffer* FKeyBuffer = nullptr;

 private:
  template <typename Step>
  int RefillWindow(Step step);
};

// A dataset that needs its database open for one or more purposes (flags 0 to 15).
class TTRELSADBDataSet : public TTRELSADataSet {
 public:
  // Joins its owner only once it is a dataset of this kind, so that the owner's components (an
  // automatically named session) can tell what joined.
  explicit TTRELSADBDataSet(rtl::TComponent* AOwner);
  ~TTRELSADBDataSet() override;

  const std::string& GetDatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& Value);
  const std::string& GetSessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  // The session's bookkeeping: the name written straight, with no checks.
  void SetSessionNameDirect(const std::string& Value) { FSessionName = Value; }
  TTRELSADatabase* GetDatabase() const { return FDatabase; }
  TDataDirectory* GetDBHandle() const;
  TTRELSASession* GetDBSession() const;

  TTRELSADatabase* OpenDatabase();
  void CloseDatabase(TTRELSADatabase* Database);
  // Sets or clears one purpose flag; the result is whether it was set before.
  virtual bool UseDatabase(int Purpose, bool InUse);
  // ---- Provider answers ----
  bool PSIsSQLBased() const { return false; }
  std::string PSGetQuoteChar() const { return "\""; }
  // Whether the database named DatabaseName of the session named SessionName is in a transaction.
  bool PSInTransaction() const;
  // A transaction over all the database's tables, holding the database open until it ends.
  void PSStartTransaction();
  // Commits (flushed to disk) or rolls back; the database is let go either way.
  void PSEndTransaction(bool Commit);
  // A provider's statement, with the provider's parameters (none: nullptr or an empty list): the
  // rows it affected. With ResultSet, a new query without owner is handed back holding the result.
  int32_t PSExecuteStatement(const std::string& SQL, const db::TParams* Params,
                             std::unique_ptr<TTRELSAQuery>* ResultSet = nullptr);
  // OnUpdateRecord first: only its answer uaApplied keeps the record from the update object's SQL.
  // Every other answer, or no handler, runs that SQL, which must affect a row ("Record not found
  // or changed by another user"); without an update object or SQL the record is not applied.
  bool PSUpdateRecord(TUpdateKind UpdateKind, TTRELSADataSet& Delta) override;

 protected:
  void OpenCursor() override;
  void CloseCursor() override;
  void Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) override;
  uint16_t GetDBFlags() const { return FDBFlags; }
  // A change of database or session: a query gives up its prepared statement.
  virtual void UnprepareForDatabase() {}
  // PSExecuteStatement with parameters of this kind.
  int32_t ExecuteProviderStatement(const std::string& SQL, const TTRELSAParams* Params,
                                   std::unique_ptr<TTRELSAQuery>* ResultSet);
  // The purposes for which a data set holds its database (UseDatabase's flags).
  static constexpr int kPurposeOpen = 0, kPurposePrepared = 1, kPurposeJob = 3, kPurposeFieldDefs = 4,
                       kPurposeIndexDefs = 5, kPurposeProvider = 6;
  // Holds a purpose flag for a scope.
  class TPurpose {
   public:
    TPurpose(TTRELSADBDataSet& DataSet, int Purpose) : FDataSet(DataSet), FPurpose(Purpose) {
      FWasSet = FDataSet.UseDatabase(FPurpose, true);
    }
    ~TPurpose() {
      if (!FWasSet) {
        try {
          FDataSet.UseDatabase(FPurpose, false);
        } catch (...) {
          // Releasing the database on the way out of a failed job: the job's own error counts.
        }
      }
    }
    TPurpose(const TPurpose&) = delete;
    TPurpose& operator=(const TPurpose&) = delete;

   private:
    TTRELSADBDataSet& FDataSet;
    int FPurpose;
    bool FWasSet = false;
  };

 private:
  void AdoptDefaultSessionDatabase();

  uint16_t FDBFlags = 0;
  TTRELSADatabase* FDatabase = nullptr;
  std::string FDatabaseName, FSessionName;
};

}  // namespace trelsa::components
