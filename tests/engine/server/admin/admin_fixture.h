// The whole database server object for the tests: a server engine whose Initialize creates the
// server from its settings and a store file in a temporary folder, both listeners on free
// loopback ports, the log kept in memory; a hand-built administration client and the engine's own
// remote session as the import application uses it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/remote/requestcodes.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/server/dataserver.h"
#include "tests/engine/server/mainport_fixture.h"
#include "tests/support/temp_dir.h"

namespace admintest {

using namespace trelsa;
using servertest::LoginBlock;
using servertest::LoginBody;
using servertest::TBody;
using servertest::TBytes;
using servertest::TErrorBlock;
using servertest::TItems;
using servertest::TKeptLog;
using servertest::TReply;
using servertest::TWireClient;

// The import application's administrator and its encryption password.
constexpr const char* kCipher = "quvemb7395";
constexpr const char* kAdminUser = "Admino";
constexpr const char* kAdminPassword = "kxw4719R350964";

inline uint16_t CodeOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const ETRELSAEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// Polls a condition (no fixed sleep) until it holds or the wait ends.
inline bool WaitUntil(const std::function<bool()>& Condition, int WaitMs = 20000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// An administration client of hand-built frames.
class TAdminWire : public TWireClient {
 public:
  explicit TAdminWire(int Port) : TWireClient(Port) {}

  // Request 0; the session handle, 0 when refused (Result holds the reply).
  int32_t Connect(int64_t Version = 43500, bool Encrypted = true, const std::string& Process = "ADMINHOST77",
                  int32_t Thread = 9) {
    if (Encrypted) SetCipherPassword(kCipher);
    Result = Call(REQUEST_CONNECTPARAMS, servertest::ConnectBody(Version, Encrypted, Process, Thread));
    Version_ = Version;
    if (Result.Code != 0) return 0;
    Handle = TItems(Result.Body).I32();
    return Handle;
  }
  // Request 10 for the handle; the result code.
  uint16_t Reconnect(int32_t ForHandle, bool Encrypted = true, const std::string& Process = "ADMINHOST77",
                     int32_t Thread = 9, int64_t Version = 43500) {
    if (Encrypted) SetCipherPassword(kCipher);
    TBody b;
    b.I64(Version).I32(ForHandle).U8(Encrypted ? 1 : 0).Str(Process).I32(Thread);
    Result = Call(REQUEST_RECONNECT, b);
    Version_ = Version;
    return Result.Code;
  }
  uint16_t Login(const std::string& User, const std::string& Password) {
    Result = Call(REQUEST_LOGIN, LoginBody(LoginBlock(User, Password, kCipher)));
    return Result.Code;
  }
  // A request and its result code.
  uint16_t Ask(uint16_t Code, const TBody& Body = TBody()) {
    Result = Call(Code, Body);
    return Result.Code;
  }
  TErrorBlock Error() const { return servertest::ReadErrorBlock(Result.Body, Version_ >= 40900); }

  TReply Result;
  int32_t Handle = 0;
  int64_t Version_ = 43500;
};

// Logs a hand-built main-port client in with this server's key.
inline uint16_t MainLogin(servertest::TMainClient& Client, const std::string& User, const std::string& Password) {
  Client.Result = Client.Call(REQUEST_LOGIN, LoginBody(LoginBlock(User, Password, kCipher)));
  return Client.Result.Code;
}

// The engine's remote session of another engine, set up as the import application's
// administrator session.
struct TAdminClient {
  TDataEngine Engine;
  std::unique_ptr<TDataSession> Session;
  explicit TAdminClient(int Port, const std::string& User = kAdminUser, const std::string& Password = kAdminPassword) {
    Session = std::make_unique<TDataSession>(Engine);
    Session->SetAddress("127.0.0.1");
    Session->SetPort(Port);
    Session->SetIsEncrypted(true);
    Session->SetEncryptPassword(kCipher);
    Session->SetUserName(User);
    Session->SetPassword(Password);
    Session->SetTimeOut(20);
    Session->SetIsRemote(true);
  }
  ~TAdminClient() {
    try {
      if (Session->GetConnected()) Session->Logout();
    } catch (const std::exception&) {
    }
  }
  TDataSession& S() { return *Session; }
  void Open() {
    S().Connect();
    S().Login();
  }
};

class DataServerTest : public ::testing::Test {
 public:
  DataServerTest() {
    TDataEngine& engine = FScope.Engine();
    engine.SetIsServer(true);
    RegisterDataSessionFactory(engine);
    SetTableFileKinds(nullptr);
    Log = std::make_unique<TKeptLog>(engine, Temp.File("server.log"));
    Settings.ServerName = "TESTSRV";
    Settings.ServerDescription = "Test server";
    Settings.ServerMainAddress = "127.0.0.1";
    Settings.ServerMainPort = 0;
    Settings.ServerMainThreadCacheSize = 10;
    Settings.ServerAdminAddress = "127.0.0.1";
    Settings.ServerAdminPort = 0;
    Settings.ServerAdminThreadCacheSize = 1;
    Settings.ServerEncryptionPassword = kCipher;
    Settings.ServerConfigFileName = Temp.File("dbsrvr");
    Options.FirstFrameDeadline = 20000;
  }
  ~DataServerTest() override { Stop(); }

  // Creates the server through the engine (the store is read here) without starting listeners.
  TDataServer& Create() {
    RegisterDataServer(FScope.Engine(), Options);
    FScope.Engine().Initialize("trelsa.lck", Settings);
    Server = dynamic_cast<TDataServer*>(FScope.Engine().GetServer());
    EXPECT_NE(Server, nullptr);
    return *Server;
  }
  // Creates the server, adds the import application's administrator and starts both ports.
  TDataServer& Start() {
    Create();
    Server->GetConfiguration().AddUser(kAdminUser, kAdminPassword, "Import", true, 100);
    Server->StartAdminServer();
    Server->StartMainServer();
    AdminPort = Server->GetAdminPort();
    MainPort = Server->GetMainPort();
    return *Server;
  }
  void Stop() {
    if (Server != nullptr) {
      Server->Shutdown();
      Server = nullptr;
    }
    FScope.Engine().Reset();
  }
  // A database folder configured for the server.
  std::string AddDatabase(const std::string& Name, const std::string& Description = "OVX: Orvex Data") {
    const std::string path = Temp.File(Name + "_dir");
    bool directoryError = false;
    EXPECT_TRUE(Server->GetConfiguration().AddDatabase(Name, Description, path, directoryError));
    return path;
  }
  // A logged-in administration client; a refused connect or login fails the test there.
  std::unique_ptr<TAdminWire> OpenAdmin(const std::string& User = kAdminUser,
                                        const std::string& Password = kAdminPassword,
                                        const std::string& Process = "ADMINHOST77", int32_t Thread = 9) {
    auto c = std::make_unique<TAdminWire>(AdminPort);
    c->Connect(43500, true, Process, Thread);
    servertest::RequireDone(c->Result, "administrator connect");
    c->Login(User, Password);
    servertest::RequireDone(c->Result, "administrator login of " + User);
    return c;
  }

  TEngineInstanceScope FScope;
  testsupport::TempDir Temp;
  std::unique_ptr<TKeptLog> Log;
  TServerSettings Settings;
  TDataServerOptions Options;
  TDataServer* Server = nullptr;
  int AdminPort = 0;
  int MainPort = 0;
};

}  // namespace admintest
