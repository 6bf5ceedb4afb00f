#include "core/power/sleep_inhibitor.h"

#include <windows.h>

#include <string>

namespace pellvane::core::power {

namespace {

// The state belongs to the calling thread and lasts until that thread changes it.
class ExecutionStateInhibitor final : public SleepInhibitor {
 public:
  ~ExecutionStateInhibitor() override { release(); }

  Status hold(const std::string&) override {
    // Windows shows no reason; the state only says the system is needed.
    if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
      return makeError(ErrorCode::System,
                       "the sleep lock could not be taken (os error " + std::to_string(GetLastError()) + ")");
    }
    held_ = true;
    return Ok{};
  }

  void release() override {
    if (!held_) return;
    SetThreadExecutionState(ES_CONTINUOUS);
    held_ = false;
  }

  [[nodiscard]] bool held() const override { return held_; }

 private:
  bool held_ = false;
};

}  // namespace

std::unique_ptr<SleepInhibitor> makeSystemSleepInhibitor() { return std::make_unique<ExecutionStateInhibitor>(); }

}  // namespace pellvane::core::power
