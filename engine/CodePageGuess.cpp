// Guessing an input's double-byte code page (CodePageGuess.h).
#include "CodePageGuess.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

using TByteTest = bool (*)(unsigned char);

// One code page's characters: which bytes begin two, which may follow, and
// which pairs are of the characters its text mostly has.
struct TCodePageShape {
  const char* name;
  TByteTest single;  // a byte from 0x80 up that stands alone
  TByteTest lead;
  TByteTest trail;
  bool (*common)(unsigned char lead, unsigned char trail);
};

bool In(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Whether none of the eight bytes at p is from 0x80 up.
bool AllAscii8(const char* p) {
  std::uint64_t eight;
  std::memcpy(&eight, p, 8);
  return (eight & 0x8080808080808080ull) == 0;
}

constexpr std::array<TCodePageShape, 4> kShapes = {{
    {"cp932", [](unsigned char c) { return In(c, 0xA1, 0xDF); },
     [](unsigned char c) { return In(c, 0x81, 0x9F) || In(c, 0xE0, 0xFC); },
     [](unsigned char c) { return In(c, 0x40, 0x7E) || In(c, 0x80, 0xFC); },
     // Punctuation, full-width letters, kana, the first level of kanji.
     [](unsigned char l, unsigned char t) {
       return (l == 0x81 && In(t, 0x40, 0xAC)) || (l == 0x82 && In(t, 0x4F, 0xF1)) ||
              (l == 0x83 && In(t, 0x40, 0x96)) || In(l, 0x88, 0x98);
     }},
    {"cp936", [](unsigned char) { return false; }, [](unsigned char c) { return In(c, 0x81, 0xFE); },
     [](unsigned char c) { return In(c, 0x40, 0x7E) || In(c, 0x80, 0xFE); },
     // GB2312: symbols and the hanzi of both levels.
     [](unsigned char l, unsigned char t) { return In(l, 0xA1, 0xF7) && In(t, 0xA1, 0xFE); }},
    {"cp949", [](unsigned char) { return false; }, [](unsigned char c) { return In(c, 0x81, 0xFE); },
     [](unsigned char c) { return In(c, 0x41, 0x5A) || In(c, 0x61, 0x7A) || In(c, 0x81, 0xFE); },
     // KS X 1001: symbols and the Hangul syllables.
     [](unsigned char l, unsigned char t) { return In(l, 0xA1, 0xC8) && In(t, 0xA1, 0xFE); }},
    {"cp950", [](unsigned char) { return false; }, [](unsigned char c) { return In(c, 0x81, 0xFE); },
     [](unsigned char c) { return In(c, 0x40, 0x7E) || In(c, 0xA1, 0xFE); },
     // Big5: symbols and the frequent hanzi.
     [](unsigned char l, unsigned char t) {
       return In(l, 0xA1, 0xC6) && (In(t, 0x40, 0x7E) || In(t, 0xA1, 0xFE));
     }},
}};

// How many of text's double-byte characters shape has, and how many of them
// are common; -1 when a byte is none of its characters.
struct TCount {
  long pairs = 0;
  long common = 0;
};

bool Count(const TCodePageShape& shape, std::string_view text, bool whole, TCount& count) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80 || shape.single(c)) continue;
    if (!shape.lead(c)) return false;
    if (i + 1 == text.size()) return !whole;
    const auto t = static_cast<unsigned char>(text[++i]);
    if (!shape.trail(t)) return false;
    ++count.pairs;
    count.common += shape.common(c, t) ? 1 : 0;
  }
  return true;
}

}  // namespace

bool IsUtf8(std::string_view text, bool whole) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      // Mostly ASCII: eight bytes at a time while none is from 0x80 up.
      while (i + 8 <= text.size() && AllAscii8(text.data() + i)) i += 8;
      continue;
    }
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range, short forms and surrogates excluded
    if (In(c, 0xC2, 0xDF)) {
      n = 1;
    } else if (In(c, 0xE0, 0xEF)) {
      n = 2;
      lo = c == 0xE0 ? 0xA0 : 0x80;
      hi = c == 0xED ? 0x9F : 0xBF;
    } else if (In(c, 0xF0, 0xF4)) {
      n = 3;
      lo = c == 0xF0 ? 0x90 : 0x80;
      hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k == text.size()) return !whole;
      const auto b = static_cast<unsigned char>(text[i + k]);
      if (k == 1 ? !In(b, lo, hi) : !In(b, 0x80, 0xBF)) return false;
    }
    i += n + 1;
  }
  return true;
}

TCodePageGuess GuessCodePage(std::string_view text, bool whole) {
  TCodePageGuess guess;
  if (IsUtf8(text, whole)) return guess;
  long best = 0;
  for (const TCodePageShape& shape : kShapes) {
    TCount count;
    if (!Count(shape, text, whole, count) || count.pairs == 0 || 2 * count.common < count.pairs) continue;
    if (count.common > best) {
      if (!guess.codepage.empty()) guess.alsoReads.push_back(guess.codepage);
      guess.codepage = shape.name;
      best = count.common;
    } else {
      guess.alsoReads.push_back(shape.name);
    }
  }
  return guess;
}
