#include "shell/gui/share_windows.h"

#include <cstdio>
#include <utility>

#include "core/files/allowed_paths.h"
#include "core/files/file_dialogs.h"
#include "core/launch/share_args.h"
#include "core/launch/share_key.h"
#include "core/util/percent_encoding.h"
#include "shell/gui/window_host.h"

namespace pellvane::shell {

using namespace Qt::StringLiterals;

namespace {

constexpr QSize kShareWindowSize{420, 560};

}  // namespace

void open_share_window(WindowHost& host, const std::string& nativePath) {
  // Granted on every call, also when the window is already there.
  auto granted = host.allowedPaths().grantNative(nativePath);
  if (!granted) {
    // Its window would name another file. There is no window to tell, and the
    // path stays out of the stream.
    std::fprintf(stderr, "Pellvane: nothing shared: %s\n", granted.error().message.c_str());
    return;
  }
  const std::string& path = *granted;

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

void handle_second_launch(WindowHost& host, const std::vector<std::string>& arguments,
                          const std::string& workingDirectory) {
  auto path = core::share_path_from_args(arguments);
  if (!path) return;
  // A relative path names a file in the later launch's folder; read against
  // this instance's own folder it would share another file of the same name.
  auto resolved = core::launchSharePath(std::move(*path), workingDirectory);
  if (!resolved) {
    std::fprintf(stderr, "Pellvane: nothing shared: a relative path came without the launch's folder\n");
    return;
  }
  open_share_window(host, *resolved);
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
  if (chosen) open_share_window(host, *chosen);
}

}  // namespace pellvane::shell
