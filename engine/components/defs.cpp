// Field and index definitions of the table component and the engine records built from them.
#include "engine/components/defs.h"

#include <cctype>

#include "engine/components/engineinstance.h"
#include "engine/components/table.h"
#include "platform/db/dataset.h"
#include "engine/foundation/engineerror.h"

namespace trelsa::components {

namespace {

bool SameText(const std::string& a, const std::string& b) {
  // Compares byte by byte with ASCII case folding, so strings of different length never match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

int32_t DefaultSize(db::TFieldType t) {
  switch (t) {
    // These sizes replace any earlier size whenever the data type is set, for example 20 for a new
    // string field.
    case db::ftString: case db::ftFixedChar: case db::ftWideString: return 20;
    case db::ftBCD: return 4;
    case db::ftBytes: case db::ftVarBytes: return 16;
    case db::ftArray: return 10;
    case db::ftGuid: return 38;
    default: return 0;
  }
}

// Fields are split at ';' and only spaces are trimmed. "A; B" gives "A" and "B", "A;" gives "A"
// and an empty name, and an empty list gives no names.
std::vector<std::string> SplitFields(const std::string& list) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : list) {
    if (c == ';') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty() || !out.empty()) out.push_back(cur);
  for (std::string& s : out) {
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    while (!s.empty() && s.back() == ' ') s.pop_back();
  }
  return out;
}

std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

[[noreturn]] void RaiseTableError(uint16_t code, const std::string& tableName) {
  TErrorContext context;
  context.TableName = tableName;
  GetEngineInstance()->GetHandle().RaiseError(code, context);
}

}  // namespace

// ---- Field definitions ----

void TTRELSAFieldDef::SetDataType(db::TFieldType Value) {
  FDataType = Value;
  // Setting the type resets the size to that type's default, so the size has to be set after the
  // type.
  FSize = DefaultSize(Value);
  Changed(false);
}

void TTRELSAFieldDef::SetSize(int32_t Value) {
  FSize = Value;
  Changed(false);
  // The check is skipped while the type is unknown or the size is 0. Otherwise the size must fit
  // 0..65535 before the type-specific check runs.
  if (FDataType != db::ftUnknown && Value != 0) {
    if (Value < 0 || Value > 65535) db::DatabaseError("Invalid field size");
    CheckFieldSize(FDataType, static_cast<uint16_t>(Value));
  }
}

void TTRELSAFieldDef::SetAttributes(uint8_t Value) {
  FAttributes = Value;
  Changed(false);
}

void TTRELSAFieldDef::SetRequired(bool Value) {
  // Only the faRequired bit changes; all other attribute bits keep their values.
  SetAttributes(Value ? static_cast<uint8_t>(FAttributes | db::faRequired)
                      : static_cast<uint8_t>(FAttributes & ~db::faRequired));
}

void TTRELSAFieldDef::Assign(const rtl::TCollectionItem& Source) {
  rtl::TCollection* owner = GetCollection();
  if (owner != nullptr) owner->BeginUpdate();
  // EndUpdate runs from the destructor, so the collection's update bracket is closed even when a
  // setter throws.
  struct TEnd {
    rtl::TCollection* C;
    ~TEnd() {
      if (C != nullptr) C->EndUpdate();
    }
  } end{owner};
  if (const auto* s = dynamic_cast<const TTRELSAFieldDef*>(&Source)) {
    SetName(s->GetName());
    // The members are copied directly and not through the setters, so copying the data type does
    // not reset the size that is copied with it.
    FFieldNo = s->FFieldNo;
    FDataType = s->FDataType;
    FSize = s->FSize;
    FAttributes = s->FAttributes;
    FDefaultValue = s->FDefaultValue;
    FMinValue = s->FMinValue;
    FMaxValue = s->FMaxValue;
    FDescription = s->FDescription;
    FCharCase = s->FCharCase;
    FCompression = s->FCompression;
  } else if (const auto* f = dynamic_cast<const db::TFieldDef*>(&Source)) {
    // A framework field definition carries only the common members; default, range, description,
    // char case and compression keep their current values.
    SetName(f->GetName());
    FFieldNo = f->GetFieldNo();
    FDataType = f->GetDataType();
    FSize = f->GetSize();
    FAttributes = f->GetAttributes();
  } else {
    db::TNamedItem::Assign(Source);
  }
  Changed(false);
}

