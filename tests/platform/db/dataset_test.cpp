// The dataset base: open and close events, and a failed open.
#include "platform/db/dataset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// TProbe writes each internal hook into a log shared with the test, and Fail makes its open throw,
// so the test can check the order in which the base calls the hooks and events.
class TProbe : public db::TDataSet {
 public:
  explicit TProbe(std::vector<std::string>& log) : db::TDataSet(nullptr), FLog(log) {}
  // Closes while the derived part still exists, because a base destructor can no longer reach the
  // InternalClose override.
  ~TProbe() override { CloseQuietly(); }
  bool Fail = false;
  db::TDataSetState StateDuringOpen = db::dsInactive;

 protected:
  void InternalOpen() override {
    // Records the state the base has already set when it calls this hook; the test expects
    // dsOpening, not dsBrowse.
    StateDuringOpen = GetState();
    FLog.push_back("InternalOpen");
    if (Fail) db::DatabaseError("cannot open");
  }
  void InternalClose() override { FLog.push_back("InternalClose"); }

 private:
  // A reference, so the vector must outlive the probe; in the test it is declared before the probe
  // and is destroyed after it.
  std::vector<std::string>& FLog;
};

TEST(DataSetBase, EventsAroundOpenAndCloseAndAFailedOpenStaysInactive) {
  std::vector<std::string> log;
  TProbe d(log);
  d.BeforeOpen = [&](db::TDataSet*) { log.push_back("BeforeOpen"); };
  d.AfterOpen = [&](db::TDataSet*) { log.push_back("AfterOpen"); };
  d.BeforeClose = [&](db::TDataSet*) { log.push_back("BeforeClose"); };
  d.AfterClose = [&](db::TDataSet*) { log.push_back("AfterClose"); };
  d.Open();
  EXPECT_EQ(d.StateDuringOpen, db::dsOpening);
  EXPECT_EQ(d.GetState(), db::dsBrowse);
  // Opening an active dataset adds nothing to the log, since the expected log holds only one open
  // sequence.
  d.Open();
  d.Close();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeOpen", "InternalOpen", "AfterOpen", "BeforeClose", "InternalClose",
                                           "AfterClose"}));
  log.clear();
  d.Fail = true;
  // With Fail set, the throw leaves Open before AfterOpen, and the dataset ends inactive with
  // InternalClose logged.
  EXPECT_THROW(d.Open(), db::EDatabaseError);
  EXPECT_FALSE(d.GetActive());
  EXPECT_EQ(d.GetState(), db::dsInactive);
  // What the failed open built is released.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeOpen", "InternalOpen", "InternalClose"}));
}

}  // namespace
