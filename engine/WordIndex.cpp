#include "WordIndex.h"

namespace {

unsigned char Fold(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 0x20) : c;
}

std::uint64_t HashFolded(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : s) h = (h ^ Fold(static_cast<unsigned char>(c))) * 1099511628211ull;
  return h;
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
  const std::string word = FoldUpper(rule.Pattern);
  if (Lookup(word) != nullptr) return;
  entries_.push_back({word, {&rule, index, 0}});
  lengths_ |= LengthBit(word.size());
  if (entries_.size() * 2 > slots_.size()) {
    Grow();
  } else {
    std::size_t mask = slots_.size() - 1;
    std::size_t i = HashFolded(word) & mask;
    while (slots_[i] >= 0) i = (i + 1) & mask;
    slots_[i] = static_cast<std::int32_t>(entries_.size() - 1);
  }
}

void TWordIndex::Grow() {
  slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, -1);
  while (entries_.size() * 2 > slots_.size()) slots_.assign(slots_.size() * 2, -1);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    std::size_t i = HashFolded(entries_[e].word) & mask;
    while (slots_[i] >= 0) i = (i + 1) & mask;
    slots_[i] = static_cast<std::int32_t>(e);
  }
}

const TWordIndex::TEntry* TWordIndex::Lookup(std::string_view run) const {
  if (slots_.empty() || (lengths_ & LengthBit(run.size())) == 0) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = HashFolded(run) & mask; slots_[i] >= 0; i = (i + 1) & mask) {
    const TEntry& e = entries_[static_cast<std::size_t>(slots_[i])];
    if (e.word.size() != run.size()) continue;
    std::size_t k = 0;
    while (k < run.size() &&
           Fold(static_cast<unsigned char>(run[k])) == static_cast<unsigned char>(e.word[k]))
      ++k;
    if (k == run.size()) return &e;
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
      if (p == runStart) break;
      if (const TEntry* e = Lookup(line.substr(runStart, p - runStart))) {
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
