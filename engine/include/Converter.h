// The converter: a rule set loaded once, turning SQL lines into HTML lines.
// Its answers are the plain converter's (ReferenceConverter.h) byte for byte;
// the speed-ups live in fast/ (docs/engine.md). Tested by
// tests/converter_test.cpp and, against the reference, tests/differential_test.cpp.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "LineList.h"
#include "Page.h"
#include "Platform.h"
#include "RuleLoader.h"
#include "Rules.h"

// Takes a long line's output before the line is done, so that the whole of it
// need not be held at once.
class TOutputSink {
 public:
  virtual ~TOutputSink() = default;
  // Takes every byte of out (writes it on) and leaves out empty.
  virtual void Drain(AnsiText& out) = 0;
  // Takes data, which follows every byte taken before: the converter hands
  // over its own buffer this way, after draining out, so that its output is
  // not copied into out first. This default copies.
  virtual void Write(std::string_view data) {
    AnsiText copy(data);
    Drain(copy);
  }
  // Output is handed over once it holds about this many bytes.
  static constexpr std::size_t kDrainAt = 1 << 16;
};

// How a text's lines end on the page.
enum class TLineEnd { Lf, CrLf };
std::string_view LineEndText(TLineEnd end);

class TLineConverter;

// What a converter's rules carry from the last line into the next
// (TQorvel::Carried): clones of the rules not at rest, in their state.
class TCarried {
 public:
  // Whether nothing is carried: the text is at rest.
  bool Empty() const { return rules_.empty(); }
  // Whether other, of the same rule set, carries the same.
  bool Same(const TCarried& other) const;
  // The same with each nested token made deeper than any text comes back
  // from (THighlight::Deepen), for a text whose depth moves from part to
  // part; nullptr where no rule nests. A converter that takes it is deepened.
  std::unique_ptr<const TCarried> Deepened() const;
  bool Deep() const { return deep_; }

 private:
  friend class TQorvel;
  std::vector<std::pair<std::size_t, std::unique_ptr<THighlight>>> rules_;  // by place in the rule list
  bool deep_ = false;
};

// Holds the rule set and turns lines of SQL into lines of HTML.
class TQorvel {
 public:
  // Loads the rule set from dataDir (ending in "/"). Throws TLoadError when
  // the rule list or a listed rule file cannot be read.
  explicit TQorvel(std::string dataDir = DataDir());
  // Uses rules built by the caller; loads nothing.
  explicit TQorvel(TRules rules);
  // A converter of the same rule set, each rule cloned, that shares no state
  // with other: one for each thread that converts, from one load. other
  // must not be converting meanwhile.
  TQorvel(const TQorvel& other);
  TQorvel& operator=(const TQorvel&) = delete;
  virtual ~TQorvel();

  // Escapes every "&", "<" and ">" byte.
  static AnsiText EscapeHtml(const AnsiText& s);
  static void EscapeHtmlTo(std::string_view s, AnsiText& out);

  // Line by line, as the window converts its panes; no line ends are
  // written. Multi-line comments carry their state from one ConvertLine to
  // the next; BeginConversion starts afresh, EndConversion appends to out
  // (the last converted line), in rule order, the CloseTag of every rule
  // whose token is still open, so that the page's markup is balanced, and
  // puts those rules outside.
  AnsiText ConvertLine(const AnsiText& line);
  void BeginConversion();
  void EndConversion(AnsiText& out);
  // Clears dst and fills it with the converted lines of src, wrapped in a pre
  // element when there is at least one; the last line closes what is open.
  void ConvertLines(const TLineList& src, TLineList& dst);

