#pragma once
// The platform operations of the permission set that the bridge carries out,
// by name. The program's own four file commands are registered here as well;
// which names a page may call at all is the permission set's decision.

#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "app/bridge_reply.h"

namespace pellvane::app {

class ShellWindow;

// Who calls: the window whose page made the call (gone if it closed meanwhile).
struct CallContext {
  QPointer<ShellWindow> window;
};

class OperationTable {
 public:
  // Handlers answer through the reply, at once or later (a reply outlives its
  // page safely), and may send messages through it first.
  using Handler = std::function<void(const CallContext&, const nlohmann::ordered_json& args, BridgeReply reply)>;

  void add(std::string name, Handler handler);
  [[nodiscard]] const Handler* find(std::string_view name) const;

 private:
  std::unordered_map<std::string, Handler> handlers_;
};

}  // namespace pellvane::app
