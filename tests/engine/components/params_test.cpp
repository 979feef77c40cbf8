// SQL parameters: shared values of one name, the engine parameter block they pack into (types,
// NULLs, memos, limits), reading a block back, and packed values run through real statements.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components_fixture.h"
#include "engine/components/database.h"
#include "engine/components/params.h"
#include "engine/core/cursor/cursor.h"
#include "engine/core/expr/exprtoken.h"
#include "engine/foundation/engineerror.h"
#include "engine/sql/statement.h"
#include "platform/rtl/dateutils.h"
#include "tests/support/temp_dir.h"

namespace trelsa::components::testing {
namespace {

// The message of the database error an action raised ("" when none).
template <typename F>
std::string DatabaseErrorOf(F action) {
  // Engine errors are caught first and come back prefixed with "engine error ", so a test can tell
  // them from plain database errors with the same text.
  try {
    action();
  } catch (const ETRELSAEngineError& e) {
    return std::string("engine error ") + e.what();
  } catch (const db::EDatabaseError& e) {
    return e.what();
  }
  return "";
}

// A list as the splitter makes it from one statement.
std::string Split(TTRELSAParams& params, const std::string& sql) {
  int32_t pos = 1, line = 1, column = 1, lastLine = 0, lastColumn = 0;
  std::string text;
  // Fills params with one item per marker and writes the statement into text with each marker
  // replaced by "?".
  params.ParseNextStatement(sql, pos, line, column, lastLine, lastColumn, true, text);
  return text;
}

// Points at a value's null-indicator byte, found at the descriptor's offset into the block buffer.
// The value bytes start one byte later.
const uint8_t* ValueOf(const TParamBlock& block, int i) { return block.Buffer() + block.Descriptors()[i]->Offset; }

// A BLOB slot holds an indicator byte, then a 4-byte length, then a pointer to the bytes. A null
// pointer yields "".
std::string BlobOf(const TParamBlock& block, int i) {
  const uint8_t* slot = ValueOf(block, i) + 1;
  int32_t length = 0;
  const char* bytes = nullptr;
  std::memcpy(&length, slot, 4);
  std::memcpy(&bytes, slot + 4, sizeof bytes);
  return bytes == nullptr ? std::string() : std::string(bytes, static_cast<size_t>(length));
}

TEST(ParamsTest, OccurrencesOfOneNameShareTheFirstOnesValue) {
  TTRELSAParams params;
  EXPECT_EQ(Split(params, "SELECT * FROM t WHERE a = :x OR b = :X AND c = :y"),
            "SELECT * FROM t WHERE a = ? OR b = ? AND c = ?");
  ASSERT_EQ(params.GetCount(), 3);
  params.ParamByName("x")->SetAsInteger(7);
  // Item 1, the ":X" occurrence, sees the value and type set through ParamByName("x").
  EXPECT_EQ(params.GetItem(1)->GetAsInteger(), 7);
  EXPECT_EQ(params.GetItem(1)->GetDataType(), db::ftInteger);
  // Setting the second occurrence sets the first too.
  static_cast<TTRELSAParam*>(params.rtl::TCollection::GetItem(1))->SetAsString("z");
  EXPECT_EQ(params.GetItem(0)->GetAsString(), "z");
  params.ParamByName("y")->SetAsInteger(1);
  TParamBlock block;
  // Both x slots pack as strings holding "z", written after the indicator byte as NUL-terminated
  // text.
  ASSERT_EQ(params.PackParams(block), 3);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(block.Descriptors()[i]->DataType, trelsa::ftString);
    EXPECT_STREQ(reinterpret_cast<const char*>(ValueOf(block, i) + 1), "z");
  }
  // No parameter is named w yet.
  EXPECT_EQ(DatabaseErrorOf([&] { params.ParamByName("w"); }), "Parameter 'w' not found");
  // A renamed item finds its own value again.
  static_cast<TTRELSAParam*>(params.rtl::TCollection::GetItem(1))->SetName("w");
  // Once renamed to w, the item no longer shares x's value and reads NULL.
  EXPECT_TRUE(params.GetItem(1)->IsNull());
}

TEST(ParamsTest, ValuesTypeAnUntypedParameterAndDataTypeClearsTheValue) {
  TTRELSAParams params;
  TTRELSAParam* p = params.CreateParam(db::ftUnknown, "p");
  EXPECT_TRUE(p->IsNull());
  EXPECT_FALSE(p->GetBound());
  p->SetValue(db::Variant(int64_t{5}));
  // An untyped parameter takes its type from the variant, so int64 gives ftLargeint, and the value
  // marks it bound. A NULL value keeps it bound.
  EXPECT_EQ(p->GetDataType(), db::ftLargeint);
  EXPECT_TRUE(p->GetBound());
  p->SetValue(db::Variant::Null());
  EXPECT_TRUE(p->IsNull());
  EXPECT_TRUE(p->GetBound());
  p->SetAsInteger(3);
  // Changing the data type drops the value: the parameter reads NULL and GetAsFloat gives 0.
  p->SetDataType(db::ftFloat);
  EXPECT_TRUE(p->IsNull());
  EXPECT_EQ(p->GetAsFloat(), 0);
}

TEST(ParamsTest, StringsLoseTrailingBlanksExceptInChar) {
  // Each case holds a type, a value, the expected null indicator and the text written to the
  // block.
  struct Case {
    db::TFieldType type;
    std::string value;
    uint8_t indicator;
    std::string written;
  };
  // "ab  " as ftString writes "ab" with indicator 1, yet DataSize stays 5, the value length plus
  // the terminator. "   " trims to nothing and packs as NULL. ftFixedChar keeps its blanks, but ""
  // still packs as NULL.
  const std::vector<Case> cases = {
      {db::ftString, "   ", 0, ""},
      {db::ftString, "", 0, ""},
      {db::ftString, "ab  ", 1, "ab"},
      {db::ftString, "  ab", 1, "  ab"},
      {db::ftWideString, "   ", 0, ""},
      {db::ftFixedChar, "   ", 1, "   "},
      {db::ftFixedChar, "", 0, ""},
      {db::ftFixedChar, "ab  ", 1, "ab  "},
  };
  for (const Case& c : cases) {
    TTRELSAParams params;
    TTRELSAParam* p = params.CreateParam(c.type, "s");
    p->SetValue(db::Variant(c.value));
    TParamBlock block;
    ASSERT_EQ(params.PackParams(block), 1);
    const TFieldDefinition& d = *block.Descriptors()[0];
    EXPECT_EQ(d.DataType, trelsa::ftString);
    // A fixed-char parameter packs as an engine string with subtype stFixedChar, and every other
    // case gets stNone.
    EXPECT_EQ(d.SubType, c.type == db::ftFixedChar ? stFixedChar : stNone);
    EXPECT_EQ(d.DataSize, c.value.size() + 1) << "[" << c.value << "]";
    EXPECT_EQ(ValueOf(block, 0)[0], c.indicator) << "[" << c.value << "]";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ValueOf(block, 0) + 1)), c.written) << "[" << c.value << "]";
  }
}

