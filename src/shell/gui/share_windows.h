#pragma once
// Share windows: one per distinct path text, labelled "share-" + the share
// key of the path's display form, showing share.html for that display form.
// Reached from the tray menu, from `--share <path>` on the program's own
// command line and from later launches.
//
// Paths arrive as native bytes and are granted as such: the registry records
// which bytes the display form stands for, so a name that is not UTF-8 is
// read from its own file, never from one whose name is the display text.

#include <QString>

#include <string>
#include <vector>

namespace pellvane::shell {

class WindowHost;

// Grants `nativePath` on every call, then focuses the share window of its
// display form or creates it (420 x 560, "Pellvane", share.html?path=<encoded>).
// Never fails towards the caller: a refused focus or creation is dropped. When
// the registry refuses the grant (the display form already stands for other
// bytes) no window opens or gets the focus, and only the refusal text, never
// the path, goes to the standard error stream.
void open_share_window(WindowHost& host, const std::string& nativePath);

// A later launch: shares the path of its `--share`, if any. A relative path
// is joined to the later launch's `workingDirectory` (not this instance's);
// without an absolute working directory it is not shared.
void handle_second_launch(WindowHost& host, const std::vector<std::string>& arguments,
                          const std::string& workingDirectory);

// A tray menu choice: "share" and "share_folder" show the dialog and share the
// chosen path; "quit" ends the program with status 0; anything else nothing.
void handle_tray_menu(WindowHost& host, const QString& id);

}  // namespace pellvane::shell
