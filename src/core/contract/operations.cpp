/*
 * Scans the table from its start for an exact name; the pointer returned refers to the table's own
 * entry, not a copy.
 */
#include "core/contract/operations.h"

#include <algorithm>

namespace pellvane::core::contract {

const OperationInfo* findOperation(std::string_view name) {
  const auto operations = allOperations();
  const auto it = std::find_if(operations.begin(), operations.end(),
                               [name](const OperationInfo& info) { return info.name == name; });
  return it == operations.end() ? nullptr : &*it;
}

}  // namespace pellvane::core::contract
