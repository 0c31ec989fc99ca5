// One text converted on several threads at once: it is cut into parts of
// whole lines, and a long line into windows, each converted by a converter
// of its own, and the output written in order (docs/engine.md, "One text on
// several threads").
#pragma once

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Converter.h"
#include "PageWriter.h"

// A part is converted from a state guessed for its start: rest
// (TQorvel::AtRest), or what the text carried over the last two cuts
// written, where it stays inside one token (TQorvel::Carried). Its output
// stands only where the text is in that state there. A converter that ends
// a part short of rest (a comment or string goes on over the cut) goes on
// with a part or two more itself, from the state it holds, where the guess
// for that part is not that state; that output stands where its own did.
// Where none goes on, the writer converts the part again, in order, with
// the converter that holds the state there. So the output is one
// converter's, byte for byte, however the text is cut.
class TParallelText {
 public:
  // How the text is cut and shared out; small sizes are for tests.
  struct TShape {
    // A part is handed on once it holds this many bytes, or more where
    // parts grow (grow).
    std::size_t part = std::size_t{16} << 10;
    // A line longer than this goes, in pieces, through one converter: a
    // part holds its lines whole, and this bounds what they hold.
    std::size_t longLine = std::size_t{64} << 10;
    std::size_t read = std::size_t{64} << 10;  // the most bytes that one AddLines gives
    // Bytes converted here before the threads start: a text shorter than
    // that is not worth their start.
    std::size_t startAfter = 0;
    // Parts grow where the text converts at a block's speed (kCheap); tests
    // keep them at part, so that the cuts fall where they ask.
    bool grow = true;
    // A long line is converted in windows of about this many bytes at once,
    // where the threads may (TQorvel::AppendWindow).
    std::size_t window = std::size_t{64} << 10;
    // The bytes a thread converts between its looks at TPart::stale: a
    // conversion a step at a time takes no longer.
    std::size_t stopEvery = std::size_t{8} << 10;
  };
  // converter: the text's own, begun (BeginText with end) and given no line
  // yet, with out as its sink; threads (at least 1) convert the parts, each
  // with a copy of converter of its own. A text of one part, a long line,
  // and the parts that cannot wait for a thread (the parts' places are all
  // taken) while the threads make their copies go through converter here;
  // no thread starts before a part is handed on.
  TParallelText(TQorvel& converter, std::size_t threads, TLineEnd end, TSink& out, TShape shape);
  TParallelText(TQorvel& converter, std::size_t threads, TLineEnd end, TSink& out)
      : TParallelText(converter, threads, end, out, TShape()) {}
  // Stops the threads; what was added and not finished is dropped.
  ~TParallelText();
  TParallelText(const TParallelText&) = delete;
  TParallelText& operator=(const TParallelText&) = delete;

  // Adds whole lines, each ended by LF, with TQorvel::kLinePadding readable
  // bytes after them (TLineReader::NextLines).
  void AddLines(std::string_view lines);
  // Adds a piece of a line (TLineReader::NextPiece); ends: it ends its line.
  void AddPiece(std::string_view piece, bool ends);
  // Writes out all that was added, and returns the converter that holds the
  // text's state after it, for EndText. Rethrows what a thread threw.
  TQorvel& Finish();

 private:
  // A part's output from one start, and the converter that holds the
  // text's state after it, where that is not rest.
  struct TResult {
    AnsiText out;
    TQorvel* holder = nullptr;
    bool parked = false;                      // holder went on with no part: it waits for the writer
    std::shared_ptr<const TCarried> carried;  // holder's, where it can say
  };
  struct TPart {
    // Its lines, then TQorvel::kLinePadding bytes: room bytes, not set
    // before they are written.
    std::unique_ptr<char[]> text;
    std::size_t room = 0;
    std::size_t size = 0;
    bool lineOwed = false;                  // lines come before it
    TResult first;                          // from guess
    std::shared_ptr<const TCarried> guess;  // set as a thread takes the part; none: rest
    // The guess for it moved while a thread converts first from the one
    // before: the thread stops at its next step (TShape::stopEvery) and
    // begins again.
    std::atomic<bool> stale{false};
    std::chrono::nanoseconds took{0};  // by first's conversion
    bool done = false;
    bool queued = false;  // in redo_: first is to be converted again, from the guess for it (WantAt)
    // first as it was before it was converted again, from another guess
    // (keptGuess, always a deepened one; none: nothing is kept), with its
    // converter given back: the text may carry that guess after all, where
    // its state goes back and forth.
    TResult kept;
    std::shared_ptr<const TCarried> keptGuess;
    // Written by the writer while a thread converts it from its guess: the
    // place is cleared once that is done, as it is used again.
    bool lingering = false;
    // From the state after the part before, by the converter that ended
    // that part there (none when none did).
    TResult next;
    TQorvel* nextBy = nullptr;
    bool nextDone = false;
    std::exception_ptr error;
  };
  // What the threads read after this object is gone, as they end.
  struct TShared;
  // Room given back by the parts written, to be taken again.
  struct TRoom {
    std::unique_ptr<char[]> data;
    std::size_t room;
  };

