// The rule kinds' fast probes on a prepared line: each answers as the kind's
// FindMatch in Rules.cpp does (docs/engine.md, "Probing a prepared line").
#include <algorithm>
#include <unordered_map>

#ifdef __SSE2__
#  include <emmintrin.h>
#endif

#include "LineScan.h"
#include "Rules.h"

namespace {

TPos Length(const AnsiText& s) { return static_cast<TPos>(s.size()); }

// Up to this many bytes a search costs less than looking up a kept answer.
constexpr std::size_t kSearchedInPlace = 1024;

char LowerOf(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

// How far the answer of a search from base holds: up to the occurrence it
// found (from there on it would be found again), or, without one, up to the
// NUL that ended the search.
TPos ValidThrough(const TLineScan& scan, TPos base, TPos found) {
  return found != 0 ? found : scan.NextNul(base);
}

// Whether mark (folded, not empty) stands anywhere in line, compared folded.
// Under a double-byte code page it may also find a mark that starts on a
// second byte, which FindFolded would pass over: a caller asking whether a
// line is free of the mark then only answers "no" more often.
bool HoldsFolded(std::string_view line, std::string_view mark) {
  const char first = mark[0];
  const auto at = [&](std::size_t i) { return MarkAt(line, static_cast<TPos>(i) + 1, mark, false); };
  if (!(first >= 'A' && first <= 'Z')) {
    for (std::size_t i = line.find(first); i != std::string_view::npos; i = line.find(first, i + 1)) {
      if (at(i)) return true;
    }
    return false;
  }
  const auto lower = static_cast<char>(first + 0x20);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((line[i] == first || line[i] == lower) && at(i)) return true;
  }
  return false;
}

}  // namespace

bool THighlight::FindMatchIn(const TLineScan& scan, TPos from) {
  MatchValidThrough = from;
  return FindMatch(AnsiText(scan.Line()), from);
}

// A search visits occurrences one after another, each step resuming after
// the occurrence it left. Where it goes after an occurrence depends on that
// occurrence alone, so a long search's path is remembered: a bit for each
// occurrence it visited and, for one in every kCheckpoint of them and the
// last, the answer. A later search that meets the path walks on along it to
// the next such answer; one that meets none is short, and remembers nothing.
struct THighlightReserved::TLineSearch {
  static constexpr std::size_t kCheckpoint = 128;
  AnsiText needle;  // folded, up to the pattern's first NUL
  unsigned long serial = 0;
  TOccurrences occurrences;
  std::vector<std::uint64_t> visited;  // empty until a long search
  std::unordered_map<TPos, TPos> answers;
  bool Visited(TPos at) const {
    return !visited.empty() && (visited[static_cast<std::size_t>(at) / 64] >> (at % 64) & 1) != 0;
  }
};

// Made and destroyed here, where the search's state is a complete type.
THighlightReserved::THighlightReserved(const AnsiText& pattern, TTag openTag, TTag closeTag)
    : THighlight(pattern, std::move(openTag), std::move(closeTag)) {}

THighlightReserved::~THighlightReserved() = default;

THighlightReserved::TLineSearch& THighlightReserved::Search() const {
  if (!search_) {
    search_ = std::make_unique<TLineSearch>();
    search_->needle = SearchNeedle(Pattern);
  }
  return *search_;
}

std::vector<std::string_view> THighlightReserved::Needles() const { return {Search().needle}; }

// The search from base, as FindMatch's FindOnBoundary on the rest of the line
// from base finds it: the first occurrence that is not a trail byte from base.
TPos THighlightReserved::FirstVisible(const TLineScan& scan, TPos base) const {
  const TPos end = scan.NextNul(base);
  const TOccurrences& occurrences = search_->occurrences;
  for (TPos at = occurrences.FirstFrom(base, end); at != 0; at = occurrences.FirstFrom(at + 1, end)) {
    if (!scan.TrailFrom(at, base)) return at;
  }
  return 0;
}

TPos THighlightReserved::After(const TLineScan& scan, TPos at) const {
  const TPos next = at + Length(Pattern);
  return next > scan.Length() ? 0 : FirstVisible(scan, next);
}

bool THighlightReserved::StandsAloneIn(const TLineScan& scan, TPos start) const {
  const TPos n = Length(Pattern);
  return (start == 1 || IsDelimiter(scan.At(start - 1))) &&
         (start + n - 1 >= scan.Length() || IsDelimiter(scan.At(start + n)));
}