TEST(ParamsTest, TextOver512CharactersTravelsAsAMemo) {
  TTRELSAParams params;
  // 600 characters become a memo BLOB, while exactly 512 stays a string with DataSize 513. A fixed
  // char of 513 blanks also becomes a BLOB and keeps its blanks. The untouched memo packs as NULL
  // with an empty BLOB.
  params.CreateParam(db::ftString, "long")->SetAsString(std::string(600, 'x'));
  params.CreateParam(db::ftString, "edge")->SetAsString(std::string(512, 'y'));
  params.CreateParam(db::ftFixedChar, "fixed")->SetValue(db::Variant(std::string(513, ' ')));
  params.CreateParam(db::ftMemo, "null memo");
  TParamBlock block;
  ASSERT_EQ(params.PackParams(block), 4);
  const TFieldDefinition* const* d = block.Descriptors();
  EXPECT_EQ(d[0]->DataType, trelsa::ftBlob);
  EXPECT_EQ(d[0]->SubType, stMemo);
  // A BLOB slot is BlobParamSlotSize bytes whatever the text length.
  EXPECT_EQ(d[0]->DataSize, BlobParamSlotSize);
  EXPECT_EQ(ValueOf(block, 0)[0], 1);
  EXPECT_EQ(BlobOf(block, 0), std::string(600, 'x'));
  EXPECT_EQ(d[1]->DataType, trelsa::ftString);
  EXPECT_EQ(d[1]->DataSize, 513);
  EXPECT_EQ(d[2]->DataType, trelsa::ftBlob);
  EXPECT_EQ(BlobOf(block, 2), std::string(513, ' '));
  EXPECT_EQ(ValueOf(block, 3)[0], 0);
  EXPECT_EQ(BlobOf(block, 3), "");
  // The block reports two BLOBs, the long text and the fixed blanks, though four values were
  // packed.
  EXPECT_EQ(block.BlobCount(), 2);
  // Values follow each other: a null indicator, then DataSize bytes.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(d[i]->Offset, d[i - 1]->Offset + d[i - 1]->DataSize + 1);
  // The buffer ends at the last offset plus its DataSize plus its one indicator byte.
  EXPECT_EQ(block.BufferSize(), size_t(d[3]->Offset) + d[3]->DataSize + 1);
}

