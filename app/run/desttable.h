// What the import needs of the tables it touches: the engine's destination tables (and the
// database that opens them) and the Advantage identifier table. The import run adapts its table
// components to these.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/rtl/sysutils.h"

namespace orvex {

// A date-time kept apart from the plain double of a float value.
struct TDestDateTime {
  rtl::TDateTime Value = 0;
  bool operator==(const TDestDateTime&) const = default;
};

// A value as the dataset framework's field assignment takes it: NULL (monostate), Boolean, whole
// number, float, date-time or text. The field converts it to its own type.
using TDestValue = std::variant<std::monostate, bool, int64_t, double, TDestDateTime, std::string>;

// One destination table on its current index and record. Field names match without regard to case;
// a name the table lacks raises EDatabaseError, as the dataset framework's field lookup does.
// Writing a field outside edit or insert mode raises, as does FindKey while a record is edited.
class IDestTable {
 public:
  virtual ~IDestTable() = default;

  virtual bool GetActive() const = 0;
  // The table name as opened, for example "Contact.dat".
  virtual std::string GetTableName() const = 0;

  virtual std::string GetIndexName() const = 0;
  // Switches the order; like the table component's setter it first puts the table into browse mode
  // (posting a record being edited or inserted), also when the name does not change.
  virtual void SetIndexName(const std::string& indexName) = 0;

  // Positions on the first record whose current index key equals the values; false leaves the
  // position unchanged. Raises while a record is being edited or inserted.
  virtual bool FindKey(const std::vector<std::string>& keyValues) = 0;
  // Positions on the first record, in index order, whose field equals the value; false leaves the
  // position unchanged.
  virtual bool Locate(const std::string& fieldName, const std::string& value, bool caseInsensitive) = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool GetEof() const = 0;

  virtual void Append() = 0;
  virtual void Edit() = 0;
  virtual void Post() = 0;
  // Drops the record being appended or edited; nothing in browse mode.
  virtual void Cancel() = 0;

  virtual bool IsFieldNull(const std::string& fieldName) const = 0;
  // Whether the field holds text (a string or a memo), as opposed to a date, number or Boolean.
  virtual bool IsTextField(const std::string& fieldName) const = 0;
  virtual std::string GetFieldText(const std::string& fieldName) const = 0;
  // The field's value as a 32-bit integer (0 when NULL); text that is no integer raises.
  virtual int32_t GetFieldInteger(const std::string& fieldName) const = 0;
  virtual void SetFieldText(const std::string& fieldName, const std::string& value) = 0;
  virtual void SetFieldInteger(const std::string& fieldName, int32_t value) = 0;
  virtual void SetFieldBoolean(const std::string& fieldName, bool value) = 0;
  virtual void SetFieldDateTime(const std::string& fieldName, rtl::TDateTime value) = 0;
  // The framework's general assignment: NULL clears the field, anything else is converted to the
  // field's type (EConvertError when it does not convert).
  virtual void SetFieldValue(const std::string& fieldName, const TDestValue& value) = 0;
};

// The destination database: opens its tables by name, closed tables being freed with their object.
class IDestDatabase {
 public:
  virtual ~IDestDatabase() = default;
  // Opens the table on the given index ("" for none); raises when it cannot be opened.
  virtual std::unique_ptr<IDestTable> OpenTable(const std::string& tableName, const std::string& indexName) = 0;
};

// A source table used for look-ups by key (the identifier table of the provider NPI).
class ISourceLookupTable {
 public:
  virtual ~ISourceLookupTable() = default;

  virtual bool GetActive() const = 0;
  virtual bool FindKey(const std::vector<std::string>& keyValues) = 0;
  // Whether the table's field definitions hold the name, ignoring case.
  virtual bool HasField(const std::string& fieldName) const = 0;
  virtual std::string GetFieldText(const std::string& fieldName) const = 0;
};

}  // namespace orvex
