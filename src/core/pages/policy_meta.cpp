#include "core/pages/policy_meta.h"

#include "core/pages/content_policy.h"

#include <algorithm>
#include <cctype>

namespace pellvane::core {
namespace {

std::string escapeAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Position just after the start tag named `tag` ("<head" + attributes + ">"),
// matched without regard to case; npos when there is none.
std::size_t afterStartTag(std::string_view html, std::string_view tag) {
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  for (std::size_t at = 0; at + tag.size() < html.size(); ++at) {
    if (html[at] != '<') continue;
    bool match = true;
    for (std::size_t k = 0; k < tag.size() && match; ++k) match = lower(html[at + 1 + k]) == tag[k];
    if (!match) continue;
    const std::size_t next = at + 1 + tag.size();
    if (next < html.size() &&
        (html[next] == '>' || html[next] == '/' || std::isspace(static_cast<unsigned char>(html[next])))) {
      const std::size_t close = html.find('>', next);
      return close == std::string_view::npos ? std::string_view::npos : close + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string withPolicyMeta(std::string_view html, std::string_view policy) {
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escapeAttribute(policy) + "\">";
  std::string out;
  out.reserve(html.size() + meta.size() + 16);
  if (const std::size_t head = afterStartTag(html, "head"); head != std::string_view::npos) {
    out.append(html.substr(0, head)).append(meta).append(html.substr(head));
    return out;
  }
  // No <head> start tag: the parser opens the head for a leading meta element.
  std::size_t at = afterStartTag(html, "html");
  if (at == std::string_view::npos) at = afterStartTag(html, "!doctype");
  if (at == std::string_view::npos) at = 0;
  out.append(html.substr(0, at)).append("<head>").append(meta).append("</head>").append(html.substr(at));
  return out;
}

LowercasedHeaderPolicy policyForLowercasedHeader(std::string_view policy) {
  const auto changedByLowercase = [](const std::string& source) {
    return std::any_of(source.begin(), source.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  };
  LowercasedHeaderPolicy out;
  const ContentPolicy parsed = ContentPolicy::parse(policy);
  std::string header;
  for (const auto& [name, sources] : parsed.directives()) {
    // Directive names are matched without regard to case.
    std::string directive;
    for (char c : name) directive += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t kept = 0;
    for (const std::string& source : sources) {
      if (changedByLowercase(source)) {
        out.needsMeta = true;
        continue;
      }
      directive += ' ' + source;
      ++kept;
    }
    // A directive whose every source was left out allows nothing: the page
    // breaks visibly rather than the header allowing more than the policy.
    if (kept == 0 && !sources.empty()) directive += " 'none'";
    if (!header.empty()) header += "; ";
    header += directive;
  }
  out.header = std::move(header);
  return out;
}

}  // namespace pellvane::core
