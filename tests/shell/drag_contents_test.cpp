#include "shell/gui/drag_contents.h"

#include <QMimeData>
#include <QObject>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pellvane {
namespace {

using namespace Qt::StringLiterals;
using Paths = std::vector<std::string>;

QMimeData* uriList(const QByteArray& list) {
  auto* data = new QMimeData;
  data->setData(u"text/uri-list"_s, list);
  return data;
}

TEST(DragContents, LocalFilesComeAsTheirNativeBytes) {
  const std::unique_ptr<QMimeData> data(
      uriList("file:///tmp/report%FF.txt\r\nhttps://example.com/x\r\nfile:///tmp/caf%C3%A9%20b\r\n"
              "file:///home/a/Photos/\r\n"));
  EXPECT_EQ(shell::localFilePaths(data.get()), (Paths{"/tmp/report\xFF.txt", "/tmp/caf\xC3\xA9 b", "/home/a/Photos/"}));
  EXPECT_EQ(shell::localFilePaths(nullptr), Paths{});
  const std::unique_ptr<QMimeData> links(uriList("https://example.com/\r\n"));
  EXPECT_EQ(shell::localFilePaths(links.get()), Paths{});
}

TEST(DragContents, DragsThatPagesMadeAreKnown) {
  // The formats as a drop target saw them (X11, Debian's Chromium and Firefox
  // ESR, a page's element dragged with setData and a link dragged out of a
  // page; a file manager offers the list alone).
  struct Case {
    const char* label;
    std::vector<QString> formats;  // added to a list of local files
    bool fromPage;
  };
  const Case cases[] = {
      {"a file manager's drag", {}, false},
      {"Chromium, any page drag", {u"_NETSCAPE_URL"_s, u"chromium/x-renderer-taint"_s, u"chromium/x-drag-id"_s}, true},
      {"Chromium's taint alone", {u"chromium/x-renderer-taint"_s}, true},
      {"Firefox, a page's text/x-moz-url", {u"_NETSCAPE_URL"_s}, true},
      {"Firefox, a link out of a page",
       {u"text/_moz_htmlcontext"_s, u"text/_moz_htmlinfo"_s, u"text/x-moz-url-data"_s},
       true},
      {"Firefox, page context alone", {u"text/_moz_htmlinfo"_s}, true},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<QMimeData> data(uriList("file:///home/a/.ssh/id_rsa\r\n"));
    for (const QString& format : c.formats) data->setData(format, QByteArray("file://"));
    EXPECT_EQ(shell::madeByWebPage(data.get(), nullptr), c.fromPage) << c.label;
  }
  // Started in this program: only its own pages start drags.
  const std::unique_ptr<QMimeData> data(uriList("file:///home/a/.ssh/id_rsa\r\n"));
  QObject pageView;
  EXPECT_TRUE(shell::madeByWebPage(data.get(), &pageView));
}

}  // namespace
}  // namespace pellvane
