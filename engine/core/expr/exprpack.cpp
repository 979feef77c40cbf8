// Packing and checked unpacking of expression trees.
#include "engine/core/expr/exprpack.h"

#include <cstring>
#include <limits>
#include <string>

namespace trelsa {

namespace {

// Every packing and unpacking failure ends here. The error carries no database or table name and
// position 0, 0, and RaiseExpressionError does not return.
[[noreturn]] void PackError(uint16_t code, const std::string& message) {
  RaiseExpressionError(code, "", "", message, 0, 0);
}

// Whitelist of the data type codes a packed node may carry; CopyFromBuffer refuses any other code
// rather than store it in the node.
bool IsKnownDataType(uint8_t t) {
  switch (t) {
    case ftype::None: case ftype::String: case ftype::Date: case ftype::Blob:
    case ftype::Boolean: case ftype::SmallInt: case ftype::Integer: case ftype::Float:
    case ftype::BCD: case ftype::Bytes: case ftype::Time: case ftype::TimeStamp:
    case ftype::Word: case ftype::VarBytes: case ftype::LargeInt:
      return true;
    default:
      return false;
  }
}

// Maps a node kind of the current numbering to the code old peers use. Kinds not listed, such as
// codes 0 to 3, keep their value. FromOldKind undoes the five remapped kinds.
uint8_t ToOldKind(uint8_t k) {
  switch (k) {
    case etEXTBINARY: return 12;
    case etFIELD: return 4;
    case etCONST: return 5;
    case etTUPLE: return 6;
    case etFUNC: return 10;
    default: return k;
  }
}

// -1 for a code that the old numbering does not have.
int FromOldKind(uint8_t k) {
  switch (k) {
    // Codes 0 to 3 mean the same in both numberings. Any other old code not listed, such as 7, has
    // no current kind.
    case 0: case 1: case 2: case 3: return k;
    case 12: return etEXTBINARY;
    case 4: return etFIELD;
    case 5: return etCONST;
    case 6: return etTUPLE;
    case 10: return etFUNC;
    default: return -1;
  }
}

// Writes little-endian, length-prefixed fields into the caller's vector at positions the caller
// chooses, so a record can fill a slot reserved earlier. FCode is the error code raised when a
// limit is exceeded.
class TPackWriter {
 public:
  TPackWriter(std::vector<uint8_t>& buffer, uint16_t code) : FBuffer(buffer), FCode(code) {}

  // Writes one field at pos: its length, then its bytes. The buffer grows to the field's end.
  int64_t Field(int64_t pos, const void* data, int32_t length) {
    // Computed in 64 bits so a position plus a length cannot wrap. For example, a one-byte field
    // at 0 ends at 5. Any end beyond MaxPackedTreeSize raises before the buffer grows.
    int64_t end = pos + 4 + length;
    if (end > static_cast<int64_t>(MaxPackedTreeSize)) PackError(FCode, "Expression too large to send");
    // Only grows: a record written into a slot in front of already written children leaves the
    // size alone, and new bytes are zero.
    if (FBuffer.size() < static_cast<size_t>(end)) FBuffer.resize(static_cast<size_t>(end), 0);
    uint8_t* p = FBuffer.data() + pos;
    uint32_t l = static_cast<uint32_t>(length);
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(l >> (8 * i));
    if (length > 0) std::memcpy(p + 4, data, static_cast<size_t>(length));
    return end;
  }
  // Each fixed-width value is its own field with a length prefix, so a U8 takes 5 bytes, a U16 6
  // and an I32 8; these widths add up to the fixed record size.
  int64_t U8(int64_t pos, uint8_t v) { return Field(pos, &v, 1); }
  int64_t U16(int64_t pos, uint16_t v) {
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    return Field(pos, b, 2);
  }
  int64_t I32(int64_t pos, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    return Field(pos, b, 4);
  }
  uint16_t Code() const { return FCode; }

