// Field objects of the dataset framework: one class per field type that the engine's tables hold.
// A field reads and writes its value through its dataset, in the native buffer form of the engine's
// records: a string is Size + 1 bytes, zero-terminated and cut to Size; integers, floats and
// Booleans are little-endian machine words; a date is a day number, a time milliseconds since
// midnight, a date-time milliseconds as a double; a BCD is the 34-byte record; BLOBs go through
// the dataset's BLOB stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/db/db.h"
#include "platform/rtl/streams.h"

namespace db {

class TDataSet;

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };
// How a provider uses a field when it applies changes.
enum TProviderFlag : uint8_t { pfInUpdate = 1, pfInWhere = 2, pfInKey = 4, pfHidden = 8 };
using TProviderFlags = uint8_t;

class TField {
 public:
  using TFieldNotifyEvent = std::function<void(TField* Sender)>;

  TField(TDataSet* DataSet, TFieldType DataType, int32_t Size);
  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet* GetDataSet() const { return FDataSet; }
  const std::string& GetFieldName() const { return FFieldName; }
  void SetFieldName(const std::string& Value) { FFieldName = Value; }
  // The display label when one is set, else the field name.
  std::string GetDisplayName() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  const std::string& GetDisplayLabel() const { return FDisplayLabel; }
  void SetDisplayLabel(const std::string& Value) { FDisplayLabel = Value; }
  const std::string& GetOrigin() const { return FOrigin; }
  void SetOrigin(const std::string& Value) { FOrigin = Value; }
  int32_t GetFieldNo() const { return FFieldNo; }
  void SetFieldNo(int32_t Value) { FFieldNo = Value; }
  TFieldType GetDataType() const { return FDataType; }
  int32_t GetSize() const { return FSize; }
  TFieldKind GetFieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind Value) { FFieldKind = Value; }
  bool GetRequired() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  TProviderFlags GetProviderFlags() const { return FProviderFlags; }
  void SetProviderFlags(TProviderFlags Value) { FProviderFlags = Value; }
  virtual bool GetIsBlob() const { return false; }
  // Bytes of the native buffer that GetData fills.
  virtual int32_t GetDataSize() const = 0;

  // The native value of the dataset's state buffer; False when it is blank (Buffer may be null).
  bool GetData(void* Buffer) const;
  // Writes the native value (null: blank) through the dataset's checks.
  void SetData(const void* Buffer);
  bool GetIsNull() const { return !GetData(nullptr); }
  virtual void Clear() { SetData(nullptr); }

  virtual std::string GetAsString() const;
  virtual void SetAsString(const std::string& Value);
  virtual int64_t GetAsLargeInt() const;
  virtual void SetAsLargeInt(int64_t Value);
  int32_t GetAsInteger() const { return static_cast<int32_t>(GetAsLargeInt()); }
  void SetAsInteger(int32_t Value) { SetAsLargeInt(Value); }
  virtual double GetAsFloat() const;
  virtual void SetAsFloat(double Value);
  virtual bool GetAsBoolean() const;
  virtual void SetAsBoolean(bool Value);
  virtual rtl::Currency GetAsCurrency() const;
  virtual void SetAsCurrency(rtl::Currency Value);
  virtual rtl::TDateTime GetAsDateTime() const;
  virtual void SetAsDateTime(rtl::TDateTime Value);
  // Null for a blank value; a Null or empty variant clears the field.
  virtual Variant GetAsVariant() const;
  virtual void SetAsVariant(const Variant& Value);

  // Runs OnValidate for a value about to be written (Buffer: the native value, null when blank).
  void Validate(const void* Buffer);
  // Releases what the field holds for the current record (an open BLOB).
  virtual void FreeBuffers() {}

  TFieldNotifyEvent OnValidate, OnChange;

 protected:
  [[noreturn]] void AccessError(const char* TypeName) const;
  // Reads or writes a native value of exactly GetDataSize bytes.
  template <typename T>
  bool ReadNative(T& Value) const;
  template <typename T>
  void WriteNative(const T& Value);
  // Conversions of the numeric kinds through their text form.
  void SetAsStringNumber(const std::string& Value);

 private:
  TDataSet* FDataSet;
  std::string FFieldName, FDisplayLabel, FOrigin;
  int32_t FFieldNo = 0;
  TFieldType FDataType;
  int32_t FSize;
  TFieldKind FFieldKind = fkData;
  bool FRequired = false;
  bool FReadOnly = false;
  TProviderFlags FProviderFlags = pfInUpdate | pfInWhere;
  bool FValidating = false;
};