TEST(ParamsTest, TypesPackAsTheEngineReadsThem) {
  TTRELSAParams params;
  params.CreateParam(db::ftUnknown, "i")->SetAsInteger(-42);
  params.CreateParam(db::ftUnknown, "sm")->SetAsSmallInt(-7);
  params.CreateParam(db::ftUnknown, "w")->SetAsWord(65000);
  params.CreateParam(db::ftUnknown, "b")->SetAsBoolean(true);
  params.CreateParam(db::ftUnknown, "l")->SetAsLargeInt(int64_t{1} << 40);
  params.CreateParam(db::ftUnknown, "f")->SetAsFloat(2.5);
  params.CreateParam(db::ftUnknown, "m")->SetAsCurrency(1.25);
  params.CreateParam(db::ftUnknown, "bcd")->SetAsBCD(123456);  // 12.3456
  params.CreateParam(db::ftUnknown, "d")->SetAsDate(rtl::EncodeDate(2024, 2, 29));
  params.CreateParam(db::ftUnknown, "t")->SetAsTime(rtl::EncodeTime(13, 14, 15, 16));
  params.CreateParam(db::ftUnknown, "ts")->SetAsDateTime(rtl::EncodeDate(2000, 1, 1) + rtl::EncodeTime(0, 0, 1, 0));
  params.CreateParam(db::ftAutoInc, "a")->SetValue(db::Variant(int32_t{9}));
  params.CreateParam(db::ftInteger, "n");
  TParamBlock block;
  ASSERT_EQ(params.PackParams(block), 13);
  struct Expected {
    uint8_t type, subType;
    uint16_t size;
  };
  // Sizes and subtypes expected per type: Boolean takes 2 bytes, and BCD takes 34 with 4 decimals.
  // Currency packs as a float with subtype stMoney, and AutoInc packs as an integer with subtype
  // stAutoInc.
  const std::vector<Expected> expected = {
      {trelsa::ftInteger, 0, 4},  {trelsa::ftSmallInt, 0, 2}, {trelsa::ftWord, 0, 2},      {trelsa::ftBoolean, 0, 2},
      {trelsa::ftLargeInt, 0, 8}, {trelsa::ftFloat, 0, 8},    {trelsa::ftFloat, stMoney, 8}, {trelsa::ftBCD, 0, 34},
      {trelsa::ftDate, 0, 4},     {trelsa::ftTime, 0, 4},     {trelsa::ftTimeStamp, 0, 8}, {trelsa::ftInteger, stAutoInc, 4},
      {trelsa::ftInteger, 0, 4}};
  for (size_t i = 0; i < expected.size(); ++i) {
    const TFieldDefinition& d = *block.Descriptors()[i];
    // FieldNum counts from 1 in parameter order.
    EXPECT_EQ(d.FieldNum, i + 1);
    EXPECT_EQ(d.DataType, expected[i].type) << d.FieldName;
    EXPECT_EQ(d.SubType, expected[i].subType) << d.FieldName;
    EXPECT_EQ(d.DataSize, expected[i].size) << d.FieldName;
    EXPECT_EQ(d.DataDecimals, d.DataType == trelsa::ftBCD ? 4 : 0) << d.FieldName;
    // Only item 12, n, was never given a value, so it is the only NULL.
    EXPECT_EQ(ValueOf(block, static_cast<int>(i))[0], i == 12 ? 0 : 1) << d.FieldName;
  }
  auto at = [&](int i) { return ValueOf(block, i) + 1; };
  int32_t i32 = 0;
  int16_t i16 = 0;
  uint16_t u16 = 0;
  int64_t i64 = 0;
  double f = 0;
  std::memcpy(&i32, at(0), 4);
  EXPECT_EQ(i32, -42);
  std::memcpy(&i16, at(1), 2);
  EXPECT_EQ(i16, -7);
  std::memcpy(&u16, at(2), 2);
  EXPECT_EQ(u16, 65000);
  std::memcpy(&u16, at(3), 2);
  EXPECT_EQ(u16, 1);
  std::memcpy(&i64, at(4), 8);
  EXPECT_EQ(i64, int64_t{1} << 40);
  std::memcpy(&f, at(6), 8);
  EXPECT_EQ(f, 1.25);
  EXPECT_EQ(rtl::BcdToCurr(rtl::BcdFromBytes(at(7))), 123456);
  std::memcpy(&i32, at(8), 4);
  // A date packs as the day number from DateToDayNumber.
  EXPECT_EQ(i32, rtl::DateToDayNumber(2024, 2, 29));
  std::memcpy(&i32, at(9), 4);
  // A time packs as milliseconds since midnight: 13:14:15.016 gives ((13*60+14)*60+15)*1000+16 =
  // 47,655,016.
  EXPECT_EQ(i32, ((13 * 60 + 14) * 60 + 15) * 1000 + 16);
  std::memcpy(&f, at(10), 8);
  // A timestamp packs as the day number times 86,400,000 plus the time in milliseconds, so one
  // second adds 1000.
  EXPECT_EQ(f, double(rtl::DateToDayNumber(2000, 1, 1)) * 86400000.0 + 1000);
}

