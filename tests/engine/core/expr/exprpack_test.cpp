// Packed expression trees: layout, round trips, old peers, and refusal of malformed input.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/expr/exprpack.h"
#include "engine/core/expr/exprverifier.h"
#include "tests/engine/core/expr_test_support.h"

using namespace trelsa;
using exprtest::CatchEngineError;

namespace {

// Enables aggregates, all-field references, extended predicates, parameters and table qualifiers,
// so the round-trip text can use COUNT(*), BETWEEN, LIKE, IN and the qualified T.b.
constexpr TParseOptions PackOptions = pmAllowAggregates | pmAllowAllFields | pmAllowExtPredicates |
                                     pmAllowParameters | pmAllowTableQualifier;

// Parses the whole text under the SQL setup. The parser lives only for this call, and the returned
// TExpTokenTree owns the root and everything under it.
TExpTokenTree Parse(const std::string& text) {
  TExpressionParser p(nullptr);
  exprtest::SetupSQL(p);
  return TExpTokenTree(exprtest::ParseWhole(p, text, PackOptions));
}

// Reads a little-endian 32-bit value from the four bytes starting at pos. Every length prefix uses
// this encoding, and so does each 4-byte content read below. pos + 3 must lie inside b, since
// nothing is checked.
int32_t ReadI32(const std::vector<uint8_t>& b, size_t pos) {
  return static_cast<int32_t>(uint32_t(b[pos]) | uint32_t(b[pos + 1]) << 8 |
                              uint32_t(b[pos + 2]) << 16 | uint32_t(b[pos + 3]) << 24);
}

// Offset of field n (1-based) of the record at pos.
size_t FieldPos(const std::vector<uint8_t>& b, size_t pos, int n) {
  // Every field is a 4-byte length prefix followed by that many content bytes, so each skip adds 4
  // plus the prefix. For the record of "5", field 1 holds one byte, so field 2 starts at 4 + 1 =
  // 5.
  for (int i = 1; i < n; ++i) pos += 4 + static_cast<size_t>(ReadI32(b, pos));
  return pos;
}

TExpTokenTree Unpack(const std::vector<uint8_t>& b, TUnpackOptions options = TUnpackOptions()) {
  TExpToken* root = nullptr;
  // UnpackExpTokens returns the offset just past the last byte it read, so this check demands that
  // the whole buffer was consumed.
  int32_t end = UnpackExpTokens(b.data(), b.size(), root, options);
  EXPECT_EQ(end, static_cast<int32_t>(b.size()));
  return TExpTokenTree(root);
}

// Writes one node record by hand, for inputs the packer never produces.
void Record(std::vector<uint8_t>& b, uint8_t kind, int32_t left, int32_t args, int32_t argsOffset,
            const std::string& literal = "x") {
  // Writes len as a little-endian 4-byte prefix and then len bytes from data, which is the shape
  // ReadI32 and FieldPos expect.
  auto field = [&](const void* data, int32_t len) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(len) >> (8 * i)));
    b.insert(b.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
  };
  auto u8 = [&](uint8_t v) { field(&v, 1); };
  auto i32 = [&](int32_t v) { field(&v, 4); };
  // The 19 fields follow in the order the tests address them. First come the literal, kind,
  // operator and optimize level, then fields 5 to 15 left empty or zero. Last come the left offset
  // (16), right offset (17), argument count (18) and argument offset (19).
  field(literal.data(), static_cast<int32_t>(literal.size()));
  u8(kind);
  // A unary record gets NOT, so that a chain of them forms valid NOT nodes. Every other kind gets
  // the constant operator.
  u8(kind == etUNARY ? eoNOT : eoCONST);
  u8(0);
  field("", 0);
  uint16_t fieldNumber = 0;
  // Field 6 is two bytes wide, unlike the one-byte and four-byte fields around it.
  field(&fieldNumber, 2);
  i32(0);
  field("", 0);
  u8(0);
  i32(0);
  u8(0);
  u8(0);
  u8(0);
  u8(0);
  u8(0);
  i32(left);
  i32(0);
  i32(args);
  i32(argsOffset);
}

}  // namespace

