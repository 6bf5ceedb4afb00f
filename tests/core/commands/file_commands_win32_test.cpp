// The file commands on Windows' own file system (run under Wine): reparse
// points inside folders and given directly, names that are not valid UTF-16,
// paths past MAX_PATH, a file another program holds open, drive roots, and
// the system's error texts. Wine's message texts are not Windows' own, so an
// expected text lists both.

#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <set>
#include <string>
#include <vector>

#include "core/commands/file_commands.h"
#include "core/files/file_system.h"
#include "core/pages/system_nonce_source.h"
#include "core/update/update_temp_files.h"
#include "core/util/wtf8.h"
#include "support/fake_file_dialogs.h"
#include "support/temp_dir.h"

namespace pellvane::core {
namespace {

using test::TempDir;
using Names = std::vector<std::string>;

constexpr const char* kFffd = "\xEF\xBF\xBD";

Names namesOf(const std::vector<ExpandedFile>& list) {
  Names names;
  for (const auto& file : list) names.push_back(file.name);
  return names;
}

Names pathsOf(const std::vector<ExpandedFile>& list) {
  Names paths;
  for (const auto& file : list) paths.push_back(file.path);
  return paths;
}

std::string errorOf(const Result<std::vector<ExpandedFile>>& result) {
  return result.ok() ? std::string("<ok>") : result.error().message;
}

std::wstring wide(const std::string& wtf8) {
  const auto utf16 = utf16FromWtf8(wtf8);
  return {utf16->begin(), utf16->end()};
}

// The text Windows gives for a code, or the one Wine gives, then the code.
::testing::AssertionResult isSystemText(const std::string& text, int code, const std::vector<std::string>& messages) {
  for (const std::string& message : messages) {
    if (text == message + " (os error " + std::to_string(code) + ")") return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "unexpected text for error " << code << ": \"" << text << "\"";
}

const std::vector<std::string> kFileNotFound = {"The system cannot find the file specified.", "File not found."};
const std::vector<std::string> kPathNotFound = {"The system cannot find the path specified.", "Path not found."};
const std::vector<std::string> kSharingViolation = {
    "The process cannot access the file because it is being used by another process.", "Sharing violation."};
const std::vector<std::string> kFileExists = {"The file exists.", "File exists."};

TEST(WindowsSystemErrorText, EnglishMessageThenCode) {
  const struct {
    int code;
    std::vector<std::string> messages;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, kFileNotFound},
      {ERROR_PATH_NOT_FOUND, kPathNotFound},
      {ERROR_ACCESS_DENIED, {"Access is denied.", "Access denied."}},
      {ERROR_SHARING_VIOLATION, kSharingViolation},
  };
  // The user's language plays no part (Wine has German texts to show it).
  const LANGID before = ::GetThreadUILanguage();
  for (const LANGID language : {before, LANGID{MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN)}}) {
    ::SetThreadUILanguage(language);
    for (const auto& c : cases) {
      EXPECT_TRUE(isSystemText(platform::systemErrorText(c.code), c.code, c.messages)) << "language " << language;
    }
  }
  ::SetThreadUILanguage(before);
  EXPECT_EQ(platform::systemError(ERROR_FILE_NOT_FOUND).code, ErrorCode::System);
}

TEST(WindowsExpandPaths, WalksWithBackslashesInByteOrder) {
  TempDir dir;
  dir.file("Photos\\b.jpg", "b");
  dir.file("Photos\\A.jpg", "A");
  dir.file("Photos\\2024\\x.png", "x");
  dir.file("Photos\\10.txt");
  dir.file("Photos\\9.txt");
  AllowedPaths allowed;
  auto granted = allowed.grantNative(dir.at("Photos"));
  ASSERT_TRUE(granted.ok());
  auto result = expand_paths(allowed, {*granted});
  ASSERT_TRUE(result.ok()) << errorOf(result);
  EXPECT_EQ(namesOf(*result),
            (Names{"Photos/10.txt", "Photos/2024/x.png", "Photos/9.txt", "Photos/A.jpg", "Photos/b.jpg"}));
  // Paths begin with the granted text, then "\" between levels.
  EXPECT_EQ((*result)[1].path, dir.path() + "\\Photos\\2024\\x.png");
  // A granted text ending in a separator gets none added.
  auto slashed = allowed.grantNative(dir.at("Photos") + "/");
  ASSERT_TRUE(slashed.ok());
  auto again = expand_paths(allowed, {*slashed});
  ASSERT_TRUE(again.ok()) << errorOf(again);
  EXPECT_EQ((*again)[0].path, dir.path() + "\\Photos/10.txt");
  for (const auto& file : *again) EXPECT_TRUE(read_file_as_base64(allowed, file.path).ok()) << file.path;
}

TEST(WindowsExpandPaths, HiddenSystemAndReadOnlyFilesAreListed) {
  TempDir dir;
  const std::string hidden = dir.file("F\\hidden.txt", "h");
  const std::string system = dir.file("F\\system.txt", "s");
  const std::string readOnly = dir.file("F\\read-only.txt", "r");
  ASSERT_TRUE(::SetFileAttributesW(wide(hidden).c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(::SetFileAttributesW(wide(system).c_str(), FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(::SetFileAttributesW(wide(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
  AllowedPaths allowed;
  auto granted = allowed.grantNative(dir.at("F"));
  ASSERT_TRUE(granted.ok());
  auto result = expand_paths(allowed, {*granted});
  ASSERT_TRUE(result.ok()) << errorOf(result);
  EXPECT_EQ(namesOf(*result), (Names{"F/hidden.txt", "F/read-only.txt", "F/system.txt"}));
  auto read = read_file_as_base64(allowed, (*result)[1].path);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->data, "cg==");
  ::SetFileAttributesW(wide(readOnly).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A link inside a folder is skipped and one given directly is followed. Each
// link is checked to be a reparse point first, so that a system that cannot
// make one says so instead of passing for nothing.
void checkLinks(const TempDir& dir, const std::vector<std::string>& folderLinks, const std::string& fileLink) {
  std::vector<std::string> all = folderLinks;
  if (!fileLink.empty()) all.push_back(fileLink);
  for (const std::string& link : all) {
    const DWORD attributes = ::GetFileAttributesW(wide(link).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << link;
    ASSERT_NE(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << link << " is no reparse point here";
  }
  AllowedPaths allowed;
  auto folder = allowed.grantNative(dir.at("F"));
  ASSERT_TRUE(folder.ok());
  auto result = expand_paths(allowed, {*folder});
  ASSERT_TRUE(result.ok()) << errorOf(result);
  EXPECT_EQ(namesOf(*result), (Names{"F/real.txt"}));

  // Given directly, each is followed; the paths keep the link's own text.
  for (const std::string& link : folderLinks) {
    auto text = allowed.grantNative(link);
    ASSERT_TRUE(text.ok());
    auto through = expand_paths(allowed, {*text});
    ASSERT_TRUE(through.ok()) << link << ": " << errorOf(through);
    EXPECT_EQ(namesOf(*through), (Names{pathLabel(link) + "/inside.txt"})) << link;
    EXPECT_EQ(pathsOf(*through), (Names{link + "\\inside.txt"})) << link;
    auto read = read_file_as_base64(allowed, (*through)[0].path);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read->data, "aW4=");
  }
  if (fileLink.empty()) return;
  auto fileText = allowed.grantNative(fileLink);
  ASSERT_TRUE(fileText.ok());
  auto read = read_file_as_base64(allowed, *fileText);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->data, "ZWxzZQ==");
  EXPECT_EQ(read->name, pathLabel(fileLink));
}

TEST(WindowsExpandPaths, SymbolicLinksInsideFoldersAreSkippedAndFollowedWhenGiven) {
  TempDir dir;
  dir.file("target\\inside.txt", "in");
  dir.file("elsewhere.txt", "else");
  dir.file("F\\real.txt", "real");
  const std::string fileLink = dir.symlink(dir.at("elsewhere.txt"), "F\\link-to-file.txt");
  const std::string folderLink = dir.symlink(dir.at("target"), "F\\link-to-folder");
  if (::GetFileAttributesW(wide(folderLink).c_str()) == INVALID_FILE_ATTRIBUTES) {
    // Wine 8 answers CreateSymbolicLinkW with success but makes a link that
    // does not open; the link tags are checked by the WindowsRules table.
    GTEST_SKIP() << "this system's symbolic links do not open (error " << ::GetLastError() << ")";
  }
  checkLinks(dir, {folderLink}, fileLink);
}

TEST(WindowsExpandPaths, JunctionsInsideFoldersAreSkippedAndFollowedWhenGiven) {
  TempDir dir;
  dir.file("target\\inside.txt", "in");
  dir.file("F\\real.txt", "real");
  std::string junction;
  try {
    junction = dir.junction(dir.at("target"), "F\\junction");
  } catch (const std::exception& error) {
    // Wine 8 has no mount-point reparse points (ERROR_NOT_SUPPORTED); the
    // junction's tag is checked by the WindowsRules table instead.
    GTEST_SKIP() << "this system makes no junctions: " << error.what();
  }
  checkLinks(dir, {junction}, {});
}

TEST(WindowsExpandPaths, UnpairedSurrogateNameShowsReplacementAndStillReads) {
  TempDir dir;
  dir.folder("S");
  // "bad" U+D800 "name.txt": a name Windows allows and UTF-8 cannot hold.
  const std::u16string name = std::u16string(u"bad") + char16_t(0xD800) + u"name.txt";
  const std::string native = dir.at("S") + "\\" + wtf8FromUtf16(name);
  const std::string shown = std::string("bad") + kFffd + "name.txt";

  // The registry keeps the native bytes behind the display text, whether or
  // not the file system can hold the name.
  AllowedPaths allowed;
  test::FakeFileDialogs dialogs;
  dialogs.filesAnswers.push_back(std::vector<std::string>{native});
  auto picked = pick_files(allowed, dialogs);
  ASSERT_TRUE(picked.ok());
  ASSERT_TRUE(picked->has_value());
  EXPECT_EQ((**picked)[0], dir.at("S") + "\\" + shown);
  EXPECT_EQ(allowed.nativePath((**picked)[0]), native);

  HANDLE handle = ::CreateFileW(wide(native).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Wine keeps names as UTF-8 on Linux and refuses a lone surrogate; Windows
    // takes it. The display rule is checked on the pure tables instead.
    GTEST_SKIP() << "this system's file names cannot hold an unpaired surrogate (error " << ::GetLastError() << ")";
  }
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(handle, "odd", 3, &written, nullptr));
  ::CloseHandle(handle);

  auto granted = allowed.grantNative(dir.at("S"));
  ASSERT_TRUE(granted.ok());
  auto result = expand_paths(allowed, {*granted});
  ASSERT_TRUE(result.ok()) << errorOf(result);
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0].name, "S/" + shown);
  EXPECT_EQ((*result)[0].path, dir.at("S") + "\\" + shown);
  auto read = read_file_as_base64(allowed, (*result)[0].path);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->data, "b2Rk");
  EXPECT_EQ(read->name, shown);
  // The picked text reads the same file.
  EXPECT_TRUE(read_file_as_base64(allowed, (**picked)[0]).ok());
}

TEST(WindowsExpandPaths, PathsLongerThanMaxPath) {
  TempDir dir;
  std::string relative = "L";
  while (dir.at(relative).size() < 300) relative += "\\" + std::string(40, 'd');
  const std::string file = dir.file(relative + "\\deep.txt", "deep");
  ASSERT_GT(file.size(), std::size_t{MAX_PATH});

  AllowedPaths allowed;
  auto granted = allowed.grantNative(dir.at("L"));
  ASSERT_TRUE(granted.ok());
  auto result = expand_paths(allowed, {*granted});
  ASSERT_TRUE(result.ok()) << errorOf(result);
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0].path, file);
  auto read = read_file_as_base64(allowed, file);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->data, "ZGVlcA==");
  // Given directly, too.
  auto direct = allowed.grantNative(file);
  ASSERT_TRUE(direct.ok());
  auto again = read_file_as_base64(allowed, *direct);
  ASSERT_TRUE(again.ok()) << again.error().message;
}

TEST(WindowsReadFile, FileHeldOpenByAnotherProgramGivesTheSystemText) {
  TempDir dir;
  const std::string path = dir.file("locked.txt", "secret");
  AllowedPaths allowed;
  auto granted = allowed.grantNative(path);
  ASSERT_TRUE(granted.ok());
  // No sharing at all: as a program that holds a file exclusively.
  HANDLE holder =
      ::CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  auto read = read_file_as_base64(allowed, *granted);
  ::CloseHandle(holder);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(isSystemText(read.error().message, ERROR_SHARING_VIOLATION, kSharingViolation));
  // Let go, it reads.
  EXPECT_TRUE(read_file_as_base64(allowed, *granted).ok());
}

TEST(WindowsReadFile, MissingFileAndFolderGiveTheSystemTexts) {
  TempDir dir;
  AllowedPaths allowed;
  const std::string path = dir.file("gone.txt", "x");
  auto granted = allowed.grantNative(path);
  ASSERT_TRUE(granted.ok());
  ASSERT_TRUE(::DeleteFileW(wide(path).c_str()));
  auto read = read_file_as_base64(allowed, *granted);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(isSystemText(read.error().message, ERROR_FILE_NOT_FOUND, kFileNotFound));
  EXPECT_TRUE(platform::isNotFoundError(read.error()));

  auto missingFolder = allowed.grantNative(dir.at("no\\such\\file.txt"));
  ASSERT_TRUE(missingFolder.ok());
  auto expanded = expand_paths(allowed, {*missingFolder});
  EXPECT_TRUE(isSystemText(errorOf(expanded), ERROR_PATH_NOT_FOUND, kPathNotFound));

  const std::string folder = dir.folder("Folder");
  auto folderText = allowed.grantNative(folder);
  ASSERT_TRUE(folderText.ok());
  auto readFolder = read_file_as_base64(allowed, *folderText);
  ASSERT_FALSE(readFolder.ok());
  EXPECT_EQ(readFolder.error().message, texts::kIsFolder);
}

TEST(WindowsExpandPaths, DriveRootIsLabelledFile) {
  TempDir dir;
  dir.file("R\\a.txt", "a");
  dir.file("R\\sub\\b.txt", "b");
  // A drive letter of its own for the folder, as SUBST makes one.
  wchar_t letter = 0;
  for (wchar_t candidate = L'P'; candidate <= L'Y' && letter == 0; ++candidate) {
    const std::wstring drive = std::wstring(1, candidate) + L":";
    if (::GetDriveTypeW((drive + L"\\").c_str()) == DRIVE_NO_ROOT_DIR &&
        ::DefineDosDeviceW(0, drive.c_str(), wide(dir.at("R")).c_str())) {
      letter = candidate;
    }
  }
  ASSERT_NE(letter, 0) << "no free drive letter could be defined";
  const std::string root = std::string(1, static_cast<char>(letter)) + ":\\";
  AllowedPaths allowed;
  auto granted = allowed.grantNative(root);
  ASSERT_TRUE(granted.ok());
  const HANDLE probe = ::CreateFileW((std::wstring(1, letter) + L":\\").c_str(), FILE_READ_ATTRIBUTES, 7, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    ::DefineDosDeviceW(DDD_REMOVE_DEFINITION, (std::wstring(1, letter) + L":").c_str(), nullptr);
    // Wine accepts the definition but does not open through it; the label of
    // a root is checked by the NativePath table instead.
    GTEST_SKIP() << "this system's DefineDosDeviceW drive does not open";
  }
  ::CloseHandle(probe);
  auto result = expand_paths(allowed, {*granted});
  ::DefineDosDeviceW(DDD_REMOVE_DEFINITION, (std::wstring(1, letter) + L":").c_str(), nullptr);
  ASSERT_TRUE(result.ok()) << errorOf(result);
  EXPECT_EQ(namesOf(*result), (Names{"file/a.txt", "file/sub/b.txt"}));
  EXPECT_EQ(pathsOf(*result), (Names{root + "a.txt", root + "sub\\b.txt"}));
}

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "?";
  const std::wstring wideText = text;
  ::LocalFree(text);
  return std::string(wideText.begin(), wideText.end());
}

// Every allowing entry of the list is for the current user (or the system).
::testing::AssertionResult onlyUserAllowed(PACL dacl) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return ::testing::AssertionFailure();
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const bool known = ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  ::CloseHandle(token);
  if (!known) return ::testing::AssertionFailure();
  const PSID self = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  int allowed = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return ::testing::AssertionFailure();
    const auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allow = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    const PSID sid = &allow->SidStart;
    // The system's own account may be there too (Wine adds it): it is the system.
    if (!::EqualSid(sid, self) && sidText(sid) != "S-1-5-18") {
      return ::testing::AssertionFailure() << "also allowed: " << sidText(sid) << " (user " << sidText(self) << ")";
    }
    ++allowed;
  }
  return allowed > 0 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "nobody allowed";
}

