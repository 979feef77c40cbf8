/*
 * Runs a program with posix_spawn, with its standard output on a pipe and its standard error on a
 * second pipe or appended to a file, and collects what it writes while a test waits. Pump polls
 * both pipes into FOutText and FErrText. ReadLine hands out whole lines from FLineStart, and Reap
 * keeps pumping while it checks for the exit, so a child blocked on a full pipe can still finish.
 * Stop and Wait return the exit code through Reap, and the destructor kills and reaps a child
 * still running.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

// A normal exit gives its status. A signal gives 128 plus the signal number, so SIGKILL (9) gives
// 137.
int ExitCode(int Status) { return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status); }

}  // namespace

TChildProcess::TChildProcess(const std::string& Program, const std::vector<std::string>& Args,
                             const std::string& ErrorFile)
    : FErrorFile(ErrorFile) {
  int out[2], err[2];
  // O_CLOEXEC keeps the pipe ends out of other spawned programs. The dup2 actions give the child
  // descriptors 1 and 2 without the flag.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // With an error file, the child opens it itself as descriptor 2, appending so repeated runs add
  // to the log.
  if (ErrorFile.empty())
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, ErrorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<std::string> all{Program};
  all.insert(all.end(), Args.begin(), Args.end());
  std::vector<char*> argv;
  // argv needs non-const char pointers. They point into all, which stays unchanged until
  // posix_spawn returns.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&FPid, Program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the write ends so that its reads see end-of-file once the child's side is
  // closed.
  close(out[1]);
  close(err[1]);
  FOut = out[0];
  FErr = err[0];
  // The error pipe goes unused with a file. Marking it ended lets Pump poll only standard output.
  if (!ErrorFile.empty()) {
    close(FErr);
    FErr = -1;
    FErrOpen = false;
  }
  // The destructor does not run when a constructor throws, so the read ends are closed here.
  if (rc != 0) {
    FPid = -1;
    close(FOut);
    if (FErr >= 0) close(FErr);
    throw std::runtime_error("cannot start " + Program);
  }
}

TChildProcess::~TChildProcess() {
  if (FPid > 0) {
    kill(FPid, SIGKILL);
    int status = 0;
    waitpid(FPid, &status, 0);
  }
  close(FOut);
  if (FErr >= 0) close(FErr);
}

std::optional<std::string> TChildProcess::ReadLine(int WaitMs) {
  // One deadline covers every pump, so several partial reads cannot stretch the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
  for (;;) {
    // Consumed text stays in FOutText, so OutText still shows everything, and only FLineStart
    // advances.
    const size_t eol = FOutText.find('\n', FLineStart);
    if (eol != std::string::npos) {
      std::string line = FOutText.substr(FLineStart, eol - FLineStart);
      FLineStart = eol + 1;
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    // This gives up when the time is spent or both pipes have ended. A final line without "\n" is
    // never returned.
    if (left <= 0 || !Pump(static_cast<int>(left))) return std::nullopt;
  }
}

void TChildProcess::Signal(int Number) {
  if (FPid > 0) kill(FPid, Number);
}

int TChildProcess::Stop(int Signal, int WaitMs) {
  if (FPid <= 0) return -1;
  kill(FPid, Signal);
  return Reap(WaitMs);
}

int TChildProcess::Wait(int WaitMs) {
  if (FPid <= 0) return -1;
  return Reap(WaitMs);
}

// Reads the pipes while waiting for the exit; kills the child when the wait runs out.
int TChildProcess::Reap(int WaitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
  for (;;) {
    int status = 0;
    // WNOHANG checks for the exit without blocking. Once the child has exited, zero-wait pumps
    // drain what is left until both pipes report their end.
    if (waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      while (Pump(0)) {
      }
      return ExitCode(status);
    }
    // Past the deadline, the child is killed and waited for with blocking, and the result is -1.
    if (std::chrono::steady_clock::now() > until) {
      kill(FPid, SIGKILL);
      waitpid(FPid, &status, 0);
      FPid = -1;
      return -1;
    }
    // With both pipes ended there is nothing to wait on but the child itself.
    if (!Pump(20)) poll(nullptr, 0, 10);
  }
}

std::string TChildProcess::ErrorText() const {
  // The file is read whole on each call, so text written since the last call shows up.
  if (FErrorFile.empty()) return FErrText;
  std::ifstream f(FErrorFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Reads what arrives within the wait; False once both pipes have ended.
bool TChildProcess::Pump(int WaitMs) {
  if (!FOutOpen && !FErrOpen) return false;
  // poll ignores a negative descriptor, so an ended pipe drops out while the array keeps two
  // entries.
  pollfd fds[2] = {{FOutOpen ? FOut : -1, POLLIN, 0}, {FErrOpen ? FErr : -1, POLLIN, 0}};
  // A timeout or a poll error still counts as open, so callers keep looping.
  if (poll(fds, 2, WaitMs) <= 0) return true;
  char buffer[4096];
  if (fds[0].revents != 0) {
    const ssize_t n = read(FOut, buffer, sizeof buffer);
    // A read of 0 (end of file) or an error marks that pipe as ended.
    if (n > 0)
      FOutText.append(buffer, static_cast<size_t>(n));
    else
      FOutOpen = false;
  }
  if (fds[1].revents != 0) {
    const ssize_t n = read(FErr, buffer, sizeof buffer);
    if (n > 0)
      FErrText.append(buffer, static_cast<size_t>(n));
    else
      FErrOpen = false;
  }
  return true;
}

}  // namespace testsupport
