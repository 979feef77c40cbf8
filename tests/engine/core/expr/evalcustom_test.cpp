// Custom function calls: the parameter names, types, flags and layout handed to the application's
// callback, and what its result or failure makes of the node.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "engine/core/expr/evaluator.h"
#include "engine/core/files/tabledefs.h"
#include "engine/foundation/hooks.h"
#include "tests/engine/core/eval_test_support.h"
#include "tests/support/temp_dir.h"

// The engine object is reached through this seam only: its header and the table definitions'
// header cannot be included together yet.
#include "tests/engine/core/expr/evalcustom_engine.h"

using namespace trelsa;

namespace {

// TSeenParam is one parameter as the callback saw it: its definition fields, the flag byte at its
// offset, and the text or blob length that follows the flag.
struct TSeenParam {
  std::string Name;
  uint8_t DataType;
  uint8_t SubType;
  uint16_t DataSize;
  uint16_t Offset;
  uint8_t Flag;
  std::string Text;
  // BlobLength stays −1 unless the parameter is a blob.
  int32_t BlobLength = -1;
};
struct TSeen {
  std::string FunctionName;
  std::vector<TSeenParam> Params;
  // Mode chooses how Callback answers. SetUp resets it to Echo.
  enum { Echo, NoResult, Raise } Mode = Echo;
};
// Callback ignores its client data and records into this global, which SetUp clears before each
// test.
TSeen GSeen;

bool Callback(void*, const std::string& FunctionName, uint8_t ParamCount,
              const TParamDefinitions& Defs, const void* Values, uint8_t, uint8_t,
              int32_t& ResultSize, std::unique_ptr<uint8_t[]>& Result) {
  GSeen.FunctionName = FunctionName;
  GSeen.Params.clear();
  const uint8_t* buffer = static_cast<const uint8_t*>(Values);
  // Each parameter sits at its definition's Offset as a one-byte flag followed by the value bytes.
  for (int i = 0; i < ParamCount; ++i) {
    const TFieldDefinition* d = Defs[size_t(i)];
    TSeenParam p{d->FieldName, d->DataType, d->SubType, d->DataSize, d->Offset, buffer[d->Offset], {}};
    const uint8_t* v = buffer + d->Offset + 1;
    if (d->DataType == ftype::String) p.Text = reinterpret_cast<const char*>(v);
    // A blob parameter's slot begins with a 4-byte length.
    if (d->DataType == ftype::Blob) std::memcpy(&p.BlobLength, v, 4);
    GSeen.Params.push_back(p);
  }
  // Raise makes the callback throw, so the tests can check that a failing function leaves a NULL
  // result.
  if (GSeen.Mode == TSeen::Raise) throw std::runtime_error("failed");
  if (GSeen.Mode == TSeen::NoResult) return true;
  // In Echo mode the result is always the 4-byte integer 42, whatever the arguments.
  ResultSize = 4;
  Result.reset(new uint8_t[4]);
  int32_t v = 42;
  std::memcpy(Result.get(), &v, 4);
  return true;
}

// Definitions publishes two functions: MyFunc, returning an integer from two parameters, and
// OneText, returning an integer from one text parameter.
bool Definitions(void*, uint16_t& count, TFunctionDefinitions& definitions) {
  definitions[0] = std::make_unique<TFunctionDefinition>();
  definitions[0]->SetFunctionName("MyFunc");
  definitions[0]->ResultType = ftype::Integer;
  definitions[0]->ParamCount = 2;
  definitions[0]->ParamDefinitions[0] = ftype::String;
  definitions[0]->ParamDefinitions[2] = ftype::Integer;
  definitions[1] = std::make_unique<TFunctionDefinition>();
  definitions[1]->SetFunctionName("OneText");
  definitions[1]->ResultType = ftype::Integer;
  definitions[1]->ParamCount = 1;
  definitions[1]->ParamDefinitions[0] = ftype::String;
  count = 2;
  return true;
}

// The table name of a field argument as the cursor would give it.
struct TTableNames : IEvaluatorServices {
  bool TextSearch(TExpToken*, const char*, int32_t, const char*, int32_t) override { return false; }
  int32_t TextOccurs(TExpToken*, const char*, int32_t, const char*, int32_t) override { return 0; }
  int64_t LastAutoIncID(TExpToken*) override { return 0; }
  int64_t SubSelectRecordCount(TExpToken*) override { return 0; }
  std::string ArgumentTableName(TExpToken*, TExpToken*) override { return "Patient"; }
};

class CustomFunctionTest : public ::testing::Test {
 protected:
  // The engine is started before the services are installed, and GSeen is cleared so no test sees
  // another test's calls.
  void SetUp() override {
    FEngine = evaltest::StartEngineWithFunctions(FDir.Path() / "trelsa.lck", Definitions, Callback);
    SetEvaluatorServices(&FNames);
    GSeen = TSeen();
  }
  // TearDown clears the services before the engine is released, the reverse of SetUp.
  void TearDown() override {
    SetEvaluatorServices(nullptr);
    FEngine.reset();
  }
  testsupport::TempDir FDir;
  std::shared_ptr<void> FEngine;
  TTableNames FNames;
};

}  // namespace

