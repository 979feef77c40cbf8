// Destination tables of the import over real engine table files: a database folder with its own
// engine and session, table creation from a compact field list, and IDestTable over TDataCursor.
// The run is switched to the table component once that exists; keep this adapter thin.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/run/desttable.h"

namespace trelsa {
class TDataCursor;
class TDataDirectory;
class TDataSession;
class TEngineInstanceScope;
}  // namespace trelsa

namespace testsupport {

// One field: Type 'S' string (Length characters), 'I' integer, 'A' auto-increment integer,
// 'B' Boolean, 'D' date, 'T' date and time, 'F' float.
struct TDestField {
  std::string Name;
  char Type = 'S';
  uint16_t Length = 0;
  bool Required = false;
};

struct TDestIndex {
  std::string Name;
  std::vector<std::string> Fields;
  bool Unique = false;
  bool CaseInsensitive = false;
};

// A stored record: field name -> text as GetFieldText gives it; NULL fields are absent.
using TDestRow = std::map<std::string, std::string>;

// An engine with one session and one directory on a folder; one per test at a time.
class TCursorDestDatabase : public orvex::IDestDatabase {
 public:
  explicit TCursorDestDatabase(const std::string& folder);
  ~TCursorDestDatabase() override;
  TCursorDestDatabase(const TCursorDestDatabase&) = delete;
  TCursorDestDatabase& operator=(const TCursorDestDatabase&) = delete;

  const std::string& GetFolder() const { return FFolder; }
  // For code that works on the engine's cursors directly (the benchmark's raw appends).
  trelsa::TDataDirectory* GetDirectory() const { return FDirectory; }
  // Creates the table with a record-ID primary index and the given secondary indexes.
  void CreateTable(const std::string& tableName, const std::vector<TDestField>& fields,
                   const std::vector<TDestIndex>& indexes);
  std::unique_ptr<orvex::IDestTable> OpenTable(const std::string& tableName, const std::string& indexName) override;
  // Every record of the table in the order of the index ("" the record-ID order).
  std::vector<TDestRow> ReadRows(const std::string& tableName, const std::string& indexName = "");
  // The number of tables opened so far, to see that a run wrote nowhere.
  int GetOpenCount() const { return FOpenCount; }

 private:
  std::string FFolder;
  std::unique_ptr<trelsa::TEngineInstanceScope> FScope;
  trelsa::TDataDirectory* FDirectory = nullptr;
  int FOpenCount = 0;
};

class TCursorDestTable : public orvex::IDestTable {
 public:
  TCursorDestTable(trelsa::TDataDirectory* directory, const std::string& tableName, const std::string& indexName);
  ~TCursorDestTable() override;
  TCursorDestTable(const TCursorDestTable&) = delete;
  TCursorDestTable& operator=(const TCursorDestTable&) = delete;

  bool GetActive() const override { return FCursor != nullptr; }
  std::string GetTableName() const override { return FTableName; }
  std::string GetIndexName() const override;
  void SetIndexName(const std::string& indexName) override;
  bool FindKey(const std::vector<std::string>& keyValues) override;
  bool Locate(const std::string& fieldName, const std::string& value, bool caseInsensitive) override;
  void First() override;
  void Next() override;
  bool GetEof() const override { return FEof; }
  void Append() override;
  void Edit() override;
  void Post() override;
  void Cancel() override;
  bool IsFieldNull(const std::string& fieldName) const override;
  bool IsTextField(const std::string& fieldName) const override;
  std::string GetFieldText(const std::string& fieldName) const override;
  int32_t GetFieldInteger(const std::string& fieldName) const override;
  void SetFieldText(const std::string& fieldName, const std::string& value) override;
  void SetFieldInteger(const std::string& fieldName, int32_t value) override;
  void SetFieldBoolean(const std::string& fieldName, bool value) override;
  void SetFieldDateTime(const std::string& fieldName, rtl::TDateTime value) override;
  void SetFieldValue(const std::string& fieldName, const orvex::TDestValue& value) override;

  // Every field of the current record that is not NULL.
  TDestRow CurrentRow() const;

 private:
  enum class TState { Browse, Insert, Edit };
  struct TFieldRef;
  TFieldRef Field(const std::string& fieldName) const;
  void CheckWritable() const;
  void CheckBrowse();
  void ReadCurrent();
  std::string TextOf(const TFieldRef& field) const;
  void Store(const TFieldRef& field, const orvex::TDestValue& value);
  void StoreText(const TFieldRef& field, const std::string& text);

  trelsa::TDataCursor* FCursor = nullptr;
  std::string FTableName;
  std::vector<uint8_t> FRecord;
  TState FState = TState::Browse;
  bool FEof = true;
};

}  // namespace testsupport
