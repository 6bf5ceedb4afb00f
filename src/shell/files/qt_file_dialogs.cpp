#include "shell/files/qt_file_dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QString>
#include <QStringList>

namespace pellvane::shell {

namespace {

std::string nativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

// No owner, caption, start folder or filter of our own: the system's defaults.
// Without an owner the dialogs are application-modal.

std::optional<std::vector<std::string>> QtFileDialogs::pickFiles() {
  const QStringList chosen = QFileDialog::getOpenFileNames(nullptr, QString(), QString(), QString());
  if (chosen.isEmpty()) return std::nullopt;
  std::vector<std::string> paths;
  paths.reserve(static_cast<std::size_t>(chosen.size()));
  for (const QString& path : chosen) paths.push_back(nativePath(path));
  return paths;
}

std::optional<std::string> QtFileDialogs::pickFile() {
  const QString chosen = QFileDialog::getOpenFileName(nullptr, QString(), QString(), QString());
  if (chosen.isEmpty()) return std::nullopt;
  return nativePath(chosen);
}

std::optional<std::string> QtFileDialogs::pickFolder() {
  const QString chosen = QFileDialog::getExistingDirectory(nullptr, QString(), QString());
  if (chosen.isEmpty()) return std::nullopt;
  return nativePath(chosen);
}

}  // namespace pellvane::shell
