// One client connection of the database server, served on its own thread: reading request
// frames, opening them (signature, decryption, inflation), handing each request to the
// subclass's dispatcher, sealing and sending the reply, turning failures into error replies, and
// the callback exchange through which a running request asks its client something and waits for
// the answer. TServerThread (main port) and the administration thread derive from it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/core/remote/frame.h"
#include "engine/core/remote/remoterequest.h"
#include "engine/foundation/hooks.h"
#include "engine/foundation/md5.h"
#include "engine/server/serverlog.h"
#include "platform/net/socket.h"

namespace trelsa {

class TDataEngine;

// What a connection needs of the server object that owns its listener.
class IConnectionHost {
 public:
  virtual ~IConnectionHost() = default;
  virtual TDataEngine& GetEngine() = 0;
  // The connection time-out T in seconds: the longest wait for a request, and the longest silence
  // inside a frame.
  virtual uint32_t GetConnectionTimeout() = 0;
  // Milliseconds from accept within which the first frame must be in whole (0: only T applies), so
  // that sockets that never speak do not hold a thread for T.
  virtual uint32_t GetFirstFrameDeadline() = 0;
  // Largest frame accepted, also the cap of an inflated body.
  virtual int64_t GetMaxFrameSize() = 0;
  // MD5 of the server's encryption password: the key of every connection's cipher context.
  virtual const TMD5Digest& GetEncryptionDigest() = 0;
  // One line of the server log, stamped with the current local time.
  virtual void LogEvent(TLogCategory Category, TLogEventType EventType, const std::string& Text,
                        const TLogClient& Client) = 0;
};

// Client versions (times 10,000) at which the protocol changed, as far as the connection cares.
constexpr int64_t ClientVersionLineColumn = 40900;

// Largest frame, and largest inflated body, taken from a client before a login is accepted on its
// connection: connect, reconnect and login fit many times over (the login block is at most 1,024
// bytes), while a stranger who knows no password can make the server hold no more than this.
constexpr int64_t UnidentifiedFrameSize = 4096;

class TBaseThread : public std::enable_shared_from_this<TBaseThread> {
 public:
  TBaseThread(IConnectionHost& Host, net::TSocket Socket);
  virtual ~TBaseThread();
  TBaseThread(const TBaseThread&) = delete;
  TBaseThread& operator=(const TBaseThread&) = delete;

  // The connection loop, run once on the connection's own thread; returns when the connection
  // has ended and the socket is closed.
  void ServeConnection();
  // From any thread: the loop ends at its next socket step (a wait or transfer in progress
  // returns at once).
  void Terminate();
  // From any thread: ends the connection; the descriptor is released by the connection's own
  // thread, so another thread's close never meets a reused descriptor.
  void CloseConnection();
  bool GetTerminated() const { return FTerminated.load(); }
  bool GetConnected() const { return !FClosed.load(); }
  // Told once, on the connection's thread, when the first whole frame is in; false closes the
  // connection before the frame is served (the listener's count of connections that spoke).
  void SetFirstFrameHandler(std::function<bool(TBaseThread&)> Handler) { FFirstFrameHandler = std::move(Handler); }
  // Largest frame (and inflated body) this connection accepts now: the configured one once a
  // login was accepted, UnidentifiedFrameSize before.
  int64_t GetReceiveFrameCap() const;

  // Handle of the session bound to this connection; 0 when none. Sessions set it when they bind
  // or unbind the connection, possibly from another connection's thread.
  int32_t GetSessionHandle() const { return FSessionHandle.load(); }
  void SetSessionHandle(int32_t Value) { FSessionHandle.store(Value); }

  int64_t GetClientVersion() const { return FClientVersion; }
  bool GetClientEncrypted() const { return FClientEncrypted; }
  const std::string& GetClientAddress() const { return FClientAddress; }
  const std::string& GetClientProcess() const { return FClientProcess; }
  int32_t GetClientThread() const { return FClientThread; }
  uint8_t GetClientCompression() const { return FClientCompression; }
  int32_t GetThreadID() const { return FThreadID; }
  IConnectionHost& GetHost() { return FHost; }
  TDataEngine& GetEngine() { return FHost.GetEngine(); }

