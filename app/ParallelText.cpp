// One text on several threads (ParallelText.h).
#include "ParallelText.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace {

// Whether two guesses are the same state (none: rest).
bool SameGuess(const TCarried* a, const TCarried* b) {
  return a == nullptr ? b == nullptr : b != nullptr && a->Same(*b);
}

// The guess that a part's conversion, ended so, makes for the part after:
// rest, or what it carries deepened. False where it is inside a token that
// does not nest, or cannot say what it carries.
bool GuessAfter(bool atRest, const TCarried* carried, std::shared_ptr<const TCarried>& next) {
  next = nullptr;
  if (atRest) return true;
  if (carried != nullptr) next = carried->Deepened();
  return next != nullptr;
}

// A spin's step, kind to the other thread of the processor.
void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

TParallelText::TParallelText(TQorvel& converter, std::size_t threads, TLineEnd end, TSink& out, TShape shape)
    : converter_(converter),
      threads_(std::max<std::size_t>(threads, 1)),
      end_(end),
      out_(out),
      shape_(shape),
      partRoom_(RoomFor(shape.part)),
      partSize_(shape.part) {
  // Parts for every thread to take while one of them takes long over its
  // own, the one being filled and one written.
  for (std::size_t k = 0; k < kPartsEach * threads_ + 2; ++k) parts_.push_back(std::make_unique<TPart>());
}

TParallelText::~TParallelText() {
  if (workers_.empty()) return;
  {
    // Once every thread has made its copies and none converts, no thread
    // reads this object again: they free their copies and end on their
    // own, while the program goes on.
    std::unique_lock lock(shared_->mutex);
    done_.wait(lock, [&] { return settled_ == threads_ && busy_ == 0; });
    shared_->stop = true;
    shared_->parts = std::move(parts_);
    shared_->texts = std::move(freeTexts_);
    if (spareRoom_ != nullptr) shared_->texts.push_back({std::move(spareRoom_), spareSize_});
    if (held_.room != nullptr) shared_->texts.push_back({std::move(held_.room), held_.size});
    shared_->outs = std::move(freeOuts_);
    shared_->windows = std::move(windows_);
    shared_->model = std::move(model_);
  }
  Post(true);
  for (std::thread& t : workers_) {
    if (t.joinable()) t.detach();
  }
}

void TParallelText::Append(std::string_view bytes) {
  TPart& part = Open();
  const std::size_t need = part.size + bytes.size() + TQorvel::kLinePadding;
  if (part.room < need && part.size == 0 && !freeTexts_.empty() &&
      freeTexts_.back().room >= std::max(need, RoomFor(partSize_))) {
    part.text = std::move(freeTexts_.back().data);
    part.room = freeTexts_.back().room;
    freeTexts_.pop_back();
  }
  if (part.room < need) {
    // Room for a part of short lines at once, so that such a part never grows.
    const std::size_t room = std::max(need, std::max(2 * part.room, RoomFor(partSize_)));
    auto text = std::make_unique_for_overwrite<char[]>(room);
    if (part.size > 0) std::memcpy(text.get(), part.text.get(), part.size);
    part.text = std::move(text);
    part.room = room;
  }
  // An empty piece may have no bytes at all to point at.
  if (!bytes.empty()) std::memcpy(part.text.get() + part.size, bytes.data(), bytes.size());
  part.size += bytes.size();
}

void TParallelText::AddLines(std::string_view lines) {
  if (lines.empty()) return;
  if (Open().size == 0 && HolderTakes()) {
    // No copy: the lines go through the holder where they stand.
    ThroughHolder(lines, linesBefore_);
    return;
  }
  Append(lines);
  Flow();
}

bool TParallelText::HolderTakes() {
  if (!Alone()) return false;
  Commit(true);
  return holder_ != nullptr || spans_ >= kSpans;
}

bool TParallelText::Alone() {
  if (inToken_ == kTokenParts) {
    ++spans_;
    spanCounted_ = true;
    ++inToken_;
  }
  return inToken_ >= kTokenParts || spans_ >= kSpans;
}

void TParallelText::ThroughHolder(std::string_view lines, bool lineOwed, bool publish) {
  FinishLine();
  TQorvel& holder = Holder(lineOwed);
  holder.AppendLines(lines, out_.Buffer(), true);
  out_.Written();
  linesBefore_ = true;
  if (holder.AtRest()) Release(&holder);
  Observe(holder_ != nullptr ? holder_->Carried() : nullptr);
  if (publish) Publish();
}

void TParallelText::Flow() {
  if (HolderTakes()) {
    ThroughHolder({Open().text.get(), Open().size}, linesBefore_);
    Open().size = 0;
    return;
  }
  if (Open().size < partSize_) return;
  // A part that ends with a statement most likely ends at rest, so that the
  // next part's output stands: the lines after the cut begin the next part.
  const TPart& part = Open();
  const std::size_t cut = CutOf(part.text.get(), part.size);
  carry_.assign(part.text.get() + cut, part.size - cut);
  Open().size = cut;
  Submit();
  if (!carry_.empty()) Append(carry_);
}

std::size_t TParallelText::CutOf(const char* text, std::size_t size) {
  // After a line that ends with ";" and an empty line, best: a COPY's
  // start line ends with ";" too, and the data that follows is no empty
  // line. Failing that, after the last line that ends with ";".
  // The ";" looked for stands from near on and leaves room for its LF and
  // the next line's first byte; a part without one, say of data, is
  // searched at a block's speed.
  const std::size_t near = size - std::min(size, kCutReach);
  std::size_t statement = size;
  if (size < near + 3) return size;
  for (std::size_t end = size - 2; end > near;) {
    const void* found = memrchr(text + near, ';', end - near);
    if (found == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - text);
    if (text[at + 1] == '\n') {
      if (text[at + 2] == '\n') return at + 2;
      if (statement == size) statement = at + 2;
    }
    end = at;
  }
  return statement;
}

