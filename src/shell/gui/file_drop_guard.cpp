/*
 * Turns down each enter, move and drop of a local-file drag by ignoring the event, whatever the
 * paths are.
 */
#include "shell/gui/file_drop_guard.h"

#include <QDropEvent>

namespace pellvane::shell {

void FileDropGuard::dragEntered(QDragEnterEvent& event, const std::vector<std::string>&) { event.ignore(); }

void FileDropGuard::dragMoved(QDragMoveEvent& event) { event.ignore(); }

void FileDropGuard::dropped(QDropEvent& event, const std::vector<std::string>&) { event.ignore(); }

}  // namespace pellvane::shell
