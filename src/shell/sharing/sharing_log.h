#pragma once
// The sharing feature's log: QT_LOGGING_RULES="pellvane.sharing.info=true"
// shows the number of live shares at each change and each build that failed
// (never a token or a password).

#include <QLoggingCategory>

namespace pellvane::shell {

Q_DECLARE_LOGGING_CATEGORY(lcSharing)

}  // namespace pellvane::shell