void TParallelText::AddPiece(std::string_view piece, bool ends) {
  // A line held for its windows never moves: its room holds the longest.
  if (windowing_ && Open().size + piece.size() > kMostWindowed) EndWindows(false);
  if (streaming_) {
    handedOn_ += piece.size();
    if (!ends) {
      holder_->AddLinePiece(piece);
      return;
    }
    holder_->AppendLine(piece, out_.Buffer());
    out_.Written();
    streaming_ = false;
    if (holder_->AtRest()) Release(holder_);
    Publish();
    return;
  }
  if (!inLine_) lineStart_ = Open().size;
  Append(piece);
  inLine_ = !ends;
  if (windowing_) {
    if (ends) {
      EndWindows(true);
    } else {
      PostWindows(false);
    }
    return;
  }
  if (ends) {
    Append("\n");
    Flow();
    return;
  }
  if (Open().size - lineStart_ <= shape_.longLine) return;
  if (Windowed()) {
    BeginWindows();
    PostWindows(false);
    return;
  }
  Stream();
}

void TParallelText::Stream() {
  // The line is too long to hold whole: what came before it is written, and
  // the lines not yet handed on with it, and then the line, in pieces, by
  // the converter that holds the state there.
  TPart& part = Open();
  const std::size_t begun = part.size;
  part.size = lineStart_;
  Commit(true);
  TQorvel& holder = Holder(linesBefore_);
  if (part.size > 0) {
    // What follows them, the line begun, is their padding.
    holder.AppendLines({part.text.get(), part.size}, out_.Buffer(), true);
    out_.Written();
  }
  holder.AddLinePiece({part.text.get() + lineStart_, begun - lineStart_});
  part.size = 0;
  inLine_ = false;
  streaming_ = true;
  linesBefore_ = true;
}

void TParallelText::Submit() {
  TPart& part = Open();
  part.lineOwed = linesBefore_;
  part.error = nullptr;
  linesBefore_ = true;
  if (workers_.empty() && handedOn_ >= shape_.startAfter) Start();
  handedOn_ += part.size;
  if (workers_.empty()) {
    // Too early for the threads: the part is converted here.
    ThroughHolder({part.text.get(), part.size}, part.lineOwed);
    {
      const TSoonLock lock(shared_->mutex);
      ++submitted_;
      ++started_;
    }
    ++committed_;
    Publish();
    Reopen();
    return;
  }
  inFlight_ += part.size;
  {
    const TSoonLock lock(shared_->mutex);
    ++submitted_;
  }
  Post();
  // The next part's place must be written first, and no more text held
  // than kInFlight.
  while (submitted_ - committed_ >= parts_.size() || inFlight_ > kInFlight) Commit(true);
  Commit(false);
  Reopen();
}

void TParallelText::Reopen() {
  TPart& part = Open();
  if (part.lingering) {
    {
      std::unique_lock lock(shared_->mutex, std::defer_lock);
      LockSoon(lock);
      WaitDone(lock, [&] { return part.done; });
    }
    Drop(part.first);
    Clear(part);
    part.lingering = false;
  }
  part.size = 0;
}

void TParallelText::Clear(TPart& part) {
  // The part's room goes to the next, unless long lines made it large.
  const std::size_t most = RoomFor(std::max(kMostPart, shape_.part));
  if (part.room <= 2 * most) freeTexts_.push_back({std::move(part.text), part.room});
  part.text.reset();
  part.room = 0;
  const TSoonLock lock(shared_->mutex);
  if (part.keptGuess != nullptr) keptBytes_ -= part.kept.out.size();
  for (AnsiText* out : {&part.first.out, &part.next.out, &part.kept.out}) GiveBack(*out);
  part.first = {};
  part.next = {};
  part.kept = {};
  part.keptGuess = nullptr;
  part.guess = nullptr;
  part.nextBy = nullptr;
  part.nextDone = false;
  part.done = false;
}

void TParallelText::GiveBack(AnsiText& out) {
  // Only room that a part of short lines fits whole, and no larger.
  const std::size_t most = RoomFor(std::max(kMostPart, shape_.part));
  const std::size_t room = out.capacity();
  if (room >= kMostGrowth * partRoom_ && room <= 2 * kMostGrowth * most) freeOuts_.push_back(std::move(out));
  AnsiText().swap(out);
}

void TParallelText::Keep(TPart& part) {
  // What is kept is bounded, as the text handed on is.
  const std::size_t had = part.keptGuess != nullptr ? part.kept.out.size() : 0;
  if (keptBytes_ - had + part.first.out.size() > kMostKept) return;
  keptBytes_ = keptBytes_ - had + part.first.out.size();
  GiveBack(part.kept.out);
  part.kept = std::move(part.first);
  part.keptGuess = part.guess;
  part.first = {};
  part.first.out = TakeOut();
}

void TParallelText::TakeBack(TPart& part) {
  keptBytes_ = keptBytes_ - part.kept.out.size() + part.first.out.size();
  std::swap(part.first, part.kept);
  std::swap(part.guess, part.keptGuess);
}

bool TParallelText::KeptStands(const TPart& part, std::shared_ptr<const TCarried>& gone) const {
  if (part.keptGuess == nullptr || part.nextBy != nullptr || !Stands(part.keptGuess.get())) return false;
  if (!part.keptGuess->Deep()) return true;
  gone = part.kept.carried != nullptr ? holder_->GoneOn(*part.kept.carried) : nullptr;
  return gone != nullptr;
}

