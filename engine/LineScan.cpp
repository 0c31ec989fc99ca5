#include "LineScan.h"

#include "ByteSearch.h"

#if defined(QORVEL_X86_DISPATCH)
#  include <immintrin.h>
#elif defined(__SSE2__)
#  include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

AnsiText SearchNeedle(const AnsiText& pattern) { return FoldUpper(pattern.substr(0, pattern.find('\0'))); }

namespace {

// Needles up to this long are compared in place; longer ones are searched
// by memmem, whose cost does not grow with them.
constexpr std::size_t kShortNeedle = 16;

// How many bytes escaping s adds.
std::size_t EscapeGrowth(std::string_view s) {
  std::size_t extra = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Per byte lane, the bytes an "&" adds (4) or a "<" or ">" (3), summed in
  // the lanes for up to 63 blocks (63 * 4 fits a byte), then added up.
  while (i + 16 <= s.size()) {
    __m128i lanes = _mm_setzero_si128();
    for (int k = 0; k < 63 && i + 16 <= s.size(); ++k, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      const __m128i amp = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_set1_epi8(4));
      const __m128i angle = _mm_and_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))),
          _mm_set1_epi8(3));
      lanes = _mm_add_epi8(lanes, _mm_or_si128(amp, angle));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    extra += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; i < s.size(); ++i) extra += s[i] == '&' ? 4 : (s[i] == '<' || s[i] == '>') ? 3 : 0;
  return extra;
}

// Per block, a bit a byte: bytes to escape, delimiters, and bytes equal to
// one of the watched ones (each repeated over a block of 32 in blocks[]).
#if defined(__SSE2__)
[[gnu::always_inline]] inline unsigned DelimiterBitsOf(__m128i v) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x09))),
      _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x28)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x29))),
          _mm_cmpeq_epi8(v, _mm_set1_epi8(0x3B))))));
}

// Bytes of SQL words: ASCII letters and digits, "_", "$", "@", "#", and every
// byte from 0x80 up (the sign bit).
[[gnu::always_inline]] inline unsigned SqlWordBitsOf(__m128i v) {
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i digit = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const __m128i word = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(25)), letter),
                   _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit)),
      _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')), _mm_cmpeq_epi8(v, _mm_set1_epi8('$'))),
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('@')), _mm_cmpeq_epi8(v, _mm_set1_epi8('#')))));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(word, v)));
}

// The bytes that end a run: delimiters, or every byte that is not of an SQL word.
[[gnu::always_inline]] inline unsigned BreakBitsOf(__m128i v, TRunBreaks breaks) {
  return breaks == TRunBreaks::Delimiters ? DelimiterBitsOf(v) : ~SqlWordBitsOf(v) & 0xFFFFu;
}

template <std::size_t N>
unsigned WatchedBits(__m128i v, const std::array<std::array<unsigned char, 32>, N>& blocks) {
  __m128i any = _mm_setzero_si128();
  for (const auto& block : blocks) {
    any =
        _mm_or_si128(any, _mm_cmpeq_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(block.data()))));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(any));
}
#endif

#if defined(QORVEL_X86_DISPATCH)
__attribute__((target("avx2"), always_inline)) inline std::uint32_t SpecialBits(__m256i v) {
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('&')),
                                           _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('<')),
                                                           _mm256_cmpeq_epi8(v, _mm256_set1_epi8('>'))))));
}

__attribute__((target("avx2"), always_inline)) inline std::uint32_t DelimiterBitsOf(__m256i v) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x20)),
                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x09))),
                      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x28)),
                                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x29))),
                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x3B))))));
}