class TStringField : public TField {
 public:
  TStringField(TDataSet* DataSet, TFieldType DataType, int32_t Size) : TField(DataSet, DataType, Size) {}
  int32_t GetDataSize() const override { return GetSize() + 1; }
  bool GetFixedChar() const { return FFixedChar; }
  void SetFixedChar(bool Value) { FFixedChar = Value; }
  std::string GetAsString() const override;
  void SetAsString(const std::string& Value) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeInt(int64_t Value) override { SetAsString(std::to_string(Value)); }
  double GetAsFloat() const override;
  void SetAsFloat(double Value) override;
  bool GetAsBoolean() const override;
  void SetAsBoolean(bool Value) override { SetAsString(Value ? "T" : "F"); }
  Variant GetAsVariant() const override;

 private:
  bool FFixedChar = false;
};
class TWideStringField : public TStringField {
 public:
  TWideStringField(TDataSet* DataSet, int32_t Size) : TStringField(DataSet, ftWideString, Size) {}
};
class TGuidField : public TStringField {
 public:
  TGuidField(TDataSet* DataSet, int32_t Size) : TStringField(DataSet, ftGuid, Size) {}
};

// Smallint, Integer, Word and AutoInc: whole numbers checked against the type's range.
class TIntegerField : public TField {
 public:
  TIntegerField(TDataSet* DataSet, TFieldType DataType) : TField(DataSet, DataType, 0) {}
  int32_t GetDataSize() const override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeInt(int64_t Value) override;
  std::string GetAsString() const override;
  void SetAsString(const std::string& Value) override { SetAsStringNumber(Value); }
  double GetAsFloat() const override { return static_cast<double>(GetAsLargeInt()); }
  void SetAsFloat(double Value) override;
  Variant GetAsVariant() const override;
  int64_t GetMinValue() const;
  int64_t GetMaxValue() const;
};
class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TDataSet* DataSet) : TIntegerField(DataSet, ftSmallint) {}
};
class TWordField : public TIntegerField {
 public:
  explicit TWordField(TDataSet* DataSet) : TIntegerField(DataSet, ftWord) {}
};
class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TDataSet* DataSet) : TIntegerField(DataSet, ftAutoInc) {}
};

class TLargeintField : public TField {
 public:
  explicit TLargeintField(TDataSet* DataSet) : TField(DataSet, ftLargeint, 0) {}
  int32_t GetDataSize() const override { return 8; }
  int64_t GetAsLargeInt() const override;
  void SetAsLargeInt(int64_t Value) override { WriteNative(Value); }
  std::string GetAsString() const override;
  void SetAsString(const std::string& Value) override { SetAsStringNumber(Value); }
  double GetAsFloat() const override { return static_cast<double>(GetAsLargeInt()); }
  void SetAsFloat(double Value) override;
  Variant GetAsVariant() const override;
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TDataSet* DataSet) : TField(DataSet, ftBoolean, 0) {}
  int32_t GetDataSize() const override { return 2; }
  bool GetAsBoolean() const override;
  void SetAsBoolean(bool Value) override;
  std::string GetAsString() const override;
  void SetAsString(const std::string& Value) override;
  Variant GetAsVariant() const override;
};

// Float and Currency (the engine's money type is a float).
class TFloatField : public TField {
 public:
  TFloatField(TDataSet* DataSet, TFieldType DataType = ftFloat) : TField(DataSet, DataType, 0) {}
  int32_t GetDataSize() const override { return 8; }
  double GetAsFloat() const override;
  void SetAsFloat(double Value) override { WriteNative(Value); }
  int64_t GetAsLargeInt() const override;
  void SetAsLargeInt(int64_t Value) override { SetAsFloat(static_cast<double>(Value)); }
  rtl::Currency GetAsCurrency() const override;
  void SetAsCurrency(rtl::Currency Value) override;
  std::string GetAsString() const override;
  void SetAsString(const std::string& Value) override;
  Variant GetAsVariant() const override;
};
class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TDataSet* DataSet) : TFloatField(DataSet, ftCurrency) {}
};

