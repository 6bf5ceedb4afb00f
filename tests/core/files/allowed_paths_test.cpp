#include "core/files/allowed_paths.h"

#include "core/contract/texts.h"

#include <gtest/gtest.h>

#include <cstdint>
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
  EXPECT_FALSE(allowed.contains("/home/a/photos"));        // letter case
  EXPECT_FALSE(allowed.contains("/home/a/Photos/"));       // trailing separator
  EXPECT_FALSE(allowed.contains("/home/a//Photos"));       // doubled separator
  EXPECT_FALSE(allowed.contains("/home/a/./Photos"));      // "." not resolved
  EXPECT_FALSE(allowed.contains("home/a/Photos"));         // relative
  EXPECT_FALSE(allowed.contains("\\home\\a\\Photos"));     // other separator
  EXPECT_FALSE(allowed.contains("/home/a/Photos/x.png"));  // no prefix rule
  EXPECT_FALSE(allowed.contains("/home/a"));               // no ancestor rule
  EXPECT_FALSE(allowed.contains("/home/a/Photo"));
}

TEST(AllowedPaths, BytesIncludingNulAndInvalidUtf8) {
  AllowedPaths allowed;
  const std::string withNul("a\0b", 3);
  allowed.insert(withNul);
  EXPECT_TRUE(allowed.contains(withNul));
  EXPECT_FALSE(allowed.contains("a"));
  allowed.insert("\xFF\xFE");
  EXPECT_TRUE(allowed.contains("\xFF\xFE"));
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
  text[1] = 'X';
  EXPECT_TRUE(allowed.contains("/tmp/file"));
  EXPECT_FALSE(allowed.contains(text));
}

TEST(AllowedPaths, GrantNativeNamesThePathByItsDisplayForm) {
  AllowedPaths allowed;
  auto shown = allowed.grantNative("/home/a/caf\xE9.txt");
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(*shown, "/home/a/caf\xEF\xBF\xBD.txt");
  EXPECT_TRUE(allowed.contains(*shown));
  EXPECT_FALSE(allowed.contains("/home/a/caf\xE9.txt"));
  EXPECT_EQ(allowed.nativePath(*shown), "/home/a/caf\xE9.txt");
  EXPECT_EQ(allowed.nativePath("/home/a/other"), std::nullopt);
  // Again for the same bytes: the same text, one grant.
  EXPECT_EQ(allowed.grantNative("/home/a/caf\xE9.txt").value(), *shown);
  EXPECT_EQ(allowed.size(), 1u);
}

TEST(AllowedPaths, OneTextForTwoNativePathsIsRefusedAllOrNone) {
  AllowedPaths allowed;
  const std::string shown = "/d/a\xEF\xBF\xBD";
  const auto direct = [](const char* native) { return Grant{native, std::nullopt}; };
  // Within one batch: nothing of it is granted.
  Status batch = allowed.grantAll({{"/d/b", direct("/d/b")}, {shown, direct("/d/a\xFF")}, {shown, direct("/d/a\xFE")}});
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error().message, texts::kNameClash);
  EXPECT_EQ(allowed.size(), 0u);
  // Across grants: the earlier stands, the later batch grants nothing.
  ASSERT_TRUE(allowed.grantNative("/d/a\xFF").ok());
  Status later = allowed.grantAll({{"/d/c", direct("/d/c")}, {shown, direct("/d/a\xFE")}});
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().message, texts::kNameClash);
  EXPECT_FALSE(allowed.contains("/d/c"));
  EXPECT_EQ(allowed.nativePath(shown), "/d/a\xFF");
  auto dropped = allowed.grantNative("/d/a\xFE");
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error().message, texts::kNameClash);
}

TEST(AllowedPaths, AGrantTheUserGaveStaysOneEveryGrantTakesItsNewestListing) {
  AllowedPaths allowed;
  const auto found = [](std::uint64_t inode) {
    return Grant{"/d/F/x", Grant::Found{"/d/F", "x"}, platform::FileIdentity{1, inode}};
  };
  const auto given = [](std::uint64_t inode) {
    return Grant{"/d/F/x", std::nullopt, platform::FileIdentity{1, inode}};
  };
  ASSERT_TRUE(allowed.grantAll({{"/d/F/x", found(10)}}).ok());
  ASSERT_TRUE(allowed.grantAll({{"/d/F/x", found(11)}}).ok());
  EXPECT_EQ(allowed.find("/d/F/x"), found(11));
  // Dropped by itself: the user named it, so it is read as named from now on,
  // still only as the file that was listed.
  ASSERT_TRUE(allowed.grantNative("/d/F/x").ok());
  EXPECT_EQ(allowed.find("/d/F/x"), given(11));
  ASSERT_TRUE(allowed.grantAll({{"/d/F/x", found(12)}}).ok());
  EXPECT_EQ(allowed.find("/d/F/x"), given(12));
  ASSERT_TRUE(allowed.grantAll({{"/d/F/x", given(13)}}).ok());
  EXPECT_EQ(allowed.find("/d/F/x"), given(13));
  // Dropped again: no listing yet, and the one a share relies on stays.
  ASSERT_TRUE(allowed.grantNative("/d/F/x").ok());
  EXPECT_EQ(allowed.find("/d/F/x"), given(13));
  EXPECT_EQ(allowed.size(), 1u);
}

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
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(allowed.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace pellvane::core
