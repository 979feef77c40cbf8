// Upgrading tables of older file versions: the conversion of an old field's minimum, maximum or
// default text (the cursor's entry point is TDataCursor::UpgradeTable).
#pragma once

#include <cstdint>
#include <string>

namespace trelsa {

// An old definition's text for a field of DataType in the canonical form of the current version:
// keywords become CURRENT_DATE, CURRENT_TIME or CURRENT_TIMESTAMP, dates and times valid in the
// process's formats their canonical text, numbers a text with a point. A float or money text that
// is no number in the process's format raises the number parser's conversion error.
std::string UpgradeDefaultText(const std::string& text, uint8_t dataType);

}  // namespace trelsa
