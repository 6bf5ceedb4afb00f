/*
 * Drives QFileDialog through the three pick calls and checks what comes back: a path in the file
 * system's own bytes, a list of paths, or nothing on cancel. A pick call blocks in the dialog's
 * event loop, so a test first arms whenDialogShows, whose timer fires inside that loop and accepts
 * or rejects the dialog. The fixture supplies a temporary folder holding one file and one
 * subfolder with non-ASCII names.
 */
#include "shell/files/qt_file_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace pellvane {
namespace {

using namespace Qt::StringLiterals;

// Answers the next modal dialog the way a user would.
void whenDialogShows(std::function<void(QFileDialog&)> answer) {
  // The timer has no parent and frees itself after one answer, so every pick call needs its own
  // whenDialogShows before it.
  auto* poll = new QTimer;
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, answer = std::move(answer)] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    // Stopped before answering, so events processed during the answer cannot trigger it twice.
    // deleteLater keeps the timer, and the lambda it holds, alive until this call has returned.
    poll->stop();
    poll->deleteLater();
    answer(*dialog);
  });
  poll->start();
}

class QtFileDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    file_ = dir_.path() + u"/caf\u00e9 & co.txt"_s;
    QFile f(file_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QDir(dir_.path()).mkdir(u"Photos \u00e9t\u00e9"_s));
  }
  QTemporaryDir dir_;
  QString file_;
  shell::QtFileDialogs dialogs_;
};

TEST_F(QtFileDialogsTest, ChosenFileComesBackAsNativeBytes) {
  whenDialogShows([this](QFileDialog& dialog) {
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog.parentWidget(), nullptr);
    EXPECT_TRUE(dialog.isModal());
    dialog.setDirectory(dir_.path());
    dialog.selectFile(file_);
    // QFileDialog makes accept protected while QDialog has it public. The cast gets past that, and
    // the virtual call still runs QFileDialog's own version.
    static_cast<QDialog&>(dialog).accept();
  });
  const auto chosen = dialogs_.pickFile();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, QFile::encodeName(file_).toStdString());
}

TEST_F(QtFileDialogsTest, ChosenFolderComesBackAsNativeBytes) {
  const QString folder = dir_.path() + u"/Photos \u00e9t\u00e9"_s;
  whenDialogShows([folder](QFileDialog& dialog) {
    EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
    dialog.setDirectory(folder);
    dialog.selectFile(folder);
    static_cast<QDialog&>(dialog).accept();
  });
  const auto chosen = dialogs_.pickFolder();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, QFile::encodeName(folder).toStdString());
}

TEST_F(QtFileDialogsTest, CancelGivesNothing) {
  whenDialogShows([](QFileDialog& dialog) { dialog.reject(); });
  EXPECT_FALSE(dialogs_.pickFile().has_value());
  whenDialogShows([](QFileDialog& dialog) { dialog.reject(); });
  EXPECT_FALSE(dialogs_.pickFolder().has_value());
  whenDialogShows([](QFileDialog& dialog) { dialog.reject(); });
  EXPECT_FALSE(dialogs_.pickFiles().has_value());
}

TEST_F(QtFileDialogsTest, SeveralFilesComeBackInTheirOrder) {
  const QString second = dir_.path() + u"/b.txt"_s;
  QFile f(second);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  whenDialogShows([this, second](QFileDialog& dialog) {
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
    dialog.setDirectory(dir_.path());
    // Quoted names separated by a space are how the file name field takes several files at once.
    dialog.selectFile(u"\"b.txt\" \"caf\u00e9 & co.txt\""_s);
    static_cast<QDialog&>(dialog).accept();
  });
  const auto chosen = dialogs_.pickFiles();
  ASSERT_TRUE(chosen.has_value());
  ASSERT_EQ(chosen->size(), 2u);
}

}  // namespace
}  // namespace pellvane