void TTRELSAFieldDef::AssignTo(db::TFieldDef& Dest) const {
  Dest.SetName(GetName());
  Dest.SetFieldNo(FFieldNo);
  Dest.SetDataType(FDataType);
  Dest.SetSize(FSize);
  // Precision is always written as 0.
  Dest.SetPrecision(0);
  Dest.SetAttributes(FAttributes);
}

TTRELSAFieldDef* TTRELSAFieldDefs::Add(const std::string& Name, db::TFieldType DataType, int32_t Size, bool Required,
                                       const std::string& DefaultValue, const std::string& MinValue,
                                       const std::string& MaxValue, const std::string& Description,
                                       TFieldCharCase CharCase, uint8_t Compression, int32_t FieldNo) {
  // An insert position of -1 tells AddAt to append.
  return AddAt(-1, Name, DataType, Size, Required, DefaultValue, MinValue, MaxValue, Description, CharCase,
               Compression, FieldNo);
}

TTRELSAFieldDef* TTRELSAFieldDefs::Insert(int InsertPos, const std::string& Name, db::TFieldType DataType,
                                          int32_t Size, bool Required, const std::string& DefaultValue,
                                          const std::string& MinValue, const std::string& MaxValue,
                                          const std::string& Description, TFieldCharCase CharCase,
                                          uint8_t Compression, int32_t FieldNo) {
  return AddAt(InsertPos, Name, DataType, Size, Required, DefaultValue, MinValue, MaxValue, Description, CharCase,
               Compression, FieldNo);
}

TTRELSAFieldDef* TTRELSAFieldDefs::AddAt(int InsertPos, const std::string& Name, db::TFieldType DataType,
                                         int32_t Size, bool Required, const std::string& DefaultValue,
                                         const std::string& MinValue, const std::string& MaxValue,
                                         const std::string& Description, TFieldCharCase CharCase,
                                         uint8_t Compression, int32_t FieldNo) {
  if (Name.empty()) db::DatabaseError("Field name missing");
  BeginUpdate();
  TTRELSAFieldDef* d = nullptr;
  try {
    d = InsertPos < 0 ? AddFieldDef() : InsertFieldDef(InsertPos);
  } catch (...) {
    EndUpdate();
    throw;
  }
  try {
    // The type is set before the size because SetDataType resets the size. A size or type the
    // checks refuse raises here, and the new definition is then deleted.
    d->SetFieldNo(FieldNo);
    d->SetName(Name);
    d->SetDataType(DataType);
    d->SetSize(Size);
    d->SetRequired(Required);
    d->SetDefaultValue(DefaultValue);
    d->SetMinValue(MinValue);
    d->SetMaxValue(MaxValue);
    d->SetDescription(Description);
    d->SetCharCase(CharCase);
    d->SetCompression(Compression);
  } catch (...) {
    delete d;  // a refused definition is not kept
    EndUpdate();
    throw;
  }
  EndUpdate();
  return d;
}

TTRELSAFieldDef* TTRELSAFieldDefs::Find(const std::string& Name) const {
  // Unlike the base Find, this one raises when the name is unknown, so it never returns null.
  auto* d = static_cast<TTRELSAFieldDef*>(db::TDefCollection::Find(Name));
  if (d == nullptr) db::DatabaseErrorFmt("Field '%s' not found", {Name});
  return d;
}

TTRELSAFieldDefs::TTRELSAFieldDefs(db::TDataSet* ADataSet) : db::TDefCollection(ADataSet), FOwner(ADataSet) {}

void TTRELSAFieldDefs::SetItemName(rtl::TCollectionItem* Item) {
  // When the owner is the definitions' own dataset, the base rule names the item. Otherwise an
  // unnamed item gets the owner's name, five characters of its class name after the first, and its
  // ID plus 1, and only if no item already uses that name.
  if (FOwner == GetDataSet()) {
    db::TDefCollection::SetItemName(Item);
    return;
  }
  auto* d = static_cast<TTRELSAFieldDef*>(Item);
  if (FOwner == nullptr || !d->GetName().empty()) return;
  const std::string name = FOwner->GetName() + std::string(d->ClassName()).substr(1, 5) + std::to_string(Item->GetID() + 1);
  if (IndexOf(name) < 0) d->SetName(name);
}

db::TFieldClass TTRELSAFieldDef::GetFieldClass() const {
  const auto* defs = dynamic_cast<const TTRELSAFieldDefs*>(GetCollection());
  // Returns null when the definition sits in no definition collection or that collection has no
  // dataset; CreateField then raises.
  if (defs == nullptr || defs->GetDataSet() == nullptr) return nullptr;
  return defs->GetDataSet()->GetFieldClass(FDataType);
}

