#pragma once
// Builds the torrent of a share in the shell: the torrent the page's engine
// (WebTorrent 3.0.21's seed) would make from the same files and name option,
// read from disk once, in share order, with the pieces hashed on other
// threads while the next bytes are read. Only the digests are kept; the
// piece server reads the files again when a piece is asked for and checks
// the piece against its digest.

#include <memory>
#include <vector>

#include "core/torrent/build_options.h"
#include "core/torrent/piece_server.h"
#include "core/torrent/share_files.h"
#include "core/util/result.h"

namespace pellvane::core::torrent {

// `files` in share order with the page's names. Fails with the first file's
// error (as the page's reading would), with texts::fileChanged for a file
// that changes while it is read, or with texts::kCancelled.
[[nodiscard]] Result<BuiltShare> buildTorrent(std::shared_ptr<const ShareFileOpener> opener,
                                              const std::vector<ShareFile>& files, const BuildOptions& options);

}  // namespace pellvane::core::torrent
