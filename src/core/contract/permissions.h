#pragma once
// The one permission set of the shell's pages: which operation names the bridge
// admits (the table is core/contract/operations.json). It is the same for every
// window and holds only for pages the shell itself serves; content from any
// other origin gets no permission at all.

#include <string>
#include <string_view>

#include "core/util/result.h"

namespace pellvane::core {

enum class OperationKind {
  OwnCommand,  // the program's own file commands
  Granted,     // a platform operation of the permission set
  NotGranted,  // an operation the shell knows but does not grant
  Unknown,
};

class PermissionSet {
 public:
  [[nodiscard]] static OperationKind classify(std::string_view operation);

  // Ok with the kind when the call may proceed; otherwise the refusal text the
  // page shows: "Command <name> not found" or "Command <name> not allowed by ACL".
  [[nodiscard]] static Result<OperationKind> check(std::string_view operation, bool servedByShell);

  [[nodiscard]] static std::string notFoundMessage(std::string_view operation);
  [[nodiscard]] static std::string notAllowedMessage(std::string_view operation);
};

}  // namespace pellvane::core
