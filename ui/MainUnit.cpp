/*
 * Builds the two-pane window and runs its commands. Execute reads the upper pane through its line
 * list, converts with the rule choice held in chosen_, and fills the lower pane in one update;
 * copying, saving and previewing then start from the lower pane's text. The menu's actions are the
 * keys of choices_, so chosen_ must be one of them whenever a page is made. Exceptions from the
 * guarded handlers end in the error box, which is why the save code throws messages ready to be
 * shown.
 */
#include "MainUnit.h"

#include <QAction>
#include <QActionGroup>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cmath>
#include <ctime>

#include "Guarded.h"
#include "Preview.h"
#include "Splitter.h"

namespace {

// The design's character height, in pixels at 96 dots per inch.
constexpr int kDesignFontPixels = 13;

// Tab moves the focus instead of typing a tab character, which is what makes the form's tab order
// usable from inside a pane.
QPlainTextEdit* NewMemo(QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setTabChangesFocus(true);
  return memo;
}

std::string ExecutablePath() {
  const QByteArray path = QCoreApplication::applicationFilePath().toLocal8Bit();
  return std::string(path.constData(), static_cast<std::size_t>(path.size()));
}

}  // namespace

// codePage is kept by reference, here and in both line lists, so it must outlive the form. The
// order in the body matters too: the line lists need the panes, and a chosen action needs its
// entry in choices_.
TForm1::TForm1(const TCodePage& codePage, QWidget* parent, std::string rulesDir)
    : QWidget(parent),
      codePage_(codePage),
      charset_(codePage.HtmlCharset()),
      ruleSets_(std::make_unique<TRuleSets>(std::move(rulesDir))) {
  setWindowTitle("Form1");
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

  // The font's height follows the screen's resolution; the design follows the font.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
  // At 120 dpi, 13 * 120 / 96 = 16.25 gives 16 pixels. The scale is then taken from the rounded
  // font, 16 / 13, not from the dpi, so px(185) is 228 and the controls keep their proportion to
  // the text.
  const int fontPixels = std::max(1, static_cast<int>(std::lround(kDesignFontPixels * dpi / 96.0)));
  const double scale = static_cast<double>(fontPixels) / kDesignFontPixels;
  const auto px = [scale](int design) { return static_cast<int>(std::lround(design * scale)); };

  QFont font(QString::fromUtf8(kDesignFontFamily));
  font.setPixelSize(fontPixels);
  font.setWeight(QFont::Normal);
  setFont(font);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);
  setAutoFillBackground(true);

  Memo1 = NewMemo(this);
  Memo1->setPlainText("SELECT * FROM SAMPLE\n");
  Memo1->setFixedHeight(px(185));
  Memo2 = NewMemo(this);
  Splitter1 = new TSplitter(Memo1, Memo2, px(30), this);
  Splitter1->setFixedHeight(px(5));
  Panel1 = new QFrame(this);
  Panel1->setFrameShape(QFrame::NoFrame);
  Panel1->setFixedHeight(px(41));
  Button1 = new QPushButton(QString::fromUtf8("実行"), Panel1);
  Button1->setGeometry(px(8), px(8), px(75), px(25));
  Button2 = new QPushButton(QString::fromUtf8("デスクトップに保存"), Panel1);
  Button2->setGeometry(px(96), px(8), px(137), px(25));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Memo1);
  layout->addWidget(Splitter1);
  // The one stretching row: it takes what the fixed heights leave, at scale 1 that is 461 - 185 -
  // 5 - 41 = 230 pixels.
  layout->addWidget(Memo2, 1);
  layout->addWidget(Panel1);

  setTabOrder(Memo1, Memo2);
  setTabOrder(Memo2, Button1);
  setTabOrder(Button1, Button2);

  setFixedSize(px(546), px(461));
  move(214, 103);

  memo1Lines_ = std::make_unique<TMemoLines>(Memo1, codePage);
  memo2Lines_ = std::make_unique<TMemoLines>(Memo2, codePage);
  connect(Button1, &QPushButton::clicked, this, Guarded([this] { Button1Click(); }));
  connect(Button2, &QPushButton::clicked, this, Guarded([this] { Button2Click(); }));

  CopyAsHtmlAction = new QAction(QString::fromUtf8("HTMLとしてコピー"), this);
  CopyAsHtmlAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  CopyAsHtmlAction->setShortcutContext(Qt::WindowShortcut);
  addAction(CopyAsHtmlAction);
  connect(CopyAsHtmlAction, &QAction::triggered, this, Guarded([this] { CopyAsHtml(); }));
  // The pane's own menu (undo, copy, select all...), with the copy added below.
  Memo2->setContextMenuPolicy(Qt::CustomContextMenu);
  // PreviewAction is assigned further down; that works because the lambda reads the member when
  // the menu is asked for, not when it is connected. exec blocks until the menu closes, and only
  // then does the unique_ptr delete it.
  connect(Memo2, &QPlainTextEdit::customContextMenuRequested, this, [this](const QPoint& at) {
    const std::unique_ptr<QMenu> menu(Memo2->createStandardContextMenu(at));
    menu->addSeparator();
    menu->addAction(CopyAsHtmlAction);
    menu->addAction(PreviewAction);
    menu->exec(Memo2->viewport()->mapToGlobal(at));
  });
  Preview = new TPreview(this);
  PreviewAction = new QAction(QString::fromUtf8("プレビュー"), this);
  PreviewAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
  PreviewAction->setShortcutContext(Qt::WindowShortcut);
  addAction(PreviewAction);
  connect(PreviewAction, &QAction::triggered, this, [this] { ShowPreview(); });
  // Edits wait for a pause in typing; Execute shows its page at once.
  connect(Memo2, &QPlainTextEdit::textChanged, this, [this] {
    // Passes a function, not the text, so that the pane's text is copied out once after the pause.
    // A hidden preview is not kept up to date; ShowPreview gives it the current page when it
    // opens.
    if (Preview->isVisible()) Preview->ShowSoon([this] { return Memo2->toPlainText(); });
  });

  RuleSetMenu = new QMenu(QString::fromUtf8("ルールセット"), this);
  RuleSetActions = new QActionGroup(this);
  // Makes a menu entry and its rule choice together. The action group is exclusive, so checking
  // one entry unchecks the others. The handler hangs on triggered, which setChecked does not emit,
  // so checking an entry from code does not run ChooseRules.
  const auto addChoice = [this](const QString& text, std::unique_ptr<TRuleChoice> choice) {
    QAction* action = RuleSetMenu->addAction(text);
    action->setCheckable(true);
    RuleSetActions->addAction(action);
    choices_.emplace(action, std::move(choice));
    connect(action, &QAction::triggered, this, Guarded([this, action] { ChooseRules(action); }));
    return action;
  };
  // chosen_ gets its first value here, before any handler can run, so MakePage finds an entry from
  // the start.
  chosen_ = addChoice(QString::fromUtf8("標準"), std::make_unique<TStandardRules>());
  chosen_->setChecked(true);
  addChoice(QString::fromUtf8("自動"), std::make_unique<TGuessedRules>());
  RuleSetMenu->addSeparator();
  for (const std::string& name : ruleSets_->Names()) {
    addChoice(QString::fromLocal8Bit(name.c_str()), std::make_unique<TNamedRules>(name));
  }
  Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Memo1, &QPlainTextEdit::customContextMenuRequested, this,
          [this](const QPoint& at) { Memo1ContextMenu(at)->exec(Memo1->viewport()->mapToGlobal(at)); });
}

