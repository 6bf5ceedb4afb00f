/*
 * Reads network settings from JSON texts, checks each value, and turns the outcome into settings,
 * problem reports and JSON for the page. loadNetworkSettings takes the files in order, has
 * parseNetworkSettings check each one, and lays its settings over those of the files before it.
 * Each setting has a parser that returns an empty string on success or the reason for refusal, and
 * that stores its value only once the whole value has passed. A bad value therefore costs that one
 * setting, while the others in the file still count. Unset settings stay empty optionals until
 * announceUrls or pageSettings decides what that means.
 */
#include "core/network/network_settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <utility>

#include "core/contract/texts.h"
#include "core/torrent/info_dictionary.h"

namespace pellvane::core::network {

namespace {

using Json = nlohmann::ordered_json;

// The keys as they must stand in the file. The match is exact, so "Trackers" is reported as
// unknown.
constexpr std::string_view kDownloadPage = "downloadPage";
constexpr std::string_view kTrackers = "trackers";
constexpr std::string_view kIceServers = "iceServers";
constexpr std::string_view kIceServersUrl = "iceServersUrl";

// A value as the problem line shows it: quoted, and cut short when long, so
// the line stays one line.
std::string inQuotes(std::string_view text) {
  constexpr std::size_t kLongest = 60;
  if (text.size() <= kLongest) return "“" + std::string(text) + "”";
  // The limit counts bytes, so the cut may land inside a UTF-8 character; the loop moves it back
  // to that character's first byte. With a three-byte character starting at byte 59, the cut goes
  // from 60 to 59 and the character is dropped whole.
  std::size_t cut = kLongest;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return "“" + std::string(text.substr(0, cut)) + "…”";
}

std::string kindOf(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "true or false";
    case Json::value_t::string:
      return "a text";
    case Json::value_t::array:
      return "a list";
    case Json::value_t::object:
      return "an object";
    default:
      return "a number";
  }
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

bool hasSpaceOrControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, so UTF-8 text in the path of an address is not refused here.
    return byte <= 0x20 || byte == 0x7f;
  });
}

bool isPort(std::string_view text) {
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text must be digits: "80x" stops early, and a number too large for `unsigned` is an
  // error. The look at the first character has to stay last, because an empty text has none; the
  // failed conversion ends the test before it.
  return error == std::errc{} && end == text.data() + text.size() && port >= 1 && port <= 65535 && text.front() != '+';
}

// host[:port], the host a name, an IPv4 address or an IPv6 address in brackets.
// Returns the host, or nothing when the text is not such an authority.
std::optional<std::string_view> hostOf(std::string_view authority) {
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    // The brackets stay part of the host, and isLoopbackHost relies on that: "[::1]:8080" gives
    // the host "[::1]".
    host = authority.substr(0, close + 1);
    const std::string_view inner = authority.substr(1, close - 1);
    if (!std::all_of(inner.begin(), inner.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }))
      return std::nullopt;
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return std::nullopt;
      port = rest.substr(1);
      if (!isPort(port)) return std::nullopt;
    }
    return host;
  }
  // A colon promises a port, so "example.org:" is refused. An IPv6 address without brackets fails
  // too: "::1" splits into the host ":" and the port 1, and the character test below refuses that
  // host.
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!isPort(port)) return std::nullopt;
  }
  if (host.empty() || host.front() == '.' || host.front() == '-') return std::nullopt;
  if (!std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
      }))
    return std::nullopt;
  return host;
}

bool isLoopbackHost(std::string_view host) {
  // The length test turns the prefix match into a full match in either case: "LocalHost" passes,
  // "localhost.example" does not.
  return host == "127.0.0.1" || host == "[::1]" || (host.size() == 9 && startsWithNoCase(host, "localhost"));
}

// The members are views into the text given to webAddress, so they must be used before that text
// is changed, moved or destroyed.
struct WebAddress {
  std::string_view host;
  std::string_view path;   // from the first "/", if any
  std::string_view query;  // from the "?", if any
};

// <scheme>://host[:port][/path][?query], with no fragment, no user part and
// no spaces: an address the engine or the browser takes as it is.
std::optional<WebAddress> webAddress(std::string_view text, std::string_view scheme) {
  const std::string prefix = std::string(scheme) + "://";
  if (!startsWithNoCase(text, prefix) || hasSpaceOrControl(text) || text.find('#') != std::string_view::npos)
    return std::nullopt;
  const std::string_view rest = text.substr(prefix.size());
  const auto end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  const auto host = hostOf(authority);
  if (!host) return std::nullopt;
  WebAddress address{*host, {}, {}};
  if (end != std::string_view::npos) {
    const std::string_view tail = rest.substr(end);
    const auto question = tail.find('?');
    address.path = tail.substr(0, question);
    if (question != std::string_view::npos) address.query = tail.substr(question);
  }
  return address;
}

