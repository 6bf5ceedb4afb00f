/*
 * Computes SHA-1 through OpenSSL's EVP interface, either with a reusable hasher that keeps its
 * fetched algorithm and context, or in one call without that state.
 */
#include "core/util/sha1.h"

#include <openssl/evp.h>

namespace pellvane::core::platform {

struct Sha1::State {
  struct MdDeleter {
    void operator()(EVP_MD* md) const noexcept { EVP_MD_free(md); }
  };
  struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD, MdDeleter> md{EVP_MD_fetch(nullptr, "SHA1", nullptr)};
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context{EVP_MD_CTX_new()};
};

Sha1::Sha1() : state_(std::make_unique<State>()) {}
Sha1::~Sha1() = default;

bool Sha1::digest(const unsigned char* data, std::size_t length, unsigned char* out) {
  unsigned int written = 0;
  // A failed fetch or allocation in the constructor shows up here as false. Initialising on each
  // call resets the context, so one hasher can serve many digests, one after another.
  return state_->md && state_->context && EVP_DigestInit_ex2(state_->context.get(), state_->md.get(), nullptr) == 1 &&
         EVP_DigestUpdate(state_->context.get(), data, length) == 1 &&
         EVP_DigestFinal_ex(state_->context.get(), out, &written) == 1 && written == kSha1Bytes;
}

bool sha1(std::string_view data, unsigned char* out) {
  unsigned int written = 0;
  return EVP_Digest(data.data(), data.size(), out, &written, EVP_sha1(), nullptr) == 1 && written == kSha1Bytes;
}

}  // namespace pellvane::core::platform
