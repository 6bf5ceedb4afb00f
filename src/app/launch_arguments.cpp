/*
 * Converts argv entry by entry through core::displayForm, so positions in the list match those in
 * argv.
 */
#include "app/launch_arguments.h"

#include <string>

#include "core/display_form.h"

namespace pellvane::app {

QStringList launchArguments(int argc, const char* const* argv) {
  QStringList arguments;
  arguments.reserve(argc);
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromStdString(core::displayForm(argv[i])));
  return arguments;
}

}  // namespace pellvane::app