// stun:host[:port], turn:host[:port][?transport=udp|tcp], turns: alike.
// Returns the scheme, or empty when the text is not such an address.
std::string_view iceScheme(std::string_view url) {
  if (hasSpaceOrControl(url)) return {};
  // The colon must follow the scheme directly, so "turns:a" is not taken for "turn". The result is
  // the lower-case name from this list, not the user's spelling, so callers can compare it with
  // "stun" even for "STUN:a".
  for (const std::string_view scheme : {"stun", "turns", "turn"}) {
    if (!startsWithNoCase(url, scheme) || url.size() <= scheme.size() || url[scheme.size()] != ':') continue;
    std::string_view rest = url.substr(scheme.size() + 1);
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
      const std::string_view query = rest.substr(question + 1);
      // STUN addresses take no query at all; the others take exactly one of these two, in lower
      // case.
      if (scheme == "stun" || (query != "transport=udp" && query != "transport=tcp")) return {};
      rest = rest.substr(0, question);
    }
    if (rest.find_first_of("/@#") != std::string_view::npos || !hostOf(rest)) return {};
    return scheme;
  }
  return {};
}

std::string parseDownloadPage(const Json& value, NetworkSettings& into) {
  if (!value.is_string()) return "expected an https:// address in quotes, not " + kindOf(value);
  std::string text = value.get<std::string>();
  const auto secure = webAddress(text, "https");
  const auto plain = secure ? std::nullopt : webAddress(text, "http");
  // Past this test one of the two addresses is set, which the next line needs when it picks a
  // query to read.
  if (!secure && !(plain && isLoopbackHost(plain->host)))
    return inQuotes(text) + " is not an https:// address (http:// only on this computer) without “#”";
  // This must come before the slashes are cut and the text is moved, since both queries are views
  // into `text`. The cutting cannot reach the "//" of the scheme, because a host has already been
  // found behind it.
  if (!(secure ? secure->query : plain->query).empty()) return inQuotes(text) + " has a “?” part; the link needs none";
  while (text.ends_with('/')) text.pop_back();
  into.downloadPage = std::move(text);
  return {};
}

std::string parseTrackers(const Json& value, NetworkSettings& into) {
  if (!value.is_array()) return "expected a list of ws:// or wss:// addresses, not " + kindOf(value);
  if (value.empty()) return "the list is empty; a share needs at least one tracker";
  // Gathered apart and moved over at the end, so one bad address refuses the whole list and leaves
  // `into` as it was.
  std::vector<std::string> trackers;
  for (const Json& item : value) {
    if (!item.is_string()) return "expected ws:// or wss:// addresses in quotes, not " + kindOf(item);
    const std::string& url = item.get_ref<const std::string&>();
    if (!webAddress(url, "ws") && !webAddress(url, "wss")) return inQuotes(url) + " is not a ws:// or wss:// address";
    trackers.push_back(url);
  }
  into.trackers = std::move(trackers);
  return {};
}

std::optional<std::string> optionalText(const Json& server, std::string_view member, std::string& problem,
                                        std::string_view where) {
  // An empty result means either that the member is absent or that it is of the wrong kind; only
  // the second fills `problem`, so the caller has to look there. A null in the file is the wrong
  // kind, while an empty text is a value like any other.
  const auto found = server.find(member);
  if (found == server.end()) return std::nullopt;
  if (!found->is_string()) {
    problem = std::string(where) + inQuotes(member) + " must be a text, not " + kindOf(*found);
    return std::nullopt;
  }
  return found->get<std::string>();
}

