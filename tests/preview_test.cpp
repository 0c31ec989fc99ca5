// The preview window under Qt's offscreen platform: opened from the lower
// pane, it shows the page as rendered rich text and follows the pane.
#include "Preview.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QtTest>

#include "MainUnit.h"
#include "QorvelApp.h"

namespace {

// The colour and weight the preview's document gives the first run of text
// that is word, or nullopt when no run is.
std::optional<QTextCharFormat> FormatOf(const QTextDocument& doc, const QString& word) {
  for (QTextBlock b = doc.begin(); b != doc.end(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      if (it.fragment().text() == word) return it.fragment().charFormat();
    }
  }
  return std::nullopt;
}

// Whether the widget as drawn holds a pixel of colour.
bool Draws(QWidget* w, QColor colour) {
  const QImage image = w->grab().toImage();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) == colour) return true;
    }
  }
  return false;
}

}  // namespace

class PreviewTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    Converter = std::make_unique<TQorvel>(std::string(QORVEL_SOURCE_DIR) + "/dat/");
    form_ = std::make_unique<TForm1>(TQorvelApplication::Instance()->CodePage());
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() {
    form_.reset();
    Converter.reset();
  }

  void opensFromTheLowerPaneAndTheShortcut() {
    QCOMPARE(form_->PreviewAction->text(), QString::fromUtf8("プレビュー"));
    QCOMPARE(form_->PreviewAction->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    QVERIFY(!form_->Preview->isVisible());
    form_->Memo2->setFocus();
    QTest::keyClick(form_->Memo2, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(form_->Preview->isVisible());
    QVERIFY(form_->Preview->isWindow());
    // The main window keeps its design: the preview is a window of its own.
    QCOMPARE(form_->size(), form_->minimumSize());
    QCOMPARE(form_->Memo2->toPlainText(), QString());
  }

  void showsTheExecutedPageAndFollowsExecute() {
    form_->Memo1->setPlainText(
        "-- the orders of one customer\nSELECT o.id, o.total /* a comment\n   over two lines */\n"
        "FROM orders o WHERE o.note <> 'it''s <ok> & done' AND o.total > 100;\n");
    form_->Button1->click();
    QSignalSpy shown(form_->Preview, &TPreview::Shown);
    form_->ShowPreview();
    QVERIFY(shown.wait(10000));
    QTextDocument* doc = form_->Preview->Browser->document();
    // The reserved word in the page's bold blue, the page's text without markup.
    const std::optional<QTextCharFormat> select = FormatOf(*doc, "SELECT");
    QVERIFY(select);
    QCOMPARE(select->foreground().color(), QColor("#0000ff"));
    QCOMPARE(select->fontWeight(), QFont::Bold);
    QVERIFY(doc->toPlainText().contains("o.note <> 'it''s <ok> & done'"));
    QVERIFY(!doc->toPlainText().contains("<span"));
    QVERIFY(Draws(form_->Preview->Browser->viewport(), QColor("#0000ff")));
    // For the README: QORVEL_PREVIEW_SHOT=FILE.png keeps the preview's picture.
    if (const QString shot = qEnvironmentVariable("QORVEL_PREVIEW_SHOT"); !shot.isEmpty()) {
      form_->Preview->resize(560, 150);
      QVERIFY(form_->Preview->grab().save(shot));
    }

    // A second Execute, of other text: the preview shows that page.
    form_->Memo1->setPlainText("-- just a comment\n");
    form_->Button1->click();
    QVERIFY(shown.wait(10000));
    doc = form_->Preview->Browser->document();
    QVERIFY(!FormatOf(*doc, "SELECT"));
    const std::optional<QTextCharFormat> comment = FormatOf(*doc, "-- just a comment");
    QVERIFY(comment);
    QCOMPARE(comment->foreground().color(), QColor("#339933"));
  }

  void followsEditsOfTheLowerPane() {
    form_->Button1->click();
    QSignalSpy shown(form_->Preview, &TPreview::Shown);
    form_->ShowPreview();
    QVERIFY(shown.wait(10000));
    // Typing in the pane, inside the pre element: one build after the
    // pause, showing the last text.
    QTextCursor at = form_->Memo2->document()->find("</pre>");
    QVERIFY(!at.isNull());
    at.setPosition(at.selectionStart());
    form_->Memo2->setTextCursor(at);
    shown.clear();
    const QString keys = "<b>typed</b>";
    QTest::keyClicks(form_->Memo2, keys);
    const auto typedBold = [this] {
      const std::optional<QTextCharFormat> typed = FormatOf(*form_->Preview->Browser->document(), "typed");
      return typed && typed->fontWeight() == QFont::Bold;
    };
    QTRY_VERIFY_WITH_TIMEOUT(typedBold(), 10000);
    QTest::qWait(2 * TPreview::kSettleMs);
    // Keys typed one after another make one build, or two on a slow machine: not one a key.
    QVERIFY2(shown.count() <= 2, qPrintable(QString::number(shown.count())));
    QVERIFY(typedBold());
  }

  void theLowerPanesMenuOffersIt() {
    QPlainTextEdit* memo = form_->Memo2;
    bool offered = false;
    // The menu is modal: read it once it shows, then close it.
    QTimer::singleShot(200, [&] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        offered = menu->actions().contains(form_->PreviewAction);
        menu->close();
      }
    });
    emit memo->customContextMenuRequested(QPoint(5, 5));
    QVERIFY(offered);
  }

 private:
  std::unique_ptr<TForm1> form_;
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TQorvelApplication app(argc, argv, "UTF-8");
  PreviewTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "preview_test.moc"
