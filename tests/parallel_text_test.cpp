// A text converted in parts on several threads against the same text through
// one converter, with parts small enough that the cuts fall inside every
// kind of token.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Converter.h"
#include "ParallelText.h"

namespace {

class TStringSink : public TSink {
 public:
  std::string all;

 protected:
  void Emit(std::string_view data) override { all += data; }
};

// The page's lines as one converter writes them.
std::string OneConverter(TQorvel& converter, const std::string& text, TLineEnd end) {
  TStringSink sink;
  converter.BeginText(end);
  converter.SetOutputSink(&sink);
  converter.AppendLines(text, sink.Buffer());
  converter.EndText(sink.Buffer());
  converter.SetOutputSink(nullptr);
  sink.Flush();
  return sink.all;
}

// The same in parts: runs of whole lines of up to shape.read bytes as the
// reader gives them, and now and then a line in pieces, as the first line of
// a read or a long line comes.
std::string InParts(TQorvel& converter, const std::string& text, TLineEnd end, std::size_t threads,
                    TParallelText::TShape shape, std::mt19937& rng) {
  TStringSink sink;
  converter.BeginText(end);
  converter.SetOutputSink(&sink);
  // Runs are read past their end, as the reader's are.
  const std::string padded = text + std::string(TQorvel::kLinePadding, '\0');
  {
    TParallelText parts(converter, threads, end, sink, shape);
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t lf = text.find('\n', at);
      if (lf == std::string::npos) lf = text.size();
      // A run holds whole lines, each ended by LF.
      if (lf == text.size() || rng() % 5 == 0 || lf - at > shape.read) {
        for (std::size_t p = at; p < lf;) {
          const std::size_t n = std::min<std::size_t>(lf - p, 1 + rng() % (shape.longLine + 1));
          parts.AddPiece({padded.data() + p, n}, false);
          p += n;
        }
        parts.AddPiece({}, true);
        at = lf + 1;
        continue;
      }
      std::size_t runEnd = lf + 1;
      while (runEnd < text.size()) {
        const std::size_t next = text.find('\n', runEnd);
        if (next == std::string::npos || next + 1 - at > shape.read || rng() % 8 == 0) break;
        runEnd = next + 1;
      }
      parts.AddLines({padded.data() + at, std::min(runEnd, text.size()) - at});
      at = runEnd;
    }
    TQorvel& last = parts.Finish();
    last.EndText(sink.Buffer());
    last.SetOutputSink(nullptr);
  }
  converter.SetOutputSink(nullptr);
  sink.Flush();
  return sink.all;
}

// Lines that open and close every kind of token of the shipped sets, many
// of them left open over several lines.
std::string RandomText(std::mt19937& rng, std::size_t lines) {
  static const char* const kPieces[] = {
      "SELECT ", "from ", "x",     "'a''b' ", "'open",  "close' ", "-- c",   "/* d */", "*/",      "/*",
      "(",       ")",     ";",     "&",       "<",      ">",       " ",      "\\",      "\"",      "\"n",
      "$$",      "$_$",   "E'",    "q'[x]' ", "`a``b`", "[n]]m]",  "#",      "--\t",    "$1",      "REM ",
      "U&'",     "//",    "r'x' ", "'''",     "\"\"\"", "\t",      "WHERE ", "1",       "\x83\x5C"};
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::size_t kind = rng() % 16;
    if (kind == 0) {
      // Now and then a block of data long enough to hold several cuts.
      text += "COPY t FROM stdin;\n1\t'a\n2\t/* b\n";
      for (std::size_t k = 0, n = rng() % 4 == 0 ? 20 + rng() % 60 : 0; k < n; ++k) text += "3\t;\n\n";
      if (rng() % 2) text += "\\.\n";
      continue;
    }
    if (kind == 1) {
      text += ";\n\n";
      continue;
    }
    if (kind == 3) {
      // Rows of values as long as several windows, cut where rows begin; now
      // and then a few such lines in a row, the next read while the last is
      // held, a token left open from one to the next, and some with nowhere
      // to cut, one window long.
      for (std::size_t r = rng() % 4 == 0 ? 2 + rng() % 3 : 1; r > 0; --r) {
        const char* const row = rng() % 3 == 0 ? "), (" : "),(";
        text += "INSERT INTO t VALUES (1";
        for (std::size_t k = 0, n = 5 + rng() % 200; k < n; ++k) {
          text += row;
          for (std::size_t m = rng() % 6; m > 0; --m) text += kPieces[rng() % std::size(kPieces)];
          // A NUL ends every search of the line from before it.
          if (rng() % 400 == 0) text += '\0';
        }
        text += ");\n";
      }
      continue;
    }
    if (kind == 2) {
      // Lines of comments that nest and close by turns, so that where a set
      // nests them the depth moves from cut to cut, now and then below the
      // depth a part began at.
      for (std::size_t k = 0, n = 20 + rng() % 60; k < n; ++k) {
        for (std::size_t m = rng() % 3; m > 0; --m) text += "/* ";
        text += rng() % 4 == 0 ? "$$ x" : "y";
        for (std::size_t m = rng() % 3; m > 0; --m) text += " */";
        text += "\n";
      }
      continue;
    }
    for (std::size_t k = 0, n = rng() % 12; k < n; ++k) text += kPieces[rng() % std::size(kPieces)];
    if (rng() % 3 == 0) text += ";";
    text += "\n";
  }
  return text;
}

