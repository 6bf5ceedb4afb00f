// Scratch folders and the real tools on Windows under Wine: the tools are the
// Linux ones (minisign, zip, dpkg-deb, node), which Wine starts as Linux
// processes. They run through /bin/sh, which changes into the working folder
// and redirects the streams; Windows paths among the arguments are handed
// over as the Linux paths Wine maps them to.

// clang-format off
#include <windows.h>
// clang-format on

#include <array>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "core/platform/random.h"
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
  std::string script = "cd " + shellQuoted(unixPath(workingDir)) + " && exec";
  for (const std::string& arg : argv) script += " " + shellQuoted(isWindowsPath(arg) ? unixPath(arg) : arg);
  script += " <" + shellQuoted(input.empty() ? std::string("/dev/null") : unixPath(input));
  script += " >" + shellQuoted(unixPath(outFile)) + " 2>&1";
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
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  result.exitCode = static_cast<int>(code);
  result.output = readText(outFile);
  std::filesystem::remove(outFile);
  return result;
}

std::string toolPath(const std::string& nativePath) { return unixPath(core::test::fsPath(nativePath)); }

}  // namespace pellvane::update_test
