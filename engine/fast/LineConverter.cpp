// The fast line converter (LineConverter.h). Each shortcut below rests on an
// invariant written down in docs/engine.md under the name given beside it.
#include "LineConverter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Kernels.h"

TLineConverter::TLineConverter(TRules& rules)
    : breaks_(TWordIndex::BreaksFor(rules)), scan_(breaks_), words_(breaks_) {
  scan_.Watch(0);
  const auto words = static_cast<std::size_t>(
      std::count_if(rules.begin(), rules.end(), [&](const auto& rule) { return words_.Handles(*rule); }));
  words_.Reserve(words);
  // Which rules watch each of the scan's bits, and which look for marks at
  // a line's start or end, as bit masks over probed_ ("Rules a line wakes").
  maskWords_ = (rules.size() - words + 63) / 64;
  byBit_.assign(64 * maskWords_, 0);
  atStart_.assign(maskWords_, 0);
  atEnd_.assign(maskWords_, 0);
  unneeded_.assign(maskWords_, 0);
  pairRules_.assign(maskWords_, 0);
  std::uint64_t watchedSoFar = 0;
  std::uint64_t startsSoFar = 0;
  std::uint64_t nearSoFar = 0;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (words_.Handles(*rules[i])) {
      words_.Add(*rules[i], i);
      continue;
    }
    const std::size_t word = probed_.size() / 64;
    const std::uint64_t bit = std::uint64_t{1} << (probed_.size() % 64);
    probed_.push_back({rules[i].get(), i, words_.TagsFor(*rules[i])});
    if (TPair pair{}; rules[i]->NeedlePair(pair.prev, pair.lower, pair.last)) {
      auto same = std::find_if(pairs_.begin(), pairs_.end(), [&](const TPair& k) {
        return k.prev == pair.prev && k.lower == pair.lower && k.last == pair.last;
      });
      if (same == pairs_.end()) {
        pair.rules.assign(maskWords_, 0);
        same = pairs_.insert(pairs_.end(), std::move(pair));
      }
      same->rules[word] |= bit;
      pairRules_[word] |= bit;
    }
    probed_.back().earlierBits = watchedSoFar;
    probed_.back().earlierFirstBits = startsSoFar;
    probed_.back().earlierNearBits = nearSoFar;
    const std::size_t reach = rules[i]->NeedleReach();
    std::uint64_t& soFar = reach == 0 ? startsSoFar : reach < kNearReach ? nearSoFar : watchedSoFar;
    // The first bytes of a mark that only starts a line, or a mark that only
    // ends one, are looked for there, not watched all along it ("Marks at a
    // line's start or end").
    if (!rules[i]->OnlyAtLineEnd().empty()) {
      atEnd_[word] |= bit;
      endMarks_.emplace_back(rules[i]->OnlyAtLineEnd());
      // The mark is folded, as MarkAt compares it: its last byte in either case.
      const auto last = static_cast<unsigned char>(endMarks_.back().back());
      endLasts_[last] = true;
      if (last >= 'A' && last <= 'Z') endLasts_[last + 0x20] = true;
      lineMarks_ |= kAtEnd;
      continue;
    }
    const bool atStart = rules[i]->OnlyAtLineStart();
    if (atStart) atStart_[word] |= bit;
    for (const std::string_view needle : rules[i]->Needles()) {
      if (needle.empty()) continue;
      const auto first = static_cast<unsigned char>(needle[0]);
      // A byte's bit is fixed when it is first watched.
      const auto watch = [&](unsigned char b) {
        if (atStart) {
          startMarks_[b] = true;
          lineMarks_ |= kAtStart;
          return;
        }
        scan_.Watch(b);
        soFar |= scan_.WatchBit(b);
        byBit_[static_cast<std::size_t>(__builtin_ctzll(scan_.WatchBit(b))) * maskWords_ + word] |= bit;
      };
      watch(first);
      if (first >= 'A' && first <= 'Z') watch(static_cast<unsigned char>(first + 0x20));
    }
  }
  words_.Seal();
  Forget();
}

