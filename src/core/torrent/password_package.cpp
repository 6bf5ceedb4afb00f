/*
 * Builds an encrypted package from a share and serves byte ranges of it without storing the
 * ciphertext. The package is a header, the AES-256-GCM ciphertext of the payload, and the tag.
 * Building derives a key from the password and makes one sequential pass that encrypts, hashes the
 * pieces and ends with the tag. Serving reads the plain files again and encrypts just the
 * requested range in counter mode, which yields the same bytes as long as key, IV and payload
 * layout are the same. The header, key and tag therefore stay in memory with the server.
 */
#include "core/torrent/password_package.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "core/torrent/content.h"
#include "core/torrent/info_dictionary.h"
#include "core/torrent/package_manifest.h"
#include "core/torrent/piece_hasher.h"
#include "core/torrent/piece_length.h"
#include "core/torrent/torrent_texts.h"

namespace pellvane::core::torrent {
namespace {

constexpr std::array<unsigned char, 4> kMagic = {0x56, 0x52, 0x4B, 0x31};  // "VRK1"
// The key length AES-256 requires, and the number of bytes derived from the password.
constexpr std::size_t kKeyBytes = 32;

using Key = std::array<unsigned char, kKeyBytes>;

Error cryptoFailed(std::string_view what) { return makeError(ErrorCode::Internal, std::string(what) + " failed"); }

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Wipes secret bytes however the scope is left.
class SecretWiper {
 public:
  // Keeps a plain pointer and owns nothing: the buffer must outlive the wiper and must not be
  // reallocated meanwhile. Declaring the wiper after its buffer ensures this, as locals are
  // destroyed in reverse order.
  SecretWiper(void* data, std::size_t size) : data_(data), size_(size) {}
  SecretWiper(const SecretWiper&) = delete;
  SecretWiper& operator=(const SecretWiper&) = delete;
  // OPENSSL_cleanse is used because a compiler may drop an ordinary memset on memory that is about
  // to go away.
  ~SecretWiper() { OPENSSL_cleanse(data_, size_); }

 private:
  void* data_;
  std::size_t size_;
};

using Header = std::array<unsigned char, kPackageHeaderBytes>;

// Puts the magic, the salt and the IV one after another. The copies check no bounds, so the three
// together must fit in kPackageHeaderBytes.
Header packageHeader(const PackageNonces& nonces) {
  Header header{};
  auto at = std::copy(kMagic.begin(), kMagic.end(), header.begin());
  at = std::copy(nonces.salt.begin(), nonces.salt.end(), at);
  std::copy(nonces.iv.begin(), nonces.iv.end(), at);
  return header;
}

// The plain payload: [M, u32 LE][manifest] in memory, then every file.
Result<std::vector<ContentSegment>> payloadLayout(const std::vector<ShareFile>& files,
                                                  const std::vector<FileSnapshot>& snapshots) {
  std::vector<ManifestEntry> entries;
  entries.reserve(files.size());
  // Snapshots run parallel to the files. The manifest takes its sizes from them, so it states the
  // same sizes that the reads later insist on.
  for (std::size_t i = 0; i < files.size(); ++i) entries.push_back(ManifestEntry{files[i].name, snapshots[i].size});
  auto manifest = packageManifest(entries);
  if (!manifest) return std::move(manifest).error();
  const auto m = static_cast<std::uint32_t>(manifest->size());
  ContentSegment head;
  // Lowest byte first: a manifest of 300 bytes (0x12C) gives 2C 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) head.bytes += static_cast<char>((m >> shift) & 0xFF);
  head.bytes += manifest.value();
  // Set before the files are laid out, because the first file starts where this head ends.
  head.length = head.bytes.size();
  std::vector<std::size_t> sources(files.size());
  // Each file keeps its own index, which is how finished segments are reported back as files of
  // the share.
  for (std::size_t i = 0; i < files.size(); ++i) sources[i] = i;
  std::vector<ContentSegment> payload = fileSegments(files, snapshots, sources, head.length);
  payload.insert(payload.begin(), std::move(head));
  return payload;
}

// Encrypts (or decrypts: the same) `data` in place in pieces an int can count.
bool cipherInPlace(EVP_CIPHER_CTX* context, unsigned char* data, std::size_t length) {
  while (length > 0) {
    // OpenSSL counts bytes in an int, so longer data goes through in several calls; the context
    // carries the keystream position from one to the next.
    const int count = static_cast<int>(std::min<std::size_t>(length, INT_MAX / 2));
    int written = 0;
    // Counter mode and GCM give out as many bytes as they take in, so any other count is treated
    // as a failure.
    if (EVP_EncryptUpdate(context, data, &written, data, count) != 1 || written != count) return false;
    data += count;
    length -= static_cast<std::size_t>(count);
  }
  return true;
}

// The package: header and tag in memory, the payload read and encrypted per request.
class PackagePieceServer final : public PieceServer {
 public:
  // The payload length is computed from the payload_ member, not from the parameter, which has
  // been moved from by then. That needs payload_ to stay declared before payloadLength_.
  PackagePieceServer(std::shared_ptr<const ShareFileOpener> opener, std::vector<ContentSegment> payload, const Key& key,
                     const PackageNonces& nonces, std::array<unsigned char, kPackageTagBytes> tag,
                     std::uint64_t pieceLength, std::string pieceDigests)
      : PieceServer(std::move(pieceDigests)),
        opener_(std::move(opener)),
        payload_(std::move(payload)),
        payloadLength_(contentLength(payload_)),
        key_(key),
        iv_(nonces.iv),
        tag_(tag),
        header_(packageHeader(nonces)),
        pieceLength_(pieceLength) {}
  // The server has its own copy of the key, apart from the one buildPasswordPackage wipes.
  ~PackagePieceServer() override { OPENSSL_cleanse(key_.data(), key_.size()); }

