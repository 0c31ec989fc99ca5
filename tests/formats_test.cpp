// The page's text and looks in the clipboard's formats: what each format
// carries, and that taking the markup off each gives back the SQL, for the
// corpus and for hostile bytes.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The text of an RTF document as a reader takes it: groups of the header
// skipped, control words dropped, \par a line end, \tab a tab, \'hh its
// byte. A \uN character is written in UTF-8 and its fallback skipped; with
// fallback, the fallback is kept and the \uN skipped.
std::string RtfText(std::string_view rtf, bool fallback = false) {
  std::string out;
  std::vector<int> ucStack{1};
  int skipDepth = 0;  // inside a header group: its depth
  int depth = 0;
  std::size_t skipChars = 0;  // the fallback of the last \uN still to come
  char32_t high = 0;
  const auto put = [&](char c) {
    if (skipDepth != 0) return;
    if (!fallback && skipChars > 0) {
      --skipChars;
      return;
    }
    out += c;
  };
  const std::unique_ptr<TCharCode> code = CharCodeFor("UTF-8");
  const auto utf8 = [&](char32_t c) { return code->Encode(c).value_or("?"); };
  for (std::size_t i = 0; i < rtf.size();) {
    const char c = rtf[i];
    if (c == '{') {
      ++depth;
      ucStack.push_back(ucStack.back());
      const std::string_view next = rtf.substr(i + 1, 10);
      if (skipDepth == 0 && (next.rfind("\\fonttbl", 0) == 0 || next.rfind("\\colortbl", 0) == 0 ||
                             next.rfind("\\*", 0) == 0)) {
        skipDepth = depth;
      }
      ++i;
    } else if (c == '}') {
      if (skipDepth == depth) skipDepth = 0;
      --depth;
      ucStack.pop_back();
      ++i;
    } else if (c == '\r' || c == '\n') {
      ++i;
    } else if (c == '\\') {
      const char n = i + 1 < rtf.size() ? rtf[i + 1] : '\0';
      if (n == '\\' || n == '{' || n == '}') {
        put(n);
        i += 2;
      } else if (n == '\'') {
        put(static_cast<char>(std::stoi(std::string(rtf.substr(i + 2, 2)), nullptr, 16)));
        i += 4;
      } else {
        std::size_t j = i + 1;
        while (j < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[j]))) ++j;
        const std::string word(rtf.substr(i + 1, j - i - 1));
        std::size_t k = j;
        if (k < rtf.size() && rtf[k] == '-') ++k;
        while (k < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[k]))) ++k;
        const std::string arg(rtf.substr(j, k - j));
        if (k < rtf.size() && rtf[k] == ' ') ++k;
        i = k;
        if (skipDepth != 0) continue;
        if (word == "par") {
          out += '\n';
        } else if (word == "tab") {
          out += '\t';
        } else if (word == "uc") {
          ucStack.back() = std::stoi(arg);
        } else if (word == "u") {
          int v = std::stoi(arg);
          const char32_t unit = static_cast<char32_t>(v < 0 ? v + 0x10000 : v);
          skipChars = static_cast<std::size_t>(ucStack.back());
          if (fallback) continue;
          if (unit >= 0xd800 && unit <= 0xdbff) {
            high = unit;
          } else if (unit >= 0xdc00 && unit <= 0xdfff) {
            out += utf8(0x10000 + ((high - 0xd800) << 10) + (unit - 0xdc00));
            high = 0;
          } else {
            out += utf8(unit);
          }
        }
      }
    } else {
      put(c);
      ++i;
    }
  }
  return out;
}

// The text of the HTML fragment: tags taken off, entities undone, the line
// break a parser drops after <pre> dropped.
std::string FragmentText(std::string_view html) {
  std::string out;
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      const std::size_t end = html.find('>', i);
      const bool pre = html.substr(i, 4) == "<pre";
      i = end + 1;
      if (pre && i < html.size() && html[i] == '\n') ++i;
    } else if (html[i] == '&') {
      const std::size_t end = html.find(';', i);
      const std::string name(html.substr(i + 1, end - i - 1));
      if (name == "amp") out += '&';
      if (name == "lt") out += '<';
      if (name == "gt") out += '>';
      i = end + 1;
    } else {
      out += html[i++];
    }
  }
  return out;
}

