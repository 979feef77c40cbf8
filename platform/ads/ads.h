// The Advantage components the import reads its source tables through: a connection to a folder
// (optionally through its data dictionary), tables in natural or index order with seeks, ranges
// and a filter, and a live query of one SELECT shape. Our own reader of ".ADT"/".ADM" files.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ads/adt_file.h"
#include "platform/ads/ads_expr.h"
#include "platform/ads/ads_values.h"

namespace ads {

class TAdsDataSet;

// Server kinds a connection may use; only the local one (files read here) exists in this reader.
using TAdsServerTypes = unsigned;
constexpr TAdsServerTypes stADS_REMOTE = 1;
constexpr TAdsServerTypes stADS_LOCAL = 2;
constexpr TAdsServerTypes stADS_AIS = 4;

// A data dictionary ".ADD" and the tables it names. A dictionary keeps its users' passwords only
// as verification data that cannot be checked without the Advantage engine, so a login is
// accepted as given. An encrypted dictionary (scrambled names) is refused.
class TAdsDictionary {
 public:
  void SetUserName(const std::string& value) { FUserName = value; }
  const std::string& GetUserName() const { return FUserName; }
  void SetPassword(const std::string& value) { FPassword = value; }
  const std::string& GetPassword() const { return FPassword; }

  // Reads the dictionary at `path` (found on disk already).
  void Open(const std::string& path);
  void Close();
  bool GetActive() const { return !FPath.empty(); }
  const std::string& GetPath() const { return FPath; }

  // The names of the dictionary's tables, in dictionary order.
  std::vector<std::string> GetTableNames() const;
  // The file of the table named `name` (its dictionary name, with or without ".ADT", or the
  // name of its file), found on disk ignoring case; empty when the dictionary has no such table
  // or its file is missing.
  std::string FindTablePath(const std::string& name) const;

 private:
  struct TTableEntry {
    std::string Name;
    std::string RelativePath;
  };
  std::string FPath;
  std::string FFolder;
  std::string FUserName;
  std::string FPassword;
  std::vector<TTableEntry> FTables;
};

// A connection to a folder of tables, or to a dictionary file ("...\mwddf.add") whose folder
// holds them. A folder that holds "mwddf.add" is read through that dictionary.
class TAdsConnection {
 public:
  TAdsConnection() = default;
  ~TAdsConnection();
  TAdsConnection(const TAdsConnection&) = delete;
  TAdsConnection& operator=(const TAdsConnection&) = delete;

  // A folder, or a dictionary file; "\" is read as "/". Only while disconnected.
  void SetConnectPath(const std::string& value);
  const std::string& GetConnectPath() const { return FConnectPath; }
  void SetAdsServerTypes(TAdsServerTypes value) { FServerTypes = value; }
  TAdsServerTypes GetAdsServerTypes() const { return FServerTypes; }
  void SetUsername(const std::string& value) { FUsername = value; }
  const std::string& GetUsername() const { return FUsername; }
  void SetPassword(const std::string& value) { FPassword = value; }
  const std::string& GetPassword() const { return FPassword; }
  void SetLoginPrompt(bool value) { FLoginPrompt = value; }
  bool GetLoginPrompt() const { return FLoginPrompt; }

  // Raises EADSDatabaseError when the folder or the dictionary cannot be opened.
  void Connect();
  // Closes every dataset of the connection.
  void Disconnect();
  void SetIsConnected(bool value) { value ? Connect() : Disconnect(); }
  bool GetIsConnected() const { return FConnected; }

  // The folder the tables are in; the dictionary when connected through one (else nullptr).
  const std::string& GetDataFolder() const { return FDataFolder; }
  const TAdsDictionary* GetDictionary() const { return FDictionary.get(); }

  // The file of table `name` ("MWPAT.ADT", "mwpat", or a dictionary name), ignoring case;
  // empty when disconnected or when there is no such table.
  std::string FindTable(const std::string& name) const;

 private:
  friend class TAdsDataSet;
  void Attach(TAdsDataSet* dataSet);
  void Detach(TAdsDataSet* dataSet);

