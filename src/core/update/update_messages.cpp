/*
 * Builds the JSON records and texts that go with an update: the pending update, the three transfer
 * events, the status check and the user agent. The functions depend on their arguments alone; the
 * order in which events are sent is up to the caller.
 */
#include "core/update/update_messages.h"

namespace pellvane::core::update {

nlohmann::json pendingUpdateJson(const PendingUpdate& update, std::uint64_t rid) {
  nlohmann::json out = nlohmann::json::object();
  out["rid"] = rid;
  out["currentVersion"] = update.currentVersion;
  out["version"] = update.version;
  // A missing date is written as null, so the key is present either way.
  out["date"] = update.date ? nlohmann::json(*update.date) : nlohmann::json(nullptr);
  out["body"] = update.notes ? nlohmann::json(*update.notes) : nlohmann::json(nullptr);
  out["rawJson"] = update.rawJson;
  return out;
}

nlohmann::json startedMessage(std::optional<std::uint64_t> contentLength) {
  // The doubled inner braces make `data` an object; with single braces nlohmann would build a
  // two-element array.
  return {{"event", "Started"},
          {"data", {{"contentLength", contentLength ? nlohmann::json(*contentLength) : nlohmann::json(nullptr)}}}};
}

nlohmann::json progressMessage(std::uint64_t chunkLength) {
  return {{"event", "Progress"}, {"data", {{"chunkLength", chunkLength}}}};
}

nlohmann::json finishedMessage() { return {{"event", "Finished"}}; }

Status checkDownloadStatus(int httpStatus) {
  if (httpStatus < 200 || httpStatus > 299) {
    return makeError(ErrorCode::Network, "Download request failed with status: " + std::to_string(httpStatus));
  }
  return Ok{};
}

std::string updaterUserAgent(const std::string& productName, const std::string& version) {
  return productName + "-updater/" + version;
}

}  // namespace pellvane::core::update
