// A server host for the connection tests: an engine, settings the test can change, a collector of
// log lines, and a listener on a free loopback port serving a connection class of the test's.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/engine.h"
#include "engine/server/connection.h"
#include "engine/server/listener.h"
#include "tests/engine/server/wire_client.h"

namespace servertest {

using namespace trelsa;

struct TLogLine {
  TLogCategory Category;
  TLogEventType EventType;
  std::string Text;
  TLogClient Client;
};

// Collected log lines, searchable from any thread.
class TLogLines {
 public:
  void Add(TLogLine Line) {
    std::lock_guard<std::mutex> lock(FSection);
    FLines.push_back(std::move(Line));
  }
  std::vector<TLogLine> All() const {
    std::lock_guard<std::mutex> lock(FSection);
    return FLines;
  }
  size_t Count(const std::string& Text) const {
    std::lock_guard<std::mutex> lock(FSection);
    size_t n = 0;
    for (const TLogLine& l : FLines)
      if (l.Text.find(Text) != std::string::npos) ++n;
    return n;
  }
  // Waits (a condition with a time-out, no fixed sleep) until a line containing the text exists.
  bool WaitFor(const std::string& Text, size_t Times = 1, int WaitMs = 20000) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    while (Count(Text) < Times) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  std::optional<TLogLine> Find(const std::string& Text) const {
    std::lock_guard<std::mutex> lock(FSection);
    for (const TLogLine& l : FLines)
      if (l.Text.find(Text) != std::string::npos) return l;
    return std::nullopt;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(FSection);
    FLines.clear();
  }

 private:
  mutable std::mutex FSection;
  std::vector<TLogLine> FLines;
};

class TTestHost : public IConnectionHost {
 public:
  TDataEngine& GetEngine() override { return *Engine; }
  uint32_t GetConnectionTimeout() override { return Timeout.load(); }
  uint32_t GetFirstFrameDeadline() override { return FirstFrameDeadline.load(); }
  int64_t GetMaxFrameSize() override { return MaxFrame.load(); }
  const TMD5Digest& GetEncryptionDigest() override { return Digest; }
  void LogEvent(TLogCategory Category, TLogEventType EventType, const std::string& Text,
                const TLogClient& Client) override {
    Lines.Add(TLogLine{Category, EventType, Text, Client});
  }

  TDataEngine* Engine = nullptr;
  std::atomic<uint32_t> Timeout{30};
  std::atomic<uint32_t> FirstFrameDeadline{0};
  std::atomic<int64_t> MaxFrame{4 << 20};
  TMD5Digest Digest = MD5String("quorlintexa");
  TLogLines Lines;
};

}  // namespace servertest
