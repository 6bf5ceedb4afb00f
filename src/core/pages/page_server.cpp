/*
 * Answers a request path in three steps: the path is resolved to a table key, the stored bytes are
 * decompressed, and an HTML page is completed with nonces and its policy.
 */
#include "core/pages/page_server.h"

#include "core/pages/request_path.h"

namespace pellvane::core {

PageServer::PageServer(const PageTable& table, ContentPolicy policy, NonceSource& nonces)
    : table_(table), policy_(std::move(policy)), nonces_(nonces) {
  for (std::string_view hash : table_.scriptHashes()) hashes_.script.emplace_back(hash);
}

Result<ServedFile> PageServer::serve(std::string_view urlPath) const {
  std::string key = resolveRequestPath(urlPath, [this](std::string_view p) { return table_.contains(p); });
  // The resolver falls back to the main page without asking whether the table holds it, so the
  // lookup can still fail.
  const EmbeddedFile* file = table_.find(key);
  if (file == nullptr) {
    return makeError(ErrorCode::NotFound, "no embedded page answers " + std::string(urlPath));
  }
  Result<std::string> bytes = PageTable::read(*file);
  if (!bytes) return std::move(bytes).error();

  ServedFile served{std::move(key), std::string(PageTable::mimeType(file->path)), std::move(bytes).value(),
                    std::nullopt};
  // Decided by the key that answered, not the requested path, so "/about" answered by "about.html"
  // gets a policy.
  if (served.path.ends_with(".html")) {
    CompletedPage page = policy_.complete(served.body, hashes_, nonces_);
    served.body = std::move(page.html);
    served.contentSecurityPolicy = std::move(page.policy);
  }
  return served;
}

}  // namespace pellvane::core
