#include "LineScan.h"

#include <algorithm>
#include <cstring>

AnsiText SearchNeedle(const AnsiText& pattern) { return FoldUpper(pattern.substr(0, pattern.find('\0'))); }

void TLineScan::Reset(std::string_view escaped) {
  line_ = escaped;
  ++serial_;
  haveFolded_ = false;
  nuls_.clear();
  for (const char* p = line_.data();
       (p = static_cast<const char*>(
            std::memchr(p, 0, static_cast<std::size_t>(line_.data() + line_.size() - p)))) != nullptr;
       ++p) {
    nuls_.push_back(p - line_.data() + 1);
  }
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

TPos TLineScan::NextNul(TPos b) const {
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
  const std::string_view hay = Haystack(needle).substr(0, static_cast<std::size_t>(NextNul(base) - 1));
  for (std::size_t at = hay.find(needle, static_cast<std::size_t>(base - 1)); at != std::string_view::npos;
       at = hay.find(needle, at + 1)) {
    const TPos pos = static_cast<TPos>(at) + 1;
    if (!TrailFrom(pos, base)) return pos;
  }
  return 0;
}

bool TLineScan::StillValid(const TProbeCache& cache, TPos from) const {
  return cache.Serial == serial_ && from >= cache.Base && from <= cache.Limit &&
         (from == cache.Base || !IsLeadAt(from - 1));
}

void TLineScan::Store(TProbeCache& cache, TPos from, TPos found) const {
  cache.Serial = serial_;
  cache.Base = from;
  cache.Found = found;
  cache.Limit = found != 0 ? found : NextNul(from);
}
