#pragma once
// The web page of a shell window. It never leaves the shell's own pages: a
// navigation to any other address (a link, a script setting `location`, a
// meta refresh, history) is refused quietly, as is every form submission,
// and no window or view is ever made for it (window.open, target=_blank).
// The engine lets a few addresses through without asking (about:blank): a
// window that lands on one is brought back to its own page. Every new
// document is announced before it loads, so that what the old one asked for
// is dropped.

#include <QUrl>
#include <QWebEnginePage>

class QWebEngineNewWindowRequest;

namespace pellvane::shell {

class ShellPage final : public QWebEnginePage {
  Q_OBJECT

 public:
  ShellPage(QWebEngineProfile& profile, QObject* parent);

 Q_SIGNALS:
  // The document showing now is about to be replaced (a reload included).
  void documentReplaced();

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  void refuseNewWindow(const QWebEngineNewWindowRequest& request);
  void addressChanged(const QUrl& url);

  QUrl lastShellAddress_;  // the last of the shell's own pages shown
};

}  // namespace pellvane::shell
