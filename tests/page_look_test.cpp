/*
 * Tests the options that change how a converted page looks: colour style, line numbers, marked
 * lines, tab width and title. Some tests send source lines through ConvertPage with the rule sets
 * in dat and examine the finished page, while others call the pieces directly: StyleSheet,
 * TLineSet, TLineDecor and PageHead. Colours are parsed back out of the generated sheet, so the
 * contrast check covers what is written to the page. A TLineDecor counts lines as it goes, so its
 * tests call Next once per line, in page order.
 */
#include <regex>

#include "test_support.h"

namespace {

using Lines = std::vector<AnsiText>;

Lines Page(const Lines& src, const TPageLook& look, std::string_view charset = "UTF-8") {
  TQorvel q(QORVEL_SOURCE_DIR "/dat/");
  TStringLineList in(src), out;
  ConvertPage(q, in, out, charset, look);
  return out.Lines();
}

// The page's text as a browser reads it: the pre element's lines without markup.
AnsiText PreText(const Lines& page) {
  // The order of the three tests keeps both pre lines out of the text: the closing line clears in
  // before the append, and the opening line sets it only after. Tags are stripped but entities
  // stay as written, so a source compared with this text must hold no <, > or &.
  AnsiText text;
  bool in = false;
  for (const AnsiText& line : page) {
    if (line == kPreClose) in = false;
    if (in) text += std::regex_replace(line, std::regex("<[^>]*>"), "") + "\n";
    if (line == kPreOpen) in = true;
  }
  return text;
}

TEST(PageLookTest, WithoutOptionsThePageIsTodays) {
  const Lines src = {"SELECT 1 /* a", "b */ FROM t; -- c", "\tx"};
  TQorvel q(QORVEL_SOURCE_DIR "/dat/");
  TStringLineList in(src), today;
  q.ConvertLines(in, today);
  const std::array<AnsiText, 6> utf8Head = DocumentHead("UTF-8");
  Lines want(utf8Head.begin(), utf8Head.end());
  // ConvertLines already puts the pre lines around its output, so only the head and the closing
  // line are added here.
  want.insert(want.end(), today.Lines().begin(), today.Lines().end());
  want.emplace_back(kDocumentTail);
  EXPECT_EQ(Page(src, {}), want);
  const std::array<AnsiText, 6> head = DocumentHead("");
  EXPECT_EQ(PageHead("", {}), Lines(head.begin(), head.end()));
}

TEST(PageLookTest, ContrastRatiosAreWcags) {
  // Black on white is the largest ratio there is: (1 + 0.05) / (0 + 0.05) = 21. Equal colours give
  // 1, the smallest.
  EXPECT_DOUBLE_EQ(ContrastRatio({0, 0, 0}, {255, 255, 255}), 21.0);
  EXPECT_DOUBLE_EQ(ContrastRatio({1, 2, 3}, {1, 2, 3}), 1.0);
  EXPECT_NEAR(ContrastRatio({0x77, 0x77, 0x77}, {255, 255, 255}), 4.48, 0.01);
  // Today's comment green falls short, which is why the other styles exist.
  EXPECT_LT(ContrastRatio({0x33, 0x99, 0x33}, {255, 255, 255}), 4.5);
}

// Every colour a style draws, read back from the sheet it writes, against
// the backgrounds it is drawn on.
TEST(PageLookTest, EveryStyleButTheDefaultReachesFourAndAHalf) {
  const std::regex rule(R"(^([^{]+)\{([^}]*)\})");
  // The anchor at the start or a semicolon keeps the color: inside background-color: from matching
  // as a text colour. Group 2 tells the two apart, group 3 holds the six digits.
  const std::regex colour(R"((^|;)(background-)?color:#([0-9a-f]{6}))");
  const auto rgb = [](const std::string& hex) {
    // For 339933 the shifts leave 0x33, 0x3399 and 0x339933, and each cast keeps the low byte:
    // 0x33, 0x99, 0x33.
    const unsigned v = static_cast<unsigned>(std::stoul(hex, nullptr, 16));
    return TRgb{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                static_cast<std::uint8_t>(v)};
  };
  for (const TStyle& style : Styles()) {
    if (style.classic) continue;
    // The light rules, then those under the dark preference.
    std::vector<std::map<std::string, TRgb>> schemes(1);
    for (const AnsiText& line : StyleSheet(style, {true, true})) {
      // The dark scheme starts as a copy of the light one because a media rule overrides only what
      // it names; a colour it leaves alone still applies and is checked against the dark
      // backgrounds.
      if (line.starts_with("@media")) schemes.emplace_back(schemes.front());
      std::smatch m;
      if (!std::regex_search(line, m, rule)) continue;
      const std::string selector = m[1].str();
      const std::string declarations = m[2].str();
      for (std::sregex_iterator c(declarations.begin(), declarations.end(), colour), end; c != end; ++c) {
        schemes.back()[selector + ((*c)[2].matched ? " background" : "")] = rgb((*c)[3].str());
      }
    }
    EXPECT_EQ(schemes.size(), style.dark ? 2u : 1u) << style.name;
    for (const auto& colours : schemes) {
      for (const char* background : {"pre.code background", ".hl::after background"}) {
        // These asserts stop the test before at() could throw on a missing selector.
        ASSERT_TRUE(colours.count(background)) << style.name << " " << background;
        for (const char* cls : {"pre.code", ".comment", ".string", ".reserved", ".ln::before"}) {
          ASSERT_TRUE(colours.count(cls)) << style.name << " " << cls;
          EXPECT_GE(ContrastRatio(colours.at(cls), colours.at(background)), 4.5)
              << style.name << ": " << cls << " on " << background;
        }
      }
    }
  }
}

TEST(PageLookTest, StylesByName) {
  // Compares addresses: the lookup must return the very object DefaultStyle refers to. Names are
  // case-sensitive, as the Dark lookup below shows.
  EXPECT_EQ(&DefaultStyle(), FindStyle("default"));
  for (const char* name : {"accessible", "dark", "auto"}) EXPECT_NE(FindStyle(name), nullptr) << name;
  EXPECT_EQ(FindStyle("Dark"), nullptr);
  EXPECT_EQ(FindStyle(""), nullptr);
  const auto sheet = StyleSheet(*FindStyle("auto"), {});
  EXPECT_NE(std::find(sheet.begin(), sheet.end(), "@media (prefers-color-scheme:dark){"), sheet.end());
}

// Ranges may overlap and come in any order: 7-9,1,8-12 holds 1 and 7 to 12. Zero, reversed ranges,
// blanks and signs are refused, as is a number one past the largest 64-bit value.
TEST(PageLookTest, LineSets) {
  struct {
    const char* list;
    bool valid;
    std::vector<std::uint64_t> in, out;
  } cases[] = {
      {"3", true, {3}, {2, 4}},
      {"3,5-7", true, {3, 5, 6, 7}, {1, 4, 8}},
      {"7-9,1,8-12", true, {1, 7, 9, 12}, {2, 6, 13}},
      {"5-5", true, {5}, {4, 6}},
      {"18446744073709551615", true, {18446744073709551615u}, {1}},
      {"", false, {}, {}},
      {"0", false, {}, {}},
      {"3,", false, {}, {}},
      {",3", false, {}, {}},
      {"7-5", false, {}, {}},
      {"3-", false, {}, {}},
      {"-3", false, {}, {}},
      {"1 ,2", false, {}, {}},
      {"+1", false, {}, {}},
      {"a", false, {}, {}},
      {"18446744073709551616", false, {}, {}},
  };
  for (const auto& c : cases) {
    const std::optional<TLineSet> set = TLineSet::Parse(c.list);
    // Must be an assert, since the loops below dereference set; the invalid rows list no numbers,
    // so they never reach it.
    ASSERT_EQ(set.has_value(), c.valid) << c.list;
    for (auto n : c.in) EXPECT_TRUE(set->Contains(n)) << c.list << " " << n;
    for (auto n : c.out) EXPECT_FALSE(set->Contains(n)) << c.list << " " << n;
  }
}

TEST(PageLookTest, MarkersNumberAndMarkLines) {
  TPageLook look;
  look.lineNumbers = true;
  // Marks count lines from 1 whatever the first number shown, so mark 2 falls on the line numbered
  // 9. The width class appears on the first line and again where the digits grow, at 10; 11
  // carries none.
  look.firstNumber = 8;
  look.marked = *TLineSet::Parse("2");
  TLineDecor decor(look);
  const char* want[] = {
      R"(<span class="ln w1" data-n="8"></span>)",
      R"(<span class="ln hl" data-n="9"></span>)",
      R"(<span class="ln w2" data-n="10"></span>)",
      R"(<span class="ln" data-n="11"></span>)",
  };
  for (const char* w : want) {
    AnsiText lead;
    EXPECT_EQ(decor.Next("x", lead), "x");
    EXPECT_EQ(lead, w);
  }
  TPageLook marksOnly;
  marksOnly.marked = *TLineSet::Parse("1");
  TLineDecor marks(marksOnly);
  AnsiText lead;
  marks.Next("", lead);
  EXPECT_EQ(lead, R"(<span class="hl"></span>)");
  lead.clear();
  marks.Next("", lead);
  EXPECT_EQ(lead, "");
}

// A tab fills up to the next multiple of the width. With width 4, ab reaches column 2 and gets two
// spaces, c ends at 5 and gets three, and the second tab adds four more, to 12.
TEST(PageLookTest, TabsExpandToColumns) {
  struct {
    TColumns columns;
    const char* codePage;
    const char* line;
    unsigned width;
    const char* want;
  } cases[] = {
      {TColumns::Bytes, "none", "\tx", 4, "    x"},
      {TColumns::Bytes, "none", "ab\tc\t\td", 4, "ab  c       d"},
      {TColumns::Bytes, "none", "abcd\te", 4, "abcd    e"},
      {TColumns::Bytes, "none", "a\tb", 1, "a b"},
      {TColumns::Bytes, "none", "no tab", 8, "no tab"},
      // cp932: 表 (two bytes, two columns), then half-width katakana ｱ (one of each).
      {TColumns::DoubleByte, "cp932", "\x95\x5c\tx", 4, "\x95\x5c  x"},
      {TColumns::DoubleByte, "cp932", "\xb1\tx", 4, "\xb1   x"},
      // A tab right after a lead byte is its character's second byte, as the converter reads it.
      {TColumns::DoubleByte, "cp932", "\x95\tx\ty", 4, "\x95\tx y"},
      // UTF-8: 表 is wide, é one column, a combining accent none, a stray byte one.
      {TColumns::Utf8, "none", "\xe8\xa1\xa8\tx", 4, "\xe8\xa1\xa8  x"},
      {TColumns::Utf8, "none", "\xc3\xa9\tx", 4, "\xc3\xa9   x"},
      {TColumns::Utf8, "none", "e\xcc\x81\tx", 4, "e\xcc\x81   x"},
      {TColumns::Utf8, "none", "\xff\tx", 4, "\xff   x"},
      {TColumns::Utf8, "none", "\xe8\xa1\tx", 4, "\xe8\xa1  x"},
  };
  for (const auto& c : cases) {
    // Handed to nothing, but kept alive through the case so the cp932 rows are read under their
    // code page.
    CodePage cp(c.codePage);
    TPageLook look;
    look.tabWidth = c.width;
    look.columns = c.columns;
    TLineDecor decor(look);
    AnsiText lead;
    EXPECT_EQ(decor.Next(c.line, lead), c.want) << c.line;
    EXPECT_EQ(lead, "");
  }
}

// A comment over lines keeps its span whole: the markers stand inside it.
TEST(PageLookTest, NumbersKeepTheTextAndTheMarkupWhole) {
  const Lines src = {"SELECT 1 /* a", "", "b */ FROM t; -- c", "'x'"};
  TPageLook look;
  look.lineNumbers = true;
  look.marked = *TLineSet::Parse("2-3");
  const Lines page = Page(src, look);
  EXPECT_EQ(PreText(page), "SELECT 1 /* a\n\nb */ FROM t; -- c\n'x'\n");
  const auto pre = std::find(page.begin(), page.end(), AnsiText(kPreOpen));
  ASSERT_NE(pre, page.end());
  // pre[0] is the opening line, so pre[2] is the second source line: empty, yet numbered and
  // marked inside the open comment.
  EXPECT_TRUE(pre[2].starts_with(R"(<span class="ln hl" data-n="2"></span>)")) << pre[2];
  int depth = 0;
  for (const AnsiText& line : page) {
    // The search for <span cannot hit </span>, so openings and closings are counted apart. Depth
    // carries over from line to line because a comment may span several.
    for (std::size_t i = line.find("<span"); i != AnsiText::npos; i = line.find("<span", i + 1)) ++depth;
    for (std::size_t i = line.find("</span>"); i != AnsiText::npos; i = line.find("</span>", i + 1)) --depth;
    EXPECT_GE(depth, 0) << line;
  }
  EXPECT_EQ(depth, 0);
}

TEST(PageLookTest, TitleAndStyleInTheHead) {
  TPageLook look;
  look.title = "a <b> & \"c\"";
  look.style = FindStyle("dark");
  const Lines head = PageHead("Shift_JIS", look);
  EXPECT_EQ(head.front(),
            R"(<html lang="ja"><head><meta charset="Shift_JIS"><title>a &lt;b&gt; &amp; "c"</title>)"
            R"(<style TYPE="text/css"><!--)");
  EXPECT_EQ(head.back(), kDocumentHead.back());
  const std::vector<AnsiText> sheet = StyleSheet(*look.style, {});
  // Between the first head line, which opens the style element, and the last, the head is exactly
  // the style's sheet.
  EXPECT_EQ(Lines(head.begin() + 1, head.end() - 1), sheet);
  TPageLook empty;
  // A title set to empty text still writes its element, while an empty charset leaves the meta
  // element out.
  empty.title = "";
  EXPECT_EQ(PageHead("", empty).front(),
            R"(<html lang="ja"><head><title></title><style TYPE="text/css"><!--)");
}

}  // namespace
