// The fast converter of one line, as TQorvel runs it: the line scan, the word
// index, and the last answers of the rules probed one by one. Its output is
// the reference converter's (docs/engine.md); tests/differential_test.cpp and
// the conversion fuzzer compare the two.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Converter.h"
#include "LineScan.h"
#include "WordIndex.h"

class TLineConverter {
 public:
  // rules must outlive the converter and keep their places.
  explicit TLineConverter(TRules& rules);
  // The converter of rules, clones of other's in the same places, made by
  // copying other's tables rather than building them again: other must not
  // be converting meanwhile.
  TLineConverter(const TLineConverter& other, TRules& rules);

  // Appends the converted line to out, handing out to sink (if any) as it
  // grows past TOutputSink::kDrainAt. After AddPiece, line is the last piece
  // of the line that the pieces begin.
  void Convert(std::string_view line, AnsiText& out, TOutputSink* sink);
  // A piece of a line that goes on (TLineScan::AddPiece).
  void AddPiece(std::string_view piece) { scan_.AddPiece(piece); }
  // Converts a run of lines, each ended by LF (the last may lack it), putting
  // lineEnd before each line when endOwed, which each line then sets.
  // padded: TLineScan::kPadding readable bytes follow lines.
  void ConvertRun(std::string_view lines, std::string_view lineEnd, bool& endOwed, AnsiText& out,
                  TOutputSink* sink, bool padded = false);
  // Converts line's bytes (padded) from `from`, a place where a token of
  // the line ends or where it begins, with the rules as they stand, up to
  // the first such place at or after stop, appending the output to out;
  // returns that place. SIZE_MAX where the window of the line read for it
  // could not tell, a token reaching its end: then out and the rules' state
  // are of no use ("A line in windows"). whole false: line is what has come
  // of a line that goes on, which no token may reach the end of. The line,
  // once whole, must be InWindows, else the output is of no use either.
  std::size_t ConvertWindow(std::string_view line, std::size_t from, std::size_t stop, AnsiText& out,
                            bool whole);
  // Whether a window reads line as the line's own conversion does: no
  // double-byte code page (a byte's class hangs on the bytes before it from
  // the line's start), no NUL (a search ends at the first), and no mark
  // that only ends a line at its end. Then the window to its end always
  // tells.
  bool InWindows(std::string_view line) const {
    return LeadByteSet.IsEmpty() && std::memchr(line.data(), 0, line.size()) == nullptr &&
           ((lineMarks_ & kAtEnd) == 0 || !EndsWithMark(line));
  }
  // The rules' state was reset from outside: what was known of it is stale,
  // and a line left in pieces is dropped.
  void Forget();
  // The places in the rule list of the rules probed one by one: only they
  // move their state, since the word index takes no rule's match.
  std::vector<std::size_t> Probed() const;

 private:
  TLineConverter(const TLineConverter&) = default;

  struct TProbed;
  // Adds the converted line to the batch; holdsEscaped: the line is known to
  // hold a byte to escape (TLineScan::ResetEscaped).
  void Run(std::string_view line, bool holdsEscaped, TWordIndex::TBatch& batch);
  // The same for the line the scan holds, not empty.
  void RunPrepared(TWordIndex::TBatch& batch);
  // Whether every probed rule needs its needle, as NeedsNeedle says, with
  // unneeded_ brought up to date; asked again when a taken match changes
  // that of its rule, since only a taken match moves a rule's state.
  bool AllNeedNeedles() {
    if (need_ == TNeed::Unknown) KnowNeeds();
    return need_ == TNeed::All;
  }
  void KnowNeeds();
  // Appends text to out; with a sink, a long text goes on in pieces, so
  // that a long line's output never waits whole in memory.
  void PutText(std::string_view text, AnsiText& out);
  // Adds to the batch the line's text from `from` to the token at start, of
  // n bytes, and the token with the tags its rule's TakeMatch asks for.
  void PutToken(std::size_t from, std::size_t start, std::size_t n, TProbed& rule, TWordIndex::TBatch& batch);
  // Its part for a piece longer than TWordIndex::kLongPiece, out of line.
  [[gnu::noinline]] void PutLongToken(std::size_t from, std::size_t start, std::size_t n,
                                      const THighlight& rule, bool open, bool close,
                                      TWordIndex::TBatch& batch);
  // Whether the n bytes at line begin, after blanks, with the first byte of
  // a mark that only starts a line.
  bool StartsWithMark(const char* line, std::size_t n) const;
  // Whether they end with a mark that only ends a line.
  bool EndsWithMark(std::string_view line) const;