// The caller owns the menu returned and must keep it until exec is over.
std::unique_ptr<QMenu> TForm1::Memo1ContextMenu(const QPoint& at) {
  std::unique_ptr<QMenu> menu(Memo1->createStandardContextMenu(at));
  menu->addSeparator();
  menu->addMenu(RuleSetMenu);  // still the form's: the menu goes, the submenu stays
  return menu;
}

// By the time this runs the group has already moved the check mark to action, while chosen_ still
// names the earlier entry. The two agree again on both ways out.
void TForm1::ChooseRules(QAction* action) {
  const TRuleChoice& choice = *choices_.at(action);
  try {
    // A named set is loaded now, so that a broken one is told at once.
    choice.For(*ruleSets_, TStringLineList());
  } catch (...) {
    // Puts the mark back on the entry still in force, then passes the error on to the guarded
    // handler that called.
    chosen_->setChecked(true);
    throw;
  }
  chosen_ = action;
}

void TForm1::ShowPreview() {
  Preview->show();
  Preview->raise();
  Preview->Show(Memo2->toPlainText());
}

// The members go before the QWidget base deletes the child widgets, so each line list can still
// disconnect from a living pane.
TForm1::~TForm1() = default;

namespace {

// The wait cursor while a conversion runs, so that the window does not look
// hung; back to the old cursor however the conversion ends.
class TWaitCursor {
 public:
  explicit TWaitCursor(bool wanted) : shown_(wanted) {
    if (shown_) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~TWaitCursor() {
    if (shown_) QGuiApplication::restoreOverrideCursor();
  }
  // Override cursors form a stack, and a copy would pop it a second time.
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;

 private:
  bool shown_;
};

// Below this many characters a conversion ends before a cursor could show.
constexpr int kWaitCursorFrom = 200000;

}  // namespace

// Locals are destroyed in reverse order: a failed conversion first cancels the update, then gives
// the cursor back.
void TForm1::Button1Click() {
  const TWaitCursor wait(Memo1->document()->characterCount() >= kWaitCursorFrom);
  TMemoLines& out = *memo2Lines_;
  // A conversion that fails part-way (out of memory) leaves the pane as it was.
  struct TUpdate {
    TMemoLines& lines;
    bool done = false;
    ~TUpdate() {
      if (!done) lines.CancelUpdate();
    }
  } update{out};
  out.BeginUpdate();
  MakePage(out);
  // Set only after MakePage has returned; an exception before this line leaves it false, and the
  // destructor cancels the update.
  update.done = true;
  out.EndUpdate();
  // EndUpdate has just changed the pane, which started the preview's pause through textChanged.
  // Show stops that timer and drops the pending request, so the page is built once and without the
  // wait.
  if (Preview->isVisible()) Preview->Show(Memo2->toPlainText());
}

// The choice is asked again at each call and is given the upper pane's lines, as a guess depends
// on them.
void TForm1::MakePage(TLineList& out) {
  TQorvel& converter = choices_.at(chosen_)->For(*ruleSets_, *memo1Lines_);
  ConvertPage(converter, *memo1Lines_, out, charset_, TPageLook{});
}

// Both panes count for the wait cursor, since either may be the text that is worked on.
void TForm1::CopyAsHtml() {
  const TWaitCursor wait(std::max(Memo1->document()->characterCount(), Memo2->document()->characterCount()) >=
                         kWaitCursorFrom);
  QString page = Memo2->toPlainText();
  if (page.trimmed().isEmpty()) {
    // Collects the page in a list of its own, so the lower pane and the preview do not change.
    TStringLineList lines;
    MakePage(lines);
    AnsiText text;
    for (const AnsiText& line : lines.Lines()) text += line + "\n";
    // The lines are bytes in the panes' code page and must be decoded before they join the Unicode
    // path below.
    page = codePage_.Decode(text);
  }
  // The formats read UTF-8 whatever the panes' code page: the clipboard's text is Unicode.
  const QByteArray utf8 = page.toUtf8();
  // Only a view: utf8 has to stay alive and unchanged until the last call of format.
  const std::string_view bytes(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  const std::unique_ptr<TCharCode> code = CharCodeFor("UTF-8");
  const auto format = [&](TFormat f) {
    const AnsiText out = FormatPage(bytes, f, *code);
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
  };
  auto mime = std::make_unique<QMimeData>();
  mime->setHtml(QString::fromUtf8(format(TFormat::InlineHtml)));
  const QByteArray rtf = format(TFormat::Rtf);
  // The same bytes under two type names, as programs differ in which one they look for.
  mime->setData("text/rtf", rtf);
  mime->setData("application/rtf", rtf);
  mime->setText(QString::fromUtf8(format(TFormat::PlainText)));
  QGuiApplication::clipboard()->setMimeData(mime.release());  // the clipboard owns it
}

void TForm1::Button2Click() {
  const QString desk = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  const QByteArray folder = desk.toLocal8Bit();
  SaveToFolder(std::string(folder.constData(), static_cast<std::size_t>(folder.size())), ExecutablePath(),
               TickCount(), memo2Lines_->Text());
}

namespace {

// Position of the last byte of s that is one of bytes and no second byte of a
// double-byte character; 0 when there is none.
TPos LastOf(const AnsiText& s, std::string_view bytes) {
  for (TPos i = static_cast<TPos>(s.size()); i >= 1; --i) {
    if (bytes.find(s[i - 1]) != std::string_view::npos && ByteClassAt(s, i) != TByteClass::Trail) return i;
  }
  return 0;
}

}  // namespace

// With ticks 5, "/opt/a.b/tool.exe" and "/opt/a.b/tool" both give "tool5.html". Searching for "."
// and "/" together keeps the dot in the folder "a.b" from being taken for an extension.
std::string SaveFileName(const AnsiText& exePath, std::uint32_t ticks) {
  const std::string suffix = std::to_string(ticks) + ".html";
  const TPos dot = LastOf(exePath, "./");
  const std::string name =
      dot > 0 && exePath[dot - 1] == '.' ? exePath.substr(0, dot - 1) + suffix : exePath + suffix;
  // The position counted from 1 is also the index just after the slash; 0 keeps the whole name.
  return name.substr(static_cast<std::size_t>(LastOf(name, "/")));
}

// The boot clock also runs while the machine sleeps. The cast keeps the low 32 bits: 4294967296 ms
// becomes 0.
std::uint32_t TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  const auto ms = static_cast<unsigned long long>(ts.tv_sec) * 1000u +
                  static_cast<unsigned long long>(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

std::string SaveToFolder(const std::string& folder, const AnsiText& exePath, std::uint32_t ticks,
                         const AnsiText& text) {
  const auto pathFor = [&](std::uint32_t t) { return folder + "/" + SaveFileName(exePath, t); };
  const auto cannotCreate = [](const std::string& path) {
    return TSaveError("ファイル " + path + " を作成できません");
  };
  try {
    TAtomicFile file(pathFor(ticks));
    // The text is written once; the loop below only tries other names for it.
    file.Write(text);
    // A name taken by an earlier save (after a reboot, or when the count
    // wraps) moves on to the next count rather than replacing that page.
    for (std::uint32_t k = 0; k < 100000; ++k) {
      const std::string path = pathFor(ticks + k);
      if (file.CommitAs(path, TAtomicFile::Mode::NoReplace)) return path;
    }
    // After 100000 taken names the first one is reported. TSaveError is not a TFileError, so the
    // handler below does not catch it.
    throw cannotCreate(pathFor(ticks));
  } catch (const TFileError& e) {
    // Only a failure to create names the path; the other stages share one write error message.
    if (e.When() == TFileError::Stage::Create) throw cannotCreate(e.Path());
    throw TSaveError("ストリームへの書き込みエラー");
  }
}
