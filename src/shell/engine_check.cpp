/*
 * Searches an ordered list of places for a helper file that can be executed and returns the first
 * match, or a NotFound error listing each path tried. The dialog is separate: it takes nothing
 * from the search, so showing it after a failure is up to the caller.
 */
#include "shell/engine_check.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QStringList>

namespace pellvane::shell {

using namespace Qt::StringLiterals;

namespace {

#ifdef Q_OS_WIN
constexpr auto kHelperName = "QtWebEngineProcess.exe";
#else
constexpr auto kHelperName = "QtWebEngineProcess";
#endif

// Directories can carry the execute permission too, so the path must also be a file; a symbolic
// link is judged by its target.
bool isRunnable(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() && info.isExecutable();
}

}  // namespace

core::Result<QString> findEngineHelper() {
  // Qt's own variable overrides every other place, as in Qt itself.
  const QString fromEnvironment = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
  QStringList candidates;
  // When set, the variable gives the only candidate: a wrong path there ends in the error even if
  // a helper lies in one of the usual places. An empty value counts as unset.
  if (!fromEnvironment.isEmpty()) {
    candidates << fromEnvironment;
  } else {
    const QString name = QLatin1StringView(kHelperName);
    const QString appDir = QCoreApplication::applicationDirPath();
    // The order decides which helper wins. For a program in /opt/app on Linux, the last two are
    // /opt/app/QtWebEngineProcess and /opt/app/bin/QtWebEngineProcess.
    candidates << QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + u'/' + name << appDir + u'/' + name
               << appDir + u"/bin/"_s + name;
  }
  for (const QString& candidate : candidates) {
    if (isRunnable(candidate)) return candidate;
  }
  const QString description = u"the web engine's helper process "_s + QLatin1StringView(kHelperName) +
                              u" was not found (looked at "_s + candidates.join(u", "_s) + u")"_s;
  return core::makeError(core::ErrorCode::NotFound, description.toStdString());
}

void showEngineMissingDialog() {
  const QString link = u"https://packages.debian.org/bookworm/libqt6webenginecore6-bin"_s;
  const QString text =
      u"<p>Could not find the Qt WebEngine helper process (QtWebEngineProcess).</p>"
      u"<p>Make sure Qt WebEngine is installed, or install it from your distribution "
      u"(on Debian, the package libqt6webenginecore6-bin): <a href=\"%1\">%1</a></p>"
      u"<p>You may have it installed in another place, but it is not available to this program.</p>"_s.arg(link);
  QMessageBox box(QMessageBox::Critical, u"Error"_s, text, QMessageBox::Ok, nullptr);
  box.setTextFormat(Qt::RichText);
  // Lets the user follow the link and select the text, by mouse or keyboard.
  box.setTextInteractionFlags(Qt::TextBrowserInteraction);
  box.exec();
}

}  // namespace pellvane::shell