// The same by the two halves of each byte: a byte belongs to a word when the
// classes of its low half meet the class of its high half. The classes: "#"
// and "$" (high half 2), digits (3), "@" and A to O (4), P to Z and "_" (5),
// a to o (6), p to z (7), and every byte from 0x80 (8 to F).
constexpr std::array<unsigned char, 16> kLowClasses = [] {
  std::array<unsigned char, 16> t{};
  for (unsigned lo = 0; lo < 16; ++lo) {
    t[lo] = static_cast<unsigned char>((lo == 3 || lo == 4 ? 0x01 : 0) | (lo <= 9 ? 0x02 : 0) | 0x04 |
                                       (lo <= 0xA || lo == 0xF ? 0x08 : 0) | (lo >= 1 ? 0x10 : 0) |
                                       (lo <= 0xA ? 0x20 : 0) | 0x40);
  }
  return t;
}();
constexpr std::array<unsigned char, 16> kHighClass = {0,    0,    0x01, 0x02, 0x04, 0x08, 0x10, 0x20,
                                                      0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40};

__attribute__((target("avx2"), always_inline)) inline std::uint32_t SqlWordBitsOf(__m256i v) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i low = _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kLowClasses.data()))),
      _mm256_and_si256(v, nibble));
  const __m256i high = _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kHighClass.data()))),
      _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  const __m256i none = _mm256_cmpeq_epi8(_mm256_and_si256(low, high), _mm256_setzero_si256());
  return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(none));
}

__attribute__((target("avx2"), always_inline)) inline std::uint32_t BreakBitsOf(__m256i v,
                                                                                TRunBreaks breaks) {
  return breaks == TRunBreaks::Delimiters ? DelimiterBitsOf(v) : ~SqlWordBitsOf(v);
}

template <std::size_t N>
__attribute__((target("avx2"))) std::uint32_t WatchedBits(
    __m256i v, const std::array<std::array<unsigned char, 32>, N>& blocks) {
  __m256i any = _mm256_setzero_si256();
  for (const auto& block : blocks) {
    any = _mm256_or_si256(
        any, _mm256_cmpeq_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(block.data()))));
  }
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(any));
}

// Two blocks of 32 as one word of 64 bits.
std::uint64_t Join(std::uint32_t low, std::uint32_t high) {
  return low | static_cast<std::uint64_t>(high) << 32;
}
#endif

}  // namespace

