// Engine set-up for the custom function tests.
#include "tests/engine/core/expr/evalcustom_engine.h"

#include "engine/foundation/engine.h"

namespace evaltest {

using namespace trelsa;

std::shared_ptr<void> StartEngineWithFunctions(const std::filesystem::path& LockFile,
                                               pGetFunctionsCallback Definitions,
                                               pFunctionCallback Function) {
  std::shared_ptr<TEngineInstanceScope> scope;
  // A scope is created only when no engine is published yet. Otherwise the published engine is
  // used and stays published after release.
  if (!GetDataEngine()) scope = std::make_shared<TEngineInstanceScope>();
  TDataEngine* engine = GetDataEngine();
  engine->Reset();
  engine->SetGetCustomFunctionsCallback(nullptr, Definitions);
  engine->SetCustomFunctionCallback(nullptr, Function);
  engine->Initialize(LockFile.string());
  // The returned handle owns nothing. Its deleter resets the engine and clears both callbacks, and
  // the captured scope keeps a created engine alive until then.
  return std::shared_ptr<void>(nullptr, [scope](void*) {
    TDataEngine* e = GetDataEngine();
    e->Reset();
    e->SetGetCustomFunctionsCallback(nullptr, nullptr);
    e->SetCustomFunctionCallback(nullptr, nullptr);
  });
}

}  // namespace evaltest
