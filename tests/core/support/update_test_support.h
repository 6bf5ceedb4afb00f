#pragma once
// Helpers for the updater tests: a scratch folder, running the real tools
// (minisign, zip, dpkg-deb) without a shell, files and Base64.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pellvane::update_test {

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int exitCode = -1;
  std::string output;  // standard output and error together
};

// Runs argv[0] (looked up in PATH) in `workingDir`, stdin from `input`
// (/dev/null when empty). On Windows (under Wine) the tool is the Linux one:
// arguments that are Windows paths are given as their Linux paths.
[[nodiscard]] RunResult runTool(const std::vector<std::string>& argv, const std::filesystem::path& workingDir,
                                const std::filesystem::path& input = {});

// A native path as the real tools see it (its Linux path under Wine).
[[nodiscard]] std::string toolPath(const std::string& nativePath);

[[nodiscard]] std::vector<std::uint8_t> readBytes(const std::filesystem::path& file);
[[nodiscard]] std::string readText(const std::filesystem::path& file);
void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);
void writeText(const std::filesystem::path& file, const std::string& text);

[[nodiscard]] std::string base64(const std::string& data);
[[nodiscard]] std::vector<std::uint8_t> bytesOf(const std::string& text);

}  // namespace pellvane::update_test
