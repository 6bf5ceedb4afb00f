#pragma once
// Platform keys of the update manifest: "<os>-<arch>", optionally followed by
// "-<installer kind>".

#include <string>
#include <string_view>
#include <vector>

namespace pellvane::core::update {

// The os-arch pair this program was built for, e.g. "linux-x86_64".
[[nodiscard]] std::string currentTarget();

// Keys to look up, most specific first: "<target>-<kind>" then "<target>"
// when the program carries an installer kind, else "<target>" alone.
[[nodiscard]] std::vector<std::string> platformKeyCandidates(std::string_view target, std::string_view packageKind);

// The keys a released Windows program looks for (kind "msi", or none).
[[nodiscard]] std::vector<std::string> windowsPlatformKeyCandidates(std::string_view packageKind);

}  // namespace pellvane::core::update
