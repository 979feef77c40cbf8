// The message reader and its socket driver.
#include "engine/core/remote/framereader.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/coding.h"
#include "platform/net/socket.h"

namespace trelsa {

namespace {

// Signature and total size: what must be in before anything else can be judged.
constexpr size_t LeadBytes = 20;

}  // namespace

TFrameReader::TFrameReader(const TMD5Digest& ownSignature, int64_t maxFrameSize)
    : FOwnSignature(ownSignature), FMaxFrameSize(maxFrameSize) {}

void TFrameReader::Start(TByteBuffer& buffer) {
  FBuffer = &buffer;
  FReceived = 0;
  FTotal = 0;
  FState = TFrameState::NeedMore;
}

size_t TFrameReader::Wanted() const {
  if (FState != TFrameState::NeedMore || FBuffer == nullptr) return 0;
  if (FTotal == 0) return LeadBytes - FReceived;
  // Pieces end on step boundaries, so the buffer grows one step at a time.
  const int64_t toStepEnd = int64_t(FrameBufferStep - FReceived % FrameBufferStep);
  return static_cast<size_t>(std::min<int64_t>(FTotal - static_cast<int64_t>(FReceived), toStepEnd));
}

uint8_t* TFrameReader::Space() {
  // Grow only to what the next piece needs: a claimed size is not trusted with memory.
  GrowFrameBuffer(*FBuffer, FReceived + Wanted());
  return FBuffer->data() + FReceived;
}

TFrameState TFrameReader::Received(size_t n) {
  if (FState != TFrameState::NeedMore) return FState;
  FReceived += std::min(n, Wanted());
  if (FTotal == 0 && FReceived >= LeadBytes) {
    const uint8_t* lead = FBuffer->data();
    const int64_t total = DecodeInt32(lead + 16);
    if (!AcceptedSignature(FOwnSignature, lead) || total < FrameMinSize || total % 8 != 0 ||
        total > FMaxFrameSize) {
      FState = TFrameState::Broken;
      return FState;
    }
    FTotal = total;
  }
  if (FTotal != 0 && static_cast<int64_t>(FReceived) == FTotal) FState = TFrameState::Complete;
  return FState;
}

size_t TFrameReader::Feed(const uint8_t* data, size_t size, TFrameState& state) {
  size_t taken = 0;
  state = FState;
  while (state == TFrameState::NeedMore && taken < size) {
    const size_t n = std::min(Wanted(), size - taken);
    std::memcpy(Space(), data + taken, n);
    taken += n;
    state = Received(n);
  }
  return taken;
}

TReceiveOutcome ReceiveFrame(net::TSocket& socket, TFrameReader& reader, TByteBuffer& buffer, int timeoutMs,
                             const TReceiveProgress& progress) {
  reader.Start(buffer);
  try {
    if (!socket.WaitReadable(timeoutMs)) return TReceiveOutcome::TimedOut;
    if (progress) progress(0, 0);
    for (;;) {
      const size_t wanted = reader.Wanted();
      const size_t n = socket.ReceiveSome(reader.Space(), wanted, timeoutMs);
      // Nothing for a whole time-out in the middle of a message: the peer has stalled.
      if (n == 0) return TReceiveOutcome::Broken;
      const TFrameState state = reader.Received(n);
      if (state == TFrameState::Broken) return TReceiveOutcome::Broken;
      if (progress && reader.GetTotalSize() != 0) progress(reader.GetReceivedBytes(), reader.GetTotalSize());
      if (state == TFrameState::Complete) return TReceiveOutcome::Complete;
    }
  } catch (const net::ESocketError&) {
    return TReceiveOutcome::Broken;
  }
}

}  // namespace trelsa
