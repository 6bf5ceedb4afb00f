/*
 * Checks how a downloaded Debian package is read, identified and refused, with the message
 * compared word for word where a table gives one. The fixture builds real packages with dpkg-deb,
 * and damaged or odd ones from parts: controlTar makes the control archive and arOf wraps it with
 * the other members. These go through readDebianControl and checkDebianPackage, and signed ones
 * through verifyAndIdentify. parseDebianControl gets plain text without an archive around it, and
 * sha256Hex two known inputs. The builders share a scratch directory and a counter, and the tests
 * need dpkg-deb, ar, tar and zip on the machine.
 */
#include "core/update/debian_package.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/update/update_digest.h"
#include "core/update/update_signature.h"
#include "support/minisign_tool.h"
#include "support/update_test_support.h"

namespace pellvane::core::update {
namespace {

using update_test::readBytes;
using update_test::runTool;
using update_test::ScratchDir;
using update_test::writeBytes;
using update_test::writeText;

constexpr const char* kUnreadable = "the downloaded package could not be read: ";

// A control file that dpkg-deb accepts. The indented last line continues Description, so the
// reader meets a continuation line in each package made from it. Name and version go in as given,
// so a test can put odd ones in.
std::string controlText(const std::string& name, const std::string& version) {
  return "Package: " + name + "\nVersion: " + version +
         "\nArchitecture: all\nMaintainer: Pellvane tests <tests@pellvane.invalid>\n"
         "Description: test package\n a longer description\n";
}

// GoogleTest makes a new fixture for each test, so dir_ and counter_ start afresh and files do not
// carry over. The builders return values, where ASSERT cannot be used, so a failing tool is
// recorded with EXPECT and the builder goes on to read its output.
class UpdateDebianPackage : public ::testing::Test {
 protected:
  // A real package made by dpkg-deb.
  std::vector<std::uint8_t> deb(const std::string& name, const std::string& version,
                                const std::string& compression = "gzip") {
    // The number keeps packages built in one test apart: the first builder call gives root0 and,
    // beside it, root0.deb. Without it a second package would be built over the first one's tree.
    const auto root = dir_.path() / ("root" + std::to_string(counter_++));
    std::filesystem::create_directories(root / "DEBIAN");
    std::filesystem::create_directories(root / "usr/share/pellvane-test");
    writeText(root / "DEBIAN/control", controlText(name, version));
    writeText(root / "usr/share/pellvane-test/hello.txt", "hello " + version + "\n");
    const auto out = root.string() + ".deb";
    // -Z and the compression form one argument, such as -Zxz. --root-owner-group records root as
    // the owner, whoever runs the test.
    const auto r =
        runTool({"dpkg-deb", "--root-owner-group", "-Z" + compression, "--build", root.string(), out}, dir_.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return readBytes(out);
  }

  // An ar archive of the given members, in order, made by ar(1).
  std::vector<std::uint8_t> arOf(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& members) {
    const auto work = dir_.path() / ("ar" + std::to_string(counter_++));
    std::filesystem::create_directories(work);
    // q appends members in the order given, c creates the archive without a notice and D writes
    // zero times and owners. ar runs inside work, so members are stored under bare names; each
    // name is also a file there, so the names in one call must differ.
    std::vector<std::string> argv = {"ar", "qcD", "out.ar"};
    for (const auto& [name, bytes] : members) {
      writeBytes(work / name, bytes);
      argv.push_back(name);
    }
    const auto r = runTool(argv, work);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return readBytes(work / "out.ar");
  }

  // A control archive made by tar(1) from (name, text) entries, in order;
  // a name given twice is appended twice.
  std::vector<std::uint8_t> controlTar(const std::vector<std::pair<std::string, std::string>>& entries) {
    const auto work = dir_.path() / ("tar" + std::to_string(counter_++));
    std::filesystem::create_directories(work);
    const auto tar = work / "control.tar";
    // tar -r needs an uncompressed archive, so the first entry creates a plain one with -c and the
    // later ones are appended. With no entries tar would not run and there would be nothing to
    // read back.
    bool first = true;
    for (const auto& [name, text] : entries) {
      // "./control" and "control" are one file on disk, written anew before each append, while tar
      // is given the name as spelled. So the archive gets two entries, each with its own text,
      // which is how the case with the control file twice is made.
      writeText(work / std::filesystem::path(name).filename(), text);
      const auto r = runTool({"tar", first ? "-cf" : "-rf", tar.string(), name}, work);
      EXPECT_EQ(r.exitCode, 0) << r.output;
      first = false;
    }
    return readBytes(tar);
  }

  static std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

  ScratchDir dir_;
  int counter_ = 0;
};

TEST_F(UpdateDebianPackage, ReadsNameAndVersionWhateverTheCompression) {
  for (const char* compression : {"gzip", "xz", "zstd", "none"}) {
    const auto control = readDebianControl(deb("pellvane", "0.1.3", compression));
    ASSERT_TRUE(control.ok()) << compression << ": " << control.error().message;
    EXPECT_EQ(*control, (DebianControl{"pellvane", "0.1.3"})) << compression;
  }
}

TEST_F(UpdateDebianPackage, OnlyPellvaneAtTheAnnouncedVersionPasses) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> package;
    const char* announced;
    const char* message;  // nullptr: accepted
  };
  // Higher is not good enough: 0.1.4 is refused when 0.1.3 was announced, and so is 0.1.3-1, which
  // differs by its revision alone.
  const Case cases[] = {
      {"the announced package", deb("pellvane", "0.1.3"), "0.1.3", nullptr},
      {"a pre-release", deb("pellvane", "0.1.3~beta.1", "xz"), "0.1.3~beta.1", nullptr},
      {"another package", deb("pellvane-evil", "0.1.3"), "0.1.3",
       "the downloaded package is named \"pellvane-evil\" instead of \"pellvane\""},
      {"a name that only starts like ours", deb("pellvane2", "0.1.3"), "0.1.3",
       "the downloaded package is named \"pellvane2\" instead of \"pellvane\""},
      {"a newer version", deb("pellvane", "0.1.4"), "0.1.3",
       "the downloaded package has version 0.1.4 but the update endpoint announced version 0.1.3"},
      // The one that would bring back the same gate after a restart.
      {"the running version", deb("pellvane", "0.1.2"), "0.1.3",
       "the downloaded package has version 0.1.2 but the update endpoint announced version 0.1.3"},
      {"a Debian revision", deb("pellvane", "0.1.3-1"), "0.1.3",
       "the downloaded package has version 0.1.3-1 but the update endpoint announced version 0.1.3"},
  };
  for (const auto& c : cases) {
    const auto checked = checkDebianPackage(c.package, c.announced);
    if (!c.message) {
      EXPECT_TRUE(checked.ok()) << c.what << ": " << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked.ok()) << c.what;
    EXPECT_EQ(checked.error().message, c.message) << c.what;
  }
}

TEST_F(UpdateDebianPackage, DamagedOrForeignArchivesAreRefusedClearly) {
  const auto good = deb("pellvane", "0.1.3");
  const auto data = bytes("not really a tar");
  const auto version = bytes("2.0\n");
  const auto control = controlTar({{"./control", controlText("pellvane", "0.1.3")}});
  struct Case {
    const char* what;
    std::vector<std::uint8_t> package;
    const char* why;  // after "the downloaded package could not be read: "; nullptr: any reason
  };
  std::vector<Case> cases = {
      {"empty", {}, nullptr},
      {"garbage", bytes(std::string(4096, 'x')), nullptr},
      {"ar magic alone", bytes("!<arch>\n"), "it is not a Debian package"},
      {"an ar archive of something else", arOf({{"readme", bytes("hi\n")}}), "it is not a Debian package"},
      {"format 3", arOf({{"debian-binary", bytes("3.0\n")}, {"control.tar", control}, {"data.tar", data}}),
       "its format is \"3.0\", not 2.0"},
      {"no control archive", arOf({{"debian-binary", version}, {"data.tar", data}}), "it has no control archive"},
      {"no data archive", arOf({{"debian-binary", version}, {"control.tar", control}}), "it has no data archive"},
      {"control archive without control file",
       arOf({{"debian-binary", version}, {"control.tar", controlTar({{"./md5sums", "x\n"}})}, {"data.tar", data}}),
       "its control archive has no control file"},
      // The package tool would unpack both and read the second.
      {"the control file twice",
       arOf({{"debian-binary", version},
             {"control.tar",
              controlTar({{"./control", controlText("pellvane", "0.1.3")}, {"control", controlText("evil", "9")}})},
             {"data.tar", data}}),
       "its control archive holds the control file twice"},
      {"a control archive that is no tar",
       arOf({{"debian-binary", version}, {"control.tar.gz", bytes("garbage")}, {"data.tar", data}}), nullptr},
      // Both read clearly: a limit of 64 bytes is no "0 MiB", and a format of
      // "2.0" is not refused as "not 2.0".
      {"a format member beyond its limit",
       arOf({{"debian-binary", bytes("2.0\n" + std::string(96, ' '))}, {"control.tar", control}, {"data.tar", data}}),
       "its format member is larger than 64 bytes"},
      {"a format without its line feed",
       arOf({{"debian-binary", bytes("2.0")}, {"control.tar", control}, {"data.tar", data}}),
       "its format member does not end in a line feed"},
      {"no Version field",
       arOf({{"debian-binary", version},
             {"control.tar", controlTar({{"./control", "Package: pellvane\nArchitecture: all\n"}})},
             {"data.tar", data}}),
       "its control file has no Version field"},
  };
  // Cut short anywhere: inside the format member, the control archive or the data archive.
  for (std::size_t n = 1; n < good.size(); n += good.size() / 23 + 1) {
    // The step is size / 23 + 1, which gives at most 23 cuts whatever the size, and the + 1 keeps
    // it above zero. For 1000 bytes it is 44, so n runs 1, 45, 89 and so on up to 969, which is 23
    // cuts.
    cases.push_back(
        {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(n)), nullptr});
  }
  // (The last byte may be the archive's padding, the one before never is.)
  cases.push_back({"two bytes short", std::vector<std::uint8_t>(good.begin(), good.end() - 2), nullptr});