// The page the window's Execute makes of lines, with the shipped rules.
std::string PageOf(TQorvel& converter, const std::vector<AnsiText>& lines, std::string_view charset) {
  TStringLineList in(lines), out;
  converter.ConvertLines(in, out);
  std::string page;
  for (const AnsiText& head : DocumentHead(charset)) page += head + "\r\n";
  for (const AnsiText& line : out.Lines()) page += line + "\r\n";
  return page + std::string(kDocumentTail) + "\r\n";
}

std::string Joined(const std::vector<AnsiText>& lines) {
  std::string text;
  for (const AnsiText& line : lines) text += line + "\n";
  return text;
}

TQorvel& Shipped() {
  static TQorvel converter(QORVEL_SOURCE_DIR "/dat/");
  return converter;
}

// Every format of the page gives back the text of lines.
void ExpectSameText(const std::vector<AnsiText>& lines, const TCharCode& code, const std::string& what) {
  const std::string page = PageOf(Shipped(), lines, code.Charset());
  // The last line's end is no line: no format ends with an empty one.
  std::string sql = Joined(lines);
  if (!sql.empty()) sql.pop_back();
  EXPECT_EQ(FormatPage(page, TFormat::PlainText, code), sql) << what;
  EXPECT_EQ(FragmentText(FormatPage(page, TFormat::InlineHtml, code)), sql) << what;
  EXPECT_EQ(RtfText(FormatPage(page, TFormat::Rtf, code), code.AnsiCodePage() != 1252), sql) << what;
}

TEST(FormatsTest, LooksComeFromTheStyleSheetAndTheMarkup) {
  const std::unique_ptr<TCharCode> code = CharCodeFor("UTF-8");
  const std::string page = PageOf(Shipped(), {"SELECT 'a' -- c"}, "UTF-8");
  EXPECT_EQ(
      FormatPage(page, TFormat::InlineHtml, *code),
      "<meta charset=\"UTF-8\"><pre style=\"font-family:'Courier New','MS Gothic','IPAGothic',monospace;"
      "font-size:10pt;color:#000000;background-color:#ffffff;\">"
      "<span style=\"color:#0000ff;font-weight:bold;\">SELECT</span> "
      "<span style=\"color:#993333;\">'a'</span> <span style=\"color:#339933;\">-- c</span></pre>");
  // Inline styles win over classes, b and i carry weight and slant, and
  // markup no format carries is dropped with its text kept.
  const std::string marked =
      "<style>.k{color:red;font-weight:bold}</style><pre class=x>"
      "<span class=\"k\" style=\"color:#123456\">A</span><b>B</b><i>C</i><a href=\"u\">D</a><br>E</pre>";
  const std::string html = FormatPage(marked, TFormat::InlineHtml, *code);
  EXPECT_EQ(
      html.substr(html.find(";\">") + 3),
      "<span style=\"color:#123456;font-weight:bold;\">A</span><span style=\"font-weight:bold;\">B</span>"
      "<span style=\"font-style:italic;\">C</span>D\nE</pre>");
  EXPECT_EQ(FormatPage(marked, TFormat::PlainText, *code), "ABCD\nE");
  const std::string rtf = FormatPage(marked, TFormat::Rtf, *code);
  EXPECT_NE(rtf.find("{\\colortbl;\\red0\\green0\\blue0;\\red18\\green52\\blue86;}"), std::string::npos)
      << rtf;
  EXPECT_NE(rtf.find("\\cf2\\b\\i0 A\\cf1\\b\\i0 B\\cf1\\b0\\i C\\cf1\\b0\\i0 D\\par\nE}"), std::string::npos)
      << rtf;
  EXPECT_NE(rtf.find("\\f0\\fs20"), std::string::npos);
}

