// The line scan (LineScan.h): a line escaped once, its tables, and searches
// that answer as FindFolded does.
#include "LineScan.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#  include <emmintrin.h>
#endif

#include "Converter.h"

namespace {

// Needles up to this long are compared in place; longer ones are searched
// by memmem, whose cost does not grow with them.
constexpr std::size_t kShortNeedle = 16;

// The first occurrence of needle, of 2 to kShortNeedle bytes, in
// text[from, size), or npos: found among the places where its first two
// bytes stand (FindPair). text must have 16 readable bytes past size.
[[gnu::always_inline]] inline std::size_t FindShort(const char* text, std::size_t size, std::size_t from,
                                                    std::string_view needle) {
  if (size < needle.size()) return std::string_view::npos;
  // Where the needle's first two bytes stand, it fits before size.
  const std::size_t last = size - (needle.size() - 2);
  for (std::size_t at = FindPair(text, last, from, needle[0], needle[1]); at != std::string_view::npos;
       at = FindPair(text, last, at + 1, needle[0], needle[1])) {
    if (needle.size() == 2 || std::memcmp(text + at + 2, needle.data() + 2, needle.size() - 2) == 0)
      return at;
  }
  return std::string_view::npos;
}

}  // namespace

TLineScan::TLineScan(TRunBreaks breaks, TKernel kernel)
    : breaks_(breaks), kernel_(Runs(kernel) ? kernel : BestKernel()) {}

void TLineScan::Begin() {
  ++serial_;
  haveFolded_ = false;
  runLow_ = 1;
  runHigh_ = 0;
}

void TLineScan::ListNuls() {
  for (std::size_t at = line_.find('\0'); at != std::string_view::npos; at = line_.find('\0', at + 1)) {
    nuls_.push_back(static_cast<TPos>(at) + 1);
  }
}

QORVEL_HOT_LOOP bool TLineScan::ResetFromBlock(std::string_view line, const TBlockTables& block,
                                               std::size_t from) {
  const std::size_t n = line.size();
  if (n != 0 && n <= 64) return ResetShortFromBlock(line, block, from);
  const std::size_t words = (n + 63) / 64;
  if (tables_.breaks.size() < words + 1) {
    tables_.breaks.resize(words + 1);
    tables_.runStarts.resize(words + 1);
  }
  // One pass over the line's words of the block's tables; a line with a
  // byte to escape leaves the tables half made, to be made again by the
  // reset that must follow.
  std::uint64_t seen = 0;
  std::uint64_t carry = 1;  // as Classify builds them
  for (std::size_t w = 0; w < words; ++w) {
    const std::size_t at = from + 64 * w;
    // The bits past the line's end: its last word's high bits.
    const std::uint64_t past = 64 * w + 64 <= n ? 0 : ~std::uint64_t{0} << (n % 64);
    if ((BitsFrom(block.escapes, at) & ~past) != 0) return false;
    for (std::uint64_t m = BitsFrom(block.watched, at) & ~past; m != 0; m &= m - 1) {
      seen |=
          watched_
              .bits[static_cast<unsigned char>(line[64 * w + static_cast<std::size_t>(__builtin_ctzll(m))])];
    }
    const std::uint64_t bits = BitsFrom(block.breaks, at) | past;
    tables_.breaks[w] = bits;
    tables_.runStarts[w] = ~bits & ((bits << 1) | carry);
    carry = bits >> 63;
  }
  Begin();
  line_ = line;
  tables_.breaks[words] = ~std::uint64_t{0};
  tables_.runStarts[words] = 1;
  tables_.seen = seen;
  FindNuls();
  return true;
}

QORVEL_HOT_LOOP bool TLineScan::ResetShortFromBlock(std::string_view line, const TBlockTables& block,
                                                    std::size_t from) {
  const std::size_t n = line.size();
  // The line's bits, none past its end; n is 1 to 64.
  const std::uint64_t inLine = ~std::uint64_t{0} >> (64 - n);
  if ((BitsFrom(block.escapes, from) & inLine) != 0) return false;
  Begin();
  line_ = line;
  std::uint64_t seen = 0;
  for (std::uint64_t m = BitsFrom(block.watched, from) & inLine; m != 0; m &= m - 1) {
    seen |= watched_.bits[static_cast<unsigned char>(line[static_cast<std::size_t>(__builtin_ctzll(m))])];
  }
  // As Classify builds them: the bytes past the end are delimiters.
  tables_.SetOneWord(BitsFrom(block.breaks, from) | ~inLine);
  tables_.seen = seen;
  FindNuls();
  return true;
}

