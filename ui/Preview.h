// The lower pane's page as a browser shows it, in a window of its own.
#pragma once

#include <QFutureWatcher>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

class QTextBrowser;
class QTextDocument;

class TPreview : public QWidget {
  Q_OBJECT

 public:
  // A window of its own, over owner and closed with it.
  explicit TPreview(QWidget* owner);
  ~TPreview() override;

  // Shows page, the text of an HTML document, once it is laid out. The
  // document is built off the window's thread, so that a large page never
  // makes the window hang; a page given while one is being built waits,
  // and only the latest of those is built next.
  void Show(const QString& page);
  // The same after a pause, with the page that page() then gives: edits
  // that follow each other quickly make one build, and a large page is
  // taken out of its pane once, not at every keystroke.
  void ShowSoon(std::function<QString()> page);

  QTextBrowser* Browser;
  // How long a change waits for the next before ShowSoon builds it.
  static constexpr int kSettleMs = 300;

 signals:
  // The latest page given is on show.
  void Shown();

 private:
  void Build(const QString& page);
  void Built();

  QTextDocument* shown_ = nullptr;  // the browser's child, once shown
  QFutureWatcher<QTextDocument*> building_;
  bool unclaimed_ = false;  // a built document that Built has not taken
  std::optional<QString> waiting_;
  QTimer settle_;
  std::function<QString()> settling_;
};
