// Custom SQL functions of the engine component: the declarations (name, result type, parameter
// types) turned into the engine's function definitions when the engine starts, and the handlers
// through which the engine asks the application for a function's value and for a server
// procedure's answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/components/params.h"
#include "engine/foundation/hooks.h"
#include "platform/db/db.h"
#include "platform/rtl/classes.h"

namespace trelsa {
class TDataSession;
}

namespace trelsa::components {

class TTRELSAEngineInstance;
class TTRELSASession;
class TTRELSAFunction;
class TTRELSAFunctions;

// Parameters one definition has room for.
constexpr int MaxFunctionParams = 64;

// The engine type and sub-type of a declared result or parameter type; 0 when it has none.
void FunctionEngineType(db::TFieldType Type, uint8_t& DataType, uint8_t& SubType);

class TTRELSAFunctionParam : public rtl::TCollectionItem {
 public:
  explicit TTRELSAFunctionParam(rtl::TCollection* Collection) : rtl::TCollectionItem(Collection) {}
  db::TFieldType GetDataType() const { return FDataType; }
  // The engine must be inactive for a change.
  void SetDataType(db::TFieldType Value);
  void Assign(const rtl::TCollectionItem& Source) override;
  bool IsEqual(const TTRELSAFunctionParam& Value) const { return FDataType == Value.FDataType; }

 private:
  friend class TTRELSAFunctionParams;
  void CheckInactive() const;
  db::TFieldType FDataType = db::ftUnknown;
};

class TTRELSAFunctionParams : public rtl::TCollection {
 public:
  explicit TTRELSAFunctionParams(TTRELSAFunction* Owner) : FOwner(Owner) {}
  TTRELSAFunction* GetFunction() const { return FOwner; }
  TTRELSAFunctionParam* GetItem(int Index) const {
    return static_cast<TTRELSAFunctionParam*>(rtl::TCollection::GetItem(Index));
  }
  TTRELSAFunctionParam* CreateFunctionParam(db::TFieldType DataType);
  void Assign(const rtl::TCollection& Source) override;
  bool IsEqual(const TTRELSAFunctionParams& Value) const;
  void CheckInactive() const;

 protected:
  std::unique_ptr<rtl::TCollectionItem> NewItem() override { return std::make_unique<TTRELSAFunctionParam>(nullptr); }

 private:
  TTRELSAFunction* FOwner;
};

// One declared function. Declarations of one name (ignoring case) share the first one's result
// type and parameters.
class TTRELSAFunction : public rtl::TCollectionItem {
 public:
  explicit TTRELSAFunction(rtl::TCollection* Collection);
  ~TTRELSAFunction() override;

  // The declaration that holds this one's data.
  TTRELSAFunction* GetFunctionRef() const;
  const std::string& GetName() const { return FName; }
  void SetName(const std::string& Value);
  db::TFieldType GetResultType() const { return GetFunctionRef()->FResultType; }
  void SetResultType(db::TFieldType Value);
  TTRELSAFunctionParams& GetParams() const { return *GetFunctionRef()->FFunctionParams; }
  void SetParams(const TTRELSAFunctionParams& Value);
  void Assign(const rtl::TCollectionItem& Source) override;
  std::string GetDisplayName() const override;
  bool IsEqual(const TTRELSAFunction& Value) const;
  void CheckInactive() const;

 private:
  friend class TTRELSAFunctions;
  std::string FName;
  db::TFieldType FResultType = db::ftUnknown;
  std::unique_ptr<TTRELSAFunctionParams> FFunctionParams;
  mutable TTRELSAFunction* FFunctionRef = nullptr;
};

class TTRELSAFunctions : public rtl::TCollection {
 public:
  // Changes need the instance's engine inactive; without an instance nothing is checked.
  explicit TTRELSAFunctions(TTRELSAEngineInstance* Instance = nullptr) : FInstance(Instance) {}

