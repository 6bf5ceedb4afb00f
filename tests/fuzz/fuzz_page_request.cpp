// A request for one of the program's own pages, with any path, any policy
// text and any page content: which file answers, and the policy completed
// for the response (nonces in the page, the policy header, the policy as a
// meta element). Every path is answered by a file of the table; a completed
// page keeps no placeholder and its policy reads back as itself.
#include <brotli/encode.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/pages/content_policy.h"
#include "core/pages/page_server.h"
#include "core/pages/page_table.h"
#include "core/pages/policy_meta.h"
#include "core/pages/request_path.h"
#include "core/util/percent_encoding.h"

namespace {

using namespace pellvane::core;

void require(bool condition) {
  if (!condition) std::abort();
}

class CountingNonces : public NonceSource {
 public:
  std::uint64_t next() override { return ++last_; }

 private:
  std::uint64_t last_ = 0;
};

// The smallest window: each run compresses its page, and a large window costs
// more to set up than the page takes to compress.
std::vector<std::uint8_t> compressed(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  require(BrotliEncoderCompress(0, BROTLI_MIN_WINDOW_BITS, BROTLI_MODE_GENERIC, text.size(),
                                reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()) == BROTLI_TRUE);
  out.resize(size);
  return out;
}

constexpr std::array<std::string_view, 2> kScriptHashes = {"'sha256-AAAA'", "'sha256-BBBB'"};

bool holds(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string urlPath = input.ConsumeRandomLengthString(256);
  const std::string policyText =
      input.ConsumeBool() ? std::string(kCompiledPolicy) : input.ConsumeRandomLengthString(512);
  // A file whose stored stream comes from the input and may lie about its size.
  const std::string damaged = input.ConsumeRandomLengthString(256);
  const std::size_t damagedSize = input.ConsumeIntegralInRange<std::size_t>(0, 1 << 16);
  const std::string page = input.ConsumeRemainingBytesAsString();

  require(percentDecode(percentEncode(urlPath)) == urlPath);

  const std::vector<std::uint8_t> pageStored = compressed(page);
  static const std::vector<std::uint8_t> kScriptStored = compressed("console.log(1)\n");
  const auto* damagedBytes = reinterpret_cast<const std::uint8_t*>(damaged.data());
  const std::array<EmbeddedFile, 5> files{{
      {"index.html", pageStored, page.size()},
      {"share.html", pageStored, page.size()},
      {"docs/index.html", pageStored, page.size()},
      {"assets/main.js", kScriptStored, 15},
      {"raw.html", {damagedBytes, damaged.size()}, damagedSize},
  }};
  const PageTable table(EmbeddedPages{files, kScriptHashes});
  CountingNonces nonces;
  const ContentPolicy policy = ContentPolicy::parse(policyText);
  require(ContentPolicy::parse(policy.text()).text() == policy.text());
  const PageServer server(table, policy, nonces);

  const std::string key = resolveRequestPath(urlPath, [&table](std::string_view p) { return table.contains(p); });
  require(table.contains(key));
  const auto served = server.serve(urlPath);
  if (!served) {
    require(key == "raw.html");  // only a damaged stream may fail
    return 0;
  }
  require(served->path == key);
  require(served->mimeType == PageTable::mimeType(key));
  if (!served->contentSecurityPolicy) {
    require(!key.ends_with(".html"));
    return 0;
  }
  const std::string& body = served->body;
  const std::string& completed = *served->contentSecurityPolicy;
  require(!holds(body, kScriptNoncePlaceholder) && !holds(body, kStyleNoncePlaceholder));
  require(ContentPolicy::parse(completed).text() == completed);
  require(holds(completed, "'sha256-AAAA' 'sha256-BBBB'"));
  if (key != "raw.html" && holds(page, kScriptNoncePlaceholder)) require(holds(completed, "'nonce-"));

  const std::string withMeta = withPolicyMeta(body, completed);
  require(holds(withMeta, "<meta http-equiv=\"Content-Security-Policy\" content=\""));
  require(withMeta.size() > body.size());
  return 0;
}
