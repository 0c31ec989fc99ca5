// qorvel-convert: the converter of the window program, for scripts, pipelines
// and large files. Streams its input, so memory stays bounded by the longest
// line; with -d it converts many files into a folder, on all processors.
#include <fcntl.h>
#include <langinfo.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Batch.h"
#include "ConvertOptions.h"
#include "DialectGuess.h"
#include "HtmlUnit.h"
#include "InputHead.h"
#include "OutputTarget.h"
#include "PageWriter.h"
#include "Progress.h"
#include "RuleChoice.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "qorvel-convert: %s\n", message.c_str());
  return 1;
}

void Tell(const std::string& message) { std::fprintf(stderr, "qorvel-convert: %s\n", message.c_str()); }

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

// What an input that is not UTF-8 but reads whole in a double-byte code page
// is told, or with --codepage auto converted in; "" for nothing to tell.
std::string TakeCodePage(std::string_view head, const std::string& inputName, const TOptions& opt,
                         TPageOptions& page) {
  const TCodePageGuess guess = GuessCodePage(head, head.size() < kGuessBytes);
  if (guess.codepage.empty()) return "";
  const std::string& cp = guess.codepage;
  std::string also;
  for (const std::string& other : guess.alsoReads) also += (also.empty() ? "" : ", ") + other;
  if (!also.empty()) also = " (less likely: " + also + ")";
  if (opt.codepage == "auto") {
    SetLeadByteSetByName(cp);
    if (!opt.charset) page.charset = HtmlCharsetOf(cp);
    page.codeset = cp;
    page.look.columns = TColumns::DoubleByte;
    return opt.verbose ? inputName + ": code page " + cp + ", not UTF-8" + also : "";
  }
  return inputName + " is not UTF-8 but reads as " + cp + " (" + HtmlCharsetOf(cp) + "): give --codepage " +
         cp + ", or --codepage auto" + also;
}

