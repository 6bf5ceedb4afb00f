/*
 * Maps operation names to handlers and holds that map against the operation table: only names the
 * table gives a carrier can be added, and the same test finds those still without a handler.
 */
#include "shell/bridge/operation_handlers.h"

#include <QtGlobal>

#include "core/contract/operations.h"

namespace pellvane::shell {
namespace {

// A null entry and one whose carrier is None both count as not carried, so add() ends the program
// for either.
bool carriedHere(const core::contract::OperationInfo* info) {
  return info != nullptr && info->carrier != core::contract::Carrier::None;
}

}  // namespace

void OperationHandlers::add(std::string_view name, Handler handler) {
  if (!carriedHere(core::contract::findOperation(name))) {
    qFatal("operation %.*s is not one the operation table gives to the shell", int(name.size()), name.data());
  }
  // Adding a name again replaces its earlier handler.
  handlers_.insert_or_assign(std::string(name), std::move(handler));
}

const OperationHandlers::Handler* OperationHandlers::find(std::string_view name) const {
  const auto it = handlers_.find(std::string(name));
  return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string_view> OperationHandlers::missingHandlers() const {
  std::vector<std::string_view> missing;
  for (const auto& info : core::contract::allOperations()) {
    if (carriedHere(&info) && !handlers_.contains(std::string(info.name))) missing.push_back(info.name);
  }
  return missing;
}

}  // namespace pellvane::shell
