#pragma once
// The command handler for the program's own four file commands: each runs in
// the core's dispatcher with the shell's registry and native dialogs. The two
// dialogs run on the user-interface thread (they are modal there); folder
// walks and file reads run on a worker, so a slow disk or a large file never
// freezes the windows, and their answers go back to the calling page on the
// user-interface thread.

namespace pellvane::core {
class AllowedPaths;
class FileDialogs;
}  // namespace pellvane::core

namespace pellvane::shell {

class OperationHandlers;

// Must be called on the thread the bridges live on. The workers belong to the
// registered handlers: they end (waiting for a walk or read still running)
// when the operation table goes, which happens before the registry goes.
void registerFileCommands(OperationHandlers& operations, core::AllowedPaths& allowed, core::FileDialogs& dialogs);

}  // namespace pellvane::shell
