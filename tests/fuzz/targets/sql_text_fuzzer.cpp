// libFuzzer target: SQL statement text through the statement parser and every statement grammar.
#include <memory>

#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "tests/engine/sql/sqlfuzz.h"

namespace {

trelsa::TDataDirectory* FuzzDirectory = nullptr;

}  // namespace

// One engine for the whole run, with the in-memory database: parsing touches no files.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static std::unique_ptr<trelsa::TEngineInstanceScope> scope = std::make_unique<trelsa::TEngineInstanceScope>();
  scope->Engine().Initialize("trelsa.lck");
  trelsa::RegisterDataSessionFactory(scope->Engine());
  auto* session = static_cast<trelsa::TDataSession*>(scope->Engine().StartDataSession());
  FuzzDirectory = session->OpenDataDirectory("Memory", std::string(), false, false, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return sqlfuzz::FuzzSqlText(FuzzDirectory, Data, Size);
}
