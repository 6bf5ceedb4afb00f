#include "shell/testing/test_hooks.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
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

#include <chrono>
#include <deque>

#include "shell/application.h"
#include "shell/bridge/bridge_reply.h"
#include "shell/gui/shell_window.h"

namespace pellvane::shell::testing {

using namespace Qt::StringLiterals;

namespace {

// The widget a window's drags reach first (the engine's render widget, once
// the view has one); nullptr for a window that does not exist.
QWidget* dropTarget(Application& app, const QJsonObject& request) {
  ShellWindow* window = app.window(request.value(u"label"_s).toString(u"main"_s));
  if (window == nullptr) return nullptr;
  return window->view()->focusProxy() ? window->view()->focusProxy() : window->view();
}

// A drag over the middle of `target`: enter, move, then leave or drop, and
// whether each was accepted.
QJsonObject sendDrag(QWidget* target, QMimeData& mime, bool leave) {
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
  QDragEnterEvent enter(at.toPoint(), actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  // The engine answers a move with what the page said to the move before
  // (Qt 6.8 no longer waits for the page), so the pointer rests on the view
  // as a user's would: moves go on until the page's answer is in, and a drop
  // on a view whose page has not answered yet is dropped by the engine. A
  // drag the view refuses at once gets no more moves.
  const QDeadlineTimer patience(std::chrono::seconds(10));
  bool moveAccepted = false;
  for (;;) {
    QDragMoveEvent move(at.toPoint(), actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    moveAccepted = move.isAccepted();
    if (moveAccepted || !enter.isAccepted() || patience.hasExpired()) break;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  QJsonObject answer{{u"ok"_s, true}, {u"enter"_s, enter.isAccepted()}, {u"move"_s, moveAccepted}};
  if (leave) {
    QDragLeaveEvent leaveEvent;
    QCoreApplication::sendEvent(target, &leaveEvent);
    answer.insert(u"leave"_s, leaveEvent.isAccepted());
  } else {
    QDropEvent drop(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    answer.insert(u"drop"_s, drop.isAccepted());
  }
  return answer;
}

const QJsonObject kNoSuchWindow{{u"ok"_s, false}, {u"error"_s, u"no such window"_s}};

QJsonObject simulateDrop(Application& app, const QJsonObject& request) {
  QWidget* target = dropTarget(app, request);
  if (target == nullptr) return kNoSuchWindow;
  QMimeData mime;
  QList<QUrl> urls;
  for (const QJsonValue& path : request.value(u"paths"_s).toArray()) urls << QUrl::fromLocalFile(path.toString());
  mime.setUrls(urls);
  return sendDrag(target, mime, request.value(u"leave"_s).toBool());
}

// A drag of addresses that are not local files (a link from a browser): the
// engine opens such a drop in place of the page unless something refuses it.
// Also file addresses taken as encoded, whose bytes need not be UTF-8.
QJsonObject simulateUriListDrop(Application& app, const QJsonObject& request) {
  QWidget* target = dropTarget(app, request);
  if (target == nullptr) return kNoSuchWindow;
  QMimeData mime;
  QList<QUrl> urls;
  for (const QJsonValue& uri : request.value(u"uris"_s).toArray()) urls << QUrl(uri.toString());
  mime.setUrls(urls);
  if (!urls.isEmpty()) mime.setText(urls.first().toString());
  // Further formats, as a browser puts them on the drags its pages make.
  const QJsonObject formats = request.value(u"formats"_s).toObject();
  for (auto it = formats.begin(); it != formats.end(); ++it) mime.setData(it.key(), it.value().toString().toUtf8());
  return sendDrag(target, mime, false);
}

// Calls of a held operation are answered only when a test releases them, the
// oldest first, with the value it gives.
std::deque<BridgeReply>& heldReplies() {
  static std::deque<BridgeReply> replies;
  return replies;
}

QJsonObject holdReplies(Application& app, const QJsonObject& request) {
  const std::string name = request.value(u"operation"_s).toString().toStdString();
  if (app.operations().find(name) == nullptr) return {{u"ok"_s, false}, {u"error"_s, u"no such operation"_s}};
  app.operations().add(name, [](const CallContext&, const nlohmann::ordered_json&, BridgeReply reply) {
    heldReplies().push_back(std::move(reply));
  });
  return {{u"ok"_s, true}};
}

QJsonObject releaseReply(const QJsonObject& request) {
  if (heldReplies().empty()) return {{u"ok"_s, false}, {u"error"_s, u"no reply is held"_s}};
  const BridgeReply reply = heldReplies().front();
  heldReplies().pop_front();
  const QByteArray text = QJsonDocument(QJsonArray{request.value(u"value"_s)}).toJson(QJsonDocument::Compact);
  reply.resolve(nlohmann::ordered_json::parse(text.toStdString()).at(0));
  return {{u"ok"_s, true}, {u"held"_s, static_cast<int>(heldReplies().size())}};
}

QJsonObject handle(Application& app, const QJsonObject& request) {
  const QString op = request.value(u"op"_s).toString();
  if (op == u"drop"_s) return simulateDrop(app, request);
  if (op == u"drop_uri_list"_s) return simulateUriListDrop(app, request);
  if (op == u"hold"_s) return holdReplies(app, request);
  if (op == u"release"_s) return releaseReply(request);
  if (op == u"held"_s) return {{u"ok"_s, true}, {u"held"_s, static_cast<int>(heldReplies().size())}};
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
        while (socket->canReadLine()) {
          const QJsonObject request = QJsonDocument::fromJson(socket->readLine()).object();
          socket->write(QJsonDocument(handle(app, request)).toJson(QJsonDocument::Compact) + '\n');
        }
      });
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
}

}  // namespace pellvane::shell::testing
