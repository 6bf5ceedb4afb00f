// The freedesktop notification service (org.freedesktop.Notifications) on
// the session bus.
#include "shell/tray/desktop_notices.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <QWidget>

namespace pellvane::shell {

namespace {

using namespace Qt::StringLiterals;

const QString kService = u"org.freedesktop.Notifications"_s;
const QString kPath = u"/org/freedesktop/Notifications"_s;
const QString kInterface = u"org.freedesktop.Notifications"_s;
// Names only a connection opened to a given address, which is how the destructor tells it from the
// shared session bus.
const QString kConnectionName = u"pellvane-notices"_s;

// Services may read the body as markup.
QString plainBody(const QString& text) { return text.toHtmlEscaped(); }

}  // namespace

struct DesktopNotices::Bus {
  QDBusConnection connection;
};

DesktopNotices::DesktopNotices(QObject& trayOwner, const QString& busAddress, QObject* parent)
    : QObject(parent),
      trayOwner_(trayOwner),
      bus_(std::make_unique<Bus>(Bus{busAddress.isEmpty()
                                         ? QDBusConnection::sessionBus()
                                         : QDBusConnection::connectToBus(busAddress, kConnectionName)})) {
  // Without a bus there are no signals to subscribe to.
  if (!bus_->connection.isConnected()) return;
  // SLOT looks the slot up by its text at run time, so its parameter types must keep matching both
  // the declaration and the signal's arguments.
  bus_->connection.connect(kService, kPath, kInterface, u"ActionInvoked"_s, this, SLOT(onActionInvoked(uint, QString)));
  bus_->connection.connect(kService, kPath, kInterface, u"NotificationClosed"_s, this,
                           SLOT(onNotificationClosed(uint, uint)));
}

DesktopNotices::~DesktopNotices() {
  // The session bus connection is shared by the whole process, so only a connection made here
  // under kConnectionName is closed.
  if (bus_->connection.name() == kConnectionName) QDBusConnection::disconnectFromBus(kConnectionName);
}

// Returns Service once the call is sent, without waiting for an answer, so the GUI thread is not
// held up by Notify. Nowhere makes show try the tray.
DesktopNotices::Shown DesktopNotices::showOnService(const QString& text, QWidget* window) {
  QDBusConnectionInterface* bus = bus_->connection.interface();
  if (bus == nullptr) return Shown::Nowhere;
  // Most services start on their first call.
  if (!bus->isServiceRegistered(kService).value() && !bus->activatableServiceNames().value().contains(kService)) {
    return Shown::Nowhere;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, u"Notify"_s);
  const QString app = QCoreApplication::applicationName();
  // The argument types must match Notify's signature, hence the unsigned 0, which asks for a new
  // notice instead of replacing one. Actions come as key and label pairs; the key "default" is the
  // one onActionInvoked tests for. The -1 leaves the display time to the service.
  call << app << 0U << QString() << app << plainBody(text) << QStringList{u"default"_s, u"Show"_s}
       << QVariantMap{{u"desktop-entry"_s, app.toLower()}} << -1;
  // Being a child of this object, a pending watcher goes with it and its handler cannot run
  // afterwards.
  auto* watcher = new QDBusPendingCallWatcher(bus_->connection.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, target = QPointer<QWidget>(window)](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusPendingReply<uint> reply = *finished;
            // The id is known only from the reply, so a click can be matched to its window from
            // here on; an error reply stores nothing.
            if (reply.isValid()) windows_.insert(reply.value(), target);
          });
  return Shown::Service;
}

// Ids missing from windows_, such as those of other programs' notices, are ignored. If the window
// has gone, its QPointer is null and clicked does nothing.
void DesktopNotices::onActionInvoked(uint id, const QString& action) {
  if (action != u"default"_s) return;
  const auto it = windows_.constFind(id);
  if (it != windows_.constEnd()) clicked(it->data());
}

void DesktopNotices::onNotificationClosed(uint id, uint) { windows_.remove(id); }

}  // namespace pellvane::shell
