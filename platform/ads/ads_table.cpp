// Tables: opening by name, and index order, seeks and ranges built in memory from the key
// fields that the source product's index names stand for.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "platform/ads/ads.h"
#include "platform/ads/ads_names.h"

namespace ads {

namespace {

// The indexes the import opens its source tables with, and their key fields. The ".ADI" files
// that hold them are not read; the order is rebuilt from these fields when a table opens.
struct TIndexKeys {
  // Table and index names match ignoring case.
  const char* Table;
  const char* Index;
  // Key fields in the order they are compared; their encoded keys are concatenated in that order.
  std::vector<const char*> Fields;
};

// Built once on first use and shared by every table.
const std::vector<TIndexKeys>& IndexTable() {
  static const std::vector<TIndexKeys> table = {
      {"MWPAT", "Primary", {"Chart Number"}},
      {"MWCAS", "Primary", {"Chart Number", "Case Number"}},
      {"MWBCO", "Primary", {"Code"}},
      {"MWINS", "Primary", {"Code"}},
      {"MWPHY", "Primary", {"Code"}},
      {"MWCLA", "Primary", {"Claim Number"}},
      {"MWPAX", "IDXCHARGEREFERENCE", {"Charge Reference"}},
      {"MWTRN", "IDXEntryNumber", {"Entry Number"}},
      {"MWEDI_ID", "IDX_IDS", {"Type", "Code"}},
      {"OHAPP", "Primary", {"ID"}},
      {"OHTPL", "Primary", {"ID"}},
      {"OHRPT", "Primary", {"ID"}},
      {"OHRTP", "Primary", {"ID"}},
      {"OHEXC", "Primary", {"Recurring Number", "Date"}},
      {"OHTEXC", "Primary", {"Recurring Number", "Date"}},
      {"OHRM", "Primary", {"Code"}},
      {"OHRSN", "Primary", {"Code"}},
      {"OHWAI", "Primary", {"ID"}},
  };
  return table;
}

// Drops the folder and a ".adt" ending of any case, so "data/MWPAT.ADT" gives "MWPAT"; a name that
// is just ".adt" is kept whole.
std::string BareTableName(const std::string& name) {
  std::string base = AdsExtractFileName(name);
  if (base.size() > 4 && AdsSameText(base.substr(base.size() - 4), ".adt")) base.resize(base.size() - 4);
  return base;
}

}  // namespace

void TAdsTable::SetTableName(const std::string& value) {
  if (GetActive()) RaiseError("the table name of an open table cannot change");
  FTableName = value;
}

// An empty name counts as missing without a look-up.
bool TAdsTable::Exists() const {
  const TAdsConnection* connection = GetAdsConnection();
  if (!connection) RaiseError("the table has no connection");
  return !FTableName.empty() && !connection->FindTable(FTableName).empty();
}

void TAdsTable::OpenCursor() {
  TAdsConnection& connection = RequireConnection();
  if (FTableName.empty()) RaiseError("the table has no table name");
  std::string path = connection.FindTable(FTableName);
  if (path.empty()) RaiseError("the table \"" + FTableName + "\" does not exist in " + connection.GetDataFolder());
  SetFile(std::make_unique<TAdtFile>(path, afkTable));
  // The file must be set before BuildIndex, which reads every live record from it.
  BuildIndex();
}

// Clears the key state of the current index; shrink_to_fit also frees the key bytes.
void TAdsTable::CloseCursor() {
  FKeyFieldNames.clear();
  FKeyFields.clear();
  FKeyOffsets.clear();
  FKeyWidth = 0;
  FKeys.clear();
  FKeys.shrink_to_fit();
}

void TAdsTable::SetIndexName(const std::string& value) {
  FIndexName = value;
  if (!GetActive()) return;
  // A record number of 0 means the cursor is on no record.
  uint32_t current = GetRecNo();
  try {
    BuildIndex();
  } catch (...) {
    // The order was already discarded by BuildIndex, so the cursor cannot keep its old position.
    Close();  // the old order is gone: a half-switched cursor must not stay open
    throw;
  }
  if (current != 0) {
    // In natural order a record's position is its number minus 1.
    if (!IsOrdered()) {
      if (Visible(current - 1)) return MoveTo(current - 1);
    } else {
      const auto& order = GetOrder();
      auto it = std::find(order.begin(), order.end(), current);
      // The search through the new order is linear; if the record is gone or hidden the cursor
      // goes to the first visible one.
      if (it != order.end() && Visible(static_cast<size_t>(it - order.begin())))
        return MoveTo(static_cast<size_t>(it - order.begin()));
    }
  }
  First();
}

void TAdsTable::BuildIndex() {
  // Clears the previous index's keys first, so repeated builds do not pile up fields or offsets.
  CloseCursor();
  TAdtFile& file = GetFile();
  // No index name means natural order, with no key fields.
  if (FIndexName.empty()) {
    SetNaturalOrder();
    return;
  }
  // The table is known by the name it was opened with, or (through a dictionary) by its file's.
  const TIndexKeys* keys = nullptr;
  // The opened name is tried before the file's name, and the !keys test keeps the first match.
  for (const std::string& table : {BareTableName(FTableName), BareTableName(file.GetPath())})
    for (const TIndexKeys& entry : IndexTable())
      if (!keys && AdsSameText(entry.Table, table) && AdsSameText(entry.Index, FIndexName)) keys = &entry;
  if (!keys) RaiseError("the index \"" + FIndexName + "\" of " + file.GetPath() + " is not known");
  const auto& fields = file.GetFields();
  // Offsets accumulate: for MWCAS, "Case Number" starts right after the full key width of "Chart
  // Number".
  for (const char* name : keys->Fields) {
    size_t i = 0;
    while (i < fields.size() && !AdsSameText(fields[i].Name, name)) ++i;
    if (i == fields.size())
      RaiseError("the index \"" + FIndexName + "\" needs the field \"" + name + "\", which " + file.GetPath() + " lacks");
    FKeyFieldNames.push_back(fields[i].Name);
    FKeyFields.push_back(i);
    FKeyOffsets.push_back(FKeyWidth);
    FKeyWidth += AdtKeyWidth(file, fields[i]);
  }
  file.PreferWholeFile();
  // Keys of the live records in natural order, then sorted; equal keys keep natural order.
  std::vector<uint32_t> recNos;
  std::vector<uint8_t> keysByRecord;
  for (uint32_t recNo = 1; recNo <= file.GetRecordCount(); ++recNo) {
    const uint8_t* record = file.ReadRecord(recNo);
    if (!file.IsLiveRecord(record, recNo)) continue;
    recNos.push_back(recNo);
    keysByRecord.resize(keysByRecord.size() + FKeyWidth);
    uint8_t* out = keysByRecord.data() + keysByRecord.size() - FKeyWidth;
    for (size_t k = 0; k < FKeyFields.size(); ++k)
      AdtEncodeKey(file, fields[FKeyFields[k]], record, recNo, out + FKeyOffsets[k]);
  }
  // Sorting slot indexes with a stable sort keeps equal keys in record-number order.
  std::vector<uint32_t> slots(recNos.size());
  std::iota(slots.begin(), slots.end(), 0u);
  const size_t width = FKeyWidth;
  std::stable_sort(slots.begin(), slots.end(), [&](uint32_t a, uint32_t b) {
    return std::memcmp(keysByRecord.data() + static_cast<size_t>(a) * width,
                       keysByRecord.data() + static_cast<size_t>(b) * width, width) < 0;
  });
  std::vector<uint32_t> order(slots.size());
  FKeys.resize(slots.size() * width);
  // FKeys is rewritten in sorted order, so FKeys at position i is the key of order[i]; CompareAt
  // and the binary searches rely on this.
  for (size_t i = 0; i < slots.size(); ++i) {
    order[i] = recNos[slots[i]];
    std::memcpy(FKeys.data() + i * width, keysByRecord.data() + static_cast<size_t>(slots[i]) * width, width);
  }
  SetOrder(std::move(order));
}

// Encodes a search with one value per leading key field; fewer values than fields searches on a
// prefix of the key.
std::vector<TAdsSearchPart> TAdsTable::EncodeSearch(const std::vector<TAdsValue>& values, const char* what) {
  if (!GetActive()) RaiseError(std::string(what) + " needs an open table");
  if (!IsOrdered()) RaiseError(std::string(what) + " needs an index: " + GetFile().GetPath() + " is in natural order");
  if (values.empty() || values.size() > FKeyFields.size())
    RaiseError(std::string(what) + " got " + std::to_string(values.size()) + " values for an index of " +
               std::to_string(FKeyFields.size()) + " fields");
  std::vector<TAdsSearchPart> parts;
  for (size_t i = 0; i < values.size(); ++i)
    parts.push_back(AdtEncodeSearchValue(GetFile(), GetFile().GetFields()[FKeyFields[i]], values[i]));
  return parts;
}

// Compares only the parts given, so a prefix search treats every key that shares that prefix as
// equal. A part marked Longer was cut to the field width, so an equal field counts as below it:
// key "ABC" against search "ABCD" gives -1.
int TAdsTable::CompareAt(size_t pos, const std::vector<TAdsSearchPart>& parts) const {
  const uint8_t* key = FKeys.data() + pos * FKeyWidth;
  for (size_t i = 0; i < parts.size(); ++i) {
    int c = std::memcmp(key + FKeyOffsets[i], parts[i].Bytes.data(), parts[i].Bytes.size());
    if (c != 0) return c < 0 ? -1 : 1;
    if (parts[i].Longer) return -1;
  }
  return 0;
}

// The first position in [lo, hi) whose key is not below the search.
size_t TAdsTable::LowerBound(const std::vector<TAdsSearchPart>& parts, size_t lo, size_t hi) const {
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (CompareAt(mid, parts) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The first position in [lo, hi) whose key is above the search.
size_t TAdsTable::UpperBound(const std::vector<TAdsSearchPart>& parts, size_t lo, size_t hi) const {
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (CompareAt(mid, parts) <= 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

bool TAdsTable::FindKey(const std::vector<TAdsValue>& values) {
  std::vector<TAdsSearchPart> parts = EncodeSearch(values, "FindKey");
  // Searches only inside the current range and walks the equal keys until one is visible, since a
  // matching key may belong to a hidden record.
  for (size_t pos = LowerBound(parts, RangeLo(), RangeHi()); pos < RangeHi() && CompareAt(pos, parts) == 0; ++pos) {
    if (Visible(pos)) {
      MoveTo(pos);
      return true;
    }
  }
  return false;
}

void TAdsTable::SetRange(const std::vector<TAdsValue>& startValues, const std::vector<TAdsValue>& endValues) {
  std::vector<TAdsSearchPart> start = EncodeSearch(startValues, "SetRange");
  std::vector<TAdsSearchPart> end = EncodeSearch(endValues, "SetRange");
  // Both bounds are searched over the whole order, not the current range; end values are inclusive
  // through UpperBound.
  size_t lo = LowerBound(start, 0, GetOrder().size());
  size_t hi = UpperBound(end, 0, GetOrder().size());
  // An end below the start leaves an empty range rather than a reversed one.
  SetRangeBounds(lo, std::max(lo, hi));
  First();
}

void TAdsTable::CancelRange() {
  if (!GetActive()) RaiseError("CancelRange needs an open table");
  // In natural order the range spans every record number, dead ones included.
  SetRangeBounds(0, IsOrdered() ? GetOrder().size() : GetFile().GetRecordCount());
  First();
}

}  // namespace ads
