#include "shell/application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "core/pages/content_policy.h"
#include "core/pages/page_server.h"
#include "shell/engine_check.h"
#include "shell/gui/file_drop_guard.h"
#include "shell/gui/shell_window.h"
#include "shell/pages/embedded_pages.h"
#include "shell/pages/large_result_store.h"
#include "shell/pages/page_scheme.h"
#include "shell/pages/page_scheme_handler.h"
#include "shell/tray/tray_icon_data.h"
#include "shell/window_operations.h"

namespace pellvane::shell {

using namespace Qt::StringLiterals;

namespace {

constexpr QSize kMainWindowSize{420, 560};

core::Result<QString> readResource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return core::makeError(core::ErrorCode::Internal, "the resource " + path.toStdString() + " is missing");
  }
  return QString::fromUtf8(file.readAll());
}

// Qt's qwebchannel.js and the bootstrap, in one function scope so that neither
// leaves a global behind; run in the page's main world before any page script.
core::Result<QWebEngineScript> bridgeScript() {
  auto channel = readResource(u":/qtwebchannel/qwebchannel.js"_s);
  if (!channel) return std::move(channel).error();
  auto bootstrap = readResource(u":/pellvane/bridge_bootstrap.js"_s);
  if (!bootstrap) return std::move(bootstrap).error();
  QWebEngineScript script;
  script.setName(u"pellvane-bridge"_s);
  script.setSourceCode(u"(function () {\n"_s + *channel + u"\n;\n"_s + *bootstrap + u"\n})();\n"_s);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

}  // namespace

Application::Application() : pageTable_(embeddedPages()) { registerWindowOperations(operations_); }

Application::~Application() {
  // Pages before the profile they belong to.
  for (const QPointer<ShellWindow>& window : std::as_const(windows_)) delete window.data();
  windows_.clear();
  delete profile_;
  // Its piece reads still running use the registry of granted paths: they end here, before it goes.
  delete schemeHandler_;
}

core::Status Application::startEngine() {
  if (auto helper = findEngineHelper(); !helper) {
    showEngineMissingDialog();
    return std::move(helper).error();
  }
  auto script = bridgeScript();
  if (!script) return std::move(script).error();

  pageServer_ =
      std::make_unique<core::PageServer>(pageTable_, core::ContentPolicy::parse(core::kCompiledPolicy), nonces_);
  // The program keeps nothing of its own between runs; the web engine keeps
  // its profile data (the page engine's own storage needs it) on disk.
  profile_ = new QWebEngineProfile(u"pellvane"_s);
  // The pages come from memory; nothing is worth caching on disk.
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  results_ = new LargeResultStore(this);
  schemeHandler_ = new PageSchemeHandler(*pageServer_, *results_, shares_, this);
  profile_->installUrlSchemeHandler(pageSchemeName(), schemeHandler_);
  profile_->scripts()->insert(*script);
  // The copy button writes the link with the asynchronous clipboard API.
  profile_->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  // Windows never leave the shell's pages (ShellPage refuses the rest): a
  // dropped link or text opens nothing, and scripts open no windows.
  profile_->settings()->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  profile_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  return core::Ok{};
}

core::Status Application::createMainWindow() {
  ShellWindow* window = openWindow(QLatin1StringView(kMainLabel), pageUrl(u"index.html"_s), u"Pellvane"_s,
                                   kMainWindowSize, /*resizable=*/false);
  if (window == nullptr) {
    return core::makeError(core::ErrorCode::Internal, "the main window could not be created");
  }
  return core::Ok{};
}

ShellWindow* Application::openWindow(const QString& label, const QUrl& url, const QString& title, QSize innerSize,
                                     bool resizable) {
  if (profile_ == nullptr || !url.isValid() || hasWindow(label)) return nullptr;
  auto* window = new ShellWindow({label, title, innerSize, resizable}, *profile_, operations_, *results_);
  windows_.insert(label, window);
  // The page may read its own window's shares and no others.
  shares_.guardPage(*window->page(), *window);
  connect(window, &QObject::destroyed, this, [this, label, window] {
    const auto it = windows_.find(label);
    if (it != windows_.end() && (it->isNull() || it->data() == window)) windows_.erase(it);
  });
  window->load(url);
  window->present();
  return window;
}

ShellWindow* Application::window(const QString& label) const { return windows_.value(label).data(); }

QList<ShellWindow*> Application::windows() const {
  QList<ShellWindow*> list;
  for (const QPointer<ShellWindow>& window : windows_) {
    if (window) list.push_back(window.data());
  }
  return list;
}

void Application::requestRestart() {
  restartRequested_ = true;
  exitProgram(0);
}

bool Application::hasWindow(const QString& label) const { return window(label) != nullptr; }

bool Application::focusWindow(const QString& label) {
  ShellWindow* found = window(label);
  if (found == nullptr) return false;
  if (found->isMinimized()) found->showNormal();
  found->present();
  return true;
}

bool Application::createWindow(const QString& label, const QString& pageAddress, const QString& title,
                               QSize innerSize) {
  ShellWindow* window = openWindow(label, pageUrl(pageAddress), title, innerSize, /*resizable=*/true);
  if (window == nullptr) return false;
  new FileDropGuard(*window->view());
  return true;
}

void Application::exitProgram(int status) { QCoreApplication::exit(status); }

}  // namespace pellvane::shell
