#pragma once
// The torrent's info dictionary as the page's engine writes it (BEP 3, bencode
// 4.0.1 via create-torrent 6.1.3), its info-hash, and the whole .torrent file
// around it. The info dictionary holds exactly: `name`, `piece length`,
// `pieces`, and either `length` (one file) or `files` (`length` and `path` of
// each); the engine's seed sets no `private` flag and nothing else.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.h"

namespace pellvane::core::torrent {

struct InfoFile {
  std::vector<std::string> path;
  std::uint64_t length = 0;
  std::uint64_t offset = 0;  // where its bytes start in the torrent's data (not encoded)
};

struct InfoFields {
  std::string name;
  std::uint64_t pieceLength = 0;
  std::string pieces;  // 20-byte SHA-1 digests, piece after piece
  bool singleFile = false;
  std::vector<InfoFile> files;  // exactly one for a single-file torrent
};

[[nodiscard]] Result<std::string> encodeInfoDictionary(const InfoFields& fields);

// The SHA-1 of the encoded info dictionary, as 40 lowercase hex digits.
[[nodiscard]] std::string infoHashHex(std::string_view encodedInfo);

// What the page needs to add a torrent the shell built: its fields, the
// encoded info dictionary and the info-hash.
struct TorrentMetadata {
  InfoFields fields;
  std::uint64_t length = 0;  // all files together
  std::string info;
  std::string infoHash;
};

[[nodiscard]] Result<TorrentMetadata> makeTorrentMetadata(InfoFields fields);

// The engine's default trackers, one tier each, in its order: five UDP and
// three WebSocket trackers.
inline constexpr std::array<std::string_view, 8> kDefaultAnnounceUrls = {
    "udp://tracker.leechers-paradise.org:6969", "udp://tracker.coppersurfer.tk:6969",
    "udp://tracker.opentrackr.org:1337",        "udp://explodie.org:6969",
    "udp://tracker.empire-js.us:1337",          "wss://tracker.btorrent.xyz",
    "wss://tracker.openwebtorrent.com",         "wss://tracker.webtorrent.dev"};

// What the engine's seed puts in "created by" (WebTorrent 3.0.21).
inline constexpr std::string_view kCreatedBy = "WebTorrent/0300";

struct TorrentFileFields {
  std::vector<std::string> announceUrls;  // one tier each; none: no announce keys
  std::string createdBy{kCreatedBy};
  std::int64_t creationDate = 0;  // seconds since 1970
};

// The .torrent file around an encoded info dictionary, which goes in
// unchanged (so the info-hash stays the same): announce, announce-list,
// created by, creation date, encoding "UTF-8", info.
[[nodiscard]] Result<std::string> encodeTorrentFile(std::string_view encodedInfo, const TorrentFileFields& fields);

}  // namespace pellvane::core::torrent
