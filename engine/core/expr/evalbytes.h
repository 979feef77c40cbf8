// Unaligned typed reads and writes of value buffers, shared by the conversion and operator code.
#pragma once

#include <cstring>

namespace trelsa {
namespace evalops {

template <typename T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <typename T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

}  // namespace evalops
}  // namespace trelsa
