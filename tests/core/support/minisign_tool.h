#pragma once
// A fresh minisign key pair made by the real minisign tool, and signatures
// made with it.

#include <filesystem>
#include <optional>
#include <string>

#include "support/update_test_support.h"

namespace pellvane::update_test {

class MinisignTool {
 public:
  // Makes the key pair in `dir` (no password). Fails the test on error.
  explicit MinisignTool(std::filesystem::path dir);

  [[nodiscard]] std::string publicKeyFile() const;  // the two-line file
  [[nodiscard]] std::string publicKeyBase64() const { return base64(publicKeyFile()); }

  // Signs `file`; returns the signature file's text. Prehashed ("ED") unless
  // `legacy`; minisign's own trusted comment unless one is given.
  [[nodiscard]] std::string sign(const std::filesystem::path& file, bool legacy = false,
                                 const std::optional<std::string>& trustedComment = std::nullopt) const;
  [[nodiscard]] std::string signBase64(const std::filesystem::path& file, bool legacy = false,
                                       const std::optional<std::string>& trustedComment = std::nullopt) const {
    return base64(sign(file, legacy, trustedComment));
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace pellvane::update_test
