#pragma once
// What share_build answers the page: the token, the torrent (the whole .torrent
// file as Base64) and the fields the page's store needs.

#include <QString>

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/torrent/build_options.h"
#include "core/torrent/info_dictionary.h"

namespace pellvane::shell {

// `torrentFile` is the encoded .torrent around `torrent.info`.
[[nodiscard]] nlohmann::ordered_json shareAnswer(const QString& token, const core::torrent::TorrentMetadata& torrent,
                                                 std::string_view torrentFile);

// One progress message: phase "reading" for a plain share, "encrypting" for
// the package pass of a password share.
[[nodiscard]] nlohmann::ordered_json progressMessage(const core::torrent::BuildProgress& progress, bool encrypting);

}  // namespace pellvane::shell
