// The main window: SQL in the upper pane, the page in the lower one.
#pragma once

#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "MemoLines.h"
#include "RuleSets.h"

class QAction;
class QActionGroup;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QFrame;
class TSplitter;
class TPreview;

inline constexpr const char* kDesignFontFamily = "ＭＳ ゴシック";

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // rulesDir: where the sets of the upper pane's menu are found.
  explicit TForm1(const TCodePage& codePage, QWidget* parent = nullptr, std::string rulesDir = RuleSetsDir());
  ~TForm1() override;

  // Execute: the page for the upper pane's lines, in the lower pane.
  void Button1Click();
  // Save to desktop: the lower pane's text in a new file on the desktop.
  void Button2Click();
  // Copy as HTML: the lower pane's page on the clipboard as an HTML fragment
  // that carries its own look (text/html, UTF-8), an RTF document
  // (text/rtf, application/rtf) and the text the page shows (text/plain), so
  // that every editor gets the same SQL, coloured where it can. A lower pane
  // without a page gives the upper pane's page, as Execute makes it; the
  // lower pane is left as it is.
  void CopyAsHtml();
  // The rule set menu's entry action was chosen: Execute converts with its
  // set from now on. A set that cannot be loaded leaves the earlier choice,
  // and the error goes to the error box.
  void ChooseRules(QAction* action);
  // Opens the preview window (or brings it forward) on the lower pane's page.
  void ShowPreview();
  // The upper pane's context menu: the pane's own, then the rule set menu.
  std::unique_ptr<QMenu> Memo1ContextMenu(const QPoint& at);

  TMemoLines& Memo1Lines() { return *memo1Lines_; }
  TMemoLines& Memo2Lines() { return *memo2Lines_; }

  QPlainTextEdit* Memo1;
  QPlainTextEdit* Memo2;
  TSplitter* Splitter1;
  QFrame* Panel1;
  QPushButton* Button1;
  QPushButton* Button2;
  // In the lower pane's context menu, and Ctrl+Shift+C anywhere in the window.
  QAction* CopyAsHtmlAction;
  // プレビュー: in the lower pane's context menu, and Ctrl+Shift+P anywhere in
  // the window. The preview follows every change of the lower pane.
  QAction* PreviewAction;
  TPreview* Preview;
  // ルールセット: 標準 (dat/), 自動 (guessed at each Execute), then each set in rules/.
  QMenu* RuleSetMenu;
  QActionGroup* RuleSetActions;

 private:
  // The page Execute makes of the upper pane, into out.
  void MakePage(TLineList& out);

  const TCodePage& codePage_;
  std::unique_ptr<TMemoLines> memo1Lines_;
  std::unique_ptr<TMemoLines> memo2Lines_;
  std::string charset_;  // the panes' code page, as the page declares it
  std::unique_ptr<TRuleSets> ruleSets_;
  std::map<QAction*, std::unique_ptr<TRuleChoice>> choices_;  // one for each entry of the menu
  QAction* chosen_;
};

// The saved file's name: the executable's path with its extension (or, with
// none, its end) replaced by ticks + ".html", cut after its last "/".
std::string SaveFileName(const AnsiText& exePath, std::uint32_t ticks);

// Milliseconds since boot as an unsigned 32-bit count; it wraps after 49.7 days.
std::uint32_t TickCount();

// Writes text to a new file in folder, named for ticks; a taken name moves on
// to ticks + 1, + 2, ... Returns the path written. Throws TSaveError.
std::string SaveToFolder(const std::string& folder, const AnsiText& exePath, std::uint32_t ticks,
                         const AnsiText& text);

// A failed save, with the text the error box shows.
class TSaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
