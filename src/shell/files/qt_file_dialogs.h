#pragma once
// The native dialogs as QFileDialog shows them: no title, filter, start folder
// or owner of the program's own; modal. Results are native path bytes
// (QFile::encodeName); callers grant them and show their display form.
// Qt names files by UTF-8 text: its own dialog does not list a name that is
// not UTF-8, and what another dialog helper returns for one has its bytes
// already replaced by U+FFFD. Such a name can only be shared by a drop or
// from the command line, which keep the bytes.

#include "core/files/file_dialogs.h"

namespace pellvane::shell {

class QtFileDialogs final : public core::FileDialogs {
 public:
  [[nodiscard]] std::optional<std::vector<std::string>> pickFiles() override;
  [[nodiscard]] std::optional<std::string> pickFile() override;
  [[nodiscard]] std::optional<std::string> pickFolder() override;
};

}  // namespace pellvane::shell
