#include "page_reference.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/temp_dir.h"
#include "support/update_test_support.h"

namespace pellvane::core::torrent::test {
nlohmann::json askPage(const nlohmann::json& requests) {
  const core::test::TempDir dir;
  const std::string input = dir.at("request.json");
  {
    std::ofstream out(std::filesystem::path(core::test::fsPath(input)), std::ios::binary);
    out << nlohmann::json{{"ui", PELLVANE_SOURCE_DIR "/ui"}, {"requests", requests}}.dump();
  }
  const auto run = update_test::runTool({PELLVANE_NODE, PELLVANE_SOURCE_DIR "/tests/core/torrent/page_reference.mjs"},
                                        core::test::fsPath(dir.path()), core::test::fsPath(input));
  if (run.exitCode != 0) {
    throw std::runtime_error("page_reference.mjs failed (run scripts/install-deps.sh for ui/node_modules): " +
                             run.output);
  }
  return nlohmann::json::parse(run.output);
}

nlohmann::json entriesOf(const std::vector<ExpandedFile>& listed) {
  nlohmann::json entries = nlohmann::json::array();
  for (const ExpandedFile& file : listed)
    entries.push_back({{"file", update_test::toolPath(file.path)}, {"name", file.name}});
  return entries;
}

}  // namespace pellvane::core::torrent::test
