/*
 * Runs the desktop notices against a fake notification service on a private message bus, so that
 * the user's own desktop is never involved. The fixture starts a new bus for each test and hands
 * its address to both sides. A notice travels from show() over the bus into the fake's list, and a
 * click travels back as a signal carrying the notice's id. The fake lives in the test's thread, so
 * its slots run while qWaitFor turns the event loop; results are checked after such a wait.
 */
#include "shell/tray/desktop_notices.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/bridge/bridge_reply.h"
#include "shell/bridge/operation_handlers.h"

namespace pellvane {
namespace {

using namespace Qt::StringLiterals;

const QString kService = u"org.freedesktop.Notifications"_s;
const QString kPath = u"/org/freedesktop/Notifications"_s;

// The %1 is replaced by a socket path in the temporary directory. The policy lets any user own any
// name, without which the fake could not claim the service's name.
const char kBusConfig[] =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig><listen>unix:path=%1</listen><auth>EXTERNAL</auth><policy context=\"default\">"
    "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
    "</policy></busconfig>\n";

// A private bus: a real dbus-daemon of the test's own.
class PrivateBus {
 public:
  // A failure on the way leaves the address empty instead of throwing; the fixture's SetUp turns
  // that into a test failure.
  PrivateBus() {
    const QString config = dir_.filePath(u"bus.conf"_s);
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QString::fromLatin1(kBusConfig).arg(dir_.filePath(u"bus"_s)).toUtf8());
    file.close();
    daemon_.start(u"dbus-daemon"_s, {u"--nofork"_s, u"--print-address=1"_s, u"--config-file="_s + config});
    // The daemon prints its address on standard output, so a first line also means that the bus is
    // listening. The trim removes the line end, which is not part of the address.
    if (daemon_.waitForReadyRead(20000)) address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  // Waiting after the kill reaps the process before QProcess is destroyed.
  ~PrivateBus() {
    daemon_.kill();
    daemon_.waitForFinished();
  }
  [[nodiscard]] const QString& address() const { return address_; }

 private:
  // Declared before the daemon and so destroyed after it: the directory with the socket and the
  // configuration outlives the process that uses them.
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
};

// The notification service's calls as a desktop's service gets them.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Notice {
    QString app;
    QString summary;
    QString body;
    QStringList actions;
  };

  explicit FakeNotifications(const QString& address)
      : connection_(QDBusConnection::connectToBus(address, u"fake-notifications"_s)) {
    // The object is registered before the name, so that nobody can find the service on the bus
    // while it has no object to answer a call.
    connection_.registerObject(kPath, this, QDBusConnection::ExportAllSlots);
    connection_.registerService(kService);
  }
  // Qt keeps connections by name for the whole process. Without this, the next test's connectToBus
  // would get the old connection, which belongs to a bus that is gone.
  ~FakeNotifications() override { QDBusConnection::disconnectFromBus(u"fake-notifications"_s); }

  // The user clicks notice `id` (or picks another of its actions).
  void invoke(uint id, const QString& action) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, u"ActionInvoked"_s);
    signal << id << action;
    connection_.send(signal);
  }

  QList<Notice> notices;

 public Q_SLOTS:
  // The parameter types form the D-Bus signature that callers are matched against, so the unused
  // ones must stay, in this order.
  uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap&, int) {
    notices.append({app, summary, body, actions});
    // An id is the notice's position in the list plus one: the first notice gets 1, the second 2.
    // The tests rely on this when they click by number, and 0 is never given out.
    return uint(notices.size());
  }
  QStringList GetCapabilities() { return {u"actions"_s, u"body"_s}; }
  void CloseNotification(uint) {}

 private:
  QDBusConnection connection_;
};

class DesktopNotices : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running without a bus.
  void SetUp() override { ASSERT_FALSE(bus_.address().isEmpty()) << "dbus-daemon did not start"; }

  PrivateBus bus_;
  QObject trayOwner_;
};

