// The accept loop of one server port: a listening socket watched by its own thread, and a thread
// of small stack per accepted connection. A server object owns one per port; stopping it closes
// every connection it accepted and waits for their threads.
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

namespace trelsa {

// Stack of a connection thread: requests run engine operations (SQL included) but keep their big
// buffers on the heap. Sanitizers inflate stack frames, so their builds get more.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t DefaultConnectionStackBytes = size_t{8} << 20;
#else
constexpr size_t DefaultConnectionStackBytes = size_t{1} << 20;
#endif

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
  // Stops accepting, ends every open connection and waits until their threads are done. Must not
  // run on one of this listener's own connection threads.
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

 private:
  void AcceptLoop();
  void Launch(net::TSocket Socket);
  void Finished(const std::shared_ptr<TBaseThread>& Connection);
  // A connection's first frame is in: true when it may take a place among the spoken ones.
  bool Spoke(TBaseThread& Connection);

  TConnectionFactory FFactory;
  TErrorReport FOnError;
  size_t FStackBytes;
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
};

}  // namespace trelsa
