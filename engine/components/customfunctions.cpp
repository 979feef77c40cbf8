// Custom function declarations and their engine definitions; the handlers that compute function
// values and serve procedure calls through the application's events.
#include "engine/components/customfunctions.h"

#include <algorithm>
#include <cstring>

#include "engine/components/engineinstance.h"
#include "engine/components/hooks.h"
#include "engine/components/session.h"
#include "engine/core/expr/evalconvert.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/localecompare.h"
#include "engine/foundation/textforms.h"
#include "platform/rtl/dateutils.h"

namespace trelsa::components {

namespace {

const char* const kEngineActive = "Cannot perform this operation when the engine is active";

void CheckInstanceInactive(const TTRELSAEngineInstance* Instance) {
  if (Instance != nullptr && Instance->GetActive()) db::DatabaseError(kEngineActive);
}

// The conversion buffer: never smaller than the longest text a field holds, and room for the
// whole result text plus its terminator, so a long text is never written past its end.
constexpr size_t kMinResultBuffer = 513;

}  // namespace

// Oracle BLOB and CLOB types become the engine's plain BLOB type with no sub-type. Every other
// type goes through ParamEngineType. Callers read a DataType of 0 as a declared type that has no
// engine type.
void FunctionEngineType(db::TFieldType Type, uint8_t& DataType, uint8_t& SubType) {
  if (Type == db::ftOraBlob || Type == db::ftOraClob) {
    DataType = trelsa::ftBlob;
    SubType = stNone;
    return;
  }
  ParamEngineType(Type, DataType, SubType);
}

// ---- Parameters of a declaration ----

void TTRELSAFunctionParam::CheckInactive() const {
  // The check climbs from the parameter to its list, then to the owning function and that
  // function's list. A parameter that is not in a TTRELSAFunctionParams list is never checked.
  if (auto* list = dynamic_cast<TTRELSAFunctionParams*>(GetCollection())) list->CheckInactive();
}

// An unchanged type returns before the check, so setting the same type is allowed while the engine
// runs.
void TTRELSAFunctionParam::SetDataType(db::TFieldType Value) {
  if (Value == FDataType) return;
  CheckInactive();
  FDataType = Value;
}

// A source that is not a function parameter goes to the base Assign without the inactive check.
void TTRELSAFunctionParam::Assign(const rtl::TCollectionItem& Source) {
  const auto* src = dynamic_cast<const TTRELSAFunctionParam*>(&Source);
  if (src == nullptr) {
    rtl::TCollectionItem::Assign(Source);
    return;
  }
  CheckInactive();
  FDataType = src->FDataType;
}

// The field is written directly rather than through SetDataType, because the inactive check has
// already run once above.
TTRELSAFunctionParam* TTRELSAFunctionParams::CreateFunctionParam(db::TFieldType DataType) {
  CheckInactive();
  auto* p = static_cast<TTRELSAFunctionParam*>(Add());
  p->FDataType = DataType;
  return p;
}

void TTRELSAFunctionParams::Assign(const rtl::TCollection& Source) {
  CheckInactive();
  rtl::TCollection::Assign(Source);
}

// Parameters are compared position by position, so the same types in a different order are
// unequal.
bool TTRELSAFunctionParams::IsEqual(const TTRELSAFunctionParams& Value) const {
  if (GetCount() != Value.GetCount()) return false;
  for (int i = 0; i < GetCount(); ++i)
    if (!GetItem(i)->IsEqual(*Value.GetItem(i))) return false;
  return true;
}

// A list without an owning function checks nothing.
void TTRELSAFunctionParams::CheckInactive() const {
  if (FOwner != nullptr) FOwner->CheckInactive();
}

// ---- Declarations ----

TTRELSAFunction::TTRELSAFunction(rtl::TCollection* Collection)
    : rtl::TCollectionItem(Collection), FFunctionParams(std::make_unique<TTRELSAFunctionParams>(this)) {}

TTRELSAFunction::~TTRELSAFunction() = default;

void TTRELSAFunction::CheckInactive() const {
  if (auto* list = dynamic_cast<TTRELSAFunctions*>(GetCollection())) list->CheckInactive();
}

// The holder is looked up lazily and cached. It is the first declaration in the list with the same
// name, ignoring case, and that can be this item itself. An item outside a function list holds its
// own data. For example, with "Foo" then "FOO", the second item's holder is "Foo", so it reads and
// writes Foo's result type and parameters. The cache stays until SetName or Update clears it.
TTRELSAFunction* TTRELSAFunction::GetFunctionRef() const {
  if (FFunctionRef == nullptr) {
    auto* list = dynamic_cast<TTRELSAFunctions*>(GetCollection());
    TTRELSAFunction* first = list != nullptr ? list->FindFunction(FName) : nullptr;
    FFunctionRef = first != nullptr ? first : const_cast<TTRELSAFunction*>(this);
  }
  return FFunctionRef;
}

void TTRELSAFunction::SetName(const std::string& Value) {
  if (Value == FName) return;
  CheckInactive();
  FName = Value;
  // The new name may match a different earlier declaration, so the cached holder is dropped and
  // looked up again on next use.
  FFunctionRef = nullptr;
  Changed(false);
}

void TTRELSAFunction::SetResultType(db::TFieldType Value) {
  // The type is compared with and written to the holder. Setting it on a later declaration of a
  // shared name therefore changes the first declaration's type.
  TTRELSAFunction* ref = GetFunctionRef();
  if (Value == ref->FResultType) return;
  CheckInactive();
  ref->FResultType = Value;
}

void TTRELSAFunction::SetParams(const TTRELSAFunctionParams& Value) {
  CheckInactive();
  GetParams().Assign(Value);
}

void TTRELSAFunction::Assign(const rtl::TCollectionItem& Source) {
  const auto* src = dynamic_cast<const TTRELSAFunction*>(&Source);
  if (src == nullptr) {
    rtl::TCollectionItem::Assign(Source);
    return;
  }
  CheckInactive();
  // The type is written under this item's current name, before the rename. It goes to whichever
  // holder that name reaches at that moment.
  SetResultType(src->GetResultType());
  SetName(src->GetName());
  SetParams(src->GetParams());
}

std::string TTRELSAFunction::GetDisplayName() const {
  return FName.empty() ? rtl::TCollectionItem::GetDisplayName() : FName;
}

// Names are compared case-sensitively here. Result types are compared through the holders, and
// parameters are not compared at all.
bool TTRELSAFunction::IsEqual(const TTRELSAFunction& Value) const {
  return FName == Value.FName && GetResultType() == Value.GetResultType();
}

TTRELSAFunction* TTRELSAFunctions::GetItem(int Index) const {
  // This returns the holder, not the stored item. GetItem(i)->GetName() can therefore differ in
  // case from item i's own name.
  return static_cast<TTRELSAFunction*>(rtl::TCollection::GetItem(Index))->GetFunctionRef();
}

TTRELSAFunction* TTRELSAFunctions::CreateFunction(db::TFieldType ResultType, const std::string& FunctionName) {
  CheckInactive();
  auto* f = static_cast<TTRELSAFunction*>(Add());
  f->SetName(FunctionName);
  // A second declaration of a name shares the first's data: its type is set there.
  f->SetResultType(ResultType);
  return f;
}

// This is a linear scan. It uses the stored items, not the holders, so the first match in list
// order wins.
TTRELSAFunction* TTRELSAFunctions::FindFunction(const std::string& Value) const {
  for (int i = 0; i < GetCount(); ++i) {
    auto* f = static_cast<TTRELSAFunction*>(rtl::TCollection::GetItem(i));
    if (CompareTextNoCase(f->FName, Value) == 0) return f;
  }
  return nullptr;
}

TTRELSAFunction* TTRELSAFunctions::FunctionByName(const std::string& Value) const {
  TTRELSAFunction* f = FindFunction(Value);
  if (f == nullptr) db::DatabaseErrorFmt("Function '%s' not found", {Value});
  return f;
}

// Each position is compared through its holder, so two declarations of a shared name compare by
// the first declaration's result type.
bool TTRELSAFunctions::IsEqual(const TTRELSAFunctions& Value) const {
  if (GetCount() != Value.GetCount()) return false;
  for (int i = 0; i < GetCount(); ++i)
    if (!GetItem(i)->IsEqual(*Value.GetItem(i))) return false;
  return true;
}

void TTRELSAFunctions::Assign(const rtl::TCollection& Source) {
  CheckInactive();
  rtl::TCollection::Assign(Source);
}

// Any add, remove or rename can change which declaration comes first for a name. Every cached
// holder is cleared, whichever item changed.
void TTRELSAFunctions::Update(rtl::TCollectionItem* Item) {
  (void)Item;
  for (int i = 0; i < GetCount(); ++i)
    static_cast<TTRELSAFunction*>(rtl::TCollection::GetItem(i))->FFunctionRef = nullptr;
}

void TTRELSAFunctions::CheckInactive() const { CheckInstanceInactive(FInstance); }

uint16_t TTRELSAFunctions::BuildFunctionDefinitions(TFunctionDefinitions& Definitions) const {
  // Checked before anything is built: a definition holds 64 parameter pairs and the engine has a
  // fixed number of slots, and a cut list would leave functions silently undefined.
  if (GetCount() > MaxFunctionDefinitions) {
    db::DatabaseError("Too many custom functions (" + std::to_string(GetCount()) + "); at most " +
                      std::to_string(MaxFunctionDefinitions) + " can be defined");
  }
  // The parameter count is read through the holder, so a later declaration is measured by the
  // first one's parameters. The error message uses the stored item's own name.
  for (int i = 0; i < GetCount(); ++i) {
    const TTRELSAFunction* f = GetItem(i);
    if (f->GetParams().GetCount() > MaxFunctionParams) {
      db::DatabaseErrorFmt("Too many parameters for function '%s'; at most 64 can be declared",
                           {static_cast<TTRELSAFunction*>(rtl::TCollection::GetItem(i))->GetName()});
    }
  }
  for (int i = 0; i < GetCount(); ++i) {
    // The name comes from the stored item, so each definition keeps its own spelling. The result
    // type and parameters come from the holder.
    const std::string& name = static_cast<TTRELSAFunction*>(rtl::TCollection::GetItem(i))->GetName();
    const TTRELSAFunction* f = GetItem(i);
    auto& d = Definitions[static_cast<size_t>(i)];
    // Slot i is replaced by a fresh definition, so nothing from an earlier build survives in it.
    d = std::make_unique<TFunctionDefinition>();
    d->SetFunctionName(name);
    FunctionEngineType(f->GetResultType(), d->ResultType, d->ResultSubType);
    if (d->ResultType == 0) db::DatabaseErrorFmt("No function result type for function '%s'", {name});
    const TTRELSAFunctionParams& params = f->GetParams();
    // After the check above the count is at most 64, so it fits in a byte.
    d->ParamCount = static_cast<uint8_t>(params.GetCount());
    for (int p = 0; p < params.GetCount(); ++p) {
      uint8_t type = 0, subType = 0;
      FunctionEngineType(params.GetItem(p)->GetDataType(), type, subType);
      if (type == 0) db::DatabaseErrorFmt("Function parameter data type missing for function '%s'", {name});
      // Each parameter takes two bytes: the type at an even index and the sub-type after it. For
      // example, parameter 3 fills slots 6 and 7.
      d->ParamDefinitions[2 * p] = type;
      d->ParamDefinitions[2 * p + 1] = subType;
    }
  }
  return static_cast<uint16_t>(GetCount());
}

// ---- Results ----

void StoreFunctionResult(const db::Variant& Value, uint8_t ResultType, uint8_t ResultSubType, int32_t& ResultSize,
                         std::unique_ptr<uint8_t[]>& Result) {
  // Result is cleared first, so every early return below hands the engine a NULL.
  Result.reset();
  ResultSize = 0;
  if (Value.IsEmptyOrNull()) return;
  const bool isText = Value.VarType() == db::Variant::varString;
  const std::string text = Value.AsString();
  // BLOB results, and string results longer than MaxStringParamLength, skip conversion and are
  // copied as raw text.
  const bool raw = ResultType == trelsa::ftBlob ||
                   (ResultType == trelsa::ftString && text.size() > static_cast<size_t>(MaxStringParamLength));
  if (raw) {
    // A non-text value cannot be handed over raw, so it becomes NULL.
    if (!isText) return;
    // Strings and memo BLOBs get a trailing zero, while other BLOBs get the exact bytes. For
    // example, "abc" gives 4 bytes for a memo and 3 bytes for a plain BLOB.
    const bool terminated = ResultType == trelsa::ftString || ResultSubType == stMemo;
    const size_t size = text.size() + (terminated ? 1 : 0);
    // At least one byte is allocated even for empty text. The trailing () zero-fills the buffer,
    // which supplies the terminator.
    Result.reset(new uint8_t[std::max<size_t>(size, 1)]());
    std::memcpy(Result.get(), text.data(), text.size());
    ResultSize = static_cast<int32_t>(size);
    return;
  }

  // Room for the value as given (a text of any length and its terminator) and for its conversion.
  const size_t capacity = std::max(kMinResultBuffer, text.size() + 1);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]());
  uint8_t source = 0;
  size_t size = 0;
  // Each case writes the value's native bytes at the start of the buffer and records the engine
  // source type and byte count for ConvertFieldValue.
  switch (Value.VarType()) {
    case db::Variant::varInteger: {
      // Integer variants are narrowed to 32 bits.
      const int32_t v = static_cast<int32_t>(Value.AsInt64());
      std::memcpy(buffer.get(), &v, sizeof v);
      source = trelsa::ftInteger;
      size = sizeof v;
      break;
    }
    case db::Variant::varDouble: {
      const double v = Value.AsDouble();
      std::memcpy(buffer.get(), &v, sizeof v);
      source = trelsa::ftFloat;
      size = sizeof v;
      break;
    }
    case db::Variant::varCurrency: {
      TBcd bcd;
      CurrencyToBCD(bcd, Value.AsCurrency());
      rtl::BcdToBytes(bcd, buffer.get());
      source = trelsa::ftBCD;
      size = sizeof(TBcd);
      break;
    }
    case db::Variant::varDate: {
      double ms = 0;
      try {
        const rtl::TTimeStamp ts = rtl::DateTimeToTimeStamp(Value.AsDouble());
        // A timestamp becomes milliseconds: days times MSecsPerDay plus the milliseconds of the
        // day.
        ms = static_cast<double>(ts.Date) * rtl::MSecsPerDay + ts.Time;
      } catch (const rtl::EConvertError&) {
        return;  // not a date of the years 1 to 9999: NULL
      }
      std::memcpy(buffer.get(), &ms, sizeof ms);
      source = trelsa::ftTimeStamp;
      size = sizeof ms;
      break;
    }
    case db::Variant::varBoolean: {
      // Booleans travel as two bytes holding 1 or 0.
      const uint16_t v = Value.AsBoolean() ? 1 : 0;
      std::memcpy(buffer.get(), &v, sizeof v);
      source = trelsa::ftBoolean;
      size = sizeof v;
      break;
    }
    case db::Variant::varInt64: {
      const int64_t v = Value.AsInt64();
      std::memcpy(buffer.get(), &v, sizeof v);
      source = trelsa::ftLargeInt;
      size = sizeof v;
      break;
    }
    case db::Variant::varString:
      std::memcpy(buffer.get(), text.data(), text.size());
      source = trelsa::ftString;
      // The size includes the terminator. It is already zero because the buffer was zero-filled.
      size = text.size() + 1;
      break;
    // Any other variant type leaves source at 0, and the check below turns that into NULL.
    default:
      break;
  }
  // The declared result type's buffer size. The conversion writes a value of this size in place.
  const int targetSize = GetTypeBufferSize(ResultType, 0);
  // Sizes travel as 16-bit values: a longer text cannot be a number, date or time anyway.
  if (source == 0 || targetSize <= 0 || size > 65535 ||
      !ConvertFieldValue(source, static_cast<uint16_t>(size), 4, ResultType, static_cast<uint16_t>(targetSize), 4,
                         buffer.get())) {
    return;
  }
  // A string result's size is its length up to the first zero within targetSize, plus one. For
  // example, "hello" gives 6. Every other type reports its fixed buffer size.
  ResultSize = ResultType == trelsa::ftString
                   ? static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(buffer.get()), size_t(targetSize))) + 1
                   : targetSize;
  // The whole buffer is handed over, so it can be larger than ResultSize.
  Result = std::move(buffer);
}

