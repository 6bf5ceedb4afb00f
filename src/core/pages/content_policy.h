#pragma once
// The content security policy that every served HTML page gets, completed per
// response: each nonce placeholder in the page becomes a fresh nonce, and the
// script and style directives gain the nonces and the build's hashes.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/contract/page_policy.h"
#include "core/pages/nonce_source.h"

namespace pellvane::core {

// kCompiledPolicy: the policy every served page starts from (page_policy.json).

inline constexpr std::string_view kScriptNoncePlaceholder = "%SCRIPT_NONCE%";
inline constexpr std::string_view kStyleNoncePlaceholder = "%STYLE_NONCE%";

struct PolicyHashes {
  std::vector<std::string> script;  // "'sha256-…'"
  std::vector<std::string> style;
};

struct CompletedPage {
  std::string html;    // the page with its placeholders replaced
  std::string policy;  // the policy text to send with it
};

class ContentPolicy {
 public:
  using Directive = std::pair<std::string, std::vector<std::string>>;

  // Directives separated by ";", sources by ASCII whitespace. Empty directives
  // are skipped; a repeated directive is dropped, as browsers ignore it.
  [[nodiscard]] static ContentPolicy parse(std::string_view text);

  [[nodiscard]] CompletedPage complete(std::string_view html, const PolicyHashes& hashes, NonceSource& nonces) const;

  [[nodiscard]] const std::vector<Directive>& directives() const { return directives_; }
  // Name and sources joined by single spaces, directives by "; ".
  [[nodiscard]] std::string text() const;

 private:
  std::vector<Directive> directives_;
};

}  // namespace pellvane::core
