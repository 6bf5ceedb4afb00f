#include "shell/pages/page_scheme_handler.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>

#include <memory>
#include <string>

#include "core/page_server.h"
#include "core/policy_meta.h"
#include "shell/pages/large_result_store.h"
#include "shell/pages/page_scheme.h"

namespace pellvane::shell {

using namespace Qt::StringLiterals;

namespace {

// A read-only buffer over bytes it keeps alive; the engine reads it on its own
// thread until the job (the buffer's parent) is destroyed.
class SharedBytesBuffer final : public QBuffer {
 public:
  SharedBytesBuffer(std::shared_ptr<const std::string> bytes, QObject* parent)
      : QBuffer(parent), bytes_(std::move(bytes)) {
    setData(QByteArray::fromRawData(bytes_->data(), static_cast<qsizetype>(bytes_->size())));
    open(QIODevice::ReadOnly);
  }

 private:
  std::shared_ptr<const std::string> bytes_;
};

void reply(QWebEngineUrlRequestJob* job, const QByteArray& mimeType, std::string body) {
  auto* buffer = new SharedBytesBuffer(std::make_shared<const std::string>(std::move(body)), job);
  job->reply(mimeType, buffer);
}

}  // namespace

PageSchemeHandler::PageSchemeHandler(const core::PageServer& pages, LargeResultStore& results, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), pages_(pages), results_(results) {}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || !isShellOrigin(url)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QString path = url.path(QUrl::FullyEncoded);
  if (path.startsWith(LargeResultStore::pathPrefix())) {
    serveParkedResult(job, path.mid(LargeResultStore::pathPrefix().size()));
    return;
  }

  auto served = pages_.serve(path.toStdString());
  if (!served) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  std::string body = std::move(served->body);
  if (served->contentSecurityPolicy) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    QMultiMap<QByteArray, QByteArray> headers;
    headers.insert(QByteArrayLiteral("Content-Security-Policy"),
                   QByteArray::fromStdString(*served->contentSecurityPolicy));
    job->setAdditionalResponseHeaders(headers);
#else
    // Qt before 6.6 cannot send response headers for a custom scheme: the
    // policy travels as the page's first <head> element instead.
    body = core::withPolicyMeta(body, *served->contentSecurityPolicy);
#endif
  }
  reply(job, QByteArray::fromStdString(served->mimeType), std::move(body));
}

void PageSchemeHandler::serveParkedResult(QWebEngineUrlRequestJob* job, const QString& token) {
  // Only the shell's own pages may claim a parked result.
  if (!isShellOrigin(job->initiator())) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  LargeResultStore::Text text = results_.take(token);
  if (!text) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* buffer = new SharedBytesBuffer(std::move(text), job);
  job->reply(QByteArrayLiteral("text/plain"), buffer);
}

}  // namespace pellvane::shell
