// The accept loop and the connection threads of one port.
#include "engine/server/listener.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace trelsa {

namespace {

// How often the accept loop looks whether it is to stop.
constexpr int AcceptPollMs = 100;

}  // namespace

TConnectionListener::TConnectionListener(TConnectionFactory Factory, TErrorReport OnError, size_t StackBytes)
    : FFactory(std::move(Factory)),
      FOnError(std::move(OnError)),
      FThreads(StackBytes, DefaultKeptConnectionThreads, DefaultMaxIdleConnectionThreads) {}

TConnectionListener::~TConnectionListener() { Stop(); }

int TConnectionListener::Start(const std::string& Address, int Port) {
  if (FActive.load()) return FPort;
  FListener = net::TListener::Listen(Address, Port, 256);
  FPort = FListener.Port();
  FStopping.store(false);
  FActive.store(true);
  FAcceptThread = std::thread([this] { AcceptLoop(); });
  return FPort;
}

void TConnectionListener::Stop() {
  if (FThreads.IsOwnThread()) throw std::logic_error("a listener stopped from one of its own connections");
  if (!FActive.load() && !FAcceptThread.joinable()) return;
  FStopping.store(true);
  if (FAcceptThread.joinable()) FAcceptThread.join();
  FListener.Close();
  std::unique_lock<std::mutex> lock(FSection);
  for (const auto& connection : FConnections) connection->Terminate();
  FAllDone.wait(lock, [this] { return FConnections.empty(); });
  lock.unlock();
  // Every connection is done; its thread may still be on its way to waiting for the next. Joined
  // here, so that nothing of a connection runs once the listener has stopped.
  FThreads.Close();
  FActive.store(false);
}

size_t TConnectionListener::GetConnectionCount() const {
  std::lock_guard<std::mutex> lock(FSection);
  return FConnections.size();
}

size_t TConnectionListener::GetSpokenCount() const {
  std::lock_guard<std::mutex> lock(FSection);
  return FSpoken.size();
}

size_t TConnectionListener::GetSilentCount() const {
  std::lock_guard<std::mutex> lock(FSection);
  return FSilent.size();
}

void TConnectionListener::AcceptLoop() {
  while (!FStopping.load()) {
    try {
      net::TSocket socket = FListener.Accept(AcceptPollMs);
      if (socket.IsOpen()) Launch(std::move(socket));
    } catch (const std::exception& e) {
      if (FOnError) FOnError(e.what());
      // A failing accept (out of descriptors, say) must not spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(AcceptPollMs));
    }
  }
}

void TConnectionListener::Launch(net::TSocket Socket) {
  std::shared_ptr<TBaseThread> connection = FFactory(std::move(Socket));
  TBaseThread* raw = connection.get();
  connection->SetFirstFrameHandler([this](TBaseThread& Connection) { return Spoke(Connection); });
  {
    std::lock_guard<std::mutex> lock(FSection);
    const size_t limit = FMaxSilent.load();
    if (limit != 0 && FSilent.size() >= limit) {
      // The oldest silent connection makes room: its thread ends at its socket wait. Whoever
      // means to speak does so at once, so the newcomer is the likelier client.
      TBaseThread* oldest = FSilent.front();
      FSilent.pop_front();
      oldest->CloseConnection();
    }
    FConnections.insert(connection);
    FSilent.push_back(raw);
  }
  try {
    FThreads.Run([this, connection] {
      connection->ServeConnection();
      Finished(connection);
    });
  } catch (const std::exception& e) {
    {
      std::lock_guard<std::mutex> lock(FSection);
      FConnections.erase(connection);
      FSilent.remove(raw);
    }
    if (FOnError) FOnError(e.what());
  }
}

bool TConnectionListener::Spoke(TBaseThread& Connection) {
  std::lock_guard<std::mutex> lock(FSection);
  const auto silent = std::find(FSilent.begin(), FSilent.end(), &Connection);
  // Closed to make room while its frame came in: it stays closed.
  if (silent == FSilent.end()) return false;
  FSilent.erase(silent);
  const size_t limit = FMaxConnections.load();
  if (limit != 0 && FSpoken.size() >= limit) return false;
  FSpoken.insert(&Connection);
  return true;
}

void TConnectionListener::Finished(const std::shared_ptr<TBaseThread>& Connection) {
  // Notified under the lock: Stop cannot pass its wait for the connections before this thread has
  // let go of the lock, after which it touches nothing of the listener but its thread cache, which
  // Stop closes (waiting for this thread) before it returns.
  std::lock_guard<std::mutex> lock(FSection);
  FSilent.remove(Connection.get());
  FSpoken.erase(Connection.get());
  FConnections.erase(Connection);
  FAllDone.notify_all();
}

}  // namespace trelsa
