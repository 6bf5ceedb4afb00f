/*
 * Treats a list of segments, some in files and some held in memory, as one continuous run of
 * bytes. readContent serves a range at any offset and opens the files it touches anew on each
 * call, while ContentStream goes front to back and keeps the current file open across reads. Both
 * compare a file with the snapshot stored in its segment and fail when they differ. A stream is
 * driven by read calls and then finish, which confirms that no segment is left.
 */
#include "core/torrent/content.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/torrent/torrent_texts.h"

namespace pellvane::core::torrent {
namespace {

Error changed(const ContentSegment& segment) {
  return makeError(ErrorCode::InvalidArgument, texts::fileChanged(segment.name));
}

// Opens a segment's file and checks it is still the file the share was built from.
Result<OpenShareFile> openUnchanged(const ShareFileOpener& opener, const ContentSegment& segment) {
  auto opened = opener.open(segment.path);
  if (!opened) {
    // Gone, or replaced by something the registry refuses to open (a link, a
    // folder, another file below a granted folder). Other failures keep their text.
    const Error& error = opened.error();
    if (error.code == ErrorCode::InvalidArgument || core::platform::isNotFoundError(error)) {
      return changed(segment);
    }
    return std::move(opened).error();
  }
  if (opened->snapshot != segment.snapshot) return changed(segment);
  return opened;
}

// Reads exactly `out.size()` bytes of an open segment at `within`.
Status readExactly(const OpenShareFile& file, const ContentSegment& segment, std::uint64_t within,
                   std::span<unsigned char> out) {
  auto got = platform::readAt(file.handle, within, out.data(), out.size());
  if (!got) return std::move(got).error();
  // A short read means the file now ends before the length recorded in the segment, so it is
  // reported as changed.
  if (got.value() != out.size()) return changed(segment);
  return Ok{};
}

}  // namespace

// Lays the chosen files end to end from `start`, using the snapshot sizes: with start 10 and sizes
// 4 and 6 the offsets are 10 and 14. Each source must be a valid index into both `files` and
// `snapshots`.
std::vector<ContentSegment> fileSegments(const std::vector<ShareFile>& files,
                                         const std::vector<FileSnapshot>& snapshots,
                                         const std::vector<std::size_t>& sources, std::uint64_t start) {
  std::vector<ContentSegment> segments;
  segments.reserve(sources.size());
  std::uint64_t offset = start;
  for (const std::size_t source : sources) {
    const std::uint64_t length = snapshots[source].size;
    segments.push_back(
        ContentSegment{offset, length, source, files[source].path, files[source].name, snapshots[source], {}});
    offset += length;
  }
  return segments;
}

std::uint64_t contentLength(const std::vector<ContentSegment>& segments) noexcept {
  // The end of the last segment is the total length only when the first segment starts at 0.
  return segments.empty() ? 0 : segments.back().offset + segments.back().length;
}

Status readContent(const ShareFileOpener& opener, const std::vector<ContentSegment>& segments, std::uint64_t offset,
                   std::span<unsigned char> out) {
  const std::uint64_t total = contentLength(segments);
  // Subtracting from total after the first test avoids the wraparound that offset + out.size()
  // could have.
  if (offset > total || out.size() > total - offset) {
    return makeError(ErrorCode::InvalidArgument, std::string(texts::kOutOfRange));
  }
  // The first segment that ends after `offset` (empty ones are skipped).
  auto it = std::upper_bound(segments.begin(), segments.end(), offset,
                             [](std::uint64_t at, const ContentSegment& s) { return at < s.offset + s.length; });
  std::size_t done = 0;
  for (; done < out.size(); ++it) {
    const ContentSegment& segment = *it;
    // The search skips empty segments only at the start: with lengths 5, 0 and 3, a read from 2
    // across the end of the first meets the empty one here.
    if (segment.length == 0) continue;
    const std::uint64_t within = offset + done - segment.offset;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(segment.length - within, out.size() - done));
    const std::span<unsigned char> part = out.subspan(done, count);
    if (segment.source == kNoSource) {
      std::memcpy(part.data(), segment.bytes.data() + within, count);
    } else {
      auto file = openUnchanged(opener, segment);
      if (!file) return std::move(file).error();
      if (Status read = readExactly(file.value(), segment, within, part); !read) return read;
    }
    done += count;
  }
  return Ok{};
}

ContentStream::ContentStream(const ShareFileOpener& opener, const std::vector<ContentSegment>& segments,
                             std::function<void(std::size_t)> onSegmentDone)
    : opener_(opener), segments_(segments), onSegmentDone_(std::move(onSegmentDone)) {}

// Ends the segment at current_: checks its file again after the last byte, tells the callback,
// then steps to the next. A failed check returns before the callback and leaves the position where
// it was.
Status ContentStream::closeCurrent() {
  const ContentSegment& segment = segments_[current_];
  if (segment.source != kNoSource) {
    if (!open_) {
      auto opened = openUnchanged(opener_, segment);  // an empty file is still opened and checked
      if (!opened) return std::move(opened).error();
      open_ = std::move(opened).value();
    }
    // Grown, shrunk or replaced in place while it was read.
    auto now = platform::snapshotOf(open_->handle);
    if (!now) return std::move(now).error();
    if (now.value() != segment.snapshot) return changed(segment);
    open_.reset();
  }
  if (onSegmentDone_) onSegmentDone_(current_);
  ++current_;
  within_ = 0;
  return Ok{};
}

// Closes segments that are read to their end, including empty ones, whose length equals within_ at
// 0 straight away.
Status ContentStream::settle() {
  while (current_ < segments_.size() && within_ == segments_[current_].length) {
    if (Status closed = closeCurrent(); !closed) return closed;
  }
  return Ok{};
}

Status ContentStream::read(std::span<unsigned char> out) {
  std::size_t done = 0;
  for (;;) {
    if (Status settled = settle(); !settled) return settled;
    // Tested after settling, so a read that stops exactly at a segment's end has already checked
    // and closed that file when it returns Ok.
    if (done == out.size()) return Ok{};
    if (current_ == segments_.size()) return makeError(ErrorCode::Internal, std::string(texts::kOutOfRange));
    const ContentSegment& segment = segments_[current_];
    // After settling, within_ is below the length and `out` is not yet full, so count is at least
    // 1 and the loop moves on.
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(segment.length - within_, out.size() - done));
    const std::span<unsigned char> part = out.subspan(done, count);
    if (segment.source == kNoSource) {
      std::memcpy(part.data(), segment.bytes.data() + within_, count);
    } else {
      if (!open_) {
        auto opened = openUnchanged(opener_, segment);
        if (!opened) return std::move(opened).error();
        open_ = std::move(opened).value();
        platform::adviseSequential(open_->handle);
      }
      if (Status read = readExactly(*open_, segment, within_, part); !read) return read;
    }
    within_ += count;
    done += count;
  }
}

Status ContentStream::finish() {
  // Settling again matters when nothing was read: segments that are all empty are still opened,
  // checked and reported here.
  if (Status settled = settle(); !settled) return settled;
  if (current_ != segments_.size()) return makeError(ErrorCode::Internal, "bytes left unread");
  return Ok{};
}

}  // namespace pellvane::core::torrent
