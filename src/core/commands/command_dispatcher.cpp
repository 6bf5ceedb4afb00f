/*
 * Turns a command name and JSON arguments into a call of one file command, and its result back
 * into JSON. dispatch wraps run, which checks the name against the operation table, then the shape
 * of the arguments, and only then calls the command. Failures come back as Error values, including
 * the standard exceptions that dispatch catches.
 */
#include "core/commands/command_dispatcher.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/file_commands.h"
#include "core/contract/operations.h"

namespace pellvane::core {
namespace {

using ordered_json = nlohmann::ordered_json;

constexpr std::string_view kPickFiles = "pick_files";
constexpr std::string_view kPickFolder = "pick_folder";
constexpr std::string_view kExpandPaths = "expand_paths";
constexpr std::string_view kReadFileAsBase64 = "read_file_as_base64";

// The member `key` of `args`, or nullptr when missing.
const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
  // The pointer returned refers into args, so it is good only while args lives and is unchanged.
  const auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

// One item of another type refuses the whole array, so the command never sees part of a list. An
// empty array passes; expand_paths answers that case itself.
Result<std::vector<std::string>> stringArrayArg(const nlohmann::json& args, std::string_view key,
                                                std::string_view command) {
  const nlohmann::json* value = member(args, key);
  if (value == nullptr) return invalidArgs(key, command, "missing required key, expected an array of strings");
  if (!value->is_array()) return invalidArgs(key, command, "expected an array of strings");
  std::vector<std::string> out;
  out.reserve(value->size());
  for (const auto& item : *value) {
    if (!item.is_string()) return invalidArgs(key, command, "expected an array of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// A key that is present but null counts as a wrong type, not as missing: {"path": null} gives
// "expected a string", while {} gives "missing required key, expected a string".
Result<std::string> stringArg(const nlohmann::json& args, std::string_view key, std::string_view command) {
  const nlohmann::json* value = member(args, key);
  if (value == nullptr) return invalidArgs(key, command, "missing required key, expected a string");
  if (!value->is_string()) return invalidArgs(key, command, "expected a string");
  return value->get<std::string>();
}

Result<ordered_json> run(std::string_view command, const nlohmann::json& args, CommandContext& context) {
  // The last branch below relies on this check, as it runs without comparing the name. A further
  // command given to FileCommands in the table needs its own branch, or it would run as
  // read_file_as_base64.
  if (!isOwnCommand(command)) {
    return makeError(ErrorCode::NotFound, "Command " + std::string(command) + " not found");
  }
  // This holds for the two dialog commands too, although they read no argument. The empty key
  // leaves the key part out of the message.
  if (!args.is_object()) return invalidArgs({}, command, "expected an object of named arguments");

  if (command == kPickFiles) {
    auto paths = pick_files(context.allowed, context.dialogs);
    if (!paths) return std::move(paths).error();
    // The outer Result tells failure, the inner optional a cancelled dialog, which becomes JSON
    // null and not an error.
    if (!*paths) return ordered_json(nullptr);
    return ordered_json(**paths);
  }
  if (command == kPickFolder) {
    auto path = pick_folder(context.allowed, context.dialogs);
    if (!path) return std::move(path).error();
    if (!*path) return ordered_json(nullptr);
    return ordered_json(**path);
  }
  if (command == kExpandPaths) {
    auto paths = stringArrayArg(args, "paths", command);
    if (!paths) return std::move(paths).error();
    auto files = expand_paths(context.allowed, *paths);
    if (!files) return std::move(files).error();
    ordered_json out = ordered_json::array();
    for (ExpandedFile& file : *files) {
      ordered_json entry = ordered_json::object();
      // ordered_json keeps members in the order they are added, so the order of these assignments
      // is what the page sees.
      entry["path"] = std::move(file.path);
      entry["name"] = std::move(file.name);
      entry["size"] = file.size;
      out.push_back(std::move(entry));
    }
    return out;
  }
  // read_file_as_base64
  auto path = stringArg(args, "path", command);
  if (!path) return std::move(path).error();
  auto contents = read_file_as_base64(context.allowed, *path);
  if (!contents) return std::move(contents).error();
  ordered_json out = ordered_json::object();
  out["data"] = std::move(contents->data);
  out["name"] = std::move(contents->name);
  return out;
}

}  // namespace

// For example, key "path", command "read_file_as_base64" and what "expected a string" give:
// invalid args `path` for command `read_file_as_base64`: expected a string.
Error invalidArgs(std::string_view key, std::string_view command, std::string_view what) {
  std::string text = "invalid args ";
  if (!key.empty()) {
    text += '`';
    text += key;
    text += "` ";
  }
  text += "for command `";
  text += command;
  text += "`: ";
  text += what;
  return makeError(ErrorCode::InvalidArgument, std::move(text));
}

bool isOwnCommand(std::string_view command) noexcept {
  const contract::OperationInfo* info = contract::findOperation(command);
  // The carrier decides here, not the access, so an operation carried by the shell gives false
  // even when pages may call it.
  return info != nullptr && info->carrier == contract::Carrier::FileCommands;
}

bool commandShowsDialog(std::string_view command) noexcept { return command == kPickFiles || command == kPickFolder; }

Result<nlohmann::ordered_json> dispatch(std::string_view command, const nlohmann::json& args, CommandContext& context) {
  // bad_alloc derives from std::exception, so its handler has to come first to be reached.
  try {
    return run(command, args, context);
  } catch (const std::bad_alloc&) {
    return makeError(ErrorCode::Internal, "Not enough memory for command `" + std::string(command) + "`.");
  } catch (const std::exception& e) {
    return makeError(ErrorCode::Internal, "Command `" + std::string(command) + "` failed: " + e.what());
  }
}

}  // namespace pellvane::core
