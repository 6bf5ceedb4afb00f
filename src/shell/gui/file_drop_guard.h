#pragma once
// Windows without a drop handler (share windows) still keep file drops from
// their engine: a file dropped on a page would otherwise open it in place of
// the running share, or hand its contents to the page without a grant. The
// drag is refused; nothing is granted and the page hears nothing.

#include "shell/gui/file_drag_filter.h"

namespace pellvane::shell {

class FileDropGuard final : public FileDragFilter {
  Q_OBJECT

 public:
  explicit FileDropGuard(QWebEngineView& view) : FileDragFilter(view) {}

 private:
  void dragEntered(QDragEnterEvent& event, const std::vector<std::string>& paths) override;
  void dragMoved(QDragMoveEvent& event) override;
  void dragLeft() override {}
  void dropped(QDropEvent& event, const std::vector<std::string>& paths) override;
};

}  // namespace pellvane::shell
