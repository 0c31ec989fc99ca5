// All plain reserved words, or all keywords, of a rule set, found in one pass
// over a line (docs/engine.md, "The word index"). Tested through
// tests/converter_test.cpp and tests/differential_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Converter.h"
#include "LineScan.h"
#include "Rules.h"

// A reserved word that holds no delimiter and no NUL is accepted only where
// it is a whole run of non-delimiter bytes, with nothing but a delimiter (or
// the line's end) on either side. Such a run starts after a delimiter, so it
// never begins inside a double-byte character, and no skipped occurrence can
// reach into it. So the first match of all these rules from a position is the
// first run from there that spells one of them; the index answers that with
// one look-up per run instead of one probe per rule.
//
// A keyword that holds only bytes of SQL words is accepted only where it is a
// whole run of such bytes (by their values) with no "&" before it and no
// second byte of a double-byte character on either side. Such a run starts
// after a byte below 0x80, which begins no double-byte character, so again
// the search never skips into it and the first run that spells a keyword and
// passes those two tests is the first match.
class TWordIndex {
 public:
  // Delimiters: the index holds reserved words (WORD); NonWordBytes:
  // keywords (KEYWORD). The scan's runs must end at the same bytes.
  explicit TWordIndex(TRunBreaks breaks) : breaks_(breaks) {
    // Place 0: no tags, for plain text alone.
    tags_.push_back({TPaddedText(""), TPaddedText("")});
  }

  // Where the words written out at once must stop: at the next token of the
  // rules probed one by one, and while those rules' answers hold.
  struct TBound {
    TPos limit;              // that token's start, or past the line without one
    std::size_t limitIndex;  // its rule's place: a word there wins only from an earlier one
    TPos stable;             // the probed answers hold for probes up to here
  };

  bool Handles(const THighlight& rule) const { return Handles(rule, breaks_); }
  // Whether an index of reserved words (Delimiters) or of keywords
  // (NonWordBytes) can take the rule.
  static bool Handles(const THighlight& rule, TRunBreaks breaks);
  // Of reserved words and keywords, the kind of which a rule set has more
  // that the index can take.
  static TRunBreaks BreaksFor(const TRules& rules);
  // Makes room for this many words at once, so that a large rule set's
  // index is not copied on its way up.
  void Reserve(std::size_t words);
  // Of rules with the same word (folded), the one added first wins.
  void Add(const THighlight& rule, std::size_t index);
  // Builds the table of slots once every word is added; until then no word
  // is found. A group of words whose slots take more than maxPilot tries to
  // find is found the slow way instead (a parameter so that tests can reach
  // that way).
  static constexpr std::uint32_t kMaxPilot = UINT16_MAX;
  void Seal(std::uint32_t maxPilot = kMaxPilot);
  // Output gathered over many lines of a block, or over one line: handed to
  // out when full, and by Flush, which must come before anything else
  // appends to out. Whenever out grows past TOutputSink::kDrainAt, it goes
  // to sink, if any.
  struct TBatch {
    std::size_t used = 0;
    AnsiText* out;
    TOutputSink* sink;
  };
  // Adds to the batch, from pos on, the plain text and the decorated words
  // that come before bound's token, and moves pos past them. True when it
  // stopped because the probed answers must be renewed first: pos went past
  // bound.stable, or follows a lead byte.
  bool WriteWords(const TLineScan& scan, TPos& pos, const TBound& bound, TBatch& batch);
  // Whether some word begins with the byte b, in either case.
  bool MayBeginWith(unsigned char b) const { return lengths_[b] != 0; }
  // Whether a run of the scan's line that starts from `from` on and before
  // limit (offsets) begins with a byte that some word begins with: where
  // none does, WriteWords would write nothing there.
  bool MayWriteBefore(const TLineScan& scan, std::size_t from, std::size_t limit) const {
    const char* const line = scan.Line().data();
    const std::uint64_t* const runStarts = scan.RunStartTable();
    // No run starts past the line; the table's last bit, which ends every
    // search, may stand at its end.
    const std::size_t end = std::min(limit, scan.Line().size());
    for (std::size_t p = from; (p = TLineScan::NextBit(runStarts, p)) < end; ++p) {
      if (MayBeginWith(static_cast<unsigned char>(line[p]))) return true;
    }
    return false;
  }
  // The smallest place in the rule list of the index's words (SIZE_MAX
  // without any).
  std::size_t FirstIndex() const { return firstIndex_; }
  // Adds to the batch the whole of a line of up to kShortLine bytes, without a NUL,
  // in which no rule but these words can match.
  static constexpr std::size_t kShortLine = 64;
  void WriteShortLine(const TLineScan& scan, TBatch& batch);

