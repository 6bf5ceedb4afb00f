/*
 * Runs the share window functions against a FakeWindowHost that records windows, grants, dialogs
 * and the exit status. A path comes from a direct call, from a later launch's arguments or from a
 * tray menu dialog, and on success ends as a window label, a page address and an entry in
 * host.allowed. Labels and lookups use the path's display form, in which invalid UTF-8 is
 * replaced, while nativePath gives back the original bytes.
 */
#include "shell/gui/share_windows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/launch/share_key.h"
#include "support/fake_window_host.h"

namespace pellvane {
namespace {

using namespace Qt::StringLiterals;
using testing::FakeWindowHost;

// Computes the expected label with the core function, so tests using it check that the window
// follows that function, not which text it yields. The two literal labels in the parameter table
// pin the text itself.
QString labelOf(const std::string& path) { return QString::fromStdString(core::shareWindowLabel(path)); }

struct WindowCase {
  std::string path;
  QString label;
  QString address;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter;
// without it the struct would be printed as raw bytes.
void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.label.toStdString(); }

class ShareWindowAttributes : public ::testing::TestWithParam<WindowCase> {};

TEST_P(ShareWindowAttributes, LabelAddressTitleAndSize) {
  FakeWindowHost host;
  shell::open_share_window(host, GetParam().path);

  ASSERT_EQ(host.createdLabels, std::vector<QString>{GetParam().label});
  // at throws for a missing label, which is why the list of created labels is asserted first.
  const auto& window = host.windows.at(GetParam().label);
  EXPECT_EQ(window.address, GetParam().address);
  EXPECT_EQ(window.title, u"Pellvane"_s);
  EXPECT_EQ(window.size, QSize(420, 560));
  EXPECT_TRUE(host.allowed.contains(GetParam().path));
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ShareWindowAttributes,
    ::testing::Values(WindowCase{R"(C:\Users\a\report.pdf)", u"share-9e82f11f84011c10"_s,
                                 u"share.html?path=C%3A%5CUsers%5Ca%5Creport.pdf"_s},
                      // 15 digits: no leading zero.
                      WindowCase{R"(C:\Users\a\Photos)", u"share-22f30fb5000c816"_s,
                                 u"share.html?path=C%3A%5CUsers%5Ca%5CPhotos"_s},
                      WindowCase{R"(C:\Users\a\My report.pdf)", labelOf(R"(C:\Users\a\My report.pdf)"),
                                 u"share.html?path=C%3A%5CUsers%5Ca%5CMy%20report.pdf"_s},
                      WindowCase{"/tmp/a b%+&#?\xC3\xA9~-._", labelOf("/tmp/a b%+&#?\xC3\xA9~-._"),
                                 u"share.html?path=%2Ftmp%2Fa%20b%25%2B%26%23%3F%C3%A9~-._"_s},
                      // The empty text is a path like any other: its page reports the missing path.
                      WindowCase{"", labelOf(""), u"share.html?path="_s}));

// The second call finds the label in use, so it asks that window for focus, giving one creation
// and one focus request.
TEST(OpenShareWindow, SamePathAgainGrantsAndFocusesWithoutNewWindow) {
  FakeWindowHost host;
  const std::string path = "/home/a/report.pdf";
  shell::open_share_window(host, path);
  shell::open_share_window(host, path);

  ASSERT_EQ(host.createdLabels.size(), 1u);
  EXPECT_EQ(host.windows.at(labelOf(path)).focusRequests, 1);
  EXPECT_TRUE(host.allowed.contains(path));
}

// The window is put straight into the map, so createdLabels stays empty unless the call creates
// one. The grant must therefore be made on the path that finds an existing window as well.
TEST(OpenShareWindow, GrantsEvenWhenTheWindowAlreadyExists) {
  FakeWindowHost host;
  const std::string path = "/home/a/report.pdf";
  // A window for the path that some earlier route opened without a grant.
  host.windows[labelOf(path)] = {};
  shell::open_share_window(host, path);
  EXPECT_TRUE(host.allowed.contains(path));
  EXPECT_TRUE(host.createdLabels.empty());
}

// The request is counted although it is refused. The refusal must not lead to a second window as a
// fallback.
TEST(OpenShareWindow, RefusedFocusIsIgnored) {
  FakeWindowHost host;
  host.refuseFocus = true;
  shell::open_share_window(host, "/a");
  shell::open_share_window(host, "/a");
  EXPECT_EQ(host.createdLabels.size(), 1u);
  EXPECT_EQ(host.windows.at(labelOf("/a")).focusRequests, 1);
}

// The grant does not depend on the window: it is still there after creation failed.
TEST(OpenShareWindow, FailedCreationKeepsTheGrantAndIsNotRetried) {
  FakeWindowHost host;
  host.refuseCreate = true;
  shell::open_share_window(host, "/a");
  EXPECT_TRUE(host.windows.empty());
  EXPECT_TRUE(host.allowed.contains("/a"));
}

// Paths are compared as text, with no folding of case, no removal of ./ and no lookup on disk.
// Even the bare report.pdf is taken as it stands here; joining a relative path to a folder happens
// in handle_second_launch.
TEST(OpenShareWindow, TwoSpellingsOfOneFileGiveTwoWindows) {
  FakeWindowHost host;
  for (const char* spelling : {"/home/a/Report.pdf", "/home/a/report.pdf", "/home/a/./report.pdf", "report.pdf"}) {
    shell::open_share_window(host, spelling);
  }
  EXPECT_EQ(host.createdLabels.size(), 4u);
  EXPECT_EQ(host.allowed.size(), 4u);
}

// One command line of a later launch and what must be shared for it. In shared, nullopt means that
// nothing opens, while an empty string means that the empty path itself is shared.
struct LaunchCase {
  const char* name;
  // The program name comes first, as in argv.
  std::vector<std::string> arguments;
  std::optional<std::string> shared;
  std::string workingDirectory = "/somewhere/else";  // the later launch's
};

// The name also becomes the suffix of the test's name, so it must be unique in the table and keep
// to letters, digits and underscores.
void PrintTo(const LaunchCase& c, std::ostream* out) { *out << c.name; }

class SecondLaunch : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(SecondLaunch, SharesThePathAfterTheFirstExactOption) {
  FakeWindowHost host;
  shell::handle_second_launch(host, GetParam().arguments, GetParam().workingDirectory);

