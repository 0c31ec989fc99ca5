// The block kernels (Kernels.h): the same tables from SSE2 and AVX2 blocks
// and from single bytes. The byte sets come from TextOps.h; the SSE2 test for
// SQL word bytes, which has no table look-up, spells them as ranges.
#include "Kernels.h"

#include <algorithm>

#if defined(QORVEL_X86_DISPATCH)
#  include <immintrin.h>
#endif

namespace {

// The bytes that end a run, from the byte tables: the reference the block
// forms are held to.
inline bool EndsRun(unsigned char c, TRunBreaks breaks) {
  return breaks == TRunBreaks::Delimiters ? IsDelimiter(c) : !IsSqlWordByte(c);
}

bool BreakWordsBytes(const char* p, std::size_t n, TRunBreaks breaks, bool stopAtSpecial,
                     const TWatchedBytes& watched, std::uint64_t* words, std::uint64_t& seen) {
  const bool compare = watched.Compared();
  for (std::size_t w = 0; 64 * w < n; ++w) {
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < 64 && 64 * w + k < n; ++k) {
      const auto c = static_cast<unsigned char>(p[64 * w + k]);
      if (stopAtSpecial && IsEscaped(c)) return false;
      bits |= static_cast<std::uint64_t>(EndsRun(c, breaks)) << k;
      if (compare) seen |= watched.bits[c];
    }
    words[w] = bits;
  }
  return true;
}

#if defined(__SSE2__)
// A block's bytes equal to any of set's, as a mask.
template <std::size_t N>
[[gnu::always_inline]] inline __m128i AnyOf(__m128i v, const std::array<unsigned char, N>& set) {
  __m128i any = _mm_setzero_si128();
#  pragma GCC unroll 8
  for (const unsigned char b : set)
    any = _mm_or_si128(any, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(b))));
  return any;
}

[[gnu::always_inline]] inline unsigned Bits(__m128i mask) {
  return static_cast<unsigned>(_mm_movemask_epi8(mask));
}

// ASCII letters and digits, "_", "$", "@", "#", and every byte from 0x80 up
// (the sign bit).
[[gnu::always_inline]] inline unsigned SqlWordBits(__m128i v) {
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i digit = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const __m128i word =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(25)), letter),
                                _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit)),
                   AnyOf(v, std::array<unsigned char, 4>{'_', '$', '@', '#'}));
  return Bits(_mm_or_si128(word, v));
}

[[gnu::always_inline]] inline unsigned BreakBits(__m128i v, TRunBreaks breaks) {
  return breaks == TRunBreaks::Delimiters ? Bits(AnyOf(v, kDelimiterByteList)) : ~SqlWordBits(v) & 0xFFFFu;
}

[[gnu::always_inline]] inline unsigned WatchedBits(__m128i v, const TWatchedBytes& watched) {
  __m128i any = _mm_setzero_si128();
  for (const auto& block : watched.blocks) {
    any =
        _mm_or_si128(any, _mm_cmpeq_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(block.data()))));
  }
  return Bits(any);
}

bool BreakWordsSse2(const char* p, std::size_t n, TRunBreaks breaks, bool stopAtSpecial,
                    const TWatchedBytes& watched, std::uint64_t* words, std::uint64_t& seen) {
  const bool compare = watched.Compared();
  for (std::size_t at = 0; at < n; at += 16) {
    // The padding after the line makes every block readable.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const unsigned inLine = at + 16 <= n ? 0xFFFFu : (1u << (n - at)) - 1;
    if (stopAtSpecial && (Bits(AnyOf(v, kEscapedByteList)) & inLine) != 0) return false;
    const std::uint64_t bits = static_cast<std::uint64_t>(BreakBits(v, breaks)) << (at % 64);
    words[at / 64] = at % 64 == 0 ? bits : words[at / 64] | bits;
    if (compare) {
      for (unsigned m = WatchedBits(v, watched) & inLine; m != 0; m &= m - 1) {
        seen |= watched.bits[static_cast<unsigned char>(p[at + static_cast<unsigned>(__builtin_ctz(m))])];
      }
    }
  }
  return true;
}
#endif

