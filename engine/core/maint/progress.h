// Progress of the whole-table jobs: a percentage of the work done, reported when it has grown by
// at least the session's progress step since the last report, and 100 once at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace trelsa {

class TJobProgress {
 public:
  // Report receives each percentage to pass on; Step is the session's step in percent.
  TJobProgress(std::function<void(uint16_t)> report, uint16_t step)
      : FReport(std::move(report)), FStep(step == 0 ? 1 : step) {}

  // Done of Total units (Total 0 counts as finished).
  void Advance(int64_t done, int64_t total) {
    const int64_t percent = total <= 0 ? 100 : done * 100 / total;
    if (percent >= FLast + FStep) Report(static_cast<uint16_t>(percent > 100 ? 100 : percent));
  }
  // Whether Advance(done, total) would report now.
  bool WouldReport(int64_t done, int64_t total) const {
    return (total <= 0 ? 100 : done * 100 / total) >= FLast + FStep;
  }
  void Start() { Report(0); }
  void Finish() {
    if (FLast != 100) Report(100);
  }

 private:
  void Report(uint16_t percent) {
    FLast = percent;
    if (FReport) FReport(percent);
  }

  std::function<void(uint16_t)> FReport;
  int64_t FStep;
  int64_t FLast = 0;
};

}  // namespace trelsa
