/*
 * Checks that a launch message survives encoding into a frame and decoding again, and that
 * oversized or cut-off frames are refused. The header alone yields the frame's length, so a reader
 * can turn down a large frame before taking in the rest.
 */
#include "app/launch_message.h"

#include <gtest/gtest.h>

namespace pellvane {
namespace {

using namespace Qt::StringLiterals;
using app::LaunchMessage;

constexpr qint64 kCap = 1024 * 1024;

TEST(LaunchMessage, RoundTripsTextsExactly) {
  const LaunchMessage sent{{u"/usr/bin/pellvane"_s, u"--share"_s, QString(), u"\u00e9 \"q\" \\ \uFFFD \U0001F600"_s},
                           u"/home/\u00e9"_s};
  const QByteArray frame = sent.encode();
  ASSERT_EQ(frame.left(4), "PVL1");
  auto length = LaunchMessage::frameLength(frame.left(LaunchMessage::kHeaderBytes), kCap);
  ASSERT_TRUE(length.ok());
  // The reported length covers the whole frame, header included.
  EXPECT_EQ(*length, frame.size());

  auto received = LaunchMessage::decode(frame, kCap);
  ASSERT_TRUE(received.ok()) << received.error().message;
  EXPECT_EQ(received->arguments, sent.arguments);
  EXPECT_EQ(received->workingDirectory, sent.workingDirectory);
}

TEST(LaunchMessage, FramesBeyondTheCapAreRefusedFromTheHeader) {
  const QByteArray frame = LaunchMessage{{u"p"_s}, u"/"_s}.encode();
  // The cap is inclusive: a frame of exactly that size passes, and a cap one byte lower refuses
  // it.
  EXPECT_TRUE(LaunchMessage::frameLength(frame, frame.size()).ok());
  auto tooLarge = LaunchMessage::frameLength(frame, frame.size() - 1);
  ASSERT_FALSE(tooLarge.ok());
  EXPECT_EQ(tooLarge.error().code, core::ErrorCode::TooLarge);
  EXPECT_FALSE(LaunchMessage::decode(frame, frame.size() - 1).ok());
  EXPECT_FALSE(LaunchMessage::frameLength(frame.left(7), kCap).ok());
  EXPECT_FALSE(LaunchMessage::decode(frame.chopped(1), kCap).ok());
}

}  // namespace
}  // namespace pellvane
