// The framework's parameter list: named, typed values that a provider hands to a dataset and gets
// back from it.
#pragma once

#include <memory>
#include <string>

#include "platform/db/db.h"
#include "platform/rtl/classes.h"

namespace db {

class TParam : public rtl::TCollectionItem {
 public:
  explicit TParam(rtl::TCollection* Collection) : rtl::TCollectionItem(Collection) {}
  const std::string& GetName() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; Changed(false); }
  TFieldType GetDataType() const { return FDataType; }
  // Clears the value.
  void SetDataType(TFieldType Value);
  const Variant& GetValue() const { return FValue; }
  // Bound unless the value is empty.
  void SetValue(const Variant& Value);
  bool GetBound() const { return FBound; }
  void SetBound(bool Value) { FBound = Value; }
  bool IsNull() const { return FValue.IsEmptyOrNull(); }
  void Clear() { FValue = Variant::Null(); }
  std::string GetDisplayName() const override { return FName; }
  // From another TParam: name, type, value and bound state.
  void Assign(const rtl::TCollectionItem& Source) override;

 private:
  std::string FName;
  TFieldType FDataType = ftUnknown;
  Variant FValue;
  bool FBound = false;
};

class TParams : public rtl::TCollection {
 public:
  explicit TParams(rtl::TComponent* Owner = nullptr) : FOwner(Owner) {}
  rtl::TComponent* GetOwner() const override { return FOwner; }
  TParam* GetItem(int Index) const { return static_cast<TParam*>(rtl::TCollection::GetItem(Index)); }
  TParam* AddParam() { return static_cast<TParam*>(Add()); }
  TParam* CreateParam(TFieldType FldType, const std::string& ParamName);
  // The first parameter of the name ignoring case, or nullptr.
  TParam* FindParam(const std::string& Value) const;
  // FindParam, or "Parameter '%s' not found".
  TParam* ParamByName(const std::string& Value) const;

 protected:
  std::unique_ptr<rtl::TCollectionItem> NewItem() override { return std::make_unique<TParam>(nullptr); }

 private:
  rtl::TComponent* FOwner;
};

}  // namespace db
