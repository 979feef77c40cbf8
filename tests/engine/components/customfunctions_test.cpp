// Custom functions: declarations turned into engine definitions (and refused when they do not
// fit), results handed to the engine (long texts, conversions, NULLs), changes refused while the
// engine runs, functions used in real SQL statements, and the server-procedure step.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "components_fixture.h"
#include "engine/components/customfunctions.h"
#include "engine/components/database.h"
#include "engine/core/cursor/cursor.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/textforms.h"
#include "engine/sql/statement.h"
#include "platform/rtl/dateutils.h"
#include "tests/support/temp_dir.h"

namespace trelsa::components::testing {
namespace {

// Runs the action and returns the message of the db::EDatabaseError it throws, or an empty string
// when nothing is thrown, so "" stands for success; exceptions of any other type pass through to
// the test.
template <typename F>
std::string DatabaseErrorOf(F action) {
  try {
    action();
  } catch (const db::EDatabaseError& e) {
    return e.what();
  }
  return "";
}

// Holds what StoreFunctionResult writes back; Size starts at -1 so a result of 0 shows the call
// really set it.
struct TStored {
  int32_t Size = -1;
  std::unique_ptr<uint8_t[]> Bytes;
};

// Calls StoreFunctionResult into a fresh TStored, with subtype 0 unless one is given.
TStored Store(const db::Variant& value, uint8_t type, uint8_t subType = 0) {
  TStored s;
  StoreFunctionResult(value, type, subType, s.Size, s.Bytes);
  return s;
}

TEST(CustomFunctionResultTest, LongTextsAreHandedOverWhole) {
  const std::string text(600, 't');
  TStored s = Store(db::Variant(text), trelsa::ftString);
  ASSERT_NE(s.Bytes, nullptr);
  // 600 characters plus the terminating zero give 601 bytes: the text is not cut to a shorter
  // buffer.
  EXPECT_EQ(s.Size, 601);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Bytes.get()), 601), text + '\0');

  struct Case {
    uint8_t type, subType;
    std::string value;
    int32_t size;
  };
  // A plain BLOB keeps just the bytes (3 for "abc"), a memo BLOB adds a terminator (4), an empty
  // BLOB still gets a buffer with size 0, and 513 characters of text take 514 bytes.
  for (const Case& c : std::vector<Case>{{trelsa::ftBlob, stNone, "abc", 3},
                                         {trelsa::ftBlob, stMemo, "abc", 4},
                                         {trelsa::ftBlob, stNone, "", 0},
                                         {trelsa::ftString, stNone, std::string(513, 'u'), 514}}) {
    TStored r = Store(db::Variant(c.value), c.type, c.subType);
    ASSERT_NE(r.Bytes, nullptr) << c.value.size();
    EXPECT_EQ(r.Size, c.size) << c.value.size();
    // Only the value's own bytes are compared, so the terminator is not checked here.
    EXPECT_EQ(std::memcmp(r.Bytes.get(), c.value.data(), c.value.size()), 0);
  }
  // A BLOB function takes text only.
  EXPECT_EQ(Store(db::Variant(int32_t{5}), trelsa::ftBlob).Bytes, nullptr);
}