  // ---- The callback exchange ----
  // Sends a callback frame of the type with the items Pack writes after the type Word. For an
  // answered type waits for the answer (request 780), serving any other request meanwhile; True
  // when the answer is in Items() to be read, False when the type's default applies (no answer,
  // a broken connection, or a terminated connection for the types that may not wait).
  bool CallBack(uint16_t Type, const std::function<void(TPackBuffer&)>& Pack, bool Answered);
  // The items of the frame received last (a request, or a callback answer).
  TUnpackBuffer& Items() { return FItems; }
  // The error block of an exception, as error replies and cached-update callbacks carry it.
  void PackErrorBlock(TPackBuffer& Pack, const std::exception& E);

 protected:
  // Start and end of the connection; a subclass extends them.
  virtual void Initialize();
  virtual void Reset();
  // Serves one decoded request and leaves a whole reply in the send buffer. Callback: the request
  // arrived while this thread waits for a callback answer.
  virtual void HandleReceive(uint16_t RequestCode, bool Callback);

  // Reads one frame: 0 nothing within the time-out, 1 a whole frame, 2 broken or failed.
  uint8_t Receive();
  bool Send();
  void ProcessReceive();
  // Opens the received frame: decryption, the body bound, inflation (15002 when any fails).
  void BeginUnpack();
  uint16_t GetRequestCode() const { return FRequestHeader.Code; }

  void BeginPack(uint16_t ResultCode = 0);
  TPackBuffer& Reply() { return *FPack; }
  void EndPack();
  // The error block of an exception; ReplyException logs it and makes it the reply.
  void PackException(const std::exception& E);
  void LogException(const std::exception& E, const std::string& CliUser, const std::string& AdditionalInfo);
  void ReplyException(const std::exception& E, const std::string& CliUser, const std::string& AdditionalInfo = {});
  // 11308 with an empty error block; nothing logged.
  void InvalidRequest();
  // 0 time-out, 1 the answer is decoded in Items(), 2 broken.
  uint8_t ReceiveCallback();

  // A log line carrying this connection's details.
  void Log(TLogCategory Category, TLogEventType EventType, const std::string& Text, const std::string& User = {},
           int32_t Session = -1);
  TLogClient LogClient(const std::string& User, int32_t Session) const;
  // The connection's own cipher context (also used for the login block).
  void* GetCipherData() const { return FCipher.Data(); }

  IConnectionHost& FHost;
  bool FInitializingConnection = true;
  bool FCloseAfterSend = false;
  int64_t FClientVersion = 0;
  bool FClientEncrypted = false;
  uint8_t FClientCompression = 0;
  std::string FClientAddress;
  std::string FClientProcess;
  int32_t FClientThread = 0;
  TMessageHeader FRequestHeader;
  TMessageHeader FReplyHeader;
  uint16_t FResultCode = 0;
  // Set by the subclass once a login (or a reconnect to a logged-in session) is accepted.
  bool FIdentified = false;

 private:
  // What a callback frame puts aside of the reply being built.
  struct TSavedReply {
    TByteBuffer SendBuffer;
    std::optional<TPackBuffer> Pack;
    uint16_t ResultCode = 0;
    TMessageHeader RequestHeader;
  };
  void SaveReply(TSavedReply& Saved);
  void RestoreReply(TSavedReply& Saved);
  TFrameCodec Codec(bool Sealing) const;
  // Milliseconds the next wait may take: T, shortened by the first-frame deadline.
  int WaitBudget() const;

  net::TSocket FSocket;
  std::mutex FSocketSection;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FClosed{false};
  std::atomic<int32_t> FSessionHandle{0};
  int32_t FThreadID = 0;
  TCryptoContext FCipher;
  uint32_t FAcceptTicks = 0;
  std::function<bool(TBaseThread&)> FFirstFrameHandler;
  bool FSpoken = false;
  TByteBuffer FReceiveBuffer;
  TByteBuffer FSendBuffer;
  // Bytes read from the socket ahead of the frame being received: a small frame comes in one read
  // with its header, and what a read brings beyond the frame waits here for the next one.
  std::array<uint8_t, 4096> FInbox;
  size_t FInboxStart = 0;
  size_t FInboxEnd = 0;
  TUnpackBuffer FItems;
  std::optional<TPackBuffer> FPack;
};

// The name a log line or error reply gives an exception: the engine's message, or the text of
// any other exception.
std::string ExceptionMessage(const std::exception& E);

}  // namespace trelsa
