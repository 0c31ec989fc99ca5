// qorvel-convert on input that is large, binary or broken, and on rule sets
// and outputs that fail: each ends with a clear message and exit code, no
// hang and no lost byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "page_checker.h"
#include "process.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro above under -fsanitize=address. Testing a constant instead of the macro
// keeps the guarded checks compiled in both builds.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// All runs of a test share the files out and err, so Out() and Err() speak only of the latest run;
// read them before converting again.
class BadInputTest : public TempFolderTest {
 protected:
  // Runs qorvel-convert; its output and messages land in out and err.
  TProcessResult Convert(std::vector<std::string> args, const std::string& input = "/dev/null") {
    // The fixed options go in front, so a test's own options and its input path keep their order
    // after them.
    args.insert(args.begin(), {QORVEL_CONVERT, "--charset", "UTF-8"});
    // With /dev/null as the default standard input, a run that names no input file converts an
    // empty text instead of waiting for one.
    return RunProcess(args, input, Path("out"), Path("err"));
  }
  std::string Out() const { return Read(Path("out")); }
  std::string Err() const { return Read(Path("err")); }

  // Converts bytes with the shipped rules and checks that the page reads back.
  void ExpectReadsBack(const std::string& bytes, long peakKiBBelow) {
    Write("input", bytes);
    const TProcessResult r = Convert({Path("input")});
    EXPECT_EQ(r.code, 0) << Err();
    EXPECT_FALSE(r.timedOut);
    // Even a warning on a successful run fails here, not just a non-zero exit code.
    EXPECT_EQ(Err(), "");
    EXPECT_EQ(page_checker::Check(bytes, Out()), "");
    // The sanitizers' shadow memory and quarantine say nothing of the program's own.
    if (!kSanitized) {
      EXPECT_LT(r.peakKiB, peakKiBBelow);
    }
  }
};

// Peak memory is measured in KiB, so 32 * kMiB is 32768 KiB, that is 32 MiB.
constexpr long kMiB = 1024;  // in KiB

TEST_F(BadInputTest, BinaryNulAndInvalidUtf8ReadBack) {
  // The standard fixes this generator's sequence, so the fixed seed gives the same bytes on each
  // run and a failure can be repeated.
  std::mt19937 rng(5);
  std::string binary(1 << 20, '\0');
  for (char& c : binary) c = static_cast<char>(rng());
  ExpectReadsBack(binary, 32 * kMiB);
  // The length is needed because a plain literal would end at its first NUL, right after SELECT.
  // 26 is the 25 bytes written plus the literal's own terminator; change it along with the text.
  ExpectReadsBack(std::string("SELECT\0'a\0b' -- \0\n\0/*\0*/\0", 26), 32 * kMiB);
  // In turn: a lead byte without its continuation, two bytes that UTF-8 never uses, sequences cut
  // short by a space and by the line end, and an overlong form right before characters that need
  // escaping.
  ExpectReadsBack("SELECT '\xC3\x28 \xFF\xFE' FROM \xE2\x82 t; -- \xF0\x9F\x98\n\xC0\xAF<&>\n", 32 * kMiB);
}

TEST_F(BadInputTest, HugeLineIsConvertedWholeInBoundedMemory) {
  // Grows to just over 64 MiB without a line break, so the limit below comes to about 524288 KiB,
  // eight times the line.
  std::string line = "INSERT INTO t VALUES ";
  while (line.size() < (64u << 20)) line += "(1, 'it''s <a & b>', NULL /* x */), ";
  line += "(0);";
  // The line is held whole a few times over (read, escaped, converted), never more.
  ExpectReadsBack(line + "\n", static_cast<long>(line.size() / 1024) * 8);
}

TEST_F(BadInputTest, MillionEmptyLinesInSmallMemory) {
  const std::string input(1000000, '\n');
  ExpectReadsBack(input, 32 * kMiB);
  const std::string page = Out();
  // Each input line break must come out once; the other 9 belong to the page around the text, so
  // changing that frame changes this number.
  EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 1000000 + 9);
}

