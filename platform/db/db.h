// The dataset framework's shared types: field types, dataset states, Variant values, the field and
// index definition collections, the connection base and the session interface with its dialog hooks.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/sysutils.h"

namespace db {

using rtl::EDatabaseError;

// Raises the framework's database error with the message only.
[[noreturn]] void DatabaseError(const std::string& Message);
// The message with each "%s" replaced in turn by the arguments.
[[noreturn]] void DatabaseErrorFmt(const std::string& Format, const std::vector<std::string>& Args);
std::string FormatMessage(const std::string& Format, const std::vector<std::string>& Args);

// An error a provider reports for one change it could not apply: the message, a context, the error
// code, the code of the error before it (0 for none) and the exception it came from.
class EUpdateError : public EDatabaseError {
 public:
  EUpdateError(const std::string& Message, std::string Context, int32_t ErrorCode, int32_t PreviousError,
               std::exception_ptr OriginalException)
      : EDatabaseError(Message),
        FContext(std::move(Context)),
        FErrorCode(ErrorCode),
        FPreviousError(PreviousError),
        FOriginalException(std::move(OriginalException)) {}
  const std::string& GetContext() const { return FContext; }
  int32_t GetErrorCode() const { return FErrorCode; }
  int32_t GetPreviousError() const { return FPreviousError; }
  std::exception_ptr GetOriginalException() const { return FOriginalException; }

 private:
  std::string FContext;
  int32_t FErrorCode;
  int32_t FPreviousError;
  std::exception_ptr FOriginalException;
};

enum TFieldType : uint8_t {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate, ftTime,
  ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle,
  ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT, ftArray, ftReference, ftDataSet,
  ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar,
  ftWideMemo
};
const char* FieldTypeName(TFieldType type);
bool IsBlobFieldType(TFieldType type);

enum TDataSetState : uint8_t {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsOldValue,
  dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};

// What an error event asks of the failed operation.
enum TDataAction : uint8_t { daFail, daAbort, daRetry };

// A value of one of a few kinds, Unassigned (empty) or Null.
class Variant {
 public:
  enum TVarType : uint8_t { varEmpty, varNull, varBoolean, varInteger, varInt64, varDouble, varCurrency, varDate, varString };
  Variant() = default;
  static Variant Null() { Variant v; v.FType = varNull; return v; }
  Variant(bool v) : FType(varBoolean), FValue(v) {}
  Variant(int32_t v) : FType(varInteger), FValue(static_cast<int64_t>(v)) {}
  Variant(int64_t v) : FType(varInt64), FValue(v) {}
  Variant(double v) : FType(varDouble), FValue(v) {}
  Variant(const char* v) : FType(varString), FValue(std::string(v)) {}
  Variant(std::string v) : FType(varString), FValue(std::move(v)) {}
  static Variant FromCurrency(rtl::Currency c) { Variant v; v.FType = varCurrency; v.FValue = c; return v; }
  static Variant FromDate(rtl::TDateTime d) { Variant v; v.FType = varDate; v.FValue = d; return v; }

  TVarType VarType() const { return FType; }
  bool IsEmpty() const { return FType == varEmpty; }
  bool IsNull() const { return FType == varNull; }
  bool IsEmptyOrNull() const { return FType == varEmpty || FType == varNull; }
  // Conversions; EVariantError (an EConvertError) when the value has no such form.
  bool AsBoolean() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  rtl::Currency AsCurrency() const;
  std::string AsString() const;
  bool operator==(const Variant& other) const { return FType == other.FType && FValue == other.FValue; }

 private:
  TVarType FType = varEmpty;
  std::variant<std::monostate, bool, int64_t, double, std::string> FValue;
};

class TDataSet;

// A collection of definitions that belongs to a dataset; Updated turns true on any change.
class TDefCollection : public rtl::TCollection {
 public:
  explicit TDefCollection(TDataSet* ADataSet) : FDataSet(ADataSet) {}
  TDataSet* GetDataSet() const { return FDataSet; }
  bool GetUpdated() const { return FUpdated; }
  void SetUpdated(bool value) { FUpdated = value; }
  // The first item whose Name equals the text ignoring case, or nullptr.
  rtl::TCollectionItem* Find(const std::string& AName) const;
  int IndexOf(const std::string& AName) const;
  void GetItemNames(std::vector<std::string>& List) const;

 protected:
  void Update(rtl::TCollectionItem* Item) override;
  // A new item is named by SetItemName.
  void Notify(rtl::TCollectionItem* Item, bool Added) override;
  // An unnamed item of a dataset's collection is named: the dataset's name, the five characters of
  // the item's class name from its second one, and the item's ID + 1.
  virtual void SetItemName(rtl::TCollectionItem* Item);

 private:
  TDataSet* FDataSet;
  bool FUpdated = false;
};

// An item of a TDefCollection: a name unique in its collection.
class TNamedItem : public rtl::TCollectionItem {
 public:
  using rtl::TCollectionItem::TCollectionItem;
  const std::string& GetName() const { return FName; }
  // "Duplicate name '%s' in %s" when another item of the collection has it.
  void SetName(const std::string& Value);
  std::string GetDisplayName() const override { return FName; }
  virtual const char* ClassName() const { return "TNamedItem"; }

