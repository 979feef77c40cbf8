// The main port alone on loopback: a key lookup (request 350 with the record in the
// reply) and an append (request 270) by one client, beside a plain TCP round trip of the same
// sizes; then 1, 64 and 256 clients, a session each, mixing lookups and appends for a fixed time,
// against SQLite 3 in WAL mode with the same table, mix and thread count in one process, and
// against a PostgreSQL server on loopback with the same table and mix (a prepared lookup by key
// and a prepared insert), a connection per client. The PostgreSQL server is made and started by
// the benchmark in a temporary folder (initdb, pg_ctl; as an unprivileged user when run as root)
// and stopped and removed at the end; without its programs or libpq its pairs are skipped with a
// message. After the table: microseconds per operation, the ratio to the plain round trip, and
// the throughput ratios (server / peer) per client count. MAINPORT_APPEND_EVERY=n makes one
// operation in n of every side's mix an append (0: lookups alone, 1: appends alone).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/remote/frame.h"
#include "engine/core/remote/framereader.h"
#include "engine/core/remote/remoterequest.h"
#include "engine/core/remote/requestcodes.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/blowfish.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"
#include "engine/server/config.h"
#include "engine/server/mainserver.h"
#include "engine/sql/statement.h"
#include "platform/net/socket.h"
#include "bench/bench_support.h"

#ifdef ORVEX_HAVE_SQLITE
#include <sqlite3.h>
#endif
#ifdef ORVEX_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

using namespace trelsa;

namespace {

// Rows preloaded into each side's items table. Lookups draw ids from 1 to TableRecords, so each
// lookup should hit a row. Appended ids start at TableRecords * 10 (200000) or TableRecords * 100
// (2000000), which is above every preloaded id.
constexpr int32_t TableRecords = 20000;
// Length of each many-client run. The operations counted are divided by it, so 30000 operations in
// 3 seconds give 10000 ops/s.
constexpr int MixSeconds = 3;

// Throughput per side and client count, under keys such as server_64, sqlite_64 and postgres_64.
// The many-client benchmarks fill it and main reads it after all runs. main reads it with
// operator[], so a missing key reads as 0 and that ratio line is left out.
std::map<std::string, double>& Results() {
  static std::map<std::string, double> results;
  return results;
}

// ---- A client of the main port on the engine's own codec ----

class TClient {
 public:
  // Each client has an engine object of its own, as another process would.
  explicit TClient(int Port) : FItems(FEngine, "bench") {
    // The socket is connected at construction, so Open can send its first request at once.
    FSocket = net::TSocket::Connect("127.0.0.1", Port, 5000);
  }

  // Re-emplaces the pack buffer over FSend, which drops whatever the previous request packed.
  // Callers pack the body through the returned reference or FPack, then call Call once.
  TPackBuffer& Begin() {
    FPack.emplace(FSend);
    FPack->BeginPack();
    return *FPack;
  }
  // Sends the request packed since Begin and reads its reply; the reply's result code.
  uint16_t Call(uint16_t Code) {
    TFrameCodec codec;
    // SealFrame wraps the packed body in FSend with a header, and that header's TotalSize is the
    // number of bytes to send.
    const TMessageHeader h = SealFrame(FEngine, codec, FSend, FPack->GetBodySize(), Code);
    FSocket.SendAll(FSend.data(), static_cast<size_t>(h.TotalSize), 10000);
    // Replies are read against this engine's signature digest, with a frame limit of 1 << 30
    // bytes. Any outcome other than Complete throws, so a lost reply reaches the caller as an
    // exception.
    TFrameReader reader(FEngine.GetSignatureDigest(), int64_t{1} << 30);
    if (ReceiveFrame(FSocket, reader, FReceive, 10000, nullptr) != TReceiveOutcome::Complete)
      throw std::runtime_error("no reply");
    OpenFrame(FEngine, codec, FReceive, "bench");
    // The unpack buffer is positioned at the reply's start, and the header code is returned. Every
    // caller treats 0 as success.
    FItems.BeginUnpack(FReceive.data(), FReceive.size());
    return FItems.GetHeader().Code;
  }
  TUnpackBuffer& Reply() { return FItems; }

