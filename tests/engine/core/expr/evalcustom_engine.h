// Starts an engine object with custom functions for the custom function tests.
#pragma once

#include <filesystem>
#include <memory>

#include "engine/foundation/hooks.h"

namespace evaltest {

// Publishes an engine (unless one is published), initialised with the lock file and the two
// callbacks; releasing the result resets the callbacks and withdraws an engine it created.
std::shared_ptr<void> StartEngineWithFunctions(const std::filesystem::path& LockFile,
                                               trelsa::pGetFunctionsCallback Definitions,
                                               trelsa::pFunctionCallback Function);

}  // namespace evaltest
