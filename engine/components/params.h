// SQL parameters of the components: named values typed with the framework's field types, the
// statement splitter that makes them from a script, and the engine parameter block they are
// packed into (and read back from, for custom functions and server procedures).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/sqlsplit.h"
#include "engine/core/files/tabledefs.h"
#include "engine/foundation/dataserver.h"
#include "platform/db/db.h"
#include "platform/db/dbparams.h"
#include "platform/db/fields.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/stringlist.h"

namespace trelsa::components {

class TTRELSAParams;
class TTRELSADataSet;

// Most parameters one block holds, and the bound its value buffer must stay below (descriptor
// offsets are 16-bit).
constexpr int32_t MaxPackedParams = 1023;
constexpr int64_t MaxPackedParamBytes = 65536;
// Longest text a string parameter carries as a string; longer ones travel as memos.
constexpr int32_t MaxStringParamLength = 512;

// An engine parameter block with everything it points at: descriptors, the value buffer (a
// null-indicator byte, then DataSize bytes, at each descriptor's Offset) and the BLOB copies the
// buffer's BLOB slots point to. Freed as a whole.
class TParamBlock {
 public:
  uint16_t Count() const { return static_cast<uint16_t>(FPointers.size()); }
  const TFieldDefinition* const* Descriptors() const { return FPointers.empty() ? nullptr : FPointers.data(); }
  const uint8_t* Buffer() const { return FBuffer.empty() ? nullptr : FBuffer.data(); }
  size_t BufferSize() const { return FBuffer.size(); }
  int32_t BlobCount() const { return static_cast<int32_t>(FBlobs.size()); }
  void Clear();

 private:
  friend class TTRELSAParams;
  std::vector<std::unique_ptr<TFieldDefinition>> FDescriptors;
  std::vector<const TFieldDefinition*> FPointers;
  std::vector<uint8_t> FBuffer;
  std::vector<std::unique_ptr<std::string>> FBlobs;
};

// One parameter. Occurrences of one name in a list share the first one's type and value (the
// reference parameter), so that setting it once fills every "?" of that name.
class TTRELSAParam : public rtl::TCollectionItem {
 public:
  explicit TTRELSAParam(rtl::TCollection* Collection);

  // The parameter that holds this one's type and value: the list's first of the same name.
  TTRELSAParam* GetParamRef() const;

  const std::string& GetName() const { return FName; }
  void SetName(const std::string& Value);
  db::TFieldType GetDataType() const { return GetParamRef()->FDataType; }
  // Clears the value.
  void SetDataType(db::TFieldType Value);
  const db::Variant& GetValue() const { return GetParamRef()->FData; }
  // Bound unless the value is empty; an untyped parameter takes the value's type.
  void SetValue(const db::Variant& Value);
  bool GetBound() const { return GetParamRef()->FBound; }
  void SetBound(bool Value) { GetParamRef()->FBound = Value; }
  bool IsNull() const;
  void Clear();

  // Typed setters: the type, then the value.
  void SetAsBoolean(bool Value) { SetTyped(db::ftBoolean, db::Variant(Value)); }
  void SetAsFloat(double Value) { SetTyped(db::ftFloat, db::Variant(Value)); }
  void SetAsCurrency(double Value) { SetTyped(db::ftCurrency, db::Variant(Value)); }
  void SetAsBCD(rtl::Currency Value) { SetTyped(db::ftBCD, db::Variant::FromCurrency(Value)); }
  void SetAsInteger(int32_t Value) { SetTyped(db::ftInteger, db::Variant(Value)); }
  void SetAsLargeInt(int64_t Value) { SetTyped(db::ftLargeint, db::Variant(Value)); }
  void SetAsWord(uint16_t Value) { SetTyped(db::ftWord, db::Variant(static_cast<int32_t>(Value))); }
  void SetAsSmallInt(int16_t Value) { SetTyped(db::ftSmallint, db::Variant(static_cast<int32_t>(Value))); }
  void SetAsString(const std::string& Value) { SetTyped(db::ftString, db::Variant(Value)); }
  void SetAsMemo(const std::string& Value) { SetTyped(db::ftMemo, db::Variant(Value)); }
  void SetAsBlob(const std::string& Value) { SetTyped(db::ftBlob, db::Variant(Value)); }
  void SetAsDate(rtl::TDateTime Value) { SetTyped(db::ftDate, db::Variant::FromDate(Value)); }
  void SetAsTime(rtl::TDateTime Value) { SetTyped(db::ftTime, db::Variant::FromDate(Value)); }
  void SetAsDateTime(rtl::TDateTime Value) { SetTyped(db::ftDateTime, db::Variant::FromDate(Value)); }
  // The value as text, the type unchanged.
  void SetText(const std::string& Value) { SetValue(db::Variant(Value)); }
  // Typed getters: 0, False or empty text when NULL.
  bool GetAsBoolean() const { return IsNull() ? false : GetValue().AsBoolean(); }
  double GetAsFloat() const { return IsNull() ? 0 : GetValue().AsDouble(); }
  int32_t GetAsInteger() const { return IsNull() ? 0 : static_cast<int32_t>(GetValue().AsInt64()); }
  int64_t GetAsLargeInt() const { return IsNull() ? 0 : GetValue().AsInt64(); }
  rtl::Currency GetAsBCD() const { return IsNull() ? 0 : GetValue().AsCurrency(); }
  rtl::TDateTime GetAsDateTime() const { return IsNull() ? 0 : GetValue().AsDouble(); }
  std::string GetAsString() const { return IsNull() ? std::string() : GetValue().AsString(); }
  // The value as BLOB or memo bytes (a Boolean as its text).
  std::string GetAsBlob() const { return GetAsString(); }
  std::string GetAsMemo() const { return GetAsString(); }