TLineConverter::TLineConverter(const TLineConverter& other, TRules& rules) : TLineConverter(other) {
  for (TProbed& p : probed_) p.rule = rules[p.index].get();
  // What other knew of its line is not this converter's: every line is
  // scanned under a serial the copy's scan has not given yet.
  active_.clear();
  continuing_ = nullptr;
  sink_ = nullptr;
  Forget();
}

std::vector<std::size_t> TLineConverter::Probed() const {
  std::vector<std::size_t> places;
  places.reserve(probed_.size());
  for (const TProbed& p : probed_) places.push_back(p.index);
  return places;
}

void TLineConverter::Forget() {
  // A conversion begins or ends with no line in pieces.
  scan_.DropPieces();
  for (TProbed& p : probed_) p.needs = p.rule->NeedsNeedle();
  need_ = TNeed::Unknown;
}

QORVEL_HOT_LOOP void TLineConverter::ConvertRun(std::string_view lines, std::string_view lineEnd,
                                                bool& endOwed, AnsiText& out, TOutputSink* sink,
                                                bool padded) {
  sink_ = sink;
  // Text that comes without padding is copied once, padded, rather than a line at a time.
  if (!padded) {
    if (block_.size() < lines.size() + TLineScan::kPadding) block_.resize(lines.size() + TLineScan::kPadding);
    if (!lines.empty()) std::memcpy(block_.data(), lines.data(), lines.size());
  }
  const char* const text = padded ? lines.data() : block_.data();
  const std::size_t n = lines.size();
  // The tables of the whole text at once find the lines that only words can
  // match ("Lines of words in a block"); they are written without a scan of
  // their own, into one batch.
  BuildBlockTables(scan_.Kernel(), text, n, breaks_, scan_.Watched(), !LeadByteSet.IsEmpty(), blockTables_);
  TWordIndex::TBatch batch{0, &out, sink};
  notContinued_ = SIZE_MAX;
  // An LF of the text is then the output's own line end.
  const bool lfEnds = lineEnd == "\n";
  const std::uint64_t* const lfs = blockTables_.lfs.data();
  for (std::size_t from = 0; from < n;) {
    std::size_t to = TLineScan::NearBit(lfs, from);
    // Every line but the text's first follows the end of the one before.
    if (endOwed) {
      words_.PutLineEnd(lineEnd, batch);
    } else {
      endOwed = true;
    }
    if (to > from) {
      // Asked first: while some rule needs no needle, no line is the index's
      // alone, and a search for the next stop might go far ahead each time.
      std::size_t stop = 0;
      if (AllNeedNeedles() && (stop = NextStop(from, n)) >= to && LineMarksIn(text + from, to - from) == 0) {
        // The lines of words that follow, up to the one that holds the next
        // stop, go in the same piece, their LFs as plain text ("Lines of
        // words in a block"). Only a taken probed match moves the rules'
        // state, so AllNeedNeedles holds for them too.
        while (lfEnds && to + 1 < n) {
          const std::size_t next = TLineScan::NearBit(lfs, to + 1);
          if (next > stop || LineMarksIn(text + to + 1, next - to - 1) != 0) break;
          to = next;
        }
        words_.WriteLine(text, from, to, blockTables_, batch);
      } else if (continuing_ != nullptr && from != notContinued_ &&
                 (stop = ContinuedThrough(text, from, to, n, lfEnds)) > from) {
        // Lines wholly inside the token of the one rule that needs no
        // needle are copied as they stand, their LFs with them ("Lines
        // inside a token").
        to = stop;
        words_.WriteText(text, from, to, batch);
      } else {
        const std::string_view line(text + from, to - from);
        // Its tables are the block's ("Lines of words in a block"), and its
        // output goes to the same batch; a line that the block's tables turn
        // down holds a byte to escape, and is escaped at once.
        if (scan_.ResetFromBlock(line, blockTables_, from)) {
          RunPrepared(batch);
        } else {
          Run(line, true, batch);
        }
      }
    }
    from = to + 1;
  }
  words_.Flush(batch);
}

bool TLineConverter::StartsWithMark(const char* line, std::size_t n) const {
  std::size_t i = 0;
  while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < n && startMarks_[static_cast<unsigned char>(line[i])];
}

