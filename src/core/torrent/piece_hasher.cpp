/*
 * Hashes a byte stream piece by piece while the next bytes are still being produced, and returns
 * the digests joined in piece order. hashPieces, on the caller's thread, takes a free slot from
 * the Pipeline, has the filler write a block into it and submits it as a Job; a worker or the
 * caller itself then hashes the block and frees the slot. One mutex guards the two queues, the
 * busy count and the flags. Block bytes and digests are touched without it, because a slot has one
 * holder at a time and no two jobs share a piece.
 */
#include "core/torrent/piece_hasher.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/torrent/torrent_texts.h"
#include "core/util/sha1.h"

namespace pellvane::core::torrent {
namespace {

constexpr std::size_t kDigestBytes = platform::kSha1Bytes;

using platform::Sha1;

struct Job {
  std::size_t slot = 0;
  std::uint64_t offset = 0;
  std::size_t length = 0;
};

// Blocks waiting to be hashed and buffers free to fill, shared with the workers.
class Pipeline {
 public:
  Pipeline(std::uint64_t pieceLength, std::size_t slots, std::size_t slotBytes, std::string& digests)
      : pieceLength_(pieceLength), digests_(digests) {
    buffers_.resize(slots);
    // The buffers start uninitialised, so a filler that reports success must have written its
    // whole span.
    for (auto& buffer : buffers_) buffer = std::make_unique_for_overwrite<unsigned char[]>(slotBytes);
    for (std::size_t i = 0; i < slots; ++i) free_.push_back(i);
  }

  unsigned char* buffer(std::size_t slot) { return buffers_[slot].get(); }

  // A free buffer for the producer. While none is free, the producer hashes
  // waiting blocks itself rather than wait for a worker to be scheduled (on a
  // busy machine that wait is what costs).
  std::size_t takeFreeSlot(Sha1& own) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!free_.empty()) {
        const std::size_t slot = free_.front();
        free_.pop_front();
        return slot;
      }
      // Without workers there is one slot, and this branch does the hashing: the second call finds
      // the first block still waiting, hashes it and gets its slot back.
      if (!jobs_.empty()) {
        hashOneLocked(own, lock);
        continue;
      }
      changed_.wait(lock, [&] { return !free_.empty() || !jobs_.empty(); });
    }
  }

  void submit(const Job& job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(job);
    }
    changed_.notify_all();
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  // Hashes what is still waiting, then waits for the blocks the workers hold.
  void drain(Sha1& own) {
    std::unique_lock lock(mutex_);
    while (!jobs_.empty()) hashOneLocked(own, lock);
    // An empty queue is not enough: a worker may still be writing digests for a block it has
    // already taken off.
    changed_.wait(lock, [&] { return jobs_.empty() && busy_ == 0; });
  }

  [[nodiscard]] bool failed() {
    std::lock_guard lock(mutex_);
    return failed_;
  }

  void work() {
    Sha1 sha1;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
      // Closing does not drop blocks: a worker leaves only once the queue is empty, so those
      // submitted before close() are still hashed.
      if (jobs_.empty()) return;
      hashOneLocked(sha1, lock);
    }
  }

  // Takes the oldest waiting block and hashes it with the lock released.
  void hashOneLocked(Sha1& sha1, std::unique_lock<std::mutex>& lock) {
    // Needs the lock held and a waiting job; returns with the lock held again. The job is copied
    // because its queue entry is gone before the hashing starts.
    const Job job = jobs_.front();
    jobs_.pop_front();
    // Counted before the lock is released, or drain() could see no jobs and nobody busy while this
    // block is still being hashed.
    ++busy_;
    lock.unlock();
    const bool ok = hash(sha1, job);
    lock.lock();
    --busy_;
    if (!ok) failed_ = true;
    free_.push_back(job.slot);
    // Producer and workers wait on the same condition for different things, so waking just one
    // could wake the wrong one.
    changed_.notify_all();
  }

  // Hashes the pieces of one block into their places among the digests.
  bool hash(Sha1& sha1, const Job& job) {
    const unsigned char* data = buffers_[job.slot].get();
    // Blocks start on a piece boundary, so the division is exact: with 16384-byte pieces, offset
    // 1048576 is piece 64, whose digest goes to byte 1280.
    std::uint64_t piece = job.offset / pieceLength_;
    for (std::size_t at = 0; at < job.length; at += static_cast<std::size_t>(pieceLength_), ++piece) {
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(pieceLength_, job.length - at));
      auto* out = reinterpret_cast<unsigned char*>(digests_.data()) + piece * kDigestBytes;
      if (!sha1.digest(data + at, length, out)) return false;
    }
    return true;
  }

 private:
  std::uint64_t pieceLength_;
  // Owned by hashPieces and already at its full size, so threads can write into it without it ever
  // being reallocated.
  std::string& digests_;
  std::vector<std::unique_ptr<unsigned char[]>> buffers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> free_;
  std::deque<Job> jobs_;
  std::size_t busy_ = 0;
  bool closed_ = false;
  bool failed_ = false;
};

