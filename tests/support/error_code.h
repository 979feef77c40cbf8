// The engine error a call raises, for tests that compare refusals by their codes.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/foundation/engineerror.h"

namespace testsupport {

// The code of the engine error the call raises; 0 when it raises none.
inline uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const trelsa::ETRELSAEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

}  // namespace testsupport
