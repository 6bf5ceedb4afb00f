#pragma once
// The answer to one page call. Copyable; every use after the page (its bridge)
// went away, or after the calling document was replaced, is silently
// dropped. Only the first resolve or reject counts.

#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace pellvane::shell {

class Bridge;

// The document that made a call: the bridge's count of documents its page
// has shown, and the random name the document's bootstrap gave itself.
struct CallerDocument {
  std::uint64_t generation = 0;
  QString name;
};

class BridgeReply {
 public:
  BridgeReply(Bridge* bridge, int id, CallerDocument caller);

  // A message streamed to the call's onMessage, before it settles.
  void message(const nlohmann::ordered_json& message) const;
  void resolve(nlohmann::ordered_json value) const;
  void reject(const std::string& text) const;

  [[nodiscard]] bool settled() const { return *settled_; }

 private:
  QPointer<Bridge> bridge_;
  int id_;
  CallerDocument caller_;
  std::shared_ptr<bool> settled_;
};

}  // namespace pellvane::shell