std::string parseIceServer(const Json& server, std::size_t index, IceServer& into) {
  // People count from 1: index 0 is reported as "server 1: ".
  const std::string where = "server " + std::to_string(index + 1) + ": ";
  if (!server.is_object()) return where + "expected an object with “urls”, not " + kindOf(server);
  // An unknown member is an error here, so a misspelt "user" is named in the report.
  for (const auto& [member, unused] : server.items()) {
    if (member != "urls" && member != "username" && member != "credential")
      return where + inQuotes(member) + " is not a member of an ICE server (urls, username, credential)";
  }
  const auto urls = server.find("urls");
  if (urls == server.end()) return where + "“urls” is missing";
  std::vector<std::string> list;
  if (urls->is_string()) {
    list.push_back(urls->get<std::string>());
  } else if (urls->is_array() && !urls->empty() &&
             std::all_of(urls->begin(), urls->end(), [](const Json& url) { return url.is_string(); })) {
    for (const Json& url : *urls) list.push_back(url.get<std::string>());
  } else {
    return where + "“urls” must be an address or a list of addresses, not " + kindOf(*urls);
  }
  // One turn: or turns: address is enough to require both credentials for the entry, even when
  // stun: addresses stand beside it.
  bool needsCredentials = false;
  for (const std::string& url : list) {
    const std::string_view scheme = iceScheme(url);
    if (scheme.empty()) return where + inQuotes(url) + " is not a stun:, turn: or turns: address";
    needsCredentials = needsCredentials || scheme != "stun";
  }
  std::string problem;
  into.username = optionalText(server, "username", problem, where);
  // Skipped after a bad username, so the report keeps the first problem.
  if (problem.empty()) into.credential = optionalText(server, "credential", problem, where);
  if (!problem.empty()) return problem;
  // The engine's peer connection refuses a TURN server without both.
  if (needsCredentials && (!into.username || !into.credential))
    return where + "a turn: or turns: server needs “username” and “credential”";
  into.urls = std::move(list);
  return {};
}

std::string parseIceServers(const Json& value, NetworkSettings& into) {
  if (!value.is_array()) return "expected a list of ICE servers ({ \"urls\": … }), not " + kindOf(value);
  // parseIceServer may fill part of an entry before it refuses it. The entries live in this local
  // list, so a refusal drops them together and `into` stays unchanged. An empty list is accepted
  // and stored, which differs from leaving the setting out.
  std::vector<IceServer> servers(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (std::string problem = parseIceServer(value[i], i, servers[i]); !problem.empty()) return problem;
  }
  into.iceServers = std::move(servers);
  return {};
}

std::string parseIceServersUrl(const Json& value, NetworkSettings& into) {
  if (!value.is_string()) return "expected an https:// address in quotes, not " + kindOf(value);
  const std::string& text = value.get_ref<const std::string&>();
  if (!webAddress(text, "https")) return inQuotes(text) + " is not an https:// address without “#”";
  into.iceServersUrl = text;
  return {};
}

// Line and column (from 1) of the byte at `offset`, as an editor counts them.
std::pair<std::size_t, std::size_t> lineAndColumn(std::string_view text, std::size_t offset) {
  // The parser may stop at the very end of the text, so the offset is held to its length.
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      // Continuation bytes do not move the column, so a UTF-8 character counts once. In a second
      // line "  é x", the "x" is at column 5 although it is the sixth byte.
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

std::string replaced(std::string_view pattern,
                     std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out(pattern);
  for (const auto& [name, value] : values) {
    const std::string placeholder = "{" + std::string(name) + "}";
    // Fills the first place that has the name; a pattern without it stays as it is.
    if (const auto at = out.find(placeholder); at != std::string::npos) out.replace(at, placeholder.size(), value);
  }
  return out;
}

}  // namespace

LoadedSettings parseNetworkSettings(std::string_view path, std::string_view text) {
  LoadedSettings loaded;
  const std::string file(path);
  Json document;
  // parse_error derives from exception, so its handler has to come first or the line and column
  // would be lost. Either refusal returns no settings from this file.
  try {
    document = Json::parse(text);
  } catch (const Json::parse_error& error) {
    // The parser counts the byte it stopped at from 1.
    const auto [line, column] = lineAndColumn(text, error.byte > 0 ? error.byte - 1 : 0);
    loaded.problems.push_back(
        {file, {}, "not valid JSON (line " + std::to_string(line) + ", column " + std::to_string(column) + ")"});
    return loaded;
  } catch (const Json::exception&) {
    // The one other refusal of the parser: a number no double can hold.
    loaded.problems.push_back({file, {}, "not valid JSON (a number too large)"});
    return loaded;
  }
  if (!document.is_object()) {
    loaded.problems.push_back({file, {}, "expected an object of settings, not " + kindOf(document)});
    return loaded;
  }
  using Parser = std::string (*)(const Json&, NetworkSettings&);
  static constexpr std::array<std::pair<std::string_view, Parser>, 4> kParsers = {{
      {kDownloadPage, parseDownloadPage},
      {kTrackers, parseTrackers},
      {kIceServers, parseIceServers},
      {kIceServersUrl, parseIceServersUrl},
  }};
  // The ordered JSON type keeps the file's order, so the problems are listed in that order too,
  // and problemLine shows the topmost one.
  for (const auto& [key, value] : document.items()) {
    const auto parser =
        std::find_if(kParsers.begin(), kParsers.end(), [&key = key](const auto& entry) { return entry.first == key; });
    if (parser == kParsers.end()) {
      loaded.problems.push_back(
          {file, key, "not a setting Pellvane knows (downloadPage, trackers, iceServers, iceServersUrl)"});
      continue;
    }
    // The loop goes on after a problem. With a bad "trackers" and a good "downloadPage", the page
    // address is set and the trackers stay unset.
    if (std::string problem = parser->second(value, loaded.settings); !problem.empty())
      loaded.problems.push_back({file, key, std::move(problem)});
  }
  return loaded;
}