void TParallelText::Start() {
  // What the threads copy their converters from, while converter_ goes on
  // here; it converts nothing.
  model_ = std::make_unique<const TQorvel>(converter_);
  // The threads only convert: a signal is the main thread's to take.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  steer_ = sched_getaffinity(0, sizeof allowed_, &allowed_) == 0 && CPU_COUNT(&allowed_) > 1;
  workers_.resize(threads_);
  // The threads are started here one after another, each waiting until all
  // are: one that made its copy meanwhile would hold up the next one's
  // start, both changing the program's memory map.
  for (std::size_t k = 0; k < threads_; ++k) Spawn(k);
  {
    const TSoonLock lock(shared_->mutex);
    startedAll_ = true;
  }
  Post(true);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void TParallelText::Spawn(std::size_t k) {
  try {
    workers_[k] = std::thread([this, k, shared = shared_] { Work(k, *shared); });
    if (steer_) {
      // A new thread may wait for its creator's processor for a whole time
      // slice: it starts on another.
      cpu_set_t others = allowed_;
      if (const int here = sched_getcpu(); here >= 0 && here < CPU_SETSIZE) CPU_CLR(here, &others);
      if (CPU_COUNT(&others) > 0) pthread_setaffinity_np(workers_[k].native_handle(), sizeof others, &others);
    }
  } catch (const std::exception&) {
    // No thread, or no memory for its start: the others, or the writer,
    // convert its parts.
    const TSoonLock lock(shared_->mutex);
    ++settled_;
    TellDone();
  }
}

void TParallelText::Work(std::size_t k, TShared& shared) {
  {
    std::unique_lock lock(shared.mutex);
    shared.work.wait(lock, [&] { return startedAll_; });
  }
  // Once started, it may run anywhere the program may.
  if (steer_) pthread_setaffinity_np(pthread_self(), sizeof allowed_, &allowed_);
  // Each thread copies a converter of its own, and the first one more, so
  // that a thread finds one free while another holds the text's state. A
  // thread short of memory for its copy only takes no part.
  std::vector<std::unique_ptr<TQorvel>> made;
  try {
    for (std::size_t n = k == 0 ? 2 : 1; n > 0; --n) made.push_back(std::make_unique<TQorvel>(*model_));
  } catch (const std::bad_alloc&) {
  }
  std::unique_lock lock(shared.mutex, std::defer_lock);
  LockSoon(lock);
  for (const auto& c : made) free_.push_back(c.get());
  copies_ += made.size();
  ++settled_;
  // Told under the lock: once it is let go, this object may be gone.
  TellDone();
  shared.posted.fetch_add(1, std::memory_order_release);
  shared.work.notify_all();
  for (;;) {
    // After stop, this object may be gone: only shared is read.
    const auto ready = [&] {
      return shared.stop ||
             ((started_ < submitted_ || !redo_.empty() || nextWindow_ < windowCount_) && !free_.empty()) ||
             handed_ != SIZE_MAX;
    };
    if (!ready()) {
      const std::uint64_t seen = shared.posted.load(std::memory_order_acquire);
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + kLookFor;
      while (shared.posted.load(std::memory_order_acquire) == seen &&
             std::chrono::steady_clock::now() < until) {
        Pause();
      }
      LockSoon(lock);
    }
    shared.work.wait(lock, ready);
    if (shared.stop) break;
    if (handed_ != SIZE_MAX) {
      GoOn(lock);
      continue;
    }
    if (nextWindow_ < windowCount_) {
      ConvertWindow(windows_[nextWindow_++], lock);
      continue;
    }
    ++busy_;
    std::size_t at;
    TPart* part;
    TQorvel* converter;
    bool atRest;
    std::shared_ptr<const TCarried> carried;
    if (!redo_.empty()) {
      at = redo_.back();
      redo_.pop_back();
    } else {
      at = started_++;
      parts_[at % parts_.size()]->first.out = TakeOut();
    }
    part = parts_[at % parts_.size()].get();
    part->queued = false;
    converter = free_.back();
    free_.pop_back();
    // The guess may move while the part is converted: then it is converted
    // again, unless it is written or the next to write, which the writer
    // settles, or the holder goes on with it.
    bool tookBack = false;
    // The next to write, stopped: the writer has told the threads whether
    // its guess stands (standsAt_), so it is converted again from that one,
    // to its end.
    bool same = false;
    for (;;) {
      if (!same) part->guess = WantAt(at);
      part->stale.store(false, std::memory_order_relaxed);
      const std::shared_ptr<const TCarried> guess = part->guess;
      lock.unlock();
      const auto from = std::chrono::steady_clock::now();
      bool stopped = false;
      atRest =
          Convert(*converter, *part, part->first.out, true, guess.get(), carried, same ? nullptr : &stopped);
      part->took = std::chrono::steady_clock::now() - from;
      LockSoon(lock);
      if (stopped && !part->error) {
        // Begun again, from the guess now or, for the next to write, its
        // own; unless the writer has written it, or writes it from the
        // holder: then it is done, with no output.
        same = at == next_;
        if (at >= next_ && part->nextBy == nullptr) continue;
        part->first.out.clear();
        atRest = true;
        carried = nullptr;
        break;
      }
      if (part->error || at <= next_ || part->nextBy != nullptr ||
          SameGuess(part->guess.get(), WantAt(at).get()))
        break;
      // Kept where it can say what the text carries after it: the converter
      // goes on to the new guess.
      if (part->guess != nullptr && part->guess->Deep() && (atRest || carried != nullptr)) {
        part->first.carried = std::move(carried);
        // The output kept is from the guess now: the converter is done.
        tookBack = part->keptGuess != nullptr && SameGuess(part->keptGuess.get(), WantAt(at).get());
        if (tookBack) {
          TakeBack(*part);
          part->done = true;
          break;
        }
        Keep(*part);
      }
    }
    const bool ahead = !tookBack && !part->error && Ahead(at, atRest, carried);
    // A part whose kept output was taken back is done, its converter free.
    // The text's own converter is the writer's between parts.
    if ((tookBack || Settle(at, &part->first, converter, atRest, std::move(carried), kChain, lock)) &&
        converter != &converter_) {
      free_.push_back(converter);
    }
    --busy_;
    TellDone();
    shared.posted.fetch_add(1, std::memory_order_release);
    if (ahead) {
      shared.work.notify_all();
    } else {
      shared.work.notify_one();
    }
  }
  lock.unlock();
  made.clear();
}

bool TParallelText::Settle(std::size_t at, TResult* result, TQorvel* converter, bool atRest,
                           std::shared_ptr<const TCarried> carried, std::size_t chains,
                           std::unique_lock<std::mutex>& lock) {
  TPart* part = parts_[at % parts_.size()].get();
  bool released = false;
  // A converter short of rest goes on with the next part, while there is
  // one, from the state it holds: from a part converted from its guess
  // only where that output is known to stand, so that every converter
  // that goes on holds the text's state; and not where the next part's
  // guess is that state.
  for (std::size_t chain = 0;; ++chain) {
    result->holder = atRest ? nullptr : converter;
    result->carried = std::move(carried);
    bool goOn = !atRest && !part->error && at + 1 < submitted_ && chain < chains &&
                (result == &part->next || standsAt_ == at) &&
                parts_[(at + 1) % parts_.size()]->nextBy == nullptr;
    if (goOn) {
      const TCarried* const guess = GuessOf(at + 1);
      goOn = guess == nullptr || !converter->Carries(*guess);
    }
    // A converter that ends a part from its guess inside a token, where it
    // can say what it carries, is free at once: the writer gives that to
    // a converter of its own if the output stands. Others wait for it.
    released = !atRest && !goOn && result == &part->first && result->carried != nullptr;
    if (released) result->holder = nullptr;
    result->parked = !atRest && !goOn && !released;
    if (result == &part->first) {
      part->done = true;
    } else {
      part->nextDone = true;
    }
    if (!goOn) break;
    part = parts_[++at % parts_.size()].get();
    part->nextBy = converter;
    part->next.out = TakeOut();
    lock.unlock();
    TellDone();
    atRest = Convert(*converter, *part, part->next.out, false, nullptr, carried);
    LockSoon(lock);
    result = &part->next;
  }
  return atRest || released;
}

void TParallelText::GoOn(std::unique_lock<std::mutex>& lock) {
  const std::size_t at = handed_;
  TPart& part = *parts_[at % parts_.size()];
  handed_ = SIZE_MAX;
  const bool fresh = handedFresh_;
  handedFresh_ = false;
  TQorvel& converter = *part.nextBy;
  ++busy_;
  std::shared_ptr<const TCarried> carried;
  lock.unlock();
  const bool atRest = Convert(converter, part, part.next.out, fresh, nullptr, carried);
  LockSoon(lock);
  // It goes on with no part after: the writer hands those on itself.
  if (Settle(at, &part.next, &converter, atRest, std::move(carried), 0, lock) && &converter != &converter_)
    free_.push_back(&converter);
  --busy_;
  TellDone();
}

bool TParallelText::Convert(TQorvel& converter, TPart& part, AnsiText& out, bool afresh,
                            const TCarried* guess, std::shared_ptr<const TCarried>& carried, bool* stopped) {
  try {
    out.clear();
    // Room reserved is not memory touched: the output is never copied as it grows.
    out.reserve(kMostGrowth * std::max(part.size, partRoom_));
    if (afresh) {
      converter.SetOutputSink(nullptr);
      converter.BeginText(end_, part.lineOwed);
      if (guess != nullptr) converter.TakeCarried(*guess);
    }
    const std::string_view text{part.text.get(), part.size};
    std::size_t at = 0;
    while (stopped != nullptr && text.size() - at > shape_.stopEvery) {
      if (part.stale.load(std::memory_order_relaxed)) {
        *stopped = true;
        return false;
      }
      // A step ends with a line, whose padding is the lines after it.
      const void* const lf =
          std::memchr(text.data() + at + shape_.stopEvery, '\n', text.size() - at - shape_.stopEvery);
      const std::size_t end = lf == nullptr ? text.size() : static_cast<const char*>(lf) - text.data() + 1;
      if (end == text.size()) break;
      converter.AppendLines(text.substr(at, end - at), out, true);
      at = end;
    }
    converter.AppendLines(text.substr(at), out, true);
    const bool atRest = converter.AtRest();
    carried = atRest ? nullptr : converter.Carried();
    return atRest;
  } catch (...) {
    // The writer rethrows it; a converter whose conversion failed is not used again.
    const TSoonLock lock(shared_->mutex);
    if (!part.error) part.error = std::current_exception();
    return false;
  }
}

void TParallelText::ConvertWindow(TWindow& w, std::unique_lock<std::mutex>& lock) {
  ++busy_;
  w.taken = true;
  TQorvel* const converter = free_.back();
  free_.pop_back();
  lock.unlock();
  bool keep = false;
  try {
    w.out.clear();
    converter->SetOutputSink(nullptr);
    converter->BeginText(end_);
    w.end = converter->AppendWindow(w.line, w.from, w.stop, w.out, w.whole);
    w.rest = converter->AtRest();
    w.after = w.rest || w.end == SIZE_MAX ? nullptr : converter->Carried();
    // A converter that cannot say what it carries waits for the writer.
    keep = w.end != SIZE_MAX && !w.rest && w.after == nullptr;
  } catch (...) {
    w.error = std::current_exception();
    w.end = SIZE_MAX;
  }
  LockSoon(lock);
  // The others go back at once: a line holds more windows than the threads
  // have converters.
  if (keep) {
    w.by = converter;
  } else {
    free_.push_back(converter);
    Post();
  }
  w.done = true;
  --busy_;
  TellDone();
}

bool TParallelText::Windowed() const {
  return threads_ > 1 && TQorvel::ConvertsInWindows() && handedOn_ >= shape_.startAfter;
}

void TParallelText::BeginWindows() {
  TPart& part = Open();
  const std::size_t begun = part.size;
  part.size = lineStart_;
  Commit(true);
  // The lines before it, whose padding is the line begun; a line held
  // before them is written first, but need not be before this line's
  // windows are converted.
  if (part.size > 0) ThroughHolder({part.text.get(), part.size}, linesBefore_);
  const std::size_t n = begun - lineStart_;
  const std::size_t room = kMostWindowed + TQorvel::kLinePadding;
  if (part.room < room) {
    auto text = std::make_unique_for_overwrite<char[]>(room);
    std::memcpy(text.get(), part.text.get() + lineStart_, n);
    part.text = std::move(text);
    part.room = room;
  } else if (lineStart_ > 0) {
    std::memmove(part.text.get(), part.text.get() + lineStart_, n);
  }
  part.size = n;
  lineStart_ = 0;
  windowOwed_ = linesBefore_;
  linesBefore_ = true;
  windowing_ = true;
  windowAt_ = 0;
  windowSearch_ = std::max<std::size_t>(shape_.window, 1);
  if (workers_.empty()) Start();
  // A line held keeps its windows, ahead of this one's.
  if (held_.room != nullptr) return;
  const TSoonLock lock(shared_->mutex);
  windowCount_ = 0;
  nextWindow_ = 0;
}

void TParallelText::PostWindows(bool ends) {
  const TPart& part = Open();
  const std::string_view line(part.text.get(), part.size);
  // The line's last windows are smaller: the writer waits for them.
  const std::size_t most = std::max<std::size_t>(shape_.window, 1);
  const auto sizeFrom = [&](std::size_t at) {
    return ends && line.size() - at <= 2 * most ? std::max<std::size_t>(most / kTailParts, 1) : most;
  };
  if (ends) windowSearch_ = std::min(windowSearch_, windowAt_ + sizeFrom(windowAt_));
  bool any = false;
  while (windowAt_ < line.size()) {
    const std::size_t window = sizeFrom(windowAt_);
    const bool last = ends && (windowSearch_ >= line.size() || line.size() - windowSearch_ <= window / 2);
    // A window taken before the line ends has its margin read already.
    if (!ends && windowSearch_ + kCutSearch + TQorvel::kWindowMargin > line.size()) break;
    std::size_t cut = line.size();
    if (!last) {
      // A row of values most often begins outside every token.
      const std::size_t reach = std::min(kCutSearch, line.size() - windowSearch_);
      const void* found = memmem(line.data() + windowSearch_, reach, ",(", 2);
      if (found == nullptr) {
        windowSearch_ += reach;
        continue;
      }
      cut = static_cast<std::size_t>(static_cast<const char*>(found) - line.data()) + 1;
    }
    {
      // The threads hold windows taken, which a deque never moves.
      const TSoonLock lock(shared_->mutex);
      if (windowCount_ == windows_.size()) windows_.emplace_back();
      TWindow& w = windows_[windowCount_++];
      w.from = windowAt_;
      w.stop = cut;
      w.whole = ends;
      w.line = ends ? line : line.substr(0, cut + TQorvel::kWindowMargin);
      w.end = 0;
      w.by = nullptr;
      w.taken = false;
      w.done = false;
      w.error = nullptr;
    }
    any = true;
    windowAt_ = cut;
    windowSearch_ = cut + sizeFrom(cut);
  }
  if (any) Post();
}

void TParallelText::EndWindows(bool ends) {
  if (ends) PostWindows(true);
  // The line held before is written before this one.
  FinishLine();
  TPart& part = Open();
  const std::string_view line(part.text.get(), part.size);
  windowing_ = false;
  handedOn_ += line.size();
  if (!ends) {
    // Too long to hold: its windows are given up, and it goes on in pieces
    // through the holder from here on.
    WriteLine(line, windowCount_, false, windowOwed_, false);
    {
      const TSoonLock lock(shared_->mutex);
      windowCount_ = 0;
      nextWindow_ = 0;
    }
    for (TWindow& w : windows_) AnsiText().swap(w.out);
    linesBefore_ = windowOwed_;
    lineStart_ = 0;
    Stream();
    return;
  }
  // The line is held, its room with it, until what comes after it is
  // written or another line ends so: the writer reads on meanwhile, while
  // the threads convert its last windows. The open part takes the room the
  // line before left.
  held_.text = line;
  held_.windows = windowCount_;
  held_.owed = windowOwed_;
  held_.windowed = converter_.InWindows(line);
  held_.room = std::move(part.text);
  held_.size = part.room;
  part.text = std::move(spareRoom_);
  part.room = spareSize_;
  part.size = 0;
  spareSize_ = 0;
}

void TParallelText::FinishLine() {
  if (held_.room == nullptr) return;
  WriteLine(held_.text, held_.windows, held_.windowed, held_.owed, true);
  {
    // Its windows go to the end, to be used again; the next line's, posted
    // meanwhile, come first. A deque keeps the places the threads hold.
    const TSoonLock lock(shared_->mutex);
    for (std::size_t i = 0; i < held_.windows; ++i) {
      windows_.push_back(std::move(windows_.front()));
      windows_.pop_front();
    }
    windowCount_ -= held_.windows;
    nextWindow_ -= held_.windows;
  }
  spareRoom_ = std::move(held_.room);
  spareSize_ = held_.size;
  held_.text = {};
}

void TParallelText::WriteLine(std::string_view line, std::size_t windows, bool windowed, bool owed,
                              bool ended) {
  TQorvel* holder = holder_;
  AnsiText& out = out_.Buffer();
  // The holder converts from `from` on up to stop, or where the window
  // cannot tell, from what it carried there, to the line's end.
  const auto convert = [&](std::size_t from, std::size_t stop) {
    const bool rest = holder->AtRest();
    const std::unique_ptr<const TCarried> carried = rest ? nullptr : holder->Carried();
    const std::size_t mark = out.size();
    std::size_t end = holder->AppendWindow(line, from, rest || carried != nullptr ? stop : line.size(), out);
    if (end != SIZE_MAX) return end;
    out.resize(mark);
    holder->BeginText(end_, from > 0 || owed);
    if (carried != nullptr) holder->TakeCarried(*carried);
    if (from == 0) {
      holder->AppendLine(line, out);
      return line.size();
    }
    // The window to the line's end is the line's own.
    return holder->AppendWindow(line, from, line.size(), out);
  };
  std::size_t at = 0;
  for (std::size_t i = 0; i < windows; ++i) {
    TWindow& w = windows_[i];
    {
      std::unique_lock lock(shared_->mutex, std::defer_lock);
      LockSoon(lock);
      if (!w.taken) {
        // No thread has taken it: the writer's.
        w.taken = true;
        nextWindow_ = std::max(nextWindow_, i + 1);
      } else {
        WaitDone(lock, [&] { return w.done; });
      }
    }
    if (w.error) std::rethrow_exception(w.error);
    if (windowed && w.done && w.end != SIZE_MAX && at == w.from && (holder == nullptr || holder->AtRest())) {
      // The line's conversion is at rest where the window begins: it
      // carries after it what the window's converter, begun at rest, does.
      if (at == 0 && owed) out.append(LineEndText(end_));
      out_.Written();
      Write(w.out);
      if (holder != nullptr) Release(holder);
      holder = w.by;
      if (holder == nullptr && !w.rest) {
        converter_.BeginText(end_, true);
        converter_.TakeCarried(*w.after);
        holder = &converter_;
      }
      holder_ = holder;
      at = w.end;
    } else {
      if (w.by != nullptr) Release(w.by);
      if (windowed && at < w.stop) {
        if (holder == nullptr) holder = &Holder(at > 0 || owed);
        holder->SetOutputSink(nullptr);
        at = convert(at, w.stop);
      }
    }
    w.by = nullptr;
    w.after = nullptr;
  }
  if (!ended) return;
  if (!windowed) {
    if (holder == nullptr) holder = &Holder(owed);
    holder->SetOutputSink(nullptr);
    holder->AppendLine(line, out);
  }
  out_.Written();
  holder_ = holder;
  if (holder != nullptr && holder->AtRest()) Release(holder);
  Observe(holder_ != nullptr ? holder_->Carried() : nullptr);
  Publish();
}

AnsiText TParallelText::TakeOut() {
  if (freeOuts_.empty()) return {};
  AnsiText out = std::move(freeOuts_.back());
  freeOuts_.pop_back();
  return out;
}

void TParallelText::Size(const TPart& written) {
  if (!shape_.grow) return;
  // Bytes a microsecond, times a thousand for nanoseconds.
  const std::uint64_t rate = written.size * std::uint64_t{1000};
  const auto took = static_cast<std::uint64_t>(written.took.count());
  if (rate < kCostly * took) {
    partSize_ = shape_.part;
    cheap_ = 0;
  } else if (rate >= kCheap * took && ++cheap_ == kGrowAfter) {
    // A part holds a read at least: growing starts from two.
    partSize_ = std::min(std::max(2 * partSize_, 2 * shape_.read), std::max(kMostPart, shape_.part));
    cheap_ = 0;
  }
}

void TParallelText::LockSoon(std::unique_lock<std::mutex>& lock) {
  // The mutex is held a microsecond at a time, and one that sleeps on it
  // costs the thread that lets it go a wake.
  const auto until = std::chrono::steady_clock::now() + kLookFor;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= until) {
      lock.lock();
      return;
    }
    Pause();
  }
}

