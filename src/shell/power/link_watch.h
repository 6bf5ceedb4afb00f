#pragma once
// The system's own word that a network link, address or route appeared. Qt's
// network information on Linux follows NetworkManager, or GLib's monitor
// whose reachability it never hears change: the kernel's route messages
// are what every Linux system has.

#include <QObject>

namespace pellvane::shell {

class LinkWatch final : public QObject {
  Q_OBJECT

 public:
  explicit LinkWatch(QObject* parent = nullptr);
  ~LinkWatch() override;
  LinkWatch(const LinkWatch&) = delete;
  LinkWatch& operator=(const LinkWatch&) = delete;

 Q_SIGNALS:
  // A link came up, or an address or a main route was added.
  void appeared();

 private:
  void read();

  int socket_ = -1;
};

}  // namespace pellvane::shell
