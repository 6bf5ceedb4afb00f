#pragma once
// Serve(request path): which embedded file answers, its bytes and MIME type,
// and for HTML pages the policy completed for this one response.

#include <optional>
#include <string>
#include <string_view>

#include "core/pages/content_policy.h"
#include "core/pages/nonce_source.h"
#include "core/pages/page_table.h"
#include "core/util/result.h"

namespace pellvane::core {

struct ServedFile {
  std::string path;  // the table key that answered
  std::string mimeType;
  std::string body;
  std::optional<std::string> contentSecurityPolicy;  // HTML pages only
};

class PageServer {
 public:
  // The table, the policy and the nonce source must outlive the server.
  PageServer(const PageTable& table, ContentPolicy policy, NonceSource& nonces);

  [[nodiscard]] Result<ServedFile> serve(std::string_view urlPath) const;

 private:
  const PageTable& table_;
  ContentPolicy policy_;
  PolicyHashes hashes_;
  NonceSource& nonces_;
};

}  // namespace pellvane::core
