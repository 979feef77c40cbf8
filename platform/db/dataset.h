// The dataset base: its states, a window of record buffers plus one spare that a descendant fills
// through its fetch hook, navigation, editing and posting with their Before/After events, bookmarks,
// fields made from the field definitions, the temporary states and data events (heard by the data
// sources of the dataset), the filter properties and the searches a descendant provides.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/dbparams.h"
#include "platform/db/fields.h"
#include "platform/rtl/classes.h"

namespace db {

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TDataEvent : uint8_t {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange, deUpdateRecord, deUpdateState,
  deCheckBrowseMode, dePropertyChange, deFieldListChange, deFocusControl
};
enum TResyncModeFlag : uint8_t { rmExact = 1, rmCenter = 2 };
using TResyncMode = uint8_t;
using TRecordBuffer = uint8_t*;
// A bookmark's bytes; empty means none.
using TBookmark = std::vector<uint8_t>;

enum TFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = uint8_t;
enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint8_t;

class TDataSource;

class TDataSet : public rtl::TComponent {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
  using TDataEventListener = std::function<void(TDataSet* DataSet, TDataEvent Event, intptr_t Info)>;
  using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;

  explicit TDataSet(rtl::TComponent* AOwner);
  ~TDataSet() override;

  TDataSetState GetState() const { return FState; }
  bool GetActive() const { return FState != dsInactive && FState != dsOpening; }
  // Opening runs BeforeOpen, the open, AfterOpen (and AfterScroll when there is a record);
  // closing BeforeClose, the close, AfterClose. A failed open leaves the dataset inactive.
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  // Navigation; each forces browse mode first.
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int Distance);
  bool GetBOF() const { return FBOF; }
  bool GetEOF() const { return FEOF; }
  bool IsEmpty() const { return FActiveRecord >= FRecordCount && FState != dsInsert; }

  // Editing.
  void Append();
  void Insert();
  void Edit();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Posts a modified edit, cancels an unmodified one, ends a key edit.
  void CheckBrowseMode();
  bool GetModified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  bool GetCanModify() { return GetCanModifyState(); }

