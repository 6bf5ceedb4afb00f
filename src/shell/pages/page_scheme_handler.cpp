#include "shell/pages/page_scheme_handler.h"

#include <QBuffer>
#include <QByteArray>
#include <QMultiMap>
#include <QPointer>
#include <QWebEngineUrlRequestJob>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/pages/page_server.h"
#include "core/pages/policy_meta.h"
#include "core/torrent/piece_server.h"
#include "shell/pages/large_result_store.h"
#include "shell/pages/page_scheme.h"
#include "shell/pages/piece_source.h"

namespace pellvane::shell {

using namespace Qt::StringLiterals;

namespace {

// A read-only buffer over bytes it keeps alive (a text or a piece, not
// copied); the engine reads it on its own thread until the job (the buffer's
// parent) is destroyed.
template <typename Bytes>
class SharedBytesBuffer final : public QBuffer {
 public:
  SharedBytesBuffer(std::shared_ptr<const Bytes> bytes, QObject* parent) : QBuffer(parent), bytes_(std::move(bytes)) {
    setData(
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes_->data()), static_cast<qsizetype>(bytes_->size())));
    open(QIODevice::ReadOnly);
  }

 private:
  std::shared_ptr<const Bytes> bytes_;
};

void reply(QWebEngineUrlRequestJob* job, const QByteArray& mimeType, std::string body) {
  auto* buffer = new SharedBytesBuffer<std::string>(std::make_shared<const std::string>(std::move(body)), job);
  job->reply(mimeType, buffer);
}

// Two piece reads at once keep a reader's requests flowing while a disk seeks.
constexpr int kPieceReaders = 2;
constexpr qsizetype kTokenLength = 64;
constexpr qsizetype kMaxIndexDigits = 19;

bool isLowerHex(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

struct PieceAddress {
  QString token;
  std::uint64_t index = 0;
};

// "<64 lowercase hex digits>/<decimal index>", nothing else.
std::optional<PieceAddress> parsePieceAddress(const QString& text) {
  const qsizetype slash = text.indexOf(u'/');
  if (slash != kTokenLength) return std::nullopt;
  const QString token = text.left(slash);
  const QString index = text.mid(slash + 1);
  if (!std::all_of(token.begin(), token.end(), isLowerHex)) return std::nullopt;
  if (index.isEmpty() || index.size() > kMaxIndexDigits || !std::all_of(index.begin(), index.end(), isDigit)) {
    return std::nullopt;
  }
  return PieceAddress{token, index.toULongLong()};
}

}  // namespace

PageSchemeHandler::PageSchemeHandler(const core::PageServer& pages, LargeResultStore& results,
                                     const PieceSource& pieces, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), pages_(pages), results_(results), pieces_(pieces) {
  pieceReads_.setMaxThreadCount(kPieceReaders);
}

PageSchemeHandler::~PageSchemeHandler() { pieceReads_.waitForDone(); }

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
  if (path.startsWith(PieceSource::pathPrefix())) {
    servePiece(job, path.mid(PieceSource::pathPrefix().size()));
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
    const core::LowercasedHeaderPolicy delivery = core::policyForLowercasedHeader(*served->contentSecurityPolicy);
    QMultiMap<QByteArray, QByteArray> headers;
    headers.insert(QByteArrayLiteral("Content-Security-Policy"), QByteArray::fromStdString(delivery.header));
    job->setAdditionalResponseHeaders(headers);
    if (delivery.needsMeta) body = core::withPolicyMeta(body, *served->contentSecurityPolicy);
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
  auto* buffer = new SharedBytesBuffer<std::string>(std::move(text), job);
  job->reply(QByteArrayLiteral("text/plain"), buffer);
}

void PageSchemeHandler::servePiece(QWebEngineUrlRequestJob* job, const QString& tokenAndIndex) {
  // Only the shell's own pages may read a share; which window's page may read
  // which share is checked before the request gets here (the sharing
  // feature's per-page request guard).
  if (!isShellOrigin(job->initiator())) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const std::optional<PieceAddress> address = parsePieceAddress(tokenAndIndex);
  std::shared_ptr<const core::torrent::PieceServer> server = address ? pieces_.pieceServer(address->token) : nullptr;
  if (!server || address->index >= server->pieceCount()) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The disk is read on a worker, and the piece checked against its digest
  // there (PieceServer::piece); the job is answered back here, unless the
  // engine has deleted it meanwhile.
  pieceReads_.start([this, target = QPointer<QWebEngineUrlRequestJob>(job), server = std::move(server),
                     index = address->index]() mutable {
    auto piece = server->piece(index);
    server.reset();
    // Shared so that the queued call stays copyable; the buffer keeps it alive.
    auto bytes = piece ? std::make_shared<const std::vector<unsigned char>>(std::move(piece).value()) : nullptr;
    QMetaObject::invokeMethod(
        this,
        [target = std::move(target), bytes = std::move(bytes)]() mutable {
          if (!target) return;
          // A file changed since the build (replaced, resized or written in
          // place): never other bytes. Qt 6.4 cannot answer a custom scheme
          // with a status, so the request fails.
          if (!bytes) {
            target->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
          }
          auto* buffer = new SharedBytesBuffer<std::vector<unsigned char>>(std::move(bytes), target.data());
          target->reply(QByteArrayLiteral("application/octet-stream"), buffer);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace pellvane::shell
