// Fuzz entry points of the expression front end.
#include "exprfuzz.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/expr/exprpack.h"
#include "engine/core/expr/exprparser.h"
#include "engine/core/expr/exprsql.h"
#include "engine/core/expr/exprverifier.h"
#include "engine/foundation/engineerror.h"

namespace exprfuzz {

using namespace trelsa;

namespace {

// Test table for verification, built on the first call and kept for the rest of the process; field
// numbers run 1 to 12 in the order added.
TExprFieldList& Fields() {
  static TExprFieldList* fields = [] {
    auto* f = new TExprFieldList();
    f->Add({"Name", 1, ftype::String, 0, 32, 0});
    f->Add({"Qty", 2, ftype::Integer, 0, 4, 0});
    f->Add({"Price", 3, ftype::Float, fsub::Money, 8, 0});
    f->Add({"Active", 4, ftype::Boolean, 0, 2, 0});
    f->Add({"OrderDate", 5, ftype::Date, 0, 4, 0});
    f->Add({"Stamp", 6, ftype::TimeStamp, 0, 8, 0});
    f->Add({"Notes", 7, ftype::Blob, fsub::Memo, 8, 0});
    f->Add({"Photo", 8, ftype::Blob, fsub::Graphic, 8, 0});
    f->Add({"Amount", 9, ftype::BCD, 0, 34, 2});
    f->Add({"Code", 10, ftype::String, fsub::FixedChar, 11, 0});
    f->Add({"Big", 11, ftype::LargeInt, 0, 8, 0});
    f->Add({"Tm", 12, ftype::Time, 0, 4, 0});
    return f;
  }();
  return *fields;
}

// Aborts on a broken property, so the fuzzer records the input as a crash.
void Require(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "expression fuzz property broken: %s\n", what);
    abort();
  }
}

// Walks the whole tree, through left, right and argument children, blanking every source alias.
void ClearAliases(TExpToken* t) {
  if (!t) return;
  t->SetSourceAlias(std::string());
  ClearAliases(t->GetLeftExpToken());
  ClearAliases(t->GetRightExpToken());
  for (TExpToken* a : t->ArgumentExpTokens()) ClearAliases(a);
}

// Packing and unpacking keeps everything that the packed form carries.
void CheckRoundTrip(TExpToken* tree, uint16_t code) {
  std::vector<uint8_t> packed;
  try {
    PackExpTokens(tree, packed, code);
  } catch (const ETRELSAEngineError&) {
    return;  // a tree the format cannot carry (nil slot, too large)
  }
  TExpToken* back = nullptr;
  // The unpacker must consume exactly the bytes the packer wrote; the tree it returns is freed
  // through owned.
  int32_t end = UnpackExpTokens(packed.data(), packed.size(), back);
  TExpTokenTree owned(back);
  Require(end == static_cast<int32_t>(packed.size()), "unpacked size");
  // Aliases do not travel.
  TExpTokenTree expected(CopyExpTokens(tree));
  // The comparison uses a copy with aliases cleared, which leaves the caller's tree untouched.
  ClearAliases(expected.get());
  Require(CompareExpTokens(expected.get(), back), "unpacked tree equals the packed one");
}

}  // namespace

int FuzzExpressionText(const uint8_t* Data, size_t Size) {
  // Byte 0 is a control byte: bit 0 picks SQL or filter mode, and bits 1 to 6 give the parse
  // options. For example, 0x0B gives SQL mode with options 5. The remaining bytes are the
  // expression text.
  if (Size < 1) return 0;
  bool sql = Data[0] & 1;
  TParseOptions options = static_cast<TParseOptions>((Data[0] >> 1) & 0x3F);
  std::string text(reinterpret_cast<const char*>(Data + 1), Size - 1);
  TExpressionParser parser(nullptr);
  parser.SetErrorCode(sql ? TRELSA_SQLPARSE : TRELSA_INVALIDFILTER);
  parser.SetErrorContext(sql ? "SELECT SQL statement" : "filter expression");
  TExpTokenTree tree;
  // Only engine errors count as a refused text; any other exception escapes.
  try {
    parser.SetExpression(text, 1, 1);
    parser.NextToken();
    tree.reset(parser.ParseExpression1(options));
  } catch (const ETRELSAEngineError&) {
    return 0;
  }
  // A parse that does not throw must return a tree.
  Require(tree != nullptr, "a parse gives a tree");
  TExpTokenTree copy(CopyExpTokens(tree.get()));
  Require(CompareExpTokens(tree.get(), copy.get()), "a copy equals its source");
  std::string rendered;
  // Rendering to SQL must not fail; the rendered text itself is not checked.
  ExpressionToSQL(tree.get(), rendered);
  CheckRoundTrip(tree.get(), parser.GetErrorCode());
  // The same checks are repeated on the tree after it is verified against the test table.
  try {
    TExpressionVerifier verifier(nullptr);
    verifier.SetErrorCode(parser.GetErrorCode());
    verifier.SetErrorContext(parser.GetErrorContext());
    verifier.SetFieldCallback(&Fields(), TExprFieldList::Lookup);
    verifier.VerifyExpression(tree.get(), !sql, !sql);
  } catch (const ETRELSAEngineError&) {
    return 0;
  }
  ExpressionToSQL(tree.get(), rendered);
  CheckRoundTrip(tree.get(), parser.GetErrorCode());
  return 0;
}

int FuzzPackedTree(const uint8_t* Data, size_t Size) {
  // Byte 0: bit 0 sets OldPeer, bit 1 picks the error code, and bits 2 to 7 give the highest field
  // number, 0 to 63. For example, 0x0E gives OldPeer off, TRELSA_INVALIDFILTER and field numbers
  // up to 3.
  if (Size < 1) return 0;
  TUnpackOptions options;
  options.OldPeer = Data[0] & 1;
  options.ErrorCode = (Data[0] & 2) ? TRELSA_INVALIDFILTER : TRELSA_UNCOMPRESS;
  options.MaxFieldNumber = static_cast<uint16_t>(Data[0] >> 2);
  TExpToken* root = nullptr;
  try {
    int32_t end = UnpackExpTokens(Data + 1, Size - 1, root, options);
    // The reported end may stop short of the input but never go past it.
    Require(end <= static_cast<int32_t>(Size - 1), "end within the input");
  } catch (const ETRELSAEngineError&) {
    // A refused input must leave root unset, so there is nothing to free.
    Require(root == nullptr, "a refused input gives no tree");
    return 0;
  }
  TExpTokenTree tree(root);
  // Input that unpacks without error to no tree ends here.
  if (!tree) return 0;
  std::string rendered;
  ExpressionToSQL(tree.get(), rendered);
  CheckRoundTrip(tree.get(), options.ErrorCode);
  try {
    TExpressionVerifier verifier(nullptr);
    verifier.SetErrorCode(options.ErrorCode);
    verifier.SetErrorContext("filter expression");
    verifier.SetFieldCallback(&Fields(), TExprFieldList::Lookup);
    // Verified as a filter with both flags set, then rendered and round-tripped again.
    verifier.VerifyExpression(tree.get(), true, true);
  } catch (const ETRELSAEngineError&) {
    return 0;
  }
  ExpressionToSQL(tree.get(), rendered);
  CheckRoundTrip(tree.get(), options.ErrorCode);
  return 0;
}

}  // namespace exprfuzz