  // Size bytes become the value, typed ftBlob.
  void SetBlobData(const uint8_t* Buffer, int32_t Size);
  // The whole stream, from its start, or the whole file becomes the value, typed BlobType.
  void LoadFromStream(rtl::TStream& Stream, db::TFieldType BlobType);
  void LoadFromFile(const std::string& FileName, db::TFieldType BlobType);
  // The value's bytes written from the stream's start, or into a file made anew.
  void SaveToStream(rtl::TStream& Stream) const;
  void SaveToFile(const std::string& FileName) const;

  // The value in record-buffer encoding (a BLOB kind as its bytes) and its size.
  int32_t GetDataSize() const;
  void GetData(uint8_t* Buffer) const;
  // Reads the value from Size bytes of record-buffer encoding of the parameter's type.
  void SetData(const uint8_t* Buffer, int32_t Size);

  // From another parameter of this kind or of the framework: type, value (or NULL), bound state
  // and name.
  void Assign(const rtl::TCollectionItem& Source) override;
  // From a field: AssignField. From a string list: its text as a memo. From a table or query: its
  // records as a table stream, as a BLOB.
  void Assign(const db::TField& Source) { AssignField(Source); }
  void Assign(const rtl::TStringList& Source) { SetAsMemo(Source.GetText()); }
  void Assign(TTRELSADataSet& Source);
  // Into a field (its value), a framework parameter (type, value or NULL, bound state and name,
  // inside its list's update bracket), or a table or query (the value loaded as a table stream).
  void AssignTo(db::TField& Dest) const;
  void AssignTo(db::TParam& Dest) const;
  void AssignTo(TTRELSADataSet& Dest) const;
  std::string GetDisplayName() const override;
  // A field's value: typed as the field (a fixed-length string as ftFixedChar, a memo over 512
  // characters as ftString), NULL clearing it, and bound. AssignField also takes the field's name.
  void AssignFieldValue(const db::TField& Field, const db::Variant& Value);
  void AssignField(const db::TField& Field);

 private:
  friend class TTRELSAParams;
  void SetTyped(db::TFieldType Type, const db::Variant& Value);
  [[noreturn]] void TypeError(const char* Format) const;

  mutable TTRELSAParam* FParamRef = nullptr;
  db::Variant FData;
  bool FNull = true;
  std::string FName;
  db::TFieldType FDataType = db::ftUnknown;
  bool FBound = false;
};

class TTRELSAParams : public rtl::TCollection {
 public:
  explicit TTRELSAParams(rtl::TComponent* Owner = nullptr) : FOwner(Owner) {}
  rtl::TComponent* GetOwner() const override { return FOwner; }

  // The item's reference parameter (see TTRELSAParam).
  TTRELSAParam* GetItem(int Index) const;
  // The first parameter of the name, ignoring case, or nullptr.
  TTRELSAParam* FindParam(const std::string& Value) const;
  // FindParam, or "Parameter '%s' not found".
  TTRELSAParam* ParamByName(const std::string& Value) const;
  TTRELSAParam* CreateParam(db::TFieldType FldType, const std::string& ParamName);
  // Each parameter of Value that has a namesake here hands it its type, value and bound state.
  void AssignValues(const TTRELSAParams& Value);
  void AssignValues(const db::TParams& Value);
  bool IsEqual(const TTRELSAParams& Value) const;
  // Values by a ";"-separated name list, in list order (one name: that parameter's value). Setting
  // needs one value per name. Unknown names: "Parameter '%s' not found".
  std::vector<db::Variant> GetParamValues(const std::string& ParamNames) const;
  void SetParamValues(const std::string& ParamNames, const std::vector<db::Variant>& Values);
  // Another list takes this one over.
  void AssignTo(TTRELSAParams& Dest) const { Dest.Assign(*this); }
  // A framework list made a copy of this one (each item's reference value).
  void AssignTo(db::TParams& Dest) const;

  // The splitter: cuts the next statement off Text (see SplitNextStatement) and, with DoCreate,
  // makes the list one parameter per named reference, in order.
  void ParseNextStatement(const std::string& Text, int32_t& TextPos, int32_t& TextLine, int32_t& TextColumn,
                          int32_t& LastTextLine, int32_t& LastTextColumn, bool DoCreate,
                          std::string& StatementText);
  // A list the splitter made must match its statement's "?" markers in number.
  void CheckParamMarkers(const std::string& StatementText) const;
  // Builds the engine parameter block; the count of parameters. Refused before anything is built:
  // more than MaxPackedParams parameters, MaxPackedParamBytes or more of values, a type without
  // an engine type.
  uint16_t PackParams(TParamBlock& Block) const;
  // Fills the list from an engine parameter block.
  void UnpackParams(uint16_t Count, const TFieldDefinition* const* Descriptors, const uint8_t* Buffer);

 protected:
  std::unique_ptr<rtl::TCollectionItem> NewItem() override { return std::make_unique<TTRELSAParam>(nullptr); }
  // Any change makes every item find its reference parameter again.
  void Update(rtl::TCollectionItem* Item) override;

 private:
  rtl::TComponent* FOwner;
};

// The engine type and sub-type a parameter of the framework type packs as (0 when none), and the
// framework type an engine type unpacks as.
void ParamEngineType(db::TFieldType Type, uint8_t& DataType, uint8_t& SubType);
db::TFieldType ParamFieldType(uint8_t DataType, uint8_t SubType);

// A parameter list in the form server procedures travel in (one definition record per parameter,
// the values, each BLOB's bytes apart) and back; packing refuses what PackParams refuses.
void PackProcedureParams(const TTRELSAParams& Params, TProcedureParams& Out);
void UnpackProcedureParams(const TProcedureParams& In, TTRELSAParams& Params);

}  // namespace trelsa::components
