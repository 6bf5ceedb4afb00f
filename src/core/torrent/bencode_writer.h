#pragma once
// A bencode (BEP 3) encoder that writes straight into one buffer: integers,
// byte strings, lists and dictionaries. Dictionary keys must be given in
// strictly increasing byte order, as BEP 3 requires; a key out of order, a
// value without its key, an unbalanced end() or a second top-level value is a
// misuse that take() reports instead of returning malformed bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.h"

namespace pellvane::core::torrent {

class BencodeWriter {
 public:
  void integer(std::int64_t value);
  void bytes(std::string_view value);
  // A value encoded elsewhere, taken verbatim (one whole value).
  void encoded(std::string_view value);
  void beginList();
  void beginDictionary();
  // The key of the dictionary entry whose value comes next.
  void key(std::string_view name);
  // Closes the innermost open list or dictionary.
  void end();

  // The encoded value; fails when the writer was misused or left open.
  [[nodiscard]] Result<std::string> take() &&;

 private:
  struct Level {
    bool dictionary = false;
    bool keyPending = false;  // a key was written and its value has not
    bool anyKey = false;
    std::string lastKey;
  };

  // Checks that a value may stand here; records the misuse otherwise.
  bool valueAllowed();
  void misuse(std::string_view what);

  std::string out_;
  std::vector<Level> open_;
  bool topLevelDone_ = false;
  std::string misuse_;
};

}  // namespace pellvane::core::torrent
