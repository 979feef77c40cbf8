// Shared helpers of the operator and function code: typed reads and writes of node values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/core/expr/evalbytes.h"
#include "engine/core/expr/exprtoken.h"

namespace trelsa {
namespace evalops {

inline bool IsIntType(uint8_t t) {
  return t == ftype::SmallInt || t == ftype::Integer || t == ftype::Word || t == ftype::LargeInt;
}
inline bool IsNumericType(uint8_t t) { return IsIntType(t) || t == ftype::Float || t == ftype::BCD; }
inline bool IsBytesType(uint8_t t) { return t == ftype::Bytes || t == ftype::VarBytes; }
inline bool IsTextType(const TExpToken* t) {
  return t->GetDataType() == ftype::String ||
         (t->GetDataType() == ftype::Blob && t->GetSubType() == fsub::Memo);
}

// The node's value bytes, or zeros when its buffer is smaller than need (malformed trees only).
const uint8_t* ValueBytes(const TExpToken* t, size_t need);
// The node's buffer with room for need bytes.
uint8_t* ResultBytes(TExpToken* t, size_t need);
// The node's text, NUL-terminated (copied into scratch when its buffer holds no NUL).
const char* TextOf(const TExpToken* t, std::string& scratch);
size_t TextLength(const TExpToken* t);
void SetBoolean(TExpToken* r, bool v);
// Makes the node NULL; with zero its DataSize bytes are cleared.
void SetNull(TExpToken* r, bool zero);

// A numeric operand: integer types as Int, float as Flt, BCD as currency in Cur.
struct TNum {
  enum TKind { Int, Flt, Cur } Kind = Int;
  int64_t I = 0;
  long double F = 0;
};
TNum ReadNum(const TExpToken* t);
long double AsLongDouble(const TNum& n);
// -1, 0, 1, or 2 when unordered (NaN).
int CompareNum(const TNum& a, const TNum& b);

double CheckedFloat(long double v);
int64_t CheckedCurrency(__int128 v);
int64_t CheckedCurrency(long double v);
__int128 DivRound(__int128 n, __int128 d);
// Writes a number into a result node according to the node's own type.
void PutInteger(TExpToken* r, int64_t v);
void PutFloat(TExpToken* r, long double v);
void PutCurrency(TExpToken* r, int64_t c, uint8_t decimals);

}  // namespace evalops
}  // namespace trelsa
