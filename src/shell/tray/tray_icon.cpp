#include "shell/tray/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/contract/texts.h"
#include "shell/gui/share_windows.h"
#include "shell/tray/tray_icon_data.h"

namespace pellvane::shell {

using namespace Qt::StringLiterals;

namespace {

struct Entry {
  const char16_t* id;
  std::string_view text;
};

// In this order, no separators, no shortcuts, icons or checks.
constexpr Entry kEntries[] = {
    {u"share", core::texts::kTrayShareFile},
    {u"share_folder", core::texts::kTrayShareFolder},
    {u"quit", core::texts::kTrayQuit},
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
    QAction* action = tray->menu_->addAction(QString::fromUtf8(entry.text.data(), qsizetype(entry.text.size())));
    action->setObjectName(id);
    action->setData(id);
    action->setIconVisibleInMenu(false);
    // Queued so that the menu has closed before a dialog opens.
    connect(
        action, &QAction::triggered, tray.get(), [raw = tray.get(), id] { raw->choose(id); }, Qt::QueuedConnection);
  }

  QImage picture;
  if (!picture.loadFromData(png, "PNG") || picture.isNull()) {
    return core::makeError(core::ErrorCode::Format, "the tray icon's picture could not be decoded");
  }
  picture = picture.convertToFormat(QImage::Format_RGBA8888);

  tray->icon_ = new QSystemTrayIcon(QIcon(QPixmap::fromImage(picture)), tray.get());
  tray->icon_->setToolTip(u"Pellvane \u2014 peer-to-peer file sharing"_s);
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // Some Linux desktops have no notification area: run on without showing the icon.
    std::fputs("Pellvane: this desktop has no system tray; running without the tray icon\n", stderr);
    return tray;
  }
  tray->icon_->show();

  // Qt's XEmbed tray icon reports a click when the button goes down; the menu
  // belongs to the release, so that icon's own window is watched for it.
  bool watchesRelease = false;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (std::strcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0) {
      widget->installEventFilter(tray.get());
      watchesRelease = true;
    }
  }
  if (!watchesRelease) {
    // Other tray hosts (StatusNotifierItem) report the finished click.
    connect(tray->icon_, &QSystemTrayIcon::activated, tray.get(),
            [raw = tray.get()](QSystemTrayIcon::ActivationReason reason) {
              if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) raw->openMenu();
            });
  }
  return tray;
}

void TrayIcon::choose(const QString& id) { handle_tray_menu(host_, id); }

void TrayIcon::openMenu() { menu_->popup(QCursor::pos()); }

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    const auto button = static_cast<QMouseEvent*>(event)->button();
    if (button == Qt::LeftButton || button == Qt::RightButton) openMenu();
  }
  return QObject::eventFilter(watched, event);
}

core::Status create_tray(WindowHost& host, QObject& owner) {
  auto tray = TrayIcon::create(host, trayIconPng());
  if (!tray) return std::move(tray).error();
  tray->release()->setParent(&owner);
  return core::Ok{};
}

}  // namespace pellvane::shell
