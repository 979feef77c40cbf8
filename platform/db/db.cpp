// Dataset framework shared types: errors, Variant conversions, definition collections, connections.
#include "platform/db/db.h"

#include "platform/db/dataset.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace db {

// Each of the three hooks starts as an empty std::function. Callers must test it before calling,
// as HandleException does with the handler.
TPasswordDialogHook PasswordDialog;
TRemoteLoginDialogHook RemoteLoginDialog;
TExceptionHandler ApplicationExceptionHandler;

// The application's handler receives the exception when one is set. Otherwise only its what() text
// is printed to standard error, and the exception is not rethrown either way.
void HandleException(const std::exception& E) {
  if (ApplicationExceptionHandler) {
    ApplicationExceptionHandler(E);
  } else {
    std::fprintf(stderr, "%s\n", E.what());
  }
}

void DatabaseError(const std::string& Message) {
  throw EDatabaseError(Message);
}

// Each "%s" takes the next argument in order, and "%%" gives one '%'. For example, "Duplicate name
// '%s' in %s" with {"ID", "collection"} gives "Duplicate name 'ID' in collection". A "%s" left
// over after the arguments run out is dropped, extra arguments are ignored, and any other '%' (a
// trailing one too) is copied as is.
std::string FormatMessage(const std::string& Format, const std::vector<std::string>& Args) {
  std::string out;
  size_t arg = 0;
  for (size_t i = 0; i < Format.size(); ++i) {
    if (Format[i] == '%' && i + 1 < Format.size() && Format[i + 1] == 's') {
      if (arg < Args.size()) out += Args[arg++];
      ++i;
    } else if (Format[i] == '%' && i + 1 < Format.size() && Format[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += Format[i];
    }
  }
  return out;
}

void DatabaseErrorFmt(const std::string& Format, const std::vector<std::string>& Args) {
  throw EDatabaseError(FormatMessage(Format, Args));
}

const char* FieldTypeName(TFieldType type) {
  // The names follow the enum's order, so each type's name sits at its own enum value. A value
  // past the end of the table gives "Unknown" instead of reading out of range.
  static const char* const names[] = {
      "Unknown", "String", "Smallint", "Integer", "Word", "Boolean", "Float", "Currency", "BCD", "Date", "Time",
      "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic", "FmtMemo", "ParadoxOle", "DBaseOle",
      "TypedBinary", "Cursor", "FixedChar", "WideString", "Largeint", "ADT", "Array", "Reference", "DataSet",
      "OraBlob", "OraClob", "Variant", "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd", "FixedWideChar",
      "WideMemo"};
  return static_cast<size_t>(type) < sizeof(names) / sizeof(names[0]) ? names[type] : "Unknown";
}

bool IsBlobFieldType(TFieldType type) {
  switch (type) {
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftOraBlob: case ftOraClob: case ftWideMemo:
      return true;
    default:
      return false;
  }
}

// ---- Variant ----

namespace {
// Shared by every conversion below. The message names the requested type, and the error is an
// rtl::EConvertError, not an EDatabaseError.
[[noreturn]] void VariantTypeError(const char* to) {
  throw rtl::EConvertError(std::string("Could not convert variant to type ") + to);
}
}  // namespace

bool Variant::AsBoolean() const {
  switch (FType) {
    case varBoolean: return std::get<bool>(FValue);
    case varInteger: case varInt64: case varCurrency: return std::get<int64_t>(FValue) != 0;
    case varDouble: case varDate: return std::get<double>(FValue) != 0;
    // Text converts only when it reads "true" or "false" in any letter case. Any other text,
    // including "1", raises the conversion error.
    case varString: {
      std::string s = std::get<std::string>(FValue);
      for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (s == "TRUE") return true;
      if (s == "FALSE") return false;
      VariantTypeError("Boolean");
    }
    default: VariantTypeError("Boolean");
  }
}

int64_t Variant::AsInt64() const {
  switch (FType) {
    // True converts to -1, not 1, and AsDouble follows the same rule.
    case varBoolean: return std::get<bool>(FValue) ? -1 : 0;
    case varInteger: case varInt64: return std::get<int64_t>(FValue);
    // Currency is stored scaled by CurrencyScale, so it is divided back and rounded half away from
    // zero.
    case varCurrency: return static_cast<int64_t>(std::llround(static_cast<double>(std::get<int64_t>(FValue)) / rtl::CurrencyScale));
    case varDouble: case varDate: {
      double d = std::get<double>(FValue);
      // The comparison is negated so that NaN and infinities, which fail every '<' test, are
      // rejected along with values too large for int64.
      if (!(std::fabs(d) < 9.2e18)) VariantTypeError("Int64");
      return static_cast<int64_t>(std::llround(d));
    }
    case varString: {
      const std::string& s = std::get<std::string>(FValue);
      size_t pos = 0;
      try {
        // std::stoll must consume the whole string, so "12abc" fails. An empty or out-of-range
        // string throws inside stoll, is caught here, and ends in the same conversion error.
        long long v = std::stoll(s, &pos);
        if (pos == s.size()) return v;
      } catch (const std::exception&) {
      }
      VariantTypeError("Int64");
    }
    default: VariantTypeError("Int64");
  }
}

double Variant::AsDouble() const {
  switch (FType) {
    case varBoolean: return std::get<bool>(FValue) ? -1 : 0;
    case varInteger: case varInt64: return static_cast<double>(std::get<int64_t>(FValue));
    case varCurrency: return static_cast<double>(std::get<int64_t>(FValue)) / rtl::CurrencyScale;
    case varDouble: case varDate: return std::get<double>(FValue);
    case varString: {
      const std::string& s = std::get<std::string>(FValue);
      size_t pos = 0;
      try {
        double v = std::stod(s, &pos);
        if (pos == s.size()) return v;
      } catch (const std::exception&) {
      }
      VariantTypeError("Double");
    }
    default: VariantTypeError("Double");
  }
}

rtl::Currency Variant::AsCurrency() const {
  // Currency is returned unchanged, and whole numbers are scaled: integer 3 becomes 3 *
  // CurrencyScale. Every other kind, including text and booleans, goes through AsDouble and is
  // then rounded.
  if (FType == varCurrency) return std::get<int64_t>(FValue);
  if (FType == varInteger || FType == varInt64) return std::get<int64_t>(FValue) * rtl::CurrencyScale;
  double d = AsDouble() * rtl::CurrencyScale;
  if (!(std::fabs(d) < 9.2e18)) VariantTypeError("Currency");
  return static_cast<int64_t>(std::llround(d));
}

std::string Variant::AsString() const {
  switch (FType) {
    case varEmpty: case varNull: return std::string();
    case varBoolean: return std::get<bool>(FValue) ? "True" : "False";
    case varInteger: case varInt64: return std::to_string(std::get<int64_t>(FValue));
    // These three kinds print through AsDouble with 15 significant digits. A date therefore prints
    // as its day number with a fraction, not as formatted date text.
    case varCurrency: case varDouble: case varDate: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", AsDouble());
      return buf;
    }
    case varString: return std::get<std::string>(FValue);
  }
  return std::string();
}

