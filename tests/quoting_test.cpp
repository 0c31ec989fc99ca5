// The rule kinds that read quoting as real SQL files write it (QUOTED,
// LINEMARK, DATABLOCK): each table converts its lines with the fast converter,
// line by line and as one text, and with the reference converter, and wants
// the same lines from all three.
#include "test_support.h"

namespace {

using Lines = std::vector<AnsiText>;

struct TRuleLine {
  const char* kind;
  const char* pattern;
};

struct TQuotingCase {
  std::vector<TRuleLine> rules;  // rule i has the tags [i] and [/i]
  Lines in;
  Lines want;
  const char* codePage = "none";
};

TRules Build(const std::vector<TRuleLine>& lines) {
  TRules rules;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TRuleClass* cls = RuleClassOf(lines[i].kind);
    EXPECT_NE(cls, nullptr) << lines[i].kind;
    EXPECT_TRUE(cls->Accepts(lines[i].pattern)) << lines[i].pattern;
    const std::string id = std::to_string(i);
    rules.push_back(cls->Construct(lines[i].pattern, "[" + id + "]", "[/" + id + "]"));
  }
  return rules;
}

void ExpectConversions(const std::vector<TQuotingCase>& cases) {
  for (const TQuotingCase& c : cases) {
    CodePage codePage(c.codePage);
    const std::string what = c.in.empty() ? "" : c.in[0] + (c.in.size() > 1 ? " ..." : "");
    TQorvel fast(Build(c.rules));
    TStringLineList src(c.in), got;
    fast.ConvertLines(src, got);
    ASSERT_EQ(got.Count(), c.want.size() + 2) << what;
    EXPECT_EQ(Lines(got.Lines().begin() + 1, got.Lines().end() - 1), c.want) << what;

    TRules referenceRules = Build(c.rules);
    TReferenceConverter reference(referenceRules);
    TStringLineList want;
    reference.ConvertLines(src, want);
    EXPECT_EQ(want.Lines(), got.Lines()) << "reference: " << what;

    AnsiText whole, wantWhole, gotWhole;
    for (std::size_t i = 0; i < c.in.size(); ++i) {
      whole += c.in[i] + "\n";
      wantWhole += c.want[i] + "\n";
    }
    fast.BeginText(TLineEnd::Lf);
    fast.AppendLines(whole, gotWhole);
    fast.EndText(gotWhole);
    EXPECT_EQ(gotWhole, wantWhole) << "as one text: " << what;
  }
}

TEST(QuotedTest, EscapeByte) {
  const std::vector<TRuleLine> mysql = {{"QUOTED", "' ' escape=\\ doubled"},
                                        {"QUOTED", "\" \" escape=\\ doubled"}};
  const std::vector<TRuleLine> standard = {{"QUOTED", "' ' doubled"}};
  ExpectConversions({
      {mysql, {"(1,'O\\'Reilly','x'),(2,'y');"}, {"(1,[0]'O\\'Reilly'[/0],[0]'x'[/0]),(2,[0]'y'[/0]);"}},
      {mysql, {"'C:\\\\' x"}, {"[0]'C:\\\\'[/0] x"}},
      {mysql, {"\"say \\\"hi\\\"\" x"}, {"[1]\"say \\\"hi\\\"\"[/1] x"}},
      {mysql, {"'It''s' x"}, {"[0]'It''s'[/0] x"}},
      {mysql, {"'{\"a\":\"b\\\"c\"}' \"d'e\""}, {"[0]'{\"a\":\"b\\\"c\"}'[/0] [1]\"d'e\"[/1]"}},
      // The escape at a line's end takes the line break: the next line's quote closes.
      {mysql, {"'It\\", "'s' x"}, {"[0]'It\\", "'[/0]s[0]' x[/0]"}},
      {mysql, {"'It\\'s", "", "fine' x"}, {"[0]'It\\'s", "", "fine'[/0] x"}},
      // Stops past a body's first block, a quote doubled at the line's end,
      // and a closing quote that is the line's last byte.
      {mysql,
       {"'twenty bytes of text\\' and more than sixteen''' 'x'"},
       {"[0]'twenty bytes of text\\' and more than sixteen'''[/0] [0]'x'[/0]"}},
      {mysql, {"'ab''", "c' d"}, {"[0]'ab''", "c'[/0] d"}},
      {mysql, {"x 'ab'"}, {"x [0]'ab'[/0]"}},
      // Without an escape byte a backslash is a byte like any other.
      {standard, {"'C:\\' x"}, {"[0]'C:\\'[/0] x"}},
      // The second byte of 表 is 0x5C, the backslash: in cp932 it escapes nothing.
      {mysql, {"'\x95\x5C' x"}, {"[0]'\x95\x5C'[/0] x"}, "cp932"},
      {mysql, {"'x\\'y' '\x95\x5C\\''"}, {"[0]'x\\'y'[/0] [0]'\x95\x5C\\''[/0]"}, "cp932"},
      {mysql, {"'\x95\x5C' x"}, {"[0]'\x95\x5C' x[/0]"}},
      // 0x81 0x81 is one character: the backslash after it escapes the quote.
      {mysql, {"'\x81\x81\\'x' y"}, {"[0]'\x81\x81\\'x'[/0] y"}, "cp932"},
      // A quote that is the second byte of a character never closes.
      {{{"QUOTED", "[ ] doubled"}}, {"[a]]b\x83]] c"}, {"[0][a]]b\x83]][/0] c"}, "cp932"},
  });
}