// The record of "5" takes 116 bytes: 19 length prefixes make 76, and the contents make the other
// 40. A leaf keeps all four link fields, 16 to 19, at zero.
TEST(PackedTree, ConstantRecordLayout) {
  TExpTokenTree five = Parse("5");
  std::vector<uint8_t> b;
  ASSERT_EQ(PackExpTokens(five.get(), b), 116);
  ASSERT_EQ(b.size(), 116u);
  EXPECT_EQ(five->GetTotalPackSize(), 116);
  EXPECT_EQ(ReadI32(b, 0), 1);
  EXPECT_EQ(b[4], '5');
  // The +4 steps over the length prefix to the content. An integer constant carries a data size of
  // 4.
  EXPECT_EQ(ReadI32(b, FieldPos(b, 0, 7) + 4), 4) << "DataSize";
  EXPECT_EQ(ReadI32(b, FieldPos(b, 0, 16) + 4), 0);
  EXPECT_EQ(ReadI32(b, FieldPos(b, 0, 17) + 4), 0);
  EXPECT_EQ(ReadI32(b, FieldPos(b, 0, 18) + 4), 0);
  EXPECT_EQ(ReadI32(b, FieldPos(b, 0, 19) + 4), 0);
  std::vector<uint8_t> none;
  // A null tree packs to nothing and reports a size of 0.
  EXPECT_EQ(PackExpTokens(nullptr, none), 0);
  EXPECT_TRUE(none.empty());
}

TEST(PackedTree, ChildrenFollowTheirParentInPreOrder) {
  TExpTokenTree eq = Parse("a = 1");
  std::vector<uint8_t> b;
  PackExpTokens(eq.get(), b);
  // The layout is pre-order. The root record sits at 0, its left child follows at the root's size,
  // and the right child follows the whole left subtree.
  int32_t root = GetTotalPackSize(eq.get());
  int32_t field = GetTotalPackSize(eq->GetLeftExpToken());
  EXPECT_EQ(ReadI32(b, FieldPos(b, 0, 16) + 4), root);
  EXPECT_EQ(ReadI32(b, FieldPos(b, 0, 17) + 4), root + field);

  TExpTokenTree fn = Parse("COALESCE(a, 22, 'x')");
  // Packing into b again replaces its earlier contents, as the size check at the end shows.
  PackExpTokens(fn.get(), b);
  int32_t first = GetTotalPackSize(fn.get());
  // A function keeps its operands as arguments, not as left and right. Field 18 counts them and
  // field 19 points at the first, right after the root, and the rest follow back to back.
  EXPECT_EQ(ReadI32(b, FieldPos(b, 0, 18) + 4), 3);
  EXPECT_EQ(ReadI32(b, FieldPos(b, 0, 19) + 4), first);
  size_t second = static_cast<size_t>(first + GetTotalPackSize(fn->GetArgumentExpToken(0)));
  // The +4 skips the length prefix of the second argument's literal, whose content is the two
  // characters 22.
  EXPECT_EQ(std::string(b.begin() + second + 4, b.begin() + second + 6), "22");
  EXPECT_EQ(b.size(), second + GetTotalPackSize(fn->GetArgumentExpToken(1)) +
                          GetTotalPackSize(fn->GetArgumentExpToken(2)));
}

