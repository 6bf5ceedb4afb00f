/*
 * Connects the page's update operations to UpdateService. Each handler checks the ids it needs,
 * then passes the reply on to the service, which answers it later. A handler whose id is refused
 * returns at once, because idArgument has already rejected the reply.
 */
#include "shell/update/update_operations.h"

#include <optional>
#include <string>

#include "core/commands/command_dispatcher.h"
#include "shell/bridge/operation_handlers.h"
#include "shell/update/update_build_config.h"
#include "shell/update/update_service.h"

namespace pellvane::shell {

namespace {

using Json = nlohmann::ordered_json;

// A non-negative integer argument, or the call is refused with the bridge's text.
std::optional<std::uint64_t> idArgument(const Json& args, const char* key, const char* command,
                                        const BridgeReply& reply) {
  // Tested first because operator[] on a const Json must not be given a missing key.
  const bool present = args.is_object() && args.contains(key);
  if (present) {
    const Json& value = args[key];
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // A JSON integer may be stored as signed even when it is not negative: 7 passes either way,
    // while -1 and the floating-point 7.0 are refused.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
  }
  reply.reject(core::invalidArgs(key, command, "expected a non-negative integer").message);
  return std::nullopt;
}

}  // namespace

// The service is a QObject child of owner, which deletes it; the handlers keep a bare reference,
// so they must not be called after that.
void registerUpdateOperations(OperationHandlers& operations, QObject& owner) {
  registerUpdateOperations(operations, *new UpdateService(updateBuildConfig(), &owner));
}

void registerUpdateOperations(OperationHandlers& operations, UpdateService& service) {
  operations.add("update_check", [&service](const CallContext& context, const Json&, BridgeReply reply) {
    service.check(context, std::move(reply));
  });
  operations.add("update_download_and_install",
                 [&service](const CallContext& context, const Json& args, BridgeReply reply) {
                   const auto rid = idArgument(args, "rid", "update_download_and_install", reply);
                   if (rid) service.downloadAndInstall(context, *rid, std::move(reply));
                 });
  operations.add("update_download", [&service](const CallContext& context, const Json& args, BridgeReply reply) {
    const auto rid = idArgument(args, "rid", "update_download", reply);
    if (rid) service.download(context, *rid, std::move(reply));
  });
  operations.add("update_install", [&service](const CallContext& context, const Json& args, BridgeReply reply) {
    const auto rid = idArgument(args, "rid", "update_install", reply);
    // Stops here so that a call with both ids missing is rejected once, for rid.
    if (!rid) return;
    const auto bytesRid = idArgument(args, "bytesRid", "update_install", reply);
    if (bytesRid) service.install(context, *rid, *bytesRid, std::move(reply));
  });
}

}  // namespace pellvane::shell
