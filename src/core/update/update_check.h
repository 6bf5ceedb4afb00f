#pragma once
// The check's decisions, apart from the network: whether the endpoint may be
// asked at all, and what its answer means.

#include <optional>
#include <string_view>

#include "core/update/pending_update.h"
#include "core/update/update_settings.h"
#include "core/util/result.h"

namespace pellvane::core::update {

// Only HTTPS addresses with a host are asked.
[[nodiscard]] Status checkEndpoint(std::string_view endpoint);

// The same rule for the download address a manifest names.
[[nodiscard]] Status checkDownloadUrl(std::string_view url);

// The endpoint's answer: status outside 200–299 fails, 204 means no update,
// otherwise the body is the manifest. Nothing when its version is not
// strictly greater than the current one.
[[nodiscard]] Result<std::optional<PendingUpdate>> evaluateCheckResponse(int httpStatus, std::string_view body,
                                                                         const UpdateSettings& settings);

}  // namespace pellvane::core::update
