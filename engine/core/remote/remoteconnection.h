// The connection state of a remote session: the socket, the session's two message buffers, the
// cipher context, what the server told at connect, and the keep-alive ping. Used by the session's
// remote forms and by TRemoteRequest; nothing outside core/remote includes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/remote/frame.h"
#include "engine/core/remote/remoterequest.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/threadtimer.h"
#include "platform/net/socket.h"

namespace trelsa {

// The keep-alive thread of a pinging session: woken by the ping timer, it sends request 1 under
// the session lock.
class TPingThread {
 public:
  explicit TPingThread(TDataSession& session);
  // Ends the thread and waits for it.
  ~TPingThread();
  // Wakes the thread for one ping.
  void Ping();

 private:
  void Execute();

  TDataSession& FDataSession;
  std::mutex FMutex;
  std::condition_variable FEvent;
  bool FSignalled = false;
  bool FTerminated = false;
  std::thread FThread;
};

class TRemoteConnection {
 public:
  explicit TRemoteConnection(TDataSession& session) : FSession(session) {}
  ~TRemoteConnection();

  TDataSession& FSession;
  net::TSocket FSocket;
  // The outermost exchange's message buffers: small to start (a short visit's frames fit), grown
  // as frames need and cut back to 64 KB after each exchange.
  TByteBuffer FSendBuffer = TByteBuffer(FrameBufferFirstSize, 0);
  TByteBuffer FReceiveBuffer = TByteBuffer(FrameBufferFirstSize, 0);
  // Exchanges under way on the lock holder's thread (1 = the outermost).
  int FDepth = 0;
  TRequestHeader FLastRequestHeader;
  TCryptoContext FEncryptData;
  TMD5Digest FEncryptDigest;
  int64_t FRemoteEngineVersion = 0;
  int32_t FRemoteEngineBuildNumber = 0;
  bool FInitializingConnection = false;
  bool FReconnectStopAsking = false;
  std::atomic<bool> FPinging{false};
  TThreadTimer FPingTimer;
  std::unique_ptr<TPingThread> FPingThread;

  // The codec of this connection for a message now (clear during a handshake).
  TFrameCodec Codec() const;
  int TimeOutMs() const { return int(FSession.GetTimeOut()) * 1000; }

  // Sends a sealed message in 64 KB pieces with progress and trace; on any failure disconnects
  // and raises 11276.
  void SendMessage(const TByteBuffer& buffer, size_t size, uint16_t code);
  // Reads and opens one message into buffer. False when nothing came within the time-out; a
  // broken message disconnects and raises 11276.
  bool ReadMessage(TByteBuffer& buffer);

  void Trace(TTraceEventType type, uint32_t elapsed, uint16_t requestCode = 0, int32_t requestSize = 0,
             uint16_t resultCode = 0, int32_t replySize = 0);
  [[noreturn]] void RaiseCommLost();
};

// The 32-bit value that names this process in every handshake.
uint32_t ClientThreadValue();
// The computer's name followed by the process id.
std::string ClientProcessString();

}  // namespace trelsa
