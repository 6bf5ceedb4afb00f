#pragma once
// The computer stays awake while any receiver downloads from any share: each
// share tells how many of its receivers download now, and the sum decides
// whether the sleep lock is held and what reason it gives.

#include <cstdint>
#include <map>
#include <string>

#include "core/power/sleep_inhibitor.h"
#include "core/util/result.h"

namespace pellvane::core::power {

// "Sending files to 1 receiver", "Sending files to 2 receivers".
[[nodiscard]] std::string sleepReason(int receivers);

class AwakeWhileSending {
 public:
  // `inhibitor` outlives this; it is released when this goes.
  explicit AwakeWhileSending(SleepInhibitor& inhibitor) : inhibitor_(inhibitor) {}
  ~AwakeWhileSending();
  AwakeWhileSending(const AwakeWhileSending&) = delete;
  AwakeWhileSending& operator=(const AwakeWhileSending&) = delete;

  // `share`'s receivers downloading now (0, or below it, forgets the share).
  // A failed hold is tried again at the next change.
  [[nodiscard]] Status setCount(std::uint64_t share, int count);
  [[nodiscard]] int total() const { return total_; }

 private:
  SleepInhibitor& inhibitor_;
  std::map<std::uint64_t, int> counts_;
  int total_ = 0;
  int heldFor_ = 0;  // the count the held lock's reason names; 0 when none is held
};

}  // namespace pellvane::core::power