  for (const auto& c : cases) {
    const auto read = readDebianControl(c.package);
    ASSERT_FALSE(read.ok()) << c.what << " (" << c.package.size() << " bytes)";
    const std::string& message = read.error().message;
    // rfind with position 0 can match at the start only, so 0 means the message begins with the
    // prefix, and a match further on does not count.
    ASSERT_EQ(message.rfind(kUnreadable, 0), 0u) << c.what << ": " << message;
    EXPECT_GT(message.size(), std::string(kUnreadable).size()) << c.what;
    if (c.why) {
      EXPECT_EQ(message.substr(std::string(kUnreadable).size()), c.why) << c.what;
    }
    EXPECT_FALSE(checkDebianPackage(c.package, "0.1.3").ok()) << c.what;
  }
}

TEST(UpdateDebianControl, ParsesOneParagraph) {
  struct Case {
    const char* what;
    const char* text;
    const char* package;  // nullptr: refused with `message`
    const char* version;
    const char* message;
  };
  // Field names are matched in any case, so the lower-case package line counts as a second
  // Package. An indented line belongs to the field above it, which Description may have but
  // Package may not. Blank lines at the end are allowed, while a field after one starts a second
  // paragraph. The empty text lacks both fields and is reported for Package, which therefore comes
  // before Version.
  const Case cases[] = {
      {"plain", "Package: pellvane\nVersion: 0.1.3\n", "pellvane", "0.1.3", nullptr},
      {"field names in any case, spaces around values", "package:pellvane  \nVERSION:\t0.1.3\n", "pellvane", "0.1.3",
       nullptr},
      {"continued description, trailing blank lines",
       "Package: pellvane\nDescription: short\n long\n .\n more\nVersion: 0.1.3\n\n\n", "pellvane", "0.1.3", nullptr},
      {"no final line feed", "Version: 0.1.3\nPackage: pellvane", "pellvane", "0.1.3", nullptr},
      {"no Package", "Version: 0.1.3\n", nullptr, nullptr, "its control file has no Package field"},
      {"no Version", "Package: pellvane\n", nullptr, nullptr, "its control file has no Version field"},
      {"Package twice", "Package: pellvane\nVersion: 0.1.3\npackage: evil\n", nullptr, nullptr,
       "its control file names the package twice"},
      {"Version twice", "Package: pellvane\nVersion: 0.1.3\nVersion: 0.1.4\n", nullptr, nullptr,
       "its control file gives the version twice"},
      {"two paragraphs", "Package: pellvane\nVersion: 0.1.3\n\nPackage: evil\n", nullptr, nullptr,
       "its control file holds more than one paragraph"},
      {"name over two lines", "Package: pellvane\n evil\nVersion: 0.1.3\n", nullptr, nullptr,
       "its control file spreads the package's name or version over several lines"},
      {"starts indented", " Package: pellvane\nVersion: 0.1.3\n", nullptr, nullptr,
       "its control file begins with a continuation line"},
      {"a line without colon", "Package: pellvane\nVersion 0.1.3\n", nullptr, nullptr,
       "its control file has a line that is no field"},
      {"empty", "", nullptr, nullptr, "its control file has no Package field"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseDebianControl(c.text);
    if (!c.package) {
      ASSERT_FALSE(parsed.ok()) << c.what;
      EXPECT_EQ(parsed.error().message, c.message) << c.what;
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << c.what << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, (DebianControl{c.package, c.version})) << c.what;
  }
}

TEST_F(UpdateDebianPackage, NamesFromThePackageAreShownAsPlainText) {
  // A control file may hold any bytes; the message the user reads must stay
  // short, printable and valid UTF-8.
  const auto package =
      arOf({{"debian-binary", bytes("2.0\n")},
            {"control.tar",
             controlTar({{"./control", "Package: ev\x1b[2J\xff" + std::string(100, 'l') + "\nVersion: 0.1.3\n"}})},
            {"data.tar", bytes("x")}});
  // The data member is the single byte x and no tar, yet the expected message is about the name:
  // the check reaches the control fields without needing a readable data archive.
  const auto checked = checkDebianPackage(package, "0.1.3");
  ASSERT_FALSE(checked.ok());
  // The escape byte and the invalid 0xFF each become U+FFFD, while [2J stays as plain text. The
  // name is cut after 64 characters and U+2026 is added: 2 + 1 + 3 + 1 make 7, which leaves room
  // for 57 of the 100 letters l.
  EXPECT_EQ(checked.error().message, "the downloaded package is named \"ev\xEF\xBF\xBD[2J\xEF\xBF\xBD" +
                                         std::string(57, 'l') + "\xE2\x80\xA6\" instead of \"pellvane\"");
}

TEST_F(UpdateDebianPackage, VerifyAndIdentifyChecksTheSignedPackagesOwnFields) {
  ScratchDir keys;
  // The tool signs with its own key, and the settings below carry the matching public key. The
  // signatures therefore fit, and what is left to refuse is the package's name or version.
  const update_test::MinisignTool maker(keys.path());
  UpdateSettings settings;
  settings.publicKeyBase64 = maker.publicKeyBase64();
  settings.target = "linux-x86_64";
  settings.packageKind = "deb";
  settings.currentVersion = "0.1.2";

  struct Case {
    const char* what;
    std::vector<std::uint8_t> package;
    const char* message;  // nullptr: accepted
  };
  const Case cases[] = {
      {"pellvane 0.1.3", deb("pellvane", "0.1.3"), nullptr},
      {"another package, properly signed", deb("other", "0.1.3"),
       "the downloaded package is named \"other\" instead of \"pellvane\""},
      {"another version, properly signed", deb("pellvane", "0.1.2"),
       "the downloaded package has version 0.1.2 but the update endpoint announced version 0.1.3"},
  };
  for (const auto& c : cases) {
    // The signer works on a file, so the bytes are written out first. They must be the same bytes
    // that verifyAndIdentify gets, or the signature would not fit.
    const auto file = dir_.path() / ("signed" + std::to_string(counter_++) + ".deb");
    writeBytes(file, c.package);
    // The signer named the announced version: only the package's own fields tell.
    const auto result = verifyAndIdentify(c.package, maker.signBase64(file, false, "version:0.1.3"), settings, "0.1.3");
    if (!c.message) {
      ASSERT_TRUE(result.ok()) << c.what << ": " << result.error().message;
      EXPECT_EQ(result->bytes, c.package) << c.what;
      continue;
    }
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error().message, c.message) << c.what;
  }

  // The same check for a package inside a zip.
  const auto work = dir_.path() / "zipped";
  std::filesystem::create_directories(work);
  writeBytes(work / "pellvane_0.1.4_amd64.deb", deb("pellvane", "0.1.4"));
  ASSERT_EQ(runTool({"zip", "-q", "update.zip", "pellvane_0.1.4_amd64.deb"}, work).exitCode, 0);
  const auto zip = readBytes(work / "update.zip");
  // The signature is made over the zip, while the version that is refused is that of the package
  // inside it.
  const auto zipped = verifyAndIdentify(zip, maker.signBase64(work / "update.zip"), settings, "0.1.3");
  ASSERT_FALSE(zipped.ok());
  EXPECT_EQ(zipped.error().message,
            "the downloaded package has version 0.1.4 but the update endpoint announced version 0.1.3");
}

TEST(UpdateDigest, Sha256OfBytes) {
  EXPECT_EQ(sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = "abc";
  // Built from the string's iterators, so three bytes are hashed and the terminating zero is not
  // among them.
  EXPECT_EQ(sha256Hex(std::vector<std::uint8_t>(abc.begin(), abc.end())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace pellvane::core::update