// ---- Engine hooks ----

TTRELSAEngineFunctions::TTRELSAEngineFunctions(TTRELSAEngineInstance& Instance)
    : FInstance(Instance), FFunctions(&Instance) {
  // The get-functions and server-procedure hooks are installed at once, with this object as client
  // data. The custom-function hook waits for SetOnCustomFunction.
  FInstance.GetHandle().SetGetCustomFunctionsCallback(this, &GetFunctionsHandler);
  FInstance.GetHandle().SetServerProcedureCallback(this, &ServerProcedureHandler);
}

// All three hooks are withdrawn so the engine never calls into a destroyed object.
TTRELSAEngineFunctions::~TTRELSAEngineFunctions() {
  FInstance.GetHandle().SetGetCustomFunctionsCallback(nullptr, nullptr);
  FInstance.GetHandle().SetCustomFunctionCallback(nullptr, nullptr);
  FInstance.GetHandle().SetServerProcedureCallback(nullptr, nullptr);
}

void TTRELSAEngineFunctions::SetOnCustomFunction(TCustomFunctionEvent Value) {
  FOnCustomFunction = std::move(Value);
  // The custom-function hook follows the event: it is installed while the event is assigned and
  // withdrawn when the event is cleared.
  if (FOnCustomFunction) {
    FInstance.GetHandle().SetCustomFunctionCallback(this, &CustomFunctionHandler);
  } else {
    FInstance.GetHandle().SetCustomFunctionCallback(nullptr, nullptr);
  }
}

