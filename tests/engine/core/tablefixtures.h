// Shared fixtures of the table-file tests: a stand-in cipher, a log that keeps its lines, and the
// worked five-field table.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/datafile.h"
#include "engine/core/tabledefs.h"
#include "engine/core/tablefile.h"

namespace tablefixtures {

// A keyed block chain over whole 8-byte blocks (trailing bytes stay clear), restarted per buffer, as
// the table cipher is. It only has to make plain bytes unreadable and come back exactly.
class TTestCipher : public trelsa::TTableCipher {
 public:
  explicit TTestCipher(uint8_t key) : FKey(key) {}
  void Encrypt(uint8_t* buffer, size_t size) const override {
    uint8_t chain[8] = {FKey, 1, 2, 3, 4, 5, 6, 7};
    for (size_t b = 0; b + 8 <= size; b += 8)
      for (int i = 0; i < 8; ++i) {
        buffer[b + i] = static_cast<uint8_t>((buffer[b + i] ^ chain[i]) + FKey + i);
        chain[i] = buffer[b + i];
      }
  }
  void Decrypt(uint8_t* buffer, size_t size) const override {
    uint8_t chain[8] = {FKey, 1, 2, 3, 4, 5, 6, 7};
    for (size_t b = 0; b + 8 <= size; b += 8)
      for (int i = 0; i < 8; ++i) {
        uint8_t c = buffer[b + i];
        buffer[b + i] = static_cast<uint8_t>((c - FKey - i) ^ chain[i]);
        chain[i] = c;
      }
  }

 private:
  uint8_t FKey;
};

class TLines : public trelsa::TTableLog {
 public:
  void DoLog(const std::string& line) override { Lines.push_back(line); }
  std::vector<std::string> Lines;
};

inline trelsa::TMD5Digest Digest(uint8_t seed) {
  trelsa::TMD5Digest d;
  for (int i = 0; i < 16; ++i) d[i] = static_cast<uint8_t>(seed + i * 7);
  return d;
}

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
inline void CreateWorkedDataFile(trelsa::TDataFile& file, const trelsa::TTableCipher* cipher = nullptr) {
  using namespace trelsa;
  std::vector<TFieldDefinition> fields = WorkedFields();
  CheckFieldDefinitions(true, false, fields, Context());
  file.SetClock([] { return 46000.5; });
  file.CreateFile(Digest(1));
  file.UpdateHeader(0, 1, 2, cipher != nullptr, Digest(9), "People of the practice", 4096, 512, 0);
  file.SetCipher(cipher);
  file.SetFieldDefinitions(fields);
  file.WriteHeader(true);
  file.WriteFieldDefinitions();
}

inline int ExpectCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const trelsa::ETableError& e) {
    return e.Code();
  }
  return 0;
}

}  // namespace tablefixtures
