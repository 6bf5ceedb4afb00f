#include "core/files/file_system.h"
#include "shell/instance/program_restart.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace pellvane::shell {

namespace {

// Only async-signal-safe calls between fork and exec.
void closeInheritedDescriptors() {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
  long last = sysconf(_SC_OPEN_MAX);
  if (last < 0 || last > 65536) last = 65536;
  for (int fd = 3; fd < last; ++fd) close(fd);
}

}  // namespace

core::Status startProgramDetached(const std::string& program, const std::vector<std::string>& arguments) {
  // Everything the child needs is built before forking.
  std::vector<std::string> args = arguments;
  if (args.empty()) args.push_back(program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) {
    return core::platform::systemError(errno);
  }
  if (child == 0) {
    // A new session, then a grandchild that init adopts: nothing ties the new
    // instance to this process.
    setsid();
    if (fork() != 0) _exit(0);
    closeInheritedDescriptors();
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return core::Ok{};
}

}  // namespace pellvane::shell
