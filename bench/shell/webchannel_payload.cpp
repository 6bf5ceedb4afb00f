// How large a result can one WebChannel message carry from the shell to a
// page? Sends texts of growing size through a signal, as the bridge would,
// and reports for each whether the page received it whole, and how fast.
//
//   webchannel_payload [MiB ...]     (default: 1 16 64 128 256 400)

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <cstdio>
#include <vector>

// The object both sides share: the page's script listens to payload and answers through received
// and ready, which become the local signals that main() acts on.
class Sender : public QObject {
  Q_OBJECT

 public:
  // JavaScript numbers arrive as doubles, exact for whole numbers up to 2^53. The length is stored
  // before the signal, because the handler of arrived reads it.
  Q_INVOKABLE void received(double length) {
    lastLength = static_cast<qint64>(length);
    Q_EMIT arrived();
  }
  Q_INVOKABLE void ready() { Q_EMIT pageReady(); }

  qint64 lastLength = -1;

 Q_SIGNALS:
  void payload(const QString& text);
  void arrived();
  void pageReady();
};

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(QString::fromLocal8Bit(argv[i]).toInt());
  if (sizes.empty()) sizes = {1, 16, 64, 128, 256, 400};

  QWebEngineView view;
  auto* page = new QWebEnginePage(&view);
  view.setPage(page);
  // The client library comes from Qt's own resources and is put in front of the script, so
  // QWebChannel is defined when the script uses it.
  QFile channelJs(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  channelJs.open(QIODevice::ReadOnly);
  QWebEngineScript script;
  script.setSourceCode(QString::fromUtf8(channelJs.readAll()) + QStringLiteral(R"(
    new QWebChannel(qt.webChannelTransport, (channel) => {
      const sender = channel.objects.sender
      sender.payload.connect((text) => sender.received(text.length))
      sender.ready()
    })
  )"));
  script.setInjectionPoint(QWebEngineScript::DocumentReady);
  // The channel's transport object is exposed in the main world by default, so the script has to
  // run there to find it.
  script.setWorldId(QWebEngineScript::MainWorld);
  page->scripts().insert(script);

  Sender sender;
  QWebChannel channel;
  channel.registerObject(QStringLiteral("sender"), &sender);
  page->setWebChannel(&channel);

  bool crashed = false;
  // Connected before the reporting handler of the same signal further down; Qt calls them in
  // connection order, so the flag is already set there.
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, &app,
                   [&crashed](QWebEnginePage::RenderProcessTerminationStatus, int) { crashed = true; });

  std::size_t next = 0;
  QElapsedTimer clock;
  QTimer timeout;
  timeout.setSingleShot(true);
  qint64 expected = 0;

  // Sends one size and returns; the next send comes from the handlers below, so two texts are
  // never under way at once.
  std::function<void()> sendNext = [&] {
    if (next >= sizes.size() || crashed) {
      QApplication::exit(0);
      return;
    }
    const int mib = sizes[next++];
    // Widened before multiplying: from 2048 MiB on, the product no longer fits a 32-bit int.
    expected = static_cast<qint64>(mib) * 1024 * 1024;
    sender.lastLength = -1;
    // Made before the clock starts. QString length and JavaScript's text.length both count UTF-16
    // units, so they compare directly; in memory the text takes two bytes per character.
    const QString text(expected, QLatin1Char('A'));
    clock.start();
    Q_EMIT sender.payload(text);
    timeout.start(120000);
  };
  QObject::connect(&sender, &Sender::arrived, &app, [&] {
    timeout.stop();
    std::printf("%6lld MiB  %s  %8lld ms\n", expected / (1024 * 1024),
                sender.lastLength == expected ? "received whole" : "received damaged", clock.elapsed());
    std::fflush(stdout);
    // The next send starts from the event loop after a pause, not inside the page's call to
    // received.
    QTimer::singleShot(200, &app, sendNext);
  });
  QObject::connect(&timeout, &QTimer::timeout, &app, [&] {
    std::printf("%6lld MiB  %s after %lld ms\n", expected / (1024 * 1024),
                crashed ? "page process died" : "nothing arrived", clock.elapsed());
    std::fflush(stdout);
    if (crashed) {
      QApplication::exit(1);
      return;
    }
    sendNext();
  });
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, &app, [&] {
    // An active timer means a text is still unanswered. If the process dies between sends,
    // sendNext sees the flag and ends the run.
    if (timeout.isActive()) {
      timeout.stop();
      std::printf("%6lld MiB  page process died after %lld ms\n", expected / (1024 * 1024), clock.elapsed());
      std::fflush(stdout);
      QApplication::exit(1);
    }
  });
  // The first size waits until the page has connected to payload; a text emitted earlier would
  // find no listener. Single shot, so a second ready cannot start a parallel run.
  QObject::connect(
      &sender, &Sender::pageReady, &app, [&] { sendNext(); }, Qt::SingleShotConnection);

  page->setHtml(QStringLiteral("<!doctype html><title>payload</title>"),
                QUrl(QStringLiteral("https://bench.invalid/")));
  view.resize(200, 200);
  view.show();
  return QApplication::exec();
}

#include "webchannel_payload.moc"
