// A component object that a core session, directory or cursor keeps for the layer above it (its
// wrapper in trigger and error events), created on first use and freed with the core object.
#pragma once

namespace trelsa {

class ICallbackObject {
 public:
  virtual ~ICallbackObject() = default;
};

}  // namespace trelsa
