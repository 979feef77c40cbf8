// Cost per record of the expression evaluator: a typical five-node filter expression over a
// million generated records, beside the same test written directly in C++ (the floor), and the
// same filter compiled with its constant folded and its prefix comparison.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/expr/evaluator.h"
#include "engine/core/expr/exprparser.h"
#include "engine/core/expr/exprverifier.h"
#include "engine/core/filters/filtercompile.h"
#include "engine/foundation/engineerror.h"

using namespace trelsa;

namespace {

// Record layout read by FieldValue; Name holds up to 15 characters plus its terminator, and the
// longest generated name, "Smythe", takes 7 bytes.
struct TRow {
  int32_t Qty;
  double Price;
  char Name[16];
};

// Builds the million rows once, on first call, from a fixed seed, so every benchmark and every run
// sees the same data: Qty 0..99, Price 0.00..99.99 in steps of 0.01, Name one of five.
const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = [] {
    std::mt19937 rng(11);
    const char* names[] = {"Smith", "Jones", "Smythe", "Brown", "Adams"};
    std::vector<TRow> v(1000000);
    for (auto& r : v) {
      r.Qty = int32_t(rng() % 100);
      r.Price = double(rng() % 10000) / 100.0;
      std::strcpy(r.Name, names[rng() % 5]);
    }
    return v;
  }();
  return rows;
}

// Field callback handed to the evaluator: copies the field chosen by the token's field number out
// of the record into the token's value buffer and marks the token not null. Numbers 1 and 2 are
// Qty and Price as numbered in Verified's field list; any other number takes Name with its
// terminator. It returns true for every field.
bool FieldValue(void*, void* RecordData, TExpToken* t) {
  const TRow* r = static_cast<const TRow*>(RecordData);
  switch (t->GetFieldNumber()) {
    case 1: std::memcpy(t->Value(), &r->Qty, 4); break;
    case 2: std::memcpy(t->Value(), &r->Price, 8); break;
    default: std::memcpy(t->Value(), r->Name, std::strlen(r->Name) + 1); break;
  }
  t->SetIsNull(false);
  return true;
}

// Parses the text, then verifies it against a static field list whose numbers 1 to 3 are the ones
// FieldValue switches on; the verifier's callback resolves each field name to its number and type
// before the tree is evaluated.
TExpTokenTree Verified(const std::string& text) {
  static TExprFieldList fields = [] {
    TExprFieldList f;
    f.Add({"Qty", 1, ftype::Integer, 0, 4, 0});
    f.Add({"Price", 2, ftype::Float, 0, 8, 0});
    f.Add({"Name", 3, ftype::String, 0, 16, 0});
    return f;
  }();
  TExpressionParser p(nullptr);
  p.SetErrorCode(TRELSA_INVALIDFILTER);
  p.SetErrorContext("filter expression");
  p.SetExpression(text, 1, 1);
  // Reads the first token so the parser starts on it.
  p.NextToken();
  TExpTokenTree t(p.ParseExpression1(pmAllowExtPredicates));
  TExpressionVerifier v(nullptr);
  v.SetErrorCode(TRELSA_INVALIDFILTER);
  v.SetErrorContext("filter expression");
  v.SetFieldCallback(&fields, TExprFieldList::Lookup);
  v.VerifyExpression(t.get(), true, true);
  return t;
}

// Evaluates the tree once per record and adds the root's first two bytes, read as an unsigned
// 16-bit value, to passed. The reported count is that sum for the last pass only.
void RunFilter(benchmark::State& state, TExpToken* tree) {
  const auto& rows = Rows();
  int64_t passed = 0;
  for (auto _ : state) {
    passed = 0;
    for (const TRow& r : rows) {
      EvaluateExpression(tree, const_cast<TRow*>(&r), nullptr, FieldValue, 0);
      uint16_t v;
      std::memcpy(&v, tree->Value(), 2);
      passed += v;
    }
    // Keeps the sum live so the compiler cannot drop the loop.
    benchmark::DoNotOptimize(passed);
  }
  // Counts records, so the reported rate is records per second.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rows.size()));
  state.counters["passed"] = double(passed);
}

// Five nodes: >, *, Qty, 2, Price.
void BM_EvaluateFiveNodes(benchmark::State& state) {
  // For example, Qty 30 and Price 59.99 passes (60 > 59.99); Qty 29 and Price 59 fails (58 > 59 is
  // false).
  TExpTokenTree t = Verified("Qty * 2 > Price");
  RunFilter(state, t.get());
}
BENCHMARK(BM_EvaluateFiveNodes)->Unit(benchmark::kMillisecond);

void BM_EvaluateAndOfComparisons(benchmark::State& state) {
  // Qty > 50 holds for Qty 51..99; the name test matches one of the five names.
  TExpTokenTree t = Verified("Qty > 50 AND Name = 'Smith'");
  RunFilter(state, t.get());
}
BENCHMARK(BM_EvaluateAndOfComparisons)->Unit(benchmark::kMillisecond);

void BM_EvaluateCompiledPrefix(benchmark::State& state) {
  // Of the five names, Smith and Smythe begin with "Sm"; 100 / 4 is 25.
  TExpTokenTree parsed = Verified("Name = 'Sm*' AND Price < 100 / 4");
  TExpTokenTree t(CompileFilterTokens(parsed.get(), nullptr, FieldValue, 0, false, false));
  RunFilter(state, t.get());
}
BENCHMARK(BM_EvaluateCompiledPrefix)->Unit(benchmark::kMillisecond);

// The same five-node test written in C++: the floor the evaluator is measured against.
void BM_DirectCpp(benchmark::State& state) {
  const auto& rows = Rows();
  for (auto _ : state) {
    int64_t passed = 0;
    // Each comparison adds 1 when true; Qty is widened to double, as for the evaluator's
    // comparison with a float.
    for (const TRow& r : rows) passed += double(r.Qty) * 2 > r.Price;
    benchmark::DoNotOptimize(passed);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rows.size()));
}
BENCHMARK(BM_DirectCpp)->Unit(benchmark::kMillisecond);

}  // namespace