bool TLineScan::HasWideBlocks() {
#if defined(QORVEL_X86_DISPATCH)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

TLineScan::TLineScan(TRunBreaks breaks, bool wide)
    : breaks_(breaks), wide_(wide && HasWideBlocks()), delimiters_(2), runStarts_(2) {}

void TLineScan::Reset(std::string_view line, bool padded) {
  ++serial_;
  haveFolded_ = false;
  runLow_ = 1;
  runHigh_ = 0;
  const bool longLine = line.size() > (1u << 16);
  // Most lines hold nothing to escape: a short line's tables are built from
  // the line as it stands, in the same pass that finds that out.
  bool plain = false;
  if (!longLine) {
    // What lies in the padding does not matter, only that it can be read.
    if (padded) {
      line_ = line;
    } else {
      if (plain_.size() < line.size() + kPadding) plain_.resize(line.size() + kPadding);
      if (!line.empty()) std::memcpy(plain_.data(), line.data(), line.size());
      line_ = std::string_view(plain_).substr(0, line.size());
    }
    plain = Classify(line_.data(), line.size(), true);
  }
  if (!plain) {
    escaped_.clear();
    // A long line is escaped at once into a buffer of its final size: not
    // copied first, nor grown by doubling, since fresh memory costs more
    // than a pass over the line.
    if (longLine) escaped_.reserve(line.size() + EscapeGrowth(line) + kPadding);
    TQorvel::EscapeHtmlTo(line, escaped_);
    const std::size_t n = escaped_.size();
    escaped_.append(kPadding, '\0');
    line_ = std::string_view(escaped_).substr(0, n);
    Classify(escaped_.data(), n, false);
  }
  nuls_.clear();
  if (!Present(0)) return;
  for (std::size_t at = line_.find('\0'); at != std::string_view::npos; at = line_.find('\0', at + 1)) {
    nuls_.push_back(static_cast<TPos>(at) + 1);
  }
}

bool TLineScan::Classify(const char* p, std::size_t n, bool stopAtSpecial) {
#if defined(QORVEL_X86_DISPATCH)
  if (wide_ && n <= 64) return ClassifyShortAvx2(p, n, stopAtSpecial);
#endif
  const std::size_t words = (n + 63) / 64;
  if (delimiters_.size() < words + 1) {
    delimiters_.resize(words + 1);
    runStarts_.resize(words + 1);
  }
  std::uint64_t seen = 0;
  const bool compare = !watchedBytes_.empty() && watchedBytes_.size() <= kCompared;
#if defined(QORVEL_X86_DISPATCH)
  const bool ok = wide_ ? DelimitersAvx2(p, n, stopAtSpecial, compare, seen)
                        : DelimitersSse2(p, n, stopAtSpecial, compare, seen);
#elif defined(__SSE2__)
  const bool ok = DelimitersSse2(p, n, stopAtSpecial, compare, seen);
#else
  const bool ok = DelimitersBytes(p, n, stopAtSpecial, compare, seen);
#endif
  if (!ok) return false;
  seen_ = compare ? seen : SeenByteByByte(p, n);
  // The bytes past the end count as delimiters; the word past the line stops
  // every search.
  if (n % 64 != 0) delimiters_[words - 1] |= ~std::uint64_t{0} << (n % 64);
  delimiters_[words] = ~std::uint64_t{0};
  runStarts_[words] = 1;
  std::uint64_t carry = 1;  // the line's start counts as a delimiter before it
  for (std::size_t w = 0; w < words; ++w) {
    const std::uint64_t bits = delimiters_[w];
    runStarts_[w] = ~bits & ((bits << 1) | carry);
    carry = bits >> 63;
  }
  return true;
}

// The block loops below set delimiters_[w] for every 64 bytes of the line
// (bits past its end are left to the caller) and, when compare, add to seen
// the watch bits of the watched bytes they meet; false, at once, when
// stopAtSpecial and the line holds a byte to escape. A block is compared with
// every watched byte at once: only bytes that are watched are looked up.

#if defined(__SSE2__)
bool TLineScan::DelimitersSse2(const char* p, std::size_t n, bool stopAtSpecial, bool compare,
                               std::uint64_t& seen) {
  std::uint64_t* const words = delimiters_.data();
  for (std::size_t at = 0; at < n; at += 16) {
    // The padding after the line makes every block readable.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const unsigned inLine = at + 16 <= n ? 0xFFFFu : (1u << (n - at)) - 1;
    if (stopAtSpecial && (SpecialBits(v) & inLine) != 0) return false;
    const std::uint64_t bits = static_cast<std::uint64_t>(BreakBitsOf(v, breaks_)) << (at % 64);
    words[at / 64] = at % 64 == 0 ? bits : words[at / 64] | bits;
    if (compare) {
      for (unsigned m = WatchedBits(v, comparedBlocks_) & inLine; m != 0; m &= m - 1) {
        seen |= watch_[static_cast<unsigned char>(p[at + static_cast<unsigned>(__builtin_ctz(m))])];
      }
    }
  }
  return true;
}
#else
bool TLineScan::DelimitersBytes(const char* p, std::size_t n, bool stopAtSpecial, bool compare,
                                std::uint64_t& seen) {
  for (std::size_t w = 0; 64 * w < n; ++w) {
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < 64 && 64 * w + k < n; ++k) {
      const auto c = static_cast<unsigned char>(p[64 * w + k]);
      if (stopAtSpecial && (c == '&' || c == '<' || c == '>')) return false;
      const bool ends = breaks_ == TRunBreaks::Delimiters ? IsDelimiter(c) : !IsSqlWordByte(c);
      bits |= static_cast<std::uint64_t>(ends) << k;
      if (compare) seen |= watch_[c];
    }
    delimiters_[w] = bits;
  }
  return true;
}
#endif

