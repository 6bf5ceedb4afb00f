#include "app/bridge.h"

#include <QWebEnginePage>

#include <exception>

#include "app/large_result_store.h"
#include "app/page_scheme.h"
#include "core/permissions.h"

namespace pellvane::app {

namespace {

QString toText(const nlohmann::ordered_json& value) {
  // Paths are valid UTF-8 in display form; anything else must not abort a reply.
  return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace

Bridge::Bridge(QWebEnginePage& page, CallContext context, const OperationTable& operations,
               LargeResultStore& results, QObject* parent)
    : QObject(parent), page_(&page), context_(std::move(context)), operations_(operations), results_(results) {}

Bridge::~Bridge() { results_.dropOwnedBy(this); }

void Bridge::call(int id, const QString& operation, const QString& argsJson) {
  // The page asking is the one showing now: a page from any other origin is
  // refused here, whatever it sends, and nothing runs.
  const bool servedByShell = page_ && isShellOrigin(page_->url());
  const std::string name = operation.toStdString();
  auto checked = core::PermissionSet::check(name, servedByShell);
  if (!checked) {
    reject(id, checked.error().message);
    return;
  }
  // Run from the event loop, not inside the channel's delivery: a command may
  // open a modal dialog, and the window may close meanwhile.
  QMetaObject::invokeMethod(
      this, [this, id, name, args = argsJson.toStdString()] { run(id, name, args); }, Qt::QueuedConnection);
}

void Bridge::run(int id, const std::string& operation, const std::string& argsJson) {
  BridgeReply reply(this, id);
  // The page may have navigated away since it called.
  if (!page_ || !isShellOrigin(page_->url())) {
    reply.reject(core::PermissionSet::notAllowedMessage(operation));
    return;
  }
  const OperationTable::Handler* handler = operations_.find(operation);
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

void Bridge::emitEvent(const QString& name, const nlohmann::ordered_json& payload) {
  nlohmann::ordered_json event{{"event", name.toStdString()}, {"payload", payload}};
  Q_EMIT this->event(toText(event));
}

void Bridge::sendMessage(int id, const nlohmann::ordered_json& message) {
  Q_EMIT this->message(toText(nlohmann::ordered_json{{"id", id}, {"message", message}}));
}

void Bridge::resolve(int id, nlohmann::ordered_json value) {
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
  nlohmann::ordered_json out{{"id", id}, {"ok", true}, {"value", std::move(value)}};
  if (!deferred.empty()) out["deferred"] = std::move(deferred);
  Q_EMIT reply(toText(out));
}

void Bridge::reject(int id, const std::string& text) {
  Q_EMIT reply(toText(nlohmann::ordered_json{{"id", id}, {"ok", false}, {"error", text}}));
}

}  // namespace pellvane::app
