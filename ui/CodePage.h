// Conversion between the panes' text and the bytes the engine works on.
#pragma once

#include <QString>
#include <string>

#include "HtmlUnit.h"

// The locale's code page. UTF-8 locales, and the plain C locale whose ASCII
// could not hold the text, use UTF-8; others go through iconv.
class TCodePage {
 public:
  // charset as nl_langinfo(CODESET) gives it.
  explicit TCodePage(std::string charset);

  AnsiText Encode(const QString& text) const;
  QString Decode(std::string_view bytes) const;
  bool IsUtf8() const { return iconvName_.empty(); }
  // The name a page of text in this code page declares.
  std::string HtmlCharset() const { return IsUtf8() ? "UTF-8" : HtmlCharsetOf(iconvName_); }

 private:
  std::string iconvName_;  // empty for UTF-8
};
