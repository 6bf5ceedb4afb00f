#pragma once
// What the tray, share windows and second launches need from the shell: windows
// found by label, the shared registry, the dialogs and the way out.

#include <QSize>
#include <QString>

namespace pellvane::core {
class AllowedPaths;
class FileDialogs;
}  // namespace pellvane::core

namespace pellvane::shell {

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  [[nodiscard]] virtual bool hasWindow(const QString& label) const = 0;
  // Raises and focuses the window; false when it does not exist or refuses.
  virtual bool focusWindow(const QString& label) = 0;
  // pageAddress is relative to the shell's page origin, e.g. "share.html?path=a%20b".
  // False when the window could not be created.
  virtual bool createWindow(const QString& label, const QString& pageAddress, const QString& title,
                            QSize innerSize) = 0;

  [[nodiscard]] virtual core::AllowedPaths& allowedPaths() = 0;
  [[nodiscard]] virtual core::FileDialogs& fileDialogs() = 0;

  // Ends the program at once with this status: every window closes.
  virtual void exitProgram(int status) = 0;
};

}  // namespace pellvane::shell
