#pragma once
// Keeps the computer from going to sleep while the program sends files. How is
// the system's: logind's sleep lock on Linux, the thread's execution state on
// Windows.

#include <memory>
#include <string>

#include "core/util/result.h"

namespace pellvane::core::power {

class SleepInhibitor {
 public:
  SleepInhibitor() = default;
  virtual ~SleepInhibitor() = default;
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // Takes the lock, or replaces the one held by one with the new reason: the
  // new one is taken before the old one goes, so the computer never sleeps
  // in between. On failure whatever was held stays held.
  [[nodiscard]] virtual Status hold(const std::string& why) = 0;
  // Lets the computer sleep again; nothing when nothing is held.
  virtual void release() = 0;
  [[nodiscard]] virtual bool held() const = 0;
};

// The system's own; on Linux the system bus is DBUS_SYSTEM_BUS_ADDRESS when set.
// Must be used from one thread (Windows ties the state to it).
[[nodiscard]] std::unique_ptr<SleepInhibitor> makeSystemSleepInhibitor();

}  // namespace pellvane::core::power
