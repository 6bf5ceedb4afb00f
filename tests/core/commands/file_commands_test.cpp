/*
 * Tests the file commands against real temporary trees: picking grants paths, expanding turns
 * granted files and folders into a flat list and grants the files found, and reading returns a
 * granted file as base64. The tests hold on to two rules throughout: a path must have been granted
 * as the exact text passed in, and a failed call adds no grant, whatever it had found before
 * failing. Limits, byte order, links, odd names and failures in mid-walk are covered as well, with
 * exact error texts. The lower-level open, read and error-text functions are tested directly near
 * the end, before the dialogs.
 */
#include "core/commands/file_commands.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/files/file_system.h"
#include "support/fake_file_dialogs.h"
#include "support/temp_dir.h"

namespace pellvane::core {
namespace {

using test::FakeFileDialogs;
using test::TempDir;
using Names = std::vector<std::string>;

// Keeps the names in list order, so that a comparison checks the sorting too.
Names namesOf(const std::vector<ExpandedFile>& list) {
  Names names;
  for (const auto& file : list) names.push_back(file.name);
  return names;
}

// Gives success a text of its own, so a call that wrongly succeeds shows up as "<ok>" in the
// failure output.
std::string errorOf(const Result<std::vector<ExpandedFile>>& result) {
  return result.ok() ? std::string("<ok>") : result.error().message;
}

// ---- labels and joins --------------------------------------------------------

TEST(PathLabel, OrdinaryNames) {
  EXPECT_EQ(pathLabel("/home/a/report.pdf"), "report.pdf");
  EXPECT_EQ(pathLabel("report.pdf"), "report.pdf");
  EXPECT_EQ(pathLabel("/home/a/.hidden"), ".hidden");
  // Only "." and ".." are special; three dots, or two dots followed by more, are ordinary names.
  EXPECT_EQ(pathLabel("/home/a/..."), "...");
  EXPECT_EQ(pathLabel("/home/a/..b"), "..b");
  EXPECT_EQ(pathLabel("/home/a//x"), "x");
  EXPECT_EQ(pathLabel("C:\\Users\\a\\x"), "C:\\Users\\a\\x");  // "\" is an ordinary byte on Linux
}

TEST(PathLabel, TrailingSlashesAreIgnored) {
  // The system resolves "/home/a/Photos/" to the folder Photos; its label is
  // that name, as for "/home/a/Photos".
  EXPECT_EQ(pathLabel("/home/a/Photos/"), "Photos");
  EXPECT_EQ(pathLabel("/home/a/Photos///"), "Photos");
  EXPECT_EQ(pathLabel("Photos/"), "Photos");
}

// Where the last component is empty, "." or "..", there is no name to show and the fixed label
// "file" takes its place. Trailing slashes are dropped first, so "/home/a/../" ends in ".." and
// "./" in ".".
TEST(PathLabel, NoOrdinaryNameGivesFile) {
  EXPECT_EQ(pathLabel("/"), "file");
  EXPECT_EQ(pathLabel("///"), "file");
  EXPECT_EQ(pathLabel(""), "file");
  EXPECT_EQ(pathLabel(".."), "file");
  EXPECT_EQ(pathLabel("."), "file");
  EXPECT_EQ(pathLabel("/home/a/.."), "file");
  EXPECT_EQ(pathLabel("/home/a/../"), "file");
  EXPECT_EQ(pathLabel("/home/a/."), "file");
  EXPECT_EQ(pathLabel("./"), "file");
}

TEST(PathLabel, DisplayForm) {
  // The label is made valid UTF-8: a stray E9 turns into U+FFFD, while the proper two-byte form C3
  // A9 is left alone.
  EXPECT_EQ(pathLabel("/x/caf\xE9"), "caf\xEF\xBF\xBD");
  EXPECT_EQ(pathLabel("/x/caf\xC3\xA9"), "caf\xC3\xA9");
}

// A separator is added only when the folder text is not empty and does not already end in one.
TEST(JoinPath, NoDoubledSeparator) {
  EXPECT_EQ(joinPath("/home/a/Photos", "x.png"), "/home/a/Photos/x.png");
  EXPECT_EQ(joinPath("/home/a/Photos/", "x.png"), "/home/a/Photos/x.png");
  EXPECT_EQ(joinPath("/", "etc"), "/etc");
  EXPECT_EQ(joinPath("/home//", "x"), "/home//x");  // the folder text stays as it was
  // An empty folder gives a relative name; adding a separator would turn it into a path from the
  // root.
  EXPECT_EQ(joinPath("", "x"), "x");
}

// ---- expand_paths ------------------------------------------------------------

TEST(ExpandPaths, RefusesWhatWasNotGranted) {
  TempDir dir;
  const std::string file = dir.file("report.pdf", "x");
  AllowedPaths allowed;
  auto result = expand_paths(allowed, {file});
  EXPECT_EQ(errorOf(result), texts::kNotGranted);
  EXPECT_EQ(result.error().code, ErrorCode::NotGranted);
  // The refused call has not added the path it was asked about.
  EXPECT_EQ(allowed.size(), 0u);
  // Other spellings of a granted path are not granted.
  allowed.insert(file);
  // Both spellings lead to the same file on disk, but grants compare text, not files.
  EXPECT_EQ(errorOf(expand_paths(allowed, {dir.path() + "//report.pdf"})), texts::kNotGranted);
  EXPECT_EQ(errorOf(expand_paths(allowed, {dir.path() + "/./report.pdf"})), texts::kNotGranted);
}

// For a file given directly the label is its last component alone; inside a folder it starts with
// the folder's own label.
TEST(ExpandPaths, SingleFileKeepsItsPathAndBareName) {
  TempDir dir;
  const std::string file = dir.file("report.pdf", "x");
  AllowedPaths allowed;
  allowed.insert(file);
  auto result = expand_paths(allowed, {file});
  ASSERT_TRUE(result.ok()) << errorOf(result);
  EXPECT_EQ(*result, (std::vector<ExpandedFile>{{file, "report.pdf", 1}}));
}

TEST(ExpandPaths, PhotosOrderAndGrants) {
  TempDir dir;
  dir.file("Photos/b.jpg", "b");
  dir.file("Photos/A.jpg", "a");
  dir.file("Photos/2024/x.png", "x");
  const std::string photos = dir.at("Photos");
  AllowedPaths allowed;
  allowed.insert(photos);
  // Granting the folder alone does not open its files; they are granted by the expansion below.
  EXPECT_FALSE(allowed.contains(photos + "/A.jpg"));
  auto result = expand_paths(allowed, {photos});
  ASSERT_TRUE(result.ok()) << errorOf(result);
  EXPECT_EQ(*result, (std::vector<ExpandedFile>{{photos + "/2024/x.png", "Photos/2024/x.png", 1},
                                                {photos + "/A.jpg", "Photos/A.jpg", 1},
                                                {photos + "/b.jpg", "Photos/b.jpg", 1}}));
  // The list and the grants must agree: a caller reads a file later by passing back exactly this
  // path.
  for (const auto& file : *result) EXPECT_TRUE(allowed.contains(file.path)) << file.path;
  EXPECT_FALSE(allowed.contains(photos + "//A.jpg"));
  EXPECT_FALSE(allowed.contains(photos + "/2024"));  // folders are walked, not granted
  // The folder itself plus the three files.
  EXPECT_EQ(allowed.size(), 4u);
}

// Names sort by their bytes: "10.txt" comes before "9.txt" as '1' is less than '9', capitals come
// before '_' and small letters, and the C3 that starts the last name comes after 'z'.
TEST(ExpandPaths, ByteOrderNotNumericNotLocale) {
  TempDir dir;
  for (const char* name : {"9.txt", "10.txt", "b", "B", "_x", "a.txt", "a", "\xC3\xA9.txt", "z", "Z~"}) {
    dir.file(std::string("F/") + name);
  }
  // A folder takes its place among the files by its own name: '-' (2D) is less than '.' (2E), so
  // the contents of a-b come between "a" and "a.txt".
  dir.file("F/a-b/inner");
  const std::string folder = dir.at("F");
  AllowedPaths allowed;
  allowed.insert(folder);
  auto result = expand_paths(allowed, {folder});
  ASSERT_TRUE(result.ok()) << errorOf(result);
  EXPECT_EQ(namesOf(*result), (Names{"F/10.txt", "F/9.txt", "F/B", "F/Z~", "F/_x", "F/a", "F/a-b/inner", "F/a.txt",
                                     "F/b", "F/z", "F/\xC3\xA9.txt"}));
}

TEST(ExpandPaths, PrefixComesFirstAndSubfolderSitsAtItsName) {
  TempDir dir;
  dir.file("F/ab", "1");
  dir.file("F/a/deep/x", "2");
  dir.file("F/a/y", "3");
  dir.file("F/a0", "4");
  const std::string folder = dir.at("F");
  AllowedPaths allowed;
  allowed.insert(folder);
  auto result = expand_paths(allowed, {folder});
  ASSERT_TRUE(result.ok()) << errorOf(result);
  // "a" is a prefix of "a0" and "ab" and so sorts first, bringing its whole subtree with it before
  // the walk returns to the files beside it.
  EXPECT_EQ(namesOf(*result), (Names{"F/a/deep/x", "F/a/y", "F/a0", "F/ab"}));
}

TEST(ExpandPaths, FolderWithTrailingSlash) {
  TempDir dir;
  dir.file("Photos/x.png");
  dir.file("Photos/sub/y.png");
  // The grant includes the slash. Paths are joined onto it without a second one, and the label is
  // still Photos.
  const std::string granted = dir.at("Photos/");
  AllowedPaths allowed;
  allowed.insert(granted);
  auto result = expand_paths(allowed, {granted});
  ASSERT_TRUE(result.ok()) << errorOf(result);
  // The size is left out because the files are empty and the field is then zero.
  EXPECT_EQ(*result, (std::vector<ExpandedFile>{{granted + "sub/y.png", "Photos/sub/y.png"},
                                                {granted + "x.png", "Photos/x.png"}}));
}

TEST(ExpandPaths, DotDotPathIsLabelledFile) {
  TempDir dir;
  dir.file("P/x.txt");
  dir.folder("P/sub");
  // This resolves to P, but its text ends in "..", so the label falls back to "file". The paths
  // returned keep the granted spelling instead of the resolved one.
  const std::string granted = dir.at("P/sub/..");
  AllowedPaths allowed;
  allowed.insert(granted);
  auto result = expand_paths(allowed, {granted});
  ASSERT_TRUE(result.ok()) << errorOf(result);
  EXPECT_EQ(*result, (std::vector<ExpandedFile>{{granted + "/x.txt", "file/x.txt"}}));
}

TEST(ExpandPaths, RootIsLabelledFile) {
  // "/" itself is far too big to walk here; its label is what matters, and the
  // walk's join keeps a single "/".
  EXPECT_EQ(pathLabel("/"), "file");
  EXPECT_EQ(joinPath("/", "x"), "/x");
}

// Following links would let a granted folder reach files outside it.
TEST(ExpandPaths, LinksInsideFoldersAreSkipped) {
  TempDir dir;
  dir.file("target/file.txt", "t");
  dir.file("target/sub/in.txt", "t");
  dir.file("F/real.txt", "r");
  dir.symlink(dir.at("target/file.txt"), "F/link-to-file");
  dir.symlink(dir.at("target"), "F/link-to-folder");
  // A dangling link is passed over like the others and does not fail the walk.
  dir.symlink(dir.at("missing"), "F/dangling");
  // Points from F/sub back to F; a walk that followed it would go round in a circle.
  dir.symlink("..", "F/sub/up");
  const std::string folder = dir.at("F");
  AllowedPaths allowed;
  allowed.insert(folder);
  auto result = expand_paths(allowed, {folder});
  ASSERT_TRUE(result.ok()) << errorOf(result);
  EXPECT_EQ(*result, (std::vector<ExpandedFile>{{folder + "/real.txt", "F/real.txt", 1}}));
  EXPECT_FALSE(allowed.contains(folder + "/link-to-file"));
}

// A link that was itself granted is what the user chose, so it is followed, unlike one met during
// a walk.
TEST(ExpandPaths, LinkGivenDirectlyIsFollowed) {
  TempDir dir;
  dir.file("target/b.txt", "b");
  dir.file("target/a/x.txt", "x");
  dir.file("file.txt", "f");
  const std::string folderLink = dir.symlink(dir.at("target"), "Shortcut");
  const std::string fileLink = dir.symlink(dir.at("file.txt"), "file-link");
  AllowedPaths allowed;
  allowed.insert(folderLink);
  allowed.insert(fileLink);
  auto result = expand_paths(allowed, {folderLink, fileLink});
  ASSERT_TRUE(result.ok()) << errorOf(result);
  // Paths and labels use the link's name, Shortcut, not target. The results also follow the order
  // of the request: the folder's files first, then the file link.
  EXPECT_EQ(*result, (std::vector<ExpandedFile>{{folderLink + "/a/x.txt", "Shortcut/a/x.txt", 1},
                                                {folderLink + "/b.txt", "Shortcut/b.txt", 1},
                                                {fileLink, "file-link", 1}}));
}

TEST(ExpandPaths, HiddenEmptyAndReadOnlyFilesAreListedPipesAreNot) {
  TempDir dir;
  dir.file("F/.hidden", "h");
  dir.file("F/empty", "");
  const std::string readOnly = dir.file("F/read-only", "r");
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  // A pipe is no regular file; inside a folder it is left out silently, whereas one given directly
  // is an error.
  ASSERT_EQ(::mkfifo(dir.at("F/pipe").c_str(), 0644), 0);
  const std::string folder = dir.at("F");
  AllowedPaths allowed;
  allowed.insert(folder);
  auto result = expand_paths(allowed, {folder});
  ASSERT_TRUE(result.ok()) << errorOf(result);
  EXPECT_EQ(namesOf(*result), (Names{"F/.hidden", "F/empty", "F/read-only"}));
}

TEST(ExpandPaths, NamesAndPathsInDisplayForm) {
  TempDir dir;
  // The contents are only there for their length: 12 bytes here and 19 below, the sizes expected
  // in the result.
  dir.file("F/caf\xE9.txt", "latin-1 name");
  dir.file("F/\xFF\xFE/x", "invalid folder name");
  const std::string folder = dir.at("F");
  AllowedPaths allowed;
  allowed.insert(folder);
  auto result = expand_paths(allowed, {folder});
  ASSERT_TRUE(result.ok()) << errorOf(result);
  // The walk enters the folder by its real bytes; the texts carry U+FFFD.
  EXPECT_EQ(*result,
            (std::vector<ExpandedFile>{{folder + "/caf\xEF\xBF\xBD.txt", "F/caf\xEF\xBF\xBD.txt", 12},
                                       {folder + "/\xEF\xBF\xBD\xEF\xBF\xBD/x", "F/\xEF\xBF\xBD\xEF\xBF\xBD/x", 19}}));
}

// An expansion that finds no file is an error, not an empty list. That holds for an empty request,
// for folders holding only folders, and for folders holding only links.
TEST(ExpandPaths, NothingToShare) {
  TempDir dir;
  dir.folder("Empty");
  dir.folder("OnlyFolders/a/b");
  dir.folder("OnlyFolders/c");
  dir.file("elsewhere.txt", "x");
  dir.symlink(dir.at("elsewhere.txt"), "OnlyLinks/link");
  AllowedPaths allowed;
  for (const char* name : {"Empty", "OnlyFolders", "OnlyLinks"}) allowed.insert(dir.at(name));
  EXPECT_EQ(errorOf(expand_paths(allowed, {})), texts::kNothingToShare);
  EXPECT_EQ(errorOf(expand_paths(allowed, {dir.at("Empty")})), texts::kNothingToShare);
  EXPECT_EQ(errorOf(expand_paths(allowed, {dir.at("OnlyFolders")})), texts::kNothingToShare);
  EXPECT_EQ(errorOf(expand_paths(allowed, {dir.at("OnlyLinks")})), texts::kNothingToShare);
  EXPECT_EQ(errorOf(expand_paths(allowed, {dir.at("Empty"), dir.at("OnlyFolders"), dir.at("OnlyLinks")})),
            texts::kNothingToShare);
  // Just the three grants made above.
  EXPECT_EQ(allowed.size(), 3u);
}

// Requests are not deduplicated: each mention adds its files to the list again.
TEST(ExpandPaths, SamePathTwiceIsExpandedTwice) {
  TempDir dir;
  dir.file("F/a", "1");
  const std::string folder = dir.at("F");
  AllowedPaths allowed;
  allowed.insert(folder);
  auto result = expand_paths(allowed, {folder, folder});
  ASSERT_TRUE(result.ok()) << errorOf(result);
  EXPECT_EQ(namesOf(*result), (Names{"F/a", "F/a"}));
}

TEST(ExpandPaths, MissingGrantedPathGivesSystemTextAndGrantsNothing) {
  TempDir dir;
  dir.file("F/a", "1");
  const std::string missing = dir.at("gone.txt");
  AllowedPaths allowed;
  allowed.insert(dir.at("F"));
  allowed.insert(missing);
  // F comes first and can be expanded, but the missing path after it fails the whole call, so F/a
  // must not stay granted.
  auto result = expand_paths(allowed, {dir.at("F"), missing});
  EXPECT_EQ(errorOf(result), "No such file or directory (os error 2)");
  EXPECT_EQ(result.error().code, ErrorCode::System);
  EXPECT_FALSE(allowed.contains(dir.at("F/a")));
  EXPECT_EQ(allowed.size(), 2u);
}

// As with a missing path: an ungranted one at the end undoes nothing halfway, because grants are
// made only when the whole request succeeds.
TEST(ExpandPaths, LaterUngrantedPathGrantsNothing) {
  TempDir dir;
  dir.file("F/a", "1");
  AllowedPaths allowed;
  allowed.insert(dir.at("F"));
  EXPECT_EQ(errorOf(expand_paths(allowed, {dir.at("F"), dir.at("other")})), texts::kNotGranted);
  EXPECT_FALSE(allowed.contains(dir.at("F/a")));
}

TEST(ExpandPaths, NulByteInPathIsRefused) {
  AllowedPaths allowed;
  // Seven bytes with the NUL in fifth place. System calls take C strings and would see just
  // "/tmp", a different path from the one granted, so it has to be refused.
  const std::string withNul("/tmp\0/x", 7);
  allowed.insert(withNul);
  EXPECT_EQ(errorOf(expand_paths(allowed, {withNul})), "file name contained an unexpected NUL byte");
}

// ---- the 5000 rules -----------------------------------------------------------

// Creates `count` empty files F/d<k>/f<i> spread over nested folders.
void makeFiles(const TempDir& dir, const std::string& root, int count) {
  // 7 and 3 have no common factor, so the files spread over 21 leaf folders; the running number
  // keeps each name unique.
  for (int i = 0; i < count; ++i) {
    dir.file(root + "/d" + std::to_string(i % 7) + "/e" + std::to_string(i % 3) + "/f" + std::to_string(i));
  }
}

TEST(ExpandPaths, FolderOfExactly5000FilesExpands) {
  TempDir dir(true);
  makeFiles(dir, "F", 5000);
  AllowedPaths allowed;
  allowed.insert(dir.at("F"));
  auto result = expand_paths(allowed, {dir.at("F")});
  ASSERT_TRUE(result.ok()) << errorOf(result);
  EXPECT_EQ(result->size(), 5000u);
  // The 5000 files and the folder.
  EXPECT_EQ(allowed.size(), 5001u);
}

TEST(ExpandPaths, FolderOf5001FilesGivesFolderText) {
  TempDir dir(true);
  makeFiles(dir, "F", 5000);
  // The one file too many lies a level deeper than the rest, so the count has to run across the
  // whole tree and not per folder.
  dir.file("F/d3/e1/zz/one-more");
  AllowedPaths allowed;
  allowed.insert(dir.at("F"));
  auto result = expand_paths(allowed, {dir.at("F")});
  EXPECT_EQ(errorOf(result), texts::kFolderTooBig);
  EXPECT_EQ(allowed.size(), 1u);
}

// Creates and grants 5001 single files, one more than a request may hold. Tests cut paths down to
// the count they need; the grants made in SetUp stay, so later checks compare against the size
// before the call.
class DirectFiles : public ::testing::Test {
 protected:
  DirectFiles() : dir(true) {}
  void SetUp() override {
    for (int i = 0; i < 5001; ++i) {
      paths.push_back(dir.file("direct/f" + std::to_string(i)));
      allowed.insert(paths.back());
    }
  }
  TempDir dir;
  AllowedPaths allowed;
  std::vector<std::string> paths;
};

TEST_F(DirectFiles, Direct5001GiveTooManyText) {
  auto result = expand_paths(allowed, paths);
  EXPECT_EQ(errorOf(result), texts::kTooManyFiles);
  // Still the grants from SetUp, with nothing added.
  EXPECT_EQ(allowed.size(), 5001u);
}

TEST_F(DirectFiles, Direct5000Expand) {
  paths.pop_back();
  auto result = expand_paths(allowed, paths);
  ASSERT_TRUE(result.ok()) << errorOf(result);
  EXPECT_EQ(result->size(), 5000u);
}

// The limit is shared by the whole request: 4999 files and 2 from the folder make 5001. It is
// passed inside a folder, which decides which of the two texts is given.
TEST_F(DirectFiles, Direct4999ThenFolderOfTwoGivesFolderText) {
  paths.resize(4999);
  dir.file("two/a");
  dir.file("two/b");
  allowed.insert(dir.at("two"));
  paths.push_back(dir.at("two"));
  const std::size_t before = allowed.size();
  auto result = expand_paths(allowed, paths);
  EXPECT_EQ(errorOf(result), texts::kFolderTooBig);
  EXPECT_EQ(allowed.size(), before);
  EXPECT_FALSE(allowed.contains(dir.at("two/a")));
}

// 4999 and 1 make exactly 5000, which is still allowed.
TEST_F(DirectFiles, Direct4999ThenFolderOfOneExpands) {
  paths.resize(4999);
  dir.file("one/a");
  allowed.insert(dir.at("one"));
  paths.push_back(dir.at("one"));
  auto result = expand_paths(allowed, paths);
  ASSERT_TRUE(result.ok()) << errorOf(result);
  EXPECT_EQ(result->size(), 5000u);
  EXPECT_EQ(result->back(), (ExpandedFile{dir.at("one/a"), "one/a", 0}));
  EXPECT_TRUE(allowed.contains(dir.at("one/a")));
}

// With the list already full, the kind of the next item decides the text: a folder gives the
// folder text, a single file the other.
TEST_F(DirectFiles, Direct5000ThenFolderGivesFolderTextButThenFileGivesTooMany) {
  paths.resize(5000);
  dir.file("one/a");
  allowed.insert(dir.at("one"));
  auto withFolder = paths;
  withFolder.push_back(dir.at("one"));
  EXPECT_EQ(errorOf(expand_paths(allowed, withFolder)), texts::kFolderTooBig);
  auto withFile = paths;
  // A repeated path counts again, so 5000 different files and one duplicate are too many.
  withFile.push_back(paths.front());
  EXPECT_EQ(errorOf(expand_paths(allowed, withFile)), texts::kTooManyFiles);
}

// ---- failures during the walk --------------------------------------------------

TEST(ExpandPaths, FolderRemovedDuringWalkGivesSystemText) {
  // Fixture: the platform's test hook removes a subfolder just before its
  // listing is opened, so opendir really fails with ENOENT.
  TempDir dir;
  dir.file("F/a.txt");
  dir.file("F/sub/b.txt");
  dir.file("F/z.txt");
  const std::string sub = dir.at("F/sub");
  // The hook is called with the folder about to be listed and acts on just one of them, so the
  // walk has already begun when the folder vanishes.
  platform::testing::setBeforeListFolderHook([&](const std::string& path) {
    if (path == sub) test::removeTree(sub);
  });
  AllowedPaths allowed;
  allowed.insert(dir.at("F"));
  auto result = expand_paths(allowed, {dir.at("F")});
  // The hook is global and captures a local by reference; left in place, it would run in later
  // tests with a dangling reference.
  platform::testing::setBeforeListFolderHook({});
  EXPECT_EQ(errorOf(result), "No such file or directory (os error 2)");
  // a.txt sorts before the removed folder, and still it has not been granted.
  EXPECT_EQ(allowed.size(), 1u);
}

// Runs expand_paths in a child process that cannot bypass permissions, and
// returns its answer ("<ok>" or the error text) and whether it granted anything.
// As root, permissions do not stop the process; the child therefore moves into
// a new user namespace (unshare(CLONE_NEWUSER)), where it holds no capability
// over files owned by the outer root, so a mode-000 folder really is denied.
// Where user namespaces are not available, the child drops to uid/gid 65534.
std::string expandAsUnprivileged(const std::string& folder, std::string* skipReason) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string answer;
    // A process that is not root skips this step and runs with the rights it has; permissions
    // already bind it.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWUSER) != 0) {
      // Groups first: once the user id has been given up, the process may no longer change its
      // group ids.
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
        answer = "SKIP: neither a user namespace nor a uid change is possible here";
      }
    }
    if (answer.empty()) {
      // The child works on its own copy of memory, so its grants are invisible to the parent. It
      // therefore adds a remark to the answer when anything beyond the folder itself was granted.
      AllowedPaths allowed;
      allowed.insert(folder);
      auto result = expand_paths(allowed, {folder});
      answer = result.ok() ? "<ok>" : result.error().message;
      if (allowed.size() != 1) answer += " [granted something]";
    }
    (void)!::write(fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[512];
  // Reads until end of file, which comes only when no write end is open any more; that is why the
  // parent has closed its own copy first.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The prefix is six characters long; what follows it is the reason handed to GTEST_SKIP.
  if (answer.rfind("SKIP: ", 0) == 0) *skipReason = answer.substr(6);
  return answer;
}