#if defined(QORVEL_X86_DISPATCH)
namespace {

struct TShortTables {
  bool plain;
  std::uint64_t delimiters;
  std::uint64_t watched;
};

// The tables of a line of up to 32 bytes (one block) or 64 (two), each block
// loaded once; watched bytes are left out when there are too many to compare.
template <bool kTwoBlocks, std::size_t N>
__attribute__((target("avx2"), always_inline)) inline TShortTables ShortTables(
    const char* p, std::size_t n, bool stopAtSpecial, bool compare, TRunBreaks breaks,
    const std::array<std::array<unsigned char, 32>, N>& blocks) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i high = kTwoBlocks ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)) : low;
  const std::uint64_t inLine = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  const auto both = [&](std::uint32_t lowBits, std::uint32_t highBits) {
    return kTwoBlocks ? Join(lowBits, highBits) : std::uint64_t{lowBits};
  };
  if (stopAtSpecial && (both(SpecialBits(low), kTwoBlocks ? SpecialBits(high) : 0) & inLine) != 0) {
    return {false, 0, 0};
  }
  // The bytes past the end count as delimiters.
  const std::uint64_t delimiters =
      both(BreakBitsOf(low, breaks), kTwoBlocks ? BreakBitsOf(high, breaks) : 0) | ~inLine;
  if (!compare) return {true, delimiters, 0};
  __m256i lowAny = _mm256_setzero_si256();
  __m256i highAny = _mm256_setzero_si256();
  for (const auto& block : blocks) {
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.data()));
    lowAny = _mm256_or_si256(lowAny, _mm256_cmpeq_epi8(low, b));
    if (kTwoBlocks) highAny = _mm256_or_si256(highAny, _mm256_cmpeq_epi8(high, b));
  }
  const std::uint64_t watched = both(static_cast<std::uint32_t>(_mm256_movemask_epi8(lowAny)),
                                     static_cast<std::uint32_t>(_mm256_movemask_epi8(highAny)));
  return {true, delimiters, watched & inLine};
}

}  // namespace

// All of Classify for a line of up to 64 bytes, the most common, without a
// loop over blocks.
__attribute__((target("avx2"))) bool TLineScan::ClassifyShortAvx2(const char* p, std::size_t n,
                                                                  bool stopAtSpecial) {
  const bool compare = !watchedBytes_.empty() && watchedBytes_.size() <= kCompared;
  const TShortTables t = n <= 32 ? ShortTables<false>(p, n, stopAtSpecial, compare, breaks_, comparedBlocks_)
                                 : ShortTables<true>(p, n, stopAtSpecial, compare, breaks_, comparedBlocks_);
  if (!t.plain) return false;
  std::uint64_t seen = 0;
  for (std::uint64_t m = t.watched; m != 0; m &= m - 1) {
    seen |= watch_[static_cast<unsigned char>(p[__builtin_ctzll(m)])];
  }
  const std::uint64_t bits = t.delimiters;
  seen_ = compare ? seen : SeenByteByByte(p, n);
  delimiters_[0] = bits;
  delimiters_[1] = ~std::uint64_t{0};
  runStarts_[0] = ~bits & ((bits << 1) | 1);
  runStarts_[1] = 1;
  return true;
}

