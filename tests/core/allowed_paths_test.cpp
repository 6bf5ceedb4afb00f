/*
 * Pins down AllowedPaths as a set of exact byte strings: a path is allowed when that very text was
 * inserted, with no normalising, no prefix rule and no special case for odd bytes. Further tests
 * cover duplicates, ownership of the stored text and use from several threads at once.
 */
#include "core/allowed_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace pellvane::core {
namespace {

TEST(AllowedPaths, EmptyContainsNothing) {
  AllowedPaths allowed;
  EXPECT_FALSE(allowed.contains(""));
  EXPECT_FALSE(allowed.contains("/home/a/report.pdf"));
  EXPECT_EQ(allowed.size(), 0u);
}

TEST(AllowedPaths, ExactTextOnly) {
  AllowedPaths allowed;
  allowed.insert("/home/a/Photos");
  EXPECT_TRUE(allowed.contains("/home/a/Photos"));
  EXPECT_FALSE(allowed.contains("/home/a/photos"));      // letter case
  EXPECT_FALSE(allowed.contains("/home/a/Photos/"));     // trailing separator
  EXPECT_FALSE(allowed.contains("/home/a//Photos"));     // doubled separator
  EXPECT_FALSE(allowed.contains("/home/a/./Photos"));    // "." not resolved
  EXPECT_FALSE(allowed.contains("home/a/Photos"));       // relative
  EXPECT_FALSE(allowed.contains("\\home\\a\\Photos"));   // other separator
  EXPECT_FALSE(allowed.contains("/home/a/Photos/x.png"));  // no prefix rule
  EXPECT_FALSE(allowed.contains("/home/a"));             // no ancestor rule
  EXPECT_FALSE(allowed.contains("/home/a/Photo"));
}

TEST(AllowedPaths, BytesIncludingNulAndInvalidUtf8) {
  AllowedPaths allowed;
  // The explicit length keeps the NUL inside the string; without it the constructor would stop at
  // "a", the very text that must not match below.
  const std::string withNul("a\0b", 3);
  allowed.insert(withNul);
  EXPECT_TRUE(allowed.contains(withNul));
  EXPECT_FALSE(allowed.contains("a"));
  allowed.insert("\xFF\xFE");
  EXPECT_TRUE(allowed.contains("\xFF\xFE"));
  // The empty text is an ordinary key: absent from a new set, present once inserted.
  allowed.insert("");
  EXPECT_TRUE(allowed.contains(""));
}

TEST(AllowedPaths, InsertTwiceKeepsOne) {
  AllowedPaths allowed;
  allowed.insert("/x");
  allowed.insert(std::string("/x"));
  EXPECT_EQ(allowed.size(), 1u);
  EXPECT_TRUE(allowed.contains("/x"));
}

TEST(AllowedPaths, InsertCopiesTheText) {
  AllowedPaths allowed;
  std::string text = "/tmp/file";
  allowed.insert(text);
  // Changing the caller's string afterwards must not reach the stored entry, so the old text still
  // matches and the new one does not.
  text[1] = 'X';
  EXPECT_TRUE(allowed.contains("/tmp/file"));
  EXPECT_FALSE(allowed.contains(text));
}

// Each thread writes under its own prefix, /t0 to /t3, while also looking up its neighbour's
// paths. Those lookups may hit or miss depending on timing, so their result is dropped; they are
// there to overlap with inserts.
TEST(AllowedPaths, ConcurrentInsertAndContains) {
  AllowedPaths allowed;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&allowed, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        allowed.insert(path);
        ASSERT_TRUE(allowed.contains(path));
        (void)allowed.contains("/t" + std::to_string((t + 1) % kThreads) + "/" + std::to_string(i));
      }
    });
  }
  // The size is read after the join, when no insert can be under way. The paths are distinct, so a
  // lost insert would show as fewer than 4 * 2000 = 8000.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(allowed.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace pellvane::core
