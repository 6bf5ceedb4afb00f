/*
 * Turns the endpoint's JSON answer into a checked UpdateManifest and picks the download for a
 * platform from it. The parser fills the object field by field and returns at the first fault, so
 * a caller receives either a complete manifest or an error naming the field. Either the platform
 * map or the top-level download is filled, and downloadFor relies on that choice. The parsed JSON
 * is kept alongside the extracted fields.
 */
#include "core/update/update_manifest.h"

#include <stdexcept>

namespace pellvane::core::update {
namespace {

// The raw object travels on to the page and is serialised again there;
// absurd nesting is refused here rather than risking the serialiser's stack.
constexpr int kMaxDepth = 64;

// Not derived from the JSON library's exception type, so the parser can report it apart from a
// syntax error.
struct TooDeep : std::runtime_error {
  TooDeep() : std::runtime_error("nested too deeply") {}
};

Error fieldNotSet(std::string_view field) {
  return makeError(ErrorCode::Format, "the `" + std::string(field) + "` field was not set on the updater response");
}

Error invalidValue(std::string_view field, std::string_view reason) {
  return makeError(ErrorCode::Format, "invalid value for `" + std::string(field) + "`: " + std::string(reason));
}

// An optional string member: absent or null gives nullopt.
Result<std::optional<std::string>> optionalString(const nlohmann::json& obj, const char* key) {
  // There are three outcomes: an error for a wrong type, an empty optional for absent or null, and
  // the string itself. Callers must test the Result before the optional inside it.
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return invalidValue(key, "expected a string");
  return std::optional<std::string>{it->get<std::string>()};
}

}  // namespace

Result<UpdateManifest> UpdateManifest::parse(std::string_view body) {
  UpdateManifest m;
  try {
    m.raw_ =
        nlohmann::json::parse(body.begin(), body.end(), [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          // Throwing from the callback stops the parse at once: depth 64 is still accepted, 65 is
          // not.
          if (depth > kMaxDepth) throw TooDeep();
          return true;
        });
  } catch (const TooDeep&) {
    return makeError(ErrorCode::Format, "the updater response is nested too deeply");
  } catch (const nlohmann::json::exception& e) {
    return makeError(ErrorCode::Format, std::string("the updater response is not valid JSON: ") + e.what());
  }
  if (!m.raw_.is_object()) {
    return makeError(ErrorCode::Format, "the updater response is not a JSON object");
  }
  const nlohmann::json& obj = m.raw_;

  auto version = optionalString(obj, "version");
  if (!version) return std::move(version).error();
  if (!version->has_value()) return fieldNotSet("version");
  m.versionText_ = **version;
  auto parsed = SemanticVersion::parse(m.versionText_);
  if (!parsed) return invalidValue("version", parsed.error().message);
  m.version_ = std::move(*parsed);

  auto notes = optionalString(obj, "notes");
  if (!notes) return std::move(notes).error();
  m.notes_ = std::move(*notes);

  auto pubDate = optionalString(obj, "pub_date");
  if (!pubDate) return std::move(pubDate).error();
  if (pubDate->has_value()) {
    auto date = Rfc3339DateTime::parse(**pubDate);
    if (!date) return invalidValue("pub_date", date.error().message);
    m.pubDate_ = std::move(*date);
  }

  const auto platforms = obj.find("platforms");
  // A null `platforms` counts as absent and leads to the top-level form.
  if (platforms != obj.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return invalidValue("platforms", "expected an object");
    std::map<std::string, PlatformDownload, std::less<>> entries;
    // Every entry is checked, including those for other platforms, so one malformed entry rejects
    // the whole manifest.
    for (const auto& [key, entry] : platforms->items()) {
      const std::string where = "platforms." + key;
      if (!entry.is_object()) return invalidValue(where, "expected an object");
      auto url = optionalString(entry, "url");
      // The helper's own error would name just "url"; it is replaced so that the message carries
      // the full path, such as `platforms.linux-x86_64.url`.
      if (!url) return invalidValue(where + ".url", "expected a string");
      if (!url->has_value()) return fieldNotSet(where + ".url");
      auto signature = optionalString(entry, "signature");
      if (!signature) return invalidValue(where + ".signature", "expected a string");
      if (!signature->has_value()) return fieldNotSet(where + ".signature");
      entries.emplace(key, PlatformDownload{**url, **signature});
    }
    m.platforms_ = std::move(entries);
  } else {
    auto url = optionalString(obj, "url");
    if (!url) return std::move(url).error();
    if (!url->has_value()) return fieldNotSet("url");
    auto signature = optionalString(obj, "signature");
    if (!signature) return std::move(signature).error();
    if (!signature->has_value()) return fieldNotSet("signature");
    m.topLevel_ = PlatformDownload{**url, **signature};
  }
  return m;
}

Result<PlatformDownload> UpdateManifest::downloadFor(const std::vector<std::string>& candidates) const {
  // Without a platform map the candidates play no part; the parser has made sure that topLevel_
  // was filled.
  if (!platforms_) return topLevel_;
  // The order of the candidates decides, not the order of the map, so callers must put the
  // preferred key first.
  for (const auto& key : candidates) {
    if (const auto it = platforms_->find(key); it != platforms_->end()) return it->second;
  }
  // Two candidates a and b are listed as "`a` or `b`".
  std::string names;
  for (const auto& key : candidates) {
    if (!names.empty()) names += " or ";
    names += "`" + key + "`";
  }
  return makeError(ErrorCode::NotFound, "the updater response has no download for the platform " + names);
}

}  // namespace pellvane::core::update
