// The import's destination tables over the engine's table component: IDestTable is a TTRELSATable
// of a database component, IDestDatabase opens such tables by name. Replace mode's lookups are the
// table's FindKey on the index "By " + key field.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/run/desttable.h"

namespace trelsa::components {
class TTRELSATable;
}

namespace orvex {

class TComponentDestTable : public IDestTable {
 public:
  // Opens the table of the database (a database component's name) on the index ("" for the
  // primary order); raises when it cannot be opened.
  TComponentDestTable(const std::string& databaseName, const std::string& tableName, const std::string& indexName);
  ~TComponentDestTable() override;
  TComponentDestTable(const TComponentDestTable&) = delete;
  TComponentDestTable& operator=(const TComponentDestTable&) = delete;

  trelsa::components::TTRELSATable& Table() const { return *FTable; }

  bool GetActive() const override;
  std::string GetTableName() const override;
  std::string GetIndexName() const override;
  void SetIndexName(const std::string& indexName) override;
  bool FindKey(const std::vector<std::string>& keyValues) override;
  bool Locate(const std::string& fieldName, const std::string& value, bool caseInsensitive) override;
  void First() override;
  void Next() override;
  bool GetEof() const override;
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
  void SetFieldValue(const std::string& fieldName, const TDestValue& value) override;

 private:
  std::unique_ptr<trelsa::components::TTRELSATable> FTable;
};

// The destination database: a database component known by name (its directory set by whoever
// chose the database).
class TComponentDestDatabase : public IDestDatabase {
 public:
  explicit TComponentDestDatabase(std::string databaseName) : FDatabaseName(std::move(databaseName)) {}
  const std::string& GetDatabaseName() const { return FDatabaseName; }
  std::unique_ptr<IDestTable> OpenTable(const std::string& tableName, const std::string& indexName) override;

 private:
  std::string FDatabaseName;
};

}  // namespace orvex
