/*
 * Feeds installers and zip archives to identifyInstaller and verifyAndIdentify and checks the
 * extension, kind and bytes, or the exact error text, that comes back. The fixture runs zip and
 * dpkg-deb in a scratch directory, so the packages have the layout real tools write, and the last
 * test adds minisign signatures on top. Several refused inputs are made from accepted ones by
 * cutting, flipping or patching bytes, which ties the refusal to that one change. Error strings
 * are compared literally, so rewording them in the updater breaks these tests.
 */
#include "core/update/installer_identification.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/update/update_signature.h"
#include "support/minisign_tool.h"
#include "support/update_test_support.h"

namespace pellvane::core::update {
namespace {

using update_test::readBytes;
using update_test::runTool;
using update_test::ScratchDir;
using update_test::writeBytes;

std::vector<std::uint8_t> compoundFile() {
  return readBytes(std::string(PELLVANE_TEST_DATA_DIR) + "/update/empty_compound_file.msi");
}

// 300 bytes of which only the first five resemble an executable; the rest is 0xAB filler. The
// tests expect it to be accepted, so identification must not demand a complete executable header.
std::vector<std::uint8_t> setupExecutable() {
  std::vector<std::uint8_t> exe = {'M', 'Z', 0x90, 0x00, 0x03};
  exe.resize(300, 0xAB);
  return exe;
}

// The fixed seed makes two calls with the same n return equal bytes. VerifyAndIdentify relies on
// this: it signs the result of one call and verifies the result of another. n must be at least 1,
// because the first byte is overwritten below.
std::vector<std::uint8_t> randomBytes(std::size_t n) {
  std::mt19937 gen(42);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  out[0] = 0x13;  // not by chance any known signature
  return out;
}

class UpdateInstallerIdentification : public ::testing::Test {
 protected:
  // Zips the named files (created with the given contents) with the zip tool.
  std::vector<std::uint8_t> zipOf(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files,
                                  const std::string& options = "-q") {
    // A new directory per call, zip0, zip1 and so on. The zip tool adds to an out.zip that already
    // exists, so sharing a directory would mix entries of earlier cases into later ones.
    const auto work = dir_.path() / ("zip" + std::to_string(counter_++));
    std::filesystem::create_directories(work);
    // The options travel as a single argument: "-q0" means quiet and stored, but a string with a
    // space between two options would not be split.
    std::vector<std::string> argv = {"zip", options, "-r", "out.zip"};
    for (const auto& [name, bytes] : files) {
      // Names may hold folders, as in "dist/PELLVANE.MSI", and the folder has to exist before the
      // file is written.
      std::filesystem::create_directories((work / name).parent_path());
      writeBytes(work / name, bytes);
      argv.push_back(name);
    }
    const auto r = runTool(argv, work);
    // A value-returning function cannot use ASSERT macros, so a failing tool is recorded here and
    // the helper carries on.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return readBytes(work / "out.zip");
  }

