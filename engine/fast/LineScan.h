// One line, escaped, with the tables that every rule's fast probe reads
// (docs/engine.md, "The line scan"). Tested by tests/line_scan_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Kernels.h"
#include "TextOps.h"

// A line's occurrences of a needle, in order: a list while they are few,
// then a bit for each byte of the line, so that however they crowd (a line
// of x(x(x(... has one every other byte) they take at most a quarter of the
// line's size.
class TOccurrences {
 public:
  // Forgets the last line's occurrences, ready for a line of length bytes.
  void Clear(TPos length);
  // at must follow every occurrence added since Clear.
  void Add(TPos at);
  // The first occurrence at or after from and before end, or 0.
  TPos FirstFrom(TPos from, TPos end) const;

 private:
  void MakeDense();

  TPos length_ = 0;
  std::vector<TPos> list_;
  std::vector<std::uint64_t> bits_;  // bit p: an occurrence at p, once dense
  bool dense_ = false;
};

// Searches answer exactly as FindFolded does on the same line: the needle is
// compared folded and only up to its first NUL, the search ends at the first
// NUL from its start on, and an occurrence counts only where it starts on a
// character boundary judged from the search's start. Folding is done once per
// line, and only when some needle holds a letter.
class TLineScan {
 public:
  // kernel: how the tables are built; one that does not run here gives way
  // to the best that does.
  explicit TLineScan(TRunBreaks breaks = TRunBreaks::Delimiters, TKernel kernel = BestKernel());

  // Lets Find tell quickly that a line lacks b; for the first bytes of needles.
  void Watch(unsigned char b);

  // Readable bytes that follow the escaped line, so that it can be read in
  // blocks of up to 64 bytes.
  static constexpr std::size_t kPadding = kKernelPadding;
  // Escapes line as TQorvel::EscapeHtml does into a buffer of the scan's own
  // (reused from line to line) and builds the line's tables, in one pass over
  // it when it holds nothing to escape.
  void Reset(std::string_view line) { Prepare(line, false); }
  // The same for a line that kPadding readable bytes follow: one with
  // nothing to escape is read where it stands rather than copied, and must
  // then stay put until the next Reset.
  void ResetInPlace(std::string_view line) { Prepare(line, true); }
  // The same for a line of a block, from its offset `from` on, its tables
  // taken from the block's (of this scan's run breaks and watched bytes).
  // False, and the scan to be reset otherwise (its tables are left half
  // made), when it holds a byte to escape.
  bool ResetFromBlock(std::string_view line, const TBlockTables& block, std::size_t from);
  // The same for a line known to hold a byte to escape (ResetFromBlock said
  // so): escaped at once, with no first look for such a byte.
  void ResetEscaped(std::string_view line) {
    Begin();
    Escape(line);
  }
  // A line that comes in pieces, as a long one does from the reader: each
  // but the last is escaped as it comes (AddPiece), so that the line as it
  // came is never held whole; ResetPieces takes the last and builds the
  // tables, as Reset of the whole line would.
  void AddPiece(std::string_view piece);
  void ResetPieces(std::string_view last);
  bool HoldsPieces() const { return piecesOpen_; }
  // Forgets the pieces of a line not yet reset.
  void DropPieces() { piecesOpen_ = false; }
  TKernel Kernel() const { return kernel_; }
  const TWatchedBytes& Watched() const { return watched_; }

  // The escaped line.
  std::string_view Line() const { return line_; }
  TPos Length() const { return static_cast<TPos>(line_.size()); }
  // Changes with every line, so that probe caches know their line.
  unsigned long Serial() const { return serial_; }
  unsigned char At(TPos i) const {
    return static_cast<unsigned char>(line_[static_cast<std::size_t>(i - 1)]);
  }