  [[nodiscard]] std::uint64_t length() const noexcept override {
    return kPackageHeaderBytes + payloadLength_ + kPackageTagBytes;
  }
  [[nodiscard]] std::uint64_t pieceLength() const noexcept override { return pieceLength_; }

  // Splits the range into its header, ciphertext and tag parts and fills each at its place in the
  // output. One request may touch all three, and an empty one inside the package succeeds.
  [[nodiscard]] Status read(std::uint64_t offset, std::span<unsigned char> out) const override {
    // The second test subtracts instead of adding, so a huge size cannot wrap around; the first
    // test keeps that subtraction from going below zero.
    if (offset > length() || out.size() > length() - offset) {
      return makeError(ErrorCode::InvalidArgument, std::string(texts::kOutOfRange));
    }
    const std::uint64_t end = offset + out.size();
    const std::uint64_t payloadEnd = kPackageHeaderBytes + payloadLength_;
    if (offset < kPackageHeaderBytes) {
      const std::uint64_t stop = std::min<std::uint64_t>(end, kPackageHeaderBytes);
      std::memcpy(out.data(), header_.data() + offset, static_cast<std::size_t>(stop - offset));
    }
    const std::uint64_t cipherBegin = std::max<std::uint64_t>(offset, kPackageHeaderBytes);
    const std::uint64_t cipherEnd = std::min(end, payloadEnd);
    // False when the range lies wholly in the header or wholly in the tag, where the clamped
    // bounds meet or cross.
    if (cipherBegin < cipherEnd) {
      const auto part = out.subspan(static_cast<std::size_t>(cipherBegin - offset),
                                    static_cast<std::size_t>(cipherEnd - cipherBegin));
      // From here positions count from the start of the payload, as the segments and the cipher's
      // counter do.
      const std::uint64_t at = cipherBegin - kPackageHeaderBytes;
      if (Status plain = readContent(*opener_, payload_, at, part); !plain) return plain;
      // The plain bytes were read straight into the output and are encrypted there, so no second
      // buffer is needed.
      if (Status sealed = encryptAt(at, part); !sealed) return sealed;
    }
    const std::uint64_t tagBegin = std::max(offset, payloadEnd);
    if (tagBegin < end) {
      // A range that starts before the tag copies from its first byte; one that starts 5 bytes
      // into the tag copies from its sixth.
      std::memcpy(out.data() + (tagBegin - offset), tag_.data() + (tagBegin - payloadEnd),
                  static_cast<std::size_t>(end - tagBegin));
    }
    return Ok{};
  }

