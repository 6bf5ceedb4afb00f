/*
 * Keeps one handler per name: adding a name again replaces its handler, and looking up an unknown
 * name gives null.
 */
#include "app/operation_table.h"

namespace pellvane::app {

void OperationTable::add(std::string name, Handler handler) {
  handlers_.insert_or_assign(std::move(name), std::move(handler));
}

const OperationTable::Handler* OperationTable::find(std::string_view name) const {
  const auto it = handlers_.find(std::string(name));
  return it == handlers_.end() ? nullptr : &it->second;
}

}  // namespace pellvane::app
