// The table component's own field and index definitions, with what the engine stores per field and
// per index, and their conversion to and from the engine's definition records.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/files/tabledefs.h"
#include "platform/db/db.h"
#include "platform/db/fields.h"

namespace trelsa::components {

enum TFieldCharCase : uint8_t { fcNoChange, fcLowerCase, fcUpperCase };
enum TIndexCompression : uint8_t { icNone, icDuplicateByte, icTrailingByte, icFull };

class TTRELSAFieldDefs;
class TTRELSAIndexDefs;

class TTRELSAFieldDef : public db::TNamedItem {
 public:
  using db::TNamedItem::TNamedItem;
  int32_t GetFieldNo() const { return FFieldNo; }
  void SetFieldNo(int32_t Value) { FFieldNo = Value; }
  db::TFieldType GetDataType() const { return FDataType; }
  // Sets the type and resets Size to the type's default.
  void SetDataType(db::TFieldType Value);
  int32_t GetSize() const { return FSize; }
  // "Invalid field size" when type and size are both set and do not suit each other.
  void SetSize(int32_t Value);
  uint8_t GetAttributes() const { return FAttributes; }
  void SetAttributes(uint8_t Value);
  bool GetRequired() const { return (FAttributes & db::faRequired) != 0; }
  void SetRequired(bool Value);
  const std::string& GetDefaultValue() const { return FDefaultValue; }
  void SetDefaultValue(const std::string& Value) { FDefaultValue = Value; Changed(false); }
  const std::string& GetMinValue() const { return FMinValue; }
  void SetMinValue(const std::string& Value) { FMinValue = Value; Changed(false); }
  const std::string& GetMaxValue() const { return FMaxValue; }
  void SetMaxValue(const std::string& Value) { FMaxValue = Value; Changed(false); }
  const std::string& GetDescription() const { return FDescription; }
  void SetDescription(const std::string& Value) { FDescription = Value; Changed(false); }
  TFieldCharCase GetCharCase() const { return FCharCase; }
  void SetCharCase(TFieldCharCase Value) { FCharCase = Value; Changed(false); }
  uint8_t GetCompression() const { return FCompression; }
  void SetCompression(uint8_t Value) { FCompression = Value; Changed(false); }
  // From a framework field definition (the extra members stay) or another of this class.
  void Assign(const rtl::TCollectionItem& Source) override;
  // Into a framework field definition.
  void AssignTo(db::TFieldDef& Dest) const;
  // The field class the owning dataset uses for the data type; none outside a dataset's
  // TTRELSAFieldDefs.
  db::TFieldClass GetFieldClass() const;
  // A field object of that class for the dataset: the definition's size, name (FieldName when
  // given), required and read-only flags, and fixed length for a fixed-char or faFixed string.
  // "Field '%s' is of an unknown type" when the type has no class.
  std::unique_ptr<db::TField> CreateField(const std::string& FieldName = "") const;
  const char* ClassName() const override { return "TTRELSAFieldDef"; }

 private:
  int32_t FFieldNo = 0;
  int32_t FSize = 0;
  db::TFieldType FDataType = db::ftUnknown;
  uint8_t FAttributes = 0;
  std::string FDefaultValue, FMinValue, FMaxValue, FDescription;
  TFieldCharCase FCharCase = fcNoChange;
  uint8_t FCompression = 0;
};

class TTRELSAFieldDefs : public db::TDefCollection {
 public:
  // Bound to the dataset, which is also the owner unless another owner is given.
  explicit TTRELSAFieldDefs(db::TDataSet* ADataSet);
  TTRELSAFieldDefs(db::TDataSet* ADataSet, rtl::TComponent* AOwner) : db::TDefCollection(ADataSet), FOwner(AOwner) {}
  rtl::TComponent* GetOwner() const override { return FOwner; }
  TTRELSAFieldDef* GetItem(int Index) const { return static_cast<TTRELSAFieldDef*>(rtl::TCollection::GetItem(Index)); }
  // "Field name missing" for an empty name; the item is not kept when a value is refused.
  TTRELSAFieldDef* Add(const std::string& Name, db::TFieldType DataType, int32_t Size = 0, bool Required = false,
                       const std::string& DefaultValue = "", const std::string& MinValue = "",
                       const std::string& MaxValue = "", const std::string& Description = "",
                       TFieldCharCase CharCase = fcNoChange, uint8_t Compression = 0, int32_t FieldNo = 0);
  // Add's definition placed at InsertPos.
  TTRELSAFieldDef* Insert(int InsertPos, const std::string& Name, db::TFieldType DataType, int32_t Size = 0,
                          bool Required = false, const std::string& DefaultValue = "",
                          const std::string& MinValue = "", const std::string& MaxValue = "",
                          const std::string& Description = "", TFieldCharCase CharCase = fcNoChange,
                          uint8_t Compression = 0, int32_t FieldNo = 0);
  TTRELSAFieldDef* AddFieldDef() { return static_cast<TTRELSAFieldDef*>(rtl::TCollection::Add()); }
  // An empty definition at InsertPos.
  TTRELSAFieldDef* InsertFieldDef(int InsertPos) {
    return static_cast<TTRELSAFieldDef*>(rtl::TCollection::Insert(InsertPos));
  }
  // "Field '%s' not found" when there is none.
  TTRELSAFieldDef* Find(const std::string& Name) const;
  // Refreshes from the table through the owning dataset.
  void Update();

 protected:
  std::unique_ptr<rtl::TCollectionItem> NewItem() override { return std::make_unique<TTRELSAFieldDef>(nullptr); }
  // A change by the application marks the table's definitions as its own (StoreDefs).
  void Update(rtl::TCollectionItem* Item) override;
  // Owned by the dataset: the framework's naming. Owned by another component: an unnamed item is
  // named after that component in the same way.
  void SetItemName(rtl::TCollectionItem* Item) override;

