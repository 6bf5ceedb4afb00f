#pragma once
// Checks a minisign signature over data with Ed25519: the key id first, then
// the signature over the data (or its BLAKE2b-512 hash for "ED"), then the
// global signature that covers the trusted comment.

#include <cstdint>
#include <span>

#include "core/update/minisign_public_key.h"
#include "core/update/minisign_signature.h"
#include "core/util/result.h"

namespace pellvane::core::update {

inline constexpr const char* kDifferentKey = "The signature was created with a different key than the one provided";
inline constexpr const char* kVerificationFailed = "The signature verification failed";

[[nodiscard]] Status verifyMinisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                    std::span<const std::uint8_t> data);

}  // namespace pellvane::core::update
