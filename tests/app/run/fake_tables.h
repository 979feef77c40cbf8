// In-memory stand-ins for the destination tables and the identifier table that the conversion
// functions use: records in index order, case-insensitive field names, dataset states.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/run/desttable.h"
#include "engine/foundation/charcase.h"

namespace testfakes {

using Row = std::map<std::string, std::optional<std::string>>;  // upper-cased name -> value (nullopt: null)

// Keeps records in memory, in the order of the key fields given to the constructor. A cursor
// (FPos) and a Browse, Insert or Edit state control where each read goes. While a record is being
// appended or edited, every read goes to FBuffer. With no key fields every key is the same empty
// vector, so new records simply go to the end in the order they are stored.
class FakeDestTable : public orvex::IDestTable {
 public:
  // keyFields: the fields of the current index, in order; records are kept sorted by them.
  FakeDestTable(std::string tableName, const std::vector<std::string>& fields, std::vector<std::string> keyFields = {})
      : FTableName(std::move(tableName)) {
    // Field names are kept upper-cased, which makes every later lookup through CheckField
    // case-insensitive.
    for (const std::string& f : fields) FFields.insert(Upper(f));
    // Key fields are upper-cased too, so that KeyOf can find them in a row. A key field that is
    // not also in fields makes KeyOf throw std::out_of_range.
    for (const std::string& k : keyFields) FKeyFields.push_back(Upper(k));
  }

  // Public so tests can close the table: CheckOpen then throws, and GetActive reports it closed.
  bool FActive = true;
  std::vector<Row> FRows;
  // Counts only Post calls. AddRow stores records without posting, so records a test seeds are not
  // counted.
  int FPosts = 0;

  // Adds a stored record directly, in index order.
  void AddRow(const std::map<std::string, std::string>& values) {
    // Starting from EmptyRow gives every field an entry, null unless named here. An unknown name
    // throws before anything is stored. Store also moves the cursor to the new record.
    Row row = EmptyRow();
    for (const auto& [name, value] : values) row[CheckField(name)] = value;
    Store(row);
  }

  // The record being appended or edited, for tests of the current destination record.
  const Row& Buffer() const { return FBuffer; }
  // Reads through Current, so during Append or Edit this returns the unposted buffer. A name that
  // is not a field throws std::out_of_range here, not EDatabaseError.
  std::optional<std::string> Value(const std::string& field) const {
    return Current().at(Upper(field));
  }

  bool GetActive() const override { return FActive; }
  std::string GetTableName() const override { return FTableName; }

