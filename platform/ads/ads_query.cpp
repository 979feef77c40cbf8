// The live query: one SELECT shape over one table, filtered and sorted in memory; the records
// themselves are read from the table as the cursor reaches them.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "platform/ads/ads.h"
#include "platform/ads/ads_names.h"

namespace ads {

// Every line ends with a newline, which the scanner treats as a blank.
std::string TAdsSQL::GetText() const {
  std::string text;
  for (const std::string& line : FLines) text += line + "\n";
  return text;
}

// Parses the statement, opens its table, binds the WHERE comparisons with nullIsEmpty false so a
// NULL never matches, and builds the record order the cursor walks.
void TAdsQuery::OpenCursor() {
  TAdsConnection& connection = RequireConnection();
  TAdsSelect select = ParseAdsSelect(FSQL.GetText());
  std::string path = connection.FindTable(select.TableName);
  if (path.empty())
    RaiseError("the table \"" + select.TableName + "\" does not exist in " + connection.GetDataFolder());
  SetFile(std::make_unique<TAdtFile>(path, afkTable));
  TAdtFile& file = GetFile();
  const auto& fields = file.GetFields();

  std::vector<TAdsCondition> where;
  for (const TAdsComparisonText& c : select.Where) where.emplace_back(file, c, false);
  std::vector<size_t> sortFields, sortOffsets;
  size_t width = 0;
  for (const std::string& name : select.OrderBy) {
    size_t i = 0;
    while (i < fields.size() && !AdsSameText(fields[i].Name, name)) ++i;
    // ORDER BY names match fields ignoring case; an unknown one raises before any record is read.
    if (i == fields.size()) RaiseError("the ORDER BY column \"" + name + "\" is not a field of " + file.GetPath());
    sortFields.push_back(i);
    // Each sort field's encoded key sits at this offset within one fixed-width key per record.
    sortOffsets.push_back(width);
    width += AdtKeyWidth(file, fields[i]);
  }

  // PreferWholeFile is called only when there are sort columns.
  if (width > 0) file.PreferWholeFile();
  std::vector<uint32_t> recNos;
  std::vector<uint8_t> keys;
  // Record numbers start at 1; deleted or otherwise dead records are skipped before the WHERE
  // test.
  for (uint32_t recNo = 1; recNo <= file.GetRecordCount(); ++recNo) {
    const uint8_t* record = file.ReadRecord(recNo);
    if (!file.IsLiveRecord(record, recNo)) continue;
    bool matches = true;
    for (const TAdsCondition& condition : where)
      if (!condition.Matches(file, record, recNo)) {
        matches = false;
        break;
      }
    if (!matches) continue;
    recNos.push_back(recNo);
    // Keys grow by one width per matching record, so slot k of recNos owns bytes k * width onward.
    keys.resize(keys.size() + width);
    for (size_t k = 0; k < sortFields.size(); ++k)
      AdtEncodeKey(file, fields[sortFields[k]], record, recNo, keys.data() + keys.size() - width + sortOffsets[k]);
  }
  if (width > 0) {
    std::vector<uint32_t> slots(recNos.size());
    std::iota(slots.begin(), slots.end(), 0u);
    // Sorting slot indexes with a stable sort keeps equal keys in record-number order; memcmp
    // works because AdtEncodeKey writes keys that order bytewise.
    std::stable_sort(slots.begin(), slots.end(), [&](uint32_t a, uint32_t b) {
      return std::memcmp(keys.data() + static_cast<size_t>(a) * width, keys.data() + static_cast<size_t>(b) * width,
                         width) < 0;
    });
    std::vector<uint32_t> sorted(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) sorted[i] = recNos[slots[i]];
    recNos = std::move(sorted);
  }
  // Without ORDER BY the matching records stay in record-number order.
  SetOrder(std::move(recNos));
}

}  // namespace ads