#if defined(QORVEL_X86_DISPATCH)
template <std::size_t N>
__attribute__((target("avx2"), always_inline)) inline __m256i AnyOf(__m256i v,
                                                                    const std::array<unsigned char, N>& set) {
  __m256i any = _mm256_setzero_si256();
#  pragma GCC unroll 8
  for (const unsigned char b : set) {
    any = _mm256_or_si256(any, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(b))));
  }
  return any;
}

__attribute__((target("avx2"), always_inline)) inline std::uint32_t Bits(__m256i mask) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(mask));
}

// SQL word bytes by the two halves of each byte: a byte belongs to a word
// when the classes of its low half meet the class of its high half. High
// halves 2 to 7 each have a class of their own, 0 and 1 none (no word byte
// there), 8 to F one shared class that every low half has.
struct TNibbleClasses {
  std::array<unsigned char, 16> low{};
  std::array<unsigned char, 16> high{};
};
constexpr TNibbleClasses kNibbleClasses = [] {
  TNibbleClasses c;
  constexpr unsigned char kHighBytes = 0x40;
  for (unsigned hi = 0; hi < 16; ++hi) c.high[hi] = hi < 2 ? 0 : hi < 8 ? 1u << (hi - 2) : kHighBytes;
  for (unsigned lo = 0; lo < 16; ++lo) {
    c.low[lo] = kHighBytes;
    for (unsigned hi = 2; hi < 8; ++hi) {
      if (kSqlWordBytes[hi << 4 | lo]) c.low[lo] |= static_cast<unsigned char>(1u << (hi - 2));
    }
  }
  return c;
}();
static_assert([] {
  // The classes above hold only where the table has this shape.
  for (unsigned b = 0; b < 256; ++b) {
    if (b < 0x20 && kSqlWordBytes[b]) return false;
    if (b >= 0x80 && !kSqlWordBytes[b]) return false;
  }
  return true;
}());

__attribute__((target("avx2"), always_inline)) inline std::uint32_t SqlWordBits(__m256i v) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i low = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_loadu_si128(
                                              reinterpret_cast<const __m128i*>(kNibbleClasses.low.data()))),
                                          _mm256_and_si256(v, nibble));
  const __m256i high = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_loadu_si128(
                                               reinterpret_cast<const __m128i*>(kNibbleClasses.high.data()))),
                                           _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  return ~Bits(_mm256_cmpeq_epi8(_mm256_and_si256(low, high), _mm256_setzero_si256()));
}

__attribute__((target("avx2"), always_inline)) inline std::uint32_t BreakBits(__m256i v, TRunBreaks breaks) {
  return breaks == TRunBreaks::Delimiters ? Bits(AnyOf(v, kDelimiterByteList)) : ~SqlWordBits(v);
}

__attribute__((target("avx2"), always_inline)) inline std::uint32_t WatchedBits(
    __m256i v, const TWatchedBytes& watched) {
  __m256i any = _mm256_setzero_si256();
  for (const auto& block : watched.blocks) {
    any = _mm256_or_si256(
        any, _mm256_cmpeq_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(block.data()))));
  }
  return Bits(any);
}

// Two blocks of 32 as one word of 64 bits.
std::uint64_t Join(std::uint32_t low, std::uint32_t high) {
  return low | static_cast<std::uint64_t>(high) << 32;
}

