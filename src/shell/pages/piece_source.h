#pragma once
// Where the page scheme handler finds a live share's pieces by token. The
// sharing feature keeps the shares; the pages only serve their bytes.

#include <QString>

#include <memory>

namespace pellvane::core::torrent {
class PieceServer;
}

namespace pellvane::shell {

class PieceSource {
 public:
  PieceSource() = default;
  PieceSource(const PieceSource&) = delete;
  PieceSource& operator=(const PieceSource&) = delete;
  virtual ~PieceSource() = default;

  // The request path prefix (the contract's piecePrefix): <prefix><token>/<index>.
  [[nodiscard]] static QString pathPrefix();

  // The share of `token`, or null when none is live. Called on the
  // user-interface thread; the server it returns may be read on any thread.
  [[nodiscard]] virtual std::shared_ptr<const core::torrent::PieceServer> pieceServer(const QString& token) const = 0;
};

}  // namespace pellvane::shell