// ---- Definition collections ----

namespace {
// Compares letter by letter with std::toupper on unsigned chars, so the comparison ignores letter
// case in the current C locale. Strings of different lengths never match.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}
}  // namespace

rtl::TCollectionItem* TDefCollection::Find(const std::string& AName) const {
  int i = IndexOf(AName);
  return i < 0 ? nullptr : rtl::TCollection::GetItem(i);
}

// Linear search that returns the first match, or -1 when nothing matches.
int TDefCollection::IndexOf(const std::string& AName) const {
  for (int i = 0; i < GetCount(); ++i) {
    if (SameText(static_cast<TNamedItem*>(rtl::TCollection::GetItem(i))->GetName(), AName)) return i;
  }
  return -1;
}

void TDefCollection::GetItemNames(std::vector<std::string>& List) const {
  List.clear();
  for (int i = 0; i < GetCount(); ++i) List.push_back(static_cast<TNamedItem*>(rtl::TCollection::GetItem(i))->GetName());
}

// Which item changed is ignored. The flag stays true until SetUpdated clears it.
void TDefCollection::Update(rtl::TCollectionItem* Item) {
  (void)Item;
  FUpdated = true;
}

// The base notification runs first, then only added items get a default name. Removals just pass
// through.
void TDefCollection::Notify(rtl::TCollectionItem* Item, bool Added) {
  rtl::TCollection::Notify(Item, Added);
  if (Added) SetItemName(Item);
}

// For example, dataset "Orders" and class "TFieldDef" give "Orders" + "Field" + "1" when the
// item's ID is 0. Items that already have a name, and collections with no dataset, are skipped.
void TDefCollection::SetItemName(rtl::TCollectionItem* Item) {
  auto* named = dynamic_cast<TNamedItem*>(Item);
  if (named == nullptr || !named->GetName().empty() || FDataSet == nullptr) return;
  const std::string className = named->ClassName();
  const std::string name = FDataSet->GetName() + (className.size() > 1 ? className.substr(1, 5) : std::string()) +
                           std::to_string(Item->GetID() + 1);
  // A name another item already has is not given: adding must not fail over a default name.
  if (IndexOf(name) < 0) named->SetName(name);
}