std::vector<std::string> ShippedSets() {
  std::vector<std::string> sets = {std::string(QORVEL_SOURCE_DIR) + "/dat/"};
  for (const auto& entry : std::filesystem::directory_iterator(std::string(QORVEL_SOURCE_DIR) + "/rules"))
    sets.push_back(entry.path().string() + "/");
  return sets;
}

TEST(ParallelTextTest, PartsMatchOneConverterUnderEveryShippedSet) {
  std::mt19937 rng(20270103);
  for (const std::string& set : ShippedSets()) {
    TQorvel one(set);
    TQorvel own(set);
    for (int round = 0; round < 40; ++round) {
      const std::string text = RandomText(rng, 150 + rng() % 300);
      const TLineEnd end = round % 3 == 2 ? TLineEnd::CrLf : TLineEnd::Lf;
      const std::string want = OneConverter(one, text, end);
      // Parts of a few bytes to a few lines, so that cuts fall everywhere;
      // long lines of a few bytes too, and a thread's steps, so that it
      // stops anywhere in a part whose guess moves.
      const TParallelText::TShape shape{1 + rng() % 400, 16 + rng() % 300, 64 + rng() % 2000, 0,
                                        false,           1 + rng() % 600,  1 + rng() % 300};
      const std::size_t threads = 1 + round % 4;
      EXPECT_EQ(InParts(own, text, end, threads, shape, rng), want)
          << set << " round " << round << " threads " << threads << " part " << shape.part << " long line "
          << shape.longLine << " read " << shape.read;
    }
  }
}

// A long line of rows of values, as a dump writes one: tokens of every kind,
// most of them closed, now and then one that runs on to the line's end.
std::string RandomLongLine(std::mt19937& rng, std::size_t size) {
  static const char* const kClosed[] = {
      "'a''b'", "/* d */", "\"n\"",  "`a``b`", "[n]]m]", "q'[x]'",  "$$ x $$", "$_$ y $_$", "E'a\\'b'",
      "1.5",    "x",       "SELECT", " ",      "(",      ")",       ",",       "&",         "<",
      ">",      "\t",      "\\",     "'<&>'",  "NULL",   "(* e *)", "$1",      "U&'c'"};
  static const char* const kOpen[] = {"-- c", "'open", "/*", "\"", "$$", "#"};
  std::string line = "INSERT INTO t VALUES (";
  while (line.size() < size) {
    line += rng() % 4000 == 0 ? kOpen[rng() % std::size(kOpen)] : kClosed[rng() % std::size(kClosed)];
    if (rng() % 6 == 0) line += "),(";
  }
  return line;
}

