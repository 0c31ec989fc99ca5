// The built-in styles and their sheets (PageStyles.h).
#include "PageStyles.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "Page.h"

namespace {

constexpr TRgb Hex(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// Today's colours on white; only the numbers and the mark are new, and they
// reach 4.5 : 1 like the accessible style's.
constexpr TPalette kClassic = {Hex(0xffffff), Hex(0x000000), Hex(0x339933), Hex(0x993333),
                               Hex(0x0000ff), Hex(0x6a6a6a), Hex(0xfff3b0)};
// Today's look, the comment green darkened to reach 4.5 : 1.
constexpr TPalette kLight = {Hex(0xffffff), Hex(0x000000), Hex(0x2b7a2b), Hex(0x993333),
                             Hex(0x0000ff), Hex(0x6a6a6a), Hex(0xfff3b0)};
constexpr TPalette kDark = {Hex(0x1e1e1e), Hex(0xd4d4d4), Hex(0x7fb069), Hex(0xe0a080),
                            Hex(0x79b8ff), Hex(0xa3a3a3), Hex(0x36341c)};

const std::array<TStyle, 4> kStyles = {{
    {"default", "the page as it has always been: green comments, red strings, bold blue words", kClassic,
     nullptr, true},
    {"accessible", "the default look with every colour at 4.5 : 1 or more on white", kLight},
    {"dark", "light text on a dark background, every colour at 4.5 : 1 or more", kDark},
    {"auto", "accessible or dark, as the reader's system prefers (prefers-color-scheme)", kLight, &kDark},
}};

// The rules that colour: those of the pre element and the three classes,
// and, when they override the layout's, those of the parts the page uses.
void ColourRules(const TPalette& p, TSheetParts parts, bool partColours, std::vector<AnsiText>& out) {
  out.push_back("pre.code{font-family:monospace;color:" + CssColour(p.text) +
                ";background-color:" + CssColour(p.background) + ";padding:0.5em;}");
  out.push_back(".comment{color:" + CssColour(p.comment) + ";}");
  out.push_back(".string{color:" + CssColour(p.string) + ";}");
  out.push_back(".reserved{color:" + CssColour(p.reserved) + ";font-weight:bold;}");
  if (!partColours) return;
  if (parts.numbers) out.push_back(".ln::before{color:" + CssColour(p.number) + ";}");
  if (parts.marks) out.push_back(".hl::after{background-color:" + CssColour(p.mark) + ";}");
}

// How numbers and marks are laid out, whatever their colours. A number is
// drawn by CSS, so that selecting and copying the code never takes it; its
// column is as wide as the widest number of the page, which the marker of
// the first line of each new width tells (w2, w3, ...), so that streamed
// output aligns without knowing the count ahead. A mark is a band across
// the pre element behind the line, whatever span the line starts in.
void LayoutRules(const TPalette& p, TSheetParts parts, std::vector<AnsiText>& out) {
  if (parts.numbers) {
    AnsiText widths = "pre.code{--ln-width:1ch;}";
    for (int digits = 2; digits <= kMaxNumberDigits; ++digits) {
      const std::string d = std::to_string(digits);
      widths += "pre.code:has(.w" + d + "){--ln-width:" + d + "ch;}";
    }
    out.push_back(widths);
    out.push_back(
        ".ln::before{content:attr(data-n);display:inline-block;min-width:var(--ln-width);"
        "margin-right:1.5ch;text-align:right;color:" +
        CssColour(p.number) +
        ";font-weight:normal;font-style:normal;text-decoration:none;user-select:none;}");
  }
  if (parts.marks) {
    out.push_back("pre.code{position:relative;z-index:0;}");
    out.push_back(
        ".hl::after{content:\"\";position:absolute;left:0;right:0;height:1.2em;height:1lh;"
        "z-index:-1;background-color:" +
        CssColour(p.mark) + ";}");
  }
}

}  // namespace

AnsiText CssColour(TRgb c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

std::span<const TStyle> Styles() { return kStyles; }

const TStyle& DefaultStyle() { return kStyles.front(); }

const TStyle* FindStyle(std::string_view name) {
  const auto it =
      std::find_if(kStyles.begin(), kStyles.end(), [&](const TStyle& s) { return s.name == name; });
  return it == kStyles.end() ? nullptr : &*it;
}

std::vector<AnsiText> StyleSheet(const TStyle& style, TSheetParts parts) {
  std::vector<AnsiText> out;
  if (style.classic) {
    // The rules between the head's first and last lines, as pages have always had them.
    for (std::size_t i = 1; i + 1 < kDocumentHead.size(); ++i) out.emplace_back(kDocumentHead[i]);
  } else {
    ColourRules(style.light, parts, false, out);
  }
  LayoutRules(style.light, parts, out);
  if (style.dark != nullptr) {
    out.emplace_back("@media (prefers-color-scheme:dark){");
    ColourRules(*style.dark, parts, true, out);
    out.emplace_back("}");
  }
  return out;
}