TEST(CustomFunctionResultTest, OtherResultsAreConvertedToTheDeclaredType) {
  auto asInt = [](const TStored& s) {
    int32_t v = 0;
    // Reads the first four bytes as a host-order int32.
    std::memcpy(&v, s.Bytes.get(), 4);
    return v;
  };
  // The text "12" becomes a 4-byte integer.
  TStored s = Store(db::Variant("12"), trelsa::ftInteger);
  ASSERT_NE(s.Bytes, nullptr);
  EXPECT_EQ(s.Size, 4);
  EXPECT_EQ(asInt(s), 12);

  // An integer result declared as float is stored as an 8-byte double.
  s = Store(db::Variant(int32_t{7}), trelsa::ftFloat);
  ASSERT_NE(s.Bytes, nullptr);
  EXPECT_EQ(s.Size, 8);
  double f = 0;
  std::memcpy(&f, s.Bytes.get(), 8);
  EXPECT_EQ(f, 7.0);

  s = Store(db::Variant("12.5"), trelsa::ftBCD);
  ASSERT_NE(s.Bytes, nullptr);
  // BCD results take 34 bytes; 12.5 read back as currency is 125000, i.e. the currency value is
  // scaled by 10000.
  EXPECT_EQ(s.Size, 34);
  TBcd bcd = rtl::BcdFromBytes(s.Bytes.get());
  EXPECT_EQ(BCDToCurrency(bcd), 125000);

  // Currency 31400 is 3.14 at that scale and arrives as the integer 3.
  s = Store(db::Variant::FromCurrency(31400), trelsa::ftInteger);
  ASSERT_NE(s.Bytes, nullptr);
  EXPECT_EQ(asInt(s), 3);

  // The half day is dropped: a date is stored as the day number of 2020-02-03 alone.
  s = Store(db::Variant::FromDate(rtl::EncodeDate(2020, 2, 3) + 0.5), trelsa::ftDate);
  ASSERT_NE(s.Bytes, nullptr);
  EXPECT_EQ(asInt(s), rtl::DateToDayNumber(2020, 2, 3));

  s = Store(db::Variant(int64_t{42}), trelsa::ftString);
  ASSERT_NE(s.Bytes, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(s.Bytes.get()), "42");
  // "42" plus its terminator is 3 bytes.
  EXPECT_EQ(s.Size, 3);

  s = Store(db::Variant(true), trelsa::ftBoolean);
  ASSERT_NE(s.Bytes, nullptr);
  // A boolean takes 2 bytes with 1 in the first for true.
  EXPECT_EQ(s.Size, 2);
  EXPECT_EQ(s.Bytes[0], 1);
}

TEST(CustomFunctionResultTest, NothingConvertibleIsNull) {
  struct Case {
    const char* what;
    db::Variant value;
    uint8_t type;
  };
  const std::vector<Case> cases = {
      {"empty", db::Variant(), trelsa::ftInteger},
      {"null", db::Variant::Null(), trelsa::ftString},
      {"text", db::Variant("twelve"), trelsa::ftInteger},
      // Written whole into its buffer before the conversion fails: no byte past the end.
      {"600 characters", db::Variant(std::string(600, '9') + "x"), trelsa::ftInteger},
      {"600 characters as BCD", db::Variant(std::string(600, 'x')), trelsa::ftBCD},
      {"600 characters as a date", db::Variant(std::string(600, 'x')), trelsa::ftDate},
      {"70,000 characters", db::Variant(std::string(70000, '1')), trelsa::ftFloat},
  };
  // Every case must leave no buffer and a size of 0, not the initial -1.
  for (const Case& c : cases) {
    TStored s = Store(c.value, c.type);
    EXPECT_EQ(s.Bytes, nullptr) << c.what;
    EXPECT_EQ(s.Size, 0) << c.what;
  }
}

TEST(CustomFunctionDefinitionsTest, DeclarationsBecomeEngineDefinitions) {
  TTRELSAFunctions functions;
  // A memo result is defined as a BLOB with the memo subtype.
  TTRELSAFunction* f = functions.CreateFunction(db::ftMemo, "NOTE");
  f->GetParams().CreateFunctionParam(db::ftString);
  // Field types the engine lacks map onto a type and subtype pair: auto-increment onto integer,
  // graphic onto BLOB.
  f->GetParams().CreateFunctionParam(db::ftAutoInc);
  f->GetParams().CreateFunctionParam(db::ftGraphic);
  // A 130-character name is kept as its first 128; currency becomes float with the money subtype.
  functions.CreateFunction(db::ftCurrency, std::string(130, 'n'));
  TFunctionDefinitions definitions;
  // The call returns the number of definitions built.
  ASSERT_EQ(functions.BuildFunctionDefinitions(definitions), 2);
  const TFunctionDefinition& d = *definitions[0];
  EXPECT_EQ(d.GetFunctionName(), "NOTE");
  EXPECT_EQ(d.ResultType, trelsa::ftBlob);
  EXPECT_EQ(d.ResultSubType, stMemo);
  EXPECT_EQ(d.ParamCount, 3);
  // ParamDefinitions holds one (type, subtype) byte pair per parameter, and the pair after the
  // last is zero.
  const uint8_t pairs[8] = {trelsa::ftString, 0, trelsa::ftInteger, stAutoInc, trelsa::ftBlob, stGraphic, 0, 0};
  EXPECT_EQ(std::memcmp(d.ParamDefinitions, pairs, sizeof pairs), 0);
  EXPECT_EQ(definitions[1]->GetFunctionName(), std::string(128, 'n'));
  EXPECT_EQ(definitions[1]->ResultType, trelsa::ftFloat);
  EXPECT_EQ(definitions[1]->ResultSubType, stMoney);
  // Slots past the last definition stay null.
  EXPECT_EQ(definitions[2], nullptr);
}

