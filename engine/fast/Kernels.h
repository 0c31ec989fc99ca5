// The block kernels: the per-byte tables of a line built 16 bytes at a time
// (SSE2), 32 (AVX2) or one byte at a time, and the byte searches that the
// line reader, the line scan and the converter share. Every kernel gives the
// same tables; tests/line_scan_test.cpp checks each against the byte sets of
// TextOps.h over all 256 byte values.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "TextOps.h"

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__SSE2__) && defined(__GNUC__)
// Wider blocks where the processor has them, chosen when the program runs.
#  define QORVEL_X86_DISPATCH 1
#endif

// The converter's hottest loops are built twice, for processors of x86-64-v3
// (AVX2, BMI1, BMI2) and for any, and the program takes one as it loads. The
// attribute goes on definitions only: GCC then calls them from other files
// by their plain names. Clang wants it on every declaration instead, so a
// clang build (the fuzz targets') builds each once, for any processor.
#if defined(QORVEL_X86_DISPATCH) && !defined(__clang__)
#  define QORVEL_HOT_LOOP __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#  define QORVEL_HOT_LOOP
#endif

// What ends a run in a line's tables: one of the bytes that may stand next
// to a reserved word (IsDelimiter), or any byte that is not of an SQL word
// (IsSqlWordByte).
enum class TRunBreaks { Delimiters, NonWordBytes };

enum class TKernel { Bytes, Sse2, Avx2 };
// Whether this build and processor can run kernel.
bool Runs(TKernel kernel);
// The widest kernel that runs here.
TKernel BestKernel();

// The byte values whose presence in a line a scan records, each with a bit.
struct TWatchedBytes {
  // Up to this many are compared with a whole block at once; with more,
  // the line is read again byte by byte.
  static constexpr std::size_t kCompared = 8;
  std::array<std::uint64_t, 256> bits{};
  std::vector<unsigned char> list;
  bool compared = false;  // some are watched, and no more than kCompared
  // The first kCompared watched bytes, each repeated over a block.
  alignas(32) std::array<std::array<unsigned char, 32>, kCompared> blocks{};

  void Add(unsigned char b);
  bool Compared() const { return compared; }
  // The bits of the watched bytes among the n at p.
  std::uint64_t SeenIn(const char* p, std::size_t n) const;
};

// Readable bytes that must follow what a kernel reads, so that it can load
// whole blocks.
inline constexpr std::size_t kKernelPadding = 64;

// Fills words[w], for every 64 bytes of the n at p, with a bit a byte that
// ends a run (bits past n are left to the caller) and, when the watched
// bytes are Compared(), adds to seen the bits of those it meets. With
// stopAtSpecial it returns false, at once, at a block that holds a byte to
// escape; else true.
bool BreakWords(TKernel kernel, const char* p, std::size_t n, TRunBreaks breaks, bool stopAtSpecial,
                const TWatchedBytes& watched, std::uint64_t* words, std::uint64_t& seen);
// A line's tables as the kernels fill them.
struct TLineTables {
  // A bit a byte, 64 to a word, with one word past the line that stops every
  // search: the bytes that end a run (the bytes past the end count as such),
  // and the first bytes of runs.
  std::vector<std::uint64_t> breaks = std::vector<std::uint64_t>(2);
  std::vector<std::uint64_t> runStarts = std::vector<std::uint64_t>(2);
  // The bits of the watched bytes in the line.
  std::uint64_t seen = 0;

  // Sets the tables of a line of up to 64 bytes from the bytes that end a
  // run, those past the line's end among them: its start counts as ending
  // one before it.
  void SetOneWord(std::uint64_t ends) {
    breaks[0] = ends;
    breaks[1] = ~std::uint64_t{0};
    runStarts[0] = ~ends & ((ends << 1) | 1);
    runStarts[1] = 1;
  }
};

