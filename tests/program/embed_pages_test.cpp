// The embed tool's output for the stand-in pages, checked against the files.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/pages/page_table.h"
#include "shell/pages/embedded_pages.h"

namespace {

// Opened in binary mode so that the bytes compare exactly. A file that cannot be opened reads as
// an empty string, so a wrong path shows up as a mismatch in the caller and not as an error here.
std::string readFile(const std::string& rel) {
  std::ifstream in(std::string(PELLVANE_STANDIN_PAGES) + "/" + rel, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string hashOf(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The macro's length counts the closing NUL, which is why the array can be turned into a string
  // without passing a size.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

TEST(EmbedPages, StoresEveryFileCompressedAndIntact) {
  const pellvane::core::PageTable table(pellvane::shell::embeddedPages());
  std::vector<std::string> paths;
  for (const auto& file : table.files()) {
    paths.emplace_back(file.path);
    auto served = pellvane::core::PageTable::read(file);
    ASSERT_TRUE(served.ok()) << file.path;
    EXPECT_EQ(*served, readFile(std::string(file.path))) << file.path;
    // The size recorded in the table is that of the decompressed content, not of the stored
    // stream.
    EXPECT_EQ(file.servedSize, served->size());
  }
  // The table lists its files in byte order of their paths: "share-" comes before "shared" because
  // '-' sorts below 'd'.
  EXPECT_EQ(paths, (std::vector<std::string>{"assets/main-Stand1n.js", "assets/share-Stand1n.js",
                                             "assets/shared-Stand1n.js", "index.html", "share.html"}));
  // Compressed: the pages shrink.
  const auto* index = table.find("index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_LT(index->stored.size(), index->servedSize);
}

TEST(EmbedPages, HashesTheScriptsSharedMainShare) {
  const pellvane::core::PageTable table(pellvane::shell::embeddedPages());
  ASSERT_EQ(table.scriptHashes().size(), 3U);
  // The order here is shared, main, share, which differs from the path order above. Each digest is
  // taken over the script's uncompressed bytes.
  EXPECT_EQ(table.scriptHashes()[0], hashOf(readFile("assets/shared-Stand1n.js")));
  EXPECT_EQ(table.scriptHashes()[1], hashOf(readFile("assets/main-Stand1n.js")));
  EXPECT_EQ(table.scriptHashes()[2], hashOf(readFile("assets/share-Stand1n.js")));
  // 8 characters for the quote and "sha256-", 44 for the base64 of 32 bytes and 1 for the closing
  // quote make 53.
  for (const auto& hash : table.scriptHashes()) EXPECT_EQ(hash.size(), 53U);
}

}  // namespace