std::unique_ptr<db::TField> TTRELSAFieldDef::CreateField(const std::string& FieldName) const {
  const db::TFieldClass fieldClass = GetFieldClass();
  if (fieldClass == nullptr) db::DatabaseErrorFmt("Field '%s' is of an unknown type", {GetName()});
  const auto* defs = static_cast<const TTRELSAFieldDefs*>(GetCollection());
  std::unique_ptr<db::TField> field = fieldClass(defs->GetDataSet(), FDataType, FSize);
  field->SetFieldName(FieldName.empty() ? GetName() : FieldName);
  field->SetRequired((FAttributes & db::faRequired) != 0);
  field->SetReadOnly((FAttributes & db::faReadonly) != 0);
  if (auto* text = dynamic_cast<db::TStringField*>(field.get())) {
    // A string field is fixed length when its attributes say so or when its type is ftFixedChar.
    text->SetFixedChar((FAttributes & db::faFixed) != 0 || FDataType == db::ftFixedChar);
  }
  return field;
}

void TTRELSAFieldDefs::Update() {
  if (auto* t = dynamic_cast<TTRELSATable*>(GetDataSet())) t->UpdateFieldDefs();
}

void TTRELSAFieldDefs::Update(rtl::TCollectionItem* Item) {
  db::TDefCollection::Update(Item);
  if (auto* t = dynamic_cast<TTRELSATable*>(GetDataSet())) t->DefinitionsChanged();
}

// ---- Index definitions ----

void TTRELSAIndexDef::SetFields(const std::string& Value) {
  // Setting the same text on an expression index still goes on, so the call clears ixExpression.
  if (Value == FFieldExpression && (FOptions & db::ixExpression) == 0) return;
  FOptions = static_cast<db::TIndexOptions>(FOptions & ~db::ixExpression);
  FFieldExpression = Value;
  Changed(false);
}

void TTRELSAIndexDef::SetDescFields(const std::string& Value) {
  if (Value == FDescFields) return;
  // A non-empty list turns ixDescending on, but an empty one does not turn it off.
  if (!Value.empty()) FOptions = static_cast<db::TIndexOptions>(FOptions | db::ixDescending);
  FDescFields = Value;
  Changed(false);
}

void TTRELSAIndexDef::SetOptions(db::TIndexOptions Value) {
  if (Value == FOptions) return;
  FOptions = Value;
  // Descending without named descending fields makes every field descending, by copying the whole
  // field list.
  if ((FOptions & db::ixDescending) != 0 && FDescFields.empty()) FDescFields = FFieldExpression;
  Changed(false);
}

std::string TTRELSAIndexDef::GetDisplayName() const {
  if (GetName().empty() && (FOptions & db::ixPrimary) != 0) return "<Primary>";
  return GetName();
}

void TTRELSAIndexDef::Assign(const rtl::TCollectionItem& Source) {
  rtl::TCollection* owner = GetCollection();
  if (owner != nullptr) owner->BeginUpdate();
  struct TEnd {
    rtl::TCollection* C;
    ~TEnd() {
      if (C != nullptr) C->EndUpdate();
    }
  } end{owner};
  if (const auto* s = dynamic_cast<const TTRELSAIndexDef*>(&Source)) {
    SetName(s->GetName());
    FFieldExpression = s->FFieldExpression;
    FDescFields = s->FDescFields;
    FOptions = s->FOptions;
    FCompression = s->FCompression;
    FNoKeyStatistics = s->FNoKeyStatistics;
  } else if (const auto* i = dynamic_cast<const db::TIndexDef*>(&Source)) {
    SetName(i->GetName());
    FFieldExpression = i->GetFields();
    FDescFields = i->GetDescFields();
    FOptions = i->GetOptions();
    // A framework index definition has no compression or statistics setting, so compression
    // becomes icNone and key statistics stay enabled.
    FCompression = icNone;
    FNoKeyStatistics = false;
  } else {
    db::TNamedItem::Assign(Source);
  }
  Changed(false);
}

void TTRELSAIndexDef::AssignTo(db::TIndexDef& Dest) const {
  Dest.SetName(GetName());
  Dest.SetFields(GetFields());
  Dest.SetDescFields(FDescFields);
  Dest.SetOptions(FOptions);
}