void TLineScan::Prepare(std::string_view line, bool inPlace) {
  Begin();
  const bool longLine = line.size() > (1u << 16);
  // Most lines hold nothing to escape: a short line's tables are built from
  // the line as it stands, in the same pass that finds that out.
  bool plain = false;
  if (!longLine) {
    // What lies in the padding does not matter, only that it can be read.
    if (inPlace) {
      line_ = line;
    } else {
      if (plain_.size() < line.size() + kPadding) plain_.resize(line.size() + kPadding);
      if (!line.empty()) std::memcpy(plain_.data(), line.data(), line.size());
      line_ = std::string_view(plain_).substr(0, line.size());
    }
    plain = Classify(line_.data(), line.size(), true);
  }
  if (plain) {
    FindNuls();
  } else {
    Escape(line);
  }
}

void TLineScan::Escape(std::string_view line) {
  escaped_.clear();
  // A long line is escaped at once into a buffer of its final size: not
  // copied first, nor grown by doubling, since fresh memory costs more
  // than a pass over the line. Room reserved but not written costs no
  // memory, so the buffer leaves room for a somewhat longer line.
  if (line.size() > (1u << 16) && escaped_.capacity() < line.size() * (1 + kMostEscapeGrowth) + kPadding) {
    const std::size_t need = line.size() + EscapeGrowth(line) + kPadding;
    if (escaped_.capacity() < need) escaped_.reserve(2 * need);
  }
  EscapeTo(kernel_, line, escaped_);
  TakeEscaped();
}

void TLineScan::TakeEscaped() {
  const std::size_t n = escaped_.size();
  escaped_.append(kPadding, '\0');
  line_ = std::string_view(escaped_).substr(0, n);
  Classify(escaped_.data(), n, false);
  FindNuls();
}

void TLineScan::AddPiece(std::string_view piece) {
  if (!piecesOpen_) {
    piecesOpen_ = true;
    line_ = {};
    escaped_.clear();
  }
  // Room grows fourfold, from a large first reservation, so that a long
  // line is seldom moved: each move writes fresh pages.
  // The room is counted only where a bound on it does not fit.
  if (escaped_.capacity() < escaped_.size() + piece.size() * (1 + kMostEscapeGrowth) + kPadding) {
    const std::size_t need = escaped_.size() + piece.size() + EscapeGrowth(piece) + kPadding;
    if (escaped_.capacity() < need)
      escaped_.reserve(std::max({need, 4 * escaped_.capacity(), kFirstPieceRoom}));
  }
  EscapeTo(kernel_, piece, escaped_);
}

void TLineScan::ResetPieces(std::string_view last) {
  AddPiece(last);
  piecesOpen_ = false;
  Begin();
  TakeEscaped();
}

bool TLineScan::Classify(const char* p, std::size_t n, bool stopAtSpecial) {
  if (kernel_ == TKernel::Avx2 && n <= 64) {
    return ShortTablesAvx2(p, n, breaks_, stopAtSpecial, watched_, tables_);
  }
  std::uint64_t seen = 0;
  const std::size_t words = (n + 63) / 64;
  if (tables_.breaks.size() < words + 1) {
    tables_.breaks.resize(words + 1);
    tables_.runStarts.resize(words + 1);
  }
  if (!BreakWords(kernel_, p, n, breaks_, stopAtSpecial, watched_, tables_.breaks.data(), seen)) return false;
  tables_.seen = watched_.Compared() ? seen : watched_.SeenIn(p, n);
  // The bytes past the end count as delimiters; the word past the line stops
  // every search.
  if (n % 64 != 0) tables_.breaks[words - 1] |= ~std::uint64_t{0} << (n % 64);
  tables_.breaks[words] = ~std::uint64_t{0};
  tables_.runStarts[words] = 1;
  std::uint64_t carry = 1;  // the line's start counts as a delimiter before it
  for (std::size_t w = 0; w < words; ++w) {
    const std::uint64_t bits = tables_.breaks[w];
    tables_.runStarts[w] = ~bits & ((bits << 1) | carry);
    carry = bits >> 63;
  }
  return true;
}