TEST(QuotedTest, Nesting) {
  const std::vector<TRuleLine> nested = {{"QUOTED", "/* */ nested"}};
  ExpectConversions({
      {nested, {"/* a /* b */ c */ d"}, {"[0]/* a /* b */ c */[/0] d"}},
      {nested, {"/* a /* b */", "c */ d"}, {"[0]/* a /* b */", "c */[/0] d"}},
      {nested, {"/*/* x */ y */ z"}, {"[0]/*/* x */ y */[/0] z"}},
      {nested, {"/* /* /*", "*/ */", "*/ x"}, {"[0]/* /* /*", "*/ */", "*/[/0] x"}},
      {{{"QUOTED", "/* */"}}, {"/* a /* b */ c */ d"}, {"[0]/* a /* b */[/0] c */ d"}},
  });
}

TEST(QuotedTest, DollarQuotes) {
  const std::vector<TRuleLine> pg = {{"QUOTED", "$ $ tag"}, {"QUOTED", "' ' doubled"}};
  ExpectConversions({
      {pg, {"$tag$a $$ b$tag$ x"}, {"[0]$tag$a $$ b$tag$[/0] x"}},
      {pg, {"$$ 'a' $$"}, {"[0]$$ 'a' $$[/0]"}},
      {pg, {"SELECT $1, $2 || 'x'"}, {"SELECT $1, $2 || [1]'x'[/1]"}},
      {pg, {"foo$bar$ 'x'"}, {"foo$bar$ [1]'x'[/1]"}},
      {pg, {"$A$ x $a$ y $A$ z"}, {"[0]$A$ x $a$ y $A$[/0] z"}},
      {pg,
       {"AS $_$", "BEGIN RETURN 'x'; END;", "$_$ LANGUAGE plpgsql;"},
       {"AS [0]$_$", "BEGIN RETURN 'x'; END;", "$_$[/0] LANGUAGE plpgsql;"}},
      {pg, {"$1a$ 'x'"}, {"$1a$ [1]'x'[/1]"}},
      {{{"QUOTED", "$$ $$"}}, {"x$$ y $$ z $$"}, {"x$$ y [0]$$ z $$[/0]"}},
  });
  // With code a body converts as SQL between its two marks; a dollar quote
  // inside it is a string of the rule after.
  const std::vector<TRuleLine> code = {
      {"QUOTED", "$ $ tag code"}, {"QUOTED", "$ $ tag"}, {"QUOTED", "' ' doubled"}};
  ExpectConversions({
      {code,
       {"AS $_$ SELECT 'a$_$' $$b'$$ a$b$;", "$_$ x"},
       {"AS [0]$_$[/0] SELECT [2]'a$_$'[/2] [1]$$b'$$[/1] a$b$;", "[0]$_$[/0] x"}},
      {code, {"$F$ $f$ 'x' $F$ 'y'"}, {"[0]$F$[/0] [1]$f$ 'x' $F$ 'y'[/1]"}},
      {code, {"DO $$ BEGIN", "END $$;"}, {"DO [0]$$[/0] BEGIN", "END [0]$$[/0];"}},
      // A text that ends inside a body owes no markup.
      {code, {"AS $$ SELECT 1"}, {"AS [0]$$[/0] SELECT 1"}},
  });
}

