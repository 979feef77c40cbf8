// Data sources and the links that hear a dataset through them.
#include "platform/db/datasource.h"

#include <algorithm>

namespace db {

// ---- TDataSource ----

TDataSource::TDataSource(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}

// Each SetDataSource(nullptr) calls RemoveDataLink, so the list shrinks by one per pass until it
// is empty; a link that was active hears ActiveChanged as it goes inactive.
TDataSource::~TDataSource() {
  // The links stay alive with their owners; they only lose the source.
  while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
  if (FDataSet != nullptr) {
    auto& list = FDataSet->FDataSources;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    FDataSet = nullptr;
  }
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  // IsLinkedTo walks Value's chain of master sources. If it reaches this source, Value is already
  // a detail of whatever this source shows, so attaching it here would make a loop.
  if (IsLinkedTo(Value)) DatabaseError("Circular data links are not allowed");
  if (FDataSet != nullptr) {
    auto& list = FDataSet->FDataSources;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  FDataSet = Value;
  if (FDataSet != nullptr) FDataSet->FDataSources.push_back(this);
  // Every link re-checks its activity: a link that changes state gets ActiveChanged, and an active
  // link whose state did not change gets EditingChanged.
  NotifyLinks(deUpdateState, 0);
}

void TDataSource::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  // A disabled source makes ComputeActive false, so this notification turns every active link
  // inactive.
  FEnabled = Value;
  NotifyLinks(deUpdateState, 0);
}

bool TDataSource::IsLinkedTo(const TDataSet* Value) const {
  // A chain longer than any sensible link list is a loop that does not pass here.
  for (int steps = 0; Value != nullptr && steps < 1024; ++steps) {
    const TDataSource* source = Value->GetDataSource();
    if (source == nullptr) break;
    if (source == this) return true;
    Value = source->GetDataSet();
  }
  return false;
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) { NotifyLinks(Event, Info); }

void TDataSource::NotifyLinks(TDataEvent Event, intptr_t Info) {
  // A link may detach itself while it is told: work on a copy and skip links gone meanwhile.
  const std::vector<TDataLink*> links = FDataLinks;
  for (TDataLink* link : links) {
    if (std::find(FDataLinks.begin(), FDataLinks.end(), link) != FDataLinks.end()) link->DataEvent(Event, Info);
  }
}

void TDataSource::AddDataLink(TDataLink* Link) { FDataLinks.push_back(Link); }

void TDataSource::RemoveDataLink(TDataLink* Link) {
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), Link), FDataLinks.end());
}

void TDataSource::DataSetGoing() {
  if (FDataSet != nullptr) {
    auto& list = FDataSet->FDataSources;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  FDataSet = nullptr;
  // With FDataSet null, ComputeActive is false for every link, so active links go inactive here.
  NotifyLinks(deUpdateState, 0);
}

// ---- TDataLink ----

TDataLink::TDataLink() = default;

TDataLink::~TDataLink() {
  // Leaving the source's list before destruction keeps NotifyLinks and the source's destructor
  // from reaching a freed link.
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
  FDataSource = nullptr;
}

bool TDataLink::ComputeActive() const {
  return FDataSource != nullptr && FDataSource->GetEnabled() && FDataSource->GetDataSet() != nullptr &&
         FDataSource->GetDataSet()->GetActive();
}

void TDataLink::UpdateActive() {
  const bool active = ComputeActive();
  if (active == FActive) return;
  FActive = active;
  ActiveChanged();
}

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == FDataSource) return;
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
  FDataSource = Value;
  if (FDataSource != nullptr) FDataSource->AddDataLink(this);
  // This runs after the lists are updated, so activity is judged against the new source.
  UpdateActive();
}

void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) {
    // Three cases: activity changed gives UpdateActive; active and unchanged gives EditingChanged;
    // inactive and unchanged does nothing.
    if (ComputeActive() != FActive) {
      UpdateActive();
    } else if (FActive) {
      EditingChanged();
    }
    return;
  }
  if (!FActive) return;
  switch (Event) {
    case deFieldChange: case deRecordChange:
      // Info is read as the changed field; an Info of 0 gives null, which means the whole record.
      RecordChanged(reinterpret_cast<TField*>(Info));
      break;
    case deDataSetChange:
      DataSetChanged();
      break;
    case deDataSetScroll:
      DataSetScrolled(Info);
      break;
    case deLayoutChange:
      LayoutChanged();
      break;
    case deUpdateRecord:
      UpdateData();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    // dePropertyChange, deFieldListChange and deFocusControl reach no handler in the base link.
    default:
      break;
  }
}

// ---- TMasterDataLink ----

void TMasterDataLink::SetFieldNames(const std::string& Value) {
  if (Value == FFieldNames) return;
  FFieldNames = Value;
  // New names rebuild the field list even when activity does not change.
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (GetActive()) {
    try {
      GetDataSet()->GetFieldList(FFields, FFieldNames);
    } catch (...) {
      FFields.clear();
      throw;
    }
  }
  // Nothing fires while the detail dataset is missing, closed or being destroyed.
  if (FDataSet == nullptr || !FDataSet->GetActive() || FDataSet->HasState(rtl::csDestroying)) return;
  if (GetActive() && !FFields.empty()) {
    if (OnMasterChange) OnMasterChange(this);
  } else if (OnMasterDisable) {
    OnMasterDisable(this);
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (FDataSet != nullptr && FDataSet->GetActive()) FDataSet->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* Field) {
  if (GetDataSource()->GetState() == dsSetKey || FDataSet == nullptr || !FDataSet->GetActive() || FFields.empty()) {
    return;
  }
  // With FieldNames "ID;Name", a change to any other master field returns here; a null Field
  // always passes.
  if (Field != nullptr && std::find(FFields.begin(), FFields.end(), Field) == FFields.end()) return;
  if (OnMasterChange) OnMasterChange(this);
}

}  // namespace db
