#pragma once
// The program's own page commands behind one entry point: a command name and a
// JSON object of named arguments in, one JSON value or one plain error text out.
// The arguments are checked here, before a command runs.

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/files/allowed_paths.h"
#include "core/files/file_dialogs.h"
#include "core/util/result.h"

namespace pellvane::core {

// What the commands receive from the shell, never from the page.
struct CommandContext {
  AllowedPaths& allowed;
  FileDialogs& dialogs;
};

// True for exactly the operations the operation table gives to the file
// commands: "pick_files", "pick_folder", "expand_paths" and
// "read_file_as_base64" (names match exactly).
[[nodiscard]] bool isOwnCommand(std::string_view command) noexcept;

// True for the commands that show a native dialog (they must run where the
// user interface runs); the others only read files.
[[nodiscard]] bool commandShowsDialog(std::string_view command) noexcept;

// The refusal of an ill-formed argument, in the words every page command uses:
// "invalid args `<key>` for command `<command>`: <what>" (no key part when
// `key` is empty). Shell commands outside the four refuse with it too.
[[nodiscard]] Error invalidArgs(std::string_view key, std::string_view command, std::string_view what);

// Runs one command. Answers, in JSON (members in the order shown, which pages
// can see):
//   pick_files          {}                  -> ["path", ...] or null (cancelled)
//   pick_folder         {}                  -> "path" or null (cancelled)
//   expand_paths        {"paths": [str...]} -> [{"path": str, "name": str, "size": int}, ...]
//   read_file_as_base64 {"path": str}       -> {"data": base64, "name": str}
// Failures (Error::message is the text to show unchanged):
//   ErrorCode::NotFound         only for a name that is not one of the four:
//                               "Command <name> not found";
//   ErrorCode::InvalidArgument  with "invalid args `<key>` for command `<name>`: <what>"
//                               when args is not an object or an argument is
//                               missing or of the wrong type (the command does
//                               not run), or a command's own refusal (a
//                               dialog's choice whose shown name clashes);
//   anything else               a command's own failure text.
// Extra members of `args` are ignored. Never throws.
[[nodiscard]] Result<nlohmann::ordered_json> dispatch(std::string_view command, const nlohmann::json& args,
                                                      CommandContext& context);

}  // namespace pellvane::core