  std::string FConnectPath;
  TAdsServerTypes FServerTypes = stADS_REMOTE | stADS_LOCAL;
  std::string FUsername;
  std::string FPassword;
  bool FLoginPrompt = true;
  bool FConnected = false;
  std::string FDataFolder;
  std::unique_ptr<TAdsDictionary> FDictionary;
  std::vector<TAdsDataSet*> FDataSets;
};

// The description of one field of an open dataset.
struct TAdsFieldDef {
  std::string Name;
  TAdtFieldType DataType = aftCharacter;
  uint32_t Size = 0;  // bytes in the record
  uint8_t Decimals = 0;
};

class TAdsFieldDefs {
 public:
  size_t GetCount() const { return FItems.size(); }
  const TAdsFieldDef& operator[](size_t index) const { return FItems.at(index); }
  // Position of the field named `name` ignoring case, or -1. Inline for the common case of an
  // import, the field after the last one found (after the last field, the first), by its exact
  // name (names are unique ignoring case, else guessing is off, so a field of exactly this name
  // is the one); the rest goes the hashed way.
  int IndexOf(const std::string& name) const {
    if (FNextGuess < FItems.size() && FItems[FNextGuess].Name == name) {
      const size_t i = FNextGuess;
      FNextGuess = i + 1 < FItems.size() ? i + 1 : 0;
      return static_cast<int>(i);
    }
    return IndexOfHashed(name);
  }
  const TAdsFieldDef* Find(const std::string& name) const;

 private:
  friend class TAdsDataSet;
  void Assign(std::vector<TAdsFieldDef> items);
  void Clear();
  int IndexOfHashed(const std::string& name) const;

  std::vector<TAdsFieldDef> FItems;
  // Names hashed ignoring case, and an open-addressed table of positions (-1 free), so that a
  // look-up by name (once per field and record in an import) is one probe, not a search.
  std::vector<uint64_t> FHashes;
  std::vector<int32_t> FSlots;
  // An import asks for the same fields in the same order record after record: the field after
  // the last one found is tried first, by its exact name, before the name is hashed.
  mutable size_t FNextGuess = 0;
};

// A field of the current record of its dataset. With no current record it reads as NULL.
class TAdsField {
 public:
  TAdsField(TAdsDataSet& dataSet, size_t index);

  const std::string& GetFieldName() const;
  TAdtFieldType GetDataType() const;
  uint32_t GetSize() const;

  // NULL and empty are one thing in these tables: a blank Character field is NULL too.
  bool IsNull() const;
  // Text as stored (Windows-1252, trailing blanks removed), numbers in decimal, Logical as
  // "True"/"False", dates as m/d/yyyy, times as h:nn:ss AM/PM; NULL as "".
  std::string AsString() const;
  int64_t AsInteger() const;
  double AsFloat() const;
  rtl::Currency AsCurrency() const;
  bool AsBoolean() const;
  rtl::TDateTime AsDateTime() const;
  TAdsValue Value() const;

 private:
  TAdsDataSet& FDataSet;
  size_t FIndex;
  const TAdtFieldDef* FDef;  // the open file's descriptor, which lives as long as this field
  // The descriptor's type, offset and width, kept here: the accessors test the type and read at
  // the offset once per record, one load fewer each than through the descriptor.
  TAdtFieldType FType;
  uint32_t FOffset;
  uint32_t FWidth;
};

// What tables and queries share: a connection, opening, moving in the dataset's order, a filter
// and the fields of the current record.
class TAdsDataSet {
 public:
  TAdsDataSet() = default;
  virtual ~TAdsDataSet();
  TAdsDataSet(const TAdsDataSet&) = delete;
  TAdsDataSet& operator=(const TAdsDataSet&) = delete;

  void SetAdsConnection(TAdsConnection* value);
  TAdsConnection* GetAdsConnection() const { return FConnection; }

  // Opening connects the connection when it is not connected, and goes to the first record.
  void Open();
  void Close();
  void SetActive(bool value) { value ? Open() : Close(); }
  bool GetActive() const { return FFile != nullptr; }