  // Runs the session setup in order: connect parameters, login, open database Main, create a
  // cursor, then open the cursor on items. Each step uses a handle returned by the step before.
  // Find and Append need the cursor, record layout and position this leaves behind, so Open must
  // come first.
  void Open(const std::string& User, const std::string& Password, int32_t Thread) {
    TPackBuffer& p = Begin();
    p.PackInt64(43500);
    p.PackBool(false);
    // The client name and the integer both carry the thread number, so thread 1003 of
    // BM_ServerClients sends BENCH1003.
    p.PackString("BENCH" + std::to_string(Thread));
    p.PackInt32(Thread);
    if (Call(REQUEST_CONNECTPARAMS) != 0) throw std::runtime_error("connect refused");
    // The credential block is a one-byte user length, the user, a one-byte password length and the
    // password, rounded up to whole 8-byte blocks. For bench/bench that is 5 + 5 + 2 = 12 bytes,
    // giving (12 + 7) / 8 * 8 = 16, so four zero bytes pad the end.
    TByteBuffer block((User.size() + Password.size() + 2 + 7) / 8 * 8, 0);
    block[0] = static_cast<uint8_t>(User.size());
    std::memcpy(block.data() + 1, User.data(), User.size());
    block[1 + User.size()] = static_cast<uint8_t>(Password.size());
    std::memcpy(block.data() + 2 + User.size(), Password.data(), Password.size());
    uint8_t key[16];
    // The cipher key is the 16-byte MD5 digest of a fixed string. The block is then encrypted in
    // place before it is packed with its length.
    MD5DigestToBytes(MD5String("quorlintexa"), key);
    TCryptoContext cipher = FEngine.CryptoInit(key, sizeof key);
    FEngine.Encrypt(cipher.Data(), reinterpret_cast<char*>(block.data()), static_cast<int32_t>(block.size()));
    TPackBuffer& l = Begin();
    l.PackInt32(static_cast<int32_t>(block.size()));
    l.Pack(block.data(), block.size());
    if (Call(REQUEST_LOGIN) != 0) throw std::runtime_error("login refused");
    // Opens the database by the name TBenchServer gave it. The directory handle it returns is
    // needed to create the cursor.
    Begin().PackString("Main");
    FPack->PackBool(false);
    if (Call(REQUEST_OPENDATADIR) != 0) throw std::runtime_error("no database");
    const int32_t directory = FItems.UnpackInt32();
    Begin().PackInt32(directory);
    Call(REQUEST_CREATECURSOR);
    FCursor = FItems.UnpackInt32();
    Begin().PackInt32(FCursor);
    FPack->PackString("items");
    FPack->PackBool(false);
    FPack->PackBool(false);
    // The reply to opening the cursor must begin with the table block. Otherwise Open throws
    // below.
    if (Call(REQUEST_OPENCURSOR) != 0) throw std::runtime_error("no table");
    // The first item is a one-byte flag when the table block comes first.
    if (FItems.PeekLength() == 1) {
      FItems.UnpackBool();
      FItems.UnpackBool();
      // The record size and the field count are read as 16-bit values at fixed offsets of the
      // table header.
      TByteBuffer header = FItems.UnpackBytes();
      FRecordSize = DecodeFixed16(header.data() + 45);
      const uint16_t fields = DecodeFixed16(header.data() + 47);
      FItems.UnpackString();
      // Each field definition is decoded only to find where id and name start in a record image,
      // which Append fills. If a field is absent, its offset stays 0.
      for (uint16_t i = 0; i < fields; ++i) {
        size_t length = 0;
        const uint8_t* image = FItems.UnpackView(length);
        TFieldDefinition f;
        f.DecodeFrom(image, length, true);
        if (f.FieldName == "id") FIdOffset = f.Offset;
        if (f.FieldName == "name") FNameOffset = f.Offset;
      }
      // Moves the reader past the index block so TakeInfo lands on the cursor information. The
      // loop runs indexHeader[33] + 2 times, so a value of 1 skips three items, and one more item
      // is skipped after it.
      TByteBuffer indexHeader = FItems.UnpackBytes();
      for (int i = 0; i <= indexHeader[33] + 1; ++i) FItems.SkipUnpack();
      FItems.SkipUnpack();
    } else {
      throw std::runtime_error("no table information");
    }
    // Takes the initial bookmark and BOF/EOF flags, which the first Find or Append sends back.
    TakeInfo();
  }

