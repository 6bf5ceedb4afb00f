#pragma once
// What the update facility hands to the page: the pending-update record and
// the download progress messages, as JSON, and the texts of the transfer.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/update/pending_update.h"
#include "core/util/result.h"

namespace pellvane::core::update {

// { rid, currentVersion, version, date, body, rawJson }; `date` and `body`
// (the notes) are null when the manifest has none.
[[nodiscard]] nlohmann::json pendingUpdateJson(const PendingUpdate& update, std::uint64_t rid);

// { event: "Started", data: { contentLength: n | null } }
[[nodiscard]] nlohmann::json startedMessage(std::optional<std::uint64_t> contentLength);
// { event: "Progress", data: { chunkLength: n } }
[[nodiscard]] nlohmann::json progressMessage(std::uint64_t chunkLength);
// { event: "Finished" }
[[nodiscard]] nlohmann::json finishedMessage();

// A download answered outside 200–299 fails with
// "Download request failed with status: <status>".
[[nodiscard]] Status checkDownloadStatus(int httpStatus);

// The User-Agent of both requests: the update component and its version.
[[nodiscard]] std::string updaterUserAgent(const std::string& productName, const std::string& version);

}  // namespace pellvane::core::update
