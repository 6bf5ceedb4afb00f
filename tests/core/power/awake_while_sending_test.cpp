/*
 * Checks how AwakeWhileSending turns receiver counts per share into calls on one sleep lock.
 * RecordingInhibitor stands in for the system's lock and writes each hold and release into a list,
 * which the tests compare with what they expect. The table cases feed setCount() one step at a
 * time to a single object, so each step builds on the counts left by the steps before it. The
 * remaining tests cover holds that fail and the release when the object is destroyed.
 */
#include "core/power/awake_while_sending.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace pellvane::core::power {
namespace {

// Records what the lock was asked to do; can be made to fail the next hold.
class RecordingInhibitor final : public SleepInhibitor {
 public:
  Status hold(const std::string& why) override {
    // The flag clears itself, so just one hold fails. held_ is left alone, so a lock taken earlier
    // still counts as held after a failed update.
    if (failNext) {
      failNext = false;
      calls.push_back("fail " + why);
      return makeError(ErrorCode::System, "no logind");
    }
    calls.push_back("hold " + why);
    held_ = true;
    return Ok{};
  }
  void release() override {
    calls.push_back("release");
    held_ = false;
  }
  [[nodiscard]] bool held() const override { return held_; }

  std::vector<std::string> calls;
  bool failNext = false;

 private:
  bool held_ = false;
};

TEST(SleepReason, CountsInTheSystemsWords) {
  EXPECT_EQ(sleepReason(1), "Sending files to 1 receiver");
  EXPECT_EQ(sleepReason(2), "Sending files to 2 receivers");
  EXPECT_EQ(sleepReason(12), "Sending files to 12 receivers");
}

struct Step {
  std::uint64_t share;
  int count;
  // Empty means the step must not touch the lock at all.
  std::vector<std::string> calls;  // what the lock is asked for at this step
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

class AwakeWhileSendingCases : public ::testing::TestWithParam<Case> {};

TEST_P(AwakeWhileSendingCases, HoldsWhileAnyoneDownloads) {
  RecordingInhibitor lock;
  {
    AwakeWhileSending awake(lock);
    for (const Step& step : GetParam().steps) {
      // Cleared before each step, so a step's list holds its own calls and not those of earlier
      // steps.
      lock.calls.clear();
      ASSERT_TRUE(awake.setCount(step.share, step.count).ok());
      EXPECT_EQ(lock.calls, step.calls) << "share " << step.share << " count " << step.count;
    }
  }
}

// The reason carries the sum over shares: in SharesAddUp, 1 and 2 receivers give 3, share 1
// dropping to 0 leaves 2, and the release comes when share 2 reaches 0 as well.
INSTANTIATE_TEST_SUITE_P(
    Steps, AwakeWhileSendingCases,
    ::testing::Values(Case{"IdleShareTakesNothing", {{1, 0, {}}, {1, 0, {}}}},
                      Case{"OneReceiverComesAndGoes",
                           {{1, 1, {"hold Sending files to 1 receiver"}}, {1, 1, {}}, {1, 0, {"release"}}}},
                      Case{"TheCountChangesTheReason",
                           {{1, 1, {"hold Sending files to 1 receiver"}},
                            {1, 2, {"hold Sending files to 2 receivers"}},
                            {1, 1, {"hold Sending files to 1 receiver"}},
                            {1, 0, {"release"}}}},
                      Case{"SharesAddUp",
                           {{1, 1, {"hold Sending files to 1 receiver"}},
                            {2, 2, {"hold Sending files to 3 receivers"}},
                            {1, 0, {"hold Sending files to 2 receivers"}},
                            {2, 0, {"release"}}}},
                      // One share ending while another goes up by as many: the total stays,
                      // and so does the lock.
                      Case{"SameTotalKeepsTheLock",
                           {{1, 1, {"hold Sending files to 1 receiver"}},
                            {2, 1, {"hold Sending files to 2 receivers"}},
                            {1, 0, {"hold Sending files to 1 receiver"}},
                            {2, 0, {"release"}},
                            {2, 0, {}}}},
                      Case{"ANegativeCountIsNone",
                           {{1, 2, {"hold Sending files to 2 receivers"}}, {1, -1, {"release"}}}}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(AwakeWhileSending, AFailedHoldIsTriedAgainAtTheNextChange) {
  RecordingInhibitor lock;
  AwakeWhileSending awake(lock);
  lock.failNext = true;
  EXPECT_FALSE(awake.setCount(1, 1).ok());
  EXPECT_FALSE(lock.held());
  EXPECT_TRUE(awake.setCount(1, 2).ok());
  EXPECT_EQ(lock.calls,
            (std::vector<std::string>{"fail Sending files to 1 receiver", "hold Sending files to 2 receivers"}));
  // A failed update of the reason keeps the old lock, and the next change fixes the reason.
  lock.failNext = true;
  EXPECT_FALSE(awake.setCount(2, 1).ok());
  EXPECT_TRUE(lock.held());
  lock.calls.clear();
  // The same count as in the failed call, yet the lock is asked again: share 1 has 2 receivers and
  // share 2 has 1, so the reason says 3.
  EXPECT_TRUE(awake.setCount(2, 1).ok());
  EXPECT_EQ(lock.calls, (std::vector<std::string>{"hold Sending files to 3 receivers"}));
}

TEST(AwakeWhileSending, GoingAwayLetsGo) {
  RecordingInhibitor lock;
  {
    // The inner scope destroys this object while the lock lives on, so the release can be seen
    // afterwards.
    AwakeWhileSending awake(lock);
    ASSERT_TRUE(awake.setCount(7, 3).ok());
  }
  EXPECT_FALSE(lock.held());
  { AwakeWhileSending idle(lock); }
  EXPECT_EQ(lock.calls.back(), "release");
  // One hold and one release, both from the first object; the idle one added nothing, not even a
  // release.
  EXPECT_EQ(lock.calls.size(), 2U);
}

}  // namespace
}  // namespace pellvane::core::power
