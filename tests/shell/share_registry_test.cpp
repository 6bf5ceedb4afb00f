// The registry of live shares: random tokens, each bound to the window that
// built it, gone when released or when that window goes.
#include <QObject>
#include <QRegularExpression>

#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "core/torrent/piece_server.h"
#include "shell/sharing/share_registry.h"

namespace pellvane::shell {
namespace {

// The smallest PieceServer that can be registered. Its length of 0 is what makes pieceCount 0 in
// the release test.
class EmptyPieces final : public core::torrent::PieceServer {
 public:
  [[nodiscard]] std::uint64_t length() const noexcept override { return 0; }
  [[nodiscard]] std::uint64_t pieceLength() const noexcept override { return 16384; }
  [[nodiscard]] core::Status read(std::uint64_t, std::span<unsigned char>) const override { return core::Ok{}; }
};

std::shared_ptr<const core::torrent::PieceServer> pieces() { return std::make_shared<EmptyPieces>(); }

TEST(ShareRegistry, TokensAreFreshRandomHexBoundToTheirWindow) {
  ShareRegistry registry;
  QObject mainWindow;
  QObject shareWindow;
  std::set<QString> seen;
  // 64 lowercase hex digits, which is 32 bytes or 256 bits per token.
  const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
  for (int i = 0; i < 50; ++i) {
    // Even rounds use mainWindow and odd ones shareWindow, 25 shares each, so the ownership checks
    // below run in both directions.
    const QString token = registry.add(i % 2 == 0 ? mainWindow : shareWindow, pieces());
    EXPECT_TRUE(hex.match(token).hasMatch()) << token.toStdString();
    // insert reports false for a value already in the set, so a repeated token fails here.
    EXPECT_TRUE(seen.insert(token).second);
    EXPECT_TRUE(registry.ownedBy(token, i % 2 == 0 ? mainWindow : shareWindow));
    EXPECT_FALSE(registry.ownedBy(token, i % 2 == 0 ? shareWindow : mainWindow));
    EXPECT_NE(registry.pieceServer(token), nullptr);
  }
  EXPECT_EQ(registry.size(), 50);
  EXPECT_EQ(registry.pieceServer(QString(64, u'0')), nullptr);
  EXPECT_FALSE(registry.ownedBy(QString(), mainWindow));
}

TEST(ShareRegistry, ReleaseEndsOneShareAndAServerInUseLivesOn) {
  ShareRegistry registry;
  QObject window;
  const QString kept = registry.add(window, pieces());
  const QString released = registry.add(window, pieces());
  // Taken before the release: this shared pointer keeps the server alive after the registry has
  // dropped its own reference.
  const auto inUse = registry.pieceServer(released);
  registry.release(released);
  registry.release(released);  // unknown now: nothing happens
  EXPECT_EQ(registry.pieceServer(released), nullptr);
  EXPECT_FALSE(registry.ownedBy(released, window));
  EXPECT_NE(registry.pieceServer(kept), nullptr);
  // Calls into the released share's server to show that it still works for whoever holds it.
  EXPECT_EQ(inUse->pieceCount(), 0U);
}

TEST(ShareRegistry, AWindowGoingTakesAllOfItsSharesAndNoOthers) {
  ShareRegistry registry;
  QObject stays;
  const QString other = registry.add(stays, pieces());
  auto goes = std::make_unique<QObject>();
  const QString first = registry.add(*goes, pieces());
  // Leaves this window with no shares, so the adds that follow test that the registry can start
  // watching the same window afresh.
  registry.release(first);
  // Watched again after all its shares were released.
  const QString second = registry.add(*goes, pieces());
  const QString third = registry.add(*goes, pieces());
  // Destroying the window must drop its two remaining shares at once, as no event loop runs before
  // the checks. Of the four tokens handed out, one was released and two go here, which leaves the
  // size of 1.
  goes.reset();
  EXPECT_EQ(registry.pieceServer(second), nullptr);
  EXPECT_EQ(registry.pieceServer(third), nullptr);
  EXPECT_NE(registry.pieceServer(other), nullptr);
  EXPECT_EQ(registry.size(), 1);
}

}  // namespace
}  // namespace pellvane::shell
