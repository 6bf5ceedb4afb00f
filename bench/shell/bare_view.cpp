// The baseline for the shell's start-up figures: a bare Qt web view, the same
// inner size as the main window, showing an empty page. Nothing else.

#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QWebEngineView view;
  view.setFixedSize(420, 560);
  view.setHtml(QStringLiteral("<!doctype html><html><head><title>empty</title></head><body></body></html>"),
               QUrl(QStringLiteral("about:blank")));
  view.show();
  return QApplication::exec();
}
