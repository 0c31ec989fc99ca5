// qorvel-convert run as a process, as scripts and pipelines use it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Drives the converter through the shell and compares its exit code, standard output and standard
// error with exact text. A test writes its inputs and rules into a temporary folder, builds a
// command line, and gets back a Result holding copies of what the run left behind. One fixture
// supplies that runner; a second adds a tree of inputs for batch runs, and a third repeats its
// cases as root and as an unprivileged user. Some expectations are literal pages that pin the
// bytes, while others come from a second, plainer run of the same program, so that two routes must
// agree. Runs share the files stdin, stdout and stderr in the folder and must follow one another.
struct Result {
  int code;
  std::string out, err;
};

// Paths inside args have to be quoted by the caller, since the shell splits and expands them.
// runAs_ and program_ are plain members so that a derived fixture can change who runs what without
// a Run of its own.
class ConvertTest : public TempFolderTest {
 protected:
  // Runs qorvel-convert under a UTF-8 locale with args (shell words) and
  // stdin from a file, or from a pipe.
  Result Run(const std::string& args, const std::string& input = "", bool piped = false) {
    // Written even when input is empty, so the program meets an empty file and not the terminal or
    // whatever the test runner has as its standard input.
    Write("stdin", input);
    // runAs_ stands before env, so the locale is set inside the other user's command. It has to
    // end in a space when it is not empty.
    const std::string program = runAs_ + "env LC_ALL=C.UTF-8 '" + program_ + "' " + args;
    // cat turns the same bytes into a pipe, which has no size and cannot be sought in. The
    // redirections bind to the last command of the pipeline, and its status is the pipeline's, so
    // both forms report on the converter and not on cat.
    const std::string cmd =
        (piped ? "cat '" + Path("stdin") + "' | " + program : program + " <'" + Path("stdin") + "'") + " >'" +
        Path("stdout") + "' 2>'" + Path("stderr") + "'";
    const int status = std::system(cmd.c_str());
    // -1 is a code no test expects, so a shell ended by a signal, or one that could not be
    // started, cannot pass for 0, 1 or 2.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(Path("stdout")), Read(Path("stderr"))};
  }

  // What the program runs under: "" for this user, or a command that runs it as another.
  std::string runAs_;
  // The program run, and where another user can run it.
  std::string program_ = QORVEL_CONVERT;

  // The small rule set the expected pages below are written for.
  void WriteRules() {
    // Each line pairs a kind of rule with the file that holds it, relative to the rules folder.
    Write("rules/__entry.txt", "LINECOMMENT,c.txt\nWORD,w.txt\n");
    // A rule file gives the opening text, the closing text, and then its rules, one a line: "-- x"
    // comes out as "[c]-- x[/c]". Brackets need no escaping in HTML, so they show in the page as
    // written here.
    Write("rules/c.txt", "[c]\n[/c]\n--\n");
    // The word matches in any case and the page keeps the input's spelling: "select" becomes
    // "[w]select[/w]".
    Write("rules/w.txt", "[w]\n[/w]\nSELECT\n");
  }
};

// Six lines, each ended by LF, for a page declared as UTF-8. Tests with another character set
// compare the first line by themselves and reuse the rest, and the RTF and inline style test
// relies on its exact length.
const std::string kHead =
    "<html lang=\"ja\"><head><meta charset=\"UTF-8\"><style TYPE=\"text/css\"><!--\n"
    "pre.code{font-family:monospace;}\n"
    ".comment{color:#339933;}\n"
    ".string{color:#993333;}\n"
    ".reserved{color:#0000ff;font-weight:bold;}\n"
    "--></style></head><body>\n";

// Covers the whole path once: rules from a folder, standard input, markup, escaping, and the head
// and tail of the page.
TEST_F(ConvertTest, StdinToStdoutWholePage) {
  WriteRules();
  // Three kinds of line end in one text: CR LF after "x", a lone CR that ends an empty line, and
  // LF after "a<b". That makes three lines, and the page ends each of them with LF.
  const Result r = Run("--data '" + Path("rules") + "'", "select 1 -- x\r\n\ra<b\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kHead +
                       "<pre class=\"code\">\n"
                       "[w]select[/w] 1 [c]-- x[/c]\n"
                       "\n"
                       "a&lt;b\n"
                       "</pre>\n"
                       "</body></html>\n");
  EXPECT_EQ(r.err, "");
}

// --charset wins over the name that follows from the code page, and the code page wins over the
// locale. With "none" the tag is left out altogether, while the rest of the line stays.
TEST_F(ConvertTest, HeadDeclaresTheCharacterSet) {
  WriteRules();
  const std::string rules = " --data '" + Path("rules") + "'";
  const std::string part = "<html lang=\"ja\"><head>";
  const std::string rest = "<style TYPE=\"text/css\"><!--\n";
  // Options of a run, and the first line of the page they must give.
  struct {
    std::string args, want;
  } cases[] = {
      {"", part + "<meta charset=\"UTF-8\">" + rest},  // the locale's
      {"--codepage none", part + "<meta charset=\"UTF-8\">" + rest},
      {"--codepage cp932", part + "<meta charset=\"Shift_JIS\">" + rest},
      {"--codepage cp936", part + "<meta charset=\"GBK\">" + rest},
      {"--codepage cp949", part + "<meta charset=\"EUC-KR\">" + rest},
      {"--codepage cp950", part + "<meta charset=\"Big5\">" + rest},
      {"--codepage cp932 --charset windows-1252", part + "<meta charset=\"windows-1252\">" + rest},
      {"--charset ISO_8859-1:1987.x", part + "<meta charset=\"ISO_8859-1:1987.x\">" + rest},
      {"--charset none", part + rest},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args + rules, "SELECT\n");
    EXPECT_EQ(r.code, 0) << c.args << ": " << r.err;
    // The first line is cut out with its LF. If the output had no LF at all, npos + 1 wraps to 0
    // and the piece is empty, so the comparison fails without throwing.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.want) << c.args;
    // The head keeps its six lines.
    EXPECT_EQ(
        r.out.substr(r.out.find('\n') + 1),
        kHead.substr(kHead.find('\n') + 1) + "<pre class=\"code\">\n[w]SELECT[/w]\n</pre>\n</body></html>\n")
        << c.args;
  }
  // A missing value, an empty one, and names with a space, a quote with ">", or a letter outside
  // ASCII. The name is written inside a quoted attribute, so characters that could end it have to
  // be refused.
  for (const char* bad :
       {"--charset", "--charset ''", "--charset 'a b'", "--charset 'x\">'", "--charset 'é'"}) {
    // The bad option goes last, so that a bare "--charset" has no following word to take as its
    // value.
    const Result r = Run(rules + " " + bad, "SELECT\n");
    EXPECT_EQ(r.code, 2) << bad;
    // The option is refused before any of the page is written, so a pipeline gets no half page.
    EXPECT_EQ(r.out, "") << bad;
    EXPECT_NE(r.err.find("Usage:"), std::string::npos) << bad;
  }
}

// The pre block is opened by the first text, not by the start of the run. A whole page then has
// its head directly followed by its tail, and a fragment is zero bytes long.
TEST_F(ConvertTest, EmptyInputHasNoPreBlock) {
  WriteRules();
  EXPECT_EQ(Run("--data '" + Path("rules") + "'").out, kHead + "</body></html>\n");
  EXPECT_EQ(Run("--fragment --data '" + Path("rules") + "'").out, "");
}

