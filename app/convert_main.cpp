// qorvel-convert: the converter of the window program, for scripts, pipelines
// and large files. Streams its input, so memory stays bounded by the longest
// line; with -d it converts many files into a folder, on all processors.
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Batch.h"
#include "DialectGuess.h"
#include "HtmlUnit.h"
#include "InputHead.h"
#include "PageWriter.h"
#include "Progress.h"
#include "RuleChoice.h"

namespace {

constexpr const char* kUsage =
    "Usage: qorvel-convert [options] [-o FILE] [INPUT]\n"
    "       qorvel-convert [options] -d OUTDIR [-r] [-j N] INPUT...\n"
    "       qorvel-convert --check-rules [--data DIR | --rules NAME]\n"
    "Converts SQL to a highlighted HTML page. Reads INPUT, or standard input when\n"
    "INPUT is absent or \"-\"; writes standard output, or FILE with -o. With -d,\n"
    "converts every INPUT to OUTDIR/NAME.html, NAME being its file name without\n"
    "its last extension.\n"
    "\n"
    "  --data DIR       load the rule set from DIR instead of dat/ beside the program\n"
    "  --rules NAME     load the rule set rules/NAME beside the program (postgresql,\n"
    "                   mysql, sqlserver, oracle, inline); --rules list lists them\n"
    "  --rules auto     for each INPUT, the set of rules/ its first 64 KiB point to\n"
    "                   (a dump's header, backticks, \"::\" casts...), else dat/\n"
    "  --codepage NAME  cp932, cp936, cp949, cp950 or none, instead of the locale's\n"
    "  --charset NAME   the character set the page declares, instead of the code\n"
    "                   page's (Shift_JIS, GBK, EUC-KR, Big5 or UTF-8); none\n"
    "                   declares none\n"
    "  --fragment       write only the pre block, without the page around it\n"
    "  --eol lf|crlf    end every output line with LF (default) or CR LF\n"
    "  --format F       html (the page, the default) or rtf (an RTF document of its\n"
    "                   text, colours and weights; with -d, OUTDIR/NAME.rtf)\n"
    "  --inline-css     write style attributes in place of the classes the page's\n"
    "                   style sheet defines\n"
    "  -o FILE          write FILE whole, or leave it untouched on failure\n"
    "  -d OUTDIR        convert each INPUT to a page in OUTDIR, each written whole\n"
    "  -r               with -d: walk INPUT folders for *.sql, keeping their layout\n"
    "  -j N             with -d: convert N files at a time (default: the number of\n"
    "                   processors)\n"
    "  --check-rules    check the rule set (--data DIR, --rules NAME, or dat/)\n"
    "                   instead of converting: each problem as FILE:LINE:\n"
    "                   error|warning: ...\n"
    "  --quiet          show no progress line on a terminal\n"
    "  --verbose        tell on standard error which rule set converts each INPUT\n"
    "                   and why\n"
    "  --version        show the version\n"
    "  --help           show this help\n";

struct TOptions {
  std::string dataDir;
  std::optional<std::string> codepage;
  std::optional<std::string> charset;
  TPageOptions page;
  std::optional<std::string> output;
  std::optional<std::string> outDir;
  bool recurse = false;
  std::optional<unsigned> jobs;
  bool quiet = false;
  bool checkRules = false;
  bool guess = false;  // --rules auto
  bool verbose = false;
  std::vector<std::string> inputs;
  bool inlineCss = false;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "qorvel-convert: %s\n", message.c_str());
  return 1;
}

int BadUsage(const std::string& message) {
  std::fprintf(stderr, "qorvel-convert: %s\n%s", message.c_str(), kUsage);
  return 2;
}

void Tell(const std::string& message) { std::fprintf(stderr, "qorvel-convert: %s\n", message.c_str()); }