  void First();
  // Inline for the common step, a next position that is visible; the rest goes the general way.
  void Next() {
    if (FHasRecord && FFile != nullptr && FPos + 1 < FRangeHi) {
      if (const uint8_t* record = VisibleRecord(FPos + 1)) {
        FPos += 1;
        FRecord = record;
        FBof = FEof = false;
        return;
      }
    }
    NextSearching();
  }
  void Prior();
  void Last();
  bool GetEof() const { return FEof; }
  bool GetBof() const { return FBof; }
  bool IsEmpty() const { return !FHasRecord; }
  // Records visible now: not deleted, within the range, passing the filter.
  int64_t GetRecordCount();
  // Physical number (from 1) of the current record; 0 when there is none.
  uint32_t GetRecNo() const { return FHasRecord ? RecNoAt(FPos) : 0; }

  const TAdsFieldDefs& GetFieldDefs() const { return FFieldDefs; }
  size_t GetFieldCount() const { return FFields.size(); }
  TAdsField& GetField(size_t index) { return *FFields.at(index); }
  // Field names compare ignoring case; FieldByName raises EADSDatabaseError for a missing one.
  TAdsField& FieldByName(const std::string& name) {
    if (TAdsField* field = FindField(name)) return *field;
    RaiseFieldNotFound(name);
  }
  TAdsField* FindField(const std::string& name) {
    const int i = FFieldDefs.IndexOf(name);
    return i < 0 ? nullptr : FFields[static_cast<size_t>(i)].get();
  }

  // A filter of comparisons joined by AND, applied while Filtered is on.
  void SetFilter(const std::string& value);
  const std::string& GetFilter() const { return FFilter; }
  void SetFiltered(bool value);
  bool GetFiltered() const { return FFiltered; }

 protected:
  // Opens the file and sets the order; called by Open with the connection connected.
  virtual void OpenCursor() = 0;
  virtual void CloseCursor() {}
  [[noreturn]] void RaiseError(const std::string& what) const;

  TAdsConnection& RequireConnection();
  void SetFile(std::unique_ptr<TAdtFile> file);
  TAdtFile& GetFile() { return *FFile; }
  // Natural order, or the given record numbers in order.
  void SetNaturalOrder();
  void SetOrder(std::vector<uint32_t> order);
  // Positions [lo, hi) of the ordered view are in range.
  void SetRangeBounds(size_t lo, size_t hi);
  bool IsOrdered() const { return FOrdered; }
  const std::vector<uint32_t>& GetOrder() const { return FOrder; }
  bool Visible(size_t pos);
  // Makes `pos` current (a visible position).
  void MoveTo(size_t pos);
  size_t GetPos() const { return FPos; }
  bool HasRecord() const { return FHasRecord; }
  size_t RangeLo() const { return FRangeLo; }
  size_t RangeHi() const { return FRangeHi; }

 private:
  friend class TAdsField;
  friend class TAdsConnection;
  // The current record, kept between moves while the file's window still holds it (the file
  // clears FRecord when it replaces its window): every field of every record is read through here.
  const uint8_t* CurrentRecord() {
    if (FRecord != nullptr) return FRecord;
    return LoadCurrentRecord();
  }
  const uint8_t* LoadCurrentRecord();
  void ForgetCurrentRecord() { FRecord = nullptr; }
  // The record at `pos` when it is visible, else nullptr. Inline: a move reads it once per record.
  const uint8_t* VisibleRecord(size_t pos) {
    const uint32_t recNo = RecNoAt(pos);
    const uint8_t* record = FFile->ReadRecord(recNo);
    // Records of an ordered view were checked when it was built.
    if (!FOrdered && !FFile->IsLiveRecord(record, recNo)) return nullptr;
    if (!FConditions.empty() && !MatchesConditions(record, recNo)) return nullptr;
    return record;
  }
  bool MatchesConditions(const uint8_t* record, uint32_t recNo) const;
  [[noreturn]] void RaiseFieldNotFound(const std::string& name) const;
  void NextSearching();
  uint32_t RecNoAt(size_t pos) const { return FOrdered ? FOrder[pos] : static_cast<uint32_t>(pos + 1); }
  void CompileFilter();
  void Detached() { FConnection = nullptr; }

