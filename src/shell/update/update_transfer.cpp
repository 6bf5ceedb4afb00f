/*
 * Turns the signals of one QNetworkReply into ordered handler calls. Both readyRead and finished
 * go through beginResponse and then deliverAvailable, so the status is judged before any body byte
 * is passed on. Every outcome but a cancel leaves through end, and ended_ makes whichever of end
 * and cancel comes first the last.
 */
#include "shell/update/update_transfer.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace pellvane::shell {

UpdateTransfer::UpdateTransfer(QNetworkReply* reply, Handlers handlers, std::chrono::seconds inactivityTimeout,
                               QObject* parent)
    : QObject(parent), reply_(reply), handlers_(std::move(handlers)), inactivityTimeout_(inactivityTimeout) {
  // Makes the reply a child, so it is deleted together with the transfer.
  reply->setParent(this);
  connect(reply, &QNetworkReply::readyRead, this, &UpdateTransfer::onReadyRead);
  connect(reply, &QNetworkReply::finished, this, &UpdateTransfer::onFinished);
}

void UpdateTransfer::cancel() {
  if (ended_) return;
  ended_ = true;
  if (reply_) {
    // abort() emits finished at once, so the connection is cut first; otherwise onFinished() would
    // run inside this call.
    reply_->disconnect(this);
    reply_->abort();
  }
  deleteLater();
}

bool UpdateTransfer::beginResponse() {
  if (responded_) return true;
  responded_ = true;
  const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
  std::optional<std::uint64_t> contentLength;
  // A missing or negative length is reported as unknown, not as 0.
  if (length.isValid() && length.toLongLong() >= 0) contentLength = static_cast<std::uint64_t>(length.toLongLong());
  if (auto ok = handlers_.response(status.toInt(), contentLength); !ok) {
    end(std::move(ok).error());
    return false;
  }
  return true;
}

bool UpdateTransfer::deliverAvailable() {
  const QByteArray chunk = reply_->readAll();
  if (chunk.isEmpty()) return true;
  if (auto ok = handlers_.chunk(chunk); !ok) {
    end(std::move(ok).error());
    return false;
  }
  return true;
}

void UpdateTransfer::onReadyRead() {
  if (ended_ || !reply_) return;
  // Body bytes mean the final response (redirects are followed inside Qt).
  if (!beginResponse()) return;
  (void)deliverAvailable();
}

void UpdateTransfer::onFinished() {
  if (ended_ || !reply_) return;
  const bool answered = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
  // A response without a body brings no readyRead, so its status is first reported here; bytes
  // still unread are delivered before the outcome is decided.
  if (answered) {
    // A status outside 2xx ends here too: the response handler refuses it.
    if (!beginResponse() || !deliverAvailable()) return;
  }
  // After an accepted status, any error (a connection cut mid-body, TLS) fails.
  if (reply_->error() == QNetworkReply::OperationCanceledError) {
    // Only the transfer time-out cancels a reply that is still connected here.
    end(core::makeError(core::ErrorCode::Network, "the update server sent nothing for " +
                                                      std::to_string(inactivityTimeout_.count()) + " seconds"));
    return;
  }
  if (reply_->error() != QNetworkReply::NoError) {
    end(core::makeError(core::ErrorCode::Network, reply_->errorString().toStdString()));
    return;
  }
  if (!responded_) {
    end(core::makeError(core::ErrorCode::Network, "the server sent no response"));
    return;
  }
  end(core::Ok{});
}

void UpdateTransfer::end(core::Status status) {
  if (ended_) return;
  ended_ = true;
  if (reply_) {
    reply_->disconnect(this);
    if (reply_->isRunning()) reply_->abort();
  }
  // Deletion waits for the event loop, so the object still exists while done runs.
  deleteLater();
  handlers_.done(std::move(status));
}

}  // namespace pellvane::shell
