/*
 * Opens a share's files through the allowed paths and records what each one was at that moment,
 * for later reads to compare with.
 */
#include "core/torrent/share_files.h"

#include <utility>

#include "core/commands/file_commands.h"
#include "core/torrent/torrent_texts.h"

namespace pellvane::core::torrent {

Result<OpenShareFile> GrantedFileOpener::open(std::string_view path) const {
  auto granted = openGrantedFile(allowed_, path);
  if (!granted) return std::move(granted).error();
  // Taken from the open handle rather than the path, so it describes the very file that handle
  // reads.
  auto snapshot = platform::snapshotOf(granted->handle);
  if (!snapshot) return std::move(snapshot).error();
  return OpenShareFile{std::move(granted->handle), snapshot.value()};
}

Result<std::vector<FileSnapshot>> snapshotShareFiles(const ShareFileOpener& opener, const std::vector<ShareFile>& files,
                                                     const std::stop_token& stop) {
  std::vector<FileSnapshot> snapshots;
  snapshots.reserve(files.size());
  for (const ShareFile& file : files) {
    if (stop.stop_requested()) return makeError(ErrorCode::Internal, std::string(texts::kCancelled));
    auto opened = opener.open(file.path);
    if (!opened) return std::move(opened).error();
    // Entry i belongs to files[i]. Only the snapshot is kept; the opened file goes out of scope
    // with each turn.
    snapshots.push_back(opened->snapshot);
  }
  return snapshots;
}

}  // namespace pellvane::core::torrent