 private:
  std::vector<uint8_t>& FBuffer;
  uint16_t FCode;
};

// A negative data size counts as an empty value, so the size written, the bytes copied and
// GetTotalPackSize all agree.
int32_t ValueLength(const TExpToken* t) {
  int32_t n = t->GetDataSize();
  return n > 0 ? n : 0;
}

// Writes the node's own record at pos and returns the position after it.
int64_t CopyToBuffer(TExpToken* t, TPackWriter& w, int64_t pos) {
  // The pack position is set to the record's start here and to its end at the finish. The child
  // offsets written below must already have been set by PackNode.
  t->SetPackPos(static_cast<int32_t>(pos));
  const std::string& lit = t->GetTokenLiteral();
  const std::string& name = t->GetFieldName();
  pos = w.Field(pos, lit.data(), static_cast<int32_t>(lit.size()));
  pos = w.U8(pos, t->GetTokenType());
  pos = w.U8(pos, t->GetTokenOperator());
  pos = w.U8(pos, t->GetOptimizeLevel());
  pos = w.Field(pos, name.data(), static_cast<int32_t>(name.size()));
  pos = w.U16(pos, t->GetFieldNumber());
  // The data size field and the value field's own length prefix carry the same number; the reader
  // refuses a record where they differ.
  pos = w.I32(pos, ValueLength(t));
  pos = w.Field(pos, t->Value(), ValueLength(t));
  pos = w.U8(pos, t->GetIsNull() ? 1 : 0);
  pos = w.I32(pos, t->GetPartialLength());
  pos = w.U8(pos, t->GetCaseInsensitive() ? 1 : 0);
  pos = w.U8(pos, t->GetDescending() ? 1 : 0);
  pos = w.U8(pos, t->GetDataType());
  pos = w.U8(pos, t->GetSubType());
  pos = w.U8(pos, t->GetDataDecimals());
  // Offsets are absolute positions in the buffer, with 0 meaning no child; the root always sits at
  // 0, so no child can have that offset.
  pos = w.I32(pos, t->GetLeftPackOffset());
  pos = w.I32(pos, t->GetRightPackOffset());
  pos = w.I32(pos, static_cast<int32_t>(t->ArgumentCount()));
  pos = w.I32(pos, t->GetArgumentsPackOffset());
  t->SetPackPos(static_cast<int32_t>(pos));
  return pos;
}

// Lays out a subtree in pre-order. The node's slot is reserved at pos and its children are packed
// after it. Only then is its own record written, once the children's offsets are known. Returns
// the end of the whole subtree; the root has depth 1.
int64_t PackNode(TExpToken* t, TPackWriter& w, int64_t pos, int depth) {
  if (depth > MaxExpressionDepth) PackError(w.Code(), "Expression nested too deeply to send");
  // Bounds the bytes CopyToBuffer copies out of the node's value buffer.
  if (t->GetDataSize() > t->ValueBufferSize())
    PackError(w.Code(), "Expression value larger than its buffer");
  if (t->ArgumentCount() > static_cast<size_t>(MaxPackedArguments))
    PackError(w.Code(), "Too many expression arguments to send");
  // The slot is exactly the record's size, so the first child starts right after it. For example,
  // a root with literal "=" and no name or value fills 0 to 112, and its left operand starts at
  // 112.
  int64_t end = pos + GetTotalPackSize(t);
  // Offsets are set afresh: a stale offset of a removed child would make the reader expect it.
  t->SetLeftPackOffset(0);
  t->SetRightPackOffset(0);
  t->SetArgumentsPackOffset(0);
  if (t->GetLeftExpToken()) {
    t->SetLeftPackOffset(static_cast<int32_t>(end));
    end = PackNode(t->GetLeftExpToken(), w, end, depth + 1);
  }
  if (t->GetRightExpToken()) {
    t->SetRightPackOffset(static_cast<int32_t>(end));
    end = PackNode(t->GetRightExpToken(), w, end, depth + 1);
  }
  // The arguments offset points at the first argument only. The others follow one after another,
  // each where the previous argument's subtree ended.
  if (t->ArgumentCount() > 0) {
    t->SetArgumentsPackOffset(static_cast<int32_t>(end));
    for (size_t i = 0; i < t->ArgumentCount(); ++i) {
      TExpToken* arg = t->GetArgumentExpToken(i);
      // Reported with a 1-based position, since an empty slot cannot be encoded: the reader sees
      // only a count.
      if (!arg)
        PackError(w.Code(), "Expression argument " + std::to_string(i + 1) + " of " +
                                t->GetTokenLiteral() + " is missing");
      end = PackNode(arg, w, end, depth + 1);
    }
  }
  // Its return value equals pos plus the slot size, so it is not needed here.
  CopyToBuffer(t, w, pos);
  return end;
}

// Reads records with every length checked against the bytes that are really there.
class TPackReader {
 public:
  // Keeps a reference to the options, which must outlive the reader; the data is read in place.
  TPackReader(const uint8_t* data, size_t size, const TUnpackOptions& options)
      : FData(data), FSize(size), FOptions(options) {}

