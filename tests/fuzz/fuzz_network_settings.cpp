// A network.json of any bytes: parsing never fails on its own, and whatever
// it keeps is what the pages and the engine can use as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/network/network_settings.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i]) return false;
  }
  return true;
}

bool hasSpace(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellvane::core::network;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const LoadedSettings loaded = parseNetworkSettings("network.json", text);
  const NetworkSettings& s = loaded.settings;
  for (const SettingsProblem& problem : loaded.problems)
    require(problem.file == "network.json" && !problem.what.empty());
  require(problemLine(loaded.problems).empty() == loaded.problems.empty());
  if (s.downloadPage) {
    const std::string& page = *s.downloadPage;
    require(startsWithNoCase(page, "https://") || startsWithNoCase(page, "http://"));
    require(page.find_first_of("#?") == std::string::npos && !page.ends_with('/') && !hasSpace(page));
  }
  if (s.trackers) {
    require(!s.trackers->empty());
    for (const std::string& url : *s.trackers)
      require((startsWithNoCase(url, "ws://") || startsWithNoCase(url, "wss://")) && !hasSpace(url));
  }
  if (s.iceServers) {
    for (const IceServer& server : *s.iceServers) {
      require(!server.urls.empty());
      for (const std::string& url : server.urls) {
        require(startsWithNoCase(url, "stun:") || startsWithNoCase(url, "turn:") || startsWithNoCase(url, "turns:"));
        if (!startsWithNoCase(url, "stun:")) require(server.username && server.credential);
      }
    }
  }
  if (s.iceServersUrl) require(startsWithNoCase(*s.iceServersUrl, "https://"));
  // What the bridge sends is JSON text again (this throws on bytes that are not UTF-8).
  static_cast<void>(pageSettings(s).dump());
  return 0;
}
