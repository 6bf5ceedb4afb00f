/*
 * Checks the frame in which one launch hands its arguments and working directory to another
 * process. A frame is a four-byte magic, a four-byte body size and the body. The small helpers
 * build frames by hand, so that decode is also tested on bytes that encode would not write. In the
 * PVL2 form the body holds an argument count, each argument behind its length, then the directory
 * in the same way; PVL1 carries JSON.
 */
#include "shell/instance/launch_message.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellvane {
namespace {

using namespace Qt::StringLiterals;
using shell::LaunchMessage;
using Arguments = std::vector<std::string>;

constexpr qint64 kCap = 1024 * 1024;

// Big-endian whatever the host's byte order: count(1) is 00 00 00 01.
QByteArray count(quint32 value) {
  char bytes[4];
  qToBigEndian(value, bytes);
  return QByteArray(bytes, 4);
}

QByteArray field(const QByteArray& bytes) { return count(static_cast<quint32>(bytes.size())) + bytes; }

// The size covers the body alone, without the eight bytes of magic and size before it.
QByteArray frame(const char* magic, const QByteArray& body) {
  return QByteArray(magic, 4) + count(static_cast<quint32>(body.size())) + body;
}

TEST(LaunchMessage, RoundTripsBytesExactly) {
  // Besides invalid UTF-8, the argument holds a real U+FFFD (EF BF BD), which must stay distinct
  // from the bytes that a text conversion would replace by it.
  const LaunchMessage sent{{"/usr/bin/pellvane", "--share", "", "caf\xE9 \xFF\xFE \xC3\xA9 \"q\" \\ \xEF\xBF\xBD"},
                           "/home/\xE9\xFF"};
  const QByteArray encoded = sent.encode();
  ASSERT_EQ(encoded.left(4), "PVL2");
  auto length = LaunchMessage::frameLength(encoded.left(LaunchMessage::kHeaderBytes), kCap);
  ASSERT_TRUE(length.ok());
  // frameLength counts the header in, so a reader can compare it directly with the number of bytes
  // received.
  EXPECT_EQ(*length, encoded.size());

  auto received = LaunchMessage::decode(encoded, kCap);
  ASSERT_TRUE(received.ok()) << received.error().message;
  EXPECT_EQ(received->arguments, sent.arguments);
  EXPECT_EQ(received->workingDirectory, sent.workingDirectory);
}

TEST(LaunchMessage, TheTextFormOfOlderBuildsIsStillRead) {
  // In a raw string the escape reaches the JSON parser unchanged, and the parser turns it into the
  // UTF-8 bytes C3 A9.
  const QByteArray body = R"({"args":["pellvane","--share","caf\u00e9"],"cwd":"/"})";
  auto received = LaunchMessage::decode(frame("PVL1", body), kCap);
  ASSERT_TRUE(received.ok()) << received.error().message;
  EXPECT_EQ(received->arguments, (Arguments{"pellvane", "--share", "caf\xC3\xA9"}));
  EXPECT_EQ(received->workingDirectory, "/");
}

TEST(LaunchMessage, FramesBeyondTheCapAreRefusedFromTheHeader) {
  const QByteArray encoded = LaunchMessage{{"p"}, "/"}.encode();
  // The cap is inclusive and applies to the whole frame: a frame of exactly that size passes, one
  // byte less is refused.
  EXPECT_TRUE(LaunchMessage::frameLength(encoded, encoded.size()).ok());
  auto tooLarge = LaunchMessage::frameLength(encoded, encoded.size() - 1);
  ASSERT_FALSE(tooLarge.ok());
  EXPECT_EQ(tooLarge.error().code, core::ErrorCode::TooLarge);
  EXPECT_FALSE(LaunchMessage::decode(encoded, encoded.size() - 1).ok());
  // Seven bytes are one short of a header, so no size can be read from them.
  EXPECT_FALSE(LaunchMessage::frameLength(encoded.left(7), kCap).ok());
  EXPECT_FALSE(LaunchMessage::decode(encoded.chopped(1), kCap).ok());
}

struct BadBody {
  const char* name;
  QByteArray frame;
};

// GoogleTest finds this by the argument's namespace and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const BadBody& body, std::ostream* out) { *out << body.name; }

class MalformedBody : public ::testing::TestWithParam<BadBody> {};

TEST_P(MalformedBody, IsRefused) {
  auto decoded = LaunchMessage::decode(GetParam().frame, kCap);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().code, core::ErrorCode::Format);
}

// The frame helper gives every case a correct outer size, so each refusal comes from the body
// itself. For example, argument_past_end announces 100 bytes where one follows, and
// count_beyond_body claims 0x40000000 arguments in a body of 14 bytes. The byte arrays with a NUL
// need their explicit lengths, or they would end at it.
INSTANTIATE_TEST_SUITE_P(
    Frames, MalformedBody,
    ::testing::Values(BadBody{"empty", frame("PVL2", "")},
                      BadBody{"no_program_path", frame("PVL2", count(0) + field("/"))},
                      BadBody{"count_beyond_body", frame("PVL2", count(0x40000000) + field("p") + field("/"))},
                      BadBody{"argument_past_end", frame("PVL2", count(1) + count(100) + "p")},
                      BadBody{"no_working_directory", frame("PVL2", count(1) + field("p"))},
                      BadBody{"trailing_bytes", frame("PVL2", count(1) + field("p") + field("/") + "x")},
                      // A NUL would cut the path short where it is opened: another file.
                      BadBody{"nul_in_argument",
                              frame("PVL2", count(2) + field("p") + field(QByteArray("/a\0b", 4)) + field("/"))},
                      BadBody{"nul_in_directory", frame("PVL2", count(1) + field("p") + field(QByteArray("/\0", 2)))},
                      BadBody{"nul_in_text_form", frame("PVL1", R"({"args":["p","/a\u0000b"],"cwd":"/"})")}),
    [](const ::testing::TestParamInfo<BadBody>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace pellvane
