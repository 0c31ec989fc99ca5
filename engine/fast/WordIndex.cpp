// The word index (WordIndex.h).
#include "WordIndex.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <typeinfo>

namespace {

constexpr std::array<unsigned char, 256> kFold = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
  return t;
}();

unsigned char Fold(char c) { return kFold[static_cast<unsigned char>(c)]; }
unsigned char Lower(char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c); }

// ASCII upper-casing of eight bytes at once.
[[gnu::always_inline]] inline std::uint64_t FoldWord(std::uint64_t x) {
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
[[gnu::always_inline]] inline std::uint64_t Chunk(const char* p, std::size_t n) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return n >= 8 ? FoldWord(w) : FoldWord(w) & ((std::uint64_t{1} << (8 * n)) - 1);
}

// A word's place in a table of 2^(64 - shift) slots, from its first eight
// bytes (folded), what Rest makes of the others, and its length: the top bits
// of the products, which every bit of the factors reaches, in one step per
// word of up to sixteen bytes.
std::size_t Home(std::uint64_t head, std::uint64_t rest, std::size_t n, unsigned shift) {
  return static_cast<std::size_t>((((head + n) * 0x9E3779B97F4A7C15ull) ^ (rest * 0xC2B2AE3D27D4EB4Full)) >>
                                  shift);
}

// The bytes of a word of n > 8 bytes past its first eight, folded: its last
// eight and, in a longer word, every eight between, so that words alike at
// both ends still spread over the table. 0 for shorter words.
std::uint64_t Rest(const char* p, std::size_t n) {
  if (n <= 8) return 0;
  std::uint64_t h = Chunk(p + n - 8, 8);
  for (std::size_t k = 8; k + 8 < n; k += 8) {
    h = (h ^ Chunk(p + k, 8)) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  return h;
}

std::uint16_t SlotSize(std::size_t n) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(n, UINT16_MAX));
}

std::uint64_t LengthBit(std::size_t n) { return std::uint64_t{1} << (n < 63 ? n : 63); }

}  // namespace

bool TWordIndex::Handles(const THighlight& rule, TRunBreaks breaks) {
  // Exactly these classes: the index writes their markup without calling DecorateTo.
  if (rule.Pattern.empty()) return false;
  if (breaks == TRunBreaks::Delimiters) {
    return typeid(rule) == typeid(THighlightReserved) &&
           std::none_of(rule.Pattern.begin(), rule.Pattern.end(),
                        [](char c) { return c == '\0' || IsDelimiter(static_cast<unsigned char>(c)); });
  }
  return typeid(rule) == typeid(THighlightKeyword) &&
         std::all_of(rule.Pattern.begin(), rule.Pattern.end(),
                     [](char c) { return IsSqlWordByte(static_cast<unsigned char>(c)); });
}

TRunBreaks TWordIndex::BreaksFor(const TRules& rules) {
  std::size_t wordCount = 0;
  std::size_t keywordCount = 0;
  for (const auto& rule : rules) {
    wordCount += Handles(*rule, TRunBreaks::Delimiters);
    keywordCount += Handles(*rule, TRunBreaks::NonWordBytes);
  }
  return keywordCount > wordCount ? TRunBreaks::NonWordBytes : TRunBreaks::Delimiters;
}

void TWordIndex::Add(const THighlight& rule, std::size_t index) {
  std::string word = FoldUpper(rule.Pattern);
  const std::size_t n = word.size();
  word.resize((n + 7) / 8 * 8 + 8, '\0');  // whole chunks, and room to load
  if (Lookup(word.data(), n) != nullptr) return;
  // The pair of tags, kept once however many rules share it.
  if (&rule.OpenTag.Text() != lastOpen_ || &rule.CloseTag.Text() != lastClose_) {
    lastOpen_ = &rule.OpenTag.Text();
    lastClose_ = &rule.CloseTag.Text();
    lastTags_ = TagsFor(rule);
  }
  const std::size_t at = words_.size() - 8;
  words_.resize(at + word.size());
  std::memcpy(words_.data() + at, word.data(), word.size());
  entries_.push_back({at, n, index});
  firstIndex_ = std::min(firstIndex_, index);
  tagsOf_.push_back(lastTags_);
  for (const unsigned char first : {Fold(word[0]), Lower(word[0])}) lengths_[first] |= LengthBit(n);
  for (const unsigned char last : {Fold(word[n - 1]), Lower(word[n - 1])}) lastLengths_[last] |= LengthBit(n);
  if (entries_.size() * 2 > slots_.size()) {
    Grow(entries_.size());
  } else {
    Place(entries_.size() - 1);
  }
}