  if (GetParam().shared) {
    const std::string& path = *GetParam().shared;
    ASSERT_EQ(host.createdLabels, std::vector<QString>{labelOf(path)});
    EXPECT_TRUE(host.allowed.contains(path));
  } else {
    EXPECT_TRUE(host.createdLabels.empty());
    EXPECT_EQ(host.allowed.size(), 0u);
  }
  // Whatever a later launch passes, the running instance must not be told to quit.
  EXPECT_FALSE(host.exitStatus.has_value());
}

// The first argument that is exactly --share counts, and the one after it is the path, even if it
// looks like an option. In the case named twice, the path is the second --share, which is relative
// and so becomes /somewhere/else/--share; /x is ignored. Joining adds a slash only where needed,
// so / and x.pdf give /x.pdf, and ../ is kept unresolved. An empty path is not joined to the
// folder at all.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SecondLaunch,
    ::testing::Values(
        LaunchCase{"plain", {"/usr/bin/pellvane", "--share", "/home/a/x.pdf"}, "/home/a/x.pdf"},
        // A relative path names a file in the later launch's folder, never in
        // the running instance's (this test's own working directory).
        LaunchCase{"relative", {"pellvane", "--share", "report.pdf"}, "/somewhere/else/report.pdf"},
        LaunchCase{"relative_up", {"pellvane", "--share", "../a/x.pdf"}, "/somewhere/else/../a/x.pdf"},
        LaunchCase{"relative_in_root", {"pellvane", "--share", "x.pdf"}, "/x.pdf", "/"},
        LaunchCase{"absolute_kept", {"pellvane", "--share", "/home/a/x.pdf"}, "/home/a/x.pdf", "/other"},
        // No folder to read a relative path from: nothing is shared.
        LaunchCase{"relative_without_folder", {"pellvane", "--share", "report.pdf"}, std::nullopt, ""},
        LaunchCase{"relative_with_relative_folder", {"pellvane", "--share", "report.pdf"}, std::nullopt, "else"},
        LaunchCase{"no_arguments", {"pellvane"}, std::nullopt},
        LaunchCase{"option_last", {"pellvane", "x", "--share"}, std::nullopt},
        LaunchCase{"empty_path", {"pellvane", "--share", ""}, ""},
        LaunchCase{"equals_form", {"pellvane", "--share=/home/a/x.pdf"}, std::nullopt},
        LaunchCase{"other_case", {"pellvane", "--Share", "/x"}, std::nullopt},
        LaunchCase{"slash_form", {"pellvane", "/share", "/x"}, std::nullopt},
        LaunchCase{"twice", {"pellvane", "--share", "--share", "/x"}, "/somewhere/else/--share"},
        LaunchCase{"dash_path", {"pellvane", "-v", "--share", "-v", "--share", "/y"}, "/somewhere/else/-v"},
        LaunchCase{"qt_option_path",
                   {"pellvane", "-reverse", "--share", "-platform", "offscreen"},
                   "/somewhere/else/-platform"},
        LaunchCase{
            "non_ascii", {"pellvane", "--share", "/tmp/\xC3\xA9t\xC3\xA9 + 100%"}, "/tmp/\xC3\xA9t\xC3\xA9 + 100%"},
        // Shared under its display form, granted for its own bytes (below).
        LaunchCase{"not_utf8", {"pellvane", "\xFF", "--share", "/tmp/caf\xE9.txt"}, "/tmp/caf\xEF\xBF\xBD.txt"}),
    [](const ::testing::TestParamInfo<LaunchCase>& test) { return std::string(test.param.name); });

// Each of the three invalid bytes turns into U+FFFD, written EF BF BD in UTF-8, and the label and
// address are built from that text. The grant is looked up by the display form as well, so asking
// for the native bytes finds nothing, while nativePath leads from the display form back to them.
TEST(OpenShareWindow, ANameThatIsNotUtf8IsGrantedForItsOwnBytes) {
  FakeWindowHost host;
  const std::string native = "/tmp/r\xE9sum\xE9 \xFF.txt";
  const std::string display = "/tmp/r\xEF\xBF\xBDsum\xEF\xBF\xBD \xEF\xBF\xBD.txt";
  shell::open_share_window(host, native);

  ASSERT_EQ(host.createdLabels, std::vector<QString>{labelOf(display)});
  EXPECT_EQ(host.windows.at(labelOf(display)).address,
            u"share.html?path=%2Ftmp%2Fr%EF%BF%BDsum%EF%BF%BD%20%EF%BF%BD.txt"_s);
  EXPECT_EQ(host.allowed.nativePath(display), native);
  EXPECT_FALSE(host.allowed.contains(native));
}

// The byte FF in the first name is displayed as U+FFFD, which the second name contains literally,
// so two different files share one display form and one label. Treating the second as a repeat
// would offer the wrong file's window, so the native bytes have to be compared too.
TEST(OpenShareWindow, OtherBytesUnderATakenDisplayTextOpenNothingAndNameNoPath) {
  FakeWindowHost host;
  const std::string first = "/home/a/secret-\xFF.txt";
  // A sibling literally named by the first one's display form.
  const std::string clash = "/home/a/secret-\xEF\xBF\xBD.txt";
  shell::open_share_window(host, first);
  ASSERT_EQ(host.createdLabels.size(), 1u);

  ::testing::internal::CaptureStderr();
  // Only this second call is captured, so the message checked below comes from the refusal.
  shell::open_share_window(host, clash);
  const std::string said = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(host.createdLabels.size(), 1u);
  EXPECT_EQ(host.windows.at(labelOf(clash)).focusRequests, 0) << "the first file's window is not offered for it";
  EXPECT_EQ(host.allowed.nativePath(clash), first) << "the grant still stands for the first file only";
  EXPECT_NE(said.find("nothing shared"), std::string::npos) << said;
  EXPECT_EQ(said.find("secret"), std::string::npos) << "the path stays out of the stream: " << said;
}

// Status 0 is recorded even though a share window is open, and neither dialog counter moves.
TEST(TrayMenu, QuitEndsWithStatusZeroWithoutDialogs) {
  FakeWindowHost host;
  shell::open_share_window(host, "/a");
  shell::handle_tray_menu(host, u"quit"_s);
  EXPECT_EQ(host.exitStatus, 0);
  EXPECT_EQ(host.dialogs.fileShown + host.dialogs.folderShown, 0);
}

// The fake dialogs answer from queues filled beforehand, one for files and one for folders, so a
// menu entry that opened the wrong kind of dialog would show in the counters.
TEST(TrayMenu, ChosenFileAndFolderOpenTheirShareWindows) {
  FakeWindowHost host;
  host.dialogs.fileAnswers.push_back("/home/a/report.pdf");
  host.dialogs.folderAnswers.push_back("/home/a/Photos");
  shell::handle_tray_menu(host, u"share"_s);
  shell::handle_tray_menu(host, u"share_folder"_s);

  EXPECT_EQ(host.dialogs.fileShown, 1);
  EXPECT_EQ(host.dialogs.folderShown, 1);
  // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
  // separate macro arguments.
  EXPECT_EQ(host.createdLabels, (std::vector<QString>{labelOf("/home/a/report.pdf"), labelOf("/home/a/Photos")}));
  EXPECT_TRUE(host.allowed.contains("/home/a/report.pdf"));
  EXPECT_TRUE(host.allowed.contains("/home/a/Photos"));
}

// A repeat through the menu behaves like a repeated direct call: the second choice only raises the
// focus count.
TEST(TrayMenu, SameFileTwiceFocusesTheFirstWindow) {
  FakeWindowHost host;
  host.dialogs.fileAnswers = {"/home/a/report.pdf", "/home/a/report.pdf"};
  shell::handle_tray_menu(host, u"share"_s);
  shell::handle_tray_menu(host, u"share"_s);
  ASSERT_EQ(host.createdLabels.size(), 1u);
  EXPECT_EQ(host.windows.at(labelOf("/home/a/report.pdf")).focusRequests, 1);
}

// A queued nullopt stands for a cancelled dialog. The counters prove that both dialogs were shown,
// so the missing windows and grants are due to the cancel and not to an ignored menu id.
TEST(TrayMenu, CancelledDialogsChangeNothing) {
  FakeWindowHost host;
  host.dialogs.fileAnswers.push_back(std::nullopt);
  host.dialogs.folderAnswers.push_back(std::nullopt);
  shell::handle_tray_menu(host, u"share"_s);
  shell::handle_tray_menu(host, u"share_folder"_s);
  EXPECT_EQ(host.dialogs.fileShown, 1);
  EXPECT_EQ(host.dialogs.folderShown, 1);
  EXPECT_TRUE(host.windows.empty());
  EXPECT_EQ(host.allowed.size(), 0u);
  EXPECT_FALSE(host.exitStatus.has_value());
}

// Ids match exactly: another case, a hyphen for the underscore or a longer name is ignored without
// showing a dialog.
TEST(TrayMenu, UnknownIdsDoNothing) {
  FakeWindowHost host;
  for (const QString& id : {u""_s, u"Quit"_s, u"share-folder"_s, u"share_file"_s}) shell::handle_tray_menu(host, id);
  EXPECT_EQ(host.dialogs.fileShown + host.dialogs.folderShown, 0);
  EXPECT_TRUE(host.windows.empty());
  EXPECT_FALSE(host.exitStatus.has_value());
}

// A path from a dialog gets the same treatment as one passed directly: the single byte E9 is shown
// as EF BF BD, and the grant remembers the original byte.
TEST(TrayMenu, ANameThatIsNotUtf8IsSharedInItsDisplayFormForItsOwnBytes) {
  FakeWindowHost host;
  host.dialogs.fileAnswers.push_back(std::string("/tmp/caf\xE9.txt"));
  shell::handle_tray_menu(host, u"share"_s);
  const std::string display = "/tmp/caf\xEF\xBF\xBD.txt";
  EXPECT_TRUE(host.allowed.contains(display));
  EXPECT_FALSE(host.allowed.contains("/tmp/caf\xE9.txt"));
  EXPECT_EQ(host.allowed.nativePath(display), "/tmp/caf\xE9.txt");
  EXPECT_EQ(host.createdLabels, std::vector<QString>{labelOf(display)});
}

}  // namespace
}  // namespace pellvane
