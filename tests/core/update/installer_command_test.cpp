/*
 * Checks the commands that start an update's installer, as text, without running them. On Windows
 * the arguments become one string, so two small parsers read it back: parseWindowsArguments as the
 * started program would, parseMsiexecTokens as msiexec would. What goes in from
 * kHostileArgumentLists must come out again, through the first parser for the setup program and
 * through both in turn for an installer package. On Linux the arguments stay a list and are
 * compared directly, and installOutcome is checked as a table from exit status to message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/update/linux_installer_command.h"
#include "core/update/windows_installer_command.h"

namespace pellvane::core::update {
namespace {

// The documented argument rules of the Microsoft C runtime
// (CommandLineToArgvW): 2n backslashes and a quote give n backslashes and
// toggle quoting, 2n+1 and a quote give n backslashes and a literal quote,
// other backslashes are literal, space and tab split outside quotes.
std::vector<std::string> parseWindowsArguments(const std::string& line) {
  std::vector<std::string> out;
  std::string current;
  // Kept apart from current, because "" is an argument with no characters: it sets inArg and adds
  // nothing to current. Testing current for emptiness would lose it.
  bool inArg = false;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == '\\') {
      std::size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      // Three backslashes before a quote give one backslash and a literal quote, which is consumed
      // here. With two, one backslash is added and the quote stays in the line, so the next turn
      // of the loop toggles quoting with it.
      if (i < line.size() && line[i] == '"') {
        current.append(n / 2, '\\');
        if (n % 2 == 1) {
          current += '"';
          ++i;
        }
      } else {
        current.append(n, '\\');
      }
      inArg = true;
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      inArg = true;
      ++i;
      continue;
    }
    if ((c == ' ' || c == '\t') && !quoted) {
      if (inArg) out.push_back(current);
      current.clear();
      inArg = false;
      ++i;
      continue;
    }
    current += c;
    inArg = true;
    ++i;
  }
  if (inArg) out.push_back(current);
  return out;
}

// msiexec's reading of its command line: tokens split at spaces outside
// quotes; inside quotes "" is one literal quote, a single quote ends them.
std::vector<std::string> parseMsiexecTokens(const std::string& line) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  bool inToken = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      // So "a ""b"" c" is the one token a "b" c. The bound on i + 1 comes first, so a quote at the
      // very end closes the quotes and nothing is read past the line.
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        current += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
      inToken = true;
    } else if (c == ' ' && !quoted) {
      if (inToken) out.push_back(current);
      current.clear();
      inToken = false;
    } else {
      current += c;
      inToken = true;
    }
  }
  if (inToken) out.push_back(current);
  return out;
}

// Shared by the round trips below. The empty list and the list holding one empty string must stay
// different. Other rows hold backslashes before quotes and at the end, text that looks like
// installer options or properties, control characters, and the very switches the setup command
// uses, such as /R and /ARGS.
const std::vector<std::vector<std::string>> kHostileArgumentLists = {
    {},
    {"--share", "C:\\Users\\Ann Lee\\My Files"},
    {""},
    {"a\"b", "\\", "a\\", "a\\\\\"b", "\\\\server\\share\\", "C:\\Program Files\\"},
    {"\" /qn", "x\" /quiet TRANSFORMS=\"evil.mst", "LAUNCHAPPARGS=\"y\""},
    {"tab\there", "new\nline", "caf\xC3\xA9 \xE2\x82\xAC"},
    {"/S", "/R", "/ARGS", "\"\"", "\\\"", "\"\\"},
};

TEST(UpdateWindowsQuoting, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteWindowsArgument(c.in), c.out) << c.in;
  EXPECT_EQ(quoteWindowsArgument("C:\\x.msi", true), "\"C:\\x.msi\"");
}

TEST(UpdateWindowsQuoting, HostileArgumentsRoundTrip) {
  for (const auto& args : kHostileArgumentLists) {
    std::string line;
    for (const auto& a : args) line += (line.empty() ? "" : " ") + quoteWindowsArgument(a);
    EXPECT_EQ(parseWindowsArguments(line), args) << line;
  }
}

TEST(UpdateWindowsCommand, SetupExecutableModes) {
  const std::string exe = "C:\\Temp\\Pellvane-0.1.3-updater-a1B2c3\\Pellvane-0.1.3-installer.exe";
  const std::vector<std::string> args = {"--share", "C:\\My Files"};
  struct Case {
    InstallerMode mode;
    bool restart;
    const char* parameters;
  };
  // /R is left out for BasicUi, and without a restart the program's arguments are dropped along
  // with /ARGS.
  const Case cases[] = {
      {InstallerMode::Passive, true, "/P /UPDATE /R /ARGS --share \"C:\\My Files\""},
      {InstallerMode::Quiet, true, "/S /UPDATE /R /ARGS --share \"C:\\My Files\""},
      {InstallerMode::BasicUi, true, "/UPDATE /ARGS --share \"C:\\My Files\""},
      {InstallerMode::Passive, false, "/P /UPDATE"},
      {InstallerMode::Quiet, false, "/S /UPDATE"},
      {InstallerMode::BasicUi, false, "/UPDATE"},
  };
  for (const auto& c : cases) {
    const auto cmd = setupExecutableCommand(exe, c.mode, c.restart, args);
    EXPECT_EQ(cmd.program, exe);
    EXPECT_EQ(cmd.joinedArguments(), c.parameters);
  }
  EXPECT_EQ(setupExecutableCommand(exe, InstallerMode::Passive, true, {}).joinedArguments(), "/P /UPDATE /R /ARGS");

  for (const auto& hostile : kHostileArgumentLists) {
    const auto tokens =
        parseWindowsArguments(setupExecutableCommand(exe, InstallerMode::Passive, true, hostile).joinedArguments());
    ASSERT_GE(tokens.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(tokens.begin(), tokens.begin() + 4),
              (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS"}));
    EXPECT_EQ(std::vector<std::string>(tokens.begin() + 4, tokens.end()), hostile);
  }
}

TEST(UpdateWindowsCommand, InstallerPackageModes) {
  const std::string msi =
      "C:\\Users\\Ann Lee\\AppData\\Local\\Temp\\Pellvane-0.1.3-updater-x\\Pellvane-0.1.3-installer.msi";
  const std::string quotedMsi = "\"" + msi + "\"";
  const std::vector<std::string> args = {"--share", "C:\\My Files"};
  struct Case {
    InstallerMode mode;
    bool restart;
    std::string parameters;
  };
  // The arguments are quoted twice. First for the program, giving --share "C:\My Files", then for
  // msiexec, where each of those quotes is doubled and the whole value is put in quotes.
  const Case cases[] = {
      {InstallerMode::Passive, true,
       "/i " + quotedMsi +
           " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--share \"\"C:\\My Files\"\"\""},
      {InstallerMode::Quiet, true,
       "/i " + quotedMsi + " /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--share \"\"C:\\My Files\"\"\""},
      {InstallerMode::BasicUi, true,
       "/i " + quotedMsi + " /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--share \"\"C:\\My Files\"\"\""},
      {InstallerMode::Passive, false, "/i " + quotedMsi + " /passive /promptrestart"},
  };
  for (const auto& c : cases) {
    const auto cmd = installerPackageCommand(msi, c.mode, c.restart, args, "C:\\Windows");
    EXPECT_EQ(cmd.program, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(cmd.joinedArguments(), c.parameters);
  }
  // Without a Windows directory the bare program name is used; with one, a trailing backslash is
  // not doubled.
  EXPECT_EQ(installerPackageCommand(msi, InstallerMode::Passive, true, {}, std::nullopt).program, "msiexec.exe");
  EXPECT_EQ(installerPackageCommand(msi, InstallerMode::Passive, true, {}, "D:\\WINNT\\").program,
            "D:\\WINNT\\System32\\msiexec.exe");
  EXPECT_EQ(installerPackageCommand(msi, InstallerMode::Passive, true, {}, "C:\\Windows").arguments.back(),
            "LAUNCHAPPARGS=\"\"");

  // Whatever the arguments hold, msiexec sees the same six tokens, and the
  // property value gives the arguments back to the restarted program.
  for (const auto& hostile : kHostileArgumentLists) {
    const auto cmd = installerPackageCommand(msi, InstallerMode::Passive, true, hostile, "C:\\Windows");
    const auto tokens = parseMsiexecTokens(cmd.joinedArguments());
    ASSERT_EQ(tokens.size(), 6u) << cmd.joinedArguments();
    EXPECT_EQ(tokens[0], "/i");
    EXPECT_EQ(tokens[1], msi);
    EXPECT_EQ(tokens[2], "/passive");
    EXPECT_EQ(tokens[3], "/promptrestart");
    EXPECT_EQ(tokens[4], "AUTOLAUNCHAPP=True");
    ASSERT_EQ(tokens[5].rfind("LAUNCHAPPARGS=", 0), 0u);
    // 14 is the length of LAUNCHAPPARGS= with its equals sign. The msiexec layer is already
    // undone, so the rest is read by the rules of the restarted program, in the reverse order of
    // the quoting.
    EXPECT_EQ(parseWindowsArguments(tokens[5].substr(14)), hostile) << tokens[5];
  }
}

TEST(UpdateLinuxCommand, DebInstallAndRestart) {
  const std::string sha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  const std::string deb = "/tmp/Pellvane-0.1.3-updater-Ab12Cd/Pellvane-0.1.3-installer.deb";
  const auto cmd = debInstallCommand(deb, sha, deb + ".minisig");
  ASSERT_TRUE(cmd.ok());
  EXPECT_EQ(cmd->program, "/usr/bin/pkexec");
  EXPECT_EQ(cmd->arguments,
            (std::vector<std::string>{"/usr/libexec/pellvane/install-update", sha, deb, deb + ".minisig"}));
  // Both paths have to be absolute. One that starts with a dash could be taken for an option by
  // the program that receives it.
  for (const char* bad : {"", "relative.deb", "-o=APT::x.deb", "./x.deb"}) {
    EXPECT_FALSE(debInstallCommand(bad, sha, "/tmp/x.deb.minisig").ok()) << bad;
    EXPECT_FALSE(debInstallCommand("/tmp/x.deb", sha, bad).ok()) << bad;
  }
  // The digest must be 64 lowercase hex digits: the rows are empty, 63 and 65 long, one with a
  // capital F, and one of the right length that starts with -x.
  for (const std::string& bad : {std::string(), sha.substr(1), sha + "0", "9F" + sha.substr(2), "-x" + sha.substr(2)}) {
    EXPECT_FALSE(debInstallCommand("/tmp/x.deb", bad, "/tmp/x.deb.minisig").ok()) << bad;
  }
  // The argument with spaces and a semicolon stays one list entry, with no quoting added.
  const auto restart = restartCommand("/usr/bin/pellvane", {"--share", "/home/ann/a b; rm -rf ~"});
  EXPECT_EQ(restart.program, "/usr/bin/pellvane");
  EXPECT_EQ(restart.arguments, (std::vector<std::string>{"--share", "/home/ann/a b; rm -rf ~"}));
}

TEST(UpdateLinuxCommand, InstallOutcome) {
  struct Case {
    int code;
    bool elevated;
    const char* message;  // nullptr: installed
  };
  // pkexec itself ends with 126 or 127 when authorisation is dismissed or not obtained, so 127
  // gets that message only if elevated is true. 91 to 95 have messages of their own, and 91 means
  // the same either way. 90 and 96, just outside that range, fall back to the plain status.
  const Case cases[] = {
      {0, true, nullptr},
      {126, true, "the installation was not authorised"},
      {127, true, "the installation was not authorised"},
      {127, false, "the package installer ended with status 127"},
      {91, true, "the package to install was changed after it was verified; nothing was installed"},
      {91, false, "the package to install was changed after it was verified; nothing was installed"},
      {92, true,
       "the install helper found no valid signature by the Pellvane update key on the package; nothing was installed"},
      {93, true, "the install helper found that the package is not Pellvane; nothing was installed"},
      {94, true,
       "the install helper found that the package is not newer than the installed Pellvane; nothing was installed"},
      {90, true, "the package installer ended with status 90"},
      {95, true,
       "the install helper found no single Debian package it could take out of the update archive; nothing was "
       "installed"},
      {96, true, "the package installer ended with status 96"},
      {100, true, "the package installer ended with status 100"},
  };
  for (const auto& c : cases) {
    const auto outcome = installOutcome(c.code, c.elevated);
    if (!c.message) {
      EXPECT_TRUE(outcome.ok()) << c.code;
      continue;
    }
    ASSERT_FALSE(outcome.ok()) << c.code;
    EXPECT_EQ(outcome.error().message, c.message) << c.code;
  }
}

}  // namespace
}  // namespace pellvane::core::update
