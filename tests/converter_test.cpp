#include <random>

#include "test_support.h"

namespace {

using Lines = std::vector<AnsiText>;

std::unique_ptr<THighlight> Word(const char* w) {
  return std::make_unique<THighlightReserved>(w, "[w]", "[/w]");
}
std::unique_ptr<THighlight> Dash() { return std::make_unique<THighlightComment>("--", "[c]", "[/c]"); }
std::unique_ptr<THighlight> Quote() { return std::make_unique<THighlightString>("'", "[s]", "[/s]"); }
std::unique_ptr<THighlight> Block() {
  return std::make_unique<THighlightMultiComment>("/*,*/", "[m]", "[/m]");
}

template <class... R>
TQorvel With(R... rules) {
  TRules list;
  (list.push_back(std::move(rules)), ...);
  return TQorvel(std::move(list));
}

Lines Convert(TQorvel& q, const Lines& src) {
  TStringLineList in(src), out;
  q.ConvertLines(in, out);
  return out.Lines();
}

// The converted lines without the pre element around them.
Lines Body(TQorvel& q, const Lines& src) {
  Lines out = Convert(q, src);
  EXPECT_GE(out.size(), 2u);
  return Lines(out.begin() + 1, out.end() - 1);
}

TEST(EscapeHtmlTest, EscapesEverySpecialByte) {
  EXPECT_EQ(TQorvel::EscapeHtml("a<b && c>d \"'"), "a&lt;b &amp;&amp; c&gt;d \"'");
  EXPECT_EQ(TQorvel::EscapeHtml("&amp;"), "&amp;amp;");
  // Past a NUL byte, and after a stray lead byte, escaping goes on.
  EXPECT_EQ(TQorvel::EscapeHtml(Bytes("<\0<&>", 5)), Bytes("&lt;\0&lt;&amp;&gt;", 18));
  CodePage cp("cp932");
  EXPECT_EQ(TQorvel::EscapeHtml("\x83<b>"), "\x83&lt;b&gt;");
  EXPECT_EQ(TQorvel::EscapeHtml("\x83&"), "\x83&amp;");
}

TEST(ConvertLineTest, WordCommentString) {
  TQorvel q = With(Word("SELECT"), Dash(), Quote());
  struct {
    const char* line;
    const char* want;
  } cases[] = {
      {"", ""},
      {"SELECT x -- c", "[w]SELECT[/w] x [c]-- c[/c]"},
      {"a<b AND c>d", "a&lt;b AND c&gt;d"},
      {"SELECT<a", "SELECT&lt;a"},
      {"SELECT 'a -- b'", "[w]SELECT[/w] [s]'a -- b'[/s]"},
      {"-- SELECT", "[c]-- SELECT[/c]"},
      {"select 'it''s' SELECT", "[w]select[/w] [s]'it''s'[/s] [w]SELECT[/w]"},
      {"'a'SELECT", "[s]'a'[/s]SELECT"},  // a quote before the word is no delimiter
      {"x>SELECT", "x&gt;[w]SELECT[/w]"},
  };
  for (const auto& c : cases) EXPECT_EQ(q.ConvertLine(c.line), c.want) << c.line;
}

TEST(ConvertLineTest, EarlierRuleWinsATie) {
  TQorvel dashFirst = With(std::make_unique<THighlightComment>("--", "[a]", "[/a]"),
                           std::make_unique<THighlightComment>("-", "[b]", "[/b]"));
  EXPECT_EQ(dashFirst.ConvertLine("x -- y"), "x [a]-- y[/a]");
  TQorvel singleFirst = With(std::make_unique<THighlightComment>("-", "[b]", "[/b]"),
                             std::make_unique<THighlightComment>("--", "[a]", "[/a]"));
  EXPECT_EQ(singleFirst.ConvertLine("x -- y"), "x [b]-- y[/b]");
}

TEST(ConvertLineTest, NoRulesOnlyEscapes) {
  TQorvel q = With();
  EXPECT_EQ(q.ConvertLine(Bytes("a\0<", 3)), Bytes("a\0&lt;", 6));
}

TEST(ConvertLineTest, DoubleByteText) {
  CodePage cp("cp932");
  TQorvel q = With(Word("SELECT"), Word("A"), Quote(), Dash());
  struct {
    AnsiText line, want;
  } cases[] = {
      // ア (0x83 0x41) and ソ (0x83 0x5C): trail bytes never start a match.
      {"\x83\x41 A", "\x83\x41 [w]A[/w]"},
      {"SELECT \x83\x5C A", "[w]SELECT[/w] \x83\x5C [w]A[/w]"},
      // A keyword right after a double-byte character has no delimiter before it.
      {"\x83\x41SELECT", "\x83\x41SELECT"},
      {"'\x95\x5C' SELECT", "[s]'\x95\x5C'[/s] [w]SELECT[/w]"},
      {"-- \x83\x41\x81\x5B", "[c]-- \x83\x41\x81\x5B[/c]"},
  };
  for (const auto& c : cases) EXPECT_EQ(q.ConvertLine(c.line), c.want) << c.line;
}

TEST(ConvertLineTest, KeywordsStandWhereverTheyAreWholeSqlWords) {
  // Through the word index (keywords outnumber words) and probed one by one
  // (words outnumber them), against the reference.
  const auto keywords = [](bool withWords) {
    TRules list;
    for (const char* k : {"SELECT", "NULL", "INT", "TEMP", "LT"}) {
      list.push_back(std::make_unique<THighlightKeyword>(k, "[k]", "[/k]"));
    }
    for (int i = 0; withWords && i < 6; ++i) list.push_back(Word(("W" + std::to_string(i)).c_str()));
    return list;
  };
  struct {
    const char* codePage;
    AnsiText line, want;
  } cases[] = {
      {"none", "NOT NULL,", "NOT [k]NULL[/k],"},
      {"none", "t.select", "t.[k]select[/k]"},
      {"none", "x::INT", "x::[k]INT[/k]"},
      {"none", "ARRAY[INT]", "ARRAY[[k]INT[/k]]"},
      {"none", "a=NULL", "a=[k]NULL[/k]"},
      {"none", "@select #temp select_1 $select select1 1select",
       "@select #temp select_1 $select select1 1select"},
      {"none", "SELECT", "[k]SELECT[/k]"},
      // No keyword inside an entity that escaping wrote; after one, the ";".
      {"none", "a<b <select", "a&lt;b &lt;[k]select[/k]"},
      {"none", "select>", "[k]select[/k]&gt;"},
      // Bytes from 0x80 up belong to words: é and a Shift_JIS character alike.
      {"none", "\xC3\xA9SELECT SELECT\xC3\xA9 \x83\x41SELECT",
       "\xC3\xA9SELECT SELECT\xC3\xA9 \x83\x41SELECT"},
      {"cp932", "\x83\x41SELECT SELECT\x83\x41 (SELECT)", "\x83\x41SELECT SELECT\x83\x41 ([k]SELECT[/k])"},
      // Second bytes that read as "[" and "|" are no boundaries; a lone one is.
      {"cp932", "\x83[SELECT \x83|SELECT [SELECT |SELECT",
       "\x83[SELECT \x83|SELECT [[k]SELECT[/k] |[k]SELECT[/k]"},
      {"none", "\x83[SELECT", "\x83[[k]SELECT[/k]"},
      // A skipped occurrence resumes the search right after it.
      {"none", "SELECTSELECT SELECT", "SELECTSELECT [k]SELECT[/k]"},
  };
  for (const bool withWords : {false, true}) {
    for (const auto& c : cases) {
      CodePage cp(c.codePage);
      TQorvel fast(keywords(withWords));
      EXPECT_EQ(fast.ConvertLine(c.line), c.want) << c.codePage << ": " << c.line;
      TRules plainRules = keywords(withWords);
      TReferenceConverter reference(plainRules);
      EXPECT_EQ(reference.ConvertLine(c.line), c.want) << c.codePage << ": " << c.line;
    }
  }
}

TEST(ConvertLineTest, LongLineOutputLeavesInBlocks) {
  // With a sink, a long line's output goes out in bounded pieces while the
  // line is converted, and the pieces make the same line.
  class TCollect : public TOutputSink {
   public:
    void Drain(AnsiText& out) override {
      largest = std::max(largest, out.size());
      all += out;
      out.clear();
      ++calls;
    }
    AnsiText all;
    std::size_t largest = 0;
    int calls = 0;
  };
  for (const std::string part : {"SELECT 'a' /* b */ x -- ", "SELECT FROM x ", "'a''b' "}) {
    std::string line;
    while (line.size() < (8u << 20)) line += part;
    TQorvel whole = With(Quote(), Block(), Word("SELECT"), Word("FROM"));
    const AnsiText want = whole.ConvertLine(line);
    TQorvel blocks = With(Quote(), Block(), Word("SELECT"), Word("FROM"));
    TCollect sink;
    blocks.SetOutputSink(&sink);
    AnsiText out = "before ";
    blocks.BeginText(TLineEnd::Lf);
    blocks.AppendLine(line, out);
    sink.all += out;
    EXPECT_EQ(sink.all, "before " + want) << part;
    EXPECT_GT(sink.calls, 4) << part;
    EXPECT_LT(sink.largest, 2 * TOutputSink::kDrainAt) << part;
    // Calls that return whole lines keep them whole.
    const int calls = sink.calls;
    EXPECT_EQ(blocks.ConvertLine(line), want) << part;
    EXPECT_EQ(sink.calls, calls) << part;
  }
}

TEST(ConvertLineTest, RunsOfLinesLeaveThroughTheSinkInOrder) {
  // Runs of lines whose output the converter hands to the sink from its own
  // buffer, with text of the caller's waiting in out before and between
  // them, against the same runs converted with no sink.
  class TRecord : public TOutputSink {
   public:
    void Drain(AnsiText& out) override {
      all += out;
      out.clear();
    }
    void Write(std::string_view data) override {
      all += data;
      ++writes;
    }
    AnsiText all;
    int writes = 0;
  };
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) {
    text += i % 3 == 0   ? "SELECT a FROM t WHERE x = 'it''s' -- why\n"
            : i % 3 == 1 ? "/* a comment that goes on\n still */ SELECT b & c FROM u\n"
                         : "SELECT FROM SELECT FROM x\n";
  }
  TQorvel plain = With(Quote(), Block(), Dash(), Word("SELECT"), Word("FROM"));
  TQorvel sunk = With(Quote(), Block(), Dash(), Word("SELECT"), Word("FROM"));
  TRecord sink;
  sunk.SetOutputSink(&sink);
  AnsiText want = "before ";
  AnsiText out = "before ";
  plain.BeginText(TLineEnd::Lf);
  sunk.BeginText(TLineEnd::Lf);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.size(), text.rfind('\n', at + 70000) + 1);
    const std::string_view run = std::string_view(text).substr(at, end - at);
    plain.AppendLines(run, want);
    sunk.AppendLines(run, out);
    want += "|";
    out += "|";
    at = end;
  }
  plain.EndText(want);
  sunk.EndText(out);
  sink.all += out;
  const auto differ = std::mismatch(want.begin(), want.end(), sink.all.begin(), sink.all.end());
  EXPECT_TRUE(sink.all == want) << "first difference at byte " << differ.first - want.begin();
  EXPECT_GT(sink.writes, 10);
}

