/*
 * Copies argv into owned strings and reads the working directory into a buffer that grows on
 * demand.
 */
#include "shell/instance/launch_arguments.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

namespace pellvane::shell {

std::vector<std::string> launchArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

std::string launchWorkingDirectory() {
  std::string buffer(PATH_MAX, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    // ERANGE means the buffer was too small, so it doubles and tries again; any other error, or a
    // buffer already above 1 MiB, gives an empty result.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace pellvane::shell