  // Every decoding failure raises Options.ErrorCode with this prefix and does not return.
  [[noreturn]] void Bad(const std::string& what) const {
    PackError(FOptions.ErrorCode, "Invalid packed expression: " + what);
  }

  // The length prefix of the field at pos, checked against the bytes left.
  int32_t Length(size_t& pos, const char* field) const {
    // Written as a subtraction so it cannot overflow when pos is near the end. After the prefix,
    // the length must fit in what is left: with 10 bytes left, a length of 11 is refused. Since
    // the input is at most MaxPackedTreeSize, an accepted length fits in int32.
    if (pos > FSize || FSize - pos < 4) Bad(std::string("truncated before ") + field);
    uint32_t l = uint32_t(FData[pos]) | uint32_t(FData[pos + 1]) << 8 |
                 uint32_t(FData[pos + 2]) << 16 | uint32_t(FData[pos + 3]) << 24;
    pos += 4;
    if (l > FSize - pos) Bad(std::string("length of ") + field + " beyond the data");
    return static_cast<int32_t>(l);
  }
  std::string Text(size_t& pos, const char* field) const {
    int32_t l = Length(pos, field);
    std::string s(reinterpret_cast<const char*>(FData + pos), static_cast<size_t>(l));
    pos += static_cast<size_t>(l);
    return s;
  }
  const uint8_t* Fixed(size_t& pos, int32_t width, const char* field) const {
    int32_t l = Length(pos, field);
    // A fixed-width field must have exactly its width; a two-byte field sent with length 4 is
    // refused, not truncated.
    if (l != width) Bad(std::string("wrong width of ") + field);
    const uint8_t* p = FData + pos;
    pos += static_cast<size_t>(width);
    return p;
  }
  uint8_t U8(size_t& pos, const char* field) const { return *Fixed(pos, 1, field); }
  // Flags must be 0 or 1; any other byte is refused.
  bool Bool(size_t& pos, const char* field) const {
    uint8_t v = U8(pos, field);
    if (v > 1) Bad(std::string("invalid ") + field);
    return v != 0;
  }
  uint16_t U16(size_t& pos, const char* field) const {
    const uint8_t* p = Fixed(pos, 2, field);
    return uint16_t(p[0] | p[1] << 8);
  }
  int32_t I32(size_t& pos, const char* field) const {
    const uint8_t* p = Fixed(pos, 4, field);
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                uint32_t(p[3]) << 24);
  }

