// What tables and queries share: opening on a connection, moving, the filter and the fields.
#include "platform/ads/ads.h"
#include "platform/ads/ads_names.h"

namespace ads {

// ---- TAdsFieldDefs ----

int TAdsFieldDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (AdsSameText(FItems[i].Name, name)) return static_cast<int>(i);
  return -1;
}

const TAdsFieldDef* TAdsFieldDefs::Find(const std::string& name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : &FItems[static_cast<size_t>(i)];
}

// ---- TAdsField ----

const std::string& TAdsField::GetFieldName() const { return FDataSet.FFieldDefs[FIndex].Name; }
TAdtFieldType TAdsField::GetDataType() const { return FDataSet.FFieldDefs[FIndex].DataType; }
uint32_t TAdsField::GetSize() const { return FDataSet.FFieldDefs[FIndex].Size; }

bool TAdsField::IsNull() const {
  const uint8_t* record = FDataSet.CurrentRecord();
  return record == nullptr || AdtFieldIsNull(FDataSet.FFile->GetFields()[FIndex], record);
}

TAdsValue TAdsField::Value() const {
  const uint8_t* record = FDataSet.CurrentRecord();
  if (record == nullptr) return std::monostate{};
  return AdtFieldValue(*FDataSet.FFile, FDataSet.FFile->GetFields()[FIndex], record, FDataSet.GetRecNo());
}

std::string TAdsField::AsString() const {
  const uint8_t* record = FDataSet.CurrentRecord();
  if (record == nullptr) return {};
  const TAdtFieldDef& field = FDataSet.FFile->GetFields()[FIndex];
  if (field.FieldType == aftCharacter || field.FieldType == aftCiCharacter) return AdtFixedText(field, record);
  return AdsValueToString(AdtFieldValue(*FDataSet.FFile, field, record, FDataSet.GetRecNo()), field.FieldType);
}
int64_t TAdsField::AsInteger() const { return AdsValueToInteger(Value(), GetFieldName()); }
double TAdsField::AsFloat() const { return AdsValueToFloat(Value(), GetFieldName()); }
rtl::Currency TAdsField::AsCurrency() const { return AdsValueToCurrency(Value(), GetFieldName()); }
bool TAdsField::AsBoolean() const { return AdsValueToBoolean(Value(), GetFieldName()); }
rtl::TDateTime TAdsField::AsDateTime() const { return AdsValueToDateTime(Value(), GetFieldName()); }

// ---- TAdsDataSet ----

TAdsDataSet::~TAdsDataSet() {
  if (FConnection) FConnection->Detach(this);
}

void TAdsDataSet::RaiseError(const std::string& what) const { throw EADSDatabaseError(what); }

void TAdsDataSet::SetAdsConnection(TAdsConnection* value) {
  if (value == FConnection) return;
  if (GetActive()) RaiseError("the connection of an open dataset cannot change");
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
  FFieldDefs.FItems.clear();
  FOrder.clear();
  FOrdered = false;
  FRangeLo = FRangeHi = FPos = 0;
  FConditions.clear();
  FHasRecord = false;
  FEof = FBof = true;
  FCountCache = -1;
}

void TAdsDataSet::SetFile(std::unique_ptr<TAdtFile> file) {
  FFile = std::move(file);
  FFieldDefs.FItems.clear();
  FFields.clear();
  for (const TAdtFieldDef& f : FFile->GetFields()) FFieldDefs.FItems.push_back({f.Name, f.FieldType, f.Width, f.Decimals});
  for (size_t i = 0; i < FFieldDefs.FItems.size(); ++i) FFields.push_back(std::make_unique<TAdsField>(*this, i));
}

void TAdsDataSet::SetNaturalOrder() {
  FOrdered = false;
  FOrder.clear();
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
  FCountCache = -1;
  FHasRecord = false;
  FEof = FBof = true;
}

bool TAdsDataSet::Visible(size_t pos) {
  uint32_t recNo = RecNoAt(pos);
  const uint8_t* record = FFile->ReadRecord(recNo);
  // Records of an ordered view were checked when it was built.
  if (!FOrdered && !FFile->IsLiveRecord(record, recNo)) return false;
  for (const TAdsCondition& condition : FConditions)
    if (!condition.Matches(*FFile, record, recNo)) return false;
  return true;
}

void TAdsDataSet::MoveTo(size_t pos) {
  FPos = pos;
  FHasRecord = true;
  FEof = FBof = false;
}

const uint8_t* TAdsDataSet::CurrentRecord() {
  if (!FHasRecord || !FFile) return nullptr;
  return FFile->ReadRecord(RecNoAt(FPos));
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
  FEof = FBof = true;
}

void TAdsDataSet::Next() {
  if (!GetActive()) RaiseError("the dataset is not open");
  if (!FHasRecord) {
    FEof = true;
    return;
  }
  for (size_t pos = FPos + 1; pos < FRangeHi; ++pos) {
    if (Visible(pos)) {
      FPos = pos;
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
  for (size_t pos = FPos; pos > FRangeLo; --pos) {
    if (Visible(pos - 1)) {
      FPos = pos - 1;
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

TAdsField* TAdsDataSet::FindField(const std::string& name) {
  // Names are mostly written as the table writes them: try those before ignoring case.
  for (size_t i = 0; i < FFieldDefs.FItems.size(); ++i)
    if (FFieldDefs.FItems[i].Name == name) return FFields[i].get();
  int i = FFieldDefs.IndexOf(name);
  return i < 0 ? nullptr : FFields[static_cast<size_t>(i)].get();
}

TAdsField& TAdsDataSet::FieldByName(const std::string& name) {
  TAdsField* field = FindField(name);
  if (!field)
    RaiseError("field \"" + name + "\" not found" + (FFile ? " in " + FFile->GetPath() : std::string(" (the dataset is not open)")));
  return *field;
}

void TAdsDataSet::CompileFilter() {
  std::vector<TAdsCondition> conditions;
  if (FFiltered && !FFilter.empty() && FFile)
    for (const TAdsComparisonText& c : ParseAdsFilter(FFilter)) conditions.emplace_back(*FFile, c, true);
  FConditions = std::move(conditions);
  FCountCache = -1;
}

void TAdsDataSet::SetFilter(const std::string& value) {
  std::string old = FFilter;
  FFilter = value;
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
    CompileFilter();
  } catch (...) {
    FFiltered = old;
    throw;
  }
  First();
}

}  // namespace ads
