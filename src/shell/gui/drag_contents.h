#pragma once
// What a drag carries, judged before anything is granted: the local files in
// it (native path bytes) and whether a web page made it. A page can put any
// file:// address into a drag it starts, so such a drag must grant nothing.

#include <string>
#include <vector>

class QMimeData;
class QObject;

namespace pellvane::shell {

// The native paths (bytes, exactly as the system names them, also where they
// are not UTF-8) of the local files the drag carries, in its order.
[[nodiscard]] std::vector<std::string> localFilePaths(const QMimeData* data);

// True for a drag that a web page started. `source` is the drag's source in
// this program (QDropEvent::source()): set only for drags started here, which
// only the program's own pages do. What browsers put on the drags their pages
// start, as seen on X11 with Debian's Chromium and Firefox ESR:
//  - Chromium (and every program built on it) marks them with the format
//    "chromium/x-renderer-taint" (its data: the page's origin);
//  - Firefox puts "text/_moz_htmlcontext" and "text/_moz_htmlinfo" on links,
//    images and text dragged out of a page, and hands a page's own
//    "text/x-moz-url" out as "_NETSCAPE_URL" (plus the address, which the
//    toolkit then offers as "text/uri-list"). File managers offer neither.
[[nodiscard]] bool madeByWebPage(const QMimeData* data, const QObject* source);

}  // namespace pellvane::shell
