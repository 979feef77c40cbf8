// The database server program as a child of the test.
#include "tests/e2e/app/server_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace apptest {
namespace {

constexpr int kWaitMs = 60000;

// Spawns the program with standard output into a pipe (returned in out) and standard error into
// the file; the child's id.
pid_t Spawn(const std::vector<std::string>& args, int& out, const std::string& errorFile) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<std::string> all{TRELSA_SERVER_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, TRELSA_SERVER_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    throw std::runtime_error("cannot start " + std::string(TRELSA_SERVER_PROGRAM));
  }
  out = pipeFds[0];
  return pid;
}

// Waits for the child's end; its exit code, or -1 after killing it when the wait ran out.
int WaitChild(pid_t pid, int waitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    // Nothing to wait on but the child itself: a short poll on no descriptor.
    poll(nullptr, 0, 10);
  }
}

std::string ReadWhole(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TServerProgram::TServerProgram(const std::string& folder) : FFolder(folder), FConfig(folder + "/server.conf") {
  std::ofstream config(FConfig, std::ios::binary | std::ios::trunc);
  config << "ServerEncryptionPassword = quvemb7395\n"
            "ServerMainAddress = 127.0.0.1\n"
            "ServerMainPort = 0\n"
            "ServerAdminAddress = 127.0.0.1\n"
            "ServerAdminPort = 0\n"
            "ServerConfigFileName = store\n"
            "LogFile = server.log\n";
  if (!config) throw std::runtime_error("cannot write " + FConfig);
}

TServerProgram::~TServerProgram() {
  if (FPid > 0) {
    kill(FPid, SIGKILL);
    int status = 0;
    waitpid(FPid, &status, 0);
  }
  if (FOut >= 0) close(FOut);
}

void TServerProgram::Command(const std::vector<std::string>& args) {
  std::vector<std::string> all{"--config", FConfig};
  all.insert(all.end(), args.begin(), args.end());
  int out = -1;
  const pid_t pid = Spawn(all, out, FFolder + "/commands.err");
  const int code = WaitChild(pid, kWaitMs);
  close(out);
  if (code != 0) {
    throw std::runtime_error("trelsa-server " + args.at(0) + " " + args.at(1) + " exited " + std::to_string(code) +
                             ": " + ReadWhole(FFolder + "/commands.err"));
  }
}

void TServerProgram::Start() {
  if (FPid > 0) throw std::logic_error("the server runs already");
  FPid = Spawn({"--config", FConfig}, FOut, FFolder + "/server.err");
  std::string text;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd fd{FOut, POLLIN, 0};
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[512];
    const ssize_t n = read(FOut, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  int mainPort = 0;
  if (std::sscanf(text.c_str(), "TRELSA database server %*s ready: main port %d, administration port %d", &mainPort,
                  &FAdminPort) != 2) {
    throw std::runtime_error("the server gave no ready line: " + text + ReadWhole(FFolder + "/server.err"));
  }
}

int TServerProgram::Stop() {
  if (FPid <= 0) return -1;
  kill(FPid, SIGTERM);
  const int code = WaitChild(FPid, kWaitMs);
  FPid = -1;
  close(FOut);
  FOut = -1;
  return code;
}

std::string TServerProgram::Log() const { return ReadWhole(FFolder + "/server.log"); }

bool TServerProgram::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (Log().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    // The log is a file written by another process: there is nothing to wait on but time.
    poll(nullptr, 0, 20);
  }
}

}  // namespace apptest
