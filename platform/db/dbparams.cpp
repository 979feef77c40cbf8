// The framework's parameter list.
#include "platform/db/dbparams.h"

#include <cctype>

namespace db {

// The value is reset to Unassigned, so a value of the old type does not survive a type change.
void TParam::SetDataType(TFieldType Value) {
  FDataType = Value;
  FValue = Variant();
  Changed(false);
}

// Only an Unassigned value unbinds the parameter. A Null value still counts as bound.
void TParam::SetValue(const Variant& Value) {
  FValue = Value;
  FBound = !Value.IsEmpty();
  Changed(false);
}

void TParam::Assign(const rtl::TCollectionItem& Source) {
  const auto* s = dynamic_cast<const TParam*>(&Source);
  if (s == nullptr) {
    rtl::TCollectionItem::Assign(Source);
    return;
  }
  FName = s->FName;
  FDataType = s->FDataType;
  FValue = s->FValue;
  FBound = s->FBound;
  Changed(false);
}

TParam* TParams::CreateParam(TFieldType FldType, const std::string& ParamName) {
  TParam* p = AddParam();
  // The name is set before the type, and SetDataType clears the value, so the new parameter starts
  // with no value.
  p->SetName(ParamName);
  p->SetDataType(FldType);
  return p;
}

// Letter case is ignored and the first parameter in collection order wins. Duplicate names are not
// prevented in this list.
TParam* TParams::FindParam(const std::string& Value) const {
  for (int i = 0; i < GetCount(); ++i) {
    TParam* p = GetItem(i);
    const std::string& n = p->GetName();
    if (n.size() != Value.size()) continue;
    bool same = true;
    for (size_t k = 0; k < n.size() && same; ++k) {
      same = std::toupper(static_cast<unsigned char>(n[k])) == std::toupper(static_cast<unsigned char>(Value[k]));
    }
    if (same) return p;
  }
  return nullptr;
}

TParam* TParams::ParamByName(const std::string& Value) const {
  TParam* p = FindParam(Value);
  if (p == nullptr) DatabaseErrorFmt("Parameter '%s' not found", {Value});
  return p;
}

}  // namespace db
