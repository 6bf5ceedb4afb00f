/*
 * Lets a test drive the running application over a local socket, with one line of JSON for each
 * request and each answer. installTestHooks listens only when the environment names a socket. Each
 * complete line then goes through handle, which lists the windows or has simulateDrop send made-up
 * drag events to a window, and the result goes back on the same connection.
 */
#include "app/testing/test_hooks.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMimeData>
#include <QUrl>
#include <QWebEngineView>

#include "app/application.h"
#include "app/shell_window.h"

namespace pellvane::app::testing {

using namespace Qt::StringLiterals;

namespace {

QJsonObject simulateDrop(Application& app, const QJsonObject& request) {
  ShellWindow* window = app.window(request.value(u"label"_s).toString(u"main"_s));
  if (window == nullptr) return {{u"ok"_s, false}, {u"error"_s, u"no such window"_s}};
  // Drags reach the focus proxy once the view has one, so the events go there; until then the view
  // itself is the target.
  QWidget* target = window->view()->focusProxy() ? window->view()->focusProxy() : window->view();

  QMimeData mime;
  QList<QUrl> urls;
  for (const QJsonValue& path : request.value(u"paths"_s).toArray()) urls << QUrl::fromLocalFile(path.toString());
  mime.setUrls(urls);
  const QPointF at(target->width() / 2.0, target->height() / 2.0);

  // sendEvent returns only after delivery, so the events and the mime data can live on the stack
  // and isAccepted can be read straight afterwards.
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  QDragMoveEvent move(at.toPoint(), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &move);
  QJsonObject answer{{u"ok"_s, true}, {u"enter"_s, enter.isAccepted()}, {u"move"_s, move.isAccepted()}};
  // A drag ends by leaving or by dropping, so the answer carries either "leave" or "drop".
  if (request.value(u"leave"_s).toBool()) {
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(target, &leave);
    answer.insert(u"leave"_s, leave.isAccepted());
  } else {
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    answer.insert(u"drop"_s, drop.isAccepted());
  }
  return answer;
}

QJsonObject handle(Application& app, const QJsonObject& request) {
  const QString op = request.value(u"op"_s).toString();
  if (op == u"drop"_s) return simulateDrop(app, request);
  if (op == u"windows"_s) {
    QJsonArray labels;
    for (ShellWindow* window : app.windows()) labels.append(window->label());
    return {{u"ok"_s, true}, {u"windows"_s, labels}};
  }
  return {{u"ok"_s, false}, {u"error"_s, u"unknown op"_s}};
}

}  // namespace

void installTestHooks(Application& app) {
  const QString name = qEnvironmentVariable("PELLVANE_TEST_HOOK_SOCKET");
  if (name.isEmpty()) return;
  QFile::remove(name);
  auto* server = new QLocalServer(&app);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(name)) {
    qWarning("test hooks: cannot listen on %s", qPrintable(name));
    return;
  }
  QObject::connect(server, &QLocalServer::newConnection, server, [server, &app] {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, &app] {
        // One readyRead may bring several lines or part of one; an unfinished line stays buffered
        // until its newline arrives.
        while (socket->canReadLine()) {
          // A line that is not a JSON object becomes an empty one, which handle answers with
          // "unknown op".
          const QJsonObject request = QJsonDocument::fromJson(socket->readLine()).object();
          socket->write(QJsonDocument(handle(app, request)).toJson(QJsonDocument::Compact) + '\n');
        }
      });
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
}

}  // namespace pellvane::app::testing
