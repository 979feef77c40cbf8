// The one frame codec of the client/server protocol, used by both ends: the message header, the
// compression byte, sealing a message (compress, pad, encrypt) and opening one (decrypt, check,
// inflate with a cap). Depends only on the foundation.
//
// A message on the wire, all numbers little-endian:
//
//   offset  size  field                          notes
//   0       16    signature digest               MD5 of the sender's engine signature
//   16      4     total size                     whole message, header included; a multiple of 8
//   20      1     compression byte               see BodyCompressionLevel; encryption starts here
//   21      2     request code / result code     0 = success; 11284 = a server callback
//   23      4     body size                      as sent (compressed when compressed)
//   27      n     body                           items: 4-byte length, then that many bytes
//   27 + n  pad   zeros up to the total size
//
// An encrypted message has its whole 8-byte blocks from offset 20 enciphered; the last 4 bytes
// (total - 20 is always 4 more than a multiple of 8) stay clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/foundation/compress.h"
#include "engine/foundation/md5.h"

namespace trelsa {

class TDataEngine;

constexpr size_t FrameHeaderSize = 27;
constexpr size_t FrameCipherOffset = 20;
// The smallest message: a header without a body, padded.
constexpr int64_t FrameMinSize = 32;
// Buffers grow and shrink in these steps.
constexpr size_t FrameBufferStep = 65536;
// A buffer grown from empty starts this small and doubles up to a step: logins and most replies
// fit, and a short connection neither allocates nor zero-fills a whole step per buffer.
constexpr size_t FrameBufferFirstSize = 4096;
// Largest message either end accepts unless told otherwise: room for a whole BLOB or stream.
constexpr int64_t DefaultMaxFrameSize = int64_t{1} << 30;
// Version numbers travel as the value times 10,000; this engine announces 4.35.
constexpr int64_t ClientEngineVersion = 43500;

// The frame cap of this process, one setting for the client and the server side.
int64_t GetMaxFrameSize();
// Values below FrameMinSize or above the 32-bit total size are clamped.
void SetMaxFrameSize(int64_t value);

// The 27-byte header of a request (TRequestHeader) or a reply (TReplyHeader).
struct TMessageHeader {
  static constexpr size_t EncodedLength = FrameHeaderSize;
  TMD5Digest Signature;
  int32_t TotalSize = 0;
  uint8_t Compression = 0;
  uint16_t Code = 0;
  int32_t ParamSize = 0;

  void EncodeTo(uint8_t* dst) const;
  static TMessageHeader DecodeFrom(const uint8_t* src);
};
using TRequestHeader = TMessageHeader;
using TReplyHeader = TMessageHeader;

// Total size of a message with a body of that many bytes.
constexpr int64_t FrameSizeForBody(int64_t bodyBytes) { return (int64_t(FrameHeaderSize) + bodyBytes + 7) & ~int64_t{7}; }

// The level a body of that size is compressed with: a peer from 4.11 on gets small bodies
// uncompressed (16 bytes and less) or at level 1 (up to 1,024 bytes); older peers always the
// session's level.
uint8_t ChooseCompressionLevel(size_t bodyBytes, uint8_t sessionLevel, int64_t peerVersion);
// The compression byte: the level when it is the session's, else level + 10 * session level.
uint8_t CompressionByte(uint8_t level, uint8_t sessionLevel);
// The level the body was compressed with (0: not compressed).
uint8_t BodyCompressionLevel(uint8_t compressionByte);
// The sender's own session level, which the server uses for its replies.
uint8_t SenderSessionLevel(uint8_t compressionByte);

// Grows a buffer to at least `needed` bytes, the new part zero-filled: to a power of two from
// FrameBufferFirstSize within the first step, in whole steps beyond it.
void GrowFrameBuffer(TByteBuffer& buffer, size_t needed);
// Cuts a buffer of more than one step back to one step, releasing the rest; a smaller one stays.
void ShrinkFrameBuffer(TByteBuffer& buffer);

// How a message is sealed and opened on one connection.
struct TFrameCodec {
  // Cipher context of the connection (nullptr: messages travel clear).
  void* CipherData = nullptr;
  // The sender's compression level, 0 to 9.
  uint8_t SessionLevel = 0;
  // The peer's engine version (picks the compression rule).
  int64_t PeerVersion = ClientEngineVersion;
  // Largest message accepted, and so the cap of an inflated body.
  int64_t MaxFrameSize = DefaultMaxFrameSize;
};

// Seals the message whose body (bodyBytes bytes) already stands at offset 27 of the buffer:
// compresses it when the rule says so, pads with zeros, writes the header (signature from the
// engine) and encrypts. Returns the header as sent (compressed body size, total size). Raises
// 15001 when compression fails and 9482 when the message would pass the frame cap.
TMessageHeader SealFrame(TDataEngine& engine, const TFrameCodec& codec, TByteBuffer& buffer, size_t bodyBytes,
                         uint16_t code);

// Opens a whole received message (total size as its header says, checked by the frame reader):
// decrypts it, checks the body size against the message, inflates a compressed body (capped by
// the frame cap) and rewrites the header so that TotalSize is exactly 27 + the body's size.
// Raises 15002 (with remoteName) when the body size or the compressed body is bad.
TMessageHeader OpenFrame(TDataEngine& engine, const TFrameCodec& codec, TByteBuffer& buffer,
                         const std::string& remoteName);

// True when the digest is one a receiver accepts: its own engine's or the default signature's.
bool AcceptedSignature(const TMD5Digest& own, const uint8_t* signatureBytes);

}  // namespace trelsa
