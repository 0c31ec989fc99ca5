/*
 * Writes small rule folders to disk, loads them and checks which highlight rules come out, in what
 * order and with which tags; field splitting and kind lookup are first tested on their own. A
 * loading test writes __entry.txt and the rule files it lists, then builds a TQorvel through Load
 * and reads its Rules or converts a line. Entries and patterns that do not fit are skipped, while
 * an unreadable rule list throws TLoadError. The last test loads the shipped folder instead and
 * depends on its content.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "temp_folder.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Fields = std::vector<AnsiText>;

// An empty field needs two commas in a row or a comma at the very end: "WORD," gives two fields,
// but with a blank after the comma only one. Within quotes a doubled quote stands for one, and a
// NUL ends the line.
TEST(SplitFieldsTest, CommasBlanksAndQuotes) {
  struct {
    AnsiText line;
    Fields want;
  } cases[] = {
      {"WORD,words.txt", {"WORD", "words.txt"}},
      {"WORD words.txt", {"WORD", "words.txt"}},
      {"WORD , words.txt", {"WORD", "words.txt"}},
      {"  \tWORD,words.txt  ", {"WORD", "words.txt"}},
      {"WORD,my words.txt", {"WORD", "my", "words.txt"}},
      {"WORD,\"my words.txt\"", {"WORD", "my words.txt"}},
      {"WORD,\"a \"\"b\"\",c\"", {"WORD", "a \"b\",c"}},
      {"WORD,", {"WORD", ""}},
      {"WORD, ", {"WORD"}},
      {"WORD,,x", {"WORD", "", "x"}},
      {"\"unclosed", {"unclosed"}},
      {"", {}},
      {AnsiText("WORD,a\0,b", 9), {"WORD", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitFields(c.line), c.want) << c.line;
}

TEST(SplitFieldsTest, DoubleByteCharactersStayWhole) {
  CodePage cp("cp932");
  // 0x81 0x2C would split at its second byte if the field were cut per byte.
  EXPECT_EQ(SplitFields("WORD,\x81\x2C.txt"), (Fields{"WORD", "\x81\x2C.txt"}));
}

TEST(RuleClassTest, KeywordsAreUpperCaseOnly) {
  EXPECT_EQ(RuleClassOf("WORD")->Keyword, "WORD");
  EXPECT_NE(RuleClassOf("MULTICOMMENT"), nullptr);
  EXPECT_NE(RuleClassOf("LINECOMMENT"), nullptr);
  EXPECT_NE(RuleClassOf("STRING"), nullptr);
  EXPECT_NE(RuleClassOf("KEYWORD"), nullptr);
  EXPECT_EQ(RuleClassOf("Keyword"), nullptr);
  EXPECT_EQ(RuleClassOf("word"), nullptr);
  EXPECT_EQ(RuleClassOf("COMMENT"), nullptr);
}

class DataFolder : public TempFolderTest {
 protected:
  // Reads the folder anew on each call, so a test can rewrite files and load again.
  TQorvel Load() { return TQorvel(dir_ + "/"); }
};

TEST_F(DataFolder, OneRulePerFittingPatternLine) {
  // In the rule list a lone CR ends a line, so STRING and LINECOMMENT are two entries. The last
  // five lines give no rules: a lower-case kind, a third field, an empty name, a missing file and
  // an unknown kind.
  Write("__entry.txt",
        "MULTICOMMENT,m.txt\r\n"
        "STRING s.txt\r"
        "LINECOMMENT , c.txt\n"
        "WORD,\"my words.txt\"\n"
        "word,w.txt\n"
        "WORD,w.txt,extra\n"
        "WORD,\n"
        "WORD,missing.txt\n"
        "FOO,w.txt\n");
  Write("m.txt", "[m]\n[/m]\n/*,*/\n--\n");
  Write("s.txt", "[s]\r\n[/s]\r\n'\r\n''\r\n\r\n");
  Write("c.txt", "[c]\n[/c]\n--\n\n#");
  Write("my words.txt", "[w]\n[/w]\nSELECT\nfrom\n");
  Write("w.txt", "[x]\n[/x]\nNEVER\n");
  TQorvel q = Load();
  // One from m.txt, where -- has no comma, one from s.txt, where '' is two bytes long, and two
  // each from c.txt and my words.txt: 1 + 1 + 2 + 2.
  ASSERT_EQ(q.Rules.size(), 6u);
  EXPECT_NE(dynamic_cast<THighlightMultiComment*>(q.Rules[0].get()), nullptr);
  EXPECT_EQ(dynamic_cast<THighlightString&>(*q.Rules[1]).QuoteChar, '\'');
  EXPECT_EQ(q.Rules[2]->Pattern, "--");
  EXPECT_EQ(q.Rules[3]->Pattern, "#");  // a last line without a break counts
  EXPECT_EQ(q.Rules[4]->Pattern, "SELECT");
  EXPECT_EQ(q.Rules[5]->Pattern, "from");
  EXPECT_EQ(q.Rules[1]->CloseTag.Text(), "[/s]");
  EXPECT_EQ(q.ConvertLine("from 'x' -- y"), "[w]from[/w] [s]'x'[/s] [c]-- y[/c]");
}