  // Key lookup of id (request 350) with the record; True when found.
  bool Find(int32_t Id) {
    TPackBuffer& p = Begin();
    p.PackInt32(FCursor);
    PackPosition(p);
    // key[0] is the flag byte, set to 1. The other four bytes start at zero and are filled below.
    uint8_t key[5] = {1};
    // Integers are keyed big-endian with the sign bit flipped, after the field's flag byte.
    const uint32_t u = static_cast<uint32_t>(Id) ^ 0x80000000u;
    for (int i = 0; i < 4; ++i) key[1 + i] = static_cast<uint8_t>(u >> (24 - 8 * i));
    // No more key bytes are sent than the bookmark is long. A bookmark shorter than 5 bytes
    // truncates the key, and an empty one sends no key bytes.
    p.Pack(key, std::min<size_t>(sizeof key, FBookmark.size()));
    p.PackInt32(1);
    p.PackBool(false);
    p.PackUInt16(0);
    p.PackBool(true);
    // A non-zero result reads as not found rather than throwing. The position is only taken from a
    // successful reply, so the old bookmark stays after a failure.
    if (Call(REQUEST_FIND) != 0) return false;
    const bool found = FItems.UnpackBool();
    TakeInfo();
    return found;
  }

  // Appends a record with that id (request 270).
  uint16_t Append(int32_t Id) {
    // The image starts as FRecordSize zero bytes. Fields other than id and name stay zero, and the
    // 8 bytes of "appended" are followed by zeros within the name field.
    TByteBuffer record(FRecordSize, 0);
    // Each field: its flag byte, then the value.
    record[FIdOffset] = 1;
    EncodeInt32(record.data() + FIdOffset + 1, Id);
    record[FNameOffset] = 1;
    std::memcpy(record.data() + FNameOffset + 1, "appended", 8);
    TPackBuffer& p = Begin();
    p.PackInt32(FCursor);
    PackPosition(p);
    p.Pack(record.data(), record.size());
    p.PackBool(false);
    p.PackInt32(0);
    const uint16_t code = Call(REQUEST_APPENDRECORD);
    // As in Find, the position is updated only when the append succeeds.
    if (code == 0) TakeInfo();
    return code;
  }

 private:
  // Sends the cursor's last known position ahead of each find or append. The reply's new position
  // is then taken by TakeInfo.
  void PackPosition(TPackBuffer& p) {
    p.Pack(FBookmark.data(), FBookmark.size());
    p.PackBool(FBOF);
    p.PackBool(FEOF);
  }
  // Reads the cursor information in its fixed reply order. Five integers, a double and one more
  // integer are discarded, then the bookmark and flags are kept. Reading in any other order would
  // misalign every later unpack.
  void TakeInfo() {
    for (int i = 0; i < 5; ++i) FItems.UnpackInt32();
    FItems.UnpackDouble();
    FItems.UnpackInt32();
    FBookmark = FItems.UnpackBytes();
    FBOF = FItems.UnpackBool();
    FEOF = FItems.UnpackBool();
  }

