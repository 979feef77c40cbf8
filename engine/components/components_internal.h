// Small helpers that several component sources share.
#pragma once

#include <string>

#include "engine/foundation/strutils.h"

namespace trelsa::components {

inline constexpr const char* kSessionActive = "Cannot perform this operation on an active session";

// Whether the text holds nothing but blanks and control characters.
inline bool IsBlank(const std::string& Text) {
  for (char c : Text) {
    if (static_cast<unsigned char>(c) > ' ') return false;
  }
  return true;
}

// The set of the characters of the text.
inline TCharSet CharSetOf(const std::string& Chars) {
  TCharSet set;
  for (char c : Chars) set.set(static_cast<uint8_t>(c));
  return set;
}

}  // namespace trelsa::components