  TAdsConnection* FConnection = nullptr;
  std::unique_ptr<TAdtFile> FFile;
  TAdsFieldDefs FFieldDefs;
  std::vector<std::unique_ptr<TAdsField>> FFields;
  bool FOrdered = false;
  std::vector<uint32_t> FOrder;
  size_t FRangeLo = 0;
  size_t FRangeHi = 0;
  size_t FPos = 0;
  bool FHasRecord = false;
  // The current record in the file's window, or nullptr when it is not loaded (or there is none).
  const uint8_t* FRecord = nullptr;
  bool FEof = true;
  bool FBof = true;
  std::string FFilter;
  bool FFiltered = false;
  std::vector<TAdsCondition> FConditions;
  int64_t FCountCache = -1;
};

// An import reads every field of every record, so the accessors read the commonest types here,
// straight from the record (the type first: a field is only read as wide as it is). Every other
// type, a NULL form and a bad value go through the AdtFieldAs... functions, which give the same
// results for every type. Forced inline: a loop reading many fields is a large function, in which
// the compiler would otherwise call some of them out of line, one call per field and record.

[[gnu::always_inline]] inline std::string TAdsField::AsString() const {
  const uint8_t* record = FDataSet.CurrentRecord();
  if (record == nullptr) return {};
  if (FType == aftCharacter || FType == aftCiCharacter) return AdtWindowFixedText(record + FOffset, FWidth);
  return AdtWindowFieldAsString(*FDataSet.FFile, *FDef, record, FDataSet.GetRecNo());
}

[[gnu::always_inline]] inline int64_t TAdsField::AsInteger() const {
  const uint8_t* record = FDataSet.CurrentRecord();
  if (record == nullptr) return 0;
  if (FType == aftInteger) {
    const uint32_t stored = GetU32(record + FOffset);
    if (stored != 0x80000000u) return static_cast<int32_t>(stored);  // not NULL
  }
  return AdtFieldAsInteger(*FDataSet.FFile, *FDef, record, FDataSet.GetRecNo());
}

[[gnu::always_inline]] inline double TAdsField::AsFloat() const {
  const uint8_t* record = FDataSet.CurrentRecord();
  if (record == nullptr) return 0;
  const uint8_t* p = record + FOffset;
  double value;
  if (FType == aftDouble || FType == aftCurDouble) {
    const uint64_t bits = GetU64(p);
    if (bits != 0x8000000000000020ull) {  // not the NULL pattern
      std::memcpy(&value, &bits, 8);
      return value;
    }
  } else if (FType == aftNumeric) {
    if (AdtWindowPlainDecimal(p, FWidth, value)) return value;  // never a NULL form
  }
  return AdtFieldAsFloat(*FDataSet.FFile, *FDef, record, FDataSet.GetRecNo());
}

[[gnu::always_inline]] inline rtl::Currency TAdsField::AsCurrency() const {
  const uint8_t* record = FDataSet.CurrentRecord();
  if (record == nullptr) return 0;
  if (FType == aftMoney) {
    const uint64_t stored = GetU64(record + FOffset);
    if (stored != 0x8000000000000000ull) return static_cast<int64_t>(stored);  // not NULL
  }
  return AdtFieldAsCurrency(*FDataSet.FFile, *FDef, record, FDataSet.GetRecNo());
}

[[gnu::always_inline]] inline bool TAdsField::AsBoolean() const {
  const uint8_t* record = FDataSet.CurrentRecord();
  if (record == nullptr) return false;
  if (FType == aftLogical) return AdtLogicalIsTrue(record[FOffset]);
  return AdtFieldAsBoolean(*FDataSet.FFile, *FDef, record, FDataSet.GetRecNo());
}

[[gnu::always_inline]] inline rtl::TDateTime TAdsField::AsDateTime() const {
  const uint8_t* record = FDataSet.CurrentRecord();
  if (record == nullptr) return 0;
  const TAdtFieldType type = FType;
  if (type == aftDate || type == aftTimeStamp || type == aftModTime) {
    // A day of NULL (0) or out of range, or a time that is not a time of day, goes the long way.
    const uint8_t* p = record + FOffset;
    const int64_t day = static_cast<int32_t>(GetU32(p));
    if (day >= kFirstJulianDay && day <= kLastJulianDay) {
      // A whole day: JulianDayToDateTime(day, 0) without adding its zero fraction, the same bits.
      if (type == aftDate) return static_cast<double>(day - kJulianDayOfDelphiEpoch);
      const int64_t ms = static_cast<int32_t>(GetU32(p + 4));
      if (ms >= 0 && ms < kMsPerDay) return JulianDayToDateTime(day, ms);
    }
  }
  return AdtFieldAsDateTime(*FDataSet.FFile, *FDef, record, FDataSet.GetRecNo());
}

// A table of the connection's folder, in natural order or in the order of a named index.
// Indexes are built in memory from the key fields the index names stand for (".ADI" files are
// not read); see the list in ads_table.cpp.
class TAdsTable : public TAdsDataSet {
 public:
  // Only while closed.
  void SetTableName(const std::string& value);
  const std::string& GetTableName() const { return FTableName; }
  // An empty name is natural order. While open: switches order, drops the range, keeps the
  // current record; an index that cannot be built closes the table and raises.
  void SetIndexName(const std::string& value);
  const std::string& GetIndexName() const { return FIndexName; }