void TParallelText::TellDone() {
  told_.fetch_add(1, std::memory_order_release);
  done_.notify_all();
}

bool TParallelText::LookForDone(std::unique_lock<std::mutex>& lock) {
  // Parts end a conversion's time apart, and waking the writer from its
  // sleep costs the thread that tells it more than the look.
  const std::uint64_t seen = told_.load(std::memory_order_acquire);
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + kLookFor;
  bool told = false;
  while (!(told = told_.load(std::memory_order_acquire) != seen) &&
         std::chrono::steady_clock::now() < until) {
    Pause();
  }
  LockSoon(lock);
  return told;
}

void TParallelText::Post(bool all) {
  shared_->posted.fetch_add(1, std::memory_order_release);
  if (all) {
    shared_->work.notify_all();
  } else {
    shared_->work.notify_one();
  }
}

void TParallelText::Release(TQorvel* converter) {
  if (converter == holder_) holder_ = nullptr;
  if (converter == &converter_) return;
  {
    const TSoonLock lock(shared_->mutex);
    free_.push_back(converter);
  }
  Post();
}

void TParallelText::Drop(const TResult& result) {
  if (result.holder != nullptr && result.parked && result.holder != holder_) Release(result.holder);
}

void TParallelText::Write(const AnsiText& text) {
  // A small output joins the sink's buffer; a large one goes out as it is.
  if (text.size() < TOutputSink::kDrainAt) {
    out_.Put(text);
    return;
  }
  if (!out_.Buffer().empty()) out_.Flush();
  out_.Write(text);
}

