/*
 * Reads a drag's MIME data without changing it, answering which local files it names and whether a
 * page started it; neither answer depends on the other, so a caller needs both.
 */
#include "shell/gui/drag_contents.h"

#include <QMimeData>
#include <QObject>
#include <QUrl>

namespace pellvane::shell {

using namespace Qt::StringLiterals;

std::vector<std::string> localFilePaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    // The URL's encoded path holds the native path bytes exactly, also where
    // they are not valid UTF-8.
    const QByteArray native = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (native.isEmpty()) continue;
    paths.emplace_back(native.constData(), static_cast<std::size_t>(native.size()));
  }
  return paths;
}

bool madeByWebPage(const QMimeData* data, const QObject* source) {
  // A source inside this program settles it; the formats matter only for drags from elsewhere.
  if (source != nullptr) return true;
  if (data == nullptr) return false;
  for (const QString& format :
       {u"chromium/x-renderer-taint"_s, u"text/_moz_htmlcontext"_s, u"text/_moz_htmlinfo"_s, u"_NETSCAPE_URL"_s}) {
    if (data->hasFormat(format)) return true;
  }
  return false;
}

}  // namespace pellvane::shell