bool TTRELSAEngineFunctions::GetFunctionsHandler(void* ClientData, uint16_t& FunctionCount,
                                                 TFunctionDefinitions& Definitions) {
  // The definitions are rebuilt from the current declarations on each call.
  FunctionCount = static_cast<TTRELSAEngineFunctions*>(ClientData)->FFunctions.BuildFunctionDefinitions(Definitions);
  return true;
}

bool TTRELSAEngineFunctions::CustomFunctionHandler(void* ClientData, const std::string& FunctionName,
                                                   uint8_t ParamCount, const TParamDefinitions& ParamDefinitions,
                                                   const void* ParamValues, uint8_t ResultType, uint8_t ResultSubType,
                                                   int32_t& ResultSize, std::unique_ptr<uint8_t[]>& Result) {
  auto& self = *static_cast<TTRELSAEngineFunctions*>(ClientData);
  // Without an event, the handler reports success and leaves ResultSize and Result as the engine
  // passed them.
  if (!self.FOnCustomFunction) return true;
  TTRELSAParams params;
  params.UnpackParams(ParamCount, ParamDefinitions.data(), static_cast<const uint8_t*>(ParamValues));
  db::Variant value;
  self.FOnCustomFunction(&self.FInstance, FunctionName, params, value);
  // The event's value is converted to the declared result type, or becomes NULL when it cannot be.
  StoreFunctionResult(value, ResultType, ResultSubType, ResultSize, Result);
  return true;
}

