// Where the result or target table of a query lives (the session's private directory for a
// temporary result, or the database that the INTO or statement table name says), the definitions
// of a canned result table with its helper fields and temporary indexes, the field mapping of a
// live result, and the copy of a result into a table of its own.
#include <algorithm>
#include <limits>

#include "engine/core/cursor/cursor.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/sql/query_internal.h"
#include "engine/sql/statement.h"

namespace trelsa {

namespace {

constexpr size_t kMaxOriginLength = 100;
constexpr size_t kMaxOrderKeyItems = 127;
constexpr size_t kMaxGroupKeyItems = 128;
constexpr uint8_t kResultKeyCompression = 3;
constexpr uint8_t kHashKeyCompression = 1;

TFieldDefinition FreshField(uint8_t type, uint8_t subType, uint16_t size, uint8_t decimals) {
  TFieldDefinition d;
  d.DataType = type;
  d.SubType = subType;
  if (type == ftString)
    d.Length = static_cast<uint16_t>(std::max(1, size - 1));
  else if (type == ftBytes || type == ftVarBytes)
    d.Length = std::max<uint16_t>(size, 1);
  if (type == ftBCD) d.Decimals = decimals;
  SetFieldDataSize(d);
  SetFieldDataDecimals(d);
  return d;
}

TFieldDefinition HelperField(uint16_t number, const std::string& name, uint8_t type) {
  TFieldDefinition d = FreshField(type, 0, 0, 0);
  d.FieldNum = number;
  d.FieldName = name + std::to_string(number);
  d.Hidden = true;
  return d;
}

// Definitions in a compact form of every member (texts whole, key arrays up to their last entry
// in use), for the request key and the parked shape: only compared, never stored.
void AppendKeyText(std::string& out, const std::string& text) {
  const uint32_t size = static_cast<uint32_t>(text.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(text);
}

void AppendDefinition(std::string& out, const TFieldDefinition& d, bool withMemoryMembers) {
  uint8_t n[24];
  size_t k = 0;
  auto put16 = [&](uint16_t v) {
    n[k++] = static_cast<uint8_t>(v);
    n[k++] = static_cast<uint8_t>(v >> 8);
  };
  put16(d.FieldNum);
  n[k++] = d.DataType;
  n[k++] = d.SubType;
  put16(d.Length);
  n[k++] = d.Decimals;
  put16(d.DataSize);
  n[k++] = d.DataDecimals;
  put16(d.Offset);
  n[k++] = d.Required ? 1 : 0;
  n[k++] = d.CharCase;
  n[k++] = d.Compression;
  n[k++] = d.Hidden ? 1 : 0;
  if (withMemoryMembers) {
    n[k++] = d.ExpressionField ? 1 : 0;
    put16(d.OriginFieldNum);
    put16(d.FieldPos);
  }
  out.append(reinterpret_cast<const char*>(n), k);
  for (const std::string* text : {&d.FieldName, &d.Description, &d.Minimum, &d.Maximum, &d.Default})
    AppendKeyText(out, *text);
  if (withMemoryMembers) {
    AppendKeyText(out, d.FieldOrigin);
    AppendKeyText(out, d.FieldDatabaseOrigin);
  }
}

void AppendDefinition(std::string& out, const TIndexDefinition& d) {
  size_t used = kMaxKeyFields;
  while (used > 0 && d.KeyFields[used - 1] == 0 && !d.KeyDescendingFields[used - 1]) --used;
  uint8_t n[16];
  size_t k = 0;
  n[k++] = static_cast<uint8_t>(d.KeySize);
  n[k++] = static_cast<uint8_t>(d.KeySize >> 8);
  n[k++] = d.KeyDescending ? 1 : 0;
  n[k++] = d.KeyCaseInsensitive ? 1 : 0;
  n[k++] = d.KeyUnique ? 1 : 0;
  n[k++] = d.KeyCompressionType;
  n[k++] = d.KeyFieldCount;
  n[k++] = d.NoKeyStatistics ? 1 : 0;
  n[k++] = d.IndexChanged ? 1 : 0;
  n[k++] = d.RemoveIndex ? 1 : 0;
  n[k++] = static_cast<uint8_t>(used);
  out.append(reinterpret_cast<const char*>(n), k);
  for (size_t i = 0; i < used; ++i) {
    const uint8_t entry[3] = {static_cast<uint8_t>(d.KeyFields[i]), static_cast<uint8_t>(d.KeyFields[i] >> 8),
                              static_cast<uint8_t>(d.KeyDescendingFields[i] ? 1 : 0)};
    out.append(reinterpret_cast<const char*>(entry), sizeof entry);
  }
  AppendKeyText(out, d.IndexName);
}

// The request's fields with their origins; a table's as stored (its cursors change the rest).
void AppendDefinitions(std::string& out, const std::vector<TFieldDefinition>& fields, bool withMemoryMembers) {
  out += std::to_string(fields.size()) + ';';
  for (const TFieldDefinition& d : fields) AppendDefinition(out, d, withMemoryMembers);
}

// Everything a result table is created from: two requests with the same key make the same table.
std::string ResultRequestKey(int32_t localeID, uint16_t major, uint16_t minor, const std::string& description,
                             int32_t pageSize, int32_t blobBlockSize, const std::vector<TFieldDefinition>& fields,
                             const std::array<TIndexDefinition, kIndexPositions>& indexes, uint8_t indexCount) {
  std::string key = std::to_string(localeID) + ';' + std::to_string(major) + ';' + std::to_string(minor) + ';' +
                    std::to_string(pageSize) + ';' + std::to_string(blobBlockSize) + ';' +
                    std::to_string(description.size()) + ';' + description;
  AppendDefinitions(key, fields, true);
  key += std::to_string(indexCount) + ';';
  for (size_t pos = 0; pos <= indexCount && pos < indexes.size(); ++pos) AppendDefinition(key, indexes[pos]);
  return key;
}

bool AvgNeedsWideSum(const TResultField& f) {
  return f.FCalculationType == rcAvg &&
         (f.FResultDataType == ftInteger || f.FResultDataType == ftDate || f.FResultDataType == ftTime);
}

}  // namespace

uint64_t TDataQuery::ResultSizeBound() const {
  constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();
  // Each row's record and its index keys, roughly twice the row's fields with the record header.
  uint64_t rowBytes = kRecordHeaderSize;
  for (const auto* fields : {&FResultFields, &FHiddenResultFields}) {
    for (const auto& f : *fields) {
      if (f->FResultDataType == ftBlob) return kUnbounded;
      rowBytes += f->FResultDataSize + 1u;
    }
  }
  rowBytes *= 2;
  uint64_t rows = 1;
  if (!FSingleRowResult) {
    for (const auto& table : FSourceTables) {
      if (table->FDataCursor == nullptr) return kUnbounded;
      const uint64_t count = static_cast<uint64_t>(std::max<int32_t>(table->FDataCursor->GetPhysicalRecordsUsed(), 1));
      if (rows > kUnbounded / count) return kUnbounded;
      rows *= count;
    }
    // Plain rows stop at the row limit; groups and distinct rows are cut only at the end.
    const int32_t limit = RowLimit();
    if (limit >= 0 && !FGroupedResult && !FDistinctResult) rows = std::min<uint64_t>(rows, static_cast<uint64_t>(limit));
  }
  if (rows > kUnbounded / rowBytes) return kUnbounded;
  uint64_t bytes = rows * rowBytes;
  // UNION, INTERSECT and EXCEPT partners write their rows into this result.
  for (const auto& partner : FMergeQueries) {
    const uint64_t more = partner->ResultSizeBound();
    if (more > kUnbounded - bytes) return kUnbounded;
    bytes += more;
  }
  return bytes;
}

bool TDataQuery::ResultFitsInMemory() const {
  constexpr uint64_t kMaxMemoryResultBytes = 64u << 20;
  return !GetDataSession()->GetIsRemote() && ResultSizeBound() <= kMaxMemoryResultBytes;
}

void TDataQuery::OpenResultTable() {
  TDataSession* session = GetDataSession();
  const std::string extension = session->GetDataEngine().GetDataExtension();
  const std::string name = NormalizePathDelimiters(FResultTableName);
  const bool server = session->GetIsServer();

  if (name.empty()) {
    // A result that cannot grow large is kept in memory: creating and deleting its files costs more
    // than a small query. The memory database's "Temp" directory is the one table upkeep uses.
    if (ResultFitsInMemory()) {
      FResultDataDirectory = session->OpenDataDirectory("Memory", "Temp", false, false, true);
      // The session keeps this directory for its later statements (it goes with the session): made
      // afresh, each small statement would pay for a new directory and its lock file again.
      if (FResultDataDirectory->GetUseCount() == 1) FResultDataDirectory->IncUseCount();
    } else {
      FResultDataDirectory =
          session->OpenDataDirectory(std::string(), session->GetPrivateDirectory(), false, false, false);
    }
    FResultTable = TDataCursor::Create(FResultDataDirectory);
    FColumnCopiesFor = nullptr;
    // A result in memory may get a parked table with a name of its own: named when it is created.
    if (!FResultDataDirectory->GetInMemory()) NameTemporaryResult();
    return;
  }

  // A server's database: its path and the user's rights come from the server, and the statement's
  // right is checked on it.
  auto openServerDatabase = [&](const std::string& databaseName) {
    std::string path;
    session->DoGetPath(databaseName, path);
    FResultDataDirectory = session->OpenDataDirectory(databaseName, path, false, false, true);
    int32_t rights = 0;
    session->DoGetRights(databaseName, rights);
    FResultDataDirectory->SetServerRights(rights);
    CheckStatementRights(FResultDataDirectory);
  };

  if (HasPathInfo(name)) {
    const std::string path = name.substr(0, name.find_last_of("/:") + 1);
    if (server) {
      openServerDatabase(StripDelimiters(path));
    } else if (IsMemoryDirectory(path)) {
      const std::string memoryName = StripDelimiters(path);
      std::string memoryPath;
      session->DoGetPath(memoryName, memoryPath);
      FResultDataDirectory = session->OpenDataDirectory(memoryName, memoryPath, false, false, false);
    } else {
      std::string directory = StripTrailingDelimiters(path);
      if (directory.empty()) directory = path;  // the root keeps its delimiter
      FResultDataDirectory = session->OpenDataDirectory(std::string(), directory, false, false, false);
    }
  } else {
    TDataDirectory* own = GetDataDirectory();
    if (server)
      openServerDatabase(own->GetName());
    else
      FResultDataDirectory =
          session->OpenDataDirectory(own->GetName(), own->GetDirectory(), own->GetKeepTablesOpen(), false, false);
  }
  FResultTable = TDataCursor::Create(FResultDataDirectory);
  FColumnCopiesFor = nullptr;
  FResultTable->SetTableName(ExtractTableName(name, extension));
}

void TDataQuery::NameTemporaryResult() {
  const std::string extension = GetDataSession()->GetDataEngine().GetDataExtension();
  const std::string tableName = RemoveFileExtension(FResultDataDirectory->GetTempDataTableName(), extension);
  FResultTable->SetTableName(tableName);
  FResultTable->SetErrorTableName("query (" + tableName + ")");
}

void TDataQuery::CreateResultTable() {
  std::vector<TFieldDefinition> fields;
  std::array<TIndexDefinition, kIndexPositions> indexes{};
  uint8_t indexCount = 0;
  const bool server = GetDataSession()->GetIsServer();

  if (FIdentityOnly) {
    TFieldDefinition d = FreshField(ftInteger, 0, 4, 0);
    d.FieldNum = 1;
    d.FieldName = "Identity";
    fields.push_back(d);
    indexes[0] = MakeAutoPrimaryIndex();
  } else {
    // 1. The result columns.
    for (auto& column : FResultFields) {
      TResultField& f = *column;
      TFieldDefinition d;
      const TFieldDefinition* source =
          f.FSourceTable != nullptr ? f.FSourceTable->FieldDefinition(f.FFieldNum) : nullptr;
      const bool plain = !f.FIsExpression && f.FCalculationType == rcNone && source != nullptr;
      if (plain) {
        d = *source;
        d.ExpressionField = false;
        d.ExpressionTokens = nullptr;
      } else {
        d = FreshField(f.FResultDataType, f.FResultSubType, f.FResultDataSize, f.FResultDataDecimals);
      }
      d.FieldNum = f.FResultNum;
      d.FieldName = f.FResultName.substr(0, 60);
      d.CharCase = 0;
      d.Required = false;
      d.Default.clear();
      d.Minimum.clear();
      d.Maximum.clear();
      d.Description.clear();
      d.Compression = 0;
      d.Hidden = f.FIsHidden;
      d.FieldOrigin.clear();
      d.FieldDatabaseOrigin.clear();
      if (!f.FIsExpression && f.FSourceTable != nullptr) {
        d.FieldOrigin = (f.FSourceTable->FTableName + "." + f.FFieldName).substr(0, kMaxOriginLength);
        TDataDirectory* dir = f.FSourceTable->FDataDirectory;
        if (dir != nullptr)
          d.FieldDatabaseOrigin = (server ? dir->GetName() : dir->GetDirectory()).substr(0, kMaxOriginLength);
        d.OriginFieldNum = f.FFieldNum;
      }
      if (f.FSourceTable != nullptr && f.FSourceTable->FDataCursor != nullptr)
        FBlobBlockSize = std::max(FBlobBlockSize, f.FSourceTable->FDataCursor->GetBlobBlockSize());
      fields.push_back(d);
    }
    // 2, 3. The counts and sums that AVG and STDDEV finish with, in column order.
    uint16_t next = static_cast<uint16_t>(fields.size() + 1);
    for (auto& column : FResultFields) {
      TResultField& f = *column;
      if (f.FCalculationType == rcAvg) {
        f.FCountNum = next;
        fields.push_back(HelperField(next++, "Sys__Avg__Count", ftInteger));
      } else if (f.FCalculationType == rcStdDev) {
        f.FCountNum = next;
        fields.push_back(HelperField(next++, "Sys__StdDev__Count", ftInteger));
        f.FSumNum = next;
        fields.push_back(HelperField(next++, "Sys__StdDev__Sum", ftFloat));
      }
    }
    // The sum of an AVG whose column is 32 bits wide is kept in 64 bits, after the fields above.
    for (auto& column : FResultFields) {
      if (!AvgNeedsWideSum(*column)) continue;
      column->FAvgSumNum = next;
      fields.push_back(HelperField(next++, "Sys__Avg__Sum", ftLargeInt));
    }
    // 4. The mark of INTERSECT, always the last field.
    bool intersect = false;
    for (auto& partner : FMergeQueries)
      if (partner->FMergeType == mtIntersect || partner->FMergeType == mtIntersectAll) intersect = true;
    if (intersect) fields.push_back(HelperField(next++, "Sys__Intersect__Mark", ftBoolean));

    // The indexes.
    const bool groupIndex = FGroupedResult && !FSingleRowResult;
    TIndexDefinition& primary = indexes[0];
    primary.KeyUnique = true;
    primary.KeyCompressionType = kResultKeyCompression;
    size_t key = 0;
    if (FOrderedResult && !FOrderByFields.empty()) {
      bool allDescending = true;
      for (size_t i = 0; i < FOrderByFields.size() && i < kMaxOrderKeyItems; ++i) {
        primary.KeyFields[key] = FOrderByFields[i]->FFieldNum;
        primary.KeyDescendingFields[key] = FOrderByFields[i]->FDescending;
        allDescending = allDescending && FOrderByFields[i]->FDescending;
        ++key;
      }
      primary.KeyCaseInsensitive = FOrderByCaseInsensitive;
      primary.KeyDescending = allDescending;
    } else if (!groupIndex && GetMasterSourceTable() != nullptr) {
      TSourceTable* driver = GetMasterSourceTable();
      const TIndexDefinition* d = driver->FDataCursor->GetTable()->GetIndexDefinition(0);
      for (int k = 0; d != nullptr && k < d->KeyFieldCount && key + 1 < static_cast<size_t>(kMaxKeyFields); ++k) {
        for (auto& column : FResultFields) {
          const TResultField& f = *column;
          if (f.FIsExpression || f.FCalculationType != rcNone || f.FSourceTable != driver ||
              f.FFieldNum != d->KeyFields[static_cast<size_t>(k)] || f.FDataType == ftBlob)
            continue;
          if (key + 1 >= static_cast<size_t>(kMaxKeyFields)) break;
          primary.KeyFields[key] = f.FResultNum;
          primary.KeyDescendingFields[key] = d->KeyDescendingFields[static_cast<size_t>(k)];
          ++key;
        }
      }
    }
    if (groupIndex) {
      TIndexDefinition& group = indexes[1];
      group.IndexName = "GroupBy";
      group.KeyCompressionType = kResultKeyCompression;
      for (size_t i = 0; i < FGroupByFields.size() && i < kMaxGroupKeyItems; ++i)
        group.KeyFields[i] = FGroupByFields[i]->FFieldNum;
      group.KeyFieldCount = static_cast<uint8_t>(std::min(FGroupByFields.size(), kMaxGroupKeyItems));
      indexCount = 1;
      if (!FOrderedResult || FOrderByFields.empty()) {
        for (size_t i = 0; i < group.KeyFieldCount; ++i) primary.KeyFields[key++] = group.KeyFields[i];
        primary.KeyCompressionType = group.KeyCompressionType;
      }
    } else if (FDistinctResult) {
      TIndexDefinition& distinct = indexes[1];
      distinct.IndexName = "Distinct";
      distinct.KeyCompressionType = kHashKeyCompression;
      distinct.KeyFields[0] = kRecordHashFieldNum;
      distinct.KeyFieldCount = 1;
      indexCount = 1;
    }
    primary.KeyFields[key++] = kRecordIDFieldNum;
    primary.KeyFieldCount = static_cast<uint8_t>(key);
  }

  TDataCursor* result = FResultTable;
  result->SetExclusive(true);
  result->SetTemporary(FResultTableName.empty());
  result->SetResultSet(true);
  result->SetSuppressTriggers(true);
  TDataSession* session = GetDataSession();
  const bool addPassword = FEncrypted && !session->CheckForPassword(FEncryptionPassword);
  if (addPassword) session->AddPassword(FEncryptionPassword);
  struct TRemovePassword {
    TDataSession* S;
    const std::string& P;
    bool Armed;
    ~TRemovePassword() {
      if (Armed) S->DeletePassword(P);
    }
  } removePassword{session, FEncryptionPassword, addPassword};
  const int32_t pageSize = GetMaxPageSize(fields, indexes, indexCount);
  // A temporary result in memory: a table parked by an earlier statement of the same request is
  // opened instead of creating one (it was emptied when it was parked).
  FResultParkKey.clear();
  FResultShape.clear();
  if (FResultTableName.empty() && !FEncrypted && FResultDataDirectory->GetInMemory() && !server) {
    FResultParkKey = ResultRequestKey(FLocaleID, FUserMajorVersion, FUserMinorVersion, FDescription, pageSize,
                                      FBlobBlockSize, fields, indexes, indexCount);
    std::string shape;
    const std::string parked = FResultDataDirectory->TakeParkedDataTable(FResultParkKey, &shape);
    if (!parked.empty()) {
      result->SetTableName(parked);
      result->SetErrorTableName("query (" + parked + ")");
      result->OpenCursor(false, false);
      // The shape it was parked with, checked then: worked out again only when none came with it.
      FResultShape = shape.empty() ? StoredResultShape() : std::move(shape);
      return;
    }
  }
  if (result->GetTableName().empty()) NameTemporaryResult();
  result->CreateTable(FLocaleID, FUserMajorVersion, FUserMinorVersion, FEncrypted, FEncryptionPassword, FDescription,
                      pageSize, FBlobBlockSize, -1, nullptr, TCharSet{}, TCharSet{}, false, std::move(fields),
                      indexCount, std::move(indexes), true);
  if (!FResultParkKey.empty()) FResultShape = StoredResultShape();
}

std::string TDataQuery::StoredResultShape() const {
  const TDataTable* table = FResultTable != nullptr ? FResultTable->GetDataTable() : nullptr;
  if (table == nullptr) return std::string();
  std::string shape;
  AppendDefinitions(shape, table->Data().FieldDefinitions(), false);
  const int count = table->GetIndexCount();
  shape += std::to_string(count) + ';';
  for (int pos = 0; pos <= count && pos < kIndexPositions; ++pos)
    if (const TIndexDefinition* d = table->GetIndexDefinition(pos)) AppendDefinition(shape, *d);
  return shape;
}

void TDataQuery::ParkResultTable() {
  TDataCursor* result = FResultTable;
  TDataDirectory* directory = FResultDataDirectory;
  const std::string key = std::move(FResultParkKey);
  FResultParkKey.clear();
  if (key.empty() || FInPlaceResult || result == nullptr || directory == nullptr || !result->GetIsOpen() ||
      !result->GetTemporary() || result->GetDataTable() == nullptr)
    return;
  // Parking only saves work: a table that cannot be emptied or is not as it was made is deleted
  // as before.
  try {
    std::string shape = StoredResultShape();
    if (shape != FResultShape) return;
    if (result->GetPhysicalRecordsUsed() > 0) result->EmptyTable();
    directory->ParkDataTable(result->GetDataTable(), key, std::move(shape));
  } catch (const std::exception&) {
  }
}

void TDataQuery::SetLiveFieldMapping() {
  TSourceTable* driver = GetMasterSourceTable();
  const bool server = GetDataSession()->GetIsServer();
  std::vector<TFieldDefinition> fields;
  for (auto& column : FResultFields) {
    TResultField& f = *column;
    const TFieldDefinition* source = f.FSourceTable != nullptr ? f.FSourceTable->FieldDefinition(f.FFieldNum) : nullptr;
    TFieldDefinition d;
    if (!f.FIsExpression && source != nullptr) {
      d = *source;
      d.ExpressionField = false;
      d.ExpressionTokens = nullptr;
      if (d.FieldNum != kRecordIDFieldNum) d.FieldNum = f.FResultNum;
      d.FieldOrigin = (f.FSourceTable->FTableName + "." + source->FieldName).substr(0, kMaxOriginLength);
      d.OriginFieldNum = source->FieldNum;
      TDataDirectory* dir = f.FSourceTable->FDataDirectory;
      if (dir != nullptr)
        d.FieldDatabaseOrigin = (server ? dir->GetName() : dir->GetDirectory()).substr(0, kMaxOriginLength);
    } else {
      d = FreshField(f.FResultDataType, f.FResultSubType, f.FResultDataSize, f.FResultDataDecimals);
      d.FieldNum = f.FResultNum;
      d.ExpressionField = true;
      d.ExpressionTokens = f.FExpressionTokens.get();
    }
    d.FieldName = f.FResultName.substr(0, 60);
    d.Hidden = f.FIsHidden;
    fields.push_back(d);
  }
  driver->FDataCursor->SetFieldMapping(fields);
}

void TDataQuery::SaveResultToTable(const std::string& newDataDirectoryName, const std::string& newTableName,
                                   bool sendProgress) {
  TDataCursor* source = FInPlaceResult ? GetMasterSourceTable()->FDataCursor : FResultTable;
  if (source == nullptr) ExecuteError("The SQL statement has no result to save");
  // The copy reports through the statement's progress callback.
  source->SetProgressCallback(this, QueryProgressCallback);
  struct TDetach {
    TDataCursor* C;
    ~TDetach() { C->SetProgressCallback(nullptr, nullptr); }
  } detach{source};
  source->CopyTable(newDataDirectoryName, newTableName, true, sendProgress, true);
}

}  // namespace trelsa
