// What the table answers a provider: its name, key fields, default order, index definitions, and
// a range from the provider's parameters.
#include "engine/components/table.h"

#include <algorithm>

namespace trelsa::components {

namespace {

std::vector<std::string> SplitFieldList(const std::string& List) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= List.size()) {
    size_t end = List.find(';', start);
    if (end == std::string::npos) end = List.size();
    std::string name = List.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) names.push_back(name);
    start = end + 1;
  }
  return names;
}

}  // namespace

bool TTRELSATable::HasAllFields(const std::string& FieldList) const {
  const std::vector<std::string> names = SplitFieldList(FieldList);
  if (names.empty()) return false;
  for (const std::string& name : names) {
    if (FindField(name) == nullptr) return false;
  }
  return true;
}

void TTRELSATable::PSSetCommandText(const std::string& CommandText) {
  if (!CommandText.empty()) SetTableName(CommandText);
}

std::string TTRELSATable::PSGetKeyFields() {
  std::string keys = TTRELSADBDataSet::PSGetKeyFields();
  if (!keys.empty() || !Exists()) return keys;
  UpdateIndexDefs();
  const bool noFields = GetFieldCount() == 0;
  for (int i = 0; i < FIndexDefs.GetCount(); ++i) {
    const TTRELSAIndexDef* d = FIndexDefs.GetItem(i);
    if ((d->GetOptions() & db::ixUnique) == 0) continue;
    if (noFields || HasAllFields(d->GetFields())) return d->GetFields();
  }
  return std::string();
}

std::unique_ptr<db::TIndexDef> TTRELSATable::PSGetDefaultOrder() {
  UpdateIndexDefs();
  const TTRELSAIndexDef* found = nullptr;
  try {
    const TTRELSAIndexDef* current = nullptr;
    if (!FFieldsIndex && !FIndexName.empty()) {
      current = FIndexDefs.Find(FIndexName);
    } else if (FFieldsIndex) {
      current = FIndexDefs.GetIndexForFields(FIndexName, false);
    }
    if (current != nullptr && HasAllFields(current->GetFields())) found = current;
  } catch (const std::exception&) {
    // An index that cannot be looked up is no order to offer; the primary or a unique one is.
    found = nullptr;
  }
  for (db::TIndexOptions wanted : {db::TIndexOptions{db::ixPrimary}, db::TIndexOptions{db::ixUnique}}) {
    for (int i = 0; found == nullptr && i < FIndexDefs.GetCount(); ++i) {
      const TTRELSAIndexDef* d = FIndexDefs.GetItem(i);
      if ((d->GetOptions() & wanted) != 0 && HasAllFields(d->GetFields())) found = d;
    }
  }
  if (found == nullptr) return nullptr;
  auto order = std::make_unique<db::TIndexDef>(nullptr);
  found->AssignTo(*order);
  return order;
}

std::unique_ptr<db::TIndexDefs> TTRELSATable::PSGetIndexDefs(db::TIndexOptions IndexTypes) {
  UpdateIndexDefs();
  db::TIndexDefs all(nullptr);
  for (int i = 0; i < FIndexDefs.GetCount(); ++i) FIndexDefs.GetItem(i)->AssignTo(*all.AddIndexDef());
  return db::GetIndexDefs(all, IndexTypes);
}

void TTRELSATable::PSSetParams(const db::TParams& AParams) {
  if (AParams.GetCount() > 0) {
    Open();
    auto assignFields = [&] {
      for (int i = 0; i < AParams.GetCount(); ++i) {
        const db::TParam* p = AParams.GetItem(i);
        db::TField* field = p->GetName().empty() ? GetIndexField(i) : FieldByName(p->GetName());
        field->SetAsVariant(p->GetValue());
      }
      // The range covers as many index fields as there are parameters: with fewer parameters than
      // index fields, the fields left blank would otherwise bound the range and it would show none.
      SetKeyFieldCount(std::min(AParams.GetCount(), GetIndexFieldCount()));
    };
    SetRangeStart();
    assignFields();
    SetRangeEnd();
    assignFields();
    ApplyRange();
  } else if (GetActive()) {
    CancelRange();
  }
  PSReset();
}

}  // namespace trelsa::components
