// The database server's cost of a client's whole visit against the floor of the network itself.
// BM_ServerVisit: a client of the engine connects to the main port, logs in, asks for the database
// names (900) and logs out, all through the engine's remote session, against a server object in
// this process that logs every event to a file as the server program does. BM_LoopbackVisit: a
// plain loopback TCP connect, one 32-byte round trip to a thread-per-connection echo server, and
// close. Both at 1, 64 and 256 clients, visits per second as items_per_second; the ratios
// server / loopback are printed after the table.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/server/dataserver.h"
#include "engine/server/serverlog.h"
#include "platform/net/socket.h"
#include "platform/net/thread.h"

namespace {

using namespace trelsa;

constexpr const char* kCipher = "quvemb7395";

// The server of every run: built on first use, shared by the runs.
class TBenchServer {
 public:
  TBenchServer() {
    TDataEngine& engine = FScope.Engine();
    engine.SetIsServer(true);
    RegisterDataSessionFactory(engine);
    TDataServerOptions options;
    RegisterDataServer(engine, options);
    FLog.OpenLogFile(FDir.File("server.log"));
    FLog.Install(engine);
    TServerSettings settings;
    settings.ServerName = "BENCH";
    settings.ServerMainAddress = "127.0.0.1";
    settings.ServerAdminAddress = "127.0.0.1";
    settings.ServerEncryptionPassword = kCipher;
    settings.ServerConfigFileName = FDir.File("dbsrvr");
    engine.Initialize("trelsa.lck", settings);
    FServer = dynamic_cast<TDataServer*>(engine.GetServer());
    TConfiguration& config = FServer->GetConfiguration();
    config.AddUser("bench", "pw", "", false, 60000);
    bool directoryError = false;
    config.AddDatabase("Bench", "OVX: Orvex Data", FDir.File("db"), directoryError);
    config.AddDatabaseUser("Bench", "*", RightBit(drRead));
    TServerConfig s;
    config.GetServer(s);
    s.MaxConnections = 60000;
    config.ModifyServer(s);
    FServer->StartAdminServer();
    FServer->StartMainServer();
    FPort = FServer->GetMainPort();
  }
  ~TBenchServer() {
    FServer->Shutdown();
    FScope.Engine().Reset();
    FLog.Uninstall(FScope.Engine());
  }
  int Port() const { return FPort; }

 private:
  benchsupport::TBenchDir FDir;
  TEngineInstanceScope FScope;
  TServerLogHook FLog;
  TDataServer* FServer = nullptr;
  int FPort = 0;
};

TBenchServer& Server() {
  static TBenchServer server;
  return server;
}

// A thread-per-connection echo server of 32-byte messages.
class TEchoServer {
 public:
  TEchoServer() : FListener(net::TListener::Listen("127.0.0.1", 0, 512)) {
    FThread = std::thread([this] {
      while (!FStop.load()) {
        try {
          std::shared_ptr<net::TSocket> socket = std::make_shared<net::TSocket>(FListener.Accept(100));
          if (!socket->IsOpen()) continue;
          net::StartDetachedThread(size_t{256} << 10, [socket] {
            try {
              char b[32];
              socket->ReceiveAll(b, sizeof b, 5000);
              socket->SendAll(b, sizeof b, 5000);
            } catch (const std::exception&) {
            }
            socket->Close();
          });
        } catch (const std::exception&) {
        }
      }
    });
  }
  ~TEchoServer() {
    FStop = true;
    FThread.join();
  }
  int Port() const { return FListener.Port(); }

 private:
  net::TListener FListener;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

TEchoServer& Echo() {
  static TEchoServer server;
  return server;
}

void BM_ServerVisit(benchmark::State& state) {
  const int port = Server().Port();
  TDataEngine clientEngine;
  rtl::TStringList names;
  for (auto _ : state) {
    TDataSession session(clientEngine);
    session.SetAddress("127.0.0.1");
    session.SetPort(port);
    session.SetEncryptPassword(kCipher);
    session.SetUserName("bench");
    session.SetPassword("pw");
    session.SetIsRemote(true);
    session.Connect();
    session.Login();
    session.GetRemoteDatabaseNames(names);
    if (names.Count() != 1) state.SkipWithError("the database list is wrong");
    session.Logout();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServerVisit)->Threads(1)->Threads(64)->Threads(256)->UseRealTime();

void BM_LoopbackVisit(benchmark::State& state) {
  const int port = Echo().Port();
  char message[32] = "a message of thirty-two bytes..";
  char answer[32];
  for (auto _ : state) {
    net::TSocket socket = net::TSocket::Connect("127.0.0.1", port, 5000);
    socket.SendAll(message, sizeof message, 5000);
    socket.ReceiveAll(answer, sizeof answer, 5000);
    socket.Close();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoopbackVisit)->Threads(1)->Threads(64)->Threads(256)->UseRealTime();

// Keeps each run's visits per second beside the console's table.
class TCapture : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& r : Runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end() && r.run_type == Run::RT_Iteration) Rates[r.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(Runs);
  }
  std::map<std::string, double> Rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TCapture capture;
  benchmark::RunSpecifiedBenchmarks(&capture);
  benchmark::Shutdown();
  for (int threads : {1, 64, 256}) {
    const std::string suffix = "/real_time/threads:" + std::to_string(threads);
    auto s = capture.Rates.find("BM_ServerVisit" + suffix);
    auto l = capture.Rates.find("BM_LoopbackVisit" + suffix);
    if (s == capture.Rates.end() || l == capture.Rates.end() || l->second <= 0) continue;
    std::printf("%3d clients: server %9.0f visits/s  loopback %9.0f visits/s  ratio server/loopback %5.3f\n", threads,
                s->second, l->second, s->second / l->second);
  }
  return 0;
}
