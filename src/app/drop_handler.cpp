/*
 * Turns file drags over the web view into events for the page, sent through the bridge as JSON.
 * The base class picks out the drags that carry local files and calls the four handlers here; a
 * drop also grants its paths in the shared registry.
 */
#include "app/drop_handler.h"

#include <QDropEvent>

#include "app/bridge.h"
#include "core/allowed_paths.h"

namespace pellvane::app {

using namespace Qt::StringLiterals;

namespace {

// Takes the base event type, so enter, move and drop can all use it.
nlohmann::ordered_json positionOf(const QDropEvent& event) {
  const QPointF at = event.position();
  return {{"x", at.x()}, {"y", at.y()}};
}

nlohmann::ordered_json pathList(const std::vector<std::string>& paths) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& path : paths) list.push_back(path);
  return list;
}

}  // namespace

DropHandler::DropHandler(QWebEngineView& view, Bridge& bridge, core::AllowedPaths& allowed)
    : FileDragFilter(view), bridge_(&bridge), allowed_(allowed) {}

void DropHandler::dragEntered(QDragEnterEvent& event, const std::vector<std::string>& paths) {
  // Copy is set and then plainly accepted; acceptProposedAction() would bring back the source's
  // own proposal, which may be a move.
  event.setDropAction(Qt::CopyAction);
  event.accept();
  if (bridge_) bridge_->emitEvent(u"drag-enter"_s, {{"paths", pathList(paths)}, {"position", positionOf(event)}});
}

void DropHandler::dragMoved(QDragMoveEvent& event) {
  event.setDropAction(Qt::CopyAction);
  event.accept();
  if (bridge_) bridge_->emitEvent(u"drag-over"_s, {{"position", positionOf(event)}});
}

void DropHandler::dragLeft() {
  // Sends an empty object, since a leave has neither paths nor a position.
  if (bridge_) bridge_->emitEvent(u"drag-leave"_s, nlohmann::ordered_json::object());
}

void DropHandler::dropped(QDropEvent& event, const std::vector<std::string>& paths) {
  // Granted before the page hears of them, in the order reported.
  for (const auto& path : paths) allowed_.insert(path);
  event.setDropAction(Qt::CopyAction);
  event.accept();
  if (bridge_) bridge_->emitEvent(u"drag-drop"_s, {{"paths", pathList(paths)}, {"position", positionOf(event)}});
}

}  // namespace pellvane::app
