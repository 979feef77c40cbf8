// LIKE of a text column against a constant pattern, answered straight from the source record: the
// locale's character comparisons that the pattern needs are worked out once per execution, so a
// row costs table look-ups instead of a collation call per character.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trelsa {

class TExpToken;
class TSourceTable;
struct TFieldDefinition;

class TLikeMatcher {
 public:
  // The matcher of Pattern under Locale with an optional escape character ('\0': none); it gives
  // the same answers as the evaluator's LIKE for every text.
  TLikeMatcher(uint32_t locale, const std::string& pattern, char escape);
  bool Matches(const char* text) const;
  // The same for the text in length bytes, which need not end in a zero (a field filled to its
  // size); a zero byte before length ends the text.
  bool MatchesBytes(const char* text, size_t length) const;

 private:
  std::string FPattern;
  char FEscape;
  // Per pattern position (the end included): the rest of the pattern compares equal to "%".
  std::vector<uint8_t> FRestIsPercent;
  // Per pattern position: the text characters that compare equal to the pattern's character.
  std::vector<std::array<bool, 256>> FEqual;
  // "%" + characters + "%" (no "_", no escape, and no part of it that compares equal to "%" before
  // the last): the step-by-step walk then comes down to looking for the characters at each text
  // position in turn, which this does without the walk's bookkeeping.
  bool FContains = false;
  // The one text character that compares equal to the first looked-for character, else -1: the
  // look then jumps from one of its places in the text to the next.
  int FContainsFirst = -1;
  // A text of length bytes without a zero among them.
  bool Contains(const char* text, size_t length) const;
};

// A scan condition that is one "column [NOT] LIKE constant" on a text column of a source table.
class TFastLikeCondition {
 public:
  // Null when the condition has another shape (the evaluator then answers it).
  static std::unique_ptr<TFastLikeCondition> Make(TExpToken* condition, uint32_t locale);
  // The condition's value for the source tables' current records.
  bool Holds() const;

 private:
  TFastLikeCondition(TSourceTable* table, const TFieldDefinition* field, bool negate, TLikeMatcher matcher)
      : FTable(table), FField(field), FNegate(negate), FMatcher(std::move(matcher)) {}
  TSourceTable* FTable;
  const TFieldDefinition* FField;
  bool FNegate;
  TLikeMatcher FMatcher;
};

}  // namespace trelsa