TEST_F(ConvertTest, FragmentAndCrLf) {
  WriteRules();
  // No line end after the last line: the page has to supply one before the closing tag.
  Write("in.sql", "SELECT");
  // The folder is given with a trailing slash here and without one in other tests; both must find
  // the rules. --eol applies to the lines of the markup as well as to those of the text.
  const Result r = Run("--fragment --eol crlf --data '" + Path("rules") + "/' '" + Path("in.sql") + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "<pre class=\"code\">\r\n[w]SELECT[/w]\r\n</pre>\r\n");
  // A read's first line and its last, unended one go a line at a time; the
  // lines between go as one run. Each ends as asked.
  Write("in.sql", "SELECT\nSELECT x\n\nSELECT\ny");
  // Five lines go in: two of them plain "SELECT", one with " x", one empty, and "y" without an
  // end. Five come out, each ended by CR LF, the empty one still empty.
  const Result lines = Run("--fragment --eol crlf --data '" + Path("rules") + "/' '" + Path("in.sql") + "'");
  EXPECT_EQ(lines.code, 0) << lines.err;
  EXPECT_EQ(
      lines.out,
      "<pre class=\"code\">\r\n[w]SELECT[/w]\r\n[w]SELECT[/w] x\r\n\r\n[w]SELECT[/w]\r\ny\r\n</pre>\r\n");
}

// The closing text goes on the last line, before its line end, whether or not the input ended that
// line. Without it the markup would stay open past the end of the pre block.
TEST_F(ConvertTest, TextEndingInsideACommentClosesIt) {
  Write("rules/__entry.txt", "MULTICOMMENT,m.txt\n");
  // For this kind one rule holds both delimiters, the opening and the closing one, split by a
  // comma.
  Write("rules/m.txt", "[m]\n[/m]\n/*,*/\n");
  const std::string rules = " --fragment --data '" + Path("rules") + "'";
  // Lines that go a line at a time, in runs, and past many output flushes.
  std::string many;
  // Kept beside the input because the text is plain: "x" gets no markup and LF stays LF, so
  // 100,000 lines give the same 200,000 bytes.
  std::string manyOut;
  for (int i = 0; i < 100000; ++i) {
    many += "x\n";
    manyOut += "x\n";
  }
  // In the third case the text ends with an empty line, so "[/m]" stands alone on it. In the fifth
  // the comment is closed by the input, and "[/m]" must not come a second time. The last case
  // drops the final LF of manyOut to put "[/m]" in front of it.
  struct {
    std::string args, input, want;
  } cases[] = {
      {"", "a /* b\nc", "a [m]/* b\nc[/m]\n"},
      {"", "a /* b\nc\n", "a [m]/* b\nc[/m]\n"},
      {"", "a /* b\n\n", "a [m]/* b\n[/m]\n"},
      {" --eol crlf", "a /* b\r\nc\r\n", "a [m]/* b\r\nc[/m]\r\n"},
      {"", "a /* b */\n", "a [m]/* b */[/m]\n"},
      {"", "/*\n" + many, "[m]/*\n" + manyOut.substr(0, manyOut.size() - 1) + "[/m]\n"},
  };
  for (const auto& c : cases) {
    const Result r = Run(rules + c.args, c.input);
    EXPECT_EQ(r.code, 0) << r.err;
    // The line end of the frame is chosen by whether args is empty, since the one option used in
    // the table is --eol crlf. A row with some other option needs a different test here.
    EXPECT_EQ(r.out, "<pre class=\"code\">" + std::string(c.args.empty() ? "\n" : "\r\n") + c.want +
                         "</pre>" + (c.args.empty() ? "\n" : "\r\n"))
        << c.input.substr(0, 20);
  }
}

TEST_F(ConvertTest, LongLinesAndOddBytesPassWhole) {
  WriteRules();
  // 3 << 20 is 3,145,728 bytes without a line end, so the line has to pass in several reads.
  std::string line(3 << 20, 'x');
  // The length is given because the text starts with a NUL, at which a plain literal would end.
  // 0x83 opens a double-byte character in cp932, but "<" cannot be its second byte, so "<" still
  // counts as itself and has to be escaped.
  line += std::string("\0\xff\x83<", 4);
  // "-" names standard input as the input.
  const Result r = Run("--fragment --codepage cp932 --data '" + Path("rules") + "' -", line + "\n");
  EXPECT_EQ(r.code, 0) << r.err;
  // The final "<" is cut from the line and its escaped form put in its place; the NUL and the two
  // odd bytes are expected unchanged.
  EXPECT_EQ(r.out, "<pre class=\"code\">\n" + line.substr(0, line.size() - 1) + "&lt;\n</pre>\n");
}

// The one-thread page is the reference, so the test needs no expected text of its own and the
// input can be as tangled as it likes.
TEST_F(ConvertTest, LargeInputOnThreadsIsTheOneThreadPage) {
  // Statements, and comments, strings and data blocks that go on over many
  // lines and so over the cuts between parts; CR LF and lone CR line ends,
  // and a line long enough to go through one converter in pieces.
  std::string block;
  // The remainders spread the constructs unevenly over 40 statements: comments at 0, 7, 14 and so
  // on, strings at 0, 11, 22 and 33, data blocks at 0, 13, 26 and 39. Blank lines and semicolons
  // also stand inside the comments and strings, where a cut that looked at the text alone would
  // mistake them for the end of a statement.
  for (int i = 0; i < 40; ++i) {
    block += "SELECT a, 'b' FROM t WHERE c = " + std::to_string(i) + ";\n\n";
    if (i % 7 == 0) block += "/* a comment\r\nover lines; \n\nstill;\n*/ SELECT 1;\n";
    if (i % 11 == 0) block += "SELECT 'a string\n\nover lines;\n' FROM u;\r";
    if (i % 13 == 0) block += "COPY t FROM stdin;\n1\t'x\n2\t/*;\n\n\\.\n";
  }
  std::string input;
  // Whole blocks are added until the text reaches 5 MiB, so it ends a little above that.
  while (input.size() < (std::size_t{5} << 20)) {
    input += block;
    // The window just above 2 MiB is narrower than one block, and the line added is far longer
    // than a block, so the 307,200 "y" go in at most once.
    if (input.size() > (std::size_t{2} << 20) && input.size() < (std::size_t{2} << 20) + block.size())
      input += "SELECT '" + std::string(300 << 10, 'y') + "' -- end\n";
  }
  // The first round uses the default rules, the second those that know the COPY blocks.
  for (const char* set : {"", "--rules postgresql "}) {
    // A file and a pipe hand over their bytes differently, so the threads are compared with the
    // single converter for both.
    for (const bool piped : {false, true}) {
      const Result many = Run(std::string(set) + "-j 4 -", input, piped);
      const Result single = Run(std::string(set) + "-j 1 -", input, piped);
      // Fatal, because a failed reference run would leave nothing worth comparing with.
      ASSERT_EQ(single.code, 0) << single.err;
      EXPECT_EQ(many.code, 0) << many.err;
      // Compared as a truth value: EXPECT_EQ would print both pages of several megabytes on a
      // mismatch.
      EXPECT_TRUE(many.out == single.out) << set << (piped ? "piped" : "from a file");
    }
  }
}

TEST_F(ConvertTest, ShippedRulesBesideTheProgram) {
  // With neither --data nor --rules the program has to find its installed rules. Their classes are
  // the ones that the style lines in kHead give colours to.
  const Result r = Run("--fragment", "SELECT 'a' -- b\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "<pre class=\"code\">\n<span class=\"reserved\">SELECT</span> <span class=\"string\">'a'</span> "
            "<span class=\"comment\">-- b</span>\n</pre>\n");
}

