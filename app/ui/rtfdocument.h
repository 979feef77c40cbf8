// Rich text of the reader's subset into a QTextDocument.
#pragma once

#include <string>
#include <vector>

#include "app/ui/rtfreader.h"

class QTextDocument;

namespace orvex {

// Replaces the document's content with the read document.
void FillTextDocument(const TRtfDocument& source, QTextDocument& target);

// The lines as one text, each ended by a carriage return and line feed, as a string list gives
// them to a stream.
std::string JoinLines(const std::vector<std::string>& lines);

// Reads the lines as rich text into the document; false with the reader's message when they are
// damaged (the document is then left empty).
bool LoadRichText(const std::vector<std::string>& lines, QTextDocument& target, std::string& error);

}  // namespace orvex
