// LIKE of a text column against a constant pattern, answered from the source record.
#include "engine/sql/query_like.h"

#include <cstring>

#include "engine/core/expr/evaluator.h"
#include "engine/core/expr/exprtoken.h"
#include "engine/core/filters/filtercompile.h"
#include "engine/foundation/localecompare.h"
#include "engine/sql/query_internal.h"

namespace trelsa {

TLikeMatcher::TLikeMatcher(uint32_t locale, const std::string& pattern, char escape)
    : FPattern(pattern.c_str()), FEscape(escape) {
  const size_t n = FPattern.size();
  FRestIsPercent.resize(n + 1);
  FEqual.resize(n + 1);
  for (size_t p = 0; p <= n; ++p) {
    FRestIsPercent[p] = LocaleCompareText(locale, "%", FPattern.c_str() + p, 0, false) == 0;
    const uint8_t pc = static_cast<uint8_t>(FPattern.c_str()[p]);
    for (int c = 0; c < 256; ++c) FEqual[p][static_cast<size_t>(c)] = CompareCharLocale(locale, static_cast<uint8_t>(c), pc) == 0;
  }
  FContains = FEscape == '\0' && n >= 3 && FPattern.front() == '%' && FPattern.back() == '%' && FRestIsPercent[n - 1];
  for (size_t p = 1; FContains && p + 1 < n; ++p) FContains = FPattern[p] != '%' && FPattern[p] != '_';
  for (size_t p = 0; FContains && p + 1 < n; ++p) FContains = !FRestIsPercent[p];
  if (FContains) {
    int equal = 0;
    for (int c = 1; c < 256; ++c)
      if (FEqual[1][static_cast<size_t>(c)]) {
        FContainsFirst = c;
        ++equal;
      }
    if (equal != 1) FContainsFirst = -1;
  }
}

// The walk over "%" + L + "%": at each text position in turn it compares L's characters until one
// differs or the text ends, then starts again one position on; the first full comparison answers
// true, and a text that ends first answers false.
bool TLikeMatcher::Contains(const char* text, size_t length) const {
  const size_t needed = FPattern.size() - 2;
  if (length < needed) return false;
  const size_t starts = length - needed + 1;
  auto restFollows = [&](size_t i) {
    size_t k = 1;
    while (k < needed && FEqual[k + 1][static_cast<uint8_t>(text[i + k])]) ++k;
    return k == needed;
  };
  if (FContainsFirst >= 0) {
    for (size_t i = 0; i < starts; ++i) {
      const void* at = std::memchr(text + i, FContainsFirst, starts - i);
      if (at == nullptr) return false;
      i = static_cast<size_t>(static_cast<const char*>(at) - text);
      if (restFollows(i)) return true;
    }
    return false;
  }
  const std::array<bool, 256>& first = FEqual[1];
  for (size_t i = 0; i < starts; ++i)
    if (first[static_cast<uint8_t>(text[i])] && restFollows(i)) return true;
  return false;
}

bool TLikeMatcher::MatchesBytes(const char* text, size_t length) const {
  // An empty field may come without bytes at all.
  if (length == 0) return Matches("");
  const void* end = std::memchr(text, 0, length);
  if (end != nullptr) length = static_cast<size_t>(static_cast<const char*>(end) - text);
  if (FContains) return Contains(text, length);
  return end != nullptr ? Matches(text) : Matches(std::string(text, length).c_str());
}

// The evaluator's LIKE step by step (one "%" to fall back to), with its comparisons looked up.
bool TLikeMatcher::Matches(const char* t) const {
  if (FContains) return Contains(t, std::strlen(t));
  const char* pattern = FPattern.c_str();
  size_t p = 0;
  bool hasBack = false;
  size_t backP = 0;
  const char* backT = nullptr;
  auto backtrack = [&] {
    if (!hasBack) return false;
    p = backP;
    t = backT;
    if (*t != '\0') ++t;
    hasBack = false;
    return true;
  };
  for (;;) {
    if (FRestIsPercent[p]) return true;
    if (*t == '\0' && pattern[p] != '\0') {
      if (!backtrack()) return false;
      continue;
    }
    if (*t == '\0' && pattern[p] == '\0') return true;
    if (pattern[p] == '\0') {
      if (!backtrack()) return false;
      continue;
    }
    bool literal = false;
    if (FEscape != '\0' && pattern[p] == FEscape) {
      ++p;
      if (pattern[p] == '\0') return false;
      literal = true;
    }
    if (!literal && pattern[p] == '%') {
      backP = p;
      backT = t;
      hasBack = true;
      ++p;
      continue;
    }
    if (!literal && pattern[p] == '_') {
      if (*t != '\0') ++t;
      ++p;
      continue;
    }
    if (FEqual[p][static_cast<uint8_t>(*t)]) {
      ++t;
      ++p;
      continue;
    }
    if (!backtrack()) return false;
  }
}

std::unique_ptr<TFastLikeCondition> TFastLikeCondition::Make(TExpToken* condition, uint32_t locale) {
  if (condition == nullptr || condition->GetTokenType() != etEXTBINARY) return nullptr;
  const TExpOperator op = condition->GetTokenOperator();
  if ((op != eoLIKE && op != eoNOTLIKE) || condition->ArgumentCount() != 2) return nullptr;
  TExpToken* value = condition->GetArgumentExpToken(0);
  TExpToken* pattern = condition->GetArgumentExpToken(1);
  if (value == nullptr || pattern == nullptr || value->GetTokenType() != etFIELD ||
      pattern->GetTokenType() != etCONST)
    return nullptr;
  TSourceTable* table = value->GetDataSource();
  if (table == nullptr || table->FDataCursor == nullptr || table->FCurRecordBuffer.empty()) return nullptr;
  const TFieldDefinition* field = table->FieldDefinition(value->GetFieldNumber());
  if (field == nullptr || field->DataType != ftString || field->SubType == stWideChar) return nullptr;
  if (pattern->GetIsNull() || pattern->Value() == nullptr || pattern->ValueBufferSize() <= 0) return nullptr;
  if (pattern->GetDataType() != ftString) return nullptr;
  const char* bytes = reinterpret_cast<const char*>(pattern->Value());
  const std::string text(bytes, strnlen(bytes, static_cast<size_t>(pattern->ValueBufferSize())));
  // A long pattern keeps the evaluator: its tables would cost more than they save.
  if (text.size() > 256) return nullptr;
  return std::unique_ptr<TFastLikeCondition>(
      new TFastLikeCondition(table, field, op == eoNOTLIKE, TLikeMatcher(locale, text, '\0')));
}

bool TFastLikeCondition::Holds() const {
  // A table without a record buffer reads as NULL, as the evaluator's field reader has it; a NULL
  // text matches no pattern.
  if (FTable->FCurRecordBuffer.empty() || FTable->FDataCursor == nullptr) return FNegate;
  const uint8_t* record = FTable->FCurRecordBuffer.data();
  if (sqlq::FieldIsNull(*FField, record)) return FNegate;
  const char* text = reinterpret_cast<const char*>(sqlq::FieldValue(*FField, record));
  return FMatcher.MatchesBytes(text, FField->DataSize) != FNegate;
}

}  // namespace trelsa
