// Helpers of the evaluator and filter tests: a small typed record with its field list, parsing,
// verifying and evaluating text against it, and a text form of node values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/core/expr/evaluator.h"
#include "engine/core/expr/exprtoken.h"
#include "engine/core/expr/exprverifier.h"

namespace evaltest {

// One record: the values of its fields by field number (raw bytes as value buffers hold them).
struct TRecord {
  struct TValue {
    std::vector<uint8_t> Bytes;
    bool IsNull = true;
  };
  std::map<uint16_t, TValue> Values;

  void SetNull(uint16_t field) { Values[field] = TValue(); }
  void SetText(uint16_t field, const std::string& text);
  void SetInt(uint16_t field, uint8_t type, int64_t value);
  void SetFloat(uint16_t field, double value);
  void SetBCD(uint16_t field, int64_t currency, uint8_t decimals);
  void SetDate(uint16_t field, int year, int month, int day);
  void SetTimeStamp(uint16_t field, double msecs);

  // The evaluator's field callback; ClientData is the record.
  static bool FieldValue(void* ClientData, void* RecordData, trelsa::TExpToken* FieldToken);
};

// The test table: Name (string 30), Qty (integer), Price (float), Active (boolean), OrderDate
// (date), Amount (BCD, 2 places), Stamp (timestamp), Small (smallint), Big (largeint), W (word),
// Code (string 10), Notes (memo), Clock (time), Fixed (CHAR 10).
trelsa::TExprFieldList TestFields();

// Parses and verifies as SQL (or as a filter), then evaluates against the record.
trelsa::TExpTokenTree Parse(const std::string& text, bool filter = false);
trelsa::TExpTokenTree Eval(const std::string& text, TRecord& record, bool filter = false);
// The result as text: NULL, 'text', integers, floats (%.15g), TRUE/FALSE, yyyy-mm-dd dates,
// BCD as fixed text with the node's places, times and timestamps as milliseconds.
std::string Show(const trelsa::TExpToken* t);
std::string EvalText(const std::string& text, TRecord& record);

// Day number of a civil date (1 January of year 1 = 1).
int32_t DayNumber(int year, int month, int day);

}  // namespace evaltest