std::uint32_t TWordIndex::TagsFor(const THighlight& rule) {
  const std::size_t key = std::hash<std::string_view>{}(rule.OpenTag.Text()) * 31 +
                          std::hash<std::string_view>{}(rule.CloseTag.Text());
  std::size_t tags = tags_.size();
  for (auto [it, end] = tagsByHash_.equal_range(key); it != end; ++it) {
    const TTags& t = tags_[it->second];
    if (t.open.view() == rule.OpenTag.Text() && t.close.view() == rule.CloseTag.Text()) {
      tags = it->second;
      break;
    }
  }
  if (tags == tags_.size()) {
    tags_.push_back({TPaddedText(rule.OpenTag), TPaddedText(rule.CloseTag)});
    tagsByHash_.emplace(key, static_cast<std::uint32_t>(tags));
  }
  return static_cast<std::uint32_t>(tags);
}

void TWordIndex::Place(std::size_t entry) {
  const TEntry& e = entries_[entry];
  const std::uint64_t head = Chunk(WordOf(e), e.size);
  std::size_t i = Home(head, Rest(WordOf(e), e.size), e.size, shift_);
  while (slots_[i].entry >= 0) i = (i + 1) & mask_;
  const std::uint32_t tags = tagsOf_[entry];
  slots_[i] = {head, static_cast<std::int32_t>(entry), SlotSize(e.size),
               static_cast<std::uint16_t>(std::min<std::uint32_t>(tags, kManyTags))};
}

void TWordIndex::Reserve(std::size_t words) {
  entries_.reserve(entries_.size() + words);
  tagsOf_.reserve(tagsOf_.size() + words);
  Grow(entries_.size() + words);
}

void TWordIndex::Grow(std::size_t words) {
  std::size_t size = std::max<std::size_t>(64, slots_.size());
  while (words * 2 > size) size *= 2;
  if (size == slots_.size()) return;
  slots_.clear();
  slots_.shrink_to_fit();
  slots_.assign(size, TSlot{});
  mask_ = size - 1;
  shift_ = static_cast<unsigned>(64 - std::countr_zero(size));
  for (std::size_t e = 0; e < entries_.size(); ++e) Place(e);
}

// run must have eight readable bytes past its end.
[[gnu::always_inline]] inline const TWordIndex::TSlot* TWordIndex::Lookup(const char* run,
                                                                          std::size_t n) const {
  if (n > 16) return LookupLong(run, n);
  // A slot's first chunk and length say all of a word of up to eight bytes;
  // one of up to sixteen has a second chunk, its last eight bytes, in the
  // entry, which Rest hashes alone.
  const std::uint64_t head = Chunk(run, n);
  const std::uint64_t tail = n > 8 ? Chunk(run + n - 8, 8) : 0;
  const std::size_t mask = mask_;
  for (std::size_t i = Home(head, tail, n, shift_);; i = (i + 1) & mask) {
    const TSlot& slot = slots_[i];
    if (slot.entry < 0) return nullptr;
    if (slot.head != head || slot.size != n) continue;
    if (n <= 8) return &slot;
    std::uint64_t want;
    std::memcpy(&want, WordOf(entries_[static_cast<std::size_t>(slot.entry)]) + n - 8, 8);
    if (want == tail) return &slot;
  }
}

