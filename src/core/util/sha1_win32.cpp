/*
 * Computes SHA-1 through CNG. The hasher class and the free function both go through one helper,
 * which creates a fresh hash object per digest on a provider shared by the process.
 */
#include "core/util/sha1.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

namespace pellvane::core::platform {
namespace {

// The algorithm provider is opened once for the process and shared: CNG
// providers are safe to use from several threads.
BCRYPT_ALG_HANDLE sha1Provider() {
  // The static is initialised once, so a failed open is remembered too: the handle stays null and
  // every later digest returns false.
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA1_ALGORITHM, nullptr, 0)))
      return BCRYPT_ALG_HANDLE{};
    return opened;
  }();
  return provider;
}

bool hashOnce(BCRYPT_ALG_HANDLE provider, const unsigned char* data, std::size_t length, unsigned char* out) {
  if (provider == nullptr) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) return false;
  bool ok = true;
  // CNG takes a 32-bit length, hence pieces of at most 1 GiB. Empty input skips the loop and is
  // still finished, giving the digest of no bytes.
  while (ok && length > 0) {
    const ULONG chunk = length < 0x40000000 ? static_cast<ULONG>(length) : 0x40000000UL;
    ok = BCRYPT_SUCCESS(::BCryptHashData(hash, const_cast<PUCHAR>(data), chunk, 0));
    data += chunk;
    length -= chunk;
  }
  // A failed piece skips the finish but not the destroy call below, so the hash object is released
  // either way.
  ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, out, static_cast<ULONG>(kSha1Bytes), 0));
  ::BCryptDestroyHash(hash);
  return ok;
}

}  // namespace

struct Sha1::State {
  BCRYPT_ALG_HANDLE provider = sha1Provider();
};

Sha1::Sha1() : state_(std::make_unique<State>()) {}
Sha1::~Sha1() = default;

bool Sha1::digest(const unsigned char* data, std::size_t length, unsigned char* out) {
  return hashOnce(state_->provider, data, length, out);
}

bool sha1(std::string_view data, unsigned char* out) {
  return hashOnce(sha1Provider(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
}

}  // namespace pellvane::core::platform
