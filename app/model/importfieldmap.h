// The import map model: a map of destination tables in import order, each with its field rules,
// and the ".ifm" map file that stores it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "app/model/mapcoding.h"
#include "platform/rtl/sysutils.h"

namespace orvex {

// Stored in one byte each; a byte out of range read from a file is kept as it is.
enum TfmImportMapType : uint8_t { imtAppend = 0, imtReplace = 1 };
enum TfmSourceType : uint8_t { istUnknown = 0, istCSV = 1, istDAT = 2, istADT = 3 };

// An index outside a definition list.
class EListError : public rtl::Exception {
 public:
  using Exception::Exception;
};

// A map file that cannot be read as one; the message is the text shown to the user.
class EImportMapError : public rtl::Exception {
 public:
  using Exception::Exception;
};

class TfmImportMap;

// An owning list of definitions: removing or replacing an item frees it.
template <typename T>
class TfmDefList {
 public:
  // Front-to-back walk yielding borrowed pointers.
  class TEnumerator {
   public:
    using Inner = typename std::vector<std::unique_ptr<T>>::const_iterator;
    explicit TEnumerator(Inner it) : FIt(it) {}
    T* operator*() const { return FIt->get(); }
    TEnumerator& operator++() {
      ++FIt;
      return *this;
    }
    bool operator!=(const TEnumerator& other) const { return FIt != other.FIt; }

   private:
    Inner FIt;
  };

  int Add(std::unique_ptr<T> item) {
    FList.push_back(std::move(item));
    return static_cast<int>(FList.size()) - 1;
  }
  void Insert(int nIndex, std::unique_ptr<T> item) {
    if (nIndex < 0 || nIndex > Count()) IndexError(nIndex);
    FList.insert(FList.begin() + nIndex, std::move(item));
  }
  int Remove(const T* item) {
    int index = IndexOf(item);
    if (index >= 0) FList.erase(FList.begin() + index);
    return index;
  }
  int IndexOf(const T* item) const {
    for (size_t i = 0; i < FList.size(); ++i)
      if (FList[i].get() == item) return static_cast<int>(i);
    return -1;
  }
  void Exchange(int nIndexSource, int nIndexDestination) {
    Check(nIndexSource);
    Check(nIndexDestination);
    std::swap(FList[nIndexSource], FList[nIndexDestination]);
  }
  T* GetDef(int nIndex) const {
    Check(nIndex);
    return FList[nIndex].get();
  }
  void SetDef(int nIndex, std::unique_ptr<T> item) {
    Check(nIndex);
    FList[nIndex] = std::move(item);
  }
  int Count() const { return static_cast<int>(FList.size()); }
  TEnumerator begin() const { return TEnumerator(FList.begin()); }
  TEnumerator end() const { return TEnumerator(FList.end()); }

 private:
  void Check(int nIndex) const {
    if (nIndex < 0 || nIndex >= Count()) IndexError(nIndex);
  }
  [[noreturn]] static void IndexError(int nIndex) {
    throw EListError("List index out of bounds (" + std::to_string(nIndex) + ")");
  }

  std::vector<std::unique_ptr<T>> FList;
};

// One field rule: how one destination field gets its value.
class TfmFieldDef {
 public:
  TfmFieldDef() = default;

  // Copies the position, the two field names and the default value only.
  void Assign(const TfmFieldDef& aFieldDef);

  // One field record; objectVersion above 1 means the replace conditions are stored too.
  void LoadDefFromStream(TMapFileReader& reader, int32_t objectVersion);
  void SaveDefToStream(TMapFileWriter& writer) const;

