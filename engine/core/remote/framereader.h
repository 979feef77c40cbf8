// Reading one whole message from a byte stream. TFrameReader is the state of one message being
// read: it asks for the signature and total size first, checks them, then for the rest in pieces
// of at most 64 KB, never past the message's end, and grows its buffer only as bytes arrive, so
// what it holds is bounded by what was received. ReceiveFrame drives it from a socket with the
// stall rule: a message that has begun breaks when no byte comes for the time-out; a slow steady
// one goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/core/remote/frame.h"
#include "engine/foundation/md5.h"

namespace net {
class TSocket;
}

namespace trelsa {

enum class TFrameState { NeedMore, Complete, Broken };

class TFrameReader {
 public:
  // ownSignature: the receiver's engine digest (the default signature's is accepted too).
  TFrameReader(const TMD5Digest& ownSignature, int64_t maxFrameSize);

  // Starts a new message into buffer (its old contents are overwritten).
  void Start(TByteBuffer& buffer);
  // Bytes to read next: at most 64 KB and never beyond the message; 0 once it is complete.
  size_t Wanted() const;
  // Where those bytes go; the buffer has grown to hold them.
  uint8_t* Space();
  // n bytes (n <= Wanted) have been placed at Space.
  TFrameState Received(size_t n);
  // Feeds bytes from memory (tests and the fuzzer); returns how many were taken.
  size_t Feed(const uint8_t* data, size_t size, TFrameState& state);

  TFrameState GetState() const { return FState; }
  // The message's total size once its first 20 bytes are in, else 0.
  int64_t GetTotalSize() const { return FTotal; }
  size_t GetReceivedBytes() const { return FReceived; }

 private:
  TMD5Digest FOwnSignature;
  int64_t FMaxFrameSize;
  TByteBuffer* FBuffer = nullptr;
  size_t FReceived = 0;
  int64_t FTotal = 0;
  TFrameState FState = TFrameState::NeedMore;
};

enum class TReceiveOutcome { Complete, TimedOut, Broken };

// Called once when the first bytes are there (received 0, total 0) and after every piece.
using TReceiveProgress = std::function<void(size_t received, int64_t total)>;

// Reads one message: waits up to timeoutMs (negative: no limit) for it to begin (TimedOut when
// nothing came, and nothing is consumed), then reads it whole; TimedOut is never returned once a
// byte has arrived: a gap of timeoutMs breaks the message. A closed or failing socket, a foreign
// signature or an impossible total size is Broken.
TReceiveOutcome ReceiveFrame(net::TSocket& socket, TFrameReader& reader, TByteBuffer& buffer, int timeoutMs,
                             const TReceiveProgress& progress);

}  // namespace trelsa
