/*
 * Loads the settings files at start and gives the page the outcome. readNetworkSettings() collects
 * the text or read error of each existing file, in the order given, and the core merges them;
 * registerNetworkSettings() then turns the result into one fixed answer.
 */
#include "shell/settings/network_settings_operations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>
#include <utility>

#include "shell/bridge/operation_handlers.h"

namespace pellvane::shell {

namespace {

// A settings file is a few lines; anything far larger is a mistake.
constexpr qint64 kLargestFile = 1024 * 1024;

core::network::SettingsFile readOne(const QString& path, const QFileInfo& info) {
  core::network::SettingsFile file;
  // Set before anything can fail, so a read error always carries its path.
  file.path = QDir::toNativeSeparators(path).toStdString();
  if (info.isDir()) {
    file.readError = "this is a folder, not a file";
    return file;
  }
  QFile handle(path);
  if (!handle.open(QIODevice::ReadOnly)) {
    file.readError = "it could not be read (" + handle.errorString().toStdString() + ")";
    return file;
  }
  // Asking for one byte over the limit reveals an oversized file without loading it all: 1048576
  // bytes pass, 1048577 are refused.
  const QByteArray bytes = handle.read(kLargestFile + 1);
  if (bytes.size() > kLargestFile) {
    file.readError = "it is larger than 1 MiB";
    return file;
  }
  file.text = bytes.toStdString();
  return file;
}

}  // namespace

core::network::LoadedSettings readNetworkSettings(const std::vector<QString>& files) {
  std::vector<core::network::SettingsFile> found;
  for (const QString& path : files) {
    const QFileInfo info(path);
    // A missing file leaves no entry, while an unreadable one is kept with its readError so it can
    // be reported.
    if (info.exists()) found.push_back(readOne(path, info));
  }
  return core::network::loadNetworkSettings(found);
}

void registerNetworkSettings(OperationHandlers& operations, const core::network::LoadedSettings& loaded) {
  // Built once and moved into the handler, so every call gets the same answer and `loaded` need
  // not outlive this function.
  nlohmann::ordered_json answer = core::network::pageSettings(loaded.settings);
  const std::string line = core::network::problemLine(loaded.problems);
  answer["problem"] = line.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(line);
  operations.add("network_settings", [answer = std::move(answer)](const CallContext&, const nlohmann::ordered_json&,
                                                                  BridgeReply reply) { reply.resolve(answer); });
}

}  // namespace pellvane::shell
