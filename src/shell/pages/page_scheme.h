#pragma once
// The shell's own origin, pellvane://app: a custom scheme registered as secure
// (WebCrypto and WebRTC need a secure context) and CORS-enabled (so the
// bridge's XMLHttpRequest can load from it), never with access to local files.

#include <QString>
#include <QUrl>

namespace pellvane::shell {

// Must run before the QApplication exists.
void registerPageScheme();

[[nodiscard]] QByteArray pageSchemeName();
[[nodiscard]] QUrl pageOrigin();
// The address of a page relative to the origin ("share.html?path=a%20b"); an
// address that is not a valid relative URL gives an invalid QUrl.
[[nodiscard]] QUrl pageUrl(const QString& relativeAddress);
// True for addresses on the shell's own origin.
[[nodiscard]] bool isShellOrigin(const QUrl& url);

}  // namespace pellvane::shell
