#pragma once
// The main window's drop handler: takes every file drag from the engine,
// grants each dropped path by its native bytes and tells the page: drag-enter,
// drag-over, drag-drop (with the display texts that were granted) and
// drag-leave. A drop whose paths would show as one text for two native paths
// is refused whole: nothing is granted, and the page sees the drag leave.

#include <QPointer>

#include "shell/gui/file_drag_filter.h"

namespace pellvane::core {
class AllowedPaths;
}

namespace pellvane::shell {

class Bridge;

class DropHandler final : public FileDragFilter {
  Q_OBJECT

 public:
  // Lives as long as the view.
  DropHandler(QWebEngineView& view, Bridge& bridge, core::AllowedPaths& allowed);

 private:
  void dragEntered(QDragEnterEvent& event, const std::vector<std::string>& paths) override;
  void dragMoved(QDragMoveEvent& event) override;
  void dragLeft() override;
  void dropped(QDropEvent& event, const std::vector<std::string>& paths) override;

  QPointer<Bridge> bridge_;
  core::AllowedPaths& allowed_;
};

}  // namespace pellvane::shell
