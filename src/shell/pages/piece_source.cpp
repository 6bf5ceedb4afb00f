#include "shell/pages/piece_source.h"

namespace pellvane::shell {

QString PieceSource::pathPrefix() { return QStringLiteral("/.pellvane-piece/"); }

}  // namespace pellvane::shell
