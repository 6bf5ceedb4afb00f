#pragma once
// The window operations of the permission set that the shell carries out
// itself: closing the calling window, read-only window queries and the
// application's identity; and the process-control facility (app_exit,
// app_restart). The update operations come with the update facility.

namespace pellvane::shell {

class Application;
class OperationHandlers;

void registerWindowOperations(OperationHandlers& operations);

void registerProcessControl(OperationHandlers& operations, Application& app);

}  // namespace pellvane::shell
