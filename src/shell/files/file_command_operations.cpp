#include "shell/files/file_command_operations.h"

#include <QObject>
#include <QThreadPool>

#include <memory>
#include <string_view>
#include <utility>

#include "core/commands/command_dispatcher.h"
#include "core/contract/operations.h"
#include "shell/bridge/operation_handlers.h"

namespace pellvane::shell {

namespace {

// Runs walks and reads away from the user-interface thread. One worker: the
// commands run one after another, as a page calls them, and no two large
// reads hold memory at once.
class FileCommandWorkers {
 public:
  FileCommandWorkers() { pool_.setMaxThreadCount(1); }
  ~FileCommandWorkers() {
    // A command still running uses the registry and posts to `home_`.
    pool_.waitForDone();
  }
  FileCommandWorkers(const FileCommandWorkers&) = delete;
  FileCommandWorkers& operator=(const FileCommandWorkers&) = delete;

  void run(std::string_view name, nlohmann::json args, core::AllowedPaths& allowed, core::FileDialogs& dialogs,
           BridgeReply reply) {
    pool_.start([this, name, args = std::move(args), &allowed, &dialogs, reply = std::move(reply)]() mutable {
      core::CommandContext context{allowed, dialogs};
      auto result = core::dispatch(name, args, context);
      // The reply and its bridge belong to the user-interface thread: answer there.
      QMetaObject::invokeMethod(
          &home_,
          [reply = std::move(reply), result = std::move(result)]() mutable { answer(reply, std::move(result)); },
          Qt::QueuedConnection);
    });
  }

  static void answer(const BridgeReply& reply, core::Result<nlohmann::ordered_json> result) {
    if (result) {
      reply.resolve(std::move(result).value());
    } else {
      reply.reject(result.error().message);
    }
  }

 private:
  QObject home_;  // created on, and so delivering to, the registering thread
  QThreadPool pool_;
};

}  // namespace

void registerFileCommands(OperationHandlers& operations, core::AllowedPaths& allowed, core::FileDialogs& dialogs) {
  auto workers = std::make_shared<FileCommandWorkers>();
  for (const core::contract::OperationInfo& info : core::contract::allOperations()) {
    if (info.carrier != core::contract::Carrier::FileCommands) continue;
    const std::string_view name = info.name;
    if (core::commandShowsDialog(name)) {
      // Dialogs belong to the user-interface thread.
      operations.add(
          name, [&allowed, &dialogs, name](const CallContext&, const nlohmann::ordered_json& args, BridgeReply reply) {
            core::CommandContext context{allowed, dialogs};
            FileCommandWorkers::answer(reply, core::dispatch(name, args, context));
          });
    } else {
      operations.add(name, [workers, &allowed, &dialogs, name](const CallContext&, const nlohmann::ordered_json& args,
                                                               BridgeReply reply) {
        workers->run(name, nlohmann::json(args), allowed, dialogs, std::move(reply));
      });
    }
  }
}

}  // namespace pellvane::shell