TEST(QuotedTest, TripleQuotes) {
  // An opening of three quotes opens only where two stand together: lines
  // with and without such a pair, one quote or the other.
  const std::vector<TRuleLine> triple = {{"QUOTED", "''' ''' escape=\\"},
                                         {"QUOTED", "\"\"\" \"\"\" escape=\\"},
                                         {"QUOTED", "' ' escape=\\"},
                                         {"QUOTED", "\" \" escape=\\"}};
  ExpectConversions({
      {triple, {"x '''a 'b' c''' y"}, {"x [0]'''a 'b' c'''[/0] y"}},
      {triple, {"'a' '' \"b\" x"}, {"[2]'a'[/2] [2]''[/2] [3]\"b\"[/3] x"}},
      {triple, {"\"\"\"a\"b\"\"\" 'c'"}, {"[1]\"\"\"a\"b\"\"\"[/1] [2]'c'[/2]"}},
      {triple, {"'''a", "b''' c"}, {"[0]'''a", "b'''[/0] c"}},
  });
}

TEST(QuotedTest, PrefixedLiterals) {
  const std::vector<TRuleLine> pg = {
      {"QUOTED", "E' ' escape=\\ doubled"}, {"QUOTED", "U&' ' doubled"}, {"QUOTED", "' ' doubled"}};
  const std::vector<TRuleLine> oracle = {
      {"QUOTED", "nq' ' delimiter"}, {"QUOTED", "q' ' delimiter"}, {"QUOTED", "' ' doubled"}};
  ExpectConversions({
      {pg, {"E'It\\'s' 'C:\\' x"}, {"[0]E'It\\'s'[/0] [2]'C:\\'[/2] x"}},
      {pg, {"e'a\\'b'"}, {"[0]e'a\\'b'[/0]"}},
      {pg, {"x LIKE'a\\' b"}, {"x LIKE[2]'a\\'[/2] b"}},
      {pg, {"U&'d\\0061t' x"}, {"[1]U&amp;'d\\0061t'[/1] x"}},
      {pg, {"(E'x')"}, {"([0]E'x'[/0])"}},
      {oracle, {"q'[It's]' x"}, {"[1]q'[It's]'[/1] x"}},
      {oracle, {"q'(b)c)' x"}, {"[1]q'(b)c)'[/1] x"}},
      {oracle, {"Q'<a'b>' x"}, {"[1]Q'&lt;a'b&gt;'[/1] x"}},
      {oracle, {"q'!a'b!' nq'{c}' x"}, {"[1]q'!a'b!'[/1] [0]nq'{c}'[/0] x"}},
      {oracle, {"q'[a", "b]' c"}, {"[1]q'[a", "b]'[/1] c"}},
      {oracle, {"q' x'"}, {"q[2]' x'[/2]"}},
      {{{"QUOTED", "_utf8mb4' ' escape=\\"}, {"QUOTED", "' '"}},
       {"_utf8mb4'a\\'b' x_utf8mb4'c'"},
       {"[0]_utf8mb4'a\\'b'[/0] x_utf8mb4[1]'c'[/1]"}},
  });
}

TEST(LineMarkTest, BoundToTheLine) {
  const std::vector<TRuleLine> mysql = {{"LINEMARK", "-- spaced"}};
  const std::vector<TRuleLine> sqlplus = {{"LINEMARK", "REM first spaced"}, {"QUOTED", "' '"}};
  ExpectConversions({
      {mysql, {"SELECT 5--1"}, {"SELECT 5--1"}},
      {mysql, {"SELECT 5 -- 1"}, {"SELECT 5 [0]-- 1[/0]"}},
      {mysql, {"--", "--\tx", "5--1 -- c"}, {"[0]--[/0]", "[0]--\tx[/0]", "5--1 [0]-- c[/0]"}},
      {sqlplus, {"REM it's"}, {"[0]REM it's[/0]"}},
      {sqlplus, {"  rem x", "REM"}, {"  [0]rem x[/0]", "[0]REM[/0]"}},
      {sqlplus, {"SELECT 1 REM 'x'"}, {"SELECT 1 REM [1]'x'[/1]"}},
      {sqlplus, {"REMARKS 'x'"}, {"REMARKS [1]'x'[/1]"}},
  });
}