int PrintAndExit(const char* text) {
  std::fputs(text, stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// The rule sets beside the program, one name a line.
int ListRuleSets() {
  std::string text;
  for (const std::string& name : RuleSetsIn(RuleSetsDir())) text += name + "\n";
  return PrintAndExit(text.c_str());
}

// Returns an exit code when the arguments end the run (help, bad usage).
std::optional<int> ParseOptions(int argc, char** argv, TOptions& opt) {
  bool data = false;
  bool rules = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      return PrintAndExit(kUsage);
    } else if (arg == "--version") {
      return PrintAndExit("qorvel-convert " QORVEL_VERSION "\n");
    } else if (arg == "--data") {
      if (!value(v)) return BadUsage("--data needs a folder");
      opt.dataDir = v.empty() || v.back() == '/' ? v : v + "/";
      data = true;
    } else if (arg == "--rules") {
      if (!value(v) || v.empty() ||
          v.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") !=
              std::string::npos) {
        return BadUsage("--rules takes the name of a rule set (letters, digits, \"_\", \"-\"), or list");
      }
      if (v == "list") return ListRuleSets();
      opt.guess = v == "auto";
      opt.dataDir = opt.guess ? "" : RuleSetsDir() + v + "/";
      rules = true;
    } else if (arg == "--codepage") {
      if (!value(v)) return BadUsage("--codepage needs a name");
      opt.codepage = v;
    } else if (arg == "--charset") {
      if (!value(v) || !IsCharsetName(v)) {
        return BadUsage("--charset takes a name of letters, digits, \"-\", \"_\", \".\" and \":\", or none");
      }
      opt.charset = v == "none" ? "" : v;
    } else if (arg == "--fragment") {
      opt.page.fragment = true;
    } else if (arg == "--eol") {
      if (!value(v) || (v != "lf" && v != "crlf")) return BadUsage("--eol takes lf or crlf");
      opt.page.lineEnd = v == "lf" ? TLineEnd::Lf : TLineEnd::CrLf;
    } else if (arg == "-o") {
      if (!value(v) || v.empty()) return BadUsage("-o needs a file name");
      opt.output = v;
    } else if (arg == "-d") {
      if (!value(v) || v.empty()) return BadUsage("-d needs a folder");
      opt.outDir = v;
    } else if (arg == "-r") {
      opt.recurse = true;
    } else if (arg == "-j") {
      char* end = nullptr;
      errno = 0;
      const unsigned long n = value(v) ? std::strtoul(v.c_str(), &end, 10) : 0;
      if (v.empty() || end == nullptr || *end != '\0' || errno != 0 || n == 0 || n > 4096) {
        return BadUsage("-j takes a number of files from 1 to 4096");
      }
      opt.jobs = static_cast<unsigned>(n);
    } else if (arg == "--check-rules") {
      opt.checkRules = true;
    } else if (arg == "--quiet" || arg == "-q") {
      opt.quiet = true;
    } else if (arg == "--verbose" || arg == "-v") {
      opt.verbose = true;
    } else if (arg == "--format") {
      if (!value(v) || (v != "html" && v != "rtf")) return BadUsage("--format takes html or rtf");
      opt.page.form = v == "rtf" ? TPageForm::Rtf : TPageForm::Html;
    } else if (arg == "--inline-css") {
      opt.inlineCss = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return BadUsage("unknown option " + arg);
    } else {
      opt.inputs.push_back(arg);
    }
  }
  if (opt.page.form == TPageForm::Rtf) {
    if (opt.inlineCss) return BadUsage("--inline-css goes with --format html");
    if (opt.page.fragment) return BadUsage("--fragment goes with --format html: an RTF document is whole");
    if (opt.page.lineEnd != TLineEnd::Lf) return BadUsage("--eol crlf goes with --format html");
  } else if (opt.inlineCss) {
    opt.page.form = TPageForm::InlineCss;
  }
  if (data && rules) return BadUsage("--data and --rules do not go together: each names the rule set");
  if (opt.checkRules && (opt.outDir || opt.output || !opt.inputs.empty())) {
    return BadUsage("--check-rules takes no INPUT, -o or -d");
  }
  if (opt.checkRules && opt.guess)
    return BadUsage("--check-rules checks one rule set: --rules NAME or --data DIR");
  if (opt.outDir) {
    if (opt.output) return BadUsage("-o and -d do not go together");
    if (opt.inputs.empty()) return BadUsage("-d needs at least one INPUT");
    for (const std::string& input : opt.inputs) {
      if (input == "-") return BadUsage("-d takes files and folders, not standard input");
    }
  } else {
    if (opt.recurse || opt.jobs) return BadUsage("-r and -j go with -d");
    if (opt.inputs.size() > 1) return BadUsage("more than one INPUT (use -d OUTDIR for many)");
  }
  return std::nullopt;
}

