/*
 * Joins the arguments in order with single spaces, adding no quoting of its own.
 */
#include "core/update/installer_command.h"

namespace pellvane::core::update {

std::string InstallerCommand::joinedArguments() const {
  std::string out;
  for (const auto& a : arguments) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

}  // namespace pellvane::core::update
