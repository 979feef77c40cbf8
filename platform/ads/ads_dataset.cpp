// What tables and queries share: opening on a connection, moving, the filter and the fields.
#include "platform/ads/ads.h"
#include "platform/ads/ads_names.h"

namespace ads {

// ---- TAdsFieldDefs ----

void TAdsFieldDefs::Assign(std::vector<TAdsFieldDef> items) {
  // The slot table uses linear probing. Its capacity is a power of two, at least 8 and at least
  // twice the item count. For example, 3 items give 8 slots and 5 items give 16. At least half the
  // slots therefore stay empty, so every probe ends.
  FItems = std::move(items);
  FNextGuess = 0;
  FHashes.resize(FItems.size());
  size_t capacity = 8;
  while (capacity < 2 * FItems.size()) capacity *= 2;
  FSlots.assign(capacity, -1);
  const size_t mask = capacity - 1;
  for (size_t i = 0; i < FItems.size(); ++i) {
    FHashes[i] = AdsNameHash(FItems[i].Name);
    size_t slot = FHashes[i] & mask;
    bool taken = false;  // a later name equal ignoring case is never found, as in a search
    // Probing runs on to an empty slot even after a match ignoring case is found. That slot is
    // then left empty, so a search finds the earlier name.
    for (; FSlots[slot] >= 0; slot = (slot + 1) & mask)
      if (FHashes[static_cast<size_t>(FSlots[slot])] == FHashes[i] &&
          AdsSameText(FItems[static_cast<size_t>(FSlots[slot])].Name, FItems[i].Name))
        taken = true;
    if (!taken) FSlots[slot] = static_cast<int32_t>(i);
    else FNextGuess = SIZE_MAX;  // the exact name might then be a field that a search never finds
  }
}

void TAdsFieldDefs::Clear() {
  FNextGuess = 0;
  FItems.clear();
  FHashes.clear();
  FSlots.clear();
}

// Probing starts at the hash's slot and stops at the first empty one. The hash is compared first,
// then the exact text, then the text ignoring case.
int TAdsFieldDefs::IndexOfHashed(const std::string& name) const {
  if (FSlots.empty()) return -1;
  const uint64_t hash = AdsNameHash(name);
  const size_t mask = FSlots.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const int32_t i = FSlots[slot];
    if (i < 0) return -1;
    const std::string& candidate = FItems[static_cast<size_t>(i)].Name;
    if (FHashes[static_cast<size_t>(i)] == hash && (candidate == name || AdsSameText(candidate, name))) {
      // After a hit, FNextGuess points at the next field and wraps to 0. With 4 fields, a hit at 3
      // sets it to 0. Once a duplicate has set it to SIZE_MAX, it is never updated.
      if (FNextGuess != SIZE_MAX) FNextGuess = static_cast<size_t>(i) + 1 < FItems.size() ? static_cast<size_t>(i) + 1 : 0;
      return i;
    }
  }
}

const TAdsFieldDef* TAdsFieldDefs::Find(const std::string& name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : &FItems[static_cast<size_t>(i)];
}

// ---- TAdsField ----

TAdsField::TAdsField(TAdsDataSet& dataSet, size_t index)
    : FDataSet(dataSet),
      FIndex(index),
      FDef(dataSet.FFile ? &dataSet.FFile->GetFields().at(index) : nullptr),
      FType(FDef ? FDef->FieldType : aftCharacter),
      FOffset(FDef ? FDef->Offset : 0),
      FWidth(FDef ? FDef->Width : 0) {}

// Name, type and size come from the dataset's FFieldDefs by index, not from FDef.
const std::string& TAdsField::GetFieldName() const { return FDataSet.FFieldDefs[FIndex].Name; }
TAdtFieldType TAdsField::GetDataType() const { return FDataSet.FFieldDefs[FIndex].DataType; }
uint32_t TAdsField::GetSize() const { return FDataSet.FFieldDefs[FIndex].Size; }

bool TAdsField::IsNull() const {
  const uint8_t* record = FDataSet.CurrentRecord();
  // A dataset positioned on no record reports every field as null.
  return record == nullptr || AdtFieldIsNull(*FDef, record);
}

