#pragma once
// The one object a page reaches through its WebChannel. Deliberately narrow:
// one call entry point taking an operation name and JSON-encoded arguments,
// and three signals carrying JSON texts back (replies, streamed messages,
// window events). Every call is checked against the page's current address:
// only the shell's own origin gets any operation, and only those of the
// permission set. Everything sent back names the document it is meant for,
// and nothing meant for a document outlives it: when the page moves to a new
// document (a reload included), the calls of the old one are dropped.

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/bridge/operation_handlers.h"

class QWebEnginePage;

namespace pellvane::shell {

class LargeResultStore;

class Bridge : public QObject {
  Q_OBJECT

 public:
  // The name pages find the bridge under on their channel.
  static constexpr auto kChannelName = "pellvaneBridge";
  // A string member of a result longer than this travels outside the channel:
  // the channel is slow for large texts (1.3 s for 16 MiB, 5.3 s for 64 MiB in
  // bench/shell) where one XMLHttpRequest from the origin takes 0.29 s and 1.1 s.
  static constexpr std::size_t kInlineLimit = 64 * 1024;

  Bridge(QWebEnginePage& page, CallContext context, const OperationHandlers& operations, LargeResultStore& results,
         QObject* parent = nullptr);
  ~Bridge() override;

  // From the page's bootstrap, before its first call: the random name of the
  // document showing now. Replies, messages and events carry the name of the
  // document they are meant for; the bootstrap takes only its own.
  Q_INVOKABLE void attach(const QString& document);
  // From the page: {"document", "id", "ok", "value" | "error"} arrives later on `reply`.
  Q_INVOKABLE void call(int id, const QString& operation, const QString& argsJson);

  // The page is about to show a new document: the calls of the one showing
  // now go unanswered, its parked results are dropped, and no event is sent
  // until the next document has named itself.
  void documentReplaced();

  // A window event for the listen() handlers of the document showing now.
  void emitEvent(const QString& name, const nlohmann::ordered_json& payload);

  // Used by BridgeReply; dropped when the caller's document is gone.
  void sendMessage(const CallerDocument& caller, int id, const nlohmann::ordered_json& message);
  void resolve(const CallerDocument& caller, int id, nlohmann::ordered_json value);
  void reject(const CallerDocument& caller, int id, const std::string& text);

 Q_SIGNALS:
  void reply(const QString& json);
  void message(const QString& json);
  void event(const QString& json);

 private:
  void run(const CallerDocument& caller, int id, const std::string& operation, const std::string& argsJson);
  [[nodiscard]] bool showing(const CallerDocument& caller) const { return caller.generation == generation_; }

  QPointer<QWebEnginePage> page_;
  CallContext context_;
  const OperationHandlers& operations_;
  LargeResultStore& results_;
  std::uint64_t generation_ = 0;  // documents the page has started to show
  QString document_;              // the name of the one showing, once it said it
};

}  // namespace pellvane::shell
