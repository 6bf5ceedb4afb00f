/*
 * Runs the minisign command through runTool: the constructor writes key.pub and key.sec into dir_,
 * and sign() signs with that key.sec, so the folder must last as long as the object is used.
 */
#include "support/minisign_tool.h"

#include <gtest/gtest.h>

namespace pellvane::update_test {

MinisignTool::MinisignTool(std::filesystem::path dir) : dir_(std::move(dir)) {
  const auto r =
      runTool({"minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()}, dir_);
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

std::string MinisignTool::publicKeyFile() const { return readText(dir_ / "key.pub"); }

std::string MinisignTool::sign(const std::filesystem::path& file, bool legacy,
                               const std::optional<std::string>& trustedComment) const {
  // Each call uses this same file, so the text is read back before another signing can replace it.
  const auto sigFile = dir_ / "out.minisig";
  std::vector<std::string> argv = {"minisign", "-S",          "-s", (dir_ / "key.sec").string(),
                                   "-m",       file.string(), "-x", sigFile.string()};
  if (legacy) argv.emplace_back("-l");
  if (trustedComment) {
    argv.emplace_back("-t");
    argv.push_back(*trustedComment);
  }
  const auto r = runTool(argv, dir_);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return readText(sigFile);
}

}  // namespace pellvane::update_test
