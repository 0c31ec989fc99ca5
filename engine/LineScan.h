// One escaped line prepared for the fast probes of every rule.
#pragma once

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
  // The line must outlive the scan's use; buffers are reused from line to line.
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
  TPos NextNul(TPos b) const;
  bool IsLeadAt(TPos i) const { return !LeadByteSet.IsEmpty() && LeadByteSet.Contains(At(i)); }

  // Whether a cached probe still answers for a probe at from: from lies
  // between the cached probe and its answer (or, for "none", the end of its
  // search), and every byte class from from on reads as it did from the
  // cached base, which holds unless the byte before from is a lead byte.
  bool StillValid(const TProbeCache& cache, TPos from) const;
  void Store(TProbeCache& cache, TPos from, TPos found) const;

 private:
  std::string_view Folded() const;
  std::string_view Haystack(std::string_view needle) const;

  std::string_view line_;
  unsigned long serial_ = 0;
  std::vector<TPos> nuls_;
  mutable std::string folded_;
  mutable bool haveFolded_ = false;
};

// The needle a rule searches for: its pattern folded and cut at the first NUL.
AnsiText SearchNeedle(const AnsiText& pattern);