const TWordIndex::TSlot* TWordIndex::LookupLong(const char* run, std::size_t n) const {
  const std::uint64_t head = Chunk(run, n);
  const std::size_t mask = mask_;
  for (std::size_t i = Home(head, Rest(run, n), n, shift_);; i = (i + 1) & mask) {
    const TSlot& slot = slots_[i];
    if (slot.entry < 0) return nullptr;
    if (slot.head != head || slot.size != SlotSize(n)) continue;
    const TEntry& e = entries_[static_cast<std::size_t>(slot.entry)];
    if (n >= kManyBytes && e.size != n) continue;
    std::size_t k = 8;
    for (; k < n; k += 8) {
      std::uint64_t want;
      std::memcpy(&want, WordOf(e) + k, 8);
      if (Chunk(run + k, n - k) != want) break;
    }
    if (k >= n) return &slot;
  }
}

[[gnu::always_inline]] inline const TWordIndex::TSlot* TWordIndex::WordAt(const TLineScan& scan,
                                                                          std::size_t p,
                                                                          std::size_t end) const {
  const char* const line = scan.Line().data();
  // The scan's line is padded, so the chunks past its end can be loaded.
  const TSlot* slot = WordIn(line, p, end);
  if (slot == nullptr || breaks_ == TRunBreaks::Delimiters) return slot;
  if (p > 0 && line[p - 1] == '&') return nullptr;
  return LeadByteSet.IsEmpty() || StandsAlone(scan, p, end) ? slot : nullptr;
}

[[gnu::always_inline]] inline const TWordIndex::TSlot* TWordIndex::WordIn(const char* text, std::size_t p,
                                                                          std::size_t end) const {
  const std::size_t n = end - p;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if ((lengths_[byte(p)] & lastLengths_[byte(end - 1)] & LengthBit(n)) == 0) return nullptr;
  return Lookup(text + p, n);
}

bool TWordIndex::StandsAlone(const TLineScan& scan, std::size_t p, std::size_t end) const {
  const std::string_view line = scan.Line();
  // Only a byte right after a lead byte can be a second byte. Positions
  // count from 1: the byte before the run is at p, the one after at end + 1.
  const auto lead = [&](std::size_t i) { return LeadByteSet.Contains(static_cast<unsigned char>(line[i])); };
  if (p >= 2 && lead(p - 2) && scan.ClassInLine(static_cast<TPos>(p)) == TByteClass::Trail) return false;
  return !(end < line.size() && lead(end - 1) &&
           scan.ClassInLine(static_cast<TPos>(end) + 1) == TByteClass::Trail);
}

void TWordIndex::MakeRoom(const char* line, std::size_t& from, std::size_t start, std::size_t need,
                          std::size_t& used, AnsiText& out, TOutputSink* sink) {
  out.append(batch_.data(), used);
  used = 0;
  // A long stretch of plain text goes straight out rather than through the batch.
  if (start - from > kLongPiece) {
    out.append(line + from, start - from);
    need -= start - from;
    from = start;
  }
  if (sink != nullptr && out.size() >= TOutputSink::kDrainAt) sink->Drain(out);
  if (need > batch_.size()) batch_.resize(need);
}

QORVEL_HOT_LOOP void TWordIndex::WriteShortLine(const TLineScan& scan, TBatch& batch) {
  const char* const line = scan.Line().data();
  const std::size_t len = scan.Line().size();
  const std::uint64_t delimiters = scan.DelimiterBits(0);
  std::size_t done = 0;
  for (std::uint64_t starts = entries_.empty() ? 0 : scan.RunStartBits(0); starts != 0;
       starts &= starts - 1) {
    const auto p = static_cast<std::size_t>(__builtin_ctzll(starts));
    // A run that reaches the 64th byte ends with the line.
    const std::uint64_t after = delimiters & (~std::uint64_t{0} << p);
    const std::size_t end = after != 0 ? static_cast<std::size_t>(__builtin_ctzll(after)) : len;
    const std::size_t n = end - p;
    if (const TSlot* slot = WordAt(scan, p, end)) {
      Put(line, done, p, n, TagsOf(*slot), batch.used, *batch.out, batch.sink);
      done = end;
    }
  }
  WriteText(line, done, len, batch);
}