TEST(ParamsTest, PackingRefusesTypesWithoutAnEngineType) {
  struct Case {
    db::TFieldType type;
    std::string message;
  };
  // ftUnknown, ftVariant and ftTimeStamp fail with one message and ftADT and ftCursor with
  // another. In every case the block is left empty.
  const std::vector<Case> cases = {
      {db::ftUnknown, "No parameter type for parameter 'p'"},
      {db::ftVariant, "No parameter type for parameter 'p'"},
      {db::ftTimeStamp, "No parameter type for parameter 'p'"},
      {db::ftADT, "Field 'p' is of an unsupported type"},
      {db::ftCursor, "Field 'p' is of an unsupported type"},
  };
  for (const Case& c : cases) {
    TTRELSAParams params;
    params.CreateParam(c.type, "p");
    TParamBlock block;
    EXPECT_EQ(DatabaseErrorOf([&] { params.PackParams(block); }), c.message);
    EXPECT_EQ(block.Count(), 0);
  }
  // A value that does not convert to its type fails the pack and leaves no half-built block.
  TTRELSAParams params;
  params.CreateParam(db::ftInteger, "ok")->SetValue(db::Variant(int32_t{1}));
  params.CreateParam(db::ftInteger, "bad")->SetValue(db::Variant("abc"));
  TParamBlock block;
  // Converting "abc" to integer throws the conversion error itself, not a database error. The
  // block ends with no descriptors and no buffer, even though "ok" came first.
  EXPECT_THROW(params.PackParams(block), rtl::EConvertError);
  EXPECT_EQ(block.Count(), 0);
  EXPECT_EQ(block.Buffer(), nullptr);
}

