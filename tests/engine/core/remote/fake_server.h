// A scripted database server for the remote-session tests: a thread on a loopback port that
// accepts connections and runs one script per connection. Scripts read requests as raw bytes,
// parse them by the message layout (wire.h) and answer with messages built the same way, so the
// engine's codec is checked against the layout, not against itself.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/socket.h"
#include "tests/engine/core/remote/wire.h"

namespace fake {

using wire::TBytes;

// One request as the fake received it.
struct TRequest {
  TBytes raw;         // the bytes on the wire
  TBytes clear;       // deciphered (when the connection is encrypted) and inflated body after the header
  uint16_t code = 0;
  uint8_t compression = 0;
  std::vector<TBytes> items;
  size_t connection = 0;

  std::string Str(size_t i) const { return std::string(items.at(i).begin(), items.at(i).end()); }
  int32_t I32(size_t i) const { return int32_t(wire::Get32(items.at(i).data())); }
  uint16_t U16(size_t i) const { return wire::Get16(items.at(i).data()); }
};

class TConnection;
using TScript = std::function<void(TConnection&)>;

class TServer {
 public:
  // scripts[i] runs for the i-th accepted connection; later connections are closed at once.
  explicit TServer(std::vector<TScript> scripts) : FScripts(std::move(scripts)) {
    FListener = net::TListener::Listen("127.0.0.1", 0);
    FThread = std::thread([this] { Run(); });
  }
  ~TServer() { Stop(); }

  int Port() const { return FListener.Port(); }
  void Stop() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
  }
  size_t ConnectionCount() const { return FAccepted.load(); }

  // Everything received, in order.
  std::vector<TRequest> Requests() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FRequests;
  }
  std::vector<uint16_t> Codes() {
    std::vector<uint16_t> codes;
    for (const TRequest& r : Requests()) codes.push_back(r.code);
    return codes;
  }
  // Waits until a request with this code has arrived count times (false after the time-out).
  bool WaitFor(uint16_t code, size_t count = 1, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(FMutex);
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      size_t n = 0;
      for (const TRequest& r : FRequests) n += r.code == code;
      return n >= count;
    });
  }
  // Waits until every script has returned.
  bool WaitScriptsDone(int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(FMutex);
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FDone >= FScripts.size(); });
  }

  void Record(const TRequest& r) {
    std::lock_guard<std::mutex> lock(FMutex);
    FRequests.push_back(r);
    FChanged.notify_all();
  }

 private:
  void Run();

  std::vector<TScript> FScripts;
  net::TListener FListener;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  std::atomic<size_t> FAccepted{0};
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<TRequest> FRequests;
  size_t FDone = 0;
};

// One accepted connection as a script sees it.
class TConnection {
 public:
  TConnection(TServer& server, net::TSocket socket, size_t index)
      : FServer(server), FSocket(std::move(socket)), FIndex(index) {}

  // The password of the connection's cipher once the handshake is over (empty: clear).
  std::string cipherPassword;
  // The engine signature the fake signs its replies with.
  std::string signature = "AGAIQX_WJO";

  // Reads one request; false when the client closed the connection or nothing came in time.
  bool Read(TRequest& r, int timeoutMs = 10000) {
    TBytes lead(20);
    try {
      if (!FSocket.WaitReadable(timeoutMs)) return false;
      FSocket.ReceiveAll(lead.data(), 20, timeoutMs);
      const uint32_t total = wire::Get32(lead.data() + 16);
      if (total < 32 || total > (1u << 30)) return false;
      r.raw = lead;
      r.raw.resize(total);
      FSocket.ReceiveAll(r.raw.data() + 20, total - 20, timeoutMs);
    } catch (const net::ESocketError&) {
      return false;
    }
    TBytes m = r.raw;
    if (!cipherPassword.empty()) wire::Decipher(m, cipherPassword);
    r.compression = m[20];
    r.code = wire::Get16(m.data() + 21);
    const uint32_t size = wire::Get32(m.data() + 23);
    TBytes body(m.begin() + 27, m.begin() + 27 + size);
    const int level = r.compression < 10 ? r.compression : r.compression % 10;
    if (level != 0) body = wire::Inflate(body.data(), body.size(), 64 * 1024 * 1024);
    r.clear = body;
    r.items.clear();
    for (size_t at = 0; at + 4 <= body.size();) {
      const uint32_t n = wire::Get32(body.data() + at);
      r.items.emplace_back(body.begin() + long(at + 4), body.begin() + long(at + 4 + n));
      at += 4 + n;
    }
    r.connection = FIndex;
    FServer.Record(r);
    return true;
  }
  TRequest Expect(uint16_t code) {
    TRequest r;
    EXPECT_TRUE(Read(r)) << "waiting for request " << code;
    EXPECT_EQ(r.code, code);
    return r;
  }

