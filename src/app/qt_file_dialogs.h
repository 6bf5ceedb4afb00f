#pragma once
// The native dialogs as QFileDialog shows them: no title, filter, start folder
// or owner of the program's own; modal. Results are native path bytes
// (QFile::encodeName); callers turn them into their display form.

#include "core/file_dialogs.h"

namespace pellvane::app {

class QtFileDialogs final : public core::FileDialogs {
 public:
  [[nodiscard]] std::optional<std::vector<std::string>> pickFiles() override;
  [[nodiscard]] std::optional<std::string> pickFile() override;
  [[nodiscard]] std::optional<std::string> pickFolder() override;
};

}  // namespace pellvane::app
