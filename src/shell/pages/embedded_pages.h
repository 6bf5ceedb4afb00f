#pragma once
// The pages embedded at build time (the generated source defines this).

#include "core/pages/page_table.h"

namespace pellvane::shell {

[[nodiscard]] pellvane::core::EmbeddedPages embeddedPages();

}  // namespace pellvane::shell
