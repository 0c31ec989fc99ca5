// The main window: SQL in the upper pane, the page in the lower one.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "MemoLines.h"

class QAction;
class QPlainTextEdit;
class QPushButton;
class QFrame;
class TSplitter;

inline constexpr const char* kDesignFontFamily = "ＭＳ ゴシック";

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(const TCodePage& codePage, QWidget* parent = nullptr);
  ~TForm1() override;

  // Execute: the page for the upper pane's lines, in the lower pane.
  void Button1Click();
  // Save to desktop: the lower pane's text in a new file on the desktop.
  void Button2Click();
  // Copy as HTML: the lower pane's document on the clipboard as text/html,
  // the upper pane's text beside it as text/plain, so that a rich-text editor
  // keeps the colours and a plain one gets the SQL.
  void CopyAsHtml();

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

 private:
  std::unique_ptr<TMemoLines> memo1Lines_;
  std::unique_ptr<TMemoLines> memo2Lines_;
  std::string charset_;  // the panes' code page, as the page declares it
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