uint16_t TTRELSAEngineFunctions::ServeProcedure(TDataSession& CoreSession, const std::string& ProcedureName,
                                                TTRELSAParams& RemoteParams, uint16_t ParamCount,
                                                const TFieldDefinition* const* Params, const uint8_t* ParamBuffer,
                                                TParamBlock& Reply) {
  // The reply is emptied first, so with no event the caller gets an empty block and a count of 0.
  Reply.Clear();
  if (!OnServerProcedure) return 0;
  TTRELSASession* session = GetSessionWrapper(CoreSession);
  // RemoteParams is refilled from the received block before the event sees it. The event's changes
  // are what gets packed back.
  RemoteParams.UnpackParams(ParamCount, Params, ParamBuffer);
  OnServerProcedure(&FInstance, session, ProcedureName);
  return RemoteParams.PackParams(Reply);
}

bool TTRELSAEngineFunctions::ServerProcedureHandler(void* ClientData, IEngineSession* DataSession,
                                                    TServerProcedureArgs& Args) {
  auto& self = *static_cast<TTRELSAEngineFunctions*>(ClientData);
  // The results are cleared first. If there is no event, or the session is not a TDataSession, the
  // hook still succeeds with empty results.
  Args.Results->Clear();
  auto* core = dynamic_cast<TDataSession*>(DataSession);
  if (!self.OnServerProcedure || core == nullptr) return true;
  // The event works on the server session's own RemoteParams, filled from the call and sent back.
  TTRELSASession* session = GetSessionWrapper(*core);
  TTRELSAParams& params = session->GetRemoteParams();
  UnpackProcedureParams(*Args.Params, params);
  self.OnServerProcedure(&self.FInstance, session, Args.ProcedureName);
  PackProcedureParams(params, *Args.Results);
  return true;
}

}  // namespace trelsa::components