  // Reads one record at pos into t; returns the position after it.
  size_t CopyFromBuffer(TExpToken* t, size_t pos, int32_t& argCount) const {
    // The unpack position is set to the record's start here and to its end at the finish. Fields
    // are read in the order CopyToBuffer writes them, and each check raises before a bad value
    // reaches the node.
    t->SetUnpackPos(static_cast<int32_t>(pos));
    t->SetTokenLiteral(Text(pos, "literal"));
    uint8_t kind = U8(pos, "node kind");
    // For an old peer the kind is translated, and a code with no current meaning is refused.
    // Otherwise any code below ExpTokenTypeCount is taken as is.
    if (FOptions.OldPeer) {
      int k = FromOldKind(kind);
      if (k < 0) Bad("unknown node kind");
      kind = static_cast<uint8_t>(k);
    } else if (kind >= ExpTokenTypeCount) {
      Bad("unknown node kind");
    }
    t->SetTokenType(static_cast<TExpTokenType>(kind));
    uint8_t op = U8(pos, "operator");
    if (op >= ExpOperatorCount) Bad("unknown operator");
    t->SetTokenOperator(static_cast<TExpOperator>(op));
    uint8_t level = U8(pos, "optimize level");
    if (level > olFull) Bad("unknown optimize level");
    t->SetOptimizeLevel(static_cast<TOptimizeLevel>(level));
    t->SetFieldName(Text(pos, "field name"));
    uint16_t fieldNumber = U16(pos, "field number");
    // With the default MaxFieldNumber of 0xFFFF every number passes.
    if (fieldNumber > FOptions.MaxFieldNumber) Bad("field number out of range");
    t->SetFieldNumber(fieldNumber);
    int32_t dataSize = I32(pos, "data size");
    if (dataSize < 0) Bad("negative data size");
    // The value field is read by hand rather than with Text, so its bytes go straight into the
    // node's value buffer.
    int32_t valueLength = Length(pos, "value");
    if (valueLength != dataSize) Bad("value length differs from the data size");
    t->SetDataSize(dataSize);
    if (dataSize > 0) std::memcpy(t->Value(), FData + pos, static_cast<size_t>(dataSize));
    pos += static_cast<size_t>(dataSize);
    t->SetIsNull(Bool(pos, "null flag"));
    t->SetPartialLength(I32(pos, "partial length"));
    t->SetCaseInsensitive(Bool(pos, "case flag"));
    t->SetDescending(Bool(pos, "descending flag"));
    uint8_t dataType = U8(pos, "data type");
    if (!IsKnownDataType(dataType)) Bad("unknown data type");
    t->SetDataType(dataType);
    t->SetSubType(U8(pos, "sub-type"));
    t->SetDataDecimals(U8(pos, "decimals"));
    // The offsets are stored as read; UnpackNode then checks them against the layout.
    t->SetLeftPackOffset(I32(pos, "left offset"));
    t->SetRightPackOffset(I32(pos, "right offset"));
    argCount = I32(pos, "argument count");
    // Every argument is a record of at least the fixed size, so the bytes left bound the count.
    if (argCount < 0 || argCount > MaxPackedArguments ||
        static_cast<size_t>(argCount) > (FSize - pos) / PackedNodeFixedSize)
      Bad("argument count out of range");
    t->SetArgumentsPackOffset(I32(pos, "arguments offset"));
    t->SetUnpackPos(static_cast<int32_t>(pos));
    return pos;
  }

  // Rebuilds the subtree starting at pos and returns its end. The node stays in a TExpTokenTree
  // until all its children are read, and out is set only after that.
  size_t UnpackNode(size_t pos, int depth, TExpToken*& out) const {
    if (depth > MaxExpressionDepth) Bad("nested too deeply");
    TExpTokenTree node(new TExpToken());
    int32_t argCount = 0;
    size_t end = CopyFromBuffer(node.get(), pos, argCount);
    // The offsets mark present children; the layout puts each child right where the one before
    // ended, so an offset anywhere else is malformed.
    auto expectAt = [&](int32_t offset, const char* what) {
      // An offset of 0 means absent; any other value must equal the current end. For example, a
      // root record ending at 112 needs a left offset of 112, and if that subtree ends at 300 the
      // right offset must be 300.
      if (offset != 0 && static_cast<size_t>(offset) != end)
        Bad(std::string(what) + " offset does not match the layout");
    };
    int32_t leftOffset = node->GetLeftPackOffset();
    int32_t rightOffset = node->GetRightPackOffset();
    int32_t argsOffset = node->GetArgumentsPackOffset();
    // A count without an offset, or an offset with a zero count, is refused, so argument slots are
    // built only when both agree.
    if ((argCount > 0) != (argsOffset != 0)) Bad("arguments offset without arguments");
    if (leftOffset != 0) {
      expectAt(leftOffset, "left");
      TExpToken* child = nullptr;
      end = UnpackNode(end, depth + 1, child);
      node->SetLeftExpToken(child);
    }
    if (rightOffset != 0) {
      expectAt(rightOffset, "right");
      TExpToken* child = nullptr;
      end = UnpackNode(end, depth + 1, child);
      node->SetRightExpToken(child);
    }
    if (argsOffset != 0) {
      expectAt(argsOffset, "arguments");
      // The slots are sized from the already bounded count and then filled one by one.
      node->ArgumentExpTokens().assign(static_cast<size_t>(argCount), nullptr);
      for (int32_t i = 0; i < argCount; ++i) {
        TExpToken* child = nullptr;
        end = UnpackNode(end, depth + 1, child);
        node->ArgumentExpTokens()[static_cast<size_t>(i)] = child;
      }
    }
    out = node.release();
    return end;
  }