TEST(ExpandPaths, UnreadableSubfolderGivesPermissionDenied) {
  TempDir dir;
  dir.file("F/a.txt");
  dir.file("F/locked/secret.txt");
  dir.file("F/z.txt");
  // For the uid-change fallback every level above must be passable by others.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.at("F/locked").c_str(), 0), 0);
  std::string skipReason;
  // The mode is put back right after the call and before any skip or check can leave the test, so
  // the tree can be listed and removed again.
  const std::string answer = expandAsUnprivileged(dir.at("F"), &skipReason);
  ::chmod(dir.at("F/locked").c_str(), 0755);
  if (!skipReason.empty()) GTEST_SKIP() << skipReason;
  // One unreadable subfolder fails the whole expansion; it is not passed over as links and pipes
  // are.
  EXPECT_EQ(answer, "Permission denied (os error 13)");
}

// Here the granted folder itself cannot be listed; the answer is the same as for a locked folder
// further down.
TEST(ExpandPaths, UnreadableFolderGivenDirectly) {
  TempDir dir;
  dir.file("locked/secret.txt");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.at("locked").c_str(), 0), 0);
  std::string skipReason;
  const std::string answer = expandAsUnprivileged(dir.at("locked"), &skipReason);
  ::chmod(dir.at("locked").c_str(), 0755);
  if (!skipReason.empty()) GTEST_SKIP() << skipReason;
  EXPECT_EQ(answer, "Permission denied (os error 13)");
}

