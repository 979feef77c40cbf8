// Shared fixtures of the table-file tests: a log that keeps its lines, digests, and the worked
// five-field table.
#pragma once

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/files/datafile.h"
#include "engine/core/files/tabledefs.h"
#include "engine/core/files/tablefile.h"
#include "tests/support/error_code.h"

namespace tablefixtures {

// The shared table a file belongs to, as the cache asks it.
class TFakeTable : public trelsa::IBufferTable {
 public:
  explicit TFakeTable(std::string name) : Name(std::move(name)) {}
  bool GetIsRemote() const override { return false; }
  bool GetWrittenTo() const override { return WrittenTo; }
  void SetWrittenTo(bool value) override { WrittenTo = value; }
  bool GetInTransaction() const override { return false; }
  bool GetForceBufferFlush() const override { return false; }
  std::string GetTableName() const override { return Name; }
  std::string GetDatabaseName() const override { return "db"; }
  std::string Name;
  bool WrittenTo = false;
};

// A table object per name, alive for the whole test program; files only ask its name and flags.
inline TFakeTable* Table(const std::string& name) {
  static std::map<std::string, std::unique_ptr<TFakeTable>> tables;
  auto& slot = tables[name];
  if (!slot) slot = std::make_unique<TFakeTable>(name);
  return slot.get();
}

class TLines : public trelsa::TTableLog {
 public:
  void DoLog(const std::string& line) override { Lines.push_back(line); }
  std::vector<std::string> Lines;
};

inline std::array<uint8_t, 16> DigestBytes(uint8_t seed) {
  std::array<uint8_t, 16> d;
  for (int i = 0; i < 16; ++i) d[i] = static_cast<uint8_t>(seed + i * 7);
  return d;
}

inline trelsa::TMD5Digest Digest(uint8_t seed) { return trelsa::MD5DigestFromBytes(DigestBytes(seed).data()); }

inline trelsa::TFieldDefinition Field(uint16_t number, const std::string& name, uint8_t type, uint8_t subType = 0,
                                      uint16_t length = 0) {
  trelsa::TFieldDefinition f;
  f.FieldNum = number;
  f.FieldName = name;
  f.DataType = type;
  f.SubType = subType;
  f.Length = length;
  return f;
}

// ID (auto-increment), Name string(40), Born date, Notes memo, Balance BCD.
inline std::vector<trelsa::TFieldDefinition> WorkedFields() {
  using namespace trelsa;
  return {Field(1, "ID", ftInteger, stAutoInc), Field(2, "Name", ftString, 0, 40), Field(3, "Born", ftDate),
          Field(4, "Notes", ftBlob, stMemo), Field(5, "Balance", ftBCD)};
}

inline trelsa::TDefinitionContext Context() {
  trelsa::TDefinitionContext c;
  c.TableName = "people";
  return c;
}

// A data file of the worked table created in Store: header and definitions written.
inline void CreateWorkedDataFile(trelsa::TDataFile& file, const trelsa::TTableCipher* cipher = nullptr,
                                 const trelsa::TMD5Digest& signature = Digest(1)) {
  using namespace trelsa;
  std::vector<TFieldDefinition> fields = WorkedFields();
  CheckFieldDefinitions(true, false, fields, Context());
  file.SetClock([] { return 46000.5; });
  file.CreateFile(signature);
  // An encrypted table stores its password's enciphered digest; a plain one any digest the test picks.
  auto password = dynamic_cast<const TPasswordCipher*>(cipher);
  file.UpdateHeader(0, 1, 2, cipher != nullptr, password ? password->GetEncryptedDigest() : Digest(9),
                    "People of the practice", 4096, 512, 0);
  file.SetCipher(cipher);
  file.SetFieldDefinitions(fields);
  file.WriteHeader(true);
  file.WriteFieldDefinitions();
}

inline int ExpectCode(const std::function<void()>& action) { return testsupport::CodeOf(action); }

}  // namespace tablefixtures
