// Components and collections.
#include "platform/rtl/classes.h"

#include <algorithm>

#include <cctype>

namespace rtl {

namespace {
// Component names are identifiers: plain letters, digits and underscores.
bool SameTextAscii(const std::string& a, const std::string& b) {
  // Equal lengths are checked first; each byte then goes through unsigned char so that bytes above
  // 127 never reach tolower as negative values. For example, "Button1" matches "BUTTON1".
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}
}  // namespace

TComponent::TComponent(TComponent* AOwner) {
  // A new component has no name yet, so InsertComponent's name check cannot fail here; the owner
  // and its other components hear opInsert.
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // The whole owned tree is marked csDestroying before any notification, so Notification handlers
  // can tell a teardown from a plain removal.
  Destroying();
  // Those that asked hear of the end while this object is still whole as a TComponent.
  auto notifies = FFreeNotifies;
  // The list is cleared before the loop, so a partner that calls RemoveFreeNotification(this) from
  // its Notification finds nothing left to erase here.
  FFreeNotifies.clear();
  for (TComponent* c : notifies) {
    auto& back = c->FFreeNotifies;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    c->Notification(this, TOperation::opRemove);
  }
  // Owned components go first, last created first.
  while (!FComponents.empty()) delete FComponents.back();
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

void TComponent::Destroying() {
  // A component the owner already marked returns here, so the recursion does not mark its subtree
  // twice.
  if (HasState(csDestroying)) return;
  FComponentState |= csDestroying;
  for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::SetDesigning(bool value) {
  if (value) {
    FComponentState |= csDesigning;
  } else {
    FComponentState &= ~static_cast<uint32_t>(csDesigning);
  }
  // Clearing the flag also recurses, while RemoveComponent leaves it set on a component that
  // leaves a designing owner.
  for (TComponent* c : FComponents) c->SetDesigning(value);
}

void TComponent::SetName(const std::string& NewName) {
  // This check is case-sensitive, so "Edit" renamed to "EDIT" goes on to the clash check, where
  // FindComponent finds this component itself and other != this lets it through.
  if (NewName == FName) return;
  if (!NewName.empty() && FOwner != nullptr) {
    TComponent* other = FOwner->FindComponent(NewName);
    if (other != nullptr && other != this) {
      throw EComponentError("A component named " + NewName + " already exists");
    }
  }
  FName = NewName;
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
  // Empty names never match, so any number of unnamed components can share an owner.
  if (AName.empty()) return nullptr;
  for (TComponent* c : FComponents) {
    if (SameTextAscii(c->FName, AName)) return c;
  }
  return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  // The old owner lets go first; if the name then clashes, the component is left with no owner.
  if (AComponent->FOwner != nullptr) AComponent->FOwner->RemoveComponent(AComponent);
  if (!AComponent->FName.empty() && FindComponent(AComponent->FName) != nullptr) {
    throw EComponentError("A component named " + AComponent->FName + " already exists");
  }
  Insert(AComponent);
  if (HasState(csDesigning)) AComponent->SetDesigning(true);
  // Handlers are called after Insert, so they already find the new component in FComponents.
  NotifyAll(AComponent, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  // Handlers run before Remove, while the component is still owned and listed.
  NotifyAll(AComponent, TOperation::opRemove);
  Remove(AComponent);
}

void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent) {
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), AComponent), FComponents.end());
  AComponent->FOwner = nullptr;
}

void TComponent::NotifyAll(TComponent* AComponent, TOperation Operation) {
  // Every owned component hears of a sibling arriving or leaving, and so does the owner.
  auto owned = FComponents;
  for (TComponent* c : owned) {
    if (c != AComponent) c->Notification(AComponent, Operation);
  }
  Notification(AComponent, Operation);
}

void TComponent::FreeNotification(TComponent* AComponent) {
  // Links are kept on both sides, without duplicates and never to itself.
  if (AComponent == nullptr || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(AComponent);
  }
  auto& back = AComponent->FFreeNotifies;
  if (std::find(back.begin(), back.end(), this) == back.end()) back.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent), FFreeNotifies.end());
  auto& back = AComponent->FFreeNotifies;
  back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::BeginLoading() {
  FComponentState |= csLoading | csReading;
}

void TComponent::EndLoading() {
  FComponentState &= ~static_cast<uint32_t>(csReading);
  // The base Loaded clears csLoading, so an override that does not call it leaves the component in
  // csLoading.
  Loaded();
}

void TComponent::Loaded() {
  FComponentState &= ~static_cast<uint32_t>(csLoading);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  (void)AComponent;
  (void)Operation;
}

// ---- Collections ----

