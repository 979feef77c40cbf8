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
#include <memory>
#include <string>
#include <vector>

#include "engine/components/engineinstance.h"
#include "engine/core/cursor/cursor.h"
#include "platform/db/dataset.h"

namespace trelsa::components {

class TTRELSADatabase;
class TTRELSASession;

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

 protected:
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

 private:
  template <typename Step>
  int RefillWindow(Step step);
};

// A dataset that needs its database open for one or more purposes (flags 0 to 15).
class TTRELSADBDataSet : public TTRELSADataSet {
 public:
  using TTRELSADataSet::TTRELSADataSet;
  ~TTRELSADBDataSet() override;

  const std::string& GetDatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& Value);
  const std::string& GetSessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  TTRELSADatabase* GetDatabase() const { return FDatabase; }
  TDataDirectory* GetDBHandle() const;
  TTRELSASession* GetDBSession() const;

  TTRELSADatabase* OpenDatabase();
  void CloseDatabase(TTRELSADatabase* Database);
  // Sets or clears one purpose flag; the result is whether it was set before.
  virtual bool UseDatabase(int Purpose, bool InUse);

 protected:
  void OpenCursor() override;
  void CloseCursor() override;
  void Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) override;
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
