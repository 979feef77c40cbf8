// Expression trees back to readable SQL text (for plan texts, rebuilt conditions and messages).
#pragma once

#include <string>

#include "engine/core/expr/exprtoken.h"

namespace trelsa {

// Replaces Text with the rendering of the tree; a nil tree gives the empty text. The text is built
// from the nodes' literals in tree order; no parentheses are added.
void ExpressionToSQL(const TExpToken* Token, std::string& Text);

}  // namespace trelsa