bool TLineConverter::EndsWithMark(std::string_view line) const {
  // Most lines end with no mark's last byte.
  if (line.empty() || !endLasts_[static_cast<unsigned char>(line.back())]) return false;
  for (const std::string& mark : endMarks_) {
    if (line.size() >= mark.size() &&
        MarkAt(line, static_cast<TPos>(line.size() - mark.size()) + 1, mark, false))
      return true;
  }
  return false;
}

std::size_t TLineConverter::NextStop(std::size_t from, std::size_t n) const {
  const std::uint64_t* const stops = blockTables_.stops.data();
  std::size_t w = from / 64;
  std::uint64_t bits = stops[w] & (~std::uint64_t{0} << (from % 64));
  // The table's last word, past the text, has no bit.
  for (const std::size_t last = n / 64; bits == 0; bits = stops[++w]) {
    if (w == last) return n;
  }
  return std::min(n, 64 * w + static_cast<std::size_t>(__builtin_ctzll(bits)));
}

std::size_t TLineConverter::ContinuedThrough(const char* text, std::size_t from, std::size_t to,
                                             std::size_t n, bool lfEnds) {
  const std::uint64_t* const lfs = blockTables_.lfs.data();
  std::size_t end = from;
  for (std::size_t a = from, b = to;;) {
    if (b > a && !Continues(text, a, b)) {
      // The line that ends the run is not asked again as the next run's first.
      notContinued_ = a;
      break;
    }
    end = b;
    if (!lfEnds || b + 1 >= n) break;
    a = b + 1;
    b = TLineScan::NearBit(lfs, a);
  }
  return end;
}

bool TLineConverter::Continues(const char* text, std::size_t from, std::size_t to) const {
  const TProbed& c = *continuing_;
  // The rule's token starts at the line's first byte. Only a rule listed
  // before it can take that place, and only one that may match there: a
  // word that begins with that byte, a mark at the line's start or end, a
  // probed rule whose tokens start at most a few bytes before a watched
  // byte that stands that near the line's start, or another probed rule
  // whose watched byte the line holds. A NUL (a watched byte) or a byte to
  // escape sends the line the whole way round.
  const auto stopsIt = [&](std::size_t p) {
    const auto b = static_cast<unsigned char>(text[p]);
    return b == 0 || IsEscaped(b) || (scan_.WatchBit(b) & c.earlierBits) != 0;
  };
  if (LeadByteSet.IsEmpty()) {
    for (std::size_t p = from; (p = NextStop(p, to)) < to; ++p) {
      if (stopsIt(p)) return false;
    }
  } else {
    // The bytes from 0x80 up that stop a line here change nothing.
    const std::uint64_t* const escapes = blockTables_.escapes.data();
    const std::uint64_t* const watched = blockTables_.watched.data();
    const std::size_t last = (to - 1) / 64;
    for (std::size_t w = from / 64; w <= last; ++w) {
      std::uint64_t bits = escapes[w] | watched[w];
      if (w == from / 64) bits &= ~std::uint64_t{0} << (from % 64);
      if (w == last && to % 64 != 0) bits &= (std::uint64_t{1} << (to % 64)) - 1;
      for (; bits != 0; bits &= bits - 1) {
        if (stopsIt(64 * w + static_cast<std::size_t>(__builtin_ctzll(bits)))) return false;
      }
    }
  }
  const auto first = static_cast<unsigned char>(text[from]);
  if ((scan_.WatchBit(first) & c.earlierFirstBits) != 0) return false;
  if (c.earlierNearBits != 0) {
    // The watched bytes among the line's first few, by the block's table.
    std::uint64_t near = BitsFrom(blockTables_.watched, from) & ((std::uint64_t{1} << kNearReach) - 1);
    if (to - from < kNearReach) near &= (std::uint64_t{1} << (to - from)) - 1;
    for (; near != 0; near &= near - 1) {
      const auto b = static_cast<unsigned char>(text[from + static_cast<std::size_t>(__builtin_ctzll(near))]);
      if ((scan_.WatchBit(b) & c.earlierNearBits) != 0) return false;
    }
  }
  if (words_.FirstIndex() < c.index && words_.MayBeginWith(first)) return false;
  return LineMarksIn(text + from, to - from) == 0 && c.rule->ContinuesThrough({text + from, to - from});
}