  TfmImportMap* GetImportMap() const { return FImportMap; }
  void SetImportMap(TfmImportMap* map) { FImportMap = map; }
  int32_t GetFieldPos() const { return FFieldPos; }
  void SetFieldPos(int32_t value) { FFieldPos = value; }
  const std::string& GetSourceFieldName() const { return FSourceFieldName; }
  void SetSourceFieldName(const std::string& value) { FSourceFieldName = value; }
  const std::string& GetDestinationFieldName() const { return FDestinationFieldName; }
  void SetDestinationFieldName(const std::string& value) { FDestinationFieldName = value; }
  bool GetIsSourceAFunction() const { return FIsSourceAFunction; }
  void SetIsSourceAFunction(bool value) { FIsSourceAFunction = value; }
  bool GetIsDestAFunction() const { return FIsDestAFunction; }
  void SetIsDestAFunction(bool value) { FIsDestAFunction = value; }
  const std::string& GetSourceFunction() const { return FSourceFunction; }
  void SetSourceFunction(const std::string& value) { FSourceFunction = value; }
  const std::string& GetDestFunction() const { return FDestFunction; }
  void SetDestFunction(const std::string& value) { FDestFunction = value; }
  const std::string& GetDefaultValue() const { return FDefaultValue; }
  void SetDefaultValue(const std::string& value) { FDefaultValue = value; }
  bool GetPrimaryKey() const { return FPrimaryKey; }
  void SetPrimaryKey(bool value) { FPrimaryKey = value; }
  bool GetReplaceIfDestIsBlank() const { return FReplaceIfDestIsBlank; }
  void SetReplaceIfDestIsBlank(bool value) { FReplaceIfDestIsBlank = value; }
  const std::string& GetReplaceIfDestIsValue() const { return FReplaceIfDestIsValue; }
  void SetReplaceIfDestIsValue(const std::string& value) { FReplaceIfDestIsValue = value; }
  bool GetReplaceIfSourceIsNotBlank() const { return FReplaceIfSourceIsNotBlank; }
  void SetReplaceIfSourceIsNotBlank(bool value) { FReplaceIfSourceIsNotBlank = value; }

 private:
  TfmImportMap* FImportMap = nullptr;
  int32_t FFieldPos = -1;
  std::string FSourceFieldName;
  std::string FDestinationFieldName;
  bool FIsSourceAFunction = false;
  bool FIsDestAFunction = false;
  std::string FSourceFunction;
  std::string FDestFunction;
  std::string FDefaultValue;
  bool FPrimaryKey = false;
  bool FReplaceIfDestIsBlank = false;
  std::string FReplaceIfDestIsValue;
  bool FReplaceIfSourceIsNotBlank = false;
};

class TfmFieldDefList : public TfmDefList<TfmFieldDef> {
 public:
  // First rule whose source (or destination) field name equals the name exactly.
  TfmFieldDef* FindFieldBySourceName(const std::string& sName) const;
  TfmFieldDef* FindFieldByDestName(const std::string& sName) const;
  // First rule at that grid position.
  TfmFieldDef* FindFieldByNumber(int32_t nFieldPos) const;
};

// What LoadDestFieldsFromTable needs of a destination table: its state and its fields.
class IFieldListTable {
 public:
  virtual ~IFieldListTable() = default;
  virtual bool GetActive() const = 0;
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual int GetFieldCount() const = 0;
  virtual std::string GetFieldName(int index) const = 0;
  // The field's number in the table, counted from 1.
  virtual int GetFieldNo(int index) const = 0;
};

// One destination table of a map: its source (a table, or a built-in converter when the name
// begins with "-") and its field rules.
class TfmTableDef {
 public:
  explicit TfmTableDef(TfmImportMap* aMap) : FImportMap(aMap) {}

  // Appends a rule with these values, its replace conditions cleared, and returns it.
  TfmFieldDef* AddField(const std::string& sSourceFieldName, const std::string& sDestFieldName, int32_t nFieldPos,
                        const std::string& sDefaultValue);
  TfmFieldDef* FieldBySourceName(const std::string& sName) const { return FFieldDefs.FindFieldBySourceName(sName); }
  TfmFieldDef* FieldByDestName(const std::string& sName) const { return FFieldDefs.FindFieldByDestName(sName); }
  TfmFieldDef* FieldByNumber(int32_t nFieldPos) const { return FFieldDefs.FindFieldByNumber(nFieldPos); }

  // Replaces the rules by one per field of the table (destination name and number only); opens
  // the table for it when closed and closes it again after.
  void LoadDestFieldsFromTable(IFieldListTable& aTable);

  // One table record with its field records.
  void LoadDefFromStream(TMapFileReader& reader, int32_t objectVersion);
  void SaveDefToStream(TMapFileWriter& writer) const;

