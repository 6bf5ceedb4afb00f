#pragma once
// The handlers of the operations that the bridge carries out, by name; which
// names exist and who carries each out is the operation table
// (core/contract/operations.json). The program's own four file commands are
// registered here as well; which names a page may call at all is the
// permission set's decision.

#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge/bridge_reply.h"

namespace pellvane::shell {

class ShellWindow;

// Who calls: the window whose page made the call (gone if it closed meanwhile).
struct CallContext {
  QPointer<ShellWindow> window;
};

class OperationHandlers {
 public:
  // Handlers answer through the reply, at once or later (a reply outlives its
  // page safely), and may send messages through it first.
  using Handler = std::function<void(const CallContext&, const nlohmann::ordered_json& args, BridgeReply reply)>;

  // `name` must be one the operation table (core/contract/operations.json)
  // gives to the shell or the file commands: anything else is a mistake in
  // the program, and ends it at start-up.
  void add(std::string_view name, Handler handler);
  [[nodiscard]] const Handler* find(std::string_view name) const;

  // The operations the table gives to the shell or the file commands that
  // have no handler yet; empty once every facility has registered.
  [[nodiscard]] std::vector<std::string_view> missingHandlers() const;

 private:
  std::unordered_map<std::string, Handler> handlers_;
};

}  // namespace pellvane::shell