TEST(ConvertLineTest, LinesInPiecesConvertAsWhole) {
  // Each line cut anywhere (inside a string, a comment's mark, a word, a
  // byte to escape, with an empty last piece) and given piece by piece, as
  // the reader hands a long line on, against the same lines given whole.
  const Lines text = {"SELECT 'a<b' /* open", "still -- x */ FROM 'it''s' & t", "", "SELECT x"};
  std::mt19937 rng(29);
  for (int round = 0; round < 300; ++round) {
    TQorvel whole = With(Quote(), Block(), Dash(), Word("SELECT"), Word("FROM"));
    TQorvel pieces = With(Quote(), Block(), Dash(), Word("SELECT"), Word("FROM"));
    AnsiText want;
    AnsiText got;
    whole.BeginText(TLineEnd::Lf);
    // A piece left from before is no part of the text that begins.
    pieces.AddLinePiece("left 'over");
    pieces.BeginText(TLineEnd::Lf);
    for (const AnsiText& line : text) {
      whole.AppendLine(line, want);
      std::size_t at = 0;
      while (at < line.size() && rng() % 3 != 0) {
        const std::size_t n = 1 + rng() % (line.size() - at);
        pieces.AddLinePiece(std::string_view(line).substr(at, n));
        at += n;
      }
      pieces.AppendLine(std::string_view(line).substr(at), got);
    }
    whole.EndText(want);
    pieces.EndText(got);
    ASSERT_EQ(got, want) << "round " << round;
  }
}