// The tables of a run of lines, for the lines in which only the word index
// can match: a bit a byte, 64 to a word, of the bytes that end a run (LF
// among them), of the first bytes of runs, of the LF bytes (the text's end
// counting as one), and of the bytes that keep a line from being written by
// the index alone (a byte to escape, a NUL, a watched byte, and with high
// every byte from 0x80 up), and apart, of the bytes to escape and of the
// watched bytes. Past the text: every bit of breaks set, no other bit but
// the end's LF.
struct TBlockTables {
  std::vector<std::uint64_t> breaks;
  std::vector<std::uint64_t> runStarts;
  std::vector<std::uint64_t> lfs;
  std::vector<std::uint64_t> stops;
  std::vector<std::uint64_t> escapes;
  std::vector<std::uint64_t> watched;
};
// The 64 bits of two words of a table held already (word, and next after
// it) from bit shift of word on. Two shifts stand for one of 64 - shift,
// which would be undefined at shift 0, so that no branch is needed.
inline std::uint64_t BitsFrom(std::uint64_t word, std::uint64_t next, std::size_t shift) {
  return word >> shift | (next << 1) << (63 - shift);
}
// The 64 bits of a table from bit i on, bit i lowest; the word after i's
// must exist. Written out rather than a call of the form above, which GCC
// builds into the hot loops with more instructions (0.2 to 0.4 % more on a
// whole input).
inline std::uint64_t BitsFrom(const std::uint64_t* table, std::size_t i) {
  const std::size_t w = i / 64;
  const std::size_t shift = i % 64;
  return table[w] >> shift | (table[w + 1] << 1) << (63 - shift);
}
inline std::uint64_t BitsFrom(const std::vector<std::uint64_t>& table, std::size_t i) {
  return BitsFrom(table.data(), i);
}
// Builds them from the n bytes at p, which kKernelPadding readable bytes follow.
void BuildBlockTables(TKernel kernel, const char* p, std::size_t n, TRunBreaks breaks,
                      const TWatchedBytes& watched, bool high, TBlockTables& tables);

// All of the tables of a line of up to 64 bytes, the most common, under the
// AVX2 kernel, without a loop over blocks. False, changing nothing, as
// BreakWords.
bool ShortTablesAvx2(const char* p, std::size_t n, TRunBreaks breaks, bool stopAtSpecial,
                     const TWatchedBytes& watched, TLineTables& tables);

// Appends s escaped to out, as TQorvel::EscapeHtmlTo does: 64 bytes a step
// under AVX2, 16 under SSE2, and no byte by byte reading of a block that
// holds a byte to escape.
void EscapeTo(TKernel kernel, std::string_view s, std::string& out);
// How many bytes escaping s adds.
std::size_t EscapeGrowth(std::string_view s);
// The most that escaping adds for one byte: a bound that needs no pass.
inline constexpr std::size_t kMostEscapeGrowth = [] {
  std::size_t most = 0;
  for (const unsigned char b : kEscapedByteList) most = std::max(most, EntityOf(b).size() - 1);
  return most;
}();

// The bytes of the 16 at p that escaping replaces, a bit each.
inline unsigned EscapedBits16(const char* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i any = _mm_setzero_si128();
#  pragma GCC unroll 8
  for (const unsigned char b : kEscapedByteList) {
    any = _mm_or_si128(any, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(b))));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(any));
#else
  unsigned bits = 0;
  for (int k = 0; k < 16; ++k)
    bits |= static_cast<unsigned>(IsEscaped(static_cast<unsigned char>(p[k]))) << k;
  return bits;
#endif
}
// Whether any of the 16 bytes at p is one that escaping replaces.
inline bool HoldsEscaped16(const char* p) { return EscapedBits16(p) != 0; }

// The first c in text[from, size), or npos. A quote's closing one is most
// often a few bytes on, where a library call costs more than the search:
// sixteen bytes a step, in place. text must have 15 readable bytes past size.
inline std::size_t FindByte(const char* text, std::size_t size, std::size_t from, char c) {
#ifdef __SSE2__
  const __m128i want = _mm_set1_epi8(c);
  for (std::size_t at = from; at < size; at += 16) {
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)), want)));
    if (hits != 0) {
      const std::size_t found = at + static_cast<std::size_t>(__builtin_ctz(hits));
      return found < size ? found : std::string_view::npos;
    }
  }
  return std::string_view::npos;
#else
  return std::string_view(text, size).find(c, from);
#endif
}

