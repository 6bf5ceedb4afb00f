/*
 * Starts the updater's GET requests. get() checks the address, sets the request's rules and wraps
 * Qt's reply in an UpdateTransfer, which reports to the caller's handlers from then on. The
 * network manager is shared by all requests, and the authorities are loaded once, when first
 * needed.
 */
#include "shell/update/update_transport.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>

namespace pellvane::shell {

namespace {

constexpr int kMaxRedirects = 10;

}  // namespace

UpdateTransport::UpdateTransport(std::string userAgent, std::string extraCaFile, std::chrono::seconds inactivityTimeout,
                                 QObject* parent)
    : QObject(parent),
      network_(new QNetworkAccessManager(this)),
      userAgent_(std::move(userAgent)),
      extraCaFile_(std::move(extraCaFile)),
      inactivityTimeout_(inactivityTimeout) {
  // Connects directly, whatever proxy the application has set.
  network_->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

const QList<QSslCertificate>& UpdateTransport::authorities() {
  // Reached only with an extra file configured; the list is then kept, so later requests do not
  // read the files again.
  if (!authorities_) {
    QList<QSslCertificate> all = QSslConfiguration::systemCaCertificates();
    if (!extraCaFile_.empty()) {
      all += QSslCertificate::fromPath(QString::fromStdString(extraCaFile_), QSsl::Pem);
    }
    authorities_ = std::move(all);
  }
  return *authorities_;
}

core::Result<UpdateTransfer*> UpdateTransport::get(const std::string& url, const char* accept,
                                                   UpdateTransfer::Handlers handlers) {
  const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  if (!address.isValid() || address.scheme() != u"https" || address.host().isEmpty()) {
    return core::makeError(core::ErrorCode::InvalidArgument, "the updater only fetches https addresses");
  }
  QNetworkRequest request(address);
  request.setRawHeader("Accept", accept);
  request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromStdString(userAgent_));
  // Redirects may move to another HTTPS host, never down to plain HTTP.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(kMaxRedirects);
  // Each check asks the server rather than a cache, and the two cookie settings below neither send
  // nor store cookies.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  // Restarted by every byte that arrives: only a silent server runs out.
  request.setTransferTimeout(static_cast<int>(std::chrono::milliseconds(inactivityTimeout_).count()));
  if (!extraCaFile_.empty()) {
    // The peer is always verified; a test build only adds its own authority.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // This list replaces the default one, which is why authorities() starts from the system's
    // certificates.
    tls.setCaCertificates(authorities());
    request.setSslConfiguration(tls);
  }
  // The transfer deletes itself when it ends, so the caller must drop the pointer once done has
  // been called.
  return new UpdateTransfer(network_->get(request), std::move(handlers), inactivityTimeout_, this);
}

}  // namespace pellvane::shell
