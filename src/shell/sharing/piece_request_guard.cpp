#include "shell/sharing/piece_request_guard.h"

#include "shell/pages/page_scheme.h"
#include "shell/pages/piece_source.h"
#include "shell/sharing/share_registry.h"

namespace pellvane::shell {

PieceRequestGuard::PieceRequestGuard(const ShareRegistry& shares, const QObject& window, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), shares_(shares), window_(window) {}

void PieceRequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const QUrl url = info.requestUrl();
  if (!isShellOrigin(url)) return;
  // The same path the page scheme handler reads, so both agree on what a piece request is.
  const QString path = url.path(QUrl::FullyEncoded);
  if (!path.startsWith(PieceSource::pathPrefix())) return;
  const QString token = path.mid(PieceSource::pathPrefix().size()).section(u'/', 0, 0);
  if (!shares_.ownedBy(token, window_)) info.block(true);
}

}  // namespace pellvane::shell
