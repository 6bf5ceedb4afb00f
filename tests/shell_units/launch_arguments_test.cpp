/*
 * Checks how raw argv bytes become a string list and how the share path is read from it.
 */
#include "app/launch_arguments.h"

#include <gtest/gtest.h>

#include "app/share_windows.h"

namespace pellvane {
namespace {

using namespace Qt::StringLiterals;

TEST(LaunchArguments, KeepsEveryArgumentAsWritten) {
  const char* argv[] = {"/usr/bin/pellvane", "--share", "-reverse", "", "caf\xC3\xA9"};
  const QStringList arguments = app::launchArguments(5, argv);
  EXPECT_EQ(arguments, (QStringList{u"/usr/bin/pellvane"_s, u"--share"_s, u"-reverse"_s, QString(), u"caf\u00e9"_s}));
  // A value with a leading dash still counts as the path after --share.
  EXPECT_EQ(app::share_path_from_args(arguments), "-reverse");
}

TEST(LaunchArguments, TextThatIsNotUtf8BecomesItsDisplayForm) {
  // The lone byte E9 is invalid UTF-8 and becomes U+FFFD, encoded as EF BF BD.
  const char* argv[] = {"pellvane", "--share", "/tmp/caf\xE9.txt"};
  EXPECT_EQ(app::share_path_from_args(app::launchArguments(3, argv)), "/tmp/caf\xEF\xBF\xBD.txt");
}

}  // namespace
}  // namespace pellvane
