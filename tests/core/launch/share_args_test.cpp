/*
 * Joins the path given to a later launch to that launch's working directory and compares the
 * result with the expected one, row by row. The fixture holds no state: gtest hands the one test
 * body each row through GetParam, and the function at the end of the instantiation turns the row's
 * name into the test's name.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/launch/share_args.h"

namespace pellvane::core {
namespace {

struct LaunchPathCase {
  const char* name;
  std::string path;
  std::string workingDirectory;
  // No value means the path cannot be placed; that differs from an empty text, which the "empty"
  // row expects back.
  std::optional<std::string> meant;
};

// gtest finds this by argument type and prints the name in place of the struct's raw bytes.
void PrintTo(const LaunchPathCase& c, std::ostream* out) { *out << c.name; }

class LaunchSharePath : public ::testing::TestWithParam<LaunchPathCase> {};

TEST_P(LaunchSharePath, NamesTheFileInTheLaterLaunchsFolder) {
  EXPECT_EQ(launchSharePath(GetParam().path, GetParam().workingDirectory), GetParam().meant);
}

// Row names must be unique and use only letters, digits and underscores, since they become part of
// test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchSharePath,
    ::testing::Values(LaunchPathCase{"relative", "notes.txt", "/home/a/public", "/home/a/public/notes.txt"},
                      LaunchPathCase{"folder_with_slash", "notes.txt", "/home/a/", "/home/a/notes.txt"},
                      LaunchPathCase{"root", "notes.txt", "/", "/notes.txt"},
                      // Kept as written: only the file system knows where ".." leads past a link.
                      LaunchPathCase{"dot_dot", "../b/./x", "/home/a", "/home/a/../b/./x"},
                      LaunchPathCase{"dash", "-v", "/home/a", "/home/a/-v"},
                      LaunchPathCase{"absolute", "/etc/x", "/home/a", "/etc/x"},
                      LaunchPathCase{"absolute_without_folder", "/etc/x", "", "/etc/x"},
                      // The share page says "No file path provided." for it.
                      LaunchPathCase{"empty", "", "/home/a", ""},
                      LaunchPathCase{"not_utf8", "caf\xE9", "/home/\xFF", "/home/\xFF/caf\xE9"},
                      // No folder to read it from: never this process's own.
                      LaunchPathCase{"no_folder", "notes.txt", "", std::nullopt},
                      LaunchPathCase{"relative_folder", "notes.txt", "public", std::nullopt},
                      LaunchPathCase{"unreachable_folder", "notes.txt", "(unreachable)/home/a", std::nullopt}),
    [](const ::testing::TestParamInfo<LaunchPathCase>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace pellvane::core