// Prints every finding, then a summary; 1 when any is an error.
int CheckRules(const std::string& dataDir) {
  const TRuleSetReport report = CheckRuleSet(dataDir);
  for (const TRuleFinding& f : report.findings) std::printf("%s\n", FindingText(f).c_str());
  const std::size_t errors = report.Count(TRuleFinding::TSeverity::Error);
  const std::size_t warnings = report.Count(TRuleFinding::TSeverity::Warning);
  const auto count = [](std::size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  std::printf("%s: %s, %s (%s, %s)\n", dataDir.c_str(), count(errors, "error").c_str(),
              count(warnings, "warning").c_str(), count(report.files, "rule file").c_str(),
              count(report.rules, "rule").c_str());
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return Fail("cannot write standard output");
  return errors > 0 ? 1 : 0;
}

// The converter for a rule set, or an exit code after the message.
std::optional<int> Load(const std::string& dataDir, std::unique_ptr<TQorvel>& converter) {
  try {
    converter = std::make_unique<TQorvel>(dataDir);
  } catch (const TLoadError& e) {
    return Fail(e.what());
  } catch (const std::bad_alloc&) {
    return Fail("out of memory reading the rule set");
  }
  return std::nullopt;
}

int ConvertOne(const TRuleChoice& choice, const TOptions& opt, const bool (&closedStd)[3]) {
  std::unique_ptr<TQorvel> converter;
  // One set for every input is loaded first, so that a broken set is told
  // before anything is read.
  if (choice.HeadBytes() == 0) {
    const TChosenSet chosen = choice.Choose({});
    if (const std::optional<int> failed = Load(chosen.dataDir, converter)) return *failed;
    if (opt.verbose) Tell(chosen.why);
  }
  const std::string input = opt.inputs.empty() ? "-" : opt.inputs[0];
  const bool fromStdin = input == "-";
  const std::string inputName = fromStdin ? "standard input" : input;
  if (fromStdin && closedStd[STDIN_FILENO])
    return Fail("cannot read standard input: " + std::string(std::strerror(EBADF)));
  if (!opt.output && closedStd[STDOUT_FILENO]) {
    return Fail("cannot write standard output: " + std::string(std::strerror(EBADF)));
  }
  const int fd = fromStdin ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("cannot read " + inputName + ": " + std::strerror(errno));

  try {
    struct stat in {};
    const std::uint64_t size =
        fstat(fd, &in) == 0 && S_ISREG(in.st_mode) ? static_cast<std::uint64_t>(in.st_size) : 0;
    TInputHead head(fd, choice.HeadBytes());
    if (!converter) {
      const TChosenSet chosen = choice.Choose(head.Head());
      if (opt.verbose) Tell(inputName + ": " + chosen.why);
      if (const std::optional<int> failed = Load(chosen.dataDir, converter)) return *failed;
    }
    TProgress progress(!opt.quiet, size);
    TLineReader reader(head.Fd());
    struct stat st {};
    if (opt.output && !(stat(opt.output->c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
      TFileSink sink(*opt.output);
      ConvertStream(*converter, reader, sink, opt.page, &progress);
      head.Finish();
      sink.Commit();
    } else {
      const int out = opt.output ? open(opt.output->c_str(), O_WRONLY | O_CLOEXEC) : STDOUT_FILENO;
      if (out < 0) throw TFileError(TFileError::Stage::Create, *opt.output, std::strerror(errno));
      TFdSink sink(out, opt.output ? *opt.output : "standard output");
      ConvertStream(*converter, reader, sink, opt.page, &progress);
      sink.Flush();
      head.Finish();
    }
  } catch (const std::system_error& e) {
    return Fail("cannot read " + inputName + ": " + std::strerror(e.code().value()));
  } catch (const TFileError& e) {
    return Fail(e.what());
  } catch (const std::bad_alloc&) {
    // The sink is gone with its temporary file; a target is untouched.
    return Fail("out of memory converting " + inputName);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard descriptor is held by /dev/null, so that no file opened
  // later takes its number and is read as the input or written as the page.
  bool closedStd[3] = {};
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closedStd[fd] = true;
    const int held = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (held != fd) return 1;
  }
  std::setlocale(LC_ALL, "");
  TOptions opt;
  if (const std::optional<int> done = ParseOptions(argc, argv, opt)) return *done;
  RemoveTemporariesOnSignals();

  if (opt.codepage) {
    if (!SetLeadByteSetByName(*opt.codepage)) return BadUsage("unknown code page " + *opt.codepage);
  } else {
    SetLeadByteSetFromLocale();
  }
  opt.page.charset = opt.charset    ? *opt.charset
                     : opt.codepage ? HtmlCharsetOf(*opt.codepage)
                                    : HtmlCharsetOfLocale();
  opt.page.codeset = opt.codepage ? *opt.codepage : nl_langinfo(CODESET);

  if (opt.checkRules) return CheckRules(opt.dataDir.empty() ? DataDir() : opt.dataDir);
  const std::unique_ptr<TRuleChoice> choice =
      opt.guess ? std::unique_ptr<TRuleChoice>(std::make_unique<TGuessedSet>(RuleSetsDir(), DataDir()))
                : std::make_unique<TOneSet>(opt.dataDir.empty() ? DataDir() : opt.dataDir);
  if (!opt.outDir) return ConvertOne(*choice, opt, closedStd);
  TLoadedSets sets;
  if (choice->HeadBytes() == 0) {
    const TChosenSet chosen = choice->Choose({});
    try {
      sets.Get(chosen.dataDir);
    } catch (const TLoadError& e) {
      return Fail(e.what());
    } catch (const std::bad_alloc&) {
      return Fail("out of memory reading the rule set");
    }
    if (opt.verbose) Tell(chosen.why);
  }
  try {
    return ConvertBatch(
        *choice, sets, opt.inputs,
        {*opt.outDir, opt.recurse, opt.jobs.value_or(ProcessorCount()), opt.quiet, opt.verbose}, opt.page);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory converting " + *opt.outDir);
  }
}
