// Delimited text: ExportTable writes chosen fields of the records the cursor sees, one line per
// record; ImportTable appends one record per line of such a file. Both work through 64 KB pieces.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/expr/evalconvert.h"
#include "engine/core/expr/importparser.h"
#include "engine/core/maint/progress.h"
#include "engine/core/tables/datatable.h"
#include "engine/foundation/enginefile.h"
#include "engine/foundation/engineerror.h"
#include "engine/foundation/textforms.h"

namespace trelsa {

namespace {

// One piece of the file; the byte after it stays 0 so that the parser always finds an end.
constexpr size_t kPieceSize = 65536;
// Output is written whenever the next value would take the buffer past this.
constexpr size_t kOutputLimit = 65535;
// An imported value keeps at most this many characters.
constexpr size_t kMaxValueLength = 512;
// Columns a file may hold (the size of a field list).
constexpr size_t kMaxColumns = 1024;
// A shared table takes its records in batches, each under one hold of its write lock and written
// by one flush; a batch ends at this many records or once it has held the lock this long, so that
// readers in other processes are kept out only briefly, and before every progress report, so
// that no callback runs while they wait (a piece of the file that makes no report leaves its
// batch open: the next piece's records join it).
constexpr int32_t kBatchRecords = 5000;
constexpr std::chrono::milliseconds kBatchHold{20};

bool IsDateTimeType(uint8_t type) { return type == ftDate || type == ftTime || type == ftTimeStamp; }
bool IsNumericType(uint8_t type) { return type == ftFloat || type == ftBCD; }

// The bytes of a buffer wide enough for the field's stored value and for any text form of it.
size_t ValueRoom(const TFieldDefinition& f) {
  const size_t textRoom = std::max<size_t>(kMaxValueLength + 2, static_cast<size_t>(f.DataSize) * 2 + 2);
  return std::max<size_t>(f.DataSize, textRoom) + 8;
}
std::vector<uint8_t> ValueBuffer(const TFieldDefinition& f) { return std::vector<uint8_t>(ValueRoom(f), 0); }

// The cursor's field position (1 ..) of a caller's definition, matched by name (9985 when absent).
uint16_t FieldPosition(const TDataCursor& c, const TFieldDefinition& f) {
  c.GetFieldDefinitionByName(f.FieldName);
  return static_cast<uint16_t>(c.GetFieldPosByName(f.FieldName) + 1);
}

[[noreturn]] void RaiseExportError(const std::string& tableName, const std::string& message,
                                   const std::string& fieldName = std::string()) {
  TErrorContext context;
  context.TableName = tableName;
  context.FieldName = fieldName;
  context.Message = message;
  RaiseTableError(TRELSA_EXPORTERROR, context);
}

struct TImportColumn {
  const TFieldDefinition* Definition = nullptr;  // the cursor's own definition; null: skipped
  uint16_t Position = 0;
};

}  // namespace

int32_t TDataCursor::ImportTable(const std::string& fileToImport, char delimiter, bool readHeaders,
                                 const std::vector<const TFieldDefinition*>& fieldDefinitions,
                                 const std::string& dateFormat, const std::string& timeFormat, char decSeparator,
                                 bool sendProgress) {
  CheckOpen();
  if (GetIsRemote())
    return RemoteTextTransfer(REQUEST_IMPORTTABLE, fileToImport, delimiter, readHeaders, fieldDefinitions, dateFormat,
                              timeFormat, decSeparator, sendProgress);
  int32_t appended = 0;
  // The flag only tells a server which callbacks to send back; here a set callback is called.
  (void)sendProgress;
  TJobProgress progress([this](uint16_t percent) {
    DoProgress(percent);
  }, GetProgressPercent());
  // Batches on a shared table outside a transaction (an exclusive one, or a transaction, already
  // holds its writes until its own flush).
  const bool batched = !FExclusive && !FMarkedReadOnly && !GetInTransaction() && !FDataTable->GetInWriteBatch();
  int32_t batchRecords = 0;
  std::chrono::steady_clock::time_point batchStart;
  auto endBatch = [&] {
    if (!FDataTable->GetInWriteBatch()) return;
    batchRecords = 0;
    FDataTable->EndWriteBatch();
    SynchLastUpdateStamps();
  };
  auto append = [&](uint8_t* record) {
    if (batched && !FDataTable->GetInWriteBatch()) {
      if (FDataTable->BeginWriteBatch() || PerformChangeDetection()) ForceRefresh();
      batchStart = std::chrono::steady_clock::now();
    }
    AppendRecord(record, false, true, false, false, false);
    ++appended;
    if (batched && (++batchRecords >= kBatchRecords || std::chrono::steady_clock::now() - batchStart >= kBatchHold))
      endBatch();
  };
  try {
    std::vector<TImportColumn> columns;
    for (const TFieldDefinition* f : fieldDefinitions) {
      TImportColumn column;
      if (f != nullptr) {
        column.Position = FieldPosition(*this, *f);
        column.Definition = GetFieldDefinition(column.Position);
      }
      columns.push_back(column);
    }
    if (columns.size() > kMaxColumns) columns.resize(kMaxColumns);
    // One conversion buffer for the whole import, grown to the widest field met, instead of one
    // made for every value.
    std::vector<uint8_t> value;

    TEngineFile file;
    file.SetFileName(fileToImport);
    file.SetExclusive(true);
    file.SetReadOnly(true);
    file.OpenFile();
    const int64_t fileSize = file.GetSize();

    std::vector<char> buffer(kPieceSize + 1, 0);
    std::vector<uint8_t> record(FRecordSize, 0);
    InitRecord(record.data());
    TImportParser parser(this);
    parser.SetFieldDelimiter(delimiter);
    parser.SetErrorCode(TRELSA_IMPORTERROR);
    parser.SetErrorTableName(GetProperTableName());
    parser.SetErrorContext("import data");

    bool headerPending = readHeaders;
    size_t carried = 0;
    int64_t bytesRead = 0;
    bool finished = fileSize <= 0;  // an empty file imports nothing
    while (!finished) {
      const size_t wanted = kPieceSize - carried;
      const int32_t got = file.Read(buffer.data() + carried, static_cast<int32_t>(wanted), true);
      bytesRead += got;
      const size_t length = carried + static_cast<size_t>(std::max(got, 0));
      std::memset(buffer.data() + length, 0, buffer.size() - length);
      const bool lastPiece = bytesRead >= fileSize || static_cast<size_t>(got) < wanted;
      const char* dataEnd = buffer.data() + length;

      parser.SetExpression(buffer.data());
      if (columns.empty() && !readHeaders) parser.InvalidError("No fields specified");

      size_t column = 0;
      bool lineHasContent = false;
      // Ends the line being parsed: appends its record (or takes it as the header line).
      auto endLine = [&](bool atEnd) {
        if (headerPending) {
          if (!lineHasContent) {
            if (atEnd) return;
            parser.InvalidError("No fields specified");
          }
          headerPending = false;
          if (std::none_of(columns.begin(), columns.end(), [](const TImportColumn& c) { return c.Definition; }))
            parser.InvalidError("No fields specified");
        } else if (lineHasContent) {
          append(record.data());
        }
        InitRecord(record.data());
        column = 0;
        lineHasContent = false;
      };

      for (;;) {
        const char token = parser.NextToken();
        if (token == TImportParser::tkCarriageReturn || token == TImportParser::tkLineFeed) {
          if (token == TImportParser::tkCarriageReturn && parser.NextToken() != TImportParser::tkLineFeed) {
            // A CR LF split by the piece's end means a line longer than the buffer.
            if (!lastPiece && parser.GetTokenPtr() >= dataEnd) parser.InvalidExpressionError();
            parser.ExpectedTokenError(TImportParser::tkLineFeed);
          }
          endLine(false);
          const char* next = parser.GetTokenPtr() + 1;
          parser.IncLine();
          // Go on while a complete line follows; otherwise it starts the next piece.
          if (!lastPiece && std::memchr(next, '\n', static_cast<size_t>(dataEnd - next)) == nullptr) {
            carried = static_cast<size_t>(dataEnd - next);
            std::memmove(buffer.data(), next, carried);
            break;
          }
        } else if (token == TImportParser::tkEnd) {
          // A NUL inside the data, or a line that does not fit a piece.
          if (parser.GetTokenPtr() < dataEnd || !lastPiece) parser.InvalidExpressionError();
          endLine(true);
          finished = true;
          break;
        } else if (token == delimiter) {
          ++column;
          lineHasContent = true;
        } else if (headerPending) {
          lineHasContent = true;
          if (column >= kMaxColumns) parser.InvalidError("Invalid number of fields");
          const TFieldDefinition* f = GetFieldDefinitionByName(parser.TokenAsString());
          if (columns.size() <= column) columns.resize(column + 1);
          columns[column].Definition = f;
          columns[column].Position = static_cast<uint16_t>(GetFieldPosByName(f->FieldName) + 1);
        } else {
          lineHasContent = true;
          if (column >= columns.size()) parser.InvalidError("Invalid number of fields");
          const TImportColumn& target = columns[column];
          if (target.Definition == nullptr) continue;
          std::string text = parser.TokenAsString();
          if (text.size() > kMaxValueLength) text.resize(kMaxValueLength);
          if (text.empty()) continue;  // the field keeps its default
          const TFieldDefinition& f = *target.Definition;
          if (f.DataType == ftBlob) {
            PutField(target.Position, record.data(), nullptr, false, false);
            continue;
          }
          const size_t room = ValueRoom(f);
          if (value.size() < room) value.resize(room);
          std::memset(value.data(), 0, room);
          std::memcpy(value.data(), text.data(), text.size());
          bool converted;
          if (IsDateTimeType(f.DataType))
            converted = FormattedTextToDateTimeField(value.data(), room, f.DataType, dateFormat, timeFormat);
          else if (IsNumericType(f.DataType))
            converted = TextToNumericField(value.data(), room, f.DataType, decSeparator);
          else
            converted = ConvertFieldValue(ftString, static_cast<uint16_t>(text.size() + 1), 0, f.DataType, f.DataSize,
                                          f.Decimals, value.data());
          if (!converted) parser.InvalidExpressionError();
          PutField(target.Position, record.data(), value.data(), false, false);
        }
      }
      if (fileSize > 0 && progress.WouldReport(bytesRead, fileSize)) {
        endBatch();
        progress.Advance(bytesRead, fileSize);
      }
    }
    endBatch();
    progress.Finish();
  } catch (...) {
    // The records before the fault are written and the lock let go; a failure of that write is
    // the one reported, since those records did not reach the files.
    try {
      endBatch();
    } catch (...) {
      ForceRefresh();
      throw;
    }
    ForceRefresh();
    throw;
  }
  ForceRefresh();
  return appended;
}

int32_t TDataCursor::ExportTable(const std::string& exportToFile, char delimiter, bool writeHeaders,
                                 const std::vector<const TFieldDefinition*>& fieldDefinitions,
                                 const std::string& dateFormat, const std::string& timeFormat, char decSeparator,
                                 bool sendProgress) {
  CheckOpen();
  std::vector<uint16_t> positions;
  for (const TFieldDefinition* f : fieldDefinitions)
    if (f != nullptr) positions.push_back(FieldPosition(*this, *f));
  if (positions.empty()) RaiseExportError(GetProperTableName(), "No fields specified for export data");
  if (GetIsRemote())
    return RemoteTextTransfer(REQUEST_EXPORTTABLE, exportToFile, delimiter, writeHeaders, fieldDefinitions, dateFormat,
                              timeFormat, decSeparator, sendProgress);
  if (positions.size() > kMaxColumns) positions.resize(kMaxColumns);

  TEngineFile file;
  file.SetFileName(exportToFile);
  file.SetExclusive(true);
  file.CreateFile();

  std::string out;
  out.reserve(kOutputLimit + 1);
  auto emit = [&](const std::string& text) {
    if (out.size() + text.size() > kOutputLimit) {
      file.Write(out.data(), static_cast<int32_t>(out.size()));
      out.clear();
    }
    out += text;
  };
  auto emitLine = [&](const std::vector<std::string>& values) {
    for (size_t i = 0; i < values.size(); ++i)
      emit(values[i] + (i + 1 < values.size() ? std::string(1, delimiter) : std::string("\r\n")));
  };

  if (writeHeaders) {
    std::vector<std::string> names;
    for (uint16_t pos : positions) names.push_back(GetFieldDefinition(pos)->FieldName);
    emitLine(names);
  }

  // The flag only tells a server which callbacks to send back; here a set callback is called.
  (void)sendProgress;
  TJobProgress progress([this](uint16_t percent) {
    DoProgress(percent);
  }, GetProgressPercent());
  const int64_t total = GetRecordCount();
  std::vector<uint8_t> record(FRecordSize, 0);
  std::vector<std::string> values(positions.size());
  int32_t written = 0;
  SetToBegin();
  while (GetNextRecord(record.data()) == 0) {
    for (size_t i = 0; i < positions.size(); ++i) {
      const TFieldDefinition& f = *GetFieldDefinition(positions[i]);
      std::string& text = values[i];
      text.clear();
      if (f.DataType == ftBlob) continue;
      std::vector<uint8_t> value = ValueBuffer(f);
      bool isBlank = false;
      GetField(positions[i], record.data(), value.data(), isBlank);
      if (isBlank) continue;
      bool converted = true;
      if (f.DataType == ftString) {
        const char* s = reinterpret_cast<const char*>(value.data());
        const std::string raw(s, strnlen(s, f.DataSize));
        text = "\"";
        for (char ch : raw) text += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        text += '"';
        continue;
      }
      if (IsDateTimeType(f.DataType))
        converted = DateTimeFieldToFormattedText(value.data(), value.size(), f.DataType, dateFormat, timeFormat);
      else if (IsNumericType(f.DataType))
        converted = NumericFieldToText(value.data(), value.size(), f.DataType, decSeparator);
      else
        converted = ConvertFieldValue(f.DataType, f.DataSize, f.Decimals, ftString,
                                      static_cast<uint16_t>(value.size() - 8), 0, value.data());
      if (!converted) RaiseExportError(GetProperTableName(), "Error exporting data value", f.FieldName);
      const char* s = reinterpret_cast<const char*>(value.data());
      text.assign(s, strnlen(s, value.size()));
    }
    emitLine(values);
    ++written;
    progress.Advance(written, total);
  }
  if (!out.empty()) file.Write(out.data(), static_cast<int32_t>(out.size()));
  file.CloseFile();
  progress.Finish();
  return written;
}

}  // namespace trelsa