void TParallelText::Commit(bool wait) {
  // A line held comes before the parts after it.
  if (committed_ < submitted_) FinishLine();
  while (committed_ < submitted_) {
    TPart& part = *parts_[committed_ % parts_.size()];
    bool taken;
    bool stands = false;
    bool underWay = false;
    bool missed = false;                   // the output from the guess would not stand
    bool fromKept = false;                 // the output kept from a guess before stands
    bool handedOn = false;                 // a thread converts it with the holder
    std::shared_ptr<const TCarried> gone;  // the holder's state after it, from a deepened guess
    {
      std::unique_lock lock(shared_->mutex, std::defer_lock);
      LockSoon(lock);
      const auto noCopies = [&] { return settled_ == threads_ && copies_ == 0; };
      // No conversion of the part from a guess is under way or done: one
      // would begin from guess_.
      const auto fresh = [&] { return started_ == committed_ || part.queued; };
      const auto take = [&] {
        if (started_ == committed_) ++started_;
        if (part.queued) redo_.erase(std::find(redo_.begin(), redo_.end(), committed_));
        part.queued = false;
      };
      // Asked while the holder does not go on with the part: it is not converting.
      const auto guessStands = [&] { return Stands(GuessOf(committed_)); };
      bool looked = false;
      for (;;) {
        const bool unstarted = fresh();
        // Its output from a guess, which would not stand, is not made if not begun.
        if (unstarted && part.nextBy != nullptr) {
          take();
          part.done = true;
        }
        const TCarried* const guess = GuessOf(committed_);
        // Both conversions of the part are over before its place is used again.
        if (part.done && (part.nextBy == nullptr || part.nextDone)) {
          taken = true;
          stands = part.nextBy == nullptr && guessStands();
          if (stands && guess != nullptr && guess->Deep()) {
            // From a depth guessed deeper, the output stands where the
            // holder's token would not have ended in the part.
            gone = part.first.carried != nullptr ? holder_->GoneOn(*part.first.carried) : nullptr;
            stands = gone != nullptr;
          }
          missed = part.nextBy == nullptr && !stands && guess != nullptr &&
                   SameGuess(guess, WantAt(committed_).get());
          fromKept = !stands && KeptStands(part, gone);
          break;
        }
        // While the threads make their copies, the writer reads on rather
        // than convert a part that one of them will take: it hands the parts
        // on at a fifth of the time a part takes to convert, and the threads
        // find them waiting.
        if (!wait && unstarted && settled_ < threads_ && guessStands()) return;
        // Where its output from its guess would not stand, the part is the
        // writer's to convert, at once, from the state the holder holds: a
        // conversion from the guess under way is waited for only before the
        // part's place is used again. So is a part that no thread can take.
        if (part.nextBy == nullptr && (!guessStands() || (unstarted && (free_.empty() || noCopies())))) {
          missed = guess != nullptr && SameGuess(guess, WantAt(committed_).get()) && !guessStands();
          fromKept = KeptStands(part, gone);
          // Where the writer has more to read, a thread converts the part
          // with the holder meanwhile, as one that goes on with it would.
          // At rest, a converter begun afresh is the holder.
          handedOn = !wait && !fromKept && copies_ > 0 && (holder_ != nullptr || !free_.empty());
          if (handedOn) {
            if (unstarted) {
              take();
              part.done = true;
            }
            if (holder_ != nullptr) {
              holder_->SetOutputSink(nullptr);
              part.nextBy = holder_;
            } else {
              part.nextBy = free_.back();
              free_.pop_back();
              handedFresh_ = true;
            }
            part.next.out = TakeOut();
            handed_ = committed_;
            break;
          }
          if (unstarted) take();
          underWay = !unstarted;
          taken = false;
          break;
        }
        if (!wait) return;
        // Asked again after a look that nothing was told in, before the sleep.
        if (looked) {
          done_.wait(lock);
          looked = false;
        } else {
          looked = !LookForDone(lock);
        }
      }
    }
    if (part.error) std::rethrow_exception(part.error);
    if (missed) Missed();
    if (handedOn) {
      Post();
      return;
    }
    TQorvel* const before = holder_;
    bool guessed = false;
    bool observed = false;
    std::shared_ptr<const TCarried> after;
    if (taken && part.nextBy != nullptr) {
      // Every converter that goes on with a part holds the text's state.
      Write(part.next.out);
      holder_ = part.next.holder;
      after = part.next.carried;
      if (before != nullptr && before != part.nextBy && before != holder_) Release(before);
      Drop(part.first);
      Drop(part.next);
    } else if ((taken && stands) || fromKept) {
      const TResult& written = fromKept ? part.kept : part.first;
      Write(written.out);
      if (!fromKept) Size(part);
      holder_ = written.holder;
      after = gone != nullptr ? std::move(gone) : written.carried;
      guessed = (fromKept ? part.keptGuess : part.guess) != nullptr;
      // The holder before, parked, holds what this part began in.
      if (before != nullptr) Release(before);
      if (holder_ == nullptr && after != nullptr) {
        // The part's converter, given back, carried this.
        converter_.BeginText(end_, true);
        converter_.TakeCarried(*after);
        holder_ = &converter_;
      }
      // Where what was kept is written, a conversion of first under way is
      // not waited for, as below.
      if (fromKept) {
        part.lingering = underWay;
        if (!underWay) Drop(part.first);
      }
    } else {
      // The part is converted here, from the state the holder holds.
      Drop(part.next);
      // Told once it is written: a thread that converts it from its guess
      // meanwhile must not take its output to stand.
      ThroughHolder({part.text.get(), part.size}, part.lineOwed, false);
      observed = true;
      // A thread that converts it meanwhile is not waited for: the place is
      // cleared when it is used again.
      part.lingering = underWay;
      if (!underWay) Drop(part.first);
    }
    if (!part.lingering) Clear(part);
    inFlight_ -= part.size;
    ++committed_;
    if (guessed) {
      ++hits_;
      inToken_ = 0;
      // The threads convert the stretch after all.
      if (spanCounted_ && spans_ < kSpans) --spans_;
      spanCounted_ = false;
    } else if (holder_ != nullptr) {
      ++inToken_;
    }
    if (!observed) Observe(std::move(after));
    Publish();
  }
}