// kWatched: at least as many as the watched bytes compared, so that a set
// that watches few costs no compare more than it needs.
template <std::size_t kWatched>
__attribute__((target("avx2"))) bool BreakWordsAvx2Of(const char* p, std::size_t n, TRunBreaks breaks,
                                                      bool stopAtSpecial, const TWatchedBytes& watched,
                                                      std::uint64_t* words, std::uint64_t& seen) {
  static_assert(kWatched <= TWatchedBytes::kCompared);
  const bool compare = watched.Compared();
  // Which watched bytes the whole blocks hold, a lane each, told apart only
  // at the end: a line full of quotes costs no step per quote.
  __m256i met[kWatched];
  for (__m256i& m : met) m = _mm256_setzero_si256();
  for (std::size_t at = 0; at < n; at += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    const std::uint32_t inLine = at + 32 <= n ? ~std::uint32_t{0} : (std::uint32_t{1} << (n - at)) - 1;
    if (stopAtSpecial && (Bits(AnyOf(v, kEscapedByteList)) & inLine) != 0) return false;
    const std::uint64_t bits = static_cast<std::uint64_t>(BreakBits(v, breaks)) << (at % 64);
    words[at / 64] = at % 64 == 0 ? bits : words[at / 64] | bits;
    if (!compare) continue;
    if (at + 32 <= n) {
#  pragma GCC unroll 8
      for (std::size_t k = 0; k < kWatched; ++k) {
        met[k] = _mm256_or_si256(
            met[k], _mm256_cmpeq_epi8(
                        v, _mm256_load_si256(reinterpret_cast<const __m256i*>(watched.blocks[k].data()))));
      }
      continue;
    }
    for (std::uint32_t m = WatchedBits(v, watched) & inLine; m != 0; m &= m - 1) {
      seen |= watched.bits[static_cast<unsigned char>(p[at + static_cast<unsigned>(__builtin_ctz(m))])];
    }
  }
  if (compare) {
    for (std::size_t k = 0; k < std::min(kWatched, watched.list.size()); ++k) {
      if (_mm256_testz_si256(met[k], met[k]) == 0) seen |= watched.bits[watched.list[k]];
    }
  }
  return true;
}

bool BreakWordsAvx2(const char* p, std::size_t n, TRunBreaks breaks, bool stopAtSpecial,
                    const TWatchedBytes& watched, std::uint64_t* words, std::uint64_t& seen) {
  const std::size_t count = watched.list.size();
  if (count <= 4) return BreakWordsAvx2Of<4>(p, n, breaks, stopAtSpecial, watched, words, seen);
  if (count <= 6) return BreakWordsAvx2Of<6>(p, n, breaks, stopAtSpecial, watched, words, seen);
  return BreakWordsAvx2Of<TWatchedBytes::kCompared>(p, n, breaks, stopAtSpecial, watched, words, seen);
}

struct TShortTables {
  bool plain;
  std::uint64_t breaks;
  std::uint64_t watched;
};

// The tables of a line of up to 32 bytes (one block) or 64 (two), each block
// loaded once.
template <bool kTwoBlocks>
__attribute__((target("avx2"), always_inline)) inline TShortTables ShortTables(const char* p, std::size_t n,
                                                                               TRunBreaks breaks,
                                                                               bool stopAtSpecial,
                                                                               bool compare,
                                                                               const TWatchedBytes& watched) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i high = kTwoBlocks ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)) : low;
  const std::uint64_t inLine = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  const auto both = [&](std::uint32_t lowBits, std::uint32_t highBits) {
    return kTwoBlocks ? Join(lowBits, highBits) : std::uint64_t{lowBits};
  };
  if (stopAtSpecial &&
      (both(Bits(AnyOf(low, kEscapedByteList)), kTwoBlocks ? Bits(AnyOf(high, kEscapedByteList)) : 0) &
       inLine) != 0) {
    return {false, 0, 0};
  }
  // The bytes past the end count as ending a run.
  const std::uint64_t ends = both(BreakBits(low, breaks), kTwoBlocks ? BreakBits(high, breaks) : 0) | ~inLine;
  if (!compare) return {true, ends, 0};
  __m256i lowAny = _mm256_setzero_si256();
  __m256i highAny = _mm256_setzero_si256();
  for (const auto& block : watched.blocks) {
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(block.data()));
    lowAny = _mm256_or_si256(lowAny, _mm256_cmpeq_epi8(low, b));
    if (kTwoBlocks) highAny = _mm256_or_si256(highAny, _mm256_cmpeq_epi8(high, b));
  }
  return {true, ends, both(Bits(lowAny), Bits(highAny)) & inLine};
}
#endif

}  // namespace

