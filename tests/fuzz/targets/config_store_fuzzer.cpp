// libFuzzer target: the server configuration store reader, on whole store files and plain bodies.
#include <memory>

#include "engine/foundation/engine.h"
#include "tests/engine/server/configfuzz.h"

namespace {

trelsa::TEngineInstanceScope* FuzzScope = nullptr;
trelsa::TCryptoContext* FuzzCipher = nullptr;

}  // namespace

// One engine and one cipher context for the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static std::unique_ptr<trelsa::TEngineInstanceScope> scope = std::make_unique<trelsa::TEngineInstanceScope>();
  static trelsa::TCryptoContext cipher = configfuzz::FuzzCipher(scope->Engine());
  FuzzScope = scope.get();
  FuzzCipher = &cipher;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return configfuzz::FuzzConfigStore(FuzzScope->Engine(), FuzzCipher->Data(), Data, Size);
}