// Joins the workers however the producer leaves.
class Workers {
 public:
  Workers(Pipeline& pipeline, unsigned count) : pipeline_(pipeline) {
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([&pipeline] { pipeline.work(); });
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() {
    // Must come before the joins: a worker waiting for jobs returns only after closed_ is set.
    pipeline_.close();
    for (auto& thread : threads_) thread.join();
  }

 private:
  Pipeline& pipeline_;
  std::vector<std::thread> threads_;
};

Error hashFailed() { return makeError(ErrorCode::Internal, "SHA-1 failed"); }

}  // namespace

unsigned defaultHashThreads() noexcept {
  // May be 0 when the number is unknown; 0 and 1 both give one thread, 8 gives 7.
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? cores - 1 : 1;
}

Result<std::string> hashPieces(std::uint64_t totalLength, std::uint64_t pieceLength, const HashOptions& options,
                               const std::stop_token& stop, const BlockFiller& fill) {
  if (pieceLength == 0) return makeError(ErrorCode::InvalidArgument, "piece length 0");
  try {
    const std::uint64_t pieces = totalLength / pieceLength + (totalLength % pieceLength != 0 ? 1 : 0);
    std::string digests(static_cast<std::size_t>(pieces * kDigestBytes), '\0');
    // 1 MiB blocks hold 64 pieces of 16 KiB; for 4 MiB pieces the division gives 0, raised to 1,
    // so the block grows to 4 MiB.
    const std::uint64_t perBlock = std::max<std::uint64_t>(1, options.blockBytes / pieceLength);
    const auto blockBytes =
        static_cast<std::size_t>(std::min(perBlock * pieceLength, std::max<std::uint64_t>(totalLength, 1)));
    // Enough buffers that the producer never waits while a worker is idle.
    const std::size_t slots = options.threads == 0 ? 1 : options.threads + 2;
    Pipeline pipeline(pieceLength, slots, blockBytes, digests);
    // Declared after the pipeline and the digests so that it is destroyed first: on an early
    // return the workers are joined while what they use still exists.
    std::optional<Workers> workers;
    if (options.threads > 0) workers.emplace(pipeline, options.threads);
    Sha1 own;

    for (std::uint64_t offset = 0; offset < totalLength;) {
      if (stop.stop_requested()) return makeError(ErrorCode::Internal, std::string(texts::kCancelled));
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes, totalLength - offset));
      const std::size_t slot = pipeline.takeFreeSlot(own);
      if (Status filled = fill(offset, std::span<unsigned char>(pipeline.buffer(slot), length)); !filled) {
        return std::move(filled).error();
      }
      pipeline.submit(Job{slot, offset, length});
      if (pipeline.failed()) return hashFailed();
      offset += length;
    }
    // Must finish before the digests are returned. Failures in the last blocks show only now,
    // hence the second check.
    pipeline.drain(own);
    if (pipeline.failed()) return hashFailed();
    return digests;
  } catch (const std::bad_alloc&) {
    return makeError(ErrorCode::TooLarge, "Not enough memory to hash the files.");
  }
}

}  // namespace pellvane::core::torrent
