// Small helpers that several component sources share.
#pragma once

#include <string>

namespace trelsa::components {

inline constexpr const char* kSessionActive = "Cannot perform this operation on an active session";

// Whether the text holds nothing but blanks and control characters.
inline bool IsBlank(const std::string& Text) {
  for (char c : Text) {
    if (static_cast<unsigned char>(c) > ' ') return false;
  }
  return true;
}

}  // namespace trelsa::components