// ---- deep trees ----------------------------------------------------------------

// Builds root/d/d/.../d (depth levels) with a file "f" in every level, working
// relative to open folders so that no path is ever longer than one name.
void makeDeepTree(const std::string& root, int depth) {
  // From here on each step is relative to an open folder, since a full path would grow past the
  // system's limit long before 5000 levels.
  int fd = ::open(root.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    const int file = ::openat(fd, "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    // The next level is opened before the current one is closed, because it can be reached only
    // through it; no more than two folders are open at a time.
    const int next = ::openat(fd, "d", O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    ::close(fd);
    fd = next;
  }
  // The innermost folder gets its file after the loop, so a tree of the given depth holds depth +
  // 1 files.
  const int file = ::openat(fd, "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(fd);
}

TEST(ExpandPaths, DeepTreeWithinPathMaxIsWalkedInOrder) {
  // The walk keeps its own stack, so depth costs heap, not call stack. Paths
  // are absolute, so the deepest tree it can list is bounded by the system's
  // path length limit (4096 bytes on Linux); this tree goes as deep as that
  // allows with one-letter names (about 2000 levels).
  TempDir dir(true);
  const std::string root = dir.folder("deep");
  // Each level adds "/d", two bytes. 4095 leaves room for the closing NUL and 8 bytes are kept
  // spare, of which the final "/f" takes two. A root of 30 bytes would allow 2028 levels and is
  // capped at 2000; one of 107 bytes allows 1990.
  const int depth = std::min(2000, static_cast<int>((4095 - root.size() - 8) / 2));
  // A very long temporary path would leave a tree too shallow to prove anything.
  ASSERT_GT(depth, 1000);
  makeDeepTree(root, depth);
  AllowedPaths allowed;
  allowed.insert(root);
  auto result = expand_paths(allowed, {root});
  ASSERT_TRUE(result.ok()) << errorOf(result);
  ASSERT_EQ(result->size(), static_cast<std::size_t>(depth) + 1);
  // "d" sorts before "f": the deepest file comes first, the top one last.
  std::string relative = "deep";
  for (int level = 0; level < depth; ++level) relative += "/d";
  EXPECT_EQ(result->front(), (ExpandedFile{dir.path() + "/" + relative + "/f", relative + "/f", 0}));
  EXPECT_EQ(result->back(), (ExpandedFile{root + "/f", "deep/f", 0}));
  // Dropping the last "/d" gives the folder one level up, whose file follows once the innermost
  // folder is finished.
  EXPECT_EQ((*result)[1].name, relative.substr(0, relative.size() - 2) + "/f");
}

TEST(ExpandPaths, TreeDeeperThanPathMaxFailsCleanly) {
  // 5000 levels: the walk does not overflow its stack; it reaches the folder
  // whose path passes the system's limit and fails with the system's text,
  // granting nothing.
  TempDir dir(true);
  const std::string root = dir.folder("deep");
  // At two bytes a level the deepest path would need about 10000 bytes, well past 4096.
  makeDeepTree(root, 5000);
  AllowedPaths allowed;
  allowed.insert(root);
  auto result = expand_paths(allowed, {root});
  EXPECT_EQ(errorOf(result), "File name too long (os error 36)");
  // The walk had gone down many levels by then, but granted none of what it saw.
  EXPECT_EQ(allowed.size(), 1u);
}

// ---- read_file_as_base64 ---------------------------------------------------------

std::string referenceBase64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Without the cast a byte above 7F could be negative, and so would be the index into the
    // alphabet.
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    const auto c = static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[a >> 2];
    out += kAlphabet[((a & 3) << 4) | (b >> 4)];
    out += kAlphabet[((b & 15) << 2) | (c >> 6)];
    out += kAlphabet[c & 63];
  }
  // One byte left over gives two characters and two pads: "f" is 66 hex, giving 25 and 32, so
  // "Zg==".
  if (bytes.size() - i == 1) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    out += kAlphabet[a >> 2];
    out += kAlphabet[(a & 3) << 4];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    out += kAlphabet[a >> 2];
    out += kAlphabet[((a & 3) << 4) | (b >> 4)];
    // With two bytes left the last group has just four bits of data, shifted up and filled with
    // zeros: "fo" ends in 60, so "Zm8=".
    out += kAlphabet[(b & 15) << 2];
    out += '=';
  }
  return out;
}