TEST(PackedTree, RoundTripOfEveryNodeKind) {
  TExpTokenTree tree = Parse(
      "NOT (a = 1) AND b LIKE 'x%' AND c BETWEEN 1 AND 2 AND d IN (1, 2) AND "
      "UPPER(e) = 'E' AND f IS NULL AND -g > 2.5 AND COUNT(*) > 0 AND "
      "CASE h WHEN 1 THEN TRUE ELSE FALSE END AND CAST(i AS CHAR(4)) = #65");
  TExpressionVerifier v(nullptr);
  v.VerifyExpression(tree.get(), false, true);
  // Kinds the parser leaves to other parts.
  auto* compare = new TExpToken();
  compare->SetTokenType(etCOMPARE);
  compare->SetTokenOperator(eoEQ);
  compare->SetPartialLength(3);
  compare->SetCaseInsensitive(true);
  compare->SetLeftExpToken(new TExpToken());
  compare->GetLeftExpToken()->SetTokenType(etTUPLE);
  compare->SetRightExpToken(new TExpToken());
  compare->GetRightExpToken()->SetDescending(true);
  compare->GetRightExpToken()->SetOptimizeLevel(olFull);
  compare->GetRightExpToken()->SetFieldNumber(7);
  auto* top = new TExpToken();
  top->SetTokenType(etBINARY);
  top->SetTokenOperator(eoOR);
  // release hands the parsed tree to top, so whole becomes the only owner of every node.
  top->SetLeftExpToken(tree.release());
  top->SetRightExpToken(compare);
  TExpTokenTree whole(top);

  std::vector<uint8_t> b;
  PackExpTokens(whole.get(), b);
  TExpTokenTree back = Unpack(b);
  EXPECT_TRUE(CompareExpTokens(whole.get(), back.get()));
  EXPECT_EQ(exprtest::Dump(back.get()), exprtest::Dump(whole.get()));
  const TExpToken* field = back->GetLeftExpToken()->GetLeftExpToken();
  while (field->GetTokenType() != etFIELD) field = field->GetLeftExpToken() ? field->GetLeftExpToken() : field->GetArgumentExpToken(0);
  EXPECT_EQ(field->GetLine(), 0) << "positions are not packed";
  EXPECT_EQ(back->GetRightExpToken()->GetRightExpToken()->GetFieldNumber(), 7);
  EXPECT_EQ(back->GetRightExpToken()->GetRightExpToken()->GetOptimizeLevel(), olFull);
  std::vector<uint8_t> again;
  PackExpTokens(back.get(), again);
  // Repacking the unpacked tree yields the same bytes, so nothing that is packed is lost or
  // altered on the way back.
  EXPECT_EQ(again, b);

  TExpTokenTree qualified = Parse("T.b = 1");
  PackExpTokens(qualified.get(), b);
  EXPECT_EQ(Unpack(b)->GetLeftExpToken()->GetSourceAlias(), "") << "aliases are not packed";
}

TEST(PackedTree, OldPeersGetOldKindCodesWithoutChangingTheKeptTree) {
  // The IN is the root, an etEXTBINARY node, and UPPER is its first argument, an etFUNC node.
  // These are the two kinds that old peers number differently.
  TExpTokenTree tree = Parse("UPPER(a) IN ('X', 'Y')");
  TExpTokenTree kept(CopyExpTokens(tree.get()));
  std::vector<uint8_t> first, second;
  // The conversion lands only in the output bytes. The tree must still match kept afterwards, and
  // packing it twice must give equal buffers.
  PackExpTokensForPeer(tree.get(), OldTokenTypesVersion, first);
  PackExpTokensForPeer(tree.get(), OldTokenTypesVersion, second);
  EXPECT_EQ(first, second) << "a second send converts nothing twice";
  EXPECT_TRUE(CompareExpTokens(tree.get(), kept.get()));
  EXPECT_EQ(first[FieldPos(first, 0, 2) + 4], 12) << "etEXTBINARY travels as 12";
  // The first argument's record starts right after the root's, at the root's pack size.
  size_t fn = static_cast<size_t>(GetTotalPackSize(tree.get()));
  EXPECT_EQ(first[FieldPos(first, fn, 2) + 4], 10) << "etFUNC travels as 10";

  TUnpackOptions old;
  // OldPeer makes the unpacker map the old codes back, so the unpacked tree has the current kinds
  // again.
  old.OldPeer = true;
  TExpTokenTree back = Unpack(first, old);
  EXPECT_TRUE(CompareExpTokens(back.get(), tree.get()));
  EXPECT_EQ(back->GetArgumentExpToken(0)->GetTokenType(), etFUNC);

  std::vector<uint8_t> current;
  // A peer one version above OldTokenTypesVersion already gets the current code.
  PackExpTokensForPeer(tree.get(), OldTokenTypesVersion + 1, current);
  EXPECT_EQ(current[FieldPos(current, 0, 2) + 4], etEXTBINARY);

  FromWireTokenTypes(nullptr);
  // ToWireTokenTypes rewrites the kinds of the tree in place. FromWireTokenTypes restores them, so
  // kept matches tree again.
  ToWireTokenTypes(kept.get());
  EXPECT_EQ(kept->GetTokenType(), 12);
  FromWireTokenTypes(kept.get());
  EXPECT_TRUE(CompareExpTokens(tree.get(), kept.get()));
}

