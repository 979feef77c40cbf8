// The after-import checklist: a rich-text document kept with the main window.
#pragma once

#include <string>
#include <vector>

namespace orvex {

extern const char* const kChecklistTitle;

// The document's lines, as the viewer is given them.
const std::vector<std::string>& AfterImportChecklistLines();

}  // namespace orvex
