// Semantic versions from any text, and the order the updater decides by. The
// input is cut at newlines into up to three versions; those that parse must
// read back as their text, and the order on them must be a total order:
// reflexive, antisymmetric, transitive, with equality meaning the same text.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "core/update/semantic_version.h"

namespace {

using pellvane::core::update::SemanticVersion;

void require(bool condition) {
  if (!condition) std::abort();
}

std::strong_ordering flipped(std::strong_ordering o) { return 0 <=> o; }

void checkPair(const SemanticVersion& a, const SemanticVersion& b) {
  const auto ab = a <=> b;
  require(flipped(b <=> a) == ab);                       // antisymmetric
  require((ab == 0) == (a.toString() == b.toString()));  // equal only as the same version
  require((ab == 0) == (a == b));
  require((a < b) + (a == b) + (a > b) == 1);  // exactly one holds
}

void checkTriple(const SemanticVersion& a, const SemanticVersion& b, const SemanticVersion& c) {
  if (a <= b && b <= c) require(a <= c);
  if (a < b && b < c) require(a < c);
  if (a == b && b == c) require(a == c);
}

// Every ordering of the three, so that each transitivity case is tried.
void checkAllTriples(const std::array<SemanticVersion, 3>& v) {
  static constexpr int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& order : kOrders) checkTriple(v[order[0]], v[order[1]], v[order[2]]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<SemanticVersion> parsed;
  for (int i = 0; i < 3; ++i) {
    const std::size_t nl = rest.find('\n');
    const std::string_view text = rest.substr(0, nl);
    auto version = SemanticVersion::parse(text);
    if (version) {
      require(version->toString() == text);
      require(*version == *version);
      parsed.push_back(std::move(*version));
    } else {
      require(!version.error().message.empty());
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  for (const auto& a : parsed) {
    for (const auto& b : parsed) checkPair(a, b);
  }
  if (parsed.size() == 3) checkAllTriples({parsed[0], parsed[1], parsed[2]});
  return 0;
}
