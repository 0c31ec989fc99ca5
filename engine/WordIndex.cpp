#include "WordIndex.h"

#include <cstring>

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
  lengths_ |= LengthBit(n);
  firsts_[static_cast<unsigned char>(entries_.back().word[0])] = true;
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

bool TWordIndex::Next(const TLineScan& scan, TPos from, TMatch& match) {
  if (entries_.empty()) return false;
  if (serial_ != scan.Serial()) {
    serial_ = scan.Serial();
    scanned_ = 1;
    havePending_ = false;
  }
  if (havePending_ && pending_.start < from) havePending_ = false;
  if (!havePending_) {
    const std::string_view line = scan.Line();
    const std::size_t len = line.size();
    std::size_t p = static_cast<std::size_t>(std::max(scanned_, from) - 1);
    // A run that began before p cannot start a match from p on.
    if (p > 0 && !IsDelimiter(static_cast<unsigned char>(line[p - 1]))) {
      while (p < len && !IsDelimiter(static_cast<unsigned char>(line[p]))) ++p;
    }
    while (p < len) {
      while (p < len && IsDelimiter(static_cast<unsigned char>(line[p]))) ++p;
      const std::size_t runStart = p;
      while (p < len && !IsDelimiter(static_cast<unsigned char>(line[p]))) ++p;
      const std::size_t n = p - runStart;
      if (n == 0) break;
      if ((lengths_ & LengthBit(n)) == 0 || !firsts_[Fold(line[runStart])]) continue;
      // The scan's line is padded, so the chunks past its end can be loaded.
      const char* run = line.data() + runStart;
      if (const TEntry* e = Lookup(run, n, Hash(run, n))) {
        pending_ = e->match;
        pending_.start = static_cast<TPos>(runStart) + 1;
        havePending_ = true;
        break;
      }
    }
    scanned_ = static_cast<TPos>(p) + 1;
  }
  if (!havePending_ || scan.NextNul(from) < pending_.start) return false;
  match = pending_;
  return true;
}