  // A text that comes in pieces, as qorvel-convert reads a file; the
  // converter writes every line end. The last line's end waits for EndText,
  // so that the tags closed at the end of the text come before it.
  // lineOwed: the text goes on from lines that another converter wrote,
  // the end of whose last is still to be written, before this one's first.
  void BeginText(TLineEnd end, bool lineOwed = false);
  // Whether every rule is at rest (THighlight::AtRest): the lines that
  // follow then convert as a converter just begun would convert them.
  bool AtRest() const;
  // What the rules carry into the next line, for another converter of the
  // same set to take; nullptr where some rule cannot say
  // (THighlight::TakeCarried).
  std::unique_ptr<const TCarried> Carried() const;
  // Whether the rules carry what carried holds; for a deepened one, the
  // same but for depth, so that lines converted from it may stand (GoneOn).
  bool Carries(const TCarried& carried) const;
  // What the rules would carry after lines that a converter deepened from
  // what they carry now (Carries) converted and ended in after; nullptr
  // where a token they carry would have ended in them, so that the output
  // from the deepened state does not stand.
  std::unique_ptr<const TCarried> GoneOn(const TCarried& after) const;
  // After BeginText: the rules carry what carried holds, so that the lines
  // that follow convert as they do where the converter that gave it goes on.
  void TakeCarried(const TCarried& carried);
  // Appends a run of whole lines, each ended by LF (the last may lack it).
  // Much quicker than a call a line for text of many short lines. padded:
  // kLinePadding readable bytes, whatever they hold, follow lines, which
  // are then read where they stand rather than copied first.
  static constexpr std::size_t kLinePadding = 64;
  void AppendLines(std::string_view lines, AnsiText& out, bool padded = false);
  // Appends one line, given without its end, after lead (markup that goes
  // before the line's own, inside whatever token the line begins in).
  void AppendLine(std::string_view line, AnsiText& out, std::string_view lead = {});
  // A line may come in pieces, as a long one does from the reader, so that
  // it is never held whole as it came: each piece but the last here, then
  // the last by AppendLine, which converts the whole line. Nothing else
  // comes between.
  void AddLinePiece(std::string_view piece);
  // A long line converted in windows at once, each by a converter of its
  // own: converts line's bytes (given whole, without its end, padded) from
  // `from`, a place where a token of the line ends or where it begins, with
  // the rules as they stand, up to the first such place at or after stop,
  // and returns that place; SIZE_MAX where the bytes read for the window
  // could not tell, out and the converter's state then of no use. The
  // window that begins the line writes the line end owed before it.
  // whole false: line is what has come of a line that goes on. Only for a
  // line that, once whole, is InWindows.
  std::size_t AppendWindow(std::string_view line, std::size_t from, std::size_t stop, AnsiText& out,
                           bool whole = true);
  // How far a window reads past its stop (a line that goes on must hold
  // that many bytes after it).
  static constexpr std::size_t kWindowMargin = std::size_t{8} << 10;
  // Whether line can be converted in windows: under no double-byte code
  // page, holding no NUL, and not ending with a mark that only ends a line.
  // Then a window to the line's end always tells.
  bool InWindows(std::string_view line) const;
  static bool ConvertsInWindows();
  // Closes what is open and ends the last line; false when no line came.
  bool EndText(AnsiText& out);

  // From now on the text calls hand what they have appended to out to sink
  // whenever it grows past TOutputSink::kDrainAt, the line still being
  // converted; nullptr (the default) keeps it all in out. The line-by-line
  // calls always keep whole lines.
  void SetOutputSink(TOutputSink* sink) { sink_ = sink; }

  const std::string& DataFolder() const { return dataDir_; }
  // Fixed after construction; only this converter's calls move their state.
  TRules Rules;

 private:
  void LoadRules();

  std::string dataDir_;
  TOutputSink* sink_ = nullptr;
  std::string_view lineEnd_ = "\n";
  bool endOwed_ = false;  // a line of the text is written, its end is not
  std::unique_ptr<TLineConverter> fast_;
  // The rules that may carry state from line to line (TLineConverter::Probed).
  std::vector<std::size_t> carriers_;
};

// The one converter of a running program.
extern std::unique_ptr<TQorvel> Converter;
