// Expression nodes: value buffer sizing, copy and compare, and the whole-tree utilities.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/expr/exprtoken.h"
#include "tests/engine/core/expr_test_support.h"

using namespace trelsa;

namespace {

// Builds a heap-allocated field node whose field name and literal are both the given name; line
// and column matter only to the position searches.
TExpToken* Field(const std::string& name, int line = 0, int column = 0) {
  auto* t = new TExpToken();
  t->SetTokenType(etFIELD);
  t->SetTokenOperator(eoFIELD);
  t->SetFieldName(name);
  t->SetTokenLiteral(name);
  t->SetLine(line);
  t->SetColumn(column);
  return t;
}

// Builds an integer constant with four bytes copied into the start of the value buffer and the
// decimal text as literal, so IntConst(42) has the literal "42".
TExpToken* IntConst(int32_t v, int line = 0, int column = 0) {
  auto* t = new TExpToken();
  t->SetTokenType(etCONST);
  t->SetTokenOperator(eoCONST);
  t->SetDataType(ftype::Integer);
  t->SetDataSize(4);
  std::memcpy(t->Value(), &v, 4);
  t->SetTokenLiteral(std::to_string(v));
  t->SetLine(line);
  t->SetColumn(column);
  return t;
}

// Joins two nodes under a binary operator node whose literal is the operator as written, for
// example "=".
TExpToken* Binary(TExpOperator op, const char* lit, TExpToken* l, TExpToken* r) {
  auto* t = new TExpToken();
  t->SetTokenType(etBINARY);
  t->SetTokenOperator(op);
  t->SetTokenLiteral(lit);
  t->SetLeftExpToken(l);
  t->SetRightExpToken(r);
  return t;
}

}  // namespace

// Traces the sizing rule: a new node has 1024 zeroed bytes; a size of 2000 grows the buffer,
// keeping old bytes and zeroing new ones; 1500 keeps 2000; 8 drops back to 1024 with byte 5 still
// 7; 0 releases the buffer.
TEST(ExpToken, ValueBufferFollowsTheSizingRule) {
  TExpToken t;
  ASSERT_EQ(t.ValueBufferSize(), 1024);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(t.Value()[i], 0);
  t.Value()[5] = 7;
  t.SetDataSize(2000);
  EXPECT_EQ(t.ValueBufferSize(), 2000);
  EXPECT_EQ(t.Value()[5], 7) << "growth keeps the old bytes";
  EXPECT_EQ(t.Value()[1999], 0) << "new bytes are zero";
  t.SetDataSize(1500);
  EXPECT_EQ(t.ValueBufferSize(), 2000) << "a size above 1024 never shrinks the buffer";
  t.SetDataSize(8);
  EXPECT_EQ(t.ValueBufferSize(), 1024);
  EXPECT_EQ(t.Value()[5], 7);
  // Setting the size already in effect must not reallocate, so a pointer taken before stays valid.
  const uint8_t* before = t.Value();
  t.SetDataSize(8);
  EXPECT_EQ(t.Value(), before) << "an equal size does not touch the buffer";
  t.SetDataSize(0);
  EXPECT_EQ(t.ValueBufferSize(), 0);
  EXPECT_EQ(t.Value(), nullptr);
}

// Copy takes the literal, descending flag, size and value bytes, but leaves line, column and the
// parameter link at their defaults.
TEST(ExpToken, CopyTakesOwnStateButNotThePosition) {
  std::unique_ptr<TExpToken> src(IntConst(42, 3, 7));
  src->SetFieldName("F");
  src->SetDescending(true);
  // The parameter link points at the source itself, yet the copy's link stays nil.
  src->SetParamExpToken(src.get());
  TExpToken copy;
  copy.Copy(src.get());
  EXPECT_EQ(copy.GetLine(), 0);
  EXPECT_EQ(copy.GetColumn(), 0);
  EXPECT_EQ(copy.GetParamExpToken(), nullptr);
  EXPECT_EQ(copy.GetTokenLiteral(), "42");
  EXPECT_TRUE(copy.GetDescending());
  EXPECT_EQ(copy.GetDataSize(), 4);
  EXPECT_EQ(std::memcmp(copy.Value(), src->Value(), 4), 0);
  // Compare still sees the two as equal, so positions and the parameter link play no part in it.
  EXPECT_TRUE(copy.Compare(src.get()));
}

