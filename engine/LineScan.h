// One escaped line prepared for the fast probes of every rule.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "HtmlUnit.h"

// Searches answer exactly as FindFolded does on the same line: the needle is
// compared folded and only up to its first NUL, the search ends at the first
// NUL from its start on, and an occurrence counts only where it starts on a
// character boundary judged from the search's start. Folding is done once per
// line, and only when some needle holds a letter.
class TLineScan {
 public:
  // Lets Find tell quickly that a line lacks b; for the first bytes of needles.
  void Watch(unsigned char b);

  // Readable bytes that must follow the line, so that it can be read in
  // blocks of up to 64 bytes.
  static constexpr std::size_t kPadding = 64;
  // The line, followed by kPadding readable bytes, must outlive the scan's
  // use; buffers are reused from line to line.
  void Reset(std::string_view escaped);

  std::string_view Line() const { return line_; }
  TPos Length() const { return static_cast<TPos>(line_.size()); }
  // Changes with every line, so that probe caches know their line.
  unsigned long Serial() const { return serial_; }
  unsigned char At(TPos i) const {
    return static_cast<unsigned char>(line_[static_cast<std::size_t>(i - 1)]);
  }

  // The first occurrence of needle (already folded and cut at its NUL) at or
  // after base, as FindFolded(needle, line, base) would place it; 0 if none.
  TPos Find(std::string_view needle, TPos base) const;
  // Every occurrence of needle in the line, overlapping ones included,
  // whatever boundary or NUL lies before it.
  void ListOccurrences(std::string_view needle, std::vector<TPos>& out) const;
  // Whether the byte at i is the second byte of a double-byte character when
  // the text is read from base on.
  bool TrailFrom(TPos i, TPos base) const;
  // ByteClassAt on the whole line.
  TByteClass ClassInLine(TPos i) const;
  // The first NUL at or after b, or Length() + 1.
  TPos NextNul(TPos b) const { return nuls_.empty() ? Length() + 1 : NextNulAfter(b); }
  bool IsLeadAt(TPos i) const { return !LeadByteSet.IsEmpty() && LeadByteSet.Contains(At(i)); }

 private:
  TPos NextNulAfter(TPos b) const;
  // Whether byte b may be in the line: certainly not when it is watched and was not seen.
  bool Present(unsigned b) const { return watch_[b] == 0 || (seen_ & watch_[b]) != 0; }
  std::string_view Folded() const;
  std::string_view Haystack(std::string_view needle) const;

  std::string_view line_;
  unsigned long serial_ = 0;
  std::vector<TPos> nuls_;
  // Each watched byte value has a bit; seen_ has the bits of those in the line.
  std::array<std::uint64_t, 256> watch_{};
  unsigned watched_ = 0;
  std::vector<unsigned char> watchedBytes_;
  std::uint64_t seen_ = 0;
  mutable std::string folded_;
  mutable bool haveFolded_ = false;
};

// The needle a rule searches for: its pattern folded and cut at the first NUL.
AnsiText SearchNeedle(const AnsiText& pattern);