TEST(WindowsUpdateTempFiles, PrivateFolderAndInstaller) {
  TempDir parent;
  update::Installer installer{update::InstallerKind::InstallerPackage, ".msi", {0xD0, 0xCF, 0x11, 0xE0, 1, 2, 3}};
  const auto first = update::writeInstaller(installer, "Pellvane", "0.1.3", test::fsPath(parent.path()));
  ASSERT_TRUE(first.ok()) << first.error().message;
  const auto second = update::writeInstaller(installer, "Pellvane", "0.1.3", test::fsPath(parent.path()));
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_NE(first->parent_path(), second->parent_path());
  EXPECT_EQ(first->parent_path().filename().string().rfind("Pellvane-0.1.3-updater-", 0), 0u);
  EXPECT_EQ(first->filename().string(), "Pellvane-0.1.3-installer.msi");
  EXPECT_EQ(std::filesystem::file_size(*first), installer.bytes.size());

  // Only the current user is let in, and nothing comes from the folder above.
  for (const std::filesystem::path& made : {first->parent_path(), *first}) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(made.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                      nullptr, &descriptor),
              ERROR_SUCCESS);
    ASSERT_NE(dacl, nullptr);
    EXPECT_TRUE(onlyUserAllowed(dacl)) << made;
    ::LocalFree(descriptor);
  }

  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  const auto clash = update::writePrivateFile(*first, bytes);
  ASSERT_FALSE(clash.ok());
  EXPECT_TRUE(isSystemText(clash.error().message, ERROR_FILE_EXISTS, kFileExists));
  const auto missing = update::createUpdaterDirectory("Pellvane-0.1.3-updater-", test::fsPath(parent.at("no\\such")));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "failed to create temporary directory");
}

TEST(WindowsRandom, NoncesComeFromTheSystem) {
  SystemNonceSource source;
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 64; ++i) seen.insert(source.next());
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace pellvane::core
