// A dataset of exactly one record that lives in a buffer the engine owns, and the record object
// that trigger and error events hand to application code: its fields read and write the engine's
// record buffer in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset.h"

namespace trelsa::components {

class TTRELSARecordDataSet : public TTRELSABaseDataSet {
 public:
  explicit TTRELSARecordDataSet(rtl::TComponent* AOwner) : TTRELSABaseDataSet(AOwner) {}
  ~TTRELSARecordDataSet() override;

  bool GetStateRecordBuffer(uint8_t*& Buffer) override;
  bool GetUsePhysicalFields() const override { return FPhysicalFields; }
  bool GetFieldData(const db::TField* Field, void* Buffer) override;
  void SetFieldData(db::TField* Field, const void* Buffer) override;
  int64_t GetRecordCount() override { return 1; }
  int64_t GetRecNo() override { return FRecordNumber; }
  int32_t GetRecordID() const;
  std::string GetRecordHash() const;
  size_t GetEngineRecordSize() const;

  // Binds the view to a record of a cursor: opens it the first time, re-reads the one buffer after.
  void Attach(TDataCursor* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer,
              bool PhysicalFields);

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FHandle != nullptr; }
  void InternalInitFieldDefs() override;
  db::TGetResult GetRecord(db::TRecordBuffer Buffer, db::TGetMode GetMode, bool DoCheck) override;
  void InternalFirst() override { FPosition = 0; }
  void InternalLast() override { FPosition = 2; }
  // The one record is edited in place: posting only ends the edit state.
  void InternalPost() override {}

 private:
  bool FPhysicalFields = true;
  int32_t FPosition = 0;
  int32_t FRecordNumber = 0;
  uint8_t* FRecordBuffer = nullptr;
  uint8_t* FOldRecordBuffer = nullptr;
};

class TTRELSARecord {
 public:
  TTRELSARecord();
  ~TTRELSARecord();
  TTRELSARecord(const TTRELSARecord&) = delete;
  TTRELSARecord& operator=(const TTRELSARecord&) = delete;

  int GetFieldCount() const { return FRecordDataSet->GetFieldCount(); }
  db::TField* GetField(int Index) const { return FRecordDataSet->GetField(Index); }
  db::TField* FieldByName(const std::string& Name) const { return FRecordDataSet->FieldByName(Name); }
  db::TField* FindField(const std::string& Name) const { return FRecordDataSet->FindField(Name); }
  void GetFieldNames(std::vector<std::string>& List) const { FRecordDataSet->GetFieldNames(List); }
  db::Variant GetFieldValue(const std::string& Name) const { return FRecordDataSet->GetFieldValue(Name); }
  void SetFieldValue(const std::string& Name, const db::Variant& Value) { FRecordDataSet->SetFieldValue(Name, Value); }
  bool GetModified() const { return FRecordDataSet->GetModified(); }
  int64_t GetRecNo() const { return FRecordDataSet->GetRecNo(); }
  int32_t GetRecordID() const { return FRecordDataSet->GetRecordID(); }
  std::string GetRecordHash() const { return FRecordDataSet->GetRecordHash(); }
  size_t GetRecordSize() const { return FRecordDataSet->GetEngineRecordSize(); }
  std::unique_ptr<rtl::TStream> CreateBlobStream(db::TField* Field, db::TBlobStreamMode Mode) {
    return FRecordDataSet->CreateBlobStream(Field, Mode);
  }
  int32_t GetBlobFieldData(int32_t FieldNo, std::vector<uint8_t>& Buffer) {
    return FRecordDataSet->GetBlobFieldData(FieldNo, Buffer);
  }
  TTRELSARecordDataSet& DataSet() const { return *FRecordDataSet; }

  void AttachCursorRecord(TDataCursor* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer,
                          bool PhysicalFields) {
    FRecordDataSet->Attach(Cursor, RecordNumber, RecordBuffer, OldRecordBuffer, PhysicalFields);
  }
  void BeginRecordEdit() { FRecordDataSet->Edit(); }
  // Posts a modified edit, cancels an unmodified one.
  void EndRecordEdit();
  bool IsRecordEditing() const { return FRecordDataSet->GetState() == db::dsEdit; }

 private:
  std::unique_ptr<TTRELSARecordDataSet> FRecordDataSet;
};

}  // namespace trelsa::components