void TLineScan::Watch(unsigned char b) { watched_.Add(b); }

std::string_view TLineScan::Folded() const {
  if (!haveFolded_) {
    folded_.assign(line_);
    for (char& c : folded_) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    }
    haveFolded_ = true;
  }
  return folded_;
}

TPos TLineScan::NextNulAfter(TPos b) const {
  const auto it = std::lower_bound(nuls_.begin(), nuls_.end(), b);
  return it == nuls_.end() ? Length() + 1 : *it;
}

TPos TLineScan::LeadRunStart(TPos last) const {
  if (last >= runLow_ && last <= runHigh_) return runLow_;
  TPos j = last;
  // Back to the byte after one without a lead byte's value, or into the run known.
  while (j > 1 && LeadByteSet.Contains(At(j - 1))) {
    if (j - 1 == runHigh_ && runHigh_ >= runLow_) {
      j = runLow_;
      break;
    }
    --j;
  }
  runLow_ = j;
  runHigh_ = last;
  return j;
}

bool TLineScan::TrailFrom(TPos i, TPos base) const {
  // The second byte of a character follows an odd number of lead-valued
  // bytes, counted back from it to base.
  if (LeadByteSet.IsEmpty() || At(i) == 0 || i - 1 < base || !LeadByteSet.Contains(At(i - 1))) return false;
  const TPos k = i - std::max(LeadRunStart(i - 1), base);
  return k % 2 == 1;
}

// Folding changes letters only, so a needle without letters meets the same
// bytes in the line as written.
[[gnu::always_inline]] inline std::string_view TLineScan::Haystack(std::string_view needle) const {
  const bool letters = std::any_of(needle.begin(), needle.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  return letters ? Folded() : line_;
}

void TOccurrences::Clear(TPos length) {
  length_ = length;
  list_.clear();
  if (dense_) {
    // A crowded line's bits go with it, so that they cost no later line.
    bits_ = {};
    dense_ = false;
  }
}

void TOccurrences::Add(TPos at) {
  if (dense_) {
    bits_[static_cast<std::size_t>(at) / 64] |= std::uint64_t{1} << (at % 64);
    return;
  }
  list_.push_back(at);
  // The list may take as much as the bits would, and no more.
  if (list_.size() > static_cast<std::size_t>(length_) / 64 + 16) MakeDense();
}

void TOccurrences::MakeDense() {
  bits_.assign(static_cast<std::size_t>(length_) / 64 + 1, 0);
  dense_ = true;
  for (const TPos at : list_) Add(at);
  list_ = {};
}

TPos TOccurrences::FirstFrom(TPos from, TPos end) const {
  if (!dense_) {
    const auto it = std::lower_bound(list_.begin(), list_.end(), from);
    return it != list_.end() && *it < end ? *it : 0;
  }
  end = std::min(end, length_ + 1);
  if (from >= end) return 0;
  std::size_t w = static_cast<std::size_t>(from) / 64;
  std::uint64_t b = bits_[w] & (~std::uint64_t{0} << (from % 64));
  const std::size_t last = static_cast<std::size_t>(end - 1) / 64;
  while (b == 0) {
    if (w == last) return 0;
    b = bits_[++w];
  }
  const TPos at = static_cast<TPos>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(b)));
  return at < end ? at : 0;
}

