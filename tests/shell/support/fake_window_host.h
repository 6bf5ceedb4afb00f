/*
 * Lets shell code run in tests without real windows or dialogs. A test queues dialog answers and
 * sets the refusal flags first, hands the host to the code under test, then reads back the
 * counters, the window map and the exit status. All of that state lives in the host object, so a
 * test gets empty records by constructing its own.
 */
#pragma once
// A WindowHost that records what the shell was asked to do, with scripted
// dialog answers and failures.

#include <QSize>
#include <QString>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/files/allowed_paths.h"
#include "core/files/file_dialogs.h"
#include "shell/gui/window_host.h"

namespace pellvane::testing {

class FakeDialogs final : public core::FileDialogs {
 public:
  // Answers are used front to back, one for each dialog shown. A nullopt entry scripts a cancelled
  // dialog, and an empty queue answers the same way.
  std::deque<std::optional<std::string>> fileAnswers;
  std::deque<std::optional<std::string>> folderAnswers;
  int filesShown = 0;
  int fileShown = 0;
  int folderShown = 0;

  std::optional<std::vector<std::string>> pickFiles() override {
    ++filesShown;
    return std::nullopt;
  }
  std::optional<std::string> pickFile() override {
    ++fileShown;
    return next(fileAnswers);
  }
  std::optional<std::string> pickFolder() override {
    ++folderShown;
    return next(folderAnswers);
  }

 private:
  static std::optional<std::string> next(std::deque<std::optional<std::string>>& answers) {
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

class FakeWindowHost final : public shell::WindowHost {
 public:
  struct Window {
    QString address;
    QString title;
    QSize size;
    int focusRequests = 0;
  };

  std::map<QString, Window> windows;
  std::vector<QString> createdLabels;  // in order
  bool refuseCreate = false;
  bool refuseFocus = false;
  // Empty until exitProgram runs, so a test can tell "no exit" from an exit with status 0.
  std::optional<int> exitStatus;
  core::AllowedPaths allowed;
  FakeDialogs dialogs;

  [[nodiscard]] bool hasWindow(const QString& label) const override { return windows.count(label) != 0; }
  bool focusWindow(const QString& label) override {
    auto found = windows.find(label);
    if (found == windows.end()) return false;
    // Counted before refuseFocus is applied, so a refused request is still recorded.
    ++found->second.focusRequests;
    return !refuseFocus;
  }
  bool createWindow(const QString& label, const QString& pageAddress, const QString& title, QSize innerSize) override {
    if (refuseCreate) return false;
    // Creating a label again replaces its window and resets the focus count, while createdLabels
    // gains a second entry.
    windows[label] = Window{pageAddress, title, innerSize, 0};
    createdLabels.push_back(label);
    return true;
  }
  [[nodiscard]] core::AllowedPaths& allowedPaths() override { return allowed; }
  [[nodiscard]] core::FileDialogs& fileDialogs() override { return dialogs; }
  void exitProgram(int status) override { exitStatus = status; }
};

}  // namespace pellvane::testing
