#pragma once
// Compiled only into test builds (PELLVANE_TEST_HOOKS): a local socket named by
// PELLVANE_TEST_HOOK_SOCKET through which tests simulate what needs a person
// at the desktop, such as dropping files on a window. One JSON object per
// line in, one per line out:
//   {"op":"drop","label":"main","paths":["/a","/b"],"leave":false}
//       -> {"ok":true,"enter":bool,"move":bool,"drop":bool}
//   {"op":"windows"} -> {"ok":true,"windows":["main",...]}
//   {"op":"drop_uri_list","label":"main","uris":["https://example.org/"],
//    "formats":{"chromium/x-renderer-taint":"https://example.org"}}
//       -> {"ok":true,"enter":bool,"move":bool,"drop":bool}; the addresses are
//       taken as encoded (file:///tmp/a%FF is the byte 0xFF), "formats" is optional
//   {"op":"hold","operation":"window_title"} -> {"ok":true}: its calls wait
//   {"op":"release","value":any} -> {"ok":true,"held":n}: the oldest held call
//       is answered with the value; {"op":"held"} -> {"ok":true,"held":n}

namespace pellvane::shell {
class Application;
}

namespace pellvane::shell::testing {

void installTestHooks(Application& app);

}  // namespace pellvane::shell::testing
