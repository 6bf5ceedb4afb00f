// The message a later launch sends to the running instance, as bytes that
// arrive split at any points. The receiver below takes the same steps on
// each arrival as SingleInstance::onReadyRead does on its socket (which needs
// a live local socket and an event loop, too slow to fuzz through): wait for
// the header, refuse a frame beyond the cap, wait for the frame, refuse
// anything after it, decode. Checked: one accepted message or a clean
// refusal, never more than the cap buffered, and an accepted message that is
// what the sender would have encoded.
//
// Input: byte 0 picks the cap, byte 1 the number of split points (up to 16),
// then two bytes (little-endian) per split point, then the stream.
#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "shell/instance/launch_message.h"
#include "shell/instance/single_instance.h"

namespace {

using pellvane::shell::LaunchMessage;
using pellvane::shell::SingleInstance;

void require(bool condition) {
  if (!condition) std::abort();
}

class Receiver {
 public:
  enum class State { Open, Accepted, Refused };

  explicit Receiver(qint64 cap) : cap_(cap) {}

  void arrive(QByteArrayView chunk) {
    if (state_ != State::Open) return;  // the connection is closed
    buffered_.append(chunk);
    readyRead();
    if (state_ == State::Open) require(buffered_.size() <= std::max<qint64>(cap_, LaunchMessage::kHeaderBytes - 1));
  }

  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] const LaunchMessage& message() const { return *message_; }
  [[nodiscard]] const QByteArray& frame() const { return frame_; }

 private:
  void readyRead() {
    if (buffered_.size() < LaunchMessage::kHeaderBytes) return;
    const auto total = LaunchMessage::frameLength(buffered_.first(LaunchMessage::kHeaderBytes), cap_);
    if (!total) return refuse();
    if (buffered_.size() < *total) return;
    if (buffered_.size() > *total) return refuse();
    auto decoded = LaunchMessage::decode(buffered_, cap_);
    if (!decoded) return refuse();
    frame_ = buffered_;
    message_ = std::move(*decoded);
    state_ = State::Accepted;
  }
  void refuse() {
    state_ = State::Refused;
    buffered_.clear();
  }

  qint64 cap_;
  QByteArray buffered_;
  State state_ = State::Open;
  std::optional<LaunchMessage> message_;
  QByteArray frame_;
};

bool holdsNul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr qint64 kCaps[] = {SingleInstance::kMaxMessageBytes, 64, 300, 4096};
  const qint64 cap = kCaps[data[0] % 4];
  const std::size_t splitCount = data[1] % 17;
  std::size_t at = 2;
  std::vector<std::size_t> splits;
  for (std::size_t i = 0; i < splitCount && at + 1 < size; ++i, at += 2) {
    splits.push_back(static_cast<std::size_t>(data[at]) | (static_cast<std::size_t>(data[at + 1]) << 8));
  }
  at = std::min(at, size);
  const QByteArrayView stream(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(size - at));
  for (std::size_t& s : splits) s %= static_cast<std::size_t>(stream.size()) + 1;
  std::sort(splits.begin(), splits.end());
  splits.push_back(static_cast<std::size_t>(stream.size()));

  Receiver split(cap);
  std::size_t from = 0;
  for (const std::size_t to : splits) {
    split.arrive(stream.sliced(static_cast<qsizetype>(from), static_cast<qsizetype>(to - from)));
    from = to;
  }
  Receiver whole(cap);
  whole.arrive(stream);

  // Where the bytes were split may only decide whether bytes after a complete
  // frame came with it (refused) or after the answer (never read).
  if (whole.state() == Receiver::State::Accepted) require(split.state() == Receiver::State::Accepted);
  if (split.state() == Receiver::State::Refused) require(whole.state() == Receiver::State::Refused);
  if (split.state() != Receiver::State::Accepted) return 0;

  const LaunchMessage& message = split.message();
  require(split.frame().size() <= cap);
  require(stream.first(split.frame().size()) == split.frame());
  require(!message.arguments.empty());
  for (const std::string& argument : message.arguments) require(!holdsNul(argument));
  require(!holdsNul(message.workingDirectory));
  const QByteArray encoded = message.encode();
  if (split.frame().startsWith(LaunchMessage::kMagic)) {
    require(encoded == split.frame());  // one encoding per message
  } else {
    const auto again = LaunchMessage::decode(encoded, SingleInstance::kMaxMessageBytes);
    require(again && again->arguments == message.arguments && again->workingDirectory == message.workingDirectory);
  }
  return 0;
}
