#include "shell/bridge/bridge.h"

#include <QWebEnginePage>

#include <exception>

#include "core/contract/permissions.h"
#include "shell/pages/large_result_store.h"
#include "shell/pages/page_scheme.h"

namespace pellvane::shell {

namespace {

QString toText(const nlohmann::ordered_json& value) {
  // Paths are valid UTF-8 in display form; anything else must not abort a reply.
  return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace

Bridge::Bridge(QWebEnginePage& page, CallContext context, const OperationHandlers& operations,
               LargeResultStore& results, QObject* parent)
    : QObject(parent), page_(&page), context_(std::move(context)), operations_(operations), results_(results) {}

Bridge::~Bridge() { results_.dropOwnedBy(this); }

void Bridge::attach(const QString& document) {
  // Only a page of the shell's own origin names the document to send to.
  if (!page_ || !isShellOrigin(page_->url()) || document.isEmpty()) return;
  document_ = document;
}

void Bridge::call(int id, const QString& operation, const QString& argsJson) {
  const CallerDocument caller{generation_, document_};
  // The page asking is the one showing now: a page from any other origin is
  // refused here, whatever it sends, and nothing runs.
  const bool servedByShell = page_ && isShellOrigin(page_->url());
  const std::string name = operation.toStdString();
  auto checked = core::PermissionSet::check(name, servedByShell);
  if (!checked) {
    reject(caller, id, checked.error().message);
    return;
  }
  // A document that has not named itself since the last navigation is the
  // one being replaced: nothing it asks for runs.
  if (caller.name.isEmpty()) return;
  // Run from the event loop, not inside the channel's delivery: a command may
  // open a modal dialog, and the window may close meanwhile.
  QMetaObject::invokeMethod(
      this, [this, caller, id, name, args = argsJson.toStdString()] { run(caller, id, name, args); },
      Qt::QueuedConnection);
}

void Bridge::run(const CallerDocument& caller, int id, const std::string& operation, const std::string& argsJson) {
  // The page moved on since it called: the caller is gone.
  if (!showing(caller)) return;
  BridgeReply reply(this, id, caller);
  // The page may have navigated away since it called.
  if (!page_ || !isShellOrigin(page_->url())) {
    reply.reject(core::PermissionSet::notAllowedMessage(operation));
    return;
  }
  const OperationHandlers::Handler* handler = operations_.find(operation);
  if (handler == nullptr) {
    reply.reject(core::PermissionSet::notFoundMessage(operation));
    return;
  }
  // Malformed JSON reaches the handler as null; each checks its own arguments.
  nlohmann::ordered_json args = nlohmann::ordered_json::parse(argsJson, nullptr, false);
  if (args.is_discarded()) args = nullptr;
  try {
    (*handler)(context_, args, reply);
  } catch (const std::exception& error) {
    reply.reject(error.what());
  }
  // `this` may be gone here (a modal dialog let the window close).
}

void Bridge::documentReplaced() {
  ++generation_;
  document_.clear();
  results_.dropOwnedBy(this);
}

void Bridge::emitEvent(const QString& name, const nlohmann::ordered_json& payload) {
  if (document_.isEmpty()) return;
  nlohmann::ordered_json event{
      {"document", document_.toStdString()}, {"event", name.toStdString()}, {"payload", payload}};
  Q_EMIT this->event(toText(event));
}

void Bridge::sendMessage(const CallerDocument& caller, int id, const nlohmann::ordered_json& message) {
  if (!showing(caller)) return;
  Q_EMIT this->message(
      toText(nlohmann::ordered_json{{"document", caller.name.toStdString()}, {"id", id}, {"message", message}}));
}

void Bridge::resolve(const CallerDocument& caller, int id, nlohmann::ordered_json value) {
  if (!showing(caller)) return;
  nlohmann::ordered_json deferred = nlohmann::ordered_json::array();
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto& text = it.value();
      if (!text.is_string() || text.get_ref<const std::string&>().size() <= kInlineLimit) continue;
      const QString token = results_.park(std::move(text.get_ref<std::string&>()), this);
      text = nullptr;
      deferred.push_back({{"member", it.key()}, {"token", token.toStdString()}});
    }
  }
  nlohmann::ordered_json out{
      {"document", caller.name.toStdString()}, {"id", id}, {"ok", true}, {"value", std::move(value)}};
  if (!deferred.empty()) out["deferred"] = std::move(deferred);
  Q_EMIT reply(toText(out));
}

void Bridge::reject(const CallerDocument& caller, int id, const std::string& text) {
  if (!showing(caller)) return;
  Q_EMIT reply(toText(
      nlohmann::ordered_json{{"document", caller.name.toStdString()}, {"id", id}, {"ok", false}, {"error", text}}));
}

}  // namespace pellvane::shell