TEST(PackedTree, NilArgumentSlotsAreRefused) {
  TExpToken fn;
  fn.SetTokenType(etFUNC);
  fn.SetTokenOperator(eoCOALESCE);
  fn.SetTokenLiteral("COALESCE");
  TExpToken arg;
  // Setting slot 1 leaves slot 0 empty. The packer refuses that gap with the error code passed as
  // its third argument.
  fn.SetArgumentExpToken(1, &arg);
  std::vector<uint8_t> b;
  auto e = CatchEngineError([&] { PackExpTokens(&fn, b, TRELSA_INVALIDFILTER); });
  EXPECT_TRUE(e.Raised);
  EXPECT_EQ(e.Code, TRELSA_INVALIDFILTER);
  // Empties the slots, which point at the stack object arg, before fn and arg go out of scope.
  fn.ArgumentExpTokens().clear();
}

TEST(PackedTree, StaleOffsetsOfRemovedChildrenAreNotSent) {
  TExpTokenTree tree = Parse("a = 1");
  std::vector<uint8_t> b;
  PackExpTokens(tree.get(), b);
  TExpTokenTree back = Unpack(b);
  // back came from unpacking, so its nodes were built from records that held offsets. Once its
  // right child is detached and freed, the repack must write no right link.
  TExpToken* right = back->GetRightExpToken();
  back->SetRightExpToken(nullptr);
  // Once detached, right is no longer reached through back, so it is freed here.
  FreeExpTokens(right);
  PackExpTokens(back.get(), b);
  TExpTokenTree again = Unpack(b);
  EXPECT_EQ(again->GetRightExpToken(), nullptr);
}