// The 34-byte BCD record; Size is the number of decimal places.
class TBCDField : public TField {
 public:
  TBCDField(TDataSet* DataSet, int32_t Size) : TField(DataSet, ftBCD, Size) {}
  int32_t GetDataSize() const override { return 34; }
  rtl::Currency GetAsCurrency() const override;
  void SetAsCurrency(rtl::Currency Value) override;
  double GetAsFloat() const override;
  void SetAsFloat(double Value) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeInt(int64_t Value) override;
  std::string GetAsString() const override;
  void SetAsString(const std::string& Value) override;
  Variant GetAsVariant() const override;
};

// Date (day number), Time (milliseconds of the day) and DateTime (milliseconds as a double).
class TDateTimeField : public TField {
 public:
  TDateTimeField(TDataSet* DataSet, TFieldType DataType = ftDateTime) : TField(DataSet, DataType, 0) {}
  int32_t GetDataSize() const override { return GetDataType() == ftDateTime ? 8 : 4; }
  rtl::TDateTime GetAsDateTime() const override;
  void SetAsDateTime(rtl::TDateTime Value) override;
  double GetAsFloat() const override { return GetAsDateTime(); }
  void SetAsFloat(double Value) override { SetAsDateTime(Value); }
  std::string GetAsString() const override;
  void SetAsString(const std::string& Value) override;
  Variant GetAsVariant() const override;
};
class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TDataSet* DataSet) : TDateTimeField(DataSet, ftDate) {}
};
class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TDataSet* DataSet) : TDateTimeField(DataSet, ftTime) {}
};

// Bytes and VarBytes: Size raw bytes; the string form is those bytes.
class TBytesField : public TField {
 public:
  TBytesField(TDataSet* DataSet, int32_t Size, TFieldType DataType = ftBytes) : TField(DataSet, DataType, Size) {}
  int32_t GetDataSize() const override { return GetSize(); }
  std::string GetAsString() const override;
  void SetAsString(const std::string& Value) override;
  Variant GetAsVariant() const override;
};
class TVarBytesField : public TBytesField {
 public:
  TVarBytesField(TDataSet* DataSet, int32_t Size) : TBytesField(DataSet, Size, ftVarBytes) {}
};

// BLOB, memo and graphic fields: their value is read and written through the dataset's BLOB
// stream. Modified: a stream changed the value of the current record (the BLOB stays open until
// the record is posted or cancelled).
class TBlobField : public TField {
 public:
  TBlobField(TDataSet* DataSet, TFieldType DataType = ftBlob) : TField(DataSet, DataType, 0) {}
  bool GetIsBlob() const override { return true; }
  int32_t GetDataSize() const override { return 0; }
  bool GetModified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  std::string GetAsString() const override;
  void SetAsString(const std::string& Value) override;
  Variant GetAsVariant() const override;
  // Writing an empty stream empties the value.
  void Clear() override;
  void LoadFromStream(rtl::TStream& Stream);
  void SaveToStream(rtl::TStream& Stream) const;
  void FreeBuffers() override;

 private:
  bool FModified = false;
};
class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TDataSet* DataSet) : TBlobField(DataSet, ftMemo) {}
};
class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TDataSet* DataSet) : TBlobField(DataSet, ftGraphic) {}
};

// The field class of a type: null for a type without one.
std::unique_ptr<TField> CreateFieldOfType(TDataSet* DataSet, TFieldType DataType, int32_t Size);

// A field class: makes a field of its class for a dataset, with the type and size given. Each class
// has its own, so that two types share a class exactly when they share one of these.
using TFieldClass = std::unique_ptr<TField> (*)(TDataSet* DataSet, TFieldType DataType, int32_t Size);
// The framework's class for a type; null for a type without one.
TFieldClass DefaultFieldClass(TFieldType DataType);

}  // namespace db