TEST(CustomFunctionDefinitionsTest, DeclarationsOfOneNameShareTheirData) {
  TTRELSAFunctions functions;
  functions.CreateFunction(db::ftInteger, "f");
  // Names match without regard to case, so this second declaration refers to the same data as "f".
  TTRELSAFunction* second = functions.CreateFunction(db::ftInteger, "F");
  second->SetResultType(db::ftFloat);
  EXPECT_EQ(functions.GetItem(0)->GetResultType(), db::ftFloat);
  second->GetParams().CreateFunctionParam(db::ftInteger);
  EXPECT_EQ(functions.GetItem(0)->GetParams().GetCount(), 1);
  // The lookup is case-insensitive and gives back the name as first declared.
  EXPECT_EQ(functions.FunctionByName("F")->GetName(), "f");
  EXPECT_EQ(DatabaseErrorOf([&] { functions.FunctionByName("g"); }), "Function 'g' not found");
}

TEST(CustomFunctionDefinitionsTest, DeclarationsThatDoNotFitAreRefused) {
  struct Case {
    const char* what;
    std::function<void(TTRELSAFunctions&)> declare;
    std::string message;
    bool anyBuilt;  // a failure on the way leaves what was built before it
  };
  const std::vector<Case> cases = {
      {"no result type", [](TTRELSAFunctions& fs) { fs.CreateFunction(db::ftUnknown, "F"); },
       "No function result type for function 'F'", true},
      {"a parameter without a type",
       [](TTRELSAFunctions& fs) {
         fs.CreateFunction(db::ftInteger, "OK");
         // A variant parameter has no engine type, which is what this case refuses.
         fs.CreateFunction(db::ftInteger, "G")->GetParams().CreateFunctionParam(db::ftVariant);
       },
       "Function parameter data type missing for function 'G'", true},
      {"65 parameters",
       [](TTRELSAFunctions& fs) {
         // Although "OK" comes first, anyBuilt is false for this case: the parameter count is
         // checked before any definition is built.
         fs.CreateFunction(db::ftInteger, "OK");
         TTRELSAFunction* f = fs.CreateFunction(db::ftInteger, "H");
         // One more than the 64 parameters allowed.
         for (int i = 0; i < 65; ++i) f->GetParams().CreateFunctionParam(db::ftInteger);
       },
       "Too many parameters for function 'H'; at most 64 can be declared", false},
      {"more functions than slots",
       [](TTRELSAFunctions& fs) {
         // One function more than there are slots.
         for (int i = 0; i <= MaxFunctionDefinitions; ++i) fs.CreateFunction(db::ftInteger, "F" + std::to_string(i));
       },
       "Too many custom functions (" + std::to_string(MaxFunctionDefinitions + 1) + "); at most " +
           std::to_string(MaxFunctionDefinitions) + " can be defined",
       false},
  };
  // Each case gets its own collection and definition list.
  for (const Case& c : cases) {
    TTRELSAFunctions functions;
    c.declare(functions);
    TFunctionDefinitions definitions;
    EXPECT_EQ(DatabaseErrorOf([&] { functions.BuildFunctionDefinitions(definitions); }), c.message) << c.what;
    // Whether slot 0 holds a definition tells if work done before the failure was kept.
    EXPECT_EQ(definitions[0] != nullptr, c.anyBuilt) << c.what;
  }
  // 64 parameters and a full set of slots fit.
  TTRELSAFunctions functions;
  for (int i = 0; i < MaxFunctionDefinitions; ++i) functions.CreateFunction(db::ftInteger, "F" + std::to_string(i));
  // All 64 parameters go on the first function.
  for (int i = 0; i < MaxFunctionParams; ++i) functions.GetItem(0)->GetParams().CreateFunctionParam(db::ftDate);
  TFunctionDefinitions definitions;
  EXPECT_EQ(functions.BuildFunctionDefinitions(definitions), MaxFunctionDefinitions);
  // 64 pairs fill bytes 0 to 127; byte 126 is the last parameter's type and byte 127 its subtype,
  // 0 for a date.
  EXPECT_EQ(definitions[0]->ParamDefinitions[127], 0);
  EXPECT_EQ(definitions[0]->ParamDefinitions[126], trelsa::ftDate);
}

