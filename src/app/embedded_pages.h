#pragma once
// The pages embedded at build time (the generated source defines this).

#include "core/page_table.h"

namespace pellvane::app {

[[nodiscard]] pellvane::core::EmbeddedPages embeddedPages();

}  // namespace pellvane::app