void TLineScan::ListOccurrences(std::string_view needle, TOccurrences& out) const {
  out.Clear(Length());
  if (needle.empty()) return;
  const std::string_view hay = Haystack(needle);
  // A short needle is compared in place, as Find does: a few bytes a place.
  if (needle.size() <= kShortNeedle) {
    for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) {
      out.Add(static_cast<TPos>(at) + 1);
    }
    return;
  }
  // Knuth-Morris-Pratt: overlapping occurrences of a long needle that repeats
  // itself (A...A in A...A) in time linear in the line.
  std::vector<std::size_t> border(needle.size(), 0);
  for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = k;
  }
  for (std::size_t i = 0, k = 0; i < hay.size(); ++i) {
    while (k > 0 && hay[i] != needle[k]) k = border[k - 1];
    if (hay[i] == needle[k]) ++k;
    if (k == needle.size()) {
      out.Add(static_cast<TPos>(i + 1 - needle.size()) + 1);
      k = border[k - 1];
    }
  }
}

TByteClass TLineScan::ClassInLine(TPos i) const {
  if (TrailFrom(i, 1)) return TByteClass::Trail;
  return IsLeadAt(i) && At(i) != 0 ? TByteClass::Lead : TByteClass::Single;
}

bool TLineScan::HoldsPairAnew(char prev, char prevLower, char last) const {
  std::size_t d = lastSlot_[static_cast<unsigned char>(last)];
  if (d == 0) {
    if (pairLasts_.size() == kPairsRead) {
      return ::FindAfterEither(line_.data(), 1, line_.size(), prev, prevLower, last,
                               [](std::size_t) { return true; }) < line_.size();
    }
    pairLasts_.push_back(static_cast<unsigned char>(last));
    d = pairLasts_.size();
    lastSlot_[static_cast<unsigned char>(last)] = static_cast<std::uint8_t>(d);
  }
  if (pairsSerial_ != serial_ || pairsRead_ != pairLasts_.size()) ReadPairs();
  return StandsBefore(d, prev) || StandsBefore(d, prevLower);
}

void TLineScan::ReadPairs() const {
  static_assert(kPadding >= 16);
  const char* const p = line_.data();
  const std::size_t size = line_.size();
  for (std::size_t d = 0; d < pairLasts_.size(); ++d) {
    std::array<std::uint64_t, 4>& before = before_[d];
    before = {};
    // A last byte the line lacks stands after nothing, with no pass.
    if (!Present(pairLasts_[d])) continue;
    const char last = static_cast<char>(pairLasts_[d]);
    const auto mark = [&](std::size_t k) {
      const auto b = static_cast<unsigned char>(p[k - 1]);
      before[b / 64] |= std::uint64_t{1} << (b % 64);
    };
    // From the second byte on, as each place needs the byte before it.
    for (std::size_t i = 1; i < size; i += 16) {
#ifdef __SSE2__
      auto m = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), _mm_set1_epi8(last))));
      // The places past the end, read from the padding, are masked off.
      if (size - i < 16) m &= (1u << (size - i)) - 1;
      for (; m != 0; m &= m - 1) mark(i + static_cast<std::size_t>(__builtin_ctz(m)));
#else
      for (std::size_t k = i; k < std::min(size, i + 16); ++k) {
        if (p[k] == last) mark(k);
      }
#endif
    }
  }
  pairsSerial_ = serial_;
  pairsRead_ = pairLasts_.size();
}

std::size_t TLineScan::FindAfterEither(char prev, char prevLower, char last, std::size_t at,
                                       std::size_t end) const {
  static_assert(kPadding >= 64);
  const std::uint32_t key = static_cast<unsigned char>(prev) | static_cast<unsigned char>(prevLower) << 8 |
                            static_cast<unsigned char>(last) << 16;
  TPairPlaces* kept = nullptr;
  for (TPairPlaces& k : pairPlaces_) {
    if (k.key == key) kept = &k;
  }
  if (kept == nullptr) {
    kept = &pairPlaces_[nextPairPlaces_++ % pairPlaces_.size()];
    *kept = {};
    kept->key = key;
  }
  TPairPlaces& k = *kept;
  // The places are gathered from the line's start (a search starts at 1 at
  // the earliest), whatever search comes first, so that the rules that ask
  // from further back find them too.
  if (k.serial != serial_ || k.end != end) {
    k.serial = serial_;
    k.end = end;
    k.from = k.to = 1;
    k.places.clear();
  }
  if (at < k.from) {
    k.from = k.to = at;
    k.places.clear();
  }
  // Most searches start past every place kept: one compare tells.
  if (!k.places.empty() && k.places.back() >= at)
    return *std::lower_bound(k.places.begin(), k.places.end(), at);
  for (;;) {
    if (k.places.size() >= kKeptPlaces) {
      k.places.clear();
      k.from = k.to = std::max(at, k.to);
    }
    const std::size_t found = FindPairOfEither(kernel_, line_.data(), k.to, end, prev, prevLower, last);
    k.to = found < end ? found + 1 : end;
    if (found >= end) return end;
    k.places.push_back(found);
    if (found >= at) return found;
  }
}

