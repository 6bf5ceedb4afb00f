#pragma once
// The shell: the one registry of granted paths, the operations pages may call,
// the web engine's profile serving the embedded pages, and the windows, found
// by label. Owned by main() and destroyed before the QApplication, windows
// first.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

#include "core/files/allowed_paths.h"
#include "core/pages/page_table.h"
#include "core/pages/system_nonce_source.h"
#include "core/util/result.h"
#include "shell/bridge/operation_handlers.h"
#include "shell/files/qt_file_dialogs.h"
#include "shell/gui/window_host.h"
#include "shell/sharing/share_registry.h"

class QWebEngineProfile;

namespace pellvane::core {
class PageServer;
}

namespace pellvane::shell {

class LargeResultStore;
class PageSchemeHandler;
class ShellWindow;

class Application : public QObject, public WindowHost {
  Q_OBJECT

 public:
  static constexpr auto kMainLabel = "main";

  Application();
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The operations of the bridge; facilities add theirs before windows exist.
  [[nodiscard]] OperationHandlers& operations() { return operations_; }
  // The live shares, whose pieces the page scheme handler serves.
  [[nodiscard]] ShareRegistry& shares() { return shares_; }

  // Starts the web engine: checks for its helper process, then builds the
  // profile that serves the pages and injects the bridge's bootstrap.
  [[nodiscard]] core::Status startEngine();
  // The main window of the compiled-in configuration, shown and focused.
  [[nodiscard]] core::Status createMainWindow();

  [[nodiscard]] ShellWindow* window(const QString& label) const;
  [[nodiscard]] QList<ShellWindow*> windows() const;

  // The page asked for a restart: the event loop ends with status 0 and main()
  // starts the program again once this instance has let go of everything.
  void requestRestart();
  [[nodiscard]] bool restartRequested() const { return restartRequested_; }

  // WindowHost
  [[nodiscard]] bool hasWindow(const QString& label) const override;
  bool focusWindow(const QString& label) override;
  bool createWindow(const QString& label, const QString& pageAddress, const QString& title, QSize innerSize) override;
  [[nodiscard]] core::AllowedPaths& allowedPaths() override { return allowed_; }
  [[nodiscard]] core::FileDialogs& fileDialogs() override { return dialogs_; }
  void exitProgram(int status) override;

 private:
  ShellWindow* openWindow(const QString& label, const QUrl& url, const QString& title, QSize innerSize, bool resizable);

  core::AllowedPaths allowed_;  // first: everything else may use it
  QtFileDialogs dialogs_;
  ShareRegistry shares_;  // before the operations, whose builds add to it
  OperationHandlers operations_;
  core::SystemNonceSource nonces_;
  core::PageTable pageTable_;
  std::unique_ptr<core::PageServer> pageServer_;
  LargeResultStore* results_ = nullptr;
  QWebEngineProfile* profile_ = nullptr;
  PageSchemeHandler* schemeHandler_ = nullptr;
  QHash<QString, QPointer<ShellWindow>> windows_;
  bool restartRequested_ = false;
};

}  // namespace pellvane::shell
