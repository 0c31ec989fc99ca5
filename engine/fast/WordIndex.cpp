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

// A word's hash, from its first eight bytes (folded), what Rest makes of the
// others, and its length, in one step per word of up to sixteen bytes. Its
// top bits pick the word's group; SlotOf mixes every bit again with the
// group's pilot.
std::uint64_t Hash(std::uint64_t head, std::uint64_t rest, std::size_t n) {
  return ((head + n) * 0x9E3779B97F4A7C15ull) ^ (rest * 0xC2B2AE3D27D4EB4Full);
}

// The bytes of a word of n > 8 bytes past its first eight, folded: in a
// word of up to sixteen bytes, those bytes zero-padded, so that its first
// eight and these say all of it; in a longer one its last eight and every
// eight between, so that words alike at both ends still spread over the
// table. 0 for shorter words.
std::uint64_t Rest(const char* p, std::size_t n) {
  if (n <= 8) return 0;
  if (n <= 16) return Chunk(p + 8, n - 8);
  std::uint64_t h = Chunk(p + n - 8, 8);
  for (std::size_t k = 8; k + 8 < n; k += 8) {
    h = (h ^ Chunk(p + k, 8)) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  return h;
}

// Byte i of mask n is 0xFF for i < n.
alignas(16) constexpr std::array<std::array<unsigned char, 16>, 17> kKeyMasks = [] {
  std::array<std::array<unsigned char, 16>, 17> t{};
  for (std::size_t n = 0; n <= 16; ++n) {
    for (std::size_t i = 0; i < n; ++i) t[n][i] = 0xFF;
  }
  return t;
}();

// The head and rest of a run of n <= 16 bytes at p, which must have sixteen
// readable bytes: one load, fold and mask of sixteen bytes, with no test of n.
[[gnu::always_inline]] inline void ShortKey(const char* p, std::size_t n, std::uint64_t& head,
                                            std::uint64_t& rest) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Bytes from 0x80 up compare as negative, so only a to z are lowered.
  const __m128i lower =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('z' + 1)));
  const __m128i folded = _mm_sub_epi8(v, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
  const __m128i key =
      _mm_and_si128(folded, _mm_load_si128(reinterpret_cast<const __m128i*>(kKeyMasks[n].data())));
  head = static_cast<std::uint64_t>(_mm_cvtsi128_si64(key));
  rest = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(key, key)));
#else
  head = Chunk(p, n);
  rest = Rest(p, n);
#endif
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
  const std::string& pattern = rule.Pattern;
  const std::size_t n = pattern.size();
  // The pair of tags, kept once however many rules share it.
  if (&rule.OpenTag.Text() != lastOpen_ || &rule.CloseTag.Text() != lastClose_) {
    lastOpen_ = &rule.OpenTag.Text();
    lastClose_ = &rule.CloseTag.Text();
    lastTags_ = TagsFor(rule);
  }
  // Folded, in whole chunks, and room to load, over the last eight zero bytes.
  const std::size_t at = words_.size() - 8;
  words_.resize(at + (n + 7) / 8 * 8 + 8, '\0');
  char* const word = words_.data() + at;
  for (std::size_t i = 0; i < n; ++i) word[i] = static_cast<char>(Fold(pattern[i]));
  entries_.push_back({at, n, index});
  firstIndex_ = std::min(firstIndex_, index);
  tagsOf_.push_back(lastTags_);
  for (const unsigned char first : {Fold(word[0]), Lower(word[0])}) lengths_[first] |= LengthBit(n);
  for (const unsigned char last : {Fold(word[n - 1]), Lower(word[n - 1])}) lastLengths_[last] |= LengthBit(n);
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
    longestTags_ = std::max(longestTags_, tags_.back().open.size() + tags_.back().close.size());
    tagsByHash_.emplace(key, static_cast<std::uint32_t>(tags));
  }
  return static_cast<std::uint32_t>(tags);
}

void TWordIndex::Reserve(std::size_t words) {
  entries_.reserve(entries_.size() + words);
  tagsOf_.reserve(tagsOf_.size() + words);
}

