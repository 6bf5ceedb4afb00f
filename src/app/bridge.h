#pragma once
// The one object a page reaches through its WebChannel. Deliberately narrow:
// one call entry point taking an operation name and JSON-encoded arguments,
// and three signals carrying JSON texts back (replies, streamed messages,
// window events). Every call is checked against the page's current address:
// only the shell's own origin gets any operation, and only those of the
// permission set.

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "app/operation_table.h"

class QWebEnginePage;

namespace pellvane::app {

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

  Bridge(QWebEnginePage& page, CallContext context, const OperationTable& operations,
         LargeResultStore& results, QObject* parent = nullptr);
  ~Bridge() override;

  // From the page: {"id", "ok", "value" | "error"} arrives later on `reply`.
  Q_INVOKABLE void call(int id, const QString& operation, const QString& argsJson);

  // A window event for the page's listen() handlers.
  void emitEvent(const QString& name, const nlohmann::ordered_json& payload);

  // Used by BridgeReply.
  void sendMessage(int id, const nlohmann::ordered_json& message);
  void resolve(int id, nlohmann::ordered_json value);
  void reject(int id, const std::string& text);

 Q_SIGNALS:
  void reply(const QString& json);
  void message(const QString& json);
  void event(const QString& json);

 private:
  void run(int id, const std::string& operation, const std::string& argsJson);

  QPointer<QWebEnginePage> page_;
  CallContext context_;
  const OperationTable& operations_;
  LargeResultStore& results_;
};

}  // namespace pellvane::app
