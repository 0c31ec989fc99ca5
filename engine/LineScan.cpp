#include "LineScan.h"

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

AnsiText SearchNeedle(const AnsiText& pattern) { return FoldUpper(pattern.substr(0, pattern.find('\0'))); }

void TLineScan::Reset(std::string_view escaped) {
  line_ = escaped;
  ++serial_;
  haveFolded_ = false;
  std::uint64_t seen = 0;
#if defined(__SSE2__)
  if (watchedBytes_.size() <= 8) {
    // Sixteen bytes a step, each compared with every watched byte; the
    // padding after the line makes the last block readable.
    for (std::size_t i = 0; i < line_.size(); i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line_.data() + i));
      const std::size_t rest = line_.size() - i;
      const unsigned inLine = rest >= 16 ? 0xFFFFu : (1u << rest) - 1;
      for (const unsigned char b : watchedBytes_) {
        const auto hits =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(b)))));
        if ((hits & inLine) != 0) seen |= watch_[b];
      }
    }
  } else
#endif
  {
    for (char c : line_) seen |= watch_[static_cast<unsigned char>(c)];
  }
  seen_ = seen;
  nuls_.clear();
  if (!Present(0)) return;
  for (std::size_t at = line_.find('\0'); at != std::string_view::npos; at = line_.find('\0', at + 1)) {
    nuls_.push_back(static_cast<TPos>(at) + 1);
  }
}

void TLineScan::Watch(unsigned char b) {
  if (watch_[b] != 0) return;
  // Bytes past the 63rd share the last bit and so are all taken as present.
  watch_[b] = std::uint64_t{1} << (watched_ < 63 ? watched_++ : 63);
  watchedBytes_.push_back(b);
}

std::string_view TLineScan::Folded() const {
  if (!haveFolded_) {
    folded_.assign(line_);
    for (char& c : folded_) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    }
    haveFolded_ = true;
  }
  return folded_;
}

TPos TLineScan::NextNulAfter(TPos b) const {
  const auto it = std::lower_bound(nuls_.begin(), nuls_.end(), b);
  return it == nuls_.end() ? Length() + 1 : *it;
}

bool TLineScan::TrailFrom(TPos i, TPos base) const {
  if (LeadByteSet.IsEmpty() || At(i) == 0) return false;
  TPos k = 0;
  for (TPos j = i - 1; j >= base && LeadByteSet.Contains(At(j)); --j) ++k;
  return k % 2 == 1;
}

// Folding changes letters only, so a needle without letters meets the same
// bytes in the line as written.
std::string_view TLineScan::Haystack(std::string_view needle) const {
  const bool letters = std::any_of(needle.begin(), needle.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  return letters ? Folded() : line_;
}

void TLineScan::ListOccurrences(std::string_view needle, std::vector<TPos>& out) const {
  out.clear();
  if (needle.empty()) return;
  const std::string_view hay = Haystack(needle);
  for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) {
    out.push_back(static_cast<TPos>(at) + 1);
  }
}

TByteClass TLineScan::ClassInLine(TPos i) const {
  if (TrailFrom(i, 1)) return TByteClass::Trail;
  return IsLeadAt(i) && At(i) != 0 ? TByteClass::Lead : TByteClass::Single;
}

TPos TLineScan::Find(std::string_view needle, TPos base) const {
  if (needle.empty() || base > Length()) return 0;
  // Most lines hold no quote or comment mark at all.
  const auto first = static_cast<unsigned char>(needle[0]);
  if (!Present(first) && !(first >= 'A' && first <= 'Z' && Present(first + 0x20))) return 0;
  const std::string_view hay = Haystack(needle).substr(0, static_cast<std::size_t>(NextNul(base) - 1));
  for (std::size_t at = hay.find(needle, static_cast<std::size_t>(base - 1)); at != std::string_view::npos;
       at = hay.find(needle, at + 1)) {
    const TPos pos = static_cast<TPos>(at) + 1;
    if (!TrailFrom(pos, base)) return pos;
  }
  return 0;
}
