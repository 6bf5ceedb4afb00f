// Scratch folders and the real tools, on Linux.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/update_test_support.h"

extern char** environ;

namespace pellvane::update_test {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pellvane-update-test-XXXXXX").string();
  // mkdtemp fills in the X's in place, so pattern holds the real name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

RunResult runTool(const std::vector<std::string>& argv, const std::filesystem::path& workingDir,
                  const std::filesystem::path& input) {
  // The name is fixed, so two runs at once in the same folder would overwrite each other's output.
  const std::filesystem::path outFile = workingDir / ".tool-output";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order added: both files are opened before the change of folder, so
  // relative paths still start from the caller's folder. Descriptor 2 is copied after 1 is opened,
  // which puts errors and normal output in the same file.
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  std::vector<char*> args;
  // These point into argv's own strings, which must stay unchanged until the spawn.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  RunResult result;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.output = "could not start " + argv[0];
    return result;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A tool ended by a signal has no exit code and gives -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = readText(outFile);
  std::filesystem::remove(outFile);
  return result;
}

std::string toolPath(const std::string& nativePath) { return nativePath; }

}  // namespace pellvane::update_test