bool THighlightKeyword::StandsAloneIn(const TLineScan& scan, TPos start) const {
  const TPos n = Length(Pattern);
  const auto inWord = [&](TPos i) {
    return IsSqlWordByte(scan.At(i)) || scan.ClassInLine(i) == TByteClass::Trail;
  };
  return (start == 1 || (!inWord(start - 1) && scan.At(start - 1) != '&')) &&
         (start + n - 1 >= scan.Length() || !inWord(start + n));
}

bool THighlightReserved::MayMatchIn(const TLineScan& scan) const { return scan.MayHold(Search().needle); }

bool THighlightReserved::FindMatchIn(const TLineScan& scan, TPos from) {
  MatchValidThrough = scan.Length();
  TLineSearch& search = Search();
  if (search.needle.empty()) return false;
  if (search.serial != scan.Serial()) {
    search.serial = scan.Serial();
    scan.ListOccurrences(search.needle, search.occurrences);
    if (!search.visited.empty()) {
      search.visited = {};
      search.answers = {};
    }
  }
  const TPos first = FirstVisible(scan, from);
  // Up to the first occurrence a search from here visits, a later search
  // visits the same one first and goes the same way.
  MatchValidThrough = first != 0 ? first : scan.NextNul(from);
  TPos result = 0;
  std::size_t fresh = 0;  // occurrences visited that no earlier search remembers
  for (TPos at = first; at != 0; at = After(scan, at)) {
    if (search.Visited(at)) {
      auto known = search.answers.find(at);
      for (; known == search.answers.end(); known = search.answers.find(at)) at = After(scan, at);
      result = known->second;
      break;
    }
    ++fresh;
    if (StandsAloneIn(scan, at)) {
      result = at;
      break;
    }
  }
  if (fresh >= TLineSearch::kCheckpoint) Remember(scan, first, fresh, result);
  if (result == 0) return false;
  MatchPos = result;
  return true;
}

void THighlightReserved::Remember(const TLineScan& scan, TPos first, std::size_t fresh, TPos result) {
  TLineSearch& search = *search_;
  if (search.visited.empty()) search.visited.assign(static_cast<std::size_t>(scan.Length()) / 64 + 1, 0);
  TPos at = first;
  for (std::size_t k = 1; k <= fresh; ++k, at = After(scan, at)) {
    search.visited[static_cast<std::size_t>(at) / 64] |= std::uint64_t{1} << (at % 64);
    if (k % TLineSearch::kCheckpoint == 0 || k == fresh) search.answers.emplace(at, result);
  }
}

bool THighlightComment::MayMatchIn(const TLineScan& scan) const { return scan.MayHold(needle_); }

bool THighlightComment::FindMatchIn(const TLineScan& scan, TPos from) {
  // "--" and the like on a plain line: no call, so no registers saved.
  bool passedOver = false;
  const TPos start = needleInPlace_ && scan.ReadsInPlace() ? scan.FindInPlace(needle_, from)
                     : needleInPlace_ && scan.ReadsCharactersInPlace()
                         ? scan.FindCharactersInPlace(needle_, from, passedOver)
                         : scan.Find(needle_, from);
  MatchValidThrough = ValidThrough(scan, from, start);
  if (start == 0) return false;
  MatchPos = start;
  CommentLength = scan.Length() - start + 1;
  return true;
}

bool THighlightString::MayMatchIn(const TLineScan& scan) const { return scan.MayHold(needle_); }

bool THighlightString::FindMatchIn(const TLineScan& scan, TPos from) {
  const TPos start = scan.Find(needle_, from);
  MatchValidThrough = ValidThrough(scan, from, start);
  if (start == 0) return false;
  // The closing quote is the first quote byte after the opening one that is a
  // character of its own and not doubled; classes read on the whole line.
  const std::string_view line = scan.Line();
  const TPos len = scan.Length();
  TPos close = len;
  for (std::size_t at = line.find(QuoteChar, static_cast<std::size_t>(start));
       at != std::string_view::npos;) {
    const TPos b = static_cast<TPos>(at) + 1;
    if (scan.ClassInLine(b) != TByteClass::Single) {
      at = line.find(QuoteChar, at + 1);
    } else if (b >= len || line[at + 1] != QuoteChar) {
      close = b;
      break;
    } else {
      at = line.find(QuoteChar, at + 2);
    }
  }
  MatchPos = start;
  StringLength = close - start + 1;
  return true;
}

