// Field objects: value access in every type's native buffer form and the conversions between types.
#include "platform/db/fields.h"

#include <type_traits>

#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/db/dataset.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/formats.h"

namespace db {

TField::TField(TDataSet* DataSet, TFieldType DataType, int32_t Size)
    : FDataSet(DataSet), FDataType(DataType), FSize(Size) {}

TField::~TField() = default;

// Returns false when there is no dataset. Otherwise the dataset reports whether the current record
// holds a value.
bool TField::GetData(void* Buffer) const { return FDataSet != nullptr && FDataSet->GetFieldData(this, Buffer); }

void TField::SetData(const void* Buffer) {
  if (FDataSet == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {FFieldName});
  FDataSet->SetFieldData(this, Buffer);
}

// FValidating stops the handler from re-entering itself if it writes the field again. It is reset
// on the error path as well, so later validations still run.
void TField::Validate(const void* Buffer) {
  (void)Buffer;
  if (!OnValidate || FValidating) return;
  // The handler reads the value about to be written through the field itself.
  FValidating = true;
  try {
    OnValidate(this);
  } catch (...) {
    FValidating = false;
    throw;
  }
  FValidating = false;
}

// For example: "Cannot access field 'Qty' as type Float".
void TField::AccessError(const char* TypeName) const {
  DatabaseErrorFmt("Cannot access field '%s' as type %s", {GetDisplayName(), TypeName});
}

template <typename T>
bool TField::ReadNative(T& Value) const {
  static_assert(std::is_trivially_copyable_v<T>);
  // The zeroed byte buffer plus memcpy reads T without alignment concerns. When GetData returns
  // false, Value is forced to T{}, so a null field reads as zero.
  uint8_t buf[sizeof(T)] = {};
  const bool ok = GetData(buf);
  std::memcpy(&Value, buf, sizeof(T));
  if (!ok) Value = T{};
  return ok;
}

template <typename T>
void TField::WriteNative(const T& Value) {
  uint8_t buf[sizeof(T)];
  std::memcpy(buf, &Value, sizeof(T));
  SetData(buf);
}

// Empty text clears the field. Text that parses as a whole number goes to SetAsLargeInt, so "12"
// is stored that way and "1.5" through SetAsFloat. Both calls dispatch to the subclass's
// overrides.
void TField::SetAsStringNumber(const std::string& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  int64_t v = 0;
  if (rtl::TryStrToInt64(Value, v)) {
    SetAsLargeInt(v);
  } else {
    SetAsFloat(rtl::StrToFloat(Value));
  }
}

// Each accessor in the base raises the access error, and subclasses override only the types they
// can hold.
std::string TField::GetAsString() const { AccessError("String"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
int64_t TField::GetAsLargeInt() const { AccessError("Integer"); }
void TField::SetAsLargeInt(int64_t) { AccessError("Integer"); }
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
rtl::Currency TField::GetAsCurrency() const {
  // A field that supports floats gets currency access for free: the float times CurrencyScale,
  // rounded.
  return static_cast<rtl::Currency>(std::llround(GetAsFloat() * rtl::CurrencyScale));
}
void TField::SetAsCurrency(rtl::Currency Value) {
  SetAsFloat(static_cast<double>(Value) / rtl::CurrencyScale);
}
rtl::TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(rtl::TDateTime) { AccessError("DateTime"); }
Variant TField::GetAsVariant() const { AccessError("Variant"); }

void TField::SetAsVariant(const Variant& Value) {
  if (Value.IsEmptyOrNull()) {
    Clear();
    return;
  }
  // Dates go through AsDouble because a date variant holds a double day value. Strings and any
  // other kind go through SetAsString.
  switch (Value.VarType()) {
    case Variant::varBoolean: SetAsBoolean(Value.AsBoolean()); break;
    case Variant::varInteger: case Variant::varInt64: SetAsLargeInt(Value.AsInt64()); break;
    case Variant::varDouble: SetAsFloat(Value.AsDouble()); break;
    case Variant::varCurrency: SetAsCurrency(Value.AsCurrency()); break;
    case Variant::varDate: SetAsDateTime(Value.AsDouble()); break;
    default: SetAsString(Value.AsString()); break;
  }
}

// ---- Strings ----

std::string TStringField::GetAsString() const {
  // The buffer is one byte longer than the data and zero-filled, so it always ends in a
  // terminator. strnlen also caps the length at Size. A null field reads as "".
  std::vector<char> buf(static_cast<size_t>(GetDataSize()) + 1, 0);
  if (!GetData(buf.data())) return std::string();
  return std::string(buf.data(), strnlen(buf.data(), static_cast<size_t>(GetSize())));
}

void TStringField::SetAsString(const std::string& Value) {
  std::vector<char> buf(static_cast<size_t>(GetDataSize()), 0);
  // Text longer than Size is cut. For example, "abcdef" with Size 4 stores "abcd", and the rest of
  // the buffer stays zero.
  std::memcpy(buf.data(), Value.data(), std::min(Value.size(), static_cast<size_t>(GetSize())));
  SetData(buf.data());
}

int64_t TStringField::GetAsLargeInt() const {
  std::string s = GetAsString();
  // Empty text reads as 0 instead of raising a parse error, and AsFloat below follows the same
  // rule.
  return s.empty() ? 0 : rtl::StrToInt64(s);
}

double TStringField::GetAsFloat() const {
  std::string s = GetAsString();
  return s.empty() ? 0 : rtl::StrToFloat(s);
}

void TStringField::SetAsFloat(double Value) { SetAsString(rtl::FloatToStr(Value)); }

bool TStringField::GetAsBoolean() const {
  std::string s = GetAsString();
  // Only a leading T, t, Y or y counts as true, so "1" and "" read as false.
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

Variant TStringField::GetAsVariant() const {
  if (GetIsNull()) return Variant::Null();
  return Variant(GetAsString());
}

// ---- Whole numbers ----

int32_t TIntegerField::GetDataSize() const {
  // Smallint and Word take two bytes, while Integer and other types take four.
  return GetDataType() == ftSmallint || GetDataType() == ftWord ? 2 : 4;
}

int64_t TIntegerField::GetMinValue() const {
  switch (GetDataType()) {
    case ftSmallint: return INT16_MIN;
    case ftWord: return 0;
    default: return INT32_MIN;
  }
}

int64_t TIntegerField::GetMaxValue() const {
  switch (GetDataType()) {
    case ftSmallint: return INT16_MAX;
    case ftWord: return UINT16_MAX;
    default: return INT32_MAX;
  }
}

int64_t TIntegerField::GetAsLargeInt() const {
  switch (GetDataType()) {
    // Reads at the width of the declared type. A Word is read unsigned, so 65535 stays 65535.
    case ftSmallint: { int16_t v; ReadNative(v); return v; }
    case ftWord: { uint16_t v; ReadNative(v); return v; }
    default: { int32_t v; ReadNative(v); return v; }
  }
}

void TIntegerField::SetAsLargeInt(int64_t Value) {
  // For example, 70000 written to a Word field raises "70000 is not a valid value for field 'X'.
  // The allowed range is 0 to 65535".
  if (Value < GetMinValue() || Value > GetMaxValue()) {
    DatabaseErrorFmt("%s is not a valid value for field '%s'. The allowed range is %s to %s",
                     {std::to_string(Value), GetDisplayName(), std::to_string(GetMinValue()),
                      std::to_string(GetMaxValue())});
  }
  switch (GetDataType()) {
    case ftSmallint: WriteNative(static_cast<int16_t>(Value)); break;
    case ftWord: WriteNative(static_cast<uint16_t>(Value)); break;
    default: WriteNative(static_cast<int32_t>(Value)); break;
  }
}

void TIntegerField::SetAsFloat(double Value) {
  // NaN and infinities are rejected. Other values are rounded half away from zero, so 2.5 becomes
  // 3 and -2.5 becomes -3, and then range-checked by SetAsLargeInt.
  if (!std::isfinite(Value)) AccessError("Integer");
  SetAsLargeInt(static_cast<int64_t>(std::llround(Value)));
}

std::string TIntegerField::GetAsString() const { return GetIsNull() ? std::string() : std::to_string(GetAsLargeInt()); }

Variant TIntegerField::GetAsVariant() const {
  if (GetIsNull()) return Variant::Null();
  // The narrowing cast is safe because every subtype's range fits in 32 bits.
  return Variant(static_cast<int32_t>(GetAsLargeInt()));
}

int64_t TLargeintField::GetAsLargeInt() const {
  int64_t v;
  ReadNative(v);
  return v;
}

void TLargeintField::SetAsFloat(double Value) {
  // The negated test also rejects NaN, since NaN fails the comparison.
  if (!(std::fabs(Value) < 9.2e18)) AccessError("Largeint");
  SetAsLargeInt(static_cast<int64_t>(std::llround(Value)));
}

std::string TLargeintField::GetAsString() const {
  return GetIsNull() ? std::string() : std::to_string(GetAsLargeInt());
}

Variant TLargeintField::GetAsVariant() const {
  if (GetIsNull()) return Variant::Null();
  return Variant(GetAsLargeInt());
}

// ---- Booleans ----

bool TBooleanField::GetAsBoolean() const {
  // Booleans are stored in 16 bits, and any nonzero value reads as true.
  uint16_t v;
  ReadNative(v);
  return v != 0;
}

void TBooleanField::SetAsBoolean(bool Value) { WriteNative(static_cast<uint16_t>(Value ? 1 : 0)); }

std::string TBooleanField::GetAsString() const {
  if (GetIsNull()) return std::string();
  return GetAsBoolean() ? "True" : "False";
}

void TBooleanField::SetAsString(const std::string& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  // Only the first letter counts, ignoring case: "yes" means true and "No" means false. Anything
  // else, such as "1", raises the error.
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(Value[0])));
  if (c == 'T' || c == 'Y') {
    SetAsBoolean(true);
  } else if (c == 'F' || c == 'N') {
    SetAsBoolean(false);
  } else {
    DatabaseErrorFmt("'%s' is not a valid boolean value for field '%s'", {Value, GetDisplayName()});
  }
}

Variant TBooleanField::GetAsVariant() const {
  if (GetIsNull()) return Variant::Null();
  return Variant(GetAsBoolean());
}

// ---- Floats ----

double TFloatField::GetAsFloat() const {
  double v;
  ReadNative(v);
  return v;
}

int64_t TFloatField::GetAsLargeInt() const {
  // Rounds to the nearest whole number, unlike TBCDField, which truncates.
  const double v = GetAsFloat();
  if (!(std::fabs(v) < 9.2e18)) AccessError("Integer");
  return static_cast<int64_t>(std::llround(v));
}

rtl::Currency TFloatField::GetAsCurrency() const {
  const double v = GetAsFloat() * rtl::CurrencyScale;
  if (!(std::fabs(v) < 9.2e18)) AccessError("Currency");
  return static_cast<rtl::Currency>(std::llround(v));
}

void TFloatField::SetAsCurrency(rtl::Currency Value) { SetAsFloat(static_cast<double>(Value) / rtl::CurrencyScale); }

std::string TFloatField::GetAsString() const { return GetIsNull() ? std::string() : rtl::FloatToStr(GetAsFloat()); }

void TFloatField::SetAsString(const std::string& Value) {
  if (Value.empty()) {
    Clear();
  } else {
    SetAsFloat(rtl::StrToFloat(Value));
  }
}

Variant TFloatField::GetAsVariant() const {
  if (GetIsNull()) return Variant::Null();
  // The same class serves ftCurrency, and a field of that type yields a Currency variant instead
  // of a Double.
  if (GetDataType() == ftCurrency) return Variant::FromCurrency(GetAsCurrency());
  return Variant(GetAsFloat());
}

// ---- BCD ----

rtl::Currency TBCDField::GetAsCurrency() const {
  // Zero-filled so a failed read leaves no stale bytes. A null field reads as 0.
  uint8_t buf[34] = {};
  if (!GetData(buf)) return 0;
  return rtl::BcdToCurr(rtl::BcdFromBytes(buf));
}

void TBCDField::SetAsCurrency(rtl::Currency Value) {
  // The native form is zero-filled before the value goes in: the bytes past the digits stay 0.
  uint8_t buf[34] = {};
  rtl::BcdToBytes(rtl::CurrToBcd(Value), buf);
  SetData(buf);
}

double TBCDField::GetAsFloat() const { return static_cast<double>(GetAsCurrency()) / rtl::CurrencyScale; }

void TBCDField::SetAsFloat(double Value) {
  const double v = Value * rtl::CurrencyScale;
  if (!(std::fabs(v) < 9.2e18)) AccessError("BCD");
  SetAsCurrency(static_cast<rtl::Currency>(std::llround(v)));
}

// Integer division truncates toward zero, so a currency value for 2.75 reads as 2 and -2.75 reads
// as -2.
int64_t TBCDField::GetAsLargeInt() const { return GetAsCurrency() / rtl::CurrencyScale; }

void TBCDField::SetAsLargeInt(int64_t Value) {
  // The bounds are checked before multiplying, so the scaled value cannot overflow int64.
  if (Value > INT64_MAX / rtl::CurrencyScale || Value < INT64_MIN / rtl::CurrencyScale) AccessError("BCD");
  SetAsCurrency(Value * rtl::CurrencyScale);
}

std::string TBCDField::GetAsString() const { return GetIsNull() ? std::string() : rtl::CurrToStr(GetAsCurrency()); }

void TBCDField::SetAsString(const std::string& Value) {
  if (Value.empty()) {
    Clear();
  } else {
    SetAsCurrency(rtl::StrToCurr(Value));
  }
}

Variant TBCDField::GetAsVariant() const {
  if (GetIsNull()) return Variant::Null();
  return Variant::FromCurrency(GetAsCurrency());
}

// ---- Dates and times ----

rtl::TDateTime TDateTimeField::GetAsDateTime() const {
  switch (GetDataType()) {
    // A date is stored as a day number, which is shifted by DateDelta to give a TDateTime.
    case ftDate: {
      int32_t day;
      if (!ReadNative(day)) return 0;
      return static_cast<double>(day) - rtl::DateDelta;
    }
    // A time is stored as milliseconds, which become a fraction of a day.
    case ftTime: {
      int32_t ms;
      if (!ReadNative(ms)) return 0;
      return static_cast<double>(ms) / rtl::MSecsPerDay;
    }
    default: {
      double ms;
      if (!ReadNative(ms)) return 0;
      rtl::TTimeStamp ts;
      // For example, a stored value of 2 * MSecsPerDay + 500 gives Date 2 and Time 500. A day
      // outside the accepted range raises the access error.
      const double day = std::floor(ms / rtl::MSecsPerDay);
      if (!(day >= 1 && day <= 3652059)) AccessError("DateTime");
      ts.Date = static_cast<int32_t>(day);
      ts.Time = static_cast<int32_t>(ms - day * rtl::MSecsPerDay);
      return rtl::TimeStampToDateTime(ts);
    }
  }
}

void TDateTimeField::SetAsDateTime(rtl::TDateTime Value) {
  const rtl::TTimeStamp ts = rtl::DateTimeToTimeStamp(Value);
  switch (GetDataType()) {
    case ftDate: WriteNative(ts.Date); break;
    case ftTime: WriteNative(ts.Time); break;
    // A datetime is stored as total milliseconds: the day times MSecsPerDay plus the time.
    default: WriteNative(static_cast<double>(ts.Date) * rtl::MSecsPerDay + ts.Time); break;
  }
}

std::string TDateTimeField::GetAsString() const {
  if (GetIsNull()) return std::string();
  switch (GetDataType()) {
    case ftDate: return rtl::FormatDateTime(rtl::FormatSettings().ShortDateFormat, GetAsDateTime());
    case ftTime: return rtl::FormatDateTime(rtl::FormatSettings().LongTimeFormat, GetAsDateTime());
    // An empty format string leaves the choice of default format to FormatDateTime.
    default: return rtl::FormatDateTime("", GetAsDateTime());
  }
}

void TDateTimeField::SetAsString(const std::string& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  switch (GetDataType()) {
    case ftDate: SetAsDateTime(rtl::StrToDate(Value)); break;
    case ftTime: SetAsDateTime(rtl::StrToTime(Value)); break;
    default: SetAsDateTime(rtl::StrToDateTime(Value)); break;
  }
}

Variant TDateTimeField::GetAsVariant() const {
  if (GetIsNull()) return Variant::Null();
  return Variant::FromDate(GetAsDateTime());
}

// ---- Bytes ----

std::string TBytesField::GetAsString() const {
  // Returns all DataSize bytes, with zeros untrimmed, unlike TStringField.
  std::string s(static_cast<size_t>(GetDataSize()), '\0');
  if (!GetData(s.data())) return std::string();
  return s;
}

void TBytesField::SetAsString(const std::string& Value) {
  // Padded with zeros or cut, so the stored value is always exactly DataSize bytes.
  std::vector<uint8_t> buf(static_cast<size_t>(GetDataSize()), 0);
  std::memcpy(buf.data(), Value.data(), std::min(Value.size(), buf.size()));
  SetData(buf.data());
}

Variant TBytesField::GetAsVariant() const {
  if (GetIsNull()) return Variant::Null();
  return Variant(GetAsString());
}

// ---- BLOBs ----

std::string TBlobField::GetAsString() const {
  // The size is taken from the stream, and the result is shrunk to what Read actually returned.
  // The const_cast is needed because CreateBlobStream takes a non-const field.
  auto stream = GetDataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  const int64_t size = stream->GetSize();
  std::string s(static_cast<size_t>(size > 0 ? size : 0), '\0');
  int64_t got = s.empty() ? 0 : stream->Read(s.data(), static_cast<int64_t>(s.size()));
  s.resize(static_cast<size_t>(got > 0 ? got : 0));
  return s;
}

void TBlobField::SetAsString(const std::string& Value) {
  auto stream = GetDataSet()->CreateBlobStream(this, bmWrite);
  // Empty text writes nothing through the write stream.
  if (!Value.empty()) stream->WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()));
}

