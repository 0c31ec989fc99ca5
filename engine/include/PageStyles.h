// The page's built-in styles: their colours, and the style sheet each writes.
// Tested by tests/page_look_test.cpp and, in a browser, tests/page_look.sh.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "TextOps.h"

struct TRgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(TRgb, TRgb) = default;
};

// WCAG 2's contrast ratio of two colours, from 1 to 21.
double ContrastRatio(TRgb a, TRgb b);
// "#rrggbb".
AnsiText CssColour(TRgb c);

// What a style colours. Every class is drawn on the background and, on a
// marked line, on the mark.
struct TPalette {
  TRgb background;
  TRgb text;
  TRgb comment;
  TRgb string;
  TRgb reserved;
  TRgb number;  // the line numbers
  TRgb mark;    // a marked line's background
};

struct TStyle {
  std::string_view name;
  std::string_view description;
  // The colours, or, for the default style, those of its numbers and marks
  // only: its sheet is the one pages have always had.
  TPalette light;
  // Under the reader's dark preference, for a style that follows it.
  const TPalette* dark = nullptr;
  bool classic = false;  // the default style
};

// Every built-in style, the default first.
std::span<const TStyle> Styles();
const TStyle& DefaultStyle();
// nullptr for a name that is no style's.
const TStyle* FindStyle(std::string_view name);

// The most digits a line number has (a 64-bit count).
inline constexpr int kMaxNumberDigits = 20;

// What a page adds to its style's rules.
struct TSheetParts {
  bool numbers = false;
  bool marks = false;
};

// The style sheet's lines, as the page's head holds them between "<!--" and
// "-->". The default style without parts gives today's four lines.
std::vector<AnsiText> StyleSheet(const TStyle& style, TSheetParts parts);
