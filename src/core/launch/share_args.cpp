#include "core/launch/share_args.h"

#include <algorithm>

namespace pellvane::core {

std::optional<std::string> share_path_from_args(const std::vector<std::string>& args) {
  const auto option = std::find(args.begin(), args.end(), "--share");
  if (option == args.end() || std::next(option) == args.end()) return std::nullopt;
  return *std::next(option);
}

std::optional<std::string> launchSharePath(std::string path, std::string_view workingDirectory) {
  if (path.empty() || path.front() == '/') return path;
  if (workingDirectory.empty() || workingDirectory.front() != '/') return std::nullopt;
  // Joined as written, not normalised: "a/../b" may pass a link, so only the
  // file system can tell where it leads.
  std::string joined(workingDirectory);
  if (joined.back() != '/') joined += '/';
  return joined + path;
}

}  // namespace pellvane::core
