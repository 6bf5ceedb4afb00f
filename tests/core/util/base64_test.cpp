/*
 * Checks Base64 in both directions against one table of vectors, then a list of texts the decoder
 * must refuse.
 */
#include "core/util/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellvane::core {
namespace {

// Pointer and size are passed separately, so a NUL among the bytes does not end the input.
std::string encode(const std::string& bytes) {
  return base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// RFC 4648, section 10, both ways.
TEST(Base64, TestVectorsBothWays) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFF\x00\xFE", 3), "/wD+"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(encode(bytes), text);
    // The length includes padding: 4 bytes give 8 characters.
    EXPECT_EQ(text.size(), base64EncodedLength(bytes.size()));
    const auto decoded = base64Decode(text);
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), bytes);
  }
}

TEST(Base64, DecodingIsStrict) {
  // Covers missing and surplus padding, white space, data after the padding, and the URL-safe
  // alphabet.
  for (const char* bad : {"Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm 9v", "Zm9v=", "Zm9vYg==Zg==", "-_8=", "Zm9v!"}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace pellvane::core
