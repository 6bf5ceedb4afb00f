#pragma once
// A FileDialogs that answers what the test queued and counts how often each
// dialog was shown. An unqueued dialog answers as if cancelled.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/files/file_dialogs.h"

namespace pellvane::core::test {

class FakeFileDialogs final : public FileDialogs {
 public:
  std::deque<std::optional<std::vector<std::string>>> filesAnswers;
  std::deque<std::optional<std::string>> fileAnswers;
  std::deque<std::optional<std::string>> folderAnswers;
  int filesShown = 0;
  int fileShown = 0;
  int folderShown = 0;

  std::optional<std::vector<std::string>> pickFiles() override;
  std::optional<std::string> pickFile() override;
  std::optional<std::string> pickFolder() override;
};

}  // namespace pellvane::core::test