  // The first byte of the block's n from `from` on that keeps its line from
  // the word index alone, or n.
  std::size_t NextStop(std::size_t from, std::size_t n) const;
  // With continuing_: the end of the last of the block's lines from the one
  // at from..to on (to, or an LF after it; those past the first only when
  // lfEnds) that are wholly its token's, one after another; from when the
  // first is not.
  std::size_t ContinuedThrough(const char* text, std::size_t from, std::size_t to, std::size_t n,
                               bool lfEnds);
  // Whether the block's line from..to, not empty, is.
  bool Continues(const char* text, std::size_t from, std::size_t to) const;

  // Where RunPrepared starts and stops in the line: it converts from
  // startAt_ up to the first place at or after stopAt_ where a token ends,
  // and leaves endedAt_ there. A whole line is from 1 to its end.
  static constexpr TPos kLineEnd = TPos{1} << 62;
  TPos startAt_ = 1;
  TPos stopAt_ = kLineEnd;
  TPos endedAt_ = 0;
  // A window reads this many bytes before its first, for the bytes before a
  // token that rules look at, and TQorvel::kWindowMargin after its stop, of
  // which a token that it takes must end kWindowGuard short.
  static constexpr std::size_t kWindowContext = 64;
  static constexpr std::size_t kWindowGuard = 64;

  // The index takes the words of one kind; those of the other are probed.
  TRunBreaks breaks_;
  TLineScan scan_;
  TWordIndex words_;
  std::string block_;            // ConvertRun's text, padded, unless it came so
  TBlockTables blockTables_;     // and its tables
  TOutputSink* sink_ = nullptr;  // the present call's
  // The rules probed one by one, in list order, with their last answers;
  // the word index answers for the other reserved words at once.
  struct TProbed {
    THighlight* rule;
    std::size_t index;       // place in the rule list
    std::uint32_t tags = 0;  // its tags in the word index, which writes them
    // Whether it needs one of its Needles (NeedsNeedle as it was after its
    // last taken match): such a rule sits out a line that lacks them uncalled.
    bool needs = false;
    bool found = false;
    TPos start = 0;
    TPos through = 0;  // the answer holds for probes up to here
    TPos base = 0;     // where it was probed
    // The scan's bits of the bytes watched for the probed rules listed
    // before it: those whose tokens start with them (NeedleReach 0), those
    // whose tokens start less than kNearReach bytes before them, and the
    // others.
    std::uint64_t earlierFirstBits = 0;
    std::uint64_t earlierNearBits = 0;
    std::uint64_t earlierBits = 0;
  };
  std::vector<TProbed> probed_;
  std::vector<TProbed*> active_;  // those that may match in the current line
  // The pairs that probed rules need while they need a needle (NeedlePair):
  // such a rule matches only in a line that holds last with prev or lower
  // before it. Each pair has its rules, a bit each over probed_ (maskWords_
  // words), and pairRules_ those of all.
  struct TPair {
    char prev, lower, last;
    std::vector<std::uint64_t> rules;
  };
  std::vector<TPair> pairs_;
  std::vector<std::uint64_t> pairRules_;
  // Bit masks over probed_, maskWords_ words each: byBit_ for the rules
  // that watch each bit of the scan (word w of bit b at b * maskWords_ + w),
  // the first bytes of their Needles; atStart_ and atEnd_ for those whose
  // needles are looked for only at a line's start (startMarks_) or end
  // (endMarks_); unneeded_ for those that need no needle now (kept with need_).
  std::size_t maskWords_ = 0;
  std::vector<std::uint64_t> byBit_, atStart_, atEnd_, unneeded_;
  static constexpr unsigned kAtStart = 1, kAtEnd = 2;
  std::array<bool, 256> startMarks_{};
  std::vector<std::string> endMarks_;
  std::array<bool, 256> endLasts_{};  // the last bytes of endMarks_, in either case
  unsigned lineMarks_ = 0;            // kAtStart and kAtEnd, where some rule's needles are so looked for
  // Those of kAtStart and kAtEnd whose marks stand in the n bytes at line.
  unsigned LineMarksIn(const char* line, std::size_t n) const {
    if (lineMarks_ == 0) return 0;
    return ((lineMarks_ & kAtStart) != 0 && StartsWithMark(line, n) ? kAtStart : 0) |
           ((lineMarks_ & kAtEnd) != 0 && EndsWithMark({line, n}) ? kAtEnd : 0);
  }
  // A rule whose tokens start less than this many bytes before a watched
  // byte keeps a line inside a token out only when the byte stands that near
  // the line's start.
  static constexpr std::size_t kNearReach = 8;
  // Up to this many active rules stay so for the whole line.
  static constexpr std::size_t kFewRules = 4;
  enum class TNeed { Unknown, All, NotAll } need_ = TNeed::Unknown;
  // With NotAll, the one probed rule that needs no needle, if only one does.
  TProbed* continuing_ = nullptr;
  // The offset in the block of the last line ContinuedThrough found not to be.
  std::size_t notContinued_ = SIZE_MAX;
};
