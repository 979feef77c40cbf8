// A program run as a child of the test: standard output read through a pipe, standard error
// through another or, for a long-running child that would fill a pipe nobody reads with its log,
// written to a file.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class TChildProcess {
 public:
  TChildProcess(const std::string& Program, const std::vector<std::string>& Args,
                const std::string& ErrorFile = std::string());
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // The next line of standard output, or nothing when none comes within the wait.
  std::optional<std::string> ReadLine(int WaitMs);
  void Signal(int Number);
  // Sends the signal and waits for the exit: the exit code (128 + signal when a signal ended
  // it), or -1 when it did not end within the wait and was killed.
  int Stop(int Signal, int WaitMs);
  // Waits for the end without a signal; as Stop when the wait runs out.
  int Wait(int WaitMs);
  bool Running() const { return FPid > 0; }

  // What the child wrote so far: standard output, and standard error from its pipe or file.
  const std::string& OutText() const { return FOutText; }
  std::string ErrorText() const;

 private:
  bool Pump(int WaitMs);
  int Reap(int WaitMs);

  pid_t FPid = -1;
  int FOut = -1;
  int FErr = -1;
  bool FOutOpen = true;
  bool FErrOpen = true;
  std::string FOutText, FErrText;
  std::string FErrorFile;
  size_t FLineStart = 0;
};

}  // namespace testsupport
