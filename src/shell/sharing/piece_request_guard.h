#pragma once
// Installed on each window's page: blocks the page's requests for the pieces
// of shares that another window built, or that are no longer live. The page
// scheme handler serves one profile, so it cannot tell the windows apart;
// the page's own interceptor can.

#include <QWebEngineUrlRequestInterceptor>

namespace pellvane::shell {

class ShareRegistry;

class PieceRequestGuard final : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT

 public:
  // `shares` outlives the guard; `window` is the page's window.
  PieceRequestGuard(const ShareRegistry& shares, const QObject& window, QObject* parent);

  void interceptRequest(QWebEngineUrlRequestInfo& info) override;

 private:
  const ShareRegistry& shares_;
  const QObject& window_;
};

}  // namespace pellvane::shell
