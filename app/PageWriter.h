// Writing one page: buffered sinks for a descriptor or a file written whole,
// the removal of temporary files on a signal, and the conversion of one input
// stream into a page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "HtmlUnit.h"

class TProgress;

// What a page is written as: the page, the page with style attributes in
// place of its classes, or an RTF document of its text and looks.
enum class TPageForm { Html, InlineCss, Rtf };

// What every page of a run is made with.
struct TPageOptions {
  std::string charset;  // declared in the head; empty for none
  bool fragment = false;
  TLineEnd lineEnd = TLineEnd::Lf;
  TPageForm form = TPageForm::Html;
  std::string codeset;  // the input's code page (CharCodeFor), for the RTF's characters
  TPageLook look;
};

// The name a page of form takes after its input's: ".rtf" or ".html".
const char* PageExtension(const TPageOptions& page);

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
  void Write(std::string_view data) override { Emit(data); }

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
  void Emit(std::string_view data) override;

 private:
  int fd_;
  std::string name_;
};

// A page written whole or not at all (TAtomicFile), its temporary file
// removed by SIGINT, SIGTERM and SIGHUP where it has a name.
class TFileSink : public TSink {
 public:
  // slot: this writer's own place among the names a signal removes, below
  // kTemporarySlots; writers at work at the same time each need their own.
  TFileSink(const std::string& path, std::size_t slot = 0);
  ~TFileSink() override;
  void Commit();
  TAtomicFile& File() { return file_; }

  static constexpr std::size_t kTemporarySlots = 4096;

 protected:
  void Emit(std::string_view data) override { file_.Write(data); }

 private:
  TAtomicFile file_;
  std::size_t slot_;
};

// SIGINT, SIGTERM and SIGHUP remove every named temporary file before the
// program ends; a signal the caller has the program ignore stays ignored.
void RemoveTemporariesOnSignals();

// Converts all of reader's input into a page on out, the converter starting
// outside every comment. progress, when given, learns the bytes read.
// threads: how many may convert the input at once (TParallelText), where its
// lines take no numbers, marks or tabs, once startAfter of its bytes are
// converted; the page is the same.
void ConvertStream(TQorvel& converter, TLineReader& reader, TSink& out, const TPageOptions& page,
                   TProgress* progress = nullptr, std::size_t threads = 1, std::size_t startAfter = 0);
