#include "WordIndex.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

namespace {

constexpr std::array<unsigned char, 256> kFold = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
  return t;
}();

unsigned char Fold(char c) { return kFold[static_cast<unsigned char>(c)]; }

// ASCII upper-casing of eight bytes at once.
std::uint64_t FoldWord(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t low7 = x & ~kHigh;
  const std::uint64_t atLeastA = low7 + kOnes * (0x80 - 'a');
  const std::uint64_t aboveZ = low7 + kOnes * (0x80 - 'z' - 1);
  const std::uint64_t lower = atLeastA & ~aboveZ & ~x & kHigh;
  return x - (lower >> 2);
}

// Eight bytes from p, folded, of which the first n count (the rest zero).
// p must have eight readable bytes.
std::uint64_t Chunk(const char* p, std::size_t n) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return n >= 8 ? FoldWord(w) : FoldWord(w) & ((std::uint64_t{1} << (8 * n)) - 1);
}

// A word's hash from its first and last eight bytes and its length: one step
// per word instead of one per byte. p must have eight readable bytes.
std::uint64_t Hash(const char* p, std::size_t n) {
  const std::uint64_t last = n > 8 ? Chunk(p + n - 8, 8) : 0;
  const std::uint64_t h = (Chunk(p, n) * 0x9E3779B97F4A7C15ull) ^ (last * 0xC2B2AE3D27D4EB4Full) ^ n;
  return h ^ (h >> 29);
}

std::uint64_t LengthBit(std::size_t n) { return std::uint64_t{1} << (n < 63 ? n : 63); }

}  // namespace

bool TWordIndex::Handles(const THighlight& rule) {
  if (dynamic_cast<const THighlightReserved*>(&rule) == nullptr || rule.Pattern.empty()) return false;
  for (char c : rule.Pattern) {
    if (c == '\0' || IsDelimiter(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

void TWordIndex::Add(THighlight& rule, std::size_t index) {
  std::string word = FoldUpper(rule.Pattern);
  const std::size_t n = word.size();
  word.resize((n + 7) / 8 * 8 + 8, '\0');  // whole chunks, and room to load
  if (Lookup(word.data(), n, Hash(word.data(), n)) != nullptr) return;
  entries_.push_back({std::move(word), n, {&rule, index, 0}});
  lengths_[static_cast<unsigned char>(entries_.back().word[0])] |= LengthBit(n);
  if (entries_.size() * 2 > slots_.size()) {
    Grow();
  } else {
    Place(entries_.size() - 1);
  }
}

void TWordIndex::Place(std::size_t entry) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = Hash(entries_[entry].word.data(), entries_[entry].size) & mask;
  while (slots_[i] >= 0) i = (i + 1) & mask;
  slots_[i] = static_cast<std::int32_t>(entry);
}

void TWordIndex::Grow() {
  std::size_t size = slots_.empty() ? 64 : slots_.size();
  while (entries_.size() * 2 > size) size *= 2;
  slots_.assign(size, -1);
  for (std::size_t e = 0; e < entries_.size(); ++e) Place(e);
}

const TWordIndex::TEntry* TWordIndex::Lookup(const char* run, std::size_t n, std::uint64_t hash) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask; slots_[i] >= 0; i = (i + 1) & mask) {
    const TEntry& e = entries_[static_cast<std::size_t>(slots_[i])];
    if (e.size != n) continue;
    std::size_t k = 0;
    for (; k < n; k += 8) {
      std::uint64_t want;
      std::memcpy(&want, e.word.data() + k, 8);
      if (Chunk(run + k, n - k) != want) break;
    }
    if (k >= n) return &e;
  }
  return nullptr;
}

// Bit i of word w: byte 64 w + i of the line is a delimiter, or lies past its
// end. The line's padding makes every block of 64 bytes readable.
void TWordIndex::MapDelimiters(std::string_view line) {
  const std::size_t len = line.size();
  const std::size_t words = (len + 63) / 64;
  delimiters_.resize(words + 1);
  delimiters_[words] = ~std::uint64_t{0};
  for (std::size_t w = 0; w < words; ++w) {
    const char* block = line.data() + 64 * w;
    std::uint64_t bits = 0;
#if defined(__SSE2__)
    for (std::size_t k = 0; k < 64; k += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k));
      const __m128i d = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x09))),
          _mm_or_si128(
              _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x28)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x29))),
              _mm_cmpeq_epi8(v, _mm_set1_epi8(0x3B))));
      bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(d))) << k;
    }
#else
    for (std::size_t k = 0; k < 64; ++k) {
      bits |= static_cast<std::uint64_t>(IsDelimiter(static_cast<unsigned char>(block[k]))) << k;
    }
#endif
    const std::size_t rest = len - 64 * w;
    if (rest < 64) bits |= ~std::uint64_t{0} << rest;
    delimiters_[w] = bits;
  }
}

// The first delimiter at or after byte i (the line's end counts as one).
inline std::size_t TWordIndex::DelimiterFrom(std::size_t i) const {
  std::size_t w = i / 64;
  std::uint64_t bits = delimiters_[w] & (~std::uint64_t{0} << (i % 64));
  while (bits == 0) bits = delimiters_[++w];
  return w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
}

// The first byte at or after i that starts a run of non-delimiters.
inline std::size_t TWordIndex::RunStartFrom(std::size_t i, std::size_t len) const {
  while (i < len) {
    const std::size_t w = i / 64;
    const std::uint64_t d = delimiters_[w];
    const std::uint64_t before = (d << 1) | (w == 0 ? 1 : delimiters_[w - 1] >> 63);
    const std::uint64_t starts = ~d & before & (~std::uint64_t{0} << (i % 64));
    if (starts != 0) return std::min(len, w * 64 + static_cast<std::size_t>(__builtin_ctzll(starts)));
    i = (w + 1) * 64;
  }
  return len;
}

bool TWordIndex::Next(const TLineScan& scan, TPos from, TPos limit, TMatch& match) {
  if (entries_.empty()) return false;
  const std::string_view line = scan.Line();
  const std::size_t len = line.size();
  if (serial_ != scan.Serial()) {
    serial_ = scan.Serial();
    scanned_ = 1;
    havePending_ = false;
    MapDelimiters(line);
  }
  if (havePending_ && pending_.start < from) havePending_ = false;
  if (!havePending_) {
    // Only runs that start at or after p can start a match from p on.
    std::size_t p = static_cast<std::size_t>(std::max(scanned_, from) - 1);
    const std::size_t stop = std::min(len, static_cast<std::size_t>(std::max<TPos>(limit, 0)));
    while ((p = RunStartFrom(p, len)) < stop) {
      const std::size_t end = DelimiterFrom(p);
      const std::size_t n = end - p;
      const char* run = line.data() + p;
      if ((lengths_[Fold(*run)] & LengthBit(n)) != 0) {
        // The scan's line is padded, so the chunks past its end can be loaded.
        if (const TEntry* e = Lookup(run, n, Hash(run, n))) {
          pending_ = e->match;
          pending_.start = static_cast<TPos>(p) + 1;
          havePending_ = true;
          p = end;
          break;
        }
      }
      p = end;
    }
    scanned_ = static_cast<TPos>(std::min(p, len)) + 1;
  }
  if (!havePending_ || scan.NextNul(from) < pending_.start) return false;
  match = pending_;
  return true;
}