// Returns the data or the message after "ERROR: ", so one comparison covers both outcomes.
std::string readData(const AllowedPaths& allowed, const std::string& path) {
  auto result = read_file_as_base64(allowed, path);
  return result.ok() ? result->data : "ERROR: " + result.error().message;
}

TEST(ReadFileAsBase64, Rfc4648Vectors) {
  TempDir dir;
  AllowedPaths allowed;
  // Lengths 0 to 6 go twice through the three cases of padding: none, two and one.
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  int i = 0;
  for (const auto& [plain, encoded] : vectors) {
    const std::string path = dir.file("v" + std::to_string(i++), plain);
    allowed.insert(path);
    EXPECT_EQ(readData(allowed, path), encoded) << plain;
  }
}

// An empty file is a success with empty data, not an error.
TEST(ReadFileAsBase64, EmptyFileIsEmptyText) {
  TempDir dir;
  const std::string path = dir.file("empty.txt");
  AllowedPaths allowed;
  allowed.insert(path);
  auto result = read_file_as_base64(allowed, path);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->data, "");
  EXPECT_EQ(result->name, "empty.txt");
}

TEST(ReadFileAsBase64, BinaryContentsAndLengths) {
  TempDir dir;
  AllowedPaths allowed;
  std::string bytes;
  // 210002 bytes. As 131 is odd, the pattern runs through all 256 byte values before it repeats,
  // so every value gets encoded.
  for (int i = 0; i < 3 * 70000 + 2; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  // The lengths cover each remainder of three, from tiny files to one well past 65536 bytes: 255
  // leaves 0, 65536 leaves 1 and 210002 leaves 2.
  for (const std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{255}, std::size_t{256},
                                   std::size_t{65536}, bytes.size()}) {
    const std::string path = dir.file("b" + std::to_string(length), bytes.substr(0, length));
    allowed.insert(path);
    const std::string data = readData(allowed, path);
    EXPECT_EQ(data, referenceBase64(bytes.substr(0, length))) << length;
    EXPECT_EQ(data.find_first_of("\r\n"), std::string::npos);
    // Padding makes the length a multiple of four: 256 bytes are 86 groups and so 344 characters.
    EXPECT_EQ(data.size(), base64EncodedLength(length));
  }
}

