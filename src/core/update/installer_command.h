#pragma once
// The program an installer hand-over starts and its arguments, built without
// running anything.

#include <string>
#include <vector>

namespace pellvane::core::update {

struct InstallerCommand {
  std::string program;
  // Each argument in its final form: on Windows already quoted where needed,
  // on Linux one argv entry each (no shell involved).
  std::vector<std::string> arguments;

  // The arguments joined with single spaces (the Windows parameters string).
  [[nodiscard]] std::string joinedArguments() const;

  friend bool operator==(const InstallerCommand&, const InstallerCommand&) = default;
};

}  // namespace pellvane::core::update
