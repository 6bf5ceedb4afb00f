/*
 * Parses a policy text into an ordered list of directives and, for one page at a time, writes
 * fresh nonces into the HTML and the matching sources into a copy of that list. Completing works
 * on the copy, so the parsed policy stays as it was and can serve any number of pages. The HTML
 * has to be filled before the directives are extended, because the nonces drawn there are the ones
 * the policy must name.
 */
#include "core/pages/content_policy.h"

#include <algorithm>

namespace pellvane::core {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// Replaces each occurrence of the placeholder by its own fresh nonce.
std::vector<std::string> fillNonces(std::string& html, std::string_view placeholder, NonceSource& nonces) {
  std::vector<std::string> drawn;
  std::string out;
  out.reserve(html.size());
  std::size_t from = 0;
  // The search resumes behind the placeholder in the source text, so a nonce already written to
  // the output is never scanned again.
  for (std::size_t at = html.find(placeholder); at != std::string::npos; at = html.find(placeholder, from)) {
    out.append(html, from, at - from);
    std::string nonce = std::to_string(nonces.next());
    out += nonce;
    drawn.push_back(std::move(nonce));
    from = at + placeholder.size();
  }
  if (drawn.empty()) return drawn;
  out.append(html, from, std::string::npos);
  html = std::move(out);
  return drawn;
}

void extend(std::vector<ContentPolicy::Directive>& directives, std::string_view name,
            const std::vector<std::string>& nonces, const std::vector<std::string>& hashes) {
  // With nothing to add the list stays untouched; an extra style-src would stop the browser from
  // falling back to default-src.
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(), [name](const auto& d) { return d.first == name; });
  if (it == directives.end()) {
    directives.emplace_back(std::string(name), std::vector<std::string>{});
    // Appending may move the vector's storage, so the iterator has to be taken again.
    it = std::prev(directives.end());
  }
  auto& sources = it->second;
  // Once the directive exists, default-src no longer covers it, so without 'self' the page's own
  // files could be blocked. Example: "script-src blob:" with nonce 7 becomes "script-src 'self'
  // blob: 'nonce-7'", followed by the hashes.
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
    sources.insert(sources.begin(), "'self'");
  }
  for (const auto& nonce : nonces) sources.push_back("'nonce-" + nonce + "'");
  sources.insert(sources.end(), hashes.begin(), hashes.end());
}

}  // namespace

ContentPolicy ContentPolicy::parse(std::string_view text) {
  ContentPolicy policy;
  std::size_t from = 0;
  // A text ending in ";" gives one last empty piece, which the word check skips; the step past the
  // end then stops the loop.
  while (from <= text.size()) {
    std::size_t end = text.find(';', from);
    if (end == std::string_view::npos) end = text.size();
    std::vector<std::string> words = splitWords(text.substr(from, end - from));
    if (!words.empty()) {
      std::string name = std::move(words.front());
      words.erase(words.begin());
      const bool seen = std::any_of(policy.directives_.begin(), policy.directives_.end(),
                                    [&name](const auto& d) { return d.first == name; });
      if (!seen) policy.directives_.emplace_back(std::move(name), std::move(words));
    }
    from = end + 1;
  }
  return policy;
}

CompletedPage ContentPolicy::complete(std::string_view html, const PolicyHashes& hashes, NonceSource& nonces) const {
  CompletedPage page{std::string(html), {}};
  const std::vector<std::string> scriptNonces = fillNonces(page.html, kScriptNoncePlaceholder, nonces);
  const std::vector<std::string> styleNonces = fillNonces(page.html, kStyleNoncePlaceholder, nonces);

  ContentPolicy completed = *this;
  extend(completed.directives_, "script-src", scriptNonces, hashes.script);
  extend(completed.directives_, "style-src", styleNonces, hashes.style);
  page.policy = completed.text();
  return page;
}

std::string ContentPolicy::text() const {
  std::string out;
  for (const auto& [name, sources] : directives_) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& source : sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

}  // namespace pellvane::core
