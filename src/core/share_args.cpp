/*
 * Looks up the path given after --share; the two end checks keep the final dereference inside the
 * vector.
 */
#include "core/share_args.h"

#include <algorithm>

namespace pellvane::core {

std::optional<std::string> share_path_from_args(const std::vector<std::string>& args) {
  const auto option = std::find(args.begin(), args.end(), "--share");
  if (option == args.end() || std::next(option) == args.end()) return std::nullopt;
  return *std::next(option);
}

}  // namespace pellvane::core
