#pragma once
// The switches the program gives its own web engine. Qt takes them from
// QTWEBENGINE_CHROMIUM_FLAGS and, once that variable is set, ignores the
// program's arguments; so the program merges its switches into whatever the
// user has put there.

#include <string>
#include <string_view>

namespace pellvane::core {

inline constexpr char kWebEngineFlagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";

// Hiding host addresses behind mDNS names leaves ICE gathering pending for
// good when the engine's mDNS responder cannot start (no interface that takes
// multicast); a share's answer then never leaves. Peers get the real host
// address instead, as native BitTorrent clients give theirs.
inline constexpr std::string_view kDisabledEngineFeature = "WebRtcHideLocalIpsWithMdns";

// `given` (the variable's value, possibly empty) with kDisabledEngineFeature
// added to its last --disable-features list, or a new switch for it. Left as
// given when the feature is listed already, or enabled there on purpose.
// Quoting follows Qt's reading of the variable ("..." groups, spaces split).
[[nodiscard]] std::string webEngineFlags(std::string_view given);

}  // namespace pellvane::core
