// A server object for the main port alone: the session table, the accept loop on one port and
// the settings the connections read. The database server program's own server object (with the
// administration port, timers and the configuration file) owns the same pieces; this one serves
// tests and embedding.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/foundation/md5.h"
#include "engine/server/listener.h"
#include "engine/server/mainport.h"
#include "engine/server/sessions.h"

namespace trelsa {

class TConfiguration;

struct TMainPortSettings {
  std::string ServerName = "TRELSASRVR";
  std::string ServerDescription;
  bool EncryptedOnly = false;
  // The key of every connection's cipher: a client must know it to log in.
  std::string EncryptionPassword = "quorlintexa";
  // Milliseconds within which a new connection's first frame must be in (0: only the time-out).
  uint32_t FirstFrameDeadline = 30000;
  // Largest frame accepted (0: the process's frame cap).
  int64_t MaxFrameSize = 0;
  // Connections without a whole first frame yet, at most: a newcomer beyond it closes the oldest.
  size_t MaxSilentConnections = 256;
  size_t ConnectionStackBytes = DefaultConnectionStackBytes;
};

class TMainPortServer : public IMainPortHost, public ISessionsHost {
 public:
  // The engine must be a server engine with the core's sessions; the configuration is borrowed.
  TMainPortServer(TDataEngine& Engine, TConfiguration& Configuration, TMainPortSettings Settings = {});
  ~TMainPortServer() override;
  TMainPortServer(const TMainPortServer&) = delete;
  TMainPortServer& operator=(const TMainPortServer&) = delete;

  // Starts accepting on the address (empty: all) and port (0: a free one); the bound port.
  int Start(const std::string& Address, int Port);
  // Stops accepting and ends every connection; sessions stay (logged-in ones dead) until freed.
  void Stop();
  bool GetActive() const { return FListener.GetActive(); }
  int GetPort() const { return FListener.GetPort(); }
  size_t GetConnectionCount() const { return FListener.GetConnectionCount(); }

  // IConnectionHost, IMainPortHost, ISessionsHost.
  TDataEngine& GetEngine() override { return FEngine; }
  uint32_t GetConnectionTimeout() override;
  uint32_t GetFirstFrameDeadline() override { return FSettings.FirstFrameDeadline; }
  int64_t GetMaxFrameSize() override;
  const TMD5Digest& GetEncryptionDigest() override { return FEncryptionDigest; }
  void LogEvent(TLogCategory Category, TLogEventType EventType, const std::string& Text,
                const TLogClient& Client) override;
  TConfiguration& GetConfiguration() override { return FConfiguration; }
  TServerSessions& GetSessions() override { return *FSessions; }
  bool GetEncryptedOnly() override { return FSettings.EncryptedOnly; }
  std::string GetServerName() override { return FSettings.ServerName; }
  std::string GetServerDescription() override { return FSettings.ServerDescription; }

 private:
  TDataEngine& FEngine;
  TConfiguration& FConfiguration;
  TMainPortSettings FSettings;
  TMD5Digest FEncryptionDigest;
  std::mutex FLogSection;
  std::unique_ptr<TServerSessions> FSessions;
  TConnectionListener FListener;
};

}  // namespace trelsa