  // Bookmarks.
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& Bookmark);
  virtual bool BookmarkValid(const TBookmark& Bookmark);
  virtual int CompareBookmarks(const TBookmark& A, const TBookmark& B);

  // Re-reads the buffer window around the cursor's record. rmExact: the record must exist ("Record
  // not found" otherwise); rmCenter: the record goes to the middle of the window.
  virtual void Resync(TResyncMode Mode);
  // Moves the cursor to the active record when it is elsewhere.
  void UpdateCursorPos();
  // Forgets where the cursor is, so that the next use repositions it.
  void CursorPosChanged() { FCurrentRecord = -1; }

  virtual int64_t GetRecordCount() { return 0; }
  virtual int64_t GetRecNo() { return -1; }
  virtual void SetRecNo(int64_t Value) { (void)Value; }

  // Fields.
  TFieldDefs& GetFieldDefs() { return FFieldDefs; }
  // The class this dataset makes the fields of a type with (null: none).
  virtual TFieldClass GetFieldClass(TFieldType DataType) const { return DefaultFieldClass(DataType); }
  int GetFieldCount() const { return static_cast<int>(FFields.size()); }
  TField* GetField(int Index) const { return FFields.at(static_cast<size_t>(Index)).get(); }
  TField* FindField(const std::string& FieldName) const;
  // "Field '%s' not found" when there is none.
  TField* FieldByName(const std::string& FieldName) const;
  void GetFieldNames(std::vector<std::string>& List) const;
  Variant GetFieldValue(const std::string& FieldName) const { return FieldByName(FieldName)->GetAsVariant(); }
  void SetFieldValue(const std::string& FieldName, const Variant& Value) { FieldByName(FieldName)->SetAsVariant(Value); }

  // The field access that field objects use.
  virtual bool GetFieldData(const TField* Field, void* Buffer);
  virtual void SetFieldData(TField* Field, const void* Buffer);
  virtual std::unique_ptr<rtl::TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);
  virtual void CloseBlob(TField* Field) { (void)Field; }

  // The window: BufferCount records are buffered (at least 1); one spare buffer follows them.
  int GetBufferCount() const { return FBufferCount; }
  void SetBufferCount(int Value);
  int GetRecordCountInWindow() const { return FRecordCount; }
  int GetActiveRecord() const { return FActiveRecord; }
  TRecordBuffer ActiveBuffer() const;
  int64_t GetBookmarkSize() const { return FBookmarkSize; }

  // Tells listeners; a field change marks the record modified.
  virtual void DataEvent(TDataEvent Event, intptr_t Info);
  // While controls are disabled the data sources hear nothing; enabling them again tells them
  // of a state change and of a changed dataset.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount != 0; }
  // The source this dataset takes its master values from (none here).
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // Whether the chain of master sources starting at Source reaches this dataset.
  bool IsLinkedTo(const TDataSource* Source) const;
  // The fields named in a ";"-separated list ("Field '%s' not found" for an unknown name).
  void GetFieldList(std::vector<TField*>& List, const std::string& FieldNames) const;

  // Filters: these setters only store; a descendant builds its filters in its overrides.
  const std::string& GetFilter() const { return FFilterText; }
  virtual void SetFilter(const std::string& Value) { FFilterText = Value; }
  bool GetFiltered() const { return FFiltered; }
  virtual void SetFiltered(bool Value) { FFiltered = Value; }
  TFilterOptions GetFilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions Value) { FFilterOptions = Value; }
  const TFilterRecordEvent& GetOnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(TFilterRecordEvent Value) { FOnFilterRecord = std::move(Value); }

  // Searches. KeyValues holds one value per field of KeyFields (a single value goes to the first).
  virtual bool Locate(const std::string& KeyFields, const std::vector<Variant>& KeyValues, TLocateOptions Options);
  bool Locate(const std::string& KeyFields, const Variant& KeyValue, TLocateOptions Options) {
    return Locate(KeyFields, std::vector<Variant>{KeyValue}, Options);
  }
  // Values receives the values of ResultFields of the record found, one per field; False (and no
  // values) when none matches.
  virtual bool LookupValues(const std::string& KeyFields, const std::vector<Variant>& KeyValues,
                            const std::string& ResultFields, std::vector<Variant>& Values);
  // The value of one result field, Null when nothing matches.
  Variant Lookup(const std::string& KeyFields, const std::vector<Variant>& KeyValues, const std::string& ResultField);
  // The find-record operations: the next (or prior) record that the filter accepts, counted from
  // the start (end) with Restart; False leaves the dataset where it was.
  bool FindFirst() { return SetFound(FindRecord(true, true)); }
  bool FindNext() { return SetFound(FindRecord(false, true)); }
  bool FindPrior() { return SetFound(FindRecord(false, false)); }
  bool FindLast() { return SetFound(FindRecord(true, false)); }
  bool GetFound() const { return FFound; }

  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
      AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
      AfterScroll, OnNewRecord;
  // The stand-in for data links: hears every data event.
  TDataEventListener OnDataEvent;

  // ---- What a provider asks of a dataset; the framework's answers ----
  // No table, no command, no parameters and no SQL: a provider of a plain dataset only reads it.
  virtual std::string PSGetTableName() { return std::string(); }
  virtual void PSSetCommandText(const std::string& CommandText) { (void)CommandText; }
  virtual void PSSetParams(const TParams& AParams) { (void)AParams; }
  virtual bool PSIsSQLSupported() { return false; }
  // An open dataset goes back to its first record.
  virtual void PSReset();
  // The fields marked pfInKey, ";"-separated.
  virtual std::string PSGetKeyFields();
  // None.
  virtual std::unique_ptr<TIndexDef> PSGetDefaultOrder() { return nullptr; }
  virtual std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions IndexTypes) {
    (void)IndexTypes;
    return nullptr;
  }
  virtual TParams* PSGetParams() { return nullptr; }
  // "Executing commands is not supported".
  virtual void PSExecute();
  // E as an update error: its message, no context, code 0 and the previous error's code.
  virtual EUpdateError PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev);

 protected:
  // ---- What a descendant provides; the defaults are a dataset without records. ----
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const { return FState != dsInactive; }
  virtual void InternalInitFieldDefs() {}
  virtual TRecordBuffer AllocRecordBuffer();
  virtual void FreeRecordBuffer(TRecordBuffer& Buffer);
  virtual int GetRecordSize() const { return 0; }
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck);
  virtual void InternalInitRecord(TRecordBuffer Buffer) { (void)Buffer; }
  // The framework's record initialisation: InternalInitRecord, then marked as an inserted record.
  virtual void InitRecord(TRecordBuffer Buffer);
  virtual void InternalFirst() {}
  virtual void InternalLast() {}
  virtual void InternalSetToRecord(TRecordBuffer Buffer) { (void)Buffer; }
  virtual void InternalGotoBookmark(const uint8_t* Bookmark) { (void)Bookmark; }
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) { (void)Buffer; return bfCurrent; }
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) { (void)Buffer; (void)Value; }
  virtual void GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) { (void)Buffer; (void)Data; }
  virtual void SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) { (void)Buffer; (void)Data; }
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  // The framework's post checks: every required data field has a value.
  virtual void InternalPost();
  virtual void InternalCancel() {}
  virtual void InternalDelete() {}
  virtual void InternalHandleException();
  virtual bool GetCanModifyState() { return true; }
  // The state's field buffer (null when the state has none).
  virtual TRecordBuffer GetStateBuffer();
  virtual void ClearCalcFields(TRecordBuffer Buffer) { (void)Buffer; }
  virtual void GetCalcFields(TRecordBuffer Buffer) { (void)Buffer; }
  virtual bool IsIndexField(const TField* Field) const { (void)Field; return false; }
  virtual bool FindRecord(bool Restart, bool GoForward) {
    (void)Restart;
    (void)GoForward;
    return false;
  }

  // Opening and closing: the open creates the field objects and fills the window.
  virtual void OpenCursor();
  virtual void CloseCursor();
  virtual void DoBeforeClose() { if (BeforeClose) BeforeClose(this); }
  virtual void DoBeforeDelete() { if (BeforeDelete) BeforeDelete(this); }
  virtual void DoOnNewRecord() { if (OnNewRecord) OnNewRecord(this); }
  void DoBeforeScroll() { if (BeforeScroll) BeforeScroll(this); }
  void DoAfterScroll() { if (AfterScroll) AfterScroll(this); }

  // Field objects.
  virtual std::unique_ptr<TField> CreateFieldForDef(const TFieldDef& Def);
  void CreateFields();
  void DestroyFields();
  bool GetDefaultFields() const { return FDefaultFields; }
  void FreeFieldBuffers();

  // The window's mechanics.
  void SetBufListSize(int Value);
  void ClearBuffers();
  void ActivateBuffers();
  bool GetNextRecord();
  bool GetPriorRecord();
  virtual int GetNextRecords();
  virtual int GetPriorRecords();
  void MoveBuffer(int CurIndex, int NewIndex);
  void SetCurrentRecord(int Index);
  TRecordBuffer GetBuffer(int Index) const { return FBuffers.at(static_cast<size_t>(Index)); }
  // The spare buffer after the buffered records.
  TRecordBuffer SpareBuffer() const { return FBuffers.at(static_cast<size_t>(FRecordCount)); }
  int GetCurrentRecordIndex() const { return FCurrentRecord; }
  void SetBookmarkSize(int Value) { FBookmarkSize = Value; }

  void SetState(TDataSetState Value);
  // Enters a state for a moment; RestoreState returns to the one given back.
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);
  void CheckActive() const;
  void CheckInactive() const;
  // Closes without events, for the destructors of derived datasets.
  void CloseQuietly();

 private:
  friend class TDataSource;
  bool SetFound(bool Value) { return FFound = Value; }
  void BeginInsertAppend();
  void EndInsertAppend();
  // Moves the cursor to the active record, then runs Operation.
  void CheckOperation(const std::function<void()>& Operation);

  TDataSetState FState = dsInactive;
  TFieldDefs FFieldDefs;
  std::vector<std::unique_ptr<TField>> FFields;
  bool FDefaultFields = false;
  std::vector<TRecordBuffer> FBuffers;
  int FBufferCount = 1;
  int FRecordCount = 0;
  int FActiveRecord = 0;
  int FCurrentRecord = -1;
  int FBookmarkSize = 0;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  bool FFound = false;
  std::vector<TDataSource*> FDataSources;
  int FDisableCount = 0;
  TDataSetState FDisableState = dsInactive;
  std::string FFilterText;
  bool FFiltered = false;
  TFilterOptions FFilterOptions = 0;
  TFilterRecordEvent FOnFilterRecord;
};

// The definitions of the types asked for (any option in IndexTypes; all for none) as a new list.
std::unique_ptr<TIndexDefs> GetIndexDefs(const TIndexDefs& Defs, TIndexOptions IndexTypes);

}  // namespace db