// The second run aims at the page the first one made, so the old content is there to be lost if
// output reached it before the input was read.
TEST_F(ConvertTest, OutputFileIsWholeOrUntouched) {
  WriteRules();
  const std::string rules = " --data '" + Path("rules") + "'";
  EXPECT_EQ(Run("-o '" + Path("page.html") + "'" + rules, "SELECT\n").code, 0);
  EXPECT_EQ(Read(Path("page.html")), kHead + "<pre class=\"code\">\n[w]SELECT[/w]\n</pre>\n</body></html>\n");

  // A failing input leaves the earlier page as it was and no temporary file.
  const Result r = Run("-o '" + Path("page.html") + "'" + rules + " '" + Path("rules") + "'");
  // The input is the rules folder itself: it exists, but reading it as a file fails.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "qorvel-convert: cannot read " + Path("rules") + ": Is a directory\n");
  EXPECT_EQ(Read(Path("page.html")), kHead + "<pre class=\"code\">\n[w]SELECT[/w]\n</pre>\n</body></html>\n");
  // Counts the names that begin with a dot in the test's folder, the one page.html lies in.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) entries += e.path().filename().string()[0] == '.';
  EXPECT_EQ(entries, 0);

  // -o creates a file but not the folder it goes in. The message gives the path as asked for, not
  // some working name.
  const Result noDir = Run("-o '" + Path("no/page.html") + "'" + rules, "SELECT\n");
  EXPECT_EQ(noDir.code, 1);
  EXPECT_EQ(noDir.err,
            "qorvel-convert: cannot create " + Path("no/page.html") + ": No such file or directory\n");
}

TEST_F(ConvertTest, WriteErrorsNameTheTarget) {
  WriteRules();
  const std::string rules = " --data '" + Path("rules") + "'";
  // /dev/full takes an open but fails each write for lack of space. Systems without it pass over
  // these checks.
  if (fs::exists("/dev/full")) {
    // Run sends standard output to a file, so the command is put together here. The empty input
    // from /dev/null still gives the head and tail of a page, so there is something to write.
    const std::string cmd =
        std::string("'") + QORVEL_CONVERT + "'" + rules + " </dev/null >/dev/full 2>'" + Path("err") + "'";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(Read(Path("err")), "qorvel-convert: cannot write standard output: No space left on device\n");
    // A device is written in place, never replaced by a renamed file.
    const Result r = Run("-o /dev/full" + rules, "SELECT\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "qorvel-convert: cannot write /dev/full: No space left on device\n");
    // A rename onto the path, possible for root, would have left an ordinary file where the device
    // was.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
  }
}

// Both failures end with code 1, which stands for something wrong with the files; code 2 is kept
// for the command line.
TEST_F(ConvertTest, MissingInputAndRuleList) {
  WriteRules();
  const Result input = Run("--data '" + Path("rules") + "' '" + Path("nothing.sql") + "'");
  EXPECT_EQ(input.code, 1);
  EXPECT_EQ(input.err,
            "qorvel-convert: cannot read " + Path("nothing.sql") + ": No such file or directory\n");
  // The folder is given without a slash, and the message shows it joined to the list's name with
  // one.
  const Result rules = Run("--data '" + Path("none") + "'");
  EXPECT_EQ(rules.code, 1);
  EXPECT_EQ(rules.err, "qorvel-convert: cannot open rule list " + Path("none") +
                           "/__entry.txt: No such file or directory\n");
  // Rules are loaded before the page is begun, so not even the head comes out.
  EXPECT_EQ(rules.out, "");
}

TEST_F(ConvertTest, UsageErrors) {
  // Besides unknown options and missing or bad values, the list holds options refused together: -o
  // with -d, --check-rules with --rules auto, and --rules with --data in either order.
  for (const char* args : {"--bogus", "--eol cr", "--data", "a b", "--codepage latin1", "-o", "-d", "-d out",
                           "-d out -o x a", "-d out -", "-r a", "-d out -j 0 a", "-d out -j x a",
                           "--rules auto --data x", "--data x --rules mysql", "--check-rules --rules auto"}) {
    const Result r = Run(args);
    EXPECT_EQ(r.code, 2) << args;
    EXPECT_NE(r.err.find("Usage: qorvel-convert"), std::string::npos) << args;
    // The usage text goes to standard error, so a script that reads standard output gets nothing.
    EXPECT_EQ(r.out, "") << args;
  }
  // Asked for, the same usage text goes to standard output and the code is 0.
  const Result help = Run("--help");
  EXPECT_EQ(help.code, 0);
  // rfind with position 0 looks at the very start and nowhere else, so a result of 0 means "begins
  // with". The same test is used for messages further down.
  EXPECT_EQ(help.out.rfind("Usage: qorvel-convert", 0), 0u);
  EXPECT_EQ(help.err, "");
  const Result version = Run("--version");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "qorvel-convert " QORVEL_VERSION "\n");
}

TEST_F(ConvertTest, OptionsAreReadAsGnuToolsReadThem) {
  WriteRules();
  Write("in.sql", "SELECT 1 -- x\n");
  // A name that reads as an option unless it follows "--".
  Write("-x.sql", "SELECT 2\n");
  const std::string in = " '" + Path("in.sql") + "'";
  const std::string data = Path("rules");
  // Each spelling against the one the options have always had.
  struct {
    std::string args, same;
  } cases[] = {
      {"--rules=mysql --fragment" + in, "--rules mysql --fragment" + in},
      {"--data='" + data + "' --eol=crlf" + in, "--data '" + data + "' --eol crlf" + in},
      {"--fragment" + in + " --data '" + data + "'", "--fragment --data '" + data + "'" + in},
      {"--frag --data '" + data + "'" + in, "--fragment --data '" + data + "'" + in},
      {"-qv --data '" + data + "'" + in, "--quiet --verbose --data '" + data + "'" + in},
      {"-o - --fragment" + in, "--fragment" + in},
      {"-o- --fragment" + in, "--fragment" + in},
      {"--fragment -- -x.sql", "--fragment '" + Path("-x.sql") + "'"},
  };
  // "-x.sql" from the folder it is in.
  const fs::path before = fs::current_path();
  // The child takes over the working folder of this process, and that is what makes the bare name
  // findable.
  fs::current_path(dir_);
  for (const auto& c : cases) {
    const Result got = Run(c.args);
    const Result want = Run(c.same);
    EXPECT_EQ(got.code, 0) << c.args << ": " << got.err;
    // Two runs that both gave nothing would agree too, so some output is required first.
    EXPECT_NE(got.out, "") << c.args;
    EXPECT_EQ(got.out, want.out) << c.args;
    // Messages are compared as well, so a spelling that is accepted but warned about would show.
    EXPECT_EQ(got.err, want.err) << c.args;
  }
  // The working folder belongs to the whole test process, and later tests would otherwise start in
  // a folder of this one. The checks in the loop are non-fatal, so this line is reached even when
  // one fails.
  fs::current_path(before);
  // Bundled short options and values joined to their letter, in a batch.
  const Result batch = Run("--data '" + data + "' -qrj2 -d'" + Path("out") + "'" + in);
  // "-qrj2" stands for -q, -r and -j 2: the letter that takes a value ends the bundle, and the
  // rest of the word is its value.
  EXPECT_EQ(batch.code, 0) << batch.err;
  // The page in the folder must be what the same input gives on standard output.
  EXPECT_EQ(Read(Path("out/in.html")), Run("--data '" + data + "'" + in).out);

  // A bad or missing value, or an option unknown, is told by its name.
  struct {
    std::string args, message;
  } bad[] = {
      {"--data", "--data needs a folder"},
      {"--data=", "--data needs a folder, not an empty name"},
      {"--data ''", "--data needs a folder, not an empty name"},
      {"--rules=", "--rules takes the name of a rule set (letters, digits, \"_\", \"-\"), or list"},
      {"-qj", "-j needs a number"},
      {"-d out -j2x" + in, "-j takes a number from 1 to 4096"},
      {"-o", "-o needs a file name"},
      {"--fragment=yes", "--fragment takes no value"},
      {"--ver", "option --ver is ambiguous: --verbose, --version"},
      {"-x", "unknown option -x"},
      {"--bogus=1", "unknown option --bogus"},
  };
  for (const auto& c : bad) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, 2) << c.args;
    // The message is matched with its LF, so it must be the complete first line, with nothing
    // added behind it.
    EXPECT_EQ(r.err.rfind("qorvel-convert: " + c.message + "\n", 0), 0u) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find("\nUsage: qorvel-convert"), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.args;
  }
}

