// The dataset's transfers on a cursor: delimited text in and out and table streams, with their
// progress events and the dataset finding its record again afterwards.
#include <limits>

#include "engine/components/dataset.h"
#include "engine/foundation/oslayer.h"

namespace trelsa::components {

namespace {

// Takes the cursor's progress callback back on every way out of a job.
struct TProgressOff {
  // Holds the cursor by reference, so each job declares it inside its lambda before setting the
  // callback, and the callback is cleared even when the job throws.
  TDataCursor& C;
  ~TProgressOff() { C.SetProgressCallback(nullptr, nullptr); }
};

}  // namespace

// A job may run while the dataset is closed, and then nothing needs to follow the cursor.
// Otherwise the dataset marks its position stale and moves the cursor back to the current record.
void TTRELSADataSet::AfterCursorJob(bool Resynchronise) {
  if (!GetActive()) return;
  CursorPosChanged();
  UpdateCursorPos();
  if (Resynchronise) Resync(0);
}

// A failing job still gets AfterCursorJob. An error from that step is dropped so that the rethrow
// reports the job's own exception.
void TTRELSADataSet::RunCursorJob(bool Resynchronise, const std::function<void()>& Job) {
  try {
    Job();
  } catch (...) {
    try {
      AfterCursorJob(Resynchronise);
    } catch (const std::exception&) {
      // The job's own error is the one reported.
    }
    throw;
  }
  AfterCursorJob(Resynchronise);
}

void TTRELSADataSet::ImportInto(TDataCursor& Cursor, const std::string& FileToImport, char Delimiter,
                                bool ReadHeaders, const std::vector<std::string>* FieldsToImport,
                                const std::string& DateFormat, const std::string& TimeFormat, char DecSeparator) {
  if (GetActive()) CheckBrowseMode();
  std::vector<const TFieldDefinition*> fields;
  // With ReadHeaders the list stays empty and the cursor takes the names from the file's first
  // line. For example, FieldsToImport {"Name", "Extra", "Id"} on a table without Extra gives
  // {Name's definition, nullptr, Id's definition}, so the second column is skipped.
  if (!ReadHeaders) {
    if (FieldsToImport == nullptr) {
      for (uint16_t i = 1; i <= Cursor.GetFieldCount(); ++i) fields.push_back(Cursor.GetFieldDefinition(i));
    } else {
      // A column the table has no field for is read and left out.
      for (const std::string& name : *FieldsToImport) {
        fields.push_back(Cursor.FieldExists(name) ? Cursor.GetFieldDefinitionByName(name) : nullptr);
      }
    }
  }
  // Import changes the records, so the dataset's buffers are re-read afterwards (true). Export
  // below leaves them as they are (false).
  RunCursorJob(true, [&] {
    TProgressOff off{Cursor};
    // With OnImportProgress unassigned, the callback is null and the last argument tells the
    // cursor not to report progress.
    Cursor.SetProgressCallback(this, ProgressCallback<&TTRELSADataSet::OnImportProgress>());
    Cursor.ImportTable(FileToImport, Delimiter, ReadHeaders, fields, DateFormat, TimeFormat, DecSeparator,
                       static_cast<bool>(OnImportProgress));
  });
}

void TTRELSADataSet::ExportFrom(TDataCursor& Cursor, const std::string& ExportToFile, char Delimiter,
                                bool WriteHeaders, const std::vector<std::string>* FieldsToExport,
                                const std::string& DateFormat, const std::string& TimeFormat, char DecSeparator) {
  if (GetActive()) CheckBrowseMode();
  std::vector<const TFieldDefinition*> fields;
  if (FieldsToExport == nullptr) {
    for (uint16_t i = 1; i <= Cursor.GetFieldCount(); ++i) fields.push_back(Cursor.GetFieldDefinition(i));
  } else {
    // An unknown name raises here, before the file is touched.
    for (const std::string& name : *FieldsToExport) fields.push_back(Cursor.GetFieldDefinitionByName(name));
  }
  RunCursorJob(false, [&] {
    TProgressOff off{Cursor};
    Cursor.SetProgressCallback(this, ProgressCallback<&TTRELSADataSet::OnExportProgress>());
    Cursor.ExportTable(ExportToFile, Delimiter, WriteHeaders, fields, DateFormat, TimeFormat, DecSeparator,
                       static_cast<bool>(OnExportProgress));
  });
}

void TTRELSADataSet::LoadInto(TDataCursor& Cursor, rtl::TStream& SourceStream) {
  if (GetActive()) CheckBrowseMode();
  const int64_t size = SourceStream.GetSize();
  // The cursor takes the size as a signed 32-bit count, so anything over 2147483647 bytes is
  // refused before anything is read.
  if (size < 0 || size > std::numeric_limits<int32_t>::max()) db::DatabaseError("The stream is too large to load");
  std::vector<uint8_t> block(static_cast<size_t>(size));
  // The stream is always read from its start, wherever its position was.
  SourceStream.SetPosition(0);
  if (size > 0) SourceStream.ReadBuffer(block.data(), size);
  RunCursorJob(true, [&] {
    TProgressOff off{Cursor};
    Cursor.SetProgressCallback(this, ProgressCallback<&TTRELSADataSet::OnLoadFromStreamProgress>());
    Cursor.LoadFromStream(block.data(), static_cast<int32_t>(size), 0, static_cast<bool>(OnLoadFromStreamProgress),
                          false);
  });
}

void TTRELSADataSet::SaveFrom(TDataCursor& Cursor, rtl::TStream& DestStream) {
  if (GetActive()) CheckBrowseMode();
  // Owns the block that the cursor's SaveToStream fills. On every way out, the destructor resizes
  // it to zero, and only when something was allocated.
  struct TBlock {
    uint8_t* Buffer = nullptr;
    int32_t Size = 0;
    ~TBlock() {
      if (Buffer == nullptr) return;
      void* block = Buffer;
      int64_t capacity = Size;
      ResizeBuffer(0, block, capacity, true);
    }
  } block;
  RunCursorJob(false, [&] {
    {
      TProgressOff off{Cursor};
      Cursor.SetProgressCallback(this, ProgressCallback<&TTRELSADataSet::OnSaveToStreamProgress>());
      Cursor.SaveToStream(block.Buffer, block.Size, 0, static_cast<bool>(OnSaveToStreamProgress));
    }
    // Truncating first replaces the old contents, so an empty save leaves the stream empty.
    DestStream.SetSize(0);
    DestStream.SetPosition(0);
    if (block.Size > 0) DestStream.WriteBuffer(block.Buffer, block.Size);
  });
}

}  // namespace trelsa::components
