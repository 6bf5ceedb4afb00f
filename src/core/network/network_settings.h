#pragma once
// The program's network settings: the download page's address, the trackers
// and the ICE servers, read from up to two network.json files (the system's,
// then the user's; a key in the later one replaces the earlier one's). Every
// key is optional. A file that does not parse, or a key that holds a bad
// value, is left out and reported; the rest applies.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellvane::core::network {

// One RTCIceServer as the page's engine takes it.
struct IceServer {
  std::vector<std::string> urls;
  std::optional<std::string> username;
  std::optional<std::string> credential;

  friend bool operator==(const IceServer&, const IceServer&) = default;
};

// What the files set; an empty member keeps the compiled-in default.
struct NetworkSettings {
  std::optional<std::string> downloadPage;  // no trailing slash
  std::optional<std::vector<std::string>> trackers;
  std::optional<std::vector<IceServer>> iceServers;
  std::optional<std::string> iceServersUrl;

  friend bool operator==(const NetworkSettings&, const NetworkSettings&) = default;
};

struct SettingsProblem {
  std::string file;
  std::string key;  // empty: the whole file was left out
  std::string what;

  friend bool operator==(const SettingsProblem&, const SettingsProblem&) = default;
};

// One file as the shell found it: its text, or why it could not be read.
// A file that does not exist is not handed in at all.
struct SettingsFile {
  std::string path;  // as shown to the user
  std::optional<std::string> text;
  std::string readError;  // when there is no text
};

struct LoadedSettings {
  NetworkSettings settings;
  std::vector<SettingsProblem> problems;
};

// One file's text: the keys that hold good values, and a problem for each
// that does not (or one for the whole file).
[[nodiscard]] LoadedSettings parseNetworkSettings(std::string_view path, std::string_view text);

// The keys `later` sets replace those of `earlier`.
[[nodiscard]] NetworkSettings mergeNetworkSettings(const NetworkSettings& earlier, const NetworkSettings& later);

// The files in order, earliest first, merged; their problems in order.
[[nodiscard]] LoadedSettings loadNetworkSettings(std::span<const SettingsFile> files);

// The one line the main window shows, empty when there is no problem.
[[nodiscard]] std::string problemLine(std::span<const SettingsProblem> problems);

// The torrent's announce list: the trackers set, else the engine's defaults.
[[nodiscard]] std::vector<std::string> announceUrls(const NetworkSettings& settings);

// The settings as the pages read them: each key, or null for the default.
[[nodiscard]] nlohmann::ordered_json pageSettings(const NetworkSettings& settings);

}  // namespace pellvane::core::network