 protected:
  // The files whose ciphertext the piece holds (the header, manifest and tag are the shell's own).
  [[nodiscard]] std::string changedPieceText(std::uint64_t offset, std::uint64_t length) const override {
    const std::uint64_t begin = std::max<std::uint64_t>(offset, kPackageHeaderBytes);
    const std::uint64_t end = std::min(offset + length, kPackageHeaderBytes + payloadLength_);
    // No file lies behind a piece made up of header or tag bytes alone, so the text names none.
    if (begin >= end) return texts::filesChanged({});
    return texts::filesChanged(fileNamesIn(payload_, begin - kPackageHeaderBytes, end - begin));
  }

 private:
  // AES-CTR from the GCM counter of payload byte `at`: IV || (2 + at / 16),
  // 32-bit big-endian; the payload limit keeps that count from wrapping, so
  // OpenSSL's 128-bit counter steps the same way.
  Status encryptAt(std::uint64_t at, std::span<unsigned char> data) const {
    std::array<unsigned char, 16> counter{};
    std::copy(iv_.begin(), iv_.end(), counter.begin());
    // Blocks are 16 bytes. GCM with a 12-byte IV uses counter 1 for the tag and starts the data at
    // 2, so payload byte 100 lies in block 2 + 6 = 8.
    const auto block = static_cast<std::uint32_t>(2 + at / 16);
    counter[12] = static_cast<unsigned char>(block >> 24);
    counter[13] = static_cast<unsigned char>(block >> 16);
    counter[14] = static_cast<unsigned char>(block >> 8);
    counter[15] = static_cast<unsigned char>(block);
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_ctr(), nullptr, key_.data(), counter.data()) != 1) {
      return cryptoFailed("Encryption");
    }
    std::array<unsigned char, 16> skip{};
    // Steps over the keystream of the block's earlier bytes by encrypting throwaway ones. For byte
    // 100 that is 4 bytes, after which the data lines up with the keystream.
    if (!cipherInPlace(context.get(), skip.data(), static_cast<std::size_t>(at % 16)) ||
        !cipherInPlace(context.get(), data.data(), data.size())) {
      return cryptoFailed("Encryption");
    }
    return Ok{};
  }

  std::shared_ptr<const ShareFileOpener> opener_;
  std::vector<ContentSegment> payload_;
  std::uint64_t payloadLength_;
  Key key_;
  std::array<unsigned char, 12> iv_;
  // Depends on the whole ciphertext, so it cannot be worked out from a single range and is handed
  // over by the sealing pass.
  std::array<unsigned char, kPackageTagBytes> tag_;
  Header header_;
  std::uint64_t pieceLength_;
};

