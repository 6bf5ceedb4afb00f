#pragma once
// The answer to one page call. Copyable; every use after the page (its bridge)
// went away is silently dropped. Only the first resolve or reject counts.

#include <QPointer>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace pellvane::app {

class Bridge;

class BridgeReply {
 public:
  BridgeReply(Bridge* bridge, int id);

  // A message streamed to the call's onMessage, before it settles.
  void message(const nlohmann::ordered_json& message) const;
  void resolve(nlohmann::ordered_json value) const;
  void reject(const std::string& text) const;

  [[nodiscard]] bool settled() const { return *settled_; }

 private:
  QPointer<Bridge> bridge_;
  int id_;
  std::shared_ptr<bool> settled_;
};

}  // namespace pellvane::app
