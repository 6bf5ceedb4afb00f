#pragma once
// Where the network settings are read from, earliest first: the whole
// computer's file, then the user's, whose keys replace the computer's.

#include <QString>

#include <vector>

namespace pellvane::shell {

[[nodiscard]] std::vector<QString> networkSettingsFiles();

}  // namespace pellvane::shell