TEST(PackedTree, TruncatedInputIsRefusedAtEveryLength) {
  TExpTokenTree tree = Parse("a = 1 AND UPPER(b) IN ('x', 'y')");
  std::vector<uint8_t> b;
  PackExpTokens(tree.get(), b);
  // Every proper prefix, from one byte up to one short of the whole, must raise TRELSA_UNCOMPRESS,
  // the code used when no options are given. out must stay null rather than receive a partial
  // tree.
  for (size_t n = 1; n < b.size(); ++n) {
    std::vector<uint8_t> cut(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    TExpToken* out = nullptr;
    auto e = CatchEngineError([&] { UnpackExpTokens(cut.data(), cut.size(), out); });
    ASSERT_TRUE(e.Raised) << n;
    EXPECT_EQ(e.Code, TRELSA_UNCOMPRESS);
    EXPECT_EQ(out, nullptr);
  }
}

TEST(PackedTree, MalformedRecordsAreRefused) {
  TExpTokenTree tree = Parse("a = 1");
  std::vector<uint8_t> good;
  PackExpTokens(tree.get(), good);
  struct Case {
    const char* What;
    int Field;       // field of the root record to damage
    int32_t Length;  // new length prefix, or -1 to leave it
    int Byte;        // new first content byte, or -1
  } cases[] = {
      {"literal longer than the data", 1, 0x7FFFFFFF, -1},
      {"negative literal length", 1, -5, -1},
      {"kind of wrong width", 2, 2, -1},
      {"unknown kind", 2, -1, 9},
      {"unknown operator", 3, -1, 200},
      {"unknown optimize level", 4, -1, 3},
      {"flag that is not 0 or 1", 9, -1, 2},
      {"unknown data type", 13, -1, 13},
      {"data size beyond the value", 7, -1, 0x7F},
      {"left offset off the layout", 16, -1, 1},
      {"argument count without arguments", 18, -1, 5},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> b = good;
    // Each case damages one field of the root record, either its length prefix or its first
    // content byte. A content byte is the lowest byte of a 4-byte field, so the left offset
    // becomes 1, which points inside the root record itself, and the argument count becomes 5 with
    // no argument records behind it.
    size_t pos = FieldPos(b, 0, c.Field);
    // Only -1 means keep the prefix. Any other negative length is written, so -5 goes in as the
    // bytes FB FF FF FF.
    if (c.Length >= 0 || c.Length < -1)
      for (int i = 0; i < 4; ++i) b[pos + i] = uint8_t(uint32_t(c.Length) >> (8 * i));
    if (c.Byte >= 0) b[pos + 4] = static_cast<uint8_t>(c.Byte);
    TExpToken* out = nullptr;
    TUnpackOptions filter;
    // ErrorCode replaces the default code, so every refusal here must report TRELSA_INVALIDFILTER.
    filter.ErrorCode = TRELSA_INVALIDFILTER;
    auto e = CatchEngineError([&] { UnpackExpTokens(b.data(), b.size(), out, filter); });
    EXPECT_TRUE(e.Raised) << c.What;
    EXPECT_EQ(e.Code, TRELSA_INVALIDFILTER) << c.What;
    EXPECT_EQ(out, nullptr) << c.What;
  }
}

TEST(PackedTree, FieldNumbersAboveTheTablesAreRefused) {
  TExpToken f;
  f.SetTokenType(etFIELD);
  f.SetFieldNumber(9);
  std::vector<uint8_t> b;
  PackExpTokens(&f, b);
  TUnpackOptions options;
  // MaxFieldNumber is an inclusive bound: 8 refuses field 9, and 9 admits it.
  options.MaxFieldNumber = 8;
  TExpToken* out = nullptr;
  EXPECT_TRUE(CatchEngineError([&] { UnpackExpTokens(b.data(), b.size(), out, options); }).Raised);
  options.MaxFieldNumber = 9;
  UnpackExpTokens(b.data(), b.size(), out, options);
  // out is set only by the successful unpack, and the tree takes ownership of it.
  TExpTokenTree owned(out);
  EXPECT_EQ(owned->GetFieldNumber(), 9);
}

TEST(PackedTree, HugeArgumentCountsAndDeepNestingAreRefused) {
  std::vector<uint8_t> many;
  // A single function record claims a million arguments, with the first placed just past the
  // record's own end. The buffer holds no argument record at all.
  Record(many, etFUNC, 0, 1000000, PackedNodeFixedSize + 1);
  TExpToken* out = nullptr;
  EXPECT_TRUE(CatchEngineError([&] { UnpackExpTokens(many.data(), many.size(), out); }).Raised);

  // A chain of NOT nodes, each record followed by its operand.
  std::vector<uint8_t> deep;
  const int depth = MaxExpressionDepth + 10;
  for (int i = 0; i < depth; ++i) {
    // Each record is PackedNodeFixedSize plus its one-byte literal "x" long, so next is where the
    // following record starts, and it becomes this NOT's left link. The last record is a constant
    // with no link.
    int32_t next = static_cast<int32_t>(deep.size()) + PackedNodeFixedSize + 1;
    Record(deep, i + 1 < depth ? etUNARY : etCONST, i + 1 < depth ? next : 0, 0, 0);
  }
  // A depth of MaxExpressionDepth + 10 exceeds the bound, so the unpacker raises and leaves out
  // null.
  auto e = CatchEngineError([&] { UnpackExpTokens(deep.data(), deep.size(), out); });
  EXPECT_TRUE(e.Raised);
  EXPECT_EQ(out, nullptr);

  // The same chain within the bound unpacks.
  std::vector<uint8_t> fine;
  for (int i = 0; i < 100; ++i) {
    int32_t next = static_cast<int32_t>(fine.size()) + PackedNodeFixedSize + 1;
    Record(fine, i + 1 < 100 ? etUNARY : etCONST, i + 1 < 100 ? next : 0, 0, 0);
  }
  TExpTokenTree ok = Unpack(fine);
  EXPECT_EQ(ok->GetTokenType(), etUNARY);
}
