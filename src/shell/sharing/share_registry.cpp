/*
 * Issues a random token for each piece server and keeps both in one hash with the owner's address.
 * Every lookup goes through that hash: pieceServer finds the data, ownedBy the right to it, and
 * guardPage gives a page's interceptor this registry to ask. Entries go by release or with their
 * owner.
 */
#include "shell/sharing/share_registry.h"

#include <QWebEnginePage>

#include <algorithm>
#include <cstdint>

#include "core/torrent/piece_server.h"
#include "shell/sharing/piece_request_guard.h"
#include "shell/sharing/sharing_log.h"

namespace pellvane::shell {

Q_LOGGING_CATEGORY(lcSharing, "pellvane.sharing", QtWarningMsg)

namespace {

constexpr int kTokenWords = 4;  // 32 bytes

}  // namespace

ShareRegistry::ShareRegistry(QObject* parent) : QObject(parent) {}

QString ShareRegistry::add(const QObject& owner, std::shared_ptr<const core::torrent::PieceServer> server) {
  QString token;
  do {
    QByteArray bytes;
    for (int i = 0; i < kTokenWords; ++i) {
      const std::uint64_t word = random_.next();
      bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
    }
    token = QString::fromLatin1(bytes.toHex());
  } while (shares_.contains(token));
  // Watch the owner once: its going takes all of its shares along.
  const bool watched =
      std::any_of(shares_.cbegin(), shares_.cend(), [&owner](const Share& share) { return share.owner == &owner; });
  // The owner is searched for before this insert; afterwards the new share would match itself and
  // no owner would ever be watched.
  shares_.insert(token, Share{std::move(server), &owner});
  if (!watched) {
    // The captured pointer is only compared, never dereferenced, since the owner is already being
    // destroyed. An owner that returns after releasing all its shares is connected again; the
    // second dropOwnedBy removes nothing.
    connect(&owner, &QObject::destroyed, this, [this, raw = &owner] { dropOwnedBy(raw); });
  }
  logCount();
  return token;
}

void ShareRegistry::release(const QString& token) {
  if (shares_.remove(token)) logCount();
}

bool ShareRegistry::ownedBy(const QString& token, const QObject& owner) const {
  const auto it = shares_.constFind(token);
  return it != shares_.cend() && it->owner == &owner;
}

void ShareRegistry::guardPage(QWebEnginePage& page, const QObject& window) const {
  // The page does not own its interceptor; as the page's child, it goes after the page.
  page.setUrlRequestInterceptor(new PieceRequestGuard(*this, window, &page));
}

// Null for an unknown token. The returned copy shares ownership, so the server outlives a release
// during a read.
std::shared_ptr<const core::torrent::PieceServer> ShareRegistry::pieceServer(const QString& token) const {
  const auto it = shares_.constFind(token);
  return it == shares_.cend() ? nullptr : it->server;
}

void ShareRegistry::dropOwnedBy(const QObject* owner) {
  if (shares_.removeIf([owner](const auto& it) { return it.value().owner == owner; }) > 0) logCount();
}

void ShareRegistry::logCount() const {
  // Never the tokens: they are the shares' keys.
  qCInfo(lcSharing).noquote() << "live shares:" << shares_.size();
}

}  // namespace pellvane::shell
