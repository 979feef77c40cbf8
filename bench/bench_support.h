// What the benchmark programs share: a temporary folder removed at the end of the run, and the
// programs' own numeric flags taken out before Google Benchmark reads the arguments.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace benchsupport {

class TBenchDir {
 public:
  TBenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "trelsa_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    FPath = pattern;
  }
  ~TBenchDir() {
    std::error_code ignored;  // a folder left behind in /tmp is no reason to fail the run
    std::filesystem::remove_all(FPath, ignored);
  }
  TBenchDir(const TBenchDir&) = delete;
  TBenchDir& operator=(const TBenchDir&) = delete;
  std::string Path() const { return FPath.string(); }
  std::string File(const std::string& name) const { return (FPath / name).string(); }

 private:
  std::filesystem::path FPath;
};

// The arguments without "<flag>N" (e.g. "--records=" 1000), whose value, at least 1, goes to value.
inline std::vector<char*> TakeCountFlag(int argc, char** argv, const char* flag, int& value) {
  const size_t length = std::strlen(flag);
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], flag, length) == 0) {
      value = std::max(1, std::atoi(argv[i] + length));
      continue;
    }
    args.push_back(argv[i]);
  }
  return args;
}

}  // namespace benchsupport