Variant TBlobField::GetAsVariant() const {
  if (GetIsNull()) return Variant::Null();
  return Variant(GetAsString());
}

// A write stream is opened and destroyed at once, with nothing written through it.
void TBlobField::Clear() { GetDataSet()->CreateBlobStream(this, bmWrite).reset(); }

void TBlobField::LoadFromStream(rtl::TStream& Stream) {
  auto stream = GetDataSet()->CreateBlobStream(this, bmWrite);
  stream->CopyFrom(Stream, 0);
}

void TBlobField::SaveToStream(rtl::TStream& Stream) const {
  auto stream = GetDataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  if (stream->GetSize() > 0) Stream.CopyFrom(*stream, 0);
}

void TBlobField::FreeBuffers() {
  // CloseBlob is called only when the field is marked modified, and the flag is then cleared so a
  // second call does nothing.
  if (FModified) {
    GetDataSet()->CloseBlob(this);
    FModified = false;
  }
}

// ---- Classes by type ----

namespace {
// One maker per class, whatever the shape of the class's constructor.
template <class F>
std::unique_ptr<TField> MakeField(TDataSet* DataSet, TFieldType DataType, int32_t Size) {
  // Chooses at compile time the first constructor shape the class supports, so one
  // function-pointer type fits every class. Arguments the chosen constructor does not take are
  // discarded.
  if constexpr (std::is_constructible_v<F, TDataSet*, TFieldType, int32_t>) {
    return std::make_unique<F>(DataSet, DataType, Size);
  } else if constexpr (std::is_constructible_v<F, TDataSet*, int32_t>) {
    (void)DataType;
    return std::make_unique<F>(DataSet, Size);
  } else if constexpr (std::is_constructible_v<F, TDataSet*, TFieldType>) {
    (void)Size;
    return std::make_unique<F>(DataSet, DataType);
  } else {
    (void)DataType;
    (void)Size;
    return std::make_unique<F>(DataSet);
  }
}
}  // namespace

