/*
 * Makes a uniquely named folder for a test and fills it on request with files, folders and links.
 * The helpers build their paths with at() and throw when something cannot be made, while the
 * destructor goes through removeTree(), which reports nothing.
 */
#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace pellvane::core::test {

TempDir::TempDir() : TempDir(false) {}

TempDir::TempDir(bool preferMemory) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string folder = base != nullptr && *base != '\0' ? base : "/tmp";
  if (preferMemory && ::access("/dev/shm", W_OK | X_OK) == 0) folder = "/dev/shm";
  std::string pattern = folder + "/pellvane-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = buffer.data();
}

TempDir::~TempDir() { removeTree(path_); }

std::string TempDir::at(std::string_view relative) const { return path_ + "/" + std::string(relative); }

std::string TempDir::file(std::string_view relative, std::string_view contents) const {
  const std::string full = at(relative);
  int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Parents are made only after the open fails for want of them, so a file in an existing folder
  // costs a single open.
  if (fd < 0 && errno == ENOENT) {
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + full);
  // write() may take less than it was given, so the loop goes on from where it stopped.
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + full);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return full;
}

std::string TempDir::folder(std::string_view relative) const {
  const std::string full = at(relative);
  std::filesystem::create_directories(full);
  return full;
}

std::string TempDir::symlink(std::string_view target, std::string_view relative) const {
  const std::string full = at(relative);
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  if (::symlink(std::string(target).c_str(), full.c_str()) != 0) {
    throw std::system_error(errno, std::generic_category(), "symlink");
  }
  return full;
}

std::filesystem::path fsPath(std::string_view nativePath) { return std::filesystem::path(nativePath); }

void removeTree(const std::string& path) {
  std::error_code ec;
  // The error_code form does not throw for file system errors, which matters because the
  // destructor calls this.
  std::filesystem::remove_all(path, ec);
  if (!ec) return;
  // Very deep trees: rm walks relative to open folders and copes with any depth.
  const pid_t pid = ::fork();
  // If rm cannot be started, _exit ends the child without running the exit handlers or flushing
  // the buffers it copied from the test process.
  if (pid == 0) {
    ::execlp("rm", "rm", "-rf", "--", path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Waits until rm is done, so the removal is not still running when this returns; its exit status
  // is not looked at.
  if (pid > 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}

void setFileSize(const std::string& nativePath, std::uint64_t size) { std::filesystem::resize_file(nativePath, size); }

}  // namespace pellvane::core::test