// The same as DelimitersSse2 on blocks of 32 bytes.
__attribute__((target("avx2"))) bool TLineScan::DelimitersAvx2(const char* p, std::size_t n,
                                                               bool stopAtSpecial, bool compare,
                                                               std::uint64_t& seen) {
  std::uint64_t* const words = delimiters_.data();
  for (std::size_t at = 0; at < n; at += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    const std::uint32_t inLine = at + 32 <= n ? ~std::uint32_t{0} : (std::uint32_t{1} << (n - at)) - 1;
    if (stopAtSpecial && (SpecialBits(v) & inLine) != 0) return false;
    const std::uint64_t bits = static_cast<std::uint64_t>(BreakBitsOf(v, breaks_)) << (at % 64);
    words[at / 64] = at % 64 == 0 ? bits : words[at / 64] | bits;
    if (compare) {
      for (std::uint32_t m = WatchedBits(v, comparedBlocks_) & inLine; m != 0; m &= m - 1) {
        seen |= watch_[static_cast<unsigned char>(p[at + static_cast<unsigned>(__builtin_ctz(m))])];
      }
    }
  }
  return true;
}
#endif

std::uint64_t TLineScan::SeenByteByByte(const char* p, std::size_t n) const {
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < n; ++i) seen |= watch_[static_cast<unsigned char>(p[i])];
  return seen;
}

void TLineScan::Watch(unsigned char b) {
  if (watch_[b] != 0) return;
  // Bytes past the 63rd share the last bit and so are all taken as present.
  watch_[b] = std::uint64_t{1} << (watched_ < 63 ? watched_++ : 63);
  watchedBytes_.push_back(b);
  // Places not yet taken repeat the first watched byte, which changes no answer.
  if (watchedBytes_.size() == 1) {
    for (auto& block : comparedBlocks_) block.fill(b);
  } else if (watchedBytes_.size() <= kCompared) {
    comparedBlocks_[watchedBytes_.size() - 1].fill(b);
  }
}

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
std::string_view TLineScan::Haystack(std::string_view needle) const {
  const bool letters = std::any_of(needle.begin(), needle.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  return letters ? Folded() : line_;
}

void TLineScan::ListOccurrences(std::string_view needle, std::vector<TPos>& out) const {
  out.clear();
  if (needle.empty()) return;
  const std::string_view hay = Haystack(needle);
  // A short needle is compared in place, as Find does: a few bytes a place.
  if (needle.size() <= kShortNeedle) {
    for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) {
      out.push_back(static_cast<TPos>(at) + 1);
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
      out.push_back(static_cast<TPos>(i + 1 - needle.size()) + 1);
      k = border[k - 1];
    }
  }
}

TByteClass TLineScan::ClassInLine(TPos i) const {
  if (TrailFrom(i, 1)) return TByteClass::Trail;
  return IsLeadAt(i) && At(i) != 0 ? TByteClass::Lead : TByteClass::Single;
}

TPos TLineScan::Find(std::string_view needle, TPos base) const {
  bool passedOver = false;
  return Find(needle, base, passedOver);
}

TPos TLineScan::Find(std::string_view needle, TPos base, bool& passedOver) const {
  passedOver = false;
  // Most lines hold no quote or comment mark at all.
  if (base > Length() || !MayHold(needle)) return 0;
  const std::string_view hay = Haystack(needle).substr(0, static_cast<std::size_t>(NextNul(base) - 1));
  // A quote or a one-byte mark, the most common needles, costs no compare
  // beyond finding it. The library's find compares the needle wherever its
  // first byte stands: for a short needle a few bytes a place, for a long one
  // up to its length, so long needles go to memmem's two-way search, which
  // is linear whatever the needle and the line.
  const auto next = [&](std::size_t from) -> std::size_t {
    if (needle.size() == 1) return hay.find(needle[0], from);
    if (needle.size() <= kShortNeedle || from >= hay.size()) return hay.find(needle, from);
    const void* at = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
    return at == nullptr ? std::string_view::npos
                         : static_cast<std::size_t>(static_cast<const char*>(at) - hay.data());
  };
  for (std::size_t at = next(static_cast<std::size_t>(base - 1)); at != std::string_view::npos;
       at = next(at + 1)) {
    const TPos pos = static_cast<TPos>(at) + 1;
    if (!TrailFrom(pos, base)) return pos;
    passedOver = true;
  }
  return 0;
}