void TWordIndex::Seal(std::uint32_t maxPilot) {
  const std::size_t n = entries_.size();
  // About two words a group, and at most fifteen slots in sixteen taken,
  // so that a dialect's table fits the first-level cache: a pilot is then
  // found in a few tries for most groups, in a few hundred for the last.
  std::size_t groups = 2;
  while (groups * 2 < n) groups *= 2;
  std::size_t size = 2;
  while (size * 15 < n * 16) size *= 2;
  groupShift_ = static_cast<unsigned>(64 - std::countr_zero(groups));
  slotShift_ = static_cast<unsigned>(64 - std::countr_zero(size));
  std::vector<std::uint64_t> hashes(n);
  // The entries of each group, in the order added: members[first[g]] on.
  std::vector<std::uint32_t> first(groups + 1);
  for (std::size_t e = 0; e < n; ++e) {
    const TEntry& entry = entries_[e];
    hashes[e] = Hash(Chunk(WordOf(entry), entry.size), Rest(WordOf(entry), entry.size), entry.size);
    ++first[(hashes[e] >> groupShift_) + 1];
  }
  for (std::size_t g = 0; g < groups; ++g) first[g + 1] += first[g];
  std::vector<std::uint32_t> members(n);
  std::vector<std::uint32_t> count(groups);
  for (std::size_t e = 0; e < n; ++e) {
    const std::size_t g = hashes[e] >> groupShift_;
    std::uint32_t* const group = members.data() + first[g];
    const TEntry& entry = entries_[e];
    // Words alike share a hash; of those, the one added first wins.
    const bool known = std::any_of(group, group + count[g], [&](std::uint32_t other) {
      const TEntry& o = entries_[other];
      return o.size == entry.size && std::memcmp(WordOf(o), WordOf(entry), entry.size) == 0;
    });
    if (!known) group[count[g]++] = static_cast<std::uint32_t>(e);
  }
  // The largest groups first, while most slots are free: sorted by size,
  // which is small, by counting.
  const std::uint32_t largest = *std::max_element(count.begin(), count.end());
  std::vector<std::uint32_t> bySize(largest + 2);
  for (const std::uint32_t c : count) ++bySize[largest - c + 1];
  for (std::size_t c = 0; c <= largest; ++c) bySize[c + 1] += bySize[c];
  std::vector<std::uint32_t> order(groups);
  for (std::size_t g = 0; g < groups; ++g)
    order[bySize[largest - count[g]]++] = static_cast<std::uint32_t>(g);
  pilots_.assign(groups, 0);
  slots_.assign(size, TSlot{});
  crowd_.clear();
  // A bit a slot taken, and the slots of the group being placed.
  std::vector<std::uint64_t> taken(size / 64 + 1);
  std::vector<std::size_t> at;
  const auto tryPilot = [&](const std::uint32_t* group, std::size_t k, std::uint16_t pilot) {
    at.clear();
    for (std::size_t m = 0; m < k; ++m) {
      const std::size_t slot = SlotOf(hashes[group[m]], pilot);
      const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
      if ((taken[slot / 64] & bit) != 0) {
        for (const std::size_t t : at) taken[t / 64] &= ~(std::uint64_t{1} << (t % 64));
        return false;
      }
      taken[slot / 64] |= bit;
      at.push_back(slot);
    }
    return true;
  };
  // Made again when placed rather than kept: a set's slots are many pages,
  // which a process that converts one line would touch only for this.
  const auto slotOf = [&](std::uint32_t e) {
    const TEntry& entry = entries_[e];
    return TSlot{Chunk(WordOf(entry), entry.size), Rest(WordOf(entry), entry.size),
                 static_cast<std::int32_t>(e), SlotSize(entry.size),
                 static_cast<std::uint16_t>(std::min<std::uint32_t>(tagsOf_[e], kManyTags))};
  };
  for (const std::uint32_t g : order) {
    const std::uint32_t* const group = members.data() + first[g];
    if (count[g] == 0) break;
    // kCrowded is never a pilot tried.
    std::uint32_t p = 0;
    while (p < std::min<std::uint32_t>(maxPilot, kCrowded) &&
           !tryPilot(group, count[g], static_cast<std::uint16_t>(p))) {
      ++p;
    }
    if (p == std::min<std::uint32_t>(maxPilot, kCrowded)) {
      pilots_[g] = kCrowded;
      for (std::size_t k = 0; k < count[g]; ++k) crowd_.push_back(slotOf(group[k]));
      continue;
    }
    pilots_[g] = static_cast<std::uint16_t>(p);
    for (std::size_t k = 0; k < count[g]; ++k) slots_[at[k]] = slotOf(group[k]);
  }
}

