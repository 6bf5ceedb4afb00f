#include "share_fixture.h"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/torrent/page_names.h"

namespace pellvane::core::torrent::test {

ListedShare listShare(AllowedPaths& allowed, const std::vector<std::string>& nativePaths) {
  std::vector<std::string> granted;
  for (const std::string& path : nativePaths) {
    auto text = allowed.grantNative(path);
    if (!text) throw std::runtime_error("grant failed: " + text.error().message);
    granted.push_back(text.value());
  }
  auto listed = expand_paths(allowed, granted);
  if (!listed) throw std::runtime_error("expand_paths failed: " + listed.error().message);
  ListedShare share;
  share.listed = listed.value();
  std::vector<std::string> names;
  for (const ExpandedFile& file : share.listed) names.push_back(file.name);
  names = pageFileNames(names);
  for (std::size_t i = 0; i < names.size(); ++i) share.files.push_back(ShareFile{share.listed[i].path, names[i]});
  return share;
}

std::string patternBytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761U + 12345U;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xFF);
  }
  return bytes;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha1Of(const unsigned char* data, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data, size, digest, &length, EVP_sha1(), nullptr);
  return {reinterpret_cast<const char*>(digest), length};
}

}  // namespace pellvane::core::torrent::test
