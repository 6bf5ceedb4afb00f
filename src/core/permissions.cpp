/*
 * Decides whether a page may run an operation: its name is looked up in three fixed lists, then
 * the result is weighed against whether the shell served the page. A name in none of the lists and
 * a name on the refusal list give different errors, so a caller can tell a misspelt operation from
 * a forbidden one. The lists are compile-time constants, so changing a permission means moving a
 * name between them.
 */
#include "core/permissions.h"

#include <algorithm>
#include <iterator>

namespace pellvane::core {
namespace {

// These pass the check under a kind of their own, which lets the caller tell them from the granted
// operations below.
constexpr std::string_view kOwnCommands[] = {
    "pick_files", "pick_folder", "expand_paths", "read_file_as_base64"};

// No prefix or wildcard is understood, so each new operation needs its own entry: "window_title"
// is granted here while "window_set_title" stands among the refused ones.
constexpr std::string_view kGranted[] = {
    // updates
    "update_check", "update_download", "update_install", "update_download_and_install",
    // process control
    "app_restart", "app_exit",
    // events
    "event_listen", "event_unlisten", "event_emit", "event_emit_to",
    // window: close, read-only queries, the title bar's maximise toggle
    "window_close", "window_get_all_windows", "window_inner_position", "window_outer_position",
    "window_inner_size", "window_outer_size", "window_scale_factor", "window_current_monitor",
    "window_primary_monitor", "window_available_monitors", "window_monitor_from_point",
    "window_cursor_position", "window_title", "window_theme", "window_is_focused",
    "window_is_visible", "window_is_enabled", "window_is_decorated", "window_is_resizable",
    "window_is_maximizable", "window_is_minimizable", "window_is_closable",
    "window_is_always_on_top", "window_is_maximized", "window_is_minimized",
    "window_is_fullscreen", "window_activity_name", "window_scene_identifier",
    "window_internal_toggle_maximize",
    // web view
    "webview_get_all_webviews", "webview_position", "webview_size",
    "webview_internal_toggle_devtools",
    // application
    "app_name", "app_version", "app_identifier", "app_shell_version", "app_package_kind",
    "app_supports_multiple_windows", "app_register_listener", "app_remove_listener",
    // menus
    "menu_new", "menu_append", "menu_prepend", "menu_insert", "menu_remove", "menu_remove_at",
    "menu_items", "menu_get", "menu_popup", "menu_set_as_app_menu", "menu_set_as_window_menu",
    "menu_text", "menu_set_text", "menu_is_enabled", "menu_set_enabled", "menu_set_accelerator",
    "menu_is_checked", "menu_set_checked", "menu_set_icon",
    // tray icon
    "tray_new", "tray_get_by_id", "tray_remove_by_id", "tray_set_icon", "tray_set_menu",
    "tray_set_tooltip", "tray_set_title", "tray_set_visible", "tray_set_temp_dir_path",
    "tray_set_icon_as_template", "tray_set_show_menu_on_left_click",
    // images and page-held resources
    "image_new", "image_from_bytes", "image_from_path", "image_rgba", "image_size",
    "resources_close",
    // path text
    "path_basename", "path_dirname", "path_extname", "path_join", "path_normalize",
    "path_resolve", "path_is_absolute"};

// Known to the shell and refused to pages.
constexpr std::string_view kNotGranted[] = {
    "window_create", "window_destroy", "window_set_size", "window_set_min_size",
    "window_set_max_size", "window_set_position", "window_set_title", "window_set_resizable",
    "window_set_maximizable", "window_set_minimizable", "window_set_closable",
    "window_set_decorations", "window_set_always_on_top", "window_set_always_on_bottom",
    "window_set_fullscreen", "window_set_focus", "window_set_icon", "window_set_skip_taskbar",
    "window_set_cursor_icon", "window_set_cursor_position", "window_set_ignore_cursor_events",
    "window_show", "window_hide", "window_maximize", "window_unmaximize", "window_minimize",
    "window_unminimize", "window_center", "window_request_user_attention",
    "window_start_dragging", "webview_create", "webview_close", "webview_set_size",
    "webview_set_position", "webview_navigate", "dialog_open", "dialog_save", "dialog_message",
    "fs_read_file", "fs_read_text_file", "fs_write_file", "fs_read_dir", "fs_remove",
    "shell_open"};

// Takes the array by reference so that its length is deduced and a list can grow without a count
// to maintain. Names match whole and case-sensitively.
template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

}  // namespace

// The first list that holds the name wins. Adding a granted name to the refused list therefore
// changes nothing until it is also removed from the granted one.
OperationKind PermissionSet::classify(std::string_view operation) {
  if (listed(kOwnCommands, operation)) return OperationKind::OwnCommand;
  if (listed(kGranted, operation)) return OperationKind::Granted;
  if (listed(kNotGranted, operation)) return OperationKind::NotGranted;
  return OperationKind::Unknown;
}

Result<OperationKind> PermissionSet::check(std::string_view operation, bool servedByShell) {
  const OperationKind kind = classify(operation);
  // Tested before the page's origin, so an unknown name is reported as not found even to a page
  // the shell did not serve.
  if (kind == OperationKind::Unknown) {
    return makeError(ErrorCode::NotFound, notFoundMessage(operation));
  }
  // A page from elsewhere is refused the program's own commands and the granted operations alike:
  // "pick_files" then gives "Command pick_files not allowed by ACL". Past this point the kind can
  // only be OwnCommand or Granted.
  if (kind == OperationKind::NotGranted || !servedByShell) {
    return makeError(ErrorCode::NotGranted, notAllowedMessage(operation));
  }
  return kind;
}

std::string PermissionSet::notFoundMessage(std::string_view operation) {
  return "Command " + std::string(operation) + " not found";
}

// The text is the same for a refused operation and a refused page, so it does not tell which of
// the two applied.
std::string PermissionSet::notAllowedMessage(std::string_view operation) {
  return "Command " + std::string(operation) + " not allowed by ACL";
}

}  // namespace pellvane::core
