// What a remote table object knows of its files: the headers and definitions a server sends when a
// cursor opens the table (the table-info block) and the header values that most cursor replies
// carry. A remote table has no files of its own; these copies are what its cursors read.
//
// Table-info block, item by item:
//   ReadOnly (1); MarkedReadOnly (1); data header (512); table password (s, servers from 4.16);
//   FieldCount x field definition (768); index header (512); definitions of positions 0 to
//   IndexCount (768 each); full-text definition (768); BLOB header (512).
// Variable table info: record slots used (4); LastAutoIncID (4); LastUpdated (8, date-time);
//   RecordCount (4).
//
// Everything received is checked as a file's headers are before a cursor may use it: a definition
// that would let a field or key reach outside its record is refused with 15002.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/files/blobfile.h"
#include "engine/core/files/datafile.h"
#include "engine/core/files/indexfile.h"
#include "engine/core/files/tabledefs.h"
#include "engine/core/remote/remoterequest.h"
#include "engine/core/tables/datatable.h"
#include "engine/foundation/engineerror.h"

namespace trelsa {

namespace {

constexpr int64_t kPasswordVersion = 41600;

bool IsLengthType(uint8_t type) { return type == ftString || type == ftBytes || type == ftVarBytes; }

// The field layout a file open accepts: names, numbers in order, offsets one after another, sizes
// from the types, and the record length they add up to.
bool FieldLayoutValid(std::vector<TFieldDefinition>& fields, const TDataHeader& header) {
  int64_t running = kRecordHeaderSize;
  int blobFields = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDefinition& f = fields[i];
    if (f.DataType == 0 || f.FieldNum != i + 1 || f.FieldName.empty() || f.FieldName.size() > 60 ||
        !IsIdentifierStart(static_cast<uint8_t>(f.FieldName[0])))
      return false;
    const int lengthLimit = f.SubType == stWideChar ? 256 : 512;
    if (IsLengthType(f.DataType) ? f.Length > lengthLimit : f.Length != 0) return false;
    if (f.Decimals != 0 && f.DataType != ftBCD) return false;
    SetFieldDataSize(f);
    SetFieldDataDecimals(f);
    if (f.Offset != running) return false;
    if (f.DataType == ftBlob) ++blobFields;
    running += f.DataSize + 1;
  }
  const int64_t recordLength = (running + 7) / 8 * 8;
  return recordLength <= kMaxRecordLength && header.RecordLength == recordLength &&
         header.BlobFieldCount == blobFields;
}

}  // namespace

// ---- Data file ----

void TDataFile::UnpackStaticTableInfo(TUnpackBuffer& items, int64_t serverVersion, std::string& password) {
  uint8_t image[TDataHeader::kEncodedLength];
  items.UnpackFixed(image, sizeof image);
  TDataHeader header;
  header.DecodeFrom(image, sizeof image);
  if (header.FieldCount > kMaxFieldCount) items.RaiseBad();
  password = serverVersion >= kPasswordVersion ? items.UnpackString() : std::string();
  // Each definition is a whole item, so the count cannot claim more than the reply holds.
  if (static_cast<size_t>(header.FieldCount) > items.GetRemaining() / (4 + kDefinitionSize)) items.RaiseBad();
  std::vector<TFieldDefinition> fields(header.FieldCount);
  std::vector<uint8_t> definition(kDefinitionSize);
  for (TFieldDefinition& f : fields) {
    items.UnpackFixed(definition.data(), definition.size());
    f.DecodeFrom(definition.data(), definition.size());
  }
  if (!FieldLayoutValid(fields, header)) items.RaiseBad();
  FHeader = header;
  FHeader.IsDirty = false;
  // Open cursors of the table hold on to the definitions: an equal count keeps their places.
  if (fields.size() == FFieldDefinitions.size())
    std::copy(fields.begin(), fields.end(), FFieldDefinitions.begin());
  else
    FFieldDefinitions = std::move(fields);
  FFieldsAreDirty = false;
}