std::size_t TLineConverter::ConvertWindow(std::string_view line, std::size_t from, std::size_t stop,
                                          AnsiText& out, bool whole) {
  stop = std::min(stop, line.size());
  if (from >= stop) return from;
  // A byte's class hangs on those before it from the line's start.
  if (!LeadByteSet.IsEmpty()) return SIZE_MAX;
  const std::size_t a = from - std::min(from, kWindowContext);
  const bool ends = whole && line.size() - stop <= TQorvel::kWindowMargin;
  const std::size_t z = ends ? line.size() : std::min(line.size(), stop + TQorvel::kWindowMargin);
  const std::string_view window = line.substr(a, z - a);
  // Offsets in the escaped window, as the rules read it.
  const auto escaped = [&](std::size_t b, std::size_t e) {
    return static_cast<TPos>(e - b + EscapeGrowth(line.substr(b, e - b)));
  };
  sink_ = nullptr;
  scan_.Reset(window);
  startAt_ = escaped(a, from) + 1;
  stopAt_ = startAt_ + escaped(from, stop);
  TWordIndex::TBatch batch{0, &out, nullptr};
  RunPrepared(batch);
  words_.Flush(batch);
  startAt_ = 1;
  stopAt_ = kLineEnd;
  const auto len = static_cast<std::size_t>(scan_.Length());
  auto done = static_cast<std::size_t>(endedAt_ - 1);
  if (!ends && done + kWindowGuard > len) return SIZE_MAX;
  // Back to the line's bytes: the place must not fall inside an entity.
  std::size_t r = a;
  for (std::size_t e = 0; e < done; ++r) {
    const auto c = static_cast<unsigned char>(line[r]);
    e += IsEscaped(c) ? EntityOf(c).size() : 1;
    if (e > done) return SIZE_MAX;
  }
  return r;
}

void TLineConverter::Convert(std::string_view line, AnsiText& out, TOutputSink* sink) {
  sink_ = sink;
  TWordIndex::TBatch batch{0, &out, sink};
  Run(line, false, batch);
  words_.Flush(batch);
  if (sink_ != nullptr && out.size() >= TOutputSink::kDrainAt) sink_->Drain(out);
}

void TLineConverter::Run(std::string_view line, bool holdsEscaped, TWordIndex::TBatch& batch) {
  if (scan_.HoldsPieces()) {
    // The line's last piece; the pieces before it make the line not empty.
    scan_.ResetPieces(line);
  } else if (line.empty()) {
    return;
  } else if (holdsEscaped) {
    scan_.ResetEscaped(line);
  } else {
    scan_.Reset(line);
  }
  // Room reserved but not yet written costs no memory; a long line's output
  // then does not double and copy on its way, unless it goes out in blocks.
  const std::size_t size = scan_.Line().size();
  if (size > (1u << 16) && sink_ == nullptr) batch.out->reserve(batch.out->size() + 4 * size);
  RunPrepared(batch);
}

