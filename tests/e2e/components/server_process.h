// A database server program run as a child process over a temporary folder: a settings file with
// both ports at 0 on loopback, a store with an administrator, a user and the database "MAIN" (the
// user holds every right on it), the ports read from the program's ready line, and SIGTERM at the
// end. Components tests talk to it through remote sessions.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace e2ecomponents {

inline constexpr const char* kAdminUser = "Keeper";
inline constexpr const char* kAdminPassword = "k33perPw";
inline constexpr const char* kUser = "clerk";
inline constexpr const char* kPassword = "clerkPw";
inline constexpr const char* kEncryptionPassword = "vretmunz8841";

using testsupport::TChildProcess;

// The server program over its own temporary folder, serving until the object goes.
class TServerProcess {
 public:
  explicit TServerProcess(const std::string& Program = TRELSA_SERVER_PROGRAM) : FProgram(Program) {
    FConfig = FTemp.File("server.conf");
    std::ofstream f(FConfig, std::ios::binary | std::ios::trunc);
    f << "ServerName = E2ESRVR\n"
      << "ServerEncryptionPassword = " << kEncryptionPassword << "\n"
      << "ServerMainAddress = 127.0.0.1\nServerMainPort = 0\n"
      << "ServerAdminAddress = 127.0.0.1\nServerAdminPort = 0\n"
      << "ServerConfigFileName = store\n";
    f.close();
    Store({"user", "add", kAdminUser, kAdminPassword, "--admin"});
    Store({"user", "add", kUser, kPassword});
    Store({"database", "add", "MAIN", DatabaseDir(), "--description", "OVX: Orvex Data"});
    Store({"database", "add", "SIDE", FTemp.File("side"), "--description", "Side files"});
    Store({"rights", "set", "MAIN", kUser, "all"});
  }
  ~TServerProcess() {
    if (FChild) FChild->Stop(SIGTERM, 60000);
  }
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  // A command on the store while the server is stopped; fails the test unless it succeeds.
  void Store(std::vector<std::string> Args) {
    Args.insert(Args.begin(), {"--config", FConfig});
    TChildProcess run(TRELSA_SERVER_PROGRAM, Args);
    const int code = run.Wait(60000);
    ASSERT_EQ(code, 0) << run.ErrorText();
  }
  // Starts the server; False (with a failure reported) when no ready line comes.
  bool Start() {
    FChild = std::make_unique<TChildProcess>(FProgram, std::vector<std::string>{"--config", FConfig},
                                             FTemp.File("server.log"));
    const std::optional<std::string> line = FChild->ReadLine(60000);
    if (!line) {
      ADD_FAILURE() << "no ready line; stderr: " << FChild->ErrorText();
      return false;
    }
    const std::string& ready = *line;
    const int n = std::sscanf(ready.c_str(), "TRELSA database server %*s ready: main port %d, administration port %d",
                              &FMainPort, &FAdminPort);
    if (n != 2) ADD_FAILURE() << ready;
    return n == 2;
  }
  // Stops the server with SIGTERM; its exit code.
  int Stop() {
    const int code = FChild ? FChild->Stop(SIGTERM, 60000) : -1;
    FChild.reset();
    return code;
  }

  int MainPort() const { return FMainPort; }
  int AdminPort() const { return FAdminPort; }
  // The folder the server serves as "MAIN".
  std::string DatabaseDir() const { return FTemp.File("main"); }
  std::string File(const std::string& Name) const { return FTemp.File(Name); }

 private:
  testsupport::TempDir FTemp;
  std::string FProgram;
  std::string FConfig;
  std::unique_ptr<TChildProcess> FChild;
  int FMainPort = 0;
  int FAdminPort = 0;
};

}  // namespace e2ecomponents