TEST_F(BadInputTest, InputThatIsNoReadableFile) {
  // On Linux a folder can be opened for reading and only the read fails, while a missing file
  // fails on opening; both must give the same form of message.
  fs::create_directories(Path("folder"));
  TProcessResult r = Convert({Path("folder")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Err(), "qorvel-convert: cannot read " + Path("folder") + ": Is a directory\n");
  r = Convert({Path("missing.sql")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Err(), "qorvel-convert: cannot read " + Path("missing.sql") + ": No such file or directory\n");
}

TEST_F(BadInputTest, LargeRuleSetsLoad) {
  std::string words = "[w]\n[/w]\n";
  for (int i = 0; i < 100000; ++i) words += "W" + std::to_string(i) + "\n";
  Write("dat/words.txt", words);
  std::string entry;
  // Odd entries name files that do not exist and even ones are no rule at all. The one usable
  // entry comes last, so loading must get past all 10000.
  for (int i = 0; i < 10000; ++i)
    entry += i % 2 ? "WORD,missing" + std::to_string(i) + ".txt\n" : "junk line\n";
  entry += "WORD,words.txt\n";
  Write("dat/__entry.txt", entry);
  // The list runs from W0 to W99999. w0 must match despite its case and keep it, and W100000 must
  // stay unmarked although it begins with the listed W10000.
  Write("input", "W99999 w0 W100000\n");
  const TProcessResult r = Convert({"--fragment", "--data", Path("dat"), Path("input")});
  EXPECT_EQ(r.code, 0) << Err();
  EXPECT_EQ(Out(), "<pre class=\"code\">\n[w]W99999[/w] [w]w0[/w] W100000\n</pre>\n");
}

TEST_F(BadInputTest, FifoRuleFileIsSkippedWithoutWaiting) {
  Write("dat/__entry.txt", "WORD,fifo.txt\nWORD,w.txt\n");
  Write("dat/w.txt", "[w]\n[/w]\nSELECT\n");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. If
  // mkfifo failed, the entry would merely name a missing file and the test would prove nothing,
  // hence the ASSERT.
  ASSERT_EQ(mkfifo(Path("dat/fifo.txt").c_str(), 0600), 0);
  Write("input", "SELECT 1\n");
  const TProcessResult r = Convert({"--fragment", "--data", Path("dat"), Path("input")});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.code, 0) << Err();
  // The entry after the FIFO still takes effect: only that one file is skipped, not the rest of
  // the set.
  EXPECT_EQ(Out(), "<pre class=\"code\">\n[w]SELECT[/w] 1\n</pre>\n");
}

TEST_F(BadInputTest, OutputThatCannotBeWritten) {
  TProcessResult r = Convert({"-o", Path("no/such/page.html")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Err(),
            "qorvel-convert: cannot create " + Path("no/such/page.html") + ": No such file or directory\n");
  fs::create_directories(Path("folder"));
  r = Convert({"-o", Path("folder")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Err(), "qorvel-convert: cannot create " + Path("folder") + ": Is a directory\n");
  EXPECT_TRUE(fs::is_directory(Path("folder")));
  // /dev/full opens normally but refuses each write for lack of space, so the message says "write"
  // and not "create". The page around an empty text is enough to reach it.
  if (fs::exists("/dev/full")) {
    r = Convert({"-o", "/dev/full"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Err(), "qorvel-convert: cannot write /dev/full: No space left on device\n");
  }
}

TEST_F(BadInputTest, FileSizeLimitLeavesTheTargetUntouched) {
  // A real write fault: the file-size limit stops the write part-way.
  Write("page.html", "earlier page");
  std::string input;
  while (input.size() < (1u << 20)) input += "SELECT 'a' FROM t; -- comment\n";
  Write("input", input);
  // An ignored signal stays ignored across exec, so the write past the limit returns an error
  // instead of SIGXFSZ killing the program. The limit is 64 blocks of at most 1 KiB, far below a
  // page made from 1 MiB of input. exec also makes the shell's exit code the program's own.
  const std::string script = "trap '' XFSZ; ulimit -f 64; exec '" + std::string(QORVEL_CONVERT) + "' -o '" +
                             Path("page.html") + "' '" + Path("input") + "'";
  const TProcessResult r = RunProcess({"/bin/sh", "-c", script}, "/dev/null", Path("out"), Path("err"));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Err(), "qorvel-convert: cannot write " + Path("page.html") + ": File too large\n");
  EXPECT_EQ(Read(Path("page.html")), "earlier page");
  // No name starting with a dot may be left in the folder; the iterator itself leaves out "." and
  // "..".
  for (const auto& e : fs::directory_iterator(dir_)) EXPECT_NE(e.path().filename().string()[0], '.');
}

// The folder's names other than those given.
std::vector<std::string> OtherFiles(const std::string& dir, std::initializer_list<std::string> known) {
  std::vector<std::string> out;
  // The iteration order is unspecified and subfolders are not entered, so the result suits a
  // comparison with an empty list, which prints stray names when it fails.
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
  }
  return out;
}

TEST_F(BadInputTest, OutOfMemoryIsAnErrorThatLeavesNothing) {
  // An address-space limit makes allocation fail; the sanitizers' shadow
  // memory would not fit under it.
  if (kSanitized) GTEST_SKIP() << "address-space limits do not work under the sanitizers";
  Write("page.html", "earlier page");
  // args is pasted into a shell command, so callers quote their paths and may add redirections.
  // The limit is in KiB: 614400 is 600 MiB.
  const auto run = [&](const std::string& args) {
    const std::string script = "ulimit -v 614400; exec '" + std::string(QORVEL_CONVERT) + "' " + args;
    return RunProcess({"/bin/sh", "-c", script}, "/dev/null", Path("out"), Path("err"));
  };
  // An endless line, and a line of 200 MiB that cannot be held.
  TProcessResult r = run("-o '" + Path("page.html") + "' /dev/zero");
  // /dev/zero yields NUL bytes without end and no line break, so the line being read grows until
  // an allocation fails.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Err(), "qorvel-convert: out of memory converting /dev/zero\n");
  EXPECT_EQ(Read(Path("page.html")), "earlier page");
  EXPECT_EQ(OtherFiles(dir_, {"page.html", "out", "err"}), std::vector<std::string>{});
  r = run("-o '" + Path("page.html") + "' - < /dev/zero");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Err(), "qorvel-convert: out of memory converting standard input\n");
  // A rule set too large to load.
  std::string words = "[w]\n[/w]\n";
  while (words.size() < (1u << 20)) words += "WORD" + std::to_string(words.size()) + "\n";
  // Naming each word by the list's size so far keeps them distinct: the two tag lines take 9
  // bytes, giving WORD9, then 15 bytes give WORD15.
  Write("dat/words.txt", words);
  std::string entry;
  // 300 entries of about 1 MiB make some 300 MiB of word text alone; the test counts on the loaded
  // rules outgrowing the 600 MiB limit.
  for (int i = 0; i < 300; ++i) entry += "WORD,words.txt\n";
  Write("dat/__entry.txt", entry);
  r = run("--data '" + Path("dat") + "' /dev/null");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Err(), "qorvel-convert: out of memory reading the rule set\n");
}

