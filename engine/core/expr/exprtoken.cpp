// Expression tree nodes and the whole-tree utilities.
#include "engine/core/expr/exprtoken.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/localecompare.h"

namespace trelsa {

// The value buffer starts at the minimum size, filled with zero bytes.
TExpToken::TExpToken() : FValue(MinValueBufferSize, 0) {}

TExpToken::~TExpToken() = default;

// One sizing rule for every request: a size up to 1024 makes the buffer exactly 1024 bytes (a larger
// buffer shrinks back, so pointers into it do not survive a resize), a larger size grows it and
// never shrinks it, and a size of 0 or less frees it. New bytes are zero.
void TExpToken::SizeValueBuffer(int32_t n) {
  if (n <= 0) {
    FValue.clear();
    FValue.shrink_to_fit();
  } else if (n <= MinValueBufferSize) {
    // Example: a 2000-byte buffer asked for 10 bytes drops back to 1024, while a request for 1500
    // in the next branch leaves it at 2000.
    FValue.resize(MinValueBufferSize, 0);
    FValue.shrink_to_fit();
  } else if (static_cast<size_t>(n) > FValue.size()) {
    FValue.resize(static_cast<size_t>(n), 0);
  }
}

void TExpToken::SetDataSize(int32_t Value) {
  // The buffer is only resized when the size changes. Changing from 2000 to 50 shrinks it to the
  // minimum.
  if (Value == FDataSize) return;
  SizeValueBuffer(Value);
  FDataSize = Value;
}

// A shallow copy: the child and parent pointers are taken over as they stand, so the two nodes
// share children. Freeing both trees would free those children twice, which is why CopyExpTokens
// clears them.
void TExpToken::Copy(const TExpToken* Src) {
  FTokenLiteral = Src->FTokenLiteral;
  FTokenType = Src->FTokenType;
  FTokenOperator = Src->FTokenOperator;
  FOptimizeLevel = Src->FOptimizeLevel;
  FOptimizeCount = Src->FOptimizeCount;
  FOptimizeCost = Src->FOptimizeCost;
  FLevel = Src->FLevel;
  FFieldName = Src->FFieldName;
  FFieldNumber = Src->FFieldNumber;
  FSourceAlias = Src->FSourceAlias;
  FDataSource = Src->FDataSource;
  FSourceObject = Src->FSourceObject;
  CopyValue(Src);
  FPartialLength = Src->FPartialLength;
  FCaseInsensitive = Src->FCaseInsensitive;
  FDescending = Src->FDescending;
  FUpperExpToken = Src->FUpperExpToken;
  FLeftExpToken = Src->FLeftExpToken;
  FRightExpToken = Src->FRightExpToken;
  FArgumentExpTokens = Src->FArgumentExpTokens;
}

void TExpToken::CopyValue(const TExpToken* Src) {
  // Copying onto itself would memcpy a buffer over itself, so it returns early.
  if (Src == this) return;
  // Sized from the source's buffer length rather than its data size, so every source byte fits.
  // The sizing rule never leaves a non-empty buffer below the minimum.
  SizeValueBuffer(static_cast<int32_t>(Src->FValue.size()));
  if (!Src->FValue.empty()) std::memcpy(FValue.data(), Src->FValue.data(), Src->FValue.size());
  FIsNull = Src->FIsNull;
  FInvalidValue = Src->FInvalidValue;
  FDataType = Src->FDataType;
  FSubType = Src->FSubType;
  FDataSize = Src->FDataSize;
  FDataDecimals = Src->FDataDecimals;
}

// Compares this node only, never its children. Field names and aliases are compared without regard
// to case.
bool TExpToken::Compare(const TExpToken* Other) const {
  if (FTokenType != Other->FTokenType || FTokenOperator != Other->FTokenOperator) return false;
  if (CompareTextNoCase(FFieldName, Other->FFieldName) != 0) return false;
  if (CompareTextNoCase(FSourceAlias, Other->FSourceAlias) != 0) return false;
  if (FPartialLength != Other->FPartialLength || FCaseInsensitive != Other->FCaseInsensitive ||
      FDescending != Other->FDescending || FDataType != Other->FDataType ||
      FSubType != Other->FSubType || FDataSize != Other->FDataSize ||
      FDataDecimals != Other->FDataDecimals)
    return false;
  if (FTokenType == etCONST) {
    if (FIsNull != Other->FIsNull) return false;
    // The byte count is the size taken as 16 bits; never read past either buffer.
    size_t count = static_cast<uint16_t>(FDataSize);
    size_t avail = std::min(FValue.size(), Other->FValue.size());
    // Example: a size of 2000 with buffers of 1024 and 2000 bytes counts as unequal, while two
    // 1024-byte buffers compare their 1024 bytes.
    if (count > avail) {
      if (FValue.size() != Other->FValue.size()) return false;
      count = avail;
    }
    if (count > 0 && std::memcmp(FValue.data(), Other->FValue.data(), count) != 0) return false;
  }
  return true;
}

TExpToken* TExpToken::GetArgumentExpToken(size_t Index) const {
  // Out-of-range indexes give null instead of failing.
  return Index < FArgumentExpTokens.size() ? FArgumentExpTokens[Index] : nullptr;
}

void TExpToken::SetArgumentExpToken(size_t Index, TExpToken* Value) {
  // The list grows with null slots: setting index 3 on an empty list leaves four entries, the
  // first three null.
  if (Index >= FArgumentExpTokens.size()) FArgumentExpTokens.resize(Index + 1, nullptr);
  FArgumentExpTokens[Index] = Value;
}

static bool IsLongParamString(const TExpToken* t) {
  // The size counts the terminating zero, so a string is long when its characters alone exceed
  // MaxParamStringLength.
  return t->GetDataType() == ftype::String && t->GetDataSize() - 1 > MaxParamStringLength;
}

uint8_t TExpToken::GetParamDataType() const {
  return IsLongParamString(this) ? ftype::Blob : FDataType;
}

uint8_t TExpToken::GetParamSubType() const {
  return IsLongParamString(this) ? fsub::Memo : FSubType;
}

int32_t TExpToken::GetParamDataSize() const {
  // Blobs and long strings take the fixed slot that GetParamValue fills with a length and an
  // address.
  if (IsLongParamString(this) || FDataType == ftype::Blob) return BlobParamSlotSize;
  return FDataSize;
}

void TExpToken::GetParamValue(void* Dest) const {
  if (GetParamDataType() == ftype::Blob) {
    // A text handed over as a memo counts its characters, not its terminating zero byte.
    int32_t length = GetParamSubType() == fsub::Memo ? FDataSize - 1 : FDataSize;
    if (length < 0) length = 0;
    const uint8_t* address = Value();
    // The slot holds a 4-byte length and then the address of this node's buffer, not the bytes
    // themselves. It stays usable only while this buffer is neither resized nor freed.
    std::memcpy(Dest, &length, 4);
    std::memcpy(static_cast<uint8_t*>(Dest) + 4, &address, sizeof(address));
    return;
  }
  // Other types copy their data size in bytes, capped at the buffer length.
  if (FDataSize > 0 && !FValue.empty())
    std::memcpy(Dest, FValue.data(), std::min(static_cast<size_t>(FDataSize), FValue.size()));
}

void TExpToken::SetStringValue(const std::string& Text) {
  FDataType = ftype::String;
  // The size includes the terminating zero, so "abc" gets a data size of 4. SetDataSize makes sure
  // the buffer holds at least that many bytes.
  SetDataSize(static_cast<int32_t>(Text.size()) + 1);
  std::memcpy(FValue.data(), Text.data(), Text.size());
  FValue[Text.size()] = 0;
}

std::string TExpToken::StringValue() const {
  if (FValue.empty()) return std::string();
  // Reads up to the first zero byte within the data size. With no positive size, the whole buffer
  // is scanned.
  size_t limit = FDataSize > 0 ? std::min(static_cast<size_t>(FDataSize), FValue.size())
                               : FValue.size();
  const char* p = reinterpret_cast<const char*>(FValue.data());
  return std::string(p, strnlen(p, limit));
}

TExpToken* CopyExpTokens(const TExpToken* Token) {
  if (!Token) return nullptr;
  auto node = std::make_unique<TExpToken>();
  node->Copy(Token);
  node->SetLeftExpToken(nullptr);
  node->SetRightExpToken(nullptr);
  // The children taken over by Copy are cleared, so the partial copy never points into the source
  // tree while the children are copied.
  for (auto& arg : node->ArgumentExpTokens()) arg = nullptr;
  TExpTokenTree guard(node.release());
  if (Token->GetLeftExpToken()) guard->SetLeftExpToken(CopyExpTokens(Token->GetLeftExpToken()));
  if (Token->GetRightExpToken()) guard->SetRightExpToken(CopyExpTokens(Token->GetRightExpToken()));
  for (size_t i = 0; i < Token->ArgumentCount(); ++i)
    guard->ArgumentExpTokens()[i] = CopyExpTokens(Token->GetArgumentExpToken(i));
  return guard.release();
}

// Two nil trees match and one nil tree does not. Children are compared before the node itself.
bool CompareExpTokens(const TExpToken* A, const TExpToken* B) {
  if (!A && !B) return true;
  if (!A || !B) return false;
  if (!CompareExpTokens(A->GetLeftExpToken(), B->GetLeftExpToken())) return false;
  if (!CompareExpTokens(A->GetRightExpToken(), B->GetRightExpToken())) return false;
  if (A->ArgumentCount() != B->ArgumentCount()) return false;
  for (size_t i = 0; i < A->ArgumentCount(); ++i)
    if (!CompareExpTokens(A->GetArgumentExpToken(i), B->GetArgumentExpToken(i))) return false;
  return A->Compare(B);
}

// Iterative, so that freeing never runs out of stack whatever the shape of the tree.
void FreeExpTokens(TExpToken*& Token) {
  if (!Token) return;
  // Each node's children are pushed before the node is deleted, so each node is reached once. The
  // caller's pointer is cleared at once, so it cannot be used to reach freed nodes.
  std::vector<TExpToken*> pending{Token};
  Token = nullptr;
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (node->GetLeftExpToken()) pending.push_back(node->GetLeftExpToken());
    if (node->GetRightExpToken()) pending.push_back(node->GetRightExpToken());
    for (auto& arg : node->ArgumentExpTokens()) {
      if (arg) pending.push_back(arg);
      arg = nullptr;
    }
    delete node;
  }
}

