#include "test_support.h"

namespace {

struct Probe {
  bool found;
  TPos start, length;
};

Probe ProbeRule(THighlight& rule, const AnsiText& line, TPos from = 1) {
  const bool found = rule.FindMatch(line, from);
  return {found, found ? rule.MatchPos : 0, found ? rule.MatchLength() : 0};
}

void ExpectProbe(THighlight& rule, const AnsiText& line, TPos from, Probe want) {
  const Probe got = ProbeRule(rule, line, from);
  EXPECT_EQ(got.found, want.found) << line << " from " << from;
  if (got.found && want.found) {
    EXPECT_EQ(got.start, want.start) << line << " from " << from;
    EXPECT_EQ(got.length, want.length) << line << " from " << from;
  }
}

TEST(ReservedTest, NeedsDelimitersOnBothSides) {
  THighlightReserved select("SELECT", "[w]", "[/w]");
  struct {
    const char* line;
    TPos from;
    Probe want;
  } cases[] = {
      {"SELECT * FROM T", 1, {true, 1, 6}},
      {"SELECTED SELECT", 1, {true, 10, 6}},
      {"x,SELECT a", 1, {false, 0, 0}},
      {"xSELECT", 1, {false, 0, 0}},
      {"(SELECT", 1, {true, 2, 6}},
      {"\tselect;", 1, {true, 2, 6}},
      {"Select)", 1, {true, 1, 6}},
      {"SELECT&lt;a", 1, {false, 0, 0}},
      {"a&gt;SELECT b", 1, {true, 6, 6}},  // the entity's ";" is a delimiter
      {"SELECT.x", 1, {false, 0, 0}},
      {"SELECT SELECT", 2, {true, 8, 6}},
      // The byte before is read in the whole line, not in the probed part.
      {"xSELECT", 2, {false, 0, 0}},
      {" SELECT", 2, {true, 2, 6}},
  };
  for (const auto& c : cases) ExpectProbe(select, c.line, c.from, c.want);

  THighlightReserved count("COUNT", "", "");
  ExpectProbe(count, "COUNT(*)", 1, {true, 1, 5});
}

TEST(ReservedTest, SkippedOccurrenceResumesAfterIt) {
  // "AA" in "AAA A": the occurrence at 1 is followed by "A"; the search goes
  // on after it, at 3, so the overlapping occurrence at 2 is never seen.
  THighlightReserved aa("AA", "", "");
  ExpectProbe(aa, "AAA A", 1, {false, 0, 0});
  ExpectProbe(aa, "AAAA AA", 1, {true, 1 + 5, 2});
}

TEST(ReservedTest, DoubleByteNeighbours) {
  CodePage cp("cp932");
  THighlightReserved a("A", "", "");
  // ア = 0x83 0x41: its trail byte never starts a match.
  ExpectProbe(a, "\x83\x41", 1, {false, 0, 0});
  ExpectProbe(a, "\x83\x41 A", 1, {true, 4, 1});
  // A word right after a double-byte character has no delimiter before it.
  THighlightReserved select("SELECT", "", "");
  ExpectProbe(select, "\x83\x41SELECT", 1, {false, 0, 0});
  ExpectProbe(select, "\x83\x41 SELECT", 1, {true, 4, 6});
}

TEST(LineCommentTest, RunsToTheEndOfTheLine) {
  THighlightComment dash("--", "[c]", "[/c]");
  ExpectProbe(dash, "a -- b", 1, {true, 3, 4});
  ExpectProbe(dash, "--", 1, {true, 1, 2});
  ExpectProbe(dash, "a - b", 1, {false, 0, 0});
  ExpectProbe(dash, "-- a -- b", 3, {true, 6, 4});
  THighlightComment rem("rem", "", "");
  ExpectProbe(rem, "x REM y", 1, {true, 3, 5});
}

TEST(StringTest, QuotesAndDoubledQuotes) {
  THighlightString quote("'", "[s]", "[/s]");
  EXPECT_TRUE(quote.Pattern.empty());
  struct {
    const char* line;
    TPos from;
    Probe want;
  } cases[] = {
      {"x = 'it''s' y", 1, {true, 5, 7}},
      {"'abc", 1, {true, 1, 4}},
      {"''", 1, {true, 1, 2}},
      {"'''", 1, {true, 1, 3}},
      {"a 'b' 'c'", 4, {true, 5, 3}},  // a closing quote, probed alone,
                                       // opens a literal
      {"none", 1, {false, 0, 0}},
  };
  for (const auto& c : cases) ExpectProbe(quote, c.line, c.from, c.want);
}

TEST(StringTest, LetterQuoteFindsEitherCaseButClosesExactly) {
  THighlightString q("q", "", "");
  ExpectProbe(q, "aQbqc", 1, {true, 2, 3});
  ExpectProbe(q, "aQbQc", 1, {true, 2, 4});
}

TEST(StringTest, DoubleByteCharactersNeverClose) {
  CodePage cp("cp932");
  THighlightString q("'", "", "");
  // A lead byte 0x81 followed by the quote byte: in cp932 0x27 is no valid
  // trail, but the class walk still calls it one, and it does not close.
  ExpectProbe(q, "'\x81\x27' x", 1, {true, 1, 4});
  // 表 = 0x95 0x5C: the backslash-looking trail changes nothing.
  ExpectProbe(q, "'\x95\x5C' x", 1, {true, 1, 4});
}

TEST(RuleTest, DecorateWrapsTheToken) {
  THighlightReserved select("SELECT", "[w]", "[/w]");
  EXPECT_EQ(select.Decorate("SELECT"), "[w]SELECT[/w]");
}

TEST(MultiCommentTest, MarksSplitAtTheFirstComma) {
  THighlightMultiComment m("/*,*/,x", "[m]", "[/m]");
  EXPECT_EQ(m.StartMark, "/*");
  EXPECT_EQ(m.EndMark, "*/,x");
  EXPECT_TRUE(m.Pattern.empty());
  THighlightMultiComment noStart(",*/", "", "");
  ExpectProbe(noStart, "a */ b", 1, {false, 0, 0});
}

TEST(MultiCommentTest, ProbingChangesNoState) {
  THighlightMultiComment m("/*,*/", "[m]", "[/m]");
  ExpectProbe(m, "a /* b", 1, {true, 3, 4});
  EXPECT_FALSE(m.InComment);
  EXPECT_FALSE(m.OpenPending);
  // Not taken: the next probe of the same rule still starts outside.
  ExpectProbe(m, "a /* b", 1, {true, 3, 4});
  EXPECT_EQ(m.Decorate("/* b"), "[m]/* b");
  EXPECT_TRUE(m.InComment);
  // Inside, a probe reports from the probe position, never before it.
  ExpectProbe(m, "xy z", 2, {true, 2, 3});
  ExpectProbe(m, "xy */ z", 3, {true, 3, 3});
  EXPECT_TRUE(m.InComment);
  EXPECT_EQ(m.Decorate("y */"), "y */[/m]");
  EXPECT_FALSE(m.InComment);
}

TEST(MultiCommentTest, EmptyEndMarkNeverCloses) {
  THighlightMultiComment m("/*,", "[m]", "[/m]");
  ExpectProbe(m, "a /* b */", 1, {true, 3, 7});
  EXPECT_EQ(m.Decorate("/* b */"), "[m]/* b */");
  ExpectProbe(m, "*/", 1, {true, 1, 2});
}

}  // namespace