const TCarried* TParallelText::GuessOf(std::size_t at) const {
  const TPart& part = *parts_[at % parts_.size()];
  return at < started_ && !part.queued ? part.guess.get() : WantAt(at).get();
}

const std::shared_ptr<const TCarried>& TParallelText::WantAt(std::size_t at) const {
  for (auto it = ahead_.rbegin(); it != ahead_.rend(); ++it) {
    if (it->first < at) return it->second;
  }
  return guess_;
}

bool TParallelText::Ahead(std::size_t at, bool atRest, const std::shared_ptr<const TCarried>& carried) {
  // The writer settles the parts it has written, and the next to write
  // only once it is done: those after that one are the threads' until the
  // writer comes to them. A part done from another guess than the one for
  // it now is converted again anyway.
  const TPart& part = *parts_[at % parts_.size()];
  if (at < next_ || part.nextBy != nullptr || !SameGuess(part.guess.get(), WantAt(at).get())) return false;
  // A state inside a token that does not nest, such as a string, is the
  // guess only once the writer has seen it twice.
  std::shared_ptr<const TCarried> after;
  if (!GuessAfter(atRest, carried.get(), after) || SameGuess(after.get(), WantAt(at + 1).get())) return false;
  // Those made from parts after this one came from the guess before.
  while (!ahead_.empty() && ahead_.back().first >= at) ahead_.pop_back();
  // Those the writer has passed make the guess for all after them.
  const auto passed =
      std::find_if(ahead_.begin(), ahead_.end(), [&](const auto& a) { return a.first >= next_; });
  if (passed != ahead_.begin()) {
    guess_ = std::prev(passed)->second;
    ahead_.erase(ahead_.begin(), passed);
  }
  if (ahead_.size() >= kAhead) return false;
  ahead_.emplace_back(at, std::move(after));
  Redo(at + 1, false);
  return true;
}

