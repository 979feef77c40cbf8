// Evaluator fuzz entry: generated expressions and raw random trees.
#include "tests/fuzz/evalfuzz.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/expr/evalconvert.h"
#include "engine/core/expr/evaluator.h"
#include "engine/core/expr/exprparser.h"
#include "engine/core/expr/exprverifier.h"
#include "engine/foundation/engineerror.h"
#include "platform/rtl/sysutils.h"

namespace evalfuzz {

using namespace trelsa;

namespace {

// Reads choices from the input; past its end every choice is 0.
class TChooser {
 public:
  // Stores only a pointer to the input, so the bytes must outlive the chooser.
  TChooser(const uint8_t* d, size_t n) : FData(d), FSize(n) {}
  // Each choice reads two bytes, high byte first, so the value lies in 0..65535 before the modulo.
  // For example, bytes 0x01 0x05 with range 10 give 261 % 10 = 1. Range 0 returns 0 without
  // reading, which avoids a division by zero. Past the end the zeros make every choice 0, and the
  // generators below take 0 as their stopping branch.
  uint32_t Next(uint32_t range) {
    if (range == 0) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 2; ++i) v = (v << 8) | (FPos < FSize ? FData[FPos++] : 0);
    return v % range;
  }
  bool More() const { return FPos < FSize; }