TAdsValue TAdsField::Value() const {
  const uint8_t* record = FDataSet.CurrentRecord();
  // With no current record the value is std::monostate. Otherwise the field is read at the current
  // RecNo.
  if (record == nullptr) return std::monostate{};
  return AdtFieldValue(*FDataSet.FFile, *FDef, record, FDataSet.GetRecNo());
}

// ---- TAdsDataSet ----

TAdsDataSet::~TAdsDataSet() {
  if (FConnection) FConnection->Detach(this);
}

void TAdsDataSet::RaiseError(const std::string& what) const { throw EADSDatabaseError(what); }

void TAdsDataSet::SetAdsConnection(TAdsConnection* value) {
  // Setting the same connection again does nothing, so the dataset is never attached twice by this
  // path.
  if (value == FConnection) return;
  if (GetActive()) RaiseError("the connection of an open dataset cannot change");
  // The old connection is detached before the new one attaches, so at most one connection lists
  // this dataset.
  if (FConnection) FConnection->Detach(this);
  FConnection = value;
  if (FConnection) FConnection->Attach(this);
}

TAdsConnection& TAdsDataSet::RequireConnection() {
  if (!FConnection) RaiseError("the dataset has no connection");
  return *FConnection;
}

void TAdsDataSet::Open() {
  if (GetActive()) return;
  TAdsConnection& connection = RequireConnection();
  // The connection is connected before OpenCursor, which must install a file through SetFile.
  connection.Connect();
  try {
    OpenCursor();
    if (!FFile) RaiseError("the dataset opened no table");
    CompileFilter();
    First();
  } catch (...) {
    Close();
    throw;
  }
}

void TAdsDataSet::Close() {
  CloseCursor();
  FFile.reset();
  FFields.clear();
  FFieldDefs.Clear();
  FOrder.clear();
  FOrdered = false;
  FRangeLo = FRangeHi = FPos = 0;
  FConditions.clear();
  FHasRecord = false;
  ForgetCurrentRecord();
  FEof = FBof = true;
  // -1 means no record count is cached.
  FCountCache = -1;
}

void TAdsDataSet::SetFile(std::unique_ptr<TAdtFile> file) {
  FFile = std::move(file);
  ForgetCurrentRecord();
  // The file is given the address of FRecord, so FFile must be set before any TAdsField is built,
  // because each field reads its definition from FFile.
  FFile->SetRecordHolder(&FRecord);
  FFields.clear();
  std::vector<TAdsFieldDef> defs;
  for (const TAdtFieldDef& f : FFile->GetFields()) defs.push_back({f.Name, f.FieldType, f.Width, f.Decimals});
  FFieldDefs.Assign(std::move(defs));
  for (size_t i = 0; i < FFieldDefs.GetCount(); ++i) FFields.push_back(std::make_unique<TAdsField>(*this, i));
}

void TAdsDataSet::SetNaturalOrder() {
  FOrdered = false;
  FOrder.clear();
  // In natural order a position is an index into the file's records. After SetOrder, a position is
  // an index into FOrder.
  SetRangeBounds(0, FFile->GetRecordCount());
}

void TAdsDataSet::SetOrder(std::vector<uint32_t> order) {
  FOrdered = true;
  FOrder = std::move(order);
  SetRangeBounds(0, FOrder.size());
}

void TAdsDataSet::SetRangeBounds(size_t lo, size_t hi) {
  FRangeLo = lo;
  FRangeHi = hi;
  // A new range drops the cached count and the current record, and it sets both Bof and Eof until
  // a move.
  FCountCache = -1;
  FHasRecord = false;
  ForgetCurrentRecord();
  FEof = FBof = true;
}

bool TAdsDataSet::MatchesConditions(const uint8_t* record, uint32_t recNo) const {
  // Every condition must match, so an empty condition list accepts every record.
  for (const TAdsCondition& condition : FConditions)
    if (!condition.Matches(*FFile, record, recNo)) return false;
  return true;
}

bool TAdsDataSet::Visible(size_t pos) { return VisibleRecord(pos) != nullptr; }

const uint8_t* TAdsDataSet::LoadCurrentRecord() {
  if (!FHasRecord || !FFile) return nullptr;
  const uint8_t* record = FFile->ReadRecord(RecNoAt(FPos));  // the read may clear FRecord
  FRecord = record;
  return record;
}

void TAdsDataSet::MoveTo(size_t pos) {
  FPos = pos;
  FHasRecord = true;
  ForgetCurrentRecord();
  // Both flags are cleared here. First and Last then set the one they need.
  FEof = FBof = false;
}

