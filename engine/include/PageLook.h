// What a page may add to the code it shows: line numbers, marked lines, a
// style, a title, tabs expanded to a width. The window and qorvel-convert
// make their pages through this; without any option the page is the one of
// Page.h, byte for byte. Tested by tests/page_look_test.cpp.
#pragma once

#include <clocale>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Converter.h"
#include "LineList.h"
#include "PageStyles.h"
#include "TextOps.h"

// A set of 1-based line numbers, given as "3,5-7".
class TLineSet {
 public:
  // Numbers and ranges from 1, separated by commas, no blanks; a range's
  // end at or after its start. Nullopt for anything else.
  static std::optional<TLineSet> Parse(std::string_view list);
  bool Empty() const { return ranges_.empty(); }
  bool Contains(std::uint64_t line) const;

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;  // sorted, apart
};

// How the columns of a line are counted when its tabs are expanded.
enum class TColumns {
  Bytes,       // a byte a column
  DoubleByte,  // a double-byte character of the code page (LeadByteSet) takes two
  Utf8,        // a character takes what the C library's wcwidth gives it
};

// The largest first line number: any count of lines after it still fits
// the numbers' column.
inline constexpr std::uint64_t kMaxFirstNumber = 999'999'999'999'999;
inline constexpr unsigned kMaxTabWidth = 64;

struct TPageLook {
  const TStyle* style = &DefaultStyle();
  std::optional<AnsiText> title;  // in the page's code page, as given
  bool lineNumbers = false;
  std::uint64_t firstNumber = 1;
  TLineSet marked;        // input lines, counted from 1
  unsigned tabWidth = 0;  // 0: tabs stay tabs
  TColumns columns = TColumns::Bytes;

  // Whether each line needs more than its conversion.
  bool PerLine() const { return lineNumbers || !marked.Empty() || tabWidth > 0; }
};

// The head's lines: Page.h's DocumentHead, with look's title and style.
std::vector<AnsiText> PageHead(std::string_view charset, const TPageLook& look);
// The style sheet a page with look holds (what --print-style shows).
std::vector<AnsiText> PageStyleSheet(const TPageLook& look);

// Readies each line of a text, in order, for the converter: the marker that
// goes before it (its number and mark, as empty elements the style sheet
// draws, so that the page's text stays the input's) and its tabs expanded.
class TLineDecor {
 public:
  // look must outlive the decor.
  explicit TLineDecor(const TPageLook& look);
  ~TLineDecor();
  TLineDecor(const TLineDecor&) = delete;
  TLineDecor& operator=(const TLineDecor&) = delete;

  // The next line: appends its marker to lead and returns its text, a view
  // of line or of this object's own buffer, valid until the next call.
  std::string_view Next(std::string_view line, AnsiText& lead);

 private:
  std::string_view Expanded(std::string_view line);
  int Width(std::string_view line, std::size_t& i) const;

  const TPageLook& look_;
  std::uint64_t index_ = 0;
  int widest_ = 0;  // digits of the widest number written
  AnsiText expanded_;
  locale_t utf8_ = nullptr;  // for wcwidth, whatever the process locale
};

// The window's Execute: the whole page for src's lines in dst (cleared
// first), the converter starting outside every comment.
void ConvertPage(TQorvel& converter, const TLineList& src, TLineList& dst, std::string_view charset,
                 const TPageLook& look);
