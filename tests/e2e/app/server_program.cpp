// The database server program as a child of the test.
#include "tests/e2e/app/server_program.h"

#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

namespace apptest {
namespace {

// Bound in milliseconds for each store command to exit, for the ready line to arrive and for the
// server to end after SIGTERM: 60000 ms, one minute.
constexpr int kWaitMs = 60000;

// Reads the file as raw bytes; a file that cannot be opened reads as an empty string, so
// WaitForLog simply finds nothing before the server has written its log.
std::string ReadWhole(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The file is truncated on each construction; port 0 for both listeners lets the server pick free
// ports, which Start then learns from the ready line.
TServerProgram::TServerProgram(const std::string& folder) : FFolder(folder), FConfig(folder + "/server.conf") {
  std::ofstream config(FConfig, std::ios::binary | std::ios::trunc);
  config << "ServerEncryptionPassword = quvemb7395\n"
            "ServerMainAddress = 127.0.0.1\n"
            "ServerMainPort = 0\n"
            "ServerAdminAddress = 127.0.0.1\n"
            "ServerAdminPort = 0\n"
            "ServerConfigFileName = store\n"
            "LogFile = server.log\n";
  // The stream state is checked after all writes, so a failed open or a failed write both throw.
  if (!config) throw std::runtime_error("cannot write " + FConfig);
}

TServerProgram::~TServerProgram() = default;

void TServerProgram::Command(const std::vector<std::string>& args) {
  // "--config" and the file come first, so every command works on the same store as the server.
  std::vector<std::string> all{"--config", FConfig};
  all.insert(all.end(), args.begin(), args.end());
  testsupport::TChildProcess run(TRELSA_SERVER_PROGRAM, all, FFolder + "/commands.err");
  const int code = run.Wait(kWaitMs);
  // The message names the first two arguments through at(), so a command needs at least two of
  // them.
  if (code != 0) {
    throw std::runtime_error("trelsa-server " + args.at(0) + " " + args.at(1) + " exited " + std::to_string(code) +
                             ": " + run.ErrorText());
  }
}

void TServerProgram::Start() {
  if (Running()) throw std::logic_error("the server runs already");
  FChild = std::make_unique<testsupport::TChildProcess>(TRELSA_SERVER_PROGRAM, std::vector<std::string>{"--config", FConfig},
                                                        FFolder + "/server.err");
  const std::optional<std::string> ready = FChild->ReadLine(kWaitMs);
  int mainPort = 0;
  // %*s skips the server's name, and both ports must parse (a count of 2); for "ready: main port
  // 40123, administration port 40124" FAdminPort becomes 40124 and the main port is dropped.
  if (!ready || std::sscanf(ready->c_str(), "TRELSA database server %*s ready: main port %d, administration port %d",
                            &mainPort, &FAdminPort) != 2) {
    // Without a line the child's stdout so far stands in, followed by its stderr.
    throw std::runtime_error("the server gave no ready line: " + ready.value_or(FChild->OutText()) +
                             FChild->ErrorText());
  }
}

int TServerProgram::Stop() {
  if (!Running()) return -1;
  const int code = FChild->Stop(SIGTERM, kWaitMs);
  // Dropping the child makes Running false, so Start may be called again.
  FChild.reset();
  return code;
}

std::string TServerProgram::Log() const { return ReadWhole(FFolder + "/server.log"); }

bool TServerProgram::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
  // The text is checked before the deadline, so a zero timeout still reads the log once, and one
  // last read follows the deadline.
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (Log().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    // The log is a file written by another process: there is nothing to wait on but time.
    poll(nullptr, 0, 20);
  }
}

}  // namespace apptest
