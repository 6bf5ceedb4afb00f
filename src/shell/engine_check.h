#pragma once
// Qt WebEngine aborts the whole process when its helper process is missing, so
// the shell looks for it first, the way Qt does, and explains the problem to
// the user before failing to start.

#include <QString>

#include "core/util/result.h"

namespace pellvane::shell {

// Where Qt would start its helper process from; an error naming the places
// looked at when there is none.
[[nodiscard]] core::Result<QString> findEngineHelper();

// The dialog shown when the helper is missing: no owner, titled "Error",
// three paragraphs. Returns when the user has closed it.
void showEngineMissingDialog();

}  // namespace pellvane::shell
