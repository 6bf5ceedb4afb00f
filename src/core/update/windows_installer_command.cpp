/*
 * Builds the program path and argument list that start an update on Windows, either for a setup
 * executable or for a package run through msiexec. Both builders add their switches in a fixed
 * order, then the program's current arguments if a restart is wanted. They share one quoting
 * routine but use it differently: the setup command keeps each current argument as its own list
 * entry, while the package command folds them all into a single property value. Nothing is started
 * here.
 */
#include "core/update/windows_installer_command.h"

namespace pellvane::core::update {
namespace {

std::string joinQuoted(const std::vector<std::string>& arguments) {
  std::string out;
  for (const auto& a : arguments) {
    // Even an empty argument is quoted to two characters, so `out` is empty only before the first
    // one and no separator is lost.
    if (!out.empty()) out += ' ';
    out += quoteWindowsArgument(a);
  }
  return out;
}

}  // namespace

std::string quoteWindowsArgument(std::string_view argument, bool always) {
  // A backslash alone asks for no quotes: without a closing quote after it, it is read literally.
  const bool needsQuotes = always || argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string_view::npos;
  if (!needsQuotes) return std::string(argument);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // A parser halves the backslashes before a quote, so one backslash and a quote become three
      // backslashes and a quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote would escape it.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

InstallerCommand setupExecutableCommand(const std::string& installerPath, InstallerMode mode, bool restartAfterInstall,
                                        const std::vector<std::string>& currentArguments) {
  InstallerCommand cmd;
  cmd.program = installerPath;
  switch (mode) {
    case InstallerMode::Passive:
      cmd.arguments.emplace_back("/P");
      break;
    case InstallerMode::Quiet:
      cmd.arguments.emplace_back("/S");
      break;
    case InstallerMode::BasicUi:
      break;
  }
  cmd.arguments.emplace_back("/UPDATE");
  if (restartAfterInstall) {
    if (mode != InstallerMode::BasicUi) cmd.arguments.emplace_back("/R");
    cmd.arguments.emplace_back("/ARGS");
    for (const auto& a : currentArguments) cmd.arguments.push_back(quoteWindowsArgument(a));
  }
  return cmd;
}

InstallerCommand installerPackageCommand(const std::string& installerPath, InstallerMode mode, bool restartAfterInstall,
                                         const std::vector<std::string>& currentArguments,
                                         const std::optional<std::string>& systemRoot) {
  InstallerCommand cmd;
  if (systemRoot && !systemRoot->empty()) {
    // Trailing separators go first, so "C:\Windows\" gives "C:\Windows\System32\msiexec.exe" with
    // single separators.
    std::string root = *systemRoot;
    while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
    cmd.program = root + "\\System32\\msiexec.exe";
  } else {
    cmd.program = "msiexec.exe";
  }
  cmd.arguments.emplace_back("/i");
  cmd.arguments.push_back(quoteWindowsArgument(installerPath, true));
  switch (mode) {
    case InstallerMode::Passive:
      cmd.arguments.emplace_back("/passive");
      break;
    case InstallerMode::Quiet:
      cmd.arguments.emplace_back("/quiet");
      break;
    case InstallerMode::BasicUi:
      cmd.arguments.emplace_back("/qb+");
      break;
  }
  cmd.arguments.emplace_back("/promptrestart");
  if (restartAfterInstall) {
    cmd.arguments.emplace_back("AUTOLAUNCHAPP=True");
    std::string value;
    // The argument a b is first quoted as "a b", then becomes ""a b"" inside the property's own
    // quotes.
    for (char c : joinQuoted(currentArguments)) {
      value += c;
      if (c == '"') value += '"';
    }
    cmd.arguments.push_back("LAUNCHAPPARGS=\"" + value + "\"");
  }
  return cmd;
}

}  // namespace pellvane::core::update
