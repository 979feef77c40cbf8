// Remote sessions on loopback against a thread that answers with prebuilt replies: point lookups
// (request 350 with the record in the reply) and a 100,000-record scan (request 250, read-ahead 1
// and 100, the records served from the kept reply), beside a plain TCP echo that moves frames of
// the same sizes. After the table: microseconds per lookup and per echo, their ratio (the
// protocol's own cost; goal at most 2), scan records per second and round trips.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/remote/frame.h"
#include "engine/core/remote/remoterequest.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"
#include "platform/net/socket.h"

using namespace trelsa;

namespace {

constexpr int32_t RecordSize = 200;
constexpr int32_t BookmarkSize = 8;
constexpr int32_t ScanRecords = 100000;

std::map<std::string, double>& Results() {
  static std::map<std::string, double> results;
  return results;
}

using TBytes = std::vector<uint8_t>;

void Item(TBytes& body, const void* data, size_t size) {
  uint8_t length[4];
  EncodeInt32(length, static_cast<int32_t>(size));
  body.insert(body.end(), length, length + 4);
  body.insert(body.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}
template <typename T>
void ItemOf(TBytes& body, T value) {
  Item(body, &value, sizeof value);
}

TBytes Frame(uint16_t code, const TBytes& body) {
  TBytes m(static_cast<size_t>(FrameSizeForBody(static_cast<int64_t>(body.size()))), 0);
  TMessageHeader h;
  h.Signature = MD5String(DefaultSignature);
  h.TotalSize = static_cast<int32_t>(m.size());
  h.Code = code;
  h.ParamSize = static_cast<int32_t>(body.size());
  h.EncodeTo(m.data());
  std::copy(body.begin(), body.end(), m.begin() + FrameHeaderSize);
  return m;
}

// The cursor information a reply carries after most cursor operations.
void CursorInfo(TBytes& body) {
  ItemOf<int32_t>(body, 1);
  ItemOf<int32_t>(body, 1);
  ItemOf<int32_t>(body, ScanRecords);
  ItemOf<int32_t>(body, ScanRecords);
  ItemOf<int32_t>(body, 0);
  ItemOf<double>(body, 45000.0);
  ItemOf<int32_t>(body, ScanRecords);
  const uint8_t bookmark[BookmarkSize] = {};
  Item(body, bookmark, BookmarkSize);
  ItemOf<uint8_t>(body, 0);
  ItemOf<uint8_t>(body, 0);
}

// Replies by request code: the handshake, login, a found record, and a block of n records.
TBytes LookupReply() {
  TBytes body;
  ItemOf<uint8_t>(body, 1);
  CursorInfo(body);
  const TBytes record(RecordSize, 'r');
  Item(body, record.data(), record.size());
  return Frame(0, body);
}

TBytes ScanReply(int32_t records) {
  TBytes body;
  ItemOf<int32_t>(body, records);
  const TBytes record(RecordSize, 's');
  const uint8_t bookmark[BookmarkSize] = {};
  for (int32_t i = 0; i < records; ++i) {
    Item(body, record.data(), record.size());
    Item(body, bookmark, BookmarkSize);
  }
  CursorInfo(body);
  return Frame(0, body);
}

// A server thread: reads whole requests and answers each from the prebuilt replies (request 1 and
// 30 get none). With echo set it answers any request with the reply of the size it was built for.
class TPrebuiltServer {
 public:
  explicit TPrebuiltServer(std::map<uint16_t, TBytes> replies) : FReplies(std::move(replies)) {
    FListener = net::TListener::Listen("127.0.0.1", 0);
    FThread = std::thread([this] { Run(); });
  }
  ~TPrebuiltServer() {
    FStop = true;
    FThread.join();
  }
  int Port() const { return FListener.Port(); }

 private:
  void Run() {
    while (!FStop) {
      net::TSocket s = FListener.Accept(50);
      if (!s.IsOpen()) continue;
      TBytes request(1 << 20);
      try {
        while (!FStop) {
          if (!s.WaitReadable(50)) continue;
          s.ReceiveAll(request.data(), 20, 5000);
          const uint32_t total = DecodeFixed32(request.data() + 16);
          if (total > request.size()) request.resize(total);
          s.ReceiveAll(request.data() + 20, total - 20, 5000);
          const uint16_t code = DecodeFixed16(request.data() + 21);
          auto reply = FReplies.find(code);
          if (reply == FReplies.end()) reply = FReplies.find(0xFFFF);
          if (reply != FReplies.end()) s.SendAll(reply->second.data(), reply->second.size(), 5000);
        }
      } catch (const net::ESocketError&) {
        // The client went away; wait for the next one.
      }
    }
  }

  std::map<uint16_t, TBytes> FReplies;
  net::TListener FListener;
  std::thread FThread;
  std::atomic<bool> FStop{false};
};

TBytes ConnectReply() {
  TBytes body;
  ItemOf<int32_t>(body, 1);
  ItemOf<int64_t>(body, 43500);
  ItemOf<int32_t>(body, 4);
  Item(body, "bench", 5);
  return Frame(0, body);
}

struct TSessionScope {
  TDataEngine engine;
  TDataSession session{engine};
  explicit TSessionScope(int port) {
    session.SetAddress("127.0.0.1");
    session.SetPort(port);
    session.SetUserName("bench");
    session.SetPassword("bench");
    session.SetIsRemote(true);
    session.Connect();
    session.Login();
  }
};

// A lookup request as a cursor packs it: handle, bookmark, BOF, EOF, key, field count, soft
// seek, partial length, record wanted.
void PackLookup(TRemoteRequest& request) {
  request.PackInt32(1);
  const uint8_t bookmark[BookmarkSize] = {};
  request.Pack(bookmark, BookmarkSize);
  request.PackBool(false);
  request.PackBool(false);
  const uint8_t key[24] = {1, 2, 3};
  request.Pack(key, sizeof key);
  request.PackInt32(1);
  request.PackBool(false);
  request.PackUInt16(0);
  request.PackBool(true);
}

void ReadCursorInfo(TUnpackBuffer& r) {
  for (int i = 0; i < 5; ++i) r.UnpackInt32();
  r.UnpackDouble();
  r.UnpackInt32();
  uint8_t bookmark[BookmarkSize];
  r.UnpackFixed(bookmark, BookmarkSize);
  r.UnpackBool();
  r.UnpackBool();
}

size_t LookupRequestSize() {
  TDataEngine engine;
  TByteBuffer buffer;
  TPackBuffer p(buffer);
  p.BeginPack();
  p.PackInt32(1);
  const uint8_t bookmark[BookmarkSize] = {};
  p.Pack(bookmark, BookmarkSize);
  p.PackBool(false);
  p.PackBool(false);
  const uint8_t key[24] = {};
  p.Pack(key, sizeof key);
  p.PackInt32(1);
  p.PackBool(false);
  p.PackUInt16(0);
  p.PackBool(true);
  return static_cast<size_t>(FrameSizeForBody(static_cast<int64_t>(p.GetBodySize())));
}

void BM_RemoteLookup(benchmark::State& state) {
  TPrebuiltServer server({{0, ConnectReply()}, {20, Frame(0, {})}, {350, LookupReply()}});
  TSessionScope scope(server.Port());
  uint8_t record[RecordSize];
  for (auto _ : state) {
    TRemoteRequest request(scope.session, 350);
    PackLookup(request);
    request.Execute();
    TUnpackBuffer& r = request.Reply();
    if (!r.UnpackBool()) state.SkipWithError("not found");
    ReadCursorInfo(r);
    r.UnpackFixed(record, RecordSize);
  }
}

// The same frame sizes over a plain socket: the floor that the protocol's work is set against.
void BM_EchoLookup(benchmark::State& state) {
  const TBytes reply = LookupReply();
  TPrebuiltServer server({{0xFFFF, reply}});
  net::TSocket s = net::TSocket::Connect("127.0.0.1", server.Port(), 5000);
  TBytes request = Frame(350, TBytes(LookupRequestSize() - FrameHeaderSize - 5, 0));
  request.resize(LookupRequestSize());
  EncodeInt32(request.data() + 16, static_cast<int32_t>(request.size()));
  TBytes in(reply.size());
  for (auto _ : state) {
    s.SendAll(request.data(), request.size(), 5000);
    s.ReceiveAll(in.data(), in.size(), 5000);
  }
}

void BM_RemoteScan(benchmark::State& state) {
  const int32_t readAhead = static_cast<int32_t>(state.range(0));
  TPrebuiltServer server({{0, ConnectReply()}, {20, Frame(0, {})}, {250, ScanReply(readAhead)}});
  TSessionScope scope(server.Port());
  TKeptReply kept(scope.engine, "bench");
  uint8_t record[RecordSize];
  uint8_t bookmark[BookmarkSize];
  int64_t trips = 0;
  for (auto _ : state) {
    int32_t read = 0;
    while (read < ScanRecords) {
      if (kept.LocalRemaining() == 0) {
        TRemoteRequest request(scope.session, 250);
        request.PackInt32(1);
        request.PackInt32(readAhead);
        request.Execute();
        kept.KeepReply(request.Reply());
        ++trips;
        if (kept.Items().UnpackCount() != readAhead) state.SkipWithError("short block");
      }
      for (int32_t i = 0; i < readAhead && read < ScanRecords; ++i, ++read) {
        kept.Items().UnpackFixed(record, RecordSize);
        kept.Items().UnpackFixed(bookmark, BookmarkSize);
      }
      if (kept.Items().GetRemaining() > 0 && read % readAhead == 0) ReadCursorInfo(kept.Items());
    }
  }
  state.SetItemsProcessed(state.iterations() * ScanRecords);
  state.counters["round_trips"] = double(trips) / double(state.iterations());
}

BENCHMARK(BM_RemoteLookup)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EchoLookup)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoteScan)->Arg(1)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

// Collects each run's real time per iteration, for the ratio printed at the end.
class TCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const double seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      Results()[r.benchmark_name()] = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TCollector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Run names carry their options ("/min_time:1.000", "/iterations:1"): match by prefix.
  auto find = [](const std::string& prefix) {
    for (const auto& [name, seconds] : Results())
      if (name.rfind(prefix, 0) == 0) return seconds;
    return 0.0;
  };
  const double lookup = find("BM_RemoteLookup") * 1e6, echo = find("BM_EchoLookup") * 1e6;
  if (lookup > 0 && echo > 0)
    std::printf("lookup %.1f us  echo %.1f us  ratio lookup/echo %.2f (goal <= 2)\n", lookup, echo, lookup / echo);
  for (int readAhead : {1, 100}) {
    const double seconds = find("BM_RemoteScan/" + std::to_string(readAhead) + "/");
    if (seconds <= 0) continue;
    std::printf("scan read-ahead %3d: %.0f records/s, %d round trips\n", readAhead, ScanRecords / seconds,
                ScanRecords / readAhead);
  }
  return 0;
}
