#pragma once
// What a build of a share (a torrent, or a password package) is told, and how
// it reports its progress: per file, for the page's "Reading files… i/n", and
// per block read, for a progress bar.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/torrent/piece_hasher.h"

namespace pellvane::core::torrent {

struct BuildProgress {
  std::size_t filesDone = 0;  // share files read whole so far, in share order
  std::size_t fileCount = 0;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;
  friend bool operator==(const BuildProgress&, const BuildProgress&) = default;
};

struct BuildOptions {
  std::optional<std::string> name;  // the page's name option (seedNameOption); plain torrents only
  HashOptions hashing{defaultHashThreads()};
  // Called on the building thread, after each file and each block read.
  std::function<void(const BuildProgress&)> onProgress;
  std::stop_token stop;
};

// Turns what a build reads into BuildProgress reports.
class ProgressReporter {
 public:
  ProgressReporter(const BuildOptions& options, std::size_t fileCount, std::uint64_t bytesTotal)
      : onProgress_(options.onProgress), progress_{0, fileCount, 0, bytesTotal} {}

  // Share file `source` (index in share order) was read whole.
  void fileDone(std::size_t source) {
    progress_.filesDone = source + 1;
    report();
  }
  void bytesRead(std::uint64_t count) {
    progress_.bytesDone += count;
    report();
  }
  // Everything was read: files left out of the torrent (clutter) count too.
  void finished() {
    progress_.filesDone = progress_.fileCount;
    progress_.bytesDone = progress_.bytesTotal;
    report();
  }

 private:
  void report() {
    if (onProgress_) onProgress_(progress_);
  }

  const std::function<void(const BuildProgress&)>& onProgress_;
  BuildProgress progress_;
};

}  // namespace pellvane::core::torrent
