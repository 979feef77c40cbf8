// Fuzz entry point of the server configuration store reader.
#include "tests/engine/server/configfuzz.h"

#include <cstdlib>

#include "engine/foundation/engine.h"
#include "engine/foundation/md5.h"
#include "engine/server/config.h"

namespace configfuzz {

using namespace trelsa;

// The key is the 16-byte MD5 digest of the default configuration password, as the test helpers
// derive the store key.
TCryptoContext FuzzCipher(TDataEngine& Engine) {
  uint8_t key[16];
  MD5DigestToBytes(MD5String(DefaultConfigPassword), key);
  return Engine.CryptoInit(key, sizeof key);
}

// An even first byte decodes the rest as a store file; an odd one parses it as a body whose
// version comes from bits 1 to 3, so 0x05 gives index 2, that is 40500.
int FuzzConfigStore(TDataEngine& Engine, void* Cipher, const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  static const int64_t versions[8] = {40000, 40400, 40500, 40900, 42200, 42300, 43500, 43500};
  const uint8_t mode = Data[0];
  TConfigData data;
  try {
    if ((mode & 1) == 0) {
      data = DecodeConfigFile(Engine, Cipher, TByteBuffer(Data + 1, Data + Size));
    } else {
      data = ParseConfigBody(Data + 1, Size - 1, versions[(mode >> 1) & 7]);
    }
  } catch (const EConfigStoreError&) {
    return 0;
  }
  // What was read is stored whole and reads back the same.
  TByteBuffer written = BuildConfigBody(data);
  // Whatever was read must build, parse and build again to the same bytes; otherwise abort()
  // reports a crash.
  TByteBuffer again = BuildConfigBody(ParseConfigBody(written.data(), written.size(), ConfigWriteVersion));
  if (written != again) std::abort();
  return 0;
}

}  // namespace configfuzz
