#pragma once
// Every operation name the bridge knows, from one table (operations.json):
// whether pages may call it and who carries a call out. The permission set,
// the dispatcher and the shell's registration all read this table.

#include <span>
#include <string_view>

namespace pellvane::core::contract {

enum class Access {
  OwnCommand,  // the program's own file commands
  Granted,     // pages may call it
  Refused,     // known, never allowed to pages
};

enum class Carrier {
  FileCommands,  // the core's dispatcher
  Shell,         // a handler the shell registers
  None,          // granted, but no page calls it: a call answers "not found"
};

struct OperationInfo {
  std::string_view name;
  Access access;
  Carrier carrier;
};

// The whole table, in the order of operations.json.
[[nodiscard]] std::span<const OperationInfo> allOperations();

// The table's entry for `name`, or nullptr.
[[nodiscard]] const OperationInfo* findOperation(std::string_view name);

}  // namespace pellvane::core::contract