  // False when the line cannot hold needle (folded, cut at its NUL) at all:
  // it is empty, or its first byte is watched and the line lacks it.
  bool MayHold(std::string_view needle) const {
    if (needle.empty()) return false;
    const auto first = static_cast<unsigned char>(needle[0]);
    return Present(first) || (first >= 'A' && first <= 'Z' && Present(first + 0x20));
  }
  // Whether the line holds any watched byte at all.
  bool HoldsWatched() const { return tables_.seen != 0; }
  // The watched bytes the line holds, a bit each (WatchBit); bytes watched
  // past the 63rd share the last bit.
  std::uint64_t SeenBits() const { return tables_.seen; }
  std::uint64_t WatchBit(unsigned char b) const { return watched_.bits[b]; }
  // The first occurrence of needle (already folded and cut at its NUL) at or
  // after base, as FindFolded(needle, line, base) would place it; 0 if none.
  // In time linear in the part of the line it reads.
  TPos Find(std::string_view needle, TPos base) const {
    bool passedOver = false;
    return Find(needle, base, passedOver);
  }
  // The same; passedOver tells whether it skipped an occurrence that starts
  // on a second byte. When it did not, a search from any later base up to
  // the NUL that ended this one finds no occurrence either.
  TPos Find(std::string_view needle, TPos base, bool& passedOver) const {
    // A quote or a mark of one or two bytes without letters, the most common
    // needles, are looked for by their bytes in the line; a quote without a
    // call where no byte can be a second byte.
    if (TakesInPlace(needle)) {
      if (needle.size() == 2 || !LeadByteSet.IsEmpty()) return FindOfCharacters(needle, base, passedOver);
      passedOver = false;
      if (base > Length() || !MayHold(needle)) return 0;
      const std::size_t at = FindByte(line_.data(), static_cast<std::size_t>(NextNul(base) - 1),
                                      static_cast<std::size_t>(base - 1), needle[0]);
      return at == std::string_view::npos ? 0 : static_cast<TPos>(at) + 1;
    }
    return FindAny(needle, base, passedOver);
  }
  // Whether Find looks for needle in place, with no call: one or two bytes,
  // no letter, in a line without NUL, under a single-byte code page. The
  // needle's part is asked once, by the rule that holds it, and the line's
  // at each search.
  bool FindsInPlace(std::string_view needle) const { return ReadsInPlace() && TakesInPlace(needle); }
  static bool TakesInPlace(std::string_view needle) {
    const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    return (needle.size() == 1 && !upper(needle[0])) ||
           (needle.size() == 2 && !upper(needle[0]) && !upper(needle[1]));
  }
  bool ReadsInPlace() const { return LeadByteSet.IsEmpty() && nuls_.empty(); }
  // Whether FindCharactersInPlace may be asked: the line holds no NUL.
  bool ReadsCharactersInPlace() const { return nuls_.empty(); }
  // Find for such a needle.
  TPos FindInPlace(std::string_view needle, TPos base) const {
    if (base > Length() || !Present(static_cast<unsigned char>(needle[0]))) return 0;
    const std::size_t at = FindMark(needle, line_.size(), static_cast<std::size_t>(base - 1));
    return at == std::string_view::npos ? 0 : static_cast<TPos>(at) + 1;
  }
  // Find for such a needle in a line without NUL, under any code page: the
  // search in place, and an occurrence right after a lead-valued byte read
  // for its class.
  TPos FindCharactersInPlace(std::string_view needle, TPos base, bool& passedOver) const {
    passedOver = false;
    const TPos pos = FindInPlace(needle, base);
    if (pos == 0 || pos == base || !LeadByteSet.Contains(At(pos - 1))) return pos;
    return FindAfterLead(needle, base, pos, passedOver);
  }
  // The first offset i from at on (at least 1) and before end, at most the
  // next NUL's, at which the line holds last with prev or prevLower before
  // it; end if none. Answers are kept for the line, so that the rules that
  // look for the same pair (the quotes of r'', br'', rb'' ...) read it once
  // between them: for a long search, since looking an answer up costs more
  // than a search of a few blocks.
  std::size_t FindAfterEither(char prev, char prevLower, char last, std::size_t at, std::size_t end) const;
  // Whether the line holds last with prev or prevLower before it, anywhere
  // from its second byte on. A line of up to kPairStep bytes is compared
  // for each pair alone. On a longer one, for each last byte asked of a
  // scan (up to kPairsRead of them), one pass over the line finds every
  // byte before it, so that the openings that end with it (r'', b'', rb''
  // ...) cost one pass between them: worth it on lines of up to kPairsLine
  // bytes.
  static constexpr std::size_t kPairsRead = 8;
  static constexpr std::size_t kPairsLine = 1024;
  bool HoldsPair(char prev, char prevLower, char last) const {
    static_assert(kPadding >= kPairStep);
    if (line_.size() <= kPairStep)
      return PairInStep(kernel_, line_.data(), line_.size(), prev, prevLower, last);
    const std::size_t d = lastSlot_[static_cast<unsigned char>(last)];
    if (d == 0 || pairsSerial_ != serial_ || pairsRead_ != pairLasts_.size()) {
      return HoldsPairAnew(prev, prevLower, last);
    }
    return StandsBefore(d, prev) || StandsBefore(d, prevLower);
  }
  // Every occurrence of needle in the line, overlapping ones included,
  // whatever boundary or NUL lies before it.
  void ListOccurrences(std::string_view needle, TOccurrences& out) const;
  // Whether the byte at i is the second byte of a double-byte character when
  // the text is read from base on. Quick for calls that move along the line.
  bool TrailFrom(TPos i, TPos base) const;
  // ByteClassAt on the whole line.
  TByteClass ClassInLine(TPos i) const;
  // The first NUL at or after b, or Length() + 1.
  TPos NextNul(TPos b) const { return nuls_.empty() ? Length() + 1 : NextNulAfter(b); }
  bool IsLeadAt(TPos i) const { return !LeadByteSet.IsEmpty() && LeadByteSet.Contains(At(i)); }

