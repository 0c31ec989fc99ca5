// qorvel-convert's page options, run as a process: line numbers, marked
// lines, styles, a title and tabs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "temp_folder.h"

namespace {

// Runs qorvel-convert through the shell on a small rule set whose markers are bracketed letters,
// so the expected text shows where markers, spans and line ends must fall. Run writes the input
// into the test's folder, starts the program with its three streams tied to files there, and hands
// back the exit code and both outputs as a Result. SetUp writes the rules before a test body
// starts, because Run passes that folder as --data. Ln spells the line marker that the expected
// pages are put together from.
struct Result {
  int code;
  std::string out, err;
};

class ConvertLookTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // The first two lines of a rule file are the texts put before and after a match, so SELECT
    // comes out as [w]SELECT[/w] and a kind of match can be told by its letter.
    Write("rules/__entry.txt", "LINECOMMENT,c.txt\nWORD,w.txt\nMULTICOMMENT,m.txt\n");
    Write("rules/c.txt", "[c]\n[/c]\n--\n");
    Write("rules/w.txt", "[w]\n[/w]\nSELECT\n");
    Write("rules/m.txt", "[m]\n[/m]\n/*,*/\n");
  }
  // qorvel-convert under a UTF-8 locale with the rules above, args (shell
  // words) and input on standard input: from a file, or through a pipe.
  Result Run(const std::string& args, const std::string& input = "", bool piped = false) {
    // The input lies in a file even when it is piped, so its bytes need no shell quoting and both
    // ways read the same content.
    Write("stdin", input);
    const std::string program =
        std::string("LC_ALL=C.UTF-8 '") + QORVEL_CONVERT + "' --data '" + Path("rules") + "' " + args;
    // Redirections added at the end of a pipeline belong to its last command, so they catch the
    // program's output and not that of cat; the pipeline's status is the program's as well.
    const std::string cmd =
        (piped ? "cat '" + Path("stdin") + "' | " + program : program + " <'" + Path("stdin") + "'") + " >'" +
        Path("stdout") + "' 2>'" + Path("stderr") + "'";
    const int status = std::system(cmd.c_str());
    // Anything but a normal exit becomes -1, a code no test here expects, so a killed run cannot
    // pass for a reported error.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(Path("stdout")), Read(Path("stderr"))};
  }
};

// extra is joined straight to the class name and has to bring its own blank: Ln("9", " w1") gives
// the class "ln w1".
std::string Ln(const std::string& n, const std::string& extra = "") {
  return "<span class=\"ln" + extra + "\" data-n=\"" + n + "\"></span>";
}

TEST_F(ConvertLookTest, OptionsOnTheCode) {
  const std::string pre = "<pre class=\"code\">\n";
  struct {
    std::string args, input, want;
  } cases[] = {
      {"-n", "SELECT\n-- c\n", pre + Ln("1", " w1") + "[w]SELECT[/w]\n" + Ln("2") + "[c]-- c[/c]\n</pre>\n"},
      {"--line-numbers --line-number-start 9", "a\nb\nc\n",
       pre + Ln("9", " w1") + "a\n" + Ln("10", " w2") + "b\n" + Ln("11") + "c\n</pre>\n"},
      {"-n --line-number-start 0", "a\n", pre + Ln("0", " w1") + "a\n</pre>\n"},
      // A comment over lines: the marker stands inside its span.
      {"-n -H 2", "/* a\nb */ x\n",
       pre + Ln("1", " w1") + "[m]/* a\n" + Ln("2", " hl") + "b */[/m] x\n</pre>\n"},
      {"--highlight-lines 1,3-4", "a\nb\nc\nd\ne\n",
       pre + "<span class=\"hl\"></span>a\nb\n<span class=\"hl\"></span>c\n<span "
             "class=\"hl\"></span>d\ne\n</pre>\n"},
      // Lines as the input counts them: CR LF and lone CR end them too.
      {"-H 3", "a\r\nb\rc\n", pre + "a\nb\n<span class=\"hl\"></span>c\n</pre>\n"},
      {"-H 9", "a\n", pre + "a\n</pre>\n"},
      {"-t 4", "\tSELECT\t-- x\ty\n", pre + "    [w]SELECT[/w]  [c]-- x    y[/c]\n</pre>\n"},
      {"--tabs 2", "表\tx\n", pre + "表  x\n</pre>\n"},
      {"-t 8 -n --eol crlf", "a\tb\r\nc",
       "<pre class=\"code\">\r\n" + Ln("1", " w1") + "a       b\r\n" + Ln("2") + "c\r\n</pre>\r\n"},
      // The title and the style belong to the head: a fragment has none.
      {"-T x -s dark", "a\n", pre + "a\n</pre>\n"},
  };
  for (const auto& c : cases) {
    // The same bytes are expected from a file and from a pipe, so the page may not depend on how
    // the input arrives.
    for (bool piped : {false, true}) {
      const Result r = Run("--fragment " + c.args, c.input, piped);
      EXPECT_EQ(r.code, 0) << c.args << ": " << r.err;
      EXPECT_EQ(r.out, c.want) << c.args << (piped ? " (piped)" : "");
    }
  }
}

