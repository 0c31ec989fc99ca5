// A text pane seen as the converter's line list.
#pragma once

#include <QMetaObject>
#include <vector>

#include "CodePage.h"
#include "HtmlUnit.h"

class QPlainTextEdit;

// The pane's text is lines separated by CR LF; a final empty line after the
// last break is not counted. Lines are read and written whole, in the locale's
// code page. Between BeginUpdate and EndUpdate changes collect here and reach
// the pane in one step, so that filling it line by line costs what setting
// the finished text once does.
class TMemoLines : public TLineList {
 public:
  TMemoLines(QPlainTextEdit* memo, const TCodePage& codePage);
  ~TMemoLines() override;
  TMemoLines(const TMemoLines&) = delete;
  TMemoLines& operator=(const TMemoLines&) = delete;

  std::size_t Count() const override;
  AnsiText Get(std::size_t i) const override;
  void Clear() override;
  void Add(const AnsiText& line) override;
  void Insert(std::size_t i, const AnsiText& line) override;

  void BeginUpdate();
  void EndUpdate();
  // Ends an update without showing what it collected: the pane keeps its text.
  void CancelUpdate();
  // The pane's bytes with every line followed by CR LF, as a saved file holds them.
  AnsiText Text() const;

 private:
  void Load() const;
  void Store();

  QPlainTextEdit* memo_;
  const TCodePage& codePage_;
  QMetaObject::Connection watch_;
  mutable std::vector<AnsiText> lines_;
  mutable bool endsWithBreak_ = false;
  mutable bool loaded_ = false;
  int updating_ = 0;
};
