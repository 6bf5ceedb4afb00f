/*
 * Turns torrent fields into bencoded bytes and derives the info-hash from them. The info
 * dictionary is encoded first, its bytes are hashed, and the same bytes can then be placed inside
 * a .torrent file. Because the hash covers the exact encoding, the order of keys and the form of
 * each value are part of the torrent's identity.
 */
#include "core/torrent/info_dictionary.h"

#include <limits>
#include <utility>

#include "core/torrent/bencode_writer.h"
#include "core/util/sha1.h"

namespace pellvane::core::torrent {
namespace {

// Lengths are unsigned here but written as signed 64-bit integers, so anything larger must be
// refused before the casts below.
constexpr auto kMaxInteger = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

void writePath(BencodeWriter& writer, const std::vector<std::string>& path) {
  writer.beginList();
  for (const std::string& part : path) writer.bytes(part);
  writer.end();
}

}  // namespace

Result<std::string> encodeInfoDictionary(const InfoFields& fields) {
  // Pieces holds whole 20-byte digests: 60 bytes pass as three, 50 are refused. An empty string
  // passes too, which infoDictionarySize relies on.
  if (fields.pieceLength == 0 || fields.pieceLength > kMaxInteger || fields.pieces.size() % 20 != 0 ||
      (fields.singleFile && fields.files.size() != 1)) {
    return makeError(ErrorCode::InvalidArgument, "info dictionary: inconsistent fields");
  }
  for (const InfoFile& file : fields.files) {
    if (file.length > kMaxInteger) return makeError(ErrorCode::InvalidArgument, "info dictionary: file too long");
  }
  BencodeWriter writer;
  writer.beginDictionary();
  // Bencode wants dictionary keys in sorted byte order, and the calls follow it: "files" or
  // "length", then "name", "piece length" and "pieces". A new key has to go in at its sorted
  // place.
  if (!fields.singleFile) {
    writer.key("files");
    writer.beginList();
    for (const InfoFile& file : fields.files) {
      writer.beginDictionary();
      writer.key("length");
      writer.integer(static_cast<std::int64_t>(file.length));
      writer.key("path");
      writePath(writer, file.path);
      writer.end();
    }
    writer.end();
  } else {
    writer.key("length");
    writer.integer(static_cast<std::int64_t>(fields.files.front().length));
  }
  writer.key("name");
  writer.bytes(fields.name);
  writer.key("piece length");
  writer.integer(static_cast<std::int64_t>(fields.pieceLength));
  writer.key("pieces");
  writer.bytes(fields.pieces);
  writer.end();
  return std::move(writer).take();
}

std::string infoHashHex(std::string_view encodedInfo) {
  unsigned char digest[platform::kSha1Bytes];
  const std::size_t length = sizeof digest;
  // A failed hash gives an empty string, so the result has either 40 digits or none.
  if (!platform::sha1(encodedInfo, digest)) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

Result<TorrentMetadata> makeTorrentMetadata(InfoFields fields) {
  auto info = encodeInfoDictionary(fields);
  if (!info) return std::move(info).error();
  TorrentMetadata metadata;
  for (const InfoFile& file : fields.files) metadata.length += file.length;
  metadata.infoHash = infoHashHex(info.value());
  metadata.info = std::move(info).value();
  // Moved last, because the encoding and the length sum above still read the fields.
  metadata.fields = std::move(fields);
  return metadata;
}

Result<std::string> encodeTorrentFile(std::string_view encodedInfo, const TorrentFileFields& fields) {
  BencodeWriter writer;
  writer.beginDictionary();
  // With no trackers both keys are left out. Otherwise the first URL appears twice, as "announce"
  // and as the first tier of the list.
  if (!fields.announceUrls.empty()) {
    writer.key("announce");
    writer.bytes(fields.announceUrls.front());
    writer.key("announce-list");
    writer.beginList();
    for (const std::string& url : fields.announceUrls) {
      writer.beginList();
      writer.bytes(url);
      writer.end();
    }
    writer.end();
  }
  writer.key("created by");
  writer.bytes(fields.createdBy);
  writer.key("creation date");
  writer.integer(fields.creationDate);
  writer.key("encoding");
  writer.bytes("UTF-8");
  writer.key("info");
  // Inserted as it stands: encoding the fields again could yield other bytes and so another
  // info-hash.
  writer.encoded(encodedInfo);
  writer.end();
  return std::move(writer).take();
}

}  // namespace pellvane::core::torrent
