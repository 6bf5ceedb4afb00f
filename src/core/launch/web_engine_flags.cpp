/*
 * Adds one feature to a line of browser switches while keeping the rest of the user's text as
 * typed. tokens splits the line and remembers where each switch ends; switchValue and lists then
 * look inside a switch. webEngineFlags edits a copy of the original line at the remembered
 * position, so quotes and spacing survive.
 */
#include "core/launch/web_engine_flags.h"

#include <optional>
#include <vector>

namespace pellvane::core {
namespace {

// One switch as Qt reads it: its text without quotes, and where it ends in
// the variable.
struct Token {
  std::string text;
  // Index in the original line just past the switch, its closing quote included, so text inserted
  // there still belongs to the same switch.
  std::size_t end = 0;
};

std::vector<Token> tokens(std::string_view flags) {
  std::vector<Token> out;
  std::optional<Token> current;
  bool quoted = false;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const char c = flags[i];
    if (c == '"') {
      quoted = !quoted;
      // A quote starts a switch even when nothing is inside it, so a lone pair of quotes gives a
      // token with empty text.
      if (!current) current = Token{};
    } else if (c == ' ' && !quoted) {
      if (current) out.push_back(*std::move(current));
      current.reset();
      continue;
    } else {
      if (!current) current = Token{};
      current->text += c;
    }
    current->end = i + 1;
  }
  if (current) out.push_back(*std::move(current));
  return out;
}

// The feature list of `--name=a,b` (or `-name=a,b`), if the token is that switch.
std::optional<std::string_view> switchValue(std::string_view token, std::string_view name) {
  for (const std::string_view prefix : {std::string_view("--"), std::string_view("-")}) {
    if (!token.starts_with(prefix)) continue;
    const std::string_view rest = token.substr(prefix.size());
    if (rest.size() > name.size() && rest.starts_with(name) && rest[name.size()] == '=') {
      return rest.substr(name.size() + 1);
    }
    // A token that starts with "--" also starts with "-", so the first prefix that fits settles
    // the answer.
    return std::nullopt;
  }
  return std::nullopt;
}

bool lists(std::string_view features, std::string_view feature) {
  while (!features.empty()) {
    const std::size_t comma = features.find(',');
    std::string_view item = features.substr(0, comma);
    // A feature may carry a field trial: Name<Trial.
    item = item.substr(0, item.find('<'));
    // The whole name must match, case included; a longer name that merely begins with `feature`
    // does not count.
    if (item == feature) return true;
    if (comma == std::string_view::npos) break;
    features.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::string webEngineFlags(std::string_view given) {
  const std::vector<Token> switches = tokens(given);
  const Token* lastDisable = nullptr;
  for (const Token& token : switches) {
    if (const auto enabled = switchValue(token.text, "enable-features");
        enabled && lists(*enabled, kDisabledEngineFeature)) {
      return std::string(given);
    }
    if (const auto disabled = switchValue(token.text, "disable-features")) {
      if (lists(*disabled, kDisabledEngineFeature)) return std::string(given);
      lastDisable = &token;
    }
  }
  std::string out(given);
  // Chromium keeps only the last --disable-features: extend that one.
  if (lastDisable != nullptr) {
    const bool empty = switchValue(lastDisable->text, "disable-features")->empty();
    // For "--disable-features=A --x" the switch ends at 20, so ",WebRtcHideLocalIpsWithMdns" goes
    // in right after "A" and " --x" follows unchanged. An empty list takes no comma.
    out.insert(lastDisable->end, (empty ? "" : ",") + std::string(kDisabledEngineFeature));
    return out;
  }
  if (!out.empty() && out.back() != ' ') out += ' ';
  out += "--disable-features=";
  out += kDisabledEngineFeature;
  return out;
}

}  // namespace pellvane::core
