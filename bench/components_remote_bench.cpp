// The table component over a remote session of the real server program on loopback: a full scan
// of a table of --rows=N records (default 20000) through TTRELSATable with RemoteReadSize 1 (one
// round trip per record) and 100, reading one field per record, beside a plain loopback TCP round
// trip of a request and a reply of the sizes one record's exchange moves. The server runs as a
// child process over a temporary folder; the table is written through a local session before it
// starts. After the table: microseconds per record at each read size, per plain round trip, and
// the ratio of a one-record fetch to the plain round trip.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/components/database.h"
#include "engine/components/engineinstance.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "platform/net/socket.h"

extern char** environ;

namespace {

using namespace trelsa;
using namespace trelsa::components;

int GRows = 20000;
std::map<std::string, double> GSeconds;

// Runs the server program with Args; with Wait the exit code, else the child's id (stdout piped).
int Spawn(const std::vector<std::string>& Args, bool Wait, int* OutFd = nullptr) {
  std::vector<std::string> all{TRELSA_SERVER_PROGRAM};
  all.insert(all.end(), Args.begin(), Args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The server's log lines would run through the benchmark's table.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, TRELSA_SERVER_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return -1;
  }
  if (!Wait) {
    *OutFd = out[0];
    return pid;
  }
  char buffer[256];
  while (read(out[0], buffer, sizeof buffer) > 0) {
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The server over a temporary folder with the user "bench" and the database "B".
struct TServer {
  benchsupport::TBenchDir Dir;
  pid_t Pid = -1;
  int Port = 0;

  std::string Config() const { return Dir.File("server.conf"); }
  std::string Database() const { return Dir.File("data"); }

  void Prepare() {
    std::ofstream(Config()) << "ServerMainAddress = 127.0.0.1\nServerMainPort = 0\n"
                            << "ServerAdminAddress = 127.0.0.1\nServerAdminPort = 0\nServerConfigFileName = store\n";
    for (const std::vector<std::string>& c : {std::vector<std::string>{"user", "add", "bench", "bench"},
                                              std::vector<std::string>{"database", "add", "B", Database()},
                                              std::vector<std::string>{"rights", "set", "B", "bench", "all"}}) {
      std::vector<std::string> args{"--config", Config()};
      args.insert(args.end(), c.begin(), c.end());
      if (Spawn(args, true) != 0) throw std::runtime_error("store command failed");
    }
  }
  void Start() {
    int out = -1;
    Pid = Spawn({"--config", Config()}, false, &out);
    if (Pid <= 0) throw std::runtime_error("cannot start the server");
    std::string line;
    char c;
    pollfd p{out, POLLIN, 0};
    while (poll(&p, 1, 60000) > 0 && read(out, &c, 1) == 1 && c != '\n') line += c;
    close(out);
    int admin = 0;
    if (std::sscanf(line.c_str(), "TRELSA database server %*s ready: main port %d, administration port %d", &Port,
                    &admin) != 2)
      throw std::runtime_error("no ready line: " + line);
  }
  ~TServer() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      int status = 0;
      waitpid(Pid, &status, 0);
    }
  }
};

TServer* GServer = nullptr;

// Writes the table "Scan" (ID primary, Code, Name) into the server's folder through a local session.
void WriteTable(const std::string& Directory) {
  initialize();
  {
    TTRELSADatabase d(nullptr);
    d.SetDatabaseName("L");
    d.SetDirectory(Directory);
    TTRELSATable t(nullptr);
    t.SetDatabaseName("L");
    t.SetTableName("Scan");
    t.GetTableFieldDefs().Add("ID", db::ftInteger);
    t.GetTableFieldDefs().Add("Code", db::ftString, 12);
    t.GetTableFieldDefs().Add("Name", db::ftString, 40);
    t.GetIndexDefs().Add("", "ID", db::ixPrimary | db::ixUnique);
    t.CreateTable();
    t.SetExclusive(true);
    t.Open();
    for (int i = 0; i < GRows; ++i) {
      t.Append();
      t.FieldByName("ID")->SetAsInteger(i);
      t.FieldByName("Code")->SetAsString("C" + std::to_string(i * 7919 % 100003));
      t.FieldByName("Name")->SetAsString("Name of record " + std::to_string(i));
      t.Post();
    }
  }
  finalize();
}

void BM_RemoteTableScan(benchmark::State& state) {
  const int readSize = static_cast<int>(state.range(0));
  initialize();
  {
    TTRELSASession s(nullptr);
    s.SetSessionName("R");
    s.SetSessionType(stRemote);
    s.SetRemoteAddress("127.0.0.1");
    s.SetRemotePort(GServer->Port);
    s.SetRemoteUser("bench");
    s.SetRemotePassword("bench");
    TTRELSADatabase d(nullptr);
    d.SetSessionName("R");
    d.SetDatabaseName("D");
    d.SetRemoteDatabase("B");
    TTRELSATable t(nullptr);
    t.SetSessionName("R");
    t.SetDatabaseName("D");
    t.SetTableName("Scan");
    t.SetRemoteReadSize(readSize);
    t.Open();
    db::TField* id = t.FieldByName("ID");
    int64_t sum = 0, records = 0;
    for (auto _ : state) {
      records = 0;
      for (t.First(); !t.GetEOF(); t.Next()) {
        sum += id->GetAsInteger();
        ++records;
      }
    }
    if (records != GRows) state.SkipWithError("the scan did not see every record");
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * records);
  }
  finalize();
}
BENCHMARK(BM_RemoteTableScan)->Arg(1)->Arg(100)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A request of 100 bytes answered by 200 on a loopback TCP connection to an echoing thread.
void BM_LoopbackRoundTrip(benchmark::State& state) {
  constexpr size_t kRequest = 100, kReply = 200;
  net::TListener listener = net::TListener::Listen("127.0.0.1", 0);
  std::atomic<bool> stop{false};
  std::thread server([&] {
    net::TSocket s = listener.Accept(10000);
    std::vector<uint8_t> in(kRequest), out(kReply, 'r');
    try {
      while (!stop) {
        if (!s.WaitReadable(50)) continue;
        s.ReceiveAll(in.data(), in.size(), 5000);
        s.SendAll(out.data(), out.size(), 5000);
      }
    } catch (const net::ESocketError&) {
    }
  });
  {
    net::TSocket c = net::TSocket::Connect("127.0.0.1", listener.Port(), 5000);
    std::vector<uint8_t> request(kRequest, 'q'), reply(kReply);
    for (auto _ : state) {
      c.SendAll(request.data(), request.size(), 5000);
      c.ReceiveAll(reply.data(), reply.size(), 5000);
    }
    stop = true;
  }
  server.join();
}
BENCHMARK(BM_LoopbackRoundTrip)->MinTime(1.0)->Unit(benchmark::kMicrosecond)->UseRealTime();

class TCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      GSeconds[r.benchmark_name()] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
};

double Find(const std::string& Prefix) {
  for (const auto& [name, seconds] : GSeconds)
    if (name.rfind(Prefix, 0) == 0) return seconds;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = benchsupport::TakeCountFlag(argc, argv, "--rows=", GRows);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  signal(SIGPIPE, SIG_IGN);
  TServer server;
  try {
    server.Prepare();
    WriteTable(server.Database());
    server.Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "components_remote_bench: %s\n", e.what());
    return 1;
  }
  GServer = &server;
  TCollector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double trip = Find("BM_LoopbackRoundTrip") * 1e6;
  std::printf("\nscan of %d records\n", GRows);
  for (int size : {1, 100}) {
    const double seconds = Find("BM_RemoteTableScan/" + std::to_string(size) + "/");
    if (seconds <= 0) continue;
    const double perRecord = seconds * 1e6 / GRows;
    std::printf("RemoteReadSize %3d: %.0f records/s, %.2f us per record", size, GRows / seconds, perRecord);
    if (trip > 0) std::printf(", %.2f plain round trips", perRecord / trip);
    std::printf("\n");
  }
  if (trip > 0) std::printf("plain loopback round trip: %.2f us\n", trip);
  return 0;
}
