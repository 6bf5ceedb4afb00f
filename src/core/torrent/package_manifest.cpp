/*
 * Writes the package's file list as compact JSON, built by hand so that the key order, the spacing
 * and the escapes are fixed. Names are checked as UTF-8 and then escaped; an empty list gives
 * {"files":[]}.
 */
#include "core/torrent/package_manifest.h"

#include "core/files/display_form.h"
#include "core/torrent/torrent_texts.h"

namespace pellvane::core::torrent {

std::string jsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    // Where char is signed, the bytes of a non-ASCII character are negative and would pass the
    // control test below; as unsigned they are 0x80 or more and are copied through.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

Result<std::string> packageManifest(const std::vector<ManifestEntry>& files) {
  std::string json = "{\"files\":[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Checked before escaping, because jsonString copies bytes of 0x80 and up without looking at
    // them.
    if (!isValidUtf8(files[i].name)) return makeError(ErrorCode::InvalidArgument, std::string(texts::kBadFileName));
    if (i > 0) json += ',';
    json += "{\"name\":";
    json += jsonString(files[i].name);
    json += ",\"type\":";
    json += jsonString(kPackageMediaType);
    json += ",\"size\":";
    json += std::to_string(files[i].size);
    json += '}';
  }
  json += "]}";
  return json;
}

}  // namespace pellvane::core::torrent