// The one GCM pass over the package as it is hashed, block after block.
class SealingPass {
 public:
  // Keeps references to the opener, the payload and the progress reporter, which must outlive the
  // pass. The key goes into the cipher context and is not stored here.
  SealingPass(const ShareFileOpener& opener, const std::vector<ContentSegment>& payload, const Key& key,
              const PackageNonces& nonces, ProgressReporter& progress)
      : stream_(opener, payload,
                [&progress, &payload](std::size_t i) {
                  // The length prefix and manifest are a segment without a source file, so their
                  // end is not reported as a finished file.
                  if (payload[i].source != kNoSource) progress.fileDone(payload[i].source);
                }),
        progress_(progress),
        payloadLength_(contentLength(payload)),
        header_(packageHeader(nonces)),
        context_(EVP_CIPHER_CTX_new()) {
    // The order matters: first the cipher, then the IV length, then the key and IV, which are read
    // using that length. A constructor has no status to return, so a failure is kept and reported
    // by fill().
    ready_ =
        context_ && EVP_EncryptInit_ex(context_.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonces.iv.size()), nullptr) == 1 &&
        EVP_EncryptInit_ex(context_.get(), nullptr, nullptr, key.data(), nonces.iv.data()) == 1;
  }

  // Blocks must come in order, without gaps or repeats. The stream and the GCM state move forward
  // with each call, and the offset serves just to find which part of the package a block covers.
  Status fill(std::uint64_t offset, std::span<unsigned char> block) {
    if (!ready_) return cryptoFailed("Encryption");
    const std::uint64_t end = offset + block.size();
    const std::uint64_t payloadEnd = kPackageHeaderBytes + payloadLength_;
    if (offset < kPackageHeaderBytes) {
      const std::uint64_t stop = std::min<std::uint64_t>(end, kPackageHeaderBytes);
      std::memcpy(block.data(), header_.data() + offset, static_cast<std::size_t>(stop - offset));
    }
    const std::uint64_t cipherBegin = std::max<std::uint64_t>(offset, kPackageHeaderBytes);
    const std::uint64_t cipherEnd = std::min(end, payloadEnd);
    if (cipherBegin < cipherEnd) {
      const auto part = block.subspan(static_cast<std::size_t>(cipherBegin - offset),
                                      static_cast<std::size_t>(cipherEnd - cipherBegin));
      if (Status read = stream_.read(part); !read) return read;
      // Encrypted before the block goes back to the hasher, so the piece digests cover ciphertext.
      if (!cipherInPlace(context_.get(), part.data(), part.size())) return cryptoFailed("Encryption");
      // Counts payload bytes, manifest included, matching the total the reporter was given; header
      // and tag add nothing.
      progress_.bytesRead(part.size());
    }
    const std::uint64_t tagBegin = std::max(offset, payloadEnd);
    if (tagBegin < end) {
      // The first block that reaches the tag ends the encryption. If the tag is split between two
      // blocks, the second call finds it already sealed and copies the rest.
      if (Status sealed = seal(); !sealed) return sealed;
      std::memcpy(block.data() + (tagBegin - offset), tag_.data() + (tagBegin - payloadEnd),
                  static_cast<std::size_t>(end - tagBegin));
    }
    return Ok{};
  }

  // Ends the pass: the empty files at the end, then the tag.
  Status seal() {
    if (sealed_) return Ok{};
    // Comes before the tag is made, so a payload with bytes still unread fails here instead of
    // being sealed.
    if (Status rest = stream_.finish(); !rest) return rest;
    int written = 0;
    unsigned char none[16];
    // GCM holds back no data, so the final call must write nothing, but it has to succeed before
    // the tag can be fetched.
    if (EVP_EncryptFinal_ex(context_.get(), none, &written) != 1 || written != 0 ||
        EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_.size()), tag_.data()) != 1) {
      return cryptoFailed("Encryption");
    }
    sealed_ = true;
    return Ok{};
  }

  // All zeros until seal() has succeeded.
  [[nodiscard]] const std::array<unsigned char, kPackageTagBytes>& tag() const { return tag_; }

 private:
  ContentStream stream_;
  ProgressReporter& progress_;
  std::uint64_t payloadLength_;
  Header header_;
  CipherContext context_;
  std::array<unsigned char, kPackageTagBytes> tag_{};
  bool ready_ = false;
  bool sealed_ = false;
};

}  // namespace

