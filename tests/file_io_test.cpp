#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "temp_folder.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// runs: take whole runs of lines where the reader offers them, as
// qorvel-convert does, and single lines elsewhere; pieces: take those in
// pieces, joined here; the reader asks for bufferSize bytes a read.
std::vector<AnsiText> ReadAllLines(const std::string& bytes, std::size_t chunk, bool runs,
                                   bool pieces = false, std::size_t bufferSize = 1 << 16) {
  // A pipe delivers the input in pieces, so line ends fall across reads.
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::vector<AnsiText> lines;
  std::thread writer([&] {
    for (std::size_t i = 0; i < bytes.size(); i += chunk) {
      WriteAll(fds[1], std::string_view(bytes).substr(i, chunk));
    }
    close(fds[1]);
  });
  TLineReader reader(fds[0], bufferSize);
  AnsiText line;
  for (;;) {
    std::string_view run;
    if (runs && reader.NextLines(run)) {
      EXPECT_TRUE(!run.empty() && run.back() == '\n');
      EXPECT_EQ(run.find('\r'), std::string_view::npos);
      // The bytes past a run can be read, as the converter reads them in
      // blocks: under AddressSanitizer, a read past the buffer fails here.
      const volatile char* const past = run.data() + run.size();
      for (std::size_t k = 0; k < TLineReader::kReadablePast; ++k) static_cast<void>(past[k]);
      for (std::size_t at = 0, lf; at < run.size(); at = lf + 1) {
        lf = run.find('\n', at);
        lines.emplace_back(run.substr(at, lf - at));
      }
    } else if (pieces) {
      std::string_view piece;
      bool ends = false;
      if (!reader.NextPiece(piece, ends)) break;
      line.append(piece);
      if (ends) {
        lines.push_back(line);
        line.clear();
      }
    } else if (reader.Next(line)) {
      lines.push_back(line);
    } else {
      break;
    }
  }
  writer.join();
  close(fds[0]);
  return lines;
}

// Lines of every length up to well past the reader's look-ahead, ending in
// LF, CR LF or CR in turn.
std::string LinesOfEveryLength() {
  static const char* const kEnds[] = {"\n", "\r\n", "\r"};
  std::string text;
  for (std::size_t n = 0; n < 150; ++n) text += std::string(n, 'x') + kEnds[n % 3];
  return text;
}

// Lines of random lengths (blocks of sixteen bytes and across reads) with
// random ends, CRs and LFs in runs too.
std::string LinesOfRandomEnds() {
  static const char* const kEnds[] = {"\n", "\r\n", "\r", "\r\r", "\n\r"};
  std::mt19937 rng(11);
  std::string text;
  while (text.size() < 300000) text += std::string(rng() % 70, 'y') + kEnds[rng() % 5];
  return text;
}

TEST(LineReaderTest, SplitsLikeTheWholeText) {
  const std::string inputs[] = {
      LinesOfEveryLength(),
      LinesOfRandomEnds(),
      "",
      "\n",
      "a",
      "a\r\nb\rc\nd",
      "a\r",
      "a\r\r\n\n",
      "a\nb\n\nc\r\nd\ne\n",
      std::string("x\0y\n", 4),
      std::string(200000, 'q') + "\r\n",
      "a\rb\rc\r",
      "a\r\nb\r\nc\r\n\r\n",
      "\r\ra\r\rb\n\r\nc\r",
  };
  for (const std::string& in : inputs) {
    for (std::size_t chunk : {1, 2, 7, 1 << 20}) {
      for (bool runs : {false, true}) {
        for (bool pieces : {false, true}) {
          EXPECT_EQ(ReadAllLines(in, chunk, runs, pieces), SplitTextLines(in)) << chunk;
        }
      }
    }
    // Reads that fill a small buffer, so that runs end at its very end and
    // lines go on across many reads.
    for (bool pieces : {false, true})
      EXPECT_EQ(ReadAllLines(in, 1 << 20, true, pieces, 64), SplitTextLines(in));
  }
}