// The first a or b in text[from, size), or npos, as FindByte: the stops of
// a quoted body, its closing quote and its escape byte. text must have 15
// readable bytes past size.
inline std::size_t FindEitherByte(const char* text, std::size_t size, std::size_t from, char a, char b) {
#ifdef __SSE2__
  const __m128i wantA = _mm_set1_epi8(a);
  const __m128i wantB = _mm_set1_epi8(b);
  for (std::size_t at = from; at < size; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const auto hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, wantA), _mm_cmpeq_epi8(v, wantB))));
    if (hits != 0) {
      const std::size_t found = at + static_cast<std::size_t>(__builtin_ctz(hits));
      return found < size ? found : std::string_view::npos;
    }
  }
  return std::string_view::npos;
#else
  const char either[] = {a, b};
  return std::string_view(text, size).find_first_of(std::string_view(either, 2), from);
#endif
}

// The first place in text[from, size) where a and then b stand, both before
// size, or npos: sixteen places a step, so that a mark like "--" costs no
// stop at each "-" of the line. text must have 16 readable bytes past size.
inline std::size_t FindPair(const char* text, std::size_t size, std::size_t from, char a, char b) {
#ifdef __SSE2__
  const __m128i first = _mm_set1_epi8(a);
  const __m128i second = _mm_set1_epi8(b);
  for (std::size_t at = from; at + 2 <= size; at += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + 1));
    const auto hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(next, second))));
    if (hits != 0) {
      const std::size_t found = at + static_cast<std::size_t>(__builtin_ctz(hits));
      return found + 2 <= size ? found : std::string_view::npos;
    }
  }
  return std::string_view::npos;
#else
  const char pair[] = {a, b};
  return std::string_view(text, size).find(std::string_view(pair, 2), from);
#endif
}

// The first place i in text[from, end), from at least 1, where last stands
// with prev or prevLower before it and accept(i) holds; end if none. text
// must have 16 readable bytes past end.
template <class TAccept>
[[gnu::always_inline]] inline std::size_t FindAfterEither(const char* text, std::size_t from, std::size_t end,
                                                          char prev, char prevLower, char last,
                                                          TAccept accept) {
#ifdef __SSE2__
  const __m128i l = _mm_set1_epi8(last), p1 = _mm_set1_epi8(prev), p2 = _mm_set1_epi8(prevLower);
  for (std::size_t i = from; i < end; i += 16) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i - 1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpeq_epi8(cur, l), _mm_or_si128(_mm_cmpeq_epi8(before, p1), _mm_cmpeq_epi8(before, p2)))));
    // The places past the end, read from the padding, are masked off.
    if (end - i < 16) mask &= (1u << (end - i)) - 1;
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (accept(at)) return at;
    }
  }
#else
  for (std::size_t i = from; i < end; ++i) {
    if (text[i] == last && (text[i - 1] == prev || text[i - 1] == prevLower) && accept(i)) return i;
  }
#endif
  return end;
}

// The first place i in text[from, end), from at least 1, where last stands
// with prev or prevLower before it; end if none. For long searches: 64 places
// a step, and the bytes before looked at only in a step that holds last, so
// that a pair whose last byte is rare costs little more than a byte search.
// text must have 64 readable bytes past end.
std::size_t FindPairOfEither(TKernel kernel, const char* text, std::size_t from, std::size_t end, char prev,
                             char prevLower, char last);

// Whether the n bytes at p, n at most kPairStep, hold last with prev or
// prevLower before it, from the second byte on. p must have kPairStep
// readable bytes.
inline constexpr std::size_t kPairStep = 64;
bool PairInStep(TKernel kernel, const char* p, std::size_t n, char prev, char prevLower, char last);

#if defined(__SSE2__)
// The bytes of the 64 at p that are c, a bit each, sixteen a step.
inline std::uint64_t ByteBits64(const char* p, char c) {
  const __m128i want = _mm_set1_epi8(c);
  std::uint64_t bits = 0;
#  pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want))))
            << (16 * k);
  }
  return bits;
}
#endif

// The first LF in [p, limit), or nullptr. Most lines are short: their end is
// found in the next 64 bytes without a library call, and with one branch.
inline const char* FindLf(const char* p, const char* limit) {
#if defined(__SSE2__)
  if (limit - p >= 64) {
    const std::uint64_t found = ByteBits64(p, '\n');
    if (found != 0) return p + __builtin_ctzll(found);
    p += 64;
  }
#endif
  return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(limit - p)));
}
