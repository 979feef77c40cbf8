// The one-record dataset and the record object of trigger and error events.
#include "engine/components/record.h"

#include <cstdio>

#include "engine/foundation/coding.h"

namespace trelsa::components {

// The destructor only closes the view: the cursor and both record buffers belong to the engine, so
// nothing here frees them.
TTRELSARecordDataSet::~TTRELSARecordDataSet() {
  // The cursor may be going away with this view: closing must not reach it.
  FHandle = nullptr;
  CloseQuietly();
}

void TTRELSARecordDataSet::Attach(TDataCursor* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer,
                                  uint8_t* OldRecordBuffer, bool PhysicalFields) {
  // The field definitions depend on both the cursor and the physical/logical choice, so a change
  // in either one closes the view and InternalOpen then rebuilds the fields from the new source.
  const bool rebind = GetActive() && (Cursor != FHandle || PhysicalFields != FPhysicalFields);
  if (rebind) Close();
  FHandle = Cursor;
  FPhysicalFields = PhysicalFields;
  FRecordNumber = RecordNumber;
  FRecordBuffer = RecordBuffer;
  FOldRecordBuffer = OldRecordBuffer;
  // After a rebind Close this is false, so the view reopens; with the same layout it stays open
  // and First re-reads the newly bound record buffer.
  if (!GetActive()) {
    Open();
  } else {
    CheckBrowseMode();
    First();
  }
}

void TTRELSARecordDataSet::InternalInitFieldDefs() {
  GetFieldDefs().Clear();
  if (FHandle == nullptr) return;
  if (FPhysicalFields) {
    // Physical definitions are probed upward from 1 up to kMaxFieldCount and stop at the first
    // missing one, while the logical loop below runs to GetFieldCount and only skips gaps; hidden
    // fields are left out of both.
    for (uint16_t i = 1; i <= kMaxFieldCount; ++i) {
      const TFieldDefinition* def = FHandle->GetTable()->GetPhysicalFieldDefinition(i);
      if (def == nullptr) break;
      if (!def->Hidden) AddFieldDefinition(DecodeFieldDefinition(*def));
    }
  } else {
    for (uint16_t i = 1; i <= FHandle->GetFieldCount(); ++i) {
      const TFieldDefinition* def = FHandle->GetFieldDefinition(i);
      if (def != nullptr && !def->Hidden) AddFieldDefinition(DecodeFieldDefinition(*def));
    }
  }
}

void TTRELSARecordDataSet::InternalOpen() {
  GetFieldDefs().SetUpdated(false);
  InternalInitFieldDefs();
  GetFieldDefs().SetUpdated(true);
  CreateFields();
  // Position 0 is before the one record, 1 is the record and 2 is past it; Open starts before the
  // record.
  FPosition = 0;
}

void TTRELSARecordDataSet::InternalClose() {
  if (GetDefaultFields()) DestroyFields();
}

db::TGetResult TTRELSARecordDataSet::GetRecord(db::TRecordBuffer Buffer, db::TGetMode GetMode, bool DoCheck) {
  (void)Buffer;
  if (FHandle == nullptr) {
    if (DoCheck) db::DatabaseError("No record to show");
    return db::grError;
  }
  // For example, from 0 gmNext gives 1 and grOK, and a second gmNext gives 2 and grEOF; after
  // InternalLast (2) gmPrior gives 1 and grOK, and another gmPrior gives 0 and grBOF.
  switch (GetMode) {
    case db::gmCurrent:
      return FPosition == 1 ? db::grOK : FPosition > 1 ? db::grEOF : db::grBOF;
    case db::gmNext:
      ++FPosition;
      return FPosition <= 1 ? db::grOK : db::grEOF;
    case db::gmPrior:
      --FPosition;
      return FPosition >= 1 ? db::grOK : db::grBOF;
  }
  return db::grError;
}

bool TTRELSARecordDataSet::GetStateRecordBuffer(uint8_t*& Buffer) {
  // Old-value reads use the engine's old buffer; a null buffer returns false, so the field reads
  // as having no data.
  Buffer = GetState() == db::dsOldValue ? FOldRecordBuffer : FRecordBuffer;
  return Buffer != nullptr;
}

bool TTRELSARecordDataSet::GetFieldData(const db::TField* Field, void* Buffer) {
  uint8_t* record = nullptr;
  if (FHandle == nullptr || Field->GetFieldNo() <= 0 || !GetStateRecordBuffer(record)) return false;
  const auto number = static_cast<uint16_t>(Field->GetFieldNo());
  // A true result from GetPhysicalField is negated, so here it means the field is blank.
  if (FPhysicalFields) return !FHandle->GetPhysicalField(number, record, static_cast<uint8_t*>(Buffer));
  bool blank = true;
  FHandle->GetField(number, record, static_cast<uint8_t*>(Buffer), blank);
  return !blank;
}

void TTRELSARecordDataSet::SetFieldData(db::TField* Field, const void* Buffer) {
  const db::TDataSetState s = GetState();
  // A write outside the edit, insert or set-key states is dropped without a field change event.
  if (s != db::dsEdit && s != db::dsInsert && s != db::dsSetKey) return;
  uint8_t* record = nullptr;
  if (Field->GetFieldNo() > 0 && FHandle != nullptr && GetStateRecordBuffer(record)) {
    const auto number = static_cast<uint16_t>(Field->GetFieldNo());
    const auto* value = static_cast<const uint8_t*>(Buffer);
    if (FPhysicalFields) {
      FHandle->PutPhysicalField(number, record, value, false);
    } else {
      FHandle->PutField(number, record, value, false, false);
    }
  }
  // The change event is raised even when no handle or buffer took the value.
  DataEvent(db::deFieldChange, reinterpret_cast<intptr_t>(Field));
}

int32_t TTRELSARecordDataSet::GetRecordID() const {
  return FRecordBuffer == nullptr ? 0 : TDataCursor::GetRecordID(FRecordBuffer);
}

std::string TTRELSARecordDataSet::GetRecordHash() const {
  if (FRecordBuffer == nullptr) return std::string();
  const TMD5Digest digest = TDataCursor::GetRecordHash(FRecordBuffer);
  // The digest's four 32-bit words become 16 bytes in the order A, B, C, D, and each byte becomes
  // two upper-case hex digits, which gives a 32-character string.
  uint8_t bytes[16];
  EncodeInt32(bytes, digest.A);
  EncodeInt32(bytes + 4, digest.B);
  EncodeInt32(bytes + 8, digest.C);
  EncodeInt32(bytes + 12, digest.D);
  std::string out;
  char hex[3];
  for (uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    out += hex;
  }
  return out;
}

size_t TTRELSARecordDataSet::GetEngineRecordSize() const { return FHandle == nullptr ? 0 : FHandle->GetRecordSize(); }

// The record dataset has no owner; the unique_ptr alone frees it.
TTRELSARecord::TTRELSARecord() : FRecordDataSet(std::make_unique<TTRELSARecordDataSet>(nullptr)) {}

TTRELSARecord::~TTRELSARecord() = default;

void TTRELSARecord::EndRecordEdit() {
  if (FRecordDataSet->GetState() != db::dsEdit) return;
  if (FRecordDataSet->GetModified()) {
    FRecordDataSet->Post();
  } else {
    FRecordDataSet->Cancel();
  }
}

}  // namespace trelsa::components