int ConvertOne(const TRuleChoice& choice, const TOptions& opt, const bool (&closedStd)[3]) {
  std::unique_ptr<TQorvel> converter;
  // Where the locale's code page has no double-byte characters and none is
  // named, the input's is looked at: bytes of one read as single ones would
  // put markup inside its characters. --codepage auto takes it.
  const bool autoCodePage = opt.codepage == "auto" && LeadByteSet.IsEmpty();
  // One set for every input is loaded first, so that a broken set is told
  // before anything is read; the rules are read in the code page, so an
  // input's own waits for it.
  if (choice.HeadBytes() == 0 && !autoCodePage) {
    const TChosenSet chosen = choice.Choose({});
    if (const std::optional<int> failed = Load(chosen.dataDir, converter)) return *failed;
    if (opt.verbose) Tell(chosen.why);
  }
  const std::string input = opt.inputs.empty() ? "-" : opt.inputs[0];
  const bool fromStdin = input == "-";
  const std::string inputName = fromStdin ? "standard input" : input;
  if (fromStdin && closedStd[STDIN_FILENO])
    return Fail("cannot read standard input: " + std::string(std::strerror(EBADF)));
  // "-o -" is standard output, as with every other converter.
  const std::optional<std::string> output = opt.output == "-" ? std::nullopt : opt.output;
  if (!output && closedStd[STDOUT_FILENO]) {
    return Fail("cannot write standard output: " + std::string(std::strerror(EBADF)));
  }
  const int fd = fromStdin ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("cannot read " + inputName + ": " + std::strerror(errno));

  try {
    struct stat in {};
    const bool known = fstat(fd, &in) == 0;
    const std::uint64_t size = known && S_ISREG(in.st_mode) ? static_cast<std::uint64_t>(in.st_size) : 0;
    // Before anything is read or written: a page never replaces its input,
    // and a target the shell would refuse is refused.
    if (output && known && IsSameFile(in, *output)) {
      return Fail("cannot write " + *output + ": it is the input " + inputName);
    }
    struct stat st {};
    const std::optional<int> own = output ? OwnDescriptor(*output) : std::nullopt;
    const bool inPlace = output && (own || (stat(output->c_str(), &st) == 0 && !S_ISREG(st.st_mode)));
    const std::string target = output && !inPlace ? WritableTarget(*output) : "";
    // Unasked, only a file is looked at: a pipe's start is not waited for.
    const bool lookAtCodePage = autoCodePage || (LeadByteSet.IsEmpty() && !opt.codepage && size > 0);
    TInputHead head(fd, std::max(choice.HeadBytes(), lookAtCodePage ? kGuessBytes : 0));
    TPageOptions page = opt.page;
    if (lookAtCodePage) {
      const std::string told = TakeCodePage(head.Head(), inputName, opt, page);
      if (!told.empty()) Tell(told);
    }
    if (!converter) {
      const TChosenSet chosen = choice.Choose(head.Head());
      if (opt.verbose) Tell(inputName + ": " + chosen.why);
      if (const std::optional<int> failed = Load(chosen.dataDir, converter)) return *failed;
    }
    TProgress progress(!opt.quiet, size);
    // One input gains little from more threads than this, and each holds a
    // converter and a part's output. A file shorter than kThreadedFrom is
    // converted sooner by one thread than their start takes; an input of
    // unknown length starts them once half that much is converted. The
    // thread that reads and writes needs a processor too: the others take
    // one fewer than there are, unless there are two at most.
    constexpr unsigned kMostThreads = 8;
    constexpr std::uint64_t kThreadedFrom = std::uint64_t{2} << 20;
    const unsigned processors = ProcessorCount();
    const unsigned threads =
        size > 0 && size < kThreadedFrom
            ? 1
            : std::min(opt.jobs.value_or(processors > 2 ? processors - 1 : processors), kMostThreads);
    const std::size_t startAfter = size > 0 ? 0 : kThreadedFrom / 2;
    TLineReader reader(head.Fd());
    if (!target.empty()) {
      TFileSink sink(target);
      ConvertStream(*converter, reader, sink, page, &progress, threads, startAfter);
      head.Finish();
      sink.Commit();
    } else {
      const int out = own ? *own : output ? open(output->c_str(), O_WRONLY | O_CLOEXEC) : STDOUT_FILENO;
      if (out < 0) throw TFileError(TFileError::Stage::Create, *output, std::strerror(errno));
      TFdSink sink(out, output ? *output : "standard output");
      ConvertStream(*converter, reader, sink, page, &progress, threads, startAfter);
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
  // A large buffer comes from the heap and goes back to it, rather than to
  // the system: unmapping memory that threads have touched makes every
  // processor they ran on drop its cached translations, which costs more
  // than a page's worth of conversion each time.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // And each thread's heap grows in large steps: a step changes the
  // program's memory map, during which every other thread's first touch of
  // a page waits. The steps are address space only, not memory in use.
  mallopt(M_TOP_PAD, 4 << 20);
  // A closed standard descriptor is held by /dev/null, so that no file opened
  // later takes its number and is read as the input or written as the page.
  bool closedStd[3] = {};
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closedStd[fd] = true;
    const int held = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (held != fd) return 1;
  }
  // Of the locale, only the code page and the language of the system's
  // messages count here; loading its other parts would cost every run.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  TOptions opt;
  if (const std::optional<int> done = ParseOptions(argc, argv, opt)) return *done;
  RemoveTemporariesOnSignals();

  // auto starts from the locale's; an input that reads in another takes it.
  const bool named = opt.codepage && *opt.codepage != "auto";
  if (named) {
    if (!SetLeadByteSetByName(*opt.codepage)) {
      return BadUsage("unknown code page " + *opt.codepage + ": cp932, cp936, cp949, cp950, none or auto");
    }
  } else {
    SetLeadByteSetFromLocale();
  }
  opt.page.charset = opt.charset ? *opt.charset
                     : named     ? HtmlCharsetOf(*opt.codepage)
                                 : HtmlCharsetOfLocale();
  opt.page.codeset = named ? *opt.codepage : nl_langinfo(CODESET);

  opt.page.look.columns = !LeadByteSet.IsEmpty() ? TColumns::DoubleByte
                          : (named ? HtmlCharsetOf(*opt.codepage) : HtmlCharsetOfLocale()) == "UTF-8"
                              ? TColumns::Utf8
                              : TColumns::Bytes;
  if (opt.printStyle) {
    std::string sheet;
    for (const AnsiText& rule : PageStyleSheet(opt.page.look))
      sheet += rule + std::string(LineEndText(opt.page.lineEnd));
    return PrintAndExit(sheet);
  }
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