// Inside a comment a line without its end mark is wholly the comment's.
bool THighlightMultiComment::ContinuesThrough(std::string_view line) const {
  return InComment && !endNeedle_.empty() && !HoldsFolded(line, endNeedle_);
}

// Inside a comment every probe finds the rest of it.
bool THighlightMultiComment::MayMatchIn(const TLineScan& scan) const {
  return InComment || scan.MayHold(startNeedle_);
}

bool THighlightMultiComment::FindMatchIn(const TLineScan& scan, TPos from) {
  // Both ways are calls of their own, so that this one saves no registers
  // for either.
  if (!InComment && marksInPlace_ && scan.ReadsCharactersInPlace()) {
    return LeadByteSet.IsEmpty() ? FindMatchInPlace(scan, from) : FindMatchOfCharacters(scan, from);
  }
  return FindMatchInAny(scan, from);
}

// Quotes and marks of two bytes, the most common, are looked for with no
// call: the probe then saves no registers.
[[gnu::noinline]] bool THighlightMultiComment::FindMatchInPlace(const TLineScan& scan, TPos from) {
  return FindOutside(scan, from, [&](std::string_view needle, TPos base, bool& passedOver) {
    passedOver = false;
    return scan.FindInPlace(needle, base);
  });
}

// The same under a double-byte code page.
[[gnu::noinline]] bool THighlightMultiComment::FindMatchOfCharacters(const TLineScan& scan, TPos from) {
  return FindOutside(scan, from, [&](std::string_view needle, TPos base, bool& passedOver) {
    return scan.FindCharactersInPlace(needle, base, passedOver);
  });
}

[[gnu::noinline]] bool THighlightMultiComment::FindMatchInAny(const TLineScan& scan, TPos from) {
  if (InComment) {
    const TPos end = scan.Find(endNeedle_, from);
    foundEndMark_ = end != 0;
    MatchPos = from;
    MatchValidThrough = from;  // the token starts wherever the probe does
    CommentLength = foundEndMark_ ? end - from + Length(EndMark) : scan.Length() - from + 1;
    return true;
  }
  return FindOutside(scan, from, [&](std::string_view needle, TPos base, bool& passedOver) {
    return scan.Find(needle, base, passedOver);
  });
}

template <class TFind>
[[gnu::always_inline]] inline bool THighlightMultiComment::FindOutside(const TLineScan& scan, TPos from,
                                                                       TFind find) {
  const TPos len = scan.Length();
  bool passedOver = false;
  const TPos start = find(startNeedle_, from, passedOver);
  MatchValidThrough = ValidThrough(scan, from, start);
  if (start == 0) return false;
  // The end mark is looked for only after the start mark.
  const TPos endBase = start + Length(StartMark);
  TPos end = 0;
  const bool knownAbsent = noEndSerial_ == scan.Serial() && endBase >= noEndFrom_ && endBase < noEndUntil_;
  if (endBase <= len && !knownAbsent) {
    end = find(endNeedle_, endBase, passedOver);
    if (end == 0 && !passedOver) {
      noEndSerial_ = scan.Serial();
      noEndFrom_ = endBase;
      noEndUntil_ = scan.NextNul(endBase);
    }
  }
  foundEndMark_ = end != 0;
  MatchPos = start;
  CommentLength = foundEndMark_ ? end - start + Length(EndMark) : len - start + 1;
  return true;
}

namespace {

// Byte classes read on the prepared line.
class TClassInScan : public THighlightQuoted::TClassOf {
 public:
  explicit TClassInScan(const TLineScan& scan) : scan_(scan) {}
  bool Single(TPos i) const override {
    return LeadByteSet.IsEmpty() || scan_.ClassInLine(i) == TByteClass::Single;
  }

 private:
  const TLineScan& scan_;
};

}  // namespace

// Inside a token whose body is read, a line is wholly the body when its
// reading from the first byte meets no closing mark and ends at the depth it
// started from; a line without a byte at which the reading stops, the most
// common, at once.
bool THighlightQuoted::ContinuesThrough(std::string_view line) const {
  if (!inside_ || code_) return false;
  if (!HoldsStop(line)) return true;
  std::int64_t depth = insideDepth_;
  std::int64_t lowest = depth;
  // Deepened, a line that comes lower than the token has gone is taken,
  // so that the least depth is noted.
  return BodyEnd(line, 1, insideClose_, depth, lowest, TClassInText(line)) == 0 && depth == insideDepth_ &&
         (!deep_ || lowest >= lowest_);
}

