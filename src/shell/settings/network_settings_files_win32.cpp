#include "shell/settings/network_settings_files.h"

#include <QDir>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace pellvane::shell {

namespace {

// A known folder, or empty when the system has none for this user.
QString knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  QString folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) folder = QString::fromWCharArray(path);
  CoTaskMemFree(path);
  return folder;
}

}  // namespace

std::vector<QString> networkSettingsFiles() {
  std::vector<QString> files;
  for (const QString& folder : {knownFolder(FOLDERID_ProgramData), knownFolder(FOLDERID_RoamingAppData)}) {
    if (!folder.isEmpty()) files.push_back(QDir(folder).filePath(QStringLiteral("Pellvane/network.json")));
  }
  return files;
}

}  // namespace pellvane::shell
