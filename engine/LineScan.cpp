#include "LineScan.h"

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

AnsiText SearchNeedle(const AnsiText& pattern) { return FoldUpper(pattern.substr(0, pattern.find('\0'))); }

namespace {

// How many bytes escaping s adds.
std::size_t EscapeGrowth(std::string_view s) {
  std::size_t extra = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const auto amp = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('&'))));
    const auto angle = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>')))));
    extra += 4 * static_cast<std::size_t>(__builtin_popcount(amp)) +
             3 * static_cast<std::size_t>(__builtin_popcount(angle));
  }
#endif
  for (; i < s.size(); ++i) extra += s[i] == '&' ? 4 : (s[i] == '<' || s[i] == '>') ? 3 : 0;
  return extra;
}

}  // namespace

void TLineScan::Reset(std::string_view line) {
  ++serial_;
  haveFolded_ = false;
  const bool longLine = line.size() > (1u << 16);
  // Most lines hold nothing to escape: a short line's tables are built from
  // the line as it stands, in the same pass that finds that out.
  bool plain = false;
  if (!longLine) {
    plain_.clear();
    plain_.append(line);
    plain_.append(kPadding, '\0');
    line_ = std::string_view(plain_).substr(0, line.size());
    plain = Classify(plain_.data(), line.size(), true);
  }
  if (!plain) {
    escaped_.clear();
    // A long line is escaped at once into a buffer of its final size: not
    // copied first, nor grown by doubling, since fresh memory costs more
    // than a pass over the line.
    if (longLine) escaped_.reserve(line.size() + EscapeGrowth(line) + kPadding);
    TQorvel::EscapeHtmlTo(line, escaped_);
    const std::size_t n = escaped_.size();
    escaped_.append(kPadding, '\0');
    line_ = std::string_view(escaped_).substr(0, n);
    Classify(escaped_.data(), n, false);
  }
  nuls_.clear();
  if (!Present(0)) return;
  for (std::size_t at = line_.find('\0'); at != std::string_view::npos; at = line_.find('\0', at + 1)) {
    nuls_.push_back(static_cast<TPos>(at) + 1);
  }
}

bool TLineScan::Classify(const char* p, std::size_t n, bool stopAtSpecial) {
  const std::size_t words = (n + 63) / 64;
  delimiters_.resize(words + 1);
  runStarts_.resize(words + 1);
  delimiters_[words] = ~std::uint64_t{0};
  runStarts_[words] = 1;
  std::uint64_t carry = 1;  // the line's start counts as a delimiter before it
  std::uint64_t seen = 0;
#if defined(__SSE2__)
  // A block is compared with every watched byte at once; only the bytes that
  // are watched are then looked up one by one.
  const bool compare = !watchedBytes_.empty() && watchedBytes_.size() <= kCompared;
  __m128i wanted[kCompared];
  for (std::size_t j = 0; j < kCompared; ++j) wanted[j] = _mm_set1_epi8(static_cast<char>(compared_[j]));
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t bits = 0;
    __m128i special = _mm_setzero_si128();
    for (std::size_t k = 0; k < 64; k += 16) {
      const std::size_t at = 64 * w + k;
      if (at >= n) {
        bits |= ~std::uint64_t{0} << k;  // past the end
        break;
      }
      // The padding after the line makes every block readable.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      const unsigned inLine = at + 16 <= n ? 0xFFFFu : (1u << (n - at)) - 1;
      special = _mm_or_si128(special, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                                                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                                                _mm_cmpeq_epi8(v, _mm_set1_epi8('>')))));
      const __m128i d = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x09))),
          _mm_or_si128(
              _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x28)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x29))),
              _mm_cmpeq_epi8(v, _mm_set1_epi8(0x3B))));
      bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(d)) | (0xFFFFu & ~inLine))
              << k;
      if (compare) {
        __m128i any = _mm_cmpeq_epi8(v, wanted[0]);
        for (std::size_t j = 1; j < kCompared; ++j) any = _mm_or_si128(any, _mm_cmpeq_epi8(v, wanted[j]));
        for (unsigned m = static_cast<unsigned>(_mm_movemask_epi8(any)) & inLine; m != 0; m &= m - 1) {
          seen |= watch_[static_cast<unsigned char>(p[at + static_cast<unsigned>(__builtin_ctz(m))])];
        }
      }
    }
    if (stopAtSpecial && _mm_movemask_epi8(special) != 0) return false;
    delimiters_[w] = bits;
    runStarts_[w] = ~bits & ((bits << 1) | carry);
    carry = bits >> 63;
  }
  if (!compare && !watchedBytes_.empty()) {
    for (std::size_t i = 0; i < n; ++i) seen |= watch_[static_cast<unsigned char>(p[i])];
  }
#else
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t bits = 0;
    bool special = false;
    for (std::size_t k = 0; k < 64; ++k) {
      const std::size_t at = 64 * w + k;
      if (at >= n) {
        bits |= ~std::uint64_t{0} << k;
        break;
      }
      const auto c = static_cast<unsigned char>(p[at]);
      special |= c == '&' || c == '<' || c == '>';
      bits |= static_cast<std::uint64_t>(IsDelimiter(c)) << k;
      seen |= watch_[c];
    }
    if (stopAtSpecial && special) return false;
    delimiters_[w] = bits;
    runStarts_[w] = ~bits & ((bits << 1) | carry);
    carry = bits >> 63;
  }
#endif
  seen_ = seen;
  return true;
}

void TLineScan::Watch(unsigned char b) {
  if (watch_[b] != 0) return;
  // Bytes past the 63rd share the last bit and so are all taken as present.
  watch_[b] = std::uint64_t{1} << (watched_ < 63 ? watched_++ : 63);
  watchedBytes_.push_back(b);
  // Unused places repeat the first watched byte, which changes no answer.
  for (std::size_t j = 0; j < kCompared; ++j) {
    compared_[j] = watchedBytes_[j < watchedBytes_.size() ? j : 0];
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
  // Most lines hold no quote or comment mark at all.
  if (base > Length() || !MayHold(needle)) return 0;
  const std::string_view hay = Haystack(needle).substr(0, static_cast<std::size_t>(NextNul(base) - 1));
  for (std::size_t at = hay.find(needle, static_cast<std::size_t>(base - 1)); at != std::string_view::npos;
       at = hay.find(needle, at + 1)) {
    const TPos pos = static_cast<TPos>(at) + 1;
    if (!TrailFrom(pos, base)) return pos;
  }
  return 0;
}
