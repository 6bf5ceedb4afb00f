#include "core/torrent/clutter_filter.h"

namespace pellvane::core::torrent {
namespace {

// What "." in a JavaScript regular expression does not match: the line
// terminators LF, CR, U+2028 and U+2029.
bool holdsLineTerminator(std::string_view text) noexcept {
  return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos ||
         text.find("\xE2\x80\xA8") != std::string_view::npos || text.find("\xE2\x80\xA9") != std::string_view::npos;
}

}  // namespace

bool isClutterName(std::string_view name) noexcept {
  if (name.empty() || name.front() != '.') return false;
  // The rules of junk's list that a name starting with "." can meet.
  if (name == ".DS_Store" || name == ".AppleDouble" || name == ".LSOverride" || name == ".Spotlight-V100") return true;
  if (name.starts_with("._")) return true;                           // ^\._.*
  if (name.find(".Trashes") != std::string_view::npos) return true;  // \.Trashes
  if (name.ends_with("~") || name.ends_with("@eaDir")) return true;  // ~$ and @eaDir$
  // ^\..*\.swp$: a dot, then anything but line terminators, then ".swp".
  return name.size() >= 5 && name.ends_with(".swp") && !holdsLineTerminator(name.substr(1, name.size() - 5));
}

}  // namespace pellvane::core::torrent
