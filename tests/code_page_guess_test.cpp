#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CodePageGuess.h"

namespace {

struct TCase {
  const char* name;
  std::string text;
  bool whole;
  const char* codepage;  // "" for none
};

// 表の説明 ー 表IN in Shift_JIS: 表's second byte is "\".
const std::string kShiftJis = "-- \x95\x5c\x82\xcc\x90\xe0\x96\xbe\nSELECT '\x81\x5b' FROM \x95\x5cIN;\n";
// 表的说明 中文 in GBK.
const std::string kGbk = "-- \xb1\xed\xb5\xc4\xcb\xb5\xc3\xf7\nSELECT '\xd6\xd0\xce\xc4' FROM t;\n";

TEST(CodePageGuess, TakesTheCodePageATextReadsWholeIn) {
  const TCase cases[] = {
      // UTF-8, ASCII included: nothing to guess.
      {"ascii", "SELECT 1;\n", true, ""},
      {"utf-8", "-- \xe8\xa1\xa8\xe3\x81\xae\nSELECT 1;\n", true, ""},
      {"utf-8 cut", "-- \xe8\xa1", false, ""},
      // Double-byte code pages.
      {"shift_jis", kShiftJis, true, "cp932"},
      {"half-width kana", "SELECT '\xb1\xb2\xb3 \x83\x41';\n", true, "cp932"},
      {"gbk", kGbk, true, "cp936"},
      {"shift_jis cut after a lead byte", kShiftJis + "\x95", false, "cp932"},
      // Nothing a double-byte code page reads as its text.
      {"shift_jis ending in a lead byte", kShiftJis + "\x95", true, ""},
      {"latin-1", "SELECT 'caf\xe9 cr\xe8me';\n", true, ""},
      {"latin-1 letters after", "SELECT 'd\xe9j\xe0';\n", true, ""},
      {"binary", std::string("\x00\xff\xfe\x80\x01", 5), true, ""},
      {"a lead byte alone", "a\xe8 b", false, ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(GuessCodePage(c.text, c.whole).codepage, c.codepage) << c.name;
  }
}

TEST(CodePageGuess, NamesTheOthersThatReadTheSameBytes) {
  // 한국어 in EUC-KR is also common hanzi in GBK: both are named.
  const TCodePageGuess korean = GuessCodePage("SELECT '\xc7\xd1\xb1\xb9\xbe\xee';\n", true);
  std::vector<std::string> named = korean.alsoReads;
  named.push_back(korean.codepage);
  EXPECT_NE(std::find(named.begin(), named.end(), "cp949"), named.end());
  EXPECT_NE(std::find(named.begin(), named.end(), "cp936"), named.end());
  EXPECT_EQ(std::find(GuessCodePage(kShiftJis, true).alsoReads.begin(),
                      GuessCodePage(kShiftJis, true).alsoReads.end(), "cp932"),
            GuessCodePage(kShiftJis, true).alsoReads.end());
}

TEST(CodePageGuess, Utf8) {
  EXPECT_TRUE(IsUtf8("", true));
  EXPECT_TRUE(IsUtf8("\xf0\x9f\x98\x80", true));
  EXPECT_FALSE(IsUtf8("\xf0\x9f\x98", true));
  EXPECT_TRUE(IsUtf8("\xf0\x9f\x98", false));
  EXPECT_FALSE(IsUtf8("\xc0\xaf", true));          // overlong
  EXPECT_FALSE(IsUtf8("a\xe8\xa1 b", false));      // cut short inside
  EXPECT_FALSE(IsUtf8("\xed\xa0\x80", true));      // a surrogate
  EXPECT_FALSE(IsUtf8("\xf4\x90\x80\x80", true));  // past U+10FFFF
  // ASCII is passed over in steps of eight bytes: what follows a run of it
  // is read at every place against those steps.
  for (std::size_t k = 0; k < 20; ++k) {
    const std::string ascii(k, 'a');
    EXPECT_TRUE(IsUtf8(ascii + "\xe3\x81\x82" + ascii, true)) << k;
    EXPECT_FALSE(IsUtf8(ascii + "\xc0\xaf" + ascii, true)) << k;
    EXPECT_FALSE(IsUtf8(ascii + "\xe3\x81", true)) << k;
    EXPECT_TRUE(IsUtf8(ascii + "\xe3\x81", false)) << k;
    EXPECT_FALSE(IsUtf8(ascii + "\x80" + std::string(16, 'b'), false)) << k;
  }
}

}  // namespace
