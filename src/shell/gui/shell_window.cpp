#include "shell/gui/shell_window.h"

#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "shell/bridge/bridge.h"
#include "shell/gui/shell_page.h"

namespace pellvane::shell {

ShellWindow::ShellWindow(Attributes attributes, QWebEngineProfile& profile, const OperationHandlers& operations,
                         LargeResultStore& results)
    : QWidget(nullptr, Qt::Window), label_(std::move(attributes.label)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(attributes.title);
  if (attributes.resizable) {
    resize(attributes.innerSize);
  } else {
    // Fixed inner size: the border cannot be dragged. Minimise, maximise and
    // close stay in the title bar as far as the window manager allows.
    setFixedSize(attributes.innerSize);
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  view_ = new QWebEngineView(this);
  auto* page = new ShellPage(profile, view_);
  page_ = page;
  view_->setPage(page_);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  layout->addWidget(view_);

  channel_ = new QWebChannel(page_);
  bridge_ = new Bridge(*page_, CallContext{this}, operations, results, channel_);
  channel_->registerObject(QLatin1StringView(Bridge::kChannelName), bridge_);
  // What the replaced document asked for, and what the shell meant for it,
  // never reaches the next one.
  connect(page, &ShellPage::documentReplaced, bridge_, &Bridge::documentReplaced);
  page_->setWebChannel(channel_);
}

// The page goes before the profile it belongs to, which the application owns.
ShellWindow::~ShellWindow() { delete view_; }

void ShellWindow::load(const QUrl& url) { page_->load(url); }

void ShellWindow::present() {
  show();
  raise();
  activateWindow();
  view_->setFocus();
}

}  // namespace pellvane::shell
