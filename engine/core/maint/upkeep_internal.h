// Helpers the upkeep jobs share: closing their cursor, units really present in a table's files, and the sparse set of
// record IDs a verify or repair run has met.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/cursor/cursor.h"

namespace trelsa {

class TDataTable;

// Closes a job's cursor on every way out; a failure to close is raised only when no other error
// is already on its way.
class TJobCursorClose {
 public:
  explicit TJobCursorClose(TDataCursor& cursor) : FCursor(cursor) {}
  ~TJobCursorClose() noexcept(false) {
    try {
      FCursor.CloseCursor(false);
    } catch (const std::exception&) {
      if (std::uncaught_exceptions() == 0) throw;
    }
  }
  TJobCursorClose(const TJobCursorClose&) = delete;
  TJobCursorClose& operator=(const TJobCursorClose&) = delete;

 private:
  TDataCursor& FCursor;
};

// The local time as the upkeep jobs' log lines give it.
std::string LogTimeNow();

// Records, pages and blocks the headers claim, but no more than the files hold: a damaged header
// must not send a walk through billions of units that are not there.
int32_t RecordsInFile(TDataTable& table);
int32_t PagesInFile(TDataTable& table);
int32_t BlocksInFile(TDataTable& table);

// A repair rebuilds its indexes from the records held in memory when they take no more than this
// many bytes (512 MiB unless set); for larger tables only the keys are gathered, in one pass.
void SetRebuildMemoryLimit(int64_t bytes);

// Record IDs met so far. IDs come in any order (a table optimized on a secondary index holds them
// shuffled), so the set is a bitmap in pages of 65536 IDs, allocated as IDs appear.
class TRecordIDSet {
 public:
  // True when the ID was already in the set; adds it either way.
  bool TestAndSet(int32_t id) {
    const uint32_t value = static_cast<uint32_t>(id);
    std::vector<uint64_t>& page = FPages[value >> 16];
    if (page.empty()) page.assign(1024, 0);
    uint64_t& word = page[(value & 0xFFFF) >> 6];
    const uint64_t mask = uint64_t(1) << (value & 63);
    const bool present = (word & mask) != 0;
    word |= mask;
    return present;
  }

 private:
  std::unordered_map<uint32_t, std::vector<uint64_t>> FPages;
};

// "... # N (logical record ID of X)" and its repaired form "... # N (logical record ID of X), error
// fixed".
inline std::string RecordFinding(const std::string& text, int32_t physical, int32_t logical, bool verifyOnly) {
  return text + std::to_string(physical) + " (logical record ID of " + std::to_string(logical) +
         (verifyOnly ? ")" : "), error fixed");
}

}  // namespace trelsa
