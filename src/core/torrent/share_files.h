#pragma once
// The files of a share as the torrent code reads them: each by the granted
// text the page listed it under, opened through the allowed-path registry
// (openGrantedFile: by native names, never through a link below a granted
// folder, only while it is still the file that was listed), together with
// what it was when it was first opened, so that a later read notices a file
// that was resized or replaced.

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/allowed_paths.h"
#include "core/torrent/file_reads.h"
#include "core/util/result.h"

namespace pellvane::core::torrent {

using platform::FileSnapshot;

// One file of a share, in share order.
struct ShareFile {
  std::string path;  // the granted text (ExpandedFile::path)
  std::string name;  // the page's name for it (pageFileNames)
};

struct OpenShareFile {
  core::platform::FileHandle handle;
  FileSnapshot snapshot;  // size and identity when it was opened
};

// Opens a share's file by its granted text.
class ShareFileOpener {
 public:
  ShareFileOpener() = default;
  ShareFileOpener(const ShareFileOpener&) = delete;
  ShareFileOpener& operator=(const ShareFileOpener&) = delete;
  virtual ~ShareFileOpener() = default;
  [[nodiscard]] virtual Result<OpenShareFile> open(std::string_view path) const = 0;
};

// Opens granted files through the registry, which lives as long as the process.
class GrantedFileOpener final : public ShareFileOpener {
 public:
  explicit GrantedFileOpener(const AllowedPaths& allowed) : allowed_(allowed) {}
  [[nodiscard]] Result<OpenShareFile> open(std::string_view path) const override;

 private:
  const AllowedPaths& allowed_;
};

// Opens every file once, in order, and records its size and identity; the
// first failure ends the pass with that file's error.
[[nodiscard]] Result<std::vector<FileSnapshot>> snapshotShareFiles(const ShareFileOpener& opener,
                                                                   const std::vector<ShareFile>& files,
                                                                   const std::stop_token& stop);

}  // namespace pellvane::core::torrent
