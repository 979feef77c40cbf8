// SQL parameters: values and their record-buffer encodings, the list with its splitter, and the
// packing into and out of engine parameter blocks.
#include "engine/components/params.h"

#include "engine/components/dataset.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/expr/exprtoken.h"
#include "engine/foundation/localecompare.h"
#include "platform/rtl/dateutils.h"

namespace trelsa::components {

namespace {

// Types whose record encoding is their text followed by a zero byte, so GetDataSize counts one
// byte more than the string length. ftGuid is among them, so a GUID packs as text.
bool IsStringKind(db::TFieldType t) {
  return t == db::ftString || t == db::ftFixedChar || t == db::ftWideString || t == db::ftGuid;
}

// The BLOB family, sized by its exact byte count with no terminator. ParamEngineType maps each of
// these to trelsa::ftBlob, with a subtype for the memo and graphic kinds.
bool IsBlobKind(db::TFieldType t) {
  switch (t) {
    case db::ftBlob: case db::ftMemo: case db::ftGraphic: case db::ftFmtMemo: case db::ftParadoxOle:
    case db::ftDBaseOle: case db::ftTypedBinary:
      return true;
    default:
      return false;
  }
}

// Types a parameter can never have: no record encoding exists for them.
bool IsUnsupportedKind(db::TFieldType t) {
  switch (t) {
    case db::ftCursor: case db::ftADT: case db::ftArray: case db::ftReference: case db::ftDataSet:
    case db::ftOraBlob: case db::ftOraClob:
      return true;
    default:
      return false;
  }
}

// The width of a fixed-size encoding, 0 for the others.
int32_t FixedSize(db::TFieldType t) {
  // GetDataSize and SetData rely on the 0: a type that is neither text, bytes nor BLOB and gets 0
  // here is what raises "unsupported type". ftDateTime is 8 because GetData stores it as one
  // double of milliseconds, and ftBoolean is 2 because it is written as a 16-bit word.
  switch (t) {
    case db::ftSmallint: case db::ftWord: case db::ftBoolean: return 2;
    case db::ftInteger: case db::ftAutoInc: case db::ftDate: case db::ftTime: return 4;
    case db::ftLargeint: case db::ftFloat: case db::ftCurrency: case db::ftDateTime: return 8;
    case db::ftBCD: return 34;
    default: return 0;
  }
}

// Used by SetValue only while the parameter has no type yet. A currency variant becomes ftBCD, not
// ftCurrency. Any variant kind not listed gives ftUnknown, so the type stays unknown and a later
// SetValue can still set it.
db::TFieldType TypeOfVariant(const db::Variant& v) {
  switch (v.VarType()) {
    case db::Variant::varInteger: return db::ftInteger;
    case db::Variant::varDouble: return db::ftFloat;
    case db::Variant::varCurrency: return db::ftBCD;
    case db::Variant::varDate: return db::ftDateTime;
    case db::Variant::varString: return db::ftString;
    case db::Variant::varBoolean: return db::ftBoolean;
    case db::Variant::varInt64: return db::ftLargeint;
    default: return db::ftUnknown;
  }
}

// Slots sit at arbitrary byte offsets such as offset + 1, so values are copied byte-wise rather
// than through a typed pointer; this avoids alignment demands. The bytes are in the machine's
// native order.
template <typename T>
void Put(uint8_t* buffer, T value) {
  std::memcpy(buffer, &value, sizeof value);
}
// The reading counterpart of Put, with the same byte-wise copy and the same native order.
template <typename T>
T Get(const uint8_t* buffer) {
  T value;
  std::memcpy(&value, buffer, sizeof value);
  return value;
}

// What one parameter packs as.
struct TPacked {
  // 0 means no engine type, which is the default of ParamEngineType and is rejected by PackParams.
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  // Width of the value part of the slot, not counting the presence byte that precedes it.
  int32_t Size = 0;
  std::string Bytes;  // text or BLOB bytes
};

}  // namespace

// SubType is reset first, so only the cases that set it carry a subtype. Anything unlisted yields
// DataType 0. ftWideString packs as plain ftString, so after a round trip through ParamFieldType
// it comes back as ftString.
void ParamEngineType(db::TFieldType Type, uint8_t& DataType, uint8_t& SubType) {
  SubType = stNone;
  switch (Type) {
    case db::ftString: case db::ftWideString: DataType = trelsa::ftString; break;
    case db::ftFixedChar: DataType = trelsa::ftString; SubType = stFixedChar; break;
    case db::ftGuid: DataType = trelsa::ftString; SubType = stGuid; break;
    case db::ftSmallint: DataType = trelsa::ftSmallInt; break;
    case db::ftWord: DataType = trelsa::ftWord; break;
    case db::ftBoolean: DataType = trelsa::ftBoolean; break;
    case db::ftInteger: DataType = trelsa::ftInteger; break;
    case db::ftAutoInc: DataType = trelsa::ftInteger; SubType = stAutoInc; break;
    case db::ftLargeint: DataType = trelsa::ftLargeInt; break;
    case db::ftFloat: DataType = trelsa::ftFloat; break;
    case db::ftCurrency: DataType = trelsa::ftFloat; SubType = stMoney; break;
    case db::ftBCD: DataType = trelsa::ftBCD; break;
    case db::ftDate: DataType = trelsa::ftDate; break;
    case db::ftTime: DataType = trelsa::ftTime; break;
    case db::ftDateTime: DataType = trelsa::ftTimeStamp; break;
    case db::ftBytes: DataType = trelsa::ftBytes; break;
    case db::ftVarBytes: DataType = trelsa::ftVarBytes; break;
    case db::ftBlob: case db::ftParadoxOle: case db::ftDBaseOle: case db::ftTypedBinary:
      DataType = trelsa::ftBlob;
      break;
    case db::ftMemo: case db::ftFmtMemo: DataType = trelsa::ftBlob; SubType = stMemo; break;
    case db::ftGraphic: DataType = trelsa::ftBlob; SubType = stGraphic; break;
    default: DataType = 0; break;
  }
}

// Not an exact inverse of ParamEngineType. ftParadoxOle, ftDBaseOle and ftTypedBinary all come
// back as ftBlob, and ftWideString as ftString. A BLOB reads back as ftMemo only for the three
// subtype numbers tested.
db::TFieldType ParamFieldType(uint8_t DataType, uint8_t SubType) {
  switch (DataType) {
    case trelsa::ftString:
      return SubType == stFixedChar ? db::ftFixedChar : SubType == stGuid ? db::ftGuid : db::ftString;
    case trelsa::ftDate: return db::ftDate;
    case trelsa::ftBlob:
      if (SubType == 22 || SubType == 24 || SubType == 33) return db::ftMemo;
      return SubType == stGraphic ? db::ftGraphic : db::ftBlob;
    case trelsa::ftBoolean: return db::ftBoolean;
    case trelsa::ftSmallInt: return db::ftSmallint;
    case trelsa::ftInteger: return SubType == stAutoInc ? db::ftAutoInc : db::ftInteger;
    case trelsa::ftFloat: return SubType == stMoney ? db::ftCurrency : db::ftFloat;
    case trelsa::ftBCD: return db::ftBCD;
    case trelsa::ftBytes: return db::ftBytes;
    case trelsa::ftTime: return db::ftTime;
    case trelsa::ftTimeStamp: return db::ftDateTime;
    case trelsa::ftWord: return db::ftWord;
    case 13: return db::ftInteger;
    case trelsa::ftVarBytes: return db::ftVarBytes;
    case trelsa::ftLargeInt: return db::ftLargeint;
    default: return db::ftUnknown;
  }
}

// ---- TParamBlock ----

void TParamBlock::Clear() {
  // FPointers points into FDescriptors, and the BLOB slots in FBuffer point into FBlobs, so all
  // four are dropped together. Any block already handed out is invalid afterwards.
  FPointers.clear();
  FDescriptors.clear();
  FBuffer.clear();
  FBlobs.clear();
}

// ---- TTRELSAParam ----

TTRELSAParam::TTRELSAParam(rtl::TCollection* Collection) : rtl::TCollectionItem(Collection) {}

// Parameters that share a name, compared without case by FindParam, share one value: every
// occurrence forwards to the first item with that name. For a statement that uses :X and then :x,
// both items resolve to the first, so setting either sets both. The result is cached in FParamRef.
// An unnamed item, or one outside a TTRELSAParams, refers to itself.
TTRELSAParam* TTRELSAParam::GetParamRef() const {
  if (FParamRef == nullptr) {
    auto* list = dynamic_cast<TTRELSAParams*>(GetCollection());
    TTRELSAParam* first = (list != nullptr && !FName.empty()) ? list->FindParam(FName) : nullptr;
    FParamRef = first != nullptr ? first : const_cast<TTRELSAParam*>(this);
  }
  return FParamRef;
}

// Equal names return early and send no change notice. The cache is dropped because the new name
// may match a different first occurrence.
void TTRELSAParam::SetName(const std::string& Value) {
  if (Value == FName) return;
  FName = Value;
  FParamRef = nullptr;
  Changed(false);
}

// Writes through the reference and discards the value, leaving it null; FBound is untouched.
// Callers that set both a type and a value must therefore set the type first, as AssignFieldValue
// and Assign do.
void TTRELSAParam::SetDataType(db::TFieldType Value) {
  TTRELSAParam* ref = GetParamRef();
  ref->FDataType = Value;
  ref->FData = db::Variant();
  ref->FNull = true;
}

// The type is inferred only while unknown. For example, Variant(5) on an ftUnknown parameter gives
// ftInteger, bound and not null. An empty variant leaves the parameter unbound, while a null
// variant is bound but null.
void TTRELSAParam::SetValue(const db::Variant& Value) {
  TTRELSAParam* ref = GetParamRef();
  if (ref->FDataType == db::ftUnknown) ref->FDataType = TypeOfVariant(Value);
  ref->FData = Value;
  ref->FBound = !Value.IsEmpty();
  ref->FNull = Value.IsEmptyOrNull();
}

// The type is written before SetValue, so SetValue's inference never applies here.
void TTRELSAParam::SetTyped(db::TFieldType Type, const db::Variant& Value) {
  GetParamRef()->FDataType = Type;
  SetValue(Value);
}

// Null if either the flag or the held variant says so.
bool TTRELSAParam::IsNull() const {
  const TTRELSAParam* ref = GetParamRef();
  return ref->FNull || ref->FData.IsEmptyOrNull();
}

// Keeps the type and the bound flag; only the value goes.
void TTRELSAParam::Clear() {
  TTRELSAParam* ref = GetParamRef();
  ref->FNull = true;
  ref->FData = db::Variant();
}

// A fixed-char string field becomes ftFixedChar, so PackParams keeps its trailing blanks. A memo
// wider than MaxStringParamLength is typed ftString; PackParams still sends any string longer than
// that limit as a memo BLOB. The parameter ends up bound even when the value is null.
void TTRELSAParam::AssignFieldValue(const db::TField& Field, const db::Variant& Value) {
  db::TFieldType type = Field.GetDataType();
  const auto* text = dynamic_cast<const db::TStringField*>(&Field);
  if (text != nullptr && text->GetFixedChar()) {
    type = db::ftFixedChar;
  } else if (type == db::ftMemo && Field.GetSize() > MaxStringParamLength) {
    type = db::ftString;
  }
  SetDataType(type);
  if (Value.IsEmptyOrNull()) {
    Clear();
  } else {
    SetValue(Value);
  }
  SetBound(true);
}

void TTRELSAParam::AssignField(const db::TField& Field) {
  AssignFieldValue(Field, Field.GetAsVariant());
  SetName(Field.GetFieldName());
}

void TTRELSAParam::TypeError(const char* Format) const {
  db::DatabaseErrorFmt(Format, {FName});
}

// For example, the string "abc" needs 4 bytes, 3 raw bytes need 3, and a BCD needs 34. The
// caller's buffer for GetData must be at least this large.
int32_t TTRELSAParam::GetDataSize() const {
  const db::TFieldType type = GetDataType();
  if (type == db::ftUnknown) TypeError("Field '%s' is of an unknown type");
  if (IsStringKind(type)) return static_cast<int32_t>(GetAsString().size()) + 1;
  if (type == db::ftBytes || type == db::ftVarBytes || IsBlobKind(type))
    return static_cast<int32_t>(GetAsString().size());
  const int32_t fixed = FixedSize(type);
  if (fixed == 0) TypeError("Field '%s' is of an unsupported type");
  return fixed;
}

// The buffer is zero-filled to GetDataSize first. A null therefore leaves all zeros, and a string
// keeps its terminating zero.
void TTRELSAParam::GetData(uint8_t* Buffer) const {
  const db::TFieldType type = GetDataType();
  const int32_t size = GetDataSize();
  std::memset(Buffer, 0, static_cast<size_t>(size));
  if (IsNull()) return;
  const db::Variant& v = GetValue();
  if (IsStringKind(type) || type == db::ftBytes || type == db::ftVarBytes || IsBlobKind(type)) {
    const std::string text = v.AsString();
    std::memcpy(Buffer, text.data(), text.size());
    return;
  }
  switch (type) {
    // Integer kinds are read as 64-bit and cast down, so only the low bytes of a wider value are
    // kept.
    case db::ftSmallint: Put<int16_t>(Buffer, static_cast<int16_t>(v.AsInt64())); break;
    case db::ftWord: Put<uint16_t>(Buffer, static_cast<uint16_t>(v.AsInt64())); break;
    case db::ftBoolean: Put<uint16_t>(Buffer, v.AsBoolean() ? 1 : 0); break;
    case db::ftInteger: case db::ftAutoInc: Put<int32_t>(Buffer, static_cast<int32_t>(v.AsInt64())); break;
    case db::ftLargeint: Put<int64_t>(Buffer, v.AsInt64()); break;
    case db::ftFloat: case db::ftCurrency: Put<double>(Buffer, v.AsDouble()); break;
    case db::ftBCD: rtl::BcdToBytes(rtl::CurrToBcd(v.AsCurrency()), Buffer); break;
    // ftDate stores the timestamp's day number and ftTime its milliseconds since midnight.
    // ftDateTime stores day D at time T as the double D × MSecsPerDay + T.
    case db::ftDate: Put<int32_t>(Buffer, rtl::DateTimeToTimeStamp(v.AsDouble()).Date); break;
    case db::ftTime: Put<int32_t>(Buffer, rtl::DateTimeToTimeStamp(v.AsDouble()).Time); break;
    case db::ftDateTime: {
      const rtl::TTimeStamp ts = rtl::DateTimeToTimeStamp(v.AsDouble());
      Put<double>(Buffer, static_cast<double>(ts.Date) * rtl::MSecsPerDay + ts.Time);
      break;
    }
    default: break;
  }
}

// The inverse of GetData. Text and BLOB values stop at the first zero byte within Size, so bytes
// after an embedded zero are dropped. A negative Size counts as 0.
void TTRELSAParam::SetData(const uint8_t* Buffer, int32_t Size) {
  const db::TFieldType type = GetDataType();
  if (type == db::ftUnknown) TypeError("Field '%s' is of an unknown type");
  if (IsStringKind(type) || IsBlobKind(type)) {
    const size_t length = strnlen(reinterpret_cast<const char*>(Buffer), static_cast<size_t>(std::max(Size, 0)));
    SetValue(db::Variant(std::string(reinterpret_cast<const char*>(Buffer), length)));
    return;
  }
  // Our variants have no byte arrays: bytes are held as an 8-bit string of exactly those bytes.
  if (type == db::ftBytes || type == db::ftVarBytes) {
    SetValue(db::Variant(std::string(reinterpret_cast<const char*>(Buffer), static_cast<size_t>(std::max(Size, 0)))));
    return;
  }
  const int32_t fixed = FixedSize(type);
  if (fixed == 0) TypeError("Field '%s' is of an unsupported type");
  // Checked before any read, so the fixed-width Get calls below never read past Size bytes.
  if (Size < fixed) db::DatabaseErrorFmt("Invalid data size for parameter '%s'", {FName});
  switch (type) {
    case db::ftSmallint: SetValue(db::Variant(static_cast<int32_t>(Get<int16_t>(Buffer)))); break;
    case db::ftWord: SetValue(db::Variant(static_cast<int32_t>(Get<uint16_t>(Buffer)))); break;
    case db::ftBoolean: SetValue(db::Variant(Get<uint16_t>(Buffer) != 0)); break;
    case db::ftInteger: case db::ftAutoInc: SetValue(db::Variant(Get<int32_t>(Buffer))); break;
    case db::ftLargeint: SetValue(db::Variant(Get<int64_t>(Buffer))); break;
    case db::ftFloat: SetValue(db::Variant(Get<double>(Buffer))); break;
    // The stored double is scaled by CurrencyScale and rounded to a 64-bit scaled integer. A
    // result that is not finite, or that lies outside the range llround can return, falls back to
    // a plain double variant.
    case db::ftCurrency: {
      const double d = Get<double>(Buffer) * rtl::CurrencyScale;
      SetValue(std::isfinite(d) && std::fabs(d) < 9.2e18 ? db::Variant::FromCurrency(std::llround(d))
                                                        : db::Variant(Get<double>(Buffer)));
      break;
    }
    case db::ftBCD: {
      rtl::Currency c = 0;
      try {
        c = rtl::BcdToCurr(rtl::BcdFromBytes(Buffer));
      } catch (const rtl::EConvertError&) {
        c = 0;  // a BCD that does not convert reads as 0
      }
      SetValue(db::Variant::FromCurrency(c));
      break;
    }
    // Subtracting DateDelta turns the stored day number into a date value.
    case db::ftDate:
      SetValue(db::Variant::FromDate(static_cast<double>(Get<int32_t>(Buffer)) - rtl::DateDelta));
      break;
    // Milliseconds become a fraction of a day; half of MSecsPerDay gives 0.5, that is noon.
    case db::ftTime:
      SetValue(db::Variant::FromDate(static_cast<double>(Get<int32_t>(Buffer)) / rtl::MSecsPerDay));
      break;
    // floor keeps the time part non-negative. For example, ms = -1 gives day -1 and time
    // MSecsPerDay - 1. The clamp keeps an out-of-range day castable to int32.
    case db::ftDateTime: {
      const double ms = Get<double>(Buffer);
      if (!std::isfinite(ms)) db::DatabaseErrorFmt("Invalid data size for parameter '%s'", {FName});
      const double day = std::floor(ms / rtl::MSecsPerDay);
      rtl::TTimeStamp ts;
      ts.Date = static_cast<int32_t>(std::clamp(day, -2147483648.0, 2147483647.0));
      ts.Time = static_cast<int32_t>(std::llround(ms - day * rtl::MSecsPerDay));
      SetValue(db::Variant::FromDate(rtl::TimeStampToDateTime(ts)));
      break;
    }
    default: break;
  }
}

// Both branches copy the same four properties in the same order. The type goes first because
// SetDataType discards the value; the name goes last.
void TTRELSAParam::Assign(const rtl::TCollectionItem& Source) {
  if (const auto* src = dynamic_cast<const TTRELSAParam*>(&Source)) {
    SetDataType(src->GetDataType());
    if (src->IsNull()) {
      Clear();
    } else {
      SetValue(src->GetValue());
    }
    SetBound(src->GetBound());
    SetName(src->GetName());
    return;
  }
  if (const auto* src = dynamic_cast<const db::TParam*>(&Source)) {
    SetDataType(src->GetDataType());
    if (src->IsNull()) {
      Clear();
    } else {
      SetValue(src->GetValue());
    }
    SetBound(src->GetBound());
    SetName(src->GetName());
    return;
  }
  rtl::TCollectionItem::Assign(Source);
}

// The dataset's saved stream becomes this parameter's BLOB value.
void TTRELSAParam::Assign(TTRELSADataSet& Source) {
  rtl::TMemoryStream stream;
  Source.SaveToStream(stream);
  SetBlobData(stream.GetMemory(), static_cast<int32_t>(stream.GetSize()));
}

void TTRELSAParam::AssignTo(db::TField& Dest) const {
  if (IsNull()) {
    Dest.Clear();
  } else {
    Dest.SetAsVariant(GetValue());
  }
}

// The local guard's destructor runs EndUpdate even if one of the setters below throws, so the
// destination list is never left inside an update.
void TTRELSAParam::AssignTo(db::TParam& Dest) const {
  rtl::TCollection* list = Dest.GetCollection();
  if (list != nullptr) list->BeginUpdate();
  struct TEnd {
    rtl::TCollection* L;
    ~TEnd() {
      if (L != nullptr) L->EndUpdate();
    }
  } end{list};
  Dest.SetDataType(GetDataType());
  if (IsNull()) {
    Dest.Clear();
  } else {
    Dest.SetValue(GetValue());
  }
  Dest.SetBound(GetBound());
  Dest.SetName(GetName());
}

// The counterpart of Assign(TTRELSADataSet&): the BLOB bytes are loaded back as a dataset stream.
void TTRELSAParam::AssignTo(TTRELSADataSet& Dest) const {
  rtl::TMemoryStream stream;
  SaveToStream(stream);
  Dest.LoadFromStream(stream);
}

void TTRELSAParam::SetBlobData(const uint8_t* Buffer, int32_t Size) {
  // A null buffer is accepted only together with Size 0, which yields an empty BLOB.
  if (Size < 0 || (Size > 0 && Buffer == nullptr)) db::DatabaseErrorFmt("Invalid data size for parameter '%s'", {FName});
  SetAsBlob(std::string(reinterpret_cast<const char*>(Buffer), static_cast<size_t>(Size)));
}

void TTRELSAParam::LoadFromStream(rtl::TStream& Stream, db::TFieldType BlobType) {
  // The type is set before the value because SetDataType clears the value. The whole stream is
  // read from position 0, whatever its current position was.
  SetDataType(BlobType);
  const int64_t size = Stream.GetSize();
  std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
  Stream.SetPosition(0);
  if (!bytes.empty()) Stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  SetValue(db::Variant(std::move(bytes)));
}

void TTRELSAParam::LoadFromFile(const std::string& FileName, db::TFieldType BlobType) {
  rtl::TFileStream file(FileName, rtl::fmOpenRead);
  LoadFromStream(file, BlobType);
}

void TTRELSAParam::SaveToStream(rtl::TStream& Stream) const {
  const std::string bytes = GetAsBlob();
  // Writing starts at position 0 whatever the stream's current position is.
  Stream.SetPosition(0);
  if (!bytes.empty()) Stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TTRELSAParam::SaveToFile(const std::string& FileName) const {
  rtl::TFileStream file(FileName, rtl::fmCreate);
  SaveToStream(file);
}

std::string TTRELSAParam::GetDisplayName() const {
  return FName.empty() ? rtl::TCollectionItem::GetDisplayName() : FName;
}

// ---- TTRELSAParams ----

TTRELSAParam* TTRELSAParams::GetItem(int Index) const {
  // Returns the reference parameter, not the stored item, so the index of a repeated name yields
  // the first occurrence's object. Code that needs the item itself calls
  // rtl::TCollection::GetItem, as FindParam, AssignTo and Update do.
  return static_cast<TTRELSAParam*>(rtl::TCollection::GetItem(Index))->GetParamRef();
}

// Case-insensitive, and the first match wins. It reads raw items because GetParamRef calls it, and
// going through GetItem would resolve references again.
TTRELSAParam* TTRELSAParams::FindParam(const std::string& Value) const {
  for (int i = 0; i < GetCount(); ++i) {
    auto* p = static_cast<TTRELSAParam*>(rtl::TCollection::GetItem(i));
    if (CompareTextNoCase(p->FName, Value) == 0) return p;
  }
  return nullptr;
}

TTRELSAParam* TTRELSAParams::ParamByName(const std::string& Value) const {
  TTRELSAParam* p = FindParam(Value);
  if (p == nullptr) db::DatabaseErrorFmt("Parameter '%s' not found", {Value});
  return p;
}

TTRELSAParam* TTRELSAParams::CreateParam(db::TFieldType FldType, const std::string& ParamName) {
  auto* p = static_cast<TTRELSAParam*>(Add());
  p->SetName(ParamName);
  // Written to this item's own field rather than through SetDataType, so a repeated name does not
  // retype or clear the first occurrence.
  p->FDataType = FldType;
  return p;
}

// Matches by name, not by position. Source names absent here are skipped. Because FindParam
// returns the first occurrence, a name repeated in the source overwrites it each time, and the
// last one wins.
void TTRELSAParams::AssignValues(const TTRELSAParams& Value) {
  for (int i = 0; i < Value.GetCount(); ++i) {
    const auto* src = static_cast<TTRELSAParam*>(Value.rtl::TCollection::GetItem(i));
    if (TTRELSAParam* p = FindParam(src->GetName())) p->Assign(*src);
  }
}

void TTRELSAParams::AssignValues(const db::TParams& Value) {
  for (int i = 0; i < Value.GetCount(); ++i) {
    const db::TParam* src = Value.GetItem(i);
    if (TTRELSAParam* p = FindParam(src->GetName())) p->Assign(*src);
  }
}

// Dest is cleared and rebuilt with one entry per item, repeats included. The try/catch makes
// EndUpdate run whether or not an assignment throws.
void TTRELSAParams::AssignTo(db::TParams& Dest) const {
  Dest.BeginUpdate();
  try {
    Dest.Clear();
    for (int i = 0; i < GetCount(); ++i) {
      // Each occurrence carries the value it packs with: its reference parameter's.
      const TTRELSAParam* item = static_cast<TTRELSAParam*>(rtl::TCollection::GetItem(i));
      db::TParam* d = Dest.AddParam();
      GetItem(i)->AssignTo(*d);
      // The name comes from the item itself, which may differ in case from its reference's name.
      d->SetName(item->GetName());
    }
  } catch (...) {
    Dest.EndUpdate();
    throw;
  }
  Dest.EndUpdate();
}

namespace {
// The names of a ";"-separated list, blanks around each trimmed.
std::vector<std::string> SplitNames(const std::string& List) {
  // The loop runs while start <= size, so an empty list yields one empty name, and "A;" yields "A"
  // and "". An empty name later fails in ParamByName. Only spaces are trimmed; "A ; B" gives "A"
  // and "B".
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= List.size()) {
    size_t end = List.find(';', start);
    if (end == std::string::npos) end = List.size();
    std::string name = List.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    names.push_back(name);
    start = end + 1;
  }
  return names;
}
}  // namespace

std::vector<db::Variant> TTRELSAParams::GetParamValues(const std::string& ParamNames) const {
  std::vector<db::Variant> values;
  // Values come back in the order the names are listed. An unknown name raises before anything is
  // returned.
  for (const std::string& name : SplitNames(ParamNames)) values.push_back(ParamByName(name)->GetValue());
  return values;
}

void TTRELSAParams::SetParamValues(const std::string& ParamNames, const std::vector<db::Variant>& Values) {
  const std::vector<std::string> names = SplitNames(ParamNames);
  // Every name is checked before any value is written, so a failed call changes nothing.
  std::vector<TTRELSAParam*> params;
  for (const std::string& name : names) params.push_back(ParamByName(name));
  if (Values.size() != params.size()) {
    db::DatabaseError(std::to_string(Values.size()) + " values given for " + std::to_string(params.size()) +
                      " parameters");
  }
  for (size_t i = 0; i < params.size(); ++i) params[i]->SetValue(Values[i]);
}

// Compares position by position through references, so two lists with the same values under
// repeated names compare by their first occurrences.
bool TTRELSAParams::IsEqual(const TTRELSAParams& Value) const {
  if (GetCount() != Value.GetCount()) return false;
  for (int i = 0; i < GetCount(); ++i) {
    const TTRELSAParam* a = GetItem(i);
    const TTRELSAParam* b = Value.GetItem(i);
    if (!(a->FData == b->FData) || a->FName != b->FName || a->FDataType != b->FDataType ||
        a->IsNull() != b->IsNull() || a->FBound != b->FBound)
      return false;
  }
  return true;
}

void TTRELSAParams::Update(rtl::TCollectionItem* Item) {
  (void)Item;
  // Any change to the list may alter which item is first for a name, so every cached reference is
  // dropped and re-resolved on its next use.
  for (int i = 0; i < GetCount(); ++i) static_cast<TTRELSAParam*>(rtl::TCollection::GetItem(i))->FParamRef = nullptr;
}

void TTRELSAParams::ParseNextStatement(const std::string& Text, int32_t& TextPos, int32_t& TextLine,
                                       int32_t& TextColumn, int32_t& LastTextLine, int32_t& LastTextColumn,
                                       bool DoCreate, std::string& StatementText) {
  // With DoCreate the list is rebuilt, with one ftUnknown parameter per name the splitter reports,
  // in order. Without it the list is untouched and only the positions advance.
  if (DoCreate) Clear();
  TSplitPosition position{TextPos, TextLine, TextColumn};
  std::vector<std::string> names;
  StatementText = SplitNextStatement(Text, position, LastTextLine, LastTextColumn, DoCreate ? &names : nullptr);
  for (const std::string& name : names) CreateParam(db::ftUnknown, name);
  TextPos = position.TextPos;
  TextLine = position.TextLine;
  TextColumn = position.TextColumn;
}

void TTRELSAParams::CheckParamMarkers(const std::string& StatementText) const {
  // Repeated names are separate items, so each marker must have its own item.
  const int32_t markers = CountParamMarkers(StatementText);
  if (markers != GetCount()) {
    db::DatabaseError("The statement has " + std::to_string(markers) + " parameter markers but " +
                      std::to_string(GetCount()) + " parameters");
  }
}

// Two passes. The first sizes every slot and checks the limits before anything is allocated; the
// second writes descriptors and values. Each slot is one presence byte followed by Size value
// bytes, and slots are laid end to end. For an integer and then the string "ab", the integer slot
// is 1 + 4 at offset 0 and the string slot is 1 + 3 at offset 5, for 9 bytes in all.
uint16_t TTRELSAParams::PackParams(TParamBlock& Block) const {
  Block.Clear();
  const int count = GetCount();
  if (count == 0) return 0;
  // Descriptor arrays hold 1,024 entries and offsets are 16-bit: beyond either the engine would
  // read past the arrays or at wrapped offsets.
  if (count > MaxPackedParams) {
    db::DatabaseError("Too many parameters (" + std::to_string(count) + "); at most " +
                      std::to_string(MaxPackedParams) + " can be passed");
  }
  std::vector<TPacked> packed(static_cast<size_t>(count));
  int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    const TTRELSAParam* p = GetItem(i);
    TPacked& k = packed[static_cast<size_t>(i)];
    const db::TFieldType type = p->GetDataType();
    if (IsUnsupportedKind(type)) p->TypeError("Field '%s' is of an unsupported type");
    ParamEngineType(type, k.DataType, k.SubType);
    if (k.DataType == 0) db::DatabaseErrorFmt("No parameter type for parameter '%s'", {p->GetName()});
    if (k.DataType == trelsa::ftString || k.DataType == trelsa::ftBlob || k.DataType == trelsa::ftBytes ||
        k.DataType == trelsa::ftVarBytes) {
      k.Bytes = p->GetAsString();
    }
    // Strings other than GUIDs that are longer than MaxStringParamLength are sent as memo BLOBs,
    // so their length is not bounded by a string slot.
    if (k.DataType == trelsa::ftString && k.SubType != stGuid && k.Bytes.size() > MaxStringParamLength) {
      k.DataType = trelsa::ftBlob;
      k.SubType = stMemo;
    }
    if (k.DataType == trelsa::ftBlob) {
      // A BLOB slot holds only a 32-bit length and a pointer; the bytes themselves live in
      // Block.FBlobs.
      k.Size = BlobParamSlotSize;
    } else if (k.DataType == trelsa::ftString) {
      k.Size = static_cast<int32_t>(k.Bytes.size()) + 1;
    } else if (k.DataType == trelsa::ftBytes || k.DataType == trelsa::ftVarBytes) {
      k.Size = static_cast<int32_t>(k.Bytes.size());
    } else {
      k.Size = p->GetDataSize();
    }
    // The +1 is the presence byte. The sum is 64-bit so it cannot wrap, and it is checked on each
    // step so packing stops at the first overflow.
    total += int64_t(k.Size) + 1;
    if (total >= MaxPackedParamBytes) {
      db::DatabaseError("The parameter values need " + std::to_string(total) + " bytes or more; they must stay below " +
                        std::to_string(MaxPackedParamBytes));
    }
  }

