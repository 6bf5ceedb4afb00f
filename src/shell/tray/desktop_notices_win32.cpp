// Windows shows the tray icon's message as a toast; there is no other service.
#include "shell/tray/desktop_notices.h"

namespace pellvane::shell {

struct DesktopNotices::Bus {};

DesktopNotices::DesktopNotices(QObject& trayOwner, const QString&, QObject* parent)
    : QObject(parent), trayOwner_(trayOwner), bus_(std::make_unique<Bus>()) {}

DesktopNotices::~DesktopNotices() = default;

DesktopNotices::Shown DesktopNotices::showOnService(const QString&, QWidget*) { return Shown::Nowhere; }

void DesktopNotices::onActionInvoked(uint, const QString&) {}

void DesktopNotices::onNotificationClosed(uint, uint) {}

}  // namespace pellvane::shell