  // How far back from a part's end a cut after a statement is looked for.
  static constexpr std::size_t kCutReach = std::size_t{16} << 10;
  // Room for a part's output: more than most text takes, tags and all.
  static constexpr std::size_t kMostGrowth = 6;
  // After this many parts written one after another inside a token, the
  // lines go through one converter until the text is at rest.
  static constexpr std::size_t kTokenParts = 2;
  // After this many guesses of a state inside a token given up before they
  // paid (kPaid), no more are made: the text moves inside its tokens (the
  // depth of nested comments, say) more than it stays.
  static constexpr std::size_t kMisses = 2;
  // A guess has paid for the parts converted again for it once this many
  // parts' output stood from it; until then, one that does not stand gives
  // it up, as a miss.
  static constexpr std::size_t kPaid = 4;
  // After this many such stretches, for good.
  static constexpr std::size_t kSpans = 4;
  // A converter goes on with this many parts at most: a token that goes on
  // longer makes a stretch that the writer converts where the reader holds
  // it (Alone), with no part's copy or output buffer.
  static constexpr std::size_t kChain = 2;
  // How long a thread that finds no work looks again before it sleeps: parts
  // come one a read, often sooner than a sleeping thread is woken, and
  // waking it costs the writer more than looking costs the thread.
  static constexpr std::chrono::microseconds kLookFor{50};
  // Parts grow, up to kMostPart, after kGrowAfter in a row that converted at
  // kCheap bytes a microsecond or more (data, a long string): there the
  // writer's work for each part costs more than converting it. They are
  // small again after one that converted below kCostly (SQL converts at a
  // third of that).
  static constexpr std::size_t kMostPart = std::size_t{256} << 10;
  static constexpr std::size_t kGrowAfter = 2;
  static constexpr std::uint64_t kCheap = 1200;
  static constexpr std::uint64_t kCostly = 800;
  // Parts handed on and not yet written, for each thread: enough that the
  // writer reads on while a part it must convert itself, or wait for, holds
  // up those after it (kInFlight bounds their text).
  static constexpr std::size_t kPartsEach = 8;
  // The longest line held whole for its windows; a longer one goes, in
  // pieces, through the holder. Where a window may begin is looked for this
  // far from where it would.
  static constexpr std::size_t kMostWindowed = std::size_t{2} << 20;
  static constexpr std::size_t kCutSearch = std::size_t{4} << 10;
  // The windows at a line's end are this many times smaller.
  static constexpr std::size_t kTailParts = 4;
  // The most bytes of text handed on and not yet written.
  static constexpr std::size_t kInFlight = std::size_t{4} << 20;
  // The most bytes of output kept from guesses before (TPart::kept).
  static constexpr std::size_t kMostKept = std::size_t{4} << 20;
  // The most places ahead where a thread's part changed the guess.
  static constexpr std::size_t kAhead = 8;