TEST_F(ConvertTest, AnInputInADoubleByteCodePageIsToldOrTakenWithAuto) {
  // 表の説明 ー 表IN in Shift_JIS (表's second byte is "\"), 表的说明 中文 in
  // GBK, Latin-1, UTF-8.
  Write("sjis.sql", "-- \x95\x5c\x82\xcc\x90\xe0\x96\xbe\nSELECT '\x81\x5b' FROM \x95\x5cIN;\n");
  // In GBK each of these characters takes two bytes, both above 0x7F here. The same bytes can also
  // be read in other double-byte code pages, and the hint expected below names those as less
  // likely.
  Write("gbk.sql", "-- \xb1\xed\xb5\xc4\xcb\xb5\xc3\xf7\nSELECT '\xd6\xd0\xce\xc4' FROM t;\n");
  // The byte for "é" is followed by a space, which cannot be a second byte in cp932 or GBK, so the
  // text must not be taken for either.
  Write("latin1.sql", "SELECT 'caf\xe9 cr\xe8me';\n");
  Write("utf8.sql", "SELECT '\xe8\xa1\xa8';\n");
  // A table of inputs and the code page that fits, from which both the hint and the reference run
  // are derived.
  struct {
    const char* file;
    const char* codepage;  // what auto takes; "none" for the locale's
  } cases[] = {{"sjis.sql", "cp932"}, {"gbk.sql", "cp936"}, {"latin1.sql", "none"}, {"utf8.sql", "none"}};
  for (const auto& c : cases) {
    const std::string in = " '" + Path(c.file) + "'";
    const std::string rules = "--rules sqlserver";
    const Result plain = Run(rules + in);
    EXPECT_EQ(plain.code, 0) << c.file;
    // Without an option the program tells what it sees but does not act on it: the page is the one
    // --codepage none gives.
    EXPECT_EQ(plain.out, Run(rules + " --codepage none" + in).out) << c.file;
    const std::string cp = c.codepage;
    // The whole message is rebuilt from the table. It is empty for Latin-1 and UTF-8, and the list
    // of less likely code pages is there for cp936 alone.
    EXPECT_EQ(plain.err, cp == "none" ? ""
                                      : "qorvel-convert: " + Path(c.file) + " is not UTF-8 but reads as " +
                                            cp + " (" + (cp == "cp932" ? "Shift_JIS" : "GBK") +
                                            "): give --codepage " + cp + ", or --codepage auto" +
                                            (cp == "cp936" ? " (less likely: cp949, cp950)" : "") + "\n")
        << c.file;
    // auto converts and declares as the code page named; so does its name in any case.
    const Result automatic = Run(rules + " --codepage auto" + in);
    EXPECT_EQ(automatic.code, 0) << c.file;
    EXPECT_EQ(automatic.err, "") << c.file;
    const Result named = Run(rules + " --codepage " + cp + in);
    EXPECT_TRUE(automatic.out == named.out) << c.file;
    EXPECT_TRUE(Run(rules + " --codepage AUTO" + in).out == named.out) << c.file;
    // A code page named is never second-guessed.
    EXPECT_EQ(Run(rules + " --codepage none" + in).err, "") << c.file;
  }
  const Result sjis = Run("--rules sqlserver --fragment --codepage auto '" + Path("sjis.sql") + "'");
  // In cp932 the second byte of the character before "IN" is 0x5C, the code of a backslash. Taken
  // by itself it would cut the name in two and leave "IN" to be marked as a reserved word.
  EXPECT_EQ(sjis.out.find("IN</span>"), std::string::npos) << sjis.out;
  // A batch does not take --codepage auto; the pair is a usage error.
  EXPECT_EQ(Run("--codepage auto -d '" + Path("out") + "' '" + Path("sjis.sql") + "'").code, 2);
  EXPECT_EQ(Run("--codepage CP932 --fragment", "SELECT\n").code, 0);
}