TEST_F(DataFolder, RuleFileLineEnds) {
  Write("__entry.txt", "WORD,w.txt");
  // A lone CR is dropped from its line; 0x1A at the start of a line ends the file.
  Write("w.txt", " <b> \r\n\n SEL\rECT\nA\x1A\n\x1A\nNEVER\n");
  TQorvel q = Load();
  ASSERT_EQ(q.Rules.size(), 2u);
  EXPECT_EQ(q.Rules[0]->OpenTag.Text(), " <b> ");
  EXPECT_EQ(q.Rules[0]->CloseTag.Text(), "");
  EXPECT_EQ(q.Rules[0]->Pattern, " SELECT");
  EXPECT_EQ(q.Rules[1]->Pattern, "A\x1A");
}

TEST_F(DataFolder, FilesWithoutPatternsGiveNoRules) {
  Write("__entry.txt", "WORD,two.txt\nWORD,one.txt\nWORD,empty.txt\n");
  Write("two.txt", "[w]\n[/w]\n");
  Write("one.txt", "[w]");
  Write("empty.txt", "");
  EXPECT_TRUE(Load().Rules.empty());
  // Write replaces the old content. An empty list loads as no rules, unlike a missing one, which
  // throws.
  Write("__entry.txt", "");
  EXPECT_TRUE(Load().Rules.empty());
}

TEST_F(DataFolder, EntryOrderDecidesTies) {
  Write("m.txt", "[m]\n[/m]\n--,x\n");
  Write("w.txt", "[w]\n[/w]\n--\n");
  Write("__entry.txt", "MULTICOMMENT,m.txt\nWORD,w.txt\n");
  // Both rules match at column 1, so the one listed first wins: the comment runs on to its end
  // mark x, the word stops after --.
  EXPECT_EQ(Load().ConvertLine("-- x"), "[m]-- x[/m]");
  Write("__entry.txt", "WORD,w.txt\nMULTICOMMENT,m.txt\n");
  EXPECT_EQ(Load().ConvertLine("-- x"), "[w]--[/w] x");
}

TEST_F(DataFolder, SubFoldersWithEitherSeparator) {
  // The last line gives no rule: its closing comma makes an empty third field, and no a.txt is
  // written at the top of the folder.
  Write("__entry.txt", "WORD,sql\\a.txt\nWORD,sql/b.txt\nWORD,a.txt,\n");
  Write("sql/a.txt", "\n\nA\n");
  Write("sql/b.txt", "\n\nB\n");
  TQorvel q = Load();
  ASSERT_EQ(q.Rules.size(), 2u);
  EXPECT_EQ(q.Rules[0]->Pattern, "A");
  EXPECT_EQ(q.Rules[1]->Pattern, "B");
}

TEST_F(DataFolder, ListedNonFilesAreSkipped) {
  fs::create_directories(Path("folder.txt"));
  ASSERT_EQ(mkfifo(Path("fifo.txt").c_str(), 0600), 0);
  Write("__entry.txt", "WORD,folder.txt\nWORD,fifo.txt\nWORD,w.txt\n");
  Write("w.txt", "\n\nW\n");
  EXPECT_EQ(Load().Rules.size(), 1u);
}