bool TParallelText::Stands(const TCarried* guess) const {
  return holder_ == nullptr ? guess == nullptr : guess != nullptr && holder_->Carries(*guess);
}

void TParallelText::Observe(std::shared_ptr<const TCarried> after) {
  const bool rest = holder_ == nullptr;
  const bool same =
      rest ? lastRest_ : !lastRest_ && after != nullptr && last_ != nullptr && after->Same(*last_);
  seen_ = same ? seen_ + 1 : 1;
  lastRest_ = rest;
  last_ = rest ? nullptr : after;
  // Inside a nested token, the guess is the state deepened, at once: its
  // depth moves from part to part, and its output stands at most depths.
  // Rest, or another state inside a token, is the guess once seen twice in
  // a row: a text that enters a long token (a string left open) has its
  // parts converted one after another by the writer until then, and a
  // guess that does not pay is given up, kMisses at most.
  std::shared_ptr<const TCarried> want = rest || after == nullptr ? nullptr : after->Deepened();
  if (want != nullptr) {
    // The parts go to the threads again, from it.
    inToken_ = 0;
  } else {
    if (seen_ < 2) return;
    if (!rest && misses_ < kMisses) want = std::move(after);
  }
  {
    const TSoonLock lock(shared_->mutex);
    // The guess for the parts after may have come from a thread's part
    // before them (Ahead), the same as the text's.
    const std::shared_ptr<const TCarried> before = WantAt(committed_);
    if (SameGuess(want.get(), before.get())) return;
    const bool worked = hits_ >= kPaid;
    // A deepened guess that does not stand costs the threads' work alone:
    // it is no miss.
    if (before != nullptr && !before->Deep() && !worked && ++misses_ >= kMisses &&
        (want == nullptr || !want->Deep())) {
      want = nullptr;
    }
    hits_ = 0;
    guess_ = std::move(want);
    Rechain();
    // With a guess inside the token, the parts may go to the threads again.
    if (guess_ != nullptr) inToken_ = 0;
    // The parts done ahead from the guess before go again, the first first:
    // the threads convert them again sooner than the writer would, one
    // after another, where the text has left the token.
    Redo(committed_ + 1, true);
  }
  Post(true);
}