// Lines ended by a lone CR or by CR LF come in runs, as LF lines do, so that
// they are converted as quickly; a CR at the read's end waits for Next.
TEST(LineReaderTest, LinesOfEveryEndComeInRuns) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_TRUE(WriteAll(fds[1], "a\rb\r\nc\nd\r\r\ne\r"));
  close(fds[1]);
  TLineReader reader(fds[0]);
  std::string_view run;
  AnsiText line;
  ASSERT_TRUE(reader.Next(line));
  EXPECT_EQ(line, "a");
  ASSERT_TRUE(reader.NextLines(run));
  EXPECT_EQ(run, "b\nc\nd\n\n");
  EXPECT_FALSE(reader.NextLines(run));
  ASSERT_TRUE(reader.Next(line));
  EXPECT_EQ(line, "e");
  EXPECT_FALSE(reader.Next(line));
  close(fds[0]);
}

using TempDir = TempFolderTest;

constexpr TAtomicFile::Temporary kBothKinds[] = {TAtomicFile::Temporary::Unnamed,
                                                 TAtomicFile::Temporary::Named};

TEST_F(TempDir, CommitMovesTheWholeFileIntoPlace) {
  for (const auto kind : kBothKinds) {
    const std::string path = Path("out.html");
    fs::remove(path);
    {
      TAtomicFile f(path, kind);
      f.Write("abc");
      EXPECT_FALSE(fs::exists(path));
      EXPECT_TRUE(f.Commit(TAtomicFile::Mode::NoReplace));
    }
    EXPECT_EQ(Read(path), "abc");
    {
      TAtomicFile f(path, kind);
      f.Write("new");
      EXPECT_FALSE(f.Commit(TAtomicFile::Mode::NoReplace));
      // The file waits for another name.
      EXPECT_TRUE(f.CommitAs(Path("other.html"), TAtomicFile::Mode::NoReplace));
    }
    EXPECT_EQ(Read(path), "abc");
    EXPECT_EQ(Read(Path("other.html")), "new");
    fs::remove(Path("other.html"));
    {
      TAtomicFile f(path, kind);
      f.Write("new");
      EXPECT_TRUE(f.Commit(TAtomicFile::Mode::Replace));
    }
    EXPECT_EQ(Read(path), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
}

TEST_F(TempDir, ReplacedFileKeepsItsPermissions) {
  for (const auto kind : kBothKinds) {
    const std::string path = Path("private.html");
    Write("private.html", "old");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    {
      TAtomicFile f(path, kind);
      f.Write("new");
      EXPECT_TRUE(f.Commit(TAtomicFile::Mode::Replace));
    }
    EXPECT_EQ(Read(path), "new");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(TempDir, NameAsLongAsTheFolderAllows) {
  // The temporary name must fit wherever the target's does.
  const std::string path = Path(std::string(255, 'n'));
  for (const auto kind : kBothKinds) {
    TAtomicFile f(path, kind);
    f.Write("x");
    EXPECT_TRUE(f.Commit(TAtomicFile::Mode::Replace));
    EXPECT_EQ(Read(path), "x");
  }
}

TEST_F(TempDir, AbandonedFileLeavesNothing) {
  for (const auto kind : kBothKinds) {
    { TAtomicFile(Path("x"), kind).Write("partial"); }
    EXPECT_TRUE(fs::is_empty(dir_));
  }
}

TEST_F(TempDir, MissingFolderCannotBeCreated) {
  try {
    TAtomicFile f(Path("no/such.html"));
    FAIL();
  } catch (const TFileError& e) {
    EXPECT_EQ(e.When(), TFileError::Stage::Create);
    EXPECT_EQ(e.Path(), Path("no/such.html"));
    EXPECT_EQ(e.Reason(), "No such file or directory");
  }
}

}  // namespace
