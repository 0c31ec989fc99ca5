#include "test_support.h"

namespace {

TEST(SliceTest, ClampsStartAndCount) {
  struct {
    const char* s;
    TPos start, count;
    const char* want;
  } cases[] = {
      {"abc", 0, 2, "ab"}, {"abc", 4, 1, ""},   {"abc", 1, -1, ""}, {"abc", 2, 100, "bc"},
      {"", 1, 5, ""},      {"abc", -7, 1, "a"}, {"abc", 3, 1, "c"}, {"abc", 1, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Slice(c.s, c.start, c.count), c.want) << c.s << " " << c.start;
}

TEST(FoldUpperTest, FoldsAsciiLettersOnly) {
  EXPECT_EQ(FoldUpper("select 1+x_y;"), "SELECT 1+X_Y;");
  const AnsiText high = "\x80\xE0\xE1\xFF{`@[";
  EXPECT_EQ(FoldUpper(high), high);
  // A trail byte in a..z is folded too: folding knows nothing of characters.
  EXPECT_EQ(FoldUpper("\x83\x61"), "\x83\x41");
}

TEST(ByteClassTest, EverythingIsSingleWithoutLeadBytes) {
  const AnsiText s = "\x95\x5C\x81";
  for (TPos i = 1; i <= 3; ++i) EXPECT_EQ(ByteClassAt(s, i), TByteClass::Single);
}

TEST(ByteClassTest, ShiftJisRuns) {
  CodePage cp("cp932");
  const AnsiText s = "\x95\x5C\x5C";
  EXPECT_EQ(ByteClassAt(s, 1), TByteClass::Lead);
  EXPECT_EQ(ByteClassAt(s, 2), TByteClass::Trail);
  EXPECT_EQ(ByteClassAt(s, 3), TByteClass::Single);
  // Two lead-range bytes in a row: the second is the first one's trail.
  const AnsiText run = "\x81\x81\x81\x41";
  EXPECT_EQ(ByteClassAt(run, 2), TByteClass::Trail);
  EXPECT_EQ(ByteClassAt(run, 3), TByteClass::Lead);
  EXPECT_EQ(ByteClassAt(run, 4), TByteClass::Trail);
  EXPECT_EQ(ByteClassAt(Bytes("\x81\0", 2), 2), TByteClass::Single);
}

TEST(FindOnBoundaryTest, PlainSearch) {
  struct {
    AnsiText needle, haystack;
    TPos want;
  } cases[] = {
      {"", "abc", 0},
      {"a", "", 0},
      {"b", "abcb", 2},
      {"aa", "xaaa", 2},
      {"x", "abc", 0},
      {"c", Bytes("ab\0c", 4), 0},   // the haystack ends at its NUL
      {Bytes("b\0z", 3), "abc", 2},  // so does the needle
  };
  for (const auto& c : cases) EXPECT_EQ(FindOnBoundary(c.needle, c.haystack), c.want) << c.haystack;
}

TEST(FindOnBoundaryTest, NeverStartsOnATrailByte) {
  CodePage cp("cp932");
  EXPECT_EQ(FindOnBoundary("\x5C", "\x95\x5C\x5C"), 3);
  // ア is 0x83 0x41: its trail byte is no "A"; the later one is.
  EXPECT_EQ(FindOnBoundary("A", "\x83\x41 A"), 4);
  EXPECT_EQ(FindOnBoundary("A", "\x83\x41"), 0);
  // Overlapping occurrences are all tried.
  EXPECT_EQ(FindOnBoundary("\x41\x41", "\x83\x41\x41"), 0);
  EXPECT_EQ(FindOnBoundary("\x41\x41", "\x83\x41\x41\x41"), 3);
}

TEST(FindFoldedTest, CountsWithinTheProbedPart) {
  EXPECT_EQ(FindFolded("sel", "x SELECT", 1), 3);
  EXPECT_EQ(FindFolded("SEL", "x select", 3), 1);
  EXPECT_EQ(FindFolded("SEL", "x select", 4), 0);
  EXPECT_EQ(FindFolded("a", "abc", 9), 0);
  CodePage cp("cp932");
  // Cut after the lead byte, the trail byte stands alone and counts as a boundary.
  EXPECT_EQ(FindFolded("A", "\x83\x41", 2), 1);
}

TEST(ReplaceAllTest, LeftToRightWithoutRescanning) {
  EXPECT_EQ(ReplaceAll("a&&b", "&", "&amp;"), "a&amp;&amp;b");
  EXPECT_EQ(ReplaceAll("plain", "&", "&amp;"), "plain");
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ReplaceAll("", "a", "b"), "");
  // Searches end at the first NUL, so nothing after it is replaced.
  EXPECT_EQ(ReplaceAll(Bytes("&\0&", 3), "&", "+"), Bytes("+\0&", 3));
}

TEST(LeadByteSetTest, FromLocale) {
  struct {
    const char* language;
    const char* charset;
    int lead;  // a byte expected in the set, or -1 for an empty set
    int notLead;
  } cases[] = {
      {"ja", "SHIFT_JIS", 0x81, 0xA0},   {"ja", "sjis", 0xFC, 0x80},
      {"ja", "WINDOWS-31J", 0xE0, 0xFD}, {"zh", "GBK", 0xFE, 0x80},
      {"zh", "GB2312", 0x81, 0xFF},      {"ko", "EUC-KR", 0xC0, 0x7F},
      {"zh", "BIG5-HKSCS", 0xA1, 0xFF},  {"ja", "UTF-8", -1, 0},
      {"en", "SHIFT_JIS", -1, 0},        {"C", "SJIS", -1, 0},
      {"POSIX", "CP936", -1, 0},         {"de", "ISO-8859-1", -1, 0},
      {"ru", "KOI8-R", -1, 0},
  };
  for (const auto& c : cases) {
    const TLeadByteSet set = LeadBytesForLocale(c.language, c.charset);
    if (c.lead < 0) {
      EXPECT_TRUE(set.IsEmpty()) << c.language << " " << c.charset;
    } else {
      EXPECT_TRUE(set.Contains(static_cast<unsigned char>(c.lead))) << c.charset;
      EXPECT_FALSE(set.Contains(static_cast<unsigned char>(c.notLead))) << c.charset;
    }
  }
}

TEST(LeadByteSetTest, ByName) {
  EXPECT_FALSE(SetLeadByteSetByName("latin1"));
  EXPECT_TRUE(LeadByteSet.IsEmpty());
  CodePage cp("cp936");
  EXPECT_TRUE(LeadByteSet.Contains(0x81));
  EXPECT_TRUE(LeadByteSet.Contains(0xFE));
  EXPECT_TRUE(SetLeadByteSetByName("none"));
  EXPECT_TRUE(LeadByteSet.IsEmpty());
}

TEST(SplitTextLinesTest, AllThreeLineEnds) {
  using V = std::vector<AnsiText>;
  EXPECT_EQ(SplitTextLines("a\r\nb\rc\nd"), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitTextLines("a\n"), (V{"a"}));
  EXPECT_EQ(SplitTextLines("a\n\n"), (V{"a", ""}));
  EXPECT_EQ(SplitTextLines("\r\r\n"), (V{"", ""}));
  EXPECT_EQ(SplitTextLines(""), V{});
}

}  // namespace
