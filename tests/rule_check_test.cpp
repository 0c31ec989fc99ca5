// The rule-set check against a data folder with one fault of each kind, and
// the shipped sets, which must stay clean.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "HtmlUnit.h"
#include "temp_folder.h"

namespace {

using TSeverity = TRuleFinding::TSeverity;
constexpr TSeverity E = TSeverity::Error;
constexpr TSeverity W = TSeverity::Warning;

// Expect compares the whole report with a table, so a surplus finding or a changed order fails the
// test as surely as a lost finding.
class RuleCheckTest : public TempFolderTest {
 protected:
  // Where each finding is, and a word its message must hold.
  struct TWant {
    TSeverity severity;
    std::string file;
    // Counted from 1 with the tag lines included; 0 stands for a finding about the file as a
    // whole, as for empty.txt below.
    std::size_t line;
    std::string says;
  };

  void Expect(const std::vector<TWant>& wants) {
    const TRuleSetReport report = CheckRuleSet(Path("dat") + "/");
    std::vector<std::string> got;
    for (const TRuleFinding& f : report.findings) got.push_back(FindingText(f));
    // A fatal check, because the loop indexes both lists by the same i. It leaves only Expect, not
    // the calling test.
    ASSERT_EQ(report.findings.size(), wants.size()) << ::testing::PrintToString(got);
    for (std::size_t i = 0; i < wants.size(); ++i) {
      const TRuleFinding& f = report.findings[i];
      const TWant& w = wants[i];
      const std::string path = Path("dat/" + w.file);
      EXPECT_EQ(std::tie(f.severity, f.path, f.line), std::tie(w.severity, path, w.line)) << got[i];
      EXPECT_NE(f.message.find(w.says), std::string::npos) << got[i] << " should say " << w.says;
    }
  }
};

TEST_F(RuleCheckTest, ReportsEachFaultOnceWhereItIs) {
  Write("dat/__entry.txt",
        "MULTICOMMENT,mc.txt\n"      // 1
        "STRING,str.txt\n"           // 2
        "LINECOMMENT, lc.txt\n"      // 3
        "WORD w.txt\n"               // 4
        "KEYWORD,kw.txt\n"           // 5
        "WORDS,w.txt\n"              // 6
        "word,w.txt\n"               // 7
        "WORD\n"                     // 8
        "WORD,a.txt,b.txt\n"         // 9
        "WORD,missing.txt\n"         // 10
        "WORD,folder\n"              // 11
        "WORD,fifo\n"                // 12
        "WORD,empty.txt\n"           // 13
        "\n"                         // 14
        "KEYWORD,sub\\tags.txt\n");  // 15
  Write("dat/mc.txt", "<span class=\"comment\">\n</span>\n/*,*/\n--\n{,\n,}\n<#,#\n");
  Write("dat/str.txt", "<span>\n</span>\n''\n'\n<\n");
  Write("dat/lc.txt", "<i>\n</i>\n--\n&&\n&amp;&amp;\n&lt;!\n--\n");
  Write("dat/w.txt", "<b>\r\n</b>\r\nSELECT\r\n FROM\r\nselect\r\nA<B\r\n");
  // The length of 6 keeps the NUL and what follows it; a plain literal would end at NU.
  Write("dat/kw.txt", "<b>\n</b>\nNULL\n.x\n" + std::string("NU\0LL\n", 6));
  Write("dat/empty.txt", "<b>\n</b>\n\n");
  Write("dat/sub/tags.txt", "<span class=\"reserved\"><b>\n</span>\nWHERE\n");
  std::filesystem::create_directories(Path("dat/folder"));
  // Opening a FIFO for reading normally waits for a writer, so the check has to look at the file
  // type first or this test would hang.
  ASSERT_EQ(mkfifo(Path("dat/fifo").c_str(), 0600), 0);
  Expect({
      {E, "mc.txt", 4, "no comma"},
      {E, "mc.txt", 5, "empty end mark"},
      {E, "mc.txt", 6, "empty start mark"},
      {E, "mc.txt", 7, "&lt;"},
      {E, "str.txt", 3, "exactly one byte"},
      {E, "str.txt", 5, "&lt;"},
      {E, "lc.txt", 4, "&amp;"},
      {W, "lc.txt", 7, "listed twice (first at " + Path("dat/lc.txt") + ":3)"},
      {W, "w.txt", 4, "starts with \" \""},
      {W, "w.txt", 5, "listed twice"},
      {E, "w.txt", 6, "&lt;"},
      {W, "kw.txt", 4, "starts with \".\""},
      {W, "kw.txt", 5, "NUL"},
      {E, "__entry.txt", 6, "unknown kind \"WORDS\""},
      {E, "__entry.txt", 7, "upper case (WORD)"},
      {E, "__entry.txt", 8, "1 field"},
      {E, "__entry.txt", 9, "3 fields"},
      {E, "__entry.txt", 10, "No such file or directory"},
      {E, "__entry.txt", 11, "is a folder"},
      {E, "__entry.txt", 12, "not a regular file"},
      {W, "empty.txt", 0, "no pattern"},
      {E, "sub/tags.txt", 2, "closes </span> while <b> is open"},
  });
}

TEST_F(RuleCheckTest, QuotingKindsSayWhyAPatternMakesNoRule) {
  Write("dat/__entry.txt", "QUOTED,q.txt\nLINEMARK,l.txt\nDATABLOCK,d.txt\n");
  // Marks with "<" and "&" are written as the SQL spells them: no finding.
  Write("dat/q.txt",
        "<s>\n</s>\n' ' escape=\\ doubled\n'\n' ' twice\n$ $ tag delimiter\n' ' escape='\nU&' '\nq' ' "
        "delimiter\n' ' escape=\\ doubled\n");
  Write("dat/l.txt", "<c>\n</c>\n-- spaced\nREM first blank\n");
  Write("dat/d.txt", "<d>\n</d>\nFROM stdin;,\\.\nFROM stdin;\n,x\n");
  Expect({
      {E, "q.txt", 4, "OPEN CLOSE"},
      {E, "q.txt", 5, "unknown option \"twice\""},
      {E, "q.txt", 6, "together"},
      {W, "q.txt", 7, "use doubled"},
      {W, "q.txt", 10, "listed twice"},
      {E, "l.txt", 4, "the options are spaced and first"},
      {E, "d.txt", 4, "START,END"},
      {E, "d.txt", 5, "never matches"},
  });
}

TEST_F(RuleCheckTest, MarkupThatBalancesAndACleanSetPass) {
  Write("dat/__entry.txt", "MULTICOMMENT,c.txt\nKEYWORD,k.txt\nWORD,w.txt\n");
  // Void elements, comments, attributes with ">" spelled as an entity, and
  // no markup at all.
  Write("dat/c.txt", "<span class=\"c\"><!-- x --><br><i>\n</i></span>\n/*,*/\n&lt;!--,--&gt;\n");
  Write("dat/k.txt", "<b style=\"color:red\">\n</b>\nNULL\nIS NOT\nx&amp;y\n");
  Write("dat/w.txt", "\n\nSELECT\n");
  Expect({});
  const TRuleSetReport report = CheckRuleSet(Path("dat") + "/");
  // The listed rule files are counted, not __entry.txt. The rules are two comment pairs, three
  // keywords and one word: 2 + 3 + 1 = 6.
  EXPECT_EQ(report.files, 3u);
  EXPECT_EQ(report.rules, 6u);
}

TEST_F(RuleCheckTest, AMissingRuleListIsAnError) {
  const TRuleSetReport report = CheckRuleSet(Path("none") + "/");
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(FindingText(report.findings[0]),
            Path("none") + "/__entry.txt: error: cannot read the rule list: No such file or directory");
}

TEST(ShippedRuleSets, CheckClean) {
  const std::string root = QORVEL_SOURCE_DIR;
  std::vector<std::string> sets = {root + "/dat/"};
  if (std::filesystem::is_directory(root + "/rules")) {
    for (const auto& e : std::filesystem::directory_iterator(root + "/rules"))
      sets.push_back(e.path().string() + "/");
  }
  for (const std::string& set : sets) {
    const TRuleSetReport report = CheckRuleSet(set);
    for (const TRuleFinding& f : report.findings) ADD_FAILURE() << FindingText(f);
    // Without this a set from which no rule was read could pass with no findings.
    EXPECT_GT(report.rules, 0u) << set;
  }
}

}  // namespace
