// Field and index definitions (the 768-byte records of the table files) and the rules that complete
// and check them before a table is created or restructured.
//
// TFieldDefinition, 768 bytes (S = stored in the file; the rest is memory-only and written as zeros):
// | off | size | member              | S | off | size | member                  | S |
// | 0   | 2    | FieldNum            | y | 176 | 101  | Minimum                 | y |
// | 2   | 61   | FieldName           | y | 277 | 101  | Maximum                 | y |
// | 63  | 101  | Description         | y | 378 | 101  | Default                 | y |
// | 164 | 1    | DataType            | y | 479 | 1    | Compression             | y |
// | 165 | 1    | SubType             | y | 480 | 1    | ExpressionField         | n |
// | 166 | 2    | Length              | y | 481 | 4    | ExpressionTokens (ref)  | n |
// | 168 | 1    | Decimals            | y | 485 | 1    | Hidden                  | y |
// | 169 | 2    | DataSize            | y | 486 | 101  | FieldOrigin             | n |
// | 171 | 1    | DataDecimals        | y | 587 | 2    | OriginFieldNum          | n |
// | 172 | 2    | Offset              | y | 589 | 2    | FieldPos                | n |
// | 174 | 1    | Required            | y | 591 | 101  | FieldDatabaseOrigin     | n |
// | 175 | 1    | CharCase            | y | 692 | 76   | zero                    |   |
//
// TIndexDefinition, 768 bytes:
// | off | size | member             | off | size | member              |
// | 0   | 61   | IndexName          | 129 | 1    | KeyCompressionType  |
// | 61  | 2    | KeySize            | 130 | 1    | KeyFieldCount       |
// | 63  | 1    | KeyForeign         | 131 | 128  | KeyDescendingFields |
// | 64  | 1    | KeyForeignRule     | 259 | 256  | KeyFields (Word)    |
// | 65  | 61   | KeyForeignTable    | 515 | 1    | NoKeyStatistics     |
// | 126 | 1    | KeyDescending      | 516 | 1    | IndexChanged        |
// | 127 | 1    | KeyCaseInsensitive | 517 | 1    | RemoveIndex         |
// | 128 | 1    | KeyUnique          | 518 | 250  | zero                |
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/files/tablefile.h"

namespace trelsa {

class TExpToken;

// Engine field types and sub-types.
enum : uint8_t {
  ftString = 1, ftDate = 2, ftBlob = 3, ftBoolean = 4, ftSmallInt = 5, ftInteger = 6, ftFloat = 7,
  ftBCD = 8, ftBytes = 9, ftTime = 10, ftTimeStamp = 11, ftWord = 12, ftVarBytes = 15, ftLargeInt = 18,
};
enum : uint8_t {
  stNone = 0, stMoney = 21, stMemo = 22, stGraphic = 26, stAutoInc = 29, stFixedChar = 31, stWideChar = 32,
  stGuid = 50, stRecordHash = 100,
};

// Field numbers of the two pseudo-fields as a Word holds them.
constexpr uint16_t kRecordIDFieldNum = 65535;    // -1
constexpr uint16_t kRecordHashFieldNum = 65534;  // -2

constexpr size_t kDefinitionSize = 768;
constexpr int kMaxFieldCount = 1024;
constexpr int kMaxBlobFieldCount = 256;
constexpr int kMaxSecondaryIndexes = 30;
constexpr int kIndexPositions = 32;
constexpr int kTextIndexPos = 31;
constexpr int kMaxKeyFields = 128;
constexpr int kRecordHeaderSize = 25;
constexpr int kMaxRecordLength = 65534;
// Largest key image a table may be created with (flag bytes, field bytes and the record-ID tail).
constexpr int kMaxKeySize = 4106;
// Largest key an existing file may hold: older files counted the limit without the 4-byte tail of a
// non-unique index, so such an index may store 4,106 + 4 bytes. Key buffers are sized for this.
constexpr int kMaxStoredKeySize = kMaxKeySize + 4;
constexpr int kMinIndexPageSize = 1024;
constexpr int kMaxIndexPageSize = 16384;
constexpr int kMinBlobBlockSize = 64;
constexpr int kMaxBlobBlockSize = 65536;
constexpr const char* kTextIndexName = "Sys Text";

struct TFieldDefinition {
  static constexpr size_t kEncodedLength = kDefinitionSize;

  uint16_t FieldNum = 0;
  std::string FieldName;
  std::string Description;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint16_t Length = 0;
  uint8_t Decimals = 0;
  uint16_t DataSize = 0;
  uint8_t DataDecimals = 0;
  uint16_t Offset = 0;
  bool Required = false;
  uint8_t CharCase = 0;
  std::string Minimum;
  std::string Maximum;
  std::string Default;
  uint8_t Compression = 0;
  bool Hidden = false;
  // Memory only.
  bool ExpressionField = false;
  TExpToken* ExpressionTokens = nullptr;  // borrowed; owned by the cursor that parsed it
  std::string FieldOrigin;
  uint16_t OriginFieldNum = 0;
  uint16_t FieldPos = 0;
  std::string FieldDatabaseOrigin;

