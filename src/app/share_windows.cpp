#include "app/share_windows.h"

#include <vector>

#include "app/window_host.h"
#include "core/allowed_paths.h"
#include "core/display_form.h"
#include "core/file_dialogs.h"
#include "core/percent_encoding.h"
#include "core/share_args.h"
#include "core/share_key.h"

namespace pellvane::app {

using namespace Qt::StringLiterals;

namespace {

constexpr QSize kShareWindowSize{420, 560};

}  // namespace

void open_share_window(WindowHost& host, std::string path) {
  // Granted on every call, also when the window is already there.
  host.allowedPaths().insert(path);

  const QString label = QString::fromStdString(core::shareWindowLabel(path));
  if (host.hasWindow(label)) {
    // Its page is not reloaded, so a running share goes on untouched.
    static_cast<void>(host.focusWindow(label));
    return;
  }
  const QString address = u"share.html?path="_s + QString::fromLatin1(core::percentEncode(path));
  // A window that cannot be created is dropped: the grant stays, nothing is shown.
  static_cast<void>(host.createWindow(label, address, u"Pellvane"_s, kShareWindowSize));
}

std::optional<std::string> share_path_from_args(const QStringList& arguments) {
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(arguments.size()));
  for (const QString& argument : arguments) texts.push_back(argument.toStdString());
  return core::share_path_from_args(texts);
}

void handle_second_launch(WindowHost& host, const QStringList& arguments, const QString& /*workingDirectory*/) {
  // The working directory plays no part: a relative path is shared as written.
  if (auto path = share_path_from_args(arguments)) open_share_window(host, std::move(*path));
}

void handle_tray_menu(WindowHost& host, const QString& id) {
  if (id == u"quit"_s) {
    host.exitProgram(0);
    return;
  }
  std::optional<std::string> chosen;
  if (id == u"share"_s) {
    chosen = host.fileDialogs().pickFile();
  } else if (id == u"share_folder"_s) {
    chosen = host.fileDialogs().pickFolder();
  } else {
    return;
  }
  // Cancelled, or the dialog could not be shown: nothing happens.
  if (chosen) open_share_window(host, core::displayForm(*chosen));
}

}  // namespace pellvane::app