  // Declared before FItems, so it is built first, as FItems' initializer needs.
  TDataEngine FEngine;
  net::TSocket FSocket;
  TByteBuffer FSend;
  TByteBuffer FReceive;
  // Optional so that Begin can construct a new pack buffer over FSend in place for each request.
  std::optional<TPackBuffer> FPack;
  TUnpackBuffer FItems;
  int32_t FCursor = 0;
  size_t FRecordSize = 0;
  size_t FIdOffset = 0;
  size_t FNameOffset = 0;
  // The position starts with an empty bookmark and both flags true, until Open's TakeInfo replaces
  // them.
  TByteBuffer FBookmark;
  bool FBOF = true;
  bool FEOF = true;
};

// ---- The server, over a table of TableRecords rows ----

class TBenchServer {
 public:
  // Sets the engine up as a server and configures database Main in a temporary folder. It adds
  // user bench with all rights, fills items through a local session, and then starts the main port
  // on 127.0.0.1. Port 0 lets the system pick a free port, which Port() returns. Server() hands
  // the object out only after this constructor ends, so no client connects before the table is
  // complete.
  TBenchServer() {
    TDataEngine& engine = FScope.Engine();
    engine.SetIsServer(true);
    engine.SetDataServerFactory([](TDataEngine&, const TServerSettings&) { return std::make_unique<IDataServer>(); });
    RegisterDataSessionFactory(engine);
    engine.Initialize("trelsa.lck");
    SetTableFileKinds(nullptr);
    FConfig = std::make_unique<TConfiguration>(engine);
    FConfig->SetDefault();
    bool dirError = false;
    FConfig->AddDatabase("Main", "", FTemp.File("main"), dirError);
    FConfig->AddUser("bench", "bench", "", false, 1000);
    FConfig->AddDatabaseUser("Main", "bench", AllDatabaseRights);
    TServerConfig s;
    FConfig->GetServer(s);
    // Raised to 1000, above the 256 clients of the largest run plus the single-client sessions.
    s.MaxConnections = 1000;
    FConfig->ModifyServer(s);
    FConfig->CheckTemporaryDirectory();
    auto* local = static_cast<TDataSession*>(engine.StartDataSession());
    // A plain local session of the server's process: database names are not the server's.
    local->SetInsideEngine(true);
    TDataDirectory* d = local->OpenDataDirectory("Setup", FTemp.File("main"), false, false, false);
    // Prepares and executes one statement on the setup directory. Its result cursor and plan are
    // not used.
    auto run = [&](const std::string& sql) {
      TQueryStatement* st = TQueryStatement::Create(d);
      st->PrepareStatement(sql);
      TDataCursor* result = nullptr;
      std::string plan;
      st->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
      TQueryStatement::Free(st);
    };
    run("CREATE TABLE items (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
    // All 20000 inserts run in one transaction that is committed once.
    run("START TRANSACTION");
    for (int32_t i = 1; i <= TableRecords; ++i)
      run("INSERT INTO items (id, name) VALUES (" + std::to_string(i) + ", 'row " + std::to_string(i) + "')");
    run("COMMIT");
    engine.CloseDataSession(local);
    FServer = std::make_unique<TMainPortServer>(engine, *FConfig);
    FPort = FServer->Start("127.0.0.1", 0);
  }
  // Tears down in reverse order of setup: the server stops first, then the configuration goes,
  // then the engine is reset. Afterwards the members are destroyed in reverse declaration order,
  // FTemp before FScope.
  ~TBenchServer() {
    FServer.reset();
    FConfig.reset();
    FScope.Engine().Reset();
  }
  int Port() const { return FPort; }
  TDataEngine& Engine() { return FScope.Engine(); }

 private:
  TEngineInstanceScope FScope;
  benchsupport::TBenchDir FTemp;
  std::unique_ptr<TConfiguration> FConfig;
  std::unique_ptr<TMainPortServer> FServer;
  int FPort = 0;
};

// Built on first use by any server benchmark and shared by all of them, so the 20000-row setup
// runs once per process.
TBenchServer& Server() {
  static TBenchServer server;
  return server;
}

// ---- Single client ----

void BM_ServerLookup(benchmark::State& state) {
  TClient c(Server().Port());
  c.Open("bench", "bench", 1);
  // Seed 7 makes the id sequence repeat from run to run, and BM_PostgresLookup uses the same seed.
  // 1 + rng() % 20000 stays within 1 to 20000.
  std::mt19937 rng(7);
  for (auto _ : state) {
    if (!c.Find(static_cast<int32_t>(1 + rng() % TableRecords))) state.SkipWithError("not found");
  }
}

void BM_ServerAppend(benchmark::State& state) {
  TClient c(Server().Port());
  c.Open("bench", "bench", 2);
  // Static, so ids keep rising across the framework's repeated calls of this function. They start
  // at 200000, clear of the preloaded rows.
  static std::atomic<int32_t> next{TableRecords * 10};
  for (auto _ : state) {
    if (c.Append(next++) != 0) state.SkipWithError("append failed");
  }
}

// A plain loopback round trip of a lookup's sizes: 112 bytes out, 200 back.
void BM_LoopbackRoundTrip(benchmark::State& state) {
  // The echo thread accepts one connection and, for each 112 bytes it receives, sends back 200
  // zero bytes. It stops when stop is seen between round trips or when a socket error is thrown.
  net::TListener listener = net::TListener::Listen("127.0.0.1", 0);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    net::TSocket s = listener.Accept(5000);
    uint8_t in[112];
    uint8_t out[200] = {};
    try {
      while (!stop) {
        s.ReceiveAll(in, sizeof in, 5000);
        s.SendAll(out, sizeof out, 5000);
      }
    } catch (const net::ESocketError&) {
    }
  });
  net::TSocket c = net::TSocket::Connect("127.0.0.1", listener.Port(), 5000);
  uint8_t out[112] = {};
  uint8_t in[200];
  for (auto _ : state) {
    c.SendAll(out, sizeof out, 5000);
    c.ReceiveAll(in, sizeof in, 5000);
  }
  // The echo thread checks stop only between round trips. Closing the client ends its pending
  // receive, so the join can return.
  stop = true;
  c.Close();
  echo.join();
}

// ---- Many clients: lookups and appends, four to one, for a fixed time ----

// One operation in this many is an append (5 unless MAINPORT_APPEND_EVERY says otherwise; 0: lookups
// alone, 1: appends alone), to see either side of the mix by itself.
unsigned AppendEvery() {
  const char* value = std::getenv("MAINPORT_APPEND_EVERY");
  // An unset or empty variable gives 5. "3" means about one operation in three is an append, since
  // rng() % 3 == 0. Text that strtoul cannot read gives 0, which means lookups only.
  return value != nullptr && *value != '\0' ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : 5;
}

