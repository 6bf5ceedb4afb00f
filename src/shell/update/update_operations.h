#pragma once
// The update operations of the permission set: update_check,
// update_download_and_install (the gate's two), update_download and
// update_install. See docs/bridge.md for their arguments and answers.

class QObject;

namespace pellvane::shell {

class OperationHandlers;
class UpdateService;

// Creates the update facility from the compiled-in configuration, owned by
// `owner`, and registers its operations.
void registerUpdateOperations(OperationHandlers& operations, QObject& owner);

void registerUpdateOperations(OperationHandlers& operations, UpdateService& service);

}  // namespace pellvane::shell