QORVEL_HOT_LOOP void TLineConverter::RunPrepared(TWordIndex::TBatch& outer) {
  AnsiText& out = *outer.out;
  const std::string_view esc = scan_.Line();
  const TPos len = scan_.Length();
  // Most lines lack the marks of most probed rules; those sit the line out
  // ("Rules that sit a line out"). A line without any of their first bytes,
  // the most common, is settled without asking each rule while all of them
  // need one.
  active_.clear();
  const unsigned marks = LineMarksIn(esc.data(), esc.size());
  // Brings unneeded_ up to date too.
  const bool allNeed = AllNeedNeedles();
  if (scan_.HoldsWatched() || marks != 0 || !allNeed) {
    // The rules that need none of their needles, and those whose bits or
    // marks the line holds, in list order ("Rules a line wakes").
    const std::uint64_t seen = scan_.SeenBits();
    const bool pairsRead = esc.size() <= TLineScan::kPairsLine;
    const std::size_t words = maskWords_;
    const std::uint64_t* const byBit = byBit_.data();
    TProbed* const probed = probed_.data();
    for (std::size_t w = 0; w < words; ++w) {
      std::uint64_t may = unneeded_[w];
      if (marks != 0)
        may |= ((marks & kAtStart) != 0 ? atStart_[w] : 0) | ((marks & kAtEnd) != 0 ? atEnd_[w] : 0);
      for (std::uint64_t s = seen; s != 0; s &= s - 1) {
        may |= byBit[static_cast<std::size_t>(__builtin_ctzll(s)) * words + w];
      }
      // Of many openings that end alike (r'', b'', rb'' ...), those that
      // need a needle and whose pair a short line lacks sit it out without
      // a call: each pair is looked up once for all of its rules.
      if (const std::uint64_t paired = may & pairRules_[w] & ~unneeded_[w]; paired != 0 && pairsRead) {
        for (const TPair& k : pairs_) {
          const std::uint64_t of = k.rules[w] & paired;
          if (of != 0 && !scan_.HoldsPair(k.prev, k.lower, k.last)) may &= ~of;
        }
      }
      for (; may != 0; may &= may - 1) {
        TProbed& p = probed[64 * w + static_cast<std::size_t>(__builtin_ctzll(may))];
        if (!p.rule->MayMatchIn(scan_)) continue;
        p.through = 0;
        active_.push_back(&p);
      }
    }
  }
  // Where only words can match, a short line is written in one go ("Short
  // lines of words").
  if (active_.empty() && len <= static_cast<TPos>(TWordIndex::kShortLine) && scan_.NextNul(1) > len &&
      startAt_ == 1 && stopAt_ > len) {
    words_.WriteShortLine(scan_, outer);
    endedAt_ = len + 1;
    return;
  }
  const bool doubleByte = !LeadByteSet.IsEmpty();
  TProbed* best = nullptr;
  TWordIndex::TBound bound{0, 0, 0};
  TPos pos = startAt_;
  // The last place converted before a stop, where one is asked for.
  const TPos last = std::min(len, stopAt_ - 1);
  // The batch in a local for the line, so that its fill stays in a register.
  TWordIndex::TBatch batch = outer;
  while (pos <= last) {
    // After a byte with a lead byte's value an answer may read characters
    // differently from here, unless that byte was the second byte of a
    // character as the answer read the line ("After a lead byte").
    const bool afterLead = doubleByte && pos > 1 && scan_.IsLeadAt(pos - 1);
    if (pos > bound.stable || afterLead) {
      best = nullptr;
      bound.stable = len + 1;
      // Rules in list order: on equal starts the earlier one keeps the place.
      for (TProbed* const a : active_) {
        TProbed& p = *a;
        const bool readAnew = afterLead && p.base < pos && !scan_.TrailFrom(pos - 1, p.base);
        // An answer holds until its MatchValidThrough ("Answers that hold").
        if (pos > p.through || readAnew) {
          p.found = p.rule->FindMatchIn(scan_, pos);
          p.start = p.rule->MatchPos;
          p.through = p.rule->MatchValidThrough;
          p.base = pos;
        }
        // A taken match is always probed again: the next position lies past it.
        bound.stable = std::min(bound.stable, p.found ? std::min(p.through, p.start) : p.through);
        if (p.found && (best == nullptr || p.start < best->start)) best = &p;
      }
      // Where many rules are probed at each token, those that match nothing
      // through the line's end are left out for the rest of it: that is
      // their answer there, unless a lead byte makes them read the line
      // anew ("Rules done with a line").
      if (active_.size() > kFewRules && !doubleByte) {
        std::erase_if(active_, [&](const TProbed* p) { return !p->found && p->through > len; });
      }
      bound.limit = best != nullptr ? best->start : len + 1;
      bound.limitIndex = best != nullptr ? best->index : SIZE_MAX;
      // Before a stop, nothing is written past it but what goes over it.
      if (bound.limit > last + 1) {
        bound.limit = last + 1;
        bound.limitIndex = SIZE_MAX;
      }
    }
    // The index stands in for the probes of its words ("The word index"). A
    // word starts a run, so where no run that starts from pos up to the
    // probed token begins as some word does, the index has nothing to
    // write, and is not asked.
    if (words_.MayWriteBefore(scan_, static_cast<std::size_t>(pos - 1),
                              static_cast<std::size_t>(bound.limit)) &&
        words_.WriteWords(scan_, pos, bound, batch)) {
      continue;
    }
    if (best == nullptr || best->start > last) {
      // A word the index wrote may have gone over the stop.
      if (pos > last) break;
      const auto from = static_cast<std::size_t>(pos - 1);
      const auto to = static_cast<std::size_t>(last);
      if (to - from <= TWordIndex::kLongPiece) {
        words_.PutToken(esc.data(), from, to, 0, 0, false, false, batch);
      } else {
        words_.Flush(batch);
        PutText(esc.substr(from, to - from), out);
      }
      pos = last + 1;
      break;
    }
    THighlight* rule = best->rule;
    const TPos start = best->start;
    const TPos length = rule->MatchLength();
    PutToken(static_cast<std::size_t>(pos - 1), static_cast<std::size_t>(start - 1),
             static_cast<std::size_t>(length), *best, batch);
    if (rule->NeedsNeedle() != best->needs) {
      best->needs = !best->needs;
      need_ = TNeed::Unknown;
    }
    pos = start + length;
  }
  endedAt_ = pos;
  outer.used = batch.used;
  if (sink_ != nullptr && out.size() >= TOutputSink::kDrainAt) sink_->Drain(out);
}