// The engine component's functions on a database in a temporary folder.
class CustomFunctionsTest : public ComponentsTest {
 protected:
  void SetUp() override {
    // The base setup runs first, so the engine component exists before its functions are taken.
    ComponentsTest::SetUp();
    FFunctions = &Instance().GetEngineFunctions();
    FDatabase = std::make_unique<TTRELSADatabase>(nullptr);
    FDatabase->SetDatabaseName("F");
    FDatabase->SetDirectory(FDir.Path().string());
  }
  void TearDown() override {
    // The database is freed before the base teardown finalizes the engine component.
    FDatabase.reset();
    ComponentsTest::TearDown();
  }

  // Runs one statement; the first column of each result row as text ("NULL" for none).
  std::vector<std::string> Column(const std::string& sql, const TParamBlock& params = TParamBlock()) {
    // The statement is made on the database's handle; TFree frees it when Column returns or a call
    // in it throws.
    TQueryStatement* s = TQueryStatement::Create(FDatabase->GetHandle());
    struct TFree {
      TQueryStatement* S;
      ~TFree() { TQueryStatement::Free(S); }
    } free{s};
    s->PrepareStatement(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    // The parameter count, descriptors and buffer come from the packed block; an empty block
    // passes none.
    s->ExecuteStatement(result, params.Count(), params.Descriptors(), params.Buffer(), false, plan, false, false,
                        false);
    std::vector<std::string> values;
    // Statements without a result set, such as CREATE and INSERT, give an empty list.
    if (result == nullptr) return values;
    std::vector<uint8_t> record(result->GetRecordSize());
    const TFieldDefinition* f = result->GetFieldDefinitionByPos(0);
    result->SetToBegin();
    while (result->GetNextRecord(record.data()) == 0) {
      // In a record the byte at the field's offset is its null flag (0 meaning NULL), and the
      // value follows it.
      const uint8_t* v = record.data() + f->Offset + 1;
      if (record[f->Offset] == 0) {
        values.push_back("NULL");
      } else if (f->DataType == trelsa::ftString) {
        values.push_back(reinterpret_cast<const char*>(v));
      } else {
        int32_t i = 0;
        std::memcpy(&i, v, 4);
        values.push_back(std::to_string(i));
      }
    }
    return values;
  }

  testsupport::TempDir FDir;
  // Points into the engine instance; it is not owned by the fixture.
  TTRELSAEngineFunctions* FFunctions = nullptr;
  std::unique_ptr<TTRELSADatabase> FDatabase;
};

TEST_F(CustomFunctionsTest, FunctionsAnswerInsideSqlStatements) {
  TTRELSAFunctions& fs = FFunctions->GetFunctions();
  fs.CreateFunction(db::ftInteger, "TWICE")->GetParams().CreateFunctionParam(db::ftInteger);
  fs.CreateFunction(db::ftInteger, "TOINT")->GetParams().CreateFunctionParam(db::ftString);
  fs.CreateFunction(db::ftString, "LONGTEXT");
  fs.CreateFunction(db::ftInteger, "LONGINT");
  fs.CreateFunction(db::ftInteger, "TEXTLEN")->GetParams().CreateFunctionParam(db::ftMemo);
  std::vector<std::string> seen;
  FFunctions->SetOnCustomFunction([&](TTRELSAEngineInstance* sender, const std::string& name, TTRELSAParams& params,
                                      db::Variant& result) {
    EXPECT_EQ(sender, &Instance());
    seen.push_back(name);
    if (name == "TWICE") {
      // A NULL argument gives a NULL result, so NULL rows stay NULL.
      result = params.GetItem(0)->IsNull() ? db::Variant::Null() : db::Variant(params.GetItem(0)->GetAsInteger() * 2);
    } else if (name == "TOINT") {
      // The text is returned as it is; the engine's side converts it to the declared integer, so
      // "12" gives 12 and "x12" gives NULL.
      result = params.GetItem(0)->GetValue();  // text, converted by the engine's side
    } else if (name == "TEXTLEN") {
      EXPECT_EQ(params.GetItem(0)->GetDataType(), db::ftMemo);
      result = params.GetItem(0)->IsNull() ? db::Variant::Null()
                                           : db::Variant(static_cast<int32_t>(params.GetItem(0)->GetAsString().size()));
    } else if (name == "LONGTEXT") {
      result = db::Variant(std::string(600, 'L'));
    } else {
      // LONGINT answers 600 digits, which cannot be converted to an integer and so becomes NULL.
      result = db::Variant(std::string(600, '7'));
    }
  });
  FDatabase->Open();
  Column("CREATE TABLE t (k INTEGER, s VARCHAR(10), m MEMO)");
  TTRELSAParams memo;
  // The 600-character memo value is bound as a string parameter through a packed block.
  memo.CreateParam(db::ftString, "m")->SetAsString(std::string(600, 'm'));
  TParamBlock block;
  memo.PackParams(block);
  Column("INSERT INTO t VALUES (1, '12', ?)", block);
  Column("INSERT INTO t VALUES (2, 'x12', NULL)");
  Column("INSERT INTO t VALUES (NULL, 'x', NULL)");

  // With k NULL, 1 and 2 and NULL sorted first, TWICE gives NULL, 2 and 4.
  EXPECT_EQ(Column("SELECT TWICE(k) AS d, k FROM t ORDER BY k"), (std::vector<std::string>{"NULL", "2", "4"}));
  EXPECT_EQ(Column("SELECT TOINT(s) AS i, k FROM t WHERE k IS NOT NULL ORDER BY k"),
            (std::vector<std::string>{"12", "NULL"}));
  EXPECT_EQ(Column("SELECT LONGINT() FROM t WHERE k = 1"), (std::vector<std::string>{"NULL"}));
  // The 600-character result reaches SQL whole, as LENGTH shows.
  EXPECT_EQ(Column("SELECT k FROM t WHERE LENGTH(LONGTEXT()) = 600 AND k = 1"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Column("SELECT k FROM t WHERE LONGTEXT() = '" + std::string(600, 'L') + "' AND k = 2"),
            (std::vector<std::string>{"2"}));
  // A memo argument reaches the event whole through its BLOB slot.
  EXPECT_EQ(Column("SELECT TEXTLEN(m) AS n, k FROM t WHERE k IS NOT NULL ORDER BY k"),
            (std::vector<std::string>{"600", "NULL"}));
  ASSERT_FALSE(seen.empty());
  // The first statement to call a function was the TWICE query.
  EXPECT_EQ(seen.front(), "TWICE");

  // Without the event the engine's own answer stands: no value.
  FFunctions->SetOnCustomFunction(nullptr);
  // With the event removed, TWICE(1) yields NULL instead of 2.
  EXPECT_EQ(Column("SELECT TWICE(k) FROM t WHERE k = 1"), (std::vector<std::string>{"NULL"}));
}

TEST_F(CustomFunctionsTest, AnUndefinableDeclarationStopsTheEngineStart) {
  FFunctions->GetFunctions().CreateFunction(db::ftUnknown, "BAD");
  // Opening the database starts the engine, which builds the definitions first; the bad one stops
  // the start.
  EXPECT_EQ(DatabaseErrorOf([&] { FDatabase->Open(); }), "No function result type for function 'BAD'");
  EXPECT_FALSE(Instance().GetActive());
}

TEST_F(CustomFunctionsTest, DeclarationsChangeOnlyWhileTheEngineIsInactive) {
  TTRELSAFunctions& fs = FFunctions->GetFunctions();
  TTRELSAFunction* f = fs.CreateFunction(db::ftInteger, "F");
  TTRELSAFunctionParam* p = f->GetParams().CreateFunctionParam(db::ftInteger);
  FDatabase->Open();
  ASSERT_TRUE(Instance().GetActive());
  const std::string active = "Cannot perform this operation when the engine is active";
  // Changing a declaration's type while the engine runs is refused.
  EXPECT_EQ(DatabaseErrorOf([&] { p->SetDataType(db::ftFloat); }), active);
  // Setting the type it already has is allowed.
  EXPECT_EQ(DatabaseErrorOf([&] { p->SetDataType(db::ftInteger); }), "");
  EXPECT_EQ(DatabaseErrorOf([&] { f->SetResultType(db::ftString); }), active);
  EXPECT_EQ(DatabaseErrorOf([&] { fs.CreateFunction(db::ftInteger, "G"); }), active);
  EXPECT_EQ(DatabaseErrorOf([&] { f->GetParams().CreateFunctionParam(db::ftInteger); }), active);
  // The refused calls left one function with one parameter.
  EXPECT_EQ(fs.GetCount(), 1);
  EXPECT_EQ(f->GetParams().GetCount(), 1);
}

TEST_F(CustomFunctionsTest, AServerProcedureAnswersThroughItsParameters) {
  // A core data session is started on the engine's handle directly and closed at the end of the
  // test.
  auto* core = static_cast<TDataSession*>(Instance().GetHandle().StartDataSession());
  TTRELSAParams received;
  // The request carries one integer, n = 20.
  received.CreateParam(db::ftInteger, "n")->SetAsInteger(20);
  TParamBlock in;
  received.PackParams(in);

  TTRELSAParams remote;
  TParamBlock reply;
  // No event: no answer.
  EXPECT_EQ(FFunctions->ServeProcedure(*core, "Double", remote, in.Count(), in.Descriptors(), in.Buffer(), reply), 0);
  EXPECT_EQ(reply.Count(), 0);

  FFunctions->OnServerProcedure = [&](TTRELSAEngineInstance* sender, TTRELSASession* session,
                                      const std::string& name) {
    EXPECT_EQ(sender, &Instance());
    EXPECT_NE(session, nullptr);
    EXPECT_EQ(name, "Double");
    // The request's parameters have been unpacked into remote before the event runs, so n is
    // readable here.
    const int32_t n = remote.ParamByName("n")->GetAsInteger();
    remote.CreateParam(db::ftInteger, "result")->SetAsInteger(2 * n);
  };
  // The reply holds n and result, two parameters; result is 2 × 20 = 40.
  ASSERT_EQ(FFunctions->ServeProcedure(*core, "Double", remote, in.Count(), in.Descriptors(), in.Buffer(), reply), 2);
  TTRELSAParams answer;
  answer.UnpackParams(reply.Count(), reply.Descriptors(), reply.Buffer());
  EXPECT_EQ(answer.ParamByName("result")->GetAsInteger(), 40);

  // An answer too large for a block is refused, not cut.
  FFunctions->OnServerProcedure = [&](TTRELSAEngineInstance*, TTRELSASession*, const std::string&) {
    // These 1024 parameters plus n make 1025, above the 1023 one block can pass.
    for (int i = 0; i < 1024; ++i) remote.CreateParam(db::ftInteger, "r" + std::to_string(i))->SetAsInteger(i);
  };
  EXPECT_EQ(DatabaseErrorOf([&] {
              FFunctions->ServeProcedure(*core, "Many", remote, in.Count(), in.Descriptors(), in.Buffer(), reply);
            }),
            "Too many parameters (1025); at most 1023 can be passed");
  Instance().GetHandle().CloseDataSession(core);
}

}  // namespace
}  // namespace trelsa::components::testing
