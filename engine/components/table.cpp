// The table component.
#include "engine/components/table.h"

#include <cctype>

#include "engine/components/components_internal.h"
#include "engine/components/database.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/foundation/strutils.h"

namespace trelsa::components {

namespace {

// Compares two names without regard to ASCII letter case, using toupper on unsigned char so bytes
// above 127 are not passed as negative values; different lengths give false at once.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

TTRELSATable::TTRELSATable(rtl::TComponent* AOwner)
    : TTRELSADBDataSet(AOwner), FFieldDefs(this), FIndexDefs(this), FMasterLink(this) {
  // The master link reports through these two lambdas, so a change or disable of the master source
  // reaches MasterChanged and MasterDisabled on this table.
  FMasterLink.OnMasterChange = [this](db::TMasterDataLink*) { MasterChanged(); };
  FMasterLink.OnMasterDisable = [this](db::TMasterDataLink*) { MasterDisabled(); };
}

TTRELSATable::~TTRELSATable() {
  // Destroying comes before the close. An exception thrown by the close goes to
  // db::HandleException instead of leaving the destructor, and the master link is detached last.
  Destroying();
  try {
    CloseQuietly();
  } catch (const std::exception& e) {
    db::HandleException(e);
  }
  FMasterLink.SetDataSource(nullptr);
}

void TTRELSATable::CheckTableName() const {
  if (FTableName.empty()) db::DatabaseError("Missing table name");
}

void TTRELSATable::SetTableName(const std::string& Value) {
  // While the component is being read, the value is stored as given, with no slash conversion, no
  // prefix split and no CheckInactive.
  if (HasState(rtl::csReading)) {
    FTableName = Value;
    return;
  }
  // Backslashes become slashes, and everything up to the last "/" or ":" becomes the database
  // name. For example, "C:\data\orders" becomes "C:/data/orders": the database is "C:/data/" and
  // the table is "orders".
  std::string v = Value;
  for (char& c : v) {
    if (c == '\\') c = '/';
  }
  // An unchanged value returns before CheckInactive, so giving an open table the name it already
  // has does not raise.
  if (v == FTableName) return;
  CheckInactive();
  const size_t cut = v.find_last_of("/:");
  if (cut != std::string::npos) {
    SetDatabaseName(v.substr(0, cut + 1));
    FTableName = v.substr(cut + 1);
  } else {
    FTableName = v;
  }
  DataEvent(db::dePropertyChange, 0);
}

void TTRELSATable::SetExclusive(bool Value) {
  if (Value == FExclusive) return;
  CheckInactive();
  FExclusive = Value;
}

void TTRELSATable::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  CheckInactive();
  FReadOnly = Value;
}

void TTRELSATable::DataEvent(db::TDataEvent Event, intptr_t Info) {
  if (Event == db::dePropertyChange) {
    // A property change makes both cached definition sets stale, so the next UpdateFieldDefs or
    // UpdateIndexDefs reads them again from a cursor.
    FFieldDefsCurrent = false;
    FIndexDefsCurrent = false;
  }
  TTRELSADBDataSet::DataEvent(Event, Info);
}

// ---- Opening ----

TDataCursor* TTRELSATable::CreateHandle() {
  CheckTableName();
  FIndexDefsCurrent = false;
  // The design-time in-memory table is prepared before the cursor is created, so the OpenCursor
  // below finds it. FReadOnly then takes whatever the opened cursor reports.
  TDataDirectory* dir = GetDBHandle();
  if (dir == nullptr) db::DatabaseError("Cannot perform this operation on a closed database");
  PrepareDesignMemoryTable(*dir);
  TDataCursor* c = TDataCursor::Create(dir);
  try {
    c->SetTableName(FTableName);
    c->SetExclusive(FExclusive);
    c->SetReadOnly(FReadOnly);
    c->OpenCursor(false, false);
    FReadOnly = c->GetReadOnly();
    SelectIndexOnCursor(*c, ResolveIndex(FIndexName, FFieldsIndex));
  } catch (...) {
    TDataCursor::Free(c);
    // A design-time table made for this open goes with the failed open.
    DropDesignMemoryTable();
    throw;
  }
  return c;
}

void TTRELSATable::PrepareDesignMemoryTable(TDataDirectory& Directory) {
  FDesignMemoryTable = false;
  // This runs only at design time on an in-memory directory. In every other case the flag stays
  // false, and DropDesignMemoryTable then does nothing.
  if (!HasState(rtl::csDesigning) || !Directory.GetInMemory()) return;
  if (FFieldDefs.GetCount() == 0) {
    throw rtl::Exception("You must define at least one field before you can open an in-memory table at design-time");
  }
  if (!Directory.DataTableExists(FTableName, false, false)) {
    try {
      BuildTable(TCreateParams());
    } catch (const std::exception&) {
      // Not lost: the open that follows finds no table and reports the engine's own error.
    }
  }
  // The flag is set whether the table was just built, already existed or failed to build.
  // DropDesignMemoryTable will therefore try to delete it in each of these cases.
  FDesignMemoryTable = true;
}

void TTRELSATable::DestroyHandle() {
  TTRELSADBDataSet::DestroyHandle();
  DropDesignMemoryTable();
}

void TTRELSATable::DropDesignMemoryTable() {
  if (!FDesignMemoryTable) return;
  // The flag is cleared before the delete, so a second call does nothing even when the delete
  // below fails.
  FDesignMemoryTable = false;
  TDataDirectory* dir = GetDBHandle();
  if (dir == nullptr) return;
  TDataCursor* c = TDataCursor::Create(dir);
  try {
    c->SetTableName(FTableName);
    // Deleting a table needs an exclusive cursor. The cursor is freed after the try, whether or
    // not the delete succeeded.
    c->SetExclusive(true);
    c->DeleteTable();
  } catch (const std::exception&) {
    // A design-time table that another cursor still holds stays until that one lets it go; the
    // close itself has succeeded.
  }
  TDataCursor::Free(c);
}

void TTRELSATable::PrepareAfterOpen() {
  // Raises now when IndexFieldNames name fields that no index covers.
  ResolveIndex(FIndexName, FFieldsIndex);
  SetMasterRange(false);
}

void TTRELSATable::SelectIndexOnCursor(TDataCursor& Cursor, const std::string& IndexName) {
  // The primary order goes by its own name too: selecting by name is what a remote cursor asks
  // its server for, while a bare position would change only this side's copy.
  std::string name = IndexName;
  if (name.empty()) {
    // With no name given, the name of index definition 0 is used. If that definition is missing,
    // the empty name goes to the cursor.
    const TIndexDefinition* primary = Cursor.GetTable()->GetIndexDefinition(0);
    if (primary != nullptr) name = primary->IndexName;
  }
  Cursor.SetIndexName(name);
}

std::string TTRELSATable::ResolveIndex(const std::string& Value, bool FieldsIndex) {
  // An empty value means the primary order. A plain index name passes through unchanged. A field
  // list is mapped by FindIndexForFields to the name of the index that covers it.
  if (Value.empty()) return std::string();
  if (!FieldsIndex) return Value;
  return FIndexDefs.FindIndexForFields(Value)->GetName();
}

void TTRELSATable::SetIndex(const std::string& Value, bool FieldsIndex) {
  if (GetActive()) CheckBrowseMode();
  if (Value == FIndexName && FieldsIndex == FFieldsIndex) return;
  // The cursor switches before the new name is stored, so a failed switch leaves FIndexName and
  // FFieldsIndex at their old values.
  if (GetActive()) SwitchCursorIndex(ResolveIndex(Value, FieldsIndex));
  FIndexName = Value;
  FFieldsIndex = FieldsIndex;
  if (GetActive()) {
    SetMasterRange(false);
    Resync(0);
  }
}

void TTRELSATable::SwitchCursorIndex(const std::string& IndexName) {
  // The key range is reset and the cursor position is saved before the index changes. Key size and
  // index field count are zeroed until GetIndexInfo reads them for the new order.
  ResetKeyRange();
  UpdateCursorPos();
  SelectIndexOnCursor(*FHandle, IndexName);
  FKeySize = 0;
  FCaseInsIndex = false;
  FIndexFieldCount = 0;
  // A bookmark of an index order is its key image: the buffers change size with the index.
  SetBufListSize(0);
  ComputeBufferLayout();
  try {
    FOldRecordBuffer.assign(FRecBufSize, 0);
    SetBufListSize(GetBufferCount() + 1);
  } catch (...) {
    // If the buffers for the new layout cannot be allocated, the dataset is closed rather than
    // left with buffers sized for the old index.
    CloseQuietly();
    throw;
  }
  CursorPosChanged();
  GetIndexInfo();
}

db::TField* TTRELSATable::GetIndexField(int Index) const {
  if (Index < 0 || Index >= FIndexFieldCount) db::DatabaseError("Field index out of range");
  // FIndexFieldMap holds field numbers. The loop returns the dataset field whose number matches,
  // and only an unmatched number reaches the error below.
  const uint16_t number = FIndexFieldMap[static_cast<size_t>(Index)];
  for (int i = 0; i < GetFieldCount(); ++i) {
    if (GetField(i)->GetFieldNo() == number) return GetField(i);
  }
  std::string name;
  // The record id and hash numbers get fixed names. Other numbers are taken as 1-based positions
  // in FFieldDefs, and a number outside that range leaves the name empty in the message.
  if (number == kRecordIDFieldNum) {
    name = "RecordID";
  } else if (number == kRecordHashFieldNum) {
    name = "RecordHash";
  } else if (number >= 1 && number <= FFieldDefs.GetCount()) {
    name = FFieldDefs.GetItem(number - 1)->GetName();
  }
  db::DatabaseErrorFmt("Cannot access index field '%s'", {name});
}

// ---- Definitions ----

void TTRELSATable::ClearFieldDefinitions() { GetFieldDefs().Clear(); }

void TTRELSATable::InternalInitFieldDefs() {
  TPurpose purpose(*this, kPurposeFieldDefs);
  CheckTableName();
  WithCursor(true, false, [this](TDataCursor& c) {
    GetFieldDefs().Clear();
    // FFillingDefs stays true while the definitions are rebuilt. The TDone destructor clears it on
    // every way out of the lambda, including an exception.
    FFillingDefs = true;
    struct TDone {
      bool& F;
      ~TDone() { F = false; }
    } done{FFillingDefs};
    FFieldDefs.Clear();
    for (uint16_t i = 1; i <= c.GetFieldCount(); ++i) {
      const TFieldDefinition* def = c.GetFieldDefinition(i);
      // Hidden fields are skipped entirely. Every other field goes through AddFieldDefinition, but
      // one of unknown data type is kept out of FFieldDefs.
      if (def == nullptr || def->Hidden) continue;
      const TDecodedFieldDefinition d = DecodeFieldDefinition(*def);
      AddFieldDefinition(d);
      if (d.DataType == db::ftUnknown) continue;
      TTRELSAFieldDef* t = FFieldDefs.AddFieldDef();
      t->SetFieldNo(d.FieldNo);
      t->SetName(d.Name);
      t->SetDataType(d.DataType);
      t->SetSize(d.Size);
      t->SetRequired(d.Required);
      t->SetDefaultValue(d.DefaultValue);
      t->SetMinValue(d.MinValue);
      t->SetMaxValue(d.MaxValue);
      t->SetDescription(d.Description);
      // A CharCase value above 2 is stored as 0.
      t->SetCharCase(static_cast<TFieldCharCase>(d.CharCase <= 2 ? d.CharCase : 0));
      t->SetCompression(d.Compression);
    }
    FFieldDefsCurrent = true;
  });
}

void TTRELSATable::UpdateFieldDefs() {
  if (FFieldDefsCurrent) return;
  InternalInitFieldDefs();
}

void TTRELSATable::UpdateIndexDefs() {
  if (FIndexDefsCurrent) return;
  TPurpose purpose(*this, kPurposeIndexDefs);
  // Field definitions are brought up to date first, because ReadIndexDefinition resolves index
  // fields against FFieldDefs.
  UpdateFieldDefs();
  WithCursor(true, false, [this](TDataCursor& c) {
    FFillingDefs = true;
    struct TDone {
      bool& F;
      ~TDone() { F = false; }
    } done{FFillingDefs};
    FIndexDefs.Clear();
    const int count = c.GetIndexCount();
    // Positions run from 0 through the cursor's index count and stop at kMaxSecondaryIndexes.
    // Positions with no definition are skipped.
    for (int p = 0; p <= count && p <= kMaxSecondaryIndexes; ++p) {
      const TIndexDefinition* d = c.GetTable()->GetIndexDefinition(static_cast<uint8_t>(p));
      if (d != nullptr) ReadIndexDefinition(*d, p, FFieldDefs, FIndexDefs);
    }
  });
  // This is set outside the lambda, so a WithCursor that throws leaves the index definitions
  // marked stale.
  FIndexDefsCurrent = true;
}

void TTRELSATable::GetIndexNames(rtl::TStringList& List) {
  UpdateIndexDefs();
  List.Clear();
  for (int i = 0; i < FIndexDefs.GetCount(); ++i) List.Add(FIndexDefs.GetItem(i)->GetName());
}

// ---- Creating and indexes ----

void TTRELSATable::CreateTable(const TCreateParams& Params) {
  CheckInactive();
  BuildTable(Params);
}

void TTRELSATable::BuildTable(const TCreateParams& Params) {
  CheckTableName();
  if (FFieldDefs.GetCount() == 0) {
    // When this table has no field definitions of its own, they are copied from the dataset's
    // generic FieldDefs.
    for (int i = 0; i < GetFieldDefs().GetCount(); ++i) {
      const db::TFieldDef* d = GetFieldDefs().GetItem(i);
      FFieldDefs.AddFieldDef()->Assign(*d);
    }
  }
  // Counts are refused before a database or cursor is touched.
  TTableDefinitionArrays arrays =
      BuildTableDefinitions(FFieldDefs, FIndexDefs, Params.TextIndexFields, true, FTableName);
  TPurpose purpose(*this, kPurposeJob);
  TDataDirectory* dir = GetDBHandle();
  if (dir == nullptr) db::DatabaseError("Cannot perform this operation on a closed database");
  TDataCursor* c = TDataCursor::Create(dir);
  // TFree frees the cursor on every way out, including when CreateTable throws.
  struct TFree {
    TDataCursor* C;
    ~TFree() { TDataCursor::Free(C); }
  } release{c};
  c->SetTableName(FTableName);
  c->SetExclusive(true);
  c->SetReadOnly(false);
  c->CreateTable(Params.LocaleID, Params.UserMajorVersion, Params.UserMinorVersion, Params.Encrypted, Params.Password,
                 Params.Description, Params.IndexPageSize, Params.BlobBlockSize, Params.LastAutoIncValue,
                 Params.TextIndexStopWords, StringToCharSet(Params.TextIndexSpaceChars),
                 StringToCharSet(Params.TextIndexIncludeChars), false, std::move(arrays.Fields), arrays.IndexCount,
                 std::move(arrays.Indexes), false);
  // The new table's indexes come from this build, so the cached index definitions are marked
  // stale.
  FIndexDefsCurrent = false;
}

void TTRELSATable::AddIndex(const std::string& Name, const std::string& Fields, db::TIndexOptions Options,
                            const std::string& DescFields, TIndexCompression Compression, bool NoKeyStatistics) {
  UpdateFieldDefs();
  // ixDescending with no DescFields makes every field of the index descending.
  const std::string desc = (Options & db::ixDescending) != 0 && DescFields.empty() ? Fields : DescFields;
  // The definition is built and checked before any cursor is opened or the dataset position is
  // touched.
  const TIndexDefinition def =
      BuildIndexDefinition(Name, Fields, desc, Options, Compression, NoKeyStatistics, FFieldDefs);
  TPurpose purpose(*this, kPurposeIndexDefs);
  if (GetActive()) {
    CheckBrowseMode();
    CursorPosChanged();
  }
  WithCursor(true, true, [&](TDataCursor& c) {
    // The build reports only to the events that are assigned; the callbacks go on every way out.
    struct TOff {
      TDataCursor& C;
      ~TOff() {
        C.SetProgressCallback(nullptr, nullptr);
        C.SetDataLostCallback(nullptr, nullptr);
      }
    } off{c};
    c.SetProgressCallback(this, ProgressCallback<&TTRELSADataSet::OnIndexProgress>());
    c.SetDataLostCallback(this, DataLostCallback());
    const bool progress = static_cast<bool>(OnIndexProgress), dataLost = static_cast<bool>(OnDataLost);
    // ixPrimary chooses between adding a primary and a secondary index.
    if ((Options & db::ixPrimary) != 0) {
      c.AddPrimaryIndex(def, false, progress, dataLost);
    } else {
      c.AddSecondaryIndex(def, false, progress, dataLost);
    }
  });
  FIndexDefsCurrent = false;
  // An open dataset resyncs to pick up the index that was just added.
  if (GetActive()) Resync(0);
}

void TTRELSATable::DeleteIndex(const std::string& Name) {
  TPurpose purpose(*this, kPurposeIndexDefs);
  // own records whether this dataset holds an open cursor. Only then is its position saved
  // beforehand and its index state refreshed afterwards.
  const bool own = FHandle != nullptr;
  if (own) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  WithCursor(true, true, [&](TDataCursor& c) { c.DeleteIndex(Name); });
  FIndexDefsCurrent = false;
  // The name is matched ignoring case, and only when the current order was chosen by name rather
  // than by fields. Any other case just reloads the index info.
  if (own && !FFieldsIndex && SameText(FIndexName, Name)) {
    // The cursor left the deleted order already; the dataset follows it to the primary order.
    FIndexName.clear();
    SwitchCursorIndex(std::string());
    Resync(0);
  } else if (own) {
    GetIndexInfo();
    Resync(0);
  }
}

void TTRELSATable::DeleteAllIndexes() {
  TPurpose purpose(*this, kPurposeIndexDefs);
  const bool own = FHandle != nullptr;
  if (own) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  WithCursor(true, true, [&](TDataCursor& c) { c.DeleteAllIndexes(); });
  FIndexDefsCurrent = false;
  if (own) {
    // Every index is gone, so the name and the fields flag are both reset before switching to the
    // primary order.
    FIndexName.clear();
    FFieldsIndex = false;
    SwitchCursorIndex(std::string());
    Resync(0);
  }
}

// ---- Properties ----

bool TTRELSATable::Exists() {
  // An open table counts as existing without asking the directory. An empty name or a closed
  // database gives false.
  if (GetActive()) return true;
  if (FTableName.empty()) return false;
  TPurpose purpose(*this, kPurposeJob);
  TDataDirectory* dir = GetDBHandle();
  return dir != nullptr && dir->DataTableExists(FTableName, false, false);
}

int64_t TTRELSATable::GetPhysicalRecordCount() {
  CheckActive();
  // CheckActive raises on a closed table. A missing handle after that gives 0.
  return FHandle == nullptr ? 0 : FHandle->GetTotalRecordCount();
}

bool TTRELSATable::GetRanged() const { return FHandle != nullptr && FHandle->FRangeInEffect; }

// Each generated getter opens a cursor through WithCursor under kPurposeJob and returns the
// expression read from that cursor, so it works whether or not the table is open.
#define TRELSA_HEADER_GETTER(Type, Name, Expr)          \
  Type TTRELSATable::Name() {                           \
    TPurpose purpose(*this, kPurposeJob);               \
    return WithCursor(false, false, [](TDataCursor& c) { return Expr; }); \
  }
TRELSA_HEADER_GETTER(std::string, GetVersionNum, c.GetVersionNum())
TRELSA_HEADER_GETTER(uint16_t, GetUserMajorVersion, c.GetUserMajorVersion())
TRELSA_HEADER_GETTER(uint16_t, GetUserMinorVersion, c.GetUserMinorVersion())
TRELSA_HEADER_GETTER(int32_t, GetLocaleID, c.GetTableLocaleID())
TRELSA_HEADER_GETTER(std::string, GetDescription, c.GetDescription())
TRELSA_HEADER_GETTER(double, GetLastUpdated, c.GetLastUpdated())
TRELSA_HEADER_GETTER(int32_t, GetIndexPageSize, c.GetIndexPageSize())
TRELSA_HEADER_GETTER(int32_t, GetBlobBlockSize, c.GetBlobBlockSize())
TRELSA_HEADER_GETTER(int32_t, GetLastAutoIncValue, c.GetLastAutoIncID())
TRELSA_HEADER_GETTER(bool, GetEncrypted, c.GetEncrypted())
#undef TRELSA_HEADER_GETTER

}  // namespace trelsa::components
