#pragma once
// The program's own argument list as texts, program path first. Read from argv
// before the QApplication exists, which removes the arguments it recognises
// ("-style", "-reverse", ...) and would swallow a path after "--share" that
// happens to look like one. An argument that is not valid UTF-8 becomes its
// display form (each invalid sequence U+FFFD); a path read that way names no
// file, so its share page reports the failed read.

#include <QStringList>

namespace pellvane::app {

[[nodiscard]] QStringList launchArguments(int argc, const char* const* argv);

}  // namespace pellvane::app
