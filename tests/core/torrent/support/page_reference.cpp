#include "page_reference.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "support/temp_dir.h"

namespace pellvane::core::torrent::test {
namespace {

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

nlohmann::json askPage(const nlohmann::json& requests) {
  const core::test::TempDir dir;
  const std::string input = dir.at("request.json");
  {
    std::ofstream out(input, std::ios::binary);
    out << nlohmann::json{{"ui", PELLVANE_SOURCE_DIR "/ui"}, {"requests", requests}}.dump();
  }
  const std::string command = quoted(PELLVANE_NODE) + " " +
                              quoted(PELLVANE_SOURCE_DIR "/tests/core/torrent/page_reference.mjs") + " < " +
                              quoted(input) + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start node");
  std::string output;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("page_reference.mjs failed (run scripts/install-deps.sh for ui/node_modules): " + output);
  }
  return nlohmann::json::parse(output);
}

nlohmann::json entriesOf(const std::vector<ExpandedFile>& listed) {
  nlohmann::json entries = nlohmann::json::array();
  for (const ExpandedFile& file : listed) entries.push_back({{"file", file.path}, {"name", file.name}});
  return entries;
}

}  // namespace pellvane::core::torrent::test
