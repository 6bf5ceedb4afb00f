/*
 * Composes the names for an installer's temporary folder and file, and writes the installer there
 * using the platform's createUpdaterDirectory and writePrivateFile. On success the folder stays,
 * and the caller has the file's path.
 */
#include "core/update/update_temp_files.h"

namespace pellvane::core::update {

std::string safeNamePart(std::string_view part) {
  std::string out;
  for (char c : part) {
    // The test is per byte, so a two-byte UTF-8 letter becomes "__"; "My App" becomes "My_App".
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '+' || c == '-';
    out += keep ? c : '_';
  }
  return out;
}

std::string updaterDirectoryPrefix(std::string_view part1, std::string_view part2) {
  return safeNamePart(part1) + "-" + safeNamePart(part2) + "-updater-";
}

std::string installerFileName(std::string_view part1, std::string_view part2, std::string_view extension) {
  return safeNamePart(part1) + "-" + safeNamePart(part2) + "-installer" + safeNamePart(extension);
}

Result<std::filesystem::path> writeInstaller(const Installer& installer, std::string_view part1, std::string_view part2,
                                             const std::filesystem::path& parent) {
  auto dir = createUpdaterDirectory(updaterDirectoryPrefix(part1, part2), parent);
  if (!dir) return std::move(dir).error();
  const auto file = *dir / installerFileName(part1, part2, installer.extension);
  if (auto ok = writePrivateFile(file, installer.bytes); !ok) {
    std::error_code ignored;
    // Removes the new folder with any partly written file; a cleanup failure is ignored so that
    // the write error is reported.
    std::filesystem::remove_all(*dir, ignored);
    return std::move(ok).error();
  }
  return file;
}

}  // namespace pellvane::core::update
