// The server readers under arbitrary input.
#include "tests/engine/server/serverfuzz.h"

#include <cstring>
#include <vector>

#include "engine/core/remote/frame.h"
#include "engine/core/remote/framereader.h"
#include "engine/core/remote/remoterequest.h"
#include "engine/foundation/engine.h"
#include "engine/server/requestblocks.h"

namespace serverfuzz {

namespace {

using namespace trelsa;

// A small frame cap keeps inflation bombs cheap to refuse.
constexpr int64_t kFuzzFrameCap = 1 << 20;

TDataEngine& Engine() {
  static TDataEngine engine;
  return engine;
}

TCryptoContext& Cipher() {
  static TCryptoContext cipher = [] {
    uint8_t key[16];
    MD5DigestToBytes(MD5String("quorlintexa"), key);
    return Engine().CryptoInit(key, sizeof key);
  }();
  return cipher;
}

// Reads every item in turn, each as the kind its length suggests, until the body ends or an item
// is refused.
void WalkItems(TUnpackBuffer& items) {
  while (items.GetRemaining() > 0) {
    switch (items.PeekLength()) {
      case 1: items.UnpackBool(); break;
      case 2: items.UnpackUInt16(); break;
      case 4: items.UnpackCount(); break;
      case 8: items.UnpackDouble(); break;
      default: items.UnpackString(); break;
    }
  }
}

void FuzzFrame(const uint8_t* data, size_t size, bool enciphered) {
  TByteBuffer buffer;
  TFrameReader reader(Engine().GetSignatureDigest(), kFuzzFrameCap);
  reader.Start(buffer);
  TFrameState state = TFrameState::NeedMore;
  reader.Feed(data, size, state);
  if (state != TFrameState::Complete) return;
  TFrameCodec codec;
  codec.MaxFrameSize = kFuzzFrameCap;
  codec.CipherData = enciphered ? Cipher().Data() : nullptr;
  try {
    OpenFrame(Engine(), codec, buffer, std::string());
    TUnpackBuffer items(Engine(), std::string());
    items.BeginUnpack(buffer.data(), buffer.size());
    TUnpackBuffer again = items;
    try {
      WalkItems(items);
    } catch (const ETRELSAEngineError&) {
    }
    TProcedureParams params;
    UnpackServerParameters(Engine(), again, params);
    ToEngineParams(params);
  } catch (const ETRELSAEngineError&) {
  }
}

void FuzzLogin(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block(data, data + size);
  Engine().Decrypt(Cipher().Data(), reinterpret_cast<char*>(block.data()), static_cast<int32_t>(block.size()));
  std::string user;
  std::string password;
  if (ParseLoginBlock(block.data(), block.size(), user, password) &&
      user.size() + password.size() + 2 > block.size())
    __builtin_trap();  // a name read past the block
}

void FuzzParameters(const uint8_t* data, size_t size) {
  // The body behind a plain header, as an opened request holds it.
  TByteBuffer frame(FrameHeaderSize + size);
  TMessageHeader header;
  header.TotalSize = static_cast<int32_t>(frame.size());
  header.ParamSize = static_cast<int32_t>(size);
  header.EncodeTo(frame.data());
  if (size != 0) std::memcpy(frame.data() + FrameHeaderSize, data, size);
  try {
    TUnpackBuffer items(Engine(), std::string());
    items.BeginUnpack(frame.data(), frame.size());
    TProcedureParams params;
    UnpackServerParameters(Engine(), items, params);
    // What was read lays out for the SQL engine: every value inside its buffer.
    const TEngineParams engine = ToEngineParams(params);
    for (const TFieldDefinition* d : engine.Pointers)
      if (size_t{d->Offset} + d->DataSize + 1u > engine.Buffer.size()) __builtin_trap();
  } catch (const ETRELSAEngineError&) {
  }
}

}  // namespace

int FuzzServerInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  switch (Data[0] % 4) {
    case 0: FuzzFrame(Data + 1, Size - 1, false); break;
    case 1: FuzzLogin(Data + 1, Size - 1); break;
    case 2: FuzzParameters(Data + 1, Size - 1); break;
    default: FuzzFrame(Data + 1, Size - 1, true); break;
  }
  return 0;
}

}  // namespace serverfuzz