bool THighlightQuoted::HoldsStop(std::string_view line) const {
#ifdef __SSE2__
  // One or two stops, the most common: sixteen places a step, the last step
  // reading past the line's end and masked.
  if (!stopList_.empty() && stopList_.size() <= 2) {
    const __m128i a = _mm_set1_epi8(stopList_[0]);
    const __m128i b = _mm_set1_epi8(stopList_.back());
    for (std::size_t i = 0; i < line.size(); i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i));
      auto mask =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b))));
      if (line.size() - i < 16) mask &= (1u << (line.size() - i)) - 1;
      if (mask != 0) return true;
    }
    return false;
  }
#endif
  return NextStop(line, 0) != std::string_view::npos;
}

// Inside a token every line holds the rest of it.
bool THighlightQuoted::MayMatchIn(const TLineScan& scan) const {
  if (inside_) return !code_ || scan.MayHold(closeWatch_);
  // An opening looked for by its last byte needs the byte before it too:
  // of many such openings (r'', b'', rb'' ...) a line holds few; so does a
  // plain one of three bytes or more.
  const std::size_t n = open_.size();
  if (!pairOpening_) return scan.MayHold(openWatch_);
  // A line of up to a few blocks the converter has asked for the pair
  // already (NeedlePair), but for code, and one reading answers every such
  // opening; a line that holds the pair holds the last byte, which the
  // opening is watched by. On a longer line, the first search's places serve
  // the others.
  const std::size_t size = scan.Line().size();
  if (size <= TLineScan::kPairsLine) {
    return !code_ || scan.HoldsPair(open_[n - 2], LowerOf(open_[n - 2]), open_[n - 1]);
  }
  return scan.MayHold(openWatch_) && PairAfter(scan, n - 1, size) < size;
}

// An opening looked for by its last byte opens only after the byte before
// it, and so does a plain one of three bytes or more (''' and """), whose
// search costs more than a look at the pairs; with code, inside, the closing
// mark is looked for instead.
bool THighlightQuoted::NeedlePair(char& prev, char& prevLower, char& last) const {
  const std::size_t n = open_.size();
  if (!pairOpening_ || code_) return false;
  prev = open_[n - 2];
  prevLower = LowerOf(prev);
  last = open_[n - 1];
  return true;
}

std::vector<std::string_view> THighlightQuoted::Needles() const {
  if (code_) return {openWatch_, closeWatch_};
  return {openWatch_};
}

// The first opening at or after base, as FindFolded from base would place it,
// found by the opening's last byte. An opening that needs a word boundary is
// refused wherever a byte from 0x80 up or the second byte of a character
// stands before it, and only there can a reading from base differ from the
// whole line's: so the occurrences of the last byte, each checked backwards,
// give the same openings, with no folded copy of the line.
QORVEL_HOT_LOOP TPos THighlightQuoted::NextByLastByte(const TLineScan& scan, TPos base) const {
  const std::string_view line = scan.Line().substr(0, static_cast<std::size_t>(scan.NextNul(base) - 1));
  const std::size_t n = open_.size();
  std::size_t at = static_cast<std::size_t>(base - 1) + n - 1;
  if (n == 1) {
    at = line.find(openWatch_[0], at);
    return at == std::string_view::npos ? 0 : static_cast<TPos>(at) + 1;
  }
  // Most quotes have no prefix: the byte before the last is compared first,
  // sixteen places at a time, in both cases where it is a letter; over more
  // than a few blocks, by the scan, which keeps its answer for the other
  // openings that end with the same two bytes.
  const auto fits = [&](std::size_t i) { return MarkAt(line, static_cast<TPos>(i + 2 - n), open_, false); };
  if (at < line.size() && line.size() - at <= kSearchedInPlace) {
    at = FindAfterEither(line.data(), at, line.size(), open_[n - 2], LowerOf(open_[n - 2]), open_[n - 1],
                         fits);
    return at < line.size() ? static_cast<TPos>(at + 2 - n) : 0;
  }
  for (; at < line.size(); ++at) {
    at = PairAfter(scan, at, line.size());
    if (at >= line.size()) return 0;
    if (fits(at)) return static_cast<TPos>(at + 2 - n);
  }
  return 0;
}