 private:
  // Add and Insert: the definition at InsertPos, or at the end for -1.
  TTRELSAFieldDef* AddAt(int InsertPos, const std::string& Name, db::TFieldType DataType, int32_t Size,
                         bool Required, const std::string& DefaultValue, const std::string& MinValue,
                         const std::string& MaxValue, const std::string& Description, TFieldCharCase CharCase,
                         uint8_t Compression, int32_t FieldNo);
  rtl::TComponent* FOwner;
};

class TTRELSAIndexDef : public db::TNamedItem {
 public:
  using db::TNamedItem::TNamedItem;
  // Empty for an expression index.
  std::string GetFields() const { return (FOptions & db::ixExpression) != 0 ? std::string() : FFieldExpression; }
  void SetFields(const std::string& Value);
  const std::string& GetDescFields() const { return FDescFields; }
  // A non-empty value also sets ixDescending.
  void SetDescFields(const std::string& Value);
  db::TIndexOptions GetOptions() const { return FOptions; }
  // ixDescending without descending fields makes every key field descending.
  void SetOptions(db::TIndexOptions Value);
  TIndexCompression GetCompression() const { return FCompression; }
  void SetCompression(TIndexCompression Value) { FCompression = Value; Changed(false); }
  bool GetNoKeyStatistics() const { return FNoKeyStatistics; }
  void SetNoKeyStatistics(bool Value) { FNoKeyStatistics = Value; Changed(false); }
  // "<Primary>" for an unnamed primary index.
  std::string GetDisplayName() const override;
  void Assign(const rtl::TCollectionItem& Source) override;
  // Into a framework index definition: name, fields, descending fields, options.
  void AssignTo(db::TIndexDef& Dest) const;
  const char* ClassName() const override { return "TTRELSAIndexDef"; }

 private:
  std::string FFieldExpression, FDescFields;
  db::TIndexOptions FOptions = 0;
  TIndexCompression FCompression = icNone;
  bool FNoKeyStatistics = false;
};

class TTRELSAIndexDefs : public db::TDefCollection {
 public:
  using db::TDefCollection::TDefCollection;
  TTRELSAIndexDef* GetItem(int Index) const { return static_cast<TTRELSAIndexDef*>(rtl::TCollection::GetItem(Index)); }
  // "Duplicate index name '%s'" when the name is taken.
  TTRELSAIndexDef* Add(const std::string& Name, const std::string& Fields, db::TIndexOptions Options,
                       const std::string& DescFields = "", TIndexCompression Compression = icNone,
                       bool NoKeyStatistics = false);
  TTRELSAIndexDef* AddIndexDef() { return static_cast<TTRELSAIndexDef*>(rtl::TCollection::Add()); }
  // "Index '%s' not found" when there is none.
  TTRELSAIndexDef* Find(const std::string& Name) const;
  // After Update: an index on exactly these fields (ignoring case), else one whose fields begin with
  // them followed by ";"; expression indexes skipped, and with CaseInsensitive those without
  // ixCaseInsensitive.
  TTRELSAIndexDef* GetIndexForFields(const std::string& Fields, bool CaseInsensitive);
  // "No index for fields '%s'" when there is none.
  TTRELSAIndexDef* FindIndexForFields(const std::string& Fields);
  void Update();

 protected:
  std::unique_ptr<rtl::TCollectionItem> NewItem() override { return std::make_unique<TTRELSAIndexDef>(nullptr); }
  // A change by the application marks the table's definitions as its own (StoreDefs).
  void Update(rtl::TCollectionItem* Item) override;
};

// Conversions to and from the engine's records.
TFieldDefinition BuildFieldDefinition(const TTRELSAFieldDef& Def);
void FieldTypeToEngineType(db::TFieldType DataType, uint8_t& EngineType, uint8_t& SubType);
// Key fields by FieldNo in Fields (found by name), 65535 for "RecordID", 65534 for "RecordHash";
// "Field '%s' not found" for an unknown name.
TIndexDefinition BuildIndexDefinition(const std::string& Name, const std::string& FieldList,
                                      const std::string& DescFields, db::TIndexOptions Options,
                                      TIndexCompression Compression, bool NoKeyStatistics,
                                      const TTRELSAFieldDefs& Fields);
// The index definition at a position as a component definition (position 0 is the primary).
void ReadIndexDefinition(const TIndexDefinition& Def, int Position, const TTRELSAFieldDefs& Fields,
                         TTRELSAIndexDefs& Into);

// The arrays a table is created or restructured from. Fields are renumbered 1..n for a creation;
// for a restructure they keep their numbers and new ones (0) count on from the highest, at least
// from TableHighestFieldNo (the table's own highest number, so that a new field never takes the
// number, and with it the data, of a field the restructure drops). A primary
// index anywhere in the list goes first. Refused before anything is built: more than 1,024 fields
// (9492) and more indexes than the 30 secondary positions hold (9487).
struct TTableDefinitionArrays {
  std::vector<TFieldDefinition> Fields;
  std::array<TIndexDefinition, kIndexPositions> Indexes{};
  uint8_t IndexCount = 0;
};
TTableDefinitionArrays BuildTableDefinitions(TTRELSAFieldDefs& FieldDefs, TTRELSAIndexDefs& IndexDefs,
                                             const std::string& TextIndexFields, bool ForCreate,
                                             const std::string& TableName, int32_t TableHighestFieldNo = 0);

}  // namespace trelsa::components
