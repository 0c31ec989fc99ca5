// Which double-byte code page a text that is not UTF-8 is written in, for a
// run whose locale has none. Tested by tests/code_page_guess_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct TCodePageGuess {
  // "cp932", "cp936", "cp949" or "cp950"; empty when the text is UTF-8
  // (ASCII included) or no double-byte code page reads it as text.
  std::string codepage;
  // The other code pages that read it whole, less likely: the same bytes
  // often read in more than one.
  std::vector<std::string> alsoReads;
};

// Guesses from text, an input's start; whole: the text is all of the input,
// else a character cut at its end is no fault. A code page reads the text
// when every byte from 0x80 up is part of one of its characters and at least
// half of its double-byte characters are of the ones its text mostly has
// (kana and the first level of kanji; the common hanzi; Hangul; ...); the
// code page with the most of those wins, the earlier in the order above on a
// tie.
TCodePageGuess GuessCodePage(std::string_view text, bool whole);

// True when text is UTF-8 (ASCII included), with a character cut at its end
// allowed unless whole.
bool IsUtf8(std::string_view text, bool whole);