TEST(ReadFileAsBase64, RefusesWhatWasNotGranted) {
  TempDir dir;
  const std::string file = dir.file("F/a.txt", "abc");
  AllowedPaths allowed;
  allowed.insert(dir.at("F"));
  // The file lies in a granted folder, but reading needs a grant for the file's own path, which
  // the expansion below provides.
  EXPECT_EQ(readData(allowed, file), "ERROR: " + std::string(texts::kNotGranted));
  auto expanded = expand_paths(allowed, {dir.at("F")});
  ASSERT_TRUE(expanded.ok());
  ASSERT_EQ(expanded->size(), 1u);
  EXPECT_EQ(readData(allowed, (*expanded)[0].path), "YWJj");
  EXPECT_EQ(readData(allowed, dir.path() + "//F/a.txt"), "ERROR: " + std::string(texts::kNotGranted));
}

TEST(ReadFileAsBase64, FolderIsRefused) {
  TempDir dir;
  dir.file("F/a.txt", "abc");
  AllowedPaths allowed;
  allowed.insert(dir.at("F"));
  auto result = read_file_as_base64(allowed, dir.at("F"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, texts::kIsFolder);
  // A link to a folder is followed and refused for what it leads to, with the same text.
  const std::string link = dir.symlink(dir.at("F"), "link");
  allowed.insert(link);
  EXPECT_EQ(readData(allowed, link), "ERROR: " + std::string(texts::kIsFolder));
}

TEST(ReadFileAsBase64, DeletedFileGivesSystemText) {
  TempDir dir;
  const std::string file = dir.file("gone.txt", "abc");
  AllowedPaths allowed;
  allowed.insert(file);
  ASSERT_EQ(::unlink(file.c_str()), 0);
  EXPECT_EQ(readData(allowed, file), "ERROR: No such file or directory (os error 2)");
  // "plain" is a regular file, so a path leading through it fails with another system error than a
  // missing file does.
  const std::string notFolder = dir.file("plain", "x") + "/child";
  allowed.insert(notFolder);
  EXPECT_EQ(readData(allowed, notFolder), "ERROR: Not a directory (os error 20)");
}

TEST(ReadFileAsBase64, NameIsTheLastComponent) {
  TempDir dir;
  // C3 A9 is valid UTF-8 and comes back unchanged in the name.
  const std::string file = dir.file("F/caf\xC3\xA9 report.pdf", "x");
  AllowedPaths allowed;
  allowed.insert(file);
  auto result = read_file_as_base64(allowed, file);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->name, "caf\xC3\xA9 report.pdf");
  EXPECT_EQ(result->data, "eA==");
}

