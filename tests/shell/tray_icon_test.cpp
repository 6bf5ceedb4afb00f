/*
 * Checks the tray icon from its stored picture to the effect of its menu entries. The tests build
 * a tray over a FakeWindowHost, then inspect the Qt menu and icon, or trigger an action and read
 * what the host recorded. Menu choices are delivered through the event loop, so events must be
 * processed between a trigger and the checks on its effect. The menus and pixmaps need a running
 * QApplication.
 */
#include "shell/tray/tray_icon.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include "shell/tray/tray_icon_data.h"
#include "support/fake_window_host.h"

namespace pellvane {
namespace {

using namespace Qt::StringLiterals;
using testing::FakeWindowHost;

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  // An unreadable file gives an empty array; the decode check in the picture test rules out a
  // match between two empty arrays.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(TrayIconPicture, IsTheIconsFolderPictureAs32By32Rgba) {
  const QByteArray stored = shell::trayIconPng().toByteArray();
  EXPECT_EQ(stored, fileBytes(QStringLiteral(PELLVANE_SOURCE_DIR "/icons/tray.png")));
  EXPECT_EQ(stored, fileBytes(QStringLiteral(PELLVANE_SOURCE_DIR "/icons/32x32.png")));
  QImage picture;
  ASSERT_TRUE(picture.loadFromData(stored, "PNG"));
  EXPECT_EQ(picture.size(), QSize(32, 32));
  EXPECT_TRUE(picture.hasAlphaChannel());
}

TEST(TrayIcon, MenuHasExactlyTheThreeEntriesInOrder) {
  FakeWindowHost host;
  auto tray = shell::TrayIcon::create(host, shell::trayIconPng());
  ASSERT_TRUE(tray.ok()) << tray.error().message;

  const QList<QAction*> actions = (*tray)->menu()->actions();
  ASSERT_EQ(actions.size(), 3);
  // The order matters beyond this test: the test of menu choices picks its actions by index.
  const QString ids[] = {u"share"_s, u"share_folder"_s, u"quit"_s};
  const QString texts[] = {u"Share a file\u2026"_s, u"Share a folder\u2026"_s, u"Quit Pellvane"_s};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actions[i]->data().toString(), ids[i]);
    EXPECT_EQ(actions[i]->text(), texts[i]);
    EXPECT_FALSE(actions[i]->isSeparator());
    EXPECT_TRUE(actions[i]->isEnabled());
    EXPECT_FALSE(actions[i]->isCheckable());
    EXPECT_TRUE(actions[i]->shortcut().isEmpty());
    EXPECT_TRUE(actions[i]->icon().isNull());
  }
}

TEST(TrayIcon, IconCarriesThePictureAndTheTooltip) {
  FakeWindowHost host;
  auto tray = shell::TrayIcon::create(host, shell::trayIconPng());
  ASSERT_TRUE(tray.ok());
  QSystemTrayIcon* icon = (*tray)->systemTrayIcon();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->toolTip(), u"Pellvane \u2014 peer-to-peer file sharing"_s);
  // No tray area on the offscreen platform: the icon exists but is not shown.
  EXPECT_EQ(icon->isVisible(), QSystemTrayIcon::isSystemTrayAvailable());
  QImage expected;
  ASSERT_TRUE(expected.loadFromData(shell::trayIconPng().toByteArray(), "PNG"));
  // Compared as the pixmap keeps it, premultiplied.
  const QImage shown = icon->icon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(shown.size(), QSize(32, 32));
  // QImage equality takes the format into account, so both sides are converted to the same one
  // first.
  EXPECT_TRUE(shown == expected.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  EXPECT_EQ(icon->contextMenu(), nullptr) << "the menu is opened by the program on release, not by Qt on press";
}

TEST(TrayIcon, ChoicesReachTheMenuHandlerAfterTheMenuCloses) {
  FakeWindowHost host;
  // Only a file answer is queued, so the folder dialog finds an empty queue and reports a cancel.
  host.dialogs.fileAnswers.push_back("/home/a/report.pdf");
  auto tray = shell::TrayIcon::create(host, shell::trayIconPng());
  ASSERT_TRUE(tray.ok());
  const QList<QAction*> actions = (*tray)->menu()->actions();

  actions[0]->trigger();
  EXPECT_EQ(host.dialogs.fileShown, 0) << "the dialog must wait for the event loop";
  QCoreApplication::processEvents();
  EXPECT_EQ(host.dialogs.fileShown, 1);
  EXPECT_EQ(host.createdLabels.size(), 1u);

  actions[1]->trigger();  // cancelled
  actions[2]->trigger();
  // One pass delivers both choices. The cancelled folder adds no window, so the count stays at 1
  // from the file share, and quitting sets the status to 0; an unset status would not equal 0.
  QCoreApplication::processEvents();
  EXPECT_EQ(host.dialogs.folderShown, 1);
  EXPECT_EQ(host.createdLabels.size(), 1u);
  EXPECT_EQ(host.exitStatus, 0);
}

TEST(TrayIcon, PictureThatDoesNotDecodeFailsCreation) {
  FakeWindowHost host;
  // The first 40 bytes still begin with the PNG signature, so this case covers a picture that is
  // recognisable but incomplete.
  const QByteArray truncated = shell::trayIconPng().toByteArray().left(40);
  for (const QByteArray& png : {QByteArray(), QByteArray("not a picture"), truncated}) {
    auto tray = shell::TrayIcon::create(host, png);
    ASSERT_FALSE(tray.ok());
    EXPECT_EQ(tray.error().message, "the tray icon's picture could not be decoded");
  }
}

TEST(TrayIcon, CreateTrayHandsTheTrayToItsOwner) {
  FakeWindowHost host;
  QObject owner;
  ASSERT_TRUE(shell::create_tray(host, owner).ok());
  // Being found among the owner's children means the tray is deleted with the owner. The host is
  // declared first and so outlives both.
  EXPECT_EQ(owner.findChildren<shell::TrayIcon*>().size(), 1);
}

}  // namespace
}  // namespace pellvane
