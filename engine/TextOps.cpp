// Text operations on byte strings (TextOps.h).
#include "TextOps.h"

#include <algorithm>

TLeadByteSet LeadByteSet;

void TLeadByteSet::Clear() {
  member_.fill(false);
  empty_ = true;
}

void TLeadByteSet::AddRange(unsigned char first, unsigned char last) {
  // The counter is wider than a byte: an unsigned char would wrap from 255 to 0 and never pass a
  // last of 255.
  for (unsigned b = first; b <= last; ++b) member_[b] = true;
  empty_ = false;
}

// Positions count from 1. A start below 1 becomes 1 without shortening count, so Slice("abc", 0,
// 2) is "ab"; a start past the end or a negative count gives an empty text.
AnsiText Slice(const AnsiText& s, TPos start, TPos count) {
  const TPos len = static_cast<TPos>(s.size());
  if (len == 0) return {};
  if (start < 1) start = 1;
  if (start > len || count < 0) return {};
  return s.substr(static_cast<std::size_t>(start - 1),
                  static_cast<std::size_t>(std::min(count, len - start + 1)));
}

// Changes ASCII letters only and keeps the length, so positions in the result hold for s as well.
AnsiText FoldUpper(const AnsiText& s) {
  AnsiText out = s;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return out;
}

// i counts from 1 and must lie within s.
TByteClass ByteClassAt(std::string_view s, TPos i) {
  if (LeadByteSet.IsEmpty()) return TByteClass::Single;
  const auto at = [&s](TPos p) { return static_cast<unsigned char>(s[static_cast<std::size_t>(p - 1)]); };
  if (at(i) == 0) return TByteClass::Single;
  TPos k = 0;
  // Counts the unbroken row of lead-range bytes just before i. They pair off from the row's start,
  // so an odd count leaves the last one open and byte i completes it. With 0x81 a lead byte, in 81
  // 81 41 the second byte has k = 1 and is a Trail, the third has k = 2 and is Single.
  for (TPos j = i - 1; j >= 1 && LeadByteSet.Contains(at(j)); --j) ++k;
  if (k % 2 == 1) return TByteClass::Trail;
  return LeadByteSet.Contains(at(i)) ? TByteClass::Lead : TByteClass::Single;
}

namespace {

std::string_view UpToNul(const AnsiText& s) {
  const std::size_t nul = s.find('\0');
  return std::string_view(s).substr(0, nul);
}

}  // namespace

// Gives a position from 1, or 0 for no match, an empty needle included. Both texts end at their
// first NUL.
TPos FindOnBoundary(const AnsiText& needle, const AnsiText& haystack) {
  const std::string_view n = UpToNul(needle);
  const std::string_view h = UpToNul(haystack);
  if (n.empty() || h.empty()) return 0;
  for (std::size_t at = h.find(n); at != std::string_view::npos; at = h.find(n, at + 1)) {
    const TPos pos = static_cast<TPos>(at) + 1;
    // A hit on a trail byte starts in the middle of a character, so the search goes on one byte
    // further.
    if (ByteClassAt(haystack, pos) != TByteClass::Trail) return pos;
  }
  return 0;
}

// The result counts from the start of the slice, not of the line: with from = 4, a match at the
// line's sixth byte gives 3.
TPos FindFolded(const AnsiText& pattern, const AnsiText& line, TPos from) {
  return FindOnBoundary(FoldUpper(pattern), FoldUpper(Slice(line, from, static_cast<TPos>(line.size()))));
}

AnsiText SearchNeedle(const AnsiText& pattern) { return FoldUpper(pattern.substr(0, pattern.find('\0'))); }

AnsiText ReplaceAll(const AnsiText& s, const AnsiText& oldText, const AnsiText& newText) {
  AnsiText out;
  AnsiText rest = s;
  while (!rest.empty()) {
    const TPos p = FindOnBoundary(oldText, rest);
    if (p == 0) {
      out += rest;
      break;
    }
    out += Slice(rest, 1, p - 1);
    out += newText;
    // The search resumes behind the match and never looks at newText, so a newText that contains
    // oldText cannot loop.
    rest = Slice(rest, p + static_cast<TPos>(oldText.size()), static_cast<TPos>(rest.size()));
  }
  return out;
}

std::vector<AnsiText> SplitTextLines(std::string_view text) {
  std::vector<AnsiText> lines;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(begin, i - begin));
    // Takes "\r\n" as one line end. "a\r\n\nb" gives "a", "" and "b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    begin = i + 1;
  }
  // A line end that closes the text adds no empty line after it.
  if (begin < text.size()) lines.emplace_back(text.substr(begin));
  return lines;
}
