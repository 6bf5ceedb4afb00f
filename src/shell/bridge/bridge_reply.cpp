/*
 * Passes a handler's answers on to the bridge with the call's id and caller; copies of a reply
 * share one settled flag, so between them they settle the call at most once.
 */
#include "shell/bridge/bridge_reply.h"

#include "shell/bridge/bridge.h"

namespace pellvane::shell {

BridgeReply::BridgeReply(Bridge* bridge, int id, CallerDocument caller)
    : bridge_(bridge), id_(id), caller_(std::move(caller)), settled_(std::make_shared<bool>(false)) {}

void BridgeReply::message(const nlohmann::ordered_json& message) const {
  if (bridge_ && !*settled_) bridge_->sendMessage(caller_, id_, message);
}

void BridgeReply::resolve(nlohmann::ordered_json value) const {
  // The flag is set even when the bridge is gone, so settled() then reports true although nothing
  // was sent.
  if (*settled_) return;
  *settled_ = true;
  if (bridge_) bridge_->resolve(caller_, id_, std::move(value));
}

void BridgeReply::reject(const std::string& text) const {
  if (*settled_) return;
  *settled_ = true;
  if (bridge_) bridge_->reject(caller_, id_, text);
}

}  // namespace pellvane::shell