 private:
  const uint8_t* FData;
  size_t FSize;
  const TUnpackOptions& FOptions;
};

// Visits children before their parent: left, right, then each argument in order. Nil nodes and nil
// argument slots are skipped.
template <typename F>
void VisitPostOrder(TExpToken* t, F&& f) {
  if (!t) return;
  VisitPostOrder(t->GetLeftExpToken(), f);
  VisitPostOrder(t->GetRightExpToken(), f);
  for (TExpToken* arg : t->ArgumentExpTokens()) VisitPostOrder(arg, f);
  f(t);
}

}  // namespace

int32_t TExpToken::GetTotalPackSize() const { return trelsa::GetTotalPackSize(this); }

// The 111 fixed bytes cover the 19 length prefixes and the fixed-width values; the literal, field
// name and value are added on top. A node with literal "=" and nothing else takes 112. Children
// are not counted.
int32_t GetTotalPackSize(const TExpToken* Token) {
  return PackedNodeFixedSize + static_cast<int32_t>(Token->GetTokenLiteral().size()) +
         static_cast<int32_t>(Token->GetFieldName().size()) + ValueLength(Token);
}

// The buffer is cleared first, so a nil tree yields an empty buffer and 0.
int32_t PackExpTokens(const TExpToken* Token, std::vector<uint8_t>& Buffer, uint16_t ErrorCode) {
  Buffer.clear();
  if (!Token) return 0;
  TPackWriter w(Buffer, ErrorCode);
  // Packing records the children's offsets in the nodes; that is bookkeeping, not a change of the
  // tree's meaning.
  int64_t end = PackNode(const_cast<TExpToken*>(Token), w, 0, 1);
  // The end of the last subtree is the final size, so the buffer holds exactly the returned number
  // of bytes.
  Buffer.resize(static_cast<size_t>(end));
  return static_cast<int32_t>(end);
}

int32_t PackExpTokensForPeer(const TExpToken* Token, int32_t PeerVersion,
                             std::vector<uint8_t>& Buffer, uint16_t ErrorCode) {
  // Only versions above 40500 take the current numbering as is; a peer of version 40500 itself
  // gets the old codes.
  if (PeerVersion > OldTokenTypesVersion) return PackExpTokens(Token, Buffer, ErrorCode);
  // The conversion runs on this copy, which is packed and then dropped with its holder.
  TExpTokenTree copy(CopyExpTokens(Token));
  ToWireTokenTypes(copy.get());
  return PackExpTokens(copy.get(), Buffer, ErrorCode);
}

int32_t UnpackExpTokens(const uint8_t* Buffer, size_t Size, TExpToken*& Token,
                        const TUnpackOptions& Options) {
  // No input returns 0 without raising and without touching Token.
  if (!Buffer || Size == 0) return 0;
  TPackReader reader(Buffer, Size, Options);
  // The size limit is checked before any reading, which also keeps every length read within int32.
  if (Size > MaxPackedTreeSize) reader.Bad("too large");
  TExpToken* root = nullptr;
  // The returned end may be less than Size; bytes after the tree are not read.
  size_t end = reader.UnpackNode(0, 1, root);
  // Token is assigned only after the whole tree has been decoded, so a raise leaves it as it was.
  Token = root;
  return static_cast<int32_t>(end);
}

void ToWireTokenTypes(TExpToken* Token) {
  // Post-order, so each node is rewritten once, after its children.
  VisitPostOrder(Token, [](TExpToken* t) {
    t->SetTokenType(static_cast<TExpTokenType>(ToOldKind(t->GetTokenType())));
  });
}

void FromWireTokenTypes(TExpToken* Token) {
  VisitPostOrder(Token, [](TExpToken* t) {
    // An old code with no current meaning is left unchanged here, whereas the reader raises on
    // one.
    int k = FromOldKind(t->GetTokenType());
    if (k >= 0) t->SetTokenType(static_cast<TExpTokenType>(k));
  });
}

}  // namespace trelsa