// A line converted window by window, each from where the one before ended,
// is the line converted whole; and a window begun afresh where the text is
// at rest converts as the converter that got there.
TEST(WindowTest, WindowsOneAfterAnotherAreTheWholeLine) {
  std::mt19937 rng(20270104);
  std::size_t checked = 0;
  std::size_t fresh = 0;
  for (const std::string& set : ShippedSets()) {
    TQorvel whole(set);
    TQorvel windows(set);
    TQorvel other(set);
    // A short line, or one of words alone, in one window.
    for (const std::string line : {"SELECT a FROM t WHERE b = 'c'; -- d", "SELECT a FROM t"}) {
      const std::string padded = line + std::string(TQorvel::kLinePadding, '\0');
      AnsiText want;
      AnsiText got;
      whole.BeginText(TLineEnd::Lf);
      whole.AppendLine(line, want);
      windows.BeginText(TLineEnd::Lf);
      EXPECT_EQ(windows.AppendWindow({padded.data(), line.size()}, 0, line.size(), got), line.size()) << line;
      EXPECT_EQ(got, want) << set << " " << line;
    }
    for (int round = 0; round < 12; ++round) {
      const std::string line = RandomLongLine(rng, 20000 + rng() % 40000);
      const std::string padded = line + std::string(TQorvel::kLinePadding, '\0');
      const std::string_view view(padded.data(), line.size());
      ASSERT_TRUE(windows.InWindows(view));
      AnsiText want;
      whole.BeginText(TLineEnd::Lf);
      whole.AppendLine(line, want);
      whole.EndText(want);
      AnsiText got;
      windows.BeginText(TLineEnd::Lf);
      bool sound = true;
      for (std::size_t at = 0; at < line.size() && sound;) {
        const std::size_t stop = at + 1 + rng() % 6000;
        const std::size_t before = got.size();
        const bool rest = at > 0 && windows.AtRest();
        const std::size_t next = windows.AppendWindow(view, at, stop, got);
        sound = next != SIZE_MAX;
        if (!sound) break;
        EXPECT_GE(next, std::min(stop, line.size())) << set << " round " << round << " at " << at;
        if (rest) {
          // From rest, a converter begun afresh.
          AnsiText mine;
          other.BeginText(TLineEnd::Lf);
          EXPECT_EQ(other.AppendWindow(view, at, stop, mine), next)
              << set << " round " << round << " at " << at;
          EXPECT_EQ(mine, got.substr(before)) << set << " round " << round << " at " << at;
          ++fresh;
        }
        at = next;
      }
      if (!sound) continue;
      windows.EndText(got);
      EXPECT_EQ(got, want) << set << " round " << round;
      ++checked;
    }
  }
  // Most windows of these lines can tell.
  EXPECT_GT(checked, 50U);
  EXPECT_GT(fresh, 500U);
  // A line read as its windows would not read it.
  TQorvel converter(std::string(QORVEL_SOURCE_DIR) + "/rules/postgresql/");
  for (const std::string_view line :
       {std::string_view("SELECT 1,(2),\0(3)", 17), std::string_view("COPY t FROM stdin;")}) {
    EXPECT_FALSE(converter.InWindows(line)) << line;
  }
}

TEST(ParallelTextTest, TextsOfNoneOneAndManyParts) {
  // A text that ends inside a comment, one that fits one part, an empty
  // one and one of empty lines: what the page writer closes and ends.
  TQorvel one(std::string(QORVEL_SOURCE_DIR) + "/dat/");
  TQorvel own(std::string(QORVEL_SOURCE_DIR) + "/dat/");
  std::mt19937 rng(5);
  for (const std::string& text : {std::string(), std::string("\n\n\n"), std::string("SELECT 1;\n"),
                                  std::string("/* open\n") + std::string(5000, 'x') + "\nstill\n",
                                  std::string("SELECT 'a\nb' FROM t;\n")}) {
    for (const std::size_t part : {std::size_t{1}, std::size_t{16} << 10}) {
      EXPECT_EQ(InParts(own, text, TLineEnd::Lf, 3, {part, 64, 256, false, 0, false}, rng),
                OneConverter(one, text, TLineEnd::Lf))
          << "[" << text.substr(0, 40) << "] part " << part;
    }
  }
}

}  // namespace