// The function name arrives uppercased. A field argument is named from its table, field and
// position, and a literal argument from its position alone.
TEST_F(CustomFunctionTest, ParametersAreNamedTypedAndLaidOut) {
  evaltest::TRecord r;
  r.SetText(1, "Smith");
  TExpTokenTree t = evaltest::Eval("myfunc(Name, 5)", r);
  EXPECT_EQ(GSeen.FunctionName, "MYFUNC");
  ASSERT_EQ(GSeen.Params.size(), 2u);
  EXPECT_EQ(GSeen.Params[0].Name, "Patient_Name_1");
  EXPECT_EQ(GSeen.Params[0].DataType, ftype::String);
  EXPECT_EQ(GSeen.Params[0].Offset, 0);
  EXPECT_EQ(GSeen.Params[0].Flag, 1);
  EXPECT_EQ(GSeen.Params[0].Text, "Smith");
  EXPECT_EQ(GSeen.Params[1].Name, "Param_2");
  EXPECT_EQ(GSeen.Params[1].Offset, 32);  // after the flag and the 31 bytes of Name
  EXPECT_EQ(GSeen.Params[1].Flag, 1);
  EXPECT_FALSE(t->GetIsNull());
  int32_t v;
  std::memcpy(&v, t->Value(), 4);
  EXPECT_EQ(v, 42);
}

// Text that is all blanks arrives with flag 0, meaning NULL. Other text loses its trailing blanks,
// except in the CHAR field Fixed, which keeps them.
TEST_F(CustomFunctionTest, BlankTextIsNullExceptInFixedChar) {
  evaltest::TRecord r;
  r.SetText(1, "   ");
  r.SetText(14, "ab   ");
  evaltest::Eval("OneText(Name)", r);
  ASSERT_EQ(GSeen.Params.size(), 1u);
  EXPECT_EQ(GSeen.Params[0].Flag, 0);
  r.SetText(1, "ab   ");
  evaltest::Eval("OneText(Name)", r);
  EXPECT_EQ(GSeen.Params[0].Flag, 1);
  EXPECT_EQ(GSeen.Params[0].Text, "ab");  // trailing blanks removed
  evaltest::Eval("OneText(Fixed)", r);
  EXPECT_EQ(GSeen.Params[0].Flag, 1);
  EXPECT_EQ(GSeen.Params[0].Text, "ab   ");
}

// A 600-character text argument is passed as a memo blob in a slot of BlobParamSlotSize, with its
// length, 600, at the slot's start.
TEST_F(CustomFunctionTest, LongTextTravelsAsMemo) {
  evaltest::TRecord r;
  r.SetText(12, std::string(600, 'm'));
  evaltest::Eval("OneText(REPEAT('a' FOR 600))", r);
  ASSERT_EQ(GSeen.Params.size(), 1u);
  EXPECT_EQ(GSeen.Params[0].DataType, ftype::Blob);
  EXPECT_EQ(GSeen.Params[0].SubType, fsub::Memo);
  EXPECT_EQ(GSeen.Params[0].DataSize, uint16_t(BlobParamSlotSize));
  EXPECT_EQ(GSeen.Params[0].BlobLength, 600);
}

// Both a callback that gives no result and one that throws leave the node NULL.
TEST_F(CustomFunctionTest, NoResultOrAFailureIsNull) {
  evaltest::TRecord r;
  r.SetText(1, "x");
  GSeen.Mode = TSeen::NoResult;
  EXPECT_EQ(evaltest::Show(evaltest::Eval("myfunc(Name, 1)", r).get()), "NULL");
  GSeen.Mode = TSeen::Raise;
  EXPECT_EQ(evaltest::Show(evaltest::Eval("myfunc(Name, 1)", r).get()), "NULL");
  // The evaluation goes on after the failure.
  EXPECT_EQ(evaltest::Show(evaltest::Eval("COALESCE(myfunc(Name, 1), 7)", r).get()), "7");
}
