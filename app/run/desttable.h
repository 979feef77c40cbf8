// What the conversion functions need of the tables they touch: the engine's destination tables
// and the Advantage identifier table. The import run adapts its table components to these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/sysutils.h"

namespace orvex {

// One destination table on its current index and record. Field names match without regard to case;
// a name the table lacks raises EDatabaseError, as the dataset framework's field lookup does.
class IDestTable {
 public:
  virtual ~IDestTable() = default;

  virtual bool GetActive() const = 0;
  // The table name as opened, for example "Contact.dat".
  virtual std::string GetTableName() const = 0;

  // Positions on the first record whose current index key equals the values; false leaves the
  // position unchanged.
  virtual bool FindKey(const std::vector<std::string>& keyValues) = 0;
  virtual void Next() = 0;
  virtual bool GetEof() const = 0;

  virtual void Append() = 0;
  virtual void Edit() = 0;
  virtual void Post() = 0;

  virtual bool IsFieldNull(const std::string& fieldName) const = 0;
  virtual std::string GetFieldText(const std::string& fieldName) const = 0;
  virtual void SetFieldText(const std::string& fieldName, const std::string& value) = 0;
  virtual void SetFieldInteger(const std::string& fieldName, int32_t value) = 0;
  virtual void SetFieldBoolean(const std::string& fieldName, bool value) = 0;
  virtual void SetFieldDateTime(const std::string& fieldName, rtl::TDateTime value) = 0;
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