TEST(ConvertLinesTest, WrapsInPreOnlyWhenThereAreLines) {
  TQorvel q = With(Word("SELECT"));
  EXPECT_EQ(Convert(q, {}), Lines{});
  EXPECT_EQ(Convert(q, {"select 1"}), (Lines{"<pre class=\"code\">", "[w]select[/w] 1", "</pre>"}));
  EXPECT_EQ(Convert(q, {"", ""}), (Lines{"<pre class=\"code\">", "", "", "</pre>"}));
}

TEST(MultiCommentConvertTest, SpansLines) {
  TQorvel q = With(Block());
  struct {
    Lines src, want;
  } cases[] = {
      {{"a /* b */ c"}, {"a [m]/* b */[/m] c"}},
      {{"/* b", "x */ y"}, {"[m]/* b", "x */[/m] y"}},
      {{"/* a", "b", "c */"}, {"[m]/* a", "b", "c */[/m]"}},
      {{"/* a */ b /* c */"}, {"[m]/* a */[/m] b [m]/* c */[/m]"}},
      {{"/* a", "", "*/"}, {"[m]/* a", "", "*/[/m]"}},
      {{"/*/ x */"}, {"[m]/*/ x */[/m]"}},  // the end mark is looked for after the start mark
  };
  for (const auto& c : cases) EXPECT_EQ(Body(q, c.src), c.want) << c.src[0];

  TQorvel upper = With(std::make_unique<THighlightMultiComment>("(x,X)", "[m]", "[/m]"));
  EXPECT_EQ(Body(upper, {"a (X b x) c"}), Lines{"a [m](X b x)[/m] c"});
}