// Setting the same name returns early without a change notification. An empty name is always
// accepted. Renaming an item to its own name in other letter case passes, because IndexOf then
// finds this same item.
void TNamedItem::SetName(const std::string& Value) {
  if (Value == FName) return;
  auto* owner = static_cast<TDefCollection*>(GetCollection());
  if (owner != nullptr && !Value.empty()) {
    int i = owner->IndexOf(Value);
    if (i >= 0 && owner->rtl::TCollection::GetItem(i) != this) {
      DatabaseErrorFmt("Duplicate name '%s' in %s", {Value, "collection"});
    }
  }
  FName = Value;
  Changed(false);
}

// Only the faRequired bit is changed, and the other attribute bits keep their values.
void TFieldDef::SetRequired(bool Value) {
  if (Value) {
    FAttributes |= faRequired;
  } else {
    FAttributes &= static_cast<uint8_t>(~faRequired);
  }
  Changed(false);
}

void TFieldDef::Assign(const rtl::TCollectionItem& Source) {
  const auto* s = dynamic_cast<const TFieldDef*>(&Source);
  if (s == nullptr) rtl::TCollectionItem::Assign(Source);
  // The name goes through SetName, so a name held by another item raises the duplicate error
  // before any other member is copied. The rest is copied directly, followed by one change
  // notification.
  SetName(s->GetName());
  FDataType = s->FDataType;
  FSize = s->FSize;
  FPrecision = s->FPrecision;
  FAttributes = s->FAttributes;
  FFieldNo = s->FFieldNo;
  Changed(false);
}

void TFieldDefs::AddDef(const std::string& Name, TFieldType DataType, int32_t Size, bool Required) {
  // BeginUpdate and EndUpdate bracket the whole definition, and the catch block calls EndUpdate
  // before rethrowing so the update count stays balanced.
  BeginUpdate();
  TFieldDef* d = AddFieldDef();
  try {
    d->SetName(Name);
    d->SetDataType(DataType);
    d->SetSize(Size);
    d->SetRequired(Required);
    // GetCount is read after the new item was added, so field numbers start at 1.
    d->SetFieldNo(GetCount());
  } catch (...) {
    delete d;  // a refused definition is not kept
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TIndexDef::Assign(const rtl::TCollectionItem& Source) {
  const auto* s = dynamic_cast<const TIndexDef*>(&Source);
  if (s == nullptr) rtl::TCollectionItem::Assign(Source);
  SetName(s->GetName());
  FFields = s->FFields;
  FCaseInsFields = s->FCaseInsFields;
  FDescFields = s->FDescFields;
  FOptions = s->FOptions;
  Changed(false);
}

void TIndexDefs::AddDef(const std::string& Name, const std::string& Fields, TIndexOptions Options) {
  BeginUpdate();
  TIndexDef* d = AddIndexDef();
  try {
    d->SetName(Name);
    d->SetFields(Fields);
    d->SetOptions(Options);
  } catch (...) {
    delete d;
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// ---- Connections ----

TCustomConnection::~TCustomConnection() = default;

void TCustomConnection::SetConnected(bool Value) {
  // While the component is read from a stream, the wanted state is only stored, and Loaded applies
  // it afterwards.
  if (HasState(rtl::csReading)) {
    FStreamedConnected = Value;
    return;
  }
  // No events run when the connection is already in the requested state. If DoConnect or
  // DoDisconnect throws, the matching After event does not run.
  if (Value == GetConnectedState()) return;
  if (Value) {
    if (BeforeConnect) BeforeConnect(this);
    DoConnect();
    if (AfterConnect) AfterConnect(this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(this);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(this);
  }
}

void TCustomConnection::Loaded() {
  rtl::TComponent::Loaded();
  // The flag is cleared before connecting, so the streamed request is acted on once even if
  // connecting throws.
  if (FStreamedConnected) {
    FStreamedConnected = false;
    SetConnected(true);
  }
}

// A dataset already in the list is not added a second time, so each dataset appears at most once
// and in registration order. Neither method deletes a dataset.
void TCustomConnection::RegisterClient(TDataSet* ADataSet) {
  for (TDataSet* d : FDataSets) {
    if (d == ADataSet) return;
  }
  FDataSets.push_back(ADataSet);
}

// Because of that uniqueness rule, removing the first match removes the dataset entirely. An
// unregistered dataset is ignored.
void TCustomConnection::UnRegisterClient(TDataSet* ADataSet) {
  for (auto it = FDataSets.begin(); it != FDataSets.end(); ++it) {
    if (*it == ADataSet) {
      FDataSets.erase(it);
      return;
    }
  }
}

}  // namespace db