TEST(ParamsTest, PackingRefusesMoreThan1023ParametersOr65536Bytes) {
  auto ints = [](int n) {
    auto params = std::make_unique<TTRELSAParams>();
    for (int i = 0; i < n; ++i) params->CreateParam(db::ftInteger, "p" + std::to_string(i))->SetAsInteger(i);
    return params;
  };
  TParamBlock block;
  EXPECT_EQ(ints(1023)->PackParams(block), 1023);
  // With 1023 parameters the last one gets FieldNum 1023.
  EXPECT_EQ(block.Descriptors()[1022]->FieldNum, 1023);
  // 1024 is refused, and the block, which held 1023 from the call before, is left empty.
  EXPECT_EQ(DatabaseErrorOf([&] { ints(1024)->PackParams(block); }),
            "Too many parameters (1024); at most 1023 can be passed");
  EXPECT_EQ(block.Count(), 0);

  // Strings of n characters take n + 2 bytes each.
  auto strings = [](int count, int length, int lastLength) {
    // Makes count strings of the given length, except the last, which has lastLength.
    auto params = std::make_unique<TTRELSAParams>();
    for (int i = 0; i < count; ++i)
      params->CreateParam(db::ftString, "s" + std::to_string(i))
          ->SetAsString(std::string(i + 1 < count ? length : lastLength, 'a'));
    return params;
  };
  EXPECT_NE(DatabaseErrorOf([&] { strings(140, 498, 498)->PackParams(block); }), "");  // 70,000 bytes
  // 128 strings of 510 characters take 128 × 512 = 65,536 bytes and are refused, so the buffer
  // must stay below 65,536.
  EXPECT_NE(DatabaseErrorOf([&] { strings(128, 510, 510)->PackParams(block); }), "");  // exactly 65,536
  // One character less on the last string gives 127 × 512 + 511 = 65,535 bytes, which is accepted.
  EXPECT_EQ(strings(128, 510, 509)->PackParams(block), 128);                           // 65,535
  EXPECT_EQ(block.BufferSize(), 65535u);
  // The last value starts 511 bytes before the end: 65,535 − 511 = 65,024, that is 127 × 512.
  EXPECT_EQ(block.Descriptors()[127]->Offset, 65535 - 511);
}