TEST_F(DataFolder, TheSameFileTwiceAddsItsRulesTwice) {
  Write("__entry.txt", "WORD,w.txt\nWORD,w.txt\n");
  Write("w.txt", "\n\nW\n");
  EXPECT_EQ(Load().Rules.size(), 2u);
}

TEST_F(DataFolder, MissingOrUnreadableRuleListIsAnError) {
  try {
    Load();
    FAIL() << "no error";
  } catch (const TLoadError& e) {
    EXPECT_EQ(e.What(), TLoadError::Kind::RuleList);
    EXPECT_EQ(e.Path(), Path("__entry.txt"));
    EXPECT_EQ(e.Reason(), "No such file or directory");
    EXPECT_EQ(std::string(e.what()),
              "cannot open rule list " + Path("__entry.txt") + ": No such file or directory");
  }
  fs::create_directories(Path("__entry.txt"));
  EXPECT_THROW(Load(), TLoadError);
}

TEST_F(DataFolder, EntryFileEndsAtNul) {
  // The explicit length carries the text past the NUL into the file; the loader stops at the NUL
  // and never reaches b.txt.
  Write("__entry.txt", std::string("WORD,a.txt\n\0WORD,b.txt\n", 24));
  Write("a.txt", "\n\nA\n");
  Write("b.txt", "\n\nB\n");
  EXPECT_EQ(Load().Rules.size(), 1u);
}

TEST(ShippedRulesTest, LoadInOrder) {
  TQorvel q(std::string(QORVEL_SOURCE_DIR) + "/dat/");
  ASSERT_GT(q.Rules.size(), 800u);
  // Strings first, as multi-line tokens between two quotes; then comments.
  const auto* strings = dynamic_cast<THighlightMultiComment*>(q.Rules[0].get());
  ASSERT_NE(strings, nullptr);
  EXPECT_EQ(strings->StartMark, "'");
  EXPECT_EQ(strings->EndMark, "'");
  EXPECT_NE(dynamic_cast<THighlightMultiComment*>(q.Rules[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<THighlightComment*>(q.Rules[2].get()), nullptr);
  std::vector<AnsiText> words;
  for (std::size_t i = 3; i < q.Rules.size(); ++i) {
    ASSERT_NE(dynamic_cast<THighlightKeyword*>(q.Rules[i].get()), nullptr);
    words.push_back(q.Rules[i]->Pattern);
    EXPECT_EQ(FoldUpper(words.back()), words.back());
  }
  // Sorted order puts equal words side by side, so the search for equal neighbours on the next
  // line proves that none is listed twice.
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
  EXPECT_EQ(std::adjacent_find(words.begin(), words.end()), words.end());
  EXPECT_EQ(q.ConvertLine("select 'a' /* b */ -- c"),
            "<span class=\"reserved\">select</span> <span class=\"string\">'a'</span> "
            "<span class=\"comment\">/* b */</span> <span class=\"comment\">-- c</span>");
  // The quote in it's lies within a line comment and must not open a string. The one in the second
  // line does: its span stays open across the line break and closes on the third, and with the pre
  // lines three lines become five.
  TStringLineList src({"x int NOT NULL, -- it's", "COMMENT ON t IS 'two", "lines';"}), dst;
  q.ConvertLines(src, dst);
  EXPECT_EQ(dst.Lines(), (std::vector<AnsiText>{
                             "<pre class=\"code\">",
                             "x <span class=\"reserved\">int</span> <span class=\"reserved\">NOT</span> "
                             "<span class=\"reserved\">NULL</span>, <span class=\"comment\">-- it's</span>",
                             "<span class=\"reserved\">COMMENT</span> <span class=\"reserved\">ON</span> t "
                             "<span class=\"reserved\">IS</span> <span class=\"string\">'two",
                             "lines'</span>;",
                             "</pre>",
                         }));
}

}  // namespace
