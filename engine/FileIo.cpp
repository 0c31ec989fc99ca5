#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "ByteSearch.h"
#include "HtmlUnit.h"

bool TLineReader::Fill() {
  for (;;) {
    const ssize_t n = read(fd_, buf_.data(), buf_.size());
    if (n > 0) {
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
      FindCr();
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (errno != EINTR) throw std::system_error(errno, std::generic_category());
  }
}

void TLineReader::FindCr() {
  const void* cr = std::memchr(buf_.data() + pos_, '\r', end_ - pos_);
  nextCr_ = cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - buf_.data()) : end_;
}

bool TLineReader::Next(AnsiText& line) {
  std::string_view view;
  const bool more = Next(view);
  line.assign(view);
  return more;
}

bool TLineReader::Next(std::string_view& line) {
  spill_.clear();
  bool any = false;
  for (;;) {
    if (pos_ == end_ && (eof_ || !Fill())) {
      line = spill_;
      return any;
    }
    if (skipLf_) {
      skipLf_ = false;
      if (buf_[pos_] == '\n') {
        ++pos_;
        continue;
      }
    }
    const char* begin = buf_.data() + pos_;
    const char* limit = buf_.data() + end_;
    const char* stop = FindLf(begin, limit);
    // The next CR is looked for once per read, not once per line: most
    // files have none, or one before every LF.
    if (nextCr_ < pos_) FindCr();
    if (nextCr_ < end_ && (stop == nullptr || buf_.data() + nextCr_ < stop)) stop = buf_.data() + nextCr_;
    any = true;
    if (stop == nullptr) {
      // The line goes on in the next read; keep what there is of it.
      spill_.append(begin, limit);
      pos_ = end_;
      continue;
    }
    skipLf_ = *stop == '\r';
    pos_ = static_cast<std::size_t>(stop - buf_.data()) + 1;
    if (spill_.empty()) {
      line = std::string_view(begin, static_cast<std::size_t>(stop - begin));
    } else {
      spill_.append(begin, stop);
      line = spill_;
    }
    return true;
  }
}

bool TLineReader::NextLines(std::string_view& lines) {
  // A read's first line, or one after a CR, is left to Next.
  if (pos_ == end_ || skipLf_) return false;
  if (nextCr_ < pos_) FindCr();
  const std::size_t limit = std::min(nextCr_, end_);
  const void* lf = memrchr(buf_.data() + pos_, '\n', limit - pos_);
  if (lf == nullptr) return false;
  const std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(lf) - buf_.data()) + 1;
  lines = std::string_view(buf_.data() + pos_, stop - pos_);
  pos_ = stop;
  return true;
}

TFileError::TFileError(Stage stage, std::string path, std::string reason)
    : std::runtime_error((stage == Stage::Create ? "cannot create " : "cannot write ") + path + ": " +
                         reason),
      stage_(stage),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

TAtomicFile::TAtomicFile(std::string path) : path_(std::move(path)) {
  const std::size_t slash = path_.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  tempPath_ = dir + "." + base + ".XXXXXX";
  fd_ = mkostemp(tempPath_.data(), O_CLOEXEC);
  if (fd_ < 0) throw TFileError(TFileError::Stage::Create, path_, std::strerror(errno));
  // mkostemp makes the file private; give it the mode a plain create would.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
}

TAtomicFile::~TAtomicFile() {
  if (fd_ >= 0) close(fd_);
  if (pending_) unlink(tempPath_.c_str());
}

void TAtomicFile::Write(std::string_view data) {
  if (!WriteAll(fd_, data)) throw TFileError(TFileError::Stage::Write, path_, std::strerror(errno));
}

// Flushes and closes the temporary file once, before its first move.
void TAtomicFile::Finish() {
  if (fd_ < 0) return;
  const bool synced = fsync(fd_) == 0 || errno == EINVAL || errno == EROFS;
  const int syncErr = errno;
  const bool closed = close(fd_) == 0;
  const int closeErr = errno;
  fd_ = -1;
  if (!synced || !closed) {
    throw TFileError(TFileError::Stage::Write, path_, std::strerror(synced ? closeErr : syncErr));
  }
}

bool TAtomicFile::CommitAs(const std::string& target, Mode mode) {
  Finish();
  const unsigned flags = mode == Mode::NoReplace ? RENAME_NOREPLACE : 0;
  int err = 0;
  if (renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, target.c_str(), flags) == 0) {
    pending_ = false;
    return true;
  }
  err = errno;
  if (mode == Mode::NoReplace && (err == EINVAL || err == ENOSYS)) {
    // Some file systems cannot rename without replacing; a hard link can.
    if (link(tempPath_.c_str(), target.c_str()) == 0) {
      unlink(tempPath_.c_str());
      pending_ = false;
      return true;
    }
    err = errno;
  }
  if (err == EEXIST) return false;
  throw TFileError(TFileError::Stage::Create, target, std::strerror(err));
}