  // Offsets from 0: the first byte at or after i that ends a run (a
  // delimiter, or a byte of no SQL word, as the scan was made), the line's
  // end counting as one; and the first byte at or after i that starts a
  // run, or an offset at or past the end if none does.
  std::size_t DelimiterFrom(std::size_t i) const { return NextBit(tables_.breaks, i); }
  std::size_t RunStartFrom(std::size_t i) const { return NextBit(tables_.runStarts, i); }
  // Word w of those tables: the bits of bytes 64 w to 64 w + 63.
  std::uint64_t DelimiterBits(std::size_t w) const { return tables_.breaks[w]; }
  std::uint64_t RunStartBits(std::size_t w) const { return tables_.runStarts[w]; }
  // The tables themselves, for loops that write bytes as they go: held in a
  // local, a table's address is not read again after each byte written.
  const std::uint64_t* DelimiterTable() const { return tables_.breaks.data(); }
  const std::uint64_t* RunStartTable() const { return tables_.runStarts.data(); }
  // The first set bit at or after i of a table with a set bit past it.
  static std::size_t NextBit(const std::uint64_t* bits, std::size_t i) {
    std::size_t w = i / 64;
    std::uint64_t b = bits[w] & (~std::uint64_t{0} << (i % 64));
    while (b == 0) b = bits[++w];
    return w * 64 + static_cast<std::size_t>(__builtin_ctzll(b));
  }
  static std::size_t NextBit(const std::vector<std::uint64_t>& bits, std::size_t i) {
    return NextBit(bits.data(), i);
  }
  // The same for an i before the table's last word, the answer most often
  // within 64 bits of it: two words read, and no loop, which a line end or
  // a run's end just past a word's last bit would mislead.
  static std::size_t NearBit(const std::uint64_t* bits, std::size_t i) {
    const std::uint64_t b = BitsFrom(bits, i);
    return b != 0 ? i + static_cast<std::size_t>(__builtin_ctzll(b)) : NextBit(bits, i + 64);
  }