TEST(FormatsTest, InlineStylesReplaceTheClassesTheSheetStyles) {
  const std::string page = PageOf(Shipped(), {"SELECT \"n\" -- c"}, "UTF-8");
  const std::unique_ptr<TPageFilter> filter = MakeInlineStyleFilter();
  std::string out;
  // Byte by byte: the filter keeps its place across any split.
  for (const char c : page) filter->Feed(std::string_view(&c, 1), out);
  filter->Finish(out);
  const std::string expected = ReplaceAll(
      ReplaceAll(
          ReplaceAll(ReplaceAll(page, R"(<pre class="code">)", R"(<pre style="font-family:monospace;">)"),
                     R"(<span class="reserved">)", R"(<span style="color:#0000ff;font-weight:bold;">)"),
          R"(<span class="comment">)", R"(<span style="color:#339933;">)"),
      R"(<span class="string">)", R"(<span style="color:#993333;">)");
  EXPECT_EQ(out, expected);
  std::string kept;
  const std::unique_ptr<TPageFilter> other = MakeInlineStyleFilter();
  other->Feed(R"(<span class="name comment" style="x:y"><span class='unknown'>)", kept);
  other->Finish(kept);
  EXPECT_EQ(kept, R"(<span class="name" style="color:#339933;x:y"><span class='unknown'>)");
}

TEST(FormatsTest, JapaneseIsWrittenAsCharactersWithTheirBytesAsFallback) {
  const std::unique_ptr<TCharCode> utf8 = CharCodeFor("UTF-8");
  const std::string rtf = FormatPage("<pre>\xe8\xa1\xa8 \xf0\x9f\x98\x80</pre>", TFormat::Rtf, *utf8);
  EXPECT_NE(rtf.find("\\f1 \\u-30616?\\f0  \\f1 \\u-10179?\\u-8704?}"), std::string::npos) << rtf;
  const CodePage sjis("cp932");
  const std::unique_ptr<TCharCode> cp932 = CharCodeFor("cp932");
  EXPECT_EQ(cp932->AnsiCodePage(), 932);
  // 表 is 0x95 0x5c in Shift_JIS: its second byte is no backslash.
  const std::string doc = FormatPage("<pre>\x95\x5c\xb1</pre>", TFormat::Rtf, *cp932);
  EXPECT_NE(doc.find("\\ansicpg932"), std::string::npos);
  EXPECT_NE(doc.find("\\f1 \\uc2\\u-30616\\'95\\'5c\\uc1\\u-143\\'b1}"), std::string::npos) << doc;
  EXPECT_EQ(RtfText(doc), "\xe8\xa1\xa8\xef\xbd\xb1");
}

TEST(FormatsTest, HostileTextComesBackWhole) {
  std::string every;
  for (int b = 1; b < 256; ++b) {
    if (b != '\r' && b != '\n') every += static_cast<char>(b);
  }
  const std::vector<std::vector<AnsiText>> cases = {
      {"{ } \\ {\\rtf1 \\par}", "\\'41 \\u65? {\\*\\x}"},
      {Bytes("a\0b\0", 4), "\t\tx\t", ""},
      {"", "", "SELECT 1", ""},
      {"&amp; &lt; <b> &#65; &", "'<!--' /* --> */ <style> </pre>"},
      {every},
      {"\x95\x5c\\ \x81", "\xe8\xa1\xa8 \xff\xfe \xc0\xaf \xed\xa0\x80"},
  };
  for (const char* name : {"none", "cp932"}) {
    const CodePage page(name);
    const std::unique_ptr<TCharCode> code = CharCodeFor(name);
    for (const auto& lines : cases) ExpectSameText(lines, *code, name + std::string(": ") + Joined(lines));
  }
}

TEST(FormatsTest, CorpusComesBackWhole) {
  const char* given = std::getenv("QORVEL_CORPUS");
  const fs::path corpus = given != nullptr ? given : QORVEL_SOURCE_DIR "/../shared/corpus/real";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus: set QORVEL_CORPUS to a folder of .sql files";
  const std::unique_ptr<TCharCode> code = CharCodeFor("UTF-8");
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(corpus)) {
    if (e.path().extension() != ".sql") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ExpectSameText(SplitTextLines(text.str()), *code, e.path().string());
    if (HasFailure()) break;
    ++files;
  }
  EXPECT_GT(files, 100);
}

TEST(FormatsTest, StreamedPiecesGiveTheWholePagesFormat) {
  const std::unique_ptr<TCharCode> code = CharCodeFor("UTF-8");
  const std::string page = PageOf(Shipped(), {"SELECT 'a&b' -- \xe8\xa1\xa8", "/* x", "y */ 1"}, "UTF-8");
  for (const TFormat format : {TFormat::InlineHtml, TFormat::Rtf, TFormat::PlainText}) {
    const std::unique_ptr<TPageFilter> filter = MakeFormatFilter(format, *code, ColoursOf(page));
    std::string out;
    for (const char c : page) filter->Feed(std::string_view(&c, 1), out);
    filter->Finish(out);
    EXPECT_EQ(out, FormatPage(page, format, *code));
  }
}

}  // namespace
