// The database server program as a child of the test: a store with the import's administrator and
// databases written through the program's own commands, then the server on free loopback ports,
// its log in a file the test reads.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace apptest {

class TServerProgram {
 public:
  // Writes the settings file into the folder: loopback, free ports, the encryption password, the
  // store and the log beside it.
  explicit TServerProgram(const std::string& folder);
  ~TServerProgram();
  TServerProgram(const TServerProgram&) = delete;
  TServerProgram& operator=(const TServerProgram&) = delete;

  // A command on the store (the server is not running); throws unless it exits 0.
  void Command(const std::vector<std::string>& args);
  // Starts the server and waits for its ready line; throws when none comes.
  void Start();
  // SIGTERM, then the exit code (-1 when it did not end in time and was killed).
  int Stop();
  bool Running() const { return FChild != nullptr && FChild->Running(); }

  int AdminPort() const { return FAdminPort; }
  // The server log so far.
  std::string Log() const;
  // Waits until the log holds the text; false on time-out.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  std::string FFolder;
  std::string FConfig;
  std::unique_ptr<testsupport::TChildProcess> FChild;
  int FAdminPort = 0;
};

}  // namespace apptest
