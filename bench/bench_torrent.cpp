// The shell's torrent build (read once, SHA-1 per piece) beside sha1sum over
// the same file in the same run: one pass over the data is the floor. Files
// of 100 MiB and 1 GiB, and 1000 files of 4 KiB, all in the page cache
// (written just before); the password package of 100 MiB (PBKDF2, AES-256-GCM
// and SHA-1 in one pass); serving every piece again. First argument: hashing
// threads besides the reading one (0: the reader hashes); second: block KiB.
// On a busy machine the processor time (process_time, child_cpu_ms) is the
// steadier figure; wall time depends on what else runs.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/file_commands.h"
#include "core/files/allowed_paths.h"
#include "core/torrent/page_names.h"
#include "core/torrent/password_package.h"
#include "core/torrent/torrent_builder.h"
#include "support/bench_dir.h"

extern char** environ;

namespace {

using namespace pellvane::core;
using namespace pellvane::core::torrent;

constexpr std::uint64_t kMiB = 1024 * 1024;

using pellvane::bench::benchDir;

void writeFile(const std::string& path, std::uint64_t size, std::uint32_t seed) {
  std::vector<char> chunk(8 * kMiB);
  std::uint32_t x = seed;
  for (char& c : chunk) {
    x = x * 1664525U + 1013904223U;
    c = static_cast<char>(x >> 24);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  for (std::uint64_t done = 0; done < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - done));
    chunk[0] = static_cast<char>(done >> 23);  // no two chunks alike
    if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) std::abort();
    done += n;
  }
  ::close(fd);
}

const std::string& fileOf(std::uint64_t mib) {
  static std::map<std::uint64_t, std::string> files;
  auto& path = files[mib];
  if (path.empty()) {
    path = benchDir().path() + "/" + std::to_string(mib) + "MiB.bin";
    writeFile(path, mib * kMiB, static_cast<std::uint32_t>(mib));
  }
  return path;
}

const std::string& smallFiles() {
  static const std::string folder = [] {
    const std::string root = benchDir().path() + "/Small";
    std::filesystem::create_directories(root);
    for (int i = 0; i < 1000; ++i) writeFile(root + "/file-" + std::to_string(1000 + i), 4096, 7 + i);
    return root;
  }();
  return folder;
}

// The share of one granted path, as the shell would list and name it.
struct Share {
  std::shared_ptr<AllowedPaths> allowed = std::make_shared<AllowedPaths>();
  std::shared_ptr<GrantedFileOpener> opener = std::make_shared<GrantedFileOpener>(*allowed);
  std::vector<ShareFile> files;
  std::uint64_t bytes = 0;
};

Share shareOf(const std::string& path) {
  Share share;
  const std::string text = share.allowed->grantNative(path).value();
  const auto listed = expand_paths(*share.allowed, {text}).value();
  std::vector<std::string> names;
  for (const auto& file : listed) names.push_back(file.name);
  names = pageFileNames(names);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    share.files.push_back(ShareFile{listed[i].path, names[i]});
    share.bytes += std::filesystem::file_size(listed[i].path);
  }
  return share;
}

void buildTorrentOf(benchmark::State& state, const std::string& path, unsigned threads,
                    std::size_t blockBytes = HashOptions{}.blockBytes) {
  const Share share = shareOf(path);
  BuildOptions options;
  options.hashing.threads = threads;
  options.hashing.blockBytes = blockBytes;
  std::vector<std::string> names;
  for (const auto& file : share.files) names.push_back(file.name);
  options.name = seedNameOption(names, false);
  for (auto _ : state) {
    auto built = buildTorrent(share.opener, share.files, options);
    if (!built.ok()) state.SkipWithError(built.error().message.c_str());
    benchmark::DoNotOptimize(built);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * share.bytes));
}

// sha1sum's own processor time goes in the counter child_cpu_ms (per run):
// the benchmark's CPU column counts only this process.
void sha1sumOf(benchmark::State& state, const std::string& path) {
  const std::uint64_t bytes = std::filesystem::file_size(path);
  double childSeconds = 0;
  for (auto _ : state) {
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"sha1sum", path.c_str(), nullptr};
    const int spawned = posix_spawnp(&pid, "sha1sum", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    if (spawned != 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("sha1sum failed");
    }
    childSeconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  state.counters["child_cpu_ms"] = benchmark::Counter(childSeconds * 1000, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_BuildTorrent_100MiB(benchmark::State& state) {
  buildTorrentOf(state, fileOf(100), static_cast<unsigned>(state.range(0)),
                 static_cast<std::size_t>(state.range(1)) * 1024);
}
void BM_Sha1sum_100MiB(benchmark::State& state) { sha1sumOf(state, fileOf(100)); }
void BM_BuildTorrent_1GiB(benchmark::State& state) {
  buildTorrentOf(state, fileOf(1024), static_cast<unsigned>(state.range(0)));
}
void BM_Sha1sum_1GiB(benchmark::State& state) { sha1sumOf(state, fileOf(1024)); }
void BM_BuildTorrent_1000SmallFiles(benchmark::State& state) {
  buildTorrentOf(state, smallFiles(), static_cast<unsigned>(state.range(0)));
}

void BM_PasswordPackage_100MiB(benchmark::State& state) {
  const Share share = shareOf(fileOf(100));
  for (auto _ : state) {
    auto built = buildPasswordPackage(share.opener, share.files, "a password", BuildOptions{});
    if (!built.ok()) state.SkipWithError(built.error().message.c_str());
    benchmark::DoNotOptimize(built);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * share.bytes));
}

// Serving: every piece of the 100 MiB torrent once, plain (0) and from the
// package (1); each piece checked against its digest (piece(), what the shell
// sends) or read alone (read(), the bytes without the check).
void BM_ServeAllPieces_100MiB(benchmark::State& state) {
  const Share share = shareOf(fileOf(100));
  auto built = state.range(0) == 0 ? buildTorrent(share.opener, share.files, BuildOptions{})
                                   : buildPasswordPackage(share.opener, share.files, "a password", BuildOptions{});
  if (!built.ok()) return state.SkipWithError(built.error().message.c_str());
  const PieceServer& server = *built->server;
  const bool checked = state.range(1) == 1;
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < server.pieceCount(); ++i) {
      if (checked) {
        auto piece = server.piece(i);
        if (!piece.ok()) return state.SkipWithError(piece.error().message.c_str());
        benchmark::DoNotOptimize(piece);
      } else {
        const std::uint64_t offset = i * server.pieceLength();
        std::vector<unsigned char> bytes(std::min(server.pieceLength(), server.length() - offset));
        if (Status read = server.read(offset, bytes); !read) return state.SkipWithError(read.error().message.c_str());
        benchmark::DoNotOptimize(bytes);
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * server.length()));
}

BENCHMARK(BM_Sha1sum_100MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_BuildTorrent_100MiB)
    ->ArgsProduct({{0, 1}, {256, 1024, 8192}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK(BM_Sha1sum_1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BuildTorrent_1GiB)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_BuildTorrent_1000SmallFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PasswordPackage_100MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ServeAllPieces_100MiB)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
