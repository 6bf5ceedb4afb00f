// Scratch folders and the real tools on Windows under Wine: the tools are the
// Linux ones (minisign, zip, dpkg-deb, node), which Wine starts as Linux
// processes. They run through /bin/sh, which changes into the working folder
// and redirects the streams; Windows paths among the arguments are handed
// over as the Linux paths Wine maps them to. Wine's process handle of a Linux
// process may be signalled before that process has ended, so the shell
// writes the tool's exit status to a file once the tool is done, and that
// file is what the caller waits for.

// clang-format off
#include <windows.h>
// clang-format on

#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/util/random.h"
#include "support/temp_dir.h"
#include "support/update_test_support.h"

namespace pellvane::update_test {
namespace {

// Wine's own call from a Windows path to the Linux one (kernel32).
using UnixFileNameFunction = char*(__cdecl*)(const wchar_t*);

std::string unixPath(const std::filesystem::path& path) {
  static const auto toUnix = reinterpret_cast<UnixFileNameFunction>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (toUnix == nullptr) throw std::runtime_error("the real tools run only under Wine");
  char* converted = toUnix(std::filesystem::absolute(path).c_str());
  if (converted == nullptr) throw std::runtime_error("no Linux path for " + path.string());
  std::string out = converted;
  ::HeapFree(::GetProcessHeap(), 0, converted);
  return out;
}

bool isWindowsPath(const std::string& text) {
  return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
         (text[2] == '\\' || text[2] == '/');
}

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One argument of a Windows command line, as the C runtime splits it.
std::wstring commandLineQuoted(const std::wstring& text) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

ScratchDir::ScratchDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<unsigned char, 6> bytes{};
    core::platform::systemRandomBytes(bytes.data(), bytes.size());
    std::string name = "pellvane-update-test-";
    for (const unsigned char b : bytes) name += static_cast<char>('a' + b % 26);
    if (std::filesystem::create_directory(base / name)) {
      path_ = base / name;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder");
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

RunResult runTool(const std::vector<std::string>& argv, const std::filesystem::path& workingDir,
                  const std::filesystem::path& input) {
  const std::filesystem::path outFile = workingDir / ".tool-output";
  const std::filesystem::path statusFile = workingDir / ".tool-status";
  std::filesystem::remove(statusFile);
  std::string command = "exec";
  for (const std::string& arg : argv) command += " " + shellQuoted(isWindowsPath(arg) ? unixPath(arg) : arg);
  command += " <" + shellQuoted(input.empty() ? std::string("/dev/null") : unixPath(input));
  command += " >" + shellQuoted(unixPath(outFile)) + " 2>&1";
  const std::string status = shellQuoted(unixPath(statusFile));
  const std::string script = "cd " + shellQuoted(unixPath(workingDir)) + " && (" + command + "); echo $? >" + status +
                             ".part && mv " + status + ".part " + status;
  const std::wstring wideScript = std::filesystem::path(script).wstring();
  std::wstring commandLine = L"Z:\\bin\\sh -c " + commandLineQuoted(wideScript);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  RunResult result;
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    result.output = "could not start " + argv[0];
    return result;
  }
  // Closing these handles ends this very process under Wine 8 once the Linux
  // process is gone; a test run starts a few hundred tools, so they are left
  // open.
  ::WaitForSingleObject(process.hProcess, INFINITE);
  // A tool that never ends is a failure of its own; the bound only keeps a
  // broken shell from hanging the whole run.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  std::error_code ignored;
  while (!std::filesystem::exists(statusFile, ignored)) {
    if (std::chrono::steady_clock::now() > giveUp) {
      result.output = argv[0] + " did not finish within 10 minutes";
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.exitCode = std::stoi(readText(statusFile));
  result.output = readText(outFile);
  std::filesystem::remove(outFile);
  std::filesystem::remove(statusFile);
  return result;
}

std::string toolPath(const std::string& nativePath) { return unixPath(core::test::fsPath(nativePath)); }

}  // namespace pellvane::update_test
