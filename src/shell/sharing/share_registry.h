#pragma once
// The live shares: each built share's piece server under a random token, bound
// to the window whose page built it. Its pieces are served only to that
// window's page (PieceRequestGuard), until the page releases the share or the
// window goes.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "core/pages/system_nonce_source.h"
#include "shell/pages/piece_source.h"

class QWebEnginePage;

namespace pellvane::shell {

class ShareRegistry final : public QObject, public PieceSource {
  Q_OBJECT

 public:
  explicit ShareRegistry(QObject* parent = nullptr);

  // Keeps `server` for `owner` until released or `owner` is destroyed; the
  // token is 32 random bytes as 64 lowercase hex digits.
  [[nodiscard]] QString add(const QObject& owner, std::shared_ptr<const core::torrent::PieceServer> server);
  // Unknown tokens are ignored. A read still running finishes with the server
  // it took.
  void release(const QString& token);
  [[nodiscard]] bool ownedBy(const QString& token, const QObject& owner) const;
  [[nodiscard]] int size() const { return static_cast<int>(shares_.size()); }

  // Lets `page` (shown in `window`) read the pieces of the window's own shares
  // and no others.
  void guardPage(QWebEnginePage& page, const QObject& window) const;

  // PieceSource
  [[nodiscard]] std::shared_ptr<const core::torrent::PieceServer> pieceServer(const QString& token) const override;

 private:
  struct Share {
    std::shared_ptr<const core::torrent::PieceServer> server;
    const QObject* owner = nullptr;
  };
  void dropOwnedBy(const QObject* owner);
  void logCount() const;

  QHash<QString, Share> shares_;
  core::SystemNonceSource random_;
};

}  // namespace pellvane::shell
