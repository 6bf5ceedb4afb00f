#pragma once
// The platform operations of the permission set that the shell carries out
// itself: closing the calling window, read-only window queries, the
// application's identity and process control. (The update operations come
// with the update facility.)

namespace pellvane::app {

class Application;
class OperationTable;

void registerPlatformOperations(OperationTable& operations, Application& app);

}  // namespace pellvane::app
