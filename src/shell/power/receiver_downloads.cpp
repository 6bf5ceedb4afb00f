/*
 * Keeps one receiver count per window and passes each change to awake_, which holds the computer
 * awake through the inhibitor. The page's operation checks the count and calls setCount(), which
 * hooks up the window on its first count; closing the window or replacing its document later sets
 * that count to 0 through apply().
 */
#include "shell/power/receiver_downloads.h"

#include <QLoggingCategory>

#include <cstdint>
#include <utility>

#include "shell/bridge/operation_handlers.h"
#include "shell/gui/shell_page.h"
#include "shell/gui/shell_window.h"

namespace pellvane::shell {

namespace {

Q_LOGGING_CATEGORY(lcPower, "pellvane.power")

// A count far beyond any share's peers is a mistake of the page's.
constexpr std::int64_t kMostReceivers = 100000;

// The address serves purely as an identity and is never followed, so it still works while the
// window is being destroyed.
std::uint64_t keyOf(const QObject* window) { return reinterpret_cast<std::uintptr_t>(window); }

}  // namespace

// awake_ refers to *inhibitor_, so inhibitor_ must stay declared before it.
ReceiverDownloads::ReceiverDownloads(std::unique_ptr<core::power::SleepInhibitor> inhibitor, QObject* parent)
    : QObject(parent), inhibitor_(std::move(inhibitor)), awake_(*inhibitor_) {}

// The lock goes with awake_, before the inhibitor it uses.
ReceiverDownloads::~ReceiverDownloads() = default;

void ReceiverDownloads::setCount(ShellWindow& window, int count) {
  // Pages report repeatedly; without this test every report would add another pair of connections.
  if (!watched_.contains(&window)) {
    watched_.insert(&window);
    const QObject* key = &window;
    connect(&window, &QObject::destroyed, this, [this, key] {
      // Forgetting the address lets a later window allocated at the same place get its own
      // connections.
      watched_.remove(key);
      apply(key, 0);
    });
    // A reload or a new page in the window: the old document's share is gone.
    if (auto* page = qobject_cast<ShellPage*>(window.page())) {
      connect(page, &ShellPage::documentReplaced, this, [this, key] { apply(key, 0); });
    }
  }
  apply(&window, count);
}

void ReceiverDownloads::apply(const QObject* window, int count) {
  // Comparing totals keeps repeated reports out of the log: a window going from 2 to 2 writes
  // nothing.
  const int before = awake_.total();
  if (auto changed = awake_.setCount(keyOf(window), count); !changed) {
    qCWarning(lcPower).noquote() << QString::fromStdString(changed.error().message);
    return;
  }
  if (awake_.total() != before) qCInfo(lcPower) << "receivers downloading:" << awake_.total();
}

void registerReceiverDownloads(OperationHandlers& operations, ReceiverDownloads& downloads) {
  operations.add("receivers_downloading",
                 [&downloads](const CallContext& context, const nlohmann::ordered_json& args, BridgeReply reply) {
                   const auto count = args.find("count");
                   // The range is tested on 64 bits before the count is narrowed to int below:
                   // 100000 passes, 100001 is rejected, and so is 1.0, which is not an integer in
                   // JSON terms.
                   if (count == args.end() || !count->is_number_integer() || count->get<std::int64_t>() < 0 ||
                       count->get<std::int64_t>() > kMostReceivers) {
                     reply.reject("receivers_downloading needs a count of receivers (0 or more)");
                     return;
                   }
                   if (context.window) downloads.setCount(*context.window, count->get<int>());
                   reply.resolve(nullptr);
                 });
}

}  // namespace pellvane::shell