std::size_t THighlightQuoted::PairAfter(const TLineScan& scan, std::size_t at, std::size_t end) const {
  const std::size_t n = open_.size();
  const char prev = open_[n - 2];
  static_assert(TLineScan::kPadding >= 16);
  if (at >= end) return end;
  if (end - at <= kSearchedInPlace) {
    return FindAfterEither(scan.Line().data(), at, end, prev, LowerOf(prev), open_[n - 1],
                           [](std::size_t) { return true; });
  }
  return scan.FindAfterEither(prev, LowerOf(prev), open_[n - 1], at, end);
}

template <class TFind>
[[gnu::always_inline]] inline bool THighlightQuoted::FindPlainOpening(const TLineScan& scan, TPos from,
                                                                      TFind find) {
  probeScan_ = &scan;
  settled_ = false;
  const TPos start = find();
  if (start == 0) {
    // The line holds no NUL: the answer holds to its end.
    MatchValidThrough = from <= scan.Length() ? scan.Length() + 1 : scan.Length();
    return false;
  }
  probeClose_ = close_;
  MatchPos = start;
  MatchValidThrough = start;
  bodyFrom_ = start + static_cast<TPos>(open_.size());
  depthAfter_ = 0;
  return true;
}

// Only the opening is looked for here; the body is read when the converter
// takes the match and asks its length (Settle). A token that another one
// covers is never read, so covered openings cost no more than their search,
// and the bodies read lie one after another along the line.
bool THighlightQuoted::FindMatchIn(const TLineScan& scan, TPos from) {
  // A quote (or a mark of two bytes) that opens wherever it stands, the most
  // common opening, is looked for with no call: the probe then saves no
  // registers.
  if (!inside_ && plainInPlace_ && scan.ReadsCharactersInPlace()) {
    if (LeadByteSet.IsEmpty()) {
      return FindPlainOpening(scan, from, [&] { return scan.FindInPlace(openNeedle_, from); });
    }
    return FindPlainOfCharacters(scan, from);
  }
  return FindMatchInAny(scan, from);
}

// The same opening under a double-byte code page, looked for in place too.
[[gnu::noinline]] bool THighlightQuoted::FindPlainOfCharacters(const TLineScan& scan, TPos from) {
  return FindPlainOpening(scan, from, [&] {
    bool passedOver = false;
    return scan.FindCharactersInPlace(openNeedle_, from, passedOver);
  });
}

[[gnu::noinline]] bool THighlightQuoted::FindMatchInAny(const TLineScan& scan, TPos from) {
  probeScan_ = &scan;
  settled_ = false;
  const std::string_view line = scan.Line();
  if (inside_ && code_) {
    // Only the closing mark, as the opening wrote it, byte for byte.
    settled_ = true;
    closes_ = true;
    length_ = static_cast<TPos>(insideClose_.size());
    for (TPos base = from;; base = MatchPos + 1) {
      const TPos start = base <= scan.Length() ? scan.Find(insideNeedle_, base) : 0;
      if (start == 0) {
        MatchValidThrough = base <= scan.Length() ? scan.NextNul(base) : scan.Length();
        return false;
      }
      MatchPos = start;
      if (MarkAt(line, start, insideClose_, true)) break;
    }
    MatchValidThrough = MatchPos;
    return true;
  }
  if (inside_) {
    MatchPos = from;
    MatchValidThrough = from;  // the token starts wherever the probe does
    bodyFrom_ = from;
    probeClose_ = insideClose_;
    depthAfter_ = insideDepth_;
    return true;
  }
  const TClassInScan classOf(scan);
  for (TPos base = from;;) {
    const TPos start = base > scan.Length() ? 0
                       : byLastByte_        ? NextByLastByte(scan, base)
                                            : scan.Find(openNeedle_, base);
    if (start == 0) {
      MatchValidThrough = base <= scan.Length() ? scan.NextNul(base) : scan.Length();
      return false;
    }
    // Fixed marks that need no word boundary open wherever they stand.
    TPos n = static_cast<TPos>(open_.size());
    if (plainOpening_) {
      probeClose_ = close_;
    } else {
      n = OpeningAt(line, start, classOf);
    }
    if (n > 0) {
      MatchPos = start;
      MatchValidThrough = start;
      bodyFrom_ = start + n;
      depthAfter_ = 0;
      if (code_) {
        settled_ = true;
        closes_ = false;
        length_ = n;
      }
      return true;
    }
    base = start + 1;
  }
}