  // Adds the lines from..to of text (offsets, LFs between them copied as
  // they are) to the batch: lines in which no rule but these words can match
  // and no byte is to be escaped, with their runs in tables. text must have
  // kKernelPadding readable bytes past it.
  void WriteLine(const char* text, std::size_t from, std::size_t to, const TBlockTables& tables,
                 TBatch& batch);
  // Adds text from..to, as it stands, to the batch; text must have
  // kCopyBlock readable bytes past to.
  void WriteText(const char* text, std::size_t from, std::size_t to, TBatch& batch) {
    if (batch.used + (to - from) + kCopyBlock > batch_.size()) {
      MakeRoom(text, from, to, (to - from) + kCopyBlock, batch.used, *batch.out, batch.sink);
    }
    CopyBlocks(batch_.data() + batch.used, text + from, to - from, kCopyBlock);
    batch.used += to - from;
  }
  // Adds a line end to the batch.
  void PutLineEnd(std::string_view end, TBatch& batch) {
    if (batch.used + end.size() > batch_.size()) Flush(batch);
    // A byte or two: no library call.
    for (const char c : end) batch_[batch.used++] = c;
  }
  void Flush(TBatch& batch) { HandOver(batch.used, *batch.out, batch.sink); }
  // Pieces up to this long go through the batch; longer ones go to out
  // whole, or in pieces, after a Flush.
  static constexpr std::size_t kLongPiece = 4096;
  // Adds to the batch the plain text of line from `from` to start, then the
  // token of n bytes at start with the tags at place tags (TagsFor; 0 for
  // none) that open and close ask for. line must be padded as the scan's,
  // and neither piece longer than kLongPiece.
  void PutToken(const char* line, std::size_t from, std::size_t start, std::size_t n, std::uint32_t tags,
                bool open, bool close, TBatch& batch) {
    Put(line, from, start, n, tags_[tags], batch.used, *batch.out, batch.sink, open, close);
  }
  // The rule's pair of tags, added if new, for PutToken.
  std::uint32_t TagsFor(const THighlight& rule);

 private:
  // Writing a match reads only the index, not the rule: its word and place
  // here, its tags in tags_, which keeps each pair that rules share once.
  struct TEntry {
    std::size_t at;  // where in words_ the word is, folded, zero-padded to whole chunks of eight
    std::size_t size;
    std::size_t index;  // the rule's place in the rule list
  };
  // Pieces of output are copied in blocks of this many bytes.
  static constexpr std::size_t kCopyBlock = 32;
  // Copies n bytes in whole blocks of `block`, at least one: s and d must
  // have room for n rounded up to them. Pieces of up to one block, nearly
  // all, cost no library call and no branch that their length could mislead.
  static char* CopyBlocks(char* d, const char* s, std::size_t n, std::size_t block) {
    std::memcpy(d, s, block);
    for (std::size_t i = block; i < n; i += block) std::memcpy(d + i, s + i, block);
    return d + n;
  }
  // Text followed by readable bytes, so that it can be copied in whole blocks.
  class TPaddedText {
   public:
    explicit TPaddedText(const AnsiText& s) : text_(s + std::string(kCopyBlock, '\0')), size_(s.size()) {}
    const char* data() const { return text_.data(); }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {text_.data(), size_}; }

