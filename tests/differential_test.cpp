// The fast converter against the plain reference on seeded random cases.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "conversion_cases.h"

namespace {

std::string Describe(const TConversionCase& c) {
  std::string out = std::string("code page ") + c.codePage + "\n";
  for (const TRuleSpec& r : c.rules) out += "rule " + std::to_string(r.kind) + " [" + r.pattern + "]\n";
  for (const auto& text : c.texts) {
    out += "text:\n";
    for (const AnsiText& line : text) out += "  [" + line + "]\n";
  }
  return out;
}

TEST(DifferentialTest, FastMatchesReferenceOnRandomCases) {
  std::mt19937 rng(20261216);
  for (int i = 0; i < 100000; ++i) {
    std::string bytes(256, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    const TConversionCase c = DecodeCase(bytes);
    const std::string diff = CompareConverters(c);
    ASSERT_EQ(diff, "") << "case " << i << "\n" << Describe(c);
  }
  SetLeadByteSetByName("none");
}

TEST(DifferentialTest, ShippedRulesOnLongLines) {
  // Long lines of real-looking SQL, where caches and the word index are
  // reused across many tokens, and the places of a quote's prefix are kept
  // for the line, under every shipped rule set.
  std::mt19937 rng(7);
  static const char* const kPieces[] = {
      "SELECT ",     "from ",    "x",      "'a''b' ",  "-- c",  "/* d */", "*/",        "/*",
      "(",           ")",        ";",      "&",        "<",     ">",       "\x83\x5C",  "\x83\x41",
      "TEXT",        "CONTEXT ", " ",      "'O\\'R' ", "\\",    "\"",      "$$",        "$_$",
      "E'",          "q'[x]' ",  "`a``b`", "[n]]m]",   "#",     "--\t",    "$1",        "REM ",
      "FROM stdin;", "\\.",      "U&'",    "//",       "r'x' ", "B\"y\" ", "rb'''z''' "};
  std::vector<std::string> sets = {std::string(QORVEL_SOURCE_DIR) + "/dat/"};
  for (const auto& entry : std::filesystem::directory_iterator(std::string(QORVEL_SOURCE_DIR) + "/rules"))
    sets.push_back(entry.path().string() + "/");
  for (const std::string& set : sets) {
    for (const char* cp : {"none", "cp932"}) {
      SetLeadByteSetByName(cp);
      TQorvel fast(set);
      TQorvel plain(set);
      TReferenceConverter reference(plain.Rules);
      std::vector<AnsiText> lines(20);
      for (AnsiText& line : lines) {
        for (int k = 0, n = static_cast<int>(rng() % 300); k < n; ++k)
          line += kPieces[rng() % std::size(kPieces)];
        // Now and then a line that a data block starts or ends at.
        if (rng() % 4 == 0) line = rng() % 2 ? line + "FROM stdin;" : "\\.";
      }
      TStringLineList src(lines), got, want;
      fast.ConvertLines(src, got);
      reference.ConvertLines(src, want);
      EXPECT_EQ(got.Lines(), want.Lines()) << set << " " << cp;
    }
  }
  SetLeadByteSetByName("none");
}

std::string Repeat(std::string_view part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

TEST(DifferentialTest, LinesBuiltToBeSlowMatchTheReference) {
  // The shapes that once cost time quadratic in the line: start marks
  // covered by other tokens with no end mark after them, a word whose last
  // byte has a lead byte's value, a long mark that repeats itself, long
  // words alike at both ends.
  const std::string hi = "\x97\x6A\x93\xFA";  // 曜日 in cp932: its last byte is lead-valued
  std::vector<TRuleSpec> words;
  for (int i = 0; i < 40; ++i)
    words.push_back({0, "PREFIX00" + std::to_string(1000 + i) + "SUFFIX00", "[w]", "[/w]"});
  const struct {
    const char* codePage;
    std::vector<TRuleSpec> rules;
    std::string part, tail;
  } kCases[] = {
      {"none",
       {{3, "','", "[s]", "[/s]"}, {3, "/*,*/", "[m]", "[/m]"}, {1, "--", "[c]", "[/c]"}},
       "('src/*.c'),",
       "('x');"},
      {"none", {{3, "(*,*)", "[a]", "[/a]"}, {3, "x,*]", "[b]", "[/b]"}}, "(*x*) ", "*"},
      {"cp932", {{0, hi, "[w]", "[/w]"}, {2, "'", "[s]", "[/s]"}}, hi + " ", "'"},
      {"cp932", {{4, hi, "[k]", "[/k]"}, {3, "\x81,\x81", "[m]", "[/m]"}}, hi + "\x81" + hi + " ", "\x81"},
      {"none", {{1, std::string(40, 'A') + "B", "[c]", "[/c]"}, {0, "AAAA", "[w]", "[/w]"}}, "A", "AB"},
      {"none", words, "PREFIX001007SUFFIX00 PREFIX009999SUFFIX00 ", ""},
      // Long searches over a crowded line, remembered: "(a(" overlaps itself,
      // so its occurrences form two paths that strings cut and join again,
      // and later searches start on either.
      {"none",
       {{0, "(a(", "[w]", "[/w]"}, {2, "'", "[s]", "[/s]"}},
       Repeat("(a", 300) + "('z'" + Repeat("(a", 301) + "('zz'" + Repeat("(a", 150) + ";'';",
       "'q'" + Repeat("(a", 700) + " (a( "},
      {"none", {{0, "x(", "[w]", "[/w]"}, {1, "--", "[c]", "[/c]"}}, Repeat("x(", 700) + " x( ", "x(--"},
      // A long word with a delimiter in it is probed: its occurrences overlap.
      {"none",
       {{0, std::string(10, 'A') + " " + std::string(10, 'A'), "[w]", "[/w]"}},
       std::string(10, 'A') + " ",
       "AAAAAAAAAA"},
  };
  for (const auto& c : kCases) {
    SetLeadByteSetByName(c.codePage);
    TQorvel fast(BuildRules(c.rules));
    TRules referenceRules = BuildRules(c.rules);
    TReferenceConverter reference(referenceRules);
    std::string line;
    while (line.size() < 3000) line += c.part;
    line += c.tail;
    EXPECT_EQ(fast.ConvertLine(line), reference.ConvertLine(line)) << c.codePage << ": " << c.part;
  }
  SetLeadByteSetByName("none");
}

TEST(DifferentialTest, WordsThatFillTheOutputBatch) {
  // Three words with tags of about a third of the words' output batch, then
  // plain text: lengths around the points where the batch is handed over
  // (under the sanitizers, also where a copy would run past it).
  for (std::size_t tag = 1300; tag < 1400; tag += 3) {
    const std::vector<TRuleSpec> specs = {{0, "A", "<" + std::string(tag, 't') + ">", ""}};
    TQorvel fast(BuildRules(specs));
    TRules referenceRules = BuildRules(specs);
    TReferenceConverter reference(referenceRules);
    for (std::size_t tail = 0; tail + 6 <= 64; ++tail) {
      const AnsiText line = "A A A " + std::string(tail, 'x');
      ASSERT_EQ(fast.ConvertLine(line), reference.ConvertLine(line)) << "tag " << tag << ", tail " << tail;
    }
  }
}

TEST(DifferentialTest, RunsOfLinesWithEitherLineEndAndLastLine) {
  // Lines of words only go to the index together, their LFs copied, when LF
  // ends an output line; here next to empty lines, lines the probed rules
  // take, a comment that spans lines, and a last line with and without its
  // LF, under both line ends.
  std::mt19937 rng(17);
  const std::string kLines[] = {
      "SELECT a FROM b",    "",      "x",       "select 'q' from t", "/* open",
      "still open */ FROM", "a < b", "-- FROM", "FROM\tWHERE  ",     std::string(70, 'w') + " SELECT"};
  const std::vector<TRuleSpec> specs = {{0, "SELECT", "[w]", "[/w]"},
                                        {0, "FROM", "[f]", "[/f]"},
                                        {2, "'", "[s]", "[/s]"},
                                        {3, "/*,*/", "[m]", "[/m]"},
                                        {1, "--", "[c]", "[/c]"}};
  for (int i = 0; i < 300; ++i) {
    std::vector<AnsiText> lines(1 + rng() % 40);
    for (AnsiText& line : lines) line = kLines[rng() % std::size(kLines)];
    TRules referenceRules = BuildRules(specs);
    TReferenceConverter reference(referenceRules);
    TStringLineList src(lines), want;
    reference.ConvertLines(src, want);
    for (const TLineEnd end : {TLineEnd::Lf, TLineEnd::CrLf}) {
      const AnsiText expected = WithLineEnds(want, lines.size(), end);
      for (const bool lastLf : {true, false}) {
        // An empty last line without its LF is no line.
        if (!lastLf && lines.back().empty()) continue;
        const AnsiText got = ConvertWhole(specs, lines, end, lastLf);
        ASSERT_EQ(got, expected) << "case " << i << (end == TLineEnd::Lf ? ", LF" : ", CR LF")
                                 << (lastLf ? "" : ", no last LF");
      }
    }
  }
}

TEST(DifferentialTest, ManyRulesOfWhichSomeAreDoneWithTheLine) {
  // With many rules probed at each token, those that find nothing up to the
  // line's end are left out for the rest of the line; not where a NUL ends
  // their answer early, nor under a double-byte code page.
  std::mt19937 rng(23);
  const std::string kPieces[] = {
      "r'a'", "b'\\''", "'x'",      "\"y\"", "rb'z'", "/* c */",           "-- d", " ", "SELECT", "r", "b",
      "'",    "\"",     "\x83\x27", "\x83'", "x",     std::string(1, '\0')};
  const std::vector<TRuleSpec> specs = {{5, "r' ' escape=\\", "[r]", "[/r]"},
                                        {5, "b' ' escape=\\", "[b]", "[/b]"},
                                        {5, "rb' '", "[rb]", "[/rb]"},
                                        {5, "' ' escape=\\", "[s]", "[/s]"},
                                        {5, "\" \"", "[q]", "[/q]"},
                                        {3, "/*,*/", "[m]", "[/m]"},
                                        {1, "--", "[c]", "[/c]"},
                                        {4, "SELECT", "[k]", "[/k]"}};
  for (const char* cp : {"none", "cp932"}) {
    SetLeadByteSetByName(cp);
    TQorvel fast(BuildRules(specs));
    TRules referenceRules = BuildRules(specs);
    ASSERT_EQ(referenceRules.size(), specs.size());
    TReferenceConverter reference(referenceRules);
    std::vector<AnsiText> lines(400);
    for (AnsiText& line : lines) {
      for (int k = 0, n = static_cast<int>(rng() % 24); k < n; ++k) {
        line += kPieces[rng() % std::size(kPieces)];
      }
    }
    TStringLineList src(lines), got, want;
    fast.ConvertLines(src, got);
    reference.ConvertLines(src, want);
    EXPECT_EQ(got.Lines(), want.Lines()) << cp;
  }
  SetLeadByteSetByName("none");
}

TEST(DifferentialTest, MoreRulesThanAMaskWordHolds) {
  // The rules a line wakes are found through bit masks of 64 rules a word:
  // rules past the 64th, with marks at a line's start or end, with a string
  // left open across lines (which then needs no needle), keep their order.
  std::vector<TRuleSpec> specs;
  for (int i = 0; i < 70; ++i) {
    const std::string mark = "q" + std::to_string(i);
    specs.push_back({5, mark + "' '", "[" + mark + "]", "[/" + mark + "]"});
  }
  specs.push_back({5, "' '", "[s]", "[/s]"});
  specs.push_back({6, "REM first spaced", "[r]", "[/r]"});
  specs.push_back({7, "FROM stdin;,\\.", "[d]", "[/d]"});
  specs.push_back({1, "--", "[c]", "[/c]"});
  specs.push_back({4, "SELECT", "[k]", "[/k]"});
  const std::string kPieces[] = {"q3'a'", "q69'b'", "q64'", "q7",     "'",           "' x", "REM ",
                                 "REM",   "-- z",   " ",    "SELECT", "FROM stdin;", "\\.", "x"};
  std::mt19937 rng(29);
  TConversionCase c;
  c.rules = specs;
  for (int i = 0; i < 60; ++i) {
    std::vector<AnsiText> text(1 + rng() % 20);
    for (AnsiText& line : text) {
      for (int k = 0, n = static_cast<int>(rng() % 10); k < n; ++k)
        line += kPieces[rng() % std::size(kPieces)];
    }
    c.texts.push_back(text);
  }
  ASSERT_EQ(CompareConverters(c), "");
}

TEST(DifferentialTest, MarksThatOnlyStartOrEndALine) {
  // A mark that counts only at a line's start, after blanks, or only at its
  // end, is looked for there alone: lines that start or end with it, with
  // part of it, or hold it elsewhere, among lines of words that go to the
  // index together.
  const std::string kLines[] = {
      "REM x",      "  rem y",   "\tREMARK z",  "SELECT REM", "xREM q",        "REMx",
      "",           " ",         "R",           "r SELECT",   "REM",           "  REM 'a'",
      "SELECT 'b'", "a < b REM", "REM < b",     "  \t  Rem",  "SELECT 1;",     "COPY t FROM stdin;",
      "1\tx",       "\\.",       "from STDIN;", "stdin;",     "FROM stdin; x", "REM FROM stdin;"};
  const std::vector<std::vector<TRuleSpec>> kSets = {
      {{6, "REM first spaced", "[r]", "[/r]"}, {2, "'", "[s]", "[/s]"}, {4, "SELECT", "[k]", "[/k]"}},
      {{6, "REM first spaced", "[r]", "[/r]"}, {6, "-- spaced", "[c]", "[/c]"}, {4, "SELECT", "[k]", "[/k]"}},
      {{7, "FROM stdin;,\\.", "[d]", "[/d]"}, {2, "'", "[s]", "[/s]"}, {4, "SELECT", "[k]", "[/k]"}},
      {{7, "FROM stdin;,\\.", "[d]", "[/d]"}, {6, "REM first", "[r]", "[/r]"}, {4, "FROM", "[k]", "[/k]"}},
  };
  for (std::size_t set = 0; set < std::size(kSets); ++set) {
    TConversionCase c;
    c.rules = kSets[set];
    std::mt19937 rng(31);
    for (int i = 0; i < 200; ++i) {
      std::vector<AnsiText> text(1 + rng() % 12);
      for (AnsiText& line : text) line = kLines[rng() % std::size(kLines)];
      c.texts.push_back(text);
    }
    ASSERT_EQ(CompareConverters(c), "") << "set " << set;
  }
}

TEST(DifferentialTest, RunsThatNoWordBeginsWithBeforeAToken) {
  // Between tokens, runs that no word begins with (numbers, names) leave the
  // index unasked, and one that some word begins with does not: a word of
  // one byte right before a token, at a line's end, or where a token that
  // starts with a word's byte starts too, the rule listed first winning.
  // Lines of 63 to 65 bytes put the last run against the end of the tables'
  // first word.
  const std::string kPieces[] = {"8571.92",
                                 ",",
                                 "'s'",
                                 "SELECT",
                                 "2nd",
                                 "2",
                                 "name",
                                 "-- c",
                                 "'",
                                 "(",
                                 "x",
                                 "x2",
                                 "select",
                                 ")",
                                 " ",
                                 "N'n'",
                                 "n'",
                                 "x'y'",
                                 "12345678901234567890"};
  const std::vector<std::vector<TRuleSpec>> kSets = {
      {{2, "'", "[s]", "[/s]"},
       {1, "--", "[c]", "[/c]"},
       {4, "SELECT", "[k]", "[/k]"},
       {4, "2ND", "[n]", "[/n]"},
       {4, "X", "[x]", "[/x]"},
       {4, "N", "[N]", "[/N]"},
       {5, "N' '", "[q]", "[/q]"}},
      {{5, "N' '", "[q]", "[/q]"},
       {5, "' '", "[s]", "[/s]"},
       {0, "SELECT", "[w]", "[/w]"},
       {0, "2ND", "[n]", "[/n]"},
       {0, "N", "[N]", "[/N]"},
       {0, "X", "[x]", "[/x]"}},
  };
  std::mt19937 rng(41);
  for (std::size_t set = 0; set < std::size(kSets); ++set) {
    TConversionCase c;
    c.rules = kSets[set];
    for (int i = 0; i < 300; ++i) {
      std::vector<AnsiText> text(1 + rng() % 8);
      for (AnsiText& line : text) {
        for (int k = 0, n = static_cast<int>(rng() % 12); k < n; ++k)
          line += kPieces[rng() % std::size(kPieces)];
        if (rng() % 3 == 0) {
          // To 63, 64 or 65 bytes, ending with a number or a word.
          const std::size_t want = 63 + rng() % 3;
          const AnsiText last = rng() % 2 == 0 ? "7" : rng() % 2 == 0 ? "x" : "select";
          if (line.size() + last.size() < want) line += AnsiText(want - line.size() - last.size(), ' ');
          line += last;
        }
      }
      c.texts.push_back(text);
    }
    ASSERT_EQ(CompareConverters(c), "") << "set " << set;
  }
}

TEST(DifferentialTest, LinesInsideATokenThatSpansLines) {
  // Lines wholly inside a comment, string or data block that spans lines
  // are copied as they stand; not a line that holds what ends the token
  // (in either case), an escape, a nested opening, a NUL or a byte to
  // escape, nor one at whose start a rule listed before the token's may
  // match (a word, a watched mark, a mark that only starts a line, an
  // opening of one byte or more before the watched quote that ends it),
  // nor the line that is a data block's end. Under either line end, with
  // lines longer than a word of the tables, and under cp932, whose second
  // bytes can be an escape.
  const std::string kPieces[] = {"x",
                                 "SELECT",
                                 "select",
                                 "s",
                                 " ",
                                 "'",
                                 "\\",
                                 "\\'",
                                 "*/",
                                 "/*",
                                 "/* a",
                                 "e",
                                 "END",
                                 "end",
                                 "<",
                                 "&",
                                 "\\.",
                                 "--",
                                 "$$",
                                 "$a$",
                                 "REM",
                                 "  REM",
                                 "begin",
                                 "N'x",
                                 "rb'''x",
                                 "q'",
                                 "\x83\x5C",
                                 "\x83\x5C'",
                                 "\x83'",
                                 "FROM stdin;",
                                 std::string(1, '\0'),
                                 std::string(70, 'w')};
  const std::vector<std::vector<TRuleSpec>> kSets = {
      {{3, "','", "[s]", "[/s]"},
       {3, "/*,*/", "[m]", "[/m]"},
       {1, "--", "[c]", "[/c]"},
       {4, "SELECT", "[k]", "[/k]"}},
      {{4, "SELECT", "[k]", "[/k]"},
       {4, "S", "[S]", "[/S]"},
       {3, "/*,*/", "[m]", "[/m]"},
       {1, "--", "[c]", "[/c]"}},
      {{6, "REM first", "[r]", "[/r]"},
       {5, "' ' escape=\\", "[s]", "[/s]"},
       {5, "/* */ nested", "[m]", "[/m]"},
       {5, "$ $ tag", "[d]", "[/d]"},
       {4, "SELECT", "[k]", "[/k]"}},
      {{7, "FROM stdin;,\\.", "[b]", "[/b]"},
       {5, "q' '", "[q]", "[/q]"},
       {1, "--", "[c]", "[/c]"},
       {0, "SELECT", "[w]", "[/w]"}},
      {{5, "N' '", "[n]", "[/n]"},
       {5, "RB''' '''", "[r]", "[/r]"},
       {5, "/* */ nested", "[m]", "[/m]"},
       {4, "SELECT", "[k]", "[/k]"}},
      {{3, "BEGIN,END", "[e]", "[/e]"},
       {5, "S E", "[t]", "[/t]"},
       {2, "'", "[s]", "[/s]"},
       {4, "X", "[x]", "[/x]"}},
  };
  std::mt19937 rng(43);
  for (const char* cp : {"none", "cp932"}) {
    for (std::size_t set = 0; set < std::size(kSets); ++set) {
      TConversionCase c;
      c.codePage = cp;
      c.rules = kSets[set];
      for (int i = 0; i < 150; ++i) {
        std::vector<AnsiText> text(1 + rng() % 30);
        for (AnsiText& line : text) {
          for (int k = 0, n = static_cast<int>(rng() % 6); k < n; ++k)
            line += kPieces[rng() % std::size(kPieces)];
        }
        c.texts.push_back(text);
      }
      ASSERT_EQ(CompareConverters(c), "") << cp << ", set " << set;
      // Under CR LF the lines are taken one at a time.
      for (const auto& text : c.texts) {
        TRules referenceRules = BuildRules(c.rules);
        TReferenceConverter reference(referenceRules);
        TStringLineList src(text), want;
        reference.ConvertLines(src, want);
        ASSERT_EQ(ConvertWhole(c.rules, text, TLineEnd::CrLf),
                  WithLineEnds(want, text.size(), TLineEnd::CrLf))
            << cp << ", set " << set;
      }
    }
  }
  SetLeadByteSetByName("none");
}

TEST(DifferentialTest, WordsOfEveryLengthAndTheirNearMisses) {
  // The index tells words apart by their first and last eight bytes up to
  // sixteen bytes, and compares longer ones whole; a word of 64 Ki bytes or
  // more has a length its slot cannot hold. Each word is met as written, in
  // the other case, and changed in one byte at its start, middle and end,
  // as reserved words and as keywords.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::vector<std::string> words;
  for (std::size_t n = 1; n <= 26; ++n) words.push_back(alphabet.substr(0, n));
  words.push_back(std::string(70000, 'Q') + "Z");
  // Many words alike in their first eight bytes and length, so that a run
  // alike in those too meets them on its way through the table.
  std::vector<std::string> alike;
  for (int i = 1000; i < 1200; ++i) alike.push_back("ABCDEFGH" + std::to_string(i));
  for (const int kind : {0, 4}) {
    std::vector<TRuleSpec> specs;
    for (const std::string& w : words)
      specs.push_back({kind, w, "<" + std::to_string(w.size()) + ">", "</>"});
    for (std::size_t i = 0; i < alike.size(); i += 2) specs.push_back({kind, alike[i], "<a>", "</a>"});
    TQorvel fast(BuildRules(specs));
    TRules referenceRules = BuildRules(specs);
    TReferenceConverter reference(referenceRules);
    AnsiText alikeLine;
    for (const std::string& w : alike) alikeLine += w + " ";
    ASSERT_EQ(fast.ConvertLine(alikeLine), reference.ConvertLine(alikeLine)) << "kind " << kind;
    for (const std::string& w : words) {
      std::string lower = w;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::vector<std::string> runs = {w, lower};
      for (const std::size_t at : {std::size_t{0}, w.size() / 2, w.size() - 1}) {
        std::string changed = w;
        changed[at] = '_';
        runs.push_back(changed);
      }
      for (const std::string& run : runs) {
        const AnsiText line = "x " + run + " " + run + "_ (" + run + ")";
        ASSERT_EQ(fast.ConvertLine(line), reference.ConvertLine(line))
            << "kind " << kind << ", word of " << w.size() << " bytes, run " << run.substr(0, 40);
      }
    }
  }
}

TEST(DifferentialTest, WordsWithMoreTagPairsThanASlotCanName) {
  // Past 65535 distinct pairs of tags the index finds a word's pair through
  // its entry rather than its slot.
  std::vector<TRuleSpec> specs;
  for (int i = 0; i < 70000; ++i) {
    specs.push_back({0, "W" + std::to_string(i), "<b" + std::to_string(i) + ">", "</b>"});
  }
  TQorvel fast(BuildRules(specs));
  TRules referenceRules = BuildRules(specs);
  TReferenceConverter reference(referenceRules);
  for (const int i : {0, 1, 65534, 65535, 65536, 69999}) {
    const AnsiText line = "w" + std::to_string(i) + " x W" + std::to_string(i) + "0";
    ASSERT_EQ(fast.ConvertLine(line), reference.ConvertLine(line)) << "word " << i;
  }
}

TEST(DifferentialTest, LongLineConvertsAsItsRepeatedParts) {
  // Lines over 64 KiB are prepared another way than short ones, and are too
  // long for the reference. Each part closes what it opens and ends with a
  // delimiter, so a line of many parts converts to the parts converted by
  // the reference.
  const std::pair<const char*, std::string> kParts[] = {
      {"none", "SELECT x, 'a<b''c' & y FROM t /* <z> */ WHERE q > 1; "},
      {"none", "INSERT INTO t VALUES (1,'plain text',NULL); "},
      {"cp932",
       "SELECT '\x83\x5C' AS \x83\x41"
       "FROM, x FROM t /* \x83\x5C */ WHERE a < b; "},
      // Words only: their output fills its batch again and again.
      {"none", "SELECT a FROM bc WHERE def; "},
      // Plain stretches longer than that batch, before and between words.
      {"none", std::string(5000, 'x') + " SELECT " + std::string(4097, 'y') + " FROM t; "},
      // Tokens longer than that, and plain text that long before a token.
      {"none", "SELECT '" + std::string(6000, 's') + "' /* " + std::string(4100, 'c') + " */ " +
                   std::string(4200, 'z') + " 'q'; "},
  };
  for (const auto& [cp, part] : kParts) {
    SetLeadByteSetByName(cp);
    TQorvel q(std::string(QORVEL_SOURCE_DIR) + "/dat/");
    TQorvel plain(std::string(QORVEL_SOURCE_DIR) + "/dat/");
    TReferenceConverter reference(plain.Rules);
    const AnsiText one = reference.ConvertLine(part);
    std::string line;
    std::string want;
    while (line.size() <= (1u << 17)) {
      line += part;
      want += one;
    }
    EXPECT_EQ(q.ConvertLine(line), want) << cp << ": " << part;
  }
  SetLeadByteSetByName("none");
}

}  // namespace