TTRELSAIndexDef* TTRELSAIndexDefs::Add(const std::string& Name, const std::string& Fields, db::TIndexOptions Options,
                                       const std::string& DescFields, TIndexCompression Compression,
                                       bool NoKeyStatistics) {
  // The duplicate check comes first, so no definition is added for a name already in use.
  if (db::TDefCollection::Find(Name) != nullptr) db::DatabaseErrorFmt("Duplicate index name '%s'", {Name});
  BeginUpdate();
  TTRELSAIndexDef* d = AddIndexDef();
  try {
    d->SetName(Name);
    d->SetFields(Fields);
    d->SetDescFields(DescFields);
    // Options keep the ixDescending that descending fields set.
    d->SetOptions(static_cast<db::TIndexOptions>(Options | (d->GetOptions() & db::ixDescending)));
    d->SetCompression(Compression);
    d->SetNoKeyStatistics(NoKeyStatistics);
  } catch (...) {
    delete d;
    EndUpdate();
    throw;
  }
  EndUpdate();
  return d;
}

TTRELSAIndexDef* TTRELSAIndexDefs::Find(const std::string& Name) const {
  auto* d = static_cast<TTRELSAIndexDef*>(db::TDefCollection::Find(Name));
  if (d == nullptr) db::DatabaseErrorFmt("Index '%s' not found", {Name});
  return d;
}

TTRELSAIndexDef* TTRELSAIndexDefs::GetIndexForFields(const std::string& Fields, bool CaseInsensitive) {
  // The definitions are refreshed from the table before the search.
  Update();
  // Expression indexes never match. When CaseInsensitive is set, only case-insensitive indexes do.
  auto usable = [&](const TTRELSAIndexDef* d) {
    if ((d->GetOptions() & db::ixExpression) != 0) return false;
    return !CaseInsensitive || (d->GetOptions() & db::ixCaseInsensitive) != 0;
  };
  for (int i = 0; i < GetCount(); ++i) {
    TTRELSAIndexDef* d = GetItem(i);
    if (usable(d) && SameText(d->GetFields(), Fields)) return d;
  }
  // The second pass accepts an index whose fields start with the requested ones, ending at a ';'.
  // "Name" matches "Name;City" but not "NameX". An exact match from the first pass always wins
  // over such a prefix match.
  for (int i = 0; i < GetCount(); ++i) {
    TTRELSAIndexDef* d = GetItem(i);
    const std::string f = d->GetFields();
    if (!usable(d) || f.size() <= Fields.size()) continue;
    if (SameText(f.substr(0, Fields.size()), Fields) && f[Fields.size()] == ';') return d;
  }
  return nullptr;
}

TTRELSAIndexDef* TTRELSAIndexDefs::FindIndexForFields(const std::string& Fields) {
  TTRELSAIndexDef* d = GetIndexForFields(Fields, false);
  if (d == nullptr) db::DatabaseErrorFmt("No index for fields '%s'", {Fields});
  return d;
}

void TTRELSAIndexDefs::Update() {
  if (auto* t = dynamic_cast<TTRELSATable*>(GetDataSet())) t->UpdateIndexDefs();
}

void TTRELSAIndexDefs::Update(rtl::TCollectionItem* Item) {
  db::TDefCollection::Update(Item);
  if (auto* t = dynamic_cast<TTRELSATable*>(GetDataSet())) t->DefinitionsChanged();
}

// ---- Engine records ----

void FieldTypeToEngineType(db::TFieldType DataType, uint8_t& EngineType, uint8_t& SubType) {
  SubType = 0;
  switch (DataType) {
    case db::ftString: case db::ftWideString: EngineType = 1; break;
    case db::ftFixedChar: EngineType = 1; SubType = 31; break;
    case db::ftGuid: EngineType = 1; SubType = 50; break;
    case db::ftDate: EngineType = 2; break;
    case db::ftBlob: case db::ftParadoxOle: case db::ftDBaseOle: case db::ftTypedBinary: case db::ftOraBlob:
    case db::ftOraClob:
      EngineType = 3;
      break;
    case db::ftMemo: case db::ftFmtMemo: EngineType = 3; SubType = 22; break;
    case db::ftGraphic: EngineType = 3; SubType = 26; break;
    case db::ftBoolean: EngineType = 4; break;
    case db::ftSmallint: EngineType = 5; break;
    case db::ftInteger: EngineType = 6; break;
    case db::ftAutoInc: EngineType = 6; SubType = 29; break;
    case db::ftFloat: EngineType = 7; break;
    case db::ftCurrency: EngineType = 7; SubType = 21; break;
    case db::ftBCD: EngineType = 8; break;
    case db::ftBytes: EngineType = 9; break;
    case db::ftTime: EngineType = 10; break;
    case db::ftDateTime: EngineType = 11; break;
    case db::ftWord: EngineType = 12; break;
    case db::ftVarBytes: EngineType = 15; break;
    case db::ftLargeint: EngineType = 18; break;
    case db::ftCursor: EngineType = 17; break;
    case db::ftADT: EngineType = 20; break;
    case db::ftArray: EngineType = 21; break;
    case db::ftReference: EngineType = 22; break;
    case db::ftDataSet: EngineType = 23; break;
    // Any type not listed maps to engine type 0, with sub-type 0.
    default: EngineType = 0; break;
  }
}

