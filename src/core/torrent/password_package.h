#pragma once
// The password package "share.vorkel", streamed: "VRK1", 16-byte salt,
// 12-byte IV, then AES-256-GCM (key from PBKDF2-HMAC-SHA-256, 250000
// iterations) over [manifest length, u32 LE][manifest][the files' bytes],
// then the 16-byte tag. Byte for byte what the page's buildPasswordPackage
// writes, but never held: one pass reads the files, encrypts and hashes the
// package's pieces and keeps only the tag; a range is served later by reading
// the files again and encrypting that range alone with AES-CTR at its counter
// (GCM's counter starts at IV || 2 for the first payload byte).

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/torrent/build_options.h"
#include "core/torrent/piece_server.h"
#include "core/torrent/share_files.h"
#include "core/util/result.h"

namespace pellvane::core::torrent {

inline constexpr std::string_view kPackageFileName = "share.vorkel";
inline constexpr unsigned kPackageKdfIterations = 250000;
inline constexpr std::size_t kPackageHeaderBytes = 32;  // magic, salt, IV
inline constexpr std::size_t kPackageTagBytes = 16;
// GCM encrypts at most 2^39 - 256 bits under one key and IV.
inline constexpr std::uint64_t kMaxPackagePayload = (std::uint64_t{1} << 36) - 32;

struct PackageNonces {
  std::array<unsigned char, 16> salt{};
  std::array<unsigned char, 12> iv{};
};

// `files` in share order with the page's names (all of them: clutter is
// packed too). `password` (not empty) is wiped once the key is derived; the
// key lives in the returned server until it goes away. Without `nonces`, the
// salt and IV are fresh from the system's secure random source. The torrent
// is the single file "share.vorkel", as the page seeds the package.
[[nodiscard]] Result<BuiltShare> buildPasswordPackage(std::shared_ptr<const ShareFileOpener> opener,
                                                      const std::vector<ShareFile>& files, std::string password,
                                                      const BuildOptions& options,
                                                      std::optional<PackageNonces> nonces = std::nullopt);

}  // namespace pellvane::core::torrent