QORVEL_HOT_LOOP TPos TLineScan::FindOfCharacters(std::string_view needle, TPos base, bool& passedOver) const {
  passedOver = false;
  if (base > Length() || !Present(static_cast<unsigned char>(needle[0]))) return 0;
  const std::size_t at =
      FindMark(needle, static_cast<std::size_t>(NextNul(base) - 1), static_cast<std::size_t>(base - 1));
  if (at == std::string_view::npos) return 0;
  const TPos pos = static_cast<TPos>(at) + 1;
  // Only a byte after one of a lead byte's value can be a second byte.
  if (pos == base || !LeadByteSet.Contains(At(pos - 1))) return pos;
  return FindAfterLead(needle, base, pos, passedOver);
}

TPos TLineScan::FindAfterLead(std::string_view needle, TPos base, TPos pos, bool& passedOver) const {
  const auto end = static_cast<std::size_t>(NextNul(base) - 1);
  for (std::size_t at = static_cast<std::size_t>(pos - 1); at != std::string_view::npos;
       at = FindMark(needle, end, at + 1)) {
    pos = static_cast<TPos>(at) + 1;
    if (!TrailFrom(pos, base)) return pos;
    passedOver = true;
  }
  return 0;
}

TPos TLineScan::FindAny(std::string_view needle, TPos base, bool& passedOver) const {
  passedOver = false;
  // Most lines hold no quote or comment mark at all.
  if (base > Length() || !MayHold(needle)) return 0;
  const auto end = static_cast<std::size_t>(NextNul(base) - 1);
  const bool doubleByte = !LeadByteSet.IsEmpty();
  // A quote or a one-byte mark, the most common needles, costs no compare
  // beyond finding it, and is looked for in the line itself, which is padded.
  if (needle.size() == 1 && !(needle[0] >= 'A' && needle[0] <= 'Z')) {
    for (std::size_t at = FindByte(line_.data(), end, static_cast<std::size_t>(base - 1), needle[0]);
         at != std::string_view::npos; at = FindByte(line_.data(), end, at + 1, needle[0])) {
      const TPos pos = static_cast<TPos>(at) + 1;
      if (!doubleByte || !TrailFrom(pos, base)) return pos;
      passedOver = true;
    }
    return 0;
  }
  const std::string_view hay = Haystack(needle).substr(0, end);
  // The line, unlike its folded copy, is padded.
  const bool padded = hay.data() == line_.data();
  // The library's find compares the needle wherever its first byte stands:
  // for a short needle a few bytes a place, for a long one up to its length,
  // so long needles go to memmem's two-way search, which is linear whatever
  // the needle and the line.
  const auto next = [&](std::size_t from) -> std::size_t {
    if (needle.size() == 1) return hay.find(needle[0], from);
    if (needle.size() <= kShortNeedle && padded) return FindShort(hay.data(), hay.size(), from, needle);
    if (needle.size() <= kShortNeedle || from >= hay.size()) return hay.find(needle, from);
    const void* at = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
    return at == nullptr ? std::string_view::npos
                         : static_cast<std::size_t>(static_cast<const char*>(at) - hay.data());
  };
  for (std::size_t at = next(static_cast<std::size_t>(base - 1)); at != std::string_view::npos;
       at = next(at + 1)) {
    const TPos pos = static_cast<TPos>(at) + 1;
    if (!doubleByte || !TrailFrom(pos, base)) return pos;
    passedOver = true;
  }
  return 0;
}