// Registered with one iteration, so each client count is measured once over MixSeconds. Every
// thread opens its own session, then waits for go.
void BM_ServerClients(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const unsigned appendEvery = AppendEvery();
  for (auto _ : state) {
    std::atomic<int64_t> ops{0};
    std::atomic<int64_t> errors{0};
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Static, so appended ids keep rising across the 1, 64 and 256 runs against the one shared
    // server table. They start at 2000000.
    static std::atomic<int32_t> nextId{TableRecords * 100};
    for (int t = 0; t < clients; ++t) {
      threads.emplace_back([&, t] {
        TClient c(Server().Port());
        try {
          // 1000 + t gives every client a distinct thread number and name. A refused session
          // counts one error, and that thread does no work.
          c.Open("bench", "bench", 1000 + t);
        } catch (const std::exception&) {
          ++errors;
          return;
        }
        // Seeded by thread number, as in the SQLite and PostgreSQL mixes, so thread t draws the
        // same sequence of choices on each side.
        std::mt19937 rng(static_cast<unsigned>(t));
        while (!go) std::this_thread::yield();
        while (!stop) {
          try {
            // With appendEvery 5, rng() % 5 == 0 picks about one operation in five. A lookup draws
            // a second number for its id.
            const bool append = appendEvery != 0 && rng() % appendEvery == 0;
            const bool ok =
                append ? c.Append(nextId++) == 0 : c.Find(static_cast<int32_t>(1 + rng() % TableRecords));
            if (ok)
              ++ops;
            else
              ++errors;
          } catch (const std::exception&) {
            ++errors;
            return;
          }
        }
      });
    }
    go = true;
    std::this_thread::sleep_for(std::chrono::seconds(MixSeconds));
    stop = true;
    for (auto& th : threads) th.join();
    // For example, 45000 operations in 3 seconds are stored as 15000 ops/s, both as a counter and
    // in Results for main.
    state.counters["ops_per_s"] = static_cast<double>(ops) / MixSeconds;
    state.counters["errors"] = static_cast<double>(errors);
    Results()["server_" + std::to_string(clients)] = static_cast<double>(ops) / MixSeconds;
  }
}

#ifdef ORVEX_HAVE_SQLITE
// Each client count gets a fresh database file in WAL mode, filled with 20000 rows by one prepared
// insert inside a single transaction. Every thread then opens its own connection to that file
// within this process.
void BM_SqliteClients(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const unsigned appendEvery = AppendEvery();
  benchsupport::TBenchDir temp;
  const std::string file = temp.File("bench.db");
  {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(20));",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO items VALUES (?, ?)", -1, &ins, nullptr);
    for (int32_t i = 1; i <= TableRecords; ++i) {
      sqlite3_bind_int(ins, 1, i);
      const std::string name = "row " + std::to_string(i);
      sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  for (auto _ : state) {
    std::atomic<int64_t> ops{0};
    std::atomic<int64_t> errors{0};
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    // Not static: each run has a fresh file, so starting again at 2000000 cannot meet an earlier
    // append.
    std::atomic<int32_t> nextId{TableRecords * 100};
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
      threads.emplace_back([&, t] {
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        // Waits up to 10000 ms for a lock held by another connection instead of failing at once.
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* find = nullptr;
        sqlite3_stmt* add = nullptr;
        sqlite3_prepare_v2(db, "SELECT id, name FROM items WHERE id = ?", -1, &find, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO items VALUES (?, 'appended')", -1, &add, nullptr);
        std::mt19937 rng(static_cast<unsigned>(t));
        while (!go) std::this_thread::yield();
        while (!stop) {
          bool ok;
          if (appendEvery != 0 && rng() % appendEvery == 0) {
            sqlite3_bind_int(add, 1, nextId++);
            // An insert succeeds with SQLITE_DONE, and a lookup succeeds only with SQLITE_ROW,
            // meaning a row was found. Each statement is reset so it can be bound again.
            ok = sqlite3_step(add) == SQLITE_DONE;
            sqlite3_reset(add);
          } else {
            sqlite3_bind_int(find, 1, static_cast<int>(1 + rng() % TableRecords));
            ok = sqlite3_step(find) == SQLITE_ROW;
            sqlite3_reset(find);
          }
          if (ok)
            ++ops;
          else
            ++errors;
        }
        sqlite3_finalize(find);
        sqlite3_finalize(add);
        sqlite3_close(db);
      });
    }
    go = true;
    std::this_thread::sleep_for(std::chrono::seconds(MixSeconds));
    stop = true;
    for (auto& th : threads) th.join();
    state.counters["ops_per_s"] = static_cast<double>(ops) / MixSeconds;
    state.counters["errors"] = static_cast<double>(errors);
    Results()["sqlite_" + std::to_string(clients)] = static_cast<double>(ops) / MixSeconds;
  }
}
BENCHMARK(BM_SqliteClients)->Arg(1)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// ---- PostgreSQL: a server of its own on a free loopback port ----