TEST(ReadFileAsBase64, LinkToFileIsFollowed) {
  TempDir dir;
  dir.file("real.bin", "Man");
  const std::string link = dir.symlink(dir.at("real.bin"), "alias");
  AllowedPaths allowed;
  allowed.insert(link);
  auto result = read_file_as_base64(allowed, link);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->data, "TWFu");
  // The contents come from the target, the name from the link that was granted.
  EXPECT_EQ(result->name, "alias");
}

TEST(ReadFileAsBase64, TooLargeIsRefusedBeforeReading) {
  // A sparse file one byte over the limit: refused from its size alone, so the
  // test allocates nothing and reads nothing.
  TempDir dir;
  const std::string path = dir.file("huge.bin");
  // truncate() extends the file without writing data, so it takes up next to no disk space.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kMaxReadBytes) + 1), 0);
  AllowedPaths allowed;
  allowed.insert(path);
  auto result = read_file_as_base64(allowed, path);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ErrorCode::TooLarge);
  EXPECT_EQ(result.error().message, texts::kFileTooLarge);
}

TEST(ReadFileAsBase64, FifoGivenDirectlyIsRefused) {
  // Without a writer: refused at once, neither read as empty nor waited on.
  TempDir dir;
  const std::string fifo = dir.at("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  AllowedPaths allowed;
  allowed.insert(fifo);
  EXPECT_EQ(readData(allowed, fifo), "ERROR: " + std::string(texts::kNotRegularFile));
  // Expansion refuses it too when it is given directly, although a pipe inside a folder is merely
  // left out.
  EXPECT_EQ(errorOf(expand_paths(allowed, {fifo})), texts::kNotRegularFile);
}

// ---- the whole-file read itself -----------------------------------------------------

platform::FileHandle openForTest(const std::string& path) {
  auto opened = platform::openPath(path);
  if (!opened.ok()) {
    // ADD_FAILURE marks the test as failed without returning, which the ASSERT macros could not do
    // in a function with a result; the caller then goes on with an empty handle.
    ADD_FAILURE() << path << ": " << opened.error().message;
    return {};
  }
  return std::move(opened->handle);
}

TEST(ReadWholeFile, ReadsPastAReportedSizeOfZero) {
  // /proc files report size 0 but have contents: the reader grows its buffer.
  const platform::FileHandle maps = openForTest("/proc/self/maps");
  auto bytes = platform::readWholeFile(maps, kMaxReadBytes, "too large", "no memory");
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  EXPECT_GT(bytes->size, 0u);
}

TEST(ReadWholeFile, GrowingPastTheLimitIsRefused) {
  // Reported as empty, then longer than the limit while read.
  const platform::FileHandle maps = openForTest("/proc/self/maps");
  // The reported size of 0 passes any check made up front, so the limit of 16 bytes has to be
  // enforced while reading.
  auto bytes = platform::readWholeFile(maps, 16, "too large", "no memory");
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().code, ErrorCode::TooLarge);
  EXPECT_EQ(bytes.error().message, "too large");
}

