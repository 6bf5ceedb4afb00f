/*
 * Tests the layer that takes a command name and JSON arguments, checks both and calls the file
 * command behind them. Calls go through a fixture that holds the grants and the scripted dialogs,
 * so a test can queue a dialog answer, dispatch, and then look at the JSON text and at what was
 * granted. Exact error texts and the order of JSON members are compared, since both are part of
 * what a caller sees.
 */
#include "core/commands/command_dispatcher.h"

#include <gtest/gtest.h>

#include <string>

#include "core/commands/file_commands.h"
#include "support/fake_file_dialogs.h"
#include "support/temp_dir.h"

namespace pellvane::core {
namespace {

using nlohmann::json;
using test::FakeFileDialogs;
using test::TempDir;

class Dispatcher : public ::testing::Test {
 protected:
  Result<nlohmann::ordered_json> call(std::string_view command, const json& args) {
    return dispatch(command, args, context);
  }
  // Flattens a result into one string so that a success and a failure can be compared the same
  // way: the JSON dump, or the message after "ERROR: ".
  std::string text(std::string_view command, const json& args) {
    auto result = call(command, args);
    return result.ok() ? result->dump() : "ERROR: " + result.error().message;
  }

  // Declared before context, which is built from these two; members are initialised in the order
  // of declaration. Tests read both directly to see the effects of a call.
  AllowedPaths allowed;
  FakeFileDialogs dialogs;
  CommandContext context{allowed, dialogs};
};

TEST_F(Dispatcher, OwnCommandsOnly) {
  EXPECT_TRUE(isOwnCommand("pick_files"));
  EXPECT_TRUE(isOwnCommand("pick_folder"));
  EXPECT_TRUE(isOwnCommand("expand_paths"));
  EXPECT_TRUE(isOwnCommand("read_file_as_base64"));
  // Names match byte for byte: letter case, a missing "s" or a trailing space makes another name.
  EXPECT_FALSE(isOwnCommand("Pick_files"));
  EXPECT_FALSE(isOwnCommand("pick_file"));
  EXPECT_FALSE(isOwnCommand("fs_read_file"));
  EXPECT_FALSE(isOwnCommand(""));
  EXPECT_FALSE(isOwnCommand("expand_paths "));
}

TEST_F(Dispatcher, UnknownCommandIsNotFound) {
  auto result = call("fs_read_file", json::object({{"path", "/etc/passwd"}}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ErrorCode::NotFound);
  EXPECT_EQ(result.error().message, "Command fs_read_file not found");
  // The name is judged before the arguments: the required path is missing here too, yet the answer
  // is NotFound.
  EXPECT_EQ(call("READ_FILE_AS_BASE64", json::object()).error().code, ErrorCode::NotFound);
}

TEST_F(Dispatcher, ArgsMustBeAnObject) {
  // An empty array is refused like null, a string or a number; it does not pass for an empty set
  // of named arguments.
  for (const json& args : {json(nullptr), json::array(), json("x"), json(1)}) {
    auto result = call("pick_files", args);
    ASSERT_FALSE(result.ok()) << args;
    EXPECT_EQ(result.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(result.error().message, "invalid args for command `pick_files`: expected an object of named arguments");
  }
  // The refusal comes before the command runs, so no dialog was opened.
  EXPECT_EQ(dialogs.filesShown, 0);
  EXPECT_EQ(text("expand_paths", json::array({"/x"})),
            "ERROR: invalid args for command `expand_paths`: expected an object of named arguments");
}

TEST_F(Dispatcher, ExpandPathsArgumentChecks) {
  // Two texts are told apart: this one for a key with a wrong value, and one with "missing
  // required key" when the key is absent. An explicit null counts as a wrong value, not as an
  // absent key.
  const std::string expected = "ERROR: invalid args `paths` for command `expand_paths`: expected an array of strings";
  EXPECT_EQ(text("expand_paths", json::object()),
            "ERROR: invalid args `paths` for command `expand_paths`: missing required key, expected an array of "
            "strings");
  EXPECT_EQ(text("expand_paths", json::object({{"paths", "/x"}})), expected);
  EXPECT_EQ(text("expand_paths", json::object({{"paths", nullptr}})), expected);
  EXPECT_EQ(text("expand_paths", json::object({{"paths", json::array({1})}})), expected);
  // Every element is checked, so a good first one does not let a bad second one through.
  EXPECT_EQ(text("expand_paths", json::object({{"paths", json::array({"/x", nullptr})}})), expected);
  EXPECT_EQ(text("expand_paths", json::object({{"paths", json::array({json::array({"/x"})})}})), expected);
  // Keys are case-sensitive: "Paths" leaves "paths" missing.
  EXPECT_EQ(text("expand_paths", json::object({{"Paths", json::array({"/x"})}})),
            "ERROR: invalid args `paths` for command `expand_paths`: missing required key, expected an array of "
            "strings");
  auto result = call("expand_paths", json::object({{"paths", 3}}));
  EXPECT_EQ(result.error().code, ErrorCode::InvalidArgument);
}

TEST_F(Dispatcher, ArgumentCheckComesBeforeTheCommand) {
  // A valid array of strings reaches the command, which answers its own text;
  // an ill-typed element is refused before, so the command's text never shows.
  allowed.insert("/nonexistent-pellvane-path");
  EXPECT_EQ(text("expand_paths", json::object({{"paths", json::array({"/not-granted"})}})),
            "ERROR: " + std::string(texts::kNotGranted));
  EXPECT_EQ(text("expand_paths", json::object({{"paths", json::array({"/not-granted", 1})}})),
            "ERROR: invalid args `paths` for command `expand_paths`: expected an array of strings");
}

TEST_F(Dispatcher, ReadFileArgumentChecks) {
  const std::string expected = "ERROR: invalid args `path` for command `read_file_as_base64`: expected a string";
  EXPECT_EQ(text("read_file_as_base64", json::object()),
            "ERROR: invalid args `path` for command `read_file_as_base64`: missing required key, expected a string");
  EXPECT_EQ(text("read_file_as_base64", json::object({{"path", nullptr}})), expected);
  EXPECT_EQ(text("read_file_as_base64", json::object({{"path", 7}})), expected);
  EXPECT_EQ(text("read_file_as_base64", json::object({{"path", json::array({"/x"})}})), expected);
  // The key of the other command is of no use here; "paths" does not stand in for "path".
  EXPECT_EQ(text("read_file_as_base64", json::object({{"paths", "/x"}})),
            "ERROR: invalid args `path` for command `read_file_as_base64`: missing required key, expected a string");
}

TEST_F(Dispatcher, PickFilesAnswersArrayOrNull) {
  // Deliberately not in alphabetical order: the answer keeps the order the dialog gave.
  dialogs.filesAnswers.push_back(std::vector<std::string>{"/b/2.txt", "/a/1.txt"});
  EXPECT_EQ(text("pick_files", json::object()), R"(["/b/2.txt","/a/1.txt"])");
  EXPECT_TRUE(allowed.contains("/b/2.txt"));
  EXPECT_TRUE(allowed.contains("/a/1.txt"));
  // An empty optional is a cancelled dialog. It is answered with null rather than an error, and
  // the earlier grants stay.
  dialogs.filesAnswers.push_back(std::nullopt);
  EXPECT_EQ(text("pick_files", json::object()), "null");
  EXPECT_EQ(allowed.size(), 2u);
  // Extra members are ignored.
  EXPECT_EQ(text("pick_files", json::object({{"title", "x"}})), "null");
  // Three showings for two queued answers: with none left, the fake dialog behaves as if
  // cancelled.
  EXPECT_EQ(dialogs.filesShown, 3);
}

TEST_F(Dispatcher, PickFolderAnswersTextOrNull) {
  // A lone E9 byte is not valid UTF-8. The answer and the grant carry U+FFFD in its place (bytes
  // EF BF BD), because JSON text has to be valid UTF-8.
  dialogs.folderAnswers.push_back(std::string("/home/a/caf\xE9"));
  EXPECT_EQ(text("pick_folder", json::object()), "\"/home/a/caf\xEF\xBF\xBD\"");
  EXPECT_TRUE(allowed.contains("/home/a/caf\xEF\xBF\xBD"));
  EXPECT_EQ(text("pick_folder", json::object()), "null");
  EXPECT_EQ(allowed.size(), 1u);
  // A choice shown as a text that already stands for other bytes is refused.
  dialogs.folderAnswers.push_back(std::string("/home/a/caf\xFF"));
  // FF also becomes U+FFFD, giving the very text already granted for the E9 name. Accepting it
  // would leave one text standing for two folders.
  auto clash = call("pick_folder", json::object());
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().code, ErrorCode::InvalidArgument);
  EXPECT_EQ(clash.error().message, texts::kNameClash);
  // The refused choice has not replaced the first: the text still leads to the E9 bytes.
  EXPECT_EQ(allowed.nativePath("/home/a/caf\xEF\xBF\xBD"), "/home/a/caf\xE9");
}

TEST_F(Dispatcher, ExpandPathsMembersInOrderPathNameSize) {
  TempDir dir;
  dir.file("Photos/b.jpg", "b");
  dir.file("Photos/A.jpg", "a");
  dir.file("Photos/2024/x.png", "x");
  const std::string photos = dir.at("Photos");
  allowed.insert(photos);
  auto result = call("expand_paths", json::object({{"paths", json::array({photos})}}));
  ASSERT_TRUE(result.ok()) << result.error().message;
  // Each file holds one byte, hence size 1. The relative name serves for both fields because the
  // label starts at the granted folder, Photos.
  const auto entry = [&dir](std::string_view name) {
    return nlohmann::ordered_json{{"path", dir.at(name)}, {"name", name}, {"size", 1}};
  };
  const nlohmann::ordered_json expected = {entry("Photos/2024/x.png"), entry("Photos/A.jpg"), entry("Photos/b.jpg")};
  // Comparing the dumps makes the order of the members count, not just their values.
  EXPECT_EQ(result->dump(), expected.dump());
}

TEST_F(Dispatcher, ReadFileMembersInOrderDataThenName) {
  TempDir dir;
  const std::string file = dir.file("report.pdf", "Man");
  allowed.insert(file);
  EXPECT_EQ(text("read_file_as_base64", json::object({{"path", file}})), R"({"data":"TWFu","name":"report.pdf"})");
  // Granting a file does not grant the folder it lies in.
  EXPECT_EQ(text("read_file_as_base64", json::object({{"path", dir.path()}})),
            "ERROR: " + std::string(texts::kNotGranted));
  // Once the folder is granted, the call gets past the grant check and fails for the next reason
  // instead.
  allowed.insert(dir.path());
  EXPECT_EQ(text("read_file_as_base64", json::object({{"path", dir.path()}})),
            "ERROR: " + std::string(texts::kIsFolder));
}

// NotFound is kept for unknown command names, so a caller can tell a missing command from a
// command that failed.
TEST_F(Dispatcher, CommandFailuresAreNeverNotFound) {
  EXPECT_NE(call("expand_paths", json::object({{"paths", json::array()}})).error().code, ErrorCode::NotFound);
  EXPECT_EQ(call("expand_paths", json::object({{"paths", json::array()}})).error().message, texts::kNothingToShare);
  EXPECT_NE(call("read_file_as_base64", json::object({{"path", "/x"}})).error().code, ErrorCode::NotFound);
}

}  // namespace
}  // namespace pellvane::core
