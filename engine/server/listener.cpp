// The accept loop and the connection threads of one port.
#include "engine/server/listener.h"

#include <exception>

#include "platform/net/thread.h"

namespace trelsa {

namespace {

// How often the accept loop looks whether it is to stop.
constexpr int AcceptPollMs = 100;

}  // namespace

TConnectionListener::TConnectionListener(TConnectionFactory Factory, TErrorReport OnError, size_t StackBytes)
    : FFactory(std::move(Factory)), FOnError(std::move(OnError)), FStackBytes(StackBytes) {}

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
  if (!FActive.load() && !FAcceptThread.joinable()) return;
  FStopping.store(true);
  if (FAcceptThread.joinable()) FAcceptThread.join();
  FListener.Close();
  std::unique_lock<std::mutex> lock(FSection);
  for (const auto& connection : FConnections) connection->Terminate();
  FAllDone.wait(lock, [this] { return FConnections.empty(); });
  FActive.store(false);
}

size_t TConnectionListener::GetConnectionCount() const {
  std::lock_guard<std::mutex> lock(FSection);
  return FConnections.size();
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
  const size_t limit = FMaxConnections.load();
  if (limit != 0 && GetConnectionCount() >= limit) return;  // the socket closes here
  std::shared_ptr<TBaseThread> connection = FFactory(std::move(Socket));
  {
    std::lock_guard<std::mutex> lock(FSection);
    FConnections.insert(connection);
  }
  try {
    net::StartDetachedThread(FStackBytes, [this, connection] {
      connection->ServeConnection();
      Finished(connection);
    });
  } catch (const std::exception& e) {
    {
      std::lock_guard<std::mutex> lock(FSection);
      FConnections.erase(connection);
    }
    if (FOnError) FOnError(e.what());
  }
}

void TConnectionListener::Finished(const std::shared_ptr<TBaseThread>& Connection) {
  // Notified under the lock: Stop cannot return, and the listener cannot go, before this thread
  // has let go of the lock, after which it touches nothing of the listener.
  std::lock_guard<std::mutex> lock(FSection);
  FConnections.erase(Connection);
  FAllDone.notify_all();
}

}  // namespace trelsa