  // Linear search for an exact, case-sensitive match of the whole key, with null parts compared as
  // empty text. A hit also returns to Browse, which abandons any pending append or edit. A miss
  // leaves the cursor and state as they were.
  bool FindKey(const std::vector<std::string>& keyValues) override {
    CheckOpen();
    for (size_t i = 0; i < FRows.size(); ++i) {
      if (KeyOf(FRows[i]) == keyValues) {
        FPos = static_cast<int>(i);
        FState = State::Browse;
        return true;
      }
    }
    return false;
  }
  std::string GetIndexName() const override { return FIndexName; }
  void SetIndexName(const std::string& indexName) override { FIndexName = indexName; }
  // Finds the first match in index order, with null read as empty text. Unlike FindKey it leaves
  // the state alone, so during an append reads still go to the buffer.
  bool Locate(const std::string& fieldName, const std::string& value, bool caseInsensitive) override {
    CheckOpen();
    const std::string field = CheckField(fieldName);
    for (size_t i = 0; i < FRows.size(); ++i) {
      const std::string stored = FRows[i].at(field).value_or("");
      if (caseInsensitive ? Upper(stored) == Upper(value) : stored == value) {
        FPos = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  void First() override {
    CheckOpen();
    FPos = 0;
  }
  void Next() override {
    CheckOpen();
    // Stops at the record count, so GetEof stays true after the last record and never runs past
    // it.
    if (FPos < static_cast<int>(FRows.size())) ++FPos;
  }
  bool GetEof() const override { return FPos >= static_cast<int>(FRows.size()); }

  void Append() override {
    CheckOpen();
    // The new record is only a buffer of nulls. It reaches FRows only when Post is called.
    FBuffer = EmptyRow();
    FState = State::Insert;
  }
  void Edit() override {
    CheckOpen();
    if (GetEof() || FPos < 0) throw rtl::EDatabaseError("No current record");
    FBuffer = FRows[static_cast<size_t>(FPos)];
    FState = State::Edit;
  }
  // An edited record is removed and stored again, so a changed key moves it to its new place in
  // the index. The cursor follows it there.
  void Post() override {
    if (FState == State::Browse) throw rtl::EDatabaseError("Dataset not in edit or insert mode");
    if (FState == State::Edit) FRows.erase(FRows.begin() + FPos);
    Store(FBuffer);
    FState = State::Browse;
    ++FPosts;
  }

  // Nothing is written to FRows. Leaving the buffer as it is does no harm, because Current reads
  // FRows while browsing.
  void Cancel() override { FState = State::Browse; }
  bool IsTextField(const std::string& fieldName) const override {
    CheckField(fieldName);
    return true;
  }
  // A null field reads as 0. Text that is not a number makes std::stoi throw.
  int32_t GetFieldInteger(const std::string& fieldName) const override {
    return std::stoi(Current().at(CheckField(fieldName)).value_or("0"));
  }
  // Only the text and empty alternatives of TDestValue are accepted. The empty one stores NULL.
  void SetFieldValue(const std::string& fieldName, const orvex::TDestValue& value) override {
    if (const auto* text = std::get_if<std::string>(&value)) Write(fieldName, *text);
    else if (std::holds_alternative<std::monostate>(value)) WriteNull(fieldName);
    else throw rtl::EDatabaseError("the fake takes text or NULL only");
  }
  bool IsFieldNull(const std::string& fieldName) const override {
    return !Current().at(CheckField(fieldName)).has_value();
  }
  std::string GetFieldText(const std::string& fieldName) const override {
    return Current().at(CheckField(fieldName)).value_or("");
  }
  void SetFieldText(const std::string& fieldName, const std::string& value) override { Write(fieldName, value); }
  void SetFieldInteger(const std::string& fieldName, int32_t value) override {
    Write(fieldName, std::to_string(value));
  }
  void SetFieldBoolean(const std::string& fieldName, bool value) override {
    // Booleans are stored as the words True and False, which is what the tests compare against.
    Write(fieldName, value ? "True" : "False");
  }
  void SetFieldDateTime(const std::string& fieldName, rtl::TDateTime value) override {
    // A date is stored as a tag plus std::to_string of the serial number, so 45000.25 is stored as
    // "date:45000.250000". Tests build the same text to compare.
    Write(fieldName, "date:" + std::to_string(value));
  }

 private:
  enum class State { Browse, Insert, Edit };

  static std::string Upper(const std::string& s) { return trelsa::AnsiUpperCase(s); }

  // Returns the upper-cased key to use in Row. The error message keeps the name as the caller
  // wrote it.
  std::string CheckField(const std::string& name) const {
    std::string upper = Upper(name);
    if (!FFields.count(upper)) throw rtl::EDatabaseError(FTableName + ": Field '" + name + "' not found");
    return upper;
  }
  void CheckOpen() const {
    if (!FActive) throw rtl::EDatabaseError("Cannot perform this operation on a closed dataset");
  }
  Row EmptyRow() const {
    Row row;
    for (const std::string& f : FFields) row[f] = std::nullopt;
    return row;
  }
  // Null key fields count as empty text, both in FindKey matches and in sort order.
  std::vector<std::string> KeyOf(const Row& row) const {
    std::vector<std::string> key;
    for (const std::string& k : FKeyFields) key.push_back(row.at(k).value_or(""));
    return key;
  }
  // upper_bound places a record after every record with an equal key, so duplicates keep the order
  // they were stored in. If A1 and then B2 are stored with the same phone, B2 sits after A1. Keys
  // compare as vectors of strings, case-sensitively.
  void Store(const Row& row) {
    auto key = KeyOf(row);
    auto at = std::upper_bound(FRows.begin(), FRows.end(), key,
                               [this](const std::vector<std::string>& k, const Row& r) { return k < KeyOf(r); });
    FPos = static_cast<int>(at - FRows.begin());
    FRows.insert(at, row);
  }
  // Insert and Edit read the buffer, so code that fills a record can read back what it has set so
  // far.
  const Row& Current() const {
    if (FState != State::Browse) return FBuffer;
    if (FPos < 0 || GetEof()) throw rtl::EDatabaseError("No current record");
    return FRows[static_cast<size_t>(FPos)];
  }
  void Write(const std::string& fieldName, const std::string& value) {
    // The field is checked before the state, so an unknown field is reported even when not
    // editing.
    std::string upper = CheckField(fieldName);
    if (FState == State::Browse) throw rtl::EDatabaseError("Dataset not in edit or insert mode");
    FBuffer[upper] = value;
  }

  void WriteNull(const std::string& fieldName) {
    std::string upper = CheckField(fieldName);
    if (FState == State::Browse) throw rtl::EDatabaseError("Dataset not in edit or insert mode");
    FBuffer[upper] = std::nullopt;
  }

  std::string FTableName;
  // Only kept for GetIndexName. It never changes the sort order, which stays fixed by FKeyFields.
  std::string FIndexName;
  std::set<std::string> FFields;
  std::vector<std::string> FKeyFields;
  Row FBuffer;
  // -1 means no current record until First, FindKey, Locate or Store sets one.
  int FPos = -1;
  State FState = State::Browse;
};

// The identifier table: records found by two key values.
class FakeLookupTable : public orvex::ISourceLookupTable {
 public:
  bool FActive = true;
  std::set<std::string> FFields;  // upper-cased
  // Records are found only by an exact match of the whole key vector. Each record maps upper-cased
  // field names to text.
  std::map<std::vector<std::string>, std::map<std::string, std::string>> FRecords;
  // Points into FRecords, whose std::map nodes stay in place while no record is erased. A failed
  // FindKey leaves the previous hit current.
  const std::map<std::string, std::string>* FCurrent = nullptr;

  bool GetActive() const override { return FActive; }
  // FActive is not checked here; only GetActive reports it.
  bool FindKey(const std::vector<std::string>& keyValues) override {
    auto it = FRecords.find(keyValues);
    if (it == FRecords.end()) return false;
    FCurrent = &it->second;
    return true;
  }
  bool HasField(const std::string& fieldName) const override {
    return FFields.count(trelsa::AnsiUpperCase(fieldName)) > 0;
  }
  std::string GetFieldText(const std::string& fieldName) const override {
    // Throws when no key has been found yet or the field is not listed in FFields. A listed field
    // that the record lacks throws std::out_of_range from at instead.
    if (FCurrent == nullptr || !HasField(fieldName)) throw rtl::EDatabaseError("Field '" + fieldName + "' not found");
    return FCurrent->at(trelsa::AnsiUpperCase(fieldName));
  }
};

}  // namespace testfakes
