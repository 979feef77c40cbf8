// The accept loop of one server port: a listening socket watched by its own thread, and a thread
// of small stack per accepted connection, taken from the threads earlier connections left
// waiting when there are any. A server object owns one per port; stopping it closes every
// connection it accepted and ends and joins every thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "engine/server/connection.h"
#include "platform/net/socket.h"
#include "platform/net/thread.h"

namespace trelsa {

// Stack of a connection thread: requests run engine operations (SQL included) but keep their big
// buffers on the heap. Sanitizers inflate stack frames, so their builds get more.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t DefaultConnectionStackBytes = size_t{8} << 20;
#else
constexpr size_t DefaultConnectionStackBytes = size_t{1} << 20;
#endif

// Threads kept waiting for the next connection once theirs has ended: this many for as long as it
// takes (the server's configured thread cache size)...
constexpr size_t DefaultKeptConnectionThreads = 10;
// ...and up to this many for a short while: as many as a storm of short visits from a few hundred
// clients leaves waiting at once, so that it rarely makes or ends a thread (64 still made one for
// every third visit of 256 clients). A waiting thread holds only the stack pages it has touched.
constexpr size_t DefaultMaxIdleConnectionThreads = 256;

class TConnectionListener {
 public:
  // Makes the connection object of an accepted socket.
  using TConnectionFactory = std::function<std::shared_ptr<TBaseThread>(net::TSocket Socket)>;
  // Told of a failure of the accept loop itself (the server logs it).
  using TErrorReport = std::function<void(const std::string& Text)>;

  TConnectionListener(TConnectionFactory Factory, TErrorReport OnError = nullptr,
                      size_t StackBytes = DefaultConnectionStackBytes);
  ~TConnectionListener();
  TConnectionListener(const TConnectionListener&) = delete;
  TConnectionListener& operator=(const TConnectionListener&) = delete;

  // Binds the address (empty: every local address) and port (0: a free one) and starts
  // accepting; the bound port. Raises net::ESocketError when the port cannot be had. Nothing
  // happens while already active.
  int Start(const std::string& Address, int Port);
  // Stops accepting, ends every open connection and ends and joins every connection thread.
  // Raises std::logic_error on one of this listener's own connection threads, which would wait
  // for itself.
  void Stop();
  bool GetActive() const { return FActive.load(); }
  int GetPort() const { return FPort; }
  // Connections whose threads are still running.
  size_t GetConnectionCount() const;
  // Connections that have sent a whole first frame and are still open.
  size_t GetSpokenCount() const;
  // Connections that have not yet sent a whole first frame.
  size_t GetSilentCount() const;
  // Connections that have sent a whole first frame beyond this many are closed before that frame
  // is served (0: no limit). Connections still silent take no such place.
  void SetMaxConnections(size_t Value) { FMaxConnections.store(Value); }
  // Silent connections kept at once (0: no limit): a newcomer beyond it closes the oldest of
  // them, so that silent sockets can neither lock speaking clients out nor pile up threads.
  void SetMaxSilentConnections(size_t Value) { FMaxSilent.store(Value); }
  // Threads kept waiting for the next connection: Keep of them for as long as it takes, up to Max
  // for a short while (both 0: each connection's thread ends with it).
  void SetIdleThreads(size_t Keep, size_t Max) { FThreads.SetIdleLimits(Keep, Max); }
  // Threads waiting for a connection, and all threads alive (serving or waiting).
  size_t GetIdleThreadCount() const { return FThreads.GetIdleCount(); }
  size_t GetThreadCount() const { return FThreads.GetThreadCount(); }

 private:
  void AcceptLoop();
  void Launch(net::TSocket Socket);
  void Finished(const std::shared_ptr<TBaseThread>& Connection);
  // A connection's first frame is in: true when it may take a place among the spoken ones.
  bool Spoke(TBaseThread& Connection);

  TConnectionFactory FFactory;
  TErrorReport FOnError;
  net::TListener FListener;
  std::thread FAcceptThread;
  std::atomic<bool> FActive{false};
  std::atomic<bool> FStopping{false};
  std::atomic<size_t> FMaxConnections{0};
  std::atomic<size_t> FMaxSilent{0};
  int FPort = 0;
  mutable std::mutex FSection;
  std::condition_variable FAllDone;
  std::set<std::shared_ptr<TBaseThread>> FConnections;
  // Silent connections, oldest first, and the spoken ones.
  std::list<TBaseThread*> FSilent;
  std::set<TBaseThread*> FSpoken;
  // Last: its threads run connections that call back into the members above.
  net::TThreadCache FThreads;
};

}  // namespace trelsa