bool Runs(TKernel kernel) {
  switch (kernel) {
    case TKernel::Bytes:
      return true;
    case TKernel::Sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case TKernel::Avx2:
#if defined(QORVEL_X86_DISPATCH)
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

TKernel BestKernel() {
  for (TKernel k : {TKernel::Avx2, TKernel::Sse2}) {
    if (Runs(k)) return k;
  }
  return TKernel::Bytes;
}

void TWatchedBytes::Add(unsigned char b) {
  if (bits[b] != 0) return;
  // Bytes past the 63rd share the last bit and so are all taken as present.
  bits[b] = std::uint64_t{1} << std::min<std::size_t>(list.size(), 63);
  list.push_back(b);
  compared = list.size() <= kCompared;
  // Places not yet taken repeat the first watched byte, which changes no answer.
  if (list.size() == 1) {
    for (auto& block : blocks) block.fill(b);
  } else if (list.size() <= kCompared) {
    blocks[list.size() - 1].fill(b);
  }
}

std::uint64_t TWatchedBytes::SeenIn(const char* p, std::size_t n) const {
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < n; ++i) seen |= bits[static_cast<unsigned char>(p[i])];
  return seen;
}

bool BreakWords(TKernel kernel, const char* p, std::size_t n, TRunBreaks breaks, bool stopAtSpecial,
                const TWatchedBytes& watched, std::uint64_t* words, std::uint64_t& seen) {
  switch (kernel) {
#if defined(QORVEL_X86_DISPATCH)
    case TKernel::Avx2:
      return BreakWordsAvx2(p, n, breaks, stopAtSpecial, watched, words, seen);
#endif
#if defined(__SSE2__)
    case TKernel::Sse2:
      return BreakWordsSse2(p, n, breaks, stopAtSpecial, watched, words, seen);
#endif
    default:
      return BreakWordsBytes(p, n, breaks, stopAtSpecial, watched, words, seen);
  }
}

#if defined(QORVEL_X86_DISPATCH)
__attribute__((target("avx2"))) bool ShortTablesAvx2(const char* p, std::size_t n, TRunBreaks breaks,
                                                     bool stopAtSpecial, const TWatchedBytes& watched,
                                                     TLineTables& tables) {
  const bool compare = watched.Compared();
  const TShortTables t = n <= 32 ? ShortTables<false>(p, n, breaks, stopAtSpecial, compare, watched)
                                 : ShortTables<true>(p, n, breaks, stopAtSpecial, compare, watched);
  if (!t.plain) return false;
  std::uint64_t found = 0;
  for (std::uint64_t m = t.watched; m != 0; m &= m - 1) {
    found |= watched.bits[static_cast<unsigned char>(p[__builtin_ctzll(m)])];
  }
  tables.seen = compare ? found : watched.SeenIn(p, n);
  tables.SetOneWord(t.breaks);
  return true;
}
#else
bool ShortTablesAvx2(const char*, std::size_t, TRunBreaks, bool, const TWatchedBytes&, TLineTables&) {
  return false;
}
#endif

namespace {

#if defined(__SSE2__)
// The bits of the 64 bytes at p that are a or b, a bit each, 16 bytes a
// step (ByteBits64 for one byte).
inline std::uint64_t EitherBitsSse2(const char* p, char a, char b) {
  const __m128i wantA = _mm_set1_epi8(a), wantB = _mm_set1_epi8(b);
  std::uint64_t bits = 0;
#  pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(v, wantA), _mm_cmpeq_epi8(v, wantB));
    bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * k);
  }
  return bits;
}

std::size_t FindPairOfEitherSse2(const char* text, std::size_t from, std::size_t end, char prev,
                                 char prevLower, char last) {
  for (std::size_t i = from; i < end; i += 64) {
    std::uint64_t mask = ByteBits64(text + i, last);
    if (mask == 0) continue;
    mask &= EitherBitsSse2(text + i - 1, prev, prevLower);
    // The places past the end, read from the padding, are masked off.
    if (end - i < 64) mask &= (std::uint64_t{1} << (end - i)) - 1;
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctzll(mask));
  }
  return end;
}
#endif

#if defined(QORVEL_X86_DISPATCH)
// The same, 32 bytes a step.
__attribute__((target("avx2"), always_inline)) inline std::uint64_t ByteBitsAvx2(const char* p, char c) {
  const __m256i want = _mm256_set1_epi8(c);
  return Join(Bits(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), want)),
              Bits(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), want)));
}
__attribute__((target("avx2"), always_inline)) inline std::uint64_t EitherBitsAvx2(const char* p, char a,
                                                                                   char b) {
  const __m256i wantA = _mm256_set1_epi8(a), wantB = _mm256_set1_epi8(b);
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return Join(Bits(_mm256_or_si256(_mm256_cmpeq_epi8(low, wantA), _mm256_cmpeq_epi8(low, wantB))),
              Bits(_mm256_or_si256(_mm256_cmpeq_epi8(high, wantA), _mm256_cmpeq_epi8(high, wantB))));
}