  // Zeroed, so null values and unused bytes read as zeros.
  Block.FBuffer.assign(static_cast<size_t>(total), 0);
  size_t offset = 0;
  try {
    for (int i = 0; i < count; ++i) {
      const TTRELSAParam* p = GetItem(i);
      TPacked& k = packed[static_cast<size_t>(i)];
      auto d = std::make_unique<TFieldDefinition>();
      d->FieldNum = static_cast<uint16_t>(i + 1);
      d->FieldName = p->GetName().substr(0, 60);
      d->DataType = k.DataType;
      d->SubType = k.SubType;
      d->DataSize = static_cast<uint16_t>(k.Size);
      d->DataDecimals = k.DataType == trelsa::ftBCD ? 4 : 0;
      d->Offset = static_cast<uint16_t>(offset);
      uint8_t* value = Block.FBuffer.data() + offset + 1;
      const bool isNull = p->IsNull();
      bool present = !isNull;
      if (k.DataType == trelsa::ftBlob) {
        const int32_t length = isNull ? 0 : static_cast<int32_t>(k.Bytes.size());
        const char* bytes = nullptr;
        if (!isNull) {
          // The bytes move into a heap string owned by the block, so the pointer written to the
          // slot stays valid for the block's lifetime. Growth of FBlobs moves only the
          // unique_ptrs, never the bytes. A null BLOB stores length 0 and a null pointer.
          Block.FBlobs.push_back(std::make_unique<std::string>(std::move(k.Bytes)));
          bytes = Block.FBlobs.back()->data();
        }
        Put<int32_t>(value, length);
        std::memcpy(value + sizeof(int32_t), &bytes, sizeof bytes);
      } else if (k.DataType == trelsa::ftString) {
        std::memcpy(value, k.Bytes.data(), k.Bytes.size());
        // Trailing blanks do not count except in a CHAR; a VARCHAR left empty is NULL.
        size_t length = k.Bytes.size();
        // For example, "ab  " packs as "ab" and is present, while "   " trims to length 0 and
        // packs as NULL. A fixed-char value keeps its blanks.
        if (k.SubType != stFixedChar)
          while (length > 0 && value[length - 1] == ' ') value[--length] = 0;
        present = present && length > 0;
      } else if (k.DataType == trelsa::ftBytes || k.DataType == trelsa::ftVarBytes) {
        std::memcpy(value, k.Bytes.data(), k.Bytes.size());
      } else if (!isNull) {
        // Fixed-width values are written only when present; a null leaves the zeroed slot.
        p->GetData(value);
      }
      // Written last because trimming may have turned a string into NULL.
      Block.FBuffer[offset] = present ? 1 : 0;
      offset += static_cast<size_t>(k.Size) + 1;
      // The descriptors are heap-allocated, so the raw pointers in FPointers survive growth of
      // FDescriptors.
      Block.FPointers.push_back(d.get());
      Block.FDescriptors.push_back(std::move(d));
    }
  } catch (...) {
    // A value that does not convert to its type leaves no half-built block behind.
    Block.Clear();
    throw;
  }
  return static_cast<uint16_t>(count);
}

