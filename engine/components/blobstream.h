// The stream over one BLOB field of a dataset's current record buffer. The value lives in the
// cursor's BLOB buffer; the stream holds only a position.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/db/fields.h"
#include "platform/rtl/streams.h"

namespace trelsa::components {

class TTRELSABaseDataSet;

class TTRELSABlobStream : public rtl::TStream {
 public:
  // A write mode needs an editable field and, on a table or query, an edit or insert state.
  TTRELSABlobStream(db::TBlobField* Field, db::TBlobStreamMode Mode);
  // A modified value stays open for the post; an unmodified one is freed.
  ~TTRELSABlobStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  // On a read stream: Count comes back and nothing changes, nor is the stream marked modified.
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, rtl::TSeekOrigin Origin) override;
  int64_t GetSize() override { return GetBlobSize(); }
  void SetSize(int64_t NewSize) override;
  void Truncate();
  int64_t GetBlobSize();
  bool GetModified() const { return FModified; }

 private:
  bool Editable() const { return FOpened && !FReadOnly; }

  db::TBlobField* FField;
  TTRELSABaseDataSet* FDataSet;
  uint8_t* FBuffer = nullptr;
  std::vector<uint8_t> FOwnRecord;
  uint16_t FFieldNo = 0;
  bool FPhysical = false;
  bool FOpened = false;
  bool FReadOnly = true;
  bool FModified = false;
  int64_t FPosition = 0;
};

}  // namespace trelsa::components