TFieldDefinition BuildFieldDefinition(const TTRELSAFieldDef& Def) {
  TFieldDefinition f;
  f.FieldNum = static_cast<uint16_t>(Def.GetFieldNo());
  // The name is cut to 60 characters, and the default, minimum, maximum and description to 100
  // characters each.
  f.FieldName = Cut(Def.GetName(), 60);
  FieldTypeToEngineType(Def.GetDataType(), f.DataType, f.SubType);
  switch (Def.GetDataType()) {
    // Only string and byte types carry a length taken from the size; for ftBCD the size becomes
    // the decimals instead.
    case db::ftString: case db::ftFixedChar: case db::ftWideString: case db::ftBytes: case db::ftVarBytes:
      f.Length = static_cast<uint16_t>(Def.GetSize());
      break;
    case db::ftGuid: f.Length = 38; break;
    default: break;
  }
  if (Def.GetDataType() == db::ftBCD) f.Decimals = static_cast<uint8_t>(Def.GetSize());
  f.Required = Def.GetRequired();
  f.CharCase = Def.GetCharCase();
  f.Default = Cut(Def.GetDefaultValue(), 100);
  f.Minimum = Cut(Def.GetMinValue(), 100);
  f.Maximum = Cut(Def.GetMaxValue(), 100);
  f.Description = Cut(Def.GetDescription(), 100);
  f.Compression = Def.GetCompression();
  return f;
}

TIndexDefinition BuildIndexDefinition(const std::string& Name, const std::string& FieldList,
                                      const std::string& DescFields, db::TIndexOptions Options,
                                      TIndexCompression Compression, bool NoKeyStatistics,
                                      const TTRELSAFieldDefs& Fields) {
  TIndexDefinition d;
  d.IndexName = Cut(Name, 60);
  d.KeyDescending = (Options & db::ixDescending) != 0;
  d.KeyCaseInsensitive = (Options & db::ixCaseInsensitive) != 0;
  d.KeyUnique = (Options & db::ixUnique) != 0;
  const std::vector<std::string> names = SplitFields(FieldList);
  const std::vector<std::string> desc = SplitFields(DescFields);
  int n = 0;
  for (const std::string& name : names) {
    // Names past kMaxKeyFields are left out without an error.
    if (n >= kMaxKeyFields) break;
    uint16_t number;
    // RecordID and RecordHash are matched in any letter case and take their fixed numbers. Any
    // other name must be a defined field, or Find raises.
    if (SameText(name, "RecordID")) {
      number = kRecordIDFieldNum;
    } else if (SameText(name, "RecordHash")) {
      number = kRecordHashFieldNum;
    } else {
      number = static_cast<uint16_t>(Fields.Find(name)->GetFieldNo());
    }
    d.KeyFields[static_cast<size_t>(n)] = number;
    for (const std::string& dn : desc) {
      if (SameText(dn, name)) d.KeyDescendingFields[static_cast<size_t>(n)] = true;
    }
    ++n;
  }
  d.KeyFieldCount = static_cast<uint8_t>(n);
  d.KeyCompressionType = Compression;
  d.NoKeyStatistics = NoKeyStatistics;
  return d;
}