QORVEL_HOT_LOOP bool TWordIndex::WriteWords(const TLineScan& scan, TPos& pos, const TBound& bound,
                                            TBatch& batch) {
  if (entries_.empty()) return false;
  const char* const line = scan.Line().data();
  const std::size_t len = scan.Line().size();
  if (serial_ != scan.Serial()) {
    serial_ = scan.Serial();
    scanned_ = 1;
    havePending_ = false;
  }
  const bool doubleByte = !LeadByteSet.IsEmpty();
  const std::uint64_t* const runStarts = scan.RunStartTable();
  const std::uint64_t* const breaks = scan.DelimiterTable();
  // A search from pos ends at the first NUL from there; a word holds no NUL,
  // so no word written here moves pos past that NUL.
  const TPos nul = scan.NextNul(pos);
  // Matches that would start after the limit need not be looked for: the
  // probed token comes first, and the next search begins past it.
  const std::size_t stop = std::min(len, static_cast<std::size_t>(std::max<TPos>(bound.limit, 0)));
  bool renew = false;
  for (;;) {
    if (havePending_ && pending_.start < pos) havePending_ = false;
    if (!havePending_) {
      // An accepted word is a whole run of non-delimiters, so only runs that
      // start at or after pos can start a match from there on.
      std::size_t p = static_cast<std::size_t>(std::max(scanned_, pos) - 1);
      while ((p = TLineScan::NextBit(runStarts, p)) < stop) {
        const std::size_t end = TLineScan::NextBit(breaks, p);
        const std::size_t n = end - p;
        if (const TSlot* slot = WordAt(scan, p, end)) {
          pending_ = {static_cast<std::size_t>(slot->entry), n, static_cast<TPos>(p) + 1};
          havePending_ = true;
          p = end;
          break;
        }
        p = end;
      }
      scanned_ = static_cast<TPos>(std::min(p, len)) + 1;
      if (!havePending_) break;
    }
    const TMatch& m = pending_;
    if (m.start > nul || m.start > bound.limit ||
        (m.start == bound.limit && entries_[m.entry].index > bound.limitIndex)) {
      break;
    }
    const std::size_t start = static_cast<std::size_t>(m.start - 1);
    const std::size_t n = m.size;
    Put(line, static_cast<std::size_t>(pos - 1), start, n, tags_[tagsOf_[m.entry]], batch.used, *batch.out,
        batch.sink);
    pos = m.start + static_cast<TPos>(n);
    havePending_ = false;
    if (pos > bound.stable || (doubleByte && scan.IsLeadAt(pos - 1))) {
      renew = true;
      break;
    }
  }
  return renew;
}

QORVEL_HOT_LOOP void TWordIndex::WriteLine(const char* text, std::size_t from, std::size_t to,
                                           const TBlockTables& tables, TBatch& batch) {
  std::size_t done = from;
  std::size_t w = from / 64;
  const std::uint64_t* const runStarts = tables.runStarts.data();
  const std::uint64_t* const breaks = tables.breaks.data();
  std::uint64_t starts = runStarts[w] & (~std::uint64_t{0} << (from % 64));
  if (!entries_.empty()) {
    for (;;) {
      while (starts == 0 && 64 * (w + 1) < to) starts = runStarts[++w];
      if (starts == 0) break;
      const std::size_t p = 64 * w + static_cast<std::size_t>(__builtin_ctzll(starts));
      if (p >= to) break;
      starts &= starts - 1;
      // The byte at `to` (an LF, or past the text) ends every run.
      const std::size_t end = TLineScan::NextBit(breaks, p);
      if (const TSlot* slot = WordIn(text, p, end)) {
        Put(text, done, p, end - p, TagsOf(*slot), batch.used, *batch.out, batch.sink);
        done = end;
      }
    }
  }
  WriteText(text, done, to, batch);
}