  // A reply built from the layout, signed and (after the handshake) enciphered.
  TBytes Reply(uint16_t resultCode, const wire::TBody& body, uint8_t compression = 0) const {
    wire::TMessage m;
    m.code = resultCode;
    m.body = body.bytes;
    m.compression = compression;
    m.signature = signature;
    m.cipherPassword = cipherPassword;
    return m.Build();
  }
  void Send(const TBytes& bytes) {
    try {
      FSocket.SendAll(bytes.data(), bytes.size(), 10000);
    } catch (const net::ESocketError&) {
    }
  }
  void Answer(uint16_t resultCode, const wire::TBody& body = wire::TBody()) { Send(Reply(resultCode, body)); }
  // An error reply: eight strings, and line and column for clients of servers from 4.09 on.
  void AnswerError(uint16_t code, const std::string& message, bool withLine = true) {
    wire::TBody b;
    b.Str("usr").Str("db").Str("tbl").Str("fld").Str("idx").Str(message).Str("proc").Str("evt");
    if (withLine) b.I32(3).I32(9);
    Answer(code, b);
  }

  // The connect handshake: reads request 0 and answers as a server of the given version.
  TRequest Handshake(int64_t version = 43500, int32_t remoteID = 7, int32_t build = 4) {
    const std::string keep = cipherPassword;
    cipherPassword.clear();
    TRequest r = Expect(0);
    wire::TBody b;
    b.I32(remoteID).I64(version);
    if (version >= 42300) b.I32(build);
    b.Str("server");
    Answer(0, b);
    cipherPassword = keep;
    return r;
  }
  // The reconnect handshake, answered with result (0 re-attaches).
  TRequest Rehandshake(uint16_t result = 0) {
    const std::string keep = cipherPassword;
    cipherPassword.clear();
    TRequest r = Expect(10);
    Answer(result);
    cipherPassword = keep;
    return r;
  }

  net::TSocket& Socket() { return FSocket; }
  void Close() { FSocket.Close(); }
  // Waits until the client has closed its end (true) or the time ran out.
  bool WaitClosed(int timeoutMs = 10000) {
    uint8_t b[64];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
      try {
        if (FSocket.ReceiveSome(b, sizeof b, 100) > 0) continue;
      } catch (const net::ESocketError&) {
        return true;
      }
    }
    return false;
  }

 private:
  TServer& FServer;
  net::TSocket FSocket;
  size_t FIndex;
};

inline void TServer::Run() {
  size_t index = 0;
  std::vector<std::thread> workers;
  while (!FStop) {
    net::TSocket s = FListener.Accept(50);
    if (!s.IsOpen()) continue;
    ++FAccepted;
    if (index >= FScripts.size()) continue;  // closed at once
    workers.emplace_back([this, sock = std::move(s), i = index]() mutable {
      TConnection connection(*this, std::move(sock), i);
      FScripts[i](connection);
      std::lock_guard<std::mutex> lock(FMutex);
      ++FDone;
      FChanged.notify_all();
    });
    ++index;
  }
  for (std::thread& t : workers) t.join();
}

}  // namespace fake
