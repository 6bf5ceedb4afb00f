// The sleep lock on Windows: the calling thread's execution state.

#include <windows.h>

#include <gtest/gtest.h>

#include "core/power/sleep_inhibitor.h"

namespace pellvane::core::power {
namespace {

// The thread's state, read the only way Windows offers: by setting it, then
// putting it back.
EXECUTION_STATE currentState() {
  const EXECUTION_STATE state = SetThreadExecutionState(ES_CONTINUOUS);
  SetThreadExecutionState(state);
  return state;
}

TEST(WindowsSleepInhibitor, KeepsTheSystemRequiredWhileHeld) {
  SetThreadExecutionState(ES_CONTINUOUS);
  auto lock = makeSystemSleepInhibitor();
  ASSERT_TRUE(lock->hold("Sending files to 1 receiver").ok());
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(currentState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
  // A new reason changes nothing Windows shows.
  ASSERT_TRUE(lock->hold("Sending files to 2 receivers").ok());
  EXPECT_EQ(currentState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
  lock->release();
  EXPECT_FALSE(lock->held());
  EXPECT_EQ(currentState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));

  ASSERT_TRUE(lock->hold("Sending files to 1 receiver").ok());
  lock.reset();
  EXPECT_EQ(currentState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
}

}  // namespace
}  // namespace pellvane::core::power
