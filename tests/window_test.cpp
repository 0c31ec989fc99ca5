// The window under Qt's offscreen platform: start-up, Execute and saving.
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QActionGroup>
#include <QClipboard>
#include <QFontInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DialectGuess.h"
#include "MainUnit.h"
#include "QorvelApp.h"
#include "Splitter.h"

namespace fs = std::filesystem;

namespace {

// Both paths end in a slash because a set's name or a file name is appended directly, as in
// kRuleSets + "mysql/".
const std::string kShippedRules = std::string(QORVEL_SOURCE_DIR) + "/dat/";
const std::string kRuleSets = std::string(QORVEL_SOURCE_DIR) + "/rules/";

// Accepts the next modal message box, remembering what it showed.
class TBoxWatcher {
 public:
  // Create the watcher before the action that opens the box. A modal box blocks its caller in a
  // nested event loop, and this timer, firing every 10 ms inside that loop, is what lets the test
  // go on.
  TBoxWatcher() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // With no modal widget active, or one of another type, the cast gives null and the timer
      // simply tries again at the next tick.
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      seen = true;
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      buttons = static_cast<int>(box->buttons().size());
      // Stopping before accept() keeps the recorded fields those of the first box; a second box
      // would be neither recorded nor closed.
      timer_.stop();
      box->accept();
    });
    timer_.start();
  }

  // Stays false if no box came up, so tests check it before relying on the other fields.
  bool seen = false;
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;

 private:
  QTimer timer_;
};

// Binary mode keeps CR LF pairs as they are on disk, which the save tests compare byte for byte. A
// file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The order of the paths is whatever the file system gives, so callers index the result only after
// checking that it holds one file.
std::vector<fs::path> Files(const fs::path& dir) {
  return {fs::directory_iterator(dir), fs::directory_iterator()};
}

// A final break yields one more, empty element: "a\nb\n" gives three entries, the last one empty.
QStringList PaneLines(QPlainTextEdit* memo) { return memo->toPlainText().split('\n'); }

std::vector<AnsiText> LinesOf(const TLineList& list) {
  std::vector<AnsiText> lines;
  for (std::size_t i = 0; i < list.Count(); ++i) lines.push_back(list.Get(i));
  return lines;
}

// The page Execute makes of sql with the rule set in dataDir.
std::vector<AnsiText> PageOf(const std::string& dataDir, const TLineList& sql) {
  // A converter of its own, so computing the expected page leaves the state of the global
  // Converter untouched.
  TQorvel converter(dataDir);
  TStringLineList body;
  converter.ConvertLines(sql, body);
  std::vector<AnsiText> page;
  // The charset is fixed to UTF-8 because main gives the application that code page and form_ is
  // built with it.
  for (const AnsiText& line : DocumentHead("UTF-8")) page.push_back(line);
  for (const AnsiText& line : body.Lines()) page.push_back(line);
  page.emplace_back(kDocumentTail);
  return page;
}

// Matches the entry's visible text exactly and returns null when no entry has it.
QAction* RuleSetEntry(TForm1& form, const QString& text) {
  for (QAction* action : form.RuleSetActions->actions()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

// As root, folder permissions bind only without these capabilities. They
// are per thread on Linux, and the file operations under test run on this one.
class TWithoutDacOverride {
 public:
  TWithoutDacOverride() {
    syscall(SYS_capget, &header_, saved_);
    // Version 3 of the capability interface passes two structs, the first for capabilities 0 to
    // 31. Both capabilities dropped here have numbers below 32, so only element 0 changes.
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Only the effective set is reduced. The permitted set keeps both bits, which is what allows
    // the destructor to raise them again.
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &header_, reduced);
  }
  ~TWithoutDacOverride() { syscall(SYS_capset, &header_, saved_); }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

// Lets this process write files of at most limit bytes; a longer write fails
// with EFBIG instead of raising SIGXFSZ.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // The signal is ignored before the limit drops, since the default action of SIGXFSZ would end
    // the whole test process.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit reduced = saved_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without privileges.
    reduced.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &reduced);
  }
  ~TFileSizeLimit() {
    // The limit goes back first, so no write can meet the low limit once the earlier signal
    // handler is in place again.
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

// Leaves the process only spare bytes of address space beyond what it has
// mapped, while it lives.
class TAddressSpaceLeft {
 public:
  explicit TAddressSpaceLeft(rlim_t spare) {
    getrlimit(RLIMIT_AS, &saved_);
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    // The first field of statm is the total size of the mapped address space in pages. With
    // 4096-byte pages, 100000 pages and a spare of 48u << 20 give a limit of 409600000 + 50331648
    // bytes.
    statm >> pages;
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + spare;
    // The limit refuses new mappings only. Memory the allocator already holds stays usable, so a
    // test has to ask for clearly more than spare to fail reliably.
    setrlimit(RLIMIT_AS, &tight);
  }
  ~TAddressSpaceLeft() { setrlimit(RLIMIT_AS, &saved_); }

 private:
  rlimit saved_{};
};

}  // namespace

