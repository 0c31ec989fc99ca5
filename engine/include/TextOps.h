// Text operations on byte strings in the locale's code page, and the byte sets
// that the rules and the fast scans share. Tested by tests/text_ops_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Text in the locale's code page, handled as bytes. Positions are 1-based byte
// positions; 0 means "not found".
using AnsiText = std::string;
using TPos = std::int64_t;

enum class TByteClass { Single, Lead, Trail };

// The bytes that begin a double-byte character in the current code page.
class TLeadByteSet {
 public:
  bool Contains(unsigned char b) const { return member_[b]; }
  bool IsEmpty() const { return empty_; }
  void Clear();
  void AddRange(unsigned char first, unsigned char last);

 private:
  std::array<bool, 256> member_{};
  bool empty_ = true;
};

// Fixed once at start-up; every text operation below reads it.
extern TLeadByteSet LeadByteSet;

AnsiText Slice(const AnsiText& s, TPos start, TPos count);
AnsiText FoldUpper(const AnsiText& s);
TByteClass ByteClassAt(std::string_view s, TPos i);
// First occurrence of needle in haystack that starts on a character boundary.
// Both texts end at their first 0x00 byte.
TPos FindOnBoundary(const AnsiText& needle, const AnsiText& haystack);
// Like FindOnBoundary, ignoring ASCII case, within the part of line that starts
// at from; the result counts within that part.
TPos FindFolded(const AnsiText& pattern, const AnsiText& line, TPos from);
// What FindFolded compares of a pattern: folded and cut at its first NUL.
AnsiText SearchNeedle(const AnsiText& pattern);
// Whether mark, folded (or byte for byte when exact), stands in line at the
// 1-based position at. Inline: the quoting kinds ask it at every quote.
inline bool MarkAt(std::string_view line, TPos at, std::string_view mark, bool exact) {
  if (mark.empty() || at < 1 || at - 1 + static_cast<TPos>(mark.size()) > static_cast<TPos>(line.size()))
    return false;
  const char* p = line.data() + (at - 1);
  if (exact) return std::string_view(p, mark.size()) == mark;
  for (std::size_t i = 0; i < mark.size(); ++i) {
    auto b = static_cast<unsigned char>(p[i]);
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 0x20);
    if (b != static_cast<unsigned char>(mark[i])) return false;
  }
  return true;
}
AnsiText ReplaceAll(const AnsiText& s, const AnsiText& oldText, const AnsiText& newText);

// Splits text into lines that end at CR LF, a lone CR or a lone LF; a line
// break at the very end adds no empty line.
std::vector<AnsiText> SplitTextLines(std::string_view text);

namespace byte_set {

template <std::size_t N>
constexpr std::array<bool, 256> TableOf(const std::array<unsigned char, N>& bytes) {
  std::array<bool, 256> table{};
  for (unsigned char b : bytes) table[b] = true;
  return table;
}

}  // namespace byte_set

// The bytes that escaping replaces: "&", "<" and ">".
inline constexpr std::array<unsigned char, 3> kEscapedByteList = {'&', '<', '>'};
inline constexpr std::array<bool, 256> kEscapedBytes = byte_set::TableOf(kEscapedByteList);
inline bool IsEscaped(unsigned char b) { return kEscapedBytes[b]; }
// What escaping writes for each of them; "" for any other byte.
constexpr std::string_view EntityOf(unsigned char b) {
  return b == '&' ? "&amp;" : b == '<' ? "&lt;" : b == '>' ? "&gt;" : "";
}

// Bytes that may stand next to a reserved word: tab, space, parentheses and
// the semicolon.
inline constexpr std::array<unsigned char, 5> kDelimiterByteList = {0x09, 0x20, 0x28, 0x29, 0x3B};
inline constexpr std::array<bool, 256> kDelimiterBytes = byte_set::TableOf(kDelimiterByteList);
inline bool IsDelimiter(unsigned char b) { return kDelimiterBytes[b]; }

// Bytes that belong to an SQL word: ASCII letters and digits, "_", "$", "@",
// "#", and every byte from 0x80 up. The second byte of a double-byte
// character belongs to one too, whatever its value.
inline constexpr std::array<bool, 256> kSqlWordBytes = [] {
  std::array<bool, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    table[b] = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' ||
               b == '$' || b == '@' || b == '#' || b >= 0x80;
  }
  return table;
}();
inline bool IsSqlWordByte(unsigned char b) { return kSqlWordBytes[b]; }