TCollectionItem::TCollectionItem(TCollection* Collection) {
  // This is where the item gets its id; Add checks FCollection so that an item already inserted
  // here is not inserted twice.
  if (Collection != nullptr) Collection->InsertItem(this);
}

TCollectionItem::~TCollectionItem() {
  if (FCollection != nullptr) FCollection->RemoveItem(this);
}

int TCollectionItem::GetIndex() const {
  if (FCollection == nullptr) return -1;
  const auto& items = FCollection->FItems;
  auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

void TCollectionItem::SetIndex(int Value) {
  if (FCollection != nullptr && Value != GetIndex()) FCollection->MoveItem(this, Value);
}

std::string TCollectionItem::GetDisplayName() const {
  return std::string();
}

void TCollectionItem::SetDisplayName(const std::string& Value) {
  (void)Value;
  Changed(false);
}

void TCollectionItem::Assign(const TCollectionItem& Source) {
  (void)Source;
  throw EConvertError("Cannot assign this item");
}

void TCollectionItem::Changed(bool AllItems) {
  // Inside an update nothing is sent; the outermost EndUpdate sends one Update(nullptr) in its
  // place.
  if (FCollection == nullptr || FCollection->FUpdateCount != 0) return;
  FCollection->Update(AllItems ? nullptr : this);
}

TCollection::~TCollection() {
  FDestroying = true;
  // Every item destructor calls RemoveItem, whose Changed is held back by these two fields, so the
  // loop deletes everything without a single Update.
  FUpdateCount = 1;
  while (!FItems.empty()) delete FItems.back();
}

TCollectionItem* TCollection::GetItem(int Index) const {
  if (Index < 0 || Index >= GetCount()) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FItems[static_cast<size_t>(Index)];
}

// Ids come from FNextID and only ever grow, so the id of a deleted item finds nothing.
TCollectionItem* TCollection::FindItemID(int ID) const {
  for (TCollectionItem* item : FItems) {
    if (item->FID == ID) return item;
  }
  return nullptr;
}

TCollectionItem* TCollection::Add() {
  std::unique_ptr<TCollectionItem> item = NewItem();
  if (item->FCollection == nullptr) InsertItem(item.get());
  TCollectionItem* raw = item.release();
  Notify(raw, true);
  Changed();
  return raw;
}

TCollectionItem* TCollection::Insert(int Index) {
  // The update makes Add and the move produce one Update. With 3 items, Insert(0) first adds at
  // index 3, then SetIndex(0) moves the new item to the front.
  BeginUpdate();
  TCollectionItem* item = nullptr;
  try {
    item = Add();
    item->SetIndex(Index);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return item;
}

void TCollection::Delete(int Index) {
  TCollectionItem* item = GetItem(Index);
  Notify(item, false);
  delete item;
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  BeginUpdate();
  while (!FItems.empty()) {
    TCollectionItem* item = FItems.back();
    Notify(item, false);
    delete item;
  }
  EndUpdate();
}

void TCollection::BeginUpdate() {
  ++FUpdateCount;
}

void TCollection::EndUpdate() {
  // An EndUpdate with no matching BeginUpdate is ignored while the count is 0.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TCollection::Assign(const TCollection& Source) {
  // Without this guard, Clear would empty the source before it is copied.
  if (&Source == this) return;
  BeginUpdate();
  try {
    Clear();
    for (TCollectionItem* src : Source.FItems) Add()->Assign(*src);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::Update(TCollectionItem* Item) {
  (void)Item;
}

void TCollection::Notify(TCollectionItem* Item, bool Added) {
  (void)Item;
  (void)Added;
}

void TCollection::Changed() {
  if (FUpdateCount == 0 && !FDestroying) Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* Item) {
  FItems.push_back(Item);
  Item->FCollection = this;
  // Ids count up from 0 within each collection.
  Item->FID = FNextID++;
}

void TCollection::RemoveItem(TCollectionItem* Item) {
  FItems.erase(std::remove(FItems.begin(), FItems.end(), Item), FItems.end());
  Item->FCollection = nullptr;
  Changed();
}

void TCollection::MoveItem(TCollectionItem* Item, int NewIndex) {
  int count = GetCount();
  if (NewIndex < 0) NewIndex = 0;
  // Out-of-range indexes are clamped: with 3 items, 7 becomes 2 and -1 becomes 0. The item is
  // already counted, so after the erase the clamped index is still at most the vector's size.
  if (NewIndex >= count) NewIndex = count - 1;
  FItems.erase(std::remove(FItems.begin(), FItems.end(), Item), FItems.end());
  FItems.insert(FItems.begin() + NewIndex, Item);
  Changed();
}

}  // namespace rtl
