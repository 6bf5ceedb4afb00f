/*
 * Parses semantic versions into three numbers and two identifier lists, writes them back as text
 * and orders them. parse cuts the text at '+', then '-', then the dots, and passes the pieces to
 * parseNumber and parseIdentifiers, which receive the whole text only to quote it in errors. The
 * ordering goes through the numbers first and then both lists. Equality is defined by that same
 * ordering, so a change to the comparison also changes which versions count as equal.
 */
#include "core/update/semantic_version.h"

#include <algorithm>
#include <limits>

namespace pellvane::core::update {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isIdentifierChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// The test for emptiness is needed because all_of is true for an empty string.
bool isNumeric(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isDigit); }

Error invalid(std::string_view text, const std::string& reason) {
  return makeError(ErrorCode::Format, "invalid semantic version \"" + std::string(text) + "\": " + reason);
}

Result<std::uint64_t> parseNumber(std::string_view whole, std::string_view part, const char* name) {
  if (part.empty()) {
    return invalid(whole, std::string("the ") + name + " number is empty");
  }
  if (!isNumeric(part)) {
    return invalid(whole, std::string("the ") + name + " number is not a number");
  }
  // A lone "0" is valid, while "01" is refused.
  if (part.size() > 1 && part.front() == '0') {
    return invalid(whole, std::string("the ") + name + " number has a leading zero");
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying that value * 10 + digit still fits. The maximum is
    // 18446744073709551615, so after 1844674407370955161 a digit of 5 passes, while 6 lowers the
    // limit to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return invalid(whole, std::string("the ") + name + " number is too large");
    }
    value = value * 10 + digit;
  }
  return value;
}

Result<std::vector<std::string>> parseIdentifiers(std::string_view whole, std::string_view part, bool preRelease) {
  const char* what = preRelease ? "pre-release" : "build";
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = part.find('.', start);
    const std::string_view id =
        part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Covers a part that is empty as a whole, as in "1.2.3-", as well as a doubled, leading or
    // trailing dot.
    if (id.empty()) {
      return invalid(whole, std::string("a ") + what + " identifier is empty");
    }
    if (!std::all_of(id.begin(), id.end(), isIdentifierChar)) {
      return invalid(whole, std::string("a ") + what + " identifier has a character other than [0-9A-Za-z-]");
    }
    // "01" is refused here, but "0" and "01a" pass, the latter because it is not numeric.
    if (preRelease && isNumeric(id) && id.size() > 1 && id.front() == '0') {
      return invalid(whole, "a numeric pre-release identifier has a leading zero");
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Keeps the last character, so "000" becomes "0" and not an empty string.
std::string_view stripLeadingZeros(std::string_view s) {
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  return s;
}

// Numeric identifiers may be longer than any integer type: compare by length
// without leading zeros, then digit by digit.
std::strong_ordering compareIdentifier(std::string_view a, std::string_view b) {
  const bool aNum = isNumeric(a);
  const bool bNum = isNumeric(b);
  if (aNum && bNum) {
    const std::string_view sa = stripLeadingZeros(a);
    const std::string_view sb = stripLeadingZeros(b);
    // Without leading zeros the longer number is the larger: "10" ranks above "9", which a plain
    // text comparison would reverse.
    if (sa.size() != sb.size()) return sa.size() <=> sb.size();
    if (const int c = sa.compare(sb); c != 0) return c <=> 0;
    // Reached with differing text only by build identifiers, since parse refuses leading zeros in
    // pre-release numbers.
    return a.compare(b) <=> 0;
  }
  if (aNum != bNum) return aNum ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compareIdentifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto c = compareIdentifier(a[i], b[i]); c != 0) return c;
  }
  // An empty list ranks below any other. That suits build parts but is the reverse of the
  // pre-release rule, so operator<=> deals with a missing pre-release before it calls this.
  return a.size() <=> b.size();
}

std::string joinDots(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    // Parsed identifiers are never empty, so an empty `out` means that the first one is still to
    // come.
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

}  // namespace

Result<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  std::string_view rest = text;
  std::string_view buildPart;
  std::string_view prePart;
  // These flags tell "1.2.3-", which is an error, from "1.2.3", which is not; the empty views
  // alone look the same.
  bool hasBuild = false;
  bool hasPre = false;
  // '+' must be cut off first, because build identifiers may contain '-': in "1.0.0+a-b" a search
  // for '-' first would take "b" for a pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    buildPart = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    hasBuild = true;
  }
  // Only the first '-' separates, so "1.0.0-a-b" has the single pre-release identifier "a-b".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    prePart = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    hasPre = true;
  }

  const auto dot1 = rest.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : rest.find('.', dot1 + 1);
  if (dot1 == std::string_view::npos || dot2 == std::string_view::npos ||
      rest.find('.', dot2 + 1) != std::string_view::npos) {
    return invalid(text, "expected MAJOR.MINOR.PATCH");
  }

  SemanticVersion v;
  auto major = parseNumber(text, rest.substr(0, dot1), "major");
  if (!major) return std::move(major).error();
  auto minor = parseNumber(text, rest.substr(dot1 + 1, dot2 - dot1 - 1), "minor");
  if (!minor) return std::move(minor).error();
  auto patch = parseNumber(text, rest.substr(dot2 + 1), "patch");
  if (!patch) return std::move(patch).error();
  v.major_ = *major;
  v.minor_ = *minor;
  v.patch_ = *patch;

  if (hasPre) {
    auto ids = parseIdentifiers(text, prePart, true);
    if (!ids) return std::move(ids).error();
    v.preRelease_ = std::move(*ids);
  }
  if (hasBuild) {
    auto ids = parseIdentifiers(text, buildPart, false);
    if (!ids) return std::move(ids).error();
    v.build_ = std::move(*ids);
  }
  return v;
}

std::string SemanticVersion::toString() const {
  std::string out = std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(patch_);
  // Appended piece by piece: `"-" + string` trips GCC 12's -Wrestrict at -O3.
  if (!preRelease_.empty()) {
    out += '-';
    out += joinDots(preRelease_);
  }
  if (!build_.empty()) {
    out += '+';
    out += joinDots(build_);
  }
  return out;
}

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (const auto c = a.major_ <=> b.major_; c != 0) return c;
  if (const auto c = a.minor_ <=> b.minor_; c != 0) return c;
  if (const auto c = a.patch_ <=> b.patch_; c != 0) return c;
  // A version without a pre-release part ranks above one with it.
  if (a.preRelease_.empty() != b.preRelease_.empty()) {
    return a.preRelease_.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (const auto c = compareIdentifiers(a.preRelease_, b.preRelease_); c != 0) return c;
  // Semver itself ignores build metadata in precedence; here it breaks ties, so 1.0.0 < 1.0.0+1 <
  // 1.0.0+2.
  return compareIdentifiers(a.build_, b.build_);
}

}  // namespace pellvane::core::update