TEST(ParamsTest, ABlockReadsBackIntoTheSameValues) {
  TTRELSAParams params;
  params.CreateParam(db::ftUnknown, "i")->SetAsInteger(12);
  params.CreateParam(db::ftUnknown, "s")->SetAsString("abc");
  params.CreateParam(db::ftFixedChar, "c")->SetValue(db::Variant(std::string("x ")));
  params.CreateParam(db::ftUnknown, "memo")->SetAsString(std::string(600, 'm'));
  params.CreateParam(db::ftUnknown, "blob")->SetAsBlob(std::string("a\0b", 3));
  params.CreateParam(db::ftUnknown, "bcd")->SetAsBCD(-15000);
  params.CreateParam(db::ftUnknown, "cur")->SetAsCurrency(2.125);
  params.CreateParam(db::ftUnknown, "date")->SetAsDate(rtl::EncodeDate(1850, 3, 4));
  params.CreateParam(db::ftUnknown, "ts")->SetAsDateTime(rtl::EncodeDate(2021, 5, 6) + rtl::EncodeTime(7, 8, 9, 10));
  params.CreateParam(db::ftUnknown, "b")->SetAsBoolean(true);
  params.CreateParam(db::ftBytes, "bytes")->SetValue(db::Variant(std::string("\x01\x00\x02", 3)));
  params.CreateParam(db::ftInteger, "null");
  TParamBlock block;
  // The count, descriptors and buffer from packing are all that UnpackParams needs.
  const uint16_t count = params.PackParams(block);

  TTRELSAParams back;
  back.UnpackParams(count, block.Descriptors(), block.Buffer());
  ASSERT_EQ(back.GetCount(), 12);
  // Types come back from engine types: the 600-character string returns as ftMemo, the currency as
  // ftCurrency and the date-time as ftDateTime.
  const std::vector<db::TFieldType> types = {db::ftInteger, db::ftString,   db::ftFixedChar, db::ftMemo,
                                             db::ftBlob,    db::ftBCD,      db::ftCurrency,  db::ftDate,
                                             db::ftDateTime, db::ftBoolean, db::ftBytes,     db::ftInteger};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(back.GetItem(i)->GetName(), params.GetItem(i)->GetName());
    EXPECT_EQ(back.GetItem(i)->GetDataType(), types[static_cast<size_t>(i)]) << back.GetItem(i)->GetName();
  }
  EXPECT_EQ(back.GetItem(0)->GetAsInteger(), 12);
  EXPECT_EQ(back.GetItem(1)->GetAsString(), "abc");
  EXPECT_EQ(back.GetItem(2)->GetAsString(), "x ");
  EXPECT_EQ(back.GetItem(3)->GetAsString(), std::string(600, 'm'));
  EXPECT_EQ(back.GetItem(4)->GetAsString(), std::string("a\0b", 3));
  EXPECT_EQ(back.GetItem(5)->GetAsBCD(), -15000);
  // 2.125 read as BCD is 21250, with four implied decimals, as 123456 stands for 12.3456 above.
  EXPECT_EQ(back.GetItem(6)->GetAsBCD(), 21250);
  EXPECT_EQ(back.GetItem(7)->GetAsDateTime(), rtl::EncodeDate(1850, 3, 4));
  EXPECT_NEAR(back.GetItem(8)->GetAsDateTime(), rtl::EncodeDate(2021, 5, 6) + rtl::EncodeTime(7, 8, 9, 10), 1e-9);
  EXPECT_TRUE(back.GetItem(9)->GetAsBoolean());
  EXPECT_EQ(back.GetItem(10)->GetAsString(), std::string("\x01\x00\x02", 3));
  EXPECT_TRUE(back.GetItem(11)->IsNull());
  // A parameter that was never set comes back NULL and unbound.
  EXPECT_FALSE(back.GetItem(11)->GetBound());
}

TEST(ParamsTest, ASplitListMustMatchItsMarkers) {
  TTRELSAParams params;
  // A lone ":" becomes a "?" marker but yields no parameter.
  std::string text = Split(params, "SELECT * FROM t WHERE a = : AND b = :y");
  EXPECT_EQ(text, "SELECT * FROM t WHERE a = ? AND b = ?");
  // The text has 2 markers but the list has 1 parameter, so CheckParamMarkers refuses it.
  EXPECT_EQ(DatabaseErrorOf([&] { params.CheckParamMarkers(text); }),
            "The statement has 2 parameter markers but 1 parameters");
  // A colon inside quotes is literal, so one marker matches one parameter.
  text = Split(params, "SELECT * FROM t WHERE a = :x AND b = ':y'");
  EXPECT_EQ(DatabaseErrorOf([&] { params.CheckParamMarkers(text); }), "");
}

TEST(ParamsTest, AssignValuesAndIsEqual) {
  TTRELSAParams a, b;
  Split(a, "x = :x AND y = :y");
  Split(b, "y = :Y AND z = :z");
  b.ParamByName("y")->SetAsInteger(4);
  b.ParamByName("z")->SetAsInteger(5);
  // AssignValues copies by name ignoring case and takes the source's spelling "Y". x is absent
  // from b and stays NULL.
  a.AssignValues(b);
  EXPECT_EQ(a.ParamByName("y")->GetAsInteger(), 4);
  EXPECT_EQ(a.ParamByName("y")->GetName(), "Y");
  EXPECT_TRUE(a.ParamByName("x")->IsNull());
  TTRELSAParams c;
  Split(c, "x = :x AND y = :Y");
  // IsEqual compares values too, so c fails until its y holds 4 like a's.
  EXPECT_FALSE(c.IsEqual(a));
  c.ParamByName("y")->SetAsInteger(4);
  EXPECT_TRUE(c.IsEqual(a));
}

