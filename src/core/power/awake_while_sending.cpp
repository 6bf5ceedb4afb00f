/*
 * Sums the receiver counts of the shares and takes, rewords or drops the sleep lock whenever that
 * sum differs from the one the lock was last taken for.
 */
#include "core/power/awake_while_sending.h"

#include <utility>

#include "core/contract/texts.h"

namespace pellvane::core::power {

std::string sleepReason(int receivers) {
  std::string text(receivers == 1 ? texts::kSleepReasonOne : texts::kSleepReasonMany);
  const std::string mark = "{count}";
  if (const auto at = text.find(mark); at != std::string::npos)
    text.replace(at, mark.size(), std::to_string(receivers));
  return text;
}

AwakeWhileSending::~AwakeWhileSending() {
  if (heldFor_ > 0) inhibitor_.release();
}

Status AwakeWhileSending::setCount(std::uint64_t share, int count) {
  if (count > 0) {
    counts_[share] = count;
  } else {
    counts_.erase(share);
  }
  total_ = 0;
  for (const auto& [key, value] : counts_) total_ += value;
  if (total_ == heldFor_) return Ok{};
  if (total_ == 0) {
    inhibitor_.release();
    heldFor_ = 0;
    return Ok{};
  }
  // heldFor_ moves only after a successful hold, so after a failure a later call whose sum still
  // differs tries again.
  if (auto held = inhibitor_.hold(sleepReason(total_)); !held) return std::move(held).error();
  heldFor_ = total_;
  return Ok{};
}

}  // namespace pellvane::core::power
