/*
 * Covers the network settings from JSON text to what the pages receive. One file's text is parsed
 * into settings plus a list of problems; several files are then laid over one another, a later
 * file winning key by key, and the problems are boiled down to one line for the user. The settings
 * finally yield the announce list and the JSON for the page. A bad key costs only itself, while
 * text that is no JSON object costs its whole file. The small builder functions keep each expected
 * result to the keys that differ from the defaults.
 */
#include "core/network/network_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/contract/texts.h"

namespace pellvane::core::network {
namespace {

using ::testing::HasSubstr;

// Only a name to find again in the problems; the text to parse is passed separately.
constexpr const char* kFile = "/etc/pellvane/network.json";

struct ParseCase {
  const char* label;
  std::string text;
  // Keys left out stay unset, which is also what a rejected key must look like.
  NetworkSettings expected;
  // The keys reported, in order ("" for the whole file), each with a part of its text.
  std::vector<std::pair<std::string, std::string>> problems;
};

// gtest prints the label for a row in place of the struct's raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.label; }

// A server without a user or credential leaves both unset, which differs from empty texts: the
// page JSON omits unset ones.
IceServer ice(std::vector<std::string> urls, std::optional<std::string> user = std::nullopt,
              std::optional<std::string> credential = std::nullopt) {
  return IceServer{std::move(urls), std::move(user), std::move(credential)};
}

NetworkSettings withTrackers(std::vector<std::string> trackers) {
  NetworkSettings s;
  s.trackers = std::move(trackers);
  return s;
}

// Given {}, this makes a list that is set but empty, meaning no ICE servers at all, not the
// defaults.
NetworkSettings withIce(std::vector<IceServer> servers) {
  NetworkSettings s;
  s.iceServers = std::move(servers);
  return s;
}

NetworkSettings withPage(std::string page) {
  NetworkSettings s;
  s.downloadPage = std::move(page);
  return s;
}

// Serves two tests: as the result expected from parsing the "every key" row, and as the input for
// the page JSON. A change here must be matched in both texts.
NetworkSettings everything() {
  NetworkSettings s;
  // The row's file writes this address with a slash at the end; parsing drops it.
  s.downloadPage = "https://share.example.org/get";
  s.trackers = {"wss://tracker.example.org/announce", "ws://10.0.0.2:8000"};
  s.iceServers = {
      ice({"stun:stun.example.org:3478"}),
      ice({"turn:turn.example.org:3478?transport=udp", "turns:[2001:db8::1]:5349?transport=tcp"}, "u", "secret")};
  s.iceServersUrl = "https://turn.example.org/credentials?user=me";
  return s;
}

class NetworkSettingsParse : public ::testing::TestWithParam<ParseCase> {};

// The good keys and the problems are checked together, so a row fails both when a bad value slips
// through and when a good one is lost beside it.
TEST_P(NetworkSettingsParse, KeepsGoodKeysAndNamesEachBadOne) {
  const ParseCase& c = GetParam();
  const LoadedSettings loaded = parseNetworkSettings(kFile, c.text);
  EXPECT_EQ(loaded.settings, c.expected);
  // The loop below indexes both lists, so a different count must end the test here.
  ASSERT_EQ(loaded.problems.size(), c.problems.size());
  for (std::size_t i = 0; i < c.problems.size(); ++i) {
    EXPECT_EQ(loaded.problems[i].file, kFile);
    // Compared position by position, so the order counts too. In the last row "trackers" comes
    // before "downloadPage", as in the file; sorting by name would swap them.
    EXPECT_EQ(loaded.problems[i].key, c.problems[i].first);
    // Only part of the text is compared, so a row fixes the words that matter to it and leaves the
    // rest of the sentence free.
    EXPECT_THAT(loaded.problems[i].what, HasSubstr(c.problems[i].second));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, NetworkSettingsParse,
    ::testing::Values(
        ParseCase{"every key",
                  R"({
          "downloadPage": "https://share.example.org/get/",
          "trackers": ["wss://tracker.example.org/announce", "ws://10.0.0.2:8000"],
          "iceServers": [
            { "urls": "stun:stun.example.org:3478" },
            { "urls": ["turn:turn.example.org:3478?transport=udp", "turns:[2001:db8::1]:5349?transport=tcp"],
              "username": "u", "credential": "secret" }
          ],
          "iceServersUrl": "https://turn.example.org/credentials?user=me"
        })",
                  everything(),
                  {}},
        ParseCase{"an empty object changes nothing", "{}", {}, {}},
        ParseCase{"no ICE servers at all is a choice", R"({"iceServers": []})", withIce({}), {}},
        ParseCase{"a local download page over plain http",
                  R"({"downloadPage": "http://127.0.0.1:8080"})",
                  withPage("http://127.0.0.1:8080"),
                  {}},
        // Whole files.
        ParseCase{"not JSON", "{\n  \"trackers\": [\"wss://a\",]\n}", {}, {{"", "not valid JSON (line 2, column 26)"}}},
        ParseCase{"empty file", "", {}, {{"", "not valid JSON (line 1, column 1)"}}},
        ParseCase{"cut short", R"({ "trackers": [)", {}, {{"", "not valid JSON (line 1, column 16)"}}},
        ParseCase{"a number past any double",
                  R"({"trackers": ["wss://a"], "iceServers": 1e999})",
                  {},
                  {{"", "not valid JSON (a number too large)"}}},
        ParseCase{"a list, not an object", R"(["wss://a"])", {}, {{"", "not a list"}}},
        ParseCase{"a text, not an object", R"("wss://a")", {}, {{"", "not a text"}}},
        ParseCase{
            "nested past any need", std::string(200000, '[') + std::string(200000, ']'), {}, {{"", "not a list"}}},
        // One bad key leaves the others.
        ParseCase{"an unknown key",
                  R"({"tracker": ["wss://a"], "trackers": ["wss://b"]})",
                  withTrackers({"wss://b"}),
                  {{"tracker", "not a setting Pellvane knows"}}},
        ParseCase{"download page over http elsewhere",
                  R"({"downloadPage": "http://example.org", "trackers": ["wss://b"]})",
                  withTrackers({"wss://b"}),
                  {{"downloadPage", "is not an https:// address"}}},
        ParseCase{"download page with a fragment",
                  R"({"downloadPage": "https://example.org/#x"})",
                  {},
                  {{"downloadPage", "is not an https:// address"}}},
        ParseCase{"download page with a query",
                  R"({"downloadPage": "https://example.org/?x=1"})",
                  {},
                  {{"downloadPage", "has a “?” part"}}},
        ParseCase{"download page with a user part",
                  R"({"downloadPage": "https://me@example.org"})",
                  {},
                  {{"downloadPage", "is not an https:// address"}}},
        ParseCase{"download page with a space",
                  R"({"downloadPage": "https://example.org/a b"})",
                  {},
                  {{"downloadPage", "is not an https:// address"}}},
        ParseCase{"download page a number", R"({"downloadPage": 443})", {}, {{"downloadPage", "not a number"}}},
        ParseCase{"trackers a text", R"({"trackers": "wss://a"})", {}, {{"trackers", "not a text"}}},
        ParseCase{"trackers empty", R"({"trackers": []})", {}, {{"trackers", "the list is empty"}}},
        ParseCase{"trackers over http",
                  R"({"trackers": ["wss://a", "https://b"]})",
                  {},
                  {{"trackers", "“https://b” is not a ws:// or wss:// address"}}},
        ParseCase{"a long bad value is cut short",
                  R"({"trackers": ["https://)" + std::string(51, 'a') + "é" + std::string(40, 'b') + R"("]})",
                  {},
                  {{"trackers", "“https://" + std::string(51, 'a') + "…” is not a ws://"}}},
        ParseCase{"trackers over udp",
                  R"({"trackers": ["udp://tracker.example.org:1337"]})",
                  {},
                  {{"trackers", "is not a ws:// or wss:// address"}}},
        ParseCase{"tracker without a host", R"({"trackers": ["wss://"]})", {}, {{"trackers", "is not a ws://"}}},
        ParseCase{
            "tracker with a bad port", R"({"trackers": ["wss://a:99999"]})", {}, {{"trackers", "is not a ws://"}}},
        ParseCase{"tracker a number", R"({"trackers": [1]})", {}, {{"trackers", "not a number"}}},
        ParseCase{
            "ICE servers an object", R"({"iceServers": {"urls": "stun:a"}})", {}, {{"iceServers", "not an object"}}},
        ParseCase{
            "ICE server a text", R"({"iceServers": ["stun:a"]})", {}, {{"iceServers", "server 1: expected an object"}}},
        ParseCase{"ICE server without urls",
                  R"({"iceServers": [{"url": "stun:a"}]})",
                  {},
                  {{"iceServers", "“url” is not a member"}}},
        ParseCase{"ICE urls empty",
                  R"({"iceServers": [{"urls": []}]})",
                  {},
                  {{"iceServers", "“urls” must be an address or a list"}}},
        ParseCase{"ICE urls a number", R"({"iceServers": [{"urls": 3478}]})", {}, {{"iceServers", "not a number"}}},
        ParseCase{"ICE over http",
                  R"({"iceServers": [{"urls": "stun:a"}, {"urls": ["http://b"]}]})",
                  {},
                  {{"iceServers", "server 2: “http://b” is not a stun:, turn: or turns: address"}}},
        ParseCase{"stun with slashes",
                  R"({"iceServers": [{"urls": "stun://a:3478"}]})",
                  {},
                  {{"iceServers", "is not a stun:"}}},
        ParseCase{"stun with a transport",
                  R"({"iceServers": [{"urls": "stun:a?transport=udp"}]})",
                  {},
                  {{"iceServers", "is not a stun:"}}},
        ParseCase{"turn with another transport",
                  R"({"iceServers": [{"urls": "turn:a?transport=sctp", "username": "u", "credential": "c"}]})",
                  {},
                  {{"iceServers", "is not a stun:"}}},
        ParseCase{"turn without credentials",
                  R"({"iceServers": [{"urls": "turn:a"}]})",
                  {},
                  {{"iceServers", "needs “username” and “credential”"}}},
        ParseCase{"username a number",
                  R"({"iceServers": [{"urls": "turn:a", "username": 5, "credential": "c"}]})",
                  {},
                  {{"iceServers", "“username” must be a text, not a number"}}},
        ParseCase{"ICE servers URL over http",
                  R"({"iceServersUrl": "http://example.org/ice"})",
                  {},
                  {{"iceServersUrl", "is not an https:// address"}}},
        ParseCase{"ICE servers URL null", R"({"iceServersUrl": null})", {}, {{"iceServersUrl", "not null"}}},
        ParseCase{"every key bad, in the file's order",
                  R"({"trackers": 1, "downloadPage": true})",
                  {},
                  {{"trackers", "not a number"}, {"downloadPage", "not true or false"}}}));

// Files are listed from weakest to strongest. Replacing works on whole keys: the second file's
// trackers take the place of the first file's and are not appended.
TEST(NetworkSettingsLoad, TheLaterFileReplacesKeysItSetsAndKeepsTheRest) {
  const std::vector<SettingsFile> files = {
      {"/etc/pellvane/network.json",
       R"({"downloadPage": "https://corp.example/get", "trackers": ["wss://corp.example/t"], "iceServers": []})",
       {}},
      {"/home/u/.config/pellvane/network.json",
       R"({"trackers": ["wss://mine.example/t"], "iceServersUrl": "https://mine.example/ice"})",
       {}},
  };
  const LoadedSettings loaded = loadNetworkSettings(files);
  NetworkSettings expected;
  expected.downloadPage = "https://corp.example/get";
  expected.trackers = {"wss://mine.example/t"};
  // The first file's empty list has to survive, since the second file does not mention the key.
  // The type is spelled out because assigning a bare {} to an optional would clear it.
  expected.iceServers = std::vector<IceServer>{};
  expected.iceServersUrl = "https://mine.example/ice";
  EXPECT_EQ(loaded.settings, expected);
  EXPECT_TRUE(loaded.problems.empty());
  // No problems give an empty line, so a caller can tell that there is nothing to show.
  EXPECT_EQ(problemLine(loaded.problems), "");
}

TEST(NetworkSettingsLoad, ABadKeyOrFileLeavesWhatCameBefore) {
  // The third entry has no text but a reason, as for a file that could not be read; the fourth has
  // text that is not valid JSON.
  const std::vector<SettingsFile> files = {
      {"/etc/pellvane/network.json", R"({"trackers": ["wss://corp.example/t"]})", {}},
      {"/home/u/.config/pellvane/network.json",
       R"({"trackers": ["http://x"], "downloadPage": "https://mine.example"})",
       {}},
      {"/unreadable/network.json", std::nullopt, "Permission denied (os error 13)"},
      {"/broken/network.json", "{", {}},
  };
  const LoadedSettings loaded = loadNetworkSettings(files);
  // The second file's bad trackers do not wipe out the first file's good ones.
  NetworkSettings expected = withTrackers({"wss://corp.example/t"});
  // Taken from the same file as the rejected trackers, because keys are judged one at a time.
  expected.downloadPage = "https://mine.example";
  EXPECT_EQ(loaded.settings, expected);
  // One problem each from the second, third and fourth files, in that order; the first file is
  // clean of them.
  ASSERT_EQ(loaded.problems.size(), 3U);
  // The reason given with the unread file is passed on word for word, and the empty key marks a
  // problem of the whole file.
  EXPECT_EQ(loaded.problems[1], (SettingsProblem{"/unreadable/network.json", "", "Permission denied (os error 13)"}));
  // The line spells out the first problem and only counts the others: three in all give "(and 2
  // more)".
  EXPECT_EQ(problemLine(loaded.problems),
            "Network settings: “trackers” in /home/u/.config/pellvane/network.json was not used — “http://x” is not a "
            "ws:// or wss:// address (and 2 more).");
}

TEST(NetworkSettingsLoad, OneProblemOfTheWholeFileNamesTheFile) {
  const LoadedSettings loaded = parseNetworkSettings(kFile, "[]");
  // With an empty key the sentence names the file alone, and a single problem gets no count at its
  // end.
  EXPECT_EQ(problemLine(loaded.problems),
            "Network settings: /etc/pellvane/network.json was not used — expected an object of settings, not a list.");
}

TEST(NetworkSettingsPage, TheTrackersSetReplaceTheWholeAnnounceList) {
  // One tracker set gives a list of exactly one; none of the defaults is mixed in.
  EXPECT_EQ(announceUrls(withTrackers({"ws://127.0.0.1:8000"})), std::vector<std::string>{"ws://127.0.0.1:8000"});
  // Unset trackers give the built-in list. Its length and last entry are fixed here, so a change
  // to the defaults has to be made here too.
  const std::vector<std::string> defaults = announceUrls({});
  EXPECT_EQ(defaults.size(), 8U);
  EXPECT_EQ(defaults.back(), "wss://tracker.webtorrent.dev");
}

TEST(NetworkSettingsPage, EachKeyOrNullForTheDefault) {
  // The JSON is compared as text, so the order of the keys matters, and an unset key must appear
  // as null and not be left out.
  EXPECT_EQ(pageSettings({}).dump(), R"({"downloadPage":null,"trackers":null,"iceServers":null,"iceServersUrl":null})");
  // Inside a server the rule is different: without a user the two members are missing, not null.
  // "urls" is a list even for one address.
  EXPECT_EQ(pageSettings(everything()).dump(),
            R"({"downloadPage":"https://share.example.org/get",)"
            R"("trackers":["wss://tracker.example.org/announce","ws://10.0.0.2:8000"],)"
            R"("iceServers":[{"urls":["stun:stun.example.org:3478"]},)"
            R"({"urls":["turn:turn.example.org:3478?transport=udp","turns:[2001:db8::1]:5349?transport=tcp"],)"
            R"("username":"u","credential":"secret"}],)"
            R"("iceServersUrl":"https://turn.example.org/credentials?user=me"})");
}

}  // namespace
}  // namespace pellvane::core::network
