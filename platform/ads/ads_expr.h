// The two kinds of condition the source tables are read with: a table filter such as
// "(Insurance Code = '') and (Facility Code = '')", and the one SELECT shape of a live query
// (SELECT * FROM "T" [WHERE "F" <= 'x' [AND ...]] [ORDER BY "F", ...]). Nothing more general:
// any other text is a clear error.
#pragma once

#include <string>
#include <vector>

#include "platform/ads/adt_file.h"
#include "platform/ads/ads_values.h"

namespace ads {

enum TAdsCompareOp { coEqual, coNotEqual, coLess, coLessEqual, coGreater, coGreaterEqual };

// One comparison of a field with a literal, as written.
struct TAdsComparisonText {
  std::string FieldName;
  TAdsCompareOp Op = coEqual;
  bool LiteralIsText = true;
  std::string Literal;  // the text, or the number as written
};

// A parsed SELECT.
struct TAdsSelect {
  std::string TableName;
  std::vector<TAdsComparisonText> Where;  // joined by AND
  std::vector<std::string> OrderBy;
};

// Parses a filter: comparisons joined by AND, each optionally in parentheses. Field names are
// bare (spaces allowed), in double quotes or in brackets. Raises EADSDatabaseError otherwise.
std::vector<TAdsComparisonText> ParseAdsFilter(const std::string& text);

// Parses the SELECT shape above. Raises EADSDatabaseError for anything else.
TAdsSelect ParseAdsSelect(const std::string& text);

// A comparison bound to a field of a table.
class TAdsCondition {
 public:
  // Raises EADSDatabaseError for an unknown field or a literal that the field cannot be
  // compared with. `nullIsEmpty`: a NULL text field compares as "" (filters); otherwise a
  // NULL never satisfies a comparison (SQL).
  TAdsCondition(const TAdtFile& file, const TAdsComparisonText& text, bool nullIsEmpty);
  bool Matches(TAdtFile& file, const uint8_t* record, uint32_t recNo) const;

 private:
  size_t FField = 0;
  TAdsCompareOp FOp = coEqual;
  bool FText = true;
  bool FCaseInsensitive = false;
  bool FNullIsEmpty = false;
  std::string FLiteral;
  double FNumber = 0;
};

}  // namespace ads
