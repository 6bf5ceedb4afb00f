#pragma once
// One GET of the updater, reported step by step: the final response's status
// and length once, then each chunk as it arrives, then the end. Deletes
// itself once it has ended or was cancelled.

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/util/result.h"

class QNetworkReply;

namespace pellvane::shell {

class UpdateTransfer : public QObject {
  Q_OBJECT

 public:
  struct Handlers {
    // Once, before any chunk. An error ends the transfer with it.
    std::function<core::Status(int httpStatus, std::optional<std::uint64_t> contentLength)> response;
    // Each chunk of the body, in order. An error ends the transfer with it.
    std::function<core::Status(const QByteArray& chunk)> chunk;
    // Once, last: Ok after the whole body, or why it failed.
    std::function<void(core::Status)> done;
  };

  // Takes the reply over; `inactivityTimeout` is the reply's own, for the text.
  UpdateTransfer(QNetworkReply* reply, Handlers handlers, std::chrono::seconds inactivityTimeout,
                 QObject* parent = nullptr);

  // Stops the transfer; no handler is called any more.
  void cancel();

 private:
  void onReadyRead();
  void onFinished();
  [[nodiscard]] bool beginResponse();
  [[nodiscard]] bool deliverAvailable();
  void end(core::Status status);

  QPointer<QNetworkReply> reply_;
  Handlers handlers_;
  std::chrono::seconds inactivityTimeout_;
  bool responded_ = false;
  bool ended_ = false;
};

}  // namespace pellvane::shell