TEST(ExpToken, CompareOfConstantsLooksAtTheBytesEvenWhenNull) {
  std::unique_ptr<TExpToken> a(IntConst(1)), b(IntConst(2));
  a->SetIsNull(true);
  b->SetIsNull(true);
  // Two NULL constants holding 1 and 2 in their bytes compare unequal, so the null flag alone does
  // not decide Compare.
  EXPECT_FALSE(a->Compare(b.get())) << "NULL constants with different leftover bytes differ";
  std::unique_ptr<TExpToken> f1(Field("Name")), f2(Field("NAME"));
  f1->SetDataType(ftype::String);
  f2->SetDataType(ftype::String);
  EXPECT_TRUE(f1->Compare(f2.get())) << "field names compare ignoring case";
  // Name and NAME match only while the data sizes agree; f1 keeps size 0 against f2's 31.
  f2->SetDataSize(31);
  EXPECT_FALSE(f1->Compare(f2.get()));
}

TEST(ExpToken, ArgumentSlotsGrowOnWriteAndReadBeyondTheEndAsNil) {
  TExpToken t;
  EXPECT_EQ(t.GetArgumentExpToken(0), nullptr);
  TExpToken arg;
  // Writing slot 2 on an empty node grows the list to three, with slots 0 and 1 nil; reading any
  // index past the end, such as 9, gives nil.
  t.SetArgumentExpToken(2, &arg);
  ASSERT_EQ(t.ArgumentCount(), 3u);
  EXPECT_EQ(t.GetArgumentExpToken(0), nullptr);
  EXPECT_EQ(t.GetArgumentExpToken(2), &arg);
  EXPECT_EQ(t.GetArgumentExpToken(9), nullptr);
  // arg lives on the stack, so the slots are emptied before t goes out of scope.
  t.ArgumentExpTokens().clear();
}

TEST(ExpTokenTree, DeepCopyIsEqualAndIndependent) {
  // The COALESCE node gets a gap at slot 1 so the deep copy is checked to keep nil slots in place
  // while giving every other node a fresh address.
  auto* fn = new TExpToken();
  fn->SetTokenType(etFUNC);
  fn->SetTokenOperator(eoCOALESCE);
  fn->SetArgumentExpToken(0, Field("X"));
  fn->SetArgumentExpToken(2, IntConst(3));  // slot 1 stays nil
  TExpTokenTree tree(Binary(eoAND, "AND", Binary(eoEQ, "=", Field("A"), IntConst(1)),
                            Binary(eoGT, ">", Field("B"), fn)));

  TExpTokenTree copy(CopyExpTokens(tree.get()));
  EXPECT_TRUE(CompareExpTokens(tree.get(), copy.get()));
  EXPECT_NE(copy->GetLeftExpToken(), tree->GetLeftExpToken());
  const TExpToken* copiedFn = copy->GetRightExpToken()->GetRightExpToken();
  ASSERT_EQ(copiedFn->ArgumentCount(), 3u);
  EXPECT_EQ(copiedFn->GetArgumentExpToken(1), nullptr);
  EXPECT_NE(copiedFn->GetArgumentExpToken(0), fn->GetArgumentExpToken(0));

  // A nil slot on one side only makes the trees unequal.
  copy->GetRightExpToken()->GetRightExpToken()->SetArgumentExpToken(1, IntConst(9));
  EXPECT_FALSE(CompareExpTokens(tree.get(), copy.get()));
  // Two nil trees count as equal; a nil tree against a real one does not.
  EXPECT_TRUE(CompareExpTokens(nullptr, nullptr));
  EXPECT_FALSE(CompareExpTokens(tree.get(), nullptr));
}