// run must have sixteen readable bytes from its start and eight past its end.
[[gnu::always_inline]] inline const TWordIndex::TSlot* TWordIndex::Lookup(const char* run,
                                                                          std::size_t n) const {
  if (n > 16) return LookupLong(run, n);
  // Most runs here are of up to eight bytes, whose rest is 0: fewer steps
  // than ShortKey's.
  const std::uint64_t head = Chunk(run, n);
  const std::uint64_t rest = n > 8 ? Chunk(run + 8, n - 8) : 0;
  const std::uint64_t hash = Hash(head, rest, n);
  const std::uint16_t pilot = PilotOf(hash);
  if (pilot == kCrowded) [[unlikely]]
    return LookupCrowd(run, n, head, rest);
  const TSlot& slot = slots_[SlotOf(hash, pilot)];
  // A run of a word and then NULs has the word's head and rest; no word ends with a NUL.
  return slot.head == head && slot.rest == rest && run[n - 1] != '\0' ? &slot : nullptr;
}

bool TWordIndex::Spells(const TEntry& e, const char* run, std::size_t n) const {
  if (e.size != n) return false;
  for (std::size_t k = 0; k < n; k += 8) {
    std::uint64_t want;
    std::memcpy(&want, WordOf(e) + k, 8);
    if (Chunk(run + k, n - k) != want) return false;
  }
  return true;
}

const TWordIndex::TSlot* TWordIndex::LookupLong(const char* run, std::size_t n) const {
  const std::uint64_t head = Chunk(run, n);
  const std::uint64_t rest = Rest(run, n);
  const std::uint64_t hash = Hash(head, rest, n);
  const std::uint16_t pilot = PilotOf(hash);
  if (pilot == kCrowded) return LookupCrowd(run, n, head, rest);
  const TSlot& slot = slots_[SlotOf(hash, pilot)];
  return slot.head == head && slot.rest == rest && slot.size == SlotSize(n) &&
                 Spells(entries_[static_cast<std::size_t>(slot.entry)], run, n)
             ? &slot
             : nullptr;
}

const TWordIndex::TSlot* TWordIndex::LookupCrowd(const char* run, std::size_t n, std::uint64_t head,
                                                 std::uint64_t rest) const {
  for (const TSlot& slot : crowd_) {
    if (slot.head == head && slot.rest == rest && slot.size == SlotSize(n) &&
        (n <= 16 || Spells(entries_[static_cast<std::size_t>(slot.entry)], run, n))) {
      return &slot;
    }
  }
  return nullptr;
}

