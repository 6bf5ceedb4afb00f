#pragma once
// Asks the page's own code (page_reference.mjs under node, with ui/node_modules)
// what it makes of a share, so the core's results can be compared with it.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/commands/file_commands.h"

namespace pellvane::core::torrent::test {

// Runs one list of requests (see page_reference.mjs) and returns the answers.
// Throws with node's own output when node fails.
[[nodiscard]] nlohmann::json askPage(const nlohmann::json& requests);

// The entries of a request: each listed file's path on disk and listed name.
[[nodiscard]] nlohmann::json entriesOf(const std::vector<ExpandedFile>& listed);

}  // namespace pellvane::core::torrent::test
