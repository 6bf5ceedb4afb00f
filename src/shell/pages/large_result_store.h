#pragma once
// Results too large for one WebChannel message (a file read as Base64 can be
// hundreds of megabytes: more than the engine's IPC carries in one message).
// The bridge parks such a text here under a one-time random token, and the
// page's bootstrap loads it with XMLHttpRequest from the shell's own origin.
// Unclaimed texts are dropped after a while and when their page goes away.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>

namespace pellvane::shell {

class LargeResultStore : public QObject {
  Q_OBJECT

 public:
  using Text = std::shared_ptr<const std::string>;

  explicit LargeResultStore(QObject* parent = nullptr);

  // The request path prefix under which parked texts are served.
  [[nodiscard]] static QString pathPrefix();

  // Parks the text for `owner` and returns its token (32 hex digits).
  [[nodiscard]] QString park(std::string text, const QObject* owner);
  // The text of `token`, removed from the store; null when unknown or taken.
  [[nodiscard]] Text take(const QString& token);
  // Drops every text of `owner`.
  void dropOwnedBy(const QObject* owner);

  [[nodiscard]] int size() const { return static_cast<int>(entries_.size()); }

 private:
  struct Entry {
    Text text;
    const QObject* owner = nullptr;
    QElapsedTimer age;
  };
  void dropExpired();

  QHash<QString, Entry> entries_;
  QTimer sweep_;
};

}  // namespace pellvane::shell