TEST(DataBlockTest, LinesOfDataOpenNothing) {
  const std::vector<TRuleLine> pg = {
      {"DATABLOCK", "FROM stdin;,\\."}, {"QUOTED", "' ' doubled"}, {"QUOTED", "/* */ nested"}};
  ExpectConversions({
      {pg,
       {"COPY t (a, b) FROM stdin;", "1\tO'Brien /* x", "", "2\t\\N", "\\.", "SELECT 'y';"},
       {"COPY t (a, b) FROM stdin;", "[0]1\tO'Brien /* x", "", "2\t\\N", "\\.[/0]", "SELECT [1]'y'[/1];"}},
      {pg, {"COPY t FROM STDIN;", "\\.", "'z'"}, {"COPY t FROM STDIN;", "[0]\\.[/0]", "[1]'z'[/1]"}},
      // The start mark inside a string or a comment starts nothing.
      {pg,
       {"SELECT 'FROM stdin;", "x' /* FROM stdin;", "*/ 'q'"},
       {"SELECT [1]'FROM stdin;", "x'[/1] [2]/* FROM stdin;", "*/[/2] [1]'q'[/1]"}},
      {pg, {"COPY t FROM stdin; -- x", "'a'"}, {"COPY t FROM stdin; -- x", "[1]'a'[/1]"}},
      // A text that ends inside the block closes it.
      {pg, {"COPY t FROM stdin;", "a'b"}, {"COPY t FROM stdin;", "[0]a'b[/0]"}},
      {pg, {"COPY t FROM stdin;"}, {"COPY t FROM stdin;"}},
  });
}

TEST(NewKindsTest, PatternsThatMakeNoRule) {
  struct {
    const char* kind;
    const char* pattern;
    const char* error;  // a part of the reason
  } cases[] = {
      {"QUOTED", "'", "OPEN CLOSE"},
      {"QUOTED", "' ' escape=ab", "one byte"},
      {"QUOTED", "' ' twice", "unknown option"},
      {"QUOTED", "$ $ tag delimiter", "together"},
      {"QUOTED", "/* */ nested tag", "fixed marks"},
      {"QUOTED", "$ $ tag code escape=\\", "reads no body"},
      {"LINEMARK", "-- blank", "unknown option"},
      {"DATABLOCK", "FROM stdin;", "START,END"},
      {"DATABLOCK", ",\\.", "never matches"},
      {"DATABLOCK", "x,", "never ends"},
  };
  for (const auto& c : cases) {
    const std::string kind = c.kind;
    const std::string error = kind == "QUOTED"     ? THighlightQuoted::PatternError(c.pattern)
                              : kind == "LINEMARK" ? THighlightLineMark::PatternError(c.pattern)
                                                   : THighlightDataBlock::PatternError(c.pattern);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.pattern << ": " << error;
    EXPECT_FALSE(RuleClassOf(c.kind)->Accepts(c.pattern)) << c.pattern;
  }
}

// A converter of rules that has begun a text with head.
std::unique_ptr<TQorvel> Begun(const std::vector<TRuleLine>& rules, const char* head) {
  auto converter = std::make_unique<TQorvel>(Build(rules));
  AnsiText out;
  converter->BeginText(TLineEnd::Lf);
  converter->AppendLines(head, out);
  return converter;
}

// A copy of giver that goes on from what carried holds.
std::unique_ptr<TQorvel> Taking(const TQorvel& giver, const TCarried& carried) {
  auto taker = std::make_unique<TQorvel>(giver);
  taker->BeginText(TLineEnd::Lf, true);
  taker->TakeCarried(carried);
  return taker;
}

// What a converter carries over a line end, taken by another: the lines
// after convert as where the first goes on, and two texts cut in different
// states carry different things.
TEST(CarriedTest, AConverterThatTakesItConvertsOnAsTheGiver) {
  const std::vector<TRuleLine> rules = {{"DATABLOCK", "FROM stdin;,\\."},    {"QUOTED", "$ $ tag"},
                                        {"QUOTED", "q' ' delimiter"},        {"QUOTED", "/* */ nested"},
                                        {"QUOTED", "' ' escape=\\ doubled"}, {"QUOTED", "{ } code"},
                                        {"MULTICOMMENT", "(*,*)"},           {"LINECOMMENT", "--"}};
  const std::string after = "a'b' */ -- x\n*) $x$ ]' } \\.\nc 'd' /* e */ (* f *) $y$ g $y$;\n";
  struct TCut {
    const char* head;   // the lines before the cut
    const char* other;  // another head, cut in another state
  };
  const TCut cuts[] = {
      {"SELECT 1;\n", "SELECT 'a\n"},
      {"COPY t FROM stdin;\n", "COPY t FROM stdin;\n1\t2\n"},
      {"COPY t FROM stdin;\n1\t'2\n", "SELECT 1;\n"},
      {"$x$ body\n", "$y$ body\n"},
      {"q'[ text\n", "q'( text\n"},
      {"/* one /* two\n", "/* one\n"},
      {"'it\\'s\n", "'it''s'\n"},
      {"{ a\n", "(* a\n"},
      {"(* a\n", "SELECT 1;\n"},
  };
  for (const TCut& cut : cuts) {
    const std::unique_ptr<TQorvel> giver = Begun(rules, cut.head);
    const std::unique_ptr<const TCarried> carried = giver->Carried();
    ASSERT_NE(carried, nullptr) << cut.head;
    EXPECT_EQ(carried->Empty(), giver->AtRest()) << cut.head;
    const std::unique_ptr<TQorvel> taker = Taking(*giver, *carried);
    EXPECT_TRUE(taker->Carries(*carried)) << cut.head;
    AnsiText want;
    AnsiText got;
    giver->AppendLines(after, want);
    giver->EndText(want);
    taker->AppendLines(after, got);
    taker->EndText(got);
    EXPECT_EQ(got, want) << cut.head;

    const std::unique_ptr<TQorvel> other = Begun(rules, cut.other);
    EXPECT_FALSE(other->Carries(*carried)) << cut.head << " / " << cut.other;
    EXPECT_FALSE(other->Carried()->Same(*carried)) << cut.head << " / " << cut.other;
  }
}

