/*
 * Converts the contract's UTF-8 piece prefix to a QString on the first call and returns that
 * stored value afterwards.
 */
#include "shell/pages/piece_source.h"

#include "core/contract/routes.h"

namespace pellvane::shell {

QString PieceSource::pathPrefix() {
  static const QString prefix =
      QString::fromUtf8(core::routes::kPiecePrefix.data(), static_cast<qsizetype>(core::routes::kPiecePrefix.size()));
  return prefix;
}

}  // namespace pellvane::shell