  TPart& Open() { return *parts_[submitted_ % parts_.size()]; }
  void Append(std::string_view bytes);
  // Hands the open part on once it is full, cut after a statement, or
  // converts it here while the text stays inside a token.
  void Flow();
  // Whether the lines go through the holder here rather than in parts: the
  // text has been inside a token at the parts written, not from a guess,
  // for kTokenParts in a row (the parts would be converted one after another
  // all the same, the threads' work only slowing that), until it is at rest;
  // for good once that has happened kSpans times, in a text that stays
  // inside tokens more than out. Counts each such time once, and not where
  // a part's output from a guess stands after it.
  bool Alone();
  // Whether the holder takes the lines here now (Alone, and the holder
  // still inside a token or kSpans reached), every part handed on written
  // first.
  bool HolderTakes();
  // Converts lines, padded as TQorvel::AppendLines takes them, by the holder
  // here (begun with lineOwed where none holds the state), gives it back if
  // it ends at rest, and with publish tells the threads (Publish).
  void ThroughHolder(std::string_view lines, bool lineOwed, bool publish = true);
  // Where to cut the size bytes of lines at text, which end with an LF:
  // after a line near their end that ends a statement, or at size.
  static std::size_t CutOf(const char* text, std::size_t size);
  // Hands the open part to the threads, and opens the next.
  void Submit();
  // Opens the next part's place, once no thread converts its last part.
  void Reopen();
  // Gives a written part's room and outputs back and clears its place.
  void Clear(TPart& part);
  // Writes the parts done, in order; with wait, every part handed on.
  void Commit(bool wait);
  void Write(const AnsiText& text);
  // The converter that holds the text's state after the parts written;
  // lineOwed: lines come before what it converts next, where it is begun.
  TQorvel& Holder(bool lineOwed);
  // Tells the threads which part is written next and whether its output
  // from its guess stands.
  void Publish();
  // Whether a part's output from guess stands before the next part to
  // write: the holder, if any, is not converting (under the shared mutex).
  bool Stands(const TCarried* guess) const;
  // The guess that part at's first output is, or will be, converted from
  // (under the shared mutex).
  const TCarried* GuessOf(std::size_t at) const;
  // Notes what the text carries after a stretch written (after: the
  // holder's, where it can say, else nothing), and makes it the guess once
  // two stretches in a row end so, or at once, deepened, inside a nested
  // token; the parts done ahead from another guess are converted again.
  void Observe(std::shared_ptr<const TCarried> after);
  // A part's output from the guess does not stand: a guess that has not
  // paid (kPaid) is given up, and counts as a miss unless deepened; the
  // parts done ahead from it are converted again, from rest.
  void Missed();
  // Queues the parts from `from` on, done ahead from another guess than
  // the one for them now (WantAt), to be converted again (under the shared
  // mutex); writer: the writer asks, not a thread.
  void Redo(std::size_t from, bool writer);
  // Makes ahead_ anew for guess_, from the parts done from it, or kept
  // from it, from the next to write on (under the shared mutex).
  void Rechain();
  // The guess for part at: from the last of ahead_ before it, or guess_
  // (under the shared mutex).
  const std::shared_ptr<const TCarried>& WantAt(std::size_t at) const;
  // A thread's part at, done from the guess for it, ends in another state,
  // at rest or deepened (carried): where that holds for the part after, it
  // is the guess from there on (ahead_), and the parts after it done from
  // the guess before go again. Whether it did so (under the shared mutex).
  bool Ahead(std::size_t at, bool atRest, const std::shared_ptr<const TCarried>& carried);
  // Gives back a converter that holds no state the text needs.
  void Release(TQorvel* converter);
  // Gives back a result's converter that waits for the writer, unless it
  // holds the text's state.
  void Drop(const TResult& result);
  void Start();
  // Sizes the next parts after one written from its first conversion.
  void Size(const TPart& written);
  // Tells the threads of work: one, or with all, every one.
  void Post(bool all = false);
  // Under the shared mutex: part's first, done from a deepened guess and
  // free of its converter, becomes its kept (whose output goes back to be
  // used again), and first is to be converted again; unless the outputs
  // kept would then hold more than kMostKept bytes.
  void Keep(TPart& part);
  // Under the shared mutex: part's kept, from the guess now, and its first,
  // done and free of its converter, change places.
  void TakeBack(TPart& part);
  // Whether part's kept output stands where the holder stands now; gone is
  // then the holder's state after it, where its guess was deepened.
  bool KeptStands(const TPart& part, std::shared_ptr<const TCarried>& gone) const;
  // Under the shared mutex: an output to be used again, where its room fits.
  void GiveBack(AnsiText& out);
  // Tells the writer of a conversion done (under the shared mutex or not).
  void TellDone();
  // The writer's wait, under the shared mutex, for what a thread tells: it
  // looks for kLookFor first, the mutex let go, and says whether it was
  // told meanwhile. Where it was not, the caller asks again before it
  // sleeps (done_), since something may have been told before the look.
  bool LookForDone(std::unique_lock<std::mutex>& lock);
  // Takes the shared mutex, trying for kLookFor before it sleeps on it.
  static void LockSoon(std::unique_lock<std::mutex>& lock);
  // The shared mutex held for a scope, taken so.
  class TSoonLock {
   public:
    explicit TSoonLock(std::mutex& mutex) : lock_(mutex, std::defer_lock) { LockSoon(lock_); }