void TTRELSAParams::UnpackParams(uint16_t Count, const TFieldDefinition* const* Descriptors, const uint8_t* Buffer) {
  // The list is rebuilt from the descriptors. A null descriptor is skipped, so fewer than Count
  // parameters may result. Each slot starts at its descriptor's Offset with the presence byte.
  Clear();
  for (uint16_t i = 0; i < Count; ++i) {
    const TFieldDefinition* d = Descriptors[i];
    if (d == nullptr) continue;
    TTRELSAParam* p = CreateParam(ParamFieldType(d->DataType, d->SubType), d->FieldName);
    const uint8_t* slot = Buffer + d->Offset;
    if (slot[0] == 0) {
      p->Clear();
      continue;
    }
    if (d->DataType == trelsa::ftBlob) {
      // A slot too small to hold a length and a pointer, or a negative length, carries nothing.
      const int32_t length = d->DataSize >= BlobParamSlotSize ? Get<int32_t>(slot + 1) : -1;
      const char* bytes = nullptr;
      if (length >= 0) std::memcpy(&bytes, slot + 1 + sizeof(int32_t), sizeof bytes);
      if (length < 0 || (length > 0 && bytes == nullptr)) {
        p->Clear();
        continue;
      }
      // The type stays the one the descriptor gave (a memo stays a memo).
      p->SetValue(db::Variant(std::string(bytes, static_cast<size_t>(length))));
      continue;
    }
    // DataSize is passed as Size, so SetData's width check rejects a fixed-type slot narrower than
    // its type.
    p->SetData(slot + 1, d->DataSize);
  }
}