TFieldClass DefaultFieldClass(TFieldType DataType) {
  // Several types share one class: both string types use TStringField, and the binary and Ora
  // types use TBlobField. Types not listed here give nullptr.
  switch (DataType) {
    case ftString: case ftFixedChar: return &MakeField<TStringField>;
    case ftWideString: return &MakeField<TWideStringField>;
    case ftGuid: return &MakeField<TGuidField>;
    case ftSmallint: return &MakeField<TSmallintField>;
    case ftInteger: return &MakeField<TIntegerField>;
    case ftWord: return &MakeField<TWordField>;
    case ftAutoInc: return &MakeField<TAutoIncField>;
    case ftLargeint: return &MakeField<TLargeintField>;
    case ftBoolean: return &MakeField<TBooleanField>;
    case ftFloat: return &MakeField<TFloatField>;
    case ftCurrency: return &MakeField<TCurrencyField>;
    case ftBCD: return &MakeField<TBCDField>;
    case ftDate: return &MakeField<TDateField>;
    case ftTime: return &MakeField<TTimeField>;
    case ftDateTime: return &MakeField<TDateTimeField>;
    case ftBytes: return &MakeField<TBytesField>;
    case ftVarBytes: return &MakeField<TVarBytesField>;
    case ftBlob: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary: case ftOraBlob: case ftOraClob:
      return &MakeField<TBlobField>;
    case ftMemo: case ftFmtMemo: return &MakeField<TMemoField>;
    case ftGraphic: return &MakeField<TGraphicField>;
    default: return nullptr;
  }
}

std::unique_ptr<TField> CreateFieldOfType(TDataSet* DataSet, TFieldType DataType, int32_t Size) {
  const TFieldClass fieldClass = DefaultFieldClass(DataType);
  // Returns nullptr for types with no default class, for example ftVariant.
  return fieldClass != nullptr ? fieldClass(DataSet, DataType, Size) : nullptr;
}

}  // namespace db