 private:
  void Prepare(std::string_view line, bool inPlace);
  // Escapes line into escaped_, which the scan then reads, and builds its tables.
  void Escape(std::string_view line);
  // The part of it that reads what escaped_ holds.
  void TakeEscaped();
  // ResetFromBlock for a line of 1 to 64 bytes, the most common.
  bool ResetShortFromBlock(std::string_view line, const TBlockTables& block, std::size_t from);
  // What every way of preparing a line starts and ends with.
  void Begin();
  void FindNuls() {
    nuls_.clear();
    if (Present(0)) ListNuls();
  }
  // Its part for a line that may hold NUL.
  void ListNuls();
  // Builds the tables from n bytes at p, which kPadding readable bytes
  // follow; when stopAtSpecial, stops early, returning false, at a block
  // with a byte to escape.
  bool Classify(const char* p, std::size_t n, bool stopAtSpecial);
  TPos NextNulAfter(TPos b) const;
  // The first place of a needle that TakesInPlace in line_[from, end), or
  // npos: sixteen places a step.
  std::size_t FindMark(std::string_view needle, std::size_t end, std::size_t from) const {
    return needle.size() == 1 ? FindByte(line_.data(), end, from, needle[0])
                              : FindPair(line_.data(), end, from, needle[0], needle[1]);
  }
  // Find's other cases, out of line: a needle that TakesInPlace, of one byte
  // under a double-byte code page or of two under any; and the rest.
  TPos FindOfCharacters(std::string_view needle, TPos base, bool& passedOver) const;
  // Its rare part: from pos, an occurrence after a byte of a lead byte's
  // value, and those after it, each read for its class.
  [[gnu::noinline]] TPos FindAfterLead(std::string_view needle, TPos base, TPos pos, bool& passedOver) const;
  TPos FindAny(std::string_view needle, TPos base, bool& passedOver) const;
  // The first position of the run of lead-valued bytes that ends at last
  // (itself lead-valued); remembers the run, so that a walk back along the
  // line reads each byte about once.
  TPos LeadRunStart(TPos last) const;
  // Whether byte b may be in the line: certainly not when it is watched and was not seen.
  bool Present(unsigned b) const { return watched_.bits[b] == 0 || (tables_.seen & watched_.bits[b]) != 0; }
  std::string_view Folded() const;
  std::string_view Haystack(std::string_view needle) const;

  // The line as it came, and escaped when it needs to be; both padded.
  std::string plain_;
  std::string escaped_;
  std::string_view line_;
  bool piecesOpen_ = false;  // escaped_ holds the pieces of a line so far
  // The first room for a line in pieces: reserved, it costs no memory until written.
  static constexpr std::size_t kFirstPieceRoom = std::size_t{4} << 20;
  unsigned long serial_ = 0;
  std::vector<TPos> nuls_;
  TWatchedBytes watched_;
  TRunBreaks breaks_;
  TKernel kernel_;
  TLineTables tables_;
  mutable std::string folded_;
  mutable bool haveFolded_ = false;
  // The last run of lead-valued bytes found: every byte from runLow_ to
  // runHigh_ has a lead byte's value, and the byte before runLow_ has not.
  mutable TPos runLow_ = 1;
  mutable TPos runHigh_ = 0;
  // What FindAfterEither found of a pair (its three bytes the key) in a
  // line: every place from `from` up to `to` (at most end), in order, up to
  // kKeptPlaces of them, so that searches from anywhere between are answered.
  struct TPairPlaces {
    unsigned long serial = 0;
    std::uint32_t key = UINT32_MAX;
    std::size_t from = 0, to = 0, end = 0;
    std::vector<std::size_t> places;
  };
  static constexpr std::size_t kKeptPlaces = 4096;
  // The last bytes of the pairs HoldsPair was asked (lastSlot_: 1 + the
  // place in pairLasts_, 0 for none), and for each, which bytes stand before
  // one in the line of serial pairsSerial_ (up to pairsRead_ of them), a bit each.
  mutable std::array<std::uint8_t, 256> lastSlot_{};
  mutable std::vector<unsigned char> pairLasts_;
  mutable std::array<std::array<std::uint64_t, 4>, kPairsRead> before_{};
  mutable unsigned long pairsSerial_ = ~0ul;
  mutable std::size_t pairsRead_ = 0;
  // Reads them for the line, in one pass for each last byte.
  void ReadPairs() const;
  bool StandsBefore(std::size_t d, char c) const {
    const auto b = static_cast<unsigned char>(c);
    return (before_[d - 1][b / 64] >> (b % 64) & 1) != 0;
  }
  // HoldsPair for a last byte not asked before, or a line not read yet.
  [[gnu::noinline]] bool HoldsPairAnew(char prev, char prevLower, char last) const;
  mutable std::array<TPairPlaces, 8> pairPlaces_{};
  mutable unsigned nextPairPlaces_ = 0;
};
