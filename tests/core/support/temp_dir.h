#pragma once
// A fresh folder under the system's temporary folder, removed with everything
// in it (however deep) when the object goes away.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace pellvane::core::test {

class TempDir {
 public:
  TempDir();
  // preferMemory: under /dev/shm when that is a writable folder (big or deep
  // trees are removed much faster there than on a journalled disk).
  explicit TempDir(bool preferMemory);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's absolute native path (WTF-8 on Windows), without a trailing separator.
  [[nodiscard]] const std::string& path() const { return path_; }
  // path(), the system's separator, then `relative` ("/" in it becomes "\" on Windows).
  [[nodiscard]] std::string at(std::string_view relative) const;

  // Creates a file (and its missing parent folders) holding `contents`; returns its path.
  std::string file(std::string_view relative, std::string_view contents = {}) const;
  // Creates a folder (and its missing parents); returns its path.
  std::string folder(std::string_view relative) const;
  // Creates a symbolic link at `relative` pointing to `target` (taken verbatim).
  std::string symlink(std::string_view target, std::string_view relative) const;
#if defined(_WIN32)
  // Creates a directory junction at `relative` to the folder `target` (a full path).
  std::string junction(std::string_view target, std::string_view relative) const;
#endif

 private:
  std::string path_;
};

// A native path (WTF-8 on Windows) as the standard library takes it.
[[nodiscard]] std::filesystem::path fsPath(std::string_view nativePath);

// Sets a file's size, sparse where the file system allows (MinGW's
// std::filesystem::resize_file stops at 2 GiB).
void setFileSize(const std::string& nativePath, std::uint64_t size);

// Removes a tree of any depth (the file system's own remove_all gives up on
// paths longer than the system allows).
void removeTree(const std::string& path);

}  // namespace pellvane::core::test