// Start-up and shutdown through RunQorvel, plus the text helpers around them. These tests expect
// no Converter and no TForm1 to be left behind, so they run before WindowTest, which builds both
// for each of its tests.
class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void failureShowsThePlainBoxAndEnds217() {
    char errName[] = "/tmp/qorvel-stderr-XXXXXX";
    const int errFd = mkstemp(errName);
    QVERIFY(errFd >= 0);
    // Text still buffered for the real stderr is flushed before descriptor 2 is redirected;
    // otherwise it would land in the file and break the exact comparison below.
    std::fflush(stderr);
    const int savedErr = dup(2);
    dup2(errFd, 2);
    TBoxWatcher box;
    const int code = RunQorvel(*TQorvelApplication::Instance(), "/nonexistent/dat/");
    // Flushed again before descriptor 2 is restored, so the message under test reaches the file
    // and not the console.
    std::fflush(stderr);
    dup2(savedErr, 2);
    close(savedErr);
    close(errFd);
    QCOMPARE(code, 217);
    QVERIFY(box.seen);
    QCOMPARE(box.title, QString("Error"));
    QVERIFY(QRegularExpression("^Runtime error 217 at [0-9A-F]{8}$").match(box.text).hasMatch());
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.buttons, 1);
    QCOMPARE(ReadFile(errName),
             std::string(
                 "qorvel: cannot open rule list /nonexistent/dat/__entry.txt: No such file or directory\n"));
    unlink(errName);
    // A failed start must leave neither a converter nor a window behind.
    QVERIFY(!Converter);
    for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(qobject_cast<TForm1*>(w) == nullptr);
  }

  void runsUntilTheWindowCloses() {
    bool sawWindow = false;
    // RunQorvel returns only once its event loop ends, so the window has to be closed from inside
    // that loop. The timer keeps looking until a visible TForm1 exists.
    QTimer closer;
    closer.setInterval(10);
    connect(&closer, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<TForm1*>(w); form && form->isVisible()) {
          // Records more than the window's appearance: the converter must already exist while the
          // window is visible.
          sawWindow = Converter != nullptr;
          form->close();
        }
      }
    });
    closer.start();
    QCOMPARE(RunQorvel(*TQorvelApplication::Instance(), kShippedRules), 0);
    QVERIFY(sawWindow);
    QVERIFY(!Converter);  // destroyed after the window has gone
  }

  // The title is the last path component up to its first dot, with the first letter in upper case
  // and the rest in lower case: "/opt/QORVEL.v2.exe" gives "Qorvel". A dot in a folder name does
  // not count.
  void title() {
    QCOMPARE(TitleFromExecutable("/usr/bin/qorvel"), QString("Qorvel"));
    QCOMPARE(TitleFromExecutable("/opt/QORVEL.v2.exe"), QString("Qorvel"));
    QCOMPARE(TitleFromExecutable("/opt/my.dir/x"), QString("X"));
    // The application's own title comes from this test's executable name, which is why later tests
    // expect "Window_test" as a box title.
    QCOMPARE(TQorvelApplication::Instance()->Title(), QString("Window_test"));
  }

  // A full stop is added only when the last character sorts above ".": the "k" of "disk full" does
  // not matter, its final "l" does, while ")" and "." themselves leave the text unchanged. Empty
  // text stays empty.
  void errorBoxText() {
    QCOMPARE(ErrorBoxText(""), QString(""));
    QCOMPARE(ErrorBoxText("disk full"), QString("disk full."));
    QCOMPARE(ErrorBoxText("done."), QString("done."));
    QCOMPARE(ErrorBoxText("(a)"), QString("(a)"));  // ")" sorts below "."
    QCOMPARE(ErrorBoxText(QString::fromUtf8("エラー")), QString::fromUtf8("エラー."));
  }
};

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls this before each test and cleanup after it, so every test starts with a fresh
  // converter, form and temporary desktop.
  void init() {
    Converter = std::make_unique<TQorvel>(kShippedRules);
    form_ = std::make_unique<TForm1>(TQorvelApplication::Instance()->CodePage(), nullptr, kRuleSets);
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/qorvel-desk-XXXXXX";
    QVERIFY(mkdtemp(tmpl) != nullptr);
    home_ = tmpl;
    desk_ = home_ / "Desktop";
    fs::create_directories(home_ / "config");
    fs::create_directories(desk_);
    // The desktop lookup is steered to desk_ through this file, which keeps saved pages out of the
    // user's real desktop. The temporary stream closes at the end of the statement, so the file is
    // complete before any test reads it.
    std::ofstream(home_ / "config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"" << desk_.string() << "\"\n";
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home_ / "config").string()));
  }

  void cleanup() {
    // The form goes before the converter, the same order that runsUntilTheWindowCloses expects of
    // RunQorvel.
    form_.reset();
    Converter.reset();
    // A test may leave the folder read-only, and without write permission its contents could not
    // be removed. This call throws if desk_ does not exist, so a test that deletes the folder has
    // to create it again.
    fs::permissions(desk_, fs::perms::owner_all);
    fs::remove_all(home_);
  }

  void design() {
    form_->show();
    QCOMPARE(form_->windowTitle(), QString("Form1"));
    QCOMPARE(form_->pos(), QPoint(214, 103));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(form_->minimumSize(), form_->maximumSize());
    if (form_->logicalDpiY() != 96) QSKIP("the design's pixels hold at 96 dpi");
    QCOMPARE(form_->size(), QSize(546, 461));
    // The heights stack up without a gap: 185 + 5 + 230 + 41 = 461, the height of the form.
    QCOMPARE(form_->Memo1->geometry(), QRect(0, 0, 546, 185));
    QCOMPARE(form_->Splitter1->geometry(), QRect(0, 185, 546, 5));
    QCOMPARE(form_->Memo2->geometry(), QRect(0, 190, 546, 230));
    QCOMPARE(form_->Panel1->geometry(), QRect(0, 420, 546, 41));
    QCOMPARE(form_->Button1->geometry(), QRect(8, 8, 75, 25));
    QCOMPARE(form_->Button2->geometry(), QRect(96, 8, 137, 25));
    QCOMPARE(form_->Button1->text(), QString::fromUtf8("実行"));
    QCOMPARE(form_->Button2->text(), QString::fromUtf8("デスクトップに保存"));
    QCOMPARE(form_->Memo1->toPlainText(), QString("SELECT * FROM SAMPLE\n"));
    QVERIFY(form_->Memo1->tabChangesFocus() && form_->Memo2->tabChangesFocus());
    QCOMPARE(form_->Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    // Tab moves the focus through the panes and buttons instead of typing a tab.
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    form_->Memo1->setFocus();
    for (QWidget* next : {static_cast<QWidget*>(form_->Memo2), static_cast<QWidget*>(form_->Button1),
                          static_cast<QWidget*>(form_->Button2)}) {
      // The key goes to whichever widget has the focus, so each step starts where the previous one
      // ended, and a pane that swallowed Tab would fail at the next comparison.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
    QCOMPARE(form_->Memo1->toPlainText(), QString("SELECT * FROM SAMPLE\n"));
    // The design's font resolves to an installed Japanese gothic font.
    const QFontInfo info(form_->Button2->font());
    QCOMPARE(info.pixelSize(), 13);
    QVERIFY2(info.family().contains("Gothic", Qt::CaseInsensitive), qPrintable(info.family()));
  }

  void splitterSnaps() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    struct {
      int requested, want;
    } cases[] = {{0, 0}, {30, 0}, {31, 31}, {200, 200}, {385, 385}, {386, 385}, {1000, 385}};
    // Heights up to 30 collapse the upper pane to 0. The upper bound keeps 30 pixels for the lower
    // pane: the two panes and the bar share 420 pixels, and 420 - 5 - 385 = 30.
    for (const auto& c : cases) QCOMPARE(form_->Splitter1->SnappedHeight(c.requested), c.want);

    // The panes change when the button is released, not while dragging.
    TSplitter* bar = form_->Splitter1;
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(10, 2));
    // A move is caused by no button, but the left one is listed as held, which makes this a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 2 - 100), bar->mapToGlobal(QPointF(10, 2 - 100)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(bar, &move);
    QCOMPARE(form_->Memo1->height(), 185);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(10, 2 - 100));
    // Dragging up by 100 turns 185 into 85, and the lower pane gains the same amount, 230 + 100 =
    // 330.
    QTRY_COMPARE(form_->Memo1->height(), 85);
    QTRY_COMPARE(form_->Memo2->height(), 330);
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(10, 2));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(10, 2 - 60));
    // 85 - 60 = 25 falls in the collapsing range, so the pane closes completely.
    QTRY_COMPARE(form_->Memo1->height(), 0);
  }

  void copyAsHtmlPutsThePageInThreeFormats() {
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    form_->Button1->click();
    // Emptied so that whatever is found afterwards can only come from the shortcut.
    QGuiApplication::clipboard()->clear();
    // The shortcut, from either pane.
    form_->Memo2->setFocus();
    QTest::keyClick(form_->Memo2, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    QVERIFY(mime != nullptr);
    QVERIFY(mime->hasHtml());
    // The fragment carries its own look: no style element, no class.
    QVERIFY(mime->html().startsWith(
        "<meta charset=\"UTF-8\"><pre style=\"font-family:'Courier New','MS Gothic'"));
    QVERIFY(mime->html().contains(R"(<span style="color:#0000ff;font-weight:bold;">SELECT</span> * )"));
    QVERIFY(!mime->html().contains("<style") && !mime->html().contains("class="));
    QVERIFY(mime->data("text/rtf").startsWith("{\\rtf1"));
    QCOMPARE(mime->data("application/rtf"), mime->data("text/rtf"));
    QVERIFY(mime->data("text/rtf").contains("\\b\\i0 SELECT\\cf1\\b0\\i0  * "));
    // The final break of the SQL is not part of the copied text.
    QCOMPARE(mime->text(), QString("SELECT * FROM SAMPLE"));
    // The same action is the one the pane's menu offers.
    QCOMPARE(form_->CopyAsHtmlAction->text(), QString::fromUtf8("HTMLとしてコピー"));
    QCOMPARE(form_->CopyAsHtmlAction->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    // An edit of the SQL without Execute: all three formats still carry the page's SQL.
    form_->Memo1->setPlainText("select 2");
    // The copy takes the SQL that the shown page was made from, not what the upper pane holds now.
    // Only the Execute further down makes "select 2" the copied text.
    form_->CopyAsHtmlAction->trigger();
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->text(), QString("SELECT * FROM SAMPLE"));
    form_->Button1->click();
    form_->CopyAsHtmlAction->trigger();
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->text(), QString("select 2"));
    QVERIFY(QGuiApplication::clipboard()->mimeData()->html().contains(
        R"(<span style="color:#0000ff;font-weight:bold;">select</span> 2)"));
    // No page in the lower pane: the upper pane is converted as Execute
    // would, and the lower pane stays empty.
    form_->Memo2->clear();
    form_->Memo1->setPlainText("select 3 -- x");
    form_->CopyAsHtmlAction->trigger();
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->text(), QString("select 3 -- x"));
    QVERIFY(QGuiApplication::clipboard()->mimeData()->html().contains(
        R"(<span style="color:#339933;">-- x</span>)"));
    QCOMPARE(form_->Memo2->toPlainText(), QString());
  }

  void ruleSetMenuInTheUpperPanesContextMenu() {
    const std::unique_ptr<QMenu> menu = form_->Memo1ContextMenu(QPoint(1, 1));
    QVERIFY(menu->actions().contains(form_->RuleSetMenu->menuAction()));
    QVERIFY(menu->actions().size() > 2);  // the pane's own entries come first
    QCOMPARE(form_->RuleSetMenu->title(), QString::fromUtf8("ルールセット"));
    QStringList entries;
    for (QAction* action : form_->RuleSetActions->actions()) entries << action->text();
    QStringList want = {QString::fromUtf8("標準"), QString::fromUtf8("自動")};
    // The two fixed entries come first, then the set folders in the order RuleSetsIn returns them.
    for (const std::string& name : RuleSetsIn(kRuleSets)) want << QString::fromStdString(name);
    QCOMPARE(entries, want);
    // Guards against a wrong or empty rules folder, with which the comparison above would hold
    // trivially.
    QVERIFY(want.contains("mysql") && want.contains("oracle"));
    QVERIFY(form_->RuleSetActions->isExclusive());
    QVERIFY(RuleSetEntry(*form_, QString::fromUtf8("標準"))->isChecked());
  }

  void executeConvertsWithTheChosenSet() {
    // The sample mixes quoting and comment forms that SQL dialects treat differently, so that the
    // sets produce different pages.
    form_->Memo1->setPlainText("SELECT `from`, [to], \"q\", N'x' FROM t # note\n-- c\n");
    const std::vector<AnsiText> standard = PageOf(kShippedRules, form_->Memo1Lines());
    struct {
      const char* entry;
      std::string dataDir;
    } cases[] = {
        {"mysql", kRuleSets + "mysql/"},
        {"postgresql", kRuleSets + "postgresql/"},
        {"sqlserver", kRuleSets + "sqlserver/"},
        {"oracle", kRuleSets + "oracle/"},
        {"標準", kShippedRules},
    };
    for (const auto& c : cases) {
      QAction* entry = RuleSetEntry(*form_, QString::fromUtf8(c.entry));
      QVERIFY2(entry != nullptr, c.entry);
      entry->trigger();
      QVERIFY(entry->isChecked());
      // The choice holds for every Execute after it.
      for (int run = 0; run < 2; ++run) {
        form_->Button1->click();
        QCOMPARE(LinesOf(form_->Memo2Lines()), PageOf(c.dataDir, form_->Memo1Lines()));
      }
      // Without this check, a form that ignored the menu could pass whenever a set happened to
      // give the standard page.
      if (c.dataDir != kShippedRules) QVERIFY2(PageOf(c.dataDir, form_->Memo1Lines()) != standard, c.entry);
    }
  }

  void automaticGuessesAtEachExecute() {
    // The entry is chosen once, before the loop, so each new text has to be guessed afresh by its
    // own Execute.
    RuleSetEntry(*form_, QString::fromUtf8("自動"))->trigger();
    struct {
      const char* sql;
      std::string dataDir;
    } cases[] = {
        {"-- MySQL dump 10.13\nCREATE TABLE `t` (id INT) ENGINE=InnoDB; # note\n", kRuleSets + "mysql/"},
        {"SET ANSI_NULLS ON\nGO\nSELECT [a] FROM [dbo].[t]\nGO\n", kRuleSets + "sqlserver/"},
        {"SELECT 1 # no clue\n", kShippedRules},
    };
    for (const auto& c : cases) {
      form_->Memo1->setPlainText(QString::fromUtf8(c.sql));
      form_->Button1->click();
      QCOMPARE(LinesOf(form_->Memo2Lines()), PageOf(c.dataDir, form_->Memo1Lines()));
    }
    // Guessing must not move the check mark to the set that was guessed.
    QVERIFY(RuleSetEntry(*form_, QString::fromUtf8("自動"))->isChecked());
  }

  void aSetThatCannotBeLoadedKeepsTheEarlierChoice() {
    const fs::path rules = home_ / "rules";
    fs::create_directories(rules / "ok");
    // The folder must exist while the form is built so that it gets a menu entry; it is removed
    // only afterwards, which makes loading it fail.
    fs::create_directories(rules / "gone");
    std::ofstream(rules / "ok/__entry.txt") << "WORD,w.txt\n";
    // The list file holds the opening tag, the closing tag and then the words, so this set marks
    // SELECT and nothing else.
    std::ofstream(rules / "ok/w.txt") << "[w]\n[/w]\nSELECT\n";
    std::ofstream(rules / "gone/__entry.txt") << "WORD,w.txt\n";
    TForm1 form(TQorvelApplication::Instance()->CodePage(), nullptr, rules.string() + "/");
    RuleSetEntry(form, "ok")->trigger();
    fs::remove_all(rules / "gone");
    TBoxWatcher box;
    RuleSetEntry(form, "gone")->trigger();
    QVERIFY(box.seen);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.text,
             QString::fromStdString("cannot open rule list " + (rules / "gone/__entry.txt").string() +
                                    ": No such file or directory."));
    // Triggering an entry of an exclusive group checks it at once, so after the failure the mark
    // has to return to the earlier entry.
    QVERIFY(RuleSetEntry(form, "ok")->isChecked());
    QVERIFY(!RuleSetEntry(form, "gone")->isChecked());
    form.Button1->click();
    // Six head lines and the opening pre tag come first, so index 7 is the first SQL line. FROM
    // stays plain because the set "ok" does not list it, which shows that this set is still in
    // use.
    QCOMPARE(form.Memo2Lines().Get(7), AnsiText("[w]SELECT[/w] * FROM SAMPLE"));
  }

  void executeInitialText() {
    form_->Button1->click();
    const QStringList lines = PaneLines(form_->Memo2);
    QCOMPARE(lines.size(), 11);  // ten lines, each followed by a break
    QCOMPARE(lines[0], QString(R"(<html lang="ja"><head><meta charset="UTF-8"><style TYPE="text/css"><!--)"));
    QCOMPARE(lines[5], QString("--></style></head><body>"));
    QCOMPARE(lines[6], QString(R"(<pre class="code">)"));
    QCOMPARE(lines[7],
             QString(R"(<span class="reserved">SELECT</span> * <span class="reserved">FROM</span> SAMPLE)"));
    QCOMPARE(lines[8], QString("</pre>"));
    QCOMPARE(lines[9], QString("</body></html>"));
    QCOMPARE(lines[10], QString());
    QCOMPARE(form_->Memo2Lines().Count(), 10u);
  }

  void executeDeclaresThePanesCodePageAndClosesOpenTokens() {
    // A Shift_JIS locale's panes: the page says so, and a comment left open
    // at the end of the text is closed on its last line.
    SetLeadByteSetByName("cp932");
    const TCodePage sjis("SHIFT_JIS");
    TForm1 form(sjis);
    form.Memo1->setPlainText(QString::fromUtf8("SELECT 1 /* 表示\n続く"));
    form.Button1->click();
    const QStringList lines = PaneLines(form.Memo2);
    SetLeadByteSetByName("none");
    QCOMPARE(lines[0],
             QString(R"(<html lang="ja"><head><meta charset="Shift_JIS"><style TYPE="text/css"><!--)"));
    // The second SQL line is at index 8, and the comment opened on the line before is closed
    // there.
    QCOMPARE(lines[8], QString::fromUtf8("続く</span>"));
    QCOMPARE(lines[9], QString("</pre>"));
    // The copy is Unicode and says so, whatever the page declares.
    SetLeadByteSetByName("cp932");
    form.CopyAsHtmlAction->trigger();
    SetLeadByteSetByName("none");
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    QVERIFY(mime->html().startsWith(R"(<meta charset="UTF-8">)"));
    QVERIFY(mime->html().contains(QString::fromUtf8("表示")));
    QCOMPARE(mime->text(), QString::fromUtf8("SELECT 1 /* 表示\n続く"));
    // RTF writes characters as signed 16-bit numbers: U+8868 is 34920, and 34920 - 65536 = -30616,
    // while U+793A is 31034 and fits as it is. The "?" is the fallback for readers without
    // Unicode.
    QVERIFY(mime->data("text/rtf").contains("\\u-30616?\\u31034?"));
  }

  void executeOutOfMemoryShowsTheErrorAndGoesOn() {
    // Under an address-space limit the conversion of a large paste fails:
    // the error box says so, the lower pane keeps its text, and the next
    // Execute works.
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("address-space limits do not work under the sanitizers");
#endif
    form_->Memo2->setPlainText("earlier page");
    QString big;
    // 400000 lines of 30 characters make 12 million characters, or 24 million bytes as UTF-16. The
    // text is set before the limit applies, so it is the conversion that runs short.
    for (int i = 0; i < 400000; ++i) big += "SELECT 'a', NULL FROM t; -- x\n";
    form_->Memo1->setPlainText(big);
    TBoxWatcher box;
    {
      // The inner block lifts the limit right after the click, so the checks and the second
      // Execute have normal memory again.
      const TAddressSpaceLeft limit(48u << 20);
      form_->Button1->click();
    }
    // Retries while events are processed, so the box may also appear after the click has returned.
    QTRY_VERIFY(box.seen);
    QCOMPARE(box.text, QString::fromUtf8("メモリが足りません."));
    QCOMPARE(form_->Memo2->toPlainText(), QString("earlier page"));
    form_->Memo1->setPlainText("SELECT 1\n");
    form_->Button1->click();
    QCOMPARE(form_->Memo2Lines().Count(), 10u);
  }

  void pasteTooBigForMemoryShowsTheErrorAndGoesOn() {
    // A paste through the keyboard, as a user makes it, that cannot fit in
    // the memory left: the box, and both panes alive with their text.
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("address-space limits do not work under the sanitizers");
#endif
    // 24 << 20 characters of two bytes take 48 << 20 bytes, exactly the spare space granted below,
    // so one further copy of the text cannot fit beside anything else.
    QApplication::clipboard()->setText(QString(24 << 20, QChar('x')));
    form_->Memo1->setPlainText("SELECT 1\n");
    form_->Memo2->setPlainText("earlier page");
    form_->show();
    form_->Memo1->setFocus();
    TBoxWatcher box;
    {
      const TAddressSpaceLeft limit(48u << 20);
      QTest::keyClick(form_->Memo1, Qt::Key_V, Qt::ControlModifier);
    }
    QTRY_VERIFY(box.seen);
    QCOMPARE(box.text, QString::fromUtf8("メモリが足りません."));
    QCOMPARE(form_->Memo2->toPlainText(), QString("earlier page"));
    // Releases the huge text, which would otherwise stay on the clipboard for later tests.
    QApplication::clipboard()->clear();
    form_->Memo1->setPlainText("SELECT 1\n");
    form_->Button1->click();
    QCOMPARE(form_->Memo2Lines().Count(), 10u);
  }

  void executeEmptyAndTrailingBreaks() {
    form_->Memo1->clear();
    form_->Button1->click();
    // Without SQL lines the page is only the six head lines and the tail; no pre block is written.
    QCOMPARE(form_->Memo2Lines().Count(), 7u);
    QCOMPARE(form_->Memo2Lines().Get(6), AnsiText("</body></html>"));

    form_->Memo1->setPlainText("a\n\nb\n");
    form_->Button1->click();
    TMemoLines& out = form_->Memo2Lines();
    // Six head lines, the pre pair, three SQL lines and the tail make 12. The empty middle line
    // counts, while the final break starts no fourth line.
    QCOMPARE(out.Count(), 12u);
    QCOMPARE(out.Get(7), AnsiText("a"));
    QCOMPARE(out.Get(8), AnsiText(""));
    QCOMPARE(out.Get(9), AnsiText("b"));
    QCOMPARE(out.Get(10), AnsiText("</pre>"));
  }

  void executeLongLineWholeAndTwiceTheSame() {
    // "SELECT " and " <FROM>" are seven characters each, hence the 14 taken off to reach exactly
    // 10000.
    const QString line = "SELECT " + QString(10000 - 14, 'x') + " <FROM>";
    QCOMPARE(line.size(), 10000);
    // The comment left open would colour the second run from its first line on if Execute did not
    // reset the converter's state.
    form_->Memo1->setPlainText(line + "\n/* open");
    form_->Button1->click();
    const QString first = form_->Memo2->toPlainText();
    // The click above left the shared converter in the middle of a comment, so it has to be reset
    // before the line is converted alone for comparison.
    Converter->BeginConversion();
    QCOMPARE(form_->Memo2Lines().Get(7), Converter->ConvertLine(line.toStdString()));
    QVERIFY(form_->Memo2Lines().Get(7).size() > 10000);
    form_->Button1->click();
    QCOMPARE(form_->Memo2->toPlainText(), first);
  }

  void paneAsLineList() {
    TMemoLines& lines = form_->Memo2Lines();
    form_->Memo2->setPlainText("a");
    QCOMPARE(lines.Count(), 1u);
    lines.Add("b");
    // Add supplies the break that the hand-set "a" lacks and ends its own line with one.
    QCOMPARE(form_->Memo2->toPlainText(), QString("a\nb\n"));
    lines.Insert(0, "z");
    QCOMPARE(form_->Memo2->toPlainText(), QString("z\na\nb\n"));
    QCOMPARE(lines.Text(), AnsiText("z\r\na\r\nb\r\n"));
    lines.Clear();
    QCOMPARE(form_->Memo2->toPlainText(), QString());
    // An empty line added to an empty pane still counts as a line.
    lines.Add("");
    QCOMPARE(lines.Count(), 1u);
    // The list must follow a change made directly in the pane, not only changes made through its
    // own methods.
    form_->Memo2->setPlainText("edited by hand");
    QCOMPARE(lines.Get(0), AnsiText("edited by hand"));
  }

  void saveWritesThePaneWithCrLf() {
    form_->Memo2->setPlainText(QString::fromUtf8("<p>表</p>\n\nlast"));
    // The file name contains a tick count taken during the save, so readings before and after the
    // click bound the number expected in it.
    const std::uint32_t before = TickCount();
    form_->Button2->click();
    const std::uint32_t after = TickCount();
    const std::vector<fs::path> files = Files(desk_);
    QCOMPARE(files.size(), 1u);
    // Each line ends in CR LF, including the last one, which has no break in the pane.
    QCOMPARE(ReadFile(files[0]), std::string("<p>表</p>\r\n\r\nlast\r\n"));
    const QString name = QString::fromStdString(files[0].filename().string());
    const QRegularExpressionMatch m = QRegularExpression("^window_test(\\d+)\\.html$").match(name);
    QVERIFY2(m.hasMatch(), qPrintable(name));
    const auto ticks = m.captured(1).toULongLong();
    QVERIFY(ticks >= before && ticks <= after);
  }

  void saveEmptyPaneGivesEmptyFile() {
    form_->Button2->click();
    const std::vector<fs::path> files = Files(desk_);
    QCOMPARE(files.size(), 1u);
    QCOMPARE(fs::file_size(files[0]), 0u);
  }

  void takenNamesAreNeverReplaced() {
    const AnsiText exe = "/opt/qorvel";
    // 4294967295 is the largest 32-bit number, so the search for a free name wraps to 0, finds
    // that taken as well and settles on 1.
    std::ofstream(desk_ / "qorvel4294967295.html") << "old";
    std::ofstream(desk_ / "qorvel0.html") << "older";
    QCOMPARE(SaveToFolder(desk_.string(), exe, 4294967295u, "new"), (desk_ / "qorvel1.html").string());
    QCOMPARE(ReadFile(desk_ / "qorvel4294967295.html"), std::string("old"));
    QCOMPARE(ReadFile(desk_ / "qorvel0.html"), std::string("older"));
    QCOMPARE(ReadFile(desk_ / "qorvel1.html"), std::string("new"));
    QCOMPARE(std::distance(fs::directory_iterator(desk_), fs::directory_iterator()), 3);
  }

  void saveFileNames() {
    // Folders and only the last extension are cut off, so "a.tar.gz" gives "a.tar". The title, by
    // contrast, stops at the first dot.
    struct {
      const char* exe;
      std::uint32_t ticks;
      const char* want;
    } cases[] = {
        {"/opt/x.exe", 123456, "x123456.html"},           {"/opt/qorvel", 7, "qorvel7.html"},
        {"/opt/a.b/qorvel", 7, "qorvel7.html"},           {"/opt/a.tar.gz", 0, "a.tar0.html"},
        {"qorvel", 4294967295u, "qorvel4294967295.html"},
    };
    for (const auto& c : cases) QCOMPARE(SaveFileName(c.exe, c.ticks), std::string(c.want));
    SetLeadByteSetByName("cp932");
    // A "/" or "." right after a lead byte is its second byte and does not count.
    QCOMPARE(SaveFileName("/opt/\x81/x", 1), std::string("\x81/x1.html"));
    QCOMPARE(SaveFileName("/opt/x\x81.y", 1), std::string("x\x81.y1.html"));
    SetLeadByteSetByName("none");
  }

  void saveIntoReadOnlyFolderShowsTheErrorAndLeavesNothing() {
    form_->Memo2->setPlainText("page");
    fs::permissions(desk_, fs::perms::owner_read | fs::perms::owner_exec);
    TBoxWatcher box;
    {
      // Dropped for the click alone, so that the later checks and cleanup keep their usual rights.
      TWithoutDacOverride asUser;
      form_->Button2->click();
    }
    QVERIFY(box.seen);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, QString("Window_test"));
    QVERIFY2(QRegularExpression(
                 QString::fromUtf8("^ファイル .*/Desktop/window_test\\d+\\.html を作成できません\\.$"))
                 .match(box.text)
                 .hasMatch(),
             qPrintable(box.text));
    QVERIFY(fs::is_empty(desk_));
    QCOMPARE(form_->Memo2->toPlainText(), QString("page"));
  }

  void saveWithoutDesktopFolder() {
    fs::remove_all(desk_);
    TBoxWatcher box;
    form_->Button2->click();
    QVERIFY(box.seen);
    QVERIFY(box.text.startsWith(QString::fromUtf8("ファイル ") + QString::fromStdString(desk_.string())));
    // Saving must report the missing folder, not create it.
    QVERIFY(!fs::exists(desk_));
    // Needed by cleanup, which sets permissions on this folder and would throw without it.
    fs::create_directories(desk_);
  }

  void writeFailingPartWayLeavesNoFile() {
    form_->Memo2->setPlainText(QString(200000, 'x'));
    TBoxWatcher box;
    {
      // Creating the file succeeds, and the write of 200000 characters then stops at 65536 bytes.
      // The partial file has to be gone afterwards.
      TFileSizeLimit limit(65536);
      form_->Button2->click();
    }
    QVERIFY(box.seen);
    QCOMPARE(box.text, QString::fromUtf8("ストリームへの書き込みエラー."));
    QVERIFY(fs::is_empty(desk_));
  }

 private:
  std::unique_ptr<TForm1> form_;
  fs::path home_, desk_;
};

int main(int argc, char** argv) {
  // Qt picks its platform plugin while the application object is constructed, so this has to come
  // first. A value set by the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TQorvelApplication app(argc, argv, "UTF-8");
  int failed = 0;
  {
    StartupTest startup;
    failed += QTest::qExec(&startup, argc, argv);
  }
  {
    WindowTest window;
    failed += QTest::qExec(&window, argc, argv);
  }
  // An exit status keeps only eight bits, so 256 failures returned directly would read as success.
  return failed == 0 ? 0 : 1;
}

#include "window_test.moc"
