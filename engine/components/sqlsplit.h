// Cutting SQL scripts into statements: named parameter references (":name") become positional
// "?" markers, and each statement keeps the line and column where it starts in the script so that
// engine errors point into the whole script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trelsa::components {

// Where the splitter stands in a script. Positions, lines and columns count from 1.
struct TSplitPosition {
  int32_t TextPos = 1;
  int32_t TextLine = 1;
  int32_t TextColumn = 1;
};

// Cuts the next statement off Text from Position and returns its text: a ";" ends it (not copied;
// the blanks and comments after it are), each ":name" becomes "?" and its name is appended to
// Names when given (a ":" without a name gives "?" and no name). Line breaks are counted in
// quotes, brackets and comments too. StartLine and StartColumn receive where the statement begins;
// Position moves past what was read. Done when Position.TextPos exceeds the text's length.
std::string SplitNextStatement(const std::string& Text, TSplitPosition& Position, int32_t& StartLine,
                               int32_t& StartColumn, std::vector<std::string>* Names);

// The "?" markers of a statement outside quotes, brackets and comments.
int32_t CountParamMarkers(const std::string& StatementText);

}  // namespace trelsa::components