 private:
  const uint8_t* FData;
  size_t FSize;
  // Read position; it advances by at most two per Next call and never past FSize.
  size_t FPos = 0;
};

// A column that Lookup reports: name, type code, subtype, size and decimals. Its position in
// Fields plus one is its field number.
struct TField {
  const char* Name;
  uint8_t Type;
  uint8_t SubType;
  int32_t Size;
  uint8_t Decimals;
};
const TField Fields[] = {
    {"S", ftype::String, 0, 21, 0},      {"I", ftype::Integer, 0, 4, 0},
    {"F", ftype::Float, 0, 8, 0},        {"B", ftype::Boolean, 0, 2, 0},
    {"D", ftype::Date, 0, 4, 0},         {"C", ftype::BCD, 0, 34, 2},
    {"TS", ftype::TimeStamp, 0, 8, 0},   {"SI", ftype::SmallInt, 0, 2, 0},
    {"L", ftype::LargeInt, 0, 8, 0},     {"W", ftype::Word, 0, 2, 0},
    {"T", ftype::Time, 0, 4, 0},         {"M", ftype::Blob, fsub::Memo, 8, 0},
};
// Sizes every per-record vector and bounds the field numbers that Lookup and RawTree hand out.
constexpr int FieldCount = int(sizeof(Fields) / sizeof(Fields[0]));

// Values of one generated record, indexed by field position; every field starts NULL until
// FillRecord sets it.
struct TRecordValues {
  std::vector<std::vector<uint8_t>> Bytes = std::vector<std::vector<uint8_t>>(FieldCount);
  std::vector<bool> Null = std::vector<bool>(FieldCount, true);
};

// Evaluator field callback: copies the stored bytes of the token's field into its value buffer.
// The buffer is zeroed first, so a NULL field or a value shorter than the buffer leaves zeros
// behind.
bool FieldValue(void* ClientData, void*, TExpToken* t) {
  auto* rec = static_cast<TRecordValues*>(ClientData);
  // Field numbers are 1-based, since Lookup gives position plus one. A number outside the table is
  // treated as NULL instead of indexing past the vectors.
  int i = t->GetFieldNumber() - 1;
  std::memset(t->Value(), 0, size_t(t->ValueBufferSize()));
  if (i < 0 || i >= FieldCount || rec->Null[size_t(i)]) {
    t->SetIsNull(true);
    return true;
  }
  const auto& b = rec->Bytes[size_t(i)];
  // A memo carries its stored length, including the terminating zero, as the data size.
  if (t->GetDataType() == ftype::Blob) t->SetDataSize(int32_t(b.size()));
  // At most the buffer size less one byte is copied, so the last byte keeps the zero from the
  // memset. An 8-byte value in a 4-byte buffer passes only its first three bytes.
  std::memcpy(t->Value(), b.data(), std::min(b.size(), size_t(t->ValueBufferSize()) - 1));
  t->SetIsNull(false);
  return true;
}

void FillRecord(TChooser& c, TRecordValues& r) {
  for (int i = 0; i < FieldCount; ++i) {
    const TField& f = Fields[i];
    // NULL on one draw in five. The value choices below are still drawn, so the input is consumed
    // the same way whether or not the field is NULL.
    r.Null[size_t(i)] = c.Next(5) == 0;
    auto& b = r.Bytes[size_t(i)];
    switch (f.Type) {
      case ftype::String: case ftype::Blob: {
        static const char* texts[] = {"", "a", "abc", "Smith", "  x  ", "12.5", "2020-01-31", "%_*", "TRUE", "zz"};
        std::string s = texts[c.Next(10)];
        b.assign(s.begin(), s.end());
        // Strings and memos are stored with a terminating zero.
        b.push_back(0);
        break;
      }
      case ftype::BCD:
        b.assign(34, 0);
        WriteBCDCurrency(b.data(), int64_t(c.Next(2000001)) - 1000000, 2);
        break;
      case ftype::Float: case ftype::TimeStamp: {
        // Floats and timestamps hold the raw 8 bytes of a double.
        static const double values[] = {0, 1.5, -2.25, 1e300, -1e-300, 63000000000000.0, 3.0, 7.0};
        double v = values[c.Next(8)];
        b.assign(8, 0);
        std::memcpy(b.data(), &v, 8);
        break;
      }
      default: {
        // Every other type stores an 8-byte int64; narrower columns get only its leading bytes
        // through FieldValue's copy.
        static const int64_t values[] = {0, 1, -1, 7, 32767, -32768, 65535, 2147483647, INT64_MIN, 737000};
        int64_t v = values[c.Next(10)];
        b.assign(8, 0);
        std::memcpy(b.data(), &v, 8);
        break;
      }
    }
  }
}

// Builds expression text recursively, with depth bounding the nesting. At depth 0, or on one draw
// in four, it returns a leaf, half the time a field name that Lookup resolves.
std::string Expression(TChooser& c, int depth) {
  static const char* leaves[] = {"1", "0", "-7", "2.5", "'abc'", "''", "NULL", "TRUE", "1e308",
                                 "2147483647", "DATE '2020-03-01'", "'2020-03-01'", "32767"};
  if (depth <= 0 || c.Next(4) == 0) {
    if (c.Next(2) == 0) return Fields[c.Next(FieldCount)].Name;
    return leaves[c.Next(sizeof(leaves) / sizeof(leaves[0]))];
  }
  auto sub = [&] { return Expression(c, depth - 1); };
  static const char* binary[] = {" + ", " - ", " * ", " / ", " MOD ", " = ", " <> ", " < ",
                                 " >= ", " AND ", " OR ", " LIKE ", " > ", " <= "};
  static const char* unaryFns[] = {"UPPER", "LOWER", "LENGTH", "ABS", "SQRT", "ACOS", "LOG",
                                   "EXP", "SIGN", "CEILING", "FLOOR", "COS", "TRIM", "NOT ", "-"};
  // Three of the nine draws give a binary operator, making it the most frequent inner node.
  switch (c.Next(9)) {
    case 0: case 1: case 2:
      return "(" + sub() + binary[c.Next(sizeof(binary) / sizeof(binary[0]))] + sub() + ")";
    case 3: {
      const char* f = unaryFns[c.Next(sizeof(unaryFns) / sizeof(unaryFns[0]))];
      return std::string(f) + "(" + sub() + ")";
    }
    case 4:
      return "SUBSTRING(" + sub() + " FROM " + sub() + " FOR " + sub() + ")";
    case 5: {
      static const char* pairs[] = {"LEFT(%1 FOR %2)", "RIGHT(%1 FOR %2)", "REPEAT(%1 FOR %2)",
                                    "POSITION(%1 IN %2)", "OCCURS(%1 IN %2)", "ROUND(%1 TO %2)",
                                    "TRUNCATE(%1 TO %2)", "POWER(%1 TO %2)", "MOD(%1, %2)",
                                    "IFNULL(%1 THEN %2 ELSE %1)", "COALESCE(%1, %2)",
                                    "NULLIF(%1, %2)", "CONCAT(%1 WITH %2)", "ATAN2(%1, %2)",
                                    "REPLACE(%1 WITH %2 IN %1)"};
      std::string p = pairs[c.Next(sizeof(pairs) / sizeof(pairs[0]))];
      // Declared separately so that a is generated before b, which fixes the order in which the
      // input is consumed.
      std::string a = sub(), b = sub();
      // Every %1 is replaced, since IFNULL and REPLACE use it twice. The search resumes past the
      // inserted text rather than rescanning it.
      size_t i = p.find("%1");
      while (i != std::string::npos) {
        p.replace(i, 2, a);
        i = p.find("%1", i + a.size());
      }
      // Each template holds exactly one %2.
      p.replace(p.find("%2"), 2, b);
      return p;
    }
    case 6: {
      static const char* types[] = {"INTEGER", "SMALLINT", "VARCHAR(5)", "FLOAT", "DATE",
                                    "TIMESTAMP", "DECIMAL(10,2)", "BOOLEAN", "BIGINT", "TIME"};
      return "CAST(" + sub() + " AS " + types[c.Next(10)] + ")";
    }
    case 7:
      return sub() + (c.Next(2) ? " IN (" : " NOT IN (") + sub() + ", " + sub() + ")";
    default: {
      static const char* parts[] = {"YEAR", "MONTH", "DAY", "HOUR", "WEEK", "DAYOFWEEK", "MSECOND"};
      if (c.Next(2)) return "EXTRACT(" + std::string(parts[c.Next(7)]) + " FROM " + sub() + ")";
      return "CASE WHEN " + sub() + " THEN " + sub() + " ELSE " + sub() + " END";
    }
  }
}

// Verifier field callback: matches the token's field name against Fields and fills in number,
// type, subtype, size and decimals. An unknown name returns false.
bool Lookup(void*, TExpToken* t) {
  for (int i = 0; i < FieldCount; ++i) {
    if (t->GetFieldName() != Fields[i].Name) continue;
    t->SetFieldNumber(uint16_t(i + 1));
    t->SetDataType(Fields[i].Type);
    t->SetSubType(Fields[i].SubType);
    t->SetDataSize(Fields[i].Size);
    t->SetDataDecimals(Fields[i].Decimals);
    return true;
  }
  return false;
}

// Runs f and swallows only engine errors and the library's math and convert errors; any other
// exception escapes to the caller.
template <typename F>
void Expected(F&& f) {
  try {
    f();
  } catch (const ETRELSAEngineError&) {
  } catch (const rtl::EMathError&) {
  } catch (const rtl::EConvertError&) {
  }
}

void GeneratedExpression(TChooser& c) {
  // Nesting depth is drawn from 1 to 5. The mode draw decides both the error code and whether
  // aggregates are allowed.
  std::string text = Expression(c, 1 + int(c.Next(5)));
  bool sql = c.Next(2) == 0;
  TExpTokenTree tree;
  Expected([&] {
    TExpressionParser p(nullptr);
    p.SetErrorCode(sql ? TRELSA_SQLPARSE : TRELSA_INVALIDFILTER);
    p.SetErrorContext(sql ? "SQL statement" : "filter expression");
    p.SetExpression(text, 1, 1);
    p.NextToken();
    TExpTokenTree t(p.ParseExpression1(sql ? TParseOptions(pmAllowExtPredicates | pmAllowAggregates)
                                           : TParseOptions(pmAllowExtPredicates)));
    TExpressionVerifier v(nullptr);
    v.SetErrorCode(p.GetErrorCode());
    v.SetErrorContext(p.GetErrorContext());
    v.SetFieldCallback(nullptr, Lookup);
    v.VerifyExpression(t.get(), !sql, !sql);
    // The tree is kept only once parsing and verification both succeed. A thrown error leaves tree
    // empty, and the check below then ends this input.
    tree = std::move(t);
  });
  if (!tree) return;
  // The same verified tree is evaluated against three freshly generated records.
  for (int round = 0; round < 3; ++round) {
    TRecordValues rec;
    FillRecord(c, rec);
    Expected([&] { EvaluateExpression(tree.get(), nullptr, &rec, FieldValue, 0); });
  }
}

// Nodes of any kind, operator, type and size, linked without verification.
TExpToken* RawTree(TChooser& c, int depth) {
  // Owned by the unique_ptr until the guard takes it, so a throw while its properties are set
  // frees the node.
  auto node = std::make_unique<TExpToken>();
  // etCONST and etFUNC appear twice, doubling their odds. At depth 0 only constants are built,
  // which ends the recursion.
  static const TExpTokenType kinds[] = {etCONST, etCONST, etFIELD, etUNARY, etBINARY, etCOMPARE,
                                        etEXTBINARY, etFUNC, etFUNC};
  TExpTokenType kind = depth <= 0 ? etCONST : kinds[c.Next(9)];
  node->SetTokenType(kind);
  node->SetTokenOperator(TExpOperator(c.Next(ExpOperatorCount)));
  // A drawn eoCUSTOMFUNC becomes eoUPPER, so no raw node carries the custom-function operator.
  if (node->GetTokenOperator() == eoCUSTOMFUNC) node->SetTokenOperator(eoUPPER);
  static const uint8_t types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 18};
  node->SetDataType(types[c.Next(15)]);
  if (c.Next(4) == 0) node->SetSubType(fsub::Memo);
  static const int32_t sizes[] = {0, 1, 2, 4, 8, 34, 100, 1024, 5000};
  node->SetDataSize(sizes[c.Next(9)]);
  node->SetDataDecimals(uint8_t(c.Next(6)));
  node->SetIsNull(c.Next(4) == 0);
  node->SetPartialLength(int32_t(c.Next(4)));
  // Only the first 40 bytes of the value buffer are filled, each from the low byte of a two-byte
  // draw.
  if (uint8_t* v = node->Value()) {
    size_t n = size_t(node->ValueBufferSize());
    for (size_t i = 0; i < n && i < 40; ++i) v[i] = uint8_t(c.Next(256));
  }
  // Field numbers stay within 1..FieldCount, the range FieldValue reads from the record.
  if (kind == etFIELD) node->SetFieldNumber(uint16_t(1 + c.Next(FieldCount)));
  // From here the guard owns the node, so a throw while building children frees it.
  TExpTokenTree guard(node.release());
  if (kind == etUNARY || kind == etBINARY || kind == etCOMPARE)
    guard->SetLeftExpToken(RawTree(c, depth - 1));
  if (kind == etBINARY || kind == etCOMPARE) guard->SetRightExpToken(RawTree(c, depth - 1));
  if (kind == etEXTBINARY || kind == etFUNC) {
    // Extended-binary and function nodes get 0 to 4 argument slots, whatever their operator is.
    size_t n = c.Next(5);
    for (size_t i = 0; i < n; ++i) guard->SetArgumentExpToken(i, RawTree(c, depth - 1));
  }
  // Ownership passes to the caller, which attaches the node to a parent or wraps it in a tree.
  return guard.release();
}

void RawExpression(TChooser& c) {
  // Depth is drawn from 1 to 4, and the tree is evaluated once against one record with no
  // verification in between.
  TExpTokenTree tree(RawTree(c, 1 + int(c.Next(4))));
  TRecordValues rec;
  FillRecord(c, rec);
  Expected([&] { EvaluateExpression(tree.get(), nullptr, &rec, FieldValue, 0); });
}

}  // namespace

int FuzzEvaluator(const uint8_t* Data, size_t Size) {
  TChooser c(Data, Size);
  // The first draw picks the path; the function always returns 0.
  if (c.Next(2) == 0) GeneratedExpression(c);
  else RawExpression(c);
  return 0;
}

}  // namespace evalfuzz
