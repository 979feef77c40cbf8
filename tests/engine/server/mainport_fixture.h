// A real main-port server for the tests: a server engine, a configuration in memory with a few
// users and a database in a temporary folder, the server on a free loopback port, its log kept by
// the server log keeper; and a client that speaks the main port with hand-built frames.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/remote/requestcodes.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/blowfish.h"
#include "engine/foundation/engine.h"
#include "engine/server/config.h"
#include "engine/server/mainserver.h"
#include "engine/server/serverlog.h"
#include "engine/sql/statement.h"
#include "tests/engine/server/wire_client.h"
#include "tests/support/temp_dir.h"

namespace servertest {

using namespace trelsa;

constexpr const char* kServerPassword = "quorlintexa";

// The login block: user and password with their length bytes, zero padding to whole 8-byte
// blocks, enciphered with the key MD5(password) as the layout says.
inline TBytes LoginBlock(const std::string& User, const std::string& Password,
                         const std::string& Key = kServerPassword) {
  // Sized once and filled in place: g++ 12 at -O3 reports a false array-bounds fault for
  // inserts after a one-byte push_back.
  const size_t used = 2 + User.size() + Password.size();
  TBytes block((used + 7) / 8 * 8, 0);
  block[0] = static_cast<uint8_t>(User.size());
  std::copy(User.begin(), User.end(), block.begin() + 1);
  block[1 + User.size()] = static_cast<uint8_t>(Password.size());
  std::copy(Password.begin(), Password.end(), block.begin() + 2 + User.size());
  uint8_t key[16];
  MD5DigestToBytes(MD5String(Key), key);
  TBlowfishContext ctx;
  BlowfishInit(ctx, key, 16, nullptr);
  BlowfishEncryptBuffer(ctx, block.data(), block.size());
  return block;
}

inline TBody LoginBody(const TBytes& Block) {
  TBody b;
  b.I32(static_cast<int32_t>(Block.size())).Raw(Block.data(), Block.size());
  return b;
}

// A main-port client: connect, login and the requests the tests make often.
class TMainClient : public TWireClient {
 public:
  explicit TMainClient(int Port) : TWireClient(Port) {}

  // Connect (request 0); the session handle, or 0 when refused (Result holds the reply).
  int32_t Connect(int64_t Version = 43500, bool Encrypted = false, const std::string& Process = "TESTHOST4242",
                  int32_t Thread = 7) {
    if (Encrypted) SetCipherPassword(kServerPassword);
    Result = Call(REQUEST_CONNECTPARAMS, ConnectBody(Version, Encrypted, Process, Thread));
    Version_ = Version;
    if (Result.Code != 0) return 0;
    TItems it(Result.Body);
    Handle = it.I32();
    return Handle;
  }
  uint16_t Login(const std::string& User, const std::string& Password) {
    Result = Call(REQUEST_LOGIN, LoginBody(LoginBlock(User, Password)));
    return Result.Code;
  }
  // Connected and logged in; a refused connect or login fails the test there (ERequestRefused).
  static std::unique_ptr<TMainClient> Open(int Port, const std::string& User, const std::string& Password,
                                           int64_t Version = 43500, const std::string& Process = "TESTHOST4242",
                                           int32_t Thread = 7) {
    auto c = std::make_unique<TMainClient>(Port);
    c->Connect(Version, false, Process, Thread);
    RequireDone(c->Result, "connect");
    c->Login(User, Password);
    RequireDone(c->Result, "login of " + User);
    return c;
  }
  // Opens a database (request 60); the directory handle. A refusal fails the test there.
  int32_t OpenDatabase(const std::string& Name) {
    const int32_t handle = TryOpenDatabase(Name);
    RequireDone(Result, "open of database " + Name);
    return handle;
  }
  // The same for a refusal the test expects: 0 then, and Result holds the reply.
  int32_t TryOpenDatabase(const std::string& Name) {
    TBody b;
    b.Str(Name);
    if (Version_ >= 41700) b.U8(0);
    Result = Call(REQUEST_OPENDATADIR, b);
    if (Result.Code != 0) return 0;
    return TItems(Result.Body).I32();
  }
  // An error reply's block.
  TErrorBlock Error() const { return ReadErrorBlock(Result.Body, Version_ >= 40900); }

