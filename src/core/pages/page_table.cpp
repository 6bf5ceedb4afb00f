/*
 * Indexes the embedded files by path and decompresses one on request. The index holds views and
 * pointers into the generated data, not copies, so that data has to outlive the table.
 */
#include "core/pages/page_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace pellvane::core {

PageTable::PageTable(EmbeddedPages pages) : pages_(pages) {
  for (const EmbeddedFile& file : pages_.files) {
    // On a duplicate path the first entry stays, as emplace does not overwrite.
    byPath_.emplace(file.path, &file);
  }
}

const EmbeddedFile* PageTable::find(std::string_view path) const {
  const auto it = byPath_.find(path);
  return it == byPath_.end() ? nullptr : it->second;
}

Result<std::string> PageTable::read(const EmbeddedFile& file) {
  std::string out(file.servedSize, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  std::size_t outSize = out.size();
  // An empty file still has a one-byte Brotli stream; an empty buffer is fine.
  const BrotliDecoderResult rc = BrotliDecoderDecompress(file.stored.size(), file.stored.data(), &outSize,
                                                         reinterpret_cast<std::uint8_t*>(out.data()));
  // A stream longer than the recorded size fails in the decoder for lack of room; a shorter one
  // decodes well and is caught by the size comparison.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || outSize != file.servedSize) {
    return makeError(ErrorCode::Format, "the embedded page " + std::string(file.path) + " could not be decompressed");
  }
  return out;
}

std::string_view PageTable::mimeType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  // Only the last path segment is searched for a dot: "v1.2/readme" has no extension, and
  // "main.js.map" counts as ".map". The comparison is case-sensitive, so ".PNG" gets the fallback
  // type.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view ext = name.substr(dot);
    const auto* it =
        std::find_if(kTypes.begin(), kTypes.end(), [ext](const auto& entry) { return entry.first == ext; });
    if (it != kTypes.end()) return it->second;
  }
  return "application/octet-stream";
}

}  // namespace pellvane::core
