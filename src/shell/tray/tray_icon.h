#pragma once
// The notification-area icon and its menu: "Share a file…", "Share a folder…",
// "Quit Pellvane" (ids share, share_folder, quit). Releasing the left or right
// button over the icon opens the menu at the pointer; a click does nothing else.
//
// The object passed to create_tray owns the tray and must be destroyed before
// the QApplication. On a desktop with no tray area create_tray succeeds without an icon and says
// so on standard error.

#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <memory>

#include "core/util/result.h"

class QEvent;
class QMenu;
class QSystemTrayIcon;

namespace pellvane::shell {

class WindowHost;

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  ~TrayIcon() override;

  // Builds the menu and decodes `png`; shows the icon when the desktop has a
  // tray area. Menu choices go to handle_tray_menu(host, id). `host` must
  // outlive the result.
  [[nodiscard]] static core::Result<std::unique_ptr<TrayIcon>> create(WindowHost& host, QByteArrayView png);

  // Not shown on a desktop without a tray area.
  [[nodiscard]] QSystemTrayIcon* systemTrayIcon() const { return icon_; }
  [[nodiscard]] QMenu* menu() const { return menu_.get(); }

 private:
  explicit TrayIcon(WindowHost& host);
  void choose(const QString& id);
  void openMenu();
  bool eventFilter(QObject* watched, QEvent* event) override;

  WindowHost& host_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* icon_ = nullptr;
};

// The set-up step's tray: TrayIcon::create with the program's stored picture,
// made a child of `owner` so that it lives until the program ends.
[[nodiscard]] core::Status create_tray(WindowHost& host, QObject& owner);

}  // namespace pellvane::shell
