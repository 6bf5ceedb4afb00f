#pragma once
// The command handler for the program's own four file commands: each runs in
// the core's dispatcher with the shell's registry and native dialogs.

namespace pellvane::core {
class AllowedPaths;
class FileDialogs;
}  // namespace pellvane::core

namespace pellvane::app {

class OperationTable;

void registerFileCommands(OperationTable& operations, core::AllowedPaths& allowed, core::FileDialogs& dialogs);

}  // namespace pellvane::app
