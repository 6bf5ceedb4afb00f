/*
 * Turns a list of files into torrent metadata and a server for its bytes. The names are laid out
 * first, then the files are snapshotted and their sizes fix the segments, the total and the piece
 * length. A single pass through ContentStream feeds hashPieces and the progress reports. The
 * digests end up both in the metadata and in the FilePieceServer, which takes over the opener and
 * the segments.
 */
#include "core/torrent/torrent_builder.h"

#include <utility>

#include "core/torrent/metadata_limit.h"
#include "core/torrent/piece_length.h"
#include "core/torrent/torrent_files.h"
#include "core/torrent/torrent_texts.h"

namespace pellvane::core::torrent {

Result<BuiltShare> buildTorrent(std::shared_ptr<const ShareFileOpener> opener, const std::vector<ShareFile>& files,
                                const BuildOptions& options) {
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const ShareFile& file : files) names.push_back(file.name);
  // Done before any file is opened, so names that are refused cost no disk access.
  auto list = torrentFileList(names, options.name);
  if (!list) return std::move(list).error();

  auto snapshots = snapshotShareFiles(*opener, files, options.stop);
  if (!snapshots) return std::move(snapshots).error();
  {
    std::vector<SizedName> sized;
    sized.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) sized.push_back(SizedName{files[i].name, (*snapshots)[i].size});
    // Checked on the sizes read now: files may have grown since they were listed.
    if (Status fits = checkInfoDictionarySize(sized); !fits) return std::move(fits).error();
  }
  std::vector<std::size_t> sources;
  sources.reserve(list->files.size());
  // A source is an index into `files`; going through it lays the content out in the torrent's
  // order, which lets content[i] be paired with list->files[i] below.
  for (const TorrentFileEntry& entry : list->files) sources.push_back(entry.source);
  std::vector<ContentSegment> content = fileSegments(files, snapshots.value(), sources, 0);
  const std::uint64_t total = contentLength(content);
  const std::uint64_t pieceLength = pieceLengthFor(total);

  ProgressReporter progress(options, files.size(), total);
  // The callback turns a segment number back into a share index, so `content` must not be moved
  // away while the stream is running.
  ContentStream stream(*opener, content, [&](std::size_t segment) { progress.fileDone(content[segment].source); });
  auto pieces = hashPieces(total, pieceLength, options.hashing, options.stop,
                           [&](std::uint64_t, std::span<unsigned char> block) -> Status {
                             if (Status read = stream.read(block); !read) return read;
                             progress.bytesRead(block.size());
                             return Ok{};
                           });
  if (!pieces) return std::move(pieces).error();
  // For an empty share hashPieces never calls the filler, so this is the only step the stream
  // takes; an error here discards the digests.
  if (Status rest = stream.finish(); !rest) return std::move(rest).error();
  progress.finished();

  InfoFields fields;
  fields.name = std::move(list->name);
  fields.pieceLength = pieceLength;
  fields.pieces = std::move(pieces).value();
  fields.singleFile = list->singleFile;
  for (std::size_t i = 0; i < list->files.size(); ++i) {
    // Moves the path out, so the list is spent after this loop.
    fields.files.push_back(InfoFile{std::move(list->files[i].path), content[i].length, content[i].offset});
  }
  auto metadata = makeTorrentMetadata(std::move(fields));
  if (!metadata) return std::move(metadata).error();
  // The digests are copied here, since the metadata that holds them is moved into the result next.
  auto server =
      std::make_unique<FilePieceServer>(std::move(opener), std::move(content), pieceLength, metadata->fields.pieces);
  return BuiltShare{std::move(metadata).value(), std::move(server)};
}

}  // namespace pellvane::core::torrent
