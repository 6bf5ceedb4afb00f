// Loads a page in Qt WebEngine (the desktop shell's engine, Chromium 102) with
// an init script run at document creation, prints the page's console, and
// exits when the page logs "PROBE-END ok" (status 0) or "PROBE-END …" (1).
// Usage: probe <url> <init-script-file>
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <cstdio>

class Page : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& msg, int line,
                                const QString& src) override {
    std::printf("[console %d] %s (%s:%d)\n", int(level), qPrintable(msg), qPrintable(src), line);
    std::fflush(stdout);
    if (msg.startsWith("PROBE-END")) QApplication::exit(msg.startsWith("PROBE-END ok") ? 0 : 1);
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) return 2;
  QFile f(QString::fromLocal8Bit(argv[2]));
  if (!f.open(QIODevice::ReadOnly)) return 2;
  QWebEngineProfile profile;
  Page page(&profile);
  QWebEngineScript s;
  s.setSourceCode(QString::fromUtf8(f.readAll()));
  s.setInjectionPoint(QWebEngineScript::DocumentCreation);
  s.setWorldId(QWebEngineScript::MainWorld);
  page.scripts().insert(s);
  page.load(QUrl(QString::fromUtf8(argv[1])));
  QTimer::singleShot(90000, [] {
    std::printf("timeout\n");
    QApplication::exit(3);
  });
  return app.exec();
}