// ---- The server-procedure form ----

namespace {

// A BLOB value travels to the core as its length and a zero slot (8 bytes), its bytes apart.
constexpr uint16_t kCoreBlobSlotSize = 8;

// Component parameter block → the core's travelling form.
void ToProcedureParams(const TParamBlock& block, TProcedureParams& out) {
  // The first pass computes the total size with each BLOB slot shrunk to kCoreBlobSlotSize. The
  // second copies each slot and gives it a compact new offset. BLOB bytes go to out.BlobBuffers in
  // the order the BLOB slots appear, and FromProcedureParams pairs them back by that order; the
  // pointer itself is not carried.
  out.Clear();
  const uint16_t count = block.Count();
  size_t size = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const TFieldDefinition* d = block.Descriptors()[i];
    size += size_t{d->DataType == trelsa::ftBlob ? kCoreBlobSlotSize : d->DataSize} + 1;
  }
  out.Values.assign(size, 0);
  size_t position = 0;
  for (uint16_t i = 0; i < count; ++i) {
    // Copied by value, so rewriting DataSize and Offset leaves the block's own descriptors
    // untouched.
    TFieldDefinition d = *block.Descriptors()[i];
    const uint8_t* slot = block.Buffer() + d.Offset;
    uint8_t* at = out.Values.data() + position;
    at[0] = slot[0];
    if (d.DataType == trelsa::ftBlob) {
      int32_t length = 0;
      const char* bytes = nullptr;
      std::memcpy(&length, slot + 1, sizeof length);
      std::memcpy(&bytes, slot + 1 + sizeof length, sizeof bytes);
      // A negative length or a null pointer still pushes an empty buffer, which keeps the BLOB
      // buffers aligned with the BLOB slots.
      if (length < 0 || bytes == nullptr) length = 0;
      out.BlobBuffers.emplace_back(bytes, bytes + length);
      std::memcpy(at + 1, &length, sizeof length);
      d.DataSize = kCoreBlobSlotSize;
    } else {
      std::memcpy(at + 1, slot + 1, d.DataSize);
    }
    d.Offset = static_cast<uint16_t>(position);
    position += size_t{d.DataSize} + 1;
    out.Definitions.emplace_back();
    d.EncodeTo(out.Definitions.back().data());
  }
}

