// qorvel-convert: the converter of the window program, for scripts, pipelines
// and large files. Streams its input, so memory stays bounded by the longest line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "HtmlUnit.h"

namespace {

constexpr const char* kUsage =
    "Usage: qorvel-convert [--data DIR] [--codepage NAME] [--charset NAME] [--fragment]\n"
    "                      [--eol lf|crlf] [-o FILE] [INPUT]\n"
    "Converts SQL to a highlighted HTML page. Reads INPUT, or standard input when\n"
    "INPUT is absent or \"-\"; writes standard output, or FILE with -o.\n"
    "\n"
    "  --data DIR       load the rule set from DIR instead of dat/ beside the program\n"
    "  --codepage NAME  cp932, cp936, cp949, cp950 or none, instead of the locale's\n"
    "  --charset NAME   the character set the page declares, instead of the code\n"
    "                   page's (Shift_JIS, GBK, EUC-KR, Big5 or UTF-8); none\n"
    "                   declares none\n"
    "  --fragment       write only the pre block, without the page around it\n"
    "  --eol lf|crlf    end every output line with LF (default) or CR LF\n"
    "  -o FILE          write FILE whole, or leave it untouched on failure\n"
    "  --help           show this help\n";

struct TOptions {
  std::string dataDir;
  std::optional<std::string> codepage;
  std::optional<std::string> charset;
  bool fragment = false;
  TLineEnd lineEnd = TLineEnd::Lf;
  std::optional<std::string> output;
  std::string input = "-";
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "qorvel-convert: %s\n", message.c_str());
  return 1;
}

int BadUsage(const std::string& message) {
  std::fprintf(stderr, "qorvel-convert: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// Returns an exit code when the arguments end the run (help, bad usage).
std::optional<int> ParseOptions(int argc, char** argv, TOptions& opt) {
  bool haveInput = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    } else if (arg == "--data") {
      if (!value(v)) return BadUsage("--data needs a folder");
      opt.dataDir = v.empty() || v.back() == '/' ? v : v + "/";
    } else if (arg == "--codepage") {
      if (!value(v)) return BadUsage("--codepage needs a name");
      opt.codepage = v;
    } else if (arg == "--charset") {
      if (!value(v) || !IsCharsetName(v)) {
        return BadUsage("--charset takes a name of letters, digits, \"-\", \"_\", \".\" and \":\", or none");
      }
      opt.charset = v == "none" ? "" : v;
    } else if (arg == "--fragment") {
      opt.fragment = true;
    } else if (arg == "--eol") {
      if (!value(v) || (v != "lf" && v != "crlf")) return BadUsage("--eol takes lf or crlf");
      opt.lineEnd = v == "lf" ? TLineEnd::Lf : TLineEnd::CrLf;
    } else if (arg == "-o") {
      if (!value(v) || v.empty()) return BadUsage("-o needs a file name");
      opt.output = v;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return BadUsage("unknown option " + arg);
    } else if (haveInput) {
      return BadUsage("more than one INPUT");
    } else {
      opt.input = arg;
      haveInput = true;
    }
  }
  return std::nullopt;
}

// Buffers output so that a page of many short lines costs few system calls;
// a long line's output leaves in blocks as the converter makes it.
class TSink : public TOutputSink {
 public:
  // Room for a full buffer and the line that fills it, taken once: growing
  // step by step would touch fresh memory at every step.
  TSink() { buf_.reserve(2 * kFlushAt); }
  virtual ~TSink() = default;
  void Put(std::string_view s) {
    buf_.append(s);
    Written();
  }
  // For writing in place; call Written after each addition.
  AnsiText& Buffer() { return buf_; }
  void Written() {
    if (buf_.size() >= kFlushAt) Flush();
  }
  void Flush() {
    Emit(buf_);
    buf_.clear();
  }
  void Drain(AnsiText& out) override {
    Emit(out);
    out.clear();
  }

 protected:
  virtual void Emit(std::string_view data) = 0;

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  std::string buf_;
};

// Standard output, or an -o target that is a device or a pipe: those are
// written in place, since a rename would replace the device itself.
class TFdSink : public TSink {
 public:
  TFdSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

 protected:
  void Emit(std::string_view data) override {
    if (!WriteAll(fd_, data)) throw TFileError(TFileError::Stage::Write, name_, std::strerror(errno));
  }