void ReadIndexDefinition(const TIndexDefinition& Def, int Position, const TTRELSAFieldDefs& Fields,
                         TTRELSAIndexDefs& Into) {
  auto nameOf = [&](uint16_t number, std::string& out) {
    if (number == kRecordIDFieldNum) {
      out = "RecordID";
    } else if (number == kRecordHashFieldNum) {
      out = "RecordHash";
    } else if (number >= 1 && number <= Fields.GetCount()) {
      out = Fields.GetItem(number - 1)->GetName();
    } else {
      return false;  // beyond the table's fields: left out
    }
    return true;
  };
  std::string fields, desc;
  for (int i = 0; i < Def.KeyFieldCount && i < kMaxKeyFields; ++i) {
    std::string n;
    if (!nameOf(Def.KeyFields[static_cast<size_t>(i)], n)) continue;
    fields += (fields.empty() ? "" : ";") + n;
    if (Def.KeyDescendingFields[static_cast<size_t>(i)]) desc += (desc.empty() ? "" : ";") + n;
  }
  db::TIndexOptions options = 0;
  // Only the index read at position 0 is marked primary.
  if (Position == 0) options |= db::ixPrimary;
  if (Def.KeyDescending) options |= db::ixDescending;
  if (Def.KeyCaseInsensitive) options |= db::ixCaseInsensitive;
  if (Def.KeyUnique) options |= db::ixUnique;
  TTRELSAIndexDef* d = Into.AddIndexDef();
  d->SetName(Def.IndexName);
  d->SetFields(fields);
  d->SetDescFields(desc);
  d->SetOptions(options);
  // Only the low two bits of the stored compression type are used.
  d->SetCompression(static_cast<TIndexCompression>(Def.KeyCompressionType & 3));
  d->SetNoKeyStatistics(Def.NoKeyStatistics);
}

TTableDefinitionArrays BuildTableDefinitions(TTRELSAFieldDefs& FieldDefs, TTRELSAIndexDefs& IndexDefs,
                                             const std::string& TextIndexFields, bool ForCreate,
                                             const std::string& TableName, int32_t TableHighestFieldNo) {
  const int fieldCount = FieldDefs.GetCount();
  if (fieldCount > kMaxFieldCount) RaiseTableError(TRELSA_FLDLIMIT, TableName);
  // Where a primary index sits decides how many entries the 30 secondary positions must take.
  int primaryAt = -1;
  for (int i = 0; i < IndexDefs.GetCount(); ++i) {
    if ((IndexDefs.GetItem(i)->GetOptions() & db::ixPrimary) == 0) continue;
    if (primaryAt >= 0) db::DatabaseError("Only one primary index allowed per table");
    primaryAt = i;
  }
  const int indexCount = IndexDefs.GetCount();
  const int secondary = primaryAt >= 0 ? indexCount - 1 : indexCount;
  if (secondary > kMaxSecondaryIndexes) RaiseTableError(TRELSA_INDEXLIMIT, TableName);

  TTableDefinitionArrays out;
  if (ForCreate) {
    // For a new table, fields are numbered 1 to n in collection order, replacing any numbers they
    // had.
    for (int i = 0; i < fieldCount; ++i) FieldDefs.GetItem(i)->SetFieldNo(i + 1);
  } else {
    // For an existing table, fields numbered 0 get numbers above the highest in use. With a
    // highest of 7, two new fields get 8 and 9.
    int32_t highest = TableHighestFieldNo;
    for (int i = 0; i < fieldCount; ++i) highest = std::max(highest, FieldDefs.GetItem(i)->GetFieldNo());
    for (int i = 0; i < fieldCount; ++i) {
      if (FieldDefs.GetItem(i)->GetFieldNo() == 0) FieldDefs.GetItem(i)->SetFieldNo(++highest);
    }
  }
  out.Fields.reserve(static_cast<size_t>(fieldCount));
  for (int i = 0; i < fieldCount; ++i) out.Fields.push_back(BuildFieldDefinition(*FieldDefs.GetItem(i)));

  // The primary index is moved to the front of the collection, so the loop below writes it into
  // slot 0.
  if (primaryAt > 0) IndexDefs.GetItem(primaryAt)->SetIndex(0);
  auto convert = [&](const TTRELSAIndexDef& d) {
    return BuildIndexDefinition(d.GetName(), d.GetFields(), d.GetDescFields(), d.GetOptions(), d.GetCompression(),
                                d.GetNoKeyStatistics(), FieldDefs);
  };
  // Without a primary index, the indexes start at slot 1 and slot 0 stays a default entry.
  // IndexCount counts only the secondary indexes.
  const int first = primaryAt >= 0 ? 0 : 1;
  for (int i = 0; i < indexCount; ++i) out.Indexes[static_cast<size_t>(first + i)] = convert(*IndexDefs.GetItem(i));
  out.IndexCount = static_cast<uint8_t>(secondary);
  // The text index always sits at kTextIndexPos, built from TextIndexFields with full compression.
  out.Indexes[kTextIndexPos] = BuildIndexDefinition(kTextIndexName, TextIndexFields, "", 0, icFull, false, FieldDefs);
  return out;
}

}  // namespace trelsa::components
