// The import map model and its ".ifm" file.
//
// Map file (integers little-endian; "string" is an int32 byte count n, then n ANSI bytes; n < 1 is
// an empty string with no bytes; Boolean and enumerations one byte):
//
// Header                          Table record                 Field record
// | ObjectVersion       int32  |  | SourceTableName string |   | SourceFieldName           string |
// | MapName             string |  | DestTableName   string |   | DestinationFieldName      string |
// | MapVersion          int32  |  | FieldCount      int32  |   | DefaultValue              string |
// | FieldDelimiter      string |  | FieldCount field recs  |   | SourceFunction            string |
// | RecordDelimiter     string |                               | DestFunction              string |
// | SourceTableType     byte   |                               | PrimaryKey                byte   |
// | DefaultSourceFolder string |                               | ReplaceIfDestIsBlank      byte   | v2
// | DefaultDestFolder   string |                               | ReplaceIfDestIsValue      string | v2
// | UserName            string |                               | ReplaceIfSourceIsNotBlank byte   | v2
// | Password            string |
// | ImportMapType       byte   | v2 (ObjectVersion above 1)
// | TableCount          int32  |
// | TableCount table records   |
//
// Nothing follows the last table record, and the reader does not look beyond it.
#include "app/model/importfieldmap.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>

namespace orvex {
namespace {

// Every save writes this number no matter what version was read, and the reader treats any value
// above 1 as carrying the v2 fields.
constexpr int32_t kCurrentObjectVersion = 2;
// Smallest encodings, by which a stored count is checked against the bytes left.
constexpr size_t kMinTableRecordSize = 4 + 4 + 4;
// Five empty strings at a 4-byte count each, plus the primary-key byte, come to 21 bytes.
constexpr size_t kMinFieldRecordSizeV1 = 5 * 4 + 1;
// The v2 Boolean, string count and Boolean add 6 bytes, so 21 + 6 = 27 bytes.
constexpr size_t kMinFieldRecordSizeV2 = kMinFieldRecordSizeV1 + 1 + 4 + 1;
// Maps are a few kilobytes; anything this large is not one, and is never read into memory.
constexpr size_t kMaxMapFileSize = 16 * 1024 * 1024;

// An empty name is never a function, and only the first byte is looked at.
bool StartsWithDash(const std::string& name) { return !name.empty() && name[0] == '-'; }

std::string NotAnImportMap(const std::string& fileName) {
  return "\"" + fileName + "\" is not an Import Map file.";
}

}  // namespace

// ---- TfmFieldDef ----

void TfmFieldDef::Assign(const TfmFieldDef& aFieldDef) {
  FFieldPos = aFieldDef.FFieldPos;
  FSourceFieldName = aFieldDef.FSourceFieldName;
  FDestinationFieldName = aFieldDef.FDestinationFieldName;
  FDefaultValue = aFieldDef.FDefaultValue;
}

// Fields are read in the fixed record order. An early end throws EMapReadError from the reader,
// partway through the assignments.
void TfmFieldDef::LoadDefFromStream(TMapFileReader& reader, int32_t objectVersion) {
  FSourceFieldName = reader.ReadString();
  FDestinationFieldName = reader.ReadString();
  FDefaultValue = reader.ReadString();
  FSourceFunction = reader.ReadString();
  FDestFunction = reader.ReadString();
  FPrimaryKey = reader.ReadBoolean();
  // A v1 record leaves the three replace fields as they were, which for a fresh definition means
  // their defaults.
  if (objectVersion > 1) {
    FReplaceIfDestIsBlank = reader.ReadBoolean();
    FReplaceIfDestIsValue = reader.ReadString();
    FReplaceIfSourceIsNotBlank = reader.ReadBoolean();
  }
  // The function flags are not stored in the file; they are rebuilt from the names, so a source
  // name "-X" sets FIsSourceAFunction on every load.
  FIsSourceAFunction = StartsWithDash(FSourceFieldName);
  FIsDestAFunction = StartsWithDash(FDestinationFieldName);
}

// Always writes the v2 record, matching the version SaveMapToBytes puts in the header. The
// function flags are left out because loading derives them again.
void TfmFieldDef::SaveDefToStream(TMapFileWriter& writer) const {
  writer.WriteString(FSourceFieldName);
  writer.WriteString(FDestinationFieldName);
  writer.WriteString(FDefaultValue);
  writer.WriteString(FSourceFunction);
  writer.WriteString(FDestFunction);
  writer.WriteBoolean(FPrimaryKey);
  writer.WriteBoolean(FReplaceIfDestIsBlank);
  writer.WriteString(FReplaceIfDestIsValue);
  writer.WriteBoolean(FReplaceIfSourceIsNotBlank);
}

// ---- TfmFieldDefList ----

TfmFieldDef* TfmFieldDefList::FindFieldBySourceName(const std::string& sName) const {
  // Linear search in list order, so with duplicate names the earliest rule wins; nullptr means no
  // match.
  for (TfmFieldDef* def : *this)
    if (def->GetSourceFieldName() == sName) return def;
  return nullptr;
}

TfmFieldDef* TfmFieldDefList::FindFieldByDestName(const std::string& sName) const {
  for (TfmFieldDef* def : *this)
    if (def->GetDestinationFieldName() == sName) return def;
  return nullptr;
}

TfmFieldDef* TfmFieldDefList::FindFieldByNumber(int32_t nFieldPos) const {
  // A new definition starts at position -1, so searching for -1 finds the first rule never given a
  // position.
  for (TfmFieldDef* def : *this)
    if (def->GetFieldPos() == nFieldPos) return def;
  return nullptr;
}

// ---- TfmTableDef ----

TfmFieldDef* TfmTableDef::AddField(const std::string& sSourceFieldName, const std::string& sDestFieldName,
                                   int32_t nFieldPos, const std::string& sDefaultValue) {
  // The list takes ownership. The returned pointer stays valid until the rule is removed or
  // replaced in FFieldDefs, or the table is destroyed.
  auto def = std::make_unique<TfmFieldDef>();
  def->SetImportMap(FImportMap);
  def->SetSourceFieldName(sSourceFieldName);
  def->SetDestinationFieldName(sDestFieldName);
  def->SetFieldPos(nFieldPos);
  def->SetDefaultValue(sDefaultValue);
  TfmFieldDef* result = def.get();
  FFieldDefs.Add(std::move(def));
  return result;
}

void TfmTableDef::LoadDestFieldsFromTable(IFieldListTable& aTable) {
  // Records whether this method opened the table, so a table the caller already had open is left
  // open.
  bool opened = false;
  if (!aTable.GetActive()) {
    aTable.Open();
    opened = true;
  }
  // Closes the table again even when reading its fields fails.
  struct CloseGuard {
    IFieldListTable& table;
    bool active;
    ~CloseGuard() {
      if (active) table.Close();
    }
  } guard{aTable, opened};

  // Rules are built in a separate list and moved in only after every field is read, so a throw
  // from GetFieldName or GetFieldNo keeps the old rules.
  TfmFieldDefList fields;
  for (int i = 0; i < aTable.GetFieldCount(); ++i) {
    auto def = std::make_unique<TfmFieldDef>();
    def->SetImportMap(FImportMap);
    def->SetDestinationFieldName(aTable.GetFieldName(i));
    // i counts from 0 while GetFieldNo counts from 1, so the third field (i = 2) normally gets
    // position 3.
    def->SetFieldPos(aTable.GetFieldNo(i));
    fields.Add(std::move(def));
  }
  // Assigning the new list frees every previous rule, so pointers returned earlier by AddField or
  // the Find methods no longer point to live rules.
  FFieldDefs = std::move(fields);
}

void TfmTableDef::LoadDefFromStream(TMapFileReader& reader, int32_t objectVersion) {
  FSourceTableName = reader.ReadString();
  FDestTableName = reader.ReadString();
  // The minimum size follows the version. In v2 a count of 100 needs at least 2700 bytes left, or
  // the reader throws before the loop runs.
  int32_t fieldCount = reader.ReadCount(objectVersion > 1 ? kMinFieldRecordSizeV2 : kMinFieldRecordSizeV1);
  for (int32_t i = 0; i < fieldCount; ++i) {
    auto def = std::make_unique<TfmFieldDef>();
    def->SetImportMap(FImportMap);
    def->LoadDefFromStream(reader, objectVersion);
    FFieldDefs.Add(std::move(def));
  }
}

void TfmTableDef::SaveDefToStream(TMapFileWriter& writer) const {
  writer.WriteString(FSourceTableName);
  writer.WriteString(FDestTableName);
  // The count comes before the records so that ReadCount can bound it when the file is read back.
  writer.WriteInt32(FFieldDefs.Count());
  for (const TfmFieldDef* def : FFieldDefs) def->SaveDefToStream(writer);
}

std::string TfmTableDef::GetFieldDelimiter() const {
  // A table with no map gets empty delimiters, not the map's defaults.
  return FImportMap != nullptr ? FImportMap->GetFieldDelimiter() : std::string();
}

std::string TfmTableDef::GetRecordDelimiter() const {
  return FImportMap != nullptr ? FImportMap->GetRecordDelimiter() : std::string();
}

// ---- TfmTableDefList ----

TfmTableDef* TfmTableDefList::FieldByName(const std::string& sName) const {
  // Compares the destination table name, not the source name; nullptr when nothing matches.
  for (TfmTableDef* def : *this)
    if (def->GetDestTableName() == sName) return def;
  return nullptr;
}

// ---- TfmImportMap ----

bool TfmImportMap::LoadMapFromFile(const std::string& sFileName) {
  std::ifstream file(sFileName, std::ios::binary);
  // errno is read right after the failed open, so the message carries the system's reason.
  if (!file.is_open())
    throw rtl::Exception("Cannot open file \"" + sFileName + "\". " + std::strerror(errno));
  try {
    LoadMapFromStream(file);
  } catch (const EMapReadError&) {
    throw EImportMapError(NotAnImportMap(sFileName));
  }
  // Every path that does not throw returns true.
  return true;
}

void TfmImportMap::LoadMapFromStream(std::istream& aStream) {
  // Clears any eof or fail flags left by earlier reads so the seek back to the start can succeed.
  aStream.clear();
  aStream.seekg(0, std::ios::beg);
  std::string bytes;
  char chunk[65536];
  // Reads in 64 KiB chunks. The last partial chunk sets eof and fail, but gcount still reports its
  // bytes, so gcount decides when to stop.
  while (aStream) {
    aStream.read(chunk, sizeof chunk);
    std::streamsize got = aStream.gcount();
    if (got <= 0) break;
    // Checked before appending, so exactly 16 MiB loads, while one more byte throws EMapReadError,
    // which LoadMapFromFile reports as not an import map.
    if (bytes.size() + static_cast<size_t>(got) > kMaxMapFileSize) throw EMapReadError("Stream read error");
    bytes.append(chunk, static_cast<size_t>(got));
  }
  // bad() signals an input failure, unlike the eof and fail flags that a normal end of input sets.
  if (aStream.bad()) throw rtl::Exception("Read error on the import map stream");
  LoadMapFromBytes(bytes);
}

void TfmImportMap::LoadMapFromBytes(const std::string& bytes) {
  // Everything is decoded before the map changes, so a damaged file leaves the map untouched.
  TMapFileReader reader(bytes.data(), bytes.size());
  // Any version number is accepted. Only values above 1 change the layout, so 0 or a negative
  // number reads as v1.
  int32_t objectVersion = reader.ReadInt32();
  std::string mapName = reader.ReadString();
  int32_t mapVersion = reader.ReadInt32();
  std::string fieldDelimiter = reader.ReadString();
  std::string recordDelimiter = reader.ReadString();
  auto sourceType = static_cast<TfmSourceType>(reader.ReadByte());
  std::string defaultSourceFolder = reader.ReadString();
  std::string defaultDestFolder = reader.ReadString();
  std::string userName = reader.ReadString();
  std::string password = reader.ReadString();
  // A v1 file has no map-type byte, so the map keeps its current FImportMapType instead of
  // resetting it.
  TfmImportMapType mapType = FImportMapType;
  if (objectVersion > 1) mapType = static_cast<TfmImportMapType>(reader.ReadByte());

  std::vector<std::unique_ptr<TfmTableDef>> tables;
  // Each table record takes at least 12 bytes, so a count of 1000 with 5000 bytes left fails here.
  int32_t tableCount = reader.ReadCount(kMinTableRecordSize);
  for (int32_t i = 0; i < tableCount; ++i) {
    // Each table points at this map, so its delimiter getters return this map's values.
    auto table = std::make_unique<TfmTableDef>(this);
    table->LoadDefFromStream(reader, objectVersion);
    tables.push_back(std::move(table));
  }

  // Reached only after every record has decoded. Header fields are replaced, but the loaded tables
  // are appended to those already in FTableDefList.
  FObjectVersion = objectVersion;
  FMapName = std::move(mapName);
  FMapVersion = mapVersion;
  FFieldDelimiter = std::move(fieldDelimiter);
  FRecordDelimiter = std::move(recordDelimiter);
  FSourceTableType = sourceType;
  FDefaultSourceFolder = std::move(defaultSourceFolder);
  FDefaultDestFolder = std::move(defaultDestFolder);
  FUserName = std::move(userName);
  FPassword = std::move(password);
  FImportMapType = mapType;
  for (auto& table : tables) FTableDefList.Add(std::move(table));
}

void TfmImportMap::SaveMapToFile(const std::string& sFileName) {
  // Encoding happens before the file is opened, so a string too long to store throws before the
  // existing file is truncated.
  std::string bytes = SaveMapToBytes();
  std::ofstream file(sFileName, std::ios::binary | std::ios::trunc);
  if (!file.is_open())
    throw rtl::Exception("Cannot create file \"" + sFileName + "\". " + std::strerror(errno));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // close flushes the buffer, so the check after it also catches write errors that appear only
  // during that flush.
  file.close();
  if (!file) throw rtl::Exception("Write error on \"" + sFileName + "\"");
}

void TfmImportMap::SaveMapToStream(std::ostream& aStream) {
  std::string bytes = SaveMapToBytes();
  aStream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed write can leave part of the map in the stream before this raises.
  if (!aStream) throw rtl::Exception("Write error on the import map stream");
}

std::string TfmImportMap::SaveMapToBytes() {
  // The in-memory version is set to 2 before encoding, so GetObjectVersion reports 2 after any
  // save attempt, even one that throws.
  FObjectVersion = kCurrentObjectVersion;
  TMapFileWriter writer;
  writer.WriteInt32(FObjectVersion);
  writer.WriteString(FMapName);
  writer.WriteInt32(FMapVersion);
  writer.WriteString(FFieldDelimiter);
  writer.WriteString(FRecordDelimiter);
  // One byte each, matching the uint8_t base of both enums.
  writer.WriteByte(FSourceTableType);
  writer.WriteString(FDefaultSourceFolder);
  writer.WriteString(FDefaultDestFolder);
  writer.WriteString(FUserName);
  writer.WriteString(FPassword);
  // Always written, so a map loaded from a v1 file gains this byte when it is saved.
  writer.WriteByte(FImportMapType);
  writer.WriteInt32(FTableDefList.Count());
  for (const TfmTableDef* table : FTableDefList) table->SaveDefToStream(writer);
  return writer.Bytes();
}

}  // namespace orvex