__attribute__((target("avx2"))) std::size_t FindPairOfEitherAvx2(const char* text, std::size_t from,
                                                                 std::size_t end, char prev, char prevLower,
                                                                 char last) {
  for (std::size_t i = from; i < end; i += 64) {
    std::uint64_t mask = ByteBitsAvx2(text + i, last);
    if (mask == 0) continue;
    mask &= EitherBitsAvx2(text + i - 1, prev, prevLower);
    // The places past the end, read from the padding, are masked off.
    if (end - i < 64) mask &= (std::uint64_t{1} << (end - i)) - 1;
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctzll(mask));
  }
  return end;
}

// The bits of last, and of prev or prevLower, among the 64 bytes at p.
__attribute__((target("avx2"))) void PairBitsAvx2(const char* p, char prev, char prevLower, char last,
                                                  std::uint64_t& lasts, std::uint64_t& prevs) {
  lasts = ByteBitsAvx2(p, last);
  prevs = EitherBitsAvx2(p, prev, prevLower);
}
#endif

// One word of block tables: the bits of 64 bytes.
struct TBlockWord {
  std::uint64_t breaks;
  std::uint64_t lfs;
  std::uint64_t stops;
  std::uint64_t escapes;
  std::uint64_t watched;
};

TBlockWord BlockWordBytes(const char* p, TRunBreaks breaks, const TWatchedBytes& watched, bool high) {
  TBlockWord w{0, 0, 0, 0, 0};
  for (std::size_t k = 0; k < 64; ++k) {
    const auto c = static_cast<unsigned char>(p[k]);
    const std::uint64_t bit = std::uint64_t{1} << k;
    if (c == '\n') w.lfs |= bit;
    if (c == '\n' || EndsRun(c, breaks)) w.breaks |= bit;
    if (IsEscaped(c) || c == 0 || watched.bits[c] != 0 || (high && c >= 0x80)) w.stops |= bit;
    if (IsEscaped(c)) w.escapes |= bit;
    if (watched.bits[c] != 0) w.watched |= bit;
  }
  return w;
}

// Where the tables' words go, held apart from the vectors so that no store
// makes the compiler read their places again.
struct TBlockOut {
  std::uint64_t* breaks;
  std::uint64_t* runStarts;
  std::uint64_t* lfs;
  std::uint64_t* stops;
  std::uint64_t* escapes;
  std::uint64_t* watched;
};

// Stores word w, its bits past the text's n bytes set as TBlockTables has them.
[[gnu::always_inline]] inline void StoreBlockWord(const TBlockOut& out, std::size_t w, std::size_t n,
                                                  TBlockWord b, std::uint64_t& carry) {
  if (64 * w + 64 > n) {
    const std::uint64_t in = (std::uint64_t{1} << (n % 64)) - 1;
    b = {b.breaks | ~in, (b.lfs & in) | (in + 1), b.stops & in, b.escapes & in, b.watched & in};
  }
  out.breaks[w] = b.breaks;
  out.runStarts[w] = ~b.breaks & ((b.breaks << 1) | carry);
  out.lfs[w] = b.lfs;
  out.stops[w] = b.stops;
  out.escapes[w] = b.escapes;
  out.watched[w] = b.watched;
  carry = b.breaks >> 63;
}

#if defined(QORVEL_X86_DISPATCH)
// The watched bytes' places from `first` on, kWanted of them, are compared,
// unrolled: every watched byte but a NUL at place 0, which is compared in any
// case. Places not taken repeat the first (or hold NUL when none is
// watched), so that comparing them changes nothing.
template <TRunBreaks kBreaks, std::size_t kWanted>
__attribute__((target("avx2"))) void BlockTablesAvx2(const char* p, std::size_t n,
                                                     const TWatchedBytes& watched, std::size_t first,
                                                     bool high, const TBlockOut& out) {
  __m256i want[kWanted];
  for (std::size_t k = 0; k < kWanted; ++k) {
    want[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(watched.blocks[first + k].data()));
  }
  // NUL is compared in any case; it counts among the watched bytes only where it is one.
  const std::uint32_t nulWatched = watched.bits[0] != 0 ? ~0u : 0u;
  std::uint64_t carry = 1;  // the text's start counts as ending a run before it
  for (std::size_t w = 0; 64 * w < n; ++w) {
    std::uint32_t half[2][5];
    for (int h = 0; h < 2; ++h) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * w + 32 * h));
      const std::uint32_t lf = Bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')));
      const std::uint32_t escapes = Bits(AnyOf(v, kEscapedByteList));
      __m256i any = _mm256_cmpeq_epi8(v, _mm256_setzero_si256());
      const std::uint32_t nul = Bits(any);