TEST(MultiCommentConvertTest, EachConversionStartsOutsideAComment) {
  TQorvel q = With(Block(), Word("SELECT"));
  EXPECT_EQ(Body(q, {"SELECT /* open"}), Lines{"[w]SELECT[/w] [m]/* open[/m]"});
  EXPECT_EQ(Body(q, {"SELECT 1"}), Lines{"[w]SELECT[/w] 1"});
}

TEST(MultiCommentConvertTest, TextNeverEndsInsideAToken) {
  // A text that ends inside multi-line tokens closes each of them, in rule
  // order, at the end of its last line; the fast converter and the
  // reference alike.
  const auto rules = [] {
    TRules list;
    list.push_back(std::make_unique<THighlightMultiComment>("{,}", "[b]", "[/b]"));
    list.push_back(std::make_unique<THighlightMultiComment>("','", "[s]", "[/s]"));
    list.push_back(Block());
    list.push_back(Word("SELECT"));
    return list;
  };
  struct {
    Lines src, want;
  } cases[] = {
      {{"SELECT /* a", "b"}, {"[w]SELECT[/w] [m]/* a", "b[/m]"}},
      {{"/* a", ""}, {"[m]/* a", "[/m]"}},  // an empty last line still gets the tag
      {{"x = 'it''s", "two lines"}, {"x = [s]'it'[/s][s]'s", "two lines[/s]"}},
      {{"'a' /* b */ SELECT"}, {"[s]'a'[/s] [m]/* b */[/m] [w]SELECT[/w]"}},
      // At the start of a line inside a comment, the earlier rule's token wins
      // the tie and opens a second span: both close, the earlier rule's first.
      {{"/* a", "{ b"}, {"[m]/* a", "[b]{ b[/b][/m]"}},
  };
  for (const auto& c : cases) {
    TQorvel fast(rules());
    EXPECT_EQ(Body(fast, c.src), c.want) << c.src[0];
    TRules plainRules = rules();
    TReferenceConverter reference(plainRules);
    TStringLineList in(c.src), out;
    reference.ConvertLines(in, out);
    EXPECT_EQ(Lines(out.Lines().begin() + 1, out.Lines().end() - 1), c.want) << c.src[0];
    // What was closed is closed: the next text starts outside.
    EXPECT_EQ(Body(fast, {"SELECT"}), Lines{"[w]SELECT[/w]"});
  }
}

TEST(MultiCommentConvertTest, AnEarlierWordRuleCannotSendTheScanBack) {
  // The word rule stands first: at equal starts it wins over the comment.
  TQorvel q = With(Word("SELECT"), Block(), Word("FROM"));
  EXPECT_EQ(Body(q, {"SELECT /* x", "SELECT t */ FROM"}),
            (Lines{"[w]SELECT[/w] [m]/* x", "[w]SELECT[/w] t */[/m] [w]FROM[/w]"}));
  EXPECT_EQ(Body(q, {"SELECT /* x", "word y", "z */"}),
            (Lines{"[w]SELECT[/w] [m]/* x", "word y", "z */[/m]"}));
}

TEST(MultiCommentConvertTest, UntakenMatchLeavesNoState) {
  // The line comment starts first; the block comment's probe is not taken,
  // so the next line is no continuing comment.
  TQorvel q = With(Dash(), Block());
  EXPECT_EQ(Body(q, {"-- /* a", "b */ c"}), (Lines{"[c]-- /* a[/c]", "b */ c"}));
}

TEST(MultiCommentConvertTest, InsideStringIsNoComment) {
  TQorvel q = With(Block(), Dash(), Quote(), Word("SELECT"));
  EXPECT_EQ(Body(q, {"SELECT '/*' -- x", "SELECT"}),
            (Lines{"[w]SELECT[/w] [s]'/*'[/s] [c]-- x[/c]", "[w]SELECT[/w]"}));
}

}  // namespace