// The core's travelling form → RemoteParams, through a component block laid out anew.
void FromProcedureParams(const TProcedureParams& in, TTRELSAParams& params) {
  // Decodes each definition, widens BLOB slots back to BlobParamSlotSize, and builds a temporary
  // block whose BLOB slots point into in.BlobBuffers. This works because UnpackParams copies the
  // bytes before the temporary block is destroyed.
  std::vector<TFieldDefinition> defs(in.Count());
  std::vector<const TFieldDefinition*> pointers;
  size_t size = 0;
  for (size_t i = 0; i < defs.size(); ++i) {
    defs[i].DecodeFrom(in.Definitions[i].data(), in.Definitions[i].size());
    if (defs[i].DataType == trelsa::ftBlob) defs[i].DataSize = BlobParamSlotSize;
    size += size_t{defs[i].DataSize} + 1;
  }
  std::vector<uint8_t> buffer(size, 0);
  size_t position = 0, blob = 0;
  for (size_t i = 0; i < defs.size(); ++i) {
    TFieldDefinition& d = defs[i];
    TFieldDefinition core;
    core.DecodeFrom(in.Definitions[i].data(), in.Definitions[i].size());
    // Non-BLOB slots are read at the core's own width; BLOB slots at the travelling width,
    // kCoreBlobSlotSize.
    const size_t coreSize = size_t{d.DataType == trelsa::ftBlob ? kCoreBlobSlotSize : core.DataSize} + 1;
    if (size_t{core.Offset} + coreSize > in.Values.size()) db::DatabaseError("Parameter value beyond its buffer");
    const uint8_t* from = in.Values.data() + core.Offset;
    uint8_t* at = buffer.data() + position;
    at[0] = from[0];
    if (d.DataType == trelsa::ftBlob) {
      // BLOB buffers are taken in order; a missing one reads as an empty value.
      const TByteBuffer* bytes = blob < in.BlobBuffers.size() ? &in.BlobBuffers[blob] : nullptr;
      ++blob;
      const int32_t length = bytes == nullptr ? 0 : static_cast<int32_t>(bytes->size());
      // A length of 0 with an empty literal keeps the pointer non-null, so the empty value is not
      // mistaken for a missing one.
      const char* data = bytes == nullptr ? "" : reinterpret_cast<const char*>(bytes->data());
      std::memcpy(at + 1, &length, sizeof length);
      std::memcpy(at + 1 + sizeof length, &data, sizeof data);
    } else {
      std::memcpy(at + 1, from + 1, d.DataSize);
    }
    d.Offset = static_cast<uint16_t>(position);
    position += size_t{d.DataSize} + 1;
    pointers.push_back(&d);
  }
  params.UnpackParams(static_cast<uint16_t>(pointers.size()), pointers.data(), buffer.data());
}

}  // namespace

void PackProcedureParams(const TTRELSAParams& Params, TProcedureParams& Out) {
  TParamBlock block;
  // The block is local. This is enough because ToProcedureParams copies the BLOB bytes into Out
  // before the block is freed at return.
  Params.PackParams(block);
  ToProcedureParams(block, Out);
}

// Replaces the whole content of Params with the parameters decoded from In.
void UnpackProcedureParams(const TProcedureParams& In, TTRELSAParams& Params) { FromProcedureParams(In, Params); }

}  // namespace trelsa::components
