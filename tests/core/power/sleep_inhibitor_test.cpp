// The logind lock against a private system bus with a stand-in logind
// (tests/data/logind/fake_logind.py) that logs every lock taken and let go.

#include "core/power/sleep_inhibitor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace pellvane::core::power {
namespace {

// A state that never comes is a failure, not a hang.
constexpr int kGiveUpMs = 60'000;

class FakeLogind {
 public:
  FakeLogind() {
    int in[2];
    int out[2];
    // Close-on-exec keeps these descriptors out of the child; the copies made by dup2 below lose
    // the flag, so it gets only its ends, as 0 and 1. A child holding the write end of its own
    // input would never see that input end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string script = PELLVANE_TEST_DATA_DIR "/logind/fake_logind.py";
    std::vector<char*> argv{const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()), nullptr};
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed here, or read() in next() would not report the end of output
    // once the child is gone.
    close(in[0]);
    close(out[1]);
    toIt_ = in[1];
    fromIt_ = out[0];
    // Keeps the destructor from waiting for a child that was never started.
    if (spawned != 0) pid_ = -1;
    if (auto first = next(); first && (*first)["event"] == "bus") address_ = (*first)["address"];
  }
  ~FakeLogind() {
    // Closing the child's input comes before the wait, so that it sees the end of its commands
    // instead of both sides waiting for each other.
    if (toIt_ >= 0) close(toIt_);
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (fromIt_ >= 0) close(fromIt_);
  }
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  [[nodiscard]] const std::string& address() const { return address_; }

  void tell(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(toIt_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The next event it reports, or nothing if it ended.
  std::optional<nlohmann::json> next() {
    while (true) {
      // One read can bring several events or part of one. Only the text up to the first newline is
      // taken; the rest stays in buffer_ for the next call.
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        auto event = nlohmann::json::parse(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
        return event;
      }
      pollfd readable{fromIt_, POLLIN, 0};
      // Zero means the time ran out and -1 an error; both end as no event. The limit applies to
      // each wait, not to the whole call.
      if (poll(&readable, 1, kGiveUpMs) != 1) return std::nullopt;
      char chunk[512];
      const ssize_t got = read(fromIt_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int toIt_ = -1;
  int fromIt_ = -1;
  std::string buffer_;
  std::string address_;
};

// DBUS_SYSTEM_BUS_ADDRESS for one test.
class SystemBusAddress {
 public:
  explicit SystemBusAddress(const std::string& address) {
    // The value is copied at once, because the setenv below may invalidate the pointer.
    if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) old_ = old;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  }
  ~SystemBusAddress() {
    // No stored value means the variable was not set before, which differs from set but empty, so
    // it is removed again.
    if (old_) {
      setenv("DBUS_SYSTEM_BUS_ADDRESS", old_->c_str(), 1);
    } else {
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }
  SystemBusAddress(const SystemBusAddress&) = delete;
  SystemBusAddress& operator=(const SystemBusAddress&) = delete;

 private:
  std::optional<std::string> old_;
};

// Compared as a whole object, so a wrong "what", "who" or "mode" fails the test as well as a wrong
// reason.
nlohmann::json inhibitCall(int id, const std::string& why) {
  return {{"event", "inhibit"}, {"id", id}, {"what", "sleep"}, {"who", "Pellvane"}, {"why", why}, {"mode", "block"}};
}

nlohmann::json released(int id) { return {{"event", "released"}, {"id", id}}; }

TEST(LogindSleepInhibitor, HoldsUpdatesAndReleasesTheLock) {
  FakeLogind logind;
  ASSERT_FALSE(logind.address().empty());
  const SystemBusAddress bus(logind.address());
  auto lock = makeSystemSleepInhibitor();

  ASSERT_TRUE(lock->hold("Sending files to 1 receiver").ok());
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(logind.next(), inhibitCall(1, "Sending files to 1 receiver"));

  // A new reason: the new lock comes before the old one goes.
  ASSERT_TRUE(lock->hold("Sending files to 2 receivers").ok());
  EXPECT_EQ(logind.next(), inhibitCall(2, "Sending files to 2 receivers"));
  EXPECT_EQ(logind.next(), released(1));

  lock->release();
  EXPECT_FALSE(lock->held());
  EXPECT_EQ(logind.next(), released(2));

  // Let go when it goes away, too.
  ASSERT_TRUE(lock->hold("Sending files to 1 receiver").ok());
  EXPECT_EQ(logind.next(), inhibitCall(3, "Sending files to 1 receiver"));
  lock.reset();
  EXPECT_EQ(logind.next(), released(3));
}

TEST(LogindSleepInhibitor, ARefusalKeepsWhatWasHeld) {
  FakeLogind logind;
  ASSERT_FALSE(logind.address().empty());
  const SystemBusAddress bus(logind.address());
  auto lock = makeSystemSleepInhibitor();

  logind.tell("refuse");
  // Waiting for this event makes sure the refusal is in place before hold() is called; the command
  // travels by pipe and the hold by bus, so either could arrive first.
  EXPECT_EQ(logind.next(), (nlohmann::json{{"event", "refuse"}}));
  const Status refused = lock->hold("Sending files to 1 receiver");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("refused for the test"), std::string::npos) << refused.error().message;
  EXPECT_FALSE(lock->held());

  ASSERT_TRUE(lock->hold("Sending files to 1 receiver").ok());
  // The id is still 1: the refused call took no number and left no event.
  EXPECT_EQ(logind.next(), inhibitCall(1, "Sending files to 1 receiver"));
  logind.tell("refuse");
  EXPECT_EQ(logind.next(), (nlohmann::json{{"event", "refuse"}}));
  EXPECT_FALSE(lock->hold("Sending files to 2 receivers").ok());
  EXPECT_TRUE(lock->held());
  lock->release();
  // The very next event is the release of lock 1, so the refused update neither took a lock nor
  // dropped the old one.
  EXPECT_EQ(logind.next(), released(1));
}

TEST(LogindSleepInhibitor, NoSystemBusIsAnError) {
  const SystemBusAddress bus("unix:path=/nonexistent/pellvane-test/bus");
  auto lock = makeSystemSleepInhibitor();
  const Status held = lock->hold("Sending files to 1 receiver");
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error().code, ErrorCode::System);
  EXPECT_FALSE(lock->held());
  lock->release();
}

}  // namespace
}  // namespace pellvane::core::power
