#pragma once
// receivers_downloading: each share window's page says how many of its
// receivers download now; while the sum is above 0 the computer stays awake.
// A window counts 0 once it closes or shows a new document.

#include <QObject>
#include <QSet>

#include <memory>

#include "core/power/awake_while_sending.h"
#include "core/power/sleep_inhibitor.h"

namespace pellvane::shell {

class OperationHandlers;
class ShellWindow;

class ReceiverDownloads final : public QObject {
  Q_OBJECT

 public:
  explicit ReceiverDownloads(std::unique_ptr<core::power::SleepInhibitor> inhibitor, QObject* parent = nullptr);
  ~ReceiverDownloads() override;

  void setCount(ShellWindow& window, int count);
  [[nodiscard]] int total() const { return awake_.total(); }

 private:
  void apply(const QObject* window, int count);

  std::unique_ptr<core::power::SleepInhibitor> inhibitor_;
  core::power::AwakeWhileSending awake_;
  QSet<const QObject*> watched_;
};

// receivers_downloading: { count } from the calling window's page; answers null.
void registerReceiverDownloads(OperationHandlers& operations, ReceiverDownloads& downloads);

}  // namespace pellvane::shell