// A converter begun from what another carries inside a nested comment,
// deepened: its output stands, and GoneOn says so, exactly where the token
// goes on at the giver's depth; what GoneOn gives then converts on as the
// giver does.
TEST(CarriedTest, ADeepenedConverterStandsWhereTheTokenGoesOn) {
  const std::vector<TRuleLine> rules = {
      {"QUOTED", "$ $ tag"}, {"QUOTED", "/* */ nested"}, {"QUOTED", "' ' doubled"}, {"LINECOMMENT", "--"}};
  const std::string more = "x */ 'y' */ z */ w\n";
  struct TCase {
    const char* head;  // the lines before the cut, ending inside a comment
    const char* tail;  // the lines converted from the cut
    bool stands;
  };
  const TCase cases[] = {
      {"/* a /* b\n", "c */ d\n", true},
      {"/* a /* b\n", "c */ d */ e\n", false},
      {"/* a /* b /* c\n", "*/ */ /* /* x\ny\n", true},
      {"/* a /* b\n", "*/ */ /* /* x\ny\n", false},
      // A line wholly inside the token that comes down and back.
      {"/* a\n", "b\n*/ /* c\nd\n", false},
      {"/* a /* b\n", "b\n*/ /* c\nd\n", true},
      // Down on a later line only.
      {"/* a /* b\n", "/* c\n*/\n*/ d\n", true},
      {"/* a /* b\n", "/* c\n*/\n*/\n*/ d\n", false},
      // A string the comment holds at a line's start, carried with it.
      {"/* a\n$x$ b\n", "c $x$ d /* e */\n", true},
      {"/* a\n$x$ b\n", "c $x$ d */ e\n", false},
  };
  for (const TCase& c : cases) {
    const std::unique_ptr<TQorvel> giver = Begun(rules, c.head);
    const std::unique_ptr<const TCarried> carried = giver->Carried();
    ASSERT_NE(carried, nullptr) << c.head;
    const std::unique_ptr<const TCarried> deep = carried->Deepened();
    ASSERT_NE(deep, nullptr) << c.head;
    EXPECT_TRUE(giver->Carries(*deep)) << c.head;
    EXPECT_FALSE(deep->Same(*carried)) << c.head;
    AnsiText got;
    const std::unique_ptr<TQorvel> taker = Taking(*giver, *deep);
    taker->AppendLines(c.tail, got);
    const std::unique_ptr<const TCarried> after = taker->Carried();
    ASSERT_NE(after, nullptr) << c.head << c.tail;
    const std::unique_ptr<const TCarried> gone = giver->GoneOn(*after);
    AnsiText want;
    giver->AppendLines(c.tail, want);
    EXPECT_EQ(gone != nullptr, c.stands) << c.head << c.tail;
    EXPECT_EQ(got == want, c.stands) << c.head << c.tail;
    if (gone == nullptr) continue;
    EXPECT_TRUE(giver->Carries(*gone)) << c.head << c.tail;
    AnsiText onOut;
    AnsiText giverOut;
    const std::unique_ptr<TQorvel> on = Taking(*giver, *gone);
    on->AppendLines(more, onOut);
    on->EndText(onOut);
    giver->AppendLines(more, giverOut);
    giver->EndText(giverOut);
    EXPECT_EQ(onOut, giverOut) << c.head << c.tail;
  }
  // Nothing that nests, nothing to deepen.
  EXPECT_EQ(Begun(rules, "'open\n")->Carried()->Deepened(), nullptr);
}

}  // namespace
