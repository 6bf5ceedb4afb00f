/*
 * Holds logind's sleep lock as an open file descriptor, and closing it ends the lock. Each hold
 * opens its own bus connection, makes one Inhibit call, duplicates the descriptor out of the reply
 * and drops the connection, so only that descriptor is kept between calls. sd-bus reports failures
 * as negative errno values, which the error text turns positive.
 */
#include "core/power/sleep_inhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace pellvane::core::power {

namespace {

// A logind that does not answer soon must not freeze the caller for sd-bus's
// default 25 s.
constexpr std::uint64_t kCallTimeoutUsec = 3'000'000;

Error busError(const char* what, int status, const sd_bus_error* error) {
  std::string text = std::string("the sleep lock could not be ") + what + ": ";
  if (error != nullptr && sd_bus_error_is_set(error) && error->message != nullptr) {
    text += error->message;
  } else {
    text += std::strerror(-status);
  }
  text += " (os error " + std::to_string(-status) + ")";
  return makeError(ErrorCode::System, std::move(text));
}

// logind's Inhibit: the lock lasts as long as the returned descriptor is open.
Result<int> inhibit(const std::string& why) {
  sd_bus* bus = nullptr;
  // sd_bus_open_system reads DBUS_SYSTEM_BUS_ADDRESS itself.
  if (const int opened = sd_bus_open_system(&bus); opened < 0) return busError("taken", opened, nullptr);
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int status = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                              "org.freedesktop.login1.Manager", "Inhibit");
  // Each step runs only if the one before it succeeded, so status keeps the first failure and the
  // cleanup below is reached either way.
  if (status >= 0) status = sd_bus_message_append(call, "ssss", "sleep", "Pellvane", why.c_str(), "block");
  if (status >= 0) status = sd_bus_call(bus, call, kCallTimeoutUsec, &error, &reply);
  int fd = -1;
  if (status >= 0) status = sd_bus_message_read(reply, "h", &fd);
  // The descriptor belongs to the reply: keep a copy of our own.
  int kept = -1;
  if (status >= 0) {
    // The copy is numbered 3 or above, clear of the standard streams, and must be made before the
    // reply is released, which closes the original.
    kept = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (kept < 0) status = -errno;
  }
  // The error text is built before sd_bus_error_free releases the message it comes from.
  Result<int> result = status >= 0 ? Result<int>(kept) : Result<int>(busError("taken", status, &error));
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return result;
}

class LogindSleepInhibitor final : public SleepInhibitor {
 public:
  ~LogindSleepInhibitor() override { release(); }

  Status hold(const std::string& why) override {
    auto fd = inhibit(why);
    if (!fd) return std::move(fd).error();
    // The old lock goes only once the new one is in hand; a failed inhibit has returned above with
    // fd_ untouched.
    release();
    fd_ = *fd;
    return Ok{};
  }

  void release() override {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  [[nodiscard]] bool held() const override { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<SleepInhibitor> makeSystemSleepInhibitor() { return std::make_unique<LogindSleepInhibitor>(); }

}  // namespace pellvane::core::power