// Searches depth-first: left before right, then arguments in order, returning the first etFIELD
// node. A unary node looks only at its left operand, and other leaves give null.
TExpToken* FindFirstFieldToken(TExpToken* Token) {
  if (!Token) return nullptr;
  switch (Token->GetTokenType()) {
    case etUNARY:
      return FindFirstFieldToken(Token->GetLeftExpToken());
    case etBINARY:
    case etCOMPARE: {
      TExpToken* found = FindFirstFieldToken(Token->GetLeftExpToken());
      return found ? found : FindFirstFieldToken(Token->GetRightExpToken());
    }
    case etEXTBINARY:
    case etFUNC:
      for (TExpToken* arg : Token->ArgumentExpTokens())
        if (TExpToken* found = FindFirstFieldToken(arg)) return found;
      return nullptr;
    case etFIELD:
      return Token;
    default:
      return nullptr;
  }
}

// Unary, binary and compare nodes return their descendant with the latest line and column. Any
// other node, or a node without such a descendant, is returned itself.
TExpToken* FindLastExpToken(TExpToken* Token) {
  if (!Token) return nullptr;
  switch (Token->GetTokenType()) {
    case etUNARY: {
      TExpToken* last = FindLastExpToken(Token->GetLeftExpToken());
      return last ? last : Token;
    }
    case etBINARY:
    case etCOMPARE: {
      TExpToken* l = FindLastExpToken(Token->GetLeftExpToken());
      TExpToken* r = FindLastExpToken(Token->GetRightExpToken());
      if (!l) return r ? r : Token;
      if (!r) return l;
      bool rightEarlier = r->GetLine() < l->GetLine() ||
                          (r->GetLine() == l->GetLine() && r->GetColumn() < l->GetColumn());
      return rightEarlier ? l : r;
    }
    default:
      return Token;
  }
}

bool IsUpperLowerFunction(const TExpToken* Token) {
  return Token && Token->GetTokenType() == etFUNC &&
         (Token->GetTokenOperator() == eoUPPER || Token->GetTokenOperator() == eoLOWER);
}

bool IsUpperLowerOfField(const TExpToken* Token) {
  // True for UPPER(name) but false for UPPER(name || 'x'), because the single argument must itself
  // be a field.
  return IsUpperLowerFunction(Token) && Token->ArgumentCount() == 1 &&
         Token->GetArgumentExpToken(0) && Token->GetArgumentExpToken(0)->GetTokenType() == etFIELD;
}

bool IsTextSearchFunction(const TExpToken* Token) {
  return Token && Token->GetTokenType() == etFUNC && Token->GetTokenOperator() == eoTEXTSEARCH;
}

}  // namespace trelsa
