/*
 * Fills the shell's operation table: each handler is stored under a name in OperationHandlers and
 * later answers a call through its BridgeReply. Window queries pass through one wrapper that
 * checks the calling window before it reads it, while identity values are turned into JSON once,
 * at registration, and repeated for each call. Closing the window and leaving or restarting the
 * program have handlers of their own, because there the moment of the reply matters. Sizes and
 * positions leave here in physical pixels, whereas Qt keeps them in logical ones.
 */
#include "shell/window_operations.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QPalette>
#include <QScreen>
#include <QWindow>

#include "core/build_info.h"
#include "core/commands/command_dispatcher.h"
#include "shell/application.h"
#include "shell/bridge/operation_handlers.h"
#include "shell/gui/shell_window.h"

namespace pellvane::shell {

namespace {

using Json = nlohmann::ordered_json;

Json physicalSize(const QSize& size, qreal scale) {
  return {{"width", qRound(size.width() * scale)}, {"height", qRound(size.height() * scale)}};
}

Json physicalPosition(const QPoint& point, qreal scale) {
  return {{"x", qRound(point.x() * scale)}, {"y", qRound(point.y() * scale)}};
}

// A query about the calling window; a call whose window has gone gets null.
void addQuery(OperationHandlers& operations, const char* name, std::function<Json(ShellWindow&)> query) {
  // The handler owns the query, since it runs long after addQuery has returned.
  operations.add(name, [query = std::move(query)](const CallContext& context, const Json&, BridgeReply reply) {
    if (!context.window) {
      reply.resolve(nullptr);
      return;
    }
    reply.resolve(query(*context.window));
  });
}

// The value is captured by the handler, so it is fixed at registration; use addQuery for anything
// that can change while the program runs.
void addConstant(OperationHandlers& operations, const char* name, Json value) {
  operations.add(
      name, [value = std::move(value)](const CallContext&, const Json&, BridgeReply reply) { reply.resolve(value); });
}

}  // namespace

void registerWindowOperations(OperationHandlers& operations) {
  operations.add("window_close", [](const CallContext& context, const Json&, BridgeReply reply) {
    // Answered even when the window has already gone, so closing twice is no error for the caller.
    reply.resolve(nullptr);
    // After the reply has left: the page goes with its window.
    if (context.window) QMetaObject::invokeMethod(context.window.data(), &QWidget::close, Qt::QueuedConnection);
  });

  addQuery(operations, "window_title", [](ShellWindow& w) { return Json(w.windowTitle().toStdString()); });
  addQuery(operations, "window_scale_factor", [](ShellWindow& w) { return Json(w.devicePixelRatioF()); });
  addQuery(operations, "window_inner_size",
           [](ShellWindow& w) { return physicalSize(w.size(), w.devicePixelRatioF()); });
  // frameGeometry() includes the window manager's frame and title bar; size() and geometry() leave
  // them out.
  addQuery(operations, "window_outer_size",
           [](ShellWindow& w) { return physicalSize(w.frameGeometry().size(), w.devicePixelRatioF()); });
  addQuery(operations, "window_inner_position",
           [](ShellWindow& w) { return physicalPosition(w.geometry().topLeft(), w.devicePixelRatioF()); });
  addQuery(operations, "window_outer_position",
           [](ShellWindow& w) { return physicalPosition(w.frameGeometry().topLeft(), w.devicePixelRatioF()); });
  addQuery(operations, "window_is_maximized", [](ShellWindow& w) { return Json(w.isMaximized()); });
  addQuery(operations, "window_is_minimized", [](ShellWindow& w) { return Json(w.isMinimized()); });
  addQuery(operations, "window_is_fullscreen", [](ShellWindow& w) { return Json(w.isFullScreen()); });
  addQuery(operations, "window_is_visible", [](ShellWindow& w) { return Json(w.isVisible()); });
  addQuery(operations, "window_is_focused", [](ShellWindow& w) { return Json(w.isActiveWindow()); });
  addQuery(operations, "window_is_enabled", [](ShellWindow& w) { return Json(w.isEnabled()); });
  addQuery(operations, "window_is_decorated",
           [](ShellWindow& w) { return Json(!w.windowFlags().testFlag(Qt::FramelessWindowHint)); });
  // A window counts as fixed only when minimum and maximum agree in both directions; a fixed width
  // with a free height is still resizable.
  addQuery(operations, "window_is_resizable", [](ShellWindow& w) { return Json(w.minimumSize() != w.maximumSize()); });
  addQuery(operations, "window_is_maximizable",
           [](ShellWindow& w) { return Json(w.windowFlags().testFlag(Qt::WindowMaximizeButtonHint)); });
  addQuery(operations, "window_is_minimizable",
           [](ShellWindow& w) { return Json(w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint)); });
  addQuery(operations, "window_is_closable",
           [](ShellWindow& w) { return Json(w.windowFlags().testFlag(Qt::WindowCloseButtonHint)); });
  addQuery(operations, "window_is_always_on_top",
           [](ShellWindow& w) { return Json(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint)); });
  // No theme setting is read: the answer follows the palette's window background. Lightness runs
  // from 0 to 255, so 127 is "dark" and 128 is "light".
  addQuery(operations, "window_theme", [](ShellWindow& w) {
    return Json(w.palette().color(QPalette::Window).lightness() < 128 ? "dark" : "light");
  });

  addConstant(operations, "app_name", build_info::kProductName);
  addConstant(operations, "app_version", build_info::kVersion);
  addConstant(operations, "app_identifier", build_info::kAppIdentifier);
  // qVersion() names the Qt library loaded at run time, which may differ from the one built
  // against.
  addConstant(operations, "app_shell_version", qVersion());
  // An empty package kind is reported as null, not as an empty string.
  addConstant(operations, "app_package_kind",
              *build_info::kPackageKind != '\0' ? Json(build_info::kPackageKind) : Json(nullptr));
  addConstant(operations, "app_supports_multiple_windows", true);
}

// The handlers keep a reference to app, so it must outlive the table they are registered in.
void registerProcessControl(OperationHandlers& operations, Application& app) {
  operations.add("app_exit", [&app](const CallContext&, const Json& args, BridgeReply reply) {
    // The key is looked up only after contains(), because operator[] on a const JSON object
    // requires the key to exist.
    const Json* code = args.is_object() && args.contains("code") ? &args["code"] : nullptr;
    if (code == nullptr || !code->is_number_integer()) {
      reply.reject(core::invalidArgs("code", "app_exit", "expected an integer").message);
      return;
    }
    // On this path the handler itself sends no reply; only a bad argument is answered.
    app.exitProgram(code->get<int>());
  });
  operations.add("app_restart", [&app](const CallContext&, const Json&, BridgeReply) { app.requestRestart(); });
}

}  // namespace pellvane::shell
