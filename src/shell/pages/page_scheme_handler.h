#pragma once
// Serves the embedded pages on the shell's own scheme, from memory, the
// large bridge results parked in the LargeResultStore, and the pieces of live
// shares. Pages and results are answered before requestStarted returns; a
// piece is read on a worker and answered afterwards, to a job that may have
// gone meanwhile (the engine deletes a cancelled job).

#include <QThreadPool>
#include <QWebEngineUrlSchemeHandler>

namespace pellvane::core {
class PageServer;
}

namespace pellvane::shell {

class LargeResultStore;
class PieceSource;

class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  PageSchemeHandler(const core::PageServer& pages, LargeResultStore& results, const PieceSource& pieces,
                    QObject* parent = nullptr);
  // Waits for the piece reads still running.
  ~PageSchemeHandler() override;

  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  void serveParkedResult(QWebEngineUrlRequestJob* job, const QString& token);
  void servePiece(QWebEngineUrlRequestJob* job, const QString& tokenAndIndex);

  const core::PageServer& pages_;
  LargeResultStore& results_;
  const PieceSource& pieces_;
  QThreadPool pieceReads_;
};

}  // namespace pellvane::shell
