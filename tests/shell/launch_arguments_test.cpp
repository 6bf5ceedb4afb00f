/*
 * Checks that command line arguments and the working directory pass through as plain bytes, and
 * that the share path is then found among them.
 */
#include "shell/instance/launch_arguments.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/launch/share_args.h"

namespace pellvane {
namespace {

using Arguments = std::vector<std::string>;

TEST(LaunchArguments, KeepsEveryArgumentAsWritten) {
  const char* argv[] = {"/usr/bin/pellvane", "--share", "-reverse", "", "caf\xC3\xA9"};
  const Arguments arguments = shell::launchArguments(5, argv);
  EXPECT_EQ(arguments, (Arguments{"/usr/bin/pellvane", "--share", "-reverse", "", "caf\xC3\xA9"}));
  // The word after "--share" is the path even when it begins with a dash.
  EXPECT_EQ(core::share_path_from_args(arguments), "-reverse");
}

// 0xE9 followed by a space and a lone 0xFF are not valid UTF-8; converting them to text and back
// would change them.
TEST(LaunchArguments, BytesThatAreNotUtf8AreKept) {
  // The path names its own file, not the one named by its display form.
  const char* argv[] = {"pellvane", "--share", "/tmp/caf\xE9 \xFF.txt"};
  EXPECT_EQ(core::share_path_from_args(shell::launchArguments(3, argv)), "/tmp/caf\xE9 \xFF.txt");
}

TEST(LaunchArguments, WorkingDirectoryIsTheProcesses) {
  char buffer[4096];
  // getcwd returns null if the path does not fit, and the buffer could not be compared then.
  ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
  EXPECT_EQ(shell::launchWorkingDirectory(), std::string(buffer));
}

}  // namespace
}  // namespace pellvane