void THighlightQuoted::SettleBody() const {
  settled_ = true;
  TPos end = 0;
  if (quickBody_ && depthAfter_ == 0 && probeClose_.size() == 1 && probeClose_[0] == close_[0]) {
    end = QuickBodyEnd(*probeScan_, bodyFrom_);
  } else {
    const TClassInScan classOf(*probeScan_);
    lowestAfter_ = depthAfter_;
    end = BodyEnd(probeScan_->Line(), bodyFrom_, probeClose_, depthAfter_, lowestAfter_, classOf);
  }
  closes_ = end != 0;
  length_ = (closes_ ? end : probeScan_->Length()) - MatchPos + 1;
}

// What BodyEnd reads, at depth 0. A byte can be the second of a character
// only after one of a lead byte's value, and be the first only with such a
// value itself: only there is its class asked.
TPos THighlightQuoted::QuickBodyEnd(const TLineScan& scan, TPos b) const {
  static_assert(TLineScan::kPadding >= 16);
  const std::string_view line = scan.Line();
  const char* const p = line.data();
  const std::size_t size = line.size();
  const char close = close_[0];
  const char escape = escape_ >= 0 ? static_cast<char>(escape_) : close;
  const bool doubleByte = !LeadByteSet.IsEmpty();
  for (auto i = static_cast<std::size_t>(b - 1);;) {
    i = FindEitherByte(p, size, i, close, escape);
    if (i == std::string_view::npos) return 0;
    const auto c = static_cast<unsigned char>(p[i]);
    if (doubleByte &&
        (LeadByteSet.Contains(c) || (i > 0 && LeadByteSet.Contains(static_cast<unsigned char>(p[i - 1])))) &&
        scan.ClassInLine(static_cast<TPos>(i) + 1) != TByteClass::Single) {
      ++i;
    } else if (c == escape_) {
      i += 2;
    } else if (doubled_ && i + 1 < size && p[i + 1] == close) {
      i += 2;
    } else {
      return static_cast<TPos>(i) + 1;
    }
  }
}

TPos THighlightQuoted::MatchLength() const {
  Settle();
  return length_;
}

// A mark at the line's start is looked at there, once a line.
bool THighlightLineMark::MayMatchIn(const TLineScan& scan) const {
  return first_ ? FirstMark(scan.Line(), 1) != 0 : scan.MayHold(needle_);
}

bool THighlightLineMark::FindMatchIn(const TLineScan& scan, TPos from) {
  const std::string_view line = scan.Line();
  const TPos len = scan.Length();
  if (first_) {
    // Only one place can hold the mark: no later probe finds another.
    MatchPos = FirstMark(line, from);
    MatchValidThrough = MatchPos != 0 ? MatchPos : len;
    length_ = len - MatchPos + 1;
    return MatchPos != 0;
  }
  for (TPos base = from;;) {
    const TPos start = base <= len ? scan.Find(needle_, base) : 0;
    if (start == 0) {
      MatchValidThrough = base <= len ? scan.NextNul(base) : len;
      return false;
    }
    if (FitsAt(line, start)) {
      MatchPos = start;
      MatchValidThrough = start;
      length_ = len - start + 1;
      return true;
    }
    base = start + 1;
  }
}

// Inside a block every line is data, up to the one that is the end mark alone.
bool THighlightDataBlock::ContinuesThrough(std::string_view line) const {
  return inside_ && !armed_ && !(line.size() == endNeedle_.size() && MarkAt(line, 1, endNeedle_, false));
}

bool THighlightDataBlock::MayMatchIn(const TLineScan& scan) const {
  if (armed_ || inside_) return true;
  const TPos at = StartMarkAt(scan.Length());
  return at >= 1 && EndsWithStart(scan.Line(), scan.ClassInLine(at));
}

bool THighlightDataBlock::FindMatchIn(const TLineScan& scan, TPos from) {
  const TPos at = StartMarkAt(scan.Length());
  const bool found = Probe(scan.Line(), from, at >= 1 ? scan.ClassInLine(at) : TByteClass::Single);
  // Outside, the answer is the line's last byte or nothing, from anywhere.
  MatchValidThrough = armed_ || inside_ ? from : scan.Length();
  return found;
}
