// expand_paths over a 5000-file tree and read_file_as_base64 of a 100 MB file,
// plus the two Base64 encoders the read could use (OpenSSL's, which it uses,
// and libsodium's constant-time one) on the same 100 MB in memory.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/file_commands.h"
#include "core/files/allowed_paths.h"
#include "core/util/base64.h"
#include "support/bench_dir.h"

namespace {

using namespace pellvane::core;

// Decimal megabytes, not MiB. Base64 turns each started group of 3 bytes into 4 characters, so
// 100,000,000 bytes give 33,333,334 × 4 = 133,333,336 characters, the 133 MB of the buffer
// benchmark below.
constexpr std::size_t kBigFileBytes = 100 * 1000 * 1000;

using pellvane::bench::benchDir;

// A photo-library-like tree of exactly 5000 files: 20 albums, each with 5
// sub-albums of 45 files and 25 loose files, names of mixed length and case.
const std::string& treeOf5000() {
  // Built once, by the first call; that call comes before the timed loop, so making the tree is
  // never measured.
  static const std::string root = [] {
    const std::string base = benchDir().path() + "/Library";
    int made = 0;
    for (int album = 0; album < 20; ++album) {
      const std::string albumPath = base + "/Album " + std::to_string(2000 + album);
      for (int sub = 0; sub < 5; ++sub) {
        const std::string subPath = albumPath + "/Day-" + std::to_string(sub + 1);
        // Creates the album folder and the root as well, which is why the loose files of an album
        // are written after its sub-albums.
        std::filesystem::create_directories(subPath);
        for (int i = 0; i < 45; ++i, ++made) {
          // The unnamed stream creates an empty file and closes it within the statement. Every
          // third name ends in .HEIC: i = 0 gives IMG_10000.HEIC, i = 1 gives IMG_10037.jpg.
          std::ofstream(subPath + "/IMG_" + std::to_string(10000 + i * 37) + (i % 3 ? ".jpg" : ".HEIC"));
        }
      }
      for (int i = 0; i < 25; ++i, ++made) {
        std::ofstream(albumPath + "/note " + std::to_string(i) + (i % 2 ? ".txt" : ".md"));
      }
    }
    // 20 × (5 × 45 + 25) = 5000. The benchmark compares its result with this number and reports
    // its rate by it, so a change to the loops must change all three places.
    if (made != 5000) std::abort();
    return base;
  }();
  return root;
}

const std::string& bigFile() {
  static const std::string path = [] {
    const std::string file = benchDir().path() + "/big.bin";
    // One MiB of pseudo-random bytes is made once and written repeatedly, so the file repeats
    // itself every 1,048,576 bytes.
    std::vector<char> chunk(1 << 20);
    std::uint32_t x = 12345;
    for (char& c : chunk) {
      x = x * 1664525u + 1013904223u;
      // The top byte is taken because the low bits of a generator modulo 2^32 repeat after short
      // cycles.
      c = static_cast<char>(x >> 24);
    }
    std::ofstream out(file, std::ios::binary);
    for (std::size_t done = 0; done < kBigFileBytes; done += chunk.size()) {
      // The last write is cut to size: 95 whole chunks make 99,614,720 bytes, and the 96th write
      // adds the remaining 385,280.
      out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), kBigFileBytes - done)));
    }
    // The stream is flushed and closed as the lambda returns, before any caller gets the path.
    return file;
  }();
  return path;
}

void BM_ExpandPaths5000(benchmark::State& state) {
  const std::string& root = treeOf5000();
  AllowedPaths allowed;
  allowed.insert(root);
  for (auto _ : state) {
    auto result = expand_paths(allowed, {root});
    // The size is read only when the result is ok, since the test stops at the first true half.
    if (!result.ok() || result->size() != 5000) state.SkipWithError("expand_paths failed");
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_ExpandPaths5000)->Unit(benchmark::kMillisecond);

void BM_ReadFileAsBase64_100MB(benchmark::State& state) {
  const std::string& file = bigFile();
  AllowedPaths allowed;
  allowed.insert(file);
  for (auto _ : state) {
    auto result = read_file_as_base64(allowed, file);
    if (!result.ok()) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
  }
  // Counts the raw bytes read, not the longer Base64 text, so the rate compares directly with the
  // encoder benchmarks.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFileBytes));
}
// Wall time is used so that time spent waiting for the file counts too; processor time would leave
// it out.
BENCHMARK(BM_ReadFileAsBase64_100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::vector<unsigned char>& bigBuffer() {
  static const std::vector<unsigned char> buffer = [] {
    std::vector<unsigned char> bytes(kBigFileBytes);
    // Same seed and steps as bigFile(), but run on over the whole length: the first MiB equals the
    // file's, and what follows does not repeat it.
    std::uint32_t x = 12345;
    for (auto& b : bytes) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<unsigned char>(x >> 24);
    }
    return bytes;
  }();
  return buffer;
}

void BM_Base64_OpenSSL_100MB(benchmark::State& state) {
  const auto& in = bigBuffer();
  for (auto _ : state) {
    // A new string is returned on each pass, so its allocation is part of the figure; the
    // warm-output variant below leaves that out.
    std::string out = base64Encode(in.data(), in.size());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Base64_OpenSSL_100MB)->Unit(benchmark::kMillisecond);

void BM_Base64_Sodium_100MB(benchmark::State& state) {
  // Only a negative result is a failure: sodium_init returns 1 when the library is already
  // initialised, as happens when both sodium benchmarks run.
  if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
  const auto& in = bigBuffer();
  for (auto _ : state) {
    // Filling with zeros touches the whole buffer before the encoder does, so each pass pays for
    // allocation, fill and encoding.
    std::string out(base64EncodedLength(in.size()), '\0');
    // The encoder also writes a closing NUL and wants room for it in the size given. The extra 1
    // is the string's own terminator, where writing a NUL is allowed.
    sodium_bin2base64(out.data(), out.size() + 1, in.data(), in.size(), sodium_base64_VARIANT_ORIGINAL);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Base64_Sodium_100MB)->Unit(benchmark::kMillisecond);

// What a fresh 133 MB buffer costs before any byte is encoded: the page faults
// of first touch (on some virtual machines these dominate the read).
void BM_FreshBuffer_133MB(benchmark::State& state) {
  for (auto _ : state) {
    std::string out(base64EncodedLength(kBigFileBytes), '\0');
    benchmark::DoNotOptimize(out.data());
  }
  // The rate here is over the output length, unlike the other benchmarks, which count input bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * base64EncodedLength(kBigFileBytes)));
}
BENCHMARK(BM_FreshBuffer_133MB)->Unit(benchmark::kMillisecond);

// Encoding alone, into a buffer that was touched before.
void BM_Base64_OpenSSL_WarmOutput_100MB(benchmark::State& state) {
  const auto& in = bigBuffer();
  std::string out(base64EncodedLength(in.size()), '\0');
  for (auto _ : state) {
    // The length parameter is an int, which 100,000,000 fits. This call also ends its output with
    // a NUL, which lands on the string's terminator.
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), in.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Base64_OpenSSL_WarmOutput_100MB)->Unit(benchmark::kMillisecond);

void BM_Base64_Sodium_WarmOutput_100MB(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
  const auto& in = bigBuffer();
  std::string out(base64EncodedLength(in.size()), '\0');
  for (auto _ : state) {
    sodium_bin2base64(out.data(), out.size() + 1, in.data(), in.size(), sodium_base64_VARIANT_ORIGINAL);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Base64_Sodium_WarmOutput_100MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
