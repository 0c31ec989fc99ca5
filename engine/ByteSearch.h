// Byte searches shared by the line reader, the line scan and the converter.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

// The first LF in [p, limit), or nullptr. Most lines are short: their end is
// found in the next 64 bytes without a library call, and with one branch.
inline const char* FindLf(const char* p, const char* limit) {
#if defined(__SSE2__)
  if (limit - p >= 64) {
    const __m128i lf = _mm_set1_epi8('\n');
    std::uint64_t found = 0;
#  pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      found |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))))
               << (16 * k);
    }
    if (found != 0) return p + __builtin_ctzll(found);
    p += 64;
  }
#endif
  return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(limit - p)));
}

#if defined(__SSE2__)
// A bit a byte of the 16 in v: those that escaping replaces ("&", "<", ">").
inline unsigned SpecialBits(__m128i v) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
      _mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))))));
}
#endif
