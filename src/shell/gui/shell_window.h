#pragma once
// One top-level window of the shell: a web view showing one of the shell's
// pages, with its own WebChannel and bridge. Deleted when closed.

#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>

class QWebChannel;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace pellvane::shell {

class Bridge;
class LargeResultStore;
class OperationHandlers;

class ShellWindow : public QWidget {
  Q_OBJECT

 public:
  struct Attributes {
    QString label;
    QString title;
    QSize innerSize;
    bool resizable = true;
  };

  ShellWindow(Attributes attributes, QWebEngineProfile& profile, const OperationHandlers& operations,
              LargeResultStore& results);
  ~ShellWindow() override;

  [[nodiscard]] const QString& label() const { return label_; }
  [[nodiscard]] QWebEngineView* view() const { return view_; }
  [[nodiscard]] QWebEnginePage* page() const { return page_; }
  [[nodiscard]] Bridge* bridge() const { return bridge_; }

  void load(const QUrl& url);
  // Shown, raised and given the keyboard focus.
  void present();

 private:
  QString label_;
  QWebEngineView* view_ = nullptr;
  QWebEnginePage* page_ = nullptr;
  QWebChannel* channel_ = nullptr;
  Bridge* bridge_ = nullptr;
};

}  // namespace pellvane::shell
