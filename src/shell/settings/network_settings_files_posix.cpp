#include "shell/settings/network_settings_files.h"

#include <QDir>
#include <QtGlobal>

namespace pellvane::shell {

std::vector<QString> networkSettingsFiles() {
  // The XDG rule: a relative XDG_CONFIG_HOME is no setting at all.
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty() || QDir::isRelativePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
  return {QStringLiteral("/etc/pellvane/network.json"), config + QStringLiteral("/pellvane/network.json")};
}

}  // namespace pellvane::shell
