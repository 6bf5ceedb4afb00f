#pragma once
// The pages carried inside the program: each file Brotli-compressed, keyed by
// its path without the leading "/" ("index.html", "assets/main-x.js"). The
// table is built once from the generated source and never changes, so lookups
// need no lock.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/util/result.h"

namespace pellvane::core {

struct EmbeddedFile {
  std::string_view path;
  std::span<const std::uint8_t> stored;  // Brotli stream
  std::size_t servedSize = 0;            // size after decompression
};

struct EmbeddedPages {
  std::span<const EmbeddedFile> files;
  // "'sha256-…'" of each script's served bytes: shared module, main entry, share entry.
  std::span<const std::string_view> scriptHashes;
};

class PageTable {
 public:
  explicit PageTable(EmbeddedPages pages);

  [[nodiscard]] const EmbeddedFile* find(std::string_view path) const;
  [[nodiscard]] bool contains(std::string_view path) const { return find(path) != nullptr; }
  [[nodiscard]] std::span<const std::string_view> scriptHashes() const { return pages_.scriptHashes; }
  [[nodiscard]] std::span<const EmbeddedFile> files() const { return pages_.files; }

  // The served bytes of one file; fails when the stored stream is damaged.
  [[nodiscard]] static Result<std::string> read(const EmbeddedFile& file);

  // MIME type by the name's extension; "application/octet-stream" when unknown.
  [[nodiscard]] static std::string_view mimeType(std::string_view path);

 private:
  EmbeddedPages pages_;
  std::unordered_map<std::string_view, const EmbeddedFile*> byPath_;
};

}  // namespace pellvane::core
