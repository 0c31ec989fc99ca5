#include "Preview.h"

#include <QTextBrowser>
#include <QTextDocument>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>
#include <utility>

TPreview::TPreview(QWidget* owner) : QWidget(owner, Qt::Window) {
  setWindowTitle(QString::fromUtf8("プレビュー"));
  Browser = new QTextBrowser(this);
  Browser->setOpenLinks(false);  // a page's link must not replace the page
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Browser);
  resize(640, 480);
  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMs);
  connect(&settle_, &QTimer::timeout, this, [this] { Show(std::exchange(settling_, nullptr)()); });
  connect(&building_, &QFutureWatcher<QTextDocument*>::finished, this, &TPreview::Built);
}

TPreview::~TPreview() {
  // A document still on its way is nobody's yet.
  if (unclaimed_) {
    building_.waitForFinished();
    delete building_.result();
  }
}

void TPreview::ShowSoon(std::function<QString()> page) {
  settling_ = std::move(page);
  settle_.start();
}

void TPreview::Show(const QString& page) {
  settle_.stop();
  settling_ = nullptr;
  if (building_.isRunning()) {
    waiting_ = page;
    return;
  }
  Build(page);
}

namespace {

// The page as Qt's rich text reads it. Its CSS parser takes the "<!--" and
// "-->" that hide a style sheet from very old browsers for part of the
// rules, and drops them; a browser ignores them.
QString ForRichText(QString page) {
  const auto inside = [&page](qsizetype at, QStringView mark) {
    while (at < page.size() && page[at].isSpace()) ++at;
    return QStringView(page).mid(at, mark.size()) == mark ? at : -1;
  };
  for (qsizetype open = page.indexOf(QLatin1String("<style"), 0, Qt::CaseInsensitive); open >= 0;
       open = page.indexOf(QLatin1String("<style"), open + 1, Qt::CaseInsensitive)) {
    const qsizetype body = page.indexOf(u'>', open);
    const qsizetype close = page.indexOf(QLatin1String("</style"), open, Qt::CaseInsensitive);
    if (body < 0 || close < 0 || close < body) break;
    qsizetype end = close;
    while (end > body + 1 && page[end - 1].isSpace()) --end;
    if (end - 3 > body && QStringView(page).mid(end - 3, 3) == u"-->") page.remove(end - 3, 3);
    const qsizetype cdo = inside(body + 1, u"<!--");
    if (cdo >= 0) page.remove(cdo, 4);
  }
  return page;
}

}  // namespace

void TPreview::Build(const QString& page) {
  QThread* home = thread();
  unclaimed_ = true;
  building_.setFuture(QtConcurrent::run([page, home] {
    auto doc = std::make_unique<QTextDocument>();
    doc->setHtml(ForRichText(page));
    doc->moveToThread(home);  // handed over: it is shown on the window's thread
    return doc.release();
  }));
}

void TPreview::Built() {
  std::unique_ptr<QTextDocument> doc(building_.result());
  unclaimed_ = false;
  if (waiting_) {
    // A newer page came while this one was built: this one is never shown.
    const QString next = std::move(*waiting_);
    waiting_.reset();
    Build(next);
    return;
  }
  doc->setParent(Browser);  // the browser owns what it shows
  Browser->setDocument(doc.get());
  if (shown_ != nullptr) {
    // Freeing a large document takes long: a pool thread does it, the
    // document let go of its thread so that no event reaches it meanwhile.
    shown_->setParent(nullptr);
    shown_->moveToThread(nullptr);
    QThreadPool::globalInstance()->start([old = shown_] { delete old; });
  }
  shown_ = doc.release();
  emit Shown();
}
