/*
 * Watches the web view and its focus proxy for drag events and hands those with local files to the
 * virtual handlers. The enter event decides for the whole drag: fileDrag_ carries that decision to
 * the moves, the leave and the drop. Other events pass on untouched.
 */
#include "app/file_drag_filter.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWebEngineView>

#include "core/display_form.h"

namespace pellvane::app {

FileDragFilter::FileDragFilter(QWebEngineView& view) : QObject(&view), view_(view) {
  view_.installEventFilter(this);
  watchFocusProxy();
}

std::vector<std::string> FileDragFilter::localPaths(const QDropEvent& event) {
  std::vector<std::string> paths;
  const QMimeData* data = event.mimeData();
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    // Web links are left out, so a mixed drag keeps just its files, and one without any gives an
    // empty list.
    if (!url.isLocalFile()) continue;
    // The URL's encoded path holds the native path bytes exactly, also where
    // they are not valid UTF-8; the display form then marks those with U+FFFD.
    const QByteArray native = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (native.isEmpty()) continue;
    paths.push_back(core::displayForm(std::string_view(native.constData(), static_cast<std::size_t>(native.size()))));
  }
  return paths;
}

void FileDragFilter::watchFocusProxy() {
  QWidget* proxy = view_.focusProxy();
  // With no proxy yet, or the same one, the present filter stays as it is.
  if (proxy == nullptr || proxy == proxy_) return;
  if (proxy_) proxy_->removeEventFilter(this);
  proxy_ = proxy;
  proxy_->installEventFilter(this);
}

bool FileDragFilter::eventFilter(QObject* watched, QEvent* event) {
  // The engine may add or replace its input widget later, so the proxy is looked up again whenever
  // the view gains a child.
  if (watched == &view_ && (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished)) {
    watchFocusProxy();
    return false;
  }
  switch (event->type()) {
    case QEvent::DragEnter: {
      auto& drag = *static_cast<QDragEnterEvent*>(event);
      const std::vector<std::string> paths = localPaths(drag);
      fileDrag_ = !paths.empty();
      if (!fileDrag_) return false;  // not a file drag: the engine's business
      dragEntered(drag, paths);
      return true;
    }
    case QEvent::DragMove:
      if (!fileDrag_) return false;
      dragMoved(*static_cast<QDragMoveEvent*>(event));
      return true;
    case QEvent::DragLeave:
      if (!fileDrag_) return false;
      fileDrag_ = false;
      dragLeft();
      return true;
    case QEvent::Drop: {
      if (!fileDrag_) return false;
      // A drop ends the drag as a leave does, so the flag is cleared before the handler runs.
      fileDrag_ = false;
      auto& drop = *static_cast<QDropEvent*>(event);
      dropped(drop, localPaths(drop));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace pellvane::app
