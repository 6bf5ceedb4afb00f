#include "app/tray_icon.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstdio>

#include "app/share_windows.h"
#include "app/tray_icon_data.h"

namespace pellvane::app {

using namespace Qt::StringLiterals;

namespace {

struct Entry {
  const char16_t* id;
  const char16_t* text;
};

// In this order, no separators, no shortcuts, icons or checks.
constexpr Entry kEntries[] = {
    {u"share", u"Share a file\u2026"},
    {u"share_folder", u"Share a folder\u2026"},
    {u"quit", u"Quit Pellvane"},
};

}  // namespace

TrayIcon::TrayIcon(WindowHost& host) : host_(host) {}

TrayIcon::~TrayIcon() {
  if (icon_ != nullptr) icon_->hide();
}

core::Result<std::unique_ptr<TrayIcon>> TrayIcon::create(WindowHost& host, QByteArrayView png) {
  std::unique_ptr<TrayIcon> tray(new TrayIcon(host));

  tray->menu_ = std::make_unique<QMenu>();
  tray->menu_->setSeparatorsCollapsible(false);
  for (const Entry& entry : kEntries) {
    const QString id = QString::fromUtf16(entry.id);
    QAction* action = tray->menu_->addAction(QString::fromUtf16(entry.text));
    action->setObjectName(id);
    action->setData(id);
    action->setIconVisibleInMenu(false);
    // Queued so that the menu has closed before a dialog opens.
    connect(action, &QAction::triggered, tray.get(), [raw = tray.get(), id] { raw->choose(id); }, Qt::QueuedConnection);
  }

  QImage picture;
  if (!picture.loadFromData(png, "PNG") || picture.isNull()) {
    return core::makeError(core::ErrorCode::Format, "the tray icon's picture could not be decoded");
  }
  picture = picture.convertToFormat(QImage::Format_RGBA8888);

  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // Some Linux desktops have no notification area: run on without the icon.
    std::fputs("Pellvane: this desktop has no system tray; running without the tray icon\n", stderr);
    return tray;
  }

  tray->icon_ = new QSystemTrayIcon(QIcon(QPixmap::fromImage(picture)), tray.get());
  tray->icon_->setToolTip(u"Pellvane \u2014 peer-to-peer file sharing"_s);
  // The system opens this menu itself on a right click.
  tray->icon_->setContextMenu(tray->menu_.get());
  connect(tray->icon_, &QSystemTrayIcon::activated, tray.get(), [raw = tray.get()](QSystemTrayIcon::ActivationReason reason) {
    // A left click opens the same menu at the pointer and does nothing else.
    if (reason == QSystemTrayIcon::Trigger) raw->menu_->popup(QCursor::pos());
  });
  tray->icon_->show();
  return tray;
}

void TrayIcon::choose(const QString& id) { handle_tray_menu(host_, id); }

core::Status create_tray(WindowHost& host, QObject& owner) {
  auto tray = TrayIcon::create(host, trayIconPng());
  if (!tray) return std::move(tray).error();
  tray->release()->setParent(&owner);
  return core::Ok{};
}

}  // namespace pellvane::app