// Many lines come as runs; each still gets its number, each width its class once.
TEST_F(ConvertLookTest, EveryLineOfALongInputIsNumbered) {
  std::string input;
  for (int i = 0; i < 20000; ++i) input += "SELECT 1;\n";
  const Result r = Run("--fragment -n", input);
  ASSERT_EQ(r.code, 0) << r.err;
  std::size_t markers = 0;
  for (std::size_t i = r.out.find("data-n="); i != std::string::npos; i = r.out.find("data-n=", i + 1))
    ++markers;
  EXPECT_EQ(markers, 20000u);
  // Numbers from 1 to 20000 have one to five digits, so five classes are due, first at 1, 10, 100,
  // 1000 and 10000. The closing quote in the needle ends the class name there.
  for (const char* w : {" w1\"", " w2\"", " w3\"", " w4\"", " w5\""}) {
    const std::size_t at = r.out.find(w);
    EXPECT_NE(at, std::string::npos) << w;
    EXPECT_EQ(r.out.find(w, at + 1), std::string::npos) << w;
  }
  EXPECT_NE(r.out.find(Ln("20000") + "[w]SELECT[/w] 1;\n</pre>\n"), std::string::npos);
}

TEST_F(ConvertLookTest, EachStyleHeadIsItsSheet) {
  const Result today = Run("", "SELECT\n");
  EXPECT_EQ(Run("-s default", "SELECT\n").out, today.out);
  for (const std::string style : {"default", "accessible", "dark", "auto"}) {
    // The sheet is compared for each mix of options, so whatever -n or -H changes in a page's head
    // has to change what --print-style prints too.
    for (const std::string parts : {"", " -n", " -H 1", " -n -H 1"}) {
      const std::string args = "-s " + style + parts;
      const Result page = Run(args, "SELECT\n");
      const Result sheet = Run(args + " --print-style");
      ASSERT_EQ(page.code, 0) << args << ": " << page.err;
      EXPECT_EQ(sheet.code, 0) << args << ": " << sheet.err;
      // The sheet begins after "<!--" and its line end, 5 characters, and runs up to "-->", taking
      // its own last line end along.
      const std::size_t open = page.out.find("<!--\n") + 5;
      EXPECT_EQ(page.out.substr(open, page.out.find("--></style>") - open), sheet.out) << args;
    }
  }
  // The title is element text, so <, > and & are escaped while double quotes stay as they are. The
  // shell's single quotes bring all of them to the program unchanged.
  const Result titled = Run("-T 'Q1 <draft> & \"x\"' -s auto", "SELECT\n");
  EXPECT_EQ(titled.out.substr(0, titled.out.find("<style")),
            "<html lang=\"ja\"><head><meta charset=\"UTF-8\"><title>Q1 &lt;draft&gt; &amp; \"x\"</title>");
  const Result list = Run("--list-styles");
  EXPECT_EQ(list.code, 0);
  // The line end put before the list lets its first line match too, and the blank after a name
  // keeps a longer name from matching.
  for (const char* name : {"default ", "accessible ", "dark ", "auto "}) {
    EXPECT_NE(("\n" + list.out).find(std::string("\n") + name), std::string::npos) << name;
  }
}

TEST_F(ConvertLookTest, PagesOfAFolderAndAFile) {
  Write("in/a.sql", "SELECT\n");
  ASSERT_EQ(Run("-n -s dark -d '" + Path("out") + "' '" + Path("in/a.sql") + "'").code, 0);
  const std::string page = Read(Path("out/a.html"));
  EXPECT_NE(page.find(Ln("1", " w1") + "[w]SELECT[/w]\n"), std::string::npos) << page;
  // A colour of the dark sheet shows that -s reaches pages written with -d as well.
  EXPECT_NE(page.find("background-color:#1e1e1e"), std::string::npos);
  ASSERT_EQ(Run("-H 1 -o '" + Path("page.html") + "'", "SELECT\n").code, 0);
  EXPECT_NE(Read(Path("page.html")).find("<span class=\"hl\"></span>[w]SELECT[/w]\n"), std::string::npos);
}

TEST_F(ConvertLookTest, BadValuesAreUsageErrors) {
  // Command substitution drops line ends at the end of its text, so the titles with a break have
  // it before b, where it survives. A message may be given by its beginning alone, as for most of
  // the -H cases.
  struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"--line-number-start", "--line-number-start needs a number"},
      {"-n --line-number-start x", "--line-number-start takes a number from 0"},
      {"-n --line-number-start -1", "--line-number-start takes a number from 0"},
      {"-n --line-number-start 1000000000000000", "--line-number-start takes a number from 0"},
      {"--line-number-start 5", "--line-number-start goes with -n"},
      {"-H", "--highlight-lines needs a list of lines"},
      {"-H x", "--highlight-lines takes line numbers from 1 and ranges, such as 3,5-7"},
      {"-H 0", "--highlight-lines takes"},
      {"-H 5-3", "--highlight-lines takes"},
      {"-H '1, 2'", "--highlight-lines takes"},
      {"-H 1,,2", "--highlight-lines takes"},
      {"-s", "--style needs a name (--list-styles lists them)"},
      {"-s Dark", "unknown style Dark (--list-styles lists them)"},
      {"--style ''", "unknown style  (--list-styles lists them)"},
      {"-T", "--title needs a text"},
      {"-T \"$(printf 'a\\nb')\"", "--title takes a text on one line"},
      {"-T \"$(printf 'a\\rb')\"", "--title takes a text on one line"},
      {"-t", "--tabs needs a width"},
      {"-t 0", "--tabs takes a width from 1 to 64"},
      {"-t 65", "--tabs takes a width from 1 to 64"},
      {"-t 4x", "--tabs takes a width from 1 to 64"},
      {"--tabs ' 4'", "--tabs takes a width from 1 to 64"},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args, "SELECT\n");
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    // rfind from position 0 can match at the start only, so this asks that standard error begins
    // with the message; the usage text may follow it.
    EXPECT_EQ(r.err.rfind(std::string("qorvel-convert: ") + c.message, 0), 0u) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find("Usage:"), std::string::npos) << c.args;
  }
}

}  // namespace