// FreeExpTokens takes the pointer by reference: a nil pointer is accepted, and a freed tree's
// pointer is set to nil.
TEST(ExpTokenTree, FreeClearsTheReferenceAndToleratesNil) {
  TExpToken* none = nullptr;
  FreeExpTokens(none);
  TExpToken* tree = Binary(eoEQ, "=", Field("A"), IntConst(1));
  FreeExpTokens(tree);
  EXPECT_EQ(tree, nullptr);
}

TEST(ExpTokenTree, FreeHandlesAVeryDeepTree) {
  TExpToken* tree = Field("A");
  // Each pass puts the tree so far on the left of a new OR node, giving a left chain 20001 nodes
  // deep that FreeExpTokens must release.
  for (int i = 0; i < 20000; ++i) tree = Binary(eoOR, "OR", tree, Field("B"));
  FreeExpTokens(tree);
  EXPECT_EQ(tree, nullptr);
}

TEST(ExpTokenTree, Searches) {
  // a = b with both on line 1.
  TExpTokenTree eq(Binary(eoEQ, "=", Field("a", 1, 1), Field("b", 1, 5)));
  // FindLastExpToken picks the node lying latest in the text: b at column 5 beats a at column 1 on
  // the same line.
  EXPECT_EQ(FindLastExpToken(eq.get()), eq->GetRightExpToken());
  eq->GetRightExpToken()->SetColumn(0);
  EXPECT_EQ(FindLastExpToken(eq.get()), eq->GetLeftExpToken()) << "the right operand lies earlier";

  TExpTokenTree sum(Binary(eoADD, "+", IntConst(1), Binary(eoMUL, "*", IntConst(2), Field("Q"))));
  // The first field found is Q, under the right-hand multiplication, although it sits at the end
  // of the sum.
  EXPECT_EQ(FindFirstFieldToken(sum.get()), sum->GetRightExpToken()->GetRightExpToken());
  TExpTokenTree c(IntConst(1));
  // A tree without any field gives nil.
  EXPECT_EQ(FindFirstFieldToken(c.get()), nullptr);

  TExpToken up;
  up.SetTokenType(etFUNC);
  up.SetTokenOperator(eoUPPER);
  EXPECT_TRUE(IsUpperLowerFunction(&up));
  // An UPPER node with no argument is an upper or lower function but not one applied to a field;
  // putting a field in argument 0 makes it so.
  EXPECT_FALSE(IsUpperLowerOfField(&up));
  std::unique_ptr<TExpToken> f(Field("N"));
  up.SetArgumentExpToken(0, f.get());
  EXPECT_TRUE(IsUpperLowerOfField(&up));
  // f still owns the field, so the slot is emptied before up goes out of scope.
  up.ArgumentExpTokens().clear();
}

// A 600-character string goes to custom functions as a memo whose slot holds the 4-byte length at
// offset 0 and the node's own buffer address at offset 4; 512 characters still go as a String
// whose size counts the terminating zero.
TEST(ExpToken, LongStringsAreHandedToCustomFunctionsAsMemos) {
  TExpToken s;
  s.SetStringValue(std::string(600, 'x'));
  EXPECT_EQ(s.GetParamDataType(), ftype::Blob);
  EXPECT_EQ(s.GetParamSubType(), fsub::Memo);
  EXPECT_EQ(s.GetParamDataSize(), BlobParamSlotSize);
  uint8_t slot[BlobParamSlotSize];
  s.GetParamValue(slot);
  int32_t length;
  const uint8_t* address;
  std::memcpy(&length, slot, 4);
  std::memcpy(&address, slot + 4, sizeof(address));
  EXPECT_EQ(length, 600) << "the text length, without its terminating zero";
  EXPECT_EQ(address, s.Value());

  TExpToken shortText;
  shortText.SetStringValue(std::string(512, 'y'));
  EXPECT_EQ(shortText.GetParamDataType(), ftype::String);
  EXPECT_EQ(shortText.GetParamDataSize(), 513);
}
