#pragma once
// The network settings, read once at start: a file that is missing is no
// problem; one that cannot be read or holds bad values is reported to the
// main page, and the program goes on with what is good.

#include <QString>

#include <vector>

#include "core/network/network_settings.h"

namespace pellvane::shell {

class OperationHandlers;

// Reads the files that exist, earliest first (never writes one).
[[nodiscard]] core::network::LoadedSettings readNetworkSettings(const std::vector<QString>& files);

// network_settings: { downloadPage, trackers, iceServers, iceServersUrl }
// (each null for the default) and `problem`, the line the main page shows
// (null when there is none).
void registerNetworkSettings(OperationHandlers& operations, const core::network::LoadedSettings& loaded);

}  // namespace pellvane::shell
