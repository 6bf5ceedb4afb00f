#pragma once
// The updater's HTTPS client: GET only, TLS always verified against the
// system's authorities (plus a test build's own), no plain HTTP, no proxy, a
// time-out only for a server that goes silent, and the updater's Accept and
// User-Agent headers. Runs on Qt's
// network thread; its reports arrive on the thread that made the request.

#include <QList>
#include <QObject>
#include <QSslCertificate>

#include <chrono>
#include <optional>
#include <string>

#include "core/util/result.h"
#include "shell/update/update_transfer.h"

class QNetworkAccessManager;

namespace pellvane::shell {

class UpdateTransport : public QObject {
  Q_OBJECT

 public:
  UpdateTransport(std::string userAgent, std::string extraCaFile, std::chrono::seconds inactivityTimeout,
                  QObject* parent = nullptr);

  // Fails at once for an address that is not HTTPS.
  [[nodiscard]] core::Result<UpdateTransfer*> get(const std::string& url, const char* accept,
                                                  UpdateTransfer::Handlers handlers);

 private:
  [[nodiscard]] const QList<QSslCertificate>& authorities();

  QNetworkAccessManager* network_;
  std::string userAgent_;
  std::string extraCaFile_;
  std::chrono::seconds inactivityTimeout_;
  std::optional<QList<QSslCertificate>> authorities_;
};

}  // namespace pellvane::shell