#ifdef ORVEX_HAVE_LIBPQ
// Where initdb and pg_ctl are: on the path, or Debian's folder of the newest installed version.
std::string PostgresBin() {
  auto has = [](const std::string& dir) {
    return access((dir + "/initdb").c_str(), X_OK) == 0 && access((dir + "/pg_ctl").c_str(), X_OK) == 0;
  };
  for (const char* dir : {"/usr/local/bin", "/usr/bin"})
    if (has(dir)) return dir;
  std::string best;
  int bestVersion = -1;
  std::error_code ignored;
  for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ignored)) {
    const int version = std::atoi(e.path().filename().c_str());
    const std::string bin = (e.path() / "bin").string();
    if (version > bestVersion && has(bin)) {
      best = bin;
      bestVersion = version;
    }
  }
  return best;
}

// Binds to port 0 on loopback, reads the port the system chose, and closes the socket. It returns
// 0 if any step fails.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// The constructor sets FSkip to a reason at the first failed step and returns early. An empty
// Skip() means the server runs and its table is filled.
class TPostgres {
 public:
  TPostgres() {
    const std::string bin = PostgresBin();
    if (bin.empty()) {
      FSkip = "no initdb and pg_ctl (Debian's postgresql package)";
      return;
    }
    // initdb refuses root: the server then runs as nobody, in a folder that nobody owns.
    std::string as;
    // When run as root, it needs a nobody account and the runuser command. The temporary folder is
    // handed to nobody before initdb runs.
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr || std::system("command -v runuser > /dev/null 2>&1") != 0) {
        FSkip = "running as root without a user nobody and runuser to run PostgreSQL as";
        return;
      }
      if (::chown(FTemp.Path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
        FSkip = "cannot hand the temporary folder to nobody";
        return;
      }
      as = "runuser -u nobody -- ";
    }
    FPort = FreeLoopbackPort();
    FData = FTemp.File("data");
    // Kept for the destructor's stop command.
    FCtl = as + bin + "/pg_ctl -D " + FData;
    const std::string log = " >> " + FTemp.File("setup.log") + " 2>&1";
    // Creates the cluster with superuser bench and trust authentication, so connections need no
    // password. initdb's output is appended to setup.log.
    if (std::system((as + bin + "/initdb -D " + FData + " -U bench -A trust -E UTF8 --locale=C --no-sync" + log).c_str()) != 0) {
      FSkip = "initdb failed (see " + FTemp.File("setup.log") + ")";
      return;
    }
    // Commits do not wait for the log's flush to disk: the engine's own writes reach the operating
    // system at each append but are not forced to the disk either.
    const std::string options = "-c listen_addresses=127.0.0.1 -p " + std::to_string(FPort) + " -k " + FTemp.Path() +
                                " -c max_connections=300 -c synchronous_commit=off";
    // -w waits up to 60 seconds for the server to accept connections. -k puts its socket in the
    // temporary folder. max_connections=300 covers the 256-client run.
    if (std::system((FCtl + " -l " + FTemp.File("server.log") + " -w -t 60 -o '" + options + "' start" + log).c_str()) != 0) {
      FSkip = "the server did not start (see " + FTemp.File("server.log") + ")";
      return;
    }
    // Set right after the start, so the destructor stops the server even if a later step fails.
    FStarted = true;
    PGconn* c = Connect();
    if (c == nullptr) {
      FSkip = "no connection to the server";
      return;
    }
    auto run = [&](const std::string& sql) {
      PGresult* r = PQexec(c, sql.c_str());
      const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
      PQclear(r);
      return ok;
    };
    // generate_series inserts all 20000 rows in one statement, and VACUUM ANALYZE gives the
    // planner statistics for the lookups. The steps short-circuit, so only the first failure's
    // message is kept.
    if (!run("CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(20))") ||
        !run("INSERT INTO items SELECT i, 'row ' || i FROM generate_series(1, " + std::to_string(TableRecords) + ") i") ||
        !run("VACUUM ANALYZE items"))
      FSkip = std::string("the table could not be made: ") + PQerrorMessage(c);
    PQfinish(c);
  }
  // Stops the server in fast mode only if it was started. FTemp is removed afterwards, as a member
  // destroyed after this body runs.
  ~TPostgres() {
    if (FStarted && std::system((FCtl + " -m fast -w stop >> " + FTemp.File("setup.log") + " 2>&1").c_str()) != 0)
      std::fprintf(stderr, "PostgreSQL did not stop: see %s\n", FTemp.File("setup.log").c_str());
  }
  TPostgres(const TPostgres&) = delete;
  TPostgres& operator=(const TPostgres&) = delete;

  const std::string& Skip() const { return FSkip; }
  // A connection with the lookup and the insert prepared; null on failure.
  PGconn* Connect() const {
    const std::string info = "host=127.0.0.1 port=" + std::to_string(FPort) + " dbname=postgres user=bench";
    PGconn* c = PQconnectdb(info.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      PQfinish(c);
      return nullptr;
    }
    return c;
  }
  // Prepares find and add with one parameter each on this connection. It returns false at the
  // first statement that fails.
  static bool Prepare(PGconn* c) {
    for (const auto& [name, sql] : {std::pair<const char*, const char*>{"find", "SELECT id, name FROM items WHERE id = $1"},
                                    {"add", "INSERT INTO items VALUES ($1, 'appended')"}}) {
      PGresult* r = PQprepare(c, name, sql, 1, nullptr);
      const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
      PQclear(r);
      if (!ok) return false;
    }
    return true;
  }
  // The id is sent in text form, and the lookup succeeds only when exactly one row comes back.
  static bool Find(PGconn* c, int32_t id) {
    const std::string value = std::to_string(id);
    const char* values[1] = {value.c_str()};
    PGresult* r = PQexecPrepared(c, "find", 1, values, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
    PQclear(r);
    return ok;
  }
  static bool Add(PGconn* c, int32_t id) {
    const std::string value = std::to_string(id);
    const char* values[1] = {value.c_str()};
    PGresult* r = PQexecPrepared(c, "add", 1, values, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    return ok;
  }

 private:
  // Removed last, after the server stopped.
  benchsupport::TBenchDir FTemp;
  std::string FData;
  std::string FCtl;
  std::string FSkip;
  int FPort = 0;
  bool FStarted = false;
};

// Built only when a PostgreSQL benchmark first asks for it, so runs filtered to other benchmarks
// never start a server. main resets it before returning.
std::unique_ptr<TPostgres>& PostgresSlot() {
  static std::unique_ptr<TPostgres> postgres;
  return postgres;
}
TPostgres& Postgres() {
  if (!PostgresSlot()) PostgresSlot() = std::make_unique<TPostgres>();
  return *PostgresSlot();
}

// A connection with the statements prepared, or none with the benchmark skipped and told why.
PGconn* PreparedConnection(benchmark::State& state) {
  TPostgres& pg = Postgres();
  PGconn* c = pg.Skip().empty() ? pg.Connect() : nullptr;
  if (c == nullptr || !TPostgres::Prepare(c)) {
    state.SkipWithError(pg.Skip().empty() ? "no PostgreSQL connection" : pg.Skip().c_str());
    if (c != nullptr) PQfinish(c);
    return nullptr;
  }
  return c;
}

void BM_PostgresLookup(benchmark::State& state) {
  PGconn* c = PreparedConnection(state);
  if (c == nullptr) return;
  std::mt19937 rng(7);
  for (auto _ : state) {
    if (!TPostgres::Find(c, static_cast<int32_t>(1 + rng() % TableRecords))) state.SkipWithError("not found");
  }
  PQfinish(c);
}

void BM_PostgresAppend(benchmark::State& state) {
  PGconn* c = PreparedConnection(state);
  if (c == nullptr) return;
  // Its own static counter starting at 200000, on a table separate from the server's.
  static std::atomic<int32_t> next{TableRecords * 10};
  for (auto _ : state) {
    if (!TPostgres::Add(c, next++)) state.SkipWithError("insert failed");
  }
  PQfinish(c);
}

void BM_PostgresClients(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const unsigned appendEvery = AppendEvery();
  TPostgres& pg = Postgres();
  // A failed setup skips every client count with the same reason.
  if (!pg.Skip().empty()) {
    state.SkipWithError(pg.Skip().c_str());
    return;
  }
  for (auto _ : state) {
    std::atomic<int64_t> ops{0};
    std::atomic<int64_t> errors{0};
    // Counts threads that have connected and prepared, or failed trying.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    static std::atomic<int32_t> nextId{TableRecords * 100};
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
      threads.emplace_back([&, t] {
        PGconn* c = pg.Connect();
        if (c == nullptr || !TPostgres::Prepare(c)) {
          // A failing thread still counts as ready, or the wait below would never end.
          ++errors;
          ++ready;
          if (c != nullptr) PQfinish(c);
          return;
        }
        ++ready;
        std::mt19937 rng(static_cast<unsigned>(t));
        while (!go) std::this_thread::yield();
        while (!stop) {
          const bool append = appendEvery != 0 && rng() % appendEvery == 0;
          const bool ok = append ? TPostgres::Add(c, nextId++)
                                 : TPostgres::Find(c, static_cast<int32_t>(1 + rng() % TableRecords));
          if (ok)
            ++ops;
          else
            ++errors;
        }
        PQfinish(c);
      });
    }
    // Every connection is made before the clock starts, as the server's sessions are opened.
    while (ready < clients) std::this_thread::yield();
    go = true;
    std::this_thread::sleep_for(std::chrono::seconds(MixSeconds));
    stop = true;
    for (auto& th : threads) th.join();
    state.counters["ops_per_s"] = static_cast<double>(ops) / MixSeconds;
    state.counters["errors"] = static_cast<double>(errors);
    Results()["postgres_" + std::to_string(clients)] = static_cast<double>(ops) / MixSeconds;
  }
}
BENCHMARK(BM_PostgresLookup)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PostgresAppend)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PostgresClients)->Arg(1)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK(BM_LoopbackRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServerLookup)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServerAppend)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServerClients)->Arg(1)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Collects each run's real time per iteration, for the ratios printed at the end.
class TCollector : public benchmark::ConsoleReporter {
 public:
  // Stores each run's real time in seconds, keyed by full run name such as
  // BM_ServerClients/64/iterations:1/real_time. For example, 25 in microsecond units divided by
  // the 1e6 multiplier is 2.5e-5 s.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      Times()[r.benchmark_name()] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
  static std::map<std::string, double>& Times() {
    static std::map<std::string, double> times;
    return times;
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TCollector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Returns microseconds for the first stored name that starts with prefix, or 0 when none does. A
  // 0 suppresses the lines that need it.
  auto find = [](const std::string& prefix) {
    for (const auto& [name, seconds] : TCollector::Times())
      if (name.rfind(prefix, 0) == 0) return seconds * 1e6;
    return 0.0;
  };
  const double echo = find("BM_LoopbackRoundTrip"), lookup = find("BM_ServerLookup"), append = find("BM_ServerAppend");
  if (echo > 0 && lookup > 0 && append > 0)
    std::printf("lookup %.1f us, append %.1f us, loopback round trip %.1f us: lookup/echo %.2f, append/echo %.2f\n",
                lookup, append, echo, lookup / echo, append / echo);
  const double pgLookup = find("BM_PostgresLookup"), pgAppend = find("BM_PostgresAppend");
  if (lookup > 0 && append > 0 && pgLookup > 0 && pgAppend > 0)
    std::printf("PostgreSQL lookup %.1f us, append %.1f us: server / PostgreSQL time, lookup %.2f, append %.2f\n",
                pgLookup, pgAppend, lookup / pgLookup, append / pgAppend);
  // For each client count, prints server throughput over the peer's. 12000 against 8000 ops/s
  // gives a ratio of 1.50, and a value above 1 means the server did more.
  for (int clients : {1, 64, 256}) {
    const double server = Results()["server_" + std::to_string(clients)];
    for (const auto& [key, label] : {std::pair<const char*, const char*>{"sqlite_", "SQLite WAL"}, {"postgres_", "PostgreSQL"}}) {
      const double peer = Results()[key + std::to_string(clients)];
      if (server > 0 && peer > 0)
        std::printf("%d clients: server %.0f ops/s, %s %.0f ops/s, ratio %.2f\n", clients, server, label, peer,
                    server / peer);
    }
  }
#ifdef ORVEX_HAVE_LIBPQ
  // A skip reason is printed only if the PostgreSQL setup was attempted. Resetting the slot runs
  // the destructor, which stops the server before its folder is removed.
  if (PostgresSlot() && !PostgresSlot()->Skip().empty())
    std::printf("PostgreSQL skipped: %s\n", PostgresSlot()->Skip().c_str());
  // Stopped and its folder removed before the process ends.
  PostgresSlot().reset();
#else
  std::printf("PostgreSQL skipped: built without libpq (Debian's libpq-dev)\n");
#endif
  return 0;
}
