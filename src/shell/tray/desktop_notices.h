#pragma once
// Notices on the desktop about a share ("holiday.mp4 — downloaded by Chrome on
// Android"). On Linux they go to the notification service on the session bus
// when one is there, else to the tray icon's message; a click on a notice
// brings forward the window it is about.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QSystemTrayIcon;
class QWidget;

namespace pellvane::shell {

class OperationHandlers;

class DesktopNotices final : public QObject {
  Q_OBJECT

 public:
  enum class Shown { Service, TrayMessage, Nowhere };

  // `trayOwner` holds the tray icon, which the set-up step makes later.
  // `busAddress`: the session bus's address to use, empty for the session bus.
  DesktopNotices(QObject& trayOwner, const QString& busAddress, QObject* parent = nullptr);
  ~DesktopNotices() override;

  // `window` may be null or go away before the click.
  Shown show(const QString& text, QWidget* window);

 private:
  Shown showOnService(const QString& text, QWidget* window);
  Shown showOnTray(const QString& text, QWidget* window);
  void clicked(QWidget* window);

 private Q_SLOTS:
  // The service's signals, by the old connect: QtDBus knows no other.
  void onActionInvoked(uint id, const QString& action);
  void onNotificationClosed(uint id, uint reason);

 private:
  struct Bus;
  QObject& trayOwner_;
  std::unique_ptr<Bus> bus_;
  // Notice id → its window, until the service closes the notice.
  QHash<uint, QPointer<QWidget>> windows_;
  QPointer<QSystemTrayIcon> connectedTray_;
  QPointer<QWidget> trayWindow_;
};

// share_notify: { text } from a share window's page; a click on the notice
// brings that window forward. Answers null.
void registerShareNotices(OperationHandlers& operations, DesktopNotices& notices);

}  // namespace pellvane::shell
