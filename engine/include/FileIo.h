// Reading input line by line and writing files whole or not at all.
// Tested by tests/file_io_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "TextOps.h"

// Reads a file descriptor line by line; lines end at CR LF, a lone CR or a
// lone LF, and a line break at the very end adds no empty line. Lines are
// never cut, whatever their length; memory is bounded by the longest line.
class TLineReader {
 public:
  // bufferSize: bytes asked of each read; small sizes are for tests.
  // The buffer is left as it is until read into: a small input touches only
  // its first page.
  explicit TLineReader(int fd, std::size_t bufferSize = 1 << 16)
      : fd_(fd),
        buf_(std::make_unique_for_overwrite<char[]>(bufferSize + kReadablePast)),
        bufSize_(bufferSize) {}
  // How many readable bytes, of no meaning, follow the lines NextLines gives,
  // so that they can be read in blocks where they stand.
  static constexpr std::size_t kReadablePast = 64;
  // Puts the next line into line and returns true, or returns false at the
  // end of the input. Throws std::system_error when reading fails.
  bool Next(AnsiText& line);
  // The same without a copy: line stays valid until the next call.
  bool Next(std::string_view& line);
  // As many whole lines as the last read holds from here on, each ended by
  // LF, CR LF or a lone CR and given here as ended by LF; lines stays valid
  // until the next call. False, taking nothing, when the next line goes on
  // past the read or may (a CR at the read's end): Next takes that one.
  bool NextLines(std::string_view& lines);
  // The next line, or the part of it that the last read holds when it goes
  // on past it, so that a long line need not be held whole: ends tells
  // whether the piece ends its line (a line that the input's end ends has an
  // empty last piece). The pieces of a line, one after another, are what
  // Next gives; a line begun here is finished here. piece stays valid until
  // the next call. False, taking nothing, at the end of the input.
  bool NextPiece(std::string_view& piece, bool& ends);
  // How many bytes have been read from the descriptor so far.
  std::uint64_t BytesRead() const { return bytesRead_; }

 private:
  bool Fill();
  void FindCr();
  std::size_t CrFrom(std::size_t from) const;  // the first CR from there, or end_

  int fd_;
  std::unique_ptr<char[]> buf_;
  std::size_t bufSize_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::size_t nextCr_ = 0;  // the first CR at or after pos_, or end_; stale when below pos_
  bool eof_ = false;
  bool skipLf_ = false;  // the last line ended at a CR whose LF may follow
  bool inLine_ = false;  // NextPiece gave a piece that did not end its line
  std::string spill_;    // a line that runs over more than one read
  static constexpr std::size_t kFirstSpill = std::size_t{4} << 20;  // its first room
  std::uint64_t bytesRead_ = 0;
};

// A file written whole or not at all: the bytes go to a temporary file in the
// target's folder, which Commit moves into place. Until then the target is
// untouched, and a writer destroyed without a commit leaves nothing behind.
// Where the file system allows, the temporary file has no name until the
// commit links it in, so that even a killed program leaves nothing.
class TAtomicFile {
 public:
  enum class Mode { Replace, NoReplace };
  // Unnamed: no name until the commit, where the file system allows (else
  // Named); Named: a hidden name in the target's folder from the start.
  enum class Temporary { Unnamed, Named };
  // Throws TFileError (Stage::Create) when the temporary file cannot be made.
  explicit TAtomicFile(std::string path, Temporary temporary = Temporary::Unnamed);
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  // Throws TFileError (Stage::Write).
  void Write(std::string_view data);
  // Makes the file durable and moves it to target, a path in the same folder.
  // Replace gives it the permission bits of the file it replaces (and, run
  // as root, its owner and group). With NoReplace an existing file keeps its
  // place and the call returns false; the written file stays ready for
  // another target. Throws TFileError.
  bool CommitAs(const std::string& target, Mode mode);
  bool Commit(Mode mode) { return CommitAs(path_, mode); }
  // Makes all of files durable at once, as each one's commit would, with one
  // sync of each file system they are on (one wait for the disk instead of
  // one a file); their commits then only move them into place. Throws
  // TFileError, naming the first file, when a sync fails.
  static void SyncTogether(const std::vector<TAtomicFile*>& files);
  const std::string& Path() const { return path_; }
  // The temporary file's name while it has one, for a signal handler to
  // remove; nullptr when it has none.
  const char* TemporaryName() const { return named_ && pending_ ? tempPath_.c_str() : nullptr; }

 private:
  void Sync();
  void CloseFile();
  bool LinkAs(const std::string& target);
  void TakeOwnershipOf(const std::string& target);

  std::string path_;
  std::string dir_;       // the target's folder, ending in "/", or ""
  std::string tempPath_;  // the temporary file's name, when it has one
  int fd_ = -1;
  bool named_ = false;   // made with a name, where no unnamed file could be
  bool pending_ = true;  // the temporary file still exists
  bool synced_ = false;
};

class TFileError : public std::runtime_error {
 public:
  enum class Stage { Create, Write };
  TFileError(Stage stage, std::string path, std::string reason);
  Stage When() const { return stage_; }
  const std::string& Path() const { return path_; }
  const std::string& Reason() const { return reason_; }

 private:
  Stage stage_;
  std::string path_;
  std::string reason_;
};

// Writes all of data to fd, retrying short writes; false with errno set on failure.
bool WriteAll(int fd, std::string_view data);
