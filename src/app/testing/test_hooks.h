#pragma once
// Compiled only into test builds (PELLVANE_TEST_HOOKS): a local socket named by
// PELLVANE_TEST_HOOK_SOCKET through which tests simulate what needs a person
// at the desktop, such as dropping files on a window. One JSON object per
// line in, one per line out:
//   {"op":"drop","label":"main","paths":["/a","/b"],"leave":false}
//       -> {"ok":true,"enter":bool,"move":bool,"drop":bool}
//   {"op":"windows"} -> {"ok":true,"windows":["main",...]}

namespace pellvane::app {
class Application;
}

namespace pellvane::app::testing {

void installTestHooks(Application& app);

}  // namespace pellvane::app::testing