  TfmImportMap* GetImportMap() const { return FImportMap; }
  const std::string& GetSourceTableName() const { return FSourceTableName; }
  void SetSourceTableName(const std::string& value) { FSourceTableName = value; }
  const std::string& GetDestTableName() const { return FDestTableName; }
  void SetDestTableName(const std::string& value) { FDestTableName = value; }
  TfmFieldDefList& GetFieldDefs() { return FFieldDefs; }
  const TfmFieldDefList& GetFieldDefs() const { return FFieldDefs; }
  // The delimiters of a table are those of its map.
  std::string GetFieldDelimiter() const;
  std::string GetRecordDelimiter() const;

 private:
  std::string FSourceTableName;
  std::string FDestTableName;
  TfmFieldDefList FFieldDefs;
  TfmImportMap* FImportMap;
};

class TfmTableDefList : public TfmDefList<TfmTableDef> {
 public:
  // First table definition whose destination table name equals the name exactly.
  TfmTableDef* FieldByName(const std::string& sName) const;
};

class TfmImportMap {
 public:
  TfmImportMap() = default;
  TfmImportMap(const TfmImportMap&) = delete;
  TfmImportMap& operator=(const TfmImportMap&) = delete;

  void AddToLog(const std::string& sText) { FLog.push_back(sText); }

  // Reads the file into this map, appending its tables to those already held. Raises when the
  // file cannot be opened, and EImportMapError ("F" is not an Import Map file.) when it is damaged.
  bool LoadMapFromFile(const std::string& sFileName);
  // Reads the stream from its start; a damaged stream raises EMapReadError and leaves the map
  // as it was.
  void LoadMapFromStream(std::istream& aStream);
  void LoadMapFromBytes(const std::string& bytes);
  // Creates or replaces the file.
  void SaveMapToFile(const std::string& sFileName);
  // Writes the current format (version 2) whatever version was read.
  void SaveMapToStream(std::ostream& aStream);
  std::string SaveMapToBytes();

  int32_t GetObjectVersion() const { return FObjectVersion; }
  int32_t GetMapVersion() const { return FMapVersion; }
  void SetMapVersion(int32_t value) { FMapVersion = value; }
  const std::string& GetMapName() const { return FMapName; }
  void SetMapName(const std::string& value) { FMapName = value; }
  const std::string& GetFieldDelimiter() const { return FFieldDelimiter; }
  void SetFieldDelimiter(const std::string& value) { FFieldDelimiter = value; }
  const std::string& GetRecordDelimiter() const { return FRecordDelimiter; }
  void SetRecordDelimiter(const std::string& value) { FRecordDelimiter = value; }
  TfmTableDefList& GetTableDefList() { return FTableDefList; }
  const TfmTableDefList& GetTableDefList() const { return FTableDefList; }
  TfmSourceType GetSourceTableType() const { return FSourceTableType; }
  void SetSourceTableType(TfmSourceType value) { FSourceTableType = value; }
  const std::string& GetDefaultSourceFolder() const { return FDefaultSourceFolder; }
  void SetDefaultSourceFolder(const std::string& value) { FDefaultSourceFolder = value; }
  const std::string& GetDefaultDestFolder() const { return FDefaultDestFolder; }
  void SetDefaultDestFolder(const std::string& value) { FDefaultDestFolder = value; }
  const std::string& GetUserName() const { return FUserName; }
  void SetUserName(const std::string& value) { FUserName = value; }
  const std::string& GetPassword() const { return FPassword; }
  void SetPassword(const std::string& value) { FPassword = value; }
  const std::vector<std::string>& GetLog() const { return FLog; }
  std::vector<std::string>& GetLog() { return FLog; }
  TfmImportMapType GetImportMapType() const { return FImportMapType; }
  void SetImportMapType(TfmImportMapType value) { FImportMapType = value; }

 private:
  int32_t FObjectVersion = 2;
  int32_t FMapVersion = 0;
  std::string FMapName;
  std::string FFieldDelimiter = ",";
  std::string FRecordDelimiter = "\r";
  TfmTableDefList FTableDefList;
  TfmSourceType FSourceTableType = istUnknown;
  std::string FDefaultSourceFolder;
  std::string FDefaultDestFolder;
  std::string FUserName;
  std::string FPassword;
  std::vector<std::string> FLog;
  TfmImportMapType FImportMapType = imtAppend;
};

}  // namespace orvex