void TParallelText::Rechain() {
  ahead_.clear();
  // The parts done, one after another, from the guess, or kept from it:
  // each one's end makes the guess for the part after, as Ahead would have.
  std::shared_ptr<const TCarried> chain = guess_;
  for (std::size_t k = committed_; k < started_ && ahead_.size() < kAhead; ++k) {
    const TPart& p = *parts_[k % parts_.size()];
    if (!p.done || p.queued || p.nextBy != nullptr) break;
    const TResult* const r = SameGuess(p.guess.get(), chain.get())                                 ? &p.first
                             : p.keptGuess != nullptr && SameGuess(p.keptGuess.get(), chain.get()) ? &p.kept
                                                                                                   : nullptr;
    std::shared_ptr<const TCarried> next;
    if (r == nullptr || !GuessAfter(r->holder == nullptr && r->carried == nullptr, r->carried.get(), next))
      break;
    if (!SameGuess(next.get(), chain.get())) ahead_.emplace_back(k, next);
    chain = std::move(next);
  }
}

void TParallelText::Redo(std::size_t from, bool writer) {
  // The next to write is settled by the writer; a part under way, by its
  // thread, told to stop.
  for (std::size_t k = started_; k-- > from;) {
    TPart& p = *parts_[k % parts_.size()];
    const TCarried* const want = WantAt(k).get();
    if (p.queued || p.nextBy != nullptr || SameGuess(p.guess.get(), want)) continue;
    // Under way: its thread stops and converts it again from want.
    if (!p.done) {
      p.stale.store(true, std::memory_order_relaxed);
      continue;
    }
    // What is kept is from a deepened guess, always.
    const bool deep = p.guess != nullptr && p.guess->Deep();
    if (deep && p.keptGuess != nullptr && p.first.holder == nullptr && SameGuess(p.keptGuess.get(), want)) {
      TakeBack(p);
      continue;
    }
    // Only the writer's parts written hold the text's state: the holder
    // is none of those ahead of them.
    if (deep && p.first.holder == nullptr) {
      Keep(p);
    } else if (p.first.holder != nullptr && p.first.parked && (!writer || p.first.holder != holder_)) {
      free_.push_back(p.first.holder);
    }
    p.first.holder = nullptr;
    p.first.carried = nullptr;
    p.done = false;
    p.queued = true;
    redo_.push_back(k);
  }
}

void TParallelText::Missed() {
  if (hits_ >= kPaid) return;
  bool deep;
  {
    const TSoonLock lock(shared_->mutex);
    const TCarried* const guess = WantAt(committed_).get();
    if (guess == nullptr) return;
    deep = guess->Deep();
    guess_ = nullptr;
    ahead_.clear();
    // Those done ahead from it go again, from rest.
    Redo(committed_ + 1, true);
  }
  Post(true);
  if (!deep) ++misses_;
  // Only what the text carries from here on makes the next guess.
  lastRest_ = false;
  last_ = nullptr;
}

void TParallelText::Publish() {
  if (holder_ == nullptr) {
    inToken_ = 0;
    spanCounted_ = false;
  }
  const TSoonLock lock(shared_->mutex);
  next_ = committed_;
  const TPart& part = *parts_[committed_ % parts_.size()];
  // The holder is not converting unless it goes on with the part. The
  // output from a deepened guess stands, if at all, only once it is done.
  const TCarried* const guess = GuessOf(committed_);
  const bool stands = part.nextBy == nullptr && (guess == nullptr || !guess->Deep()) && Stands(guess);
  standsAt_ = stands ? committed_ : SIZE_MAX;
}

TQorvel& TParallelText::Holder(bool lineOwed) {
  if (holder_ != nullptr) {
    // Nothing is converting here when this is asked: the holder waits.
    holder_->SetOutputSink(&out_);
    return *holder_;
  }
  converter_.BeginText(end_, lineOwed);
  converter_.SetOutputSink(&out_);
  holder_ = &converter_;
  Publish();
  return converter_;
}

TQorvel& TParallelText::Finish() {
  FinishLine();
  if (workers_.empty()) {
    // A text of one part is converted here, as it stands.
    TPart& part = Open();
    if (part.size > 0) {
      ThroughHolder({part.text.get(), part.size}, linesBefore_);
      part.size = 0;
    }
    return Holder(linesBefore_);
  }
  if (Open().size > 0) Submit();
  Commit(true);
  return Holder(linesBefore_);
}
