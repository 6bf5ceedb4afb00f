/*
 * Defines the origin the shell's pages load from: registers its scheme with the web engine, builds
 * page addresses on it and recognises URLs that belong to it.
 */
#include "shell/pages/page_scheme.h"

#include <QWebEngineUrlScheme>

namespace pellvane::shell {

using namespace Qt::StringLiterals;

namespace {
constexpr auto kScheme = "pellvane";
constexpr auto kHost = "app";
}  // namespace

void registerPageScheme() {
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QByteArray pageSchemeName() { return QByteArray(kScheme); }

QUrl pageOrigin() {
  QUrl url;
  url.setScheme(QLatin1StringView(kScheme));
  url.setHost(QLatin1StringView(kHost));
  url.setPath(u"/"_s);
  return url;
}

QUrl pageUrl(const QString& relativeAddress) {
  const QUrl relative = QUrl::fromEncoded(relativeAddress.toUtf8(), QUrl::StrictMode);
  // "//other/x" counts as relative because it has no scheme, yet resolving it would replace the
  // host, hence the separate host test.
  if (!relative.isValid() || !relative.isRelative() || !relative.host().isEmpty()) return {};
  return pageOrigin().resolved(relative);
}

bool isShellOrigin(const QUrl& url) {
  return url.scheme() == QLatin1StringView(kScheme) && url.host() == QLatin1StringView(kHost) && url.port() == -1 &&
         url.userInfo().isEmpty();
}

}  // namespace pellvane::shell