NetworkSettings mergeNetworkSettings(const NetworkSettings& earlier, const NetworkSettings& later) {
  NetworkSettings merged = earlier;
  if (later.downloadPage) merged.downloadPage = later.downloadPage;
  // Lists are replaced, not joined: trackers a and b in the earlier settings and c in the later
  // ones leave c alone. An empty later iceServers list likewise clears the earlier one.
  if (later.trackers) merged.trackers = later.trackers;
  if (later.iceServers) merged.iceServers = later.iceServers;
  if (later.iceServersUrl) merged.iceServersUrl = later.iceServersUrl;
  return merged;
}

LoadedSettings loadNetworkSettings(std::span<const SettingsFile> files) {
  LoadedSettings loaded;
  for (const SettingsFile& file : files) {
    // A file without text adds its read error and changes no settings; the files after it are
    // still read.
    if (!file.text) {
      loaded.problems.push_back({file.path, {}, file.readError});
      continue;
    }
    LoadedSettings one = parseNetworkSettings(file.path, *file.text);
    // The newly read settings go second, so the last file that sets a value wins. Swapping the
    // arguments would let the first file win.
    loaded.settings = mergeNetworkSettings(loaded.settings, one.settings);
    std::move(one.problems.begin(), one.problems.end(), std::back_inserter(loaded.problems));
  }
  return loaded;
}

std::string problemLine(std::span<const SettingsProblem> problems) {
  if (problems.empty()) return {};
  const SettingsProblem& first = problems.front();
  // An empty key marks a problem with the file as a whole, which has its own wording.
  std::string line = first.key.empty()
                         ? replaced(texts::kNetworkSettingsFileIgnored, {{"file", first.file}, {"problem", first.what}})
                         : replaced(texts::kNetworkSettingsKeyIgnored,
                                    {{"key", first.key}, {"file", first.file}, {"problem", first.what}});
  // The first problem is spelled out and the rest are counted: three problems give a count of 2.
  if (problems.size() > 1)
    line += replaced(texts::kNetworkSettingsMoreProblems, {{"count", std::to_string(problems.size() - 1)}});
  return line + ".";
}

std::vector<std::string> announceUrls(const NetworkSettings& settings) {
  // A list from the settings takes the place of the built-in trackers and is not added to them.
  // parseTrackers refuses an empty list, so a parsed setting has at least one address.
  if (settings.trackers) return *settings.trackers;
  return {torrent::kDefaultAnnounceUrls.begin(), torrent::kDefaultAnnounceUrls.end()};
}

nlohmann::ordered_json pageSettings(const NetworkSettings& settings) {
  nlohmann::ordered_json page = nlohmann::ordered_json::object();
  // Unset becomes null, so the page can tell it from a set value. Unset trackers are null as well;
  // the built-in addresses are not filled in here.
  const auto orNull = [](const auto& value) { return value ? nlohmann::ordered_json(*value) : nullptr; };
  page["downloadPage"] = orNull(settings.downloadPage);
  page["trackers"] = orNull(settings.trackers);
  if (settings.iceServers) {
    // Starts as an array so that a set but empty list reaches the page as [] and not as null.
    page["iceServers"] = nlohmann::ordered_json::array();
    for (const IceServer& server : *settings.iceServers) {
      nlohmann::ordered_json entry{{"urls", server.urls}};
      // A missing username or credential is left out of the entry, not written as null.
      if (server.username) entry["username"] = *server.username;
      if (server.credential) entry["credential"] = *server.credential;
      page["iceServers"].push_back(std::move(entry));
    }
  } else {
    page["iceServers"] = nullptr;
  }
  page["iceServersUrl"] = orNull(settings.iceServersUrl);
  return page;
}

}  // namespace pellvane::core::network
