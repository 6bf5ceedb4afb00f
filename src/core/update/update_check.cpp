/*
 * Decides whether an update address may be used and what the endpoint's answer amounts to, without
 * touching the network. An answer passes through status, manifest parsing, version comparison,
 * choice of platform download and address check, and the first step that settles the matter
 * returns. The outcome is an error, an empty optional for "no update", or a filled PendingUpdate.
 * Nothing is kept between calls.
 */
#include "core/update/update_check.h"

#include <algorithm>
#include <cctype>

#include "core/update/platform_key.h"
#include "core/update/update_manifest.h"

namespace pellvane::core::update {
namespace {

bool isHttpsWithHost(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  const char first = url[kScheme.size()];
  if (first == '/' || first == '?' || first == '#' || first == '@' || first == ':') return false;
  // Controls and spaces never belong in an address; refuse rather than guess.
  return std::none_of(url.begin(), url.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as controls.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

}  // namespace

Status checkEndpoint(std::string_view endpoint) {
  if (!isHttpsWithHost(endpoint)) {
    return makeError(ErrorCode::InvalidArgument,
                     "The configured updater endpoint must use a secure protocol like `https`.");
  }
  return Ok{};
}

Status checkDownloadUrl(std::string_view url) {
  if (!isHttpsWithHost(url)) {
    return makeError(ErrorCode::Format, "the update download address must use a secure protocol like `https`");
  }
  return Ok{};
}

Result<std::optional<PendingUpdate>> evaluateCheckResponse(int httpStatus, std::string_view body,
                                                           const UpdateSettings& settings) {
  if (httpStatus < 200 || httpStatus > 299) {
    return makeError(ErrorCode::Network, "the updater endpoint answered with status " + std::to_string(httpStatus));
  }
  // This comes before parsing because a 204 answer has no body to parse.
  if (httpStatus == 204) return std::optional<PendingUpdate>{};

  auto manifest = UpdateManifest::parse(body);
  if (!manifest) return std::move(manifest).error();

  auto current = SemanticVersion::parse(settings.currentVersion);
  if (!current) {
    return makeError(ErrorCode::Internal, "the current version is not a semantic version: " + current.error().message);
  }
  // Equal versions also end here, so a manifest lacking this platform is an error only when it
  // announces something newer.
  if (!(manifest->semanticVersion() > *current)) return std::optional<PendingUpdate>{};

  auto download = manifest->downloadFor(platformKeyCandidates(settings.target, settings.packageKind));
  if (!download) return std::move(download).error();
  if (auto ok = checkDownloadUrl(download->url); !ok) return std::move(ok).error();

  PendingUpdate update;
  update.currentVersion = settings.currentVersion;
  update.version = manifest->version();
  if (manifest->pubDate()) update.date = manifest->pubDate()->text();
  update.notes = manifest->notes();
  update.rawJson = manifest->raw();
  update.downloadUrl = std::move(download->url);
  update.signature = std::move(download->signature);
  return std::optional<PendingUpdate>{std::move(update)};
}

}  // namespace pellvane::core::update
