// The evaluator services of cursor filters: TEXTSEARCH and TEXTOCCURS of the record a filter is
// testing and LASTAUTOINC of the cursor's own table. A higher layer that registers services of its
// own passes the nodes it does not own on to these.
#pragma once

#include "engine/core/expr/evaluator.h"

namespace trelsa {

IEvaluatorServices& CursorEvaluatorServices();

}  // namespace trelsa
