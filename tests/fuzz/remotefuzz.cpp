// The message-decoding fuzz entry: frame reader, frame opening and every item reader.
#include "tests/fuzz/remotefuzz.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/remote/framereader.h"
#include "engine/core/remote/remoterequest.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"

namespace remotefuzz {

using namespace trelsa;

namespace {

// Frames above this are refused, so that a fuzzed inflate stays small.
constexpr int64_t FuzzFrameCap = 4 * 1024 * 1024;

void WalkItems(TDataEngine& engine, TUnpackBuffer& items, unsigned reader, int64_t version) {
  switch (reader) {
    case 0: {
      rtl::TStringList list;
      items.UnpackStringList(list);
      break;
    }
    case 1: {
      TProcedureParams params;
      UnpackParameters(items, params);
      break;
    }
    case 2:
      UnpackRemoteError(items, version, "fuzz");
      break;
    case 3:
      // A connect reply: handle, version, build number, a string.
      items.UnpackInt32();
      if (items.UnpackInt64() >= 42300) items.UnpackInt32();
      items.UnpackString();
      break;
    case 4: {
      // A server callback: type, then what the type carries.
      switch (items.UnpackUInt16()) {
        case 7:
          items.UnpackString();
          items.UnpackUInt16();
          items.UnpackBool();
          break;
        case 6:
          items.UnpackUInt8();
          items.UnpackString();
          items.UnpackBool();
          items.UnpackBool();
          break;
        default:
          items.SkipUnpack();
      }
      break;
    }
    case 5: {
      // Fixed places of every width a reply fills.
      uint8_t place[416];
      items.UnpackFixed(place, 416);
      items.Unpack(place, 16);
      items.UnpackDouble();
      break;
    }
    case 6: {
      // A cursor's kept copy, read to its end.
      TKeptReply kept(engine, "fuzz");
      kept.KeepReply(items);
      while (kept.LocalRemaining() > 0) kept.Items().SkipUnpack();
      break;
    }
    default:
      while (items.GetRemaining() > 0) {
        size_t length;
        items.UnpackView(length, 1 << 20);
      }
  }
}

}  // namespace

int FuzzMessage(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  static TDataEngine engine;
  static TCryptoContext cipher = [] {
    uint8_t key[16];
    MD5DigestToBytes(MD5String("fuzz"), key);
    return engine.CryptoInit(key, 16);
  }();
  const uint8_t mode = Data[0];
  const bool whole = (mode & 1) != 0;
  const bool encrypted = (mode & 2) != 0;
  const unsigned reader = (mode >> 2) & 15;
  const size_t piece = size_t{1} << (2 * ((mode >> 6) & 3));  // 1, 4, 16 or 64 bytes at a time
  ++Data;
  --Size;

  std::vector<uint8_t> message;
  if (whole) {
    message.assign(Data, Data + Size);
  } else {
    // A clear message around the bytes as its body.
    TMessageHeader h;
    h.Signature = engine.GetSignatureDigest();
    h.ParamSize = static_cast<int32_t>(Size);
    h.TotalSize = static_cast<int32_t>(FrameSizeForBody(static_cast<int64_t>(Size)));
    message.assign(static_cast<size_t>(h.TotalSize), 0);
    h.EncodeTo(message.data());
    if (Size != 0) std::memcpy(message.data() + FrameHeaderSize, Data, Size);
  }

  TFrameReader frameReader(engine.GetSignatureDigest(), FuzzFrameCap);
  TByteBuffer buffer;
  frameReader.Start(buffer);
  TFrameState state = TFrameState::NeedMore;
  for (size_t at = 0; at < message.size() && state == TFrameState::NeedMore;) {
    const size_t n = std::min(piece, message.size() - at);
    at += frameReader.Feed(message.data() + at, n, state);
  }
  if (state != TFrameState::Complete) return 0;
  // What the reader holds is bounded by what it was given.
  if (buffer.size() > message.size() + FrameBufferStep) __builtin_trap();

  TFrameCodec codec;
  codec.CipherData = (whole && encrypted) ? cipher.Data() : nullptr;
  codec.MaxFrameSize = FuzzFrameCap;
  try {
    const TMessageHeader h = OpenFrame(engine, codec, buffer, "fuzz");
    TUnpackBuffer items(engine, "fuzz");
    items.BeginUnpack(buffer.data(), buffer.size());
    if (static_cast<size_t>(h.TotalSize) != items.GetTotal()) __builtin_trap();
    WalkItems(engine, items, reader, 43500);
  } catch (const ETRELSAEngineError&) {
    // Refusing bad input is the expected outcome.
  }
  return 0;
}

}  // namespace remotefuzz
