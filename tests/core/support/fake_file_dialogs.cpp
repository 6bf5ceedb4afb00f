/*
 * Each pick counts the showing, then takes the front answer of its own queue, so answers come out
 * in the order they were queued.
 */
#include "support/fake_file_dialogs.h"

namespace pellvane::core::test {
namespace {

// A queued nullopt is used up like any other answer.
template <typename T>
std::optional<T> next(std::deque<std::optional<T>>& answers) {
  std::optional<T> answer;
  if (!answers.empty()) {
    answer.swap(answers.front());
    answers.pop_front();
  }
  return answer;
}

}  // namespace

std::optional<std::vector<std::string>> FakeFileDialogs::pickFiles() {
  ++filesShown;
  return next(filesAnswers);
}

std::optional<std::string> FakeFileDialogs::pickFile() {
  ++fileShown;
  return next(fileAnswers);
}

std::optional<std::string> FakeFileDialogs::pickFolder() {
  ++folderShown;
  return next(folderAnswers);
}

}  // namespace pellvane::core::test
