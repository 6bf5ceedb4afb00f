#pragma once
// Tells when the network may have come back: the computer woke from sleep
// (logind's PrepareForSleep(false) on the system bus) or the network changed
// (QNetworkInformation, and on Linux the kernel's own messages). A burst of changes is told once, after it settles a
// moment, so the shares announce once on the new network.

#include <QObject>
#include <QTimer>

namespace pellvane::shell {

class NetworkReturn final : public QObject {
  Q_OBJECT

 public:
  explicit NetworkReturn(QObject* parent = nullptr);

 Q_SIGNALS:
  void returned();

 private Q_SLOTS:
  // Reached through QtDBus's string-based connect.
  void prepareForSleep(bool starting);

 private:
  void changed();

  QTimer settle_;
};

}  // namespace pellvane::shell