  // Builds the smallest package tree the tests need, a control file and one document, and has
  // dpkg-deb pack it. The paths are fixed, unlike those of zipOf, so a second call in the same
  // test writes over the first result. The root-owner-group option gives the packed files root
  // ownership without the test running as root.
  std::vector<std::uint8_t> debianPackage() {
    const auto root = dir_.path() / "debroot";
    std::filesystem::create_directories(root / "DEBIAN");
    std::filesystem::create_directories(root / "usr/share/doc/pellvane-test");
    update_test::writeText(root / "DEBIAN/control",
                           "Package: pellvane-test\nVersion: 0.1.3\nArchitecture: all\n"
                           "Maintainer: Pellvane tests <tests@pellvane.invalid>\nDescription: test package\n");
    update_test::writeText(root / "usr/share/doc/pellvane-test/README", "test\n");
    const auto r = runTool(
        {"dpkg-deb", "--root-owner-group", "-Zgzip", "--build", root.string(), (dir_.path() / "test.deb").string()},
        dir_.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return readBytes(dir_.path() / "test.deb");
  }

  ScratchDir dir_;
  // Number of the next zipOf directory. GoogleTest creates a new fixture object for each test, so
  // it starts at 0 every time.
  int counter_ = 0;
};

TEST_F(UpdateInstallerIdentification, PlainInstallers) {
  const auto deb = debianPackage();
  // Proves the untouched package is recognised, so that the refusal of the altered copy can only
  // come from the edit that follows.
  ASSERT_TRUE(looksLikeDebianPackage(deb));
  std::vector<std::uint8_t> arNotDeb(deb);
  // An ar archive starts with 8 bytes of magic, then the first member header, whose first 16 bytes
  // are the space-padded member name. Replacing that name (14 characters and two spaces) leaves a
  // well-formed ar archive whose first member is not the one a Debian package begins with.
  std::memcpy(arNotDeb.data() + 8, "control.tar.gz  ", 16);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    InstallerFamily family;
    const char* extension;  // nullptr: "invalid updater binary format"
    InstallerKind kind;
  };
  // The same bytes appear under both families, because a valid installer for the other system must
  // be refused too. The short rows stop just before a signature is complete, such as 7 of the 8
  // compound file bytes, and guard against reading past the end. "PK 1 2" is the mark of a zip
  // directory entry, which cannot start an archive, so it gets the format error and not a zip
  // error.
  const Case cases[] = {
      {"MZ", setupExecutable(), InstallerFamily::Windows, ".exe", InstallerKind::SetupExecutable},
      {"compound file", compoundFile(), InstallerFamily::Windows, ".msi", InstallerKind::InstallerPackage},
      {"deb", deb, InstallerFamily::Debian, ".deb", InstallerKind::DebianPackage},
      {"deb on Windows", deb, InstallerFamily::Windows, nullptr, {}},
      {"MZ on Linux", setupExecutable(), InstallerFamily::Debian, nullptr, {}},
      {"compound file on Linux", compoundFile(), InstallerFamily::Debian, nullptr, {}},
      {"ar archive that is no deb", arNotDeb, InstallerFamily::Debian, nullptr, {}},
      {"random", randomBytes(4096), InstallerFamily::Windows, nullptr, {}},
      {"random on Linux", randomBytes(4096), InstallerFamily::Debian, nullptr, {}},
      {"empty", {}, InstallerFamily::Windows, nullptr, {}},
      {"M", {'M'}, InstallerFamily::Windows, nullptr, {}},
      {"PK alone", {'P', 'K'}, InstallerFamily::Windows, nullptr, {}},
      {"PK 1 2", {'P', 'K', 1, 2, 0, 0}, InstallerFamily::Windows, nullptr, {}},
      {"compound signature cut short",
       {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A},
       InstallerFamily::Windows,
       nullptr,
       {}},
      {"ar magic alone", {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'}, InstallerFamily::Debian, nullptr, {}},
  };
  for (const auto& c : cases) {
    const auto result = identifyInstaller(c.bytes, c.family);
    if (!c.extension) {
      // ASSERT rather than EXPECT: error() is read next and only makes sense on a failed result.
      ASSERT_FALSE(result.ok()) << c.what;
      EXPECT_EQ(result.error().message, "invalid updater binary format") << c.what;
      continue;
    }
    ASSERT_TRUE(result.ok()) << c.what << ": " << result.error().message;
    EXPECT_EQ(result->extension, c.extension) << c.what;
    EXPECT_EQ(result->kind, c.kind) << c.what;
    // A bare installer comes back byte for byte.
    EXPECT_EQ(result->bytes, c.bytes) << c.what;
  }
}

TEST_F(UpdateInstallerIdentification, InstallerInsideZip) {
  const auto msi = compoundFile();
  const auto exe = setupExecutable();
  const auto deb = debianPackage();
  const std::vector<std::uint8_t> readme = {'h', 'i', '\n'};

  // kind is the packaging the running program was installed with, passed as the third argument;
  // the empty string states no preference. expected holds the unpacked installer, and message is
  // set only for refused cases.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> zip;
    InstallerFamily family;
    const char* kind;
    const char* extension;  // nullptr: refused with `message`
    std::vector<std::uint8_t> expected;
    const char* message;
  };
  // In the two "both" rows the unwanted installer is listed first, so picking the first match
  // would fail each of them. The folder row has an entry x.msi/readme, which shows that the
  // extension must belong to the file itself. The empty archive is just the 22-byte end record
  // with zero entries. In the last row the name matches but the contents do not, hence the format
  // error instead of "not found".
  const Case cases[] = {
      {"msi", zipOf({{"Pellvane_0.1.3_x64_en-US.msi", msi}, {"README.txt", readme}}), InstallerFamily::Windows, "",
       ".msi", msi, nullptr},
      {"msi in a folder, upper case", zipOf({{"dist/PELLVANE.MSI", msi}}), InstallerFamily::Windows, "", ".msi", msi,
       nullptr},
      {"stored, not deflated", zipOf({{"a.msi", msi}}, "-q0"), InstallerFamily::Windows, "", ".msi", msi, nullptr},
      {"exe", zipOf({{"Pellvane_0.1.3_x64-setup.exe", exe}}), InstallerFamily::Windows, "", ".exe", exe, nullptr},
      {"both, packaged as msi", zipOf({{"setup.exe", exe}, {"p.msi", msi}}), InstallerFamily::Windows, "msi", ".msi",
       msi, nullptr},
      {"both, packaged as nsis", zipOf({{"p.msi", msi}, {"setup.exe", exe}}), InstallerFamily::Windows, "nsis", ".exe",
       exe, nullptr},
      {"deb", zipOf({{"pellvane_0.1.3_amd64.deb", deb}}), InstallerFamily::Debian, "deb", ".deb", deb, nullptr},
      {"deb beside a text", zipOf({{"README.txt", readme}, {"p.DEB", deb}}), InstallerFamily::Debian, "deb", ".deb",
       deb, nullptr},
      {"two debs",
       zipOf({{"pellvane_0.1.3_amd64.deb", deb}, {"pellvane-extra.deb", deb}}),
       InstallerFamily::Debian,
       "deb",
       nullptr,
       {},
       "the update archive holds more than one Debian package"},
      {"nothing useful",
       zipOf({{"README.txt", readme}, {"notes.md", readme}}),
       InstallerFamily::Windows,
       "",
       nullptr,
       {},
       "binary for the current target not found in the archive"},
      {"msi on Linux",
       zipOf({{"p.msi", msi}}),
       InstallerFamily::Debian,
       "",
       nullptr,
       {},
       "binary for the current target not found in the archive"},
      {"a folder named like an installer",
       zipOf({{"x.msi/readme", readme}}),
       InstallerFamily::Windows,
       "",
       nullptr,
       {},
       "binary for the current target not found in the archive"},
      {"empty archive",
       {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       InstallerFamily::Windows,
       "",
       nullptr,
       {},
       "binary for the current target not found in the archive"},
      {".msi that is no compound file",
       zipOf({{"p.msi", readme}}),
       InstallerFamily::Windows,
       "",
       nullptr,
       {},
       "invalid updater binary format"},
  };
  for (const auto& c : cases) {
    // Makes sure each input is taken as an archive, so a refusal below comes from looking inside
    // it.
    ASSERT_TRUE(looksLikeZip(c.zip)) << c.what;
    const auto result = identifyInstaller(c.zip, c.family, c.kind);
    if (!c.extension) {
      ASSERT_FALSE(result.ok()) << c.what;
      EXPECT_EQ(result.error().message, c.message) << c.what;
      continue;
    }
    ASSERT_TRUE(result.ok()) << c.what << ": " << result.error().message;
    EXPECT_EQ(result->extension, c.extension) << c.what;
    EXPECT_EQ(result->bytes, c.expected) << c.what;
  }
}

TEST_F(UpdateInstallerIdentification, DamagedZipsAreRefusedClearly) {
  const auto zip = zipOf({{"Pellvane.msi", compoundFile()}, {"README.txt", randomBytes(2000)}});
  // Starts at 4 to keep the four-byte zip signature whole; a shorter piece would no longer count
  // as a zip and would give a different message. Each cut also loses at least the last byte of the
  // end record. The step of 7 keeps the number of runs down while still hitting varied offsets.
  for (std::size_t n = 4; n < zip.size(); n += 7) {
    const std::vector<std::uint8_t> cut(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(n));
    const auto result = identifyInstaller(cut, InstallerFamily::Windows);
    ASSERT_FALSE(result.ok()) << n;
    // rfind with position 0 tests for a prefix, which leaves the detail after the colon free to
    // differ between cuts.
    EXPECT_EQ(result.error().message.rfind("the update archive could not be read: ", 0), 0u)
        << n << ": " << result.error().message;
  }

  // A flipped byte inside the packed installer fails the checksum.
  auto stored = zipOf({{"Pellvane.msi", compoundFile()}}, "-q0");
  // A local header is 30 bytes plus the name, here 12, so this is offset 642 of the file. Extra
  // fields written by the zip tool shift the contents a little, and 600 leaves room for them.
  // Storing without compression matters: the flipped bit then alters contents only, and not a
  // deflate stream that might fail for another reason.
  stored[30 + std::strlen("Pellvane.msi") + 600] ^= 0x01;
  const auto flipped = identifyInstaller(stored, InstallerFamily::Windows);
  ASSERT_FALSE(flipped.ok());
  EXPECT_EQ(flipped.error().message.rfind("the update archive could not be read: ", 0), 0u) << flipped.error().message;
}

TEST_F(UpdateInstallerIdentification, RefusesArchivesThatExpandBeyondBounds) {
  // 8 MiB that deflate to a few kilobytes: far beyond any real installer.
  std::vector<std::uint8_t> big = compoundFile();
  // The zeros go after a genuine compound file, so the start still looks like an installer. At 8
  // MiB it is well below the 512 MiB limit, which leaves the compression ratio as the ground for
  // refusal.
  big.resize(8u * 1024 * 1024, 0);
  const auto bomb = identifyInstaller(zipOf({{"big.msi", big}}), InstallerFamily::Windows);
  ASSERT_FALSE(bomb.ok());
  EXPECT_EQ(bomb.error().message, "the installer in the update archive is compressed far beyond any real installer");

  // A directory that claims more than 512 MiB is refused before anything is unpacked.
  auto zip = zipOf({{"p.msi", compoundFile()}});
  // Writes 600 MiB, 0x25800000, as a little-endian 32-bit size: bytes 00 00 80 25.
  const auto patch = [&](std::size_t at) {
    const std::uint32_t huge = 600u * 1024 * 1024;
    for (int i = 0; i < 4; ++i) zip[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(huge >> (8 * i));
  };
  for (std::size_t i = 0; i + 4 <= zip.size(); ++i) {
    // The unpacked size sits 22 bytes into a local header and 24 bytes into a directory entry.
    // Both are patched so that the two records agree with each other.
    if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 3 && zip[i + 3] == 4) patch(i + 22);
    if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 1 && zip[i + 3] == 2) patch(i + 24);
  }
  const auto claimed = identifyInstaller(zip, InstallerFamily::Windows);
  ASSERT_FALSE(claimed.ok());
  EXPECT_EQ(claimed.error().message, "the installer in the update archive would unpack to more than 512 MiB");
}

TEST_F(UpdateInstallerIdentification, VerifyAndIdentify) {
  ScratchDir keys;
  ScratchDir otherKeys;
  // Separate directories give the two tools separate key pairs.
  const update_test::MinisignTool maker(keys.path());
  const update_test::MinisignTool stranger(otherKeys.path());
  const auto zip = zipOf({{"Pellvane_0.1.3_x64_en-US.msi", compoundFile()}});
  // The tool signs a file while verifyAndIdentify takes bytes in memory, so both must hold the
  // same contents.
  writeBytes(dir_.path() / "update.zip", zip);

  UpdateSettings settings;
  settings.publicKeyBase64 = maker.publicKeyBase64();
  settings.target = "windows-x86_64";
  settings.packageKind = "msi";
  settings.currentVersion = "0.1.2";

  const auto good = verifyAndIdentify(zip, maker.signBase64(dir_.path() / "update.zip"), settings, "0.1.3");
  ASSERT_TRUE(good.ok()) << good.error().message;
  EXPECT_EQ(good->extension, ".msi");
  EXPECT_EQ(good->bytes, compoundFile());

  // Only the signer differs from the accepted call above.
  const auto foreign = verifyAndIdentify(zip, stranger.signBase64(dir_.path() / "update.zip"), settings, "0.1.3");
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().message, "The signature was created with a different key than the one provided");

  // Signed, but nothing this system can install: the signature passes, identification refuses.
  writeBytes(dir_.path() / "random.bin", randomBytes(1000));
  const auto random =
      verifyAndIdentify(randomBytes(1000), maker.signBase64(dir_.path() / "random.bin"), settings, "0.1.3");
  ASSERT_FALSE(random.ok());
  // This is the identification error, so reaching it shows that the signature check had already
  // passed.
  EXPECT_EQ(random.error().message, "invalid updater binary format");
}

}  // namespace
}  // namespace pellvane::core::update
