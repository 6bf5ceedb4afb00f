// A bare Qt web view, the same inner size as the main window, and nothing
// else: with no argument it shows an empty page (the baseline of the shell's
// start-up figures); with a URL it shows that page (the share benchmark's plain
// page on the program's own engine).

#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QWebEngineView view;
  view.setFixedSize(420, 560);
  if (argc > 1) {
    view.load(QUrl(QString::fromLocal8Bit(argv[1])));
  } else {
    view.setHtml(QStringLiteral("<!doctype html><html><head><title>empty</title></head><body></body></html>"),
                 QUrl(QStringLiteral("about:blank")));
  }
  view.show();
  return QApplication::exec();
}
