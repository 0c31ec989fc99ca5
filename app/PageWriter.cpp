// Writing one page (PageWriter.h).
#include "PageWriter.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include "ParallelText.h"
#include "Progress.h"

namespace {

// The temporary files' names while pages are written under one, for the
// signal handler to remove: a handler can reach nothing else. With unnamed
// temporary files (the usual case) there are none.
std::array<std::atomic<const char*>, TFileSink::kTemporarySlots> temporaryNames{};

extern "C" void RemoveTemporariesAndStop(int sig) {
  for (auto& slot : temporaryNames) {
    if (const char* name = slot.load()) unlink(name);
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void TFdSink::Emit(std::string_view data) {
  if (!WriteAll(fd_, data)) throw TFileError(TFileError::Stage::Write, name_, std::strerror(errno));
}

TFileSink::TFileSink(const std::string& path, std::size_t slot) : file_(path), slot_(slot) {
  temporaryNames.at(slot_) = file_.TemporaryName();
}

TFileSink::~TFileSink() { temporaryNames[slot_] = nullptr; }

void TFileSink::Commit() {
  Flush();
  file_.Commit(TAtomicFile::Mode::Replace);
  temporaryNames[slot_] = nullptr;
}

void RemoveTemporariesOnSignals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = RemoveTemporariesAndStop;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
  }
}

namespace {

// Hands what it is given to a filter, and the filter's output to next.
class TFilterSink : public TSink {
 public:
  TFilterSink(TPageFilter& filter, TSink& next) : filter_(filter), next_(next) {}
  void Finish() {
    Flush();
    filter_.Finish(next_.Buffer());
    next_.Written();
  }

 protected:
  // In slices, so that a long line's output leaves as it is made instead of
  // being held once more whole.
  void Emit(std::string_view data) override {
    constexpr std::size_t kSlice = 1 << 16;
    for (std::size_t at = 0; at < data.size(); at += kSlice) {
      filter_.Feed(data.substr(at, kSlice), next_.Buffer());
      next_.Written();
    }
  }

 private:
  TPageFilter& filter_;
  TSink& next_;
};

// The lines of a page without numbers, marks or tabs, converted in parts on
// threads at once.
void WriteInParts(TQorvel& converter, TLineReader& reader, TSink& out, const TPageOptions& page,
                  TProgress* progress, std::size_t threads, std::size_t startAfter, bool& any) {
  TParallelText::TShape shape;
  shape.startAfter = startAfter;
  TParallelText parts(converter, threads, page.lineEnd, out, shape);
  std::string_view lines;
  std::string_view line;
  for (;;) {
    const bool run = reader.NextLines(lines);
    bool ends = true;
    if (!run && !reader.NextPiece(line, ends)) break;
    // Before the first line's output, which no part holds before it ends.
    if (!any && ends) {
      out.Put(kPreOpen);
      out.Put(LineEndText(page.lineEnd));
      any = true;
    }
    if (run) {
      parts.AddLines(lines);
    } else {
      parts.AddPiece(line, ends);
    }
    if (progress != nullptr) progress->SetBytes(reader.BytesRead());
  }
  TQorvel& last = parts.Finish();
  if (last.EndText(out.Buffer())) {
    out.Put(kPreClose);
    out.Put(LineEndText(page.lineEnd));
  }
}

void WritePage(TQorvel& converter, TLineReader& reader, TSink& out, const TPageOptions& page,
               TProgress* progress, std::size_t threads, std::size_t startAfter) {
  const auto putLine = [&](std::string_view line) {
    out.Put(line);
    out.Put(LineEndText(page.lineEnd));
  };
  if (!page.fragment) {
    for (const AnsiText& head : PageHead(page.charset, page.look)) putLine(head);
  }
  converter.SetOutputSink(&out);
  converter.BeginText(page.lineEnd);
  std::string_view lines;
  std::string_view line;
  bool any = false;
  const std::unique_ptr<TLineDecor> decor =
      page.look.PerLine() ? std::make_unique<TLineDecor>(page.look) : nullptr;
  AnsiText lead;
  if (threads > 1 && !decor) {
    WriteInParts(converter, reader, out, page, progress, threads, startAfter, any);
    if (!page.fragment) putLine(kDocumentTail);
    converter.SetOutputSink(nullptr);
    return;
  }
  for (;;) {
    // Most text comes as whole runs of lines; the rest a line at a time, a
    // long one in pieces, which the converter keeps until the last. Lines
    // with numbers, marks or tabs come whole.
    const bool run = reader.NextLines(lines);
    bool ends = true;
    if (!run && !(decor ? reader.Next(line) : reader.NextPiece(line, ends))) break;
    if (!ends) {
      converter.AddLinePiece(line);
      continue;
    }
    if (!any) putLine(kPreOpen);
    any = true;
    if (decor) {
      // Numbers, marks and tabs take each line on its own.
      std::string_view rest = run ? lines : line;
      do {
        const std::size_t end = run ? rest.find('\n') : std::string_view::npos;
        lead.clear();
        const std::string_view text = decor->Next(rest.substr(0, end), lead);
        converter.AppendLine(text, out.Buffer(), lead);
        out.Written();
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      } while (!rest.empty());
    } else if (run) {
      static_assert(TLineReader::kReadablePast >= TQorvel::kLinePadding);
      converter.AppendLines(lines, out.Buffer(), true);
    } else {
      converter.AppendLine(line, out.Buffer());
    }
    out.Written();
    if (progress != nullptr) progress->SetBytes(reader.BytesRead());
  }
  if (converter.EndText(out.Buffer())) putLine(kPreClose);
  if (!page.fragment) putLine(kDocumentTail);
  converter.SetOutputSink(nullptr);
}

}  // namespace

const char* PageExtension(const TPageOptions& page) { return page.form == TPageForm::Rtf ? ".rtf" : ".html"; }

void ConvertStream(TQorvel& converter, TLineReader& reader, TSink& out, const TPageOptions& page,
                   TProgress* progress, std::size_t threads, std::size_t startAfter) {
  if (page.form == TPageForm::Html)
    return WritePage(converter, reader, out, page, progress, threads, startAfter);
  std::unique_ptr<TCharCode> code;
  std::unique_ptr<TPageFilter> filter;
  if (page.form == TPageForm::InlineCss) {
    filter = MakeInlineStyleFilter();
  } else {
    // The document's colour table comes first: the colours of the head and of
    // every rule's markup are all the page can use.
    AnsiText markup;
    for (const AnsiText& head : DocumentHead(page.charset)) markup += head;
    for (const auto& rule : converter.Rules) markup += rule->OpenTag.Text() + rule->CloseTag.Text();
    code = CharCodeFor(page.codeset);
    filter = MakeFormatFilter(TFormat::Rtf, *code, ColoursOf(markup));
  }
  TFilterSink sink(*filter, out);
  WritePage(converter, reader, sink, page, progress, threads, startAfter);
  sink.Finish();
}
