// The line tables against a byte-by-byte reading of the same line, under
// every block kernel that runs here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>

#include "Converter.h"
#include "HtmlUnit.h"
#include "LineScan.h"

namespace {

// Bytes the tables react to, the edges of the letter and digit ranges, the
// other bytes of SQL words, and bytes of double-byte characters.
constexpr char kAlphabet[] = {' ', '\t', '(', ')', ';', '&',    '<',    '>',    '\'',  '-',
                              '/', '\0', 'a', 'Z', '@', '[',    '`',    '{',    '0',   '9',
                              ':', '_',  '$', '#', ',', '\x7F', '\x80', '\x83', '\xFF'};

std::vector<TKernel> Kernels() {
  std::vector<TKernel> kernels;
  for (const TKernel k : {TKernel::Bytes, TKernel::Sse2, TKernel::Avx2}) {
    if (Runs(k)) kernels.push_back(k);
  }
  return kernels;
}

std::string RandomLine(std::mt19937& rng) {
  // Lengths around block and word edges come up often.
  static constexpr std::size_t kLengths[] = {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200};
  std::size_t n = kLengths[rng() % std::size(kLengths)];
  if (rng() % 4 == 0) n = rng() % 300;
  std::string line(n, ' ');
  for (char& c : line) c = kAlphabet[rng() % std::size(kAlphabet)];
  return line;
}

void ExpectTablesOf(const TLineScan& scan, TRunBreaks breaks, const std::string& line,
                    const std::string& watched) {
  const std::string_view esc = scan.Line();
  EXPECT_EQ(esc, TQorvel::EscapeHtml(line));
  const auto delimiterAt = [&](std::size_t i) {
    if (i >= esc.size()) return true;
    const auto b = static_cast<unsigned char>(esc[i]);
    return breaks == TRunBreaks::Delimiters ? IsDelimiter(b) : !IsSqlWordByte(b);
  };
  for (std::size_t i = 0; i <= esc.size(); ++i) {
    std::size_t d = i;
    while (!delimiterAt(d)) ++d;
    ASSERT_EQ(scan.DelimiterFrom(i), d) << "at " << i;
    std::size_t r = i;
    while (r < esc.size() && (delimiterAt(r) || (r > 0 && !delimiterAt(r - 1)))) ++r;
    if (r < esc.size()) {
      ASSERT_EQ(scan.RunStartFrom(i), r) << "at " << i;
    } else {
      ASSERT_GE(scan.RunStartFrom(i), esc.size()) << "at " << i;
    }
  }
  for (char b : watched) {
    // A watched byte the line holds must never be reported missing, nor one it lacks as present.
    const bool holds = esc.find(b) != std::string_view::npos;
    EXPECT_EQ(scan.MayHold(std::string(1, b)), holds) << "byte " << static_cast<int>(b);
  }
}

TEST(LineScanTest, TablesMatchTheLineReadByteByByte) {
  std::mt19937 rng(31);
  // Few watched bytes are compared a block at a time, by as many compares as
  // the kernel is built for (4, 6 or 8); many are looked up byte by byte.
  for (const std::string& watched : {std::string("\0'-/", 4), std::string("\0'-/;&", 6),
                                     std::string("\0'-/;&()", 8), std::string("\0'-/;&()<>\x83\xFF", 12)}) {
    for (const TRunBreaks breaks : {TRunBreaks::Delimiters, TRunBreaks::NonWordBytes}) {
      for (const TKernel kernel : Kernels()) {
        TLineScan scan(breaks, kernel);
        for (char b : watched) scan.Watch(static_cast<unsigned char>(b));
        for (int i = 0; i < 3000; ++i) {
          const std::string line = RandomLine(rng);
          scan.Reset(line);
          ExpectTablesOf(scan, breaks, line, watched);
          if (HasFailure()) {
            FAIL() << "kernel " << static_cast<int>(kernel) << ", breaks " << static_cast<int>(breaks) << ", "
                   << watched.size() << " watched, line of " << line.size() << " bytes";
          }
        }
      }
    }
  }
}

TEST(LineScanTest, EveryKernelReadsEveryByteValueAsTheTablesDo) {
  // Runs of consecutive byte values, so that each value stands at many places
  // in a block; short runs without a byte to escape take the one-block path.
  std::vector<std::string> lines;
  for (const std::size_t n : {1, 17, 32, 33, 61, 64, 65, 200, 256}) {
    for (unsigned start = 0; start < 256; start += 5) {
      std::string line;
      for (unsigned k = 0; line.size() < n; ++k) {
        const auto b = static_cast<unsigned char>((start + k) % 256);
        if (n <= 64 && IsEscaped(b)) continue;
        line.push_back(static_cast<char>(b));
      }
      lines.push_back(line);
    }
  }
  std::string watched("\0'-", 3);
  std::string many = watched;
  for (int b = 0x80; b < 0x88; ++b) many.push_back(static_cast<char>(b));
  for (const std::string& w : {watched, many}) {
    for (const TRunBreaks breaks : {TRunBreaks::Delimiters, TRunBreaks::NonWordBytes}) {
      for (const TKernel kernel : Kernels()) {
        TLineScan scan(breaks, kernel);
        ASSERT_EQ(scan.Kernel(), kernel);
        for (char b : w) scan.Watch(static_cast<unsigned char>(b));
        for (const std::string& line : lines) {
          scan.Reset(line);
          ExpectTablesOf(scan, breaks, line, w);
          if (HasFailure()) {
            FAIL() << "kernel " << static_cast<int>(kernel) << ", breaks " << static_cast<int>(breaks)
                   << ", line of " << line.size() << " bytes from " << static_cast<int>(line[0] & 0xFF);
          }
        }
      }
    }
  }
}

TEST(LineScanTest, EveryKernelEscapesAsTheConverterDoes) {
  // Lines of every length around the blocks, with bytes to escape crowded,
  // rare (most blocks of 16 or 64 without one) or absent, appended after
  // text already held.
  std::mt19937 rng(71);
  for (const TKernel kernel : Kernels()) {
    for (int t = 0; t < 3000; ++t) {
      std::string line = RandomLine(rng);
      if (t % 3 == 1) {
        for (char& c : line) c = rng() % 40 == 0 ? "&<>"[rng() % 3] : 'a';
      } else if (t % 3 == 2) {
        std::replace_if(
            line.begin(), line.end(), [](char c) { return IsEscaped(static_cast<unsigned char>(c)); }, 'x');
      }
      std::string want = "held ";
      std::string got = want;
      TQorvel::EscapeHtmlTo(line, want);
      EscapeTo(kernel, line, got);
      ASSERT_EQ(got, want) << "kernel " << static_cast<int>(kernel) << ", a line of " << line.size()
                           << " bytes";
    }
  }
}

TEST(LineScanTest, BlockTablesMatchTheTextReadByteByByte) {
  // Texts of many lines, with every byte value, and the bytes from 0x80 up
  // stopping a line or not; with none, few and many watched bytes, NUL
  // among them or not, one count for each way the kernel compares them.
  std::mt19937 rng(47);
  const std::string sets[] = {"",
                              std::string("\0", 1),
                              "'-",
                              std::string("\0'-/", 4),
                              std::string("\0'-/;", 5),
                              std::string("\0'-/;&(", 7),
                              std::string("\0'-/;&()", 8),
                              "'-/;&()<",
                              std::string("\0'-/;&()<>\x83\xFF", 12)};
  for (const std::string& watched : sets) {
    TWatchedBytes set;
    for (char b : watched) set.Add(static_cast<unsigned char>(b));
    for (const TRunBreaks breaks : {TRunBreaks::Delimiters, TRunBreaks::NonWordBytes}) {
      for (const bool high : {false, true}) {
        for (const TKernel kernel : Kernels()) {
          for (int i = 0; i < 300; ++i) {
            std::string text;
            for (std::size_t n = rng() % 400; text.size() < n;) {
              const unsigned r = rng() % 8;
              text.push_back(r == 0  ? '\n'
                             : r < 4 ? kAlphabet[rng() % std::size(kAlphabet)]
                                     : static_cast<char>(rng()));
            }
            const std::size_t n = text.size();
            text.append(kKernelPadding, '\n');  // the padding must not count
            TBlockTables t;
            BuildBlockTables(kernel, text.data(), n, breaks, set, high, t);
            const auto bit = [](const std::vector<std::uint64_t>& v, std::size_t i) {
              return (v[i / 64] >> (i % 64) & 1) != 0;
            };
            for (std::size_t k = 0; k < 64 * ((n + 63) / 64 + 1); ++k) {
              const bool in = k < n;
              const auto b = in ? static_cast<unsigned char>(text[k]) : 0;
              const auto ends = [&](std::size_t j) {
                if (j >= n) return true;
                const auto c = static_cast<unsigned char>(text[j]);
                return c == '\n' || (breaks == TRunBreaks::Delimiters ? IsDelimiter(c) : !IsSqlWordByte(c));
              };
              ASSERT_EQ(bit(t.breaks, k), ends(k)) << k;
              ASSERT_EQ(bit(t.runStarts, k), in && !ends(k) && (k == 0 || ends(k - 1))) << k;
              ASSERT_EQ(bit(t.lfs, k), k == n || (in && b == '\n')) << k;
              const bool stops = IsEscaped(b) || b == 0 ||
                                 watched.find(static_cast<char>(b)) != std::string::npos ||
                                 (high && b >= 0x80);
              ASSERT_EQ(bit(t.stops, k), in && stops)
                  << k << ", kernel " << static_cast<int>(kernel) << ", " << watched.size() << " watched";
              ASSERT_EQ(bit(t.escapes, k), in && IsEscaped(b)) << k;
              ASSERT_EQ(bit(t.watched, k), in && watched.find(static_cast<char>(b)) != std::string::npos)
                  << k << ", kernel " << static_cast<int>(kernel) << ", " << watched.size() << " watched";
            }
          }
        }
      }
    }
  }
}

TEST(LineScanTest, LinesTakeTheSameTablesFromTheirBlock) {
  // Lines of a block, short and long, one after another in the same scan,
  // against the tables the scan makes of each line alone; those with a byte
  // to escape are escaped at once.
  std::mt19937 rng(53);
  for (const std::string& watched : {std::string("\0'-/", 4), std::string("\0'-/;&()<>\x83\xFF", 12)}) {
    TWatchedBytes set;
    for (char b : watched) set.Add(static_cast<unsigned char>(b));
    for (const TRunBreaks breaks : {TRunBreaks::Delimiters, TRunBreaks::NonWordBytes}) {
      for (const TKernel kernel : Kernels()) {
        TLineScan scan(breaks, kernel);
        for (char b : watched) scan.Watch(static_cast<unsigned char>(b));
        std::vector<std::string> lines;
        std::string text;
        for (int i = 0; i < 400; ++i) {
          lines.push_back(RandomLine(rng));
          text += lines.back() + "\n";
        }
        const std::size_t n = text.size();
        text.append(kKernelPadding, '\0');
        TBlockTables tables;
        BuildBlockTables(kernel, text.data(), n, breaks, scan.Watched(), false, tables);
        std::size_t from = 0;
        for (const std::string& line : lines) {
          const bool plain =
              scan.ResetFromBlock(std::string_view(text).substr(from, line.size()), tables, from);
          ASSERT_EQ(plain, TQorvel::EscapeHtml(line) == line) << "line of " << line.size() << " bytes";
          // A line turned down is escaped with no first look of its own.
          if (!plain) scan.ResetEscaped(std::string_view(text).substr(from, line.size()));
          ExpectTablesOf(scan, breaks, line, watched);
          const std::size_t nul = line.find('\0');
          EXPECT_EQ(scan.NextNul(1), nul == std::string::npos
                                         ? scan.Length() + 1
                                         : static_cast<TPos>(scan.Line().find('\0')) + 1);
          // Read word by word, the bytes past the line end runs and start none.
          const std::size_t size = scan.Line().size();
          const std::size_t past = 64 * ((size + 63) / 64);
          for (std::size_t k = size; k < past + 64; ++k) {
            ASSERT_EQ(scan.DelimiterBits(k / 64) >> (k % 64) & 1, 1u) << "past the end at " << k;
            ASSERT_EQ(scan.RunStartBits(k / 64) >> (k % 64) & 1, k == past ? 1u : 0u)
                << "past the end at " << k;
          }
          if (HasFailure()) {
            FAIL() << "kernel " << static_cast<int>(kernel) << ", breaks " << static_cast<int>(breaks) << ", "
                   << watched.size() << " watched, line of " << line.size() << " bytes";
          }
          from += line.size() + 1;
        }
      }
    }
  }
}

TEST(LineScanTest, FindsWhatTheFoldedSearchFindsUnderEveryCodePage) {
  // From every base of random lines with lead bytes, second bytes that are
  // quotes or letters, and NULs: the place FindFolded gives, the same from
  // the search in place where it applies, and no occurrence from a later
  // base up to the NUL when none was passed over.
  std::mt19937 rng(59);
  constexpr char kBytes[] = {'\'', '-', 'a', 'A', 'x', ' ', '\0', '\x83', '\x81', '\x5C', '0'};
  for (const char* codePage : {"none", "cp932"}) {
    ASSERT_TRUE(SetLeadByteSetByName(codePage));
    TLineScan scan;
    scan.Watch(0);
    for (const char b : {'\'', '-', 'A', 'a', 'X', 'x'}) scan.Watch(static_cast<unsigned char>(b));
    for (int i = 0; i < 400; ++i) {
      std::string line(rng() % 70, ' ');
      for (char& c : line) c = kBytes[rng() % std::size(kBytes)];
      // Half the lines hold no NUL, as most do.
      if (i % 2 == 0) std::replace(line.begin(), line.end(), '\0', ' ');
      scan.Reset(line);
      for (const std::string needle : {"'", "-", "--", "\x5C'", "A", "X'"}) {
        for (TPos base = 1; base <= scan.Length() + 1; ++base) {
          bool passedOver = false;
          const TPos got = scan.Find(needle, base, passedOver);
          const TPos r = FindFolded(needle, line, base);
          ASSERT_EQ(got, r == 0 ? 0 : base - 1 + r)
              << codePage << ", needle " << needle << " from " << base << " in a line of " << line.size();
          // The search the probes make in place, where it applies, answers alike.
          if (scan.FindsInPlace(needle)) {
            ASSERT_EQ(scan.FindInPlace(needle, base), got) << needle << " from " << base;
          }
          if (TLineScan::TakesInPlace(needle) && scan.ReadsCharactersInPlace()) {
            bool passed = false;
            ASSERT_EQ(scan.FindCharactersInPlace(needle, base, passed), got) << needle << " from " << base;
            ASSERT_EQ(passed, passedOver) << needle << " from " << base;
          }
          if (got != 0 || passedOver) continue;
          for (TPos later = base + 1; later <= scan.NextNul(base) && later <= scan.Length(); ++later) {
            ASSERT_EQ(scan.Find(needle, later), 0) << codePage << ", needle " << needle << " from " << later;
          }
        }
      }
    }
  }
  SetLeadByteSetByName("none");
}

TEST(LineScanTest, PairSearchesAnswerFromAnyPlaceInAnyOrder) {
  // The places of a pair are kept for the line and shared by every search
  // for it: searches from random places, forwards, backwards and past what
  // was read, for several pairs at once, against a plain reading; over a
  // line with more places than are kept, and the next line, of its size;
  // up to the line's end or short of it; by every kernel.
  constexpr char kBytes[] = {'r', 'R', 'b', '\'', '"', 'x'};
  const std::array<std::array<char, 3>, 4> kPairs = {
      {{'R', 'r', '\''}, {'B', 'b', '"'}, {'\'', '\'', '\''}, {'X', 'x', 'x'}}};
  for (const TKernel kernel : Kernels()) {
    std::mt19937 rng(61);
    TLineScan scan(TRunBreaks::Delimiters, kernel);
    // The second line is mostly quotes: more places than are kept. In the
    // last, a pair stands rarely, so that most steps of 64 bytes hold none.
    using TLine = std::pair<std::size_t, unsigned>;  // its size, and how many of kBytes it is made of
    for (const auto& [size, kinds] : {TLine{5000, 6}, TLine{30000, 2}, TLine{30000, 6}, TLine{30000, 0}}) {
      std::string line(size, ' ');
      for (char& c : line)
        c = kinds == 0 ? (rng() % 200 == 0 ? kBytes[rng() % 6] : ' ')
                       : kBytes[rng() % kinds + (kinds == 2 ? 2 : 0)];
      scan.Reset(line);
      for (int q = 0; q < 3000; ++q) {
        const auto& [prev, prevLower, last] = kPairs[rng() % kPairs.size()];
        const std::size_t end = rng() % 4 == 0 ? 2 + rng() % (size - 2) : size;
        const std::size_t at = 1 + rng() % (end - 1);
        std::size_t want = at;
        while (want < end && !(line[want] == last && (line[want - 1] == prev || line[want - 1] == prevLower)))
          ++want;
        ASSERT_EQ(scan.FindAfterEither(prev, prevLower, last, at, end), want)
            << "from " << at << " to " << end << " in a line of " << size << ", kernel "
            << static_cast<int>(kernel);
      }
    }
  }
}

TEST(LineScanTest, PairsHeldAnswerForEveryLineAndLastByte) {
  // Lines one after another in the same scan, of every length around the
  // blocks, asked pairs in random order, their last bytes more than are read
  // in one pass, some asked first in the middle of a line, against a plain
  // reading. Two of the last bytes are watched: a line that lacks one is
  // known to without a pass. A line of up to one step of 64 bytes is read
  // for each pair by the kernel; padding of quotes past a line must not
  // count. By every kernel.
  constexpr char kBytes[] = {'r', 'R', 'b', 'B', '\'', '"', '`', 'x', 'a',
                             'b', 'c', 'd', 'e', 'f',  'g', 'h', 'i'};
  for (const TKernel kernel : Kernels()) {
    std::mt19937 rng(67);
    TLineScan scan(TRunBreaks::Delimiters, kernel);
    scan.Watch('\'');
    scan.Watch('`');
    for (int l = 0; l < 600; ++l) {
      std::string line = RandomLine(rng);
      // Every other line, with nothing to escape, is read where it stands.
      for (char& c : line) {
        if (l % 2 == 1 || rng() % 2 == 0) c = kBytes[rng() % std::size(kBytes)];
      }
      if (l % 2 == 0) {
        scan.Reset(line);
      } else {
        line.append(TLineScan::kPadding, '\'');  // past the line: must not count
        scan.ResetInPlace(std::string_view(line).substr(0, line.size() - TLineScan::kPadding));
        line.resize(line.size() - TLineScan::kPadding);
      }
      const std::string_view esc = scan.Line();
      for (int q = 0; q < 12; ++q) {
        const char prev = kBytes[rng() % std::size(kBytes)];
        const char prevLower = prev >= 'A' && prev <= 'Z' ? static_cast<char>(prev + 0x20) : prev;
        // Three last bytes at first; from the middle on, more than are read in one pass.
        const char last = kBytes[4 + rng() % (l < 300 ? 3 : std::size(kBytes) - 4)];
        bool want = false;
        for (std::size_t i = 1; i < esc.size(); ++i) {
          want = want || (esc[i] == last && (esc[i - 1] == prev || esc[i - 1] == prevLower));
        }
        ASSERT_EQ(scan.HoldsPair(prev, prevLower, last), want)
            << "line " << l << ": " << prev << last << " in \"" << esc << "\", kernel "
            << static_cast<int>(kernel);
      }
    }
  }
}

TEST(LineScanTest, ListsOverlappingOccurrencesOfEveryNeedle) {
  // Short needles are compared in place, long ones listed in one pass: both
  // must give every occurrence, overlapping ones included.
  TLineScan scan;
  const std::string line = std::string(40, 'A') + "B" + std::string(25, 'A') + "AB" + std::string(30, 'A');
  scan.Reset(line);
  for (const std::string& needle :
       {std::string("AA"), std::string(16, 'A'), std::string(17, 'A'), std::string(20, 'A') + "B",
        std::string(3, 'A') + "B" + std::string(20, 'A')}) {
    std::vector<TPos> want;
    for (std::size_t at = line.find(needle); at != std::string::npos; at = line.find(needle, at + 1)) {
      want.push_back(static_cast<TPos>(at) + 1);
    }
    TOccurrences occurrences;
    scan.ListOccurrences(needle, occurrences);
    std::vector<TPos> got;
    const TPos end = static_cast<TPos>(line.size()) + 1;
    for (TPos at = occurrences.FirstFrom(1, end); at != 0; at = occurrences.FirstFrom(at + 1, end)) {
      got.push_back(at);
    }
    EXPECT_EQ(got, want) << needle;
  }
}

// A few occurrences are kept in a list, many in a bit per byte: both answer
// every search between any two places as the occurrences themselves do.
TEST(LineScanTest, OccurrencesAnswerAlikeFewOrCrowded) {
  constexpr TPos kLength = 300;
  TOccurrences occurrences;  // one for all, as a rule keeps it from line to line
  for (const TPos every : {97, 1, 3, 50}) {
    occurrences.Clear(kLength);
    std::vector<bool> at(kLength + 2, false);
    for (TPos p = 2; p <= kLength; p += every) {
      occurrences.Add(p);
      at[static_cast<std::size_t>(p)] = true;
    }
    for (TPos from = 1; from <= kLength + 1; ++from) {
      for (TPos end = from; end <= kLength + 1; ++end) {
        TPos want = 0;
        for (TPos p = from; p < end && want == 0; ++p) want = at[static_cast<std::size_t>(p)] ? p : 0;
        ASSERT_EQ(occurrences.FirstFrom(from, end), want) << every << " " << from << " " << end;
      }
    }
  }
}

}  // namespace
