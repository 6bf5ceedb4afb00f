#pragma once
// The native dialogs behind pick_files, pick_folder and the tray's entries.
// The shell supplies the real ones; tests use a fake. Paths are native (on
// Linux, raw bytes); the callers turn them into their display form.

#include <optional>
#include <string>
#include <vector>

namespace pellvane::core {

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Open-file dialog, several files allowed. nullopt when cancelled or not shown.
  [[nodiscard]] virtual std::optional<std::vector<std::string>> pickFiles() = 0;
  // Open-file dialog for one existing file.
  [[nodiscard]] virtual std::optional<std::string> pickFile() = 0;
  // Select-folder dialog for one folder.
  [[nodiscard]] virtual std::optional<std::string> pickFolder() = 0;
};

}  // namespace pellvane::core