   private:
    std::unique_lock<std::mutex> lock_;
  };
  // The writer's wait, so, until ready() holds.
  template <class Ready>
  void WaitDone(std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!ready()) {
      if (!LookForDone(lock)) {
        done_.wait(lock, ready);
        return;
      }
    }
  }
  // Starts thread k, which waits for startedAll_.
  void Spawn(std::size_t k);
  // Thread k's loop.
  void Work(std::size_t k, TShared& shared);
  // Converts part into out, by converter afresh (from guess, where there is
  // one) or going on from its state; whether the converter is at rest after
  // it, and if not, what it carries, where it can say. With stopped, a
  // step at a time, each after part.stale is asked: stopped tells that it
  // was set, and out is then of no use.
  bool Convert(TQorvel& converter, TPart& part, AnsiText& out, bool afresh, const TCarried* guess,
               std::shared_ptr<const TCarried>& carried, bool* stopped = nullptr);
  // Room for an output, the room given back last first (under the shared mutex).
  AnsiText TakeOut();
  // Whether a line longer than shape_.longLine is held whole, up to
  // kMostWindowed, and converted in windows at once, as it comes.
  bool Windowed() const;
  // A line that goes past shape_.longLine begins: what comes before it is
  // written, and the line is held at the start of a room for the longest.
  void BeginWindows();
  // Hands the threads the windows of the line held whose bytes, margin and
  // all, have come; with ends, the line is whole, and all the rest.
  void PostWindows(bool ends);
  // The line held for its windows is whole (ends): it is held on, its room
  // with it, while the reader goes on (FinishLine); else, too long to hold,
  // it goes on in pieces through the holder.
  void EndWindows(bool ends);
  // Writes the line held, if any, before anything after it.
  void FinishLine();
  // Writes line from its first `windows` windows where they stand and by
  // the holder where they do not, and with ended, the rest of it; without,
  // only waits for them.
  void WriteLine(std::string_view line, std::size_t windows, bool windowed, bool owed, bool ended);
  // The open part's line from lineStart_ on goes, in pieces, through the
  // holder, after what comes before it.
  void Stream();
  // The window of a line from `from` to the first place at or after stop
  // where a token ends, converted by a thread from rest; line: the bytes
  // it may read, the whole line where whole.
  struct TWindow {
    std::size_t from = 0;
    std::size_t stop = 0;
    std::string_view line;
    bool whole = false;
    AnsiText out;
    std::size_t end = 0;  // where it ended; SIZE_MAX: it could not tell
    // What its converter carried after it: rest, or else after where it
    // could say, or else by, the converter, kept for the writer.
    bool rest = false;
    std::unique_ptr<const TCarried> after;
    TQorvel* by = nullptr;
    bool taken = false;
    bool done = false;
    std::exception_ptr error;
  };
  // A thread's conversion of the part handed on with the holder (under the
  // shared mutex, let go meanwhile).
  void GoOn(std::unique_lock<std::mutex>& lock);
  // The same for either: converter's conversion of part at into result is
  // done; where it is short of rest, the converter goes on with the parts
  // after, as many as chains. Whether the converter is free after.
  bool Settle(std::size_t at, TResult* result, TQorvel* converter, bool atRest,
              std::shared_ptr<const TCarried> carried, std::size_t chains,
              std::unique_lock<std::mutex>& lock);
  // A thread's conversion of window w (under the shared mutex, let go meanwhile).
  void ConvertWindow(TWindow& w, std::unique_lock<std::mutex>& lock);
  struct TShared {
    std::mutex mutex;
    std::condition_variable work;  // a part or a converter is free, or stop
    bool stop = false;
    // Counts the times work was told of, for the threads that look for it
    // a while before they sleep.
    std::atomic<std::uint64_t> posted{0};
    // The parts' places, rooms and outputs, the windows, the lines' rooms
    // and the model, left by this object as it goes: the last thread to end
    // frees them, rather than the writer, whose program has its page to
    // finish.
    std::vector<std::unique_ptr<TPart>> parts;
    std::vector<TRoom> texts;
    std::vector<AnsiText> outs;
    std::deque<TWindow> windows;
    std::unique_ptr<const TQorvel> model;
  };

  TQorvel& converter_;
  std::size_t threads_;
  TLineEnd end_;
  TSink& out_;
  TShape shape_;
  // A part's room: a part, one more read and the lines carried over.
  std::size_t RoomFor(std::size_t part) const {
    return part + shape_.read + kCutReach + TQorvel::kLinePadding;
  }
  std::size_t partRoom_;   // for shape_.part
  std::size_t partSize_;   // what a part holds before it is handed on, from shape_.part to kMostPart
  std::size_t cheap_ = 0;  // parts written in a row that converted at kCheap or more
  std::vector<std::unique_ptr<TPart>> parts_;  // a ring: part k at k % size
  std::size_t submitted_ = 0;                  // parts handed on
  std::size_t started_ = 0;                    // of those, taken by a thread
  std::size_t committed_ = 0;                  // of those, written
  std::size_t inFlight_ = 0;                   // bytes of text handed on, not yet written
  std::size_t keptBytes_ = 0;                  // of the outputs kept, under the shared mutex
  std::size_t handedOn_ = 0;                   // bytes of text handed on so far
  std::size_t lineStart_ = 0;                  // where the open part's unfinished line starts
  bool inLine_ = false;                        // the open part ends inside a line
  bool streaming_ = false;                     // the line under way goes through holder_ in pieces
  std::string carry_;                          // the lines after a part's cut, for the next
  bool linesBefore_ = false;                   // lines come before the open part
  std::size_t inToken_ = 0;   // parts written in a row with the text inside a token after them
  std::size_t spans_ = 0;     // the times Alone began
  bool spanCounted_ = false;  // the last of them, while the text has not been at rest since
  // Holds the text's state after the parts written, where that is not rest;
  // with none, any converter begun afresh does.
  TQorvel* holder_ = nullptr;
  // The last room given back is taken first: the memory in use stays what
  // the parts at work need, already touched.
  std::vector<TRoom> freeTexts_;
  std::vector<AnsiText> freeOuts_;  // under the shared mutex

  std::shared_ptr<TShared> shared_ = std::make_shared<TShared>();
  std::condition_variable done_;  // a conversion is done, or a thread made its copies or could not start
  // Counts the times done_ was told of, for the writer, which looks a while
  // before it sleeps.
  std::atomic<std::uint64_t> told_{0};
  std::unique_ptr<const TQorvel> model_;  // what the threads copy
  std::vector<TQorvel*> free_;            // converters that no conversion holds
  // The part to be written next, where its output from its guess stands;
  // SIZE_MAX where it does not.
  std::size_t standsAt_ = 0;
  // The part that a thread is to convert with the holder (nextBy), for the
  // writer that reads on meanwhile; SIZE_MAX where none is.
  std::size_t handed_ = SIZE_MAX;
  bool handedFresh_ = false;  // the text is at rest where it begins: nextBy begins afresh
  std::size_t next_ = 0;      // the part to be written next, for the threads
  // What the text is guessed to carry at the parts the writer comes to
  // next, up to the first of ahead_ (none: rest), and the parts done from
  // another guess than the one for them, to be converted again.
  std::shared_ptr<const TCarried> guess_;
  std::vector<std::size_t> redo_;
  // Where a thread's part ended in another state than it began in, at rest
  // or, inside a nested token, deepened: from the part after each on, that
  // state is the guess, before the writer knows it (Ahead). In order of the
  // parts; guess_ holds from the next part to write up to the first.
  std::vector<std::pair<std::size_t, std::shared_ptr<const TCarried>>> ahead_;
  // What the text carried after the last stretch written, for Observe.
  bool lastRest_ = true;
  std::shared_ptr<const TCarried> last_;
  std::size_t seen_ = 1;     // stretches in a row that ended so
  std::size_t hits_ = 0;     // parts written whose output from guess_ stood, since it was made
  std::size_t misses_ = 0;   // guesses inside a token made and given up before they paid
  std::size_t copies_ = 0;   // made by the threads, each owning its own
  std::size_t settled_ = 0;  // threads that made their copies or could not, or never started
  std::size_t busy_ = 0;     // threads at a conversion
  // The line held for its windows: the line end owed before it, where its
  // next window begins and where the cut after that is looked for; its
  // windows (under the shared mutex: those posted, and the first that none
  // has taken).
  bool windowing_ = false;
  bool windowOwed_ = false;
  std::size_t windowAt_ = 0;
  std::size_t windowSearch_ = 0;
  std::deque<TWindow> windows_;
  std::size_t windowCount_ = 0;
  std::size_t nextWindow_ = 0;
  // A line whole, not yet written (held while its room is), its windows
  // first in windows_; and the room the one before it left, for the next.
  struct THeldLine {
    std::unique_ptr<char[]> room;
    std::size_t size = 0;  // the room's
    std::string_view text;
    std::size_t windows = 0;
    bool owed = false;      // a line end is owed before it
    bool windowed = false;  // it may be written from its windows (TQorvel::InWindows)
  };
  THeldLine held_;
  std::unique_ptr<char[]> spareRoom_;
  std::size_t spareSize_ = 0;
  std::vector<std::thread> workers_;
  bool startedAll_ = false;  // every thread is started: they may make their copies
  cpu_set_t allowed_{};      // the processors the program may run on
  bool steer_ = false;       // more than one: a new thread is started on another
};