   private:
    std::string text_;
    std::size_t size_;
  };
  struct TTags {
    TPaddedText open;
    TPaddedText close;
  };
  struct TSlot;
  struct TMatch {
    const TSlot* slot = nullptr;
    std::size_t size = 0;
    TPos start = 0;
  };
  // Every word has a slot of its own: its hash picks a group, the group's
  // pilot (found at Seal) and the hash its slot, so that a look-up reads one
  // slot and compares, with no probing ("The word index"). A slot's head
  // and rest say all of a word of up to sixteen bytes; a longer one is
  // compared with its entry. 32 bytes, so that a look-up reads one line of
  // the cache, and the table of a dialect's words fills the first level's.
  struct alignas(32) TSlot {
    std::uint64_t head = 0;   // the first eight bytes, folded, zero past the word; 0 when free
    std::uint64_t rest = 0;   // Rest of the word
    std::int32_t entry = -1;  // -1 when free
    std::uint16_t size = 0;   // kManyBytes for that many bytes or more
    std::uint16_t tags = 0;   // the entry's place in tags_, read with the slot, unless kManyTags
  };
  static constexpr std::uint16_t kManyBytes = UINT16_MAX;
  static constexpr std::uint16_t kManyTags = UINT16_MAX;
  const TTags& TagsOf(const TSlot& slot) const {
    return tags_[slot.tags != kManyTags ? slot.tags : tagsOf_[static_cast<std::size_t>(slot.entry)]];
  }
  // kCrowded marks a group that found no pilot, whose words are in crowd_.
  static constexpr std::uint16_t kCrowded = UINT16_MAX;
  std::uint16_t PilotOf(std::uint64_t hash) const { return pilots_[hash >> groupShift_]; }
  // The pilot changes the hash's low bits, which the product carries to
  // every bit it keeps.
  std::size_t SlotOf(std::uint64_t hash, std::uint16_t pilot) const {
    return static_cast<std::size_t>(((hash ^ pilot) * kSlotFactor) >> slotShift_);
  }
  static constexpr std::uint64_t kSlotFactor = 0xD6E8FEB86659FD93ull;

  // The slot of the word that run spells, or nullptr.
  const TSlot* Lookup(const char* run, std::size_t n) const;
  // The same for runs of more than sixteen bytes, kept apart so that the
  // common short look-up stays small.
  [[gnu::noinline]] const TSlot* LookupLong(const char* run, std::size_t n) const;
  // The slot of a word of a crowded group that the run (of head and rest
  // as Lookup makes them) spells, or nullptr.
  [[gnu::noinline]] const TSlot* LookupCrowd(const char* run, std::size_t n, std::uint64_t head,
                                             std::uint64_t rest) const;
  // The slot of the word that the run from p of text spells, with its end
  // from the table of breaks (after: its 64 bits from p), without a branch
  // for most runs: hit says whether it found one; when not, some slot is
  // returned. The run must hold no NUL, and text have sixteen readable
  // bytes from p and eight past the run.
  const TSlot* RunAt(const char* text, std::size_t p, std::uint64_t after, const std::uint64_t* breaks,
                     std::size_t& end, bool& hit) const;
  // Whether the entry's word is the run of n bytes, folded.
  bool Spells(const TEntry& e, const char* run, std::size_t n) const;
  // The same for the run from p to end of the scan's line, most runs
  // answered by the first- and last-byte filters alone; nullptr also when
  // the word may not be taken there.
  const TSlot* WordAt(const TLineScan& scan, std::size_t p, std::size_t end) const;
  // The part of WordAt that reads only the run's bytes (the run from p to end of text).
  const TSlot* WordIn(const char* text, std::size_t p, std::size_t end) const;
  // For keywords under a double-byte code page, what the run's byte values
  // cannot tell: whether the second byte of a character stands next to it.
  bool StandsAlone(const TLineScan& scan, std::size_t p, std::size_t end) const;
  // Adds to the batch the plain text from `from` to start, then the word of
  // n bytes at start with its tags (those that open and close ask for);
  // hands the batch to out when it is full.
  void Put(const char* line, std::size_t from, std::size_t start, std::size_t n, const TTags& tags,
           std::size_t& used, AnsiText& out, TOutputSink* sink = nullptr, bool open = true,
           bool close = true);
  // Writes at d the plain text of line from `from` to start, the open tag,
  // the n bytes at start and the close tag, each in whole blocks, and
  // returns the end of what it wrote, which must have room for the pieces
  // and a block past them.
  static char* Pieces(char* d, const char* line, std::size_t from, std::size_t start, std::size_t n,
                      const TPaddedText& open, std::size_t openSize, const TPaddedText& close,
                      std::size_t closeSize) {
    d = CopyBlocks(d, line + from, start - from, kCopyBlock);
    d = CopyBlocks(d, open.data(), openSize, kCopyBlock);
    d = CopyBlocks(d, line + start, n, kCopyBlock);
    return CopyBlocks(d, close.data(), closeSize, kCopyBlock);
  }
  // Hands the batch's bytes on, and empties it. A large batch goes to the
  // sink itself, after what waits in out: out would only copy it.
  static constexpr std::size_t kHandOverAt = 4096;
  void HandOver(std::size_t& used, AnsiText& out, TOutputSink* sink) {
    if (sink != nullptr && used >= kHandOverAt) {
      if (!out.empty()) sink->Drain(out);
      sink->Write({batch_.data(), used});
    } else {
      out.append(batch_.data(), used);
    }
    used = 0;
  }
  // Put's rare part, out of line: hands the batch on, and a long gap
  // with it (moving from up to start), so that `need` more bytes fit.
  [[gnu::noinline]] void MakeRoom(const char* line, std::size_t& from, std::size_t start, std::size_t need,
                                  std::size_t& used, AnsiText& out, TOutputSink* sink);

  const char* WordOf(const TEntry& e) const { return words_.data() + e.at; }

  TRunBreaks breaks_;
  std::vector<TEntry> entries_;
  std::size_t firstIndex_ = SIZE_MAX;
  // The entries' words one after another, and eight zero bytes past the
  // last, so that a chunk can be loaded from any of them.
  std::string words_ = std::string(8, '\0');
  std::vector<TTags> tags_;
  std::unordered_multimap<std::size_t, std::uint32_t> tagsByHash_;  // into tags_
  // Each entry's place in tags_.
  std::vector<std::uint32_t> tagsOf_;
  // The tags of the rule added last: the rules of one file share theirs.
  const AnsiText* lastOpen_ = nullptr;
  const AnsiText* lastClose_ = nullptr;
  std::uint32_t lastTags_ = 0;
  // The most bytes that a pair of tags takes, open and close together.
  std::size_t longestTags_ = 0;
  // Never empty, so that a look-up needs no test for that: two free slots
  // and two groups until Seal.
  std::vector<TSlot> slots_ = std::vector<TSlot>(2);
  std::vector<std::uint16_t> pilots_ = std::vector<std::uint16_t>(2);
  unsigned slotShift_ = 63;   // 64 - log2(slots_.size())
  unsigned groupShift_ = 63;  // 64 - log2(pilots_.size())
  // The words of crowded groups, compared one by one.
  std::vector<TSlot> crowd_;
  // Bit n of lengths_[b]: some word starts with the byte b, in either case,
  // and has n bytes (bit 63: 63 or more); of lastLengths_[b], ends with it.
  // Most runs fail these before any hashing.
  std::array<std::uint64_t, 256> lengths_{};
  std::array<std::uint64_t, 256> lastLengths_{};

  // Output gathered for one call of WriteWords or WriteShortLine, or for the
  // lines of a block (TBatch), handed over in one append.
  std::string batch_ = std::string(4096, '\0');
  unsigned long serial_ = 0;
  TPos scanned_ = 1;  // runs that start before this have been looked at
  bool havePending_ = false;
  TMatch pending_;
};

[[gnu::always_inline]] inline void TWordIndex::Put(const char* line, std::size_t from, std::size_t start,
                                                   std::size_t n, const TTags& tags, std::size_t& used,
                                                   AnsiText& out, TOutputSink* sink, bool open, bool close) {
  // A tag that is not written is copied nowhere: the next piece overwrites it.
  const std::size_t openSize = open ? tags.open.size() : 0;
  const std::size_t closeSize = close ? tags.close.size() : 0;
  const std::size_t need = (start - from) + openSize + n + closeSize + kCopyBlock;
  if (used + need > batch_.size()) MakeRoom(line, from, start, need, used, out, sink);
  char* const d =
      Pieces(batch_.data() + used, line, from, start, n, tags.open, openSize, tags.close, closeSize);
  used = static_cast<std::size_t>(d - batch_.data());
}