[[gnu::always_inline]] inline void TLineConverter::PutToken(std::size_t from, std::size_t start,
                                                            std::size_t n, TProbed& probed,
                                                            TWordIndex::TBatch& batch) {
  THighlight& rule = *probed.rule;
  bool open = false;
  bool close = false;
  rule.TakeMatch(open, close);
  const std::string_view esc = scan_.Line();
  // A match may claim bytes past the line (a pattern with a NUL): the token is cut at its end.
  n = std::min(n, esc.size() - start);
  if (start - from <= TWordIndex::kLongPiece && n <= TWordIndex::kLongPiece) {
    words_.PutToken(esc.data(), from, start, n, probed.tags, open, close, batch);
    return;
  }
  PutLongToken(from, start, n, rule, open, close, batch);
}

void TLineConverter::PutLongToken(std::size_t from, std::size_t start, std::size_t n, const THighlight& rule,
                                  bool open, bool close, TWordIndex::TBatch& batch) {
  // What DecorateTo writes, with long text handed on in pieces.
  const std::string_view esc = scan_.Line();
  AnsiText& out = *batch.out;
  words_.Flush(batch);
  PutText(esc.substr(from, start - from), out);
  if (open) out += rule.OpenTag;
  out += esc.substr(start, n);
  if (close) out += rule.CloseTag;
  if (sink_ != nullptr && out.size() >= TOutputSink::kDrainAt) sink_->Drain(out);
}

void TLineConverter::PutText(std::string_view text, AnsiText& out) {
  if (sink_ != nullptr) {
    while (out.size() + text.size() > 2 * TOutputSink::kDrainAt) {
      const std::size_t n = std::min(text.size(), TOutputSink::kDrainAt);
      out.append(text.substr(0, n));
      text.remove_prefix(n);
      sink_->Drain(out);
    }
  }
  out.append(text);
}

void TLineConverter::KnowNeeds() {
  std::fill(unneeded_.begin(), unneeded_.end(), 0);
  for (std::size_t i = 0; i < probed_.size(); ++i) {
    if (!probed_[i].needs) unneeded_[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  continuing_ = nullptr;
  std::size_t count = 0;
  for (std::size_t w = 0; w < maskWords_; ++w) {
    if (unneeded_[w] == 0) continue;
    count += static_cast<std::size_t>(std::popcount(unneeded_[w]));
    continuing_ = &probed_[64 * w + static_cast<std::size_t>(std::countr_zero(unneeded_[w]))];
  }
  if (count != 1) continuing_ = nullptr;
  need_ = count == 0 ? TNeed::All : TNeed::NotAll;
}
