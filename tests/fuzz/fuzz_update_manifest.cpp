// The update manifest as the endpoint may send it: any bytes. A manifest that
// parses must hold what it promised (a strict version, the raw object
// serialisable for the page); nothing may crash or throw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/update/update_check.h"
#include "core/update/update_manifest.h"

namespace {

using namespace pellvane::core::update;

void require(bool condition) {
  if (!condition) std::abort();
}

UpdateSettings settingsFor(std::string target, std::string kind) {
  UpdateSettings s;
  s.endpoint = "https://updates.example.test/latest.json";
  s.currentVersion = "0.1.2";
  s.target = std::move(target);
  s.packageKind = std::move(kind);
  s.productName = "Pellvane";
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto manifest = UpdateManifest::parse(body);
  if (manifest) {
    // Parsing is strict, so the version reads back as its own text.
    require(manifest->semanticVersion().toString() == manifest->version());
    require(manifest->raw().is_object());
    // The bridge serialises the raw object for the page; it must read back the same.
    const std::string dumped = manifest->raw().dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    require(nlohmann::json::parse(dumped) == manifest->raw());
    const auto download = manifest->downloadFor({"linux-x86_64-deb", "linux-x86_64"});
    if (!manifest->hasPlatforms()) require(download.ok());
  } else {
    require(!manifest.error().message.empty());
  }

  static const std::vector<UpdateSettings> kSettings = {settingsFor("linux-x86_64", "deb"),
                                                        settingsFor("windows-x86_64", "msi")};
  for (const UpdateSettings& settings : kSettings) {
    const auto answer = evaluateCheckResponse(200, body, settings);
    // The check never accepts what the parser refused.
    if (!manifest) require(!answer.ok());
    if (answer && answer->has_value()) require(checkDownloadUrl((*answer)->downloadUrl).ok());
  }
  return 0;
}
