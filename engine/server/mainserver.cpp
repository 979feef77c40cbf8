// The main-port server object.
#include "engine/server/mainserver.h"

#include "engine/foundation/engine.h"
#include "engine/server/config.h"

namespace trelsa {

// Members are built in declaration order, so FSettings is already filled when the digest is taken
// from its password, and the moved-from parameter is never read. Each accepted socket becomes a
// TServerThread bound to this server, and the listener's internal errors are logged as
// server-start events.
TMainPortServer::TMainPortServer(TDataEngine& Engine, TConfiguration& Configuration, TMainPortSettings Settings)
    : FEngine(Engine),
      FConfiguration(Configuration),
      FSettings(std::move(Settings)),
      FEncryptionDigest(MD5String(FSettings.EncryptionPassword)),
      FSessions(std::make_unique<TServerSessions>(*this)),
      FListener(
          [this](net::TSocket Socket) { return std::make_shared<TServerThread>(*this, std::move(Socket)); },
          [this](const std::string& Text) { LogEvent(lcError, leServerStart, "Internal error [" + Text + "]", {}); },
          FSettings.ConnectionStackBytes) {
  FListener.SetMaxSilentConnections(FSettings.MaxSilentConnections);
}

TMainPortServer::~TMainPortServer() {
  // Connections are ended before the sessions are freed, so that no connection thread still works
  // on a session while the table is freed.
  Stop();
  FSessions->FreeSessions();
}

int TMainPortServer::Start(const std::string& Address, int Port) {
  // A second Start while active ignores the new address and port and returns the port already
  // bound.
  if (FListener.GetActive()) return FListener.GetPort();
  // With Port 0 the listener picks a free port; that port, not 0, is the one logged and returned.
  const int port = FListener.Start(Address, Port);
  LogEvent(lcInformation, leServerStart,
           Address.empty() ? "Starting server on all addresses and port " + std::to_string(port)
                           : "Starting server on address " + Address + " and port " + std::to_string(port),
           {});
  return port;
}

void TMainPortServer::Stop() {
  if (!FListener.GetActive()) return;
  // The message is written while the listener is still active, before Stop ends the connections.
  LogEvent(lcInformation, leServerStop, "Stopping server on all addresses and port " + std::to_string(GetPort()), {});
  FListener.Stop();
}

uint32_t TMainPortServer::GetConnectionTimeout() { return FConfiguration.GetTimeout(); }

int64_t TMainPortServer::GetMaxFrameSize() {
  // Zero or below falls back to the process-wide cap; the qualified name is needed because this
  // member has the same name.
  return FSettings.MaxFrameSize > 0 ? FSettings.MaxFrameSize : trelsa::GetMaxFrameSize();
}

void TMainPortServer::LogEvent(TLogCategory Category, TLogEventType EventType, const std::string& Text,
                               const TLogClient& Client) {
  // The lock lets several threads (the listener's hook and the connections) log at once, and one
  // record at a time reaches the engine, stamped with local time.
  std::lock_guard<std::mutex> lock(FLogSection);
  FEngine.LogServerEvent(MakeLogRecord(ServerLocalNow(), Category, EventType, Text, Client));
}

}  // namespace trelsa
