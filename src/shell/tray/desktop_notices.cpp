/*
 * Shows a page's notice by the first route that works: the notification service, then the tray
 * icon's message. A click on either ends in clicked, which restores the notice's window. The
 * share_notify operation feeds it with text and window from the calling page.
 */
#include "shell/tray/desktop_notices.h"

#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QWidget>

#include <string>

#include "shell/bridge/operation_handlers.h"
#include "shell/gui/shell_window.h"

namespace pellvane::shell {

namespace {

// A page's notice is a line, never a document.
constexpr qsizetype kLongestText = 500;

}  // namespace

DesktopNotices::Shown DesktopNotices::showOnTray(const QString& text, QWidget* window) {
  // Looked up at each notice because the icon may be made after this object; findChild also
  // searches below direct children.
  auto* tray = trayOwner_.findChild<QSystemTrayIcon*>();
  if (tray == nullptr || !tray->isVisible() || !QSystemTrayIcon::supportsMessages()) return Shown::Nowhere;
  // Connects once per icon; otherwise each further notice would add a handler and one click would
  // run clicked several times.
  if (connectedTray_ != tray) {
    connectedTray_ = tray;
    connect(tray, &QSystemTrayIcon::messageClicked, this, [this] { clicked(trayWindow_); });
  }
  // The tray has one message at a time: a click is about the last one.
  trayWindow_ = window;
  tray->showMessage(QCoreApplication::applicationName(), text, QSystemTrayIcon::Information);
  return Shown::TrayMessage;
}

void DesktopNotices::clicked(QWidget* window) {
  if (window == nullptr) return;
  if (auto* shellWindow = qobject_cast<ShellWindow*>(window)) {
    // Clears only the minimized bit, so a maximized window comes back maximized.
    shellWindow->setWindowState(shellWindow->windowState() & ~Qt::WindowMinimized);
    shellWindow->present();
    return;
  }
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
}

DesktopNotices::Shown DesktopNotices::show(const QString& text, QWidget* window) {
  const Shown shown = showOnService(text, window);
  return shown == Shown::Nowhere ? showOnTray(text, window) : shown;
}

void registerShareNotices(OperationHandlers& operations, DesktopNotices& notices) {
  operations.add(
      "share_notify", [&notices](const CallContext& context, const nlohmann::ordered_json& args, BridgeReply reply) {
        const auto text = args.find("text");
        // The type is tested before get_ref, which throws on a value that is not a string.
        if (text == args.end() || !text->is_string() || text->get_ref<const std::string&>().empty()) {
          reply.reject("share_notify needs the notice's text");
          return;
        }
        notices.show(QString::fromStdString(text->get<std::string>()).left(kLongestText), context.window.data());
        // Resolves even when the notice was shown nowhere.
        reply.resolve(nullptr);
      });
}

}  // namespace pellvane::shell
