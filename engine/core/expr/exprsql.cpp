// Rendering of expression trees as SQL text.
#include "engine/core/expr/exprsql.h"

#include "engine/core/expr/exprengine.h"

namespace trelsa {

namespace {

// The order must follow the operators from eoEXTRACTYEAR to eoEXTRACTMSECOND, because an EXTRACT
// node picks its part name by the distance of its operator from eoEXTRACTYEAR.
const char* const ExtractPartNames[] = {"YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
                                        "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};

// Declared ahead because RenderArg calls it before the definition below.
void Render(const TExpToken* t, std::string& out);

// An index past the argument list gives a null argument, which Render writes as nothing.
void RenderArg(const TExpToken* t, size_t i, std::string& out) {
  Render(t->GetArgumentExpToken(i), out);
}

void Render(const TExpToken* t, std::string& out) {
  if (!t) return;
  const std::string& lit = t->GetTokenLiteral();
  TExpOperator op = t->GetTokenOperator();
  size_t n = t->ArgumentCount();
  switch (t->GetTokenType()) {
    // Only NOT writes its operand, after a space; any other unary node writes just its literal.
    case etUNARY:
      out += lit;
      if (op == eoNOT) {
        out += ' ';
        Render(t->GetLeftExpToken(), out);
      }
      return;
    case etBINARY:
    case etCOMPARE:
      Render(t->GetLeftExpToken(), out);
      out += ' ';
      out += lit;
      out += ' ';
      Render(t->GetRightExpToken(), out);
      return;
    // Argument 0 is the left operand; the rest follow the literal, so a BETWEEN node with
    // arguments x, 1 and 5 gives "x BETWEEN 1 AND 5".
    case etEXTBINARY:
      RenderArg(t, 0, out);
      out += ' ';
      out += lit;
      if (op == eoSUBIN || op == eoNOTSUBIN) {
        // The sub-select keeps its parentheses, as it was written.
        out += " (";
        RenderArg(t, 1, out);
        out += ')';
      } else if (op == eoIN || op == eoNOTIN) {
        out += " (";
        for (size_t i = 1; i < n; ++i) {
          // Items are joined by " , ", so x IN (1,2) comes out as "x IN (1 , 2)".
          if (i > 1) out += " , ";
          RenderArg(t, i, out);
        }
        out += ')';
      } else if (op == eoBETWEEN || op == eoNOTBETWEEN) {
        for (size_t i = 1; i < n; ++i) {
          out += i > 1 ? " AND " : " ";
          RenderArg(t, i, out);
        }
      } else {
        for (size_t i = 1; i < n; ++i) {
          out += ' ';
          RenderArg(t, i, out);
        }
      }
      return;
    case etFUNC:
      out += lit;
      out += '(';
      if (op == eoTRIMLEADING || op == eoTRIMTRAILING || op == eoTRIMBOTH) {
        out += op == eoTRIMLEADING ? "LEADING" : op == eoTRIMTRAILING ? "TRAILING" : "BOTH";
        out += ' ';
        RenderArg(t, 0, out);
        out += ',';
        RenderArg(t, 1, out);
      } else if (op == eoCAST) {
        RenderArg(t, 0, out);
        out += ',';
        out += ExprDataTypeToSQL(t->GetDataType(), t->GetSubType(), t->GetDataSize(),
                                 t->GetDataDecimals());
      } else if (op >= eoEXTRACTYEAR && op <= eoEXTRACTMSECOND) {
        out += ExtractPartNames[op - eoEXTRACTYEAR];
        out += ',';
        RenderArg(t, 0, out);
      } else {
        for (size_t i = 0; i < n; ++i) {
          if (i > 0) out += ',';
          RenderArg(t, i, out);
        }
      }
      out += ')';
      return;
    // Leaves such as constants and fields are written as their literal alone.
    default:
      out += lit;
      return;
  }
}

}  // namespace

void ExpressionToSQL(const TExpToken* Token, std::string& Text) {
  // Cleared first so that a reused string holds only this tree's text.
  Text.clear();
  Render(Token, Text);
}

}  // namespace trelsa
