/*
 * Shapes the JSON the page receives while a share is built and once it is done. Both functions
 * only translate core structures and keep no state.
 */
#include "shell/sharing/share_answer.h"

#include <string>

#include "core/torrent/piece_length.h"
#include "core/util/base64.h"

namespace pellvane::shell {

nlohmann::ordered_json shareAnswer(const QString& token, const core::torrent::TorrentMetadata& torrent,
                                   std::string_view torrentFile) {
  const core::torrent::InfoFields& fields = torrent.fields;
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const core::torrent::InfoFile& file : fields.files) {
    // As the engine names a file: the torrent's name, then (several files)
    // the path inside it.
    std::string path = fields.name;
    // With the name "trip" and the parts "day1" and "a.jpg" the path becomes "trip/day1/a.jpg"; a
    // single file is just "trip".
    if (!fields.singleFile) {
      for (const std::string& part : file.path) path += "/" + part;
    }
    files.push_back({{"path", path}, {"length", file.length}, {"offset", file.offset}});
  }
  // The torrent file is raw bytes, which a JSON string cannot hold as they are, hence the Base64.
  return {
      {"token", token.toStdString()},
      {"infoHash", torrent.infoHash},
      {"torrent", core::base64Encode(reinterpret_cast<const unsigned char*>(torrentFile.data()), torrentFile.size())},
      {"pieceLength", fields.pieceLength},
      {"pieceCount", core::torrent::pieceCountFor(torrent.length, fields.pieceLength)},
      {"length", torrent.length},
      {"name", fields.name},
      {"files", std::move(files)}};
}

// The caller decides the phase: a password share at 3 of 5 files passes false and reads as
// "reading", at 5 of 5 it passes true.
nlohmann::ordered_json progressMessage(const core::torrent::BuildProgress& progress, bool encrypting) {
  return {{"event", "Progress"},
          {"data",
           {{"phase", encrypting ? "encrypting" : "reading"},
            {"filesDone", progress.filesDone},
            {"fileCount", progress.fileCount},
            {"bytesDone", progress.bytesDone},
            {"bytesTotal", progress.bytesTotal}}}};
}

}  // namespace pellvane::shell