// Packed values through real statements on a database in a temporary folder.
class ParamsStatementTest : public ComponentsTest {
 protected:
  // This fixture opens the database in SetUp, so every statement has a handle to run on.
  void SetUp() override {
    ComponentsTest::SetUp();
    FDatabase = std::make_unique<TTRELSADatabase>(nullptr);
    FDatabase->SetDatabaseName("P");
    FDatabase->SetDirectory(FDir.Path().string());
    FDatabase->Open();
  }
  // The database is freed before the base teardown.
  void TearDown() override {
    FDatabase.reset();
    ComponentsTest::TearDown();
  }

  // Splits, packs and runs every statement of a script with the values set by Fill; the rows of
  // the last statement's result.
  // With Errors given, a failing statement is recorded there and the script goes on.
  std::vector<std::vector<std::string>> RunScript(const std::string& script,
                                                  const std::function<void(TTRELSAParams&)>& Fill = {},
                                                  std::vector<std::string>* Errors = nullptr) {
    std::vector<std::vector<std::string>> rows;
    int32_t pos = 1, line = 1, column = 1;
    // Positions count from 1, so the loop runs while pos still points inside the script. Each
    // parse advances pos, line and column.
    while (pos <= static_cast<int32_t>(script.size())) {
      TTRELSAParams params;
      std::string text;
      // Parsing sets lastLine and lastColumn, and PrepareStatement gets them so errors report
      // positions in the script.
      int32_t lastLine = 0, lastColumn = 0;
      params.ParseNextStatement(script, pos, line, column, lastLine, lastColumn, true, text);
      // Fill gets a fresh list for each statement, so it must check which names exist, as the
      // insert test does.
      if (Fill) Fill(params);
      // A marker count mismatch raises before any statement is created.
      params.CheckParamMarkers(text);
      TParamBlock block;
      params.PackParams(block);
      TQueryStatement* s = TQueryStatement::Create(FDatabase->GetHandle());
      // Frees the statement on every exit, including the continue and the rethrow below.
      struct TFree {
        TQueryStatement* S;
        ~TFree() { TQueryStatement::Free(S); }
      } free{s};
      TDataCursor* result = nullptr;
      try {
        s->PrepareStatement(text, lastLine, lastColumn);
        std::string plan;
        s->ExecuteStatement(result, block.Count(), block.Descriptors(), block.Buffer(), false, plan, false, false,
                            false);
      } catch (const ETRELSAEngineError& e) {
        // Without an Errors list the engine error propagates to the caller.
        if (Errors == nullptr) throw;
        Errors->push_back(std::to_string(e.ErrorCode()) + " at " + std::to_string(e.ErrorLine()) + ":" +
                          std::to_string(e.ErrorColumn()));
        // A failed statement leaves the rows of the last successful one in place.
        continue;
      }
      // Rows are cleared first, so a statement with no result set ends with no rows.
      rows.clear();
      if (result != nullptr) rows = Rows(*result);
    }
    return rows;
  }

  static std::vector<std::vector<std::string>> Rows(TDataCursor& c) {
    std::vector<std::vector<std::string>> rows;
    std::vector<uint8_t> record(c.GetRecordSize());
    c.SetToBegin();
    // GetNextRecord returns 0 each time it reads a record into the buffer.
    while (c.GetNextRecord(record.data()) == 0) {
      std::vector<std::string> row;
      for (int i = 0; i < c.GetFieldCount(); ++i) {
        const TFieldDefinition* f = c.GetFieldDefinitionByPos(i);
        if (f->Hidden) continue;
        // An indicator byte of 0 marks the field NULL.
        if (record[f->Offset] == 0) {
          row.push_back("NULL");
        } else if (f->DataType == trelsa::ftString) {
          row.push_back(reinterpret_cast<const char*>(record.data() + f->Offset + 1));
        } else if (f->DataType == trelsa::ftInteger) {
          int32_t v = 0;
          std::memcpy(&v, record.data() + f->Offset + 1, 4);
          row.push_back(std::to_string(v));
        } else if (f->DataType == trelsa::ftBlob) {
          // The BLOB calls work on a copy of the record bytes instead of the loop's buffer.
          std::vector<uint8_t> copy = record;
          int32_t size = 0, got = 0;
          c.OpenBlob(f->FieldNum, copy.data(), 1, false, false, size);
          std::string value(static_cast<size_t>(size), '\0');
          if (size > 0)
            c.GetBlob(f->FieldNum, copy.data(), 0, reinterpret_cast<uint8_t*>(value.data()), size, got, false);
          c.FreeBlob(f->FieldNum, copy.data(), false, false);
          row.push_back(value.substr(0, static_cast<size_t>(got)));
        } else {
          row.push_back("?");
        }
      }
      rows.push_back(row);
    }
    return rows;
  }

