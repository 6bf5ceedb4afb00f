/*
 * Works out how large a plain share's info dictionary will be before any file content is hashed.
 * It builds the same names, paths and piece length as a real torrent, encodes them without
 * digests, and adds the digests' size by arithmetic. The check then compares that size with the
 * limit.
 */
#include "core/torrent/metadata_limit.h"

#include <limits>
#include <string>

#include "core/torrent/info_dictionary.h"
#include "core/torrent/page_names.h"
#include "core/torrent/piece_length.h"
#include "core/torrent/torrent_files.h"
#include "core/torrent/torrent_texts.h"

namespace pellvane::core::torrent {

Result<std::uint64_t> infoDictionarySize(const std::vector<SizedName>& files) {
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const SizedName& file : files) names.push_back(file.name);
  auto list = torrentFileList(names, seedNameOption(names, false));
  if (!list) return std::move(list).error();

  InfoFields fields;
  fields.name = std::move(list->name);
  fields.singleFile = list->singleFile;
  std::uint64_t total = 0;
  for (TorrentFileEntry& entry : list->files) {
    // The entry's source is the index into the given files, so sizes are found through it and not
    // by position in the list.
    const std::uint64_t length = files[entry.source].size;
    // Compared by subtraction, since adding first could wrap around and hide the overflow.
    if (length > std::numeric_limits<std::uint64_t>::max() - total) {
      return makeError(ErrorCode::TooLarge, std::string(texts::kShareTooLarge));
    }
    fields.files.push_back(InfoFile{std::move(entry.path), length, total});
    total += length;
  }
  fields.pieceLength = pieceLengthFor(total);
  // Encoded without its digests, which only lengthen the "pieces" string:
  // "0:" becomes "<20n>:" followed by the 20n bytes.
  auto encoded = encodeInfoDictionary(fields);
  if (!encoded) return std::move(encoded).error();
  const std::uint64_t digestBytes = 20 * pieceCountFor(total, fields.pieceLength);
  // With 3 pieces the digests take 60 bytes: the "0" goes (-1), "60" comes in (+2) and 60 bytes
  // follow, 61 more in all. With no pieces the size is unchanged.
  return encoded->size() - 1 + std::to_string(digestBytes).size() + digestBytes;
}

Status checkInfoDictionarySize(const std::vector<SizedName>& files) {
  auto size = infoDictionarySize(files);
  if (!size) return std::move(size).error();
  // A dictionary of exactly the limit still passes.
  if (*size > kMaxInfoDictionaryBytes) return makeError(ErrorCode::TooLarge, std::string(texts::kShareTooLarge));
  return Ok{};
}

}  // namespace pellvane::core::torrent