TEST_F(BadInputTest, SignalDuringOutputLeavesTheTargetAndNoFile) {
  Write("page.html", "earlier page");
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t pid = 0;
    const std::string target = Path("page.html");
    const char* argv[] = {QORVEL_CONVERT, "-o", target.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    // While the child held a copy of the write end, closing the parent's copy could not bring it
    // end of file.
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    ASSERT_EQ(posix_spawn(&pid, QORVEL_CONVERT, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Once the parent gives up the read end, a child that dies early ends the write below rather
    // than leaving it blocked on a full pipe.
    close(pipeFds[0]);
    // Part of the input, then the signal while the page is being written.
    std::string part;
    // 20000 lines of 42 bytes make 840000 bytes. A Linux pipe holds 64 KiB by default, so once the
    // write completes the child has taken in most of them.
    for (int i = 0; i < 20000; ++i) part += "SELECT 'a' FROM t; -- part of a long dump\n";
    ASSERT_TRUE(WriteAll(pipeFds[1], part));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    // Closed only after the child is gone: an earlier close would mean end of input, and the
    // program could finish the page before the signal came.
    close(pipeFds[1]);
    // The program must die of the signal itself; an ordinary exit, whatever its code, does not
    // pass.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
    EXPECT_EQ(Read(Path("page.html")), "earlier page") << sig;
    // This test starts the program without RunProcess, so there are no out and err files to leave
    // out of the check.
    EXPECT_EQ(OtherFiles(dir_, {"page.html"}), std::vector<std::string>{}) << sig;
  }
}

TEST_F(BadInputTest, OutputKeepsModeFitsLongNamesAndNeverReadsItself) {
  Write("input", "SELECT 1\n");
  // A private page stays private.
  Write("page.html", "old");
  fs::permissions(Path("page.html"), fs::perms::owner_read | fs::perms::owner_write);
  TProcessResult r = Convert({"-o", Path("page.html"), Path("input")});
  EXPECT_EQ(r.code, 0) << Err();
  EXPECT_EQ(fs::status(Path("page.html")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(Read(Path("page.html")), "old");
  // A name as long as the folder allows.
  const std::string longName = Path(std::string(255, 'p'));
  // 255 bytes is the usual limit for a file name on Linux, so a helper file named by adding to the
  // target's name could not be created.
  r = Convert({"-o", longName, Path("input")});
  EXPECT_EQ(r.code, 0) << Err();
  EXPECT_EQ(Read(longName), Read(Path("page.html")));
  // With standard input closed, no file the program opens is read in its place.
  const std::string script = "exec '" + std::string(QORVEL_CONVERT) + "' -o '" + Path("new.html") + "' <&-";
  // An open takes the lowest free descriptor, so with 0 closed the first file opened could pass
  // for standard input. The run must fail and leave no new page.
  r = RunProcess({"/bin/sh", "-c", script}, "/dev/null", Path("out"), Path("err"));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Err(), "qorvel-convert: cannot read standard input: Bad file descriptor\n");
  EXPECT_FALSE(fs::exists(Path("new.html")));
  // A closed standard output is no page.
  const std::string noOut = "exec '" + std::string(QORVEL_CONVERT) + "' '" + Path("input") + "' >&-";
  // Likewise, with descriptor 1 closed, a file opened by the program could land there and receive
  // the page.
  r = RunProcess({"/bin/sh", "-c", noOut}, "/dev/null", Path("out"), Path("err"));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Err(), "qorvel-convert: cannot write standard output: Bad file descriptor\n");
}

// Every file of the real-world corpus, when it is at hand.
TEST_F(BadInputTest, CorpusPagesReadBack) {
  fs::path corpus;
  // The cast gives both list elements one type, as getenv returns a non-const pointer. A null or a
  // path that is no folder falls through to the shared corpus.
  for (const char* c :
       {static_cast<const char*>(std::getenv("QORVEL_CORPUS")), QORVEL_SOURCE_DIR "/../shared/corpus/real"}) {
    if (c != nullptr && fs::is_directory(c)) {
      corpus = c;
      break;
    }
  }
  if (corpus.empty()) GTEST_SKIP() << "no corpus: set QORVEL_CORPUS to a folder of .sql files";
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(corpus)) {
    if (e.path().extension() != ".sql") continue;
    const TProcessResult r = Convert({e.path().string()});
    ASSERT_EQ(r.code, 0) << e.path() << ": " << Err();
    ASSERT_EQ(page_checker::Check(Read(e.path().string()), Out()), "") << e.path();
    ++files;
  }
  // Guards against passing on a wrong or nearly empty folder; a folder in QORVEL_CORPUS must
  // therefore hold more than 100 .sql files too.
  EXPECT_GT(files, 100);
}

TEST_F(BadInputTest, EverySetsPagesReadBack) {
  // Every set's quoting kinds close what they open: each page reads back.
  // Of the shared corpus every tenth file; of a folder in QORVEL_CORPUS
  // (a collection of dumps, say) every file.
  const char* given = std::getenv("QORVEL_CORPUS");
  // Unlike the test above, a given path that is no folder skips the test instead of falling back
  // to the shared corpus.
  const fs::path corpus = given != nullptr ? given : QORVEL_SOURCE_DIR "/../shared/corpus/real";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus: set QORVEL_CORPUS to a folder of .sql files";
  std::vector<std::string> inputs;
  for (const auto& e : fs::recursive_directory_iterator(corpus)) {
    if (e.path().extension() == ".sql") inputs.push_back(e.path().string());
  }
  // Folder order is unspecified; sorting makes the stride pick the same files each time, such as
  // 0, 10 and 20 out of 25.
  std::sort(inputs.begin(), inputs.end());
  const std::size_t stride = given != nullptr ? 1 : 10;
  std::vector<std::string> sets;
  for (const auto& e : fs::directory_iterator(fs::path(QORVEL_CONVERT).parent_path() / "rules"))
    sets.push_back(e.path().filename().string());
  // Fails when sets are missing from the folder beside the program, which would otherwise only
  // shorten the loop unnoticed.
  ASSERT_GE(sets.size(), 7u);
  for (const std::string& set : sets) {
    for (std::size_t i = 0; i < inputs.size(); i += stride) {
      const TProcessResult r = Convert({"--rules", set, inputs[i]});
      ASSERT_EQ(r.code, 0) << set << " " << inputs[i] << ": " << Err();
      ASSERT_EQ(page_checker::Check(Read(inputs[i]), Out()), "") << set << " " << inputs[i];
    }
  }
}

}  // namespace