  // The file image: stored members, zeros elsewhere. With WithMemoryMembers the memory-only texts and
  // numbers are written too (the wire form); the expression reference is always written as zeros.
  void EncodeTo(uint8_t* dst, bool withMemoryMembers = false) const;
  // Reads the stored members (and the memory-only ones when asked); false when fewer than 768 bytes.
  // A name whose length byte claims more than 60 characters keeps up to the bytes the image holds,
  // so that the header check can report it as too long.
  bool DecodeFrom(const uint8_t* src, size_t size, bool withMemoryMembers = false);
};

struct TIndexDefinition {
  static constexpr size_t kEncodedLength = kDefinitionSize;

  std::string IndexName;
  uint16_t KeySize = 0;
  bool KeyDescending = false;
  bool KeyCaseInsensitive = false;
  bool KeyUnique = false;
  uint8_t KeyCompressionType = 0;
  uint8_t KeyFieldCount = 0;
  std::array<bool, kMaxKeyFields> KeyDescendingFields{};
  std::array<uint16_t, kMaxKeyFields> KeyFields{};
  bool NoKeyStatistics = false;
  bool IndexChanged = false;
  bool RemoveIndex = false;

  void EncodeTo(uint8_t* dst) const;
  bool DecodeFrom(const uint8_t* src, size_t size);
  // Back to a default-constructed definition, in place.
  void Clear();
};

// The automatic primary index on the record ID.
TIndexDefinition MakeAutoPrimaryIndex();
// The full-text definition as stored at position 31 (without key fields).
void CompleteTextIndexDefinition(TIndexDefinition& definition);

// Helpers on one definition.
void SetFieldDataSize(TFieldDefinition& definition);
void SetFieldDataDecimals(TFieldDefinition& definition);
int GetTypeBufferSize(uint8_t dataType, uint8_t subType);
int GetFieldKeySize(const TFieldDefinition& definition);
bool IsValidDefaultValue(const std::string& text, uint8_t dataType);
// SQL type text of a field (as the repair names it, "INTEGER", "BLOB", ...).
std::string FieldTypeText(uint8_t dataType, uint8_t subType);

// Identifier start of field and index names: a letter, "_" or a byte 128-254.
bool IsIdentifierStart(uint8_t c);
// Names compare ignoring case (the engine's case tables) after their surrounding blanks are removed.
bool SameName(const std::string& a, const std::string& b);
std::string TrimBlanks(const std::string& text);

// What the rules need to know besides the definitions.
struct TDefinitionContext {
  std::string TableName;
  std::string DatabaseName;
  // Whether a locale other than 0 is installed; empty asks the engine's locale list.
  std::function<bool(int32_t)> LocaleInstalled;
};

struct TTableParams {
  int32_t LocaleID = 0;
  bool Encrypted = false;
  std::string Password;
  int32_t IndexPageSize = 4096;
  int32_t BlobBlockSize = 512;
  int32_t LastAutoIncValue = 0;
  std::vector<TFieldDefinition> FieldDefinitions;
  int IndexCount = 0;  // secondary indexes; positions 1..IndexCount of IndexDefinitions
  std::array<TIndexDefinition, kIndexPositions> IndexDefinitions{};
};

// Rounds a requested page or block size up to a multiple of 8.
int32_t RoundUpTo8(int32_t value);

// Validates and completes a whole table description; raises at the first violation.
void CheckTableParams(TTableParams& params, const TDefinitionContext& context);
void CheckFieldDefinitions(bool assignOffsets, bool allowExpressionFields, std::vector<TFieldDefinition>& fields,
                           const TDefinitionContext& context);
void CheckIndexDefinitions(int32_t indexPageSize, std::array<TIndexDefinition, kIndexPositions>& indexes,
                           int indexCount, const std::vector<TFieldDefinition>& fields,
                           const TDefinitionContext& context);
// Completes the primary definition and returns a default page size for the largest key.
int32_t GetMaxPageSize(std::vector<TFieldDefinition>& fields, std::array<TIndexDefinition, kIndexPositions>& indexes,
                       int indexCount);

// Restructure comparisons.
bool FieldDefinitionChanged(const TFieldDefinition& oldDefinition, const TFieldDefinition& newDefinition);
// OldFields are the table's physical fields by position (the old definition's key fields hold positions).
bool IndexDefinitionChanged(const TIndexDefinition& oldDefinition, const TIndexDefinition& newDefinition,
                            const std::vector<TFieldDefinition>& oldFields,
                            const std::vector<TFieldDefinition>& newFields, const TDefinitionContext& context);
void MapKeyFieldsToPositions(TIndexDefinition& definition, const std::vector<TFieldDefinition>& fields);

}  // namespace trelsa
