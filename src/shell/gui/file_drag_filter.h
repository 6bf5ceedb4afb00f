#pragma once
// Sees native file drags on a web view before its engine does. Drags arrive at
// the view's focus proxy (the engine's render widget, created with the first
// page), so the filter watches the view and whichever proxy it gets. Drags
// that carry no local file (text, links) are left to the engine. A drag of
// local files that a web page made is refused here: neither the subclass nor
// the engine sees it.

#include <QObject>
#include <QPointer>

#include <string>
#include <vector>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QWebEngineView;
class QWidget;

namespace pellvane::shell {

class FileDragFilter : public QObject {
  Q_OBJECT

 protected:
  explicit FileDragFilter(QWebEngineView& view);

  // Called for file drags only, with the native paths (bytes) of the dropped
  // files in the drag's order; each decides whether the event is accepted.
  virtual void dragEntered(QDragEnterEvent& event, const std::vector<std::string>& paths) = 0;
  virtual void dragMoved(QDragMoveEvent& event) = 0;
  virtual void dragLeft() = 0;
  virtual void dropped(QDropEvent& event, const std::vector<std::string>& paths) = 0;

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Drag { None, Files, Refused };

  void watchFocusProxy();

  QWebEngineView& view_;
  QPointer<QWidget> proxy_;
  Drag drag_ = Drag::None;
};

}  // namespace pellvane::shell