  testsupport::TempDir FDir;
  std::unique_ptr<TTRELSADatabase> FDatabase;
};

TEST_F(ParamsStatementTest, PackedValuesReachTheTable) {
  RunScript("CREATE TABLE t (k INTEGER, v VARCHAR(10), c CHAR(3), m MEMO)");
  const std::string memo(600, 'q');
  RunScript("INSERT INTO t VALUES (:k, :v, :c, :m); INSERT INTO t VALUES (:k2, :v2, :c2, :m2)", [&](TTRELSAParams& p) {
    // The script holds two INSERTs, and Fill tells them apart by which names the current list has.
    if (p.FindParam("k")) {
      p.ParamByName("k")->SetAsInteger(1);
      p.ParamByName("v")->SetAsString("   ");
      p.ParamByName("c")->SetValue(db::Variant(std::string("   ")));
      // Setting the type clears the value, as tested above, so the three blanks are set again
      // afterwards.
      p.ParamByName("c")->SetDataType(db::ftFixedChar);
      p.ParamByName("c")->SetValue(db::Variant(std::string("   ")));
      p.ParamByName("m")->SetAsString(memo);
    } else {
      p.ParamByName("k2")->SetAsInteger(2);
      p.ParamByName("v2")->SetAsString("ab ");
      p.ParamByName("c2")->SetAsString("");
      p.ParamByName("m2")->SetAsString("short");
    }
  });
  const std::vector<std::vector<std::string>> rows = RunScript("SELECT k, v, c, m FROM t ORDER BY k");
  ASSERT_EQ(rows.size(), 2u);
  // In row 1, blanks in a VARCHAR read NULL, the CHAR keeps three blanks and the memo comes back
  // whole. In row 2, "ab " loses its trailing blank and an empty CHAR reads NULL.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "NULL", "   ", memo}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "ab", "NULL", "short"}));

  // Both markers of one name receive its value.
  const auto found = RunScript("SELECT k FROM t WHERE k = :x OR k + 1 = :x", [](TTRELSAParams& p) {
    p.ParamByName("x")->SetAsInteger(2);
  });
  // k = 2 matches the first marker and k = 1 the second, since 1 + 1 = 2, so both rows come back.
  EXPECT_EQ(found, (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
}

TEST_F(ParamsStatementTest, ErrorsOfLaterStatementsNameTheirOwnLine) {
  RunScript("CREATE TABLE t (k INTEGER)");
  // A literal may not span lines; the statements after it still report their own places (these
  // two fail where their text ends: column 17 after "SELECT FROM t ", column 39 at the end).
  std::vector<std::string> errors;
  RunScript("INSERT INTO t VALUES (1);\nSELECT 'two\nlines' FROM t;\n  SELECT FROM t; SELECT k FROM t WHERE", {},
            &errors);
  EXPECT_EQ(errors, (std::vector<std::string>{"11949 at 2:8", "11949 at 4:17", "11949 at 4:39"}));
}

TEST_F(ParamsStatementTest, AColonWithoutANameIsRefusedBeforeItRuns) {
  RunScript("CREATE TABLE t (k INTEGER)");
  // ": " leaves a marker with no parameter, so CheckParamMarkers raises before the insert runs and
  // the table stays empty.
  EXPECT_NE(DatabaseErrorOf([&] {
              RunScript("INSERT INTO t VALUES (: )");
            }),
            "");
  EXPECT_TRUE(RunScript("SELECT k FROM t").empty());
}

}  // namespace
}  // namespace trelsa::components::testing
