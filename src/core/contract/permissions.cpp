/*
 * Decides from an operation's access in the table whether it may be called. check builds on
 * classify and returns either the kind or an error carrying one of the two message texts.
 */
#include "core/contract/permissions.h"

#include "core/contract/operations.h"

namespace pellvane::core {

OperationKind PermissionSet::classify(std::string_view operation) {
  const contract::OperationInfo* info = contract::findOperation(operation);
  if (info == nullptr) return OperationKind::Unknown;
  switch (info->access) {
    case contract::Access::OwnCommand:
      return OperationKind::OwnCommand;
    case contract::Access::Granted:
      return OperationKind::Granted;
    case contract::Access::Refused:
      return OperationKind::NotGranted;
  }
  // Reached only when access holds none of the three enumerators; such an entry is then treated as
  // unknown.
  return OperationKind::Unknown;
}

// An unknown name is answered first, whatever servedByShell says. A known name, even a granted
// one, is refused when servedByShell is false.
Result<OperationKind> PermissionSet::check(std::string_view operation, bool servedByShell) {
  const OperationKind kind = classify(operation);
  if (kind == OperationKind::Unknown) {
    return makeError(ErrorCode::NotFound, notFoundMessage(operation));
  }
  if (kind == OperationKind::NotGranted || !servedByShell) {
    return makeError(ErrorCode::NotGranted, notAllowedMessage(operation));
  }
  return kind;
}

std::string PermissionSet::notFoundMessage(std::string_view operation) {
  return "Command " + std::string(operation) + " not found";
}

std::string PermissionSet::notAllowedMessage(std::string_view operation) {
  return "Command " + std::string(operation) + " not allowed by ACL";
}

}  // namespace pellvane::core
