#include "shell/gui/shell_page.h"

#include <QLoggingCategory>
#include <QTimer>
#include <QWebEngineNewWindowRequest>

#include "shell/pages/page_scheme.h"

namespace pellvane::shell {

namespace {
// Refusals are quiet for the user; QT_LOGGING_RULES="pellvane.navigation.info=true"
// shows them.
Q_LOGGING_CATEGORY(lcNavigation, "pellvane.navigation", QtWarningMsg)
}  // namespace

ShellPage::ShellPage(QWebEngineProfile& profile, QObject* parent) : QWebEnginePage(&profile, parent) {
  connect(this, &QWebEnginePage::newWindowRequested, this, &ShellPage::refuseNewWindow);
  connect(this, &QWebEnginePage::urlChanged, this, &ShellPage::addressChanged);
}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  // The pages never move by form, and nothing they show links anywhere else.
  if (type == NavigationTypeFormSubmitted || !isShellOrigin(url)) {
    qCInfo(lcNavigation).noquote() << "refused navigation to" << url.toString(QUrl::RemoveUserInfo);
    return false;
  }
  if (isMainFrame) Q_EMIT documentReplaced();
  return true;
}

void ShellPage::refuseNewWindow(const QWebEngineNewWindowRequest& request) {
  // Not opened: createWindow() makes nothing either.
  qCInfo(lcNavigation).noquote() << "refused a new window for" << request.requestedUrl().toString(QUrl::RemoveUserInfo);
}

QWebEnginePage* ShellPage::createWindow(WebWindowType) { return nullptr; }

void ShellPage::addressChanged(const QUrl& url) {
  if (isShellOrigin(url)) {
    lastShellAddress_ = url;
    return;
  }
  if (url.isEmpty()) return;
  // Only addresses the engine does not ask about get here (about:blank). The
  // document that called is gone; the window shows its own page again.
  qCInfo(lcNavigation).noquote() << "left for" << url.toString(QUrl::RemoveUserInfo) << "- back to the page";
  Q_EMIT documentReplaced();
  if (lastShellAddress_.isValid()) {
    QTimer::singleShot(0, this, [this, home = lastShellAddress_] { load(home); });
  }
}

}  // namespace pellvane::shell
