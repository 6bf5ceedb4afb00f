#pragma once
// Serves the embedded pages on the shell's own scheme, from memory, and the
// large bridge results parked in the LargeResultStore. Every request is
// answered before requestStarted returns, so no job is kept: a job destroyed
// later takes its reply buffer with it.

#include <QWebEngineUrlSchemeHandler>

namespace pellvane::core {
class PageServer;
}

namespace pellvane::shell {

class LargeResultStore;

class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  PageSchemeHandler(const core::PageServer& pages, LargeResultStore& results, QObject* parent = nullptr);

  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  void serveParkedResult(QWebEngineUrlRequestJob* job, const QString& token);

  const core::PageServer& pages_;
  LargeResultStore& results_;
};

}  // namespace pellvane::shell