void TDataFile::UnpackVariableTableInfo(TUnpackBuffer& items) {
  const int32_t slotsUsed = items.UnpackInt32();
  const int32_t lastAutoIncID = items.UnpackInt32();
  const double lastUpdated = items.UnpackDouble();
  const int32_t recordCount = items.UnpackInt32();
  if (slotsUsed < 0 || slotsUsed == INT32_MAX || recordCount < 0 || recordCount > slotsUsed) items.RaiseBad();
  FHeader.NextEndingRecord = slotsUsed + 1;
  FHeader.LastAutoIncID = lastAutoIncID;
  // The wire carries a date-time; the header counts from the first day of year 1.
  FHeader.LastUpdated = lastUpdated - kLastUpdatedBias;
  FHeader.RecordCount = recordCount;
}

// ---- Index file ----

void TIndexFile::UnpackStaticTableInfo(TUnpackBuffer& items, const std::vector<TFieldDefinition>& fields,
                                       int32_t indexPageSize) {
  uint8_t image[TIndexHeader::kEncodedLength];
  items.UnpackFixed(image, sizeof image);
  TIndexHeader header;
  header.DecodeFrom(image, sizeof image);
  if (header.IndexCount > kMaxSecondaryIndexes) items.RaiseBad();
  if (indexPageSize < kMinIndexPageSize || indexPageSize > kMaxIndexPageSize) items.RaiseBad();
  std::array<TIndexDefinition, kIndexPositions> definitions{};
  std::vector<uint8_t> definition(kDefinitionSize);
  for (int pos = 0; pos <= header.IndexCount; ++pos) {
    items.UnpackFixed(definition.data(), definition.size());
    definitions[static_cast<size_t>(pos)].DecodeFrom(definition.data(), definition.size());
  }
  items.UnpackFixed(definition.data(), definition.size());
  definitions[kTextIndexPos].DecodeFrom(definition.data(), definition.size());

  // The file's own check on the copies, with the state put back when it refuses them.
  const TIndexHeader oldHeader = FHeader;
  const std::array<TIndexDefinition, kIndexPositions> oldDefinitions = FIndexDefinitions;
  const int32_t oldPageSize = FPageSize;
  FHeader = header;
  FIndexDefinitions = definitions;
  FPageSize = indexPageSize;
  try {
    CheckHeader(fields);
  } catch (const ETRELSAEngineError&) {
    FHeader = oldHeader;
    FIndexDefinitions = oldDefinitions;
    FPageSize = oldPageSize;
    items.RaiseBad();
  }
  FHeader.IsDirty = false;
  FIndexesAreDirty = false;
}

// ---- BLOB file ----

void TBlobFile::UnpackStaticTableInfo(TUnpackBuffer& items, int32_t blobBlockSize) {
  uint8_t image[TBlobHeader::kEncodedLength];
  items.UnpackFixed(image, sizeof image);
  TBlobHeader header;
  header.DecodeFrom(image, sizeof image);
  FHeader = header;
  FHeader.IsDirty = false;
  FBlockSize = blobBlockSize;
}

// ---- The table ----

void TDataTable::UnpackStaticTableInfo(TUnpackBuffer& items, int64_t serverVersion) {
  const bool readOnly = items.UnpackBool();
  const bool markedReadOnly = items.UnpackBool();
  TDataFile& data = Data();
  std::string password;
  data.UnpackStaticTableInfo(items, serverVersion, password);
  const TDataHeader& header = data.GetHeader();
  Index().UnpackStaticTableInfo(items, data.FieldDefinitions(), header.IndexPageSize);
  Index().SetFieldDefinitions(&data.FieldDefinitions());
  Blob().UnpackStaticTableInfo(items, header.BlobBlockSize);
  FReadOnly = readOnly || markedReadOnly;
  FMarkedReadOnly = markedReadOnly;
  FDataPassword.Clear();
  if (!password.empty()) FDataPassword.Initialize(password);
  FHasStaticInfo = true;
}

}  // namespace trelsa
