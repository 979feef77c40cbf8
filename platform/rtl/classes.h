// The class library's component and collection frameworks: components owned by other components,
// with names, loading state and free notification; collections of items with ids and an update count.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/sysutils.h"

namespace rtl {

class TComponent;

enum TComponentStateFlag : uint32_t {
  csLoading = 1u << 0,
  csReading = 1u << 1,
  csWriting = 1u << 2,
  csDestroying = 1u << 3,
  csDesigning = 1u << 4,
};
using TComponentState = uint32_t;

enum class TOperation { opInsert, opRemove };

// A component lives as long as its owner unless freed earlier; components that asked for free
// notification hear of each other's destruction.
class TComponent {
 public:
  explicit TComponent(TComponent* AOwner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* GetOwner() const { return FOwner; }
  const std::string& GetName() const { return FName; }
  // Checks the name against the owner's other components (a clash raises EComponentError).
  virtual void SetName(const std::string& NewName);
  TComponentState GetComponentState() const { return FComponentState; }
  bool HasState(TComponentStateFlag flag) const { return (FComponentState & flag) != 0; }
  void SetDesigning(bool value);

  int GetComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* GetComponent(int Index) const { return FComponents.at(static_cast<size_t>(Index)); }
  TComponent* FindComponent(const std::string& AName) const;

  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  // Both components hear when the other one goes.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // Streaming stand-in: between BeginLoading and EndLoading the component is in csLoading; the end
  // calls Loaded.
  void BeginLoading();
  void EndLoading();

  // Marks the component and its owned ones as being destroyed, before derived destructors run.
  void Destroying();

 protected:
  virtual void Loaded();
  virtual void Notification(TComponent* AComponent, TOperation Operation);

 private:
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);
  void NotifyAll(TComponent* AComponent, TOperation Operation);

  TComponent* FOwner = nullptr;
  std::string FName;
  TComponentState FComponentState = 0;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
};

class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

class EListError : public Exception {
 public:
  using Exception::Exception;
};

class TCollection;

// One item of a collection; its id stays while the item lives, its index follows its position.
class TCollectionItem {
 public:
  explicit TCollectionItem(TCollection* Collection);
  virtual ~TCollectionItem();
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;

  TCollection* GetCollection() const { return FCollection; }
  int GetID() const { return FID; }
  int GetIndex() const;
  void SetIndex(int Value);
  virtual std::string GetDisplayName() const;
  virtual void SetDisplayName(const std::string& Value);
  // Copies the values of another item of a compatible class; the base raises EConvertError.
  virtual void Assign(const TCollectionItem& Source);

 protected:
  // Tells the collection that this item (or, with nullptr, the whole collection) changed.
  void Changed(bool AllItems);

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int FID = 0;
};

class TCollection {
 public:
  TCollection() = default;
  virtual ~TCollection();
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  int GetCount() const { return static_cast<int>(FItems.size()); }
  TCollectionItem* GetItem(int Index) const;
  TCollectionItem* FindItemID(int ID) const;
  // Adds an item made by NewItem (the derived collection's item class).
  TCollectionItem* Add();
  TCollectionItem* Insert(int Index);
  void Delete(int Index);
  void Clear();
  void BeginUpdate();
  void EndUpdate();
  int GetUpdateCount() const { return FUpdateCount; }
  // Replaces the items with copies of the source's items.
  virtual void Assign(const TCollection& Source);
  virtual TComponent* GetOwner() const { return nullptr; }

 protected:
  virtual std::unique_ptr<TCollectionItem> NewItem() = 0;
  // A change of Item (nullptr: of the collection). Called at once outside an update and once at
  // the end of the outermost update otherwise.
  virtual void Update(TCollectionItem* Item);
  virtual void Notify(TCollectionItem* Item, bool Added);
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* Item);
  void RemoveItem(TCollectionItem* Item);
  void MoveItem(TCollectionItem* Item, int NewIndex);

  std::vector<TCollectionItem*> FItems;
  int FNextID = 0;
  int FUpdateCount = 0;
  bool FDestroying = false;
};

}  // namespace rtl