// Runs from cheap checks to slow work: arguments, file snapshots and layout, nonces, key
// derivation, then the pass that reads and hashes everything. Each step returns its error at once,
// and a server is created after all of them have succeeded.
Result<BuiltShare> buildPasswordPackage(std::shared_ptr<const ShareFileOpener> opener,
                                        const std::vector<ShareFile>& files, std::string password,
                                        const BuildOptions& options, std::optional<PackageNonces> nonces) {
  // The password is taken by value, so this wipes the function's own copy on every return path; a
  // copy held by the caller is not touched.
  const SecretWiper passwordWiper(password.data(), password.size());
  if (password.empty()) return makeError(ErrorCode::InvalidArgument, std::string(texts::kPasswordMissing));
  // OpenSSL takes the password length as an int.
  if (password.size() > INT_MAX) return makeError(ErrorCode::TooLarge, "The password is too long.");
  if (files.empty()) return makeError(ErrorCode::InvalidArgument, std::string(texts::kNothingToSeed));
  // Files first: a file that cannot be read fails before the slow key derivation.
  auto snapshots = snapshotShareFiles(*opener, files, options.stop);
  if (!snapshots) return std::move(snapshots).error();
  auto payload = payloadLayout(files, snapshots.value());
  if (!payload) return std::move(payload).error();
  const std::uint64_t payloadLength = contentLength(payload.value());
  // encryptAt() relies on this limit for its 32-bit block counter.
  if (payloadLength > kMaxPackagePayload) return makeError(ErrorCode::TooLarge, std::string(texts::kPackageTooLarge));

  PackageNonces chosen;
  if (nonces) {
    // Given nonces are used unchanged. The same password, salt and IV must not serve for different
    // contents, because GCM would then repeat its keystream.
    chosen = *nonces;
  } else if (RAND_bytes(chosen.salt.data(), static_cast<int>(chosen.salt.size())) != 1 ||
             RAND_bytes(chosen.iv.data(), static_cast<int>(chosen.iv.size())) != 1) {
    return cryptoFailed("The secure random source");
  }
  Key key{};
  // Set up before the derivation, so the key is wiped on the failure paths too.
  const SecretWiper keyWiper(key.data(), key.size());
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), chosen.salt.data(),
                        static_cast<int>(chosen.salt.size()), static_cast<int>(kPackageKdfIterations), EVP_sha256(),
                        static_cast<int>(key.size()), key.data()) != 1) {
    return cryptoFailed("Key derivation");
  }
  // Not needed once the key exists, so it is wiped before the long hashing pass; the wiper repeats
  // this at the end without harm.
  OPENSSL_cleanse(password.data(), password.size());
  // The derivation cannot be interrupted, so a stop requested meanwhile is noticed here.
  if (options.stop.stop_requested()) return makeError(ErrorCode::Internal, std::string(texts::kCancelled));

  const std::uint64_t packageLength = kPackageHeaderBytes + payloadLength + kPackageTagBytes;
  // Chosen from the whole package, header and tag included, since pieces are cut across all of it.
  const std::uint64_t pieceLength = pieceLengthFor(packageLength);
  ProgressReporter progress(options, files.size(), payloadLength);
  SealingPass pass(*opener, payload.value(), key, chosen, progress);
  auto pieces =
      hashPieces(packageLength, pieceLength, options.hashing, options.stop,
                 [&](std::uint64_t offset, std::span<unsigned char> block) { return pass.fill(offset, block); });
  if (!pieces) return std::move(pieces).error();
  progress.finished();

  InfoFields fields;
  fields.name = std::string(kPackageFileName);
  fields.pieceLength = pieceLength;
  fields.pieces = std::move(pieces).value();
  fields.singleFile = true;
  // Receivers see one file with a fixed name; the real names are inside the encrypted manifest.
  fields.files.push_back(InfoFile{{std::string(kPackageFileName)}, packageLength, 0});
  auto metadata = makeTorrentMetadata(std::move(fields));
  if (!metadata) return std::move(metadata).error();
  // The digests are of the ciphertext: a piece is checked as it is sent.
  auto server = std::make_unique<PackagePieceServer>(std::move(opener), std::move(payload).value(), key, chosen,
                                                     pass.tag(), pieceLength, metadata->fields.pieces);
  // The metadata is moved out after the server has been given its piece digests from it.
  return BuiltShare{std::move(metadata).value(), std::move(server)};
}

}  // namespace pellvane::core::torrent