  // The item's data holder (see TTRELSAFunction).
  TTRELSAFunction* GetItem(int Index) const;
  TTRELSAFunction* CreateFunction(db::TFieldType ResultType, const std::string& FunctionName);
  // The first declaration of the name, ignoring case, or nullptr.
  TTRELSAFunction* FindFunction(const std::string& Value) const;
  // FindFunction, or "Function '%s' not found".
  TTRELSAFunction* FunctionByName(const std::string& Value) const;
  bool IsEqual(const TTRELSAFunctions& Value) const;
  void Assign(const rtl::TCollection& Source) override;
  // Writes one definition per declaration into the engine's slots; the number written. More
  // declarations than slots, or more than 64 parameters in one, are refused before any
  // definition is built.
  uint16_t BuildFunctionDefinitions(TFunctionDefinitions& Definitions) const;
  void CheckInactive() const;

 protected:
  std::unique_ptr<rtl::TCollectionItem> NewItem() override { return std::make_unique<TTRELSAFunction>(nullptr); }
  // Any change makes every declaration find its data holder again.
  void Update(rtl::TCollectionItem* Item) override;

 private:
  TTRELSAEngineInstance* FInstance;
};

// A function's value as the engine takes it: Result is a new buffer of ResultSize bytes, or none
// for NULL. A string result over 512 characters of a string function, and every result of a BLOB
// function, is handed over as text; anything else is converted in place to the declared type
// (NULL when that fails).
void StoreFunctionResult(const db::Variant& Value, uint8_t ResultType, uint8_t ResultSubType, int32_t& ResultSize,
                         std::unique_ptr<uint8_t[]>& Result);

using TCustomFunctionEvent = std::function<void(TTRELSAEngineInstance* Sender, const std::string& FunctionName,
                                                TTRELSAParams& FunctionParams, db::Variant& Result)>;
using TServerProcedureEvent = std::function<void(TTRELSAEngineInstance* Sender, TTRELSASession* ServerSession,
                                                 const std::string& ProcedureName)>;

// The engine component's functions and the events that serve them. It gives the instance's engine
// its get-functions and server-procedure hooks at once and its custom-function hook while
// OnCustomFunction is assigned; all are withdrawn when it goes.
class TTRELSAEngineFunctions {
 public:
  explicit TTRELSAEngineFunctions(TTRELSAEngineInstance& Instance);
  ~TTRELSAEngineFunctions();
  TTRELSAEngineFunctions(const TTRELSAEngineFunctions&) = delete;
  TTRELSAEngineFunctions& operator=(const TTRELSAEngineFunctions&) = delete;

  TTRELSAFunctions& GetFunctions() { return FFunctions; }
  // Copies the declarations.
  void SetFunctions(const TTRELSAFunctions& Value) { FFunctions.Assign(Value); }
  const TCustomFunctionEvent& GetOnCustomFunction() const { return FOnCustomFunction; }
  void SetOnCustomFunction(TCustomFunctionEvent Value);
  TServerProcedureEvent OnServerProcedure;

  // The server-procedure hook's work: the reply block emptied; with OnServerProcedure assigned,
  // RemoteParams (the server session's list) filled from the received block, the event raised with
  // the session's wrapper, and RemoteParams packed into Reply; the number of reply parameters.
  uint16_t ServeProcedure(TDataSession& CoreSession, const std::string& ProcedureName, TTRELSAParams& RemoteParams,
                          uint16_t ParamCount, const TFieldDefinition* const* Params, const uint8_t* ParamBuffer,
                          TParamBlock& Reply);

 private:
  static bool GetFunctionsHandler(void* ClientData, uint16_t& FunctionCount, TFunctionDefinitions& Definitions);
  static bool ServerProcedureHandler(void* ClientData, IEngineSession* DataSession, TServerProcedureArgs& Args);
  static bool CustomFunctionHandler(void* ClientData, const std::string& FunctionName, uint8_t ParamCount,
                                    const TParamDefinitions& ParamDefinitions, const void* ParamValues,
                                    uint8_t ResultType, uint8_t ResultSubType, int32_t& ResultSize,
                                    std::unique_ptr<uint8_t[]>& Result);

  TTRELSAEngineInstance& FInstance;
  TTRELSAFunctions FFunctions;
  TCustomFunctionEvent FOnCustomFunction;
};

}  // namespace trelsa::components
