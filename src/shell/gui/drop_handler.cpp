#include "shell/gui/drop_handler.h"

#include <QDropEvent>

#include "core/files/allowed_paths.h"
#include "core/files/display_form.h"
#include "shell/bridge/bridge.h"

namespace pellvane::shell {

using namespace Qt::StringLiterals;

namespace {

nlohmann::ordered_json positionOf(const QDropEvent& event) {
  const QPointF at = event.position();
  return {{"x", at.x()}, {"y", at.y()}};
}

nlohmann::ordered_json displayList(const std::vector<std::string>& nativePaths) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& path : nativePaths) list.push_back(core::displayForm(path));
  return list;
}

}  // namespace

DropHandler::DropHandler(QWebEngineView& view, Bridge& bridge, core::AllowedPaths& allowed)
    : FileDragFilter(view), bridge_(&bridge), allowed_(allowed) {}

void DropHandler::dragEntered(QDragEnterEvent& event, const std::vector<std::string>& paths) {
  event.setDropAction(Qt::CopyAction);
  event.accept();
  if (bridge_) bridge_->emitEvent(u"drag-enter"_s, {{"paths", displayList(paths)}, {"position", positionOf(event)}});
}

void DropHandler::dragMoved(QDragMoveEvent& event) {
  event.setDropAction(Qt::CopyAction);
  event.accept();
  if (bridge_) bridge_->emitEvent(u"drag-over"_s, {{"position", positionOf(event)}});
}

void DropHandler::dragLeft() {
  if (bridge_) bridge_->emitEvent(u"drag-leave"_s, nlohmann::ordered_json::object());
}

void DropHandler::dropped(QDropEvent& event, const std::vector<std::string>& paths) {
  // Granted by their native bytes before the page hears of them, in the order
  // reported, all or none.
  std::vector<std::pair<std::string, core::Grant>> grants;
  grants.reserve(paths.size());
  for (const auto& native : paths) grants.emplace_back(core::displayForm(native), core::Grant{native, std::nullopt});
  if (!allowed_.grantAll(grants)) {
    // Two of them (or one and an earlier grant) show as one text: the page
    // could not tell them apart. The drop is refused whole, so that no share
    // silently goes without one of the files; the page sees the drag leave.
    event.ignore();
    dragLeft();
    return;
  }
  event.setDropAction(Qt::CopyAction);
  event.accept();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (auto& grant : grants) list.push_back(std::move(grant.first));
  if (bridge_) bridge_->emitEvent(u"drag-drop"_s, {{"paths", std::move(list)}, {"position", positionOf(event)}});
}

}  // namespace pellvane::shell
