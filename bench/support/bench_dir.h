#pragma once
// The benchmarks' scratch folder under /tmp, made on first use and removed at
// exit.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace pellvane::bench {

class BenchDir {
 public:
  BenchDir() {
    std::string pattern = "/tmp/pellvane-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline BenchDir& benchDir() {
  static BenchDir dir;
  return dir;
}

}  // namespace pellvane::bench