  // Whether the table exists on the connection (false when the connection is not connected).
  bool Exists() const;

  // Goes to the first visible record whose leading key fields equal the values (as many
  // values as key fields at most); on a miss the position stays and the result is False.
  bool FindKey(const std::vector<TAdsValue>& values);
  // Keeps the records whose leading key fields lie between start and end (inclusive), and
  // goes to the first of them.
  void SetRange(const std::vector<TAdsValue>& startValues, const std::vector<TAdsValue>& endValues);
  void CancelRange();

  // The key fields of the current index (empty in natural order).
  const std::vector<std::string>& GetIndexFieldNames() const { return FKeyFieldNames; }

 protected:
  void OpenCursor() override;
  void CloseCursor() override;

 private:
  void BuildIndex();
  std::vector<TAdsSearchPart> EncodeSearch(const std::vector<TAdsValue>& values, const char* what);
  int CompareAt(size_t pos, const std::vector<TAdsSearchPart>& parts) const;
  size_t LowerBound(const std::vector<TAdsSearchPart>& parts, size_t lo, size_t hi) const;
  size_t UpperBound(const std::vector<TAdsSearchPart>& parts, size_t lo, size_t hi) const;

  std::string FTableName;
  std::string FIndexName;
  std::vector<std::string> FKeyFieldNames;
  std::vector<size_t> FKeyFields;
  std::vector<size_t> FKeyOffsets;
  size_t FKeyWidth = 0;
  std::vector<uint8_t> FKeys;  // FKeyWidth bytes per ordered position
};

// The SQL text of a query, line by line.
class TAdsSQL {
 public:
  void Add(const std::string& line) { FLines.push_back(line); }
  void Clear() { FLines.clear(); }
  size_t GetCount() const { return FLines.size(); }
  const std::string& operator[](size_t index) const { return FLines.at(index); }
  // The lines joined by line breaks.
  std::string GetText() const;

 private:
  std::vector<std::string> FLines;
};

// A live query: SELECT * FROM "T" [WHERE F op literal [AND ...]] [ORDER BY F, ...]; its records
// are the table's, read as the cursor reaches them.
class TAdsQuery : public TAdsDataSet {
 public:
  TAdsSQL& GetSQL() { return FSQL; }
  void SetRequestLive(bool value) { FRequestLive = value; }
  bool GetRequestLive() const { return FRequestLive; }

 protected:
  void OpenCursor() override;

 private:
  TAdsSQL FSQL;
  bool FRequestLive = false;
};

}  // namespace ads