  TReply Result;
  int32_t Handle = 0;
  int64_t Version_ = 43500;
};

// Collects the records the server logs (through the engine's log hooks).
class TKeptLog {
 public:
  explicit TKeptLog(TDataEngine& Engine, const std::string& File) : FEngine(Engine) {
    FHook.OpenLogFile(File);
    FHook.Install(Engine);
  }
  ~TKeptLog() { FHook.Uninstall(FEngine); }
  std::vector<TDataLogRecord> Records() {
    std::vector<TDataLogRecord> r;
    const int32_t n = FHook.GetLogCount();
    for (int32_t i = 1; i <= n; ++i) r.push_back(FHook.GetLogRecord(i));
    return r;
  }
  size_t Count(const std::string& Text) {
    size_t n = 0;
    for (const TDataLogRecord& r : Records())
      if (r.Text == Text) ++n;
    return n;
  }
  std::optional<TDataLogRecord> Last(const std::string& Text) {
    std::optional<TDataLogRecord> found;
    for (const TDataLogRecord& r : Records())
      if (r.Text == Text) found = r;
    return found;
  }
  // Waits (polling a condition, no fixed sleep) until the text was logged that many times.
  bool WaitFor(const std::string& Text, size_t Times = 1, int WaitMs = 20000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    while (Count(Text) < Times) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  TDataEngine& FEngine;
  TServerLogHook FHook{10000};
};

class MainPortTest : public ::testing::Test {
 public:
  MainPortTest() {
    TDataEngine& engine = FScope.Engine();
    engine.SetIsServer(true);
    // The server object here is the test's own; the engine only needs to be a server engine.
    engine.SetDataServerFactory([](TDataEngine&, const TServerSettings&) { return std::make_unique<IDataServer>(); });
    RegisterDataSessionFactory(engine);
    engine.Initialize("trelsa.lck");
    SetTableFileKinds(nullptr);
    Log = std::make_unique<TKeptLog>(engine, Temp.File("server.log"));
    Config = std::make_unique<TConfiguration>(engine);
    Config->SetDefault();
    bool dirError = false;
    MainPath = Temp.File("main");
    OtherPath = Temp.File("other");
    Config->AddDatabase("Main", "OVX: Orvex Data", MainPath, dirError);
    Config->AddDatabase("Other", "", OtherPath, dirError);
    Config->AddUser("bob", "secret", "", false, 100);
    Config->AddUser("carol", "pw2", "", false, 100);
    Config->AddDatabaseUser("Main", "bob", AllDatabaseRights);
    Config->AddDatabaseUser("Main", "carol", RightBit(trelsa::drRead));
    Config->CheckTemporaryDirectory();
    Config->GetServer(Defaults);
  }
  ~MainPortTest() override {
    Server.reset();
    Config.reset();
    Log.reset();
    FScope.Engine().Reset();
  }

  // Starts the server (after the test has set up its configuration).
  int Start(TMainPortSettings Settings = {}) {
    Settings.FirstFrameDeadline = Settings.FirstFrameDeadline == 30000 ? 20000 : Settings.FirstFrameDeadline;
    Server = std::make_unique<TMainPortServer>(FScope.Engine(), *Config, std::move(Settings));
    Port = Server->Start("127.0.0.1", 0);
    return Port;
  }

  // Stops the server and puts the configuration's server settings back.
  void TearDownServer() {
    Server.reset();
    Config->ModifyServer(Defaults);
  }

  void SetServer(const std::function<void(TServerConfig&)>& Change) {
    TServerConfig s;
    Config->GetServer(s);
    Change(s);
    Config->ModifyServer(s);
  }

  // Use's answer on a database folder opened by a local session of the engine, closed after it.
  // Local setup and checks must not meet the server's rights checks.
  template <class TUse>
  auto WithLocalDirectory(const std::string& Path, TUse&& Use) {
    auto* session = static_cast<TDataSession*>(FScope.Engine().StartDataSession());
    struct TClose {
      TDataEngine& E;
      TDataSession* S;
      ~TClose() { E.CloseDataSession(S); }
    } close{FScope.Engine(), session};
    session->SetInsideEngine(true);
    return Use(session->OpenDataDirectory("Local", Path, false, false, false));
  }

  // Runs SQL on a database folder through a local session of the engine (test setup).
  void LocalSql(const std::string& Path, const std::string& Sql) {
    WithLocalDirectory(Path, [&](TDataDirectory* d) {
      TQueryStatement* s = TQueryStatement::Create(d);
      struct TFree {
        TQueryStatement* S;
        ~TFree() { TQueryStatement::Free(S); }
      } free{s};
      s->PrepareStatement(Sql);
      TDataCursor* result = nullptr;
      std::string plan;
      s->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
    });
  }

  TEngineInstanceScope FScope;
  testsupport::TempDir Temp;
  std::unique_ptr<TKeptLog> Log;
  std::unique_ptr<TConfiguration> Config;
  std::unique_ptr<TMainPortServer> Server;
  TServerConfig Defaults;
  std::string MainPath;
  std::string OtherPath;
  int Port = 0;
};

}  // namespace servertest