 private:
  int fd_;
  std::string name_;
};

// The temporary file's name while an -o page is written under one, for the
// signal handler to remove: a handler can reach nothing else. With an
// unnamed temporary file (the usual case) there is none.
std::atomic<const char*> temporaryName{nullptr};

extern "C" void RemoveTemporaryAndStop(int sig) {
  if (const char* name = temporaryName.load()) unlink(name);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// SIGINT, SIGTERM and SIGHUP remove the temporary file before the program
// ends; a signal the caller has the program ignore stays ignored.
void RemoveTemporaryOnSignals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = RemoveTemporaryAndStop;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
  }
}

class TFileSink : public TSink {
 public:
  explicit TFileSink(const std::string& path) : file_(path) { temporaryName = file_.TemporaryName(); }
  ~TFileSink() override { temporaryName = nullptr; }
  void Commit() {
    Flush();
    file_.Commit(TAtomicFile::Mode::Replace);
    temporaryName = nullptr;
  }

 protected:
  void Emit(std::string_view data) override { file_.Write(data); }

 private:
  TAtomicFile file_;
};

void Convert(TQorvel& converter, TLineReader& reader, TSink& out, const TOptions& opt) {
  const auto putLine = [&](std::string_view line) {
    out.Put(line);
    out.Put(LineEndText(opt.lineEnd));
  };
  if (!opt.fragment) {
    for (const AnsiText& head : DocumentHead(*opt.charset)) putLine(head);
  }
  converter.SetOutputSink(&out);
  converter.BeginText(opt.lineEnd);
  std::string_view lines;
  std::string_view line;
  bool any = false;
  for (;;) {
    // Most text comes as whole runs of lines; the rest a line at a time.
    const bool run = reader.NextLines(lines);
    if (!run && !reader.Next(line)) break;
    if (!any) putLine(kPreOpen);
    any = true;
    if (run) {
      converter.AppendLines(lines, out.Buffer());
    } else {
      converter.AppendLine(line, out.Buffer());
    }
    out.Written();
  }
  if (converter.EndText(out.Buffer())) putLine(kPreClose);
  if (!opt.fragment) putLine(kDocumentTail);
  converter.SetOutputSink(nullptr);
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
  RemoveTemporaryOnSignals();

  if (opt.codepage) {
    if (!SetLeadByteSetByName(*opt.codepage)) return BadUsage("unknown code page " + *opt.codepage);
  } else {
    SetLeadByteSetFromLocale();
  }
  if (!opt.charset) opt.charset = opt.codepage ? HtmlCharsetOf(*opt.codepage) : HtmlCharsetOfLocale();

  std::unique_ptr<TQorvel> converter;
  try {
    converter = opt.dataDir.empty() ? std::make_unique<TQorvel>() : std::make_unique<TQorvel>(opt.dataDir);
  } catch (const TLoadError& e) {
    return Fail(e.what());
  } catch (const std::bad_alloc&) {
    return Fail("out of memory reading the rule set");
  }

  const bool fromStdin = opt.input == "-";
  const std::string inputName = fromStdin ? "standard input" : opt.input;
  if (fromStdin && closedStd[STDIN_FILENO])
    return Fail("cannot read standard input: " + std::string(std::strerror(EBADF)));
  if (!opt.output && closedStd[STDOUT_FILENO]) {
    return Fail("cannot write standard output: " + std::string(std::strerror(EBADF)));
  }
  const int fd = fromStdin ? STDIN_FILENO : open(opt.input.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("cannot read " + inputName + ": " + std::strerror(errno));

  try {
    TLineReader reader(fd);
    struct stat st {};
    if (opt.output && !(stat(opt.output->c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
      TFileSink sink(*opt.output);
      Convert(*converter, reader, sink, opt);
      sink.Commit();
    } else {
      const int out = opt.output ? open(opt.output->c_str(), O_WRONLY | O_CLOEXEC) : STDOUT_FILENO;
      if (out < 0) throw TFileError(TFileError::Stage::Create, *opt.output, std::strerror(errno));
      TFdSink sink(out, opt.output ? *opt.output : "standard output");
      Convert(*converter, reader, sink, opt);
      sink.Flush();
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