 private:
  std::string FName;
};

enum TFieldAttribute : uint8_t { faHiddenCol = 1, faReadonly = 2, faRequired = 4, faLink = 8, faUnNamed = 16, faFixed = 32 };

class TFieldDef : public TNamedItem {
 public:
  using TNamedItem::TNamedItem;
  TFieldType GetDataType() const { return FDataType; }
  void SetDataType(TFieldType Value) { FDataType = Value; Changed(false); }
  int32_t GetSize() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; Changed(false); }
  int32_t GetPrecision() const { return FPrecision; }
  void SetPrecision(int32_t Value) { FPrecision = Value; Changed(false); }
  bool GetRequired() const { return (FAttributes & faRequired) != 0; }
  void SetRequired(bool Value);
  uint8_t GetAttributes() const { return FAttributes; }
  void SetAttributes(uint8_t Value) { FAttributes = Value; Changed(false); }
  int32_t GetFieldNo() const { return FFieldNo; }
  void SetFieldNo(int32_t Value) { FFieldNo = Value; }
  void Assign(const rtl::TCollectionItem& Source) override;
  const char* ClassName() const override { return "TFieldDef"; }

 private:
  TFieldType FDataType = ftUnknown;
  int32_t FSize = 0;
  int32_t FPrecision = 0;
  uint8_t FAttributes = 0;
  int32_t FFieldNo = 0;
};

class TFieldDefs : public TDefCollection {
 public:
  using TDefCollection::TDefCollection;
  TFieldDef* GetItem(int Index) const { return static_cast<TFieldDef*>(rtl::TCollection::GetItem(Index)); }
  TFieldDef* AddFieldDef() { return static_cast<TFieldDef*>(Add()); }
  void AddDef(const std::string& Name, TFieldType DataType, int32_t Size = 0, bool Required = false);
  TFieldDef* Find(const std::string& Name) const { return static_cast<TFieldDef*>(TDefCollection::Find(Name)); }

 protected:
  std::unique_ptr<rtl::TCollectionItem> NewItem() override { return std::make_unique<TFieldDef>(nullptr); }
};

enum TIndexOption : uint8_t {
  ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8, ixExpression = 16, ixNonMaintained = 32
};
using TIndexOptions = uint8_t;

class TIndexDef : public TNamedItem {
 public:
  using TNamedItem::TNamedItem;
  const std::string& GetFields() const { return FFields; }
  void SetFields(const std::string& Value) { FFields = Value; Changed(false); }
  const std::string& GetCaseInsFields() const { return FCaseInsFields; }
  void SetCaseInsFields(const std::string& Value) { FCaseInsFields = Value; Changed(false); }
  const std::string& GetDescFields() const { return FDescFields; }
  void SetDescFields(const std::string& Value) { FDescFields = Value; Changed(false); }
  TIndexOptions GetOptions() const { return FOptions; }
  void SetOptions(TIndexOptions Value) { FOptions = Value; Changed(false); }
  void Assign(const rtl::TCollectionItem& Source) override;
  const char* ClassName() const override { return "TIndexDef"; }

 private:
  std::string FFields;
  std::string FCaseInsFields;
  std::string FDescFields;
  TIndexOptions FOptions = 0;
};

class TIndexDefs : public TDefCollection {
 public:
  using TDefCollection::TDefCollection;
  TIndexDef* GetItem(int Index) const { return static_cast<TIndexDef*>(rtl::TCollection::GetItem(Index)); }
  TIndexDef* AddIndexDef() { return static_cast<TIndexDef*>(Add()); }
  void AddDef(const std::string& Name, const std::string& Fields, TIndexOptions Options);
  TIndexDef* Find(const std::string& Name) const { return static_cast<TIndexDef*>(TDefCollection::Find(Name)); }

 protected:
  std::unique_ptr<rtl::TCollectionItem> NewItem() override { return std::make_unique<TIndexDef>(nullptr); }
};

// A connection to a database that datasets register with.
class TCustomConnection : public rtl::TComponent {
 public:
  using TNotifyEvent = std::function<void(rtl::TComponent* Sender)>;
  explicit TCustomConnection(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}
  ~TCustomConnection() override;

  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  bool GetConnected() { return GetConnectedState(); }
  // Runs the Before/After events around DoConnect or DoDisconnect; nothing when already there.
  virtual void SetConnected(bool Value);
  int GetDataSetCount() const { return static_cast<int>(FDataSets.size()); }
  TDataSet* GetDataSet(int Index) const { return FDataSets.at(static_cast<size_t>(Index)); }
  void RegisterClient(TDataSet* ADataSet);
  void UnRegisterClient(TDataSet* ADataSet);

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

 protected:
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual bool GetConnectedState() = 0;
  // Connects when Connected was read True from a form.
  void Loaded() override;
  bool GetStreamedConnected() const { return FStreamedConnected; }

 private:
  std::vector<TDataSet*> FDataSets;
  bool FStreamedConnected = false;
};

// What the password dialog asks of a session.
class IDBSession {
 public:
  virtual ~IDBSession() = default;
  virtual void AddPassword(const std::string& Password) = 0;
  virtual void RemovePassword(const std::string& Password) = 0;
  virtual void RemoveAllPasswords() = 0;
};

// The two optional dialog hooks; left unset, so sessions answer without a dialog.
using TPasswordDialogHook = std::function<bool(IDBSession& Session)>;
using TRemoteLoginDialogHook = std::function<bool(std::string& UserName, std::string& Password)>;
extern TPasswordDialogHook PasswordDialog;
// The application's handler of an error that cannot leave the place it arose in (a destructor);
// unset, the message goes to standard error.
using TExceptionHandler = std::function<void(const std::exception& E)>;
extern TExceptionHandler ApplicationExceptionHandler;
void HandleException(const std::exception& E);
extern TRemoteLoginDialogHook RemoteLoginDialog;

}  // namespace db
