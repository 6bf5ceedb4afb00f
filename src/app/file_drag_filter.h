#pragma once
// Sees native file drags on a web view before its engine does. Drags arrive at
// the view's focus proxy (the engine's render widget, created with the first
// page), so the filter watches the view and whichever proxy it gets. Drags
// that carry no local file (text, links) are left to the engine.

#include <QObject>
#include <QPointer>

#include <string>
#include <vector>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QWebEngineView;
class QWidget;

namespace pellvane::app {

class FileDragFilter : public QObject {
  Q_OBJECT

 public:
  // The display forms of the local files a drag carries, in its order.
  [[nodiscard]] static std::vector<std::string> localPaths(const QDropEvent& event);

 protected:
  explicit FileDragFilter(QWebEngineView& view);

  // Called for file drags only; each decides whether the event is accepted.
  virtual void dragEntered(QDragEnterEvent& event, const std::vector<std::string>& paths) = 0;
  virtual void dragMoved(QDragMoveEvent& event) = 0;
  virtual void dragLeft() = 0;
  virtual void dropped(QDropEvent& event, const std::vector<std::string>& paths) = 0;

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchFocusProxy();

  QWebEngineView& view_;
  QPointer<QWidget> proxy_;
  bool fileDrag_ = false;
};

}  // namespace pellvane::app
