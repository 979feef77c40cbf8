// Helpers shared by the file-layer tests: the engine code an operation raises, and a memory file
// that counts its calls, records its locks and can be told to fail its writes.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "engine/foundation/engine.h"
#include "engine/foundation/sharedfile.h"
#include "tests/support/error_code.h"

namespace filetest {

// Publishes an engine for one test: the file layer raises its errors through it.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() { FScope.Engine().Initialize("trelsa.lck"); }
  trelsa::TDataEngine& Engine() { return FScope.Engine(); }

 private:
  trelsa::TEngineInstanceScope FScope;
};

// The engine error code that fn raises; 0 when it raises nothing.
inline int32_t RaisedCode(const std::function<void()>& fn) { return testsupport::CodeOf(fn); }

// A memory file standing in for a disk file: every read and write is one system call, at the
// position it records (reads and writes at the handle's position come through ReadAt and WriteAt
// too); Seeks counts the seeks a disk file would make.
class TCountingFile : public trelsa::TMemoryFile {
 public:
  using TMemoryFile::TMemoryFile;

  int32_t ReadAt(int32_t h, int64_t position, void* buffer, int32_t n) override {
    ++Reads;
    ReadSizes.push_back(n);
    ReadPositions.push_back(position);
    return TMemoryFile::ReadAt(h, position, buffer, n);
  }
  int32_t WriteAt(int32_t h, int64_t position, const void* buffer, int32_t n) override {
    ++Writes;
    WritePositions.push_back(position);
    WriteSizes.push_back(n);
    if (FailWrites || (FailFromWrite >= 0 && Writes > FailFromWrite)) return -1;
    if (ShortWrites && n > 1) return TMemoryFile::WriteAt(h, position, buffer, n / 2);
    return TMemoryFile::WriteAt(h, position, buffer, n);
  }
  int64_t Seek(int32_t h, int64_t position, uint16_t from) override {
    ++Seeks;
    return TMemoryFile::Seek(h, position, from);
  }
  bool Lock(int64_t offset, int64_t length) override {
    const bool taken = TMemoryFile::Lock(offset, length);
    if (taken) Locks.emplace_back(offset, length);
    return taken;
  }
  bool Unlock(int64_t offset, int64_t length) override {
    const bool done = TMemoryFile::Unlock(offset, length);
    if (done) Unlocks.emplace_back(offset, length);
    return done;
  }
  void ResetCounts() {
    Reads = Writes = Seeks = 0;
    ReadSizes.clear();
    ReadPositions.clear();
    WriteSizes.clear();
    WritePositions.clear();
  }

  int Reads = 0;
  int Writes = 0;
  int Seeks = 0;
  std::vector<int32_t> ReadSizes;
  std::vector<int64_t> ReadPositions;
  std::vector<int32_t> WriteSizes;
  std::vector<int64_t> WritePositions;
  std::vector<std::pair<int64_t, int64_t>> Locks;
  std::vector<std::pair<int64_t, int64_t>> Unlocks;
  bool FailWrites = false;
  int FailFromWrite = -1;  // writes after this many succeed fail
  bool ShortWrites = false;
};

}  // namespace filetest
