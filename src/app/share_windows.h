#pragma once
// Share windows: one per distinct path text, labelled "share-" + the path's
// share key, showing share.html for that path. Reached from the tray menu, from
// `--share <path>` on the program's own command line and from later launches.
//
// Wiring: set-up step: `if (auto p = core::share_path_from_args(args)) open_share_window(host, *p);`
// (args as UTF-8 std::strings; see share_path_from_args below for QStringList);
// SingleInstance::secondLaunch -> handle_second_launch; TrayIcon calls
// handle_tray_menu itself.

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace pellvane::app {

class WindowHost;

// Grants `path` on every call, then focuses its share window or creates it
// (420 x 560, "Pellvane", share.html?path=<encoded>). Never fails towards the
// caller: a refused focus or creation is dropped.
void open_share_window(WindowHost& host, std::string path);

// The path after the first exact "--share" of an argument list (program path
// first), as UTF-8; nothing when absent or last.
[[nodiscard]] std::optional<std::string> share_path_from_args(const QStringList& arguments);

// A later launch: shares the path of its `--share`, if any. The working
// directory plays no part: a relative path is passed on unchanged.
void handle_second_launch(WindowHost& host, const QStringList& arguments, const QString& workingDirectory);

// A tray menu choice: "share" and "share_folder" show the dialog and share the
// chosen path; "quit" ends the program with status 0; anything else nothing.
void handle_tray_menu(WindowHost& host, const QString& id);

}  // namespace pellvane::app