// As the dataset framework does: First leaves Bof set, Last leaves Eof set; a move past either
// end keeps the record it started from.
void TAdsDataSet::First() {
  if (!GetActive()) RaiseError("the dataset is not open");
  for (size_t pos = FRangeLo; pos < FRangeHi; ++pos) {
    if (Visible(pos)) {
      MoveTo(pos);
      FBof = true;
      return;
    }
  }
  FHasRecord = false;
  ForgetCurrentRecord();
  FEof = FBof = true;
}

void TAdsDataSet::Last() {
  if (!GetActive()) RaiseError("the dataset is not open");
  for (size_t pos = FRangeHi; pos > FRangeLo; --pos) {
    if (Visible(pos - 1)) {
      MoveTo(pos - 1);
      FEof = true;
      return;
    }
  }
  FHasRecord = false;
  ForgetCurrentRecord();
  FEof = FBof = true;
}

void TAdsDataSet::NextSearching() {
  if (!GetActive()) RaiseError("the dataset is not open");
  // Without a current record, only Eof is set and the position is not changed.
  if (!FHasRecord) {
    FEof = true;
    return;
  }
  for (size_t pos = FPos + 1; pos < FRangeHi; ++pos) {
    if (const uint8_t* record = VisibleRecord(pos)) {
      FPos = pos;
      FRecord = record;
      FBof = false;
      FEof = false;
      return;
    }
  }
  FEof = true;
}

void TAdsDataSet::Prior() {
  if (!GetActive()) RaiseError("the dataset is not open");
  if (!FHasRecord) {
    FBof = true;
    return;
  }
  // pos starts at FPos so that pos - 1 is the previous position. The unsigned loop stops at
  // FRangeLo without going below 0.
  for (size_t pos = FPos; pos > FRangeLo; --pos) {
    if (const uint8_t* record = VisibleRecord(pos - 1)) {
      FPos = pos - 1;
      FRecord = record;
      FBof = false;
      FEof = false;
      return;
    }
  }
  FBof = true;
}

int64_t TAdsDataSet::GetRecordCount() {
  if (!GetActive()) RaiseError("the dataset is not open");
  if (FCountCache >= 0) return FCountCache;
  // An ordered, unfiltered range counts its size directly. For example, positions 2 to 7 give 5.
  // Otherwise each position in the range is tested with Visible. The result stays cached until the
  // range or the filter changes.
  if (FOrdered && FConditions.empty()) {
    FCountCache = static_cast<int64_t>(FRangeHi - FRangeLo);
  } else {
    int64_t count = 0;
    for (size_t pos = FRangeLo; pos < FRangeHi; ++pos)
      if (Visible(pos)) ++count;
    FCountCache = count;
  }
  return FCountCache;
}

void TAdsDataSet::RaiseFieldNotFound(const std::string& name) const {
  RaiseError("field \"" + name + "\" not found" + (FFile ? " in " + FFile->GetPath() : std::string(" (the dataset is not open)")));
}

void TAdsDataSet::CompileFilter() {
  std::vector<TAdsCondition> conditions;
  // Conditions are built only while filtering is on, the filter is non-empty and a file is open.
  // In every other case they are cleared.
  if (FFiltered && !FFilter.empty() && FFile)
    for (const TAdsComparisonText& c : ParseAdsFilter(FFilter)) conditions.emplace_back(*FFile, c, true);
  FConditions = std::move(conditions);
  FCountCache = -1;
}

void TAdsDataSet::SetFilter(const std::string& value) {
  std::string old = FFilter;
  FFilter = value;
  // The text is stored even while closed or unfiltered and is compiled later by Open. On a parse
  // failure the old text is restored, and FConditions is left as it was.
  if (!GetActive() || !FFiltered) return;
  try {
    CompileFilter();
  } catch (...) {
    FFilter = old;
    throw;
  }
  First();
}

void TAdsDataSet::SetFiltered(bool value) {
  bool old = FFiltered;
  FFiltered = value;
  if (!GetActive()) return;
  try {
    // Compiling also runs when filtering is turned off, which empties FConditions before First
    // moves to the first record.
    CompileFilter();
  } catch (...) {
    FFiltered = old;
    throw;
  }
  First();
}

}  // namespace ads
