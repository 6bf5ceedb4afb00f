#pragma once
// share_build and share_release: the shell reads and hashes a share's granted
// files on a worker (a torrent, or a password package), streams progress to
// the calling page, and keeps the built share in the registry under a token
// for the page's piece requests. A build still running when its window goes
// is cancelled.

#include <string>
#include <vector>

namespace pellvane::core {
class AllowedPaths;
}

namespace pellvane::shell {

class OperationHandlers;
class ShareRegistry;

// Must be called on the thread the bridges live on. The builds belong to the
// registered handlers: they are cancelled and waited for when the operation
// table goes, which happens before the registry and the shares go.
// `announceUrls` is every torrent's announce list, one tier each.
void registerShareOperations(OperationHandlers& operations, const core::AllowedPaths& allowed, ShareRegistry& shares,
                             std::vector<std::string> announceUrls);

}  // namespace pellvane::shell