[[gnu::always_inline]] inline const TWordIndex::TSlot* TWordIndex::RunAt(const char* text, std::size_t p,
                                                                         std::uint64_t after,
                                                                         const std::uint64_t* breaks,
                                                                         std::size_t& end, bool& hit) const {
  const auto n = static_cast<std::size_t>(std::countr_zero(after));
  if (n > 16) [[unlikely]] {
    end = n < 64 ? p + n : TLineScan::NextBit(breaks, p + 64);
    // Most long runs, names and text, fail the filter of lengths.
    const TSlot* slot = WordIn(text, p, end);
    hit = slot != nullptr;
    return hit ? slot : slots_.data();
  }
  end = p + n;
  std::uint64_t head;
  std::uint64_t rest;
  ShortKey(text + p, n, head, rest);
  const std::uint64_t hash = Hash(head, rest, n);
  const std::uint16_t pilot = PilotOf(hash);
  if (pilot == kCrowded) [[unlikely]] {
    const TSlot* slot = LookupCrowd(text + p, n, head, rest);
    hit = slot != nullptr;
    return hit ? slot : slots_.data();
  }
  const TSlot& slot = slots_[SlotOf(hash, pilot)];
  // Not one branch: whether a run is a word is what a branch would guess
  // worst. Without a NUL, the run's head and rest tell its length too.
  hit = ((slot.head ^ head) | (slot.rest ^ rest)) == 0;
  return &slot;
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
  HandOver(used, out, sink);
  // A long stretch of plain text goes straight out rather than through the batch.
  if (start - from > kLongPiece) {
    out.append(line + from, start - from);
    need -= start - from;
    from = start;
  }
  if (sink != nullptr && out.size() >= TOutputSink::kDrainAt) sink->Drain(out);
  // Handed to a sink, a batch leaves as seldom as out would.
  const std::size_t room = std::max(need, sink != nullptr ? TOutputSink::kDrainAt : std::size_t{0});
  if (room > batch_.size()) batch_.resize(room);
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
        const std::size_t end = TLineScan::NearBit(breaks, p);
        const TSlot* slot = WordAt(scan, p, end);
        if (slot != nullptr) {
          pending_ = {slot, end - p, static_cast<TPos>(p) + 1};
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
        (m.start == bound.limit &&
         entries_[static_cast<std::size_t>(m.slot->entry)].index > bound.limitIndex)) {
      break;
    }
    const std::size_t start = static_cast<std::size_t>(m.start - 1);
    const std::size_t n = m.size;
    Put(line, static_cast<std::size_t>(pos - 1), start, n, TagsOf(*m.slot), batch.used, *batch.out,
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
  if (!entries_.empty() && from < to) {
    const std::uint64_t* const runStarts = tables.runStarts.data();
    const std::uint64_t* const breaks = tables.breaks.data();
    // The words of 64 bytes' runs are found first, each run's look-up
    // without a branch on its answer, and written after.
    struct TFound {
      std::size_t start;
      std::size_t end;
      const TSlot* slot;
    };
    std::array<TFound, 64> found;
    const std::size_t first = from / 64;
    const std::size_t last = (to - 1) / 64;
    for (std::size_t w = first; w <= last; ++w) {
      std::uint64_t starts = runStarts[w];
      if (w == first) starts &= ~std::uint64_t{0} << (from % 64);
      if (w == last) starts &= ~std::uint64_t{0} >> (63 - (to - 1) % 64);
      // Each run's end is read from these two words of breaks, not looked
      // up in the table again.
      const std::uint64_t here = breaks[w];
      const std::uint64_t next = breaks[w + 1];
      std::size_t k = 0;
      for (; starts != 0; starts &= starts - 1) {
        const auto bit = static_cast<unsigned>(std::countr_zero(starts));
        const std::size_t p = 64 * w + bit;
        // The byte at `to` (an LF, or past the text) ends every run.
        std::size_t end;
        bool hit;
        const TSlot* slot = RunAt(text, p, BitsFrom(here, next, bit), breaks, end, hit);
        found[k] = {p, end, slot};
        k += hit;
      }
      if (k == 0) continue;
      // Room for the round's words and the text before them at once, as
      // nearly always, or else room asked for each word as it comes.
      if (batch.used + (found[k - 1].end - done) + k * longestTags_ + kCopyBlock <= batch_.size()) {
        char* const start = batch_.data();
        char* d = start + batch.used;
        for (std::size_t i = 0; i < k; ++i) {
          const TFound& f = found[i];
          const TTags& tags = TagsOf(*f.slot);
          d = Pieces(d, text, done, f.start, f.end - f.start, tags.open, tags.open.size(), tags.close,
                     tags.close.size());
          done = f.end;
        }
        batch.used = static_cast<std::size_t>(d - start);
        continue;
      }
      for (std::size_t i = 0; i < k; ++i) {
        const TFound& f = found[i];
        Put(text, done, f.start, f.end - f.start, TagsOf(*f.slot), batch.used, *batch.out, batch.sink);
        done = f.end;
      }
    }
  }
  WriteText(text, done, to, batch);
}