TEST_F(DesktopNotices, GoToTheServiceAndAClickBringsTheirWindowForward) {
  FakeNotifications service(bus_.address());
  shell::DesktopNotices notices(trayOwner_, bus_.address());
  // Held by pointer so that the window can be destroyed halfway through the test while its notice
  // still exists.
  auto first = std::make_unique<QWidget>();
  QWidget second;
  for (QWidget* window : {first.get(), &second}) {
    window->show();
    // Minimized first, so that being brought forward can be seen as a change of the window state.
    window->setWindowState(Qt::WindowMinimized);
  }

  const QString text = u"holiday.mp4 — downloaded by Chrome on Android <b>&"_s;
  EXPECT_EQ(notices.show(text, first.get()), shell::DesktopNotices::Shown::Service);
  EXPECT_EQ(notices.show(u"a.txt — the share expired"_s, &second), shell::DesktopNotices::Shown::Service);
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.notices.size() == 2; }, 20000));
  const auto& notice = service.notices.first();
  EXPECT_EQ(notice.app, QCoreApplication::applicationName());
  EXPECT_EQ(notice.summary, QCoreApplication::applicationName());
  // Services may read the body as markup: it stays the text it was.
  EXPECT_EQ(notice.body, u"holiday.mp4 — downloaded by Chrome on Android &lt;b&gt;&amp;"_s);
  EXPECT_TRUE(notice.actions.contains(u"default"_s));

  // Another action of the notice leaves the window alone; its click shows it.
  service.invoke(2, u"other"_s);
  service.invoke(2, u"default"_s);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !(second.windowState() & Qt::WindowMinimized); }, 20000));
  // The click on notice 2 must reach its own window and no other.
  EXPECT_TRUE(first->windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(second.isVisible());

  // A click on the notice of a window closed since then does nothing.
  first.reset();
  second.setWindowState(Qt::WindowMinimized);
  service.invoke(1, u"default"_s);
  // No notice was ever given the id 7. Signals sent over one connection arrive in order, so once
  // the click on notice 2 has restored its window, the clicks on 1 and 7 have been handled too.
  service.invoke(7, u"default"_s);
  service.invoke(2, u"default"_s);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !(second.windowState() & Qt::WindowMinimized); }, 20000));
}

TEST_F(DesktopNotices, WithoutAServiceOrTrayGoNowhere) {
  shell::DesktopNotices notices(trayOwner_, bus_.address());
  QWidget window;
  // No FakeNotifications is created here, so nothing owns the service's name on this private bus.
  EXPECT_EQ(notices.show(u"a.txt — the share expired"_s, &window), shell::DesktopNotices::Shown::Nowhere);
}

TEST_F(DesktopNotices, ShareNotifyTakesOneLineOfText) {
  FakeNotifications service(bus_.address());
  shell::DesktopNotices notices(trayOwner_, bus_.address());
  shell::OperationHandlers table;
  shell::registerShareNotices(table, notices);
  const auto* handler = table.find("share_notify");
  ASSERT_NE(handler, nullptr);

  const auto call = [&](const nlohmann::ordered_json& args) {
    shell::BridgeReply reply(nullptr, 1, {});
    (*handler)(shell::CallContext{}, args, reply);
    // The reply must be settled by the time the handler returns, for refused arguments as well as
    // for good ones.
    EXPECT_TRUE(reply.settled());
  };
  // In turn: no text, a number, an empty string and null. They are sent before the good calls, so
  // a notice made from one of them would take the first place in the list and fail the checks
  // below.
  for (const auto& bad : {nlohmann::ordered_json::object(), nlohmann::ordered_json{{"text", 3}},
                          nlohmann::ordered_json{{"text", ""}}, nlohmann::ordered_json{{"text", nullptr}}}) {
    call(bad);
  }
  call({{"text", std::string(2000, 'x')}});
  call({{"text", "a.txt — the share expired"}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.notices.size() == 2; }, 20000));
  // 2000 characters go in and 500 come out: long text is cut, not refused.
  EXPECT_EQ(service.notices[0].body, QString(500, u'x'));
  EXPECT_EQ(service.notices[1].body, u"a.txt — the share expired"_s);
}

}  // namespace
}  // namespace pellvane

#include "desktop_notices_test.moc"