#  pragma GCC unroll 8
      for (std::size_t k = 0; k < kWanted; ++k) {
        any = _mm256_or_si256(any, _mm256_cmpeq_epi8(v, want[k]));
      }
      const std::uint32_t watchedBits = Bits(any) & ~(nul & ~nulWatched);
      half[h][0] = BreakBits(v, kBreaks) | lf;
      half[h][1] = lf;
      half[h][2] = escapes | nul | watchedBits | (high ? Bits(v) : 0);
      half[h][3] = escapes;
      half[h][4] = watchedBits;
    }
    const auto join = [&](int k) { return Join(half[0][k], half[1][k]); };
    StoreBlockWord(out, w, n, {join(0), join(1), join(2), join(3), join(4)}, carry);
  }
}
#endif

}  // namespace

namespace {

// The first byte to escape in p[i, n), or n.
std::size_t NextEscapedBytes(const char* p, std::size_t n, std::size_t i) {
  while (i < n && !IsEscaped(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

std::size_t NextEscapedSse2(const char* p, std::size_t n, std::size_t i) {
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    if (const unsigned m = EscapedBits16(p + i); m != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(m));
  }
#endif
  return NextEscapedBytes(p, n, i);
}

#if defined(QORVEL_X86_DISPATCH)
__attribute__((target("avx2"))) std::size_t NextEscapedAvx2(const char* p, std::size_t n, std::size_t i) {
  for (; i + 64 <= n; i += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const std::uint64_t m = Bits(AnyOf(low, kEscapedByteList)) |
                            static_cast<std::uint64_t>(Bits(AnyOf(high, kEscapedByteList))) << 32;
    if (m != 0) return i + static_cast<std::size_t>(__builtin_ctzll(m));
  }
  return NextEscapedSse2(p, n, i);
}
#endif

}  // namespace

void EscapeTo([[maybe_unused]] TKernel kernel, std::string_view s, std::string& out) {
  const auto next = [&](std::size_t i) {
#if defined(QORVEL_X86_DISPATCH)
    if (kernel == TKernel::Avx2) return NextEscapedAvx2(s.data(), s.size(), i);
#endif
    if (kernel == TKernel::Sse2) return NextEscapedSse2(s.data(), s.size(), i);
    return NextEscapedBytes(s.data(), s.size(), i);
  };
  std::size_t done = 0;
  for (std::size_t at = next(0); at < s.size(); at = next(at + 1)) {
    out.append(s.data() + done, at - done);
    out += EntityOf(static_cast<unsigned char>(s[at]));
    done = at + 1;
  }
  out.append(s.data() + done, s.size() - done);
}

bool PairInStep([[maybe_unused]] TKernel kernel, const char* p, std::size_t n, char prev, char prevLower,
                char last) {
  std::uint64_t lasts = 0;
  std::uint64_t prevs = 0;
#if defined(QORVEL_X86_DISPATCH)
  if (kernel == TKernel::Avx2) {
    PairBitsAvx2(p, prev, prevLower, last, lasts, prevs);
  } else
#endif
#if defined(__SSE2__)
      if (kernel == TKernel::Sse2) {
    lasts = ByteBits64(p, last);
    prevs = EitherBitsSse2(p, prev, prevLower);
  } else
#endif
  {
    for (std::size_t i = 0; i < n; ++i) {
      lasts |= static_cast<std::uint64_t>(p[i] == last) << i;
      prevs |= static_cast<std::uint64_t>(p[i] == prev || p[i] == prevLower) << i;
    }
  }
  // The bytes past the n are masked off; a byte's place after a prev is one up.
  const std::uint64_t inLine = n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  return (lasts & inLine & prevs << 1) != 0;
}

std::size_t FindPairOfEither([[maybe_unused]] TKernel kernel, const char* text, std::size_t from,
                             std::size_t end, char prev, char prevLower, char last) {
#if defined(QORVEL_X86_DISPATCH)
  if (kernel == TKernel::Avx2) return FindPairOfEitherAvx2(text, from, end, prev, prevLower, last);
#endif
#if defined(__SSE2__)
  if (kernel == TKernel::Sse2) return FindPairOfEitherSse2(text, from, end, prev, prevLower, last);
#endif
  for (std::size_t i = from; i < end; ++i) {
    if (text[i] == last && (text[i - 1] == prev || text[i - 1] == prevLower)) return i;
  }
  return end;
}

void BuildBlockTables([[maybe_unused]] TKernel kernel, const char* p, std::size_t n, TRunBreaks breaks,
                      const TWatchedBytes& watched, bool high, TBlockTables& tables) {
  const std::size_t words = (n + 63) / 64;
  for (auto* v :
       {&tables.breaks, &tables.runStarts, &tables.lfs, &tables.stops, &tables.escapes, &tables.watched}) {
    if (v->size() < words + 1) v->resize(words + 1);
  }
  tables.breaks[words] = ~std::uint64_t{0};
  tables.runStarts[words] = 0;
  tables.lfs[words] = n % 64 == 0 ? 1 : 0;
  tables.stops[words] = 0;
  tables.escapes[words] = 0;
  tables.watched[words] = 0;
  const TBlockOut out{tables.breaks.data(), tables.runStarts.data(), tables.lfs.data(),
                      tables.stops.data(),  tables.escapes.data(),   tables.watched.data()};
#if defined(QORVEL_X86_DISPATCH)
  // The vector kernel compares a block with the watched bytes themselves;
  // with more of them than it holds, each byte is looked up.
  if (kernel == TKernel::Avx2 && (watched.Compared() || watched.list.empty())) {
    // Most sets watch NUL (place 0) and a few more bytes: no more compares
    // than they need.
    const std::size_t count = watched.list.size();
    const std::size_t first = !watched.list.empty() && watched.list[0] == 0 ? 1 : 0;
    const auto run = [&]<std::size_t kWanted>() {
      if (breaks == TRunBreaks::Delimiters) {
        BlockTablesAvx2<TRunBreaks::Delimiters, kWanted>(p, n, watched, first, high, out);
      } else {
        BlockTablesAvx2<TRunBreaks::NonWordBytes, kWanted>(p, n, watched, first, high, out);
      }
    };
    if (count <= first + 4) {
      run.template operator()<4>();
    } else if (count <= first + 6) {
      run.template operator()<6>();
    } else if (first == 1) {
      run.template operator()<TWatchedBytes::kCompared - 1>();
    } else {
      run.template operator()<TWatchedBytes::kCompared>();
    }
    return;
  }
#endif
  std::uint64_t carry = 1;
  for (std::size_t w = 0; w < words; ++w) {
    StoreBlockWord(out, w, n, BlockWordBytes(p + 64 * w, breaks, watched, high), carry);
  }
}

std::size_t EscapeGrowth(std::string_view s) {
  constexpr auto kGrowth = [] {
    std::array<unsigned char, 256> g{};
    for (const unsigned char b : kEscapedByteList) g[b] = static_cast<unsigned char>(EntityOf(b).size() - 1);
    return g;
  }();
  std::size_t extra = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Per byte lane, the bytes each one adds, summed in the lanes for up to 63
  // blocks (63 * 4 fits a byte), then added up.
  while (i + 16 <= s.size()) {
    __m128i lanes = _mm_setzero_si128();
    for (int k = 0; k < 63 && i + 16 <= s.size(); ++k, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
#  pragma GCC unroll 8
      for (const unsigned char b : kEscapedByteList) {
        lanes = _mm_add_epi8(lanes, _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(b))),
                                                  _mm_set1_epi8(static_cast<char>(kGrowth[b]))));
      }
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    extra += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; i < s.size(); ++i) extra += kGrowth[static_cast<unsigned char>(s[i])];
  return extra;
}
