// A database server program run as a child process over a temporary folder: a settings file with
// both ports at 0 on loopback, a store with an administrator, a user and the database "MAIN" (the
// user holds every right on it), the ports read from the program's ready line, and SIGTERM at the
// end. Components tests talk to it through remote sessions.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace e2ecomponents {

inline constexpr const char* kAdminUser = "Keeper";
inline constexpr const char* kAdminPassword = "k33perPw";
inline constexpr const char* kUser = "clerk";
inline constexpr const char* kPassword = "clerkPw";
inline constexpr const char* kEncryptionPassword = "vretmunz8841";

// A child process whose standard output is read through a pipe; its standard error too, or, for a
// long-running child that would fill the pipe with log lines, written to ErrorFile.
class TChildProcess {
 public:
  TChildProcess(const std::string& Program, const std::vector<std::string>& Args,
                const std::string& ErrorFile = std::string())
      : FErrorFile(ErrorFile) {
    int out[2], err[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    if (pipe(err) != 0) {
      close(out[0]);
      close(out[1]);
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (ErrorFile.empty())
      posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    else
      posix_spawn_file_actions_addopen(&actions, 2, ErrorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> all{Program};
    all.insert(all.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&FPid, Program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    FOut = out[0];
    FErr = err[0];
    if (!ErrorFile.empty()) {
      close(FErr);
      FErr = -1;
      FErrOpen = false;
    }
    if (rc != 0) {
      FPid = -1;
      throw std::runtime_error("cannot start " + Program);
    }
  }
  ~TChildProcess() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      int status = 0;
      waitpid(FPid, &status, 0);
    }
    close(FOut);
    if (FErr >= 0) close(FErr);
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // The next line of standard output; False when none comes within the wait.
  bool ReadLine(int WaitMs, std::string& Line) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    for (;;) {
      const size_t eol = FOutText.find('\n', FLineStart);
      if (eol != std::string::npos) {
        Line = FOutText.substr(FLineStart, eol - FLineStart);
        FLineStart = eol + 1;
        return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0 || !Pump(static_cast<int>(left))) return false;
    }
  }
  // Sends the signal and waits for the exit; the exit code, or -1 when it had to be killed.
  int Stop(int Signal, int WaitMs) {
    if (FPid <= 0) return -1;
    kill(FPid, Signal);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    for (;;) {
      int status = 0;
      if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        while (Pump(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > until) {
        kill(FPid, SIGKILL);
        waitpid(FPid, &status, 0);
        FPid = -1;
        return -1;
      }
      Pump(20);
    }
  }
  // Runs to the end; the exit code.
  int Wait(int WaitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    while (Pump(50)) {
      if (std::chrono::steady_clock::now() > until) return Stop(SIGKILL, 1000);
    }
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string ErrorText() const {
    if (FErrorFile.empty()) return FErrText;
    std::ifstream f(FErrorFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

 private:
  // Reads what arrives within the wait; False once both pipes have ended.
  bool Pump(int WaitMs) {
    if (!FOutOpen && !FErrOpen) return false;
    pollfd fds[2] = {{FOutOpen ? FOut : -1, POLLIN, 0}, {FErrOpen ? FErr : -1, POLLIN, 0}};
    if (poll(fds, 2, WaitMs) <= 0) return true;
    char buffer[4096];
    if (fds[0].revents != 0) {
      const ssize_t n = read(FOut, buffer, sizeof buffer);
      if (n > 0) FOutText.append(buffer, static_cast<size_t>(n));
      else FOutOpen = false;
    }
    if (fds[1].revents != 0) {
      const ssize_t n = read(FErr, buffer, sizeof buffer);
      if (n > 0) FErrText.append(buffer, static_cast<size_t>(n));
      else FErrOpen = false;
    }
    return true;
  }

  pid_t FPid = -1;
  int FOut = -1;
  int FErr = -1;
  bool FOutOpen = true;
  bool FErrOpen = true;
  std::string FOutText, FErrText;
  std::string FErrorFile;
  size_t FLineStart = 0;
};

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
    std::string ready;
    if (!FChild->ReadLine(60000, ready)) {
      ADD_FAILURE() << "no ready line; stderr: " << FChild->ErrorText();
      return false;
    }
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