TEST_F(ConvertTest, RuleSetsBesideTheProgramByName) {
  const Result list = Run("--rules list");
  EXPECT_EQ(list.code, 0) << list.err;
  // Sorted, whatever other sets are installed beside these.
  std::vector<std::string> names;
  std::istringstream listed(list.out);
  // One name to a line, so the listing can be read by a script as it is.
  for (std::string name; std::getline(listed, name);) names.push_back(name);
  // The order is checked on the full list, but below just five names are looked for, so an
  // additional set does no harm to these two checks.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << list.out;
  for (const char* name : {"inline", "mysql", "oracle", "postgresql", "sqlserver"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  // Two marks of MySQL in one line: "from" between backticks is a name although it is a reserved
  // word without them, and "#" starts a comment.
  const Result mysql = Run("--rules mysql --fragment", "SELECT `from` # note\n");
  EXPECT_EQ(mysql.code, 0) << mysql.err;
  EXPECT_EQ(mysql.out,
            "<pre class=\"code\">\n<span class=\"reserved\">SELECT</span> <span class=\"name\">`from`</span> "
            "<span class=\"comment\"># note</span>\n</pre>\n");
  // The name is well formed but there is no such set, so the code is 1. Malformed names, further
  // down, give 2.
  const Result none = Run("--rules nosuch");
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("rules/nosuch/__entry.txt: No such file or directory"), std::string::npos)
      << none.err;
  // The unknown set is named, and the sets there are.
  EXPECT_EQ(none.err.rfind("qorvel-convert: no rule set nosuch (", 0), 0u) << none.err;
  // The three names are matched as neighbours in the sorted list, with others before and after
  // them. A set installed under a name that sorts between them would need this text changed.
  EXPECT_NE(none.err.find(", mysql, oracle, postgresql, "), std::string::npos) << none.err;
  // A name is never a path.
  for (const char* name : {"../dat", "/tmp", "a/b", "''"}) {
    // Parent steps, an absolute path, a slash inside and an empty name are refused by their form,
    // before any folder is looked for.
    const Result bad = Run(std::string("--rules ") + name);
    EXPECT_EQ(bad.code, 2) << name;
    EXPECT_NE(bad.err.find("--rules takes the name of a rule set"), std::string::npos) << name;
  }
}

TEST_F(ConvertTest, CheckRulesReportsAndExitsByTheWorst) {
  WriteRules();
  // The two files hold one rule each, "--" and "SELECT", hence 2 and 2. The list __entry.txt is
  // not counted as a rule file.
  const Result clean = Run("--check-rules --data '" + Path("rules") + "'");
  EXPECT_EQ(clean.code, 0) << clean.err;
  EXPECT_EQ(clean.out, Path("rules") + "/: 0 errors, 0 warnings (2 rule files, 2 rules)\n");
  Write("rules/w.txt", "[w]\n[/w]\nSELECT\nselect\n");
  const Result warned = Run("--check-rules --data '" + Path("rules") + "'");
  EXPECT_EQ(warned.code, 0);
  EXPECT_EQ(warned.out.rfind(Path("rules") + "/w.txt:4: warning: ", 0), 0u) << warned.out;
  // The second line now names no known kind, so w.txt is not counted: one file and one rule
  // remain, and the repeated word in it gives no warning.
  Write("rules/__entry.txt", "LINECOMMENT,c.txt\nWORDS,w.txt\n");
  const Result broken = Run("--check-rules --data '" + Path("rules") + "'");
  EXPECT_EQ(broken.code, 1);
  EXPECT_NE(broken.out.find("__entry.txt:2: error: unknown kind \"WORDS\""), std::string::npos) << broken.out;
  EXPECT_NE(broken.out.find(": 1 error, 0 warnings (1 rule file, 1 rule)\n"), std::string::npos)
      << broken.out;
  // --check-rules looks at rules alone; an input beside it is a usage error.
  EXPECT_EQ(Run("--check-rules x.sql").code, 2);
}

// Texts whose set --rules auto knows, with the --verbose line's reason; ""
// for the generic set.
struct TAutoCase {
  // Labels the case in failures, and in the batch test names its input and page: "pg" becomes
  // in/pg.sql and pg.html.
  const char* name;
  std::string text;
  const char* set;
  // The exact text after the input's name and ": ", so the clues and their order are fixed here
  // too.
  const char* why;
};

std::vector<TAutoCase> AutoCases() {
  // The loop adds 20,000 lines of 36 to 40 bytes, nearly 790,000 bytes in all. The doubled quote
  // in each line is part of the string and must not end it.
  std::string longDump = "-- MySQL dump 10.13\n";
  // Past the first part, read from a pipe, and CR LF ends across its edge.
  for (int i = 0; i < 20000; ++i)
    longDump += "INSERT INTO `t` VALUES (" + std::to_string(i) + ",'a''b');\r\n";
  // "plain" has its clues where they do not count, a mention inside a comment and ENGINE= inside a
  // string. "mixed" has one real clue for each of two sets, and a tie falls back to the generic
  // rules instead of picking either.
  return {
      {"dump", "-- MySQL dump 10.13\nCREATE TABLE `t` (id INT) ENGINE=InnoDB; # note\n", "mysql",
       "mysql (header \"-- MySQL dump\", backticks, ENGINE=)"},
      {"long", longDump, "mysql", "mysql (header \"-- MySQL dump\", backticks)"},
      {"pg", "--\n-- PostgreSQL database dump\n--\nSELECT $$a$$, x::text;\n", "postgresql",
       "postgresql (header \"-- PostgreSQL database dump\", $$ bodies, ::type casts)"},
      {"ss", "SET ANSI_NULLS ON\nGO\nSELECT [a] FROM [dbo].[t]\nGO\n", "sqlserver",
       "sqlserver (GO lines, [dbo], SET ANSI_NULLS)"},
      {"ora", "CREATE OR REPLACE PACKAGE p AS\n  x VARCHAR2(10) := q'[it's]';\nEND p;\n/\n", "oracle",
       "oracle (q'[, VARCHAR2, / after PL/SQL, CREATE OR REPLACE PACKAGE)"},
      {"plain", "-- mentions a MySQL dump\nSELECT 'ENGINE=InnoDB' FROM t;\n", "", "generic (no clues)"},
      {"mixed", "SELECT x::int FROM `t`;\n", "",
       "generic (undecided: mysql backticks; postgresql ::type casts)"},
  };
}

// An empty set name gives no option at all, which makes the default rules the reference for
// undecided texts.
std::string RulesFor(const TAutoCase& c) { return *c.set ? std::string("--rules ") + c.set : ""; }

TEST_F(ConvertTest, RulesAutoConvertsStandardInputWithTheSetItPointsTo) {
  for (const TAutoCase& c : AutoCases()) {
    // The reference is the page made with the set named outright, so the guess is judged by the
    // page it leads to as well as by the message.
    const std::string want = Run(RulesFor(c), c.text).out;
    // A pipe cannot be read twice: what is looked at to choose the set must still reach the
    // converter. The long case is the one that shows a lost or doubled piece.
    for (const bool piped : {false, true}) {
      const Result r = Run("--rules auto --verbose", c.text, piped);
      EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
      EXPECT_EQ(r.err, std::string("qorvel-convert: standard input: ") + c.why + "\n") << c.name;
      EXPECT_TRUE(r.out == want) << c.name << (piped ? " from a pipe" : "");
    }
  }
  // Without --verbose nothing is told; with it and one set, that set.
  EXPECT_EQ(Run("--rules auto", "SELECT 1\n").err, "");
  const Result one = Run("--rules mysql --verbose", "SELECT 1\n");
  // The path is printed in full from the root and ends with the set's folder, but what lies
  // between depends on the installation and is left open.
  EXPECT_EQ(one.err.rfind("qorvel-convert: rule set /", 0), 0u) << one.err;
  EXPECT_NE(one.err.find("/rules/mysql/\n"), std::string::npos) << one.err;
}

// A folder of inputs converted with -d: every page byte for byte the single
// conversion's, whatever the number of threads.
class BatchTest : public ConvertTest {
 protected:
  void SetUp() override {
    ConvertTest::SetUp();
    WriteRules();
    // Ends in a space so that tests can append their own arguments directly.
    rules_ = "--data '" + Path("rules") + "' ";
    // File i has i * 50 + 1 lines, from 1 in f0 to 1,951 in f39, so the threads get work of very
    // different length.
    for (int i = 0; i < 40; ++i) {
      std::string text;
      for (int k = 0; k <= i * 50; ++k) text += "select " + std::to_string(k) + " -- row\n";
      Write("in/f" + std::to_string(i) + ".sql", text);
    }
    // Two levels down, for the layout of walked folders; notes.txt beside it must be passed over.
    Write("in/sub/deep/x.sql", "select 'deep'\n");
    Write("in/notes.txt", "not SQL\n");
  }

  // Gives the reference page for one input, from a separate run to standard output. It goes
  // through Run and so overwrites the captured streams; a Result taken earlier keeps its copies.
  std::string Single(const std::string& input) {
    const Result r = Run(rules_ + "'" + Path(input) + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }

  std::string rules_;
};

TEST_F(BatchTest, PagesAreTheSingleConversionsAtAnyNumberOfThreads) {
  // A folder of its own for each number of threads, so the second round cannot pass on pages left
  // by the first.
  for (const char* jobs : {"1", "4"}) {
    const std::string out = Path(std::string("out") + jobs);
    const Result r = Run(rules_ + "-j " + jobs + " -d '" + out + "' -r '" + Path("in") + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    // Success is silent in a batch: the pages are the result, and nothing goes to either stream.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    for (int i = 0; i < 40; ++i) {
      const std::string name = "f" + std::to_string(i);
      EXPECT_EQ(Read(out + "/" + name + ".html"), Single("in/" + name + ".sql")) << name;
    }
    // The walked folder's layout is kept; only *.sql files are taken.
    EXPECT_EQ(Read(out + "/sub/deep/x.html"), Single("in/sub/deep/x.sql"));
    EXPECT_FALSE(fs::exists(out + "/notes.html"));
  }
  // Named inputs: NAME is the file name without its last extension.
  Write("b/two.parts.sql", "select 2\n");
  // The folders of named inputs are dropped, so both pages land directly in the output folder.
  // "two.parts.sql" loses ".sql" and keeps ".parts".
  const Result named = Run(rules_ + "-d '" + Path("named") + "' '" + Path("in/f3.sql") + "' '" +
                           Path("b/two.parts.sql") + "'");
  EXPECT_EQ(named.code, 0) << named.err;
  EXPECT_EQ(Read(Path("named/f3.html")), Single("in/f3.sql"));
  EXPECT_EQ(Read(Path("named/two.parts.html")), Single("b/two.parts.sql"));
}

// With clashing names the earlier input on the command line keeps the page, and the later one is
// told which input it lost to.
TEST_F(BatchTest, EachBadInputHasItsOwnMessageAndStopsNoOther) {
  // An input that cannot be read (a folder, without -r), one that is gone, and
  // two whose pages would clash with that of an earlier input.
  Write("other/f1.sql", "select 'clash'\n");
  Write("other/f2.sql", "select 'clash'\n");
  const std::string out = Path("out");
  // Three good inputs, f1, f2 and f5, stand between four bad ones, so a run that stopped at the
  // first failure would lack pages.
  const Result r = Run(rules_ + "-j 3 -d '" + out + "' '" + Path("in/f1.sql") + "' '" + Path("in/sub") +
                       "' '" + Path("gone.sql") + "' '" + Path("in/f2.sql") + "' '" + Path("other/f1.sql") +
                       "' '" + Path("other/f2.sql") + "' '" + Path("in/f5.sql") + "'");
  EXPECT_EQ(r.code, 1);
  std::vector<std::string> lines;
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  // With three threads the messages may come in any order, so both lists are sorted before they
  // are compared. Comparing whole lists also catches a message too many.
  std::sort(lines.begin(), lines.end());
  const std::string prefix = "qorvel-convert: ";
  std::vector<std::string> want = {
      prefix + "cannot convert " + Path("other/f1.sql") + ": its page " + out + "/f1.html is also that of " +
          Path("in/f1.sql"),
      prefix + "cannot convert " + Path("other/f2.sql") + ": its page " + out + "/f2.html is also that of " +
          Path("in/f2.sql"),
      prefix + "cannot read " + Path("gone.sql") + ": No such file or directory",
      prefix + "cannot read " + Path("in/sub") + ": Is a directory (with -r, its *.sql files are converted)",
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(lines, want);
  for (const char* name : {"f1", "f2", "f5"}) {
    // For f1 and f2 this shows too that the page is that of the earlier input and not of its
    // clash.
    EXPECT_EQ(Read(out + "/" + name + ".html"), Single(std::string("in/") + name + ".sql")) << name;
  }
  EXPECT_FALSE(fs::exists(out + "/sub.html"));
  EXPECT_FALSE(fs::exists(out + "/gone.html"));
  // Nothing but the pages is left in the folder.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++files;
  // Three pages and nothing more, so no temporary file stayed behind for the inputs that failed.
  EXPECT_EQ(files, 3);
}

TEST_F(BatchTest, AWalkedFolderGivesSqlFilesInAnyCase) {
  Write("cases/A.SQL", "select 'A'\n");
  Write("cases/b.Sql", "select 'b'\n");
  // Begins with the right letters but is another extension; a comparison of the start alone would
  // take it.
  Write("cases/c.sqlx", "select 'c'\n");
  const Result r = Run(rules_ + "-d '" + Path("out") + "' -r '" + Path("cases") + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  // The name keeps its case; just the extension is replaced.
  EXPECT_EQ(Read(Path("out/A.html")), Single("cases/A.SQL"));
  EXPECT_EQ(Read(Path("out/b.html")), Single("cases/b.Sql"));
  EXPECT_FALSE(fs::exists(Path("out/c.html")));
}

TEST_F(BatchTest, ManyFilesWithFewDescriptorsAllowed) {
  // Written pages wait for their commit holding a descriptor each: never
  // more than the process may open.
  for (int i = 0; i < 300; ++i)
    Write("many/m" + std::to_string(i) + ".sql", "select " + std::to_string(i) + "\n");
  // The limit has to be set in the shell that starts the program, which then inherits it, so Run
  // cannot be used here. 300 pages against 40 descriptors means that finished pages have to be let
  // go along the way.
  const std::string cmd = "ulimit -n 40 && '" + std::string(QORVEL_CONVERT) + "' " + rules_ + "-j 4 -d '" +
                          Path("out") + "' -r '" + Path("many") + "' 2>'" + Path("stderr") + "'";
  // The command is wrapped in double quotes, which leaves the single quotes inside it for the
  // inner shell to read.
  const int status = std::system(("sh -c \"" + cmd + "\"").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0) << Read(Path("stderr"));
  // Steps of 37 sample nine pages, from m0 to m296, enough to show that early and late ones were
  // both completed.
  for (int i = 0; i < 300; i += 37) {
    const std::string name = "m" + std::to_string(i);
    EXPECT_EQ(Read(Path("out/" + name + ".html")), Single("many/" + name + ".sql")) << name;
  }
}

TEST_F(BatchTest, AFolderOfPagesThatCannotBeMadeFailsOnlyItsInputs) {
  // Under -r the pages of in/sub/deep go to out/sub/deep, where out/sub is a file.
  Write("out/sub", "a file");
  const Result r = Run(rules_ + "-d '" + Path("out") + "' -r '" + Path("in") + "'");
  EXPECT_EQ(r.code, 1);
  // The reason after the path comes from the system and is not fixed here.
  EXPECT_NE(r.err.find("qorvel-convert: cannot create " + Path("out/sub/deep") + ": "), std::string::npos)
      << r.err;
  // Besides the folder's own failure the input that needed it is named, so no input goes missing
  // without a message.
  EXPECT_NE(
      r.err.find("qorvel-convert: cannot convert " + Path("in/sub/deep/x.sql") + ": no folder for its page"),
      std::string::npos)
      << r.err;
  // The other inputs of the same walk are converted as usual, although the run ends with code 1.
  EXPECT_EQ(Read(Path("out/f7.html")), Single("in/f7.sql"));
  EXPECT_EQ(Read(Path("out/sub")), "a file");
}

TEST_F(BatchTest, AnOutputFolderThatCannotBeMadeFailsTheRun) {
  // A plain file where a folder is needed on the way, so "file/out" cannot be made by any user,
  // root included.
  Write("file", "x");
  const Result r = Run(rules_ + "-d '" + Path("file/out") + "' '" + Path("in/f1.sql") + "'");
  EXPECT_EQ(r.code, 1);
  // Unlike a folder below the output folder, the output folder itself is needed by every input, so
  // its failure is the first thing told.
  EXPECT_EQ(r.err.rfind("qorvel-convert: cannot create " + Path("file/out") + ": ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(ConvertTest, RulesAutoInABatchGivesEachPageTheSetOfItsInput) {
  std::string inputs;
  for (const TAutoCase& c : AutoCases()) {
    // The case's name becomes the file name, and both the message and the page are looked up by it
    // below.
    Write(std::string("in/") + c.name + ".sql", c.text);
    inputs += " '" + Path(std::string("in/") + c.name + ".sql") + "'";
  }
  for (const char* jobs : {"1", "3"}) {
    const std::string out = Path(std::string("out") + jobs);
    const Result r = Run(std::string("--rules auto --verbose -j ") + jobs + " -d '" + out + "'" + inputs);
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> told;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) told.push_back(line);
    std::vector<std::string> want;
    for (const TAutoCase& c : AutoCases()) {
      const std::string input = Path(std::string("in/") + c.name + ".sql");
      want.push_back("qorvel-convert: " + input + ": " + c.why);
      // The single run names the set outright, so a batch thread that kept the set of its previous
      // input would give a different page.
      const Result single = Run(RulesFor(c) + " '" + input + "'");
      EXPECT_TRUE(Read(out + "/" + c.name + ".html") == single.out) << c.name << " with -j " << jobs;
    }
    // Threads finish in no fixed order, so the lines are compared sorted; there must be exactly
    // one for each input.
    std::sort(told.begin(), told.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(told, want);
  }
}

// -o as the shell's "> FILE" would write, as root and as a user without
// privileges (the same cases, the file's mode deciding for the user).
class OutputTargetTest : public ConvertTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ConvertTest::SetUp();
    unprivileged_ = GetParam();
    // Started as root, both halves run, the second under another user. Started as an ordinary
    // user, the unprivileged half runs as that user and the root half is skipped, which also keeps
    // the test body from running.
    if (geteuid() != 0 && !unprivileged_)
      GTEST_SKIP() << "the root half needs root; this user runs the other";
    WriteRules();
    rules_ = "--data '" + Path("rules") + "' ";
    Write("in.sql", "SELECT 1\n");
    Write("real/old.html", "old page\n");
    if (unprivileged_ && geteuid() == 0) {
      // nobody owns the folder, so that its mode and the files' decide. The
      // program is copied into it, since the build may lie where nobody
      // cannot reach (under /root); the tests name their rule set.
      runAs_ = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
      // mkdtemp writes the final name into this array, so it cannot be a literal.
      char bin[] = "/tmp/qorvel-bin-XXXXXX";
      ASSERT_NE(mkdtemp(bin), nullptr);
      bin_ = bin;
      // mkdtemp makes a folder that its owner alone can enter. The other user needs to read and
      // enter it to start the program.
      fs::permissions(bin_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
      program_ = bin_ + "/qorvel-convert";
      fs::copy_file(QORVEL_CONVERT, program_);
      // Covers what exists at this moment. Files that a test writes later belong to root again, so
      // a test that needs them handed over repeats this command.
      ASSERT_EQ(std::system(("chown -R 65534:65534 '" + dir_ + "'").c_str()), 0);
    }
    // Made after the change of user, so it also proves that the copied program starts and finds
    // the rules. An empty page would make later comparisons meaningless, hence the fatal check.
    page_ = Run(rules_ + "'" + Path("in.sql") + "'").out;
    ASSERT_NE(page_, "");
  }

  void TearDown() override {
    // The program's folder lies outside the test's own and has to be removed separately. bin_ is
    // empty when no copy was made, as after a skip.
    if (!bin_.empty()) fs::remove_all(bin_);
    ConvertTest::TearDown();
  }

  struct stat Stat(const std::string& name) {
    // lstat looks at the entry itself and does not follow a link, so a link would be reported as a
    // link. On failure the zeroed struct is returned.
    struct stat st {};
    EXPECT_EQ(lstat(Path(name).c_str(), &st), 0) << name;
    return st;
  }

  // Nothing but the named entries is left in a folder of the test.
  void ExpectOnly(const std::string& folder, std::vector<std::string> names) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(Path(folder))) found.push_back(e.path().filename().string());
    // A folder is listed in no particular order, so both sides are sorted. Comparing full lists
    // finds a leftover under any name, not just a hidden one.
    std::sort(found.begin(), found.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(found, names) << folder;
  }

  // Also true for a test run started by an ordinary user, where no change of user takes place.
  bool unprivileged_ = false;
  std::string bin_;  // a folder of its own for the program another user runs
  std::string rules_;
  // The page that in.sql gives on standard output, the content expected in the targets.
  std::string page_;
};

TEST_P(OutputTargetTest, ALinkIsWrittenThroughAndStays) {
  // Set outright, so the mode compared below does not depend on the umask.
  chmod(Path("real/old.html").c_str(), 0640);
  const struct stat before = Stat("real/old.html");
  fs::create_symlink("real/old.html", Path("page.html"));
  // The target does not exist yet, so writing through the link has to create real/new.html and
  // leave the link alone.
  fs::create_symlink(Path("real/new.html"), Path("dangling.html"));
  for (const char* link : {"page.html", "dangling.html"}) {
    const Result r = Run(rules_ + "-o '" + Path(link) + "' '" + Path("in.sql") + "'");
    EXPECT_EQ(r.code, 0) << link << ": " << r.err;
    EXPECT_TRUE(fs::is_symlink(Path(link))) << link;
  }
  EXPECT_EQ(Read(Path("real/old.html")), page_);
  EXPECT_EQ(Read(Path("real/new.html")), page_);
  const struct stat after = Stat("real/old.html");
  // Type, mode, owner and group must outlast the new content, even if the page arrives as a new
  // file under the old name.
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  ExpectOnly("real", {"old.html", "new.html"});
  // The three stream files are Run's own. This check comes before loop.html is made, which is not
  // in the list.
  ExpectOnly("", {"dangling.html", "in.sql", "page.html", "real", "rules", "stderr", "stdin", "stdout"});
  // A loop of links is refused, naming the path.
  fs::create_symlink("loop.html", Path("loop.html"));
  const Result loop = Run(rules_ + "-o '" + Path("loop.html") + "' '" + Path("in.sql") + "'");
  // The link points to itself, so there is no file at its end that could be written.
  EXPECT_EQ(loop.code, 1);
  EXPECT_EQ(loop.err,
            "qorvel-convert: cannot write " + Path("loop.html") + ": Too many levels of symbolic links\n");
}

TEST_P(OutputTargetTest, TheProcesssOwnDescriptorsAreWrittenWhereTheyPoint) {
  // "-o /dev/stdout >> log" adds to the log: replaced by the name its link
  // reads as, the log would lose what it held.
  Write("log.txt", "earlier\n");
  for (const std::string name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    // Run would empty the file behind standard output with ">". Here ">>" appends, so the log
    // shows whether the descriptor itself was written to.
    const std::string cmd = runAs_ + "env LC_ALL=C.UTF-8 '" + program_ + "' " + rules_ + "-o " + name + " '" +
                            Path("in.sql") + "' >>'" + Path("log.txt") + "' 2>'" + Path("stderr") + "'";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0) << name << ": " << Read(Path("stderr"));
  }
  // One page for each of the three names, behind the first line, which has to survive them all.
  EXPECT_EQ(Read(Path("log.txt")), "earlier\n" + page_ + page_ + page_);
  EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
  const Result err = Run(rules_ + "-o /dev/stderr '" + Path("in.sql") + "'");
  EXPECT_EQ(err.code, 0);
  // Standard error holds the page and nothing else, so no message was mixed into it.
  EXPECT_EQ(err.err, page_);
}

TEST_P(OutputTargetTest, AReadOnlyFileIsRefusedAsTheShellRefusesIt) {
  chmod(Path("real/old.html").c_str(), 0444);
  const struct stat before = Stat("real/old.html");
  fs::create_symlink("real/old.html", Path("link.html"));
  // Once by its own name and once through a link; the mode that decides is the file's in both
  // cases.
  for (const char* target : {"real/old.html", "link.html"}) {
    const Result r = Run(rules_ + "-o '" + Path(target) + "' '" + Path("in.sql") + "'");
    if (unprivileged_) {
      // The user may write in the folder, so replacing the file by a rename would have worked. The
      // refusal has to come from the file's own mode.
      EXPECT_EQ(r.code, 1) << target;
      // The path told is the one given with -o, not the one its link leads to.
      EXPECT_EQ(r.err, "qorvel-convert: cannot write " + Path(target) + ": Permission denied\n");
      EXPECT_EQ(Read(Path("real/old.html")), "old page\n");
    } else {
      // Root's "> FILE" writes a read-only file; so does -o.
      EXPECT_EQ(r.code, 0) << target << ": " << r.err;
      EXPECT_EQ(Read(Path("real/old.html")), page_);
    }
    const struct stat after = Stat("real/old.html");
    // Where root's write succeeds the file stays read-only, with mode 0444 as before.
    EXPECT_EQ(after.st_mode, before.st_mode) << target;
    EXPECT_EQ(after.st_uid, before.st_uid) << target;
    ExpectOnly("real", {"old.html"});
  }
}

TEST_P(OutputTargetTest, NoPageReplacesItsInput) {
  fs::create_symlink("in.sql", Path("link.sql"));
  fs::create_hard_link(Path("in.sql"), Path("other.sql"));
  // Inode, link count and time are compared later, to notice a replacement or a rewrite that
  // leaves the same text.
  const struct stat before = Stat("in.sql");
  // The input by its own name, through a link, by another name.
  struct {
    std::string target, input, named;
  } cases[] = {
      {"in.sql", "'" + Path("in.sql") + "'", Path("in.sql")},
      {"link.sql", "'" + Path("in.sql") + "'", Path("in.sql")},
      {"other.sql", "'" + Path("link.sql") + "'", Path("link.sql")},
  };
  for (const auto& c : cases) {
    const Result r = Run(rules_ + "-o '" + Path(c.target) + "' " + c.input);
    EXPECT_EQ(r.code, 1) << c.target;
    EXPECT_EQ(r.err,
              "qorvel-convert: cannot write " + Path(c.target) + ": it is the input " + c.named + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Read(Path("in.sql")), "SELECT 1\n") << c.target;
    const struct stat after = Stat("in.sql");
    // A new file renamed into place would have another inode and would leave the old one with one
    // name fewer; the count of 2 is in.sql and other.sql.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
  }
  // Standard input read from the target.
  const Result r = Run(rules_ + "-o '" + Path("stdin") + "'", "SELECT 2\n");
  // Run feeds the program from the file "stdin", and -o names that same file. The input has no
  // name on the command line here, so the match has to come from the open file itself.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "qorvel-convert: cannot write " + Path("stdin") + ": it is the input standard input\n");
  EXPECT_EQ(Read(Path("stdin")), "SELECT 2\n");
}

TEST_P(OutputTargetTest, AHardLinkedTargetIsReplacedByItsName) {
  chmod(Path("real/old.html").c_str(), 0600);
  fs::create_hard_link(Path("real/old.html"), Path("real/other.html"));
  const Result r = Run(rules_ + "-o '" + Path("real/old.html") + "' '" + Path("in.sql") + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  // The name gets the page, with the mode it had; the other name keeps the old one.
  EXPECT_EQ(Read(Path("real/old.html")), page_);
  EXPECT_EQ(Read(Path("real/other.html")), "old page\n");
  // The two names shared one file before. Now each has a file of its own, so both counts are 1.
  EXPECT_EQ(Stat("real/old.html").st_nlink, 1u);
  // The mask drops the bits for the file type and keeps the permissions.
  EXPECT_EQ(Stat("real/old.html").st_mode & 07777, 0600u);
  EXPECT_EQ(Stat("real/other.html").st_nlink, 1u);
  ExpectOnly("real", {"old.html", "other.html"});
}

TEST_P(OutputTargetTest, ABatchPageOnAnInputFailsThatInputOnly) {
  Write("in/a.sql", "SELECT 'a'\n");
  Write("in/b.sql", "SELECT 'b'\n");
  Write("in/c.sql", "SELECT 'c'\n");
  Write("in/d.sql", "SELECT 'd'\n");
  fs::create_directories(Path("out"));
  // a's page would be the later input b, d's the earlier a, through a link
  // and by another name; b's and c's are made.
  fs::create_symlink(Path("in/b.sql"), Path("out/a.html"));
  // A second name for a.sql, so the page of d would land on an input through no link that could be
  // followed; the files themselves have to be compared.
  fs::create_hard_link(Path("in/a.sql"), Path("out/d.html"));
  // The inputs and the output folder were written after SetUp handed the folder over, so they are
  // handed over again here.
  if (unprivileged_ && geteuid() == 0) {
    ASSERT_EQ(std::system(("chown -R 65534:65534 '" + dir_ + "'").c_str()), 0);
  }
  std::string inputs;
  for (const char* name : {"a", "b", "c", "d"})
    inputs += " '" + Path(std::string("in/") + name + ".sql") + "'";
  const Result r = Run(rules_ + "-j 2 -d '" + Path("out") + "'" + inputs);
  EXPECT_EQ(r.code, 1);
  // Compared as one text without sorting: even with two threads these messages must come in the
  // order of the inputs, a before d.
  EXPECT_EQ(r.err, "qorvel-convert: cannot convert " + Path("in/a.sql") + ": its page " + Path("out/a.html") +
                       " is the input " + Path("in/b.sql") + "\nqorvel-convert: cannot convert " +
                       Path("in/d.sql") + ": its page " + Path("out/d.html") + " is the input " +
                       Path("in/a.sql") + "\n");
  EXPECT_EQ(Read(Path("in/a.sql")), "SELECT 'a'\n");
  EXPECT_EQ(Read(Path("in/b.sql")), "SELECT 'b'\n");
  EXPECT_TRUE(fs::is_symlink(Path("out/a.html")));
  // Still 2, so out/d.html and in/a.sql are the same file as before.
  EXPECT_EQ(Stat("out/d.html").st_nlink, 2u);
  EXPECT_EQ(Read(Path("out/b.html")), Run(rules_ + "'" + Path("in/b.sql") + "'").out);
  EXPECT_EQ(Read(Path("out/c.html")), Run(rules_ + "'" + Path("in/c.sql") + "'").out);
  // The entries for a and d are those the test put there; b and c are new, and no temporary file
  // is left.
  ExpectOnly("out", {"a.html", "b.html", "c.html", "d.html"});
}

// Bool() gives false and true, and the parameter's name becomes the last part of the test's name,
// so one half can be chosen with a filter.
INSTANTIATE_TEST_SUITE_P(AsEachUser, OutputTargetTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Unprivileged" : "Root"; });

// The other forms of the page: an RTF document, written as the page is (-o,
// -d), and the page with style attributes in place of its classes.
TEST_F(ConvertTest, RtfAndInlineStyles) {
  // Braces, which group text in RTF and have to be escaped there, and on the second line a
  // character outside Latin-1.
  const std::string sql = "SELECT 'a' -- {x}\n\xe8\xa1\xa8\n";
  EXPECT_EQ(Run("--format html", sql).out, Run("", sql).out);
  const Result rtf = Run("--format rtf", sql);
  EXPECT_EQ(rtf.code, 0) << rtf.err;
  EXPECT_EQ(rtf.out.rfind("{\\rtf1\\ansi\\ansicpg1252", 0), 0u) << rtf.out;
  EXPECT_NE(rtf.out.find("\\b\\i0 SELECT\\cf1\\b0\\i0  \\cf"), std::string::npos) << rtf.out;
  EXPECT_NE(rtf.out.find("-- \\{x\\}\\par\n\\cf1\\b0\\i0 \\f1 \\u-30616?}\n"), std::string::npos) << rtf.out;
  // The double-byte code page's characters keep their bytes as the fallback.
  const Result sjis = Run("--format rtf --codepage cp932", "\x95\x5c\n");
  EXPECT_NE(sjis.out.find("\\ansicpg932"), std::string::npos);
  EXPECT_NE(sjis.out.find("\\uc2\\u-30616\\'95\\'5c}"), std::string::npos) << sjis.out;
  EXPECT_EQ(Run("--format rtf -o '" + Path("page.rtf") + "'", sql).code, 0);
  EXPECT_EQ(Read(Path("page.rtf")), rtf.out);
  Write("in/one.sql", sql);
  EXPECT_EQ(Run("--format rtf -d '" + Path("out") + "' '" + Path("in/one.sql") + "'").code, 0);
  // In a batch the extension follows the format, so the page of one.sql is one.rtf and no .html is
  // made.
  EXPECT_EQ(Read(Path("out/one.rtf")), rtf.out);
  EXPECT_FALSE(fs::exists(Path("out/one.html")));

  const Result inlined = Run("--inline-css", sql);
  // The head is unchanged, style lines included; the attributes repeat the same colours on each
  // element, so the block keeps its look when it is copied out of the page.
  EXPECT_EQ(inlined.out,
            kHead +
                "<pre style=\"font-family:monospace;\">\n"
                "<span style=\"color:#0000ff;font-weight:bold;\">SELECT</span> "
                "<span style=\"color:#993333;\">'a'</span> <span style=\"color:#339933;\">-- {x}</span>\n"
                "\xe8\xa1\xa8\n</pre>\n</body></html>\n");
  // The fragment is the page without its head and without the tail "</body></html>" and LF, which
  // are 15 bytes.
  EXPECT_EQ(Run("--inline-css --fragment", sql).out,
            inlined.out.substr(kHead.size(), inlined.out.size() - kHead.size() - 15));
  // A missing and an unknown format, then options that belong to HTML output and are refused with
  // RTF instead of being ignored.
  for (const char* args : {"--format", "--format pdf", "--format rtf --inline-css", "--format rtf --fragment",
                           "--format rtf --eol crlf"}) {
    const Result r = Run(args, sql);
    EXPECT_EQ(r.code, 2) << args;
    EXPECT_NE(r.err.find("Usage: qorvel-convert"), std::string::npos) << args;
  }
}

}  // namespace