TEST(ReadWholeFile, ReadsFromTheStartWhereverTheHandleStands) {
  TempDir dir;
  const platform::FileHandle file = openForTest(dir.file("f", "abcdef"));
  // From here a plain read would return just "ef"; the whole contents are expected all the same.
  ASSERT_EQ(::lseek(file.native(), 4, SEEK_SET), 4);
  auto bytes = platform::readWholeFile(file, 100, "too large", "no memory");
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data.get()), bytes->size), "abcdef");
}

// Opening a pipe can block until a writer appears, and opening a device can have side effects.
// openPath therefore succeeds and reports the kind, but hands back no open handle.
TEST(OpenPath, PipesAndDevicesAreNeverOpened) {
  TempDir dir;
  const std::string fifo = dir.at("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
    auto opened = platform::openPath(path);
    ASSERT_TRUE(opened.ok()) << path << ": " << opened.error().message;
    EXPECT_EQ(opened->status.kind, platform::FileKind::Other) << path;
    EXPECT_FALSE(opened->handle.isOpen()) << path;
  }
}

// The numbers in these texts are Linux errno values: 2, 13 and 36.
TEST(SystemErrorText, ErrnoMessageThenCode) {
  EXPECT_EQ(platform::systemErrorText(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(platform::systemErrorText(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(platform::systemErrorText(ENAMETOOLONG), "File name too long (os error 36)");
  EXPECT_EQ(platform::systemError(ENOTDIR).code, ErrorCode::System);
}

// ---- the dialogs ---------------------------------------------------------------------

TEST(PickFiles, GrantsDisplayFormsInDialogOrder) {
  FakeFileDialogs dialogs;
  // Out of alphabetical order, and with one name that is not valid UTF-8, to show that the order
  // is kept and the text replaced.
  dialogs.filesAnswers.push_back(std::vector<std::string>{"/home/a/z.txt", "/home/a/caf\xE9", "/home/a/b.txt"});
  AllowedPaths allowed;
  auto paths = pick_files(allowed, dialogs);
  ASSERT_TRUE(paths.ok() && paths->has_value());
  EXPECT_EQ(**paths, (Names{"/home/a/z.txt", "/home/a/caf\xEF\xBF\xBD", "/home/a/b.txt"}));
  EXPECT_TRUE(allowed.contains("/home/a/z.txt"));
  EXPECT_TRUE(allowed.contains("/home/a/caf\xEF\xBF\xBD"));
  // The raw bytes are no key of their own; callers use the display text they were given.
  EXPECT_FALSE(allowed.contains("/home/a/caf\xE9"));
  EXPECT_EQ(allowed.size(), 3u);
  EXPECT_EQ(dialogs.filesShown, 1);
}

TEST(PickFiles, CancelGrantsNothing) {
  FakeFileDialogs dialogs;
  dialogs.filesAnswers.push_back(std::nullopt);
  AllowedPaths allowed;
  auto paths = pick_files(allowed, dialogs);
  ASSERT_TRUE(paths.ok());
  // A cancelled dialog is a success without a value, distinct from an error and from an empty
  // choice.
  EXPECT_EQ(*paths, std::nullopt);
  EXPECT_EQ(allowed.size(), 0u);
}

TEST(PickFiles, TwoChoicesShownAsOneTextAreRefusedGrantingNothing) {
  FakeFileDialogs dialogs;
  // FF and FE both turn into U+FFFD, so the last two choices would share one text. The first is
  // harmless on its own but is not granted either: the choice is taken as a whole or not at all.
  dialogs.filesAnswers.push_back(std::vector<std::string>{"/home/a/b.txt", "/home/a/r\xFF", "/home/a/r\xFE"});
  AllowedPaths allowed;
  auto paths = pick_files(allowed, dialogs);
  ASSERT_FALSE(paths.ok());
  EXPECT_EQ(paths.error().message, texts::kNameClash);
  EXPECT_EQ(allowed.size(), 0u);
  // A folder whose text already stands for other bytes.
  ASSERT_TRUE(allowed.grantNative("/home/a/P\xFF").ok());
  dialogs.folderAnswers.push_back("/home/a/P\xFE");
  auto folder = pick_folder(allowed, dialogs);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, texts::kNameClash);
  // The earlier grant still leads to its own bytes, ending in FF.
  EXPECT_EQ(allowed.nativePath("/home/a/P\xEF\xBF\xBD"), "/home/a/P\xFF");
}

TEST(PickFolder, GrantsTheDisplayForm) {
  FakeFileDialogs dialogs;
  // A four-byte character is valid UTF-8, so the display text equals the real name.
  dialogs.folderAnswers.push_back("/home/a/Ph\xF0\x9F\x93\xB7tos");
  AllowedPaths allowed;
  auto path = pick_folder(allowed, dialogs);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, "/home/a/Ph\xF0\x9F\x93\xB7tos");
  EXPECT_TRUE(allowed.contains("/home/a/Ph\xF0\x9F\x93\xB7tos"));
  EXPECT_EQ(dialogs.folderShown, 1);
}

TEST(PickFolder, CancelGrantsNothing) {
  // No answer is queued, which the fake treats as a cancelled dialog; it still counts as shown.
  FakeFileDialogs dialogs;
  AllowedPaths allowed;
  auto path = pick_folder(allowed, dialogs);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, std::nullopt);
  EXPECT_EQ(allowed.size(), 0u);
  EXPECT_EQ(dialogs.folderShown, 1);
}

}  // namespace
}  // namespace pellvane::core
