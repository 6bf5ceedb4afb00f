/*
 * Registers one handler per file command, each passing its arguments to the core dispatcher and
 * settling the reply with the outcome.
 */
#include "app/file_command_operations.h"

#include "app/operation_table.h"
#include "core/command_dispatcher.h"

namespace pellvane::app {

void registerFileCommands(OperationTable& operations, core::AllowedPaths& allowed, core::FileDialogs& dialogs) {
  for (const char* name : {"pick_files", "pick_folder", "expand_paths", "read_file_as_base64"}) {
    // The registry and dialogs are held by reference and must outlive the table; name points to a
    // string literal, so copying the pointer is enough.
    operations.add(name, [&allowed, &dialogs, name](const CallContext&, const nlohmann::ordered_json& args,
                                                   BridgeReply reply) {
      core::CommandContext context{allowed, dialogs};
      auto result = core::dispatch(name, args, context);
      if (result) {
        reply.resolve(std::move(result).value());
      } else {
        reply.reject(result.error().message);
      }
    });
  }
}

}  // namespace pellvane::app
