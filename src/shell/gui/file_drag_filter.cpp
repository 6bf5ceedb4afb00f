/*
 * Sorts the drags reaching a web view into file drags, refused ones and all others, and hands file
 * drags to the virtual methods of a subclass. The verdict falls on entry and is kept in drag_ for
 * the moves that follow, until a leave or a drop clears it. Returning true keeps an event from the
 * engine; returning false lets it through.
 */
#include "shell/gui/file_drag_filter.h"

#include <QDropEvent>
#include <QWebEngineView>

#include <utility>

#include "shell/gui/drag_contents.h"

namespace pellvane::shell {

FileDragFilter::FileDragFilter(QWebEngineView& view) : QObject(&view), view_(view) {
  view_.installEventFilter(this);
  watchFocusProxy();
}

void FileDragFilter::watchFocusProxy() {
  QWidget* proxy = view_.focusProxy();
  // The filter sits on one proxy at a time, and an unchanged proxy is left alone.
  if (proxy == nullptr || proxy == proxy_) return;
  if (proxy_) proxy_->removeEventFilter(this);
  proxy_ = proxy;
  proxy_->installEventFilter(this);
}

bool FileDragFilter::eventFilter(QObject* watched, QEvent* event) {
  // A new child may come with a new focus proxy, so the proxy is looked up again; the view still
  // gets the event.
  if (watched == &view_ && (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished)) {
    watchFocusProxy();
    return false;
  }
  switch (event->type()) {
    case QEvent::DragEnter: {
      auto& drag = *static_cast<QDragEnterEvent*>(event);
      const std::vector<std::string> paths = localFilePaths(drag.mimeData());
      if (paths.empty()) {
        drag_ = Drag::None;
        return false;  // not a file drag: the engine's business
      }
      if (madeByWebPage(drag.mimeData(), drag.source())) {
        // A page's file:// addresses are no choice of the user's.
        drag_ = Drag::Refused;
        drag.ignore();
        return true;
      }
      drag_ = Drag::Files;
      dragEntered(drag, paths);
      return true;
    }
    case QEvent::DragMove:
      if (drag_ == Drag::None) return false;
      if (drag_ == Drag::Refused) {
        static_cast<QDragMoveEvent*>(event)->ignore();
        return true;
      }
      dragMoved(*static_cast<QDragMoveEvent*>(event));
      return true;
    case QEvent::DragLeave: {
      // A refused drag's leave is swallowed without calling dragLeft(), since dragEntered() was
      // not called for it either.
      const Drag was = std::exchange(drag_, Drag::None);
      if (was == Drag::None) return false;
      if (was == Drag::Files) dragLeft();
      return true;
    }
    case QEvent::Drop: {
      const Drag was = std::exchange(drag_, Drag::None);
      if (was == Drag::None) return false;
      auto& drop = *static_cast<QDropEvent*>(event);
      if (was == Drag::Refused) {
        drop.ignore();
        return true;
      }
      // The paths are read again from the drop's own data; the list made on entry is not kept
      // here.
      dropped(drop, localFilePaths(drop.mimeData()));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace pellvane::shell
