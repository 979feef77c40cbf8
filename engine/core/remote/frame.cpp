// The frame codec: header layout, compression byte, sealing and opening messages.
#include "engine/core/remote/frame.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"

namespace trelsa {

namespace {

// Relaxed atomic: the cap is read and set on its own, and no other data is ordered by it.
std::atomic<int64_t> GMaxFrameSize{DefaultMaxFrameSize};

// The total size is a signed 32-bit field and a multiple of 8.
constexpr int64_t LargestTotalSize = 0x7FFFFFF8;

}  // namespace

int64_t GetMaxFrameSize() { return GMaxFrameSize.load(std::memory_order_relaxed); }

void SetMaxFrameSize(int64_t value) {
  // The limit is clamped, not rejected: 10 becomes 32, and 4 GiB becomes 0x7FFFFFF8.
  GMaxFrameSize.store(std::clamp(value, FrameMinSize, LargestTotalSize), std::memory_order_relaxed);
}

// Fixed offsets 0, 16, 20, 21 and 23 fill exactly 27 bytes; DecodeFrom mirrors them.
void TMessageHeader::EncodeTo(uint8_t* dst) const {
  MD5DigestToBytes(Signature, dst);
  EncodeInt32(dst + 16, TotalSize);
  EncodeFixed8(dst + 20, Compression);
  EncodeFixed16(dst + 21, Code);
  EncodeInt32(dst + 23, ParamSize);
}

TMessageHeader TMessageHeader::DecodeFrom(const uint8_t* src) {
  TMessageHeader h;
  h.Signature = MD5DigestFromBytes(src);
  h.TotalSize = DecodeInt32(src + 16);
  h.Compression = DecodeFixed8(src + 20);
  h.Code = DecodeFixed16(src + 21);
  h.ParamSize = DecodeInt32(src + 23);
  return h;
}

// For example, with session level 6 and peer 41100, a 10-byte body gets 0, a 500-byte body 1 and a
// 5,000-byte body 6; a peer at 40000 always gets 6, and session level 0 always gets 0.
uint8_t ChooseCompressionLevel(size_t bodyBytes, uint8_t sessionLevel, int64_t peerVersion) {
  if (sessionLevel == 0 || peerVersion < 41100) return sessionLevel;
  if (bodyBytes <= 16) return 0;
  if (bodyBytes <= 1024) return 1;
  return sessionLevel;
}

// Level 6 at session 6 gives 6, level 1 at session 6 gives 61, and level 0 at session 6 gives 60.
// A byte below 10 therefore always means the level equals the session's.
uint8_t CompressionByte(uint8_t level, uint8_t sessionLevel) {
  if (level == sessionLevel) return level;
  return static_cast<uint8_t>(level + 10 * sessionLevel);
}

// 61 decodes to body level 1 (and session 6 below), 60 to an uncompressed body, 6 to both 6.
uint8_t BodyCompressionLevel(uint8_t compressionByte) {
  return compressionByte < 10 ? compressionByte : static_cast<uint8_t>(compressionByte % 10);
}

uint8_t SenderSessionLevel(uint8_t compressionByte) {
  return compressionByte < 10 ? compressionByte : static_cast<uint8_t>(compressionByte / 10);
}

// The buffer never shrinks here: 100 bytes gives 4,096, 5,000 gives 8,192, and 70,000 gives two
// steps, 131,072.
void GrowFrameBuffer(TByteBuffer& buffer, size_t needed) {
  if (buffer.size() >= needed) return;
  if (needed <= FrameBufferStep) {
    buffer.resize(std::max(FrameBufferFirstSize, std::bit_ceil(needed)), 0);
    return;
  }
  const size_t steps = (needed + FrameBufferStep - 1) / FrameBufferStep;
  buffer.resize(steps * FrameBufferStep, 0);
}

// Swapping in a fresh buffer releases the capacity, which resizing would keep; the old contents
// are lost.
void ShrinkFrameBuffer(TByteBuffer& buffer) {
  if (buffer.capacity() <= FrameBufferStep) return;
  TByteBuffer fresh(FrameBufferStep, 0);
  buffer.swap(fresh);
}

bool AcceptedSignature(const TMD5Digest& own, const uint8_t* signatureBytes) {
  const TMD5Digest got = MD5DigestFromBytes(signatureBytes);
  if (MD5DigestsEqual(got, own)) return true;
  // Built once on first use; static local initialisation is thread-safe.
  static const TMD5Digest defaultDigest = MD5String(DefaultSignature);
  return MD5DigestsEqual(got, defaultDigest);
}

TMessageHeader SealFrame(TDataEngine& engine, const TFrameCodec& codec, TByteBuffer& buffer, size_t bodyBytes,
                         uint16_t code) {
  // Room for the header is made before the body is touched.
  GrowFrameBuffer(buffer, FrameHeaderSize + bodyBytes);
  const uint8_t level = ChooseCompressionLevel(bodyBytes, codec.SessionLevel, codec.PeerVersion);
  size_t sentBytes = bodyBytes;
  if (level != 0) {
    // Compress takes a 32-bit length.
    if (bodyBytes > static_cast<size_t>(INT32_MAX)) engine.RaiseError(TRELSA_COMPRESS);
    TByteBuffer packed = engine.Compress(buffer.data() + FrameHeaderSize, static_cast<int32_t>(bodyBytes), level);
    GrowFrameBuffer(buffer, FrameHeaderSize + packed.size());
    std::memcpy(buffer.data() + FrameHeaderSize, packed.data(), packed.size());
    // The compressed body overwrites the plain one in place. For example, 100 bytes packed to 60
    // give a total of (27 + 60 + 7) & ~7 = 88.
    sentBytes = packed.size();
  }
  const int64_t total = FrameSizeForBody(static_cast<int64_t>(sentBytes));
  // The check comes before the buffer grows to the padded size.
  if (total > std::min(codec.MaxFrameSize, LargestTotalSize)) engine.RaiseError(TRELSA_INTERNALLIMIT);
  GrowFrameBuffer(buffer, static_cast<size_t>(total));
  // The padding is zeroed so it holds no leftover bytes of an earlier, longer message.
  std::memset(buffer.data() + FrameHeaderSize + sentBytes, 0, static_cast<size_t>(total) - FrameHeaderSize - sentBytes);

  TMessageHeader header;
  header.Signature = engine.GetSignatureDigest();
  header.TotalSize = static_cast<int32_t>(total);
  header.Compression = CompressionByte(level, codec.SessionLevel);
  header.Code = code;
  header.ParamSize = static_cast<int32_t>(sentBytes);
  // The header is written after compression so that ParamSize is the size sent; it is encrypted
  // afterwards, so the signature and total size stay clear for the reader.
  header.EncodeTo(buffer.data());
  if (codec.CipherData != nullptr)
    engine.Encrypt(codec.CipherData, reinterpret_cast<char*>(buffer.data() + FrameCipherOffset),
                   static_cast<int32_t>(total - FrameCipherOffset));
  return header;
}

TMessageHeader OpenFrame(TDataEngine& engine, const TFrameCodec& codec, TByteBuffer& buffer,
                         const std::string& remoteName) {
  TErrorContext context;
  context.RemoteName = remoteName;
  if (buffer.size() < FrameHeaderSize) engine.RaiseError(TRELSA_UNCOMPRESS, context);
  // The total lies in the clear bytes 16 to 19, so it can be read before decrypting.
  const int32_t total = DecodeInt32(buffer.data() + 16);
  // The reader checked the total against the bytes it read; a caller that did not is held here.
  if (total < FrameMinSize || static_cast<size_t>(total) > buffer.size() || total % 8 != 0)
    engine.RaiseError(TRELSA_UNCOMPRESS, context);
  if (codec.CipherData != nullptr)
    engine.Decrypt(codec.CipherData, reinterpret_cast<char*>(buffer.data() + FrameCipherOffset),
                   total - static_cast<int32_t>(FrameCipherOffset));
  TMessageHeader header = TMessageHeader::DecodeFrom(buffer.data());
  // ParamSize lies in the enciphered part, so it is checked only after decryption.
  if (header.ParamSize < 0 || header.ParamSize > total - static_cast<int32_t>(FrameHeaderSize))
    engine.RaiseError(TRELSA_UNCOMPRESS, context);
  if (BodyCompressionLevel(header.Compression) != 0) {
    // The cap leaves room for the header, so the inflated message still fits one frame.
    const int64_t cap = std::min(codec.MaxFrameSize, LargestTotalSize) - int64_t(FrameHeaderSize);
    TByteBuffer body;
    try {
      body = engine.Decompress(buffer.data() + FrameHeaderSize, header.ParamSize, static_cast<size_t>(cap));
    } catch (const ETRELSAEngineError&) {
      // Every decompression error is reported as 15002 with the peer's name.
      engine.RaiseError(TRELSA_UNCOMPRESS, context);
    }
    GrowFrameBuffer(buffer, FrameHeaderSize + body.size());
    if (!body.empty()) std::memcpy(buffer.data() + FrameHeaderSize, body.data(), body.size());
    header.ParamSize = static_cast<int32_t>(body.size());
  }
  // The padding is dropped: a 500-byte inflated body gives a TotalSize of 527, no longer a
  // multiple of 8.
  header.TotalSize = static_cast<int32_t>(FrameHeaderSize) + header.ParamSize;
  header.EncodeTo(buffer.data());
  return header;
}

}  // namespace trelsa
